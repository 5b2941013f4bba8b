// Adding a found place to the contacts on a headless device: the name asked for, the address
// texts split into the contact's fields and read back from the store's vCard text, the messages
// for an address without street or telephone and for a failing contacts application.

#include "FeatureScreenBar.h"
#include "FindContacts.h"
#include "ScreenDlgs.h"
#include "screen_fixture.h"

#include "com/com.h"
#include "gwe/window.h"
#include "pim/pimstore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using pim::Field;
using tessel::test::feature_key;

// Texts are looked up by id and widened, so they can be compared directly with the UTF-16 text
// that a message box records.
std::u16string feature_wide_text(std::uint16_t id) {
    return feature_wide(txt_get(id));
}

// Each test edits the attribute lines of one place, runs the command through add() and then
// compares the stored contact or the recorded message boxes.
class AddToContacts : public screentest::ScreenTest<CSTFullScreenDialogLite> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        pim::register_application();
        gwe::clear_message_boxes();
        gwe::set_message_box_answer(IDOK);
        // A museum with all its texts: the street line ends in a CR LF break.
        attrs_.set_line(museum_, 9, 0, "State Museum");
        attrs_.set_line(museum_, 10, 0, "300 North St\r\nHarrisburg, PA 17120");
        // The city and state share this line and are split at the comma: "HARRISBURG, PA" becomes
        // city HARRISBURG and state PA.
        attrs_.set_line(museum_, 3, 0, "HARRISBURG, PA");
        attrs_.set_line(museum_, 2, 0, "17120");
        attrs_.set_line(museum_, 1, 0, "USA");
        attrs_.set_line(museum_, 20, 0, "+1 717 787 4980");
    }
    void TearDown() override {
        // Needed here as well as in the failure test's loop, because a failed ASSERT there returns
        // before the loop clears its injected failure.
        com::clear_failures();
        gwe::set_message_box_answer(0);
        ScreenTest::TearDown();
    }
    // Runs the command; `answer` ends the name entry when it opens (0: it must not open).
    HRESULT add(const mdb_obj_key &key, int answer, const char16_t *typed = nullptr) {
        // Starts as a failure code, so a command that never returns cannot pass for S_OK.
        HRESULT hr = E_UNEXPECTED;
        ui_.run([&] { hr = find_add_to_contacts(key, nullptr); });
        ui_.settle();
        HWND entry = nullptr;
        ui_.call([&] { entry = ::FindWindowW(nullptr, u"Add to Contacts"); });
        // Checks both directions: an entry that opens although answer is 0 fails, and so does one
        // that is expected but missing.
        EXPECT_EQ(entry != nullptr, answer != 0);
        if (entry) {
            // Read before any typing, since the typed name overwrites the proposed one in the same
            // edit field.
            ui_.call([&] { proposed_ = window_text(::GetDlgItem(entry, NAME_ENTRY_EDIT)); });
            if (typed) {
                ui_.call([&] { ::SetDlgItemTextW(entry, NAME_ENTRY_EDIT, typed); });
                ui_.settle();
            }
            // Posted rather than sent, so this call returns at once and the entry handles IDOK or
            // IDCANCEL afterwards, while the test waits in settle().
            ui_.call([&] { ::PostMessageW(entry, WM_COMMAND, static_cast<WPARAM>(answer), 0); });
            ui_.settle();
        }
        // The command writes to the local hr by reference, so it has to be over before this
        // function returns.
        EXPECT_TRUE(ui_.finished());
        return hr;
    }
    static std::u16string window_text(HWND w) {
        char16_t text[128] = {};
        ::GetWindowTextW(w, text, 128);
        return text;
    }
    // The store read back from its file.
    std::vector<pim::Contact> stored() {
        // Opened in binary so that line breaks reach the vCard parser unchanged. If the file does
        // not exist, the text is simply empty.
        std::ifstream in(ui_.device().folder() / "pim" / "contacts.vcf", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return pim::from_vcard(text);
    }
    std::vector<std::u16string> boxes() {
        std::vector<std::u16string> out;
        for (const gwe::MessageBoxCall &b : gwe::message_boxes())
            out.push_back(b.text);
        return out;
    }

    const mdb_obj_key museum_ = feature_key(12, 2);
    // What the name entry offered when it last opened. A run in which no entry opens leaves the
    // earlier value in place.
    std::u16string proposed_;
};

