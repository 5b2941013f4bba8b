// The category find screens on a headless device: which screen the open loop makes for each
// category and mode, the recently found places with their commands, and the answers of the
// commands without a chosen row.

#include "FindAddressesDlg.h"
#include "FindBaseDlg.h"
#include "FindCategoryDlgs.h"
#include "FindDuplicatesDlg.h"
#include "FindIntersectionsDlg.h"
#include "FindLauncher.h"
#include "MapPicker.h"
#include "WaypointDlg.h"
#include "panel.h"

#include "CDP/screen_fixture.h"

#include "support/searcher/find_script.h"
#include "support/standin/user_data.h"
#include "support/wait_until.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_RecentlyFoundDatabase.h"
#include "CDP/CDP_Settings.h"
#include "UDB/udb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <typeinfo>

namespace {

// Categories and near modes are both plain 8-bit numbers, so the two constants are easy to mix up:
// 5 here is a category, while 6 below is compared only with the stored near mode. Category 6 in
// the screen table is something else.
constexpr std::uint8_t kRecent = 5;
constexpr std::uint8_t kSelectedFeature = 6;

// The tests run beside the user-interface thread. Anything that touches the dialog goes through
// ui_.call, which runs it on that thread and waits, and ui_.settle lets queued messages finish
// before a test looks at the outcome.
class FindScreens : public screentest::ScreenTest<CFindBaseDlg> {
protected:
    // The base sets up first. Recorded message boxes are then dropped, because the tests below
    // assert exact box counts and one left from an earlier test would be counted too.
    void SetUp() override {
        ScreenTest::SetUp();
        gwe::clear_message_boxes();
        cdp_find_enable_reset();
    }
    // The database object lives only for this call. Load comes before Add so that a second call
    // builds on the first one's entry, which is how the test with two places gets its two rows.
    void add_recent(const char *name, utl_pos_sc pos) {
        CDP_RecentlyFoundDatabase db;
        db.Load();
        recent_found_entry e;
        e.name = name;
        e.pos = pos;
        db.Add(e);
    }
    // The recently found places, once their search has been applied.
    void open_recent() {
        // The stored category and mode are set before the screen exists, because a find screen
        // takes its criteria from the settings. The pair 5/2 is the one the screen table maps to
        // CFindDlg172.
        cdp_set_find_category(kRecent);
        cdp_set_find_near_mode(2);
        open(std::make_unique<CFindDlg172>(0, main_.get()));
        settled();
    }
    // Waits for the search to end, then for the messages it leaves behind. An ASSERT here returns
    // only from this helper: after a timeout the calling test goes on with the failure already
    // recorded.
    void settled() {
        ASSERT_TRUE(tessel::test::wait_until([this] {
            bool searching = true;
            ui_.call([&] { searching = dlg_->IsSearching(); });
            return !searching;
        }));
        ui_.settle();
    }
    // Gives 0 both when no searcher is shown yet and when a finished search found nothing, so call
    // settled() first if the difference matters.
    std::uint32_t rows() {
        std::uint32_t n = 0;
        ui_.call([&] { n = dlg_->ShownSearcher() ? dlg_->ShownSearcher()->GetResultCount() : 0; });
        return n;
    }
    // The settle afterwards lets the list's selection messages be handled, so a command sent next
    // already sees the chosen row.
    void select(std::int32_t row) {
        ui_.call([&] { dlg_->ResultList().SelectRow(row, true); });
        ui_.settle();
    }
};

TEST(FindTexts, AmpersandsAreDoubledForStaticTexts) {
    // A static control takes a single ampersand as the mark of an access key and draws a doubled
    // one as one character.
    EXPECT_EQ(find_doubled_ampersands(u"FISH & CHIPS"), u"FISH && CHIPS");
    // Each ampersand is doubled on its own, without recognising a pair that is already doubled:
    // two become four. Text must therefore pass through the function only once.
    EXPECT_EQ(find_doubled_ampersands(u"&&"), u"&&&&");
    EXPECT_EQ(find_doubled_ampersands(u"PORT"), u"PORT");
}

TEST_F(FindScreens, EachCategoryAndModeOpensItsScreenClass) {
    // The mode matters as much as the category: category 7 gives CFindDlg170 in mode 2 but
    // CFindDlg169 in mode 0. Holding type_info by reference is sound because such objects live
    // until the program ends.
    const struct Case {
        std::uint8_t category, mode;
        const std::type_info &screen;
    } cases[] = {
        {0, 2, typeid(CFindByNameDlg)},    {0, 0, typeid(CFindDlg165)},
        {1, 2, typeid(CFindByNameDlg)},    {1, 7, typeid(CFindDlg169)},
        {7, 2, typeid(CFindDlg170)},       {7, 0, typeid(CFindDlg169)},
        {18, 1, typeid(CFindDlg169)},      {5, 2, typeid(CFindDlg172)},
        {6, 2, typeid(CFindByNameDlg)},    {6, 0, typeid(CFindDlg202)},
        {25, 3, typeid(CFindDlg202)},      {23, 2, typeid(CFindDlg170)},
        {3, 2, typeid(CFindAddressesDlg)}, {4, 0, typeid(CFindIntersectionsDlg)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.category) << "/" << int(c.mode));
        ui_.call([&] {
            // The screen is made and destroyed inside the call, so both happen on the
            // user-interface thread. The ASSERT leaves only this lambda, and the loop goes on with
            // the next case.
            auto screen = find_make_screen(c.category, c.mode, 1, 0, FIND_ALL_SYMBOLS, main_.get());
            ASSERT_NE(screen, nullptr);
            // typeid gives the class of the object made only when applied to a polymorphic object,
            // hence the reference. Applied to the smart pointer it would give the pointer's own
            // type.
            const auto &made = *screen;
            EXPECT_EQ(typeid(made), c.screen);
        });
    }
}

