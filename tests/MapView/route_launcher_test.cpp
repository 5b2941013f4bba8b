// The routes menu: which commands each navigation state offers, the header naming the place
// selected on the map, and what a tap, a page cycle and a route change do to the open menu. The
// new route page: choosing the start and the end, and what Create Route and leaving do. The
// detour screen: its lengths by unit, the turns it can list, and what ends it. The road
// preferences: the sliders' means, Reset and Use Habits. Saved routes: the free slots, the
// summary and saving. The via list: moving rows and what closing hands to navigation.

#include "AreaAvoidDtlsDlg.h"
#include "DetourDistanceDlg.h"
#include "MapPicker.h"
#include "MapView.h"
#include "RoadPreferencesDlg.h"
#include "RouteAvoidDtlsDlg.h"
#include "RouteLauncher.h"
#include "RouteNewDlg.h"
#include "RouteSaveDtlsDlg.h"
#include "RouteSaveListDlg.h"
#include "RouteViasDlg.h"
#include "Tessel.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_arte.h"
#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb_obj.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NAV/nav_int.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UDB/udb_avoid.h"
#include "UTL/utl.h"

#include "commctrl/commctrl.h"
#include "commctrl/datetime.h"
#include "gwe/dialog.h"
#include "gwe/window.h"
#include "shell/aygshell.h"
#include "support/engine/engine.h"
#include "support/golden.h"
#include "support/scene/scene.h"
#include "support/searcher/searcher.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/standin/user_data.h"
#include "support/ui/ui.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace sd = tessel::test::standin;
using tessel::test::Ui;

// The texts of a menu, one per line.
std::string texts(const CDP_IconItem *items, std::uint8_t n) {
    // Each text is closed with a bar, the last one too, so every expected string in these tests
    // ends in "|". A text that holds a line break, such as "Cancel\nDetour", still counts as one
    // item.
    std::string out;
    for (std::uint8_t i = 0; i < n; ++i)
        out.append(txt_get(items[i].text)).append("|");
    return out;
}

// Asks the static MenuFor for the commands of a made-up state, so no window or route is needed.
// Only the first n entries of the array are filled, and only those are read.
std::string menu_of(const CRouteMenuState &s) {
    CDP_IconItem items[ROUTE_LAUNCHER_MAX_ITEMS];
    const std::uint8_t n = CRouteLauncher::MenuFor(s, items);
    return texts(items, n);
}

class RouteMenuTable : public ::testing::Test {
protected:
    // The texts are all this fixture starts. Everything else a menu depends on is passed in
    // through CRouteMenuState.
    void SetUp() override { txt_init(); }
};

TEST_F(RouteMenuTable, CommandsByNavigationState) {
    CRouteMenuState idle; // no route, no home, nothing waiting
    // The states are built by copying an earlier one and changing what differs, so the order of
    // these blocks matters: a field set on `road` after `calculating` is copied would not reach
    // it.
    CRouteMenuState stopped = idle;
    stopped.pending_kind = 4;
    CRouteMenuState road; // a road route to its third via, home set, two detour segments
    road.rte_kind = 4;
    road.cur_via = 3;
    road.home = 7;
    road.detours = 2;
    road.turns = true;
    CRouteMenuState calculating = road;
    calculating.calculating = true;
    // With no detour segments the fourth entry changes from Detour to Avoidance and Cancel Detour
    // goes; with `turns` false the Turns Page goes as well.
    calculating.detours = 0;
    calculating.turns = false;
    CRouteMenuState off_road = road;
    // Method 2 on the same road route drops Edit Vias but keeps Recalculate. The straight line
    // below it, also method 2, has Recalculate only when `ask_preference` is set.
    off_road.method = 2;
    off_road.detours = 0;
    off_road.turns = false;
    CRouteMenuState direct = idle; // a straight line, Off Road, not asking
    direct.rte_kind = 2;
    direct.method = 2;
    CRouteMenuState direct_asking = direct;
    direct_asking.ask_preference = true;
    CRouteMenuState waiting = idle; // a calculation waits for a fix
    waiting.calc_status = 1;
    CRouteMenuState last_via = road; // past the last via
    // The route is otherwise the road one, so the missing Edit Vias in the expected menu comes
    // from this via number alone: 3 offers it, 1501 does not.
    last_via.cur_via = 1501;
    last_via.detours = 0;
    last_via.turns = false;

    const struct {
        const char *name;
        CRouteMenuState state;
        const char *menu;
    } cases[] = {
        {"idle", idle, "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|"},
        {"stopped", stopped,
         "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|Resume "
         "Navigation|"},
        {"road", road,
         "New|Route to Home|Route Preferences|Detour|Saved Routes|Speak|Stop Navigation|Turns "
         "Page|Edit Vias|Recalculate|Cancel\nDetour|"},
        {"calculating", calculating,
         "New|Route to Home|Route Preferences|Avoidance|Saved Routes|Speak|Cancel Calculation|"},
        {"off road", off_road,
         "New|Route to Home|Route Preferences|Avoidance|Saved Routes|Speak|Stop "
         "Navigation|Recalculate|"},
        {"direct", direct,
         "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|Stop "
         "Navigation|"},
        {"direct asking", direct_asking,
         "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|Stop "
         "Navigation|Recalculate|"},
        {"waiting", waiting,
         "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|Cancel "
         "Calculation|"},
        {"last via", last_via,
         "New|Route to Home|Route Preferences|Avoidance|Saved Routes|Speak|Stop "
         "Navigation|Recalculate|"},
    };
    // The name is added to a failure because the states share one assertion and the line number
    // alone would not tell them apart.
    for (const auto &c : cases)
        EXPECT_EQ(menu_of(c.state), c.menu) << c.name;

    // The header's command needs a selection; the menu never lists it.
    EXPECT_FALSE(CRouteLauncher::IsCommandAvailable(idle, ROUTE_CMD_TO_SELECTION));
    CRouteMenuState selected = idle;
    // A selection makes the command available but leaves the list as it was, which is why the menu
    // is compared with the idle one and not with a text of its own.
    selected.selection = 12;
    EXPECT_TRUE(CRouteLauncher::IsCommandAvailable(selected, ROUTE_CMD_TO_SELECTION));
    EXPECT_EQ(menu_of(selected), menu_of(idle));
}

// ---------------------------------------------------------------------------------------------
// The open menu

// The map view's stand-in: it records what the menu posts to it.
class Parent : public CWnd {
public:
    // The window is created in the constructor, so the object has to be built on the
    // user-interface thread. It is visible and 240 by 320, and the screens opened in these tests
    // have it as their parent.
    Parent() {
        CreateEx(0, AfxRegisterWndClass(0), u"parent", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                 nullptr, nullptr);
    }
    // Destroying the window here, and not in the base destructor, means the last messages still
    // reach this class's WindowProc while `posted` exists.
    ~Parent() override { DestroyWindow(); }
    // Keeps WM_COMMAND and the 64 messages from WM_APP to WM_APP + 63, then hands them on as
    // usual. The LPARAM is not kept, so tests can compare the message and WPARAM only. Other
    // window traffic is left out, which lets tests check the exact number of entries.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_COMMAND || (msg >= WM_APP && msg < WM_APP + 64))
            posted.push_back({msg, w});
        return CWnd::WindowProc(msg, w, l);
    }
    struct Message {
        UINT msg;
        WPARAM w;
        // EXPECT_EQ on whole messages needs this comparison; message and WPARAM must both match.
        bool operator==(const Message &) const = default;
    };
    std::vector<Message> posted;
};

