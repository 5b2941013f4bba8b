// A route in the running program: a tap on a street of Monaco, "Location Information", the
// question with the street's name answered "Yes", the Route Preference dialog answered "Faster
// Time", and the calculated route followed along the streets and drawn on the map.

#include "program.h"

#include "DetourDistanceDlg.h"
#include "MapView.h"
#include "RouteLauncher.h"
#include "RouteManeuverListDlg.h"
#include "RouteViasDlg.h"
#include "TurnPopupDlg.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_NavTextField.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_TurnPopupIntf.h"
#include "CDP/CDP_ValueField.h"
#include "CDP/cdp_app.h"
#include "CDP/cdp_arte.h"
#include "DBM/dbm.h"
#include "MPM/mpm.h"
#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "gwe/dialog.h"
#include "support/golden.h"
#include "support/wait_until.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using shelltest::let_map_settle;
using shelltest::logged_phrases;
using shelltest::map_idle;
using shelltest::Program;
using shelltest::route_to_pointer;
using shelltest::show_vehicle_streets;

namespace {

// From the start of the program to the route to a tapped street being followed: "Route to It"
// on the pointer's location, "Faster Time" as the preference, the simulator's question answered No,
// with the "Next Turn Pop-up" setting given; *asked_to_simulate tells whether the question came.
void route_to_tapped_street(Program &p, bool *asked_to_simulate, bool preference_golden,
                            std::uint8_t turn_popup) {
    ASSERT_TRUE(p.wait_started());
    p.ui.call([turn_popup] { cdp_set_turn_popup(turn_popup); });
    // The vehicle stands where the route begins: matching, which places a vehicle on a road only
    // once it moves, is off, so that guidance takes the standing vehicle as on the route's roads.
    mmp_set_matching(false);
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    for (int i = 0; i < 21; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
        EXPECT_TRUE(map_idle());
    }
    let_map_settle(p);
    // A street north-east of the vehicle, at a scale where the streets are drawn.
    p.ui.tap(170, 110);
    let_map_settle(p);

    // "Route to It" on the pointer's location; the simulator's question after the calculation is
    // answered No: the vehicle stays where the route starts.
    *asked_to_simulate = false;
    gwe::set_message_box_responder([=](HWND box, const gwe::MessageBoxCall &call) {
        const bool simulate = call.text.find(u"simulate") != std::u16string::npos;
        *asked_to_simulate = *asked_to_simulate || simulate;
        ::PostMessageW(box, WM_COMMAND, simulate ? IDNO : IDYES, 0);
    });
    ASSERT_TRUE(route_to_pointer(p));

    // "Ask Me My Preference" is on: the preference is asked before the route is calculated.
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    // The dialog alone: the map behind it may still be moving to the pointer.
    RECT dialog{};
    ::GetWindowRect(preference, &dialog);
    if (preference_golden) {
        EXPECT_GOLDEN(
            "program_route_preference",
            golden::crop(p.ui.screen(), dialog.left, dialog.top, dialog.right, dialog.bottom));
    }
    RECT list{};
    ::GetWindowRect(GetDlgItem(preference, 1283), &list);
    p.ui.tap(list.left + 40, list.top + 8); // the first row, "Faster Time"
    p.ui.settle();
    EXPECT_FALSE(::IsWindow(preference));

    // The route from the vehicle: calculated, stored as route 50 with road points, followed.
    const auto road_points = [] {
        std::uint16_t count = 0;
        if (udb_rte_get(87, UDB_RTE_ACTIVE, &count) != UDB_OK)
            return 0;
        int roads = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint16_t io[2] = {i, 0xFFFF};
            if (udb_rte_get(86, UDB_RTE_ACTIVE, io) == UDB_OK && dbm_wpt_get_kind(io[1]) == 10)
                ++roads;
        }
        return roads;
    };
    // The calculation runs on its own thread: the clock moves until it is done, in real time,
    // however loaded the machine.
    ASSERT_TRUE(tessel::test::wait_until(
        [&] { return nav_get_rte_kind() == 4 && road_points() >= 3; }, [&] { p.ui.advance(200); }));
    EXPECT_EQ(nav_get_rte_idx(), UDB_RTE_ACTIVE);
    // The simulator's question follows the calculation's end, which may come after the route is
    // followed: the route is only ready for the test once it has been answered.
    for (int i = 0; i < 300 && !*asked_to_simulate; ++i)
        p.ui.advance(200);
    EXPECT_TRUE(*asked_to_simulate);
    // Nor before guidance has placed the standing vehicle on it, past the route's start: until
    // then the vias ahead (the turns a detour lists, the route line drawn) begin at the start.
    EXPECT_TRUE(tessel::test::wait_until([] { return nav_road_get_next_via_ord() >= 1; },
                                         [&] { p.ui.advance(200); }));
}

