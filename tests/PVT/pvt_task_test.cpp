// The receiver task "PVT main": its settings records, the interface it builds from them, the
// events it raises for each record, the clock from GPS time, retry waits and the stop.

#include "pvt_fixture.h"

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "NVM/nvm.h"
#include "PVT/PVT_Interface.h"
#include "TSK/tsk_int.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include "ce/clock.h"
#include "ce/registry.h"
#include "ce/time.h"
#include "support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using tessel::test::receiver_record;
using Kind = pvt_intf_kind;

class PvtTask : public PvtTest {};

bool has(const std::vector<std::uint16_t> &codes, std::uint16_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void set_devices(DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvex\\cfKez", 0, nullptr, 0, 0,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, u"Devices", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    RegCloseKey(k);
}

// ---------------------------------------------------------------------------------------------
// The settings records

TEST_F(PvtTask, AFreshStoreGetsTheDefaultRecordsByTheDevicesUsed) {
    struct Case {
        const char *what;
        int devices; // -1: no registry value
        std::uint32_t port, autodetect;
        Kind built;
        bool silent;
    };
    const Case cases[] = {
        {"no value: a card was used", -1, 255, 0, Kind::card, false},
        {"a card was used", 1, 255, 0, Kind::card, false},
        {"no card yet: the port search", 0, 0, 1, Kind::sim, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.devices >= 0)
            set_devices(DWORD(c.devices));
        nvm_clear_all();
        start_stored();
        ASSERT_TRUE(stored(4137) == (std::vector<std::uint8_t>{30, 0, 0, 0, 1, 0, 1, 0}));
        const PvtSettings s = stored_settings();
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.autodetect, c.autodetect);
        EXPECT_EQ(s.protocol, 0u);
        EXPECT_EQ(s.baud, 9600u) << "0 taken as 9600 and written back";
        EXPECT_EQ(s.alt, 300.0f);
        EXPECT_EQ(s.max_speed, 0.0f);
        EXPECT_NEAR(s.lat, 453718490, 2);
        EXPECT_NEAR(s.lon, -1130996322, 2);
        const auto built = script_->built();
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(built.back().kind, c.built);
        EXPECT_EQ(built.back().silent, c.silent);
        pvt_stop();
    }
}

TEST_F(PvtTask, StoredRecordsAreCompletedAndCheckedOnLoad) {
    std::uint8_t full[32];
    utl_le_put32(full, 560731841); // 47 N, 8.5 E
    utl_le_put32(full + 4, 101408950);
    utl_le_putf32(full + 8, 33.5f);
    utl_le_putf32(full + 12, 410.0f);
    utl_le_put32(full + 16, 1);
    utl_le_put32(full + 20, 4);
    utl_le_put32(full + 24, 4800);
    utl_le_put32(full + 28, 0);
    auto with = [&](int at, std::uint32_t v) {
        std::vector<std::uint8_t> b(full, full + 32);
        utl_le_put32(b.data() + at, v);
        return b;
    };
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t protocol, port;
        std::int32_t lat;
        float speed, alt;
        bool logged;
    };
    const Case cases[] = {
        {"whole and sound", with(0, 560731841), 1, 4, 560731841, 33.5f, 410.0f, false},
        {"short: completed by the defaults", std::vector<std::uint8_t>(full, full + 16), 0, 255,
         560731841, 33.5f, 410.0f, false},
        {"protocol 7", with(16, 7), 0, 4, 560731841, 33.5f, 410.0f, true},
        {"latitude beyond the pole", with(0, 0x50000000), 1, 4, 453718490, 33.5f, 410.0f, true},
        {"speed not a number", with(8, 0x7FC00000), 1, 4, 560731841, 0.0f, 410.0f, true},
        {"altitude infinite", with(12, 0x7F800000), 1, 4, 560731841, 33.5f, 300.0f, true},
        // Kept from a receiver whose absurd records were once believed.
        {"speed 5.1e14 m/s", with(8, std::bit_cast<std::uint32_t>(5.1e14f)), 1, 4, 560731841, 0.0f,
         410.0f, true},
        {"altitude 1e15 m", with(12, std::bit_cast<std::uint32_t>(1e15f)), 1, 4, 560731841, 33.5f,
         300.0f, true},
        {"highest speed 1000 knots", with(8, std::bit_cast<std::uint32_t>(514.0f)), 1, 4, 560731841,
         514.0f, 410.0f, false},
        {"altitude of a mountain pass", with(12, std::bit_cast<std::uint32_t>(2757.0f)), 1, 4,
         560731841, 33.5f, 2757.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nvm_clear_all();
        nvm_write(4138, c.bytes.data(), std::uint32_t(c.bytes.size()), nullptr);
        const std::string before = log();
        start_stored();
        ASSERT_EQ(stored(4138).size(), 32u) << "written back whole";
        const PvtSettings s = stored_settings();
        EXPECT_EQ(s.protocol, c.protocol);
        EXPECT_EQ(s.port, c.port);
        EXPECT_NEAR(s.lat, c.lat, 2);
        EXPECT_EQ(s.max_speed, c.speed);
        EXPECT_EQ(s.alt, c.alt);
        EXPECT_EQ(log().size() > before.size(), c.logged);
        pvt_stop();
    }
}

