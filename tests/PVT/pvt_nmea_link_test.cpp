// The serial interface base and the NMEA interface on the device's serial ports: a recording
// played by a replay port, a receiver on a pseudo-terminal, and "PVT main" publishing what they
// send.

#include "pvt_fixture.h"

#include "PVT/PVT_Interface.h"
#include "TSK/tsk.h"
#include "ce/clock.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"
#include "support/receiver/nmea.h"
#include "support/receiver/serial_peer.h"
#include "support/wait_until.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;
using tessel::test::NmeaPoint;
using tessel::test::run_on_clock;
using tessel::test::SerialPeer;

namespace {

constexpr double kLinkDeg = 3.14159265358979323846 / 180;

std::string recording(const char *name) {
    std::ifstream in(fs::path(TESSEL_SOURCE_DIR) / "tests" / "data" / "nmea" / name,
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last fix of the recording bu353s4.log: 37°47.0877' S, 175°18.8941' E.
constexpr double kLastLat = -(37 + 47.0877 / 60);
constexpr double kLastLon = 175 + 18.8941 / 60;

class NmeaLink : public PvtTest {
protected:
    void SetUp() override {
        PvtTest::SetUp();
        script_->leave_to_program(pvt_intf_kind::nmea);
    }
    void TearDown() override {
        // "PVT main" may wait on the clock inside a port read: it is stopped while the clock runs.
        run_on_clock([] { pvt_stop(); });
        PvtTest::TearDown();
    }
    void write_file(const std::string &name, const std::string &bytes) {
        std::ofstream(device_.folder() / name, std::ios::binary) << bytes;
    }
    // Lets the clock run for ms, 10 ms at a time.
    static void run_for(std::uint64_t ms) {
        for (std::uint64_t t = 0; t < ms; t += 10)
            ce::clock::advance(10);
    }
    static int count(const std::vector<vpm_evt_code> &events, vpm_evt_code code) {
        return static_cast<int>(std::count(events.begin(), events.end(), code));
    }
    // A receiver sending at 4800 baud on a terminal bound as COM4.
    std::unique_ptr<SerialPeer> receiver() {
        auto peer = std::make_unique<SerialPeer>(4800, device_.folder() / "gps0");
        device_.set_ports("COM4 tty gps0 USB GPS receiver\n");
        return peer;
    }
    void start_nmea(std::uint32_t port, std::uint32_t baud) {
        PvtSettings s;
        s.protocol = PVT_PROTOCOL_NMEA;
        s.port = port;
        s.baud = baud;
        start(s);
    }
};

// ---------------------------------------------------------------------------------------------
// The serial base

TEST_F(NmeaLink, APortOpensByItsNumberConfiguredForTheReceiver) {
    write_file("silent.nmea", "");
    device_.set_ports("COM3 replay silent.nmea\nCOM5 replay silent.nmea\n");
    PVT_InterfaceNMEA intf(3, 0);
    ASSERT_TRUE(intf.Open());
    DCB d{};
    ASSERT_TRUE(GetCommState(intf.GetHandle(), &d));
    EXPECT_EQ(d.BaudRate, 9600u) << "a rate of 0 is 9600";
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.fDtrControl, DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(d.fRtsControl, RTS_CONTROL_HANDSHAKE);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(intf.GetHandle(), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 1u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 1500u);
    EXPECT_EQ(CreateFileW(u"COM3:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "COM3: is the one held open";

    PVT_InterfaceNMEA odd(5, 14400);
    EXPECT_FALSE(odd.Open()) << "a rate the port cannot do";
    EXPECT_FALSE(odd.IsOpen()) << "and the port is not left open unconfigured";
    PVT_InterfaceNMEA none(6, 4800);
    EXPECT_FALSE(none.Open());
}

TEST_F(NmeaLink, AnIdleReadGivesUpAfterItsReadWait) {
    write_file("silent.nmea", "");
    device_.set_ports("COM3 replay silent.nmea\n");
    for (std::uint32_t wait :
         {PVT_InterfaceNMEA::kReadWait, PVT_InterfaceSerial::kDefaultReadWait}) {
        PVT_InterfaceNMEA intf(3, 4800);
        intf.SetReadWait(wait);
        ASSERT_TRUE(intf.Open());
        std::int32_t b = 0;
        const auto took = run_on_clock([&] { b = intf.ReadByte(); }, 1);
        EXPECT_EQ(b, -1);
        EXPECT_GE(took, wait);
        EXPECT_LE(took, wait + 110) << "in steps of about 100 ms";
    }
}

// A task that reads from a port until the read fails.
struct ReaderTask {
    static inline PVT_InterfaceSerial *link = nullptr;
    static inline std::atomic<std::uint64_t> ended{0};
    static inline std::atomic<bool> unwound{false};
    static void run() {
        struct Unwind {
            ~Unwind() { unwound = true; }
        } unwind;
        std::uint8_t b = 0;
        link->Read(&b, 1);
        ended = ce::clock::now_ms();
        unwound = false;
        tsk_evnt_wait(); // until stopped
    }
};

TEST_F(NmeaLink, AReadInATaskEndsOnARebuildBitAndUnwindsOnAStop) {
    write_file("silent.nmea", "");
    device_.set_ports("COM3 replay silent.nmea\n");
    PVT_InterfaceNMEA intf(3, 4800);
    intf.SetReadWait(PVT_InterfaceSerial::kDefaultReadWait);
    ASSERT_TRUE(intf.Open());
    ReaderTask::link = &intf;
    ReaderTask::ended = 0;
    tsk_task_info info = {"Reader", nullptr, nullptr, 0};
    const tsk_task_desc desc = {ReaderTask::run, nullptr, nullptr, 0, 0, 3, 1, &info};

    for (tsk_evnt_bits bit : {0x100u, 0x200u}) {
        ReaderTask::ended = 0;
        const int waiting = ce::clock::timed_waiters();
        TCB *task = tsk_create(&desc);
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(waiting + 1, tessel::test::kHang.count()));
        run_for(1000);
        EXPECT_EQ(ReaderTask::ended, 0u) << "still reading";
        // The read ends without the clock running on to its read wait.
        const std::uint64_t set_at = ce::clock::now_ms();
        tsk_evnt_set(task, bit);
        ASSERT_TRUE(wait_until([] { return ReaderTask::ended != 0; })) << "bit " << bit;
        EXPECT_LE(ReaderTask::ended - set_at, 100u) << "bit " << bit;
        run_on_clock([&] { tsk_kill(task); });
    }

    // A stop in the middle of the read unwinds the task.
    ReaderTask::ended = 0;
    ReaderTask::unwound = false;
    const int waiting = ce::clock::timed_waiters();
    TCB *task = tsk_create(&desc);
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(waiting + 1, tessel::test::kHang.count()));
    run_for(500);
    run_on_clock([&] { tsk_kill(task); });
    EXPECT_TRUE(ReaderTask::unwound);
    EXPECT_EQ(ReaderTask::ended, 0u) << "the read did not return";
}

// ---------------------------------------------------------------------------------------------
// The NMEA interface on a replay port

TEST_F(NmeaLink, PollsPublishARecordingsFixesThenFix1AfterTenSecondsOfSilence) {
    write_file("bu353.nmea", recording("bu353s4.log"));
    device_.set_ports("COM3 replay bu353.nmea GPS replay\n");
    PVT_InterfaceNMEA intf(3, 4800);
    std::uint8_t link = 0;
    run_on_clock([&] { link = intf.GetLinkStatus(true); });
    ASSERT_EQ(link, 2);

    // The recording lasts about 12.5 s at 4800 baud; a poll takes 950 ms.
    int published = 0;
    for (int i = 0; i < 14; ++i) {
        bool ok = false;
        run_on_clock([&] { ok = intf.Poll(0xFFFFFFFF); });
        EXPECT_TRUE(ok) << "poll " << i;
        std::uint16_t fix = 0;
        intf.GetFix(&fix);
        published += fix >= 2;
    }
    EXPECT_GE(published, 12);
    pvt_rec r{};
    intf.GetRecord(&r);
    EXPECT_EQ(r.fix, PVT_FIX_3D);
    EXPECT_NEAR(r.lat / kLinkDeg, kLastLat, 1e-6);
    EXPECT_NEAR(r.lon / kLinkDeg, kLastLon, 1e-6);
    EXPECT_NEAR(r.alt, 60.2f, 1e-3);
    pvt_sat_list sats;
    EXPECT_TRUE(intf.GetSatellites(&sats));
    EXPECT_EQ(sats.size(), 12u);
    EXPECT_EQ(intf.InputCount(pvt_input::accepted), 90u);
    EXPECT_EQ(intf.InputCount(pvt_input::bad_checksum), 0u);

    // Silence: 10 s after the last record the poll fails with fix 1, no speed, the position kept.
    const std::uint64_t quiet = ce::clock::now_ms();
    bool ok = true;
    while (ok && ce::clock::now_ms() - quiet < 15000)
        run_on_clock([&] { ok = intf.Poll(0xFFFFFFFF); });
    EXPECT_FALSE(ok);
    EXPECT_LE(ce::clock::now_ms() - quiet, 11000u);
    intf.GetRecord(&r);
    EXPECT_EQ(r.fix, PVT_FIX_NONE);
    EXPECT_EQ(r.east, 0.0f);
    EXPECT_EQ(r.north, 0.0f);
    EXPECT_NEAR(r.lat / kLinkDeg, kLastLat, 1e-6);
    float speed = 1;
    EXPECT_FALSE(intf.GetSpeed(&speed));
    EXPECT_EQ(speed, 0.0f);
    EXPECT_FALSE(intf.GetSatellites(&sats)) << "no complete set for 10 s";
}

TEST_F(NmeaLink, APollEndsWithNothingReadLeftUnparsed) {
    // Bytes already taken from the port when the 950 ms are up are parsed by the same poll: left
    // over, the next poll would publish a newer record at once, while the tasks told of this one
    // still read it.
    write_file("bu353.nmea", recording("bu353s4.log"));
    device_.set_ports("COM3 replay bu353.nmea GPS replay\n");
    PVT_InterfaceNMEA intf(3, 4800);
    run_on_clock([&] { intf.GetLinkStatus(true); });
    for (int i = 0; i < 12; ++i) {
        run_on_clock([&] { intf.Poll(0xFFFFFFFF); });
        EXPECT_FALSE(intf.Buffered()) << "poll " << i;
    }
}

TEST_F(NmeaLink, NoFixReportsLastingTenSecondsEndTheFixAndKeepThePosition) {
    NmeaPoint p;
    p.speed = 5;
    p.course = 90;
    auto points = tessel::test::nmea_track(p, 64); // about 25 s at 4800 baud
    for (std::size_t i = 3; i < points.size(); ++i) {
        points[i].quality = 0;
        points[i].mode = 1;
    }
    std::string bytes;
    for (const NmeaPoint &q : points)
        bytes += tessel::test::nmea_epoch(q);
    write_file("lost.nmea", bytes);
    device_.set_ports("COM3 replay lost.nmea\n");
    PVT_InterfaceNMEA intf(3, 4800);
    bool ok = true;
    std::uint16_t fix = 0;
    int polls = 0;
    for (; ok && polls < 20; ++polls) {
        run_on_clock([&] { ok = intf.Poll(0xFFFFFFFF); });
        if (polls == 5) {
            intf.GetFix(&fix);
            EXPECT_EQ(fix, PVT_FIX_3D) << "no-fix reports are not published";
        }
    }
    EXPECT_FALSE(ok);
    EXPECT_GE(polls, 11);
    EXPECT_LE(polls, 13);
    pvt_rec r{};
    intf.GetRecord(&r);
    EXPECT_EQ(r.fix, PVT_FIX_NONE);
    EXPECT_EQ(r.east, 0.0f);
    EXPECT_EQ(r.track, 0.0f);
    // The position stays where the reckoning took it from the last fix: 0.85 x 5 m/s for about
    // 10 s to the east.
    double dist = 0, azi = 0, azi2 = 0;
    GeographicLib::Geodesic::WGS84().Inverse(points[2].lat, points[2].lon, r.lat / kLinkDeg,
                                             r.lon / kLinkDeg, dist, azi, azi2);
    EXPECT_GT(dist, 30.0);
    EXPECT_LT(dist, 50.0);
    EXPECT_NEAR(azi, 90, 1);
}

TEST_F(NmeaLink, BadInputIsCountedPerKindAndNeverLogged) {
    std::string bytes = "garbage without a start\r\n";
    bytes += tessel::test::nmea_sentence("GPGLL,4916.45,N,12311.12,W");
    bytes += "$GPGLL,4916.45,N,12311.12,W*00\r\n";
    bytes += std::string("\x10\x33\x00\xff\x10\x03", 6) + "\r\n";
    bytes += "$" + std::string(400, 'A') + "\r\n";
    bytes += tessel::test::nmea_sentence("GPGSV,2,2,05,30,-3,011,29");
    bytes += tessel::test::nmea_sentence("GPRMC,999999,A,,,,,,,311214,,");
    bytes += tessel::test::nmea_sentence("GPXTE,A,A,0.67,L,N");
    write_file("bad.nmea", bytes);
    device_.set_ports("COM3 replay bad.nmea\n");
    // The engine's start may log (settings taking their defaults); the input adds nothing.
    const std::string before = log();
    PVT_InterfaceNMEA intf(3, 9600);
    for (int i = 0; i < 3; ++i)
        run_on_clock([&] { intf.Poll(0xFFFFFFFF); });
    const struct {
        pvt_input kind;
        std::uint32_t n;
    } expect[] = {{pvt_input::accepted, 1},     {pvt_input::not_sentence, 2},
                  {pvt_input::bad_checksum, 1}, {pvt_input::too_long, 1},
                  {pvt_input::out_of_order, 1}, {pvt_input::bad_field, 1},
                  {pvt_input::unknown, 1}};
    for (const auto &e : expect)
        EXPECT_EQ(intf.InputCount(e.kind), e.n) << pvt_input_name(e.kind);
    EXPECT_EQ(log(), before);
}

TEST_F(NmeaLink, AbsurdSpeedsAltitudesAndJumpsNeverReachTheFixOrItsReckoning) {
    // Valid checksums on values no road vehicle's receiver reports: a speed of 1e13 knots, an
    // altitude of 1e14 m, a fix 1100 km off the road for one second.
    NmeaPoint p;
    p.lat = 43.73;
    p.lon = 7.42;
    p.speed = 10;
    p.course = 90;
    auto points = tessel::test::nmea_track(p, 10);
    points[3].speed = 5.0e12;
    points[4].alt = 99999999999999;
    points[6].lat += 10;
    std::string bytes;
    for (const NmeaPoint &q : points)
        bytes += tessel::test::nmea_epoch(q);
    write_file("absurd.nmea", bytes);
    device_.set_ports("COM3 replay absurd.nmea\n");
    PVT_InterfaceNMEA intf(3, 9600);
    int published = 0;
    for (int i = 0; i < 12; ++i) {
        run_on_clock([&] { intf.Poll(0xFFFFFFFF); });
        pvt_rec r{};
        intf.GetRecord(&r);
        if (r.fix < 2)
            continue;
        ++published;
        // Reckoned on from what was published, the car stays on its road.
        double dist = 0;
        GeographicLib::Geodesic::WGS84().Inverse(p.lat, p.lon, r.lat / kLinkDeg, r.lon / kLinkDeg,
                                                 dist);
        EXPECT_LT(dist, 200.0) << "poll " << i;
        float speed = 0, alt = 0;
        intf.GetSpeed(&speed);
        EXPECT_LE(speed, 10.01f) << "poll " << i;
        if (intf.GetAltitude(&alt)) {
            EXPECT_EQ(alt, 60.0f) << "poll " << i;
        }
    }
    EXPECT_GE(published, 8);
    // The RMC, the GGA and the fix put together from the wild epoch's sentences.
    EXPECT_GE(intf.InputCount(pvt_input::bad_value), 3u);
    pvt_rec r{};
    intf.GetRecord(&r);
    EXPECT_NEAR(r.lat / kLinkDeg, points[9].lat, 1e-3) << "the road again after the wild fix";
}

TEST_F(NmeaLink, TheFixIsDeadReckonedThroughAGapAlongATurningTrack) {
    NmeaPoint p;
    p.lat = 52.0;
    p.lon = 5.0;
    p.speed = 20;
    p.course = 335;
    auto points = tessel::test::nmea_track(p, 3);
    points[1].course = 345;
    points[2].course = 355; // turning right 10 degrees a second
    std::string bytes;
    for (const NmeaPoint &q : points)
        bytes += tessel::test::nmea_epoch(q);
    write_file("turn.nmea", bytes);
    device_.set_ports("COM3 replay turn.nmea\n");
    PVT_InterfaceNMEA intf(3, 9600);
    for (int i = 0; i < 4; ++i)
        run_on_clock([&] { intf.Poll(0xFFFFFFFF); });

    // The last record holds the last point and its course, 355 degrees; the track turns on at
    // 10 degrees a second, across north.
    pvt_rec r{};
    intf.GetRecord(&r);
    ASSERT_GE(r.fix, 2);
    double tow = 0;
    ASSERT_TRUE(intf.GetTimeOfWeek(&tow));
    const double dt = tow - r.tow; // seconds since the last publication
    float track = 0;
    ASSERT_TRUE(intf.GetTrack(&track));
    EXPECT_GE(track, 0.0f);
    EXPECT_LT(track, static_cast<float>(2 * 3.14159265358979323846));
    ASSERT_GT(dt, 0.5) << "past north";
    EXPECT_NEAR(track / kLinkDeg, std::fmod(355 + 10 * dt, 360.0), 0.15);

    // The position moves 0.85 of the speed along the track from the last fix.
    double dist = 0, azi = 0, azi2 = 0;
    GeographicLib::Geodesic::WGS84().Inverse(points[2].lat, points[2].lon, r.lat / kLinkDeg,
                                             r.lon / kLinkDeg, dist, azi, azi2);
    EXPECT_NEAR(dist, 0.85 * 20 * dt, 0.4);
    EXPECT_NEAR(std::remainder(azi - track / kLinkDeg, 360.0), 0, 0.1);
}

// ---------------------------------------------------------------------------------------------
// "PVT main" with a receiver on a terminal

TEST_F(NmeaLink, PvtMainPublishesAReceiverOnATerminalAndFix1AfterTenSecondsOfSilence) {
    const auto peer = receiver();
    peer->play(recording("bu353s4.log"));
    start_nmea(4, 4800);
    while (!peer->done())
        run_for(100);
    const std::uint64_t quiet = ce::clock::now_ms();
    run_for(500);

    // A new fix for each poll (950 ms) while the recording plays: 25 epochs in 13 s.
    EXPECT_GE(count(engine_events(), VPM_EVT_NEW_FIX), 10);
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_3D);
    utl_pos_rad pos{};
    ASSERT_TRUE(pvt_get_position(0, &pos));
    EXPECT_NEAR(pos.lat / kLinkDeg, kLastLat, 1e-6);
    EXPECT_NEAR(pos.lon / kLinkDeg, kLastLon, 1e-6);
    pvt_sat_list sats;
    EXPECT_EQ(pvt_get_satellites(&sats), 1);
    EXPECT_EQ(sats.size(), 12u);

    // The receiver falls silent: the fix is reckoned on, then dropped 10 s after the last
    // record.
    while (ce::clock::now_ms() - quiet < 8000)
        run_for(100);
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_3D) << "8 s after the last sentence";
    while (ce::clock::now_ms() - quiet < 11000)
        run_for(100);
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_NONE) << "10 s after the last record";
    EXPECT_FALSE(pvt_get_position(0, &pos));
    EXPECT_EQ(pvt_get_satellites(&sats), 0);
    EXPECT_EQ(count(engine_events(), VPM_EVT_FIX_CHANGE), 1) << "the task announces the loss";
    run_for(3000);
    const auto later = engine_events();
    EXPECT_EQ(count(later, VPM_EVT_NEW_FIX), 0);
    EXPECT_EQ(count(later, VPM_EVT_FIX_CHANGE), 0);
}

