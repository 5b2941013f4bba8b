// The navigation pages of the running program: Route Preferences and Avoidance open them alone,
// on their own page; guidance, routing and avoidance settings are stored the moment they change,
// and the custom avoidances are switched, deleted and offered for a recalculation.

#include "program.h"
#include "setup_sheet.h"

#include "MapView.h"
#include "NavSetupPages.h"

#include "CDP/CDP_Settings.h"
#include "DBM/dbm.h"
#include "MapPicker.h"
#include "UDB/udb.h"
#include "UDB/udb_avoid.h"

#include "gwe/dialog.h"

#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Indexes of the sheet's tabs, in the order tabs() lists them; show() takes one and active() gives
// one back.
constexpr int kRouting = 0, kGuidance = 1, kAvoidance = 2, kHome = 3;

// Fixture for the navigation pages, on top of SetupSheet, which holds the program p_ and the open
// sheet sheet_. It adds the answering of message boxes, so that a test can read the program's
// questions without anyone at the screen.
class NavSetup : public shelltest::SetupSheet {
protected:
    void open_route_sheet(UINT command) { open(command, u"System Setup"); }
    int active() {
        int page = -1;
        p_.ui.call([&] { page = sheet_->GetActiveIndex(); });
        return page;
    }
    // Answers the next message boxes with `answer` and keeps their texts.
    void answer_boxes(int answer) {
        // The text is kept first, then the answer is posted as the command of the button with that
        // id, so IDYES acts like a press of Yes. The responder stays until TearDown, so questions_
        // grows over a whole test: a second question makes its size 2.
        gwe::set_message_box_responder([this, answer](HWND box, const gwe::MessageBoxCall &call) {
            questions_.push_back(call.text);
            ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(answer), 0);
        });
    }
    // The sheet and the program go first, while the responder can still answer a box that comes up
    // during the closing. The responder holds `this`, so it has to be taken out before the fixture
    // is destroyed.
    void TearDown() override {
        shelltest::SetupSheet::TearDown();
        gwe::set_message_box_responder({});
    }
    std::vector<std::u16string> questions_;
};

// Two areas to avoid, named as the user named them.
void add_areas() {
    // Added to an empty store, Stadium gets index 0 and Old Town index 1. The rename by i relies
    // on that, and so do the tests that speak of the second area as row 1.
    const avoid_area_item rects[] = {{100000, 200000, 90000, 190000},
                                     {300000, 400000, 290000, 390000}};
    const char *const names[] = {"Stadium", "Old Town"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(avoid_area_add(&rects[i]), AVOID_OK);
        ASSERT_EQ(avoid_area_rename(1, static_cast<std::uint16_t>(i), names[i]), AVOID_OK);
    }
}

} // namespace

TEST_F(NavSetup, RoutePreferencesOpenTheThreePagesOnRouting) {
    // A fatal failure inside a helper only leaves the helper. This wrapper ends the test as well,
    // before it uses a sheet that did not open.
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_ROUTE_PREFERENCES));
    EXPECT_EQ(tabs(), (std::vector<std::string>{"Routing", "Guidance", "Avoidance", "Home"}));
    EXPECT_EQ(active(), kRouting);
    const char *const goldens[] = {"nav_setup_routing", "nav_setup_guidance"};
    // The place in goldens is also the tab number: 0 is kRouting, 1 is kGuidance. The other two
    // pages have their pictures in tests of their own.
    for (int tab = 0; tab < 2; ++tab) {
        show(tab);
        EXPECT_GOLDEN(goldens[tab], p_.ui.screen());
    }
}