TEST_F(PvtTask, OptionsAreKeptInTheirRecord) {
    const std::uint8_t shorter[] = {7, 1, 9}; // an older, shorter record
    nvm_write(4137, shorter, sizeof shorter, nullptr);
    start(PvtSettings{});
    EXPECT_EQ(pvt_get_option(0), 0x107);
    EXPECT_EQ(pvt_get_option(1), 9);
    EXPECT_EQ(pvt_get_option(2), 0); // the rest from the defaults
    EXPECT_EQ(pvt_get_option(3), 1);
    pvt_set_option(0, 45);
    pvt_set_option(5, 0);
    EXPECT_EQ(stored(4137), (std::vector<std::uint8_t>{45, 0, 9, 0, 1, 0, 0, 0}));
    EXPECT_THROW(pvt_get_option(6), tsk_exception);

    // A later start on a device without the record begins from the defaults, not from the
    // options an earlier start in the same process was left with.
    pvt_stop();
    nvm_chunk_ref ref{};
    ASSERT_NE(nvm_get(4137, &ref), NVM_NONE);
    nvm_delete(ref);
    start(PvtSettings{});
    EXPECT_EQ(stored(4137), (std::vector<std::uint8_t>{30, 0, 0, 0, 1, 0, 1, 0}));
    EXPECT_EQ(pvt_get_option(5), 1);
}

// ---------------------------------------------------------------------------------------------
// Interfaces and settings

TEST_F(PvtTask, SettersBuildTheInterfaceAnew) {
    start(PvtSettings{});
    ASSERT_TRUE(script_->wait_idle());
    struct Step {
        void (*change)();
        Kind kind;
        std::uint8_t port;
        std::uint32_t baud;
    };
    const Step steps[] = {
        {[] { pvt_set_port(3); }, Kind::bluetooth, 3, 9600}, // baud rate 0 means 9600
        {[] { pvt_set_protocol(PVT_PROTOCOL_NMEA); }, Kind::nmea, 3, 9600},
        {[] { pvt_set_baud(4800); }, Kind::nmea, 3, 4800},
        {[] { pvt_set_port(255); }, Kind::card, 255, 4800}, // the card speaks binary
    };
    for (const Step &s : steps) {
        const std::size_t before = script_->built().size();
        s.change();
        ASSERT_TRUE(script_->wait_idle(before + 1));
        const auto built = script_->built();
        ASSERT_EQ(built.size(), before + 1);
        EXPECT_EQ(built.back().kind, s.kind);
        EXPECT_EQ(built.back().port, s.port);
        EXPECT_EQ(built.back().baud, s.baud);
    }
    EXPECT_EQ(pvt_get_protocol(), PVT_PROTOCOL_BINARY);
    EXPECT_EQ(stored_settings().protocol, 0u);
    EXPECT_EQ(stored_settings().baud, 4800u);
    EXPECT_EQ(script_->alive(), 1) << "each old interface is gone";

    const std::size_t before = script_->built().size();
    pvt_set_port(255); // unchanged: nothing
    ASSERT_TRUE(script_->wait_idle());
    EXPECT_EQ(script_->built().size(), before);
}

