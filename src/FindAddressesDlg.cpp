#include "FindAddressesDlg.h"

#include <cstring>

std::u16string address_rec_field(const std::uint8_t *record, int field) {
    const address_slot &slot = ADDRESS_SLOTS[field];
    std::u16string text;
    for (std::uint32_t i = 0; i + 1 < slot.capacity; ++i) {
        char16_t c;
        std::memcpy(&c, record + slot.offset + 2 * i, 2);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

CFindAddressesDlg::CFindAddressesDlg(std::uint32_t, std::uint32_t, CWnd *parent,
                                     const std::uint8_t *address)
    : CSTFullScreenDialogLite(FIND_ADDRESSES_TEMPLATE, parent) {
    SetFullScreen(1);
    SetFullScreenFlags(ST_FS_MENUBAR | ST_FS_SIPBUTTON, 0);
    if (address)
        for (int i = 0; i < FIND_ADDRESSES_FIELDS; ++i)
            m_fields[i] = address_rec_field(address, i);
}

BOOL CFindAddressesDlg::OnInitDialog() {
    CSTFullScreenDialogLite::OnInitDialog();
    for (int i = 0; i < FIND_ADDRESSES_FIELDS; ++i)
        if (CWnd *c = GetDlgItem(FIND_ADDRESSES_FIRST_FIELD + i))
            c->SetWindowText(m_fields[i].c_str());
    return TRUE;
}