// Runs the menu in its real modal loop on the user-interface thread while the test body drives it
// from outside. `run` starts work without waiting for it, since DoModal returns only when the menu
// ends; `call` waits for its result; `settle` lets pending work finish. Windows are touched only
// inside these calls.
class RouteMenu : public ::testing::Test {
protected:
    // Settings, graphics, fonts and resources are started before any window exists, and the parent
    // window comes last. TearDown goes the other way.
    void SetUp() override {
        sys_set_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        gfx_init();
        fnt_init();
        cdp_font_table_init();
        app_register_resources();
        InitCommonControls();
        // What the menu reads: the detour list, the waypoints and the navigation's state.
        cdp_arte_init_lists();
        dbm_init();
        nav_state_init();
        ui_.call([this] {
            main_ = std::make_unique<Parent>();
            // The parent also becomes the application's main window, which MFC falls back on when
            // code asks for the main window. TearDown clears the pointer before the window is
            // freed.
            app_.m_pMainWnd = main_.get();
        });
    }
    // The menu goes first because its parent is destroyed right after, and the graphics stop only
    // when no window is left.
    void TearDown() override {
        close();
        ui_.call([this] {
            app_.m_pMainWnd = nullptr;
            main_.reset();
        });
        gfx_term();
        settings_.reset();
    }
    // A selection of 0xFFFF means that nothing is selected on the map. The flag `done_` is not
    // cleared here, so a test that opens the menu twice has to do it before the second call.
    void open(std::uint16_t selection) {
        ui_.run([this, selection] {
            menu_ = std::make_unique<CRouteLauncher>(main_.get(), selection);
            // Blocks this thread's task until the menu ends; `result_` and `done_` are written
            // only afterwards. A test may therefore read `result_` once `done_` is true.
            result_ = menu_->DoModal();
            done_ = true;
        });
        ui_.settle();
        // A menu that ended by itself while opening fails here. ASSERT leaves only this helper, so
        // the test body would still go on.
        ASSERT_FALSE(done_);
    }
    // Ends a menu that is still open, lets DoModal return and only then frees the object, since
    // the modal loop still uses it until that point. It can be called again or after the menu has
    // ended: then just the reset is left to do.
    void close() {
        if (menu_ && !done_) {
            ui_.call([this] { menu_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        ui_.call([this] { menu_.reset(); });
    }
    // Stores a user waypoint with the given name and returns its index, or 0xFFFF when the
    // creation fails. All of them lie at the same position, so tests tell them apart by index or
    // name. It is static so that lambdas without `this` can use it.
    static dbm_wpt_idx user_wpt(const char *name) {
        udb_wpt_rec w{};
        w.symbol = 26;
        w.altitude = 1e25f;
        w.pos = {0x1000, 0x2000};
        // A name too long for the record is cut and still ends in a zero.
        std::snprintf(w.name, sizeof w.name, "%s", name);
        dbm_wpt_idx idx = 0xFFFF;
        EXPECT_EQ(dbm_wpt_create(0, &w, &idx), 1) << name;
        return idx;
    }
    void road_route() {
        sd::Route r;
        r.index = 50;
        r.kind = 4;
        r.cur_via = 3;
        nav_.set_route(r);
    }
    // Observers are called on the user-interface thread, where their windows live. Settling
    // afterwards lets whatever they posted or started finish before the test looks.
    void broadcast(CDP_EventCode code) {
        ui_.call([code] { CDP_EventSubject::Get()->Broadcast(code, 0); });
        ui_.settle();
    }
    // Reads the items of the open menu into the same bar-separated form as menu_of, so that both
    // can be compared with the same kind of string.
    std::string shown() {
        std::string s;
        ui_.call([&] {
            CDP_IconItem items[ROUTE_LAUNCHER_MAX_ITEMS];
            const std::uint8_t n = menu_->GetItemCount();
            for (std::uint8_t i = 0; i < n; ++i)
                items[i] = menu_->GetItem(i);
            s = texts(items, n);
        });
        return s;
    }

    // Declared first and so destroyed last: the window objects declared below it go before the
    // helper that runs their thread.
    Ui ui_;
    sd::Navigation nav_;
    std::unique_ptr<tessel::test::Settings> settings_;
    tessel::test::EngineStart engine_;
    CWinApp app_;
    std::unique_ptr<Parent> main_;
    std::unique_ptr<CRouteLauncher> menu_;
    INT_PTR result_ = 0;
    bool done_ = false;
};

// One of the route screens run modally over the map view's stand-in; made with the parent and
// the given arguments.
template <class Screen> class ScreenTest : public RouteMenu {
protected:
    // The screen is closed while its parent still exists. The message box responder is dropped
    // because it often refers to variables of the test body or the fixture, which the next test
    // does not have.
    void TearDown() override {
        close_dlg();
        gwe::set_message_box_responder({});
        RouteMenu::TearDown();
    }
    // Works like close() for the menu: end, wait for DoModal to return, then free. Derived
    // fixtures call it early in their own TearDown; the call that follows from here then finds no
    // screen and does nothing.
    void close_dlg() {
        if (dlg_ && !dlg_done_) {
            ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        ui_.call([this] { dlg_.reset(); });
    }
    // The arguments are taken and captured by value because the screen is built later, on the
    // other thread. The parent is always put in front of them.
    template <class... Args> void open_dlg(Args... args) {
        open_with([this, args...] { return std::make_unique<Screen>(main_.get(), args...); });
    }
    // Opens the screen `make` builds (on the user-interface thread); `run` runs it.
    template <class Make>
    void open_with(
        Make make, std::function<INT_PTR(Screen &)> run = [](Screen &s) { return s.DoModal(); }) {
        // Cleared on each opening, so one test can open a screen several times without touching
        // the flag.
        dlg_done_ = false;
        ui_.run([this, make, run] {
            // Assigning the new screen also frees the one before it, on the thread that owns its
            // window. The earlier screen must therefore have ended before another is opened.
            dlg_ = make();
            dlg_result_ = run(*dlg_);
            dlg_done_ = true;
        });
        ui_.settle();
        // A screen that closes itself while opening fails here. Tests that expect this, such as
        // the details of an unreadable route, need their own way to open it.
        ASSERT_FALSE(dlg_done_);
    }
    std::unique_ptr<Screen> dlg_;
    INT_PTR dlg_result_ = 0;
    bool dlg_done_ = false;
};

TEST_F(RouteMenu, WithoutRouteOrSelectionTheIconsFillTheScreen) {
    open(0xFFFF);
    EXPECT_EQ(shown(), "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|");
    ui_.call([&] {
        // Without a selection the header is hidden, and the list has to take over its space; the
        // two edge checks below prove that.
        EXPECT_FALSE(menu_->GetDlgItem(ROUTE_LAUNCHER_SELECTION)->IsWindowVisible());
        RECT list{}, client{};
        menu_->GetDlgItem(ROUTE_LAUNCHER_LIST)->GetWindowRect(&list);
        // GetWindowRect answers in screen coordinates and GetClientRect in client ones, so the
        // list is converted before the edges are compared.
        menu_->ScreenToClient(&list);
        menu_->GetClientRect(&client);
        EXPECT_EQ(list.top, client.top);
        EXPECT_EQ(list.bottom, client.bottom);
    });
    EXPECT_GOLDEN("route_menu_no_route", ui_.screen());
}

TEST_F(RouteMenu, HeaderNamesTheSelectionAndRoutesThere) {
    road_route();
    // The name is long enough to be cut and holds an ampersand, so one header shows both rules at
    // work.
    const dbm_wpt_idx wpt = user_wpt("Museum & Wharf Warehouse");
    open(wpt);
    ui_.call([&] {
        CWnd *sel = menu_->GetDlgItem(ROUTE_LAUNCHER_SELECTION);
        EXPECT_TRUE(sel->IsWindowVisible());
        CString text;
        sel->GetWindowText(text);
        const std::u16string t(text.GetString());
        // The last "..." must be followed by nothing: its position plus three is the length of the
        // text.
        EXPECT_EQ(t.rfind(u"...") + 3, t.size()) << "cut to fit";
        // A single ampersand in a static control's text would be drawn as an underline for the
        // next letter, so the control holds two. That makes the start ten characters long:
        // "Museum", a space, "&&" and a space.
        EXPECT_EQ(t.substr(0, 10), u"Museum && ");
        // The character just before the three dots is the fourth from the end.
        EXPECT_NE(t[t.size() - 4], u' ');
        CString caption;
        menu_->GetDlgItem(ROUTE_LAUNCHER_CAPTION)->GetWindowText(caption);
        EXPECT_EQ(std::u16string(caption.GetString()), u"Route to");
        RECT list{}, header{};
        menu_->GetDlgItem(ROUTE_LAUNCHER_LIST)->GetWindowRect(&list);
        sel->GetWindowRect(&header);
        // The gap of three pixels between header and list is part of the layout; both rectangles
        // are in screen coordinates, so they can be compared directly.
        EXPECT_EQ(list.top, header.bottom + 3);
    });
    EXPECT_GOLDEN("route_menu_route_header", ui_.screen());
}

TEST_F(RouteMenu, HeaderTextKeepsAmpersandsAndCutsWithoutASpaceBeforeTheDots) {
    ui_.call([] {
        // A memory device context is enough to measure text, so no menu has to be opened here.
        HDC dc = CreateCompatibleDC(nullptr);
        const auto fit = [dc](const char16_t *name, int width) {
            return std::u16string(CRouteLauncher::FitHeaderText(dc, CString(name), width));
        };
        // The widths are measured and not written as numbers, so the cases hold whatever font the
        // context has: each allows exactly the part that should stay plus a pixel or two.
        SIZE dots{}, word{};
        GetTextExtentPoint32W(dc, u"...", 3, &dots);
        GetTextExtentPoint32W(dc, u"Fish", 4, &word);
        EXPECT_EQ(fit(u"Fish & Chips", 1000), u"Fish && Chips");
        // Room for "Fish " and the dots: the space goes.
        EXPECT_EQ(fit(u"Fish Market", word.cx + dots.cx + 2), u"Fish...");
        // One pixel more than "Fish" and the dots leaves no room for the ampersand. The result
        // must not keep half of the doubled pair either, which would show up as a stray "&" before
        // the dots.
        EXPECT_EQ(fit(u"Fish&Chips", word.cx + dots.cx + 1), u"Fish...");
        DeleteDC(dc);
    });
}

TEST_F(RouteMenu, ATapClosesTheMenuThenAsksTheMapView) {
    open(0xFFFF);
    // "New" is the first icon.
    ui_.call([&] {
        // The notification the icon list sends for a tap; the last argument is the item's index.
        // Both messages go out in one call, so the second arrives before the modal loop gets to
        // end, and it must add nothing.
        menu_->SendMessage(WM_APP + 21, 0, 0);
        menu_->SendMessage(WM_APP + 21, 0, 99); // past the items: nothing
    });
    ui_.settle();
    EXPECT_TRUE(done_);
    ASSERT_FALSE(main_->posted.empty());
    EXPECT_EQ(main_->posted.front(), (Parent::Message{WM_COMMAND, ID_MAP_NEW_ROUTE}));
    // Exactly one message: the index past the items posts no command of its own.
    EXPECT_EQ(main_->posted.size(), 1u);
}

TEST_F(RouteMenu, ATapOnTheIconChoosesIt) {
    open(0xFFFF);
    // The list's first cell (no header above it): "New".
    POINT p{30, 20};
    // The point is given in the menu's client coordinates and a tap needs screen ones. Unlike the
    // test before, this one goes through hit testing and the list's own handling of the pen.
    ui_.call([&] { menu_->ClientToScreen(&p); });
    ui_.tap(p.x, p.y);
    ui_.settle();
    EXPECT_TRUE(done_);
    ASSERT_EQ(main_->posted.size(), 1u);
    EXPECT_EQ(main_->posted.front(), (Parent::Message{WM_COMMAND, ID_MAP_NEW_ROUTE}));
}

TEST_F(RouteMenu, PageCyclingEndsTheMenuTowardsTheNextPage) {
    const struct {
        // The direction is the WPARAM of the page message: 1 goes on to the trip page by its own
        // message, 0 back to Find by a command.
        WPARAM direction;
        Parent::Message expected;
    } cases[] = {{1, {WM_MAP_TRIP, 0}}, {0, {WM_COMMAND, ID_MAP_FIND}}};
    for (const auto &c : cases) {
        main_->posted.clear();
        // open() checks this flag but does not clear it, so the second round would fail on the
        // value left by the first.
        done_ = false;
        open(0xFFFF);
        ui_.call([&] { menu_->SendMessage(ST_WM_NEXT_PAGE, c.direction); });
        ui_.settle();
        EXPECT_TRUE(done_);
        EXPECT_EQ(result_, IDOK);
        ASSERT_EQ(main_->posted.size(), 1u) << c.direction;
        EXPECT_EQ(main_->posted.front(), c.expected) << c.direction;
        // The menu has already ended, so this only frees it before the next round builds another.
        close();
    }
}

// The route is changed silently first, so the open menu is out of date on purpose. An event the
// menu does not listen to must leave it so; the route event must rebuild it with Stop Navigation.
TEST_F(RouteMenu, ARouteChangeRebuildsTheOpenMenu) {
    open(0xFFFF);
    EXPECT_EQ(shown().find("Stop Navigation"), std::string::npos);
    road_route();
    broadcast(CDP_EVT_FIX_STATE); // not one of the menu's events
    EXPECT_EQ(shown().find("Stop Navigation"), std::string::npos);
    broadcast(CDP_EVT_ROUTE_CHANGED);
    EXPECT_NE(shown().find("Stop Navigation"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The new route page

std::vector<std::uint16_t> g_picks; // what the pickers answer next, in order

std::vector<std::uint8_t> g_pick_zooms; // the zoom levels the map picker was opened at

// Hands out the scripted answers one at a time. An empty queue answers 0xFFFF, the same as a
// cancelled picker, so a test that scripts nothing has cancelled its pick.
std::uint16_t scripted_pick(CWnd *) {
    if (g_picks.empty())
        return 0xFFFF;
    const std::uint16_t w = g_picks.front();
    g_picks.erase(g_picks.begin());
    return w;
}

std::uint16_t scripted_map_pick(CWnd *parent, bool, std::uint8_t zoom) {
    // Recorded before the answer is looked up, so a cancelled pick leaves its zoom here too. The
    // find picker has no zoom and adds none.
    g_pick_zooms.push_back(zoom);
    return scripted_pick(parent);
}

// The pickers answer from g_picks while it lives.
struct ScriptedPickers {
    // The queues are emptied first, so answers a previous test did not use cannot leak into this
    // one. The map and find pickers share one queue, and so the answers follow the order of the
    // clicks.
    ScriptedPickers() {
        g_picks.clear();
        g_pick_zooms.clear();
        cmap_picker_install(scripted_map_pick);
        find_picker_install(scripted_pick);
    }
    ~ScriptedPickers() {
        cmap_picker_install(nullptr);
        find_picker_install(nullptr);
    }
};

// Drives the new route page through its buttons, with scripted pickers and recorded message boxes
// in place of the user.
class NewRoute : public ScreenTest<CRouteNewDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        gwe::clear_message_boxes();
    }
    void TearDown() override {
        // Both settings outlast a test. The recent source may point to a searcher on the stack of
        // the test body, and a left-over preference would open the next page off road.
        CRouteNewDlg::SetRecentSource(nullptr);
        cdp_set_route_preference(0);
        ScreenTest::TearDown();
    }
    // The number is the map zoom handed to the page; GetZoom must give the same one back when the
    // route is created.
    void open_page() { open_dlg(std::uint8_t{9}); }
    // As a member it is installed before SetUp runs and removed only after TearDown, so the page
    // never meets the real pickers.
    ScriptedPickers pickers_;
    // A click of a button of the page (the page may ask in a message box meanwhile).
    void click(int id) {
        // Sent without waiting for the handler, because a message box inside it runs a loop of its
        // own and returns only when it is answered.
        ui_.run([this, id] { dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); });
        ui_.settle();
    }
    bool checked(int id) {
        bool on = false;
        ui_.call([&] { on = dlg_->IsDlgButtonChecked(id) == BST_CHECKED; });
        return on;
    }
    // Message boxes are answered `answer` and their texts kept.
    void answer(int answer) {
        // Calling this again replaces the answer but keeps the texts collected so far. The answer
        // is posted, not sent, so the box takes it from its own message loop like a pressed
        // button.
        gwe::set_message_box_responder([this, answer](HWND box, const gwe::MessageBoxCall &c) {
            asked_.push_back(c.text);
            ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(answer), 0);
        });
    }

    std::vector<std::u16string> asked_;
};

TEST_F(NewRoute, StartAndEndMustDiffer) {
    answer(IDOK);
    open_page();
    EXPECT_GOLDEN("route_new_page", ui_.screen());
    // Nothing has been chosen, so both ends are the current position. That is the error case, and
    // the page stays open to let the choice be corrected.
    click(ROUTE_NEW_CREATE);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], u"Route Calculation Error:\nStart and end points must differ.");
    EXPECT_FALSE(dlg_done_);
}

TEST_F(NewRoute, AMapPickCancelledKeepsTheChoiceAndAPickRoutesThere) {
    const dbm_wpt_idx there = user_wpt("Quay");
    open_page();
    // The picker queue is empty, so the pick comes back as 0xFFFF. The checked button must return
    // to the current position, because no place stands behind "map".
    click(ROUTE_NEW_END_MAP); // cancelled
    EXPECT_TRUE(checked(ROUTE_NEW_END_CURRENT));
    EXPECT_FALSE(checked(ROUTE_NEW_END_MAP));
    g_picks = {there};
    click(ROUTE_NEW_END_MAP);
    EXPECT_TRUE(checked(ROUTE_NEW_END_MAP));
    EXPECT_FALSE(checked(ROUTE_NEW_END_CURRENT));
    click(ROUTE_NEW_CREATE);
    // The page has ended but the object lives until dlg_ is reset, so its getters can still be
    // read.
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDOK);
    // 0xFFFF as the start stands for the vehicle's position, which was never changed here.
    EXPECT_EQ(dlg_->GetStart(), 0xFFFF);
    EXPECT_EQ(dlg_->GetEnd(), there);
    EXPECT_TRUE(dlg_->IsRoadRoute());
    EXPECT_EQ(dlg_->GetZoom(), 9);
}

