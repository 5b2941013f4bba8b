// The RAPI tool's GPX files: written and read back, cut and coded into the program's records,
// bad files refused with their line; and against python3-gpxpy (Debian's, with the system's
// interpreter): files written here read there, files made there read here.

#include "rapi/gpx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One step of a stored position, 180 / 2^31 or about 8.4e-8 degrees, which is less than a
// centimetre of latitude. It is the tolerance where degrees are compared after a trip through
// whole semicircles.
constexpr double kSemicircle = 180.0 / 2147483648.0; // degrees

// The file that both the round trip and the gpxpy check write. Their expected counts and values,
// such as segments of 3 and 2 points and an elevation of 103.25, follow from the numbers here, so
// the two must change together.
gpx::File sample() {
    gpx::File f;
    gpx::Waypoint w;
    w.lat = gpx::semicircles(40.2732);
    w.lon = gpx::semicircles(-76.8867);
    w.altitude = 112.5f;
    w.symbol = 18;
    // The name mixes a letter beyond ASCII with characters that XML has to escape, so both the
    // encoding and the escaping are put to the test.
    w.name = "Caf\u00e9 <Front> & \"Market\"";
    w.comment = "\u00dcber the river";
    f.waypoints.push_back(w);
    // Altitude and comment stay unset here, so that a waypoint with values missing goes through
    // the writer too.
    gpx::Waypoint bare;
    bare.lat = gpx::semicircles(-33.8568);
    bare.lon = gpx::semicircles(151.2153);
    bare.symbol = 0;
    bare.name = "Harbour";
    f.waypoints.push_back(bare);
    gpx::Track t;
    t.name = "ACTIVE LOG";
    for (int i = 0; i < 5; ++i) {
        gpx::TrackPoint p;
        p.lat = gpx::semicircles(40.26 + 0.001 * i);
        p.lon = gpx::semicircles(-76.88 - 0.001 * i);
        // Point 2 has no elevation; the others run from 100.25 to 104.25, numbers that a float
        // holds exactly.
        p.altitude = i == 2 ? gpx::kNoAltitude : 100.25f + static_cast<float>(i);
        p.time = 1'000'000'000u + 10u * static_cast<unsigned>(i);
        // Flags at 0 and 3 split the five points into segments 0 to 2 and 3 to 4.
        p.new_segment = i == 0 || i == 3;
        t.points.push_back(p);
    }
    f.tracks.push_back(t);
    return f;
}

// Runs python3 with gpxpy on a script; its standard output.
std::string python(const std::string &script, const std::string &arg) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("gpx_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "script.py";
    // The stream is a temporary, closed at the end of this statement, so the whole script is on
    // disk before the interpreter starts.
    std::ofstream(path) << script;
    // The argument stands between single quotes in a shell command, so it must not contain one.
    // Standard error joins the output, so a Python traceback ends up in the returned text and in
    // the caller's failure message.
    const std::string cmd = "/usr/bin/python3 " + path.string() + " '" + arg + "' 2>&1";
    std::string out;
    // When the pipe cannot be opened the result is an empty string, which the callers then fail to
    // parse.
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove_all(dir);
    return out;
}

} // namespace

TEST(Gpx, WrittenFilesReadBackTheSame) {
    const gpx::File f = sample();
    const std::string text = gpx::write(f);
    gpx::File back;
    std::string error;
    ASSERT_TRUE(gpx::read(text, &back, &error)) << error << "\n" << text;
    ASSERT_EQ(back.waypoints.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Positions are compared as integers, so the decimals written must single out one
        // semicircle. Seven decimals would be too few: their step of 1e-7 degrees is wider than
        // the 8.4e-8 of a semicircle.
        EXPECT_EQ(back.waypoints[i].lat, f.waypoints[i].lat);
        EXPECT_EQ(back.waypoints[i].lon, f.waypoints[i].lon);
        EXPECT_EQ(back.waypoints[i].altitude, f.waypoints[i].altitude);
        EXPECT_EQ(back.waypoints[i].symbol, f.waypoints[i].symbol);
        EXPECT_EQ(back.waypoints[i].name, f.waypoints[i].name);
        EXPECT_EQ(back.waypoints[i].comment, f.waypoints[i].comment);
    }
    ASSERT_EQ(back.tracks.size(), 1u);
    const auto &p = back.tracks[0].points;
    ASSERT_EQ(p.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(p[i].lat, f.tracks[0].points[i].lat) << i;
        EXPECT_EQ(p[i].altitude, f.tracks[0].points[i].altitude) << i;
        // GPX has no such flag on a point; it has to be rebuilt from where the trkseg elements
        // begin.
        EXPECT_EQ(p[i].new_segment, f.tracks[0].points[i].new_segment) << i;
    }
}

