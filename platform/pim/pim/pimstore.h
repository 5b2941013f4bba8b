// The contacts store and its object model: contacts kept as vCard 3.0 text in the device folder
// (pim/contacts.vcf, shared by the device's processes under a file lock), reached through the
// Pocket Outlook application class: log on, get the contacts folder and its items, add a contact,
// get an item by its object id, read and write its fields, save it.
#pragma once

#include "com/com.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using CEOID = DWORD;

// The application class and its interface (in-process).
extern const CLSID CLSID_Application; // {05058F23-20BE-11D2-8F18-0000F87A4335}
extern const IID IID_IPOutlookApp;    // {05058F22-20BE-11D2-8F18-0000F87A4335}
extern const IID IID_IFolder;
extern const IID IID_IPOutlookItemCollection;
extern const IID IID_IContact;

inline constexpr int olFolderContacts = 10;

namespace pim {

// A contact's text fields.
enum class Field : int {
    FirstName,
    LastName,
    HomeTelephoneNumber,
    HomeAddressStreet,
    HomeAddressCity,
    HomeAddressState,
    HomeAddressPostalCode,
    HomeAddressCountry,
    BusinessAddressStreet,
    BusinessAddressCity,
    BusinessAddressState,
    BusinessAddressPostalCode,
    BusinessAddressCountry,
    OtherAddressStreet,
    OtherAddressCity,
    OtherAddressState,
    OtherAddressPostalCode,
    OtherAddressCountry,
    Count
};
inline constexpr int kFields = static_cast<int>(Field::Count);
// The field's name as the object model has it ("HomeAddressStreet").
const char *field_name(Field f);

struct Contact {
    CEOID oid = 0; // 0: not stored yet
    std::array<std::u16string, kFields> fields;
    std::u16string &operator[](Field f) { return fields[static_cast<int>(f)]; }
    const std::u16string &operator[](Field f) const { return fields[static_cast<int>(f)]; }
};

} // namespace pim

struct IContact : IUnknown {
    virtual HRESULT get_Oid(long *oid) = 0;
    virtual HRESULT GetField(pim::Field field, BSTR *value) = 0;
    virtual HRESULT PutField(pim::Field field, const WCHAR *value) = 0;
    virtual HRESULT Save() = 0;

    // The object model's property names.
#define PIM_CONTACT_PROPERTY(name)                                                                 \
    HRESULT get_##name(BSTR *value) {                                                              \
        return GetField(pim::Field::name, value);                                                  \
    }                                                                                              \
    HRESULT put_##name(const WCHAR *value) {                                                       \
        return PutField(pim::Field::name, value);                                                  \
    }
    PIM_CONTACT_PROPERTY(FirstName)
    PIM_CONTACT_PROPERTY(LastName)
    PIM_CONTACT_PROPERTY(HomeTelephoneNumber)
    PIM_CONTACT_PROPERTY(HomeAddressStreet)
    PIM_CONTACT_PROPERTY(HomeAddressCity)
    PIM_CONTACT_PROPERTY(HomeAddressState)
    PIM_CONTACT_PROPERTY(HomeAddressPostalCode)
    PIM_CONTACT_PROPERTY(HomeAddressCountry)
    PIM_CONTACT_PROPERTY(BusinessAddressStreet)
    PIM_CONTACT_PROPERTY(BusinessAddressCity)
    PIM_CONTACT_PROPERTY(BusinessAddressState)
    PIM_CONTACT_PROPERTY(BusinessAddressPostalCode)
    PIM_CONTACT_PROPERTY(BusinessAddressCountry)
    PIM_CONTACT_PROPERTY(OtherAddressStreet)
    PIM_CONTACT_PROPERTY(OtherAddressCity)
    PIM_CONTACT_PROPERTY(OtherAddressState)
    PIM_CONTACT_PROPERTY(OtherAddressPostalCode)
    PIM_CONTACT_PROPERTY(OtherAddressCountry)
#undef PIM_CONTACT_PROPERTY

protected:
    ~IContact() = default;
};

struct IPOutlookItemCollection : IUnknown {
    // A new contact, stored by its Save.
    virtual HRESULT Add(IUnknown **item) = 0;
    virtual HRESULT get_Count(int *count) = 0;
    // Items count from 1.
    virtual HRESULT Item(int index, IUnknown **item) = 0;

protected:
    ~IPOutlookItemCollection() = default;
};

struct IFolder : IUnknown {
    virtual HRESULT get_Items(IPOutlookItemCollection **items) = 0;

protected:
    ~IFolder() = default;
};

struct IPOutlookApp : IUnknown {
    virtual HRESULT Logon(long window) = 0;
    virtual HRESULT Logoff() = 0;
    virtual HRESULT GetDefaultFolder(int folder, IFolder **out) = 0;
    // The item of an object id (E_INVALIDARG when there is none).
    virtual HRESULT GetItemFromOid(long oid, IUnknown **item) = 0;

protected:
    ~IPOutlookApp() = default;
};

namespace pim {

// Makes the application class creatable in this process (CoCreateInstance).
void register_application();

// The store as a whole, under its lock: every contact in order, and adding one (its object id).
std::vector<Contact> contacts();
CEOID add_contact(const Contact &contact);
// vCard 3.0 text of contacts, and its reading: a card without an object id gets the next free
// one; cards that cannot be read (no end, a line without a value, an id held by an earlier card)
// are passed over, counted in *skipped and their text added to *unread, which a rewrite of the
// store keeps.
std::string to_vcard(const std::vector<Contact> &contacts);
std::vector<Contact> from_vcard(std::string_view text, int *skipped = nullptr,
                                std::string *unread = nullptr);

// For tests: the objects of the object model alive now, and the sessions logged on.
int live_objects();
int sessions();

} // namespace pim