TEST_F(NewRoute, OffRoadTheRouteStartsAtTheVehicle) {
    const dbm_wpt_idx there = user_wpt("Quay");
    // An answer is ready on purpose: if the disabled button were obeyed, this place would become
    // the start and the checks below would notice.
    g_picks = {there};
    // Has to be set before the page opens, since the four start controls must already be disabled
    // when it is shown.
    cdp_set_route_preference(2);
    open_page();
    click(ROUTE_NEW_START_FIND); // disabled in use, but a stray click changes nothing
    ui_.call([&] {
        for (int id : {ROUTE_NEW_START_CURRENT, ROUTE_NEW_START_MAP, ROUTE_NEW_START_FIND,
                       ROUTE_NEW_START_LIST})
            EXPECT_FALSE(dlg_->GetDlgItem(id)->IsWindowEnabled()) << id;
    });
    EXPECT_TRUE(checked(ROUTE_NEW_START_CURRENT));
    // Filled again so the end pick has its answer whether or not the stray click took the first
    // one.
    g_picks = {there};
    click(ROUTE_NEW_END_FIND);
    click(ROUTE_NEW_CREATE);
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_->GetStart(), 0xFFFF);
    EXPECT_EQ(dlg_->GetEnd(), there);
    EXPECT_FALSE(dlg_->IsRoadRoute());
}

TEST_F(NewRoute, LeavingAsksOnceAPlaceIsChosen) {
    const dbm_wpt_idx there = user_wpt("Quay");
    open_page();
    answer(IDNO);
    g_picks = {there};
    click(ROUTE_NEW_END_MAP);
    // The page is left with IDOK here, yet leaving is not creating: Create Route is a button of
    // its own, and the result after a Yes is IDCANCEL.
    ui_.run([this] { dlg_->SendMessage(WM_COMMAND, IDOK, 0); });
    ui_.settle();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], u"Are you sure you want to leave the new route page?");
    EXPECT_FALSE(dlg_done_);
    // Only the answer changes. The place chosen above is still there after the No, so leaving asks
    // a second time.
    answer(IDYES);
    ui_.run([this] { dlg_->SendMessage(WM_COMMAND, IDOK, 0); });
    ui_.settle();
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDCANCEL);
}

TEST_F(NewRoute, AnEndAtTheVehicleBecomesAPointThere) {
    const dbm_wpt_idx from = user_wpt("Quay");
    answer(IDOK);
    open_page();
    g_picks = {from};
    // Start is a place and end is still the vehicle, so the two differ and no error is shown. The
    // page then stores a waypoint where the vehicle is, so that GetEnd returns a real index
    // instead of 0xFFFF.
    click(ROUTE_NEW_START_MAP);
    click(ROUTE_NEW_CREATE);
    EXPECT_TRUE(asked_.empty());
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_->GetStart(), from);
    ASSERT_NE(dlg_->GetEnd(), 0xFFFF);
    // Zeroed before the read, so a failed lookup compares as an empty name and not as leftover
    // memory.
    char name[27] = {};
    dbm_wpt_get(10, dlg_->GetEnd(), name);
    EXPECT_STREQ(name, "End Point");
}