// The edges of the semicircle range: 180 east is 180 west, the poles stay.
TEST(Gpx, SemicirclesAtTheEdges) {
    // 180 degrees would be 2^31, one more than INT32_MAX, so it has to wrap to INT32_MIN, the
    // value of -180. 90 degrees is 2^30 and fits with either sign.
    EXPECT_EQ(gpx::semicircles(180.0), INT32_MIN);
    EXPECT_EQ(gpx::semicircles(-180.0), INT32_MIN);
    EXPECT_EQ(gpx::semicircles(90.0), 1 << 30);
    EXPECT_EQ(gpx::semicircles(-90.0), -(1 << 30));
    EXPECT_NEAR(gpx::degrees(gpx::semicircles(12.3456789)), 12.3456789, kSemicircle);
}

// Names are cut to 24 characters and comments to 50 in code page 1252, the comment right after
// the name's terminator; a track name to 29; a missing elevation is the no-value marker; only
// the first point of a segment carries the flag.
TEST(Gpx, RecordsCarryWhatTheProgramKeeps) {
    gpx::Waypoint w;
    w.name = std::string(30, 'N') + "\u00e9";
    // The limit of 50 counts characters of the code page, not bytes of UTF-8: the first letter is
    // two bytes here and one in the record, which leaves room for 49 of the 60 c's. The last
    // character lies beyond the cut, so no '?' is expected for it.
    w.comment = "\u00e9" + std::string(60, 'c') + "\u4e2d";
    w.symbol = 77;
    w.lat = -5;
    const auto r = gpx::wpt_record(w);
    ASSERT_EQ(r.size(), gpx::kWptRec);
    // Read as a C string, the name ends at its terminator, so this checks the cut and the zero
    // after it together. The name starts at byte 52 and takes 24 characters and a zero, which puts
    // the comment at 52 + 25 = 77.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[52])), std::string(24, 'N'));
    const std::string comment(reinterpret_cast<const char *>(&r[52 + 25]));
    EXPECT_EQ(comment, "\xe9" + std::string(49, 'c'));
    std::uint16_t symbol = 0;
    std::memcpy(&symbol, &r[4], 2);
    EXPECT_EQ(symbol, 77);
    float alt = 0;
    std::memcpy(&alt, &r[32], 4);
    // The altitude was never set, so this is the marker for a missing one.
    EXPECT_EQ(alt, 1e25f);
    const gpx::Waypoint back = gpx::wpt_from_record(r.data());
    EXPECT_EQ(back.name, std::string(24, 'N'));
    EXPECT_EQ(back.comment, "\u00e9" + std::string(49, 'c'));
    EXPECT_EQ(back.lat, -5);
    // Characters outside the code page become '?'.
    EXPECT_EQ(gpx::to_1252("a\u4e2db\u00fc"), "a?b\xfc");

    gpx::Track t;
    t.name = std::string(40, 'T');
    const auto d = gpx::trk_desc_record(t);
    ASSERT_EQ(d.size(), gpx::kTrkDesc);
    EXPECT_NE(d[0], 0); // shown
    EXPECT_EQ(gpx::trk_desc_from_record(d.data()).name, std::string(29, 'T'));

    // The buffer is left uninitialised, so the checks below rely on trk_point_record to write the
    // bytes they look at.
    std::uint8_t pr[gpx::kTrkPoint];
    gpx::TrackPoint p;
    p.new_segment = true;
    p.altitude = 12.5f;
    gpx::trk_point_record(p, pr);
    EXPECT_EQ(pr[20], 1);
    const gpx::TrackPoint pb = gpx::trk_point_from_record(pr);
    EXPECT_TRUE(pb.new_segment);
    EXPECT_EQ(pb.altitude, 12.5f);
}

