// A calculated route driven by the simulator in the running program: after "Route to It" the map
// view asks whether to simulate; Yes drives the vehicle along the route on the virtual clock
// until it arrives, never off the route.

#include "program.h"

#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"

#include "gwe/dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using shelltest::let_map_settle;
using shelltest::Program;

namespace {

std::mutex g_lock;
std::vector<vpm_evt_code> g_events;

std::vector<vpm_evt_code> events() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_events;
}

bool seen(vpm_evt_code c) {
    const auto v = events();
    return std::find(v.begin(), v.end(), c) != v.end();
}

} // namespace

TEST(Program, TheSimulatorDrivesTheRouteToArrival) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    for (int i = 0; i < 21; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
    }
    let_map_settle(p);
    p.ui.tap(170, 110);
    let_map_settle(p);
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 145 || c == 147 || c == 150) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_events.push_back(c);
        }
    });
    gwe::set_message_box_responder(
        [&](HWND box, const gwe::MessageBoxCall &) { ::PostMessageW(box, WM_COMMAND, IDYES, 0); });
    p.ui.call(
        [] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_LOCATION_INFO); });
    p.ui.settle();
    // "Ask Me My Preference" is on: the first row, "Faster Time".
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    RECT list{};
    ::GetWindowRect(GetDlgItem(preference, 1283), &list);
    p.ui.tap(list.left + 40, list.top + 8);
    p.ui.settle();
    bool followed = false;
    for (int i = 0; i < 100 && !followed; ++i) {
        p.ui.advance(200);
        followed = nav_get_rte_kind() == 4;
    }
    ASSERT_TRUE(followed);
    p.ui.settle();
    EXPECT_EQ(nav_g().fol.repeat_sim, 1); // the question was answered Yes

    // At most ten minutes of driving.
    int secs = 0;
    for (; secs < 600 && !seen(145); ++secs)
        p.ui.advance(1000);
    EXPECT_TRUE(seen(145)) << secs << " s";
    EXPECT_FALSE(seen(147));
    gwe::set_message_box_responder({});
    vpm_set_event_watch(nullptr);
}