TEST_F(NewRoute, RecentlyFoundPlacesFillBothLists) {
    // The names carry a second part after a tab or a line break. The lists must show the first
    // part only: "Harbour Office" without "Marina", "Fish Market" without "Quay 2".
    std::vector<tessel::test::CDP_SearchResult> found(2);
    found[0].name = "Harbour Office\tMarina";
    found[1].name = "Fish Market\r\nQuay 2";
    for (int i = 0; i < 2; ++i) {
        mdb_obj_desc d{};
        d.map_key = 0x80010000;
        d.lat = 0x100000 + i * 0x1000;
        // Position and reference differ between the two, so that each result gets a key of its
        // own.
        d.ref = 0xFFFFF000u - static_cast<std::uint32_t>(i);
        mdb_obj_key_make(MDB_OBJ_AT_POS, &found[static_cast<std::size_t>(i)].record, &d);
    }
    tessel::test::TableSearcher recent(found);
    CRouteNewDlg::SetRecentSource(&recent);
    open_page();
    std::vector<std::u16string> rows;
    ui_.call([&] {
        auto *list = static_cast<CComboBox *>(dlg_->GetDlgItem(ROUTE_NEW_END_LIST));
        for (int i = 0; i < list->GetCount(); ++i) {
            CString t;
            list->GetLBText(i, t);
            rows.emplace_back(t.GetString());
        }
        // Row 0 is the current position, so row 2 is the second place found. SetCurSel sends no
        // notification, hence the CBN_SELCHANGE that follows.
        list->SetCurSel(2);
        dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(ROUTE_NEW_END_LIST, CBN_SELCHANGE), 0);
    });
    EXPECT_EQ(rows, (std::vector<std::u16string>{u"Current Position", u"Harbour Office",
                                                 u"Fish Market"}));
    // A place taken from the list counts as a found one: the Find button becomes the checked
    // choice although it was never pressed.
    EXPECT_TRUE(checked(ROUTE_NEW_END_FIND));
    click(ROUTE_NEW_CREATE);
    ASSERT_TRUE(dlg_done_);
    EXPECT_NE(dlg_->GetEnd(), 0xFFFF);
    EXPECT_EQ(dbm_wpt_get_kind(dlg_->GetEnd()) != 20, true);
}

// ---------------------------------------------------------------------------------------------
// The detour screen

TEST(DetourChoices, LengthsByUnitAndWhenTurnsCanBeListed) {
    // The arguments are the unit, with true for metric, and the row of the list. Lengths are in
    // metres: row 2 is two miles, 2 x 1609.347 = 3218.694, or 5 km; row 0 is half a mile,
    // 804.6735.
    EXPECT_FLOAT_EQ(CDetourDistanceDlg::LengthOf(false, 2), 3218.694f);
    EXPECT_FLOAT_EQ(CDetourDistanceDlg::LengthOf(true, 2), 5000.0f);
    EXPECT_FLOAT_EQ(CDetourDistanceDlg::LengthOf(false, 0), 804.6735f);
    EXPECT_FLOAT_EQ(CDetourDistanceDlg::LengthOf(true, 4), 30000.0f);
    const struct {
        // There are turns to list when current - 1 is greater than next: 6 and 4 give 5 > 4, while
        // 5 and 4 give 4 > 4, which fails. The numbers are unsigned, so a current of 0 would
        // become 65535 and pass, and has to be ruled out first.
        std::uint16_t current, next;
        bool listed;
    } cases[] = {
        {0, 0, false},    // no maneuver: c - 1 would wrap round
        {1501, 2, false}, // none current
        {6, 1501, false}, // no next via
        {5, 4, false},    // c - 1 = v: nothing between
        {5, 5, false},    {6, 4, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CDetourDistanceDlg::HasTurns(c.current, c.next), c.listed)
            << c.current << " " << c.next;
}

class Detour : public ScreenTest<CDetourDistanceDlg> {
protected:
    void TearDown() override {
        // The unit lives in the system settings, not in the screen, so it is put back to miles
        // before the base fixture drops the settings.
        set_metric(false);
        ScreenTest::TearDown();
    }
    static void set_metric(bool metric) {
        sys_settings set = sys_set_get();
        // Only the distance unit is changed, 9 for metric and 2 for miles; the other settings are
        // read first and written back as they were.
        set.cnvt[2] = metric ? 9 : 2;
        sys_set_put(set);
    }
    void send(UINT msg, WPARAM w) {
        ui_.run([this, msg, w] { dlg_->SendMessage(msg, w, 0); });
        ui_.settle();
    }
};

TEST_F(Detour, TheThirdLengthIsTheDefaultInEitherUnit) {
    for (const bool metric : {false, true}) {
        SCOPED_TRACE(metric);
        set_metric(metric);
        dlg_done_ = false;
        open_dlg();
        if (!metric) {
            EXPECT_GOLDEN("route_detour_distance", ui_.screen());
        }
        ui_.call([this] { EXPECT_EQ(dlg_->List()->GetSelectedRow(), 2); });
        send(WM_COMMAND, IDOK);
        ASSERT_TRUE(dlg_done_);
        EXPECT_EQ(dlg_result_, IDOK);
        // A detour by length names no maneuver, and this value is how the caller tells it from one
        // chosen by turns.
        EXPECT_EQ(dlg_->GetFirstManeuver(), DETOUR_NONE);
        // The same row means another length in each unit, so the number shows that the screen read
        // the unit when it opened.
        EXPECT_FLOAT_EQ(dlg_->GetLength(), metric ? 5000.0f : 3218.694f);
        ui_.call([this] { dlg_.reset(); });
    }
}

TEST_F(Detour, TurnsWithoutAManeuverAheadFallBackToDistances) {
    // Declared before the responder, which writes to it by reference; the fixture drops that
    // responder in TearDown.
    std::vector<std::u16string> asked;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &c) {
        asked.push_back(c.text);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    open_dlg();
    ui_.run([this] {
        // A sent WM_COMMAND does not move the radio mark the way a real tap does, so both buttons
        // are set by hand before the notification.
        dlg_->CheckDlgButton(DETOUR_DISTANCE, BST_UNCHECKED);
        dlg_->CheckDlgButton(DETOUR_TURNS, BST_CHECKED);
        dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(DETOUR_TURNS, BN_CLICKED), 0);
    });
    ui_.settle();
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"None Found"}));
    ui_.call([this] {
        EXPECT_EQ(dlg_->IsDlgButtonChecked(DETOUR_DISTANCE), BST_CHECKED);
        // No route is set, so there are no turns. The screen returns to the five distances and
        // keeps the group for turns hidden.
        EXPECT_EQ(dlg_->List()->GetRowCount(), 5u);
        EXPECT_FALSE(dlg_->GetDlgItem(DETOUR_LENGTH_GROUP)->IsWindowVisible());
    });
    EXPECT_FALSE(dlg_done_);
}

TEST_F(Detour, TheAvoidanceLinkAndALostFixEndIt) {
    open_dlg();
    send(WM_COMMAND, MAKEWPARAM(DETOUR_AVOID_LABEL, STN_CLICKED));
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDCANCEL);
    // The link only closes the screen and posts the command; opening the avoidance page is left to
    // the parent window.
    EXPECT_EQ(main_->posted.back(), (Parent::Message{WM_COMMAND, ID_MAP_AVOIDANCE}));
    // Without a fix a guidance event closes it.
    ui_.call([this] { dlg_.reset(); });
    dlg_done_ = false;
    open_dlg();
    broadcast(CDP_EVT_ROUTE_CHANGED);
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDCANCEL);
}

// ---------------------------------------------------------------------------------------------
// Road preferences

TEST(RoadHabits, DeviationsFromTheDefaultSpeedsHeldInRange) {
    // Group 2 is classes 5 and 6; defaults 20 m/s.
    std::uint16_t defaults[ROAD_CLASSES];
    float learned[ROAD_CLASSES];
    for (int c = 0; c < ROAD_CLASSES; ++c) {
        // The defaults are in tenths of a metre per second and the learned speeds in whole ones,
        // so 200 and 20.0 are the same speed.
        defaults[c] = 200;
        learned[c] = 20.0f;
    }
    const struct {
        float speed;
        int value;
    } cases[] = {{24.0f, 20}, {44.0f, 90}, {6.0f, -50}, {20.0f, 0}};
    // The value is the deviation in percent, held between -50 and 90. A speed of 24 against 20
    // gives 20; 44 would give 120 and is held at 90; 6 would give -70 and is held at -50.
    for (const auto &c : cases) {
        learned[5] = learned[6] = c.speed;
        EXPECT_EQ(CRoadPreferencesDlg::HabitValue(2, learned, defaults), c.value) << c.speed;
    }
}

class RoadPreferences : public ScreenTest<CRoadPreferencesDlg> {
protected:
    // The preferences are global, so they are cleared for every class and not just for those one
    // test has changed.
    void TearDown() override {
        for (std::uint8_t c = 0; c < CDP_ROAD_CLASSES; ++c)
            cdp_set_road_preference(c, 0);
        cdp_set_avoid_highways(false);
        ScreenTest::TearDown();
    }
    int slider(int id) {
        int pos = 0;
        ui_.call([&] { pos = static_cast<int>(dlg_->GetDlgItem(id)->SendMessage(TBM_GETPOS)); });
        return pos;
    }
};

TEST_F(RoadPreferences, SlidersShowTheMeansAndResetClearsThem) {
    // Minor roads (classes 1 to 3) at 10, 20 and 35; major roads above the range.
    cdp_set_road_preference(1, 10);
    cdp_set_road_preference(2, 20);
    cdp_set_road_preference(3, 35);
    cdp_set_road_preference(5, 120);
    cdp_set_road_preference(6, 120);
    open_dlg();
    // The mean of the three classes is (10 + 20 + 35) / 3 = 21.67, shown as 21: the fraction is
    // dropped.
    EXPECT_EQ(slider(1483), 21);
    // The mean of the two classes is 120, which the slider shows as the end of its range.
    EXPECT_EQ(slider(1481), 90);
    EXPECT_EQ(slider(1482), 0);
    EXPECT_GOLDEN("route_road_preferences", ui_.screen());
    ui_.run([this] { dlg_->SendMessage(WM_COMMAND, ROAD_PREFERENCES_RESET, 0); });
    ui_.settle();
    for (int id : {1481, 1482, 1483})
        EXPECT_EQ(slider(id), 0) << id;
    // Reset reaches the stored preferences at once, while the screen is still open and without OK.
    EXPECT_EQ(cdp_get_road_preference(2), 0);
}

