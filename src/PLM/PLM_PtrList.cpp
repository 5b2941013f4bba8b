/*
 * Keeps pointers in one contiguous array that grows and shrinks in fixed steps. Both ways of
 * adding first secure a free slot through make_room, while removal closes the gap and may give a
 * step back. Order is preserved, so indexes after a removed or head-inserted element shift by one.
 */
#include "PLM/PLM_PtrList.h"

#include "TSK/tsk.h"

#include <cstdlib>

PLM_PtrList::PLM_PtrList(std::uint16_t grow) : m_grow(grow == 0 ? 4 : grow) {}

PLM_PtrList::~PLM_PtrList() {
    std::free(m_data);
}

bool PLM_PtrList::resize(std::uint32_t capacity) {
    // When realloc fails the old block stays valid, so m_data and m_capacity are left as they
    // were.
    void *p = std::realloc(m_data, capacity * sizeof(void *));
    if (!p)
        return false;
    m_data = static_cast<void **>(p);
    m_capacity = capacity;
    return true;
}

// Grows a full list by one step. A failed allocation empties the list and is a fatal assertion,
// which does not return.
void PLM_PtrList::make_room() {
    // The count is 16 bits wide; one more pointer would wrap it.
    if (m_count == 0xFFFF)
        tsk_assert_fail(__FILE__, __LINE__);
    if (m_count < m_capacity || resize(m_capacity + m_grow))
        return;
    RemoveAll();
    tsk_assert_fail(__FILE__, __LINE__);
}

int PLM_PtrList::Add(void *p) {
    make_room();
    m_data[m_count++] = p;
    return 1;
}

int PLM_PtrList::AddHead(void *p) {
    make_room();
    // Moves from the tail down, so no pointer is overwritten before it has been copied.
    for (std::uint16_t i = m_count; i > 0; --i)
        m_data[i] = m_data[i - 1];
    m_data[0] = p;
    ++m_count;
    return 1;
}

int PLM_PtrList::RemoveAt(std::uint16_t index) {
    if (index >= m_count)
        return 0;
    for (std::uint16_t i = index; i + 1 < m_count; ++i)
        m_data[i] = m_data[i + 1];
    --m_count;
    // Shrinks once a whole step is unused: with a step of 4 and capacity 8, dropping to 4 pointers
    // cuts capacity to 4. An emptied list keeps its block, which avoids a realloc to zero bytes.
    if (m_count != 0 && m_count + m_grow == m_capacity && !resize(m_capacity - m_grow))
        tsk_assert_fail(__FILE__, __LINE__);
    return 1;
}

int PLM_PtrList::Remove(void *p) {
    const std::uint16_t i = Find(p);
    return i == kNotFound ? 0 : RemoveAt(i);
}

void PLM_PtrList::RemoveAll() {
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_count = 0;
}

std::uint16_t PLM_PtrList::Find(const void *p) const {
    for (std::uint16_t i = 0; i < m_count; ++i)
        if (m_data[i] == p)
            return i;
    return kNotFound;
}

PLM_UniquePtrList::PLM_UniquePtrList(bool allow_duplicates)
    : PLM_PtrList(4), m_allow_duplicates(allow_duplicates ? 1 : 0) {}

int PLM_UniquePtrList::Add(void *p) {
    // With duplicates refused, each call searches the whole list before adding.
    if (!m_allow_duplicates && Find(p) != kNotFound)
        return 0;
    return PLM_PtrList::Add(p);
}
