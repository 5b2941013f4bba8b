// The Contacts host's window: the store's contacts in a list, the registry's add-ins in its Tools
// menu (one without a library left out), and an add-in chosen from the menu run on the selected
// contact.

#include "host.h"

#include "Sundrel/CDP/CDP_intf.h"

#include "support/golden.h"
#include "support/ui/ui.h"
#include "support/ui/window.h"

#include "ce/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

using tessel::test::Ui;

namespace {

// A null text leaves its value out of the key, which is how the test makes an add-in without a
// library. ASSERT_EQ returns from this function only, so a caller carries on after a failed
// create.
void add_in_key(const char16_t *name, const char16_t *menu, const char16_t *dll) {
    const std::u16string path =
        std::u16string(u"SOFTWARE\\Microsoft\\PimApps\\PimExtensions\\Contacts\\AddIns\\") + name;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and counts the terminator: "Vantrel.dll" has 11
    // characters and takes 2 * (11 + 1) = 24 bytes.
    for (auto [value, text] : {std::pair{u"Menu", menu}, std::pair{u"DLL", dll}})
        if (text)
            RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                           static_cast<DWORD>(2 * (std::char_traits<char16_t>::length(text) + 1)));
    RegCloseKey(key);
}

} // namespace

TEST(ContactsHostWindow, ListsContactsAndRunsTheChosenAddIn) {
    Ui ui;
    pim::register_application();
    vantrel_register_library();
    add_in_key(u"Vantrel", u"Locate in Morvex Kez", u"Vantrel.dll");
    add_in_key(u"Broken", u"Nothing to load", nullptr);
    const auto add_ins = contacts_add_ins();
    ASSERT_EQ(add_ins.size(), 1u);
    EXPECT_EQ(add_ins[0].menu, u"Locate in Morvex Kez");

    pim::Contact ana;
    ana[pim::Field::FirstName] = u"Ana";
    ana[pim::Field::LastName] = u"Smith";
    ana[pim::Field::BusinessAddressStreet] = u"1 Market Square";
    ana[pim::Field::BusinessAddressCity] = u"Harrisburg";
    // Ben has no address, so a request made for him could not match the street checked below.
    pim::Contact ben;
    ben[pim::Field::FirstName] = u"Ben";
    pim::add_contact(ana);
    pim::add_contact(ben);

    // The program's window: it records the address requests.
    std::mutex lock;
    // Filled in the window's callback and read by the test body, both under the lock.
    std::vector<std::vector<std::uint8_t>> addresses;
    ui.call([&] {
        tessel::test::WindowParams p;
        p.title = u"Morvex Kez";
        p.rect = {0, 0, 1, 1};
        tessel::test::create_window(
            p, [&](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                if (msg != WM_COPYDATA)
                    return std::nullopt;
                const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(l);
                if (cds->dwData == LINK_CMD_FIND_ADDRESS) {
                    const auto *d = static_cast<const std::uint8_t *>(cds->lpData);
                    std::lock_guard g(lock);
                    // The data of WM_COPYDATA is valid only while the message is handled, so the
                    // bytes are copied out.
                    addresses.emplace_back(d, d + cds->cbData);
                }
                return 1;
            });
    });

    ContactsFrame *frame = nullptr;
    ui.call([&] {
        contacts_register_resources();
        frame = new ContactsFrame;
        // Inside a lambda ASSERT_TRUE leaves only the lambda; the test itself would go on to the
        // picture.
        ASSERT_TRUE(frame->LoadFrame(CONTACTS_TITLE));
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
    });
    ui.settle();
    EXPECT_GOLDEN("contacts_host", ui.screen());

    // Cleared so that the one box counted below is the add-in's own.
    gwe::clear_message_boxes();
    // The command is posted, not sent, so nothing has to have happened yet when this returns;
    // settle comes before the results are looked at.
    PostMessageW(frame->m_hWnd, WM_COMMAND, CONTACTS_FIRST_ADD_IN, 0);
    ui.settle();
    {
        std::lock_guard g(lock);
        ASSERT_EQ(addresses.size(), 1u);
        // The street stands at the start of the request as UTF-16. Reading stops at a zero or
        // after 51 units, 102 bytes.
        std::u16string street;
        for (std::size_t i = 0; i < 51; ++i) {
            char16_t c;
            std::memcpy(&c, &addresses[0][2 * i], 2);
            if (!c)
                break;
            street += c;
        }
        EXPECT_EQ(street, u"1 Market Square") << "the selected contact, the first";
    }
    const auto boxes = gwe::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Success!");
    ui.call([&] { frame->DestroyWindow(); });
}