TEST_F(NmeaLink, AWrongBaudRateGivesNoFix) {
    const auto peer = receiver();
    peer->play(recording("bu353s4.log"));
    start_nmea(4, 9600);
    while (!peer->done())
        run_for(100);
    EXPECT_GT(peer->garbled(), 5000u);
    EXPECT_EQ(count(engine_events(), VPM_EVT_NEW_FIX), 0);
    EXPECT_LE(pvt_get_fix_type(), PVT_FIX_NONE);
}

TEST_F(NmeaLink, AnUnpluggedReceiverIsOpenedAgainWhenItReturns) {
    const auto peer = receiver();
    NmeaPoint p;
    std::string track;
    for (const NmeaPoint &q : tessel::test::nmea_track(p, 120))
        track += tessel::test::nmea_epoch(q);
    peer->play(track);
    start_nmea(4, 4800);
    run_for(5000);
    EXPECT_GT(count(engine_events(), VPM_EVT_NEW_FIX), 2);

    // Unplugged, the fix goes within 10 s of the last record, while the task waits to try the
    // port again.
    peer->unplug();
    run_for(10500);
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_NONE);
    EXPECT_EQ(pvt_get_status(), 0) << "no port";
    EXPECT_EQ(count(engine_events(), VPM_EVT_FIX_CHANGE), 1) << "the task announces the loss";
    run_for(15000);

    peer->plug_in();
    peer->play(track);
    run_for(25000);
    EXPECT_GT(count(engine_events(), VPM_EVT_NEW_FIX), 2);
    EXPECT_EQ(pvt_get_fix_type(), PVT_FIX_3D);
}