TEST_F(RoadPreferences, AMovedSliderSetsItsGroupAndMayTurnAvoidHighwaysOff) {
    cdp_set_avoid_highways(true);
    open_dlg();
    ui_.call([this] {
        CWnd *major = dlg_->GetDlgItem(1481);
        // TBM_SETPOS moves the slider without telling its parent, so the scroll message is sent by
        // hand. Its LPARAM names the slider, which is how the screen knows which group to change.
        major->SendMessage(TBM_SETPOS, TRUE, 40);
        dlg_->SendMessage(WM_HSCROLL, TB_THUMBPOSITION,
                          reinterpret_cast<LPARAM>(major->GetSafeHwnd()));
    });
    EXPECT_EQ(cdp_get_road_preference(5), 40);
    EXPECT_EQ(cdp_get_road_preference(6), 40);
    // The neighbouring class belongs to another group and must stay untouched; the value goes to
    // classes 5 and 6 alone.
    EXPECT_EQ(cdp_get_road_preference(4), 0);
    std::vector<std::u16string> asked;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &c) {
        asked.push_back(c.text);
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    ui_.run([this] { dlg_->SendMessage(WM_COMMAND, IDOK, 0); });
    ui_.settle();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find(u"Avoid Highways"), std::u16string::npos);
    // Either answer lets the screen close. No only leaves Avoid Highways on, and the slider's
    // value is kept beside it.
    EXPECT_TRUE(dlg_done_);
    EXPECT_TRUE(cdp_get_avoid_highways());
    EXPECT_EQ(cdp_get_road_preference(5), 40);
}

// ---------------------------------------------------------------------------------------------
// Saved routes

TEST(SavedRouteTexts, FreeSlotsAndSummaries) {
    txt_init();
    // The number has two digits, and the singular is used for exactly one, so zero is a plural
    // again.
    EXPECT_EQ(CRouteSaveListDlg::FreeText(1), "01 Saved Route Free");
    EXPECT_EQ(CRouteSaveListDlg::FreeText(0), "00 Saved Routes Free");
    // The record is allocated on the heap and value-initialised, which leaves the fields not set
    // here at zero.
    auto rec = std::make_unique<udb_rte_rec>();
    // Metres: 12300 is 12.3 km, and divided by 1609.34 it is 7.64, shown as 7.6 mi.
    rec->distance = 12300;
    rec->time = 0;
    rec->count = 0;
    EXPECT_EQ(CRouteSaveListDlg::Summary(*rec, true), "12.3 km, 0 min");
    // The 59 seconds are dropped and not rounded up, so the text stays at 5 min. With a time of
    // zero the hours are left out altogether, as in the first summary.
    rec->time = 3 * 3600 + 5 * 60 + 59;
    rec->count = 1;
    EXPECT_EQ(CRouteSaveListDlg::Summary(*rec, false), "7.6 mi, 3 hrs 5 min, 1 Via Point");
    rec->count = 3;
    EXPECT_EQ(CRouteSaveListDlg::Summary(*rec, false), "7.6 mi, 3 hrs 5 min, 3 Via Points");
}

class SavedRoutes : public ScreenTest<CRouteSaveListDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        udb_rte_start();
    }
    void TearDown() override {
        // Closed before the panel is put away, since an open name edit could bring it up again.
        close_dlg();
        // The screen's name edit brings the input panel up; the next test starts without it.
        ui_.call([] { SipShowIM(SIPF_OFF); });
        ui_.settle();
        ScreenTest::TearDown();
    }
    std::u16string item(int id) {
        CString t;
        ui_.call([&] { dlg_->GetDlgItemText(id, t); });
        return t.GetString();
    }
};

TEST_F(SavedRoutes, WithoutAnActiveRouteSaveFailsAndNothingIsStored) {
    std::vector<std::u16string> asked;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &c) {
        asked.push_back(c.text);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    open_dlg();
    EXPECT_EQ(item(ROUTE_SAVE_FREE), u"50 Saved Routes Free");
    // The name field starts from the active route's name, and there is no active route here.
    EXPECT_EQ(item(ROUTE_SAVE_NAME), u"");
    ui_.run([this] { dlg_->SendMessage(WM_COMMAND, ROUTE_SAVE_BUTTON, 0); });
    ui_.settle();
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"Save failed!"}));
    EXPECT_EQ(udb_srte_count(), 0);
    EXPECT_FALSE(dlg_done_);
}

TEST_F(SavedRoutes, SaveTakesTheTypedNameAndANameInUseIsRefused) {
    auto rec = std::make_unique<udb_rte_rec>();
    std::snprintf(rec->name, sizeof rec->name, "%s", "Harbour");
    rec->count = 2;
    rec->vias[0] = user_wpt("Quay");
    rec->vias[1] = user_wpt("Lighthouse");
    // Selector 64 writes a whole route record; 66 below writes only the name, and 85 reads it.
    // Slot 50 makes this the active route, which the screen offers for saving.
    ASSERT_EQ(udb_rte_put(64, 50, rec.get()), UDB_OK);
    std::vector<std::u16string> asked;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &c) {
        asked.push_back(c.text);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    open_dlg();
    EXPECT_EQ(item(ROUTE_SAVE_NAME), u"Harbour");
    // Types a name and presses Save in one step on the user-interface thread, then waits until the
    // save and any message box are over.
    const auto save_as = [this](const char16_t *name) {
        ui_.run([this, name] {
            dlg_->SetDlgItemText(ROUTE_SAVE_NAME, name);
            dlg_->SendMessage(WM_COMMAND, ROUTE_SAVE_BUTTON, 0);
        });
        ui_.settle();
    };
    save_as(u"Trip");
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(udb_srte_count(), 1);
    char name[UDB_RTE_NAME_LEN + 1] = {};
    udb_rte_get(85, udb_srte_by_order(0), name);
    EXPECT_STREQ(name, "Trip");
    // Saving under a typed name renames the active route as well, so both slots must now read
    // "Trip".
    udb_rte_get(85, 50, name);
    EXPECT_STREQ(name, "Trip");
    EXPECT_EQ(item(ROUTE_SAVE_FREE), u"49 Saved Routes Free");
    // The active route's name is a saved route's now: a second save is refused.
    save_as(u"Trip");
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"That Route Name is Already Used"}));
    EXPECT_EQ(udb_srte_count(), 1);
    // Another active name, but a typed name in use: nothing new is kept, the active route keeps
    // its name.
    char coast[UDB_RTE_NAME_LEN + 1] = "Coast";
    ASSERT_EQ(udb_rte_put(66, 50, coast), UDB_OK);
    // The refusal above is still in the list; without this the next comparison would see two
    // texts.
    asked.clear();
    save_as(u"Trip");
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"That Route Name is Already Used"}));
    EXPECT_EQ(udb_srte_count(), 1);
    udb_rte_get(85, 50, name);
    EXPECT_STREQ(name, "Coast");
}

// ---------------------------------------------------------------------------------------------
// The via list

std::vector<std::uint16_t> g_ahead;  // the route points ahead the stand-in hands out
// Stays empty when no restart was asked for, which is how a test sees that the route was left
// alone.
std::vector<std::uint8_t> g_restart; // the point list of the last restart
std::uint16_t g_restart_dest = 0;

// Replaces the two ways the via list reaches navigation: reading the points ahead and restarting
// the route. The first builds a new list from g_ahead on each call; the second keeps what it was
// given so that tests can compare the bytes.
const CRouteViasDlg::RouteOps kScriptedRoute = {
    [] {
        return nav_make_list(0, 0, 0, g_ahead.data(), static_cast<std::uint16_t>(g_ahead.size()));
    },
    [](std::uint16_t dest, std::uint32_t list) {
        g_restart_dest = dest;
        tsk_mhndl h = list;
        // The restart operation owns the memory block it is given. The bytes are copied while it
        // is locked, because the block is freed right after.
        const auto *bytes = static_cast<const std::uint8_t *>(tsk_mem_lock(h));
        g_restart.assign(bytes, bytes + tsk_mem_get_size(h));
        tsk_mem_free(&h);
    },
};

class Vias : public ScreenTest<CRouteViasDlg> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        a_ = user_wpt("Quay");
        b_ = user_wpt("Lighthouse");
        dest_ = user_wpt("Harbour");
        // The first 0xFFFF is the vehicle and gets no row. The last one stands for the
        // destination, which the screen takes from the route's dest_wpt, so the rows come out as
        // Quay, Lighthouse, Harbour.
        g_ahead = {0xFFFF, a_, b_, 0xFFFF};
        g_restart.clear();
        // Installed before any screen opens, so even the first read of the points comes from the
        // script.
        CRouteViasDlg::SetRouteOps(&kScriptedRoute);
        sd::Route r;
        r.index = 50;
        r.kind = 4;
        r.dest_wpt = dest_;
        nav_.set_route(r);
    }
    void TearDown() override {
        // The screen is closed in here, and it needs the scripted operations until then; only
        // afterwards are the real ones put back.
        ScreenTest::TearDown();
        CRouteViasDlg::SetRouteOps(nullptr);
    }
    std::vector<std::uint16_t> rows() {
        std::vector<std::uint16_t> out;
        ui_.call([&] { out = dlg_->Rows(); });
        return out;
    }
    bool changed() {
        bool on = false;
        ui_.call([&] { on = dlg_->IsChanged(); });
        return on;
    }
    void command(UINT id) {
        ui_.run([this, id] { dlg_->SendMessage(WM_COMMAND, id, 0); });
        ui_.settle();
    }
    // Closes the screen as confirmed. The restart happens on the way out, so g_restart may be
    // checked only after this.
    void finish() {
        ui_.call([this] { dlg_->EndDialog(IDOK); });
        ui_.settle();
        ASSERT_TRUE(dlg_done_);
    }
    // The point list navigation should get: kind 0, the followed route, the unset word 0, the
    // count, the vehicle's place and the rows.
    static std::vector<std::uint8_t> block(std::vector<std::uint16_t> rows) {
        rows.insert(rows.begin(), 0xFFFF);
        // For three rows the count is 4, as the vehicle's place is put in front first. That gives
        // 6 bytes of head and 4 x 2 of points, 14 in all, with the low byte of each index first.
        std::vector<std::uint8_t> out = {0, 50, 0, 0, static_cast<std::uint8_t>(rows.size()), 0};
        for (const std::uint16_t w : rows) {
            out.push_back(static_cast<std::uint8_t>(w & 0xFF));
            out.push_back(static_cast<std::uint8_t>(w >> 8));
        }
        return out;
    }
    dbm_wpt_idx a_ = 0, b_ = 0, dest_ = 0;
};

