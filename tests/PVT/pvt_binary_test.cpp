// The binary receiver interfaces: reports turned into the published fix, the card's connection
// and backup against the test card carrying a receiver model, the serial and Bluetooth
// connection over a pseudo-terminal, and the port search finding a binary receiver.

#include "pvt_fixture.h"

#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "PVT/PVT_Interface.h"
#include "PVT/pvt_pkt.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"
#include "card/cfcard.h"
#include "ce/clock.h"
#include "ce/devmgr.h"
#include "ce/kernel.h"
#include "gwe/window.h"
#include "support/card/card.h"
#include "support/device/card_slot.h"
#include "support/nand/nand.h"
#include "support/receiver/binary.h"
#include "support/receiver/memory_link.h"
#include "support/receiver/serial_peer.h"
#include "support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

using tessel::test::BinaryFix;
using tessel::test::BinaryReceiver;
using tessel::test::BinarySat;
using tessel::test::CardDevice;
using tessel::test::run_on_clock;
using tessel::test::SerialPeer;

namespace {

// Radians in one degree. The test models take degrees, while published records and stored backups
// hold radians.
constexpr double kDeg = 3.14159265358979323846 / 180;
// Stands in an error estimate of the published record when there is none, as after a report
// without a fix.
constexpr float kMissing = 1e25f;

// The size is not checked against the id, so tests can build reports of the wrong length with it.
pvt_pkt_rec packet(std::uint8_t id, const std::string &data) {
    return {id, std::vector<std::uint8_t>(data.begin(), data.end())};
}

pvt_pkt_rec report(const BinaryFix &f) {
    return packet(PVT_PKT_PVT, tessel::test::binary_pvt_data(f));
}

// Order and repeats are kept, so the result can be compared as a sequence of commands or just
// counted.
std::vector<std::uint8_t> only(const std::vector<std::uint8_t> &ids,
                               std::initializer_list<std::uint8_t> keep) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t id : ids)
        if (std::find(keep.begin(), keep.end(), id) != keep.end())
            out.push_back(id);
    return out;
}

// A receiver backup in region 25 as the card keeps it: position, date and time (`age_s` before
// the device clock), almanac.
std::vector<std::uint8_t> backup_region(double lat_deg, double lon_deg, std::uint32_t age_s,
                                        int records) {
    // Starts out erased, all 0xFF. Almanac records that are not filled in below stay that way, and
    // the restore leaves them out.
    std::vector<std::uint8_t> r(tessel::test::kCardBackupSize, 0xFF);
    utl_le_putf64(r.data(), lat_deg * kDeg);
    utl_le_putf64(r.data() + 8, lon_deg * kDeg);
    utl_time now = 0;
    dbm_get_time(&now);
    const utl_time t = now - age_s;
    // The date is converted from the start of the day; the time of day is worked out separately.
    // With t = 100000, midnight is 86400 and the time is 3:46:40.
    utl_time midnight = t / 86400 * 86400;
    utl_date date{};
    utl_cnvt_run(UTL_CNVT_DATE, &date, &midnight, UTL_TO_DISPLAY);
    r[16] = date.month;
    r[17] = date.day;
    utl_le_put16(r.data() + 18, date.year);
    utl_le_put16(r.data() + 20, static_cast<std::uint16_t>(t % 86400 / 3600));
    r[22] = static_cast<std::uint8_t>(t % 3600 / 60);
    r[23] = static_cast<std::uint8_t>(t % 60);
    // Record i holds 46 bytes of value i + 1 from offset 512 on, so a test can tell which record
    // reached the receiver: record 29 is all 30.
    for (int i = 0; i < records; ++i)
        std::fill_n(r.begin() + 512 + i * 46, 46, static_cast<std::uint8_t>(i + 1));
    utl_le_put16(r.data() + tessel::test::kCardBackupMark, 0xAA55);
    return r;
}

// Fixture for the interfaces that the program itself runs over the card and Bluetooth. The
// tear-down goes from the outside in: pvt_stop ends the tasks, then wce_term closes the card they
// used, then the base clears up.
class BinaryLink : public PvtTest {
protected:
    void SetUp() override {
        PvtTest::SetUp();
        script_->leave_to_program(pvt_intf_kind::card);
        script_->leave_to_program(pvt_intf_kind::bluetooth);
    }
    void TearDown() override {
        // The stop waits on the clock only after the clock runs: a task it ends stops waiting.
        run_on_clock(
            [] {
                Sleep(10);
                pvt_stop();
            },
            50);
        wce_term();
        PvtTest::TearDown();
    }
    // Polls for ms of the platform clock.
    static void poll_for(PVT_Interface &intf, std::uint64_t ms) {
        // The end time is taken inside the function that runs on the clock, so the span starts
        // when the polling does.
        run_on_clock(
            [&] {
                const std::uint64_t end = ce::clock::now_ms() + ms;
                // Poll is reached only with the link up. If the link is down or the poll fails,
                // the loop sleeps 100 ms and asks again, and asking with true also tries to bring
                // the link back.
                while (ce::clock::now_ms() < end)
                    if (intf.GetLinkStatus(true) != 2 || !intf.Poll(0xFFFFFFFF))
                        Sleep(100);
            },
            10);
    }
    // Asking with true makes the interface try to connect. The status is 2 with the link up, 1
    // with the port open but no link, and 0 with the port closed.
    static bool open(PVT_Interface &intf) {
        bool up = false;
        run_on_clock([&] { up = intf.GetLinkStatus(true) == 2; }, 10);
        return up;
    }
};

// An interface whose end (a final backup, the link closed) runs on the platform clock.
template <class T> class Live {
public:
    template <class... A> explicit Live(A... a) : p_(new T(a...)) {}
    ~Live() {
        // The destructor may wait on the platform clock, which has to keep moving meanwhile; a
        // plain delete here could wait for a time that does not come.
        T *p = p_;
        run_on_clock([p] { delete p; }, 10);
    }
    // Two copies would delete the same interface.
    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }

private:
    T *p_;
};

// The card with the receiver model behind its serial stream, opened by the program.
struct CardRig {
    // The model is declared before the card, so it is built first and destroyed last, and the
    // destructor detaches it while both still exist.
    explicit CardRig(const BinaryReceiver::Options &o = {}) : model(o) { card.attach(&model); }
    ~CardRig() { card.attach(nullptr); }
    // Kept apart from construction so that a test can fill region 25 and set up the model before
    // the program opens the card.
    void start() { wce_init(); }
    BinaryReceiver model;
    CardDevice card;
};

// ---------------------------------------------------------------------------------------------
// Reports