// ---------------------------------------------------------------------------------------------
// Receivers as users meet them: late, quiet for a while, sending only some sentences, ending
// lines with CR alone. Each reaches a fix within 2 s of good data and loses it within 10 s of
// none.

std::string epochs(int n, const std::function<bool(std::string_view)> &keep = {},
                   const char *line_end = "\r\n") {
    NmeaPoint p;
    p.speed = 12;
    p.course = 45;
    std::string out;
    for (const NmeaPoint &q : tessel::test::nmea_track(p, n)) {
        std::istringstream lines(tessel::test::nmea_epoch(q));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!keep || keep(line))
                out += line + line_end;
        }
    }
    return out;
}

bool starts(std::string_view line, std::string_view head) {
    return line.substr(0, head.size()) == head;
}

struct Receiver {
    const char *name;
    std::string (*bytes)();
    bool unplugged; // absent (no device) rather than silent before it starts
    std::uint32_t late_ms;
    bool altitude; // its records give one
};

const Receiver kReceivers[] = {
    {"recording starting 15 s late", [] { return recording("bu353s4.log"); }, false, 15000, true},
    {"plugged in 3 s late", [] { return epochs(15); }, true, 3000, true},
    {"RMC only", [] { return epochs(15, [](auto l) { return starts(l, "$GPRMC"); }); }, false, 0,
     false},
    {"GGA only", [] { return epochs(15, [](auto l) { return starts(l, "$GPGGA"); }); }, false, 0,
     true},
    {"CR line ends", [] { return epochs(15, {}, "\r"); }, false, 0, true},
};

