// The routes menu: which commands each navigation state offers, the header naming the place
// selected on the map, and what a tap, a page cycle and a route change do to the open menu.

#include "MapView.h"
#include "RouteLauncher.h"
#include "Tessel.h"

#include "CDP/CDP_EventSubject.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_arte.h"
#include "CDP/cdp_utl_text.h"
#include "DBM/dbm.h"
#include "FNT/fnt.h"
#include "NAV/nav_int.h"
#include "GFX/gfx.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"

#include "commctrl/commctrl.h"
#include "support/engine/engine.h"
#include "support/golden.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/ui/ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace sd = tessel::test::standin;
using tessel::test::Ui;

// The texts of a menu, one per line.
std::string texts(const CDP_IconItem *items, std::uint8_t n) {
    std::string out;
    for (std::uint8_t i = 0; i < n; ++i)
        out.append(txt_get(items[i].text)).append("|");
    return out;
}

std::string menu_of(const CRouteMenuState &s) {
    CDP_IconItem items[ROUTE_LAUNCHER_MAX_ITEMS];
    const std::uint8_t n = CRouteLauncher::MenuFor(s, items);
    return texts(items, n);
}

class RouteMenuTable : public ::testing::Test {
protected:
    void SetUp() override { txt_init(); }
};

TEST_F(RouteMenuTable, CommandsByNavigationState) {
    CRouteMenuState idle; // no route, no home, nothing waiting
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
    calculating.detours = 0;
    calculating.turns = false;
    CRouteMenuState off_road = road;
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
    last_via.cur_via = 1501;
    last_via.detours = 0;
    last_via.turns = false;

    const struct {
        const char *name;
        CRouteMenuState state;
        const char *menu;
    } cases[] = {
        {"idle", idle,
         "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|"},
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
    for (const auto &c : cases)
        EXPECT_EQ(menu_of(c.state), c.menu) << c.name;

    // The header's command needs a selection; the menu never lists it.
    EXPECT_FALSE(CRouteLauncher::IsCommandAvailable(idle, ROUTE_CMD_TO_SELECTION));
    CRouteMenuState selected = idle;
    selected.selection = 12;
    EXPECT_TRUE(CRouteLauncher::IsCommandAvailable(selected, ROUTE_CMD_TO_SELECTION));
    EXPECT_EQ(menu_of(selected), menu_of(idle));
}

// ---------------------------------------------------------------------------------------------
// The open menu

// The map view's stand-in: it records what the menu posts to it.
class Parent : public CWnd {
public:
    Parent() {
        CreateEx(0, AfxRegisterWndClass(0), u"parent", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320,
                 nullptr, nullptr);
    }
    ~Parent() override { DestroyWindow(); }
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_COMMAND || (msg >= WM_APP && msg < WM_APP + 64))
            posted.push_back({msg, w});
        return CWnd::WindowProc(msg, w, l);
    }
    struct Message {
        UINT msg;
        WPARAM w;
        bool operator==(const Message &) const = default;
    };
    std::vector<Message> posted;
};

