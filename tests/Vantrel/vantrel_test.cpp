// The Contacts add-in: a contact's address handed to a stand-in program window as the address
// search request, the choice among several addresses, the messages, a failure at each call of
// the contacts store (every path logs off, releases and ends COM), and the add-in's COM server.

#include "Vantrel/AddressTypeDlg.h"
#include "Vantrel/Vantrel.h"

#include "Sundrel/CDP/CDP_intf.h"

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/library.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "gwe/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace vantrel;
using pim::Contact;
using pim::Field;
using tessel::test::create_window;
using tessel::test::Ui;
using tessel::test::WindowParams;

namespace {

// The five texts of an address record.
struct Address {
    // The order of the five matters: address_of pairs them with ADDRESS_SLOTS by index, set_group
    // with consecutive Field values, and the constants below fill them by position.
    std::u16string street, city, state, postal, country;
    bool operator==(const Address &) const = default;
};

Address address_of(const std::vector<std::uint8_t> &rec) {
    Address a;
    std::u16string *fields[5] = {&a.street, &a.city, &a.state, &a.postal, &a.country};
    for (int i = 0; i < 5; ++i) {
        const auto slot = ADDRESS_SLOTS[i];
        // A text ends at the first zero or at the end of its slot, so one that fills the slot
        // completely is read whole without running on into the next field.
        for (std::uint32_t c = 0; c < slot.chars; ++c) {
            char16_t ch;
            // Copied byte by byte because the record is a plain byte vector, whose offsets need
            // not be aligned for char16_t.
            std::memcpy(&ch, &rec[slot.offset + 2 * c], 2);
            if (ch == 0)
                break;
            *fields[i] += ch;
        }
    }
    return a;
}

void set_group(Contact &c, Field street, const Address &a) {
    // Relies on city, state, postal code and country following each group's street in Field, in
    // that order. Reordering the enumeration would put texts into the wrong fields without a
    // compile error.
    const int first = static_cast<int>(street);
    const std::u16string *v[5] = {&a.street, &a.city, &a.state, &a.postal, &a.country};
    for (int i = 0; i < 5; ++i)
        c[static_cast<Field>(first + i)] = *v[i];
}

const Address kHome{u"100 North Second Street", u"Harrisburg", u"PA", u"17101", u"USA"};
const Address kWork{u"1 Market Square", u"Harrisburg", u"PA", u"17101-2134", u"USA"};
const Address kOther{u"300 Front Street", u"Lemoyne", u"PA", u"17043", u"USA"};

// The add-in runs on the UI thread of a simulated screen, next to a small window titled like the
// program. That window records each WM_COPYDATA request, or turns it down while refuse is set.
// Tests call CePimCommand through run, then look at the requests, the message boxes, the launch
// count and the objects still held.
class AddIn : public ::testing::Test {
protected:
    AddIn() {
        pim::register_application();
        vantrel_register_library();
        // Counts attempts to start the program and reports success without starting anything. The
        // hook captures this, so the destructor has to take it out again.
        ce::set_launch_hook([this](const ce::Launch &) {
            ++launches;
            return true;
        });
        ui.call([this] {
            WindowParams p;
            p.title = u"Morvex Kez";
            p.rect = {0, 0, 1, 1};
            program = create_window(
                p, [this](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                    // An empty result leaves the message to the window's default handling; only
                    // WM_COPYDATA is answered here.
                    if (msg != WM_COPYDATA)
                        return std::nullopt;
                    // Zero tells the sender that the request was not handled, and nothing is
                    // recorded.
                    if (refuse)
                        return 0;
                    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
                    const auto *d = static_cast<const std::uint8_t *>(cds->lpData);
                    // The data behind lpData is valid only during the message, so the bytes are
                    // copied. The lock is needed because the window answers on the UI thread while
                    // the test reads from its own.
                    std::lock_guard g(lock);
                    requests.emplace_back(static_cast<std::uint32_t>(cds->dwData),
                                          std::vector<std::uint8_t>(d, d + cds->cbData));
                    return 1;
                });
        });
        gwe::clear_message_boxes();
    }
    ~AddIn() override {
        ce::set_launch_hook({});
        // Injected failures outlive a single command, so they are cleared here even if a test
        // stopped at an assertion.
        com::clear_failures();
    }

    CEOID add(const Contact &c) { return pim::add_contact(c); }