void PrintTo(const Receiver &r, std::ostream *os) {
    *os << r.name;
}

class NmeaReceivers : public NmeaLink, public ::testing::WithParamInterface<Receiver> {
protected:
    // Moves the clock ms on, 10 ms at a time, each step once the receiver and "PVT main" wait
    // on it: the times measured are those of the program, not of how the threads were
    // scheduled.
    void step(std::uint64_t ms) {
        for (std::uint64_t t = 0; t < ms; t += 10) {
            ce::clock::wait_for_timed_waiters(waiters_, 1000);
            ce::clock::advance(10);
        }
    }
    // The threads that wait on the clock before "PVT main" starts.
    static int waiters_now() {
        int most = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < end)
            most = std::max(most, ce::clock::timed_waiters());
        return most;
    }
    int waiters_ = 0;
};

TEST_P(NmeaReceivers, FixWithinTwoSecondsOfDataLostWithinTenOfNone) {
    const Receiver &r = GetParam();
    const std::string data = r.bytes();
    constexpr std::uint64_t kPauseMs = 25000;
    const int before = waiters_now();
    const auto peer = receiver();
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(before + 1, tessel::test::kHang.count()));
    waiters_ = before + 2; // the receiver and "PVT main"
    if (r.unplugged)
        peer->unplug();
    const std::uint64_t t0 = ce::clock::now_ms();
    start_nmea(4, 4800);

    // The receiver sends its data after late_ms, falls silent for 25 s, and sends it again.
    // Each time: how long after the data started the fix came, and after it ended it went.
    struct Run {
        std::uint64_t start = 0, end = 0;
        std::int64_t fix = -1, lost = -1;
    } runs[2];
    int run = -1;
    std::uint64_t fixed_since = 0;
    bool checked = false, early = false;
    for (;;) {
        const std::uint64_t now = ce::clock::now_ms();
        const bool fix = pvt_get_fix_type() >= 2;
        early |= run < 0 && fix;
        if (run >= 0) {
            Run &u = runs[run];
            if (fix && u.fix < 0)
                u.fix = static_cast<std::int64_t>(now - u.start);
            if (!u.end && peer->done())
                u.end = now;
            if (u.end && !fix && u.fix >= 0 && u.lost < 0)
                u.lost = static_cast<std::int64_t>(now - u.end);
            if (u.lost >= 0 || (u.end && now - u.end > 15000)) {
                if (run == 1)
                    break;
                if (now - u.end >= kPauseMs)
                    run = -2; // the second run starts below
            }
        }
        if ((run == -1 && now - t0 >= r.late_ms) || run == -2) {
            run = run == -1 ? 0 : 1;
            if (run == 0 && r.unplugged)
                peer->plug_in();
            peer->play(data);
            runs[run].start = now;
        }
        fixed_since = fix ? (fixed_since ? fixed_since : now) : 0;
        if (fix && !checked && now - fixed_since > 2000) {
            checked = true;
            // The altitude only from records that have one; the stored record follows the fix.
            float alt = 0;
            EXPECT_EQ(pvt_get_altitude(&alt), r.altitude);
            utl_pos_rad pos{};
            ASSERT_TRUE(pvt_get_position(0, &pos));
            const PvtSettings kept = stored_settings();
            EXPECT_NEAR(kept.lat / 2147483648.0 * 180, pos.lat / kLinkDeg, 1e-3);
            EXPECT_NEAR(kept.lon / 2147483648.0 * 180, pos.lon / kLinkDeg, 1e-3);
        }
        step(100);
    }
    EXPECT_FALSE(early) << "a fix before any data";
    EXPECT_TRUE(checked);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first run" : "after the pause");
        EXPECT_GE(runs[i].fix, 0);
        EXPECT_LE(runs[i].fix, 2000);
        EXPECT_GE(runs[i].lost, 0);
        EXPECT_LE(runs[i].lost, 10500);
    }
}