// Symbols that are not a number the program may know go as the unknown symbol; a missing one too.
TEST(Gpx, SymbolsOtherThanNumbersAreUnknown) {
    // Four waypoints in the order of the checks below: a text, a number with spaces around it, a
    // number too large, and no symbol at all. 70000 is past 65535, the most that the record's
    // 16-bit symbol can hold.
    const std::string text = R"(<gpx version="1.1">
<wpt lat="1" lon="2"><sym>Flag, Blue</sym></wpt>
<wpt lat="1" lon="2"><sym> 42 </sym></wpt>
<wpt lat="1" lon="2"><sym>70000</sym></wpt>
<wpt lat="1" lon="2"/>
</gpx>)";
    gpx::File f;
    std::string error;
    ASSERT_TRUE(gpx::read(text, &f, &error)) << error;
    ASSERT_EQ(f.waypoints.size(), 4u);
    EXPECT_EQ(f.waypoints[0].symbol, gpx::kUnknownSymbol);
    EXPECT_EQ(f.waypoints[1].symbol, 42);
    EXPECT_EQ(f.waypoints[2].symbol, gpx::kUnknownSymbol);
    EXPECT_EQ(f.waypoints[3].symbol, gpx::kUnknownSymbol);
}

// Points and tracks count only where GPX puts them; elsewhere (in extensions, inside a text) they
// and their texts are passed over.
TEST(Gpx, ElementsOutOfPlaceArePassedOver) {
    // Each misplaced element has a real one beside it, so the test shows both that the wrong one
    // is skipped and that the reader finds its way back. The waypoint in the metadata and the
    // track in the extensions must not add to the counts.
    const std::string text = R"(<gpx version="1.1">
<metadata><wpt lat="3" lon="4"><name>meta</name></wpt></metadata>
<wpt lat="1" lon="2"><name>Kept<trk><name>inner</name></trk></name><ele>5</ele></wpt>
<extensions><trk><name>x</name><trkseg><trkpt lat="1" lon="1"><ele>2</ele></trkpt></trkseg></trk>
</extensions>
<trk><name>Real</name><extensions><trkseg><trkpt lat="9" lon="9"/></trkseg></extensions>
<trkseg><trkpt lat="1" lon="1"/></trkseg></trk>
</gpx>)";
    gpx::File f;
    std::string error;
    ASSERT_TRUE(gpx::read(text, &f, &error)) << error;
    ASSERT_EQ(f.waypoints.size(), 1u);
    // The elevation comes after the name with the track inside, so it reaches the waypoint only if
    // the reader has left the nested elements properly.
    EXPECT_EQ(f.waypoints[0].altitude, 5.0f);
    // An element inside the name costs the whole text: neither "Kept" nor "inner" is expected.
    EXPECT_EQ(f.waypoints[0].name, "");
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].name, "Real");
    // The point at 9, 9 sits in the track's extensions. It must neither be added nor use up the
    // segment start, which belongs to the point at 1, 1.
    ASSERT_EQ(f.tracks[0].points.size(), 1u);
    EXPECT_TRUE(f.tracks[0].points[0].new_segment);
}

// A text longer than the reader keeps is cut before the character that straddles the limit, so
// that the file written from it is well-formed and reads back the same; nothing after is kept.
TEST(Gpx, ALongTextIsCutBetweenCharacters) {
    // The limit is 1024 bytes and the accented letter takes two. After 1023 a's it would need
    // bytes 1024 and 1025, so it is dropped and 1023 remain. After 1022 the first one fits
    // exactly, making 1024, and the second is dropped.
    for (const std::size_t before : {1023u, 1022u}) {
        // The final b is a single byte and would still fit after 1023 a's. It must be left out all
        // the same, or the text would have a hole in it.
        const std::string name = std::string(before, 'a') + "\u00e9\u00e9b";
        const std::string text =
            "<gpx version=\"1.1\"><wpt lat=\"1\" lon=\"2\"><name>" + name + "</name></wpt></gpx>";
        gpx::File f;
        std::string error;
        ASSERT_TRUE(gpx::read(text, &f, &error)) << error;
        ASSERT_EQ(f.waypoints.size(), 1u);
        EXPECT_EQ(f.waypoints[0].name, name.substr(0, before == 1023 ? 1023 : 1024)) << before;
        gpx::File back;
        ASSERT_TRUE(gpx::read(gpx::write(f), &back, &error)) << before << ": " << error;
        EXPECT_EQ(back.waypoints.at(0).name, f.waypoints[0].name);
    }
}

// The text is a std::string, not a pointer, because the deeply nested and the oversized case are
// built at run time.
struct BadFile {
    const char *what;
    std::string text;
    const char *error; // the start of the message
};