    HRESULT run(CEOID oid) {
        // Starting from a failure code keeps a command that did not run from passing as S_OK.
        HRESULT hr = E_UNEXPECTED;
        ui.call([&] { hr = CePimCommand(nullptr, 1, 1, &oid, nullptr); });
        return hr;
    }

    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> sent() {
        // Returns a copy made under the lock, so a test can examine it while the window goes on
        // recording.
        std::lock_guard g(lock);
        return requests;
    }

    // Nothing of the store, of COM or of the add-in is left held.
    void expect_all_released() {
        // Four separate counts: log-ons to the store, its objects, COM initialisations, and
        // whatever keeps the add-in's library loaded.
        EXPECT_EQ(pim::sessions(), 0);
        EXPECT_EQ(pim::live_objects(), 0);
        EXPECT_EQ(com::init_count(), 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }

    Ui ui;
    HWND program = nullptr;
    std::mutex lock;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> requests;
    std::atomic<int> launches{0};
    std::atomic<bool> refuse{false}; // the program's window does not handle the request
};

} // namespace

struct SingleCase {
    const char *what;
    Field street; // the group the contact has
    Address given;
    Address sent;
};

// One address is sent without a dialog, each field cut to its slot; the program's window says
// "Success!" once it has closed its address screen.
TEST_F(AddIn, AContactWithOneAddressSendsIt) {
    // Each text exceeds its slot: 60, 55 and 70 characters are cut to 50, "Penn" to two, and the
    // 11 characters of the postal code to 10, which drops the final 0.
    const Address long_one{std::u16string(60, u'S'), std::u16string(55, u'C'), u"Penn",
                           u"17101-21340", std::u16string(70, u'N')};
    const Address cut{std::u16string(50, u'S'), std::u16string(50, u'C'), u"Pe", u"17101-2134",
                      std::u16string(50, u'N')};
    const SingleCase cases[] = {
        {"only a work address", Field::BusinessAddressStreet, kWork, kWork},
        {"only a home address", Field::HomeAddressStreet, kHome, kHome},
        {"only another address", Field::OtherAddressStreet, kOther, kOther},
        {"fields longer than their slots", Field::HomeAddressStreet, long_one, cut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Contact contact;
        contact[Field::FirstName] = u"Ana";
        set_group(contact, c.street, c.given);
        // Requests pile up over the cases, so each case checks for exactly one more than before.
        const std::size_t before = sent().size();
        gwe::clear_message_boxes();
        EXPECT_EQ(run(add(contact)), S_OK);
        const auto s = sent();
        ASSERT_EQ(s.size(), before + 1);
        EXPECT_EQ(s.back().first, LINK_CMD_FIND_ADDRESS);
        ASSERT_EQ(s.back().second.size(), ADDRESS_REC_SIZE);
        const Address got = address_of(s.back().second);
        // Fields are compared one at a time so that a failure names the field and shows both
        // texts.
        EXPECT_EQ(got.street, c.sent.street);
        EXPECT_EQ(got.city, c.sent.city);
        EXPECT_EQ(got.state, c.sent.state);
        EXPECT_EQ(got.postal, c.sent.postal);
        EXPECT_EQ(got.country, c.sent.country);
        const auto boxes = gwe::message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"Success!");
        EXPECT_EQ(boxes[0].caption, u"Vantrel");
        expect_all_released();
    }
    // The program's window was there all along, so no case had a reason to start the program.
    EXPECT_EQ(launches.load(), 0);
}

// Without any street the user is told so, and nothing is sent or started; a city alone is no
// address.
TEST_F(AddIn, AContactWithoutAStreetSendsNothing) {
    Contact contact;
    contact[Field::FirstName] = u"Ben";
    contact[Field::HomeAddressCity] = u"Harrisburg";
    // A window can be destroyed only by the thread that created it, hence the call on the UI
    // thread. With the window gone, the zero launches below show that the add-in did not even look
    // for a program to send to.
    ui.call([this] { DestroyWindow(program); }); // the program does not run
    EXPECT_EQ(run(add(contact)), S_OK);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(launches.load(), 0);
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"No address found");
    EXPECT_EQ(boxes[0].caption, u"Vantrel");
    // The mask keeps only the icon bits of the box type, leaving its buttons and other flags
    // unchecked.
    EXPECT_EQ(boxes[0].type & 0xF0u, static_cast<UINT>(MB_ICONINFORMATION));
    expect_all_released();
}