TEST_F(AddToContacts, TheNamedPlaceIsStoredWithItsAddress) {
    EXPECT_EQ(add(museum_, IDOK, u"Museum"), S_OK);
    EXPECT_EQ(proposed_, u"State Museum");
    const auto contacts = stored();
    ASSERT_EQ(contacts.size(), 1u);
    const pim::Contact &c = contacts[0];
    EXPECT_EQ(c[Field::FirstName], u"Museum");
    EXPECT_EQ(c[Field::HomeAddressStreet], u"300 North St");
    EXPECT_EQ(c[Field::HomeAddressCity], u"HARRISBURG");
    EXPECT_EQ(c[Field::HomeAddressState], u"PA");
    EXPECT_EQ(c[Field::HomeAddressPostalCode], u"17120");
    EXPECT_EQ(c[Field::HomeAddressCountry], u"USA");
    EXPECT_EQ(c[Field::HomeTelephoneNumber], u"+1 717 787 4980");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(AddToContacts, APlaceWithoutACommaTakesItsStateText) {
    attrs_.set_line(museum_, 3, 0, "HERSHEY");
    attrs_.set_line(museum_, 5, 0, "PENNSYLVANIA");
    // A break without a carriage return keeps the whole first line.
    attrs_.set_line(museum_, 10, 0, "100 W Chocolate Ave\nHershey");
    EXPECT_EQ(add(museum_, IDOK), S_OK);
    const auto contacts = stored();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0][Field::FirstName], u"State Museum");
    EXPECT_EQ(contacts[0][Field::HomeAddressStreet], u"100 W Chocolate Ave");
    EXPECT_EQ(contacts[0][Field::HomeAddressCity], u"HERSHEY");
    EXPECT_EQ(contacts[0][Field::HomeAddressState], u"PENNSYLVANIA");
}

// Needs no device, as the function works on the text alone. In "1 Main St\r\nYork" the carriage
// return is at index 9 and the line feed at 10, and the street is the first 9 characters.
TEST(FindContactStreet, IsTheFirstLineWithoutItsBreak) {
    const struct Case {
        const char *address, *street;
    } cases[] = {
        {"1 Main St\r\nYork", "1 Main St"},
        {"1 Main St\nYork", "1 Main St"},
        {"1 Main St", "1 Main St"},
        {"\nYork", ""},
        {"\r\nYork", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_contact_street(c.address), c.street) << c.address;
}

TEST_F(AddToContacts, NothingIsStoredWithoutStreetAndTelephoneOrAName) {
    attrs_.set_line(museum_, 10, 0, "");
    attrs_.set_line(museum_, 20, 0, "");
    // The name entry still opens here, so the missing street and telephone are reported only after
    // the name was asked for. The command returns S_OK even though nothing is stored.
    EXPECT_EQ(add(museum_, IDOK), S_OK);
    EXPECT_EQ(boxes(), (std::vector<std::u16string>{feature_wide_text(279)}));
    // Forgets the expected message, so the final check for no boxes covers just the cancelled and
    // the keyless run.
    gwe::clear_message_boxes();
    // A cancelled name, and a place known only by its position.
    attrs_.set_line(museum_, 10, 0, "300 North St");
    // The street is back by now, which leaves the cancel as the only reason for storing nothing.
    EXPECT_EQ(add(museum_, IDCANCEL), S_OK);
    mdb_obj_key keyless{};
    keyless.ref = 0xFFFFFFFFu;
    // For a key with this ref the name is not even asked for, hence the answer 0, and the result
    // is still S_OK.
    EXPECT_EQ(add(keyless, 0), S_OK);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(boxes().empty());
}

TEST_F(AddToContacts, AnIntersectionIsProposedAsSuchWithItsCrossingStreets) {
    const mdb_obj_key crossing = feature_key(5, 15);
    attrs_.set_line(crossing, 11, 0, "Front St & Market St");
    attrs_.set_line(crossing, 3, 0, "HARRISBURG, PA");
    EXPECT_EQ(add(crossing, IDOK), S_OK);
    EXPECT_EQ(proposed_, u"Intersection");
    const auto contacts = stored();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0][Field::HomeAddressStreet], u"Front St & Market St");
}

// The first two calls fail before the name entry opens and the last two after it was confirmed.
// All four must end in the same message, text 350.
TEST_F(AddToContacts, AFailingContactsApplicationSaysSaveFailed) {
    const struct Case {
        const char *call;
        bool asks_name;
    } cases[] = {
        {"CoCreateInstance", false},
        {"Logon", false},
        {"Add", true},
        {"Save", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        gwe::clear_message_boxes();
        com::inject_failure(c.call, E_FAIL);
        ui_.run([&] { find_add_to_contacts_command(museum_, nullptr); });
        ui_.settle();
        if (c.asks_name) {
            ui_.call([&] {
                ::PostMessageW(::FindWindowW(nullptr, u"Add to Contacts"), WM_COMMAND, IDOK, 0);
            });
            ui_.settle();
        }
        ASSERT_TRUE(ui_.finished());
        EXPECT_EQ(boxes(), (std::vector<std::u16string>{feature_wide_text(350)}));
        // Lifted before the next case, so that an earlier failure cannot stop the command ahead of
        // the call under test.
        com::clear_failures();
    }
    EXPECT_TRUE(stored().empty());
    // Checked once after all four cases, so an object or session left behind on one of the failing
    // paths still shows up here.
    EXPECT_EQ(pim::live_objects(), 0) << "every object released";
    EXPECT_EQ(pim::sessions(), 0) << "every session logged off";
}

} // namespace