// The route's line runs along the roads ahead: every via from the next one on that the map shows
// below the instruction has a pixel of the route colour within a few pixels of it.
void route_line_runs_through_the_vias_ahead(Program &p) {
    constexpr std::uint32_t kRouteColour = 0xF80000; // the route's red by day
    const host::Image screen = p.ui.screen();
    std::vector<CPoint> ahead;
    p.ui.call([&] {
        ASSERT_NE(g_main_map_field, nullptr);
        std::uint16_t count = 0;
        ASSERT_EQ(udb_rte_get(87, UDB_RTE_ACTIVE, &count), UDB_OK);
        const std::uint16_t next = nav_road_get_next_via_ord();
        ASSERT_LT(next, count);
        for (std::uint16_t i = next; i < count; ++i) {
            std::uint16_t io[2] = {i, 0xFFFF};
            utl_pos_sc pos{};
            ASSERT_EQ(udb_rte_get(86, UDB_RTE_ACTIVE, io), UDB_OK);
            ASSERT_EQ(dbm_wpt_get(11, io[1], &pos), 1);
            mpm_conv_rec conv{};
            conv.ne = conv.sw = pos;
            ASSERT_EQ(mpm_get(MPM_GET_CONVERT, MPM_PAGE_MAIN, &conv), MPM_OK);
            CPoint at(conv.field.x, conv.field.y);
            g_main_map_field->ClientToScreen(&at);
            ahead.push_back(at);
        }
    });
    const auto near_route_colour = [&](const CPoint &at) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int x = at.x + dx, y = at.y + dy;
                if (x >= 0 && y >= 0 && x < screen.width && y < screen.height &&
                    screen.at(x, y) == kRouteColour)
                    return true;
            }
        return false;
    };
    int shown = 0;
    for (const CPoint &at : ahead) {
        // Under the instruction banner and the button bar the map is hidden.
        if (at.x < 4 || at.x >= screen.width - 4 || at.y < 66 || at.y >= screen.height - 30)
            continue;
        ++shown;
        EXPECT_TRUE(near_route_colour(at)) << "no route line at " << at.x << "," << at.y;
    }
    EXPECT_GE(shown, 3) << "the route's vias ahead lie on the map";
}

} // namespace

TEST(Program, RouteToAStreetTappedOnTheMap) {
    Program p;
    // The map with the route is seen here; the turn pop-up over it has a test of its own.
    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, true, 0);
    if (::testing::Test::HasFatalFailure())
        return;
    p.ui.settle();
    gwe::set_message_box_responder({});
    EXPECT_TRUE(asked_to_simulate);
    show_vehicle_streets(p);
    let_map_settle(p);
    // The picture leaves out the strip: its arrival time is the clock plus the time to go, and the
    // clock moved for as long as the calculation took in real time (the strip's values are checked
    // below). Under the thread checker at load the map was once drawn before it was centred on the
    // vehicle; the address-checked and optimised runs compare it.
#if !defined(__SANITIZE_THREAD__)
    const host::Image screen = p.ui.screen();
    EXPECT_GOLDEN("program_route_to_street",
                  golden::crop(screen, 0, 62, screen.width, screen.height));
