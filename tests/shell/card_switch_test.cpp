// A storage card with maps put in while the simulator drives a route: the program closes and
// opens every map image again and reloads its map list, the maps counting as not ready until the
// new list is announced, and the vehicle goes on matched to the streets it drives.

#include "program.h"

#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "SYS/sys.h"
#include "VPM/vpm.h"

#include "gwe/dialog.h"
#include "host/builtin_maps.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

using shelltest::map_idle;
using shelltest::Program;

namespace {

std::atomic<int> g_card_loads{0}, g_card_ready_at_load{-1};

// Seconds of driving, matched or not, one sample after each second of the clock.
struct Matched {
    int fixes = 0, on_road = 0;
};

Matched drive_matched(Program &p, int seconds) {
    Matched m;
    for (int s = 0; s < seconds; ++s) {
        EXPECT_TRUE(map_idle());
        p.ui.advance(1000);
        mmp_pos_rec rec{};
        ++m.fixes;
        m.on_road += mmp_get_position(&rec, false) >= MMP_ON_DETAIL_ROAD;
    }
    return m;
}

} // namespace

TEST(ProgramCardSwitch, ACardWithMapsKeepsTheVehicleOnTheRoad) {
    Program::Options o;
    o.route_to = "43.7370,7.4210";
    std::atomic<int> asked{0};
    // Yes to the simulator's question: the vehicle drives the route.
    gwe::set_message_box_responder([&asked](HWND box, const gwe::MessageBoxCall &call) {
        asked += call.text.find(u"simulate") != std::u16string::npos;
        ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    ASSERT_TRUE(tessel::test::wait_until([&] { return asked > 0 && nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    gwe::set_message_box_responder({});

    const Matched before = drive_matched(p, 20);
    ASSERT_GE(before.on_road * 10, before.fixes * 9)
        << before.on_road << " of " << before.fixes << " fixes on a street before the card";

    // The card, its maps written before the frame's watch can see it.
    const auto detail = host::builtin_detail_map();
    p.ui.device().add_card("SD Card");
    p.ui.device().write_file(
        u"\\SD Card\\Morvex\\ZORMSUPP.IMG",
        std::string(reinterpret_cast<const char *>(detail.data()), detail.size()));
    // The frame's watch looks every 2 s. The reload announces the new list with the maps marked
    // not ready: nothing reads the old list while the new one is built.
    g_card_loads = 0;
    g_card_ready_at_load = -1;
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == VPM_EVT_MAPS_LOADED) {
            g_card_ready_at_load = sys_busy_get();
            ++g_card_loads;
        }
    });
    for (int i = 0; i < 20 && g_card_loads == 0; ++i)
        p.ui.advance(250);
    vpm_set_event_watch(nullptr);
    ASSERT_EQ(g_card_loads, 1) << "the card was not taken";
    EXPECT_EQ(g_card_ready_at_load, 0);
    EXPECT_NE(sys_busy_get(), 0) << "the maps are ready again";

    const Matched after = drive_matched(p, 30);
    EXPECT_GE(after.on_road * 10, after.fixes * 9)
        << after.on_road << " of " << after.fixes << " fixes on a street after the card";
    EXPECT_EQ(nav_get_rte_kind(), 4) << "the route is still followed";
    EXPECT_EQ(p.close(), 0);
}
