// The getters of the published fix on a real receiver's record, and what the event hub does for
// the receiver link.

#include "pvt_fixture.h"

#include "PVT/PVT_Interface.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include <cmath>

namespace {

using tessel::test::receiver_record;

// Differs from pi by less than 1e-14, well inside the 1e-12 tolerances below.
constexpr double kPi = 3.1415926535898;

class PvtGetters : public PvtTest {
protected:
    void SetUp() override {
        PvtTest::SetUp();
        start(PvtSettings{});
        ASSERT_TRUE(script_->wait_idle());
    }
    // Waits for the script to go idle so that the getters called next see this record. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void publish(const pvt_rec &r) {
        script_->push_record(r, ++tick_);
        ASSERT_TRUE(script_->wait_idle());
    }
    std::uint32_t tick_ = 0;
};

TEST_F(PvtGetters, ErrorEstimatesByKindWithAFix) {
    pvt_rec r = receiver_record(4);
    r.epe = 12;
    r.eph = 8;
    r.epv = 10;
    publish(r);
    // Kinds 4, 5 and 6 expect half of eph, epv and epe: 8, 10 and 12 give 4, 5 and 6. The three
    // inputs differ so that a mixed-up field shows.
    const struct {
        std::uint8_t kind;
        float value;
    } cases[] = {{0, 0}, {3, 0}, {4, 4}, {5, 5}, {6, 6}, {7, UTL_MISSING_FLOAT}};
    for (const auto &c : cases)
        EXPECT_EQ(pvt_get_epe(c.kind), c.value) << int(c.kind);
    r.fix = 1;
    publish(r);
    EXPECT_EQ(pvt_get_epe(4), UTL_MISSING_FLOAT) << "no fix, no estimate";
    EXPECT_EQ(pvt_get_epe(0), UTL_MISSING_FLOAT);
}

TEST_F(PvtGetters, APositionOverThePoleIsFoldedBack) {
    pvt_rec r = receiver_record(4);
    // Radians, just past the pole at about 1.5708. The latitude folds to about 1.5416 and the
    // longitude moves half a turn: 3.0 + pi is 6.1416, which wraps to about -0.1416.
    r.lat = 1.6;
    r.lon = 3.0;
    publish(r);
    utl_pos_rad p{};
    ASSERT_TRUE(pvt_get_pos_now(0, 0, &p));
    EXPECT_NEAR(p.lat, kPi - 1.6, 1e-12);
    EXPECT_NEAR(p.lon, 3.0 + kPi - 2 * kPi, 1e-12);
    r.lat = -1.7;
    // Over the south pole the half turn gives about 0.0416, already in range, so no full turn is
    // taken off.
    r.lon = -3.1;
    publish(r);
    ASSERT_TRUE(pvt_get_pos_now(0, 0, &p));
    EXPECT_NEAR(p.lat, -kPi + 1.7, 1e-12);
    EXPECT_NEAR(p.lon, -3.1 + kPi, 1e-12);
}

TEST_F(PvtGetters, RadiiOfCurvatureAtTheCurrentLatitude) {
    pvt_rec r = receiver_record(4, 45.0);
    publish(r);
    float meridian = 0, parallel = 0;
    pvt_earth_radii(&meridian, &parallel);
    // WGS 84 at 45 degrees.
    EXPECT_NEAR(meridian, 6367381.8, 1.0);
    // The radius of the parallel shrinks with the cosine of the latitude, here to about 4517591 m.
    // A float of that size has steps of 0.5, hence the tolerance of 1 m.
    EXPECT_NEAR(parallel, 6388838.3 * std::cos(kPi / 4), 1.0);
    r.lat = kPi / 2;
    publish(r);
    pvt_earth_radii(&meridian, &parallel);
    EXPECT_GT(parallel, 0.0f) << "the cosine at the pole is held above 0";
}

TEST_F(PvtGetters, RealReceiversAnswerOnlyWithAFix) {
    // The record carries a position and a climb rate even with fix 1, so the refusals below come
    // from the fix and not from absent data.
    pvt_rec r = receiver_record(1, 47.0, 8.5, 12.0f, 90);
    r.up = -1.5f;
    publish(r);
    float f = 0, copy = 0;
    double d = 0;
    std::uint32_t second = 0;
    utl_pos_rad p{};
    EXPECT_FALSE(pvt_get_velocity(&f));
    EXPECT_FALSE(pvt_get_tow(&d));
    EXPECT_FALSE(pvt_get_time_pos(&second, &p, &f));
    EXPECT_EQ(pvt_get_fix_type(), 1) << "the fix itself always";
    r.fix = 4;
    publish(r);
    // Both outputs receive the same value; the call with two null pointers at the end throws
    // instead.
    EXPECT_TRUE(pvt_get_vspeed(&f, &copy));
    EXPECT_EQ(f, -1.5f);
    EXPECT_EQ(copy, -1.5f);
    ASSERT_TRUE(pvt_get_time_pos(&second, &p, &f));
    // 302400 s is 3.5 days, the middle of the week.
    EXPECT_EQ(second, 302400u) << "the time of week truncated";
    EXPECT_NEAR(p.lat * 180 / kPi, 47.0, 1e-9);
    EXPECT_EQ(f, 250.0f);
    EXPECT_TRUE(pvt_is_moving());
    pvt_sat_list sats;
    EXPECT_EQ(pvt_get_satellites(&sats), 0);
    EXPECT_THROW(pvt_get_vspeed(nullptr, nullptr), tsk_exception);
}

TEST_F(PvtGetters, TheHubResetsTheLinkAndPassesTheWaasChoiceOn) {
    // Discards the events posted by the start, so the codes compared below begin with the first
    // record published here.
    ui_events();
    vpm_event(VPM_EVT_RCVR_RESET);
    publish(receiver_record(4)); // the task takes its event bits between polls
    EXPECT_EQ(script_->resets(), 1u);
    EXPECT_EQ(pvt_get_status(), 2) << "the card's link is being reset";
    // The first record ends the reset of the start, then the hub's reset begins.
    EXPECT_EQ(ui_codes(), (std::vector<std::uint16_t>{5, 4, 3, 5}));
    publish(receiver_record(4));
    EXPECT_EQ(ui_codes(), (std::vector<std::uint16_t>{5, 3})) << "the reset ended";
    EXPECT_EQ(pvt_get_status(), 2) << "the link is up";

    // Counted relative to the calls so far, as the start may already have passed a choice on. The
    // ASSERT on the size also keeps back() from running on an empty list.
    const std::size_t before = script_->waas().size();
    sys_waas_set(1);
    publish(receiver_record(4));
    ASSERT_EQ(script_->waas().size(), before + 1);
    EXPECT_TRUE(script_->waas().back());
}

TEST_F(PvtGetters, TheReceiversStartLeavesTheGpsModeOverrideAlone) {
    // The start event has to fall between forcing the mode and releasing it: only then would a
    // change it made to the user's mode show once the override is gone.
    sys_gps_mode_force(1);        // the map list holds the GPS off for a while
    vpm_event(VPM_EVT_GPS_START); // the receiver task built an interface meanwhile
    sys_gps_mode_force(0);
    EXPECT_EQ(sys_gps_mode_get(), SYS_GPS_ON) << "the user's mode comes back";
}

} // namespace
