// The Turns page while the simulated car drives a calculated route: the destination's row points
// from the car to the route's end, turned by the car's heading.

#include "program.h"

#include "MapView.h"
#include "RouteManeuverListDlg.h"

#include "DBM/dbm.h"
#include "NAV/nav.h"
#include "NAV/nav_int.h"
#include "UDB/udb.h"

#include "gwe/dialog.h"
#include "support/wait_until.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

using shelltest::Program;

namespace {

// Positions are in semicircles, where 2^31 units make 180 degrees: 536870912 units are 45 degrees.
constexpr double kSemiToDeg = 180.0 / 2147483648.0;

// Brings an angle difference into -pi to pi, so that two directions on either side of a full turn
// compare as close: 6.27 becomes about -0.013.
double wrapped(double radians) {
    return std::remainder(radians, 2 * std::numbers::pi);
}

} // namespace

TEST(TurnsPage, TheDestinationRowPointsFromTheCarToTheRoutesEnd) {
    Program::Options o;
    o.route_to = "43.7310,7.4160";
    gwe::set_message_box_responder([](HWND box, const gwe::MessageBoxCall &call) {
        ::PostMessageW(box, WM_COMMAND,
                       call.text.find(u"simulate") != std::u16string::npos ? IDYES : IDNO, 0);
    });
    Program p(o);
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    p.ui.settle();
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    std::uint16_t count = 0;
    // Request 87 gives the number of route points. Request 86 takes an index in io[0] and leaves
    // in io[1] the waypoint reference looked up below; with 5 points the index is 4, the last.
    ASSERT_EQ(udb_rte_get(87, UDB_RTE_ACTIVE, &count), UDB_OK);
    std::uint16_t io[2] = {static_cast<std::uint16_t>(count - 1), 0xFFFF};
    ASSERT_EQ(udb_rte_get(86, UDB_RTE_ACTIVE, io), UDB_OK);
    utl_pos_sc end{};
    ASSERT_EQ(dbm_wpt_get(11, io[1], &end), 1);

    int compared = 0;
    for (int sample = 0; sample < 6; ++sample) {
        for (int i = 0; i < 10; ++i) {
            p.ui.advance(200);
            p.ui.settle();
        }
        p.ui.run(
            [] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_TURNS_PAGE); });
        p.ui.settle();
        HWND page = nullptr;
        // The start value stands for "no arrow read". It fails the 9.9e24 limit below, so a sample
        // where the page or its arrow was not there is skipped.
        float arrow = 1e25f;
        std::uint8_t mode = 0;
        p.ui.call([&] {
            page = ::GetForegroundWindow();
            auto *dlg = dynamic_cast<CRouteManeuverListDlg *>(CWnd::FromHandlePermanent(page));
            if (dlg && dlg->BottomRow() && !dlg->BottomRow()->ShowsSymbol()) {
                arrow = dlg->BottomRow()->GetArrowValue();
                mode = dlg->BottomRow()->GetArrowMode();
            }
        });
        // Read before the page is closed and before the clock moves again, so that position and
        // heading belong to the arrow just taken.
        mmp_pos_rec at{};
        std::int32_t heading = 0;
        const bool placed = mmp_get_position(&at, false) != 0 && mmp_get_heading(&heading, false);
        p.ui.call([page] { ::PostMessageW(page, WM_COMMAND, IDOK, 0); });
        p.ui.settle();
        if (!placed || !(std::fabs(arrow) < 9.9e24f))
            continue;
        const utl_pos_sc car = at.matched ? at.road : at.fix;
        double azimuth = 0, back = 0;
        GeographicLib::Geodesic::WGS84().Inverse(car.lat * kSemiToDeg, car.lon * kSemiToDeg,
                                                 end.lat * kSemiToDeg, end.lon * kSemiToDeg,
                                                 azimuth, back);
        // Azimuth is in degrees and heading in semicircles; both become radians. With azimuth 90
        // and heading 2^30 (also 90 degrees) the result is 0: the end lies straight ahead.
        const double want =
            azimuth * std::numbers::pi / 180.0 - heading * std::numbers::pi / 2147483648.0;
        EXPECT_EQ(mode, 1);
        EXPECT_NEAR(wrapped(arrow - want), 0.0, 0.02)
            << "sample " << sample << ": arrow " << arrow << ", bearing less heading " << want;
        ++compared;
    }
    // At least three of the six samples must have been compared, otherwise skipped samples could
    // let the test pass without checking anything.
    EXPECT_GT(compared, 2);
    gwe::set_message_box_responder({});
    EXPECT_EQ(p.close(), 0);
}