#endif
    route_line_runs_through_the_vias_ahead(p);

    // The strip shows the routing layout: the distance to the next turn as navigation gives it
    // for the maneuver being approached, and that maneuver's instruction (wrapped in its cell).
    p.ui.call([] {
        auto *view = static_cast<CMapView *>(CMainFrame::Instance()->MapView());
        CDP_MapDataFields *strip = view->GetMapField()->DataFields();
        ASSERT_NE(strip, nullptr);
        CDP_DataFieldLayout shown{};
        strip->GetLayout(&shown);
        ASSERT_EQ(shown.rows[0].count, 4);
        ASSERT_EQ(shown.rows[0].kind[1], 13);
        ASSERT_EQ(shown.rows[1].kind[0], CDP_DF_NEXT_TURN);
        const auto navigation_says = [] {
            float prev = 0, heading = 0, turn = 0, distance = 0;
            std::uint32_t time = 0;
            const std::uint16_t next = nav_road_get_next_via_ord();
            EXPECT_NE(next, NAV_NONE);
            EXPECT_TRUE(nav_road_get_mnvr_dist(next, &prev, &heading, &turn, &distance, &time));
            return distance;
        };
        const float before = navigation_says();
        strip->UpdateValues();
        const float after = navigation_says();
        const float cell = static_cast<CDP_ValueField *>(strip->CellField(0, 1))->GetValue();
        EXPECT_TRUE(cell == before || cell == after) << cell << " " << before << " " << after;
        EXPECT_LT(cell, CDP_VALUE_MISSING);
        std::string instruction =
            static_cast<CDP_NavTextField *>(strip->CellField(1, 0))->GetValueText();
        std::replace(instruction.begin(), instruction.end(), '\n', ' ');
        EXPECT_EQ(instruction, "Left on Avenue Henri Dunant (E)");
    });
}

// Before the first turn of the followed route the turn pop-up fills the screen with the
// instruction, the map at the maneuver and the distance and time to go; a zoom key keeps it five
// seconds more, a tap closes it, the speak request shows it again at once, and the program closes
// cleanly while it is open.
TEST(Program, TheTurnPopupBeforeTheFirstTurn) {
    Program p;
    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, false, 3);
    if (::testing::Test::HasFatalFailure())
        return;
    const auto popup = [] { return dynamic_cast<CTurnPopupDlg *>(CDP_TurnPopupIntf::Current()); };
    for (int i = 0; i < 100 && popup() == nullptr; ++i)
        p.ui.advance(200);
    ASSERT_NE(popup(), nullptr);
    gwe::set_message_box_responder({});
    const CTurnPopupDlg *shown = popup();
    let_map_settle(p);
    EXPECT_GOLDEN("program_turn_popup", p.ui.screen());

    p.ui.press(VK_UP);
    EXPECT_EQ(popup(), shown);
    EXPECT_EQ(shown->GetTimerHandle(), TURN_POPUP_ZOOM_TIMER);
    // Zoomed in, the road after the turn is longer on the page than an arrow's 30 pixels: the
    // next turn lies within 500 m, so the arrow runs on to it.
    for (int i = 0; i < 3; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
    }
    let_map_settle(p);
    ASSERT_EQ(popup(), shown);
    EXPECT_GOLDEN("program_turn_popup_zoomed", p.ui.screen());
    p.ui.tap(120, 160);
    p.ui.settle();
    EXPECT_EQ(popup(), nullptr);

    // "Speak Current Status" asks for it with mode 0.
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_MAP_TURN_POPUP, 0); });
    p.ui.settle();
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(popup()->GetMode(), 0);
    EXPECT_EQ(p.close(), 0);
}

// "Save Route" (command 105) copies the active route into a new saved route and names it; with
// no route to copy it says that saving failed rather than nothing. Stopping the navigation (102)
// ends the route; resuming (109) follows the remembered route again.
TEST(Program, SaveStopAndResumeTheRoute) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    std::vector<std::u16string> told;
    const auto save = [&] {
        told.clear();
        gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
            told.push_back(call.text);
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        });
        p.ui.run(
            [] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_SAVE_ROUTE); });
        p.ui.settle();
        gwe::set_message_box_responder({});
    };
    const std::uint8_t before = udb_srte_count();
    save();
    EXPECT_EQ(told, std::vector<std::u16string>{u"Save failed!"});
    EXPECT_EQ(udb_srte_count(), before);

    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, false, 0);
    if (::testing::Test::HasFatalFailure())
        return;
    gwe::set_message_box_responder({});
    save();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind(u"Route saved to: \"", 0), 0u);
    EXPECT_EQ(told[0].back(), u'"');
    EXPECT_EQ(udb_srte_count(), before + 1);

    const auto command = [&](UINT id) {
        p.ui.call([id] { CMainFrame::Instance()->MapView()->SendMessage(WM_COMMAND, id); });
    };
    const auto until_kind = [&](bool following) {
        for (int i = 0; i < 100 && (nav_get_rte_kind() == 4) != following; ++i)
            p.ui.advance(200);
        return (nav_get_rte_kind() == 4) == following;
    };
    p.ui.call([] { cdp_app_save_rte_act(); });
    command(ID_MAP_STOP_NAVIGATION);
    EXPECT_TRUE(until_kind(false));
    command(ID_MAP_RESUME_NAVIGATION);
    EXPECT_TRUE(until_kind(true));
    EXPECT_EQ(nav_get_rte_idx(), UDB_RTE_ACTIVE);
}