class RouteMenu : public ::testing::Test {
protected:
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
            app_.m_pMainWnd = main_.get();
        });
    }
    void TearDown() override {
        close();
        ui_.call([this] {
            app_.m_pMainWnd = nullptr;
            main_.reset();
        });
        gfx_term();
        settings_.reset();
    }
    void open(std::uint16_t selection) {
        ui_.run([this, selection] {
            menu_ = std::make_unique<CRouteLauncher>(main_.get(), selection);
            result_ = menu_->DoModal();
            done_ = true;
        });
        ui_.settle();
        ASSERT_FALSE(done_);
    }
    void close() {
        if (menu_ && !done_) {
            ui_.call([this] { menu_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        ui_.call([this] { menu_.reset(); });
    }
    static dbm_wpt_idx user_wpt(const char *name) {
        udb_wpt_rec w{};
        w.symbol = 26;
        w.altitude = 1e25f;
        w.pos = {0x1000, 0x2000};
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
    void broadcast(CDP_EventCode code) {
        ui_.call([code] { CDP_EventSubject::Get()->Broadcast(code, 0); });
        ui_.settle();
    }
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

TEST_F(RouteMenu, WithoutRouteOrSelectionTheIconsFillTheScreen) {
    open(0xFFFF);
    EXPECT_EQ(shown(), "New|Set Home Waypoint|Route Preferences|Avoidance|Saved Routes|Speak|");
    ui_.call([&] {
        EXPECT_FALSE(menu_->GetDlgItem(ROUTE_LAUNCHER_SELECTION)->IsWindowVisible());
        RECT list{}, client{};
        menu_->GetDlgItem(ROUTE_LAUNCHER_LIST)->GetWindowRect(&list);
        menu_->ScreenToClient(&list);
        menu_->GetClientRect(&client);
        EXPECT_EQ(list.top, client.top);
        EXPECT_EQ(list.bottom, client.bottom);
    });
    EXPECT_GOLDEN("route_menu_no_route", ui_.screen());
}

TEST_F(RouteMenu, HeaderNamesTheSelectionAndRoutesThere) {
    road_route();
    const dbm_wpt_idx wpt = user_wpt("Museum & Wharf Warehouse");
    open(wpt);
    ui_.call([&] {
        CWnd *sel = menu_->GetDlgItem(ROUTE_LAUNCHER_SELECTION);
        EXPECT_TRUE(sel->IsWindowVisible());
        CString text;
        sel->GetWindowText(text);
        const std::u16string t(text.GetString());
        EXPECT_EQ(t.rfind(u"...") + 3, t.size()) << "cut to fit";
        EXPECT_EQ(t.substr(0, 10), u"Museum && ");
        EXPECT_NE(t[t.size() - 4], u' ');
        CString caption;
        menu_->GetDlgItem(ROUTE_LAUNCHER_CAPTION)->GetWindowText(caption);
        EXPECT_EQ(std::u16string(caption.GetString()), u"Route to");
        RECT list{}, header{};
        menu_->GetDlgItem(ROUTE_LAUNCHER_LIST)->GetWindowRect(&list);
        sel->GetWindowRect(&header);
        EXPECT_EQ(list.top, header.bottom + 3);
    });
    EXPECT_GOLDEN("route_menu_route_header", ui_.screen());
}

TEST_F(RouteMenu, HeaderTextKeepsAmpersandsAndCutsWithoutASpaceBeforeTheDots) {
    ui_.call([] {
        HDC dc = CreateCompatibleDC(nullptr);
        const auto fit = [dc](const char16_t *name, int width) {
            return std::u16string(CRouteLauncher::FitHeaderText(dc, CString(name), width));
        };
        SIZE dots{}, word{};
        GetTextExtentPoint32W(dc, u"...", 3, &dots);
        GetTextExtentPoint32W(dc, u"Fish", 4, &word);
        EXPECT_EQ(fit(u"Fish & Chips", 1000), u"Fish && Chips");
        // Room for "Fish " and the dots: the space goes.
        EXPECT_EQ(fit(u"Fish Market", word.cx + dots.cx + 2), u"Fish...");
        EXPECT_EQ(fit(u"Fish&Chips", word.cx + dots.cx + 1), u"Fish...");
        DeleteDC(dc);
    });
}

TEST_F(RouteMenu, ATapClosesTheMenuThenAsksTheMapView) {
    open(0xFFFF);
    // "New" is the first icon.
    ui_.call([&] {
        menu_->SendMessage(WM_APP + 21, 0, 0);
        menu_->SendMessage(WM_APP + 21, 0, 99); // past the items: nothing
    });
    ui_.settle();
    EXPECT_TRUE(done_);
    ASSERT_FALSE(main_->posted.empty());
    EXPECT_EQ(main_->posted.front(), (Parent::Message{WM_COMMAND, ID_MAP_NEW_ROUTE}));
    EXPECT_EQ(main_->posted.size(), 1u);
}

TEST_F(RouteMenu, ATapOnTheIconChoosesIt) {
    open(0xFFFF);
    // The list's first cell (no header above it): "New".
    POINT p{30, 20};
    ui_.call([&] { menu_->ClientToScreen(&p); });
    ui_.tap(p.x, p.y);
    ui_.settle();
    EXPECT_TRUE(done_);
    ASSERT_EQ(main_->posted.size(), 1u);
    EXPECT_EQ(main_->posted.front(), (Parent::Message{WM_COMMAND, ID_MAP_NEW_ROUTE}));
}

TEST_F(RouteMenu, PageCyclingEndsTheMenuTowardsTheNextPage) {
    const struct {
        WPARAM direction;
        Parent::Message expected;
    } cases[] = {{1, {WM_MAP_TRIP, 0}}, {0, {WM_COMMAND, ID_MAP_FIND}}};
    for (const auto &c : cases) {
        main_->posted.clear();
        done_ = false;
        open(0xFFFF);
        ui_.call([&] { menu_->SendMessage(ST_WM_NEXT_PAGE, c.direction); });
        ui_.settle();
        EXPECT_TRUE(done_);
        EXPECT_EQ(result_, IDOK);
        ASSERT_EQ(main_->posted.size(), 1u) << c.direction;
        EXPECT_EQ(main_->posted.front(), c.expected) << c.direction;
        close();
    }
}

TEST_F(RouteMenu, ARouteChangeRebuildsTheOpenMenu) {
    open(0xFFFF);
    EXPECT_EQ(shown().find("Stop Navigation"), std::string::npos);
    road_route();
    broadcast(CDP_EVT_FIX_STATE); // not one of the menu's events
    EXPECT_EQ(shown().find("Stop Navigation"), std::string::npos);
    broadcast(CDP_EVT_ROUTE_CHANGED);
    EXPECT_NE(shown().find("Stop Navigation"), std::string::npos);
}

} // namespace