TEST_F(BinaryLink, PositionReportsPublishAsTheReceiverMeantThem) {
    // The reports are built from one another: each copy changes just what its case is about. Fix 1
    // means no fix. The height published is the reported one plus the geoid's: 100 - 18 = 82 at 0,
    // 0 and 100 - 48 = 52 at 45 N, 10 E.
    BinaryFix good;
    good.lat_deg = 0;
    good.lon_deg = 0;
    good.alt = 100;
    BinaryFix none = good;
    none.fix = 1;
    BinaryFix east = good;
    east.east = 1.0f;
    BinaryFix slow = east;
    slow.east = 0.05f;
    slow.north = 0.0f;
    BinaryFix end_of_week = good;
    // A week has 604800 seconds, so this is ten seconds before its end and the next report five
    // seconds after it. With the same week number in both, the time of week going backwards is the
    // sign that seven days must be added.
    end_of_week.tow = 604790;
    BinaryFix start_of_week = good;
    start_of_week.tow = 5; // the receiver's week number did not move on
    BinaryFix north45 = good;
    north45.lat_deg = 45;
    north45.lon_deg = 10;

    struct Case {
        const char *name;
        std::vector<BinaryFix> reports;
        std::uint16_t fix;
        float alt;
        float track;
        std::uint32_t wn_days;
    };
    // Two good reports are needed because the first one after the link comes up is published as no
    // fix. The ten without a fix that follow are the most that leave it standing.
    std::vector<BinaryFix> hold(1, good);
    hold.push_back(good);
    for (int i = 0; i < 10; ++i)
        hold.push_back(none);
    std::vector<BinaryFix> held = hold;
    held.push_back(none);
    const Case cases[] = {
        {"the first report since the link came up is no fix", {good}, 1, 82, 0, good.wn_days},
        {"3-D is published as 4, geoid -18 m at 0, 0", {good, good}, 4, 82, 0, good.wn_days},
        {"ten no-fix reports keep the fix", hold, 4, 82, 0, good.wn_days},
        {"the eleventh publishes fix 1", held, 1, 82, 0, good.wn_days},
        {"the course follows the velocity", {good, east}, 4, 82, float(90 * kDeg), good.wn_days},
        {"0.05 m/s keeps the course", {good, east, slow}, 4, 82, float(90 * kDeg), good.wn_days},
        {"a week that does not roll over gains 7 days",
         {good, end_of_week, start_of_week},
         4,
         82,
         0,
         good.wn_days + 7},
        {"geoid -48 m at 45 N, 10 E", {north45, north45}, 4, 52, 0, good.wn_days},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new interface for each case, because it carries the last position, the course and the
        // count of no-fix reports from one report to the next.
        PVT_InterfaceWithMorvex intf(PVT_PORT_CARD, 0);
        int n = 0;
        for (BinaryFix f : c.reports) {
            f.lat_deg += ++n * 1e-9; // a position repeated exactly counts as stale
            pvt_pkt_rec p = report(f);
            intf.OnPvtPacket(&p);
            ce::clock::advance(1000);
        }
        pvt_rec rec{};
        intf.GetRecord(&rec);
        EXPECT_EQ(rec.fix, c.fix);
        EXPECT_NEAR(rec.alt, c.alt, 0.01);
        EXPECT_NEAR(rec.track, c.track, 1e-5);
        EXPECT_EQ(rec.wn_days, c.wn_days);
    }
}

TEST_F(BinaryLink, NoFixPublishesTheLastPositionWithoutVelocityOrErrors) {
    PVT_InterfaceWithMorvex intf(PVT_PORT_CARD, 0);
    BinaryFix f;
    f.east = 3;
    // The second report gives the fix; the small step in latitude keeps it from counting as a
    // repeat of the first.
    for (int i = 0; i < 2; ++i) {
        f.lat_deg += 1e-9;
        pvt_pkt_rec p = report(f);
        intf.OnPvtPacket(&p);
    }
    float epe = 0, eph = 0, epv = 0;
    ASSERT_TRUE(intf.GetErrorEstimates(&epe, &eph, &epv));
    EXPECT_EQ(epv, 5.0f) << "the vertical estimate";
    BinaryFix lost = f;
    lost.fix = 1;
    lost.lat_deg = 10; // a receiver without a fix may report anything
    pvt_pkt_rec p = report(lost);
    intf.OnPvtPacket(&p);
    pvt_rec rec{};
    intf.GetRecord(&rec);
    // The fix is held through this first no-fix report, but speed and error estimates are dropped
    // at once, and the 10 degrees reported do not replace the last good position.
    EXPECT_EQ(rec.fix, 4) << "held";
    EXPECT_NEAR(rec.lat, 45 * kDeg, 1e-9) << "the position of the last fix";
    EXPECT_EQ(rec.east, 0.0f);
    EXPECT_EQ(rec.epe, kMissing);
}

TEST_F(BinaryLink, BatteryAndSatelliteReports) {
    PVT_InterfaceWithMorvex intf(PVT_PORT_CARD, 0);
    float percent = -1;
    std::uint16_t charge = 0;
    EXPECT_FALSE(intf.GetBattery(&percent, &charge)) << "never reported";
    const struct {
        std::uint16_t mv;
        // Not a straight line from 3000 to 4200 mV: its middle would be 3600, yet 50 percent
        // belongs to 3775.
        float percent;
    } battery[] = {{3775, 50.0f}, {4200, 100.0f}, {3000, 0.0f}};
    for (const auto &b : battery) {
        // The voltage goes low byte first: 3775 is 0x0EBF, sent as BF 0E. The third byte is the
        // charge state read back below.
        std::string d = {char(b.mv & 0xFF), char(b.mv >> 8), 2, 0};
        pvt_pkt_rec p = packet(167, d);
        intf.OnBatteryPacket(&p);
        ASSERT_TRUE(intf.GetBattery(&percent, &charge));
        EXPECT_NEAR(percent, b.percent, 1e-3) << b.mv << " mV";
        EXPECT_EQ(charge, 2);
    }
    ce::clock::advance(30001);
    EXPECT_FALSE(intf.GetBattery(&percent, &charge)) << "a report over 30 s old";

    // Number 17 is sent ahead of number 3 to show the sorting. The fields are number, signal,
    // elevation and azimuth in degrees, and status.
    pvt_pkt_rec sats =
        packet(PVT_PKT_SATS,
               tessel::test::binary_sats_data({{17, 4000, 30, 180, 1}, {3, 2500, 90, 0, 5}}));
    intf.OnSatellitePacket(&sats);
    pvt_sat_list list;
    ASSERT_TRUE(intf.GetSatellites(&list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].svid, 3) << "sorted by number";
    EXPECT_EQ(list[0].status, 5);
    EXPECT_NEAR(list[0].elevation, 90 * kDeg, 1e-6);
    EXPECT_EQ(list[1].snr, 4000);
    EXPECT_NEAR(list[1].azimuth, 180 * kDeg, 1e-6);
}