TEST(Gpx, BadFilesAreRefusedWithTheirLine) {
    const BadFile bad[] = {
        {"unclosed element", "<gpx>\n<wpt lat=\"1\" lon=\"2\">\n</gpx>", "line 3:"},
        {"not XML", "hello", "line 1:"},
        {"another root", "<kml/>", "line 1: not a GPX document"},
        {"latitude beyond the pole", "<gpx>\n\n<wpt lat=\"90.5\" lon=\"2\"/></gpx>",
         "line 3: a position"},
        {"longitude beyond 180",
         "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"-180.01\"/>"
         "</trkseg></trk></gpx>",
         "line 2: a position"},
        {"latitude not a number", "<gpx><wpt lat=\"north\" lon=\"2\"/></gpx>",
         "line 1: a position"},
        {"latitude not finite", "<gpx><wpt lat=\"nan\" lon=\"2\"/></gpx>", "line 1: a position"},
        {"no longitude", "<gpx>\n<wpt lat=\"1\"/></gpx>", "line 2: a point without"},
        {"elevation not a number", "<gpx><wpt lat=\"1\" lon=\"2\">\n<ele>high</ele></wpt></gpx>",
         "line 2: an elevation"},
        {"elevation out of range",
         "<gpx><trk><trkseg><trkpt lat=\"1\" "
         "lon=\"2\"><ele>1e30</ele></trkpt></trkseg></trk></gpx>",
         "line 1: an elevation"},
        {"entity declarations",
         "<!DOCTYPE gpx [<!ENTITY a \"aaaa\">]>\n<gpx><wpt lat=\"1\" lon=\"2\"><name>&a;</name>"
         "</wpt></gpx>",
         "line 1: a document type"},
        {"nested too deep",
         [] {
             // The 100 elements are never closed, yet the message expected is about depth, so the
             // limit must act on the way down, before the end tag that does not match.
             std::string t = "<gpx>";
             for (int i = 0; i < 100; ++i)
                 t += "<e>";
             return t + "</gpx>";
         }(),
         "line 1: elements nested deeper"},
        {"oversized", std::string(gpx::kMaxFileBytes + 1, ' '), "line 1: the file is larger"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        const std::string &text = b.text;
        gpx::File f;
        // Three waypoints are put in beforehand so that a reader which clears or fills the result
        // before it fails is caught by the count.
        f.waypoints.resize(3);
        std::string error;
        EXPECT_FALSE(gpx::read(text, &f, &error));
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with the expected text.
        EXPECT_EQ(error.rfind(b.error, 0), 0u) << error;
        EXPECT_EQ(f.waypoints.size(), 3u) << "the file given is untouched";
    }
}

// What gpxpy reads of a file written here: positions within a semicircle, elevations, texts,
// symbols, the segments and the times.
TEST(GpxReference, GpxpyReadsTheWrittenFiles) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("gpx_written_" + std::to_string(::getpid()) + ".gpx");
    const gpx::File f = sample();
    // As a temporary the stream is closed here, so the file is complete before Python opens it.
    std::ofstream(path, std::ios::binary) << gpx::write(f);
    // The script prints one JSON object. "w" has a row of six values per waypoint, in the order
    // indexed below; "t" has a name and a list of segments per track, with latitude, longitude,
    // elevation and time for each point.
    const std::string out = python(R"(import sys, json, gpxpy
g = gpxpy.parse(open(sys.argv[1], encoding='utf-8'))
print(json.dumps({
  'w': [[w.latitude, w.longitude, w.elevation, w.name, w.comment, w.symbol] for w in g.waypoints],
  't': [[t.name, [[[p.latitude, p.longitude, p.elevation,
                    p.time.strftime('%Y-%m-%dT%H:%M:%S') if p.time else None]
                   for p in s.points] for s in t.segments]] for t in g.tracks]}))
)",
                                   path.string());
    // Removed before the first assertion, so a failing test leaves no file behind.
    std::filesystem::remove(path);
    nlohmann::json j;
    // If the script failed, its traceback is not JSON; the parse throws and the traceback is
    // shown.
    ASSERT_NO_THROW(j = nlohmann::json::parse(out)) << out;
    ASSERT_EQ(j["w"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto &w = j["w"][i];
        const auto &e = f.waypoints[i];
        EXPECT_NEAR(w[0].get<double>(), gpx::degrees(e.lat), kSemicircle);
        EXPECT_NEAR(w[1].get<double>(), gpx::degrees(e.lon), kSemicircle);
        if (e.altitude == gpx::kNoAltitude) {
            EXPECT_TRUE(w[2].is_null());
        } else {
            EXPECT_FLOAT_EQ(w[2].get<float>(), e.altitude);
        }
        EXPECT_EQ(w[3].get<std::string>(), e.name);
        // An empty comment is not compared, as gpxpy may give null for it and get<std::string>()
        // throws on null.
        if (!e.comment.empty()) {
            EXPECT_EQ(w[4].get<std::string>(), e.comment);
        }
        EXPECT_EQ(w[5].get<std::string>(), std::to_string(e.symbol));
    }
    // The first track's entry 1, its segments. In segments[0][2][2] the indexes are then segment,
    // point and value, here the elevation of point 2, which has none.
    const auto &segments = j["t"][0][1];
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].size(), 3u);
    EXPECT_EQ(segments[1].size(), 2u);
    EXPECT_TRUE(segments[0][2][2].is_null());
    // The first point of the second segment is point 3 of the sample: 100.25 + 3.
    EXPECT_FLOAT_EQ(segments[1][0][2].get<float>(), 103.25f);
    EXPECT_NEAR(segments[1][1][0].get<double>(), gpx::degrees(f.tracks[0].points[4].lat),
                kSemicircle);
    // 1e9 s after 1989-12-31 00:00 UTC.
    EXPECT_EQ(segments[0][0][3].get<std::string>(), "2021-09-08T01:46:40");
}

