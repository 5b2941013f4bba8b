// The contacts store and the minimal COM under it: contacts kept as vCard 3.0 text and read back
// whole, damaged cards passed over, the application class created in-process, a library's class
// found through the registry, and BSTRs.

#include "pim/pimstore.h"

#include "support/device/device.h"

#include "ce/library.h"
#include "ce/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using pim::Contact;
using pim::Field;
using tessel::test::Device;

namespace {

// Checks contacts as vCard text, the store file they live in, and the COM calls on top of it. The
// first tests convert in memory; the store tests work on pim/contacts.vcf in the folder of a fresh
// Device, reached through pim::add_contact or the COM objects. The object model needs a fixed
// order: register the application, initialize COM, create the application object, log on, and
// release each interface before the final counts can be 0. The last test puts a class factory of
// its own behind the registry. sample() supplies the contact whose text is hardest to write.
Contact sample() {
    Contact c;
    c[Field::FirstName] = u"Ana";
    // Semicolon, comma and backslash have a meaning in vCard text and must be escaped to come back
    // unchanged.
    c[Field::LastName] = u"M\u00fcller; Sons, \\Ltd";
    c[Field::HomeTelephoneNumber] = u"+1 717 555 0100";
    c[Field::HomeAddressStreet] = u"100 North Second Street, Apt 4";
    c[Field::HomeAddressCity] = u"Harrisburg";
    c[Field::HomeAddressState] = u"PA";
    c[Field::HomeAddressPostalCode] = u"17101";
    c[Field::HomeAddressCountry] = u"USA";
    // 300 characters of two UTF-8 bytes each, far over one 75-octet line, and a line break that
    // must not end the property.
    c[Field::OtherAddressStreet] = std::u16string(300, u'\u00e9') + u"\nsecond line";
    return c;
}

} // namespace

TEST(ContactsStore, CardsReadBackWhole) {
    Contact a = sample();
    // The ids 7 and 9 leave gaps, so a reader that simply numbered the cards would be caught.
    a.oid = 7;
    Contact b;
    b.oid = 9;
    b[Field::BusinessAddressCity] = u"York";
    const std::string text = pim::to_vcard({a, b});
    // Lines are folded at 75 octets.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        // The last line must end in CRLF too. Going on without one would compute a wrong position
        // from npos.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 75u);
        at = end + 2;
    }
    // Starts at -1 so that the 0 below proves it was written.
    int skipped = -1;
    const auto back = pim::from_vcard(text, &skipped);
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].oid, 7u);
    // Compares the whole field set, so a field that appears from nowhere fails as well as a lost
    // one.
    EXPECT_EQ(back[0].fields, a.fields);
    EXPECT_EQ(back[1].fields, b.fields);
}

// Cards that cannot be read are passed over and kept as text; cards of other programs without
// an object id of ours get the next free ones.
TEST(ContactsStore, DamagedCardsArePassedOverAndKept) {
    // Six cards: a good one, one with a foreign id, one with none, one that repeats id 1, one in
    // lower case, and one without its end. Four of them can be read.
    const std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:1\r\nN:Good;One;;;\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nUID:urn:uuid:2\r\nN:Foreign id;;;;\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nN:No id;;;;\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nUID:1\r\nN:Same id;;;;\r\nEND:VCARD\r\n"
                             "garbage outside a card\r\n"
                             "begin:vcard\r\nuid:3\r\nadr;type=work,pref:;;1 Main St;York\r\n"
                             "end:vcard\r\n"
                             "BEGIN:VCARD\r\nUID:4\r\nN:Never ended;;;;\r\n";
    int skipped = 0;
    std::string unread;
    const auto list = pim::from_vcard(text, &skipped, &unread);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0][Field::LastName], u"Good");
    EXPECT_EQ(list[1].oid, 3u);
    // An address is split at semicolons: the two empty parts come first, then street and city. The
    // parts missing after "York" read as empty, and type=work selects the business fields.
    EXPECT_EQ(list[1][Field::BusinessAddressStreet], u"1 Main St");
    EXPECT_EQ(list[1][Field::BusinessAddressCity], u"York");
    EXPECT_EQ(list[1][Field::BusinessAddressCountry], u"");
    EXPECT_EQ(list[2][Field::LastName], u"Foreign id");
    // Cards with a usable id come first in the list, the others follow in text order. They are
    // numbered after the highest id read, 3, so they get 4 and 5: the gap at 2 stays open, and the
    // 4 of the unfinished card does not count.
    EXPECT_EQ(list[2].oid, 4u);
    EXPECT_EQ(list[3][Field::LastName], u"No id");
    EXPECT_EQ(list[3].oid, 5u);
    // The repeated id and the unfinished card; the stray line between cards is not counted.
    EXPECT_EQ(skipped, 2);
    EXPECT_NE(unread.find("N:Same id"), std::string::npos) << unread;
    EXPECT_NE(unread.find("N:Never ended"), std::string::npos) << unread;
}

