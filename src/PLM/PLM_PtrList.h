// Growable arrays of untyped pointers. The lists never own what the pointers point to.
#pragma once

#include <cstdint>

class PLM_PtrList {
public:
    // grow: slots added or removed at a time (0 means 4).
    explicit PLM_PtrList(std::uint16_t grow = 0);
    virtual ~PLM_PtrList();
    PLM_PtrList(const PLM_PtrList &) = delete;
    PLM_PtrList &operator=(const PLM_PtrList &) = delete;

    // 1. A failed allocation empties the list and is a fatal assertion.
    int Add(void *p);
    int AddHead(void *p);
    // 0 when the index is not below the count.
    int RemoveAt(std::uint16_t index);
    // Removes the first slot holding p; 0 when p is not in the list.
    int Remove(void *p);
    void RemoveAll();
    // Index of the first slot holding p, or 65535.
    std::uint16_t Find(const void *p) const;

    // Unchecked: callers keep the index below the count and ask for the head or tail only of a
    // list that is not empty.
    std::uint16_t GetCount() const { return m_count; }
    void *GetAt(std::uint16_t index) const { return m_data[index]; }
    void **ElementAt(std::uint16_t index) { return &m_data[index]; }
    void *GetHead() const { return m_data[0]; }
    void *GetTail() const { return m_data[m_count - 1]; }
    void **GetData() { return m_data; }

    static constexpr std::uint16_t kNotFound = 65535;

private:
    bool resize(std::uint32_t capacity);
    void make_room();

protected:
    std::uint32_t m_capacity = 0;
    std::uint16_t m_grow;
    std::uint16_t m_count = 0;
    void **m_data = nullptr;
};

// A pointer list that can refuse to hold the same pointer twice.
class PLM_UniquePtrList : public PLM_PtrList {
public:
    explicit PLM_UniquePtrList(bool allow_duplicates);
    // 0 without adding when duplicates are not allowed and p is already in the list.
    int Add(void *p);

private:
    std::uint8_t m_allow_duplicates;
};