TEST_F(Vias, ArrowsMoveTheSelectedRowAndClosingRestartsTheRoute) {
    open_dlg();
    EXPECT_EQ(rows(), (std::vector<std::uint16_t>{a_, b_, dest_}));
    ui_.call([this] { dlg_->List().SetCurSel(0); });
    EXPECT_GOLDEN("route_vias", ui_.screen());
    command(ROUTE_VIAS_UP); // the first row goes nowhere
    // A move that goes nowhere must not mark the list as changed, or closing would restart the
    // route for nothing.
    EXPECT_FALSE(changed());
    command(ROUTE_VIAS_DOWN);
    EXPECT_EQ(rows(), (std::vector<std::uint16_t>{b_, a_, dest_}));
    finish();
    // The new destination is whatever stands in the last row at closing; here it is still the old
    // one.
    EXPECT_EQ(g_restart_dest, dest_);
    EXPECT_EQ(g_restart, block({b_, a_, dest_}));
}

TEST_F(Vias, ADraggedRowIsAChangeAndAnUntouchedListLeavesTheRoute) {
    open_dlg();
    finish();
    // Even a confirmed close leaves the route running when no row was moved.
    EXPECT_TRUE(g_restart.empty());
    open_dlg();
    const auto at = [this](int row, bool lower) {
        POINT p{};
        ui_.call([&] {
            RECT r{};
            dlg_->List().GetItemRect(row, &r);
            const int h = r.bottom - r.top;
            // The point lies a quarter of the row's height from its edge, clearly in one half,
            // since the half decides on which side of the row a dragged one lands. The upper half
            // of row 0 puts it in front.
            p = POINT{r.left + 20, lower ? r.bottom - h / 4 - 1 : r.top + h / 4};
            dlg_->List().ClientToScreen(&p);
        });
        return p;
    };
    ui_.drag(at(2, false), at(0, false), 4);
    ui_.settle();
    EXPECT_EQ(rows(), (std::vector<std::uint16_t>{dest_, a_, b_}));
    finish();
    // The old destination was dragged to the top, so the last via has become the place the route
    // ends at.
    EXPECT_EQ(g_restart_dest, b_);
    EXPECT_EQ(g_restart, block({dest_, a_, b_}));
}

TEST_F(Vias, APickedPlaceGoesBeforeTheDestination) {
    ScriptedPickers pickers;
    const dbm_wpt_idx market = user_wpt("Market");
    const dbm_wpt_idx pier = user_wpt("Pier");
    // One queue serves three clicks: the first map pick is cancelled, the second gives Market and
    // the find pick gives Pier.
    g_picks = {0xFFFF, market, pier};
    open_dlg();
    command(ROUTE_VIAS_ADD_MAP); // cancelled
    EXPECT_FALSE(changed());
    command(ROUTE_VIAS_ADD_MAP);
    command(ROUTE_VIAS_ADD_FIND);
    // Each new place goes directly before the destination, so the second follows the first and the
    // end of the route stays.
    EXPECT_EQ(rows(), (std::vector<std::uint16_t>{a_, b_, market, pier, dest_}));
    // Two entries for two map picks, the cancelled one included; the find pick adds none.
    EXPECT_EQ(g_pick_zooms, (std::vector<std::uint8_t>{18, 18}));
    finish();
    EXPECT_EQ(g_restart, block({a_, b_, market, pier, dest_}));
}

TEST_F(Vias, BestOrderNeedsThreeRowsUnlessTheDestinationMayMove) {
    g_ahead = {0xFFFF, a_, 0xFFFF}; // one via and the destination
    const struct {
        int answer;
        bool changed;
    } cases[] = {{IDNO, false}, {IDYES, true}};
    // With only two rows there is nothing to reorder while the destination stays last, so the
    // outcome hangs on the answer: No leaves the list as it was, Yes lets the destination move.
    for (const auto &c : cases) {
        gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &) {
            ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(c.answer), 0);
        });
        open_dlg();
        command(ROUTE_VIAS_BEST_ORDER);
        EXPECT_EQ(changed(), c.changed) << c.answer;
        std::vector<std::uint16_t> now = rows();
        // Both sides are sorted because the order is up to the calculation; what counts is that
        // neither place is lost or doubled.
        std::sort(now.begin(), now.end());
        std::vector<std::uint16_t> both = {a_, dest_};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(now, both) << c.answer;
        // Closed within the round, as the responder refers to this round's case.
        close_dlg();
    }
}

// ---------------------------------------------------------------------------------------------
// Saved-route details

TEST_F(SavedRoutes, DetailsShowTheRouteAndSaveItsNameUnlessInUse) {
    // Slot 50 serves only as a workplace: each call overwrites it, copies it to a saved slot and
    // sets that slot's name explicitly. The index returned is the saved slot's.
    const auto saved = [](const char *name) {
        auto rec = std::make_unique<udb_rte_rec>();
        std::snprintf(rec->name, sizeof rec->name, "%s", name);
        rec->count = 2;
        rec->vias[0] = user_wpt((std::string(name) + "1").c_str());
        rec->vias[1] = user_wpt((std::string(name) + "2").c_str());
        rec->distance = 12300;
        rec->time = 3 * 3600 + 5 * 60;
        EXPECT_EQ(udb_rte_put(64, 50, rec.get()), UDB_OK);
        std::uint8_t index = UDB_RTE_NONE;
        EXPECT_EQ(udb_rte_copy_to_srte(50, &index), UDB_OK);
        char copied[UDB_RTE_NAME_LEN + 1] = {};
        std::snprintf(copied, sizeof copied, "%s", name);
        EXPECT_EQ(udb_rte_put(66, index, copied), UDB_OK);
        return index;
    };
    const std::uint8_t harbour = saved("Harbour");
    saved("Coast");
    std::vector<std::u16string> asked;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &c) {
        asked.push_back(c.text);
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    std::unique_ptr<CRouteSaveDtlsDlg> details;
    INT_PTR result = 0;
    bool done = false;
    // The details are not the screen type of this fixture, and one case below closes while
    // opening, which open_with would report as a failure. The test therefore runs them itself and
    // checks `done` each time.
    const auto open = [&](std::uint8_t route) {
        done = false;
        ui_.run([&, route] {
            details = std::make_unique<CRouteSaveDtlsDlg>(main_.get());
            result = details->Edit(route);
            done = true;
        });
        ui_.settle();
    };
    const auto text = [&](int id) {
        CString t;
        ui_.call([&] { details->GetDlgItemText(id, t); });
        return std::u16string(t.GetString());
    };
    open(harbour);
    ASSERT_FALSE(done);
    EXPECT_EQ(text(ROUTE_DTLS_NAME), u"Harbour");
    EXPECT_EQ(text(ROUTE_DTLS_DISTANCE), u"7.6 mi");
    // 3 x 3600 + 5 x 60 seconds, shown as hours and minutes with two digits each.
    EXPECT_EQ(text(ROUTE_DTLS_TIME), u"03:05");
    EXPECT_EQ(text(ROUTE_DTLS_VIAS), u"2");
    EXPECT_GOLDEN("route_saved_details", ui_.screen());
    const auto save_as = [&](const char16_t *name) {
        ui_.run([&, name] {
            details->SetDlgItemText(ROUTE_DTLS_NAME, name);
            details->SendMessage(WM_COMMAND, ROUTE_DTLS_SAVE, 0);
        });
        ui_.settle();
    };
    // The name belongs to the other saved route, so the save is refused and the details stay open
    // for another try.
    save_as(u"Coast");
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"That Route Name is Already Used"}));
    EXPECT_FALSE(done);
    save_as(u"Marina");
    ASSERT_TRUE(done);
    EXPECT_EQ(result, 1);
    char name[UDB_RTE_NAME_LEN + 1] = {};
    // Read by the slot index, so the check holds even if the new name changes the order of the
    // list.
    udb_rte_get(85, harbour, name);
    EXPECT_STREQ(name, "Marina");
    ui_.call([&] { details.reset(); });
    // A route that cannot be read says so and closes.
    asked.clear();
    // Two routes have been saved and slot 49 is not one of them, so it cannot be read.
    open(49);
    ASSERT_TRUE(done);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"Could not load route information"}));
    ui_.call([&] { details.reset(); });
}

TEST_F(SavedRoutes, ActivatingFromTheDetailsClosesTheListToo) {
    auto rec = std::make_unique<udb_rte_rec>();
    std::snprintf(rec->name, sizeof rec->name, "%s", "Harbour");
    rec->count = 2;
    rec->vias[0] = user_wpt("Quay");
    rec->vias[1] = user_wpt("Lighthouse");
    ASSERT_EQ(udb_rte_put(64, 50, rec.get()), UDB_OK);
    std::uint8_t saved = UDB_RTE_NONE;
    ASSERT_EQ(udb_rte_copy_to_srte(50, &saved), UDB_OK);
    open_dlg();
    ui_.call([this] {
        // Selecting a row from code sends no notification, so the handler is called directly to
        // make the list take note of the route.
        dlg_->List().SetCurSel(0);
        dlg_->OnSelChange();
    });
    // The details open over the list; their Activate is answered Yes.
    gwe::set_message_box_responder(
        [](HWND box, const gwe::MessageBoxCall &) { ::PostMessageW(box, WM_COMMAND, IDYES, 0); });
    // The command opens the details in a modal loop of their own. It is posted so that this call
    // returns at once.
    ui_.run([this] { dlg_->PostMessage(WM_COMMAND, ROUTE_CMD_EDIT, 0); });
    ui_.settle();
    ui_.call([] {
        // The list gives the test no pointer to the details, but as the newest modal window they
        // are in the foreground.
        HWND top = ::GetForegroundWindow();
        ::PostMessageW(top, WM_COMMAND, ROUTE_DTLS_ACTIVATE, 0);
    });
    ui_.settle();
    ASSERT_TRUE(dlg_done_);
    // The list ends by itself with the same result the details gave, so its caller sees that a
    // route was activated.
    EXPECT_EQ(dlg_result_, 1);
}

