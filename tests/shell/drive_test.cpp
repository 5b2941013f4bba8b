// The whole program on the recorded drive through Monaco (data/nmea/monaco-drive.nmea) as
// `make drive` plays it: NMEA at 4800 baud on a replay port, the track log shown on the main map.
// The active log takes the drive in two pieces, broken where the fix was lost in the tunnel;
// after quitting and starting again the log is still there, the map draws its line, and the
// odometer goes on from its value. Pictures of the map with the line: at the drive's end, after a
// start without a fix, and after driving on.

#include "program.h"

#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "PVT/pvt.h"
#include "TRK/trk.h"
#include "UDB/udb.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "support/golden.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using shelltest::let_map_settle;
using shelltest::map_idle;
using shelltest::Program;

namespace {

constexpr std::size_t kBytesPerSecond = 480; // the recording's seconds at 4800 baud
constexpr int kFirstPart = 215;              // seconds: past the stop and the tunnel
constexpr int kSecondPart = 30;              // seconds driven after the restart
constexpr std::uint64_t kLinkAt = 30000;     // the clock's time when the link is chosen

// The recording's seconds [from, to) as a replay file.
std::string drive_seconds(int from, int to) {
    std::ifstream in(std::filesystem::path(TESSEL_SOURCE_DIR) / "data/nmea/monaco-drive.nmea",
                     std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::size_t start = text.find('$');
    if (start == std::string::npos)
        return {};
    return text.substr(start + from * kBytesPerSecond, (to - from) * kBytesPerSecond);
}

double field_degrees(const std::string &value, const std::string &hemisphere, int degree_digits) {
    const double deg = std::stod(value.substr(0, degree_digits));
    const double v = deg + std::stod(value.substr(degree_digits)) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -v : v;
}

// The distance the car drove in the replay, by the recording's own speeds: each second between
// two fixes by the mean of their RMC speeds, an outage as the straight line from its last fix to
// its first, as the odometer can only bridge it; metres on the ellipsoid. The path through the
// fixes is no measure of it: its chords cut every bend the car drove in a second (by 0.8 % on
// this drive).
double driven_metres(const std::string &replay) {
    std::istringstream lines(replay);
    std::string line;
    double total = 0, lat0 = 0, lon0 = 0, knots0 = 0;
    bool have = false, gap = false;
    while (std::getline(lines, line)) {
        if (line.rfind("$GPRMC,", 0) != 0)
            continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');)
            f.push_back(x);
        if (f.size() < 8 || f[2] != "A") {
            gap = have;
            continue;
        }
        const double lat = field_degrees(f[3], f[4], 2), lon = field_degrees(f[5], f[6], 3);
        const double knots = std::stod(f[7]);
        if (have && gap) {
            double s = 0;
            GeographicLib::Geodesic::WGS84().Inverse(lat0, lon0, lat, lon, s);
            total += s;
        } else if (have) {
            total += (knots + knots0) / 2 * 1852.0 / 3600; // a second apart
        }
        lat0 = lat;
        lon0 = lon;
        knots0 = knots;
        have = true;
        gap = false;
    }
    return total;
}

float odometer() {
    return std::bit_cast<float>(trk_get_odometer(0));
}

struct LogShape {
    unsigned points = 0, segments = 0;
};

LogShape active_log() {
    LogShape shape;
    std::uint16_t cursor = 0;
    if (udb_trk_get_pnt(UDB_TRK_FIRST, 25, &cursor, nullptr) != UDB_OK)
        return shape;
    udb_trk_pnt buf[30];
    std::uint16_t got = 0;
    while (udb_trk_read_pnts(25, &cursor, 30, buf, &got) == UDB_OK && got > 0)
        for (std::uint16_t i = 0; i < got; ++i) {
            shape.segments += shape.points == 0 || buf[i].new_seg;
            ++shape.points;
        }
    return shape;
}

// Starts the program on the device files; the disclaimer goes.
void start(Program &p) {
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200);
    p.ui.settle();
}

// Chooses the link at a fixed time of the clock, however long the start took: the recording then
// plays in the same phase with the test's steps in every run, and the car stands in the same
// place when a picture is taken. The periodic save, which logs the point of its moment, is
// timed again from there too.
void choose_link(Program &p, std::uint8_t port) {
    const std::uint64_t now = ce::clock::now_ms();
    ASSERT_LT(now, kLinkAt);
    ce::clock::advance(kLinkAt - now);
    p.ui.settle();
    p.ui.call([&p, port] {
        p.frame()->SetTimer(MAINFRM_TIMER_SAVE, 30000);
        pvt_set_link(PVT_PROTOCOL_NMEA, port, 4800);
    });
}

// The map north up (at a street's scale, where the map may turn), so that the pictures show the
// whole line however the car heads.
void north_up(Program &p) {
    p.ui.call([] {
        std::uint8_t north = 0;
        mpm_set(MPM_SET_ORIENTATION, MPM_PAGE_MAIN, &north);
    });
    p.ui.settle();
}

// Moves the clock on by `seconds` in quarters, the map drawing what it is asked after each.
void drive(Program &p, int seconds) {
    for (int i = 0; i < seconds * 4; ++i) {
        EXPECT_TRUE(map_idle());
        ce::clock::advance(250);
        p.ui.settle();
    }
    let_map_settle(p);
}

// The recording has ended: the receiver reckons the car on from its last record until, 10 s
// without one, it reports no fix and puts the car back at that record. Closed only then, the
// program keeps that record as its last position, however far the clock moves while it closes
// (the shutdown waits on it).
void let_fix_end(Program &p) {
    for (int i = 0; i < 80 && pvt_get_fix_type() > 1; ++i) {
        ce::clock::advance(250);
        p.ui.settle();
    }
    EXPECT_LE(pvt_get_fix_type(), 1) << "the receiver still reports a fix";
    let_map_settle(p);
}

// Without a fix the position marker blinks, a step at each of the page's position updates, which
// come as the start has timed them: the picture leaves the marker's square (at the view's centre)
// out.
// The vehicle sits half the data-field strip's height below the map's centre.
host::Image without_marker(host::Image shot) {
    for (int y = 186; y < 214; ++y)
        for (int x = 106; x < 134; ++x)
            shot.at(x, y) = 0;
    return shot;
}

// The settings and user data the program stored, to start again from.
std::vector<std::pair<std::u16string, std::string>> stored_files(Program &p) {
    std::vector<std::pair<std::u16string, std::string>> kept;
    for (const auto &e :
         std::filesystem::directory_iterator(p.ui.device().host_path(u"\\Morvex"))) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".NVM")) {
            const std::u16string path = u"\\Morvex\\" + std::u16string(name.begin(), name.end());
            kept.push_back({path, p.ui.device().read_file(path)});
        }
    }
    return kept;
}

