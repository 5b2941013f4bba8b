// A calculated route driven by the simulator in the running program: after "Route to It" the map
// view asks whether to simulate; Yes drives the vehicle along the route on the virtual clock
// until it arrives, never off the route; a question left unanswered goes and drives nothing.

#include "program.h"

#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MessageBox.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"

#include "gwe/dialog.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using shelltest::let_map_settle;
using shelltest::Program;
using shelltest::route_to_pointer;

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

// From the start of the program to the route to a street tapped on the map being followed: every
// question is answered as `responder` does, "Faster Time" as the preference.
void route_to_tapped_street(Program &p, gwe::MessageBoxResponder responder) {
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
    gwe::set_message_box_responder(std::move(responder));
    ASSERT_TRUE(route_to_pointer(p));
    // "Ask Me My Preference" is on: the first row, "Faster Time".
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    RECT list{};
    ::GetWindowRect(GetDlgItem(preference, 1283), &list);
    p.ui.tap(list.left + 40, list.top + 8);
    p.ui.settle();
    // The calculation runs on its own thread: the clock moves until it is done, in real time,
    // however loaded the machine.
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         std::chrono::seconds(60), [&] { p.ui.advance(200); }));
}

} // namespace

TEST(Program, TheSimulatorDrivesTheRouteToArrival) {
    Program p;
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 145 || c == 147 || c == 150) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_events.push_back(c);
        }
    });
    route_to_tapped_street(p, [](HWND box, const gwe::MessageBoxCall &) {
        ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    if (::testing::Test::HasFatalFailure()) {
        vpm_set_event_watch(nullptr);
        return;
    }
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

// The simulator's question left unanswered goes after ten seconds, and the vehicle is not driven.
TEST(Program, TheSimulatorQuestionLeftToTimeOutDrivesNothing) {
    Program p;
    auto asked = std::make_shared<std::atomic<bool>>(false);
    // The responder outlives the test's frame: what it keeps is its own.
    route_to_tapped_street(p, [asked](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"simulate") != std::u16string::npos)
            *asked = true;
        else
            ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_TRUE(tessel::test::wait_until([&] { return *asked && CDP_MessageBox::Count() == 0; },
                                         std::chrono::seconds(60), [&] { p.ui.advance(200); }));
    EXPECT_EQ(nav_g().fol.repeat_sim, 0);
    mmp_pos_rec before{}, after{};
    mmp_get_position(&before, false);
    p.ui.advance(5000);
    mmp_get_position(&after, false);
    EXPECT_EQ(after.fix.lat, before.fix.lat);
    EXPECT_EQ(after.fix.lon, before.fix.lon);
    gwe::set_message_box_responder({});
}