// The add-in speaks the language the registry chooses.
TEST_F(AddIn, TextsInTheChosenLanguage) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD german = 1;
    // The language is written before the command runs. The contact has no street, so the
    // translated text can be checked without sending anything; the caption stays the same in
    // German.
    RegSetValueExW(key, u"Language", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&german), 4);
    RegCloseKey(key);
    Contact contact;
    contact[Field::FirstName] = u"Jan";
    EXPECT_EQ(run(add(contact)), S_OK);
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Keine Adresse gefunden");
    EXPECT_EQ(boxes[0].caption, u"Vantrel");
}

// An address the program did not take is no success: the link's failure comes back and the user
// is not told "Success!".
TEST_F(AddIn, AnAddressNotHandedOverIsNoSuccess) {
    Contact contact;
    set_group(contact, Field::HomeAddressStreet, kHome);
    refuse = true;
    // A window that answers 0 gives the same result as a missing one, wrapped as an HRESULT.
    EXPECT_EQ(run(add(contact)), HRESULT_FROM_WIN32(LINK_NO_WINDOW));
    EXPECT_TRUE(gwe::message_boxes().empty());
    expect_all_released();
}

TEST_F(AddIn, BadItemsAreRefused) {
    EXPECT_EQ(CePimCommand(nullptr, 1, 0, nullptr, nullptr), E_INVALIDARG);
    const CEOID none = 4242;
    // A count of zero is refused even though the pointer is good; the next call has a proper count
    // but an id the store does not know.
    EXPECT_EQ(CePimCommand(nullptr, 1, 0, &none, nullptr), E_INVALIDARG);
    EXPECT_EQ(run(none), E_INVALIDARG) << "an object id that is not there";
    EXPECT_TRUE(sent().empty());
    expect_all_released();
}

// A failure of any call of COM or the contacts store ends the command with its result, nothing
// sent, and everything taken given back; a failing log-off is only logged.
TEST_F(AddIn, AFailureAtEachCallIsReturnedAndReleasesAll) {
    Contact contact;
    set_group(contact, Field::BusinessAddressStreet, kWork);
    const CEOID oid = add(contact);
    // The contact has only a work address, yet failures in reading the home and other streets
    // count too, since all three streets are read to learn which addresses exist. City and country
    // are failed only for the work group, the one that gets sent.
    const char *calls[] = {
        "CoInitializeEx",         "CoCreateInstance",        "Logon",
        "GetItemFromOid",         "get_HomeAddressStreet",   "get_BusinessAddressStreet",
        "get_OtherAddressStreet", "get_BusinessAddressCity", "get_BusinessAddressCountry"};
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        com::inject_failure(call, E_OUTOFMEMORY);
        EXPECT_EQ(run(oid), E_OUTOFMEMORY);
        // Requests are not cleared between cases, so this covers the earlier failures as well.
        EXPECT_TRUE(sent().empty());
        expect_all_released();
        com::clear_failures();
    }
    // By the time of the log-off the address has been sent, so the command still returns S_OK and
    // its request is the only one recorded.
    com::inject_failure("Logoff", E_FAIL);
    EXPECT_EQ(run(oid), S_OK);
    EXPECT_EQ(sent().size(), 1u);
    expect_all_released();
}

