// The whole program with a receiver bound in the device's ports file: a replay port playing NMEA
// sentences of a drive through Monaco, chosen as the GPS setup chooses it.

#include "program.h"

#include "MapView.h"

#include "CDP/CDP_MapField.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "PVT/pvt.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "support/receiver/nmea.h"

#include <gtest/gtest.h>

#include <cmath>

using shelltest::map_idle;
using shelltest::Program;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

TEST(ProgramReceiver, ABoundReplayPortsFixesMoveTheMap) {
    tessel::test::NmeaPoint start;
    start.lat = 43.7375;
    start.lon = 7.4289;
    start.speed = 10;
    start.course = 90;
    const auto track = tessel::test::nmea_track(start, 40);
    std::string bytes;
    for (const auto &q : track)
        bytes += tessel::test::nmea_epoch(q);

    Program::Options o;
    o.simulator = "-";
    o.device_files = {{"ports", "COM4 replay drive.nmea GPS replay\n"}, {"drive.nmea", bytes}};
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    p.ui.settle();

    // The GPS setup's choice: NMEA on COM4 at 4800 baud.
    p.ui.call([] { pvt_set_link(PVT_PROTOCOL_NMEA, 4, 4800); });
    utl_pos_rad fix{};
    bool has_fix = false;
    for (int i = 0; i < 200 && !has_fix; ++i) {
        EXPECT_TRUE(map_idle());
        ce::clock::advance(100);
        p.ui.settle();
        has_fix = pvt_get_position(0, &fix);
    }
    ASSERT_TRUE(has_fix) << "no fix from the replay port";
    EXPECT_NEAR(fix.lat / kDeg, 43.7375, 1e-3);
    EXPECT_NEAR(fix.lon / kDeg, 7.4289, 1e-2);

    // A few seconds on, the vehicle has moved east with the fixes and the main map shows it
    // where the receiver puts it.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(map_idle());
        ce::clock::advance(100);
        p.ui.settle();
    }
    utl_pos_rad now{};
    ASSERT_TRUE(pvt_get_position(0, &now));
    EXPECT_GT(now.lon, fix.lon) << "driving east";
    utl_pos_sc here{};
    utl_cnvt_run(UTL_CNVT_POS, &here, &now, UTL_TO_INTERNAL);
    mpm_vehicle_rec v{};
    ASSERT_EQ(mpm_get(MPM_GET_VEHICLE, MPM_PAGE_MAIN, &v), MPM_OK);
    const double metres_per_sc = 6371000.0 * 3.14159265358979323846 / 2147483648.0;
    EXPECT_LT(std::abs(v.pos.lat - here.lat) * metres_per_sc, 30.0);
    EXPECT_LT(std::abs(v.pos.lon - here.lon) * metres_per_sc * std::cos(now.lat), 30.0);
    mpm_conv_rec conv{};
    conv.ne = conv.sw = v.pos;
    ASSERT_EQ(mpm_get(MPM_GET_CONVERT, MPM_PAGE_MAIN, &conv), MPM_OK);
    gfx_buf page{};
    p.ui.call([&] { page = g_main_map_field->PageImage(); });
    EXPECT_GE(conv.field.x, 0);
    EXPECT_GE(conv.field.y, 0);
    EXPECT_LT(conv.field.x, page.width);
    EXPECT_LT(conv.field.y, page.height) << "the vehicle in the map's view";
    EXPECT_EQ(p.close(), 0);
}

} // namespace
