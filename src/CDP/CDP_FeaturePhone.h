// The telephone side of the details screens: the phone library bound by name while a screen
// lives, and the texts a screen shows for a place with a telephone number. User-interface
// thread only.
#pragma once

#include "MDB/mdb.h"
#include "PLM/PLM_String.h"

#include "ce/types.h"
#include "shell/phone.h"

#include <cstdint>
#include <string>

class CWnd;

// The command a tap on the telephone link sends.
inline constexpr std::uint32_t CDP_CMD_PHONE_LINK = 193;

class CDP_PhoneLink {
public:
    // Loads the phone library and binds its call function; without either the phone is not
    // available and nothing is dialled.
    CDP_PhoneLink();
    ~CDP_PhoneLink();
    CDP_PhoneLink(const CDP_PhoneLink &) = delete;
    CDP_PhoneLink &operator=(const CDP_PhoneLink &) = delete;

    bool IsAvailable() const { return m_call != nullptr; }
    // Asks the phone to call the number (asking the user first), with the place's name as the
    // called party; nothing for an empty number or without the phone. A call that fails shows
    // "The call failed." over the parent. True when the call was placed.
    bool Dial(const std::u16string &number, const char *name, CWnd *parent);

private:
    HMODULE m_library = nullptr;
    PFN_PHONEMAKECALL m_call = nullptr;
};

// What a details screen shows for a map object: its address block, and for a place of object type
// 20 with a number, the number, the link text and the number of lines of the address block.
struct CDP_FeaturePhoneTexts {
    PLM_String address;
    std::u16string number; // empty: no telephone link, the information panel is shown
    std::string link;      // the link's text: a dial link when the phone is available
    int lines = 0;         // of the address block, from at most five line breaks
};
void cdp_feature_phone_texts(const mdb_obj_key &key, bool phone_available,
                             CDP_FeaturePhoneTexts *out);