TEST_F(NavSetup, AvoidanceOpensOnItsPageWithTheStoredAvoidances) {
    // The areas are added once the start-up has loaded the stored ones.
    ASSERT_TRUE(p_.wait_started());
    p_.ui.call([] { add_areas(); });
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_AVOIDANCE));
    EXPECT_EQ(active(), kAvoidance);
    EXPECT_GOLDEN("nav_setup_avoidance", p_.ui.screen());
    auto *page = dynamic_cast<CPropPageSettingsAvoidance *>(show(kAvoidance));
    ASSERT_NE(page, nullptr);
    p_.ui.call([&] {
        CDP_TextListField &list = page->List();
        ASSERT_EQ(list.GetRowCount(), 2u);
        EXPECT_EQ(list.GetSymbol(1), SETTINGS_AREA_SYMBOL);
        // The row's data is the area's index in the store, which is how the page finds the area a
        // row stands for.
        EXPECT_EQ(list.GetRowData(1), 1u);
        EXPECT_TRUE(list.GetCheck(1));
    });
}

// Within each group of radios no value comes twice, so a click that stored nothing would be
// noticed by the value its predecessor left: after 2 for the announced recalculation, the silent
// one must give 3.
TEST_F(NavSetup, GuidanceRadiosStoreTheirValues) {
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_ROUTE_PREFERENCES));
    CWnd *page = show(kGuidance);
    const struct {
        int control;
        std::uint8_t (*get)();
        std::uint8_t value;
    } cases[] = {
        {SETTINGS_OFFROUTE_ANNOUNCED, cdp_get_offroute_recalc, 2},
        {SETTINGS_OFFROUTE_SILENT, cdp_get_offroute_recalc, 3},
        {SETTINGS_OFFROUTE_OFF, cdp_get_offroute_recalc, 0},
        {SETTINGS_OFFROUTE_PROMPTED, cdp_get_offroute_recalc, 1},
        {SETTINGS_PREVIEW_BOTH, cdp_get_turn_popup, 3},
        {SETTINGS_PREVIEW_OFF, cdp_get_turn_popup, 0},
        {SETTINGS_PREVIEW_AUTOMATIC, cdp_get_turn_popup, 2},
        {SETTINGS_PREVIEW_MANUAL, cdp_get_turn_popup, 1},
    };
    for (const auto &c : cases) {
        click(page, c.control);
        EXPECT_EQ(c.get(), c.value) << c.control;
    }
}

TEST_F(NavSetup, RoutingStoresMethodVehicleAndQuestionAndCustomOpensThePreferences) {
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_ROUTE_PREFERENCES));
    CWnd *page = show(kRouting);
    // Asks the button anew at each call, since its state follows the method chosen last.
    auto customize_enabled = [&] {
        bool on = false;
        p_.ui.call([&] { on = page->GetDlgItem(SETTINGS_CUSTOMIZE)->IsWindowEnabled() != 0; });
        return on;
    };
    for (int method = 0; method < 3; ++method) {
        // Counts on the ids of the first three methods being consecutive and in the order of the
        // stored values 0, 1 and 2. None of them may leave the Customize button enabled.
        click(page, SETTINGS_METHOD_FASTER + method);
        EXPECT_EQ(cdp_get_route_preference(), method);
        EXPECT_FALSE(customize_enabled()) << method;
    }
    // "Custom" opens the road preferences at once, over the sheet.
    p_.ui.run([&] { page->GetDlgItem(SETTINGS_METHOD_CUSTOM)->SendMessage(BM_CLICK); });
    p_.ui.settle();
    HWND prefs = nullptr;
    p_.ui.call([&] { prefs = ::FindWindowW(nullptr, u"Road Preferences"); });
    ASSERT_NE(prefs, nullptr);
    // The message is posted, so this returns before the window has handled it; the settle that
    // follows lets it close before IsWindow is asked.
    p_.ui.call([&] { ::PostMessageW(prefs, WM_COMMAND, IDOK, 0); });
    p_.ui.settle();
    p_.ui.call([&] { EXPECT_FALSE(::IsWindow(prefs)); });
    // Custom is stored as 3, the one method of the four with which Customize can be pressed.
    EXPECT_EQ(cdp_get_route_preference(), 3);
    EXPECT_TRUE(customize_enabled());

    // The vehicles in list order.
    for (int row = 0; row < 8; ++row) {
        choose(page, SETTINGS_VEHICLE, row);
        // The stored vehicle is not the row number but the entry of SETTINGS_VEHICLES at that row,
        // so a change in the list's order needs the same change in the table.
        EXPECT_EQ(cdp_get_route_vehicle(), SETTINGS_VEHICLES[row]) << row;
    }
    // The loop ended on row 7, so the field still shows the last vehicle.
    EXPECT_EQ(text(page, SETTINGS_VEHICLE), "Pedestrian");
    // Read before the click, so that the test holds whatever the default is.
    const bool ask = cdp_get_ask_route_preference();
    click(page, SETTINGS_ASK_PREFERENCE);
    EXPECT_EQ(cdp_get_ask_route_preference(), !ask);
}