TEST_F(BinaryLink, ReportsOutOfRangeAreDroppedAndCounted) {
    PVT_InterfaceWithMorvex intf(PVT_PORT_CARD, 0);
    BinaryFix good;
    // Two good reports give the interface a real fix, so that a bad report has something to spoil.
    for (int i = 0; i < 2; ++i) {
        good.lat_deg += 1e-9;
        pvt_pkt_rec p = report(good);
        intf.OnPvtPacket(&p);
    }
    pvt_rec before{};
    intf.GetRecord(&before);
    // Changes one thing in a report that would otherwise be accepted, so a case can fail for its
    // own reason alone.
    auto with = [&](auto change) {
        BinaryFix f = good;
        change(f);
        return tessel::test::binary_pvt_data(f);
    };
    const struct {
        const char *name;
        std::uint8_t id;
        std::string data;
        pvt_input kind;
    } cases[] = {
        {"63 bytes", PVT_PKT_PVT, tessel::test::binary_pvt_data(good).substr(0, 63),
         pvt_input::wrong_size},
        {"fix 6", PVT_PKT_PVT, with([](BinaryFix &f) { f.fix = 6; }), pvt_input::bad_value},
        {"NaN altitude", PVT_PKT_PVT, with([](BinaryFix &f) { f.alt = NAN; }),
         pvt_input::bad_value},
        {"infinite speed", PVT_PKT_PVT, with([](BinaryFix &f) { f.east = INFINITY; }),
         pvt_input::bad_value},
        {"latitude 100", PVT_PKT_PVT, with([](BinaryFix &f) { f.lat_deg = 100; }),
         pvt_input::bad_value},
        {"longitude -200", PVT_PKT_PVT, with([](BinaryFix &f) { f.lon_deg = -200; }),
         pvt_input::bad_value},
        {"NaN latitude", PVT_PKT_PVT, with([](BinaryFix &f) { f.lat_deg = NAN; }),
         pvt_input::bad_value},
        {"speed 5.1e14 m/s", PVT_PKT_PVT, with([](BinaryFix &f) { f.east = 5.1e14f; }),
         pvt_input::bad_value},
        {"north at 600 m/s", PVT_PKT_PVT, with([](BinaryFix &f) { f.north = -600; }),
         pvt_input::bad_value},
        {"climbing at 1e6 m/s", PVT_PKT_PVT, with([](BinaryFix &f) { f.up = 1e6f; }),
         pvt_input::bad_value},
        {"altitude 1e15 m", PVT_PKT_PVT, with([](BinaryFix &f) { f.alt = 1e15f; }),
         pvt_input::bad_value},
        {"1100 km away a second later", PVT_PKT_PVT, with([](BinaryFix &f) {
             // Ten degrees of latitude are about 1100 km. Each value is in range by itself; it is
             // the distance covered in one second that rules the report out.
             f.lat_deg += 10;
             f.tow += 1;
         }),
         pvt_input::bad_value},
        {"satellites of 8 bytes", PVT_PKT_SATS, std::string(8, '\1'), pvt_input::wrong_size},
        {"battery of 3 bytes", 167, std::string(3, '\1'), pvt_input::wrong_size},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One interface serves all the cases and its counters add up, so each case looks at the
        // increase.
        const std::uint32_t counted = intf.InputCount(c.kind);
        pvt_pkt_rec p = packet(c.id, c.data);
        if (c.id == PVT_PKT_PVT)
            intf.OnPvtPacket(&p);
        else if (c.id == PVT_PKT_SATS)
            intf.OnSatellitePacket(&p);
        else
            intf.OnBatteryPacket(&p);
        EXPECT_EQ(intf.InputCount(c.kind), counted + 1);
        pvt_rec after{};
        intf.GetRecord(&after);
        // Comparing the bytes catches a change in any field, including ones that no case mentions.
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the record is untouched";
    }
    float percent = 0;
    std::uint16_t charge = 0;
    // The battery report of three bytes must not leave a half-read value behind.
    EXPECT_FALSE(intf.GetBattery(&percent, &charge));
}

TEST_F(BinaryLink, AWildFixIsDroppedAndTwoThatAgreeAreAReceiverElsewhere) {
    PVT_InterfaceWithMorvex intf(PVT_PORT_CARD, 0);
    BinaryFix f;
    f.east = 20;
    // Sends a report one second after the last and returns the latitude then published, in
    // degrees. If the report was dropped, the earlier latitude comes back.
    auto send = [&](double lat_deg) {
        f.tow += 1;
        f.lat_deg = lat_deg;
        pvt_pkt_rec p = report(f);
        intf.OnPvtPacket(&p);
        pvt_rec r{};
        intf.GetRecord(&r);
        return r.lat / kDeg;
    };
    // Its result is not looked at, since the first report is published without a fix.
    send(45.0);
    EXPECT_NEAR(send(45.0001), 45.0001, 1e-9);
    // One report 1100 km north: dropped, and the next one on the road is taken.
    EXPECT_NEAR(send(55.0), 45.0001, 1e-9);
    EXPECT_EQ(intf.InputCount(pvt_input::bad_value), 1u);
    // This agrees with the last accepted position and not with the stray one, so a single wild
    // report does no lasting harm.
    EXPECT_NEAR(send(45.0003), 45.0003, 1e-9);
    // 111 km away a second later: dropped; the receiver really is there when the next report
    // agrees with it.
    EXPECT_NEAR(send(46.0), 45.0003, 1e-9);
    // 0.0002 degrees from the dropped report, about 22 m in a second, so the two confirm each
    // other and the position moves there.
    EXPECT_NEAR(send(46.0002), 46.0002, 1e-9);
    EXPECT_NEAR(send(46.0004), 46.0004, 1e-9);
    EXPECT_EQ(intf.InputCount(pvt_input::bad_value), 2u);
    // Hours later the receiver may be anywhere a car can reach.
    f.tow += 7200;
    // Three degrees are about 333 km, which over two hours is roughly 46 m/s. The distance allowed
    // grows with the time between reports, so one report is enough here.
    EXPECT_NEAR(send(49.0), 49.0, 1e-9);
}