// "Detour" on a followed route lists the turns ahead from guidance's own maneuvers, each with its
// instruction; the turn chosen alone becomes a detour of the route, which is calculated again.
TEST(Program, DetourAroundATurnOfTheFollowedRoute) {
    Program p;
    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, false, 0);
    if (::testing::Test::HasFatalFailure())
        return;
    std::vector<std::u16string> told;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        told.push_back(call.text);
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_DETOUR); });
    p.ui.settle();
    const HWND screen = FindWindowW(nullptr, u"Detour");
    ASSERT_NE(screen, nullptr);
    const auto tap_on = [&](int id) {
        RECT r{};
        ::GetWindowRect(GetDlgItem(screen, id), &r);
        p.ui.tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        p.ui.settle();
    };
    tap_on(DETOUR_TURNS);
    EXPECT_TRUE(told.empty());
    // One row per maneuver from the one approached to the one before the arrival.
    std::vector<std::uint32_t> rows, expected;
    p.ui.call([&] {
        auto *detour = dynamic_cast<CDetourDistanceDlg *>(CWnd::FromHandle(screen));
        ASSERT_NE(detour, nullptr);
        CDP_TextListField *list = detour->List();
        for (std::uint32_t i = 0; i < list->GetRowCount(); ++i)
            rows.push_back(list->GetRowData(i));
        const std::uint16_t c = nav_road_get_cur_mnvr();
        const std::uint16_t v = nav_road_get_next_via_ord();
        for (std::uint16_t i = v; i + 1 < c; ++i)
            expected.push_back(nav_road_via_to_mnvr(i));
    });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rows, expected);
    let_map_settle(p);
    EXPECT_GOLDEN("route_detour_turns", p.ui.screen());

    // The first turn alone: no last maneuver.
    tap_on(DETOUR_TURN_ONLY);
    p.ui.call([&] {
        auto *detour = dynamic_cast<CDetourDistanceDlg *>(CWnd::FromHandle(screen));
        ASSERT_NE(detour, nullptr);
        detour->SendMessage(WM_COMMAND, IDOK);
        EXPECT_EQ(detour->GetFirstManeuver(), expected.front());
        EXPECT_EQ(detour->GetLastManeuver(), DETOUR_NONE);
        EXPECT_EQ(detour->GetLength(), 0.0f);
    });
    p.ui.settle();
    EXPECT_FALSE(::IsWindow(screen));
    EXPECT_GE(cdp_arte_list_count(CDP_ARTE_DETOUR), 1);
    // The route is calculated again around the turn and followed.
    ASSERT_TRUE(tessel::test::wait_until(
        [&] {
            return nav_get_rte_kind() == 4 &&
                   std::find_if(told.begin(), told.end(), [](const std::u16string &t) {
                       return t.find(u"simulate") != std::u16string::npos;
                   }) != told.end();
        },
        [&] { p.ui.advance(200); }));
    gwe::set_message_box_responder({});
}

// Escape on the Route Preference box cancels the route it was asked for: the route being followed
// stays, and nothing is calculated (a calculated route would be followed by the simulator's
// question, the receiver being off).
TEST(Program, EscapeOnTheRoutePreferenceKeepsTheFollowedRoute) {
    Program p;
    bool asked = false;
    route_to_tapped_street(p, &asked, false, 0);
    if (::testing::Test::HasFatalFailure()) {
        gwe::set_message_box_responder({});
        return;
    }
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    ASSERT_TRUE(tessel::test::wait_until([&] { return asked; }, [&] { p.ui.advance(200); }));
    const std::uint16_t dest = nav_get_dest_wpt();

    // Another place: "Route to It", and Escape on the preference.
    p.ui.tap(60, 230);
    let_map_settle(p);
    asked = false;
    ASSERT_TRUE(route_to_pointer(p));
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    p.ui.press(VK_ESCAPE);
    p.ui.settle();
    EXPECT_FALSE(::IsWindow(preference));
    // A calculation would begin at once and end within seconds of the clock.
    for (int i = 0; i < 100; ++i) {
        p.ui.advance(200);
        p.ui.settle();
    }
    EXPECT_FALSE(nav_calc_is_active());
    EXPECT_FALSE(asked) << "a route was calculated";
    EXPECT_EQ(nav_get_rte_kind(), 4);
    EXPECT_EQ(nav_get_dest_wpt(), dest);
    gwe::set_message_box_responder({});
    EXPECT_EQ(p.close(), 0);
}

