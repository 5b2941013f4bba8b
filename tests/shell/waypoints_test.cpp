// The device's stored user waypoints in the running program: drawn on the map with their names,
// and a tap beside one makes it the item under the pointer.

#include "program.h"

#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "UDB/udb.h"

#include "ce/clock.h"
#include "support/golden.h"
#include "support/tagfile/tagfile.h"

#include <gtest/gtest.h>

using shelltest::let_map_settle;
using shelltest::map_idle;
using shelltest::Program;
namespace tf = tessel::test::tagfile;

namespace {

using Place = shelltest::StoredWaypoint;
// Around the simulated vehicle at the centre of the default map (43.7375 N, 7.4289 E).
const std::vector<Place> kPlaces = {
    {"Harbour Steps", 43.7352, 7.4262, 85},
    {"Palace Gate", 43.7318, 7.4205, 18},
    {"Casino Terrace", 43.7396, 7.4286, 26},
    {"Old Fort", 43.7362, 7.4335, 85},
};

} // namespace

TEST(Program, StoredWaypointsOnTheMapAndATapBesideOne) {
    Program p(shelltest::with_waypoints(kPlaces));
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    EXPECT_EQ(udb_wpt_count(), 4);
    for (int i = 0; i < 18; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
        EXPECT_TRUE(map_idle());
    }
    let_map_settle(p);
    EXPECT_GOLDEN("program_waypoints", p.ui.screen());

    // Where the casino's waypoint lies in the field.
    const Place &casino = kPlaces[2];
    CPoint at;
    p.ui.call([&] {
        ASSERT_NE(g_main_map_field, nullptr);
        mpm_conv_rec conv{};
        conv.ne = conv.sw = {tf::semicircles(casino.lat), tf::semicircles(casino.lon)};
        mpm_get(MPM_GET_CONVERT, g_main_map_field->GetViewIndex(), &conv);
        at = CPoint(conv.field.x, conv.field.y);
        g_main_map_field->ClientToScreen(&at);
    });
    p.ui.tap(at.x + 2, at.y + 1);
    let_map_settle(p);
    mpm_nrst_item item{};
    bool found = false;
    p.ui.call([&] { found = g_main_map_field->GetCursorItem(&item); });
    ASSERT_TRUE(found);
    EXPECT_EQ(item.kind, MPM_ITEM_USER_PT);
    EXPECT_EQ(item.ref.kind, 0);
    EXPECT_EQ(item.ref.wpt, 2) << "the casino's waypoint (slot 2)";
}

// The input panel's keyboard goes with the waypoint screen that raised it: after the screen's ok
// the map is shown without it.
TEST(Program, TheWaypointScreensKeyboardGoesWithIt) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    const auto panel_up = [&] {
        bool up = false;
        p.ui.call([&] {
            SIPINFO info{};
            info.cbSize = sizeof info;
            up = SipGetInfo(&info) && (info.fdwFlags & SIPF_ON) != 0;
        });
        return up;
    };
    EXPECT_FALSE(panel_up());
    p.ui.run(
        [] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_MARK_WAYPOINT); });
    p.ui.settle();
    HWND screen = nullptr;
    p.ui.call([&] { screen = ::GetForegroundWindow(); });
    ASSERT_NE(screen, CMainFrame::Instance()->m_hWnd);
    EXPECT_TRUE(panel_up()) << "the screen shows its keyboard for the name";
    p.ui.call([&] { ::PostMessageW(screen, WM_COMMAND, IDOK, 0); });
    p.ui.settle();
    EXPECT_FALSE(::IsWindow(screen));
    EXPECT_FALSE(panel_up());
    EXPECT_EQ(p.close(), 0);
}
