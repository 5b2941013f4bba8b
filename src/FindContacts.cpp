/*
 * Saves a found map feature as a contact in the Pocket Outlook store through COM. The command
 * function calls the worker and turns a failed HRESULT into a message box. The worker starts COM,
 * logs on, asks the user for a name, creates an empty contact item and has it filled from the
 * feature's texts and saved. Each step depends on the one before, and an early return at any point
 * relies on destructors to undo what was done so far.
 */
#include "FindContacts.h"

#include "ScreenDlgs.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_MessageBox.h"
#include "CDP/CDP_intf.h"
#include "TXT/txt.h"

#include "pim/pimstore.h"

#include <memory>

namespace {

constexpr std::uint8_t kIntersectionType = 15;
// The kKind values select which text of a feature is read. For a key of kIntersectionType,
// kKindCrossing is read in place of kKindStreet.
constexpr std::uint8_t kKindCountry = 1;
constexpr std::uint8_t kKindPostalCode = 2;
constexpr std::uint8_t kKindPlace = 3;
constexpr std::uint8_t kKindState = 5;
constexpr std::uint8_t kKindName = 9;
constexpr std::uint8_t kKindStreet = 10;
constexpr std::uint8_t kKindCrossing = 11;
constexpr std::uint8_t kKindPhone = 20;
constexpr std::uint16_t kTxtIntersection = 225;
constexpr std::uint16_t kTxtNoAddress = 279;
constexpr std::uint16_t kFindContactsTxtSaveFailed = 350;
constexpr std::uint16_t kFindContactsCaption = 782;

std::string text_of(const mdb_obj_key &key, std::uint8_t kind) {
    return cdp_feature_attrs().Text(key, kind, 0);
}

// The converted buffer is owned here and freed with delete[]; a null result becomes an empty
// string.
std::u16string find_contacts_wide(const std::string &text) {
    const std::unique_ptr<WCHAR[]> w(cdp_ansi_to_wide(text.c_str()));
    return w ? std::u16string(w.get()) : std::u16string();
}

// The interfaces of one use of the contacts application, released in reverse order.
struct Session {
    IPOutlookApp *app = nullptr;
    bool logged_on = false;
    IFolder *folder = nullptr;
    IPOutlookItemCollection *items = nullptr;
    IContact *contact = nullptr;

    // Pointers start null and are filled one by one, so after an early return only what was
    // obtained is released. Logoff needs the application object, so it comes before that object's
    // release.
    ~Session() {
        if (contact)
            contact->Release();
        if (folder)
            folder->Release();
        if (items)
            items->Release();
        if (logged_on)
            app->Logoff();
        if (app)
            app->Release();
    }
};

// The name the user gives the contact; false when the entry was cancelled.
bool ask_name(const mdb_obj_key &key, CWnd *parent, std::u16string *out) {
    // An intersection is offered a fixed text as its name instead of its own name text. The user
    // can edit either one.
    const std::string proposed =
        key.type == kIntersectionType ? txt_get(kTxtIntersection) : text_of(key, kKindName);
    CNameEntryDlg dlg(parent);
    dlg.SetName(CString(find_contacts_wide(proposed).c_str()));
    if (dlg.DoModal() != IDOK)
        return false;
    CString name;
    dlg.GetName(name);
    *out = std::u16string(name.GetString(), static_cast<std::size_t>(name.GetLength()));
    return true;
}

// Saves only when every field was accepted: the first failing put ends the function before Save.
HRESULT fill_and_save(const mdb_obj_key &key, const std::u16string &name, IContact *contact) {
    const std::string street = find_contact_street(
        text_of(key, key.type == kIntersectionType ? kKindCrossing : kKindStreet));
    // "CITY, ST" names the state by its last two characters; a place without a comma is the city
    // alone, its state from the state text.
    const std::string place = text_of(key, kKindPlace);
    std::string city = place, state;
    // "Springfield, IL" has its first comma at 11, giving the city "Springfield" and the state
    // "IL". The size test matters for a lone ",", where size - 2 would wrap round and substr would
    // throw.
    if (const std::size_t comma = place.find(','); comma != std::string::npos) {
        city = place.substr(0, comma);
        state = place.size() >= 2 ? place.substr(place.size() - 2) : place;
    } else {
        state = text_of(key, kKindState);
    }
    const std::string phone = text_of(key, kKindPhone);
    // A street or a phone number alone is enough; a city alone is not. S_OK is returned although
    // nothing is saved, so that the command does not show its failure message on top of this one.
    if (street.empty() && phone.empty()) {
        cdp_do_message_box(nullptr, kTxtNoAddress, kFindContactsCaption, MB_ICONEXCLAMATION, 0, 28,
                           1);
        return S_OK;
    }
    // The entries own their strings, which keeps each c_str() valid during its put call. The whole
    // entered name goes into the first name.
    const struct {
        HRESULT (IContact::*put)(const WCHAR *);
        std::u16string value;
    } fields[] = {
        {&IContact::put_FirstName, name},
        {&IContact::put_HomeAddressStreet, find_contacts_wide(street)},
        {&IContact::put_HomeAddressCity, find_contacts_wide(city)},
        {&IContact::put_HomeAddressState, find_contacts_wide(state)},
        {&IContact::put_HomeAddressPostalCode, find_contacts_wide(text_of(key, kKindPostalCode))},
        {&IContact::put_HomeAddressCountry, find_contacts_wide(text_of(key, kKindCountry))},
        {&IContact::put_HomeTelephoneNumber, find_contacts_wide(phone)},
    };
    for (const auto &f : fields)
        if (const HRESULT hr = (contact->*f.put)(f.value.c_str()); FAILED(hr))
            return hr;
    return contact->Save();
}

} // namespace

