/*
 * Binds the phone library at run time and builds the address and telephone texts of a details
 * screen. cdp_feature_phone_texts takes both from the map object and forms the link according to
 * the availability its caller passes in. CDP_PhoneLink keeps the library loaded while it lives and
 * turns a number and a place's name into a call request.
 */
#include "CDP/CDP_FeaturePhone.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "TXT/txt.h"

#include "ce/library.h"
#include "gwe/window.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr std::uint16_t kTxtCallFailed = 404;
constexpr std::uint8_t kPhoneType = 20;
constexpr std::uint8_t kPhoneKind = 20;
constexpr int kMaxBreaks = 5;

std::u16string wide(const char *text) {
    const std::unique_ptr<WCHAR[]> w(cdp_ansi_to_wide(text ? text : ""));
    return std::u16string(w.get());
}

} // namespace

CDP_PhoneLink::CDP_PhoneLink() {
    m_library = LoadLibraryW(PHONE_LIBRARY);
    if (m_library)
        m_call = ce::entry_as<PFN_PHONEMAKECALL>(GetProcAddressW(m_library, PHONE_MAKE_CALL));
}

CDP_PhoneLink::~CDP_PhoneLink() {
    if (m_library)
        FreeLibrary(m_library);
}

bool CDP_PhoneLink::Dial(const std::u16string &number, const char *name, CWnd *parent) {
    if (!m_call || number.empty())
        return false;
    // The call information only points at its strings, so this copy has to live until the call
    // function has returned.
    const std::u16string party = wide(name);
    PHONEMAKECALLINFO info{};
    info.cbSize = sizeof info;
    info.dwFlags = PMCF_PROMPTBEFORECALLING;
    info.pszDestAddress = number.c_str();
    info.pszAppName = nullptr;
    info.pszCalledParty = party.c_str();
    info.pszComment = nullptr;
    if (m_call(&info) == 0)
        return true;
    cdp_do_message_box(parent, kTxtCallFailed, CDP_TEXT_PRODUCT, MB_OK | MB_ICONEXCLAMATION, 0, 28,
                       1);
    return false;
}

void cdp_feature_phone_texts(const mdb_obj_key &key, bool phone_available,
                             CDP_FeaturePhoneTexts *out) {
    *out = CDP_FeaturePhoneTexts{};
    // The text fields draw their text as it stands: an "&" needs no doubling.
    CDP_FeatureDetails::GetAddress(key, &out->address);
    // The address is already filled here, so an object of another type keeps it, with an empty
    // number and 0 lines.
    if (key.type != kPhoneType)
        return;
    const std::string number = cdp_feature_attrs().Text(key, kPhoneKind, 0);
    if (number.empty())
        return;
    out->number = wide(number.c_str());
    const std::string text = out->address.GetBuffer();
    const auto breaks = std::count(text.begin(), text.end(), '\n');
    // Two line breaks give 3 lines; seven are cut to 5 and give 6.
    out->lines = static_cast<int>(std::min<std::ptrdiff_t>(breaks, kMaxBreaks)) + 1;
    char link[200];
    // Text gives at most 150 characters, so the number and the tag around it fit the buffer.
    if (phone_available)
        std::snprintf(link, sizeof link, "<A %u>%s</A>", static_cast<unsigned>(CDP_CMD_PHONE_LINK),
                      number.c_str());
    else
        std::snprintf(link, sizeof link, "%s", number.c_str());
    out->link = link;
}