// Home and other addresses: the dialog asks which, with Work disabled and Home chosen; OK sends
// the chosen one, Cancel nothing.
TEST_F(AddIn, SeveralAddressesAskWhichOne) {
    Contact contact;
    set_group(contact, Field::HomeAddressStreet, kHome);
    set_group(contact, Field::OtherAddressStreet, kOther);
    const CEOID oid = add(contact);

    struct Pick {
        const char *what;
        int button; // 0: none clicked
        int command;
        std::optional<Address> sent;
    };
    const Pick picks[] = {
        {"OK on the first choice", 0, IDOK, kHome},
        {"Other chosen", IDC_ADDR_OTHER, IDOK, kOther},
        {"cancelled", IDC_ADDR_OTHER, IDCANCEL, std::nullopt},
    };
    bool first = true;
    for (const auto &p : picks) {
        SCOPED_TRACE(p.what);
        const std::size_t before = sent().size();
        HRESULT hr = E_UNEXPECTED;
        // Started without waiting, because the command does not return until the dialog is closed.
        // hr is written through a reference, so it must not be read before ui.finished() holds.
        ui.run([&] { hr = CePimCommand(nullptr, 1, 1, &oid, nullptr); });
        ui.settle();
        HWND dlg = FindWindowW(nullptr, u"Dialog");
        ASSERT_NE(dlg, nullptr);
        ui.call([&] {
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_ADDR_HOME)));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDC_ADDR_WORK)));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_ADDR_OTHER)));
            // Home is checked again on every pass, also after Other was picked in the previous
            // one: the choice is not carried over between commands.
            EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_ADDR_HOME), BST_CHECKED);
            EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_ADDR_OTHER), BST_UNCHECKED);
        });
        // The picture is taken once, before any click, since the dialog opens alike on each pass.
        if (first) {
            EXPECT_GOLDEN("vantrel_address_type", ui.screen());
            first = false;
        }
        if (p.button) {
            ui.call([&] { SendMessageW(GetDlgItem(dlg, p.button), BM_CLICK, 0, 0); });
        }
        // Posting returns at once, and settle then lets the dialog close and the command run to
        // its end.
        PostMessageW(dlg, WM_COMMAND, p.command, 0);
        ui.settle();
        ASSERT_TRUE(ui.finished());
        // Cancelling is no error: it returns S_OK as well, and only the unchanged number of
        // requests tells it apart.
        EXPECT_EQ(hr, S_OK);
        const auto s = sent();
        if (p.sent) {
            ASSERT_EQ(s.size(), before + 1);
            EXPECT_TRUE(address_of(s.back().second) == *p.sent);
        } else {
            EXPECT_EQ(s.size(), before);
        }
        expect_all_released();
    }
}

// The dialog's result when nothing present is chosen is 3.
TEST(AddressTypeDlg, ResultOfEachChoice) {
    // The dialog is not shown; setting m_choice stands for the user's click. Results are not
    // simply the choice plus one: 2 gives 4, and 3 is kept for no choice, so it must not be read
    // as 1 and 2 together.
    CAddressTypeDlg dlg(5, nullptr);
    const std::pair<int, unsigned> choices[] = {{-1, 3}, {0, 1}, {1, 2}, {2, 4}};
    for (const auto &[choice, result] : choices) {
        dlg.m_choice = choice;
        EXPECT_EQ(dlg.Result(), result);
    }
}

// Registration writes exactly the add-in's class entries and its removal takes exactly them; the
// class is then made through the registry, and the library may unload only when nothing is held.
TEST(AddInServer, RegistersCreatesAndUnloads) {
    tessel::test::Device device;
    vantrel_register_library();
    // A foreign class key serves as a witness: it has to be there still after the add-in's own
    // entries are removed at the end.
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::u16string key =
        u"CLSID\\" + com::guid_string(CLSID_VantrelAddIn) + u"\\InprocServer32";
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, 0, &k), ERROR_SUCCESS);
    WCHAR value[64] = {};
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"Vantrel.dll");
    // RegQueryValueExW replaced size with the length of the first value, so it is set back to the
    // full buffer before the second query.
    size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(k, u"ThreadingModel", nullptr, &type,
                               reinterpret_cast<BYTE *>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"Free");
    RegCloseKey(k);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IUnknown *object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_VantrelAddIn, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&object)),
              S_OK);
    // A living object keeps the library loaded, and its last Release frees it.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    object->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    IClassFactory *factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_VantrelAddIn, IID_IClassFactory,
                                reinterpret_cast<void **>(&factory)),
              S_OK);
    // The lock belongs to the library and not to the factory that took it: it holds after this
    // factory is released, and a second factory can undo it. Each LockServer(TRUE) needs one
    // LockServer(FALSE) before the library may unload.
    factory->LockServer(TRUE);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory = nullptr;
    DllGetClassObject(CLSID_VantrelAddIn, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    void *none = nullptr;
    // A class the library does not serve is refused, and the output pointer is null afterwards.
    EXPECT_EQ(DllGetClassObject(CLSID_Application, IID_IClassFactory, &none),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    CoUninitialize();

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    // Opens the class key itself and not InprocServer32 below it, so an empty key left behind
    // would fail the test.
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                            (u"CLSID\\" + com::guid_string(CLSID_VantrelAddIn)).c_str(), 0, 0, &k),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-1111-2222-3333-444444444444}", 0,
                            0, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
}