TEST_F(BinaryLink, TheReceiverModelsFaultsForTryingByHand) {
    // What the receiver simulator offers: stuck on one report, bad packets, a low battery.
    BinaryReceiver::Options o;
    o.stale = true;
    o.bad_every = 3;
    BinaryReceiver model(o);
    BinaryFix f;
    f.east = 10;
    model.set_fix(f);
    model.set_battery(3500, 0);
    std::string bytes;
    // The model's output for twelve seconds is gathered first and then played back to an interface
    // that reads from memory.
    for (std::uint64_t t = 0; t <= 12000; t += 500)
        for (auto &chunk : model.output(t))
            bytes += chunk.bytes;
    tessel::test::MemoryReceiver intf(bytes);
    intf.LinkUp();
    int polls = 0;
    // The loop ends at the first failed poll, and the limit of 200 ends it in any case.
    while (polls < 200 && intf.Poll(0xFFFFFFFF))
        ++polls;
    EXPECT_EQ(intf.InputCount(pvt_input::bad_checksum), 4u) << "every third of 12 reports";
    std::uint16_t fix = 0;
    intf.GetFix(&fix);
    EXPECT_EQ(fix, PVT_FIX_NONE) << "a report repeated exactly is no fix";
    float percent = 0;
    // Set to something other than the expected 0, so the check shows that the call wrote it.
    std::uint16_t charge = 9;
    ASSERT_TRUE(intf.GetBattery(&percent, &charge));
    EXPECT_NEAR(percent, 7.7f, 0.1f);
    EXPECT_EQ(charge, 0);
}

TEST_F(BinaryLink, APollPassesOverAtMostSixteenFramesOfNoInterest) {
    using tessel::test::packet_frame;
    std::string stream;
    // The length is given because the second byte is zero and would otherwise end the string.
    // Twenty frames are more than the sixteen one poll may pass over, so the first poll stops four
    // short and the second reaches the report.
    for (int i = 0; i < 20; ++i)
        stream += packet_frame(PVT_PKT_ACK, std::string("\x31\x00", 2));
    stream += packet_frame(PVT_PKT_PVT, tessel::test::binary_pvt_data(BinaryFix{}));
    tessel::test::MemoryReceiver intf(stream);
    EXPECT_TRUE(intf.Poll(0));
    EXPECT_EQ(intf.GetRecordTick(), 0u) << "the report is for the next poll";
    EXPECT_TRUE(intf.Poll(0));
    EXPECT_NE(intf.GetRecordTick(), 0u);
}

TEST_F(BinaryLink, GarbageOnTheLineIsCountedAndTheReportsGoOn) {
    using tessel::test::packet_frame;
    BinaryFix f;
    std::string stream;
    // Each round sends stray bytes, a report with a broken checksum, three frames of a wrong or
    // empty size, and one good report. Of those three, two are counted as a wrong size, which
    // gives 6 in three rounds.
    for (int i = 0; i < 3; ++i) {
        f.lat_deg += 1e-5;
        std::string bad = packet_frame(PVT_PKT_PVT, tessel::test::binary_pvt_data(f));
        bad[bad.size() - 3] ^= 0x55; // its checksum
        stream += "\x01\x02garbage" + bad + packet_frame(169, "") + packet_frame(21, "") +
                  packet_frame(PVT_PKT_SATS, std::string(8, '\x01'));
        f.lat_deg += 1e-5;
        stream += packet_frame(PVT_PKT_PVT, tessel::test::binary_pvt_data(f));
    }
    tessel::test::MemoryReceiver intf(stream);
    std::vector<std::uint16_t> fixes; // after each report
    for (int i = 0; i < 40; ++i) {
        // Repeating this must not start the link afresh: the next report would then be the first
        // again, and the fixes would not read 1, 4, 4.
        intf.LinkUp();
        const std::uint32_t tick = intf.GetRecordTick();
        intf.Poll(0);
        // Moves the clock between polls so that two records do not share a tick; the check below
        // takes a changed tick as the sign of a new report.
        ce::clock::advance(100);
        std::uint16_t fix = 0;
        intf.GetFix(&fix);
        if (intf.GetRecordTick() != tick)
            fixes.push_back(fix);
    }
    EXPECT_EQ(fixes, (std::vector<std::uint16_t>{1, 4, 4})) << "the first report since the link "
                                                               "came up is no fix";
    // A run of stray bytes counts once, however long it is.
    EXPECT_EQ(intf.InputCount(pvt_input::bad_start), 3u);
    EXPECT_EQ(intf.InputCount(pvt_input::bad_checksum), 3u);
    EXPECT_EQ(intf.InputCount(pvt_input::wrong_size), 6u) << "empty power states, odd satellites";
}

// ---------------------------------------------------------------------------------------------
// The card

TEST_F(BinaryLink, TheCardConnectsAtFullSpeedRestoresItsReceiverAndReports) {
    CardRig rig;
    // Stored a day before the device clock (2010-01-01): restored.
    rig.card.set_region(25, backup_region(-37.78, 175.31, 86400, 30));
    rig.model.set_sats({{5, 3000, 40, 10, 1}});
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    ASSERT_TRUE(open(*intf));
    EXPECT_EQ(rig.card.program_baud(), 38400u);
    EXPECT_EQ(rig.model.baud(), 38400u);
    EXPECT_TRUE(rig.card.reset_pulses().empty()) << "a backup a day old needs no reset";
    // Round brackets make this thirty elements of value 80, one for each almanac record stored.
    std::vector<std::uint8_t> restore(30, 80);
    restore.push_back(14);
    restore.push_back(17);
    EXPECT_EQ(only(rig.model.ids(), {80, 14, 17}), restore)
        << "the almanac records stored (not the erased ones), the time, the position";
    EXPECT_EQ(rig.model.almanac(29), std::string(46, char(30)));
    // The stored bytes are sent on as they are, so the latitude arrives without rounding.
    EXPECT_EQ(rig.model.position().substr(0, 8),
              std::string(reinterpret_cast<const char *>(rig.card.region(25).data()), 8));
    // Being last shows that the restore is over before the reports start.
    EXPECT_EQ(rig.model.commands().back(), 49) << "reports started";
    EXPECT_EQ(cdp_settings_get_devices() & 1, 1u);

    poll_for(*intf, 3000);
    pvt_rec rec{};
    intf->GetRecord(&rec);
    EXPECT_EQ(rec.fix, 4);
    // The model's own position and not the restored one, so live reports have taken over.
    EXPECT_NEAR(rec.lat, 45 * kDeg, 1e-6);
    pvt_sat_list sats;
    EXPECT_TRUE(intf->GetSatellites(&sats));
    EXPECT_EQ(intf->InputCount(pvt_input::bad_checksum), 0u);
}

TEST_F(BinaryLink, AnOldBackupResetsTheReceiverAtOpen) {
    const struct {
        std::uint32_t age_s;
        bool pulse;
    } cases[] = {{3 * 86400, true}, {2 * 86400, false}};
    // A backup two days old still counts as fresh; at three days the receiver is reset.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.age_s);
        CardRig rig;
        rig.card.set_region(25, backup_region(1, 2, c.age_s, 1));
        rig.start();
        {
            Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
            ASSERT_TRUE(open(*intf));
            EXPECT_EQ(!rig.card.reset_pulses().empty(), c.pulse);
            if (c.pulse) {
                EXPECT_EQ(rig.card.reset_pulses()[0], 10);
            }
        }
        // The block above has already ended the interface, whose closing steps still use the card,
        // so the card can be closed before the next rig is built.
        wce_term();
    }
}