// ---------------------------------------------------------------------------------------------
// Avoided areas and roads

// What the details screens of both kinds share in their tests: the messages they show (answered
// with `answer_`), and the controls.
template <class Screen> class AvoidTest : public ScreenTest<Screen> {
protected:
    using Base = ScreenTest<Screen>;
    void SetUp() override {
        Base::SetUp();
        // The screens' maps draw on a page of the map manager.
        mpm_init();
        mpm_start();
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        // The map manager starts up on its own time. The screens hold a map, so none is opened
        // before it is ready and idle.
        ASSERT_TRUE(tessel::test::wait_until([] { return mpm_main_ready() && mpm_main_idle(); }));
        // Each test starts from an empty store, which is why the first area or road always has
        // index 0.
        avoid_init();
        udb_rte_start();
        // A day well inside the pickers' years: 16 December 2026, 10:00.
        SYSTEMTIME now{};
        now.wYear = 2026;
        now.wMonth = 12;
        now.wDay = 16;
        now.wHour = 10;
        ASSERT_TRUE(SetSystemTime(&now));
        // The answer is read when a box appears, not when the responder is installed, so a test
        // can change `answer_` between two boxes.
        gwe::set_message_box_responder([this](HWND box, const gwe::MessageBoxCall &c) {
            asked_.push_back(c.text);
            ::PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(answer_), 0);
        });
    }
    void TearDown() override {
        // The members of the base have to be reached through `this` because the base depends on
        // the template argument. The screen goes before the map manager stops, as its map field
        // draws on it.
        this->close_dlg();
        // The name edit brings the input panel up; the next test starts without it.
        this->ui_.call([] { SipShowIM(SIPF_OFF); });
        this->ui_.settle();
        mpm_stop();
        Base::TearDown();
        // The calculation flag and the avoidances are global and would otherwise be seen by the
        // next test.
        route_avoid_calc_set(false);
        avoid_init();
    }
    void command(UINT id) {
        this->ui_.run([this, id] { this->dlg_->SendMessage(WM_COMMAND, id, 0); });
        this->ui_.settle();
    }
    std::u16string text(int id) {
        CString t;
        this->ui_.call([&] { this->dlg_->GetDlgItemText(id, t); });
        return t.GetString();
    }
    bool enabled(int id) {
        bool on = false;
        this->ui_.call([&] { on = this->dlg_->GetDlgItem(id)->IsWindowEnabled() != FALSE; });
        return on;
    }
    // The Enable or Disable item's text.
    std::u16string switch_text() {
        char16_t buf[32] = {};
        this->ui_.call([&] {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_TYPE;
            // The buffer holds 32 characters and 31 are offered, so the text always ends in a
            // zero. The item is looked up by its command in the first submenu.
            info.dwTypeData = buf;
            info.cch = 31;
            ::GetMenuItemInfoW(::GetSubMenu(this->dlg_->CommandMenu(), 0), AVOID_DTLS_CMD_ENABLE,
                               FALSE, &info);
        });
        return buf;
    }
    // Checks "Expire on" and picks the day `days` after today.
    void expire_in(int days) {
        utl_time now = 0;
        ASSERT_TRUE(CAvoidDtlsDlg::Now(&now));
        // A negative count gives a day in the past. The moment is then turned into a calendar date
        // for the display, as the picker takes year, month and day and no time.
        const utl_time t = now + static_cast<utl_time>(days * 86400);
        utl_date d{};
        utl_cnvt_run(UTL_CNVT_DATE, &d, &t, UTL_TO_DISPLAY);
        this->ui_.call([&] {
            this->dlg_->CheckDlgButton(AVOID_DTLS_EXPIRES, BST_CHECKED);
            SYSTEMTIME st{};
            st.wYear = d.year;
            st.wMonth = d.month;
            st.wDay = d.day;
            this->dlg_->SendDlgItemMessage(AVOID_DTLS_DATE, DTM_SETSYSTEMTIME, GDT_VALID,
                                           reinterpret_cast<LPARAM>(&st));
        });
    }
    // The screen above its map (whose drawing has a timing of its own), the input panel down.
    host::Image above_map() {
        this->ui_.call([] { SipShowIM(SIPF_OFF); });
        this->ui_.settle();
        int top = 0;
        this->ui_.call([&] {
            CRect r;
            // The rectangle is in screen coordinates like the picture it crops, so its top edge
            // can be used as it is.
            this->dlg_->MapField()->GetWindowRect(&r);
            top = r.top;
        });
        return golden::crop(this->ui_.screen(), 0, 0, 240, top);
    }
    static utl_time day_start_in(int days) {
        utl_time now = 0;
        CAvoidDtlsDlg::Now(&now);
        const utl_time t = now + static_cast<utl_time>(days * 86400);
        // Takes off the part of the day already gone: at 10:00 that is 36000 seconds. A picked day
        // is stored as its first second, so this is the expiry to expect.
        return t - t % 86400;
    }
    // The park between four streets.
    avoid_area_item park() const {
        // Node j gives the north and east edges and node n the south and west ones. The order of
        // the four values must follow the fields of avoid_area_item.
        const auto ne = town_.node('j');
        const auto sw = town_.node('n');
        return {ne.lat, ne.lon, sw.lat, sw.lon};
    }
    std::vector<std::u16string> asked_;
    int answer_ = IDOK;
    // Where the places are: a few streets.
    const tessel::scene::AsciiMap town_ = tessel::scene::town_streets();
};

using AvoidArea = AvoidTest<CAreaAvoidDtlsDlg>;

TEST_F(AvoidArea, ANewAreaIsStoredAsItOpensAndKeptOnCancel) {
    open_with([this] { return std::make_unique<CAreaAvoidDtlsDlg>(0, main_.get(), park()); });
    // The area is in the store before OK is pressed. Cancel further down drops later edits but
    // does not take it out again; that is left to Delete.
    ASSERT_EQ(avoid_area_count(), 1);
    const avoid_area_rec *rec = nullptr;
    ASSERT_EQ(avoid_area_get(0, &rec), AVOID_OK);
    EXPECT_EQ(rec->rect.north, park().north);
    EXPECT_EQ(text(AVOID_DTLS_NAME), u"Avoid Area 000");
    // Never expiring: the box cleared and the day not to be picked.
    EXPECT_EQ(text(AVOID_DTLS_EXPIRES), u"Expire on");
    EXPECT_TRUE(enabled(AVOID_DTLS_NAME));
    EXPECT_FALSE(enabled(AVOID_DTLS_DATE));
    EXPECT_EQ(switch_text(), u"Disable");
    EXPECT_GOLDEN("route_avoid_area", above_map());

    command(IDCANCEL);
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDCANCEL);
    EXPECT_EQ(avoid_area_count(), 1);
    // Opened again, Delete asks and removes it.
    answer_ = IDYES;
    // Without a rectangle the constructor opens the stored area at this index instead of adding
    // one.
    open_with([this] { return std::make_unique<CAreaAvoidDtlsDlg>(0, main_.get()); });
    command(AVOID_DTLS_CMD_DELETE);
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDOK);
    EXPECT_EQ(asked_.back(), u"Are you sure you want to delete the avoid area?");
    EXPECT_EQ(avoid_area_count(), 0);
}

TEST_F(AvoidArea, EveryToggleTurnsTheResultOfOk) {
    const avoid_area_item area = park();
    ASSERT_EQ(avoid_area_add(&area), AVOID_OK);
    const struct {
        // Each toggle turns the result round, so an even number ends as if nothing had changed:
        // IDCANCEL for an existing area. The menu item names what the next press would do, hence
        // "Enable" once the area is disabled.
        int toggles;
        INT_PTR result;
        std::uint8_t enabled;
        const char16_t *item;
    } cases[] = {
        {0, IDCANCEL, 1, u"Disable"}, {1, IDOK, 0, u"Enable"}, {2, IDCANCEL, 1, u"Disable"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.toggles);
        // The round with one toggle leaves the area disabled, so it is enabled again before each
        // round starts.
        ASSERT_EQ(avoid_area_enable(0, 1), AVOID_OK);
        open_with([this] { return std::make_unique<CAreaAvoidDtlsDlg>(0, main_.get()); });
        for (int i = 0; i < c.toggles; ++i)
            command(AVOID_DTLS_CMD_ENABLE);
        EXPECT_EQ(switch_text(), c.item);
        command(IDOK);
        ASSERT_TRUE(dlg_done_);
        EXPECT_EQ(dlg_result_, c.result);
        const avoid_area_rec *rec = nullptr;
        ASSERT_EQ(avoid_area_get(0, &rec), AVOID_OK);
        EXPECT_EQ(rec->enabled, c.enabled);
    }
}