// A receiver restarted at 4800 baud while the program reads at 38400: what comes never forms a
// sentence, the polls keep to their time, and the fix goes within 10 s; the right rate brings it
// back within 2 s.
TEST_F(NmeaReceivers, AReceiverRestartedAtAnotherRateLosesItsFixUntilTheRateIsSet) {
    const int before = waiters_now();
    const auto peer = std::make_unique<SerialPeer>(38400, device_.folder() / "gps0");
    device_.set_ports("COM4 tty gps0 USB GPS receiver\n");
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(before + 1, tessel::test::kHang.count()));
    waiters_ = before + 2;
    const std::string minute = epochs(60);
    peer->play(minute);
    start_nmea(4, 38400);
    step(3000);
    ASSERT_GE(pvt_get_fix_type(), PVT_FIX_2D);

    peer->silence();
    peer->set_baud(4800);
    peer->play(minute);
    const std::uint64_t restart = ce::clock::now_ms();
    engine_events();
    while (pvt_get_fix_type() >= 2 && ce::clock::now_ms() - restart < 15000)
        step(100);
    EXPECT_LE(ce::clock::now_ms() - restart, 10500u) << "the fix went";
    EXPECT_EQ(count(engine_events(), VPM_EVT_FIX_CHANGE), 1) << "and the task said so";
    step(5000);
    EXPECT_LT(pvt_get_fix_type(), PVT_FIX_2D);
    EXPECT_GT(peer->garbled(), 1000u);

    pvt_set_baud(4800);
    const std::uint64_t set = ce::clock::now_ms();
    while (pvt_get_fix_type() < 2 && ce::clock::now_ms() - set < 5000)
        step(100);
    EXPECT_LE(ce::clock::now_ms() - set, 2000u) << "the fix is back";
}

INSTANTIATE_TEST_SUITE_P(, NmeaReceivers, ::testing::ValuesIn(kReceivers), [](const auto &info) {
    std::string n;
    for (const char *c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            n += *c;
    return n;
});

} // namespace
