// The address screen as the main frame opens it for an address from the desktop: for now it shows
// the five fields of the address it was given (street, city, state, postal code, country) and
// closes on OK; the address search itself comes with the find screens.
#pragma once

#include "STFullScreen.h"

#include <cstdint>
#include <string>

inline constexpr UINT FIND_ADDRESSES_TEMPLATE = 174;
// The fields' controls, in the record's order.
inline constexpr int FIND_ADDRESSES_FIRST_FIELD = 1740;
inline constexpr int FIND_ADDRESSES_FIELDS = 5;

// The desktop's address record: wide texts in fixed slots, each terminated inside its slot.
inline constexpr std::uint32_t ADDRESS_REC_SIZE = 336;
struct address_slot {
    std::uint32_t offset;   // bytes
    std::uint32_t capacity; // characters, the terminator included
};
inline constexpr address_slot ADDRESS_SLOTS[FIND_ADDRESSES_FIELDS] = {
    {0, 51}, {102, 51}, {204, 3}, {210, 12}, {234, 51}};
// A slot's text, read only inside the slot (up to its terminator or its end, one character
// short of its capacity at most).
std::u16string address_rec_field(const std::uint8_t *record, int field);

class CFindAddressesDlg : public CSTFullScreenDialogLite {
public:
    // `setup` and `mode` are the screen's set-up values; `address` the 336-byte record (copied).
    CFindAddressesDlg(std::uint32_t setup, std::uint32_t mode, CWnd *parent,
                      const std::uint8_t *address);

    BOOL OnInitDialog() override;
    const std::u16string &Field(int i) const { return m_fields[i]; }

private:
    std::u16string m_fields[FIND_ADDRESSES_FIELDS];
};
