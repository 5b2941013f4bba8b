// The details screen of a found place, on a headless device with the map manager running: its
// commands and end codes, the menu by select mode and object type, the telephone link and the
// information panel, and dialling through a phone double.

#include "FindFeatureInfoDlg.h"
#include "screen_fixture.h"

#include "pim/pimstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using screentest::kMonaco;
using tessel::test::feature_key;

// One entry for each call, as number|name|ask, so a single comparison covers the whole request and
// the order of the calls.
std::vector<std::u16string> g_dialled;
// A plain function, because it is registered as a library entry and can carry no state of its own;
// hence the global list. "ask" needs the flags to equal PMCF_PROMPTBEFORECALLING exactly, and any
// additional flag gives "?". Returning 0 reports success.
LONG dial_double(PHONEMAKECALLINFO *info) {
    g_dialled.push_back(std::u16string(info->pszDestAddress) + u"|" + info->pszCalledParty + u"|" +
                        (info->dwFlags == PMCF_PROMPTBEFORECALLING ? u"ask" : u"?"));
    return 0;
}

class FindFeatureInfo : public screentest::ScreenTest<CFindFeatureInfoDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The list is global and outlives each test, so calls from an earlier one would otherwise
        // be counted again.
        g_dialled.clear();
        attrs_.set_line(cafe_, 9, 0, "Cafe & Bar");
        attrs_.set_line(cafe_, 18, 0, "Place du Casino");
        attrs_.set_line(cafe_, 20, 0, "+377 98 06 76 76");
        attrs_.set_line(museum_, 9, 0, "Musee Oceanographique");
        attrs_.set_line(museum_, 18, 0, "Avenue Saint-Martin");
    }
    // Pairs of command id and a flag, in menu order, so the comparisons also fix the order of the
    // items.
    std::vector<std::pair<UINT, bool>> popup_items() { return menu_items(dlg_->Popup()); }

    // The second number of the key is the object type. Type 20 can have a telephone link, while
    // the museum's type 2 gets the information panel; the museum has no telephone line either.
    const mdb_obj_key cafe_ = feature_key(11, 20);
    const mdb_obj_key museum_ = feature_key(12, 2);
};

