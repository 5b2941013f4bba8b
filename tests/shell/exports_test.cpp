// The desktop's waypoint and track exchange end to end: the RAPI tool (another process) calls the
// desktop library's exports in the device's RAPI server (a third), which reach this running
// program over the request link; what the tool wrote or read is checked against the program's
// waypoint and track stores.

#include "program.h"
#include "tool.h"

#include "BMP/bmp.h"
#include "UDB/udb.h"

#include "ce/clock.h"
#include "rapi/gpx.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using shelltest::Program;
using shelltest::ToolRun;

namespace {

struct ToolResult {
    int status = -1; // the exit code; -1 when it did not end
    std::string output;
};

std::string file_text(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Exchange : public ::testing::Test {
protected:
    Exchange() : program(no_simulator()) {
        dir =
            std::filesystem::temp_directory_path() / ("exports_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~Exchange() override { std::filesystem::remove_all(dir); }
    void SetUp() override { ASSERT_TRUE(program.wait_started()); }

    static Program::Options no_simulator() {
        Program::Options o;
        o.simulator = "-"; // the active log holds only what the test puts there
        return o;
    }

    // Runs `rapi --device <device> args...`, the clock moving while the program serves it.
    ToolResult rapi(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--device", program.ui.device().folder().string()};
        all.insert(all.end(), args.begin(), args.end());
        ToolRun run(RAPI_PATH, all);
        const int status = run.wait();
        return {status, run.output()};
    }

    std::filesystem::path write(const std::string &name, const std::string &text) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    static gpx::File read_gpx(const std::filesystem::path &p) {
        gpx::File f;
        std::string error;
        EXPECT_TRUE(gpx::read(file_text(p), &f, &error)) << error;
        return f;
    }

    Program program;
    std::filesystem::path dir;
};

udb_wpt_rec stored_waypoint(const char *name) {
    std::uint16_t order = 0xFFFF;
    udb_wpt_rec w{};
    if (udb_wpt_next_name(UDB_NAME_FIND, name, &order) == UDB_OK)
        udb_wpt_get(18, udb_wpt_by_order(order), &w);
    return w;
}

std::vector<udb_trk_pnt_rec> stored_points(std::uint8_t track) {
    std::vector<udb_trk_pnt_rec> points;
    std::uint16_t cursor = 0;
    if (udb_trk_get_pnt(UDB_TRK_FIRST, track, &cursor, nullptr) != UDB_OK)
        return points;
    udb_trk_pnt_rec p{};
    while (udb_trk_get_pnt(UDB_TRK_NEXT, track, &cursor, &p) == UDB_OK)
        points.push_back(p);
    return points;
}

} // namespace

// Waypoints put from a GPX file are in the store (an unknown symbol as the default one, names
// cut as the store keeps them) and come back in the file the tool writes; a bad file changes
// nothing.
TEST_F(Exchange, WaypointsPutAndWrittenAgainstTheStore) {
    const std::uint16_t before = udb_wpt_count();
    const auto in = write("in.gpx", R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="40.2646" lon="-76.8837"><ele>105</ele><name>State Street Bridge over the river</name>
    <cmt>Harrisburg</cmt><sym>9999</sym></wpt>
  <wpt lat="40.2591" lon="-76.8823"><name>Riverfront Park</name><sym>18</sym></wpt>
</gpx>
)");
    ToolResult r = rapi({"put-waypoints", in.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(udb_wpt_count(), before + 2);
    const udb_wpt_rec bridge = stored_waypoint("State Street Bridge over");
    EXPECT_EQ(std::string(bridge.name), "State Street Bridge over");
    EXPECT_EQ(std::string(bridge.comment), "Harrisburg");
    EXPECT_EQ(bridge.symbol, 85) << "an unknown symbol";
    EXPECT_EQ(bridge.pos.lat, gpx::semicircles(40.2646));
    EXPECT_EQ(bridge.pos.lon, gpx::semicircles(-76.8837));
    const udb_wpt_rec park = stored_waypoint("Riverfront Park");
    EXPECT_EQ(park.symbol, bmp_find_smbl_code(18));

    const auto out = dir / "out.gpx";
    r = rapi({"waypoints", out.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const gpx::File f = read_gpx(out);
    ASSERT_EQ(f.waypoints.size(), udb_wpt_count());
    bool found = false;
    for (const auto &w : f.waypoints) {
        const udb_wpt_rec s = stored_waypoint(gpx::to_1252(w.name).c_str());
        EXPECT_EQ(w.lat, s.pos.lat) << w.name;
        EXPECT_EQ(w.lon, s.pos.lon) << w.name;
        EXPECT_EQ(w.symbol, bmp_get_smbl_code(s.symbol)) << w.name;
        found = found || (w.name == "State Street Bridge over" && w.comment == "Harrisburg");
    }
    EXPECT_TRUE(found);

    const auto bad = write("bad.gpx", "<gpx>\n<wpt lat=\"1\" lon=\"2\"/>\n<wpt lat=\"91\" "
                                      "lon=\"2\"/></gpx>");
    r = rapi({"put-waypoints", bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("line 3: a position"), std::string::npos) << r.output;
    EXPECT_EQ(udb_wpt_count(), before + 2) << "nothing of a refused file is sent";
}

// The active log comes out with its segments; a track put from a file becomes a saved track
// holding its points, listed by `tracks`.
TEST_F(Exchange, TracksAgainstTheStore) {
    udb_trk_delete(UDB_ACTIVE_TRK);
    for (int i = 0; i < 7; ++i) {
        udb_trk_pnt_rec p{};
        p.lat = gpx::semicircles(40.25 + 0.001 * i);
        p.lon = gpx::semicircles(-76.88 + 0.001 * i);
        p.time = 660000000u + 5u * static_cast<unsigned>(i);
        p.altitude = i == 4 ? 1e25f : 90.0f + static_cast<float>(i);
        p.new_seg = i == 0 || i == 4 ? 1 : 0;
        ASSERT_EQ(udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &p), UDB_OK);
    }
    const auto log = stored_points(UDB_ACTIVE_TRK);
    ASSERT_EQ(log.size(), 7u);
    const auto active = dir / "active.gpx";
    ToolResult r = rapi({"get-track", "0", active.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    gpx::File f = read_gpx(active);
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].name, "ACTIVE LOG");
    ASSERT_EQ(f.tracks[0].points.size(), log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto &p = f.tracks[0].points[i];
        EXPECT_EQ(p.lat, log[i].lat) << i;
        EXPECT_EQ(p.lon, log[i].lon) << i;
        EXPECT_EQ(p.new_segment, log[i].new_seg != 0 || i == 0) << i;
        if (log[i].altitude >= 1e24f) {
            EXPECT_EQ(p.altitude, gpx::kNoAltitude) << i;
        } else {
            EXPECT_EQ(p.altitude, log[i].altitude) << i;
        }
    }
    // The points' times (program time, seconds from 1989-12-31 00:00 UTC) in UTC.
    const std::string text = file_text(active);
    for (const auto &p : log) {
        const std::time_t t = static_cast<std::time_t>(631065600 + p.time);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char iso[40];
        std::strftime(iso, sizeof iso, "<time>%Y-%m-%dT%H:%M:%SZ</time>", &tm);
        EXPECT_NE(text.find(iso), std::string::npos) << iso;
    }
    EXPECT_NE(text.find("</trkseg>\n    <trkseg>"), std::string::npos) << "two segments";

    const std::uint8_t saved = udb_strk_count();
    const auto in = write(
        "walk.gpx", R"(<gpx version="1.1"><trk><name>Riverside walk along the Susquehanna</name>
<trkseg><trkpt lat="40.2600" lon="-76.8800"><ele>101.5</ele></trkpt>
<trkpt lat="40.2610" lon="-76.8810"/><trkpt lat="40.2620" lon="-76.8820"><ele>99</ele></trkpt>
</trkseg></trk></gpx>)");
    r = rapi({"put-track", in.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(udb_strk_count(), saved + 1);
    std::uint8_t track = 255;
    ASSERT_EQ(udb_strk_find_name(UDB_TRK_FIND, "Riverside walk along the Susq", &track), UDB_OK);
    const auto points = stored_points(track);
    ASSERT_EQ(points.size(), 3u);
    const gpx::File walk = read_gpx(in);
    for (std::size_t i = 0; i < 3; ++i) {
        // The saved tracks keep their points at the store's own resolution.
        EXPECT_NEAR(gpx::degrees(points[i].lat), gpx::degrees(walk.tracks[0].points[i].lat), 1e-4);
        EXPECT_NEAR(gpx::degrees(points[i].lon), gpx::degrees(walk.tracks[0].points[i].lon), 1e-4);
    }
    r = rapi({"tracks"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("  0      7  ACTIVE LOG"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("      3  Riverside walk along the Susq"), std::string::npos)
        << r.output;
}

// The device merges uploads by name: the tool tells the waypoints and tracks it added from those
// that took the place of a same-named one.
TEST_F(Exchange, UploadsTellAddedFromReplaced) {
    const std::uint16_t before = udb_wpt_count();
    const auto in = write("same.gpx", R"(<gpx version="1.1">
<wpt lat="40.26" lon="-76.88"><name>Dock</name></wpt>
<wpt lat="40.27" lon="-76.88"><name>Dock</name></wpt>
<wpt lat="40.28" lon="-76.88"><name>DOCK</name></wpt>
<wpt lat="40.29" lon="-76.88"><name>Quay</name></wpt>
</gpx>)");
    ToolResult r = rapi({"put-waypoints", in.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(udb_wpt_count(), before + 2);
    EXPECT_NE(r.output.find("2 waypoints added, 2 replaced"), std::string::npos) << r.output;
    EXPECT_EQ(stored_waypoint("Dock").pos.lat, gpx::semicircles(40.28));
    r = rapi({"put-waypoints", in.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0 waypoints added, 4 replaced"), std::string::npos) << r.output;
    EXPECT_EQ(udb_wpt_count(), before + 2);

    const std::uint8_t saved = udb_strk_count();
    const auto walk = write("walk.gpx", R"(<gpx version="1.1"><trk><name>Canal walk</name>
<trkseg><trkpt lat="40.2600" lon="-76.8800"/><trkpt lat="40.2610" lon="-76.8810"/></trkseg>
</trk></gpx>)");
    r = rapi({"put-track", walk.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("track \"Canal walk\" of 2 points added"), std::string::npos)
        << r.output;
    r = rapi({"put-track", walk.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("track \"Canal walk\" of 2 points replaced the one of its name"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(udb_strk_count(), saved + 1);
}