// The Turns page's scroll arrow moves the list down to its last turn, never past it: a list
// scrolled beyond the turns it shows (the destination has the bottom row of its own) was empty.
TEST(Program, TheTurnsPagesScrollArrowStopsAtTheLastTurn) {
    Program p;
    bool asked = false;
    route_to_tapped_street(p, &asked, false, 0);
    if (::testing::Test::HasFatalFailure()) {
        gwe::set_message_box_responder({});
        return;
    }
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    gwe::set_message_box_responder({});
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_TURNS_PAGE); });
    p.ui.settle();
    HWND page = nullptr;
    p.ui.call([&] { page = ::GetForegroundWindow(); });
    HWND list = nullptr, bar = nullptr;
    p.ui.call([&] {
        auto *dlg = dynamic_cast<CRouteManeuverListDlg *>(CWnd::FromHandlePermanent(page));
        if (!dlg)
            return;
        list = dlg->List().m_hWnd;
        for (HWND w = ::GetWindow(list, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
            WCHAR cls[32] = {};
            ::GetClassNameW(w, cls, 32);
            if (std::u16string_view(cls) == u"SCROLLBAR")
                bar = w;
        }
    });
    ASSERT_NE(list, nullptr);
    ASSERT_NE(bar, nullptr);
    const auto shown_rows = [&] {
        int shown = 0;
        p.ui.call([&] {
            auto *dlg = dynamic_cast<CRouteManeuverListDlg *>(CWnd::FromHandlePermanent(page));
            if (!dlg)
                return;
            for (std::size_t i = 0; i < dlg->List().GetRowCount(); ++i)
                shown += dlg->List().GetRow(i)->IsHidden() ? 0 : 1;
        });
        return shown;
    };
    ASSERT_GT(shown_rows(), 0);
    // The bar's down arrow, tapped more often than there are turns.
    RECT box{};
    p.ui.call([&] { ::GetWindowRect(bar, &box); });
    for (int i = 0; i < 30; ++i) {
        p.ui.tap((box.left + box.right) / 2, box.bottom - 3);
        p.ui.settle();
    }
    EXPECT_GT(shown_rows(), 0) << "the list scrolled past its turns";
    p.ui.call([page] { ::PostMessageW(page, WM_COMMAND, IDOK, 0); });
    p.ui.settle();
}

namespace {

// The last point of the active route: its waypoint and position.
struct RouteEnd {
    std::uint16_t wpt = 0xFFFF;
    utl_pos_sc pos{};
};

RouteEnd active_route_end() {
    RouteEnd end;
    std::uint16_t count = 0;
    if (udb_rte_get(87, UDB_RTE_ACTIVE, &count) != UDB_OK || count == 0)
        return end;
    std::uint16_t io[2] = {static_cast<std::uint16_t>(count - 1), 0xFFFF};
    if (udb_rte_get(86, UDB_RTE_ACTIVE, io) != UDB_OK)
        return end;
    end.wpt = io[1];
    dbm_wpt_get(11, end.wpt, &end.pos);
    return end;
}

double metres_between(const utl_pos_sc &a, const utl_pos_sc &b) {
    constexpr double kSemiToDeg = 180.0 / 2147483648.0;
    double s = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.lat * kSemiToDeg, a.lon * kSemiToDeg,
                                             b.lat * kSemiToDeg, b.lon * kSemiToDeg, s);
    return s;
}

} // namespace