// A file that gpxpy made: its waypoints and its track's segments read here.
TEST(GpxReference, GpxpyFilesAreRead) {
    const std::string xml = python(R"(import sys, gpxpy.gpx
g = gpxpy.gpx.GPX()
w = gpxpy.gpx.GPXWaypoint(latitude=48.8583701, longitude=2.2944813, elevation=35.5,
                          name='Tour Eiffel \u00e0 Paris', symbol='21')
w.comment = 'Champ de Mars'
g.waypoints.append(w)
g.waypoints.append(gpxpy.gpx.GPXWaypoint(latitude=-0.5, longitude=-179.25, symbol='Flag, Blue'))
t = gpxpy.gpx.GPXTrack(name='Seine')
for n in (3, 2):
    s = gpxpy.gpx.GPXTrackSegment()
    for i in range(n):
        s.points.append(gpxpy.gpx.GPXTrackPoint(48.85 + i / 1000, 2.29 + i / 1000,
                                                elevation=None if i == 1 else 30 + i))
    t.segments.append(s)
g.tracks.append(t)
sys.stdout.write(g.to_xml(version='1.1'))
)",
                                   "");
    gpx::File f;
    std::string error;
    ASSERT_TRUE(gpx::read(xml, &f, &error)) << error << "\n" << xml;
    ASSERT_EQ(f.waypoints.size(), 2u);
    EXPECT_NEAR(gpx::degrees(f.waypoints[0].lat), 48.8583701, kSemicircle);
    EXPECT_NEAR(gpx::degrees(f.waypoints[0].lon), 2.2944813, kSemicircle);
    EXPECT_EQ(f.waypoints[0].altitude, 35.5f);
    EXPECT_EQ(f.waypoints[0].name, "Tour Eiffel \u00e0 Paris");
    EXPECT_EQ(f.waypoints[0].comment, "Champ de Mars");
    EXPECT_EQ(f.waypoints[0].symbol, 21);
    EXPECT_EQ(f.waypoints[1].symbol, gpx::kUnknownSymbol);
    EXPECT_EQ(f.waypoints[1].altitude, gpx::kNoAltitude);
    EXPECT_NEAR(gpx::degrees(f.waypoints[1].lon), -179.25, kSemicircle);
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].name, "Seine");
    const auto &p = f.tracks[0].points;
    ASSERT_EQ(p.size(), 5u);
    // Segments of 3 and 2 points start at indexes 0 and 3.
    const bool starts[] = {true, false, false, true, false};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(p[i].new_segment, starts[i]) << i;
    EXPECT_EQ(p[1].altitude, gpx::kNoAltitude);
    // Point 2 was made with elevation 30 + 2; point 1 before it had none, and its marker must not
    // carry over.
    EXPECT_EQ(p[2].altitude, 32.0f);
}
