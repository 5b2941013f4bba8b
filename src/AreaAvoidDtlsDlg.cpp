/*
 * Connects the shared details screen to the store of avoided areas, with m_index naming the slot
 * that the hooks read and change. Start settles that slot, adding the area first when the
 * constructor got a rectangle, so it has to run before the other hooks. m_rect holds a copy of the
 * rectangle, from which the map's scale is set at the start and again at later layouts.
 */
#include "AreaAvoidDtlsDlg.h"

#include "CDP/CDP_MapField.h"

#include <cstring>

CAreaAvoidDtlsDlg::CAreaAvoidDtlsDlg(std::uint16_t slot, CWnd *parent,
                                     const std::optional<avoid_area_item> &rect)
    : CAvoidDtlsDlg(parent, slot, rect.has_value()), m_new(rect.has_value()) {
    if (rect)
        m_rect = *rect;
}

bool CAreaAvoidDtlsDlg::Start() {
    if (m_new) {
        // The new area goes to the end of the list.
        const std::uint16_t slot = avoid_area_count();
        // The count taken before the add is the new slot: with areas in slots 0 to 2, the new one
        // is 3. If the add fails, the dialog ends and false stops the rest of the set-up.
        if (avoid_area_add(&m_rect) != AVOID_OK) {
            Say(StoreFailedText(), MB_OK | MB_ICONEXCLAMATION);
            EndDialog(IDCANCEL);
            return false;
        }
        m_index = slot;
    } else {
        const avoid_area_rec *rec = nullptr;
        if (avoid_area_get(m_index, &rec) == AVOID_OK)
            m_rect = rec->rect;
    }
    if (m_map != nullptr)
        m_map->SetScaleRect({m_rect.north, m_rect.east, m_rect.south, m_rect.west});
    EnableControls();
    return true;
}

// On failure *out is left untouched, so a fresh Record keeps its defaults: disabled and without
// expiry.
bool CAreaAvoidDtlsDlg::Read(Record *out) {
    const avoid_area_rec *rec = nullptr;
    if (avoid_area_get(m_index, &rec) != AVOID_OK || rec == nullptr)
        return false;
    // A stored name without its terminator ends at the field's end.
    out->name.assign(rec->name, strnlen(rec->name, sizeof rec->name));
    out->enabled = rec->enabled != 0;
    out->expiry = rec->expiry;
    return true;
}

std::uint8_t CAreaAvoidDtlsDlg::Rename(const char *name) {
    return avoid_area_rename(1, m_index, name);
}

std::uint8_t CAreaAvoidDtlsDlg::SetExpiry(utl_time expiry) {
    return avoid_area_set(m_index, expiry);
}

std::uint8_t CAreaAvoidDtlsDlg::Enable(bool on) {
    return avoid_area_enable(m_index, on ? 1 : 0);
}

void CAreaAvoidDtlsDlg::Delete() {
    avoid_area_delete(m_index);
}

void CAreaAvoidDtlsDlg::ShowOnMap() {
    if (m_map != nullptr)
        m_map->SetScaleRect({m_rect.north, m_rect.east, m_rect.south, m_rect.west});
}