TEST_F(PvtTask, SettingsChangedJustBeforeTheStopAreKept) {
    // As a monitor that sets the link and stops at once does: the task has had no time to build
    // the receiver the new settings ask for.
    start(PvtSettings{});
    ASSERT_TRUE(script_->wait_idle());
    pvt_set_link(PVT_PROTOCOL_NMEA, 4, 4800);
    pvt_stop();
    const PvtSettings s = stored_settings();
    EXPECT_EQ(s.protocol, PVT_PROTOCOL_NMEA);
    EXPECT_EQ(s.port, 4u);
    EXPECT_EQ(s.baud, 4800u);
    EXPECT_EQ(s.autodetect, 0u);
}

TEST_F(PvtTask, TheCardsReceiverIsNotedInTheRegistry) {
    set_devices(0);
    PvtSettings s;
    s.port = 3;
    start(s);
    ASSERT_TRUE(script_->wait_idle());
    EXPECT_EQ(cdp_settings_get_devices(), 0u);
    pvt_set_port(255);
    ASSERT_TRUE(script_->wait_idle(2));
    EXPECT_EQ(cdp_settings_get_devices(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Fix events

TEST_F(PvtTask, RecordsRaiseTheEventsOfTheirFixTypes) {
    start(PvtSettings{});
    ASSERT_TRUE(script_->wait_idle());
    EXPECT_EQ(engine_events(), std::vector<vpm_evt_code>{VPM_EVT_GPS_START});
    ui_events();

    struct Step {
        std::uint16_t fix;
        std::uint32_t tick;
        std::vector<vpm_evt_code> events;
    };
    const Step steps[] = {
        {4, 11, {26, 30}},                       // 3-D after no fix
        {6, 12, {26, 32, 30}},                   // differential begins
        {6, 12, {}},                             // the same record tick: data but no new fix
        {5, 13, {26, 30}},                       // still differential
        {3, 14, {26, 33, 30}},                   // differential ends
        {1, 15, {25}},                           // lost
        {0, 16, {29}},                           // unusable
        {1, 17, {26}},                           // a change, not a loss
        {1, 18, {}},           {3, 0, {26, 30}}, // the tick of the poll
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "fix " << s.fix << " tick " << s.tick);
        script_->push_record(receiver_record(s.fix), s.tick);
        ASSERT_TRUE(script_->wait_idle());
        EXPECT_EQ(engine_events(), s.events);
        const auto ui = ui_codes();
        const bool new_fix = std::find(s.events.begin(), s.events.end(), 30) != s.events.end();
        EXPECT_EQ(has(ui, 3), new_fix);
        EXPECT_EQ(has(ui, 6), !new_fix) << "data without a new fix";
    }
    EXPECT_EQ(pvt_get_fix_type(), 3);
}

TEST_F(PvtTask, LostReceptionRaisesItsAlertUntilTheFixChanges) {
    start(PvtSettings{});
    script_->push_record(receiver_record(4), 1);
    script_->push_record(receiver_record(1), 2);
    ASSERT_TRUE(script_->wait_idle());
    auto ui = ui_events();
    EXPECT_NE(std::find(ui.begin(), ui.end(), std::make_pair<std::uint16_t, std::uint32_t>(9, 4)),
              ui.end())
        << "alert 4 raised";
    script_->push_record(receiver_record(1), 3);
    script_->push_record(receiver_record(3), 4);
    ASSERT_TRUE(script_->wait_idle());
    ui = ui_events();
    EXPECT_EQ(std::count(ui.begin(), ui.end(), std::make_pair<std::uint16_t, std::uint32_t>(9, 4)),
              0);
    EXPECT_EQ(std::count(ui.begin(), ui.end(), std::make_pair<std::uint16_t, std::uint32_t>(10, 4)),
              1)
        << "cleared once";
}

TEST_F(PvtTask, GpsTimeWordsAndTheHighestSpeedFollowTheRecords) {
    start(PvtSettings{});
    pvt_rec r = receiver_record(4, 47, 8.5, 27.5f, 30);
    r.wn_days = (2100 - 521) * 7;
    r.tow = 86400.9;
    script_->push_record(r, 1);
    r.east = r.north = 0;
    script_->push_record(r, 2);
    ASSERT_TRUE(script_->wait_idle());
    EXPECT_EQ(sys_gps_week_get(), 2100u);
    EXPECT_EQ(sys_gps_week10_get(), 2100u & 0x3FF);
    EXPECT_EQ(sys_gps_tow_get(), 86400u);
    const std::uint32_t bits = pvt_get_max_speed();
    float max = 0;
    std::memcpy(&max, &bits, 4);
    EXPECT_NEAR(max, 27.5f, 1e-4);
    pvt_reset_max_speed();
    EXPECT_EQ(pvt_get_max_speed(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The clock from GPS time

TEST_F(PvtTask, TheClockIsSetOnTheFirstFixAndEvery600th) {
    start(PvtSettings{});
    // The device clock reads 2010-01-01 00:00:00, day 5 of GPS week 1564; the receiver an hour
    // and a second (rounded) later.
    pvt_rec r = receiver_record(4);
    r.wn_days = (1564 - 521) * 7;
    r.tow = 5 * 86400 + 3600 + 0.6;
    auto clock = [] {
        utl_time t = 0;
        dbm_get_time(&t);
        return t;
    };
    utl_time midnight = clock();
    const SYSTEMTIME back{2010, 1, 0, 1, 0, 0, 0, 0};
    std::uint32_t tick = 0;
    auto fixes = [&](int n) {
        for (int i = 0; i < n; ++i)
            script_->push_record(r, ++tick);
        EXPECT_TRUE(script_->wait_idle());
        ui_events(); // the queue of the main frame is kept short
    };

    fixes(1);
    EXPECT_EQ(clock(), midnight + 3601);
    SetSystemTime(&back);
    fixes(599);
    EXPECT_EQ(clock(), midnight) << "the next 599 fixes leave it";
    fixes(1);
    EXPECT_EQ(clock(), midnight + 3601) << "the 600th after the first sets it";
    EXPECT_EQ(sys_gps_tow_get(), 5u * 86400 + 3600) << "the time of week truncated";

    SetSystemTime(&back);
    cdp_set_sync_clock(false);
    fixes(600);
    EXPECT_EQ(clock(), midnight) << "not while the user keeps the clock";

    // A GPS-mode change makes the next fix set the clock again.
    cdp_set_sync_clock(true);
    fixes(5);
    EXPECT_EQ(clock(), midnight);
    sys_gps_mode_apply();
    fixes(1);
    EXPECT_EQ(clock(), midnight + 3601);
}

TEST_F(PvtTask, TheReceiversTenBitWeekIsPlacedNearTheClocksWeek) {
    start(PvtSettings{});
    const SYSTEMTIME midnight_st{2010, 1, 0, 1, 0, 0, 0, 0};
    utl_time midnight = 0;
    dbm_get_time(&midnight);
    constexpr std::int64_t kWeek = 604800;
    // The clock's week is 1564 (540 of 1024); the receiver says a week that differs by:
    const struct {
        int weeks;    // the receiver's week minus the clock's
        int moved_by; // weeks the clock moves
    } cases[] = {
        {1, 1},        {-1, -1},    {511, 511}, {513, -511},
        {-512, -512},  {512, -512}, // half way round: its 10-bit week (28) is 512 below the clock's
        {1024 + 3, 3},
    };
    std::uint32_t tick = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.weeks);
        SetSystemTime(&midnight_st);
        sys_gps_mode_apply(); // the next fix sets the clock
        pvt_rec r = receiver_record(4);
        r.wn_days = static_cast<std::uint32_t>((1564 + c.weeks - 521) * 7);
        r.tow = 5 * 86400;
        script_->push_record(r, ++tick);
        ASSERT_TRUE(script_->wait_idle());
        utl_time now = 0;
        dbm_get_time(&now);
        EXPECT_EQ(std::int64_t(now) - midnight, c.moved_by * kWeek);
    }
}

// ---------------------------------------------------------------------------------------------
// Failed polls

TEST_F(PvtTask, FailedPollsWaitLongerOnASerialPortThanOnTheCard) {
    struct Case {
        std::uint32_t port;
        std::uint64_t wait;
    };
    for (const Case &c : {Case{255, 2500}, Case{3, 20000}}) {
        SCOPED_TRACE(c.port);
        script_->set_link(0);
        PvtSettings s;
        s.port = c.port;
        const unsigned checks = script_->link_checks();
        const std::size_t built = script_->built().size();
        start(s);
        // The first failure only marks; the second starts the wait, taken in steps of 100 ms.
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        EXPECT_EQ(script_->link_checks(), checks + 2);
        ce::clock::advance(c.wait - 1);
        EXPECT_EQ(script_->link_checks(), checks + 2);
        ce::clock::advance(1);
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        EXPECT_EQ(script_->link_checks(), checks + 3);
        EXPECT_TRUE(has(ui_codes(), 5));

        // A rebuild cancels the wait at once.
        script_->set_link(2);
        pvt_set_baud(19200);
        ASSERT_TRUE(script_->wait_idle(built + 2));
        EXPECT_EQ(script_->link_checks(), checks + 4);
        pvt_stop();
        script_->set_link(2);
    }
}

TEST_F(PvtTask, AFixThatFailedPollsLostIsAnnounced) {
    start(PvtSettings{});
    script_->push_record(receiver_record(4), 1);
    ASSERT_TRUE(script_->wait_idle());
    engine_events();
    ui_events();
    // The receiver's own time limit runs out: it publishes no fix, and its polls fail.
    script_->push_failure(receiver_record(1));
    script_->push_failure();
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()))
        << "the retry wait";
    EXPECT_EQ(engine_events(), std::vector<vpm_evt_code>{VPM_EVT_FIX_CHANGE});
    EXPECT_TRUE(has(ui_codes(), 5));
    EXPECT_EQ(pvt_get_status(), 2) << "the card's link is up";
    ce::clock::advance(2500);
    ASSERT_TRUE(script_->wait_idle());
    script_->push_record(receiver_record(4), 2);
    ASSERT_TRUE(script_->wait_idle());
    EXPECT_EQ(engine_events(), (std::vector<vpm_evt_code>{VPM_EVT_FIX_CHANGE, VPM_EVT_NEW_FIX}));
}

// ---------------------------------------------------------------------------------------------
// Stopping and starting again

TEST_F(PvtTask, TheLastGoodPositionSurvivesARestart) {
    start(PvtSettings{});
    pvt_rec good = receiver_record(4, 47.0, 8.5);
    good.alt = 512;
    script_->push_record(good, 1);
    script_->push_record(receiver_record(1, 10.0, 10.0), 2); // no fix: not kept
    ASSERT_TRUE(script_->wait_idle());
    pvt_stop();
    PvtSettings s = stored_settings();
    EXPECT_NEAR(s.lat, 560731841, 2);
    EXPECT_NEAR(s.lon, 101408950, 2);
    EXPECT_EQ(s.alt, 512.0f);

    script_->set_link(0); // the receiver does not answer after the restart
    start_stored();
    utl_pos_rad pos{};
    EXPECT_FALSE(pvt_get_pos_now(0, 0, &pos));
    EXPECT_NEAR(pos.lat * 180 / 3.141592653589793, 47.0, 1e-6);
    EXPECT_NEAR(pos.lon * 180 / 3.141592653589793, 8.5, 1e-6);
}

TEST_F(PvtTask, GettersBeforeTheStartAndAfterTheStop) {
    auto check = [] {
        utl_pos_rad pos{};
        EXPECT_FALSE(pvt_get_position(0, &pos));
        EXPECT_NEAR(pos.lat, 0.6637529832982842, 1e-12);
        EXPECT_NEAR(pos.lon, -1.6545549684863166, 1e-12);
        float f = 0;
        double d = 0;
        EXPECT_FALSE(pvt_get_altitude(&f));
        EXPECT_FALSE(pvt_get_tow(&d));
        EXPECT_FALSE(pvt_get_velocity(&f));
        EXPECT_EQ(pvt_get_fix_type(), 0);
        EXPECT_EQ(pvt_get_epe(4), UTL_MISSING_FLOAT);
        float rm = 0, rp = 0;
        pvt_earth_radii(&rm, &rp);
        EXPECT_EQ(rm, 6378137.0f);
        EXPECT_EQ(rp, 6378137.0f);
        EXPECT_EQ(pvt_get_task(), nullptr);
    };
    check();
    start(PvtSettings{});
    ASSERT_TRUE(script_->wait_idle());
    pvt_stop();
    check();
}

// A card receiver whose last exchanges, when its link is closed, wait for a peer that answers only
// when the test lets it (a receiver process behind the card's port, slow under load).
class SlowToCloseReceiver : public PVT_Interface {
public:
    static inline HANDLE peer = nullptr;
    static inline std::atomic<bool> polled{false};
    ~SlowToCloseReceiver() override { WaitForSingleObject(peer, INFINITE); }
    bool Poll(std::uint32_t) override {
        polled = true;
        WaitForSingleObject(tsk_get_stop_handle(tsk_get_current()), INFINITE);
        tsk_check_terminate(); // the stop unwinds the task
        return false;
    }
    std::uint8_t GetLinkStatus(bool) override { return 2; }
    bool GetRecord(pvt_rec *) override { return false; }
    void SetSimHeading(float, std::uint8_t) override {}
    void SetSimSpeed(float) override {}
    void SetPosition(utl_pos_rad) override {}
    void SetAltitude(float) override {}
    bool GetAltitude(float *) override { return false; }
    bool GetFix(std::uint16_t *) override { return false; }
    bool GetPosition(utl_pos_rad *) override { return false; }
    bool GetTimeOfWeek(double *) override { return false; }
    bool GetTrack(float *) override { return false; }
    bool GetSpeed(float *) override { return false; }
    bool GetUpVelocity(float *) override { return false; }
    bool GetErrorEstimates(float *, float *, float *) override { return false; }
    bool GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) override { return false; }
    bool GetSatellites(pvt_sat_list *) override { return false; }
};