// Adding a contact to a store with cards that cannot be read keeps their text.
TEST(ContactsStore, AddingKeepsWhatCannotBeRead) {
    Device device;
    const std::string damaged = "BEGIN:VCARD\r\nUID:7\r\nN:Cut off;;;;\r\n";
    // A file stream does not create folders, so without this the damaged file would never be
    // written.
    std::filesystem::create_directories(device.folder() / "pim");
    // Binary mode keeps the CRLFs as they are. The temporary stream is closed at the end of the
    // statement, so the file is complete before add_contact reads it.
    std::ofstream(device.folder() / "pim" / "contacts.vcf", std::ios::binary) << damaged;
    // The new contact gets id 1: the 7 in the damaged card takes no part in the numbering.
    EXPECT_EQ(pim::add_contact(sample()), 1u);
    std::ifstream in(device.folder() / "pim" / "contacts.vcf");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(damaged), std::string::npos) << text;
    // Only the card that can be read counts as a contact, though the file holds both.
    EXPECT_EQ(pim::contacts().size(), 1u);
}

// The object model over the store: a contact added through the folder's items is saved with a
// new object id and read again by it; the store file is shared text.
TEST(ContactsStore, ObjectModelAddsAndReadsContacts) {
    Device device;
    pim::register_application();
    // Takes id 1, so the contact added through the object model below must get 2.
    ASSERT_EQ(pim::add_contact(sample()), 1u);
    IPOutlookApp *app = nullptr;
    // The class is already registered, so the refusal comes from the missing CoInitializeEx alone.
    EXPECT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp,
                               reinterpret_cast<void **>(&app)),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_INPROC_SERVER, IID_IPOutlookApp,
                               reinterpret_cast<void **>(&app)),
              S_OK);
    IUnknown *item = nullptr;
    EXPECT_EQ(app->GetItemFromOid(1, &item), E_FAIL) << "not logged on";
    ASSERT_EQ(app->Logon(0), S_OK);
    EXPECT_EQ(pim::sessions(), 1);
    IFolder *folder = nullptr;
    ASSERT_EQ(app->GetDefaultFolder(olFolderContacts, &folder), S_OK);
    IPOutlookItemCollection *items = nullptr;
    ASSERT_EQ(folder->get_Items(&items), S_OK);
    ASSERT_EQ(items->Add(&item), S_OK);
    IContact *contact = nullptr;
    ASSERT_EQ(item->QueryInterface(IID_IContact, reinterpret_cast<void **>(&contact)), S_OK);
    // QueryInterface took a reference of its own, so `contact` stays valid. Keeping this one would
    // leave live_objects() above 0 at the end.
    item->Release();
    EXPECT_EQ(contact->put_FirstName(u"Ben"), S_OK);
    EXPECT_EQ(contact->put_BusinessAddressStreet(u"2 Front St"), S_OK);
    ASSERT_EQ(contact->Save(), S_OK);
    long oid = 0;
    contact->get_Oid(&oid);
    EXPECT_EQ(oid, 2);
    contact->Release();
    int count = 0;
    // `items` was fetched before the Save, yet it counts the new contact.
    items->get_Count(&count);
    EXPECT_EQ(count, 2);

    // An unknown id gives E_INVALIDARG, unlike the E_FAIL before the logon.
    EXPECT_EQ(app->GetItemFromOid(99, &item), E_INVALIDARG);
    ASSERT_EQ(app->GetItemFromOid(2, &item), S_OK);
    ASSERT_EQ(item->QueryInterface(IID_IContact, reinterpret_cast<void **>(&contact)), S_OK);
    BSTR street = nullptr;
    EXPECT_EQ(contact->get_BusinessAddressStreet(&street), S_OK);
    // The length comes from the BSTR itself, and the caller frees the string afterwards.
    EXPECT_EQ(std::u16string(street, SysStringLen(street)), u"2 Front St");
    SysFreeString(street);
    // A failure injected into one call fails it once.
    com::inject_failure("get_FirstName", E_OUTOFMEMORY);
    BSTR name = nullptr;
    EXPECT_EQ(contact->get_FirstName(&name), E_OUTOFMEMORY);
    // A failed call leaves no string behind, so there is nothing to free before the second try.
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(contact->get_FirstName(&name), S_OK);
    SysFreeString(name);
    contact->Release();
    item->Release();
    items->Release();
    folder->Release();
    EXPECT_EQ(app->Logoff(), S_OK);
    app->Release();
    CoUninitialize();
    // These counts reach 0 only if each reference taken above was released and the logon and the
    // initialization were undone.
    EXPECT_EQ(pim::live_objects(), 0);
    EXPECT_EQ(pim::sessions(), 0);
    EXPECT_EQ(com::init_count(), 0);

    std::ifstream in(device.folder() / "pim" / "contacts.vcf");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Seven parts, six semicolons: the street is the third, and the empty ones are written out
    // too.
    EXPECT_NE(text.find("ADR;TYPE=WORK:;;2 Front St;;;;"), std::string::npos) << text;
}