// One long run over the page in which each step starts from the state the last one left: two
// enabled areas, then the second disabled, then only Old Town, then nothing. Steps cannot be moved
// without changing the expected rows, counts and numbers of questions.
TEST_F(NavSetup, AvoidChecksAndCustomAvoidances) {
    // The areas are added once the start-up has loaded the stored ones.
    ASSERT_TRUE(p_.wait_started());
    p_.ui.call([] { add_areas(); });
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_AVOIDANCE));
    auto *page = dynamic_cast<CPropPageSettingsAvoidance *>(show(kAvoidance));
    ASSERT_NE(page, nullptr);
    const struct {
        int control;
        bool (*get)();
    } checks[] = {{SETTINGS_AVOID_CARPOOL, cdp_get_avoid_carpool_lanes},
                  {SETTINGS_AVOID_HIGHWAYS, cdp_get_avoid_highways},
                  {SETTINGS_AVOID_TOLL, cdp_get_avoid_toll_roads},
                  {SETTINGS_AVOID_UNPAVED, cdp_get_avoid_unpaved_roads},
                  {SETTINGS_AVOID_U_TURNS, cdp_get_avoid_u_turns}};
    for (const auto &c : checks) {
        // Each switch is compared with its own earlier value, so the defaults do not matter.
        const bool before = c.get();
        click(page, c.control);
        EXPECT_EQ(c.get(), !before) << c.control;
    }
    // The five switches are settings, not custom avoidances.
    EXPECT_FALSE(page->Changed());

    // Finds the item by its command, not by its position (the FALSE argument), and asks only for
    // its state. cbSize must be filled in before the call.
    auto menu_greyed = [&](UINT command) {
        bool greyed = false;
        p_.ui.call([&] {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_STATE;
            ASSERT_TRUE(GetMenuItemInfoW(page->ContextMenu(), command, FALSE, &info));
            greyed = (info.fState & MFS_GRAYED) != 0;
        });
        return greyed;
    };
    // With row -1 no area is selected. View and Delete need a selection and are greyed; Delete All
    // needs only something to delete. Refresh comes before the menu is read, because the selection
    // has just changed.
    p_.ui.call([&] { page->List().SelectRow(-1, false); });
    p_.ui.call([&] { page->Refresh(0, 0); });
    EXPECT_TRUE(menu_greyed(SETTINGS_CMD_VIEW));
    EXPECT_TRUE(menu_greyed(SETTINGS_CMD_DELETE));
    EXPECT_FALSE(menu_greyed(SETTINGS_CMD_DELETE_ALL));

    // View/Edit opens the area's details; leaving them with Cancel changes nothing.
    p_.ui.call([&] { page->List().SelectRow(1, false); });
    p_.ui.run([&] { page->SendMessage(WM_COMMAND, SETTINGS_CMD_VIEW, 0); });
    p_.ui.settle();
    HWND details = nullptr;
    p_.ui.call([&] { details = ::FindWindowW(nullptr, u"Avoid"); });
    ASSERT_NE(details, nullptr);
    p_.ui.call([&] { ::PostMessageW(details, WM_COMMAND, IDCANCEL, 0); });
    p_.ui.settle();
    p_.ui.call([&] { EXPECT_FALSE(::IsWindow(details)); });
    EXPECT_FALSE(page->Changed());

    // Unticking the second area disables it in the store.
    p_.ui.call([&] {
        // SetCheck only changes the tick. The message, with the row in its last argument, is what
        // the list would send after a tap, and it makes the page store the change.
        page->List().SetCheck(1, false);
        page->SendMessage(CDP_WM_LIST_ACTIVATED, 0, 1);
    });
    const avoid_area_rec *area = nullptr;
    ASSERT_EQ(avoid_area_get(1, &area), AVOID_OK);
    EXPECT_EQ(area->enabled, 0);
    EXPECT_TRUE(page->Changed());

    // Delete asks about the area and removes the selected one.
    answer_boxes(IDYES);
    // Row 0 is Stadium. Once it is gone, Old Town moves from index 1 to index 0, so the record is
    // fetched again there and the earlier pointer is not reused.
    p_.ui.call([&] { page->List().SelectRow(0, false); });
    p_.ui.run([&] { page->SendMessage(WM_COMMAND, SETTINGS_CMD_DELETE, 0); });
    p_.ui.settle();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], u"Are you sure you want to delete the avoid area?");
    ASSERT_EQ(avoid_area_count(), 1);
    ASSERT_EQ(avoid_area_get(0, &area), AVOID_OK);
    EXPECT_STREQ(area->name, "Old Town");

    // Delete All asks once and empties both lists; with nothing left it is greyed.
    p_.ui.run([&] { page->SendMessage(WM_COMMAND, SETTINGS_CMD_DELETE_ALL, 0); });
    p_.ui.settle();
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[1], u"Are you sure you want to delete ALL avoidances?");
    // Delete All covers avoided roads as well as areas, so the two counts are checked together.
    EXPECT_EQ(avoid_area_count() + avoid_road_count(), 0);
    p_.ui.call([&] {
        EXPECT_EQ(page->List().GetRowCount(), 0u);
        page->Refresh(0, 0);
    });
    EXPECT_TRUE(menu_greyed(SETTINGS_CMD_DELETE_ALL));
    // No route is followed: closing asks nothing more.
    p_.ui.call([&] { sheet_->PostMessage(WM_COMMAND, IDCANCEL); });
    p_.ui.settle();
    // The test closed the sheet itself, so the fixture must not keep a pointer to it. The count of
    // questions stays at 2 even though the avoidances changed, because a recalculation is offered
    // only for a followed route.
    sheet_ = nullptr;
    EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(NavSetup, AToggleTheStoreRefusesSaysSoAndTheCheckGoesBack) {
    ASSERT_TRUE(p_.wait_started());
    p_.ui.call([] { add_areas(); });
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_AVOIDANCE));
    auto *page = dynamic_cast<CPropPageSettingsAvoidance *>(show(kAvoidance));
    ASSERT_NE(page, nullptr);
    // The second area goes behind the page's back: its row now names no stored area.
    p_.ui.call([] { avoid_area_delete(1); });
    answer_boxes(IDOK);
    // One area is left in the store, at index 0, while the list still has a row for index 1.
    // Unticking that row makes the store refuse; the page then reports it, ticks the row again and
    // does not count a change.
    p_.ui.run([&] {
        page->List().SetCheck(1, false);
        page->SendMessage(CDP_WM_LIST_ACTIVATED, 0, 1);
    });
    p_.ui.settle();
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0], u"Save failed!");
    p_.ui.call([&] { EXPECT_TRUE(page->List().GetCheck(1)); });
    EXPECT_FALSE(page->Changed());
}