TEST_F(BinaryLink, ARefusedSpeedKeepsTheRequestedRate) {
    BinaryReceiver::Options o;
    o.accept_fast = false;
    CardRig rig(o);
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    ASSERT_TRUE(open(*intf));
    EXPECT_EQ(rig.card.program_baud(), 9600u);
    // Command 48 goes out a single time, so the refused speed is not asked for again.
    EXPECT_EQ(only(rig.model.ids(), {48}).size(), 1u);
    EXPECT_EQ(only(rig.model.ids(), {80, 14}).size(), 0u) << "an erased backup is not restored";
    poll_for(*intf, 2500);
    std::uint16_t fix = 0;
    intf->GetFix(&fix);
    EXPECT_EQ(fix, 4);
}

TEST_F(BinaryLink, DamagedBackupContentsAreNotRestored) {
    const struct {
        const char *name;
        double lat_deg;
        std::uint8_t month;
        bool restored;
    } cases[] = {
        {"a sound backup", 1, 0, true},
        {"latitude 100", 100, 0, false},
        {"latitude NaN", NAN, 0, false},
        {"month 13: restored all the same", 1, 13, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        // A month of 0 in the table leaves the valid date written here; any other value replaces
        // it.
        std::vector<std::uint8_t> r = backup_region(c.lat_deg, 2, 86400, 2);
        if (c.month)
            r[16] = c.month;
        rig.card.set_region(25, r);
        rig.start();
        {
            Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
            ASSERT_TRUE(open(*intf));
            // Four commands for a full restore: two almanac records, the time and the position. A
            // bad latitude stops all of them, not just the position.
            EXPECT_EQ(only(rig.model.ids(), {80, 14, 17}).size(), c.restored ? 4u : 0u);
            // Month 13 is counted as a bad backup even though the restore goes ahead.
            EXPECT_EQ(intf->InputCount(pvt_input::bad_backup), c.restored && !c.month ? 0u : 1u);
        }
        wce_term();
    }
}

TEST_F(BinaryLink, ASpeedCheckAnsweredWithLinkChecksEndsAfterEightRounds) {
    BinaryReceiver::Options o;
    o.echo_link_check = true;
    CardRig rig(o);
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    run_on_clock([&] { intf->Open(); }, 10, 120000);
    EXPECT_EQ(rig.card.program_baud(), 9600u) << "back at the requested rate";
    const auto cmds = rig.model.commands();
    // When link checks are answered with link checks, the exchange has no natural end; the limit
    // on rounds keeps the open from going on for good.
    EXPECT_LT(std::count(cmds.begin(), cmds.end(), 58), 30);
}

TEST_F(BinaryLink, EverySixthRestartResetsTheReceiver) {
    CardRig rig;
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    for (int i = 1; i <= 6; ++i) {
        EXPECT_TRUE(intf->RestartReceiver(false));
        // The first five restarts do without a reset pulse, and the sixth adds one.
        EXPECT_EQ(rig.card.reset_pulses().size(), i == 6 ? 1u : 0u) << "restart " << i;
    }
    EXPECT_TRUE(rig.card.receiver_on());
}

TEST_F(BinaryLink, TheBackupIsWrittenEveryFiveMinutesOnlyWithAFix) {
    // Fix 3 is a position and 1 is none; everything else is the same in both turns.
    for (const std::uint16_t fix : {3, 1}) {
        SCOPED_TRACE(fix);
        CardRig rig;
        BinaryFix f;
        f.fix = fix;
        rig.model.set_fix(f);
        rig.start();
        {
            Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
            ASSERT_TRUE(open(*intf));
            // Counted after the open, so that anything done to the region while connecting does
            // not matter.
            const unsigned erases = rig.card.erases(25);
            poll_for(*intf, 290000);
            EXPECT_EQ(rig.card.erases(25), erases) << "not before 300 s";
            // 290 s and 12 s make 302 s, just past the five minutes.
            poll_for(*intf, 12000);
            const std::vector<std::uint8_t> r = rig.card.region(25);
            if (fix == 3) {
                EXPECT_EQ(rig.card.erases(25), erases + 1);
                EXPECT_NEAR(utl_le_f64(r.data()), 45 * kDeg, 1e-3);
                EXPECT_EQ(r[16], 12) << "the month of the receiver's date";
                EXPECT_EQ(utl_le_u16(&r[18]), 2015);
                EXPECT_EQ(r[512], 0x40) << "the first almanac record";
                // Reading the backup from the receiver interrupts its reports, so they have to be
                // started again afterwards.
                EXPECT_TRUE(rig.model.reporting()) << "reports started again";
            } else {
                EXPECT_EQ(rig.card.erases(25), erases);
            }
        }
        wce_term();
    }
}

TEST_F(BinaryLink, ABackupOfTheWrongShapeLeavesTheRegionAsItWas) {
    const struct {
        const char *name;
        std::uint8_t id;
        std::size_t size;
        int records;
    } cases[] = {
        {"33 almanac records", 0, 0, 33},
        {"a short almanac record", 31, 45, 32},
        {"a long position", 17, 17, 32},
        {"a short date", 14, 7, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BinaryReceiver::Options o;
        // The first case spoils just the number of records; its id 0 keeps the change below from
        // applying to the other answers.
        o.almanac_records = c.records;
        CardRig rig(o);
        const std::vector<std::uint8_t> stored = backup_region(1, 2, 86400, 3);
        rig.card.set_region(25, stored);
        rig.start();
        {
            Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
            ASSERT_TRUE(open(*intf));
            // Set after the open, so that connecting and restoring still get proper answers.
            // Resizing both cuts a long answer and fills a short one up with zeros.
            rig.model.set_tamper([&](std::uint8_t id, std::string &data) {
                if (id == c.id)
                    data.resize(c.size, '\0');
            });
            poll_for(*intf, 302000);
            // Still byte for byte the old backup, so the region must not be erased until the whole
            // new one has been received and checked.
            EXPECT_EQ(rig.card.region(25), stored);
            EXPECT_GE(intf->InputCount(pvt_input::wrong_size), 1u);
            EXPECT_TRUE(rig.model.reporting()) << "reports started again";
            // Cleared while the interface is alive, so that what it asks for as it ends is
            // answered unchanged.
            rig.model.set_tamper(nullptr);
        }
        wce_term();
    }
}

TEST_F(BinaryLink, SilenceIsCheckedAndAFailedCheckRestarts) {
    CardRig rig;
    rig.model.set_battery(3900, 1);
    rig.model.set_sats({{7, 3000, 20, 200, 1}});
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    ASSERT_TRUE(open(*intf));
    poll_for(*intf, 3000);
    std::uint16_t fix = 0;
    intf->GetFix(&fix);
    ASSERT_EQ(fix, 4);
    // Only battery reports from now on, and no answer to the link check.
    rig.model.set_tamper([](std::uint8_t id, std::string &data) {
        // Three bytes are the wrong size for both reports, so they are dropped. The line is still
        // busy, but nothing useful arrives.
        if (id == PVT_PKT_PVT || id == PVT_PKT_SATS)
            data.assign(3, '\0');
    });
    rig.model.set_ignore(58);
    // Counts the finished calls of control code 72007, which the restart uses for switching the
    // receiver's power.
    const auto power_calls = [&] {
        const auto calls = rig.card.calls();
        return std::count(calls.begin(), calls.end(), "done 72007");
    };
    const auto before = power_calls();
    poll_for(*intf, 12000);
    intf->GetFix(&fix);
    EXPECT_EQ(fix, 1);
    EXPECT_GE(power_calls(), before + 2) << "switched off and on";
}

TEST_F(BinaryLink, TheNoFixWatchdogRestartsAfterAMinuteOfGoodSatellites) {
    // The limit is strict: five satellites at 2201 bring the restart, at 2200 they do not.
    for (const std::uint16_t snr : {2201, 2200}) {
        SCOPED_TRACE(snr);
        CardRig rig;
        BinaryFix f;
        f.fix = 1;
        rig.model.set_fix(f);
        std::vector<BinarySat> sats;
        for (std::uint8_t n = 1; n <= 5; ++n)
            sats.push_back({n, snr, 40, 100, 1});
        rig.model.set_sats(sats);
        rig.start();
        {
            Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
            ASSERT_TRUE(open(*intf));
            poll_for(*intf, 55000);
            EXPECT_TRUE(rig.card.reset_pulses().empty());
            // 55 s and 8 s make 63 s, past the minute that the signals must stay good.
            poll_for(*intf, 8000);
            EXPECT_EQ(rig.card.reset_pulses().size(), snr > 2200 ? 1u : 0u);
        }
        wce_term();
    }
}

TEST_F(BinaryLink, AutomaticPowerStatesAreAskedForAndSet) {
    CardRig rig;
    rig.model.set_battery(3900, 1);
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    ASSERT_TRUE(open(*intf));
    // Neither 0 nor 1, so the values checked below must have come from the receiver.
    std::uint8_t on = 9, off = 9;
    EXPECT_FALSE(intf->GetAutoOn(&on)) << "not reported yet";
    poll_for(*intf, 32000);
    ASSERT_TRUE(intf->GetAutoOn(&on));
    ASSERT_TRUE(intf->GetAutoOff(&off));
    EXPECT_EQ(on, 1);
    EXPECT_EQ(off, 0);
    EXPECT_TRUE(intf->SetAutoOff(1));
    poll_for(*intf, 2000);
    const auto cmds = rig.model.commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 139), 1) << "automatic power-off on";
    // Changing the power-off state must not send 143 or 144 along with it.
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 143) + std::count(cmds.begin(), cmds.end(), 144),
              0);
}