// While a route is followed, guidance heads for its next road point; the route's destination is
// its last. The route-vias screen ends with the destination, and "Recalculate" in the routes menu
// and the automatic recalculation off route both make a route that ends where the first did.
TEST(Program, RecalculationsKeepTheRoutesDestination) {
    Program p;
    std::atomic<int> asked{0};
    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, false, 0);
    if (::testing::Test::HasFatalFailure())
        return;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"simulate") != std::u16string::npos)
            ++asked;
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    const RouteEnd first = active_route_end();
    ASSERT_NE(first.wpt, 0xFFFF);
    // Guidance heads for a road point before the last: the case the destination differs from it.
    ASSERT_NE(nav_get_dest_wpt(), first.wpt);

    // Find's "Near Route Destination" searches around the destination.
    p.ui.call([&] {
        utl_pos_sc near{};
        cdp_find_near_position(&near, 3);
        EXPECT_LT(metres_between(near, first.pos), 1.0);
    });

    // The route-vias screen: its last row is the destination.
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_EDIT_VIAS); });
    p.ui.settle();
    std::vector<std::uint16_t> rows;
    HWND vias = nullptr;
    p.ui.call([&] {
        vias = ::GetForegroundWindow();
        auto *dialog = dynamic_cast<CRouteViasDlg *>(CWnd::FromHandle(vias));
        ASSERT_NE(dialog, nullptr);
        rows = dialog->Rows();
    });
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), first.wpt);
    p.ui.run([vias] { ::PostMessageW(vias, WM_COMMAND, IDCANCEL, 0); });
    p.ui.settle();
    EXPECT_FALSE(::IsWindow(vias));

    // Each recalculation ends with the simulator's question: the new route is then followed.
    const auto recalculated = [&](int before) {
        return tessel::test::wait_until([&] { return asked > before && nav_get_rte_kind() == 4; },
                                        [&] { p.ui.advance(200); });
    };
    const auto ends_at_destination = [&](const char *how) {
        const RouteEnd end = active_route_end();
        ASSERT_NE(end.wpt, 0xFFFF) << how;
        EXPECT_LT(metres_between(end.pos, first.pos), 1.0) << how;
        EXPECT_EQ(nav_get_dest_wpt_idx(), end.wpt) << how;
    };

    // "Recalculate" in the routes menu.
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_ROUTES_BAR); });
    p.ui.settle();
    const HWND menu = ::FindWindowW(nullptr, u"Routes");
    ASSERT_NE(menu, nullptr);
    int before = asked;
    p.ui.call([&] {
        auto *launcher = dynamic_cast<CRouteLauncher *>(CWnd::FromHandle(menu));
        ASSERT_NE(launcher, nullptr);
        launcher->RunCommand(ROUTE_CMD_RECALCULATE);
    });
    p.ui.settle();
    ASSERT_TRUE(recalculated(before));
    ends_at_destination("Recalculate");
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_road_get_next_via_ord() >= 1; },
                                         [&] { p.ui.advance(200); }));

    // Off route, with the default "Automatic - Announced" recalculation.
    ASSERT_EQ(cdp_get_offroute_recalc(), 2);
    before = asked;
    vpm_event(147);
    p.ui.settle();
    ASSERT_TRUE(recalculated(before));
    ends_at_destination("off route");
    gwe::set_message_box_responder({});
}

// The voice speaks navigation's own maneuvers: "Speak" in the routes menu, with the vehicle where
// the route starts, names the first turn the screen shows ("Left on Avenue Henri Dunant"); the
// phrase log that TESSEL_PHRASES names holds what was played.
TEST(Program, SpeakSaysTheTurnAhead) {
    const std::string log = ::testing::TempDir() + "speak_phrases.txt";
    std::remove(log.c_str());
    ::setenv("TESSEL_PHRASES", log.c_str(), 1);
    Program::Options voiced;
    voiced.voice = true;
    Program p(voiced);
    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, false, 0);
    if (::testing::Test::HasFatalFailure())
        return;
    gwe::set_message_box_responder({});
    // What was queued before has been played.
    for (int i = 0; i < 100 && vpm_queue_clips() != 0; ++i)
        p.ui.advance(200);
    p.ui.advance(5000);
    const std::size_t before = logged_phrases(log).size();

    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_ROUTES_BAR); });
    p.ui.settle();
    const HWND menu = ::FindWindowW(nullptr, u"Routes");
    ASSERT_NE(menu, nullptr);
    p.ui.call([&] {
        auto *launcher = dynamic_cast<CRouteLauncher *>(CWnd::FromHandle(menu));
        ASSERT_NE(launcher, nullptr);
        launcher->RunCommand(ROUTE_CMD_SPEAK);
    });
    p.ui.settle();
    for (int i = 0; i < 100 && logged_phrases(log).size() == before; ++i)
        p.ui.advance(200);
    const std::vector<std::string> said = logged_phrases(log);
    ASSERT_GT(said.size(), before);
    const std::string &status = said[before];
    EXPECT_NE(status.find("turn left"), std::string::npos) << status;
    EXPECT_EQ(p.close(), 0);
    ::unsetenv("TESSEL_PHRASES");
}