namespace {
// The place the test's picking map picks: a user waypoint near the harbour.
std::uint16_t g_picked = 0xFFFF;
// Takes the place of the interactive map picker: it ignores its arguments and returns at once what
// the test put in g_picked, which is 0xFFFF until then.
std::uint16_t pick(CWnd *, bool, std::uint8_t) {
    return g_picked;
}
} // namespace

TEST_F(NavSetup, HomeShowsTheHomeWaypointAndSetFromMapMovesIt) {
    ASSERT_NO_FATAL_FAILURE(open_route_sheet(ID_MAP_HOME_PAGE));
    EXPECT_EQ(active(), kHome);
    auto *page = dynamic_cast<CPropPageSettingsHome *>(show(kHome));
    ASSERT_NE(page, nullptr);
    // No home yet: no position.
    p_.ui.call([&] {
        // Either sign of a missing position is accepted: GetPosition refuses, or it gives the
        // latitude INT32_MIN.
        utl_pos_sc pos{};
        EXPECT_FALSE(page->Position().GetPosition(&pos) && pos.lat != INT32_MIN);
    });
    RECT before{};
    p_.ui.call([&] {
        page->GetMapField()->GetWindowRect(&before);
        udb_wpt_rec harbour{};
        harbour.symbol = 85;
        // Degrees become semicircles, where 180 degrees are 2^31: 43.7355 / 180 is 0.242975, which
        // gives 521784839 after the fraction is cut off. One unit is about 8.4e-8 degrees, so the
        // cut stays well within the 1e-6 allowed below.
        harbour.pos = {static_cast<std::int32_t>(43.7355 / 180.0 * 2147483648.0),
                       static_cast<std::int32_t>(7.4210 / 180.0 * 2147483648.0)};
        std::strcpy(harbour.name, "HARBOUR");
        std::uint16_t slot = 0;
        ASSERT_EQ(udb_wpt_add(0, &harbour, &slot), UDB_OK);
        dbm_wpt_call(&g_picked, &slot, 0, 1);
        // The waypoint and g_picked must be ready before the picker is installed and the button
        // clicked, since pick() only hands over what is there.
        cmap_picker_install(&pick);
    });
    click(page, SETTINGS_HOME_FROM_MAP);
    // The picker is shared by the whole process, so it is taken out again before other tests run.
    p_.ui.call([] { cmap_picker_install(nullptr); });
    const std::uint16_t home = cdp_get_home_waypoint();
    ASSERT_NE(home, 0xFFFF);
    utl_pos_sc at{};
    ASSERT_EQ(udb_wpt_get(23, home, &at), UDB_OK);
    EXPECT_NEAR(at.lat / 2147483648.0 * 180.0, 43.7355, 1e-6);
    p_.ui.call([&] {
        // The map is made again at its place.
        RECT after{};
        // The map field is asked for again, because setting the home replaced it; a pointer kept
        // from before would name the old one.
        page->GetMapField()->GetWindowRect(&after);
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(after.bottom, before.bottom);
        utl_pos_sc shown{};
        ASSERT_TRUE(page->Position().GetPosition(&shown));
        EXPECT_EQ(shown.lat, at.lat);
    });
    // The new map is still drawing, and a picture taken too early would differ from run to run.
    shelltest::let_map_settle(p_);
    EXPECT_GOLDEN("nav_setup_home", p_.ui.screen());
}