namespace {

// A factory that hands out itself, so the test can tell by the pointer that the call really went
// through it.
struct Thing final : IClassFactory {
    HRESULT QueryInterface(REFIID iid, void **o) override {
        *o = iid == IID_IClassFactory || iid == IID_IUnknown ? this : nullptr;
        return *o ? S_OK : E_NOINTERFACE;
    }
    // The counts are fixed because the one object is a global, which no Release may delete.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown *, REFIID iid, void **o) override {
        return QueryInterface(iid, o);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};
Thing g_thing;
const CLSID kThingClass = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

// Has the signature of DllGetClassObject, under which it is registered below; for any other class
// it answers that it has none.
HRESULT thing_class_object(REFCLSID clsid, REFIID iid, void **o) {
    return clsid == kThingClass ? g_thing.QueryInterface(iid, o) : CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace

// A class registered under HKEY_CLASSES_ROOT\CLSID is made by its library's DllGetClassObject.
TEST(Com, ClassesOfLibrariesThroughTheRegistry) {
    Device device;
    // The first three groups are printed as numbers, the eight bytes in their order, two before
    // the dash and six after it.
    EXPECT_EQ(com::guid_string(kThingClass), u"{11112222-3333-4444-0102-030405060708}");
    GUID g{};
    ASSERT_TRUE(com::guid_from_string(u"{11112222-3333-4444-0102-030405060708}", &g));
    EXPECT_EQ(g, kThingClass);
    // One digit short, and below it a G where a hex digit belongs: both must be refused, not read
    // in part.
    EXPECT_FALSE(com::guid_from_string(u"{11112222-3333-4444-0102-03040506070}", &g));
    EXPECT_FALSE(com::guid_from_string(u"{11112222-3333-4444-0102-03040506070G}", &g));

    ce::register_library_entry(u"Thing.dll", "DllGetClassObject", 0,
                               reinterpret_cast<FARPROC>(&thing_class_object));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void *o = nullptr;
    // Having the library's entry is not enough; without the key in the registry the class is
    // unknown.
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &o),
              REGDB_E_CLASSNOTREG);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT,
                              u"CLSID\\{11112222-3333-4444-0102-030405060708}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string dll = u"Thing.dll";
    // A null name sets the key's default value, where the library's name is looked up. The size is
    // in bytes and includes the terminator: 2 * (9 + 1) = 20.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(dll.c_str()),
                   static_cast<DWORD>(2 * (dll.size() + 1)));
    RegCloseKey(key);
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &o),
              S_OK);
    EXPECT_EQ(o, static_cast<IClassFactory *>(&g_thing));
    CoUninitialize();

    BSTR s = SysAllocString(u"abc");
    // The length leaves out the terminating zero, which is there all the same at index 3. A null
    // BSTR counts as an empty string.
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}