TEST(ProgramDrive, TheLogLineGrowsBehindTheCarAndOutlivesARestart) {
    const std::string first = drive_seconds(0, kFirstPart);
    ASSERT_EQ(first.size(), kFirstPart * kBytesPerSecond) << "the recording is missing or short";

    Program::Options o;
    o.simulator = "-";
    o.device_files = {{"ports", "COM4 replay drive.nmea GPS replay\n"}, {"drive.nmea", first}};
    std::vector<std::pair<std::u16string, std::string>> kept;
    float odometer_before = 0;
    LogShape driven;
    {
        Program p(o);
        start(p);
        // What the GPS and map setups would choose: NMEA on COM4 at 4800 baud, the track log
        // drawn at every zoom (its class automatic); then a street's scale.
        choose_link(p, 4);
        p.ui.call([] {
            mpm_table_entry track_log{0, 1, 0};
            mpm_set(MPM_SET_ZOOM_LIMIT, MPM_PAGE_MAIN, &track_log);
        });
        for (int i = 0; i < 17; ++i) {
            p.ui.press(VK_DOWN);
            p.ui.settle();
            EXPECT_TRUE(map_idle());
        }
        north_up(p);
        drive(p, kFirstPart);
        driven = active_log();
        // A point a few seconds at least, in two pieces: before the tunnel and after it.
        EXPECT_GT(driven.points, 20u);
        EXPECT_EQ(driven.segments, 2u) << "the line breaks where the fix was lost";
        // The odometer counts the distance driven, the outage in a straight line. The link goes
        // on announcing the fix it dead-reckons (turning as it last turned) for 10 s into the
        // outage: those positions count for nothing.
        odometer_before = odometer();
        const double path = driven_metres(first);
        EXPECT_NEAR(odometer_before, path, 0.004 * path);
        EXPECT_GOLDEN("program_drive", p.ui.screen());
        let_fix_end(p);
        EXPECT_EQ(p.close(), 0);
        kept = stored_files(p);
    }
    ASSERT_FALSE(kept.empty());
    o.files = kept;

    {
        // Started again where no fix comes: the line is drawn from the stored log.
        o.device_files = {{"ports", "COM4 replay drive.nmea GPS replay\n"},
                          {"drive.nmea", "# no receiver\n"}};
        Program p(o);
        start(p);
        drive(p, 10);
        // A picture drawn afresh at this view: out and in again.
        for (const UINT key : {VK_UP, VK_DOWN}) {
            p.ui.press(key);
            p.ui.settle();
            EXPECT_TRUE(map_idle());
        }
        let_map_settle(p);
        const LogShape reloaded = active_log();
        EXPECT_GE(reloaded.points, driven.points) << "closing logs where the car stood";
        EXPECT_EQ(reloaded.segments, driven.segments);
        EXPECT_EQ(odometer(), odometer_before) << "the odometer is kept";
        EXPECT_GOLDEN("program_drive_restarted", without_marker(p.ui.screen()));
        EXPECT_EQ(p.close(), 0);
    }

    // Started again with the drive going on from there (on COM5, chosen at the fixed time).
    const std::string second = drive_seconds(kFirstPart, kFirstPart + kSecondPart);
    o.device_files = {{"ports", "COM4 replay none.nmea GPS replay\n"
                                "COM5 replay drive.nmea GPS replay\n"},
                      {"none.nmea", "# no receiver\n"},
                      {"drive.nmea", second}};
    Program p(o);
    start(p);
    choose_link(p, 5);
    north_up(p);
    drive(p, kSecondPart);
    const LogShape grown = active_log();
    EXPECT_GT(grown.points, driven.points);
    EXPECT_EQ(grown.segments, driven.segments + 1) << "a new start begins a new piece";
    const double more = driven_metres(second);
    // Each position is read after the link's poll, reckoned on from its record by up to a
    // second: the count may end up to a second's travel (14 m) beyond the last record.
    EXPECT_GE(odometer() - odometer_before, more - 2.0) << "the odometer goes on from its value";
    EXPECT_LE(odometer() - odometer_before, more + 14.0);
    EXPECT_GOLDEN("program_drive_on", p.ui.screen());
    EXPECT_EQ(p.close(), 0);
}

} // namespace