TEST_F(FindScreens, RecentFindsListTheirPlacesWithTheirCommands) {
    add_recent("HARBOUR CAFE", screentest::kMonaco);
    // Positions are in semicircles, 2^31 to 180 degrees, so 20000 more latitude puts this place
    // about 186 metres north of the first.
    add_recent("OLD TOWN & PORT", {screentest::kMonaco.lat + 20000, screentest::kMonaco.lon});
    open_recent();
    EXPECT_EQ(rows(), 2u);
    select(0);
    find_panel_down(ui_);
    EXPECT_GOLDEN("find_recent_finds", ui_.screen());
    // Recent finds offer the waypoint, the contact and the two deletions.
    const auto items = menu_items(dlg_->CommandMenu());
    // The vectors are compared whole, so the order of the commands counts as well as their
    // presence. The entry with id 0 stands between the group that uses a place and the group that
    // deletes.
    const std::vector<std::pair<UINT, bool>> want = {
        {FIND_CMD_FIND_NEAR, true},     {FIND_CMD_SAVE_WAYPOINT, true},
        {FIND_CMD_ADD_CONTACT, true},   {0, true},
        {FIND_CMD_DELETE_RECENT, true}, {FIND_CMD_CLEAR_RECENT, true},
    };
    EXPECT_EQ(items, want);
    // Deleting the chosen place searches again without it.
    command(FIND_CMD_DELETE_RECENT);
    // The command only starts the new search; without this wait the row count could still be the
    // old one.
    settled();
    EXPECT_EQ(rows(), 1u);
    // Clearing the list leaves it empty without a "None Found".
    gwe::set_message_box_answer(IDYES);
    // The question is answered while the command runs, so the answer has to be set before it and
    // is put back to 0 only once the search has settled.
    command(FIND_CMD_CLEAR_RECENT);
    settled();
    gwe::set_message_box_answer(0);
    EXPECT_EQ(rows(), 0u);
    const auto boxes = gwe::message_boxes();
    // Nothing has cleared the record since SetUp, so this one box also shows that deleting a
    // single place asked no question and that the emptied list raised no message.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Are you sure you want to clear the recently found list?");
}

TEST_F(FindScreens, CommandsWithoutAChosenRowSayNothingIsSelected) {
    open_recent();
    EXPECT_EQ(rows(), 0u);
    gwe::clear_message_boxes();
    // Details and Route are missing from the menu of this category, but they can still arrive as
    // commands, so they are sent here along with the ones it offers.
    for (const UINT id : {FIND_CMD_DETAILS, FIND_CMD_ROUTE, FIND_CMD_FIND_NEAR,
                          FIND_CMD_SAVE_WAYPOINT, FIND_CMD_DELETE_RECENT}) {
        SCOPED_TRACE(id);
        // Clearing in each round ties the single expected box to the command just sent.
        gwe::clear_message_boxes();
        command(id);
        const auto boxes = gwe::message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"Nothing Selected");
        EXPECT_FALSE(ui_.finished());
    }
}

