// The track-log task: which fixes become points by the record mode, the trip statistics with
// their outage bridging, the full log, suspension, and the stored settings and trip records.

#include "task_fixture.h"

namespace trk_task_test {
namespace {

using Recording = Task;
using Statistics = Task;

std::uint16_t count_of_log() {
    std::uint16_t n = 0;
    udb_trk_get_hdr(UDB_TRK_COUNT, UDB_ACTIVE_TRK, &n);
    return n;
}

std::uint32_t bits(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, 4);
    return b;
}

TEST_F(Recording, RecordModesPickTheirPoints) {
    struct Case {
        const char *what;
        std::uint8_t mode;
        float speed;
        std::vector<float> courses;      // one per fix, a second apart
        std::vector<std::uint32_t> want; // seconds after the first point
    } const cases[] = {
        {"distance: every 100 m at 10 m/s",
         0,
         10.0f,
         std::vector<float>(35, 0.0f),
         {0, 10, 20, 30}},
        {"time: first fix more than 29.5 s on",
         1,
         10.0f,
         std::vector<float>(65, 0.0f),
         {0, 30, 60}},
        {"automatic: a straight constant drive", 2, 10.0f, std::vector<float>(60, 0.0f), {0}},
        {"automatic: 25 degrees slowly", 2, 3.0f, {0, 0, 0, 0, 0, 25, 25, 25}, {0, 5}},
        {"automatic: 10 degrees slowly", 2, 3.0f, {0, 0, 0, 10, 10, 10}, {0}},
        {"automatic: 10 degrees above 10 mph", 2, 6.0f, {0, 0, 0, 10, 10, 10}, {0, 3}},
        {"automatic: a turn settling in 2 s", 2, 6.0f, {0, 0, 0, 25, 35, 35, 35, 35}, {0, 3}},
        {"automatic: a turn of 6 s", 2, 6.0f, {0, 0, 0, 25, 35, 45, 55, 65, 75, 75, 75}, {0, 3, 9}},
        {"automatic: too slow to turn", 2, 1.0f, {0, 0, 90, 180, 270, 0}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        udb_trk_delete(UDB_ACTIVE_TRK);
        set(c.speed, 0.0f);
        trk_set_rec_mode(c.mode);
        codes();
        for (float course : c.courses) {
            set(c.speed, course);
            step(c.speed * 1.0009775);
        }
        std::vector<std::uint32_t> times;
        for (const auto &[t, seg] : logged())
            times.push_back(t);
        EXPECT_EQ(times, c.want);
        ASSERT_FALSE(logged().empty());
        EXPECT_EQ(logged()[0].second, 1) << "turning logging on starts a segment";
    }
}

TEST_F(Recording, LoggingOnLogsAtOnceAndTheFullLogStopsIt) {
    set(10.0f, 0.0f);
    trk_set_rec_mode(1);
    EXPECT_EQ(log_codes(), (std::vector<int>{73}));
    ASSERT_EQ(logged().size(), 1u);
    drive(30);
    EXPECT_EQ(log_codes(), (std::vector<int>{74}));
    // A full log under the stop setting switches logging off once, and says so.
    udb_trk_set_setting(1);
    for (std::uint16_t n = count_of_log(); n < UDB_ATRK_MAX; ++n) {
        const udb_trk_pnt_rec p{0, 0, n, 1e25f, 0};
        udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p);
    }
    drive(30);
    EXPECT_EQ(log_codes(), (std::vector<int>{75}));
    EXPECT_EQ(trk_is_logging(), 0);
    EXPECT_EQ(trk_is_recording(), 0);
    const std::vector<std::string> cfg = [] {
        std::vector<std::string> out;
        nvm_chunk_ref ref = nullptr;
        for (std::uint32_t n = nvm_get(TRK_CFG_TAG, &ref); n != NVM_NONE && ref;
             n = nvm_get(TRK_CFG_TAG, &ref))
            out.emplace_back(static_cast<const char *>(ref), n);
        return out;
    }();
    EXPECT_EQ(cfg, (std::vector<std::string>{tf::track_cfg(100.0f, 30.0f, 25.0f, 1, 0)}));
}

TEST_F(Recording, SuspendedNothingIsLoggedAndThenANewSegment) {
    set(10.0f, 0.0f);
    trk_set_rec_mode(1);
    trk_suspend();
    drive(70);
    EXPECT_EQ(logged().size(), 1u);
    trk_resume();
    drive(30);
    const auto pts = logged();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[1].second, 1);
    // The periodic save logs the current fix once; a second at the same time of week, or one
    // without a fix, logs nothing.
    trk_event();
    trk_event();
    fix_state(1);
    trk_event();
    EXPECT_EQ(logged().size(), 3u);
}