TEST_F(AvoidArea, TodayIsRefusedAndTomorrowTaken) {
    const avoid_area_item area = park();
    ASSERT_EQ(avoid_area_add(&area), AVOID_OK);
    open_with([this] { return std::make_unique<CAreaAvoidDtlsDlg>(0, main_.get()); });
    // Typed once, before the refused OK. The name must survive the refusal and be stored with the
    // second attempt.
    ui_.call([this] { dlg_->SetDlgItemText(AVOID_DTLS_NAME, u"Market day"); });
    expire_in(0);
    command(IDOK);
    EXPECT_FALSE(dlg_done_);
    EXPECT_EQ(asked_,
              (std::vector<std::u16string>{u"Please select a date beyond the current date."}));
    const avoid_area_rec *rec = nullptr;
    ASSERT_EQ(avoid_area_get(0, &rec), AVOID_OK);
    // A refused date must leave the stored record as it was, still without an expiry.
    EXPECT_EQ(rec->expiry, AVOID_NEVER);
    expire_in(1);
    command(IDOK);
    ASSERT_TRUE(dlg_done_);
    ASSERT_EQ(avoid_area_get(0, &rec), AVOID_OK);
    // The day is stored as its beginning and not as the moment of picking, so the hour at which
    // the test runs has no part in it.
    EXPECT_EQ(rec->expiry, day_start_in(1));
    EXPECT_STREQ(rec->name, "Market day");
    // Opened again the box is checked on that day.
    open_with([this] { return std::make_unique<CAreaAvoidDtlsDlg>(0, main_.get()); });
    ui_.call([this] {
        EXPECT_EQ(dlg_->IsDlgButtonChecked(AVOID_DTLS_EXPIRES), BST_CHECKED);
        EXPECT_EQ(dlg_->GetExpiry(), day_start_in(1));
    });
    EXPECT_TRUE(enabled(AVOID_DTLS_DATE));
}

using AvoidRoad = AvoidTest<CRouteAvoidDtlsDlg>;

// A waypoint on a road of a map (each on a road of its own): what a road avoidance is made of.
std::uint16_t road_point(const tessel::mapimg::StreamPoint &at) {
    // Counts up over the whole run of the program, so no two points ever share a road number, not
    // even across tests. The shown name is the same for all.
    static std::uint32_t road = 0x1000;
    const std::uint16_t idx = tessel::test::standin::road_position_waypoint(
        0x80020000, ++road, {at.lat, at.lon}, "Oak Ave");
    EXPECT_NE(idx, 0xFFFF);
    return idx;
}

TEST_F(AvoidRoad, ANewAvoidanceWaitsForItsCalculationAndShowsItsErrors) {
    const std::uint16_t ends[] = {user_wpt("Quay"), user_wpt("Lighthouse")};
    // Builds a new avoidance from two end points; an existing one is opened without them. The
    // array is captured by reference, which works because it lives as long as the test.
    const auto open_new = [this, &ends] {
        open_with([this, &ends] {
            return std::make_unique<CRouteAvoidDtlsDlg>(0, main_.get(), ends, 2);
        });
    };
    const struct {
        // The status that comes with the event for the finished calculation. Each value from 1 to
        // 4 has its own text; 0 reports success, but there is no usable route behind it here.
        std::uint8_t status;
        const char16_t *text;
    } cases[] = {
        {1, u"Route Calculation Error:\nNo roads near starting point."},
        {2, u"Route Calculation Error:\nNo roads near destination."},
        {3, u"Route Calculation Error:\nNot enough memory available."},
        {4, u"Route Calculation Error."},
        // Route 52 holds no road: nothing can be avoided.
        {0, u"Invalid Avoid Road"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        asked_.clear();
        open_new();
        EXPECT_FALSE(enabled(AVOID_DTLS_NAME));
        // The calculation does not start with the screen but after a delay. Until then the flag is
        // down, and the name cannot be edited because there is no avoidance to name yet.
        EXPECT_FALSE(route_avoid_calc_active());
        ui_.advance(ROUTE_AVOID_CALC_DELAY_MS);
        EXPECT_TRUE(route_avoid_calc_active());
        // A status outside the list is passed over.
        ui_.call([] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_CALC_DONE, 9); });
        ui_.settle();
        EXPECT_FALSE(dlg_done_);
        EXPECT_TRUE(asked_.empty());
        ui_.advance(ROUTE_AVOID_CALC_DELAY_MS);
        ui_.call([&c] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_CALC_DONE, c.status); });
        ui_.settle();
        ASSERT_TRUE(dlg_done_);
        EXPECT_EQ(dlg_result_, IDCANCEL);
        EXPECT_EQ(asked_, (std::vector<std::u16string>{c.text}));
        EXPECT_FALSE(route_avoid_calc_active());
        // A failed calculation closes the screen and must leave nothing in the store.
        EXPECT_EQ(avoid_road_count(), 0);
    }
    // Left before the calculation ends, the screen leaves the flag down behind it.
    open_new();
    ui_.advance(ROUTE_AVOID_CALC_DELAY_MS);
    ASSERT_TRUE(route_avoid_calc_active());
    // Leaving has to clear the flag itself, as no event will come to do it.
    command(IDCANCEL);
    ASSERT_TRUE(dlg_done_);
    EXPECT_FALSE(route_avoid_calc_active());
}

TEST_F(AvoidRoad, AFullListEndsItAndALongRouteIsCut) {
    // Route 52 along Oak Ave, twice over the avoidance's 150 pieces for the long one.
    const auto route_of = [this](int points) {
        auto rec = std::make_unique<udb_rte_rec>();
        rec->track = 255;
        rec->count = static_cast<std::uint16_t>(points);
        // Indexing the literal by i % 3 walks the nodes d, e, f over and over, each time as a new
        // waypoint with a road number of its own.
        for (int i = 0; i < points; ++i)
            rec->vias[i] = road_point(town_.node("def"[i % 3]));
        EXPECT_EQ(udb_rte_put(64, ROUTE_AVOID_ROUTE, rec.get()), UDB_OK);
        return std::vector<std::uint16_t>{rec->vias[0], rec->vias[points - 1]};
    };
    const struct {
        const char *name;
        // 152 points make 151 legs, just past the limit of 150. The other case needs only a short
        // route, as the store is already full.
        int points, stored_before;
        const char16_t *text;
        bool stays;
    } cases[] = {
        {"cut to 150 pieces", 152, 0, u"Avoid was truncated.", true},
        {"no room left", 3, AVOID_MAX, u"Could not save avoid road", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the round before has stored, so the count at the end belongs to this round.
        avoid_init();
        asked_.clear();
        const std::vector<std::uint16_t> ends = route_of(c.points);
        for (int i = 0; i < c.stored_before; ++i)
            ASSERT_EQ(avoid_road_add_rte(ROUTE_AVOID_ROUTE), AVOID_OK);
        open_with([this, &ends] {
            return std::make_unique<CRouteAvoidDtlsDlg>(0, main_.get(), ends.data(), 2);
        });
        ui_.advance(ROUTE_AVOID_CALC_DELAY_MS);
        ui_.call([] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_CALC_DONE, 0); });
        ui_.settle();
        EXPECT_EQ(asked_, (std::vector<std::u16string>{c.text}));
        // A cut avoidance is still stored and can be edited, so the screen stays. With no room
        // there is nothing to show, and it closes.
        EXPECT_EQ(dlg_done_, !c.stays);
        EXPECT_EQ(avoid_road_count(), c.stays ? 1 : AVOID_MAX);
        close_dlg();
    }
}

TEST_F(AvoidRoad, TheCalculatedRouteBecomesTheAvoidance) {
    auto rec = std::make_unique<udb_rte_rec>();
    rec->track = 255;
    rec->count = 3;
    // Along Oak Ave.
    for (int i = 0; i < 3; ++i)
        rec->vias[i] = road_point(town_.node("def"[i]));
    ASSERT_EQ(udb_rte_put(64, ROUTE_AVOID_ROUTE, rec.get()), UDB_OK);
    // The first and last point of the stored route, so the ends given to the screen match what the
    // calculation seems to have found.
    const std::uint16_t ends[] = {rec->vias[0], rec->vias[2]};
    open_with(
        [this, &ends] { return std::make_unique<CRouteAvoidDtlsDlg>(0, main_.get(), ends, 2); });
    ui_.advance(ROUTE_AVOID_CALC_DELAY_MS);
    ui_.call([] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_CALC_DONE, 0); });
    ui_.settle();
    ASSERT_FALSE(dlg_done_);
    EXPECT_TRUE(asked_.empty());
    ASSERT_EQ(avoid_road_count(), 1);
    // Now the screen has an avoidance in the store behind it, which is what lets the name be
    // edited.
    ui_.call([this] { EXPECT_TRUE(dlg_->IsBuilt()); });
    EXPECT_TRUE(enabled(AVOID_DTLS_NAME));
    // The default name joins the road names at the two ends, which happen to be the same here.
    EXPECT_EQ(text(AVOID_DTLS_NAME), u"Oak Ave to Oak Ave");
    EXPECT_GOLDEN("route_avoid_road", above_map());
    // New, so OK would end with IDOK; one Disable turns that round.
    command(AVOID_DTLS_CMD_ENABLE);
    EXPECT_EQ(switch_text(), u"Enable");
    command(IDOK);
    ASSERT_TRUE(dlg_done_);
    EXPECT_EQ(dlg_result_, IDCANCEL);
    const avoid_road_rec *stored = nullptr;
    ASSERT_EQ(avoid_road_get(0, &stored), AVOID_OK);
    // IDCANCEL as a result does not mean that the change was dropped: OK was pressed, and the
    // stored road is disabled.
    EXPECT_EQ(stored->enabled, 0);
    // An existing avoidance opens built; a picked yesterday is refused.
    open_with([this] { return std::make_unique<CRouteAvoidDtlsDlg>(0, main_.get()); });
    ui_.call([this] { EXPECT_TRUE(dlg_->IsBuilt()); });
    // Yesterday is refused with the same text as today is for areas: the date has to lie after the
    // current day.
    expire_in(-1);
    command(IDOK);
    EXPECT_FALSE(dlg_done_);
    EXPECT_EQ(asked_.back(), u"Please select a date beyond the current date.");
}

} // namespace