TEST_F(FindScreens, FindNearARecentFindReturnsToTheCategoryChoice) {
    add_recent("HARBOUR CAFE", screentest::kMonaco);
    open_recent();
    select(0);
    command(FIND_CMD_FIND_NEAR);
    EXPECT_TRUE(ui_.finished());
    // A recent find belongs to no one category, so the screen ends by asking for a new one and
    // leaves its reopen flag at 0. Find Near on a waypoint sets that flag to 1 and keeps the
    // category.
    EXPECT_EQ(result_, FIND_END_NEW_CATEGORY);
    EXPECT_EQ(cdp_get_find_near_mode(), kSelectedFeature);
    ui_.call([this] { EXPECT_EQ(dlg_->GetReopen(), 0); });
}

// The picker hook is a plain function without captures, so the answer it should give is passed
// through this global. 0xFFFF means that nothing was picked.
std::uint16_t g_pick = 0xFFFF;
std::uint16_t scripted_pick(CWnd *, bool measure, std::uint8_t zoom) {
    EXPECT_FALSE(measure);
    EXPECT_EQ(zoom, 18);
    return g_pick;
}

TEST_F(FindScreens, NearOtherPicksAPlaceOnTheMapAndReopensNearIt) {
    // The hook is global and outlives the screens, so it is taken out again at the end of the
    // test; otherwise later tests would get the scripted answer.
    cmap_picker_install(&scripted_pick);
    const struct Case {
        std::uint16_t pick;
        bool reopens;
    } cases[] = {{0xFFFF, false}, {0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pick);
        g_pick = c.pick;
        cdp_set_find_category(0);
        cdp_set_find_near_mode(0);
        open(std::make_unique<CFindDlg165>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
        settled();
        // Asking for mode 4 is what calls the picker. With a pick of 0 the stored mode becomes 5,
        // not 4, and the screen ends to be reopened; with 0xFFFF mode 0 stays.
        ui_.call([this] { dlg_->ChangeSearchMode(4, 0); });
        ui_.settle();
        EXPECT_EQ(ui_.finished(), c.reopens);
        if (c.reopens) {
            ui_.call([this] { EXPECT_EQ(dlg_->GetReopen(), 1); });
            EXPECT_EQ(cdp_get_find_near_mode(), 5);
        } else {
            // Nothing picked: the screen stays in its mode and searches again.
            ui_.call([this] { EXPECT_EQ(dlg_->Mode(), 0); });
            EXPECT_EQ(cdp_get_find_near_mode(), 0);
            // This case leaves the screen open, so it has to be ended before close(). In the other
            // case it has already ended by itself.
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        close();
    }
    cmap_picker_install(nullptr);
}

TEST_F(FindScreens, TheSymbolFilterListsTheWaypointsOfOneSymbol) {
    udb_wpt_init();
    tessel::test::standin::UserData user;
    // The third value of each waypoint is its symbol. Two of the three share symbol 87, so the row
    // count must fall from 3 to 2 once the filter is set.
    user.add_waypoint({"HANGAR", {screentest::kMonaco.lat + 2000, screentest::kMonaco.lon}, 1});
    user.add_waypoint({"LIONS", {screentest::kMonaco.lat + 4000, screentest::kMonaco.lon}, 87});
    user.add_waypoint({"GATE", {screentest::kMonaco.lat + 6000, screentest::kMonaco.lon}, 87});
    cdp_set_find_category(0);
    cdp_set_find_near_mode(0);
    open(std::make_unique<CFindDlg165>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
    settled();
    EXPECT_EQ(rows(), 3u);
    find_panel_down(ui_);
    EXPECT_GOLDEN("find_waypoints_near", ui_.screen());
    // A tap on the filter's button opens the list of the symbols in use; choosing one searches
    // again with it, and the open loop takes it on to the next screen.
    ui_.call([this] {
        // Sent rather than posted, so the touch has been handled in full by the time the next line
        // checks that the list is visible.
        dlg_->SendMessage(CDP_WM_FIELD_TOUCHED,
                          reinterpret_cast<WPARAM>(dlg_->SymbolButton().m_hWnd), 0);
        EXPECT_TRUE(dlg_->SymbolList().IsWindowVisible());
    });
    ui_.settle();
    // The list's row data holds the symbol plus one, so symbol 87 is looked for as 88. The -1
    // stays if no row matches, and the ASSERT below stops the test before it selects a row that
    // does not exist.
    std::int32_t row87 = -1;
    ui_.call([&] {
        CDP_SymbolListField &list = dlg_->SymbolList();
        for (std::uint32_t r = 0; r < list.GetRowCount(); ++r)
            if (list.GetRowData(r) == 87 + 1)
                row87 = static_cast<std::int32_t>(r);
    });
    ASSERT_GE(row87, 0);
    ui_.call([&] { dlg_->SymbolList().SelectRow(row87, true); });
    // The first wait lets the selection's messages run, so that the search they start is under way
    // when settled() asks whether one is running.
    ui_.settle();
    settled();
    ui_.call([this] {
        EXPECT_FALSE(dlg_->SymbolList().IsWindowVisible());
        EXPECT_EQ(dlg_->GetSymbolFilter(), 87);
    });
    EXPECT_EQ(rows(), 2u);
}

// The find menu as a picker for another screen: the waypoint chosen on the screen its category
// opens is handed back, the screens end, and the place becomes a recent find.
TEST_F(FindScreens, InPickerModeTheMenuHandsBackTheChosenPlaceAndRecordsIt) {
    constexpr unsigned kWaypointsItem = 1;
    udb_wpt_init();
    tessel::test::standin::UserData user;
    user.add_waypoint({"HANGAR", {screentest::kMonaco.lat + 2000, screentest::kMonaco.lon}, 1});
    const std::uint16_t lions =
        user.add_waypoint({"LIONS", {screentest::kMonaco.lat + 4000, screentest::kMonaco.lon}, 87});
    cdp_set_find_near_mode(0);
    // Written on the user-interface thread when the menu returns and read by the test's thread,
    // hence atomic.
    std::atomic<std::uint16_t> picked{0};
    // OpenCategory returns only when the picking is over, so it is started with run, which does
    // not wait; the calls below reach the menu from inside its own message loop.
    ui_.run([&] { picked = CFindLauncher::OpenCategory(main_.get(), 1); });
    HWND menu = nullptr;
    ui_.call([&] { menu = ::GetForegroundWindow(); });
    // Posted, so that this call returns at once and the menu opens the category's screen from its
    // own loop.
    ui_.call([&] { ::PostMessageW(menu, FIND_LAUNCHER_PICKED, 0, kWaypointsItem); });
    ui_.settle();
    CFindBaseDlg *screen = nullptr;
    // For a while the foreground window may still be the menu. The cast then gives null, which
    // counts as still searching, so the loop ends only on a find screen with a finished search and
    // a searcher to read.
    ASSERT_TRUE(tessel::test::wait_until([&] {
        bool searching = true;
        ui_.call([&] {
            screen =
                dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(::GetForegroundWindow()));
            searching = !screen || screen->IsSearching() || !screen->ShownSearcher();
        });
        return !searching;
    }));
    ui_.settle();
    // The rows by distance: LIONS second.
    ui_.call([&] {
        ASSERT_EQ(screen->ShownSearcher()->GetResultCount(), 2u);
        screen->ResultList().SelectRow(1, true);
    });
    ui_.settle();
    // In picker mode the Route command hands the chosen waypoint back to the caller.
    ui_.call([&] { ::PostMessageW(screen->m_hWnd, WM_COMMAND, FIND_CMD_ROUTE, 0); });
    ui_.settle();
    // This must hold before picked is read, since the value is assigned only when OpenCategory has
    // returned.
    ASSERT_TRUE(ui_.finished());
    EXPECT_EQ(picked, lions);
    CDP_RecentlyFoundDatabase recent;
    recent.Load();
    ASSERT_EQ(recent.GetCount(), 1);
    recent_found_entry newest;
    ASSERT_TRUE(recent.Get(0, &newest));
    EXPECT_EQ(newest.name, "LIONS");
}

TEST_F(FindScreens, EachCategoryOffersItsCommands) {
    using I = std::vector<std::pair<UINT, bool>>;
    // Waypoints (0) can be deleted but not saved again; of the other two, only category 7 also
    // offers the contact.
    const struct Case {
        std::uint8_t category, mode;
        I items;
    } cases[] = {
        {0, 2,
         I{{FIND_CMD_FIND_NEAR, true},
           {0, true},
           {FIND_CMD_DELETE_WPT, true},
           {FIND_CMD_DELETE_ALL_WPTS, true}}},
        {1, 0, I{{FIND_CMD_FIND_NEAR, true}, {FIND_CMD_SAVE_WAYPOINT, true}}},
        {7, 0,
         I{{FIND_CMD_FIND_NEAR, true},
           {FIND_CMD_SAVE_WAYPOINT, true},
           {FIND_CMD_ADD_CONTACT, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.category));
        // The settings are given the same category and mode as the call that makes the screen,
        // since the screens read their criteria from there.
        cdp_set_find_category(c.category);
        cdp_set_find_near_mode(c.mode);
        std::unique_ptr<CSTFullScreenDialogLite> screen;
        ui_.call([&] {
            screen = find_make_screen(c.category, c.mode, 1, 0, FIND_ALL_SYMBOLS, main_.get());
        });
        // The factory returns the general dialog type while the fixture holds a CFindBaseDlg.
        // Ownership passes by release and an unchecked downcast, so a category added to the table
        // must make a screen derived from CFindBaseDlg.
        open(std::unique_ptr<CFindBaseDlg>(static_cast<CFindBaseDlg *>(screen.release())));
        settled();
        EXPECT_EQ(menu_items(dlg_->CommandMenu()), c.items);
        ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
        ui_.settle();
        close();
    }
}

// The typed text of the by-name screens and the recently typed texts behind it.
TEST_F(FindScreens, TypedTextsBecomeRecentTextsFromTheThirdCharacter) {
    cdp_set_find_category(0);
    cdp_set_find_near_mode(2);
    open(std::make_unique<CFindByNameDlg>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
    settled();
    // Setting a combo box's text from code does not raise CBN_EDITCHANGE, which reports the user's
    // typing, so the notification is sent by hand with the control's handle as its parameter.
    const auto type = [this](const char16_t *text) {
        ui_.call([&] {
            CWnd *box = dlg_->GetDlgItem(1220);
            box->SetWindowText(text);
            dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(1220, CBN_EDITCHANGE),
                              reinterpret_cast<LPARAM>(box->m_hWnd));
        });
        settled();
    };
    const auto recent = [] {
        // The names come back as one flat array of fixed slots, each CDP_RECENT_LEN characters and
        // a terminating zero. A slot that begins with zero is empty and is skipped.
        char names[CDP_RECENT_NAMES * (CDP_RECENT_LEN + 1)] = {};
        cdp_settings_get_recent_names(names);
        std::vector<std::string> out;
        for (unsigned i = 0; i < CDP_RECENT_NAMES; ++i)
            if (names[i * (CDP_RECENT_LEN + 1)] != 0)
                out.emplace_back(names + i * (CDP_RECENT_LEN + 1));
        return out;
    };
    // The list may already hold texts, so the expectations are built on what was there: new
    // entries first, then the old ones in their order. Nothing is cut off the end, so this needs
    // two free slots.
    const auto before = recent();
    const auto with = [&](std::vector<std::string> first) {
        first.insert(first.end(), before.begin(), before.end());
        return first;
    };
    type(u"g");
    type(u"ga");
    EXPECT_EQ(recent(), before) << "one or two characters leave the recent texts alone";
    type(u"gat");
    EXPECT_EQ(recent(), with({"GAT"}));
    type(u"gate");
    EXPECT_EQ(recent(), with({"GATE"})) << "later characters replace the new entry";
    // Emptying the box ends the current entry. Without this step "lio" would replace GATE instead
    // of being put in front of it.
    type(u"");
    type(u"lio");
    EXPECT_EQ(recent(), with({"LIO", "GATE"})) << "text typed anew is a new entry";
    // A long text with characters outside the code page is searched and kept in its first
    // characters.
    std::u16string long_text = u"\u4e2d\u6587 ";
    // Three characters and 300 more make 303, and the stored entry must come out at exactly
    // CDP_RECENT_LEN.
    long_text.append(300, u'x');
    type(long_text.c_str());
    const auto now = recent();
    ASSERT_FALSE(now.empty());
    EXPECT_EQ(now[0].size(), CDP_RECENT_LEN);
}

TEST_F(FindScreens, WaypointsByNameStandOnTheRowTheTypedTextNames) {
    udb_wpt_init();
    tessel::test::standin::UserData user;
    // The waypoints share one position, so distance cannot order them; by name they stand as GATE,
    // HANGAR, LIONS, which puts LIONS on row 2.
    for (const char *name : {"HANGAR", "LIONS", "GATE"})
        user.add_waypoint({name, screentest::kMonaco, 18});
    cdp_set_find_category(0);
    cdp_set_find_near_mode(2);
    open(std::make_unique<CFindByNameDlg>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
    settled();
    ui_.call([this] {
        CWnd *box = dlg_->GetDlgItem(1220);
        box->SetWindowText(u"li");
        dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(1220, CBN_EDITCHANGE),
                          reinterpret_cast<LPARAM>(box->m_hWnd));
    });
    settled();
    ui_.call([this] {
        CDP_Searcher *s = dlg_->ShownSearcher();
        ASSERT_NE(s, nullptr);
        // Typing "li" moves the selection but does not filter: the three rows stay.
        ASSERT_EQ(s->GetResultCount(), 3u);
        EXPECT_TRUE(s->IsSelected(2));
        EXPECT_STREQ(s->GetRowText(2), "LIONS");
    });
}

TEST_F(FindScreens, FindNearAWaypointReopensTheScreenNearIt) {
    udb_wpt_init();
    tessel::test::standin::UserData user;
    user.add_waypoint({"HANGAR", screentest::kMonaco, 18});
    cdp_set_find_category(0);
    cdp_set_find_near_mode(2);
    open(std::make_unique<CFindByNameDlg>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
    settled();
    select(0);
    command(FIND_CMD_FIND_NEAR);
    EXPECT_TRUE(ui_.finished());
    // Unlike a recent find, a waypoint keeps its category: the reopen flag is 1 and category 0
    // stays stored, while the near mode changes from 2 to 6.
    ui_.call([this] { EXPECT_EQ(dlg_->GetReopen(), 1); });
    EXPECT_EQ(cdp_get_find_near_mode(), kSelectedFeature);
    EXPECT_EQ(cdp_get_find_category(), 0);
}

// "Route to It" on the waypoint screen that a listed waypoint opens starts guidance there: the
// find screen then goes as routed instead of staying open over the map.
TEST_F(FindScreens, RouteToItOnTheWaypointScreenClosesTheFindScreen) {
    udb_wpt_init();
    tessel::test::standin::UserData user;
    user.add_waypoint({"HANGAR", screentest::kMonaco, 18});
    cdp_set_find_category(0);
    cdp_set_find_near_mode(2);
    open(std::make_unique<CFindByNameDlg>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
    settled();
    select(0);
    // The waypoint screen runs modally inside the find screen's command.
    ui_.run([this] { dlg_->SendMessage(WM_COMMAND, FIND_CMD_DETAILS, 0); });
    HWND waypoint = nullptr;
    ui_.call([&] {
        // The modal waypoint screen is recognised as an active window other than the find screen.
        // If none came up the handle stays null and the test stops below.
        const HWND active = ::GetActiveWindow();
        if (active != dlg_->m_hWnd)
            waypoint = active;
    });
    ASSERT_NE(waypoint, nullptr) << "no waypoint screen";
    // Guidance may ask its questions first (the route preference): each is answered.
    gwe::set_message_box_answer(IDNO);
    // Started with run again, because guidance may open a question inside this message and the
    // test must stay free to answer it.
    ui_.run([&] { ::SendMessageW(waypoint, WM_COMMAND, WAYPOINT_CMD_ROUTE, 0); });
    // Each round posts OK to whatever window is active over the find screen and lets it be
    // handled. Five rounds bound the loop, so a screen that does not end fails the check below
    // instead of hanging.
    for (int i = 0; i < 5 && !ui_.finished(); ++i) {
        ui_.call([&] {
            const HWND active = ::GetActiveWindow();
            if (active != nullptr && active != dlg_->m_hWnd)
                ::PostMessageW(active, WM_COMMAND, IDOK, 0);
        });
        ui_.settle();
    }
    gwe::set_message_box_answer(0);
    EXPECT_TRUE(ui_.finished()) << "the find screen stays open";
    ui_.call([this] { EXPECT_EQ(dlg_->GetRouteRequested(), 1); });
}

TEST_F(FindScreens, StoredCriteriaOutsideTheirRangesReadAsTheDefaults) {
    // The stored values are far outside the known numbers: category 200 must read as 0 and mode 99
    // as 2.
    cdp_set_find_category(200);
    cdp_set_find_near_mode(99);
    open(std::make_unique<CFindByNameDlg>(1, 0, main_.get(), FIND_ALL_SYMBOLS));
    settled();
    ui_.call([this] {
        EXPECT_EQ(dlg_->Category(), 0);
        EXPECT_EQ(dlg_->Mode(), 2);
    });
}

TEST_F(FindScreens, APageKeyEndsTheWholeFind) {
    open_recent();
    // The answer 1 shows that the dialog took the key itself. It then ends with FIND_END_SHOWN,
    // not with the IDCANCEL of a plain close.
    ui_.call([this] { EXPECT_EQ(dlg_->SendMessage(ST_WM_NEXT_PAGE, 0, 0), 1); });
    ui_.settle();
    EXPECT_TRUE(ui_.finished());
    EXPECT_EQ(result_, FIND_END_SHOWN);
}

// The objects behind one row: a near search whose first row stands for 200 objects, opened in
// the duplicates screen as Details opens it.
class FindDuplicates : public screentest::ScreenTest<CFindDuplicatesDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        gwe::clear_message_boxes();
        // The script is filled in before the search below runs, since that search takes its rows
        // from it.
        tessel::test::find_script().entries = 200;
        tessel::test::find_script().items[0] = 200;
        tessel::test::find_script().names[0] = "FISH & CHIPS";
        maps_.Add(1);
        CDP_TypeFilter filter;
        filter.Add(0x2A, 0xFFFFFFFFu);
        ui_.call([&] {
            source_.SearchCategoryByName(maps_, "", 3, filter);
            // The dialog is handed only the searcher, so the row selected here decides whose
            // objects it lists.
            source_.SelectResult(0);
        });
    }
    // The base goes first because the dialog keeps a pointer to source_. The searcher is then
    // reset on the thread that ran its search.
    void TearDown() override {
        ScreenTest::TearDown();
        ui_.call([&] { source_.Reset(); });
    }
    void open_duplicates(std::uint8_t picker) {
        std::unique_ptr<CFindDuplicatesDlg> dlg;
        ui_.call([&] {
            dlg = std::make_unique<CFindDuplicatesDlg>(&source_, maps_, picker, main_.get());
        });
        open(std::move(dlg));
    }

    tessel::test::ScriptedFinds finds_{200};
    CDP_SearchMaps maps_;
    CDP_Searcher source_;
};

TEST_F(FindDuplicates, ARowOfManyObjectsListsAtMost150UnderItsName) {
    open_duplicates(0);
    ui_.call([this] {
        // The row stands for 200 objects, but the list stops at FIND_DUPLICATES_MAX.
        EXPECT_EQ(dlg_->Searcher().GetResultCount(), FIND_DUPLICATES_MAX);
        // Objects of maps that are not loaded have no name to show.
        EXPECT_EQ(dlg_->Title(), u"Unknown");
    });
    find_panel_down(ui_);
    EXPECT_GOLDEN("find_duplicates", ui_.screen());
    const auto items = menu_items(dlg_->CommandMenu());
    const std::vector<std::pair<UINT, bool>> want = {
        {FIND_CMD_DETAILS, true},       {FIND_CMD_ROUTE, true},       {FIND_CMD_FIND_NEAR, true},
        {FIND_CMD_SAVE_WAYPOINT, true}, {FIND_CMD_ADD_CONTACT, true},
    };
    EXPECT_EQ(items, want);
}

TEST_F(FindDuplicates, InPickerModeTheChosenObjectIsHandedBack) {
    open_duplicates(1);
    const auto items = menu_items(dlg_->CommandMenu());
    // Route is absent from the menu in picker mode, yet the same command id, sent below, is what
    // confirms the choice.
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const auto &i) { return i.first == FIND_CMD_ROUTE; }),
              0);
    // The list opens on its first object; the one chosen then is handed back.
    std::uint16_t first = 0xFFFF;
    ui_.call([&] { first = dlg_->GetChosen(); });
    EXPECT_NE(first, 0xFFFF);
    ui_.call([this] { dlg_->ResultList().SelectRow(4, true); });
    ui_.settle();
    command(FIND_CMD_ROUTE);
    EXPECT_TRUE(ui_.finished());
    // The screen ends with the command's own id as its result, and the chosen object can still be
    // read from the dialog afterwards.
    EXPECT_EQ(result_, static_cast<int>(FIND_CMD_ROUTE));
    ui_.call([&] {
        EXPECT_NE(dlg_->GetChosen(), 0xFFFF);
        EXPECT_NE(dlg_->GetChosen(), first);
    });
}

} // namespace