TEST_F(Recording, SettingsAreStoredAndReadBack) {
    trk_set_interval(0, bits(50.0f));
    trk_set_interval(2, bits(12.5f));
    trk_set_rec_mode(0);
    trk_log_off();
    nvm_chunk_ref ref = nullptr;
    ASSERT_EQ(nvm_get(TRK_CFG_TAG, &ref), 16u);
    EXPECT_EQ(std::string(static_cast<const char *>(ref), 16),
              tf::track_cfg(50.0f, 30.0f, 12.5f, 0, 0));
    restart();
    EXPECT_EQ(trk_get_rec_mode(), 0);
    EXPECT_EQ(trk_get_interval(0), bits(50.0f));
    EXPECT_EQ(trk_is_logging(), 0);
    // Damaged records keep the defaults.
    nvm_term();
    device_.write_file(tf::path(0),
                       tf::encode(tf::saved({{tf::kTrackCfgTag, {"short"}},
                                             {tf::kTripTag, {std::string(21, 'x')}}})));
    start();
    EXPECT_EQ(trk_get_rec_mode(), 2);
    EXPECT_EQ(trk_is_logging(), 1);
    EXPECT_EQ(odometer(), 0.0f);
    EXPECT_NE(device_.read_file(u"\\Morvex\\ERRLOG.TXT").find("settings record of 5 bytes"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST_F(Statistics, ADriveAgainstTheGeodesic) {
    trk_log_off();
    const Receiver::Fix start = rx_.get();
    set(10.0f, 0.0f);
    step(10.0);
    EXPECT_EQ(odometer(), 0.0f) << "the first fix the task sees starts the statistics";
    codes();
    // About 10 km with a turn every 100 s, fixes a second apart.
    const GeographicLib::Geodesic &geo = GeographicLib::Geodesic::WGS84();
    double want = 0;
    for (int leg = 0; leg < 10; ++leg) {
        set(10.0f, static_cast<float>((leg * 47) % 360));
        for (int i = 0; i < 100; ++i) {
            const Receiver::Fix before = rx_.get();
            step(10.0 * 1.0009775);
            const Receiver::Fix after = rx_.get();
            double s = 0;
            geo.Inverse(before.lat, before.lon, after.lat, after.lon, s);
            want += s;
        }
    }
    (void)start;
    EXPECT_NEAR(odometer(), want, want * 0.005);
    EXPECT_EQ(odometer(1), odometer());
    EXPECT_EQ(trk_get_trip_time(0), 1001u);
    EXPECT_EQ(trk_get_trip_time(1), 0u);
    EXPECT_EQ(codes(), std::vector<int>(1000, 76));
    EXPECT_NEAR(f32(trk_get_avg_speed(0)), 10.0f, 0.1f);
}

TEST_F(Statistics, BackwardsStoppedAndAStaleSpeed) {
    trk_log_off();
    // The state change at 20 m/s, then standing: the old speed does not count as moving.
    set(20.0f, 0.0f);
    fix_state(4);
    set(0.0f, 0.0f);
    for (int i = 0; i < 10; ++i)
        step(0.0);
    EXPECT_LE(trk_get_trip_time(0), 1u);
    EXPECT_GE(trk_get_trip_time(1), 9u);
    // Moving against the course adds nothing and raises nothing.
    set(10.0f, 0.0f);
    step(10.0);
    codes();
    const float before = odometer();
    Receiver::Fix f = rx_.get();
    f.lat += 0.0001; // north, while the course says south
    f.tow += 1;
    f.course_deg = 180.0f;
    rx_.set(f);
    tick(1000);
    trk_on_new_fix(now_);
    EXPECT_EQ(odometer(), before);
    EXPECT_TRUE(codes().empty());
}

TEST_F(Statistics, AnOutageIsBridgedOnlyAfterAFix) {
    trk_log_off();
    struct Case {
        const char *what;
        bool fix_before;
        float odometer, moving;
    } const cases[] = {
        {"a fix before the loss", true, 1000.0f, 60.0f},
        {"no fix before the loss", false, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        trk_reset(1);
        trk_reset(2);
        restart();
        if (c.fix_before) {
            set(0.0f, 0.0f);
            step(0.0);
            fix_state(1); // lost
        } else {
            fix_state(1); // the first change: no fix
            fix_state(1); // still none
        }
        Receiver::Fix f = rx_.get();
        double lat = 0, lon = 0;
        GeographicLib::Geodesic::WGS84().Direct(f.lat, f.lon, 30.0, 1000.0, lat, lon);
        f.lat = lat;
        f.lon = lon;
        f.speed = 15.0f;
        rx_.set(f);
        fix_state(4, 59940); // 60 s on the clock of the fixes
        EXPECT_NEAR(odometer(), c.odometer, 5.0f);
        EXPECT_NEAR(odometer(1), c.odometer, 5.0f);
        EXPECT_NEAR(static_cast<float>(trk_get_trip_time(0)), c.moving, 1.0f);
    }
}

TEST_F(Statistics, PositionsOnlyReckonedAreNotCountedAndTheOutageRunsFromTheLastRecord) {
    // A link that dead-reckons its last record announces each poll as a new fix: here it holds
    // a turn through a tunnel, looping back, for 10 s after the receiver lost its fix, then
    // drops the fix; 10 s later the receiver is back 200 m straight on from its last record.
    trk_set_rec_mode(1);
    trk_set_interval(1, bits(1.0f));
    set(10.0f, 0.0f);
    drive(5);
    const Receiver::Fix last = rx_.get();
    const float odometer_before = odometer();
    const std::uint32_t moving_before = trk_get_trip_time(0);
    const std::size_t points_before = logged().size();
    for (int i = 1; i <= 10; ++i) {
        Receiver::Fix f = rx_.get();
        f.course_deg = static_cast<float>(36 * i);
        GeographicLib::Geodesic::WGS84().Direct(f.lat, f.lon, f.course_deg, 8.5, f.lat, f.lon);
        rx_.set(f); // the same record's time of week
        tick(1000);
        trk_on_new_fix(now_);
    }
    EXPECT_EQ(odometer(), odometer_before) << "a reckoned loop adds nothing";
    EXPECT_EQ(logged().size(), points_before) << "nor does it enter the log";
    fix_state(1);
    Receiver::Fix back = last;
    GeographicLib::Geodesic::WGS84().Direct(last.lat, last.lon, 0.0, 200.0, back.lat, back.lon);
    back.tow = last.tow + 20;
    rx_.set(back);
    fix_state(4, 10000);
    EXPECT_NEAR(odometer(), odometer_before + 200.0f, 0.5f);
    EXPECT_NEAR(odometer(1), odometer(), 0.01f);
    EXPECT_EQ(trk_get_trip_time(0), moving_before + 20) << "the time runs from the last record";
    trk_on_new_fix(now_);
    EXPECT_NEAR(odometer(), odometer_before + 200.0f, 0.5f) << "the record that ends the outage";
    EXPECT_EQ(logged().size(), points_before + 1);
}

TEST_F(Statistics, AStartWithoutAFixCountsFromTheFirstFix) {
    // Switched on where no fix is yet: the receiver answers its stored position (wherever the
    // device was switched off). The statistics start at the first fix, adding nothing for it.
    trk_log_off();
    restart();
    fix_state(1);
    set(10.0f, 90.0f);
    fix_state(4, 1000);
    step(10.0);
    EXPECT_EQ(odometer(), 0.0f);
    drive(10);
    EXPECT_NEAR(odometer(), 100.0f, 0.5f);
}

TEST_F(Statistics, AStoredTripOfImpossibleDistancesIsRepairedOnLoad) {
    // Records kept from a receiver whose absurd speeds were once believed.
    struct Case {
        const char *what;
        float odometer, trip, moving;
        float want_odometer, want_trip;
        std::uint32_t want_moving;
    } const cases[] = {
        {"sound", 1.2e8f, 450.0f, 60.0f, 1.2e8f, 450.0f, 60},
        {"an odometer of 5.1e14 m", 5.1e14f, 450.0f, 60.0f, 0.0f, 450.0f, 60},
        {"49 000 km in a minute", 4.9e7f, 4.9e7f, 60.0f, 4.9e7f, 0.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        trk_stop();
        nvm_term();
        nvm_init();
        const std::string rec = tf::trip(c.odometer, c.trip, 0.22352363f, c.moving, 30.0f);
        nvm_chunk_ref ref = nullptr;
        nvm_get(TRK_TRIP_TAG, &ref);
        nvm_write(TRK_TRIP_TAG, rec.data(), static_cast<std::uint32_t>(rec.size()), &ref);
        udb_trk_init();
        trk_init();
        EXPECT_EQ(odometer(), c.want_odometer);
        EXPECT_EQ(odometer(1), c.want_trip);
        EXPECT_EQ(trk_get_trip_time(0), c.want_moving);
        EXPECT_EQ(trk_get_trip_time(1), 30u);
    }
}

TEST_F(Statistics, AReceiverCarriedFarDuringAnOutageAddsNoDistance) {
    trk_log_off();
    set(0.0f, 0.0f);
    step(0.0);
    fix_state(1); // lost
    // Back a minute later 500 km away: carried (or wrong), not driven.
    Receiver::Fix f = rx_.get();
    GeographicLib::Geodesic::WGS84().Direct(f.lat, f.lon, 30.0, 500e3, f.lat, f.lon);
    f.speed = 15.0f;
    rx_.set(f);
    fix_state(4, 60000);
    EXPECT_EQ(odometer(), 0.0f);
    EXPECT_EQ(odometer(1), 0.0f);
    // And so is a fix that jumps 500 km in a second.
    GeographicLib::Geodesic::WGS84().Direct(f.lat, f.lon, 30.0, 500e3, f.lat, f.lon);
    f.tow += 1;
    f.course_deg = 30.0f;
    rx_.set(f);
    tick(1000);
    trk_on_new_fix(now_);
    EXPECT_EQ(odometer(), 0.0f);
}

TEST_F(Statistics, ResetsAndTheStoredTripRecord) {
    trk_log_off();
    set(10.0f, 90.0f);
    step(10.0);
    drive(20);
    const float odo = odometer();
    ASSERT_GT(odo, 190.0f);
    trk_reset(2);
    EXPECT_EQ(odometer(), odo);
    EXPECT_EQ(odometer(1), 0.0f);
    EXPECT_EQ(trk_get_trip_time(2), 0u);
    drive(10);
    const float trip = odometer(1);
    trk_reset(1);
    EXPECT_EQ(odometer(), 0.0f);
    EXPECT_EQ(odometer(1), trip);
    drive(5);
    trk_event();
    nvm_chunk_ref ref = nullptr;
    ASSERT_EQ(nvm_get(TRK_TRIP_TAG, &ref), 20u);
    const float moving = static_cast<float>(trk_get_trip_time(0));
    EXPECT_EQ(std::string(static_cast<const char *>(ref), 8),
              tf::trip(odometer(), odometer(1), 0.22352363f, moving, 0.0f).substr(0, 8));
    // The odometer goes on after a restart.
    const float kept = odometer();
    restart();
    EXPECT_EQ(odometer(), kept);
    set(10.0f, 90.0f);
    step(10.0);
    drive(5);
    EXPECT_GT(odometer(), kept + 49.0f);
}

} // namespace
} // namespace trk_task_test