// Tests the decision alone, without a program. Each refused case differs from the first one in a
// single value, so a failure names the condition that broke: via 1501 instead of 0, for example,
// or method 2 instead of 0.
TEST(NavSetupRecalc, TheQuestionOnlyAfterAChangeWhileARouteIsFollowed) {
    const struct {
        bool changed;
        std::uint8_t kind;
        std::uint16_t via;
        bool calculating;
        std::uint8_t method;
        bool asked;
    } cases[] = {
        {true, 1, 0, false, 0, true},     // a road route being followed
        {true, 3, 4, false, 3, true},     // another followed kind, custom method
        {false, 1, 0, false, 0, false},   // only the switches changed
        {true, 0, 0, false, 0, false},    // nothing followed
        {true, 2, 0, false, 0, false},    // kind 2 is not recalculated
        {true, 1, 1501, false, 0, false}, // no current via point
        {true, 1, 0, true, 0, false},     // a calculation runs
        {true, 1, 0, false, 2, false},    // Off Road
    };
    for (const auto &c : cases)
        EXPECT_EQ(settings_avoid_recalc_wanted(c.changed, c.kind, c.via, c.calculating, c.method),
                  c.asked)
            << int{c.kind} << " " << c.via << " " << c.calculating << " " << int{c.method};
}