// A route calculated again soon after the first was announced is announced again: with the
// vehicle standing where the route begins, the voice prepares the first turn ("in 400 feet turn
// left ...") for the route, and again for the route that "Recalculate" makes two seconds later
// (the phrase log that TESSEL_PHRASES names).
TEST(Program, ARouteCalculatedAgainSoonAfterTheFirstIsAnnouncedAgain) {
    const std::string log = ::testing::TempDir() + "again_phrases.txt";
    std::remove(log.c_str());
    ::setenv("TESSEL_PHRASES", log.c_str(), 1);
    Program::Options voiced;
    voiced.voice = true;
    Program p(voiced);
    bool asked_to_simulate = false;
    route_to_tapped_street(p, &asked_to_simulate, false, 0);
    if (::testing::Test::HasFatalFailure()) {
        ::unsetenv("TESSEL_PHRASES");
        return;
    }
    gwe::set_message_box_responder(
        [](HWND box, const gwe::MessageBoxCall &) { ::PostMessageW(box, WM_COMMAND, IDNO, 0); });
    ASSERT_TRUE(tessel::test::wait_until([&] { return !logged_phrases(log).empty(); },
                                         [&] { p.ui.advance(200); }));
    // "Recalculate" in the routes menu, two seconds after the turn was prepared.
    p.ui.advance(2000);
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_ROUTES_BAR); });
    p.ui.settle();
    const HWND menu = ::FindWindowW(nullptr, u"Routes");
    ASSERT_NE(menu, nullptr);
    p.ui.call([&] {
        auto *launcher = dynamic_cast<CRouteLauncher *>(CWnd::FromHandle(menu));
        ASSERT_NE(launcher, nullptr);
        launcher->RunCommand(ROUTE_CMD_RECALCULATE);
    });
    p.ui.settle();
    tessel::test::wait_until([&] { return logged_phrases(log).size() >= 2; },
                             [&] { p.ui.advance(200); });
    const std::vector<std::string> said = logged_phrases(log);
    std::string all;
    for (const std::string &s : said)
        all += s + "\n";
    ASSERT_GE(said.size(), 2u) << all;
    EXPECT_EQ(said[1], said[0]) << all;
    gwe::set_message_box_responder({});
    EXPECT_EQ(p.close(), 0);
    ::unsetenv("TESSEL_PHRASES");
}

// A destination given on the command line: once started, the program guides the simulated
// vehicle there with no question asked; the route ends at that place.
TEST(Program, TheDestinationGivenOnTheCommandLine) {
    constexpr double kLat = 43.7370, kLon = 7.4210;
    Program::Options o;
    o.route_to = "43.7370,7.4210";
    std::atomic<int> asked{0};
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"simulate") != std::u16string::npos)
            ++asked;
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    ASSERT_TRUE(tessel::test::wait_until([&] { return asked > 0 && nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    EXPECT_EQ(FindWindowW(nullptr, u"Route Preference"), nullptr);
    const std::uint16_t dest = nav_get_dest_wpt_idx();
    utl_pos_sc at{};
    ASSERT_EQ(dbm_wpt_get(11, dest, &at), 1);
    const utl_pos_sc want{static_cast<std::int32_t>(std::lround(kLat * 2147483648.0 / 180.0)),
                          static_cast<std::int32_t>(std::lround(kLon * 2147483648.0 / 180.0))};
    EXPECT_LT(metres_between(at, want), 1.0);
    EXPECT_EQ(active_route_end().wpt, dest);
    gwe::set_message_box_responder({});
    EXPECT_EQ(p.close(), 0);
}