// Keeps the first line only. In "12 Main St\r\nSpringfield" the '\n' is at 11, end steps back over
// the '\r' to 10, and "12 Main St" is returned. A leading newline gives an empty street.
std::string find_contact_street(const std::string &address) {
    std::size_t end = address.find('\n');
    if (end == std::string::npos)
        return address;
    if (end > 0 && address[end - 1] == '\r')
        --end;
    return address.substr(0, end);
}

HRESULT find_add_to_contacts(const mdb_obj_key &key, CWnd *parent) {
    // S_FALSE, meaning COM was already started on this thread, counts as success and still needs
    // its matching CoUninitialize. A real failure returns before the guard exists, so nothing is
    // unbalanced.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr))
        return hr;
    struct Uninit {
        ~Uninit() { CoUninitialize(); }
    } uninit;
    // Must stay declared after uninit: locals are destroyed in reverse, so the interfaces are
    // released while COM is still running.
    Session s;
    hr = CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp,
                          reinterpret_cast<void **>(&s.app));
    if (FAILED(hr))
        return hr;
    if (hr = s.app->Logon(0); FAILED(hr))
        return hr;
    s.logged_on = true;
    // A key without a map adds nothing and reports success, without asking for a name.
    if (key.map_key == 0)
        return S_OK;
    std::u16string name;
    // Cancelling also counts as success. Asking before the folder is opened means a cancel leaves
    // no contact item behind.
    if (!ask_name(key, parent, &name))
        return S_OK;
    if (hr = s.app->GetDefaultFolder(olFolderContacts, &s.folder); FAILED(hr))
        return hr;
    if (hr = s.folder->get_Items(&s.items); FAILED(hr))
        return hr;
    IUnknown *item = nullptr;
    if (hr = s.items->Add(&item); FAILED(hr))
        return hr;
    hr = item->QueryInterface(IID_IContact, reinterpret_cast<void **>(&s.contact));
    // QueryInterface took its own reference for s.contact, so this one is dropped at once, before
    // the result is tested, and the failure path does not leak it.
    item->Release();
    if (FAILED(hr))
        return hr;
    return fill_and_save(key, name, s.contact);
}

// Silence does not prove that a contact was saved: a cancelled name and a key without a map also
// return S_OK.
void find_add_to_contacts_command(const mdb_obj_key &key, CWnd *parent) {
    if (FAILED(find_add_to_contacts(key, parent)))
        cdp_do_message_box(parent, kFindContactsTxtSaveFailed, kFindContactsCaption,
                           MB_ICONEXCLAMATION, 0, 28, 1);
}