// The stop gives up on "PVT main" while its receiver's link still closes; the program stops the
// task layer after it, and the task ends only then. It ends without harm.
TEST_F(PvtTask, AReceiverSlowToCloseIsLeftToEndAfterTheTaskLayerStopped) {
    const HANDLE peer = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SlowToCloseReceiver::peer = peer;
    SlowToCloseReceiver::polled = false;
    pvt_set_intf_factory([](const pvt_intf_req &req) -> PVT_Interface * {
        return req.kind == Kind::card ? new SlowToCloseReceiver : nullptr;
    });
    start(PvtSettings{}); // the card's receiver
    ASSERT_TRUE(tessel::test::wait_until([] { return SlowToCloseReceiver::polled.load(); }));

    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        pvt_stop();
        // The rest of the program's shutdown, as far as the task layer.
        nvm_term();
        tsk_kill_all();
        tsk_mem_free_all();
        tsk_sem_term();
        stopped = true;
    });
    ASSERT_TRUE(tessel::test::wait_until([&] { return stopped.load(); },
                                         [] {
                                             if (ce::clock::timed_waiters() != 0)
                                                 ce::clock::advance(100);
                                         }));
    stop.join();
    EXPECT_NE(log().find("Forced termination of background thread PVT main."), std::string::npos);

    SetEvent(peer); // the receiver answers at last
    ASSERT_TRUE(tessel::test::wait_until([] { return tsk_abandoned_running() == 0; }));
    EXPECT_EQ(log().find("Assert"), std::string::npos) << log();
    CloseHandle(peer);

    // Up again for the fixture's own stop.
    tsk_ctrl_init();
    tsk_sem_init();
    nvm_init();
}

} // namespace