// Select mode 1 still ends with the route code but ignores "show on map". The value -100 stands
// for a screen that has not ended, so the result and finished() are checked against each other.
TEST_F(FindFeatureInfo, CommandsEndTheScreenWithTheirCodes) {
    const struct Case {
        const char *what;
        std::uint32_t select;
        UINT command;
        int result; // -100: still open
    } cases[] = {
        {"route", 0, FEATURE_CMD_ROUTE, FEATURE_CMD_ROUTE},
        {"show on map", 0, FEATURE_CMD_SHOW_ON_MAP, FEATURE_CMD_SHOW_ON_MAP},
        {"select", 1, FEATURE_CMD_ROUTE, FEATURE_CMD_ROUTE},
        {"no show on map in select mode", 1, FEATURE_CMD_SHOW_ON_MAP, -100},
        {"save as waypoint is not there yet", 0, FEATURE_CMD_SAVE_WAYPOINT, -100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(std::make_unique<CFindFeatureInfoDlg>(museum_, kMonaco, c.select, nullptr));
        command(c.command);
        EXPECT_EQ(result_, c.result);
        EXPECT_EQ(ui_.finished(), c.result != -100);
        // A command that was ignored leaves the screen running. It is ended with the route command
        // before close(), so the next case starts with a new dialog.
        if (!ui_.finished()) {
            command(FEATURE_CMD_ROUTE);
            ASSERT_TRUE(ui_.finished());
        }
        close();
    }
}

TEST_F(FindFeatureInfo, TheMenuFollowsSelectModeAndObjectType) {
    open(std::make_unique<CFindFeatureInfoDlg>(museum_, kMonaco, 0, nullptr));
    using Items = std::vector<std::pair<UINT, bool>>;
    // There is no dial item, as the museum has no number. The false flag belongs to "save as
    // waypoint", the command that leaves the screen open in the test above.
    EXPECT_EQ(popup_items(), (Items{{FEATURE_CMD_ROUTE, true},
                                    {FEATURE_CMD_SHOW_ON_MAP, true},
                                    {FEATURE_CMD_SAVE_WAYPOINT, false},
                                    {FEATURE_CMD_ADD_CONTACT, true}}));
    command(FEATURE_CMD_ROUTE);
    close();

    // Select mode, a city: no route, no map, no contacts.
    open(std::make_unique<CFindFeatureInfoDlg>(feature_key(13, 4), kMonaco, 1, nullptr));
    EXPECT_EQ(popup_items(), (Items{{FEATURE_CMD_SAVE_WAYPOINT, false}}));
    // The route command still ends the screen, although the city's menu does not offer it.
    command(FEATURE_CMD_ROUTE);
    close();
}

// Without the phone library the number is shown as plain text in the link field, and the address
// lines stand in the details field above it. The information panel stays invisible.
TEST_F(FindFeatureInfo, APlaceWithANumberShowsItsAddressAndTheNumberAsText) {
    open(std::make_unique<CFindFeatureInfoDlg>(cafe_, kMonaco, 0, nullptr));
    ui_.call([this] {
        EXPECT_FALSE(dlg_->IsPhoneAvailable());
        EXPECT_FALSE(dlg_->Details().IsHidden());
        EXPECT_FALSE(dlg_->Link().IsHidden());
        // The name and the street are joined by a line break, and the street is followed by a
        // blank.
        EXPECT_EQ(dlg_->Details().Text(), "Cafe & Bar\nPlace du Casino ");
        EXPECT_STREQ(dlg_->Link().GetValueText(), "+377 98 06 76 76");
        EXPECT_FALSE(::IsWindowVisible(dlg_->InfoPanel()->GetSafeHwnd()));
        // The map over three fifths of the layout, the details right under it.
        RECT area{}, map{}, details{};
        dlg_->GetLayoutRect(&area);
        dlg_->GetMapField()->GetWindowRect(&map);
        // GetWindowRect answers in screen coordinates, while the layout rectangle is relative to
        // the dialog, so both field rectangles are converted before they are compared.
        dlg_->ScreenToClient(&map);
        dlg_->Details().GetWindowRect(&details);
        dlg_->ScreenToClient(&details);
        EXPECT_EQ(map.top, area.top + 2);
        // The height is multiplied before the integer division, which drops the remainder. A
        // layout 252 high gives 756 / 5 = 151, so the map ends at top + 153 and the details start
        // at top + 155.
        EXPECT_EQ(map.bottom, area.top + 2 + (area.bottom - area.top) * 3 / 5);
        EXPECT_EQ(details.top, map.bottom + 2);
    });
    command(CDP_CMD_PHONE_LINK);
    EXPECT_TRUE(g_dialled.empty());
    command(FEATURE_CMD_ROUTE);
}

TEST_F(FindFeatureInfo, WithThePhoneTheLinkDialsTheNumber) {
    // Registered before the dialog is created, so the call is already there when the screen looks
    // for the phone library.
    ce::register_library_entry(PHONE_LIBRARY, "PhoneMakeCall", 0,
                               reinterpret_cast<FARPROC>(&dial_double));
    open(std::make_unique<CFindFeatureInfoDlg>(cafe_, kMonaco, 0, nullptr));
    ui_.call([this] {
        EXPECT_TRUE(dlg_->IsPhoneAvailable());
        // The value text is the bare number without the link markup; the command sits in the
        // segment instead.
        EXPECT_STREQ(dlg_->Link().GetValueText(), "+377 98 06 76 76");
        ASSERT_EQ(dlg_->Link().Segments().size(), 1u);
        EXPECT_EQ(dlg_->Link().Segments()[0].command, CDP_CMD_PHONE_LINK);
    });
    EXPECT_NE(std::find(popup_items().begin(), popup_items().end(),
                        std::make_pair(FEATURE_CMD_DIAL, true)),
              popup_items().end());
    // The link and the menu item are two ways to the same call, so the list must hold two equal
    // entries afterwards.
    command(CDP_CMD_PHONE_LINK);
    command(FEATURE_CMD_DIAL);
    EXPECT_EQ(g_dialled, (std::vector<std::u16string>{u"+377 98 06 76 76|Cafe & Bar|ask",
                                                      u"+377 98 06 76 76|Cafe & Bar|ask"}));
    // Dialling does not end the screen, which is why the route command has to follow.
    EXPECT_FALSE(ui_.finished());
    command(FEATURE_CMD_ROUTE);
}

// The cafe gets here because its number is emptied, the museum because it never had one. The
// details and link fields are hidden, and the panel takes their place.
TEST_F(FindFeatureInfo, APlaceWithoutANumberShowsTheInformationPanel) {
    attrs_.set_line(cafe_, 20, 0, "");
    for (const mdb_obj_key &key : {cafe_, museum_}) {
        open(std::make_unique<CFindFeatureInfoDlg>(key, kMonaco, 0, nullptr));
        ui_.call([this] {
            EXPECT_TRUE(dlg_->Details().IsHidden());
            EXPECT_TRUE(dlg_->Link().IsHidden());
            // A failed ASSERT leaves just this lambda, which is enough to keep the two lines below
            // from using a null panel.
            ASSERT_NE(dlg_->InfoPanel(), nullptr);
            EXPECT_TRUE(::IsWindowVisible(dlg_->InfoPanel()->GetSafeHwnd()));
            EXPECT_TRUE(dlg_->InfoPanel()->IsFieldCreated());
        });
        command(FEATURE_CMD_ROUTE);
        close();
    }
}

TEST_F(FindFeatureInfo, APlainPositionShowsItsNameAndPosition) {
    // Built from a name instead of a key, so there is no object to look up and no information
    // panel is created at all.
    open(std::make_unique<CFindFeatureInfoDlg>("Harbour", kMonaco, 0, nullptr));
    ui_.call([this] {
        EXPECT_FALSE(dlg_->HasKey());
        EXPECT_EQ(dlg_->InfoPanel(), nullptr);
        const std::string text = dlg_->Link().GetValueText();
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the text begins with the name and a line break.
        EXPECT_EQ(text.rfind("Harbour\n", 0), 0u) << text;
        // "Harbour" has no capital N, so a match must come from the position text below the name.
        EXPECT_NE(text.find("N"), std::string::npos) << text;
    });
    command(FEATURE_CMD_ROUTE);
    EXPECT_EQ(result_, static_cast<int>(FEATURE_CMD_ROUTE));
}

TEST_F(FindFeatureInfo, AddToContactsStoresThePlace) {
    // This fixture does not register the contacts application itself, so the test does it before
    // the command runs.
    pim::register_application();
    open(std::make_unique<CFindFeatureInfoDlg>(cafe_, kMonaco, 0, nullptr));
    // The command goes on to open the name entry and needs an answer there, so it is posted and
    // the entry is then found by its title. IDOK without typing accepts the proposed name.
    ui_.call([this] { dlg_->PostMessage(WM_COMMAND, FEATURE_CMD_ADD_CONTACT, 0); });
    ui_.settle();
    ui_.call(
        [] { ::PostMessageW(::FindWindowW(nullptr, u"Add to Contacts"), WM_COMMAND, IDOK, 0); });
    ui_.settle();
    const auto contacts = pim::contacts();
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0][pim::Field::FirstName], u"Cafe & Bar");
    EXPECT_EQ(contacts[0][pim::Field::HomeTelephoneNumber], u"+377 98 06 76 76");
    command(FEATURE_CMD_ROUTE);
}

TEST_F(FindFeatureInfo, Goldens) {
    const struct Case {
        const char *name;
        mdb_obj_key key;
        bool phone;
    } cases[] = {
        {"find_feature_info_phone_text", cafe_, false},
        {"find_feature_info_phone_link", cafe_, true},
        {"find_feature_info_address", museum_, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Registered anew for every case. The null entry removes the double again, so the museum's
        // picture is not drawn with the phone left over from the case before.
        ce::register_library_entry(PHONE_LIBRARY, "PhoneMakeCall", 0,
                                   c.phone ? reinterpret_cast<FARPROC>(&dial_double) : nullptr);
        open(std::make_unique<CFindFeatureInfoDlg>(c.key, kMonaco, 0, nullptr));
        // Below the map: over no maps the map field's picture is the map manager's affair.
        RECT map{};
        // The lower edge of the map is taken from the open dialog, and the picture covers
        // everything from there down to the bottom of the 240 x 320 screen.
        ui_.call([&] { dlg_->GetMapField()->GetWindowRect(&map); });
        EXPECT_GOLDEN(c.name, golden::crop(drawn_screen(), 0, map.bottom, 240, 320));
        command(FEATURE_CMD_ROUTE);
        close();
    }
}

} // namespace