TEST_F(BinaryLink, AReleasedCardFailsTheLinkCleanly) {
    CardRig rig;
    rig.start();
    Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
    ASSERT_TRUE(open(*intf));
    poll_for(*intf, 2000);
    wce_card_release(true);
    bool ok = true;
    run_on_clock([&] { ok = intf->Poll(0xFFFFFFFF); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(intf->GetLinkStatus(false), 0);
    std::uint16_t fix = 0;
    intf->GetFix(&fix);
    // The fix goes at once here: the hold over ten no-fix reports does not apply when the link
    // itself is lost.
    EXPECT_EQ(fix, 1);
    wce_card_release(false);
    EXPECT_TRUE(open(*intf)) << "back when the card is given back";
}

} // namespace

// The card driver's library (its header's control codes are the program's own here).
void holmar_register_library();

namespace {

// The card's own driver over the card model, its NAND chip and the receiver model behind its
// UART, in place of the test card.
struct DriverRig {
    // The key, the chip and the receiver are set before the card is inserted, because inserting it
    // brings up the driver that works with them. The destructor goes the other way and takes the
    // card out first.
    DriverRig() {
        holmar_register_library();
        tessel::test::write_card_key();
        ce::card::set_nand(chip);
        ce::card::set_receiver(tessel::test::card_receiver(model));
        name = tessel::test::insert_card();
    }
    ~DriverRig() {
        tessel::test::remove_card();
        ce::card::set_receiver(nullptr);
        ce::card::set_nand(nullptr);
    }
    BinaryReceiver model;
    std::shared_ptr<ce::card::NandChip> chip = ce::card::NandChip::make(0x73);
    std::u16string name;
};

// The receiver's backup goes into the card's flash through the driver as the link ends, and the
// next open restores it from there.
TEST_F(BinaryLink, TheBackupRoundTripsThroughTheCardsDriver) {
    DriverRig rig;
    ASSERT_EQ(rig.name, u"COM1:");
    BinaryFix f;
    f.lat_deg = -37.78;
    f.lon_deg = 175.31;
    rig.model.set_fix(f);
    run_on_clock([] { wce_init(); }); // the driver's open waits on the clock
    {
        Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
        ASSERT_TRUE(open(*intf));
        EXPECT_EQ(rig.model.baud(), 38400u);
        // Three seconds are far short of the five minutes between regular backups, so the one
        // found on the chip was written as the interface ended.
        poll_for(*intf, 3000);
        std::uint16_t fix = 0;
        intf->GetFix(&fix);
        ASSERT_EQ(fix, 4);
    }
    run_on_clock([] { wce_term(); });
    // Read from the chip itself after the card is closed, not through the driver, so this shows
    // what really reached the flash.
    const auto stored = tessel::test::nand::region_bytes(*rig.chip, 25, 0, 2050);
    ASSERT_EQ(stored.size(), 2050u) << "region 25's pages decode";
    EXPECT_NEAR(utl_le_f64(stored.data()), -37.78 * kDeg, 1e-3);
    EXPECT_EQ(utl_le_u16(&stored[2048]), 0xAA55);

    // The model's list of commands runs on across both links, so the second open is measured by
    // the increase.
    const std::size_t restored = only(rig.model.ids(), {14, 17}).size();
    run_on_clock([] { wce_init(); });
    {
        Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
        ASSERT_TRUE(open(*intf));
        EXPECT_EQ(only(rig.model.ids(), {14, 17}).size(), restored + 2)
            << "time and position restored";
        EXPECT_EQ(rig.model.position().substr(0, 8),
                  std::string(reinterpret_cast<const char *>(stored.data()), 8));
    }
    run_on_clock([] { wce_term(); });
}

// Taking the card out fails the link; putting it back brings the port back, and once the card's
// handle is opened again (as the main window does on the port's arrival) the receiver's fix
// reaches the link again.
TEST_F(BinaryLink, TheLinkComesBackWhenTheCardIsPutBack) {
    DriverRig rig;
    ASSERT_EQ(rig.name, u"COM1:");
    run_on_clock([] { wce_init(); });
    {
        Live<PVT_InterfaceWithMorvex> intf(PVT_PORT_CARD, 0);
        ASSERT_TRUE(open(*intf));
        poll_for(*intf, 2000);
        run_on_clock([] { ce::card::remove(); });
        bool ok = true;
        run_on_clock([&] { ok = intf->Poll(0xFFFFFFFF); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(intf->GetLinkStatus(false), 0);
        // The handle held from before the removal is given up; without a new one the port cannot
        // be opened even once the card is back.
        run_on_clock([] { wce_card_forget(); });
        EXPECT_FALSE(open(*intf)) << "no port while the card is out";

        ASSERT_EQ(tessel::test::insert_card(), u"COM1:");
        run_on_clock([] { wce_card_reopen(); });
        ASSERT_TRUE(open(*intf)) << "the port is back with the card";
        BinaryFix f;
        f.lat_deg = 40.26;
        f.lon_deg = -76.80;
        rig.model.set_fix(f);
        poll_for(*intf, 3000);
        std::uint16_t fix = 0;
        intf->GetFix(&fix);
        EXPECT_EQ(fix, 4) << "the receiver's reports reach the link again";
    }
    run_on_clock([] { wce_term(); });
}

// ---------------------------------------------------------------------------------------------
// Serial and Bluetooth ports

class BluetoothLink : public BinaryLink {
protected:
    // Puts a simulated serial device in the folder under the name rfcomm0 and lists it as COM4.
    // The description is what the port search goes by. The caller keeps the returned peer for as
    // long as the port is in use, and the model too.
    std::unique_ptr<SerialPeer> peer(BinaryReceiver &model, DWORD baud,
                                     const char *desc = "Bluetooth Serial Port") {
        auto p = std::make_unique<SerialPeer>(baud, device_.folder() / "rfcomm0");
        p->attach(&model);
        device_.set_ports(std::string("COM4 tty rfcomm0 ") + desc + "\n");
        return p;
    }
    void TearDown() override {
        if (peer_)
            peer_->attach(nullptr);
        BinaryLink::TearDown();
        // Released after the base has stopped the tasks, which may have the port open until then.
        peer_.reset();
    }
    std::unique_ptr<SerialPeer> peer_;
};

TEST_F(BluetoothLink, AReceiverThatTalksAgainEndsTheWaitBeforeTheNextTry) {
    BinaryReceiver model;
    BinaryFix f;
    f.lat_deg = 43.73;
    f.lon_deg = 7.42;
    model.set_fix(f);
    peer_ = peer(model, 9600, "USB Serial Port");
    PvtSettings s;
    s.protocol = PVT_PROTOCOL_BINARY;
    s.port = 4;
    s.baud = 9600;
    // Runs the program's own task instead of an interface made by the test, since the waiting
    // between tries is the task's doing.
    start(s);
    // Moves the clock by 100 ms between looks at the condition and returns the time taken. Running
    // out of time looks like a late success, so callers check the condition again.
    const auto run_until = [](auto done, std::uint64_t limit_ms) {
        const std::uint64_t from = ce::clock::now_ms();
        while (!done() && ce::clock::now_ms() - from < limit_ms)
            for (int i = 0; i < 10; ++i)
                ce::clock::advance(10);
        return ce::clock::now_ms() - from;
    };
    const auto fixed = [] { return pvt_get_fix_type() >= 2; };
    run_until(fixed, 15000);
    ASSERT_TRUE(fixed());

    // Switched off long enough for the task to give up and wait 20 s before each try.
    model.set_silent(true);
    run_until([] { return pvt_get_fix_type() < 2; }, 15000);
    ASSERT_FALSE(fixed());
    // The link is checked and the receiver restarted for a while, then the task waits.
    run_until([] { return false; }, 45000);
    model.set_silent(false);
    const std::uint64_t took = run_until(fixed, 30000);
    EXPECT_TRUE(fixed());
    // Well below the 20 s between tries, so it was the receiver's data that ended the wait and not
    // its running out.
    EXPECT_LT(took, 5000u) << "the fix comes back soon after the receiver talks again";
}

TEST_F(BluetoothLink, AReceiverTalkingNmeaIsSwitchedAndIdentified) {
    for (const std::uint8_t waas : {0, 1}) {
        SCOPED_TRACE(waas);
        sys_waas_set(waas);
        BinaryReceiver::Options o;
        o.nmea = true;
        // Differs between the two turns, so the second cannot pass on the identity the first one
        // stored.
        o.unit_id = 0x0BADCAFE + waas;
        BinaryReceiver model(o);
        peer_ = peer(model, 9600);
        {
            // The interface is asked for 4800 while the receiver talks at 9600; the check further
            // down shows that it ended up at the receiver's rate.
            Live<PVT_InterfaceWithBlueTooth> intf(4, 4800);
            ASSERT_TRUE(open(*intf));
            EXPECT_TRUE(model.binary());
            EXPECT_EQ(sys_unit_id_load(), o.unit_id) << "the unit identity stored";
            const std::vector<std::uint8_t> cmds = model.commands();
            // Stops the test before the last three commands are taken from a list that may be too
            // short.
            ASSERT_GE(cmds.size(), 4u);
            EXPECT_EQ(std::vector<std::uint8_t>(cmds.end() - 3, cmds.end()),
                      (std::vector<std::uint8_t>{std::uint8_t(waas ? 107 : 108), 49, 49}))
                << "WAAS, then reports";
            EXPECT_EQ(peer_->program_baud(), 9600u);
            poll_for(*intf, 2500);
            std::uint16_t fix = 0;
            intf->GetFix(&fix);
            EXPECT_EQ(fix, 4);
        }
        // The model ends with this turn, so the peer lets go of it while it still exists.
        peer_->attach(nullptr);
        peer_.reset();
    }
}

TEST_F(BluetoothLink, FailedAttemptsGiveThePortUpEverySecondTimeAndAlertEveryFourth) {
    BinaryReceiver model;
    model.set_silent(true);
    peer_ = peer(model, 9600);
    Live<PVT_InterfaceWithBlueTooth> intf(4, 0);
    // Takes out the events from before, so that the first attempt is judged by its own.
    ui_events();
    for (std::uint32_t attempt = 1; attempt <= 6; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(open(*intf));
        // An odd attempt leaves status 1 and the next one 0, so the port is opened afresh after
        // every second failure.
        EXPECT_EQ(intf->GetLinkStatus(false), attempt % 2 ? 1 : 0)
            << "odd attempts keep the port open";
        const auto events = ui_events();
        // The pair 9, 3 is the alert to the user. It comes at the fourth failure and not again at
        // the fifth or sixth.
        const bool alert = std::count(events.begin(), events.end(),
                                      std::pair<std::uint16_t, std::uint32_t>{9, 3}) != 0;
        EXPECT_EQ(alert, attempt == 4);
    }
    EXPECT_EQ(intf->Attempts(), 6u);
}

TEST_F(BluetoothLink, AUnitIdentityOfAnotherSizeFailsTheIdentification) {
    BinaryReceiver model;
    model.set_tamper([](std::uint8_t id, std::string &data) {
        // One byte too many in the identity report is enough to refuse it; the stored identity
        // must then stay as it was.
        if (id == 38)
            data += '\0';
    });
    peer_ = peer(model, 9600);
    const std::uint32_t stored = sys_unit_id_load();
    Live<PVT_InterfaceWithBlueTooth> intf(4, 0);
    EXPECT_FALSE(open(*intf));
    EXPECT_EQ(intf->GetLinkStatus(false), 1) << "the port open, no link";
    EXPECT_EQ(sys_unit_id_load(), stored);
    EXPECT_EQ(intf->InputCount(pvt_input::wrong_size), 6u) << "one per try";
}

// A port whose open waits until the tray's dialog is in front: the tray thread must act while
// the port opens.
struct SlowPort {
    // Atomic because the test sets it while the open may read it on another thread.
    static inline std::atomic<HWND> dialog{nullptr};
    static DWORD_PTR open(DWORD_PTR device, DWORD, DWORD) {
        // If the thread blocked in here were also the one to bring the dialog forward, that would
        // not happen and the wait would run to its limit.
        tessel::test::wait_until([] { return GetForegroundWindow() == dialog; });
        return device;
    }
    static BOOL close(DWORD_PTR) { return TRUE; }
};

TEST_F(BluetoothLink, TheTrayDialogComesToTheFrontWhileThePortOpens) {
    WNDCLASSW tray_class{};
    tray_class.lpfnWndProc = DefWindowProcW;
    tray_class.lpszClassName = u"WCE_BTTRAY";
    RegisterClassW(&tray_class);
    // The tray's dialog is of the system's dialog class.
    HWND tray =
        CreateWindowExW(0, u"WCE_BTTRAY", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND dialog = CreateWindowExW(0, u"Dialog", u"Connect", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                  tray, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tray && dialog);
    // The program's frame takes the foreground first; otherwise the new dialog might be in front
    // already and the test would prove nothing.
    SetForegroundWindow(frame_->hwnd());
    SlowPort::dialog = dialog;
    ce::StreamDriver driver;
    driver.Open = &SlowPort::open;
    driver.Close = &SlowPort::close;
    HANDLE reg = ce::register_device(u"COM", 6, driver, 1);
    ASSERT_NE(reg, nullptr);
    {
        Live<PVT_InterfaceWithBlueTooth> intf(6, 0);
        intf->Open();
        EXPECT_EQ(GetForegroundWindow(), dialog);
    }
    // The interface is gone by now, so nothing holds the port open. The dialog goes before the
    // tray window because destroying an owner destroys the windows it owns.
    DeregisterDevice(reg);
    DestroyWindow(dialog);
    DestroyWindow(tray);
}

// ---------------------------------------------------------------------------------------------
// The port search

class PortSearch : public BluetoothLink {
protected:
    // A binary receiver at `baud` on COM4, described as `desc`, and the port search started:
    // whether it was handed to "PVT main", and when the search first talked to it.
    bool search(const char *desc, DWORD baud, std::uint64_t *first_heard) {
        BinaryReceiver::Options o;
        o.baud = baud;
        // Kept in the fixture, since the program's tasks go on talking to the receiver after this
        // function returns.
        model_ = std::make_unique<BinaryReceiver>(o);
        peer_ = peer(*model_, baud, desc);
        PvtSettings s;
        s.autodetect = 1;
        s.port = 0;
        // Taken before the start, so the time reported covers the search from its beginning.
        const std::uint64_t t0 = ce::clock::now_ms();
        start(s);
        *first_heard = 0;
        run_on_clock(
            [&] {
                while (ce::clock::now_ms() - t0 < 150000 && pvt_get_autodetect()) {
                    // Notes just the first time that bytes from the program are seen, to within
                    // the 100 ms between looks.
                    if (!*first_heard && !peer_->received().empty())
                        *first_heard = ce::clock::now_ms() - t0;
                    Sleep(100);
                }
                Sleep(3000); // the receiver taken over reports
            },
            20, 200000);
        // The search switches itself off when it hands a receiver over. If it is still on after
        // 150 s, nothing was accepted.
        return pvt_get_autodetect() == 0;
    }
    void TearDown() override {
        BluetoothLink::TearDown();
        // Let go after the base has detached the peer from it and stopped the tasks.
        model_.reset();
    }
    std::unique_ptr<BinaryReceiver> model_;
};

TEST_F(PortSearch, APortNamedGpsIsFoundInTheFirstPassAndHandedOver) {
    std::uint64_t heard = 0;
    ASSERT_TRUE(search("GPS receiver", 9600, &heard));
    EXPECT_LT(heard, 5000u);
    EXPECT_EQ(pvt_get_port(), 4);
    EXPECT_EQ(pvt_get_protocol(), PVT_PROTOCOL_BINARY);
    EXPECT_EQ(pvt_get_baud(), 9600u);
    EXPECT_EQ(pvt_get_fix_type(), 4) << "\"PVT main\" polls the receiver found";
}

TEST_F(PortSearch, AUsbSerialPortIsTriedOnlyFromTheEleventhPass) {
    std::uint64_t heard = 0;
    ASSERT_TRUE(search("USB Serial", 9600, &heard));
    // Ten passes go by first, so 50 s comes to at least five seconds for each.
    EXPECT_GE(heard, 50000u);
    EXPECT_EQ(pvt_get_port(), 4);
}

TEST_F(PortSearch, AReceiverAtAnotherRateIsNotHandedOver) {
    std::uint64_t heard = 0;
    EXPECT_FALSE(search("GPS receiver", 4800, &heard));
    // Shows that the port was opened and spoken to, so the refusal comes from the rate and not
    // from the port being passed over.
    EXPECT_GT(heard, 0u) << "it was tried";
    EXPECT_EQ(pvt_get_fix_type(), 0) << "the silent simulator stays";
}

} // namespace
