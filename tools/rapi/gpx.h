// GPX 1.1 files of the desktop's RAPI tool: the navigation program's waypoints and tracks as
// the desktop keeps them, and their records on the request link.
//
// Texts are UTF-8 here and code page 1252 in the records; positions are degrees here and
// semicircles in the records. A file is read whole and checked before anything is sent: a
// malformed, out-of-range or oversized file is refused with its line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gpx {

// The program's records: a waypoint (312 bytes), a track description (60 bytes), a track point
// (24 bytes).
inline constexpr std::size_t kWptRec = 312;
inline constexpr std::size_t kTrkDesc = 60;
inline constexpr std::size_t kTrkPoint = 24;
// The record's "no value" altitude.
inline constexpr float kNoAltitude = 1e25f;
// What the program keeps of a text.
inline constexpr std::size_t kNameChars = 24;
inline constexpr std::size_t kCommentChars = 50;
inline constexpr std::size_t kTrackNameChars = 29;
// A symbol the program does not know: it stores its default symbol instead.
inline constexpr std::uint16_t kUnknownSymbol = 0xFFFF;
// The largest file read.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;

struct Waypoint {
    std::int32_t lat = 0, lon = 0; // semicircles
    float altitude = kNoAltitude;  // metres
    std::uint16_t symbol = kUnknownSymbol;
    std::string name, comment; // UTF-8
};

struct TrackPoint {
    std::int32_t lat = 0, lon = 0;
    float altitude = kNoAltitude;
    std::uint32_t time = 0; // seconds since 1989-12-31 00:00 UTC; 0 none
    bool new_segment = false;
};

struct Track {
    std::string name;
    std::vector<TrackPoint> points; // a point that starts a segment has new_segment set
};

struct File {
    std::vector<Waypoint> waypoints;
    std::vector<Track> tracks;
};

// Degrees to semicircles and back (longitude 180 is -180).
std::int32_t semicircles(double degrees);
double degrees(std::int32_t semicircles);

// Writes a GPX 1.1 document.
std::string write(const File &file);
// Reads a GPX document; on failure false with "line N: what" in *error and *file untouched.
bool read(std::string_view text, File *file, std::string *error);

// The records. Texts are cut to what the program keeps (in characters of code page 1252).
std::vector<std::uint8_t> wpt_record(const Waypoint &w);
Waypoint wpt_from_record(const std::uint8_t *rec);
std::vector<std::uint8_t> trk_desc_record(const Track &t);
// The name, point count and whether the track is the active log.
struct TrackDesc {
    std::string name;
    std::uint32_t count = 0;
};
TrackDesc trk_desc_from_record(const std::uint8_t *desc);
void trk_point_record(const TrackPoint &p, std::uint8_t *rec);
TrackPoint trk_point_from_record(const std::uint8_t *rec);

// UTF-8 and code page 1252 (characters outside it become '?').
std::string to_1252(std::string_view utf8);
std::string from_1252(std::string_view text);

} // namespace gpx
