// The address screen: a house number on a street, chosen with its city, region and postal code;
// also opened by the main frame for an address the desktop or the Contacts application hands
// over, which presets the fields and searches at once.
#pragma once

#include "FindAddrIntBaseDlg.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr UINT FIND_ADDRESSES_TEMPLATE = 174;
inline constexpr int FIND_ADDRESSES_NUMBER = 1234;
inline constexpr int FIND_ADDRESSES_SEARCH = 1232;
inline constexpr int FIND_ADDRESSES_FIELDS = 5;
// The house number's longest text.
inline constexpr int FIND_NUMBER_MAX = 29;

// The desktop's address record: wide texts in fixed slots (street line, city, state, postal code,
// country).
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

class CFindAddressesDlg : public CFindAddrIntBaseDlg {
public:
    // `address`: the 336-byte record (copied), or null.
    CFindAddressesDlg(std::uint8_t show_sip, std::uint8_t picker, CWnd *parent,
                      const std::uint8_t *address);

    BOOL OnInitDialog() override;
    void OnCancel() override;
    void LayoutExtraRows(int &y) override;
    void OnSearch();

    const std::string &Number() const { return m_number; }

protected:
    BOOL OnCommand(WPARAM w, LPARAM l) override;

private:
    void ApplyAddressRequest();
    void OnNumberChange();

    std::string m_number;
    std::optional<std::array<std::uint8_t, ADDRESS_REC_SIZE>> m_address;
};
