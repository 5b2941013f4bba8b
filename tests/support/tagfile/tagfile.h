// Settings tag files for tests, written and read from the format alone: little-endian, u16
// version, u16 number of tags, then per tag u32 tag number, u32 number of chunks and the chunks,
// each a u16 size and that many bytes.
#pragma once

#include "mapimg/maplist.h"

#include <array>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test::tagfile {

// The seven tag files by file number, as platform paths ("\Morvex\MORVEX.NVM", ...).
inline constexpr int kFileCount = 7;
std::u16string path(int file);
// The same name with another extension (".BAD", ".TMP").
std::u16string path(int file, std::u16string_view extension);
// Removes every tag file with its ".BAD" and ".TMP" companions, and the error log, from the device
// folder on the host in one pass over the data folder: a cleanup between runs that costs less than
// looking up each name through the platform.
void remove_files(const std::filesystem::path &device_folder);

struct Tag {
    std::uint32_t number = 0;
    std::vector<std::string> chunks;
    bool operator==(const Tag &) const = default;
};

struct File {
    std::uint16_t version = 0;
    std::optional<std::uint16_t> count; // the header's tag count; the number of tags when unset
    std::vector<Tag> tags;
    bool operator==(const File &) const = default;
};

std::string encode(const File &file);

// A file as the store must write it: version 0 and the header counting exactly its tags.
File saved(std::vector<Tag> tags);

// Reads a whole file; nullopt when it is short, has bytes left over or a count that does not
// match its tags.
std::optional<File> decode(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// The map page records of page 0, in their stored layouts (little-endian).

inline constexpr std::uint32_t kPageSettingsTag = 4128; // in the main file (0)
inline constexpr std::uint32_t kStoredViewTag = 4355;   // these three in the map-pages file (3)
inline constexpr std::uint32_t kZoomLimitsTag = 4356;
inline constexpr std::uint32_t kTextSizesTag = 4357;

// Page settings, 66 bytes; the values are the defaults.
struct PageSettings {
    std::uint8_t auto_zoom = 1;
    std::uint8_t orientation = 1; // 0 north up, 1 track up, 2 course up
    std::int8_t detail = 0;
    std::uint8_t kept = 0;
    std::uint8_t labels_on = 1;
    std::uint8_t route_kind = 0;
    std::uint8_t vehicle_symbol = 0;
    std::uint8_t colour_mode = 0;
    std::uint8_t accuracy_circle = 1;
    std::uint8_t old_heading_on = 0;        // offset 12, older layout
    std::uint32_t old_heading_distance = 0; // offset 16, older layout
    std::uint8_t depth_limit = 4;
    std::uint32_t features[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    std::uint16_t track_length = 10000;
    std::uint8_t compass = 0;
    std::uint8_t north_up_limit = 25;
    std::uint8_t north_up_on = 0;
    std::uint32_t heading_mode = 0;
    std::uint32_t heading_distance = 16309;
    std::uint32_t heading_time = 180;
    std::uint8_t az_lower = 5;
    std::uint8_t az_upper = 21;
};
std::string page_settings(const PageSettings &s);

// The stored view, 68 bytes: the projection record's zoom index, shifts, resolution bytes, wrap
// flag, Q15 sine and cosine, coefficients, half sizes (i16 from byte 8), then from byte 28 the
// rotation angle, centre, semicircles per pixel and view rectangle (i32) and the negated degrees
// (i16 at 64). The values are the defaults.
struct StoredView {
    std::uint8_t zoom = 25;
    std::uint8_t lat_shift = 22, lon_shift = 22;
    std::uint8_t res[3] = {11, 11, 11};
    std::uint8_t wrap = 0;
    std::int16_t sin = 0, cos = 32767;
    std::int16_t coeff[5] = {0, 14170, -19921, 0, 19921};
    std::int16_t half_w = 0, half_h = 0;
    std::int32_t angle = 0;
    std::int32_t lat = 532715847, lon = -1131002756;
    std::int32_t spp_lat = 3449577, spp_lon = 4849053;
    std::int32_t north = 912169344, east = -694587940, south = 153262368, west = -1567417572;
    std::int16_t degrees = 0;
};
std::string stored_view(const StoredView &v);

// ---------------------------------------------------------------------------------------------
// The settings records of the user interface, in their stored layouts (little-endian), both in
// the main file (0).

inline constexpr std::uint32_t kDeviceSettingsTag = 259;
inline constexpr std::uint32_t kUserSettingsTag = 4108;

// Device settings, 216 bytes; the values are the defaults.
struct DeviceSettings {
    std::uint32_t version = 0;
    std::uint32_t flags = 0;
    std::uint8_t buttons[8] = {}; // buttons 1-4 pressed, then held
    std::uint8_t only_visible = 1;
    std::uint16_t colors[2] = {270, 270};
    std::uint8_t blend[2] = {64, 64};
    // Per layout three rows {count, labels, size, kind x 4}.
    std::uint8_t layouts[2][21] = {
        {3, 0, 1, 4, 5, 3, 0, 1, 0, 2, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
        {4, 1, 1, 5, 13, 15, 11, 1, 0, 2, 16, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}};
    // Up to 15 bytes each are written as they stand, then zeros.
    std::string recent[10];
};
std::string device_settings(const DeviceSettings &s);

// User settings, 200 bytes; the values are the defaults for English.
struct UserSettings {
    std::uint32_t version = 9;
    std::uint32_t flags = 0xCE;
    std::uint8_t language = 0;
    std::uint8_t colour_mode = 2;
    std::uint8_t offroute = 2;
    std::uint8_t preference = 0;
    std::uint8_t search = 4;
    std::uint8_t vehicle = 0;
    std::uint8_t turn_preview = 3;
    std::uint8_t find_category = 0;
    std::uint8_t find_mode = 2;
    std::uint8_t track_up_limit = 21; // byte 181
    std::uint8_t along_route = 1;     // byte 182
    std::int16_t road_preferences[8] = {};
};
// The eight reserved object references are written as {0, 0xFFFFFFFF, 0}.
std::string user_settings(const UserSettings &s);

// ---------------------------------------------------------------------------------------------
// The stored records of the map list (in the main file), as a start finds them.

inline constexpr std::uint32_t kMapListTag = 4122;
inline constexpr std::uint32_t kMapSetTag = 4123;
inline constexpr std::uint32_t kProductIndexTag = 4362;
inline constexpr std::uint32_t kFeatureTag = 4412;

struct MapRecords {
    std::vector<mapimg::Bytes> lists, sets, indexes, features;
};

// The records of one container: a chunk of up to 75 maps per map-list and map-set record (every
// map enabled, the last chunk final), its product indexes when there are any, and its feature
// record.
MapRecords map_records(const std::vector<mapimg::ListedMap> &maps, const mapimg::Layout &layout,
                       mapimg::Identity id, const std::vector<mapimg::IndexEntry> &indexes = {});

// Damage of the kinds a start must notice.
enum class Damage {
    None,
    ListCount,   // a map list counting one map more than it holds
    ListSize,    // a map list with a byte too many
    ListFormat,  // a map list of format 4
    ListNoMaps,  // a map list counting no map
    SetShort,    // a map set cut inside its entries
    IndexCount,  // a product-index record counting 11
    IndexSize,   // a product-index record with a byte too many
    FeatureSize, // a feature record of 95 bytes
    NoFeature,   // no feature record
};
void damage(MapRecords &r, Damage d);

// The records as tags of the main tag file.
std::vector<Tag> tags(const MapRecords &r);

// ---------------------------------------------------------------------------------------------
// The map-object reference table (tag 4124, in the active-route file 1) and the name lists of
// product indexes (tag 4460, in the main file).

inline constexpr std::uint32_t kRefTableTag = 4124;
inline constexpr std::uint32_t kNameListTag = 4460;

// One slot's record: the 16-byte key, the position, the slot number and the part that follows by
// the key's type (made by the caller).
struct RefRecord {
    std::array<std::uint8_t, 16> key{};
    std::int32_t lat = 0, lon = 0;
    std::uint16_t slot = 0;
    std::string part;
};
enum class RefDamage {
    None,
    Short,        // cut to 25 bytes
    Long,         // 129 bytes: padded after its part
    Unterminated, // its last text's NUL dropped
};
std::string ref_record(const RefRecord &r, RefDamage d = RefDamage::None);

// The recently-found list (record 257): places {name, position, 16-byte key}, most recent first.
inline constexpr std::uint32_t kRecentFindsTag = 257;
struct RecentPlace {
    std::string name; // written as given, cut to the 32 bytes of the field
    std::int32_t lat = 0, lon = 0;
    std::array<std::uint8_t, 16> key{};
};
enum class RecentDamage {
    None,
    Version2,     // the header says version 2
    Short,        // one byte less than the count asks for
    EntrySize,    // entries of 57 bytes
    Unterminated, // the first name fills its 32 bytes without a NUL
};
std::string recent_finds(const std::vector<RecentPlace> &places,
                         RecentDamage d = RecentDamage::None);

// A name list: entries {key, name}; the kind byte and the product key.
struct NameList {
    std::uint8_t kind = 0;
    std::array<std::uint8_t, 16> product{};
    std::vector<std::pair<std::array<std::uint8_t, 16>, std::string>> entries;
};
enum class ListDamage {
    None,
    Count,  // counting one entry more than it holds
    Offset, // the last entry's name offset past the end
    NoNul,  // the last name without its NUL
};
std::string name_list(const NameList &l, ListDamage d = ListDamage::None);

// ---------------------------------------------------------------------------------------------
// User waypoints (tag 0x1042, in the waypoint file 6): one 87-byte record each, laid out by bits
// from the first, least significant first: latitude (bits 0-31), longitude (32-63), symbol
// number (64-71), altitude code (72-88), own slot (89-98), name of 24 characters from bit 99 and
// comment of 50 characters from bit 291, 8 bits each and zero past the text; bits 691-695 zero.

inline constexpr std::uint32_t kWaypointTag = 0x1042;
inline constexpr int kWaypointFile = 6;

struct WaypointRecord {
    std::int32_t lat = 0, lon = 0;
    std::uint8_t symbol = 85;
    std::uint32_t altitude = 0x1FFFF; // the 17-bit code; 0x1FFFF missing
    std::uint16_t slot = 0;
    std::string name;
    std::string comment;
    bool operator==(const WaypointRecord &) const = default;
};
// The record; a name or comment longer than its field is cut.
std::string waypoint_record(const WaypointRecord &w);
// The fields of a record of 87 bytes (texts up to their first 0); nullopt for another size.
std::optional<WaypointRecord> read_waypoint_record(std::string_view bytes);
// n waypoints "WPT0000", "WPT0001", ... in slots 0 to n - 1, placed at random (seeded) within
// radius_m of a place (degrees), each with a symbol 0-87.
std::vector<WaypointRecord> random_waypoints(unsigned n, double lat_deg, double lon_deg,
                                             double radius_m, unsigned seed);
// Semicircles of degrees.
std::int32_t semicircles(double deg);

// ---------------------------------------------------------------------------------------------
// Tracks and the other user-data records, in their stored layouts (little-endian, bit 0 the
// least significant bit).

inline constexpr std::uint32_t kLogPointTag = 0x103C; // in the active-log file (2)
inline constexpr int kLogFile = 2;
inline constexpr std::uint32_t kSavedTrackTag = 0x1041; // in the saved-track file (5)
inline constexpr int kSavedTrackFile = 5;
inline constexpr std::uint32_t kTrackCfgTag = 0x103A; // these in the main file (0)
inline constexpr std::uint32_t kTripTag = 0x103B;
inline constexpr std::uint32_t kLogFullTag = 0x1040;
inline constexpr std::uint32_t kBeaconTag = 0x103D;
inline constexpr std::uint32_t kBeaconOrderTag = 0x103E;
inline constexpr std::uint32_t kDefaultsTag = 8;

// A point of the active log, 12 bytes: word 0 the new-segment bit, the latitude field (23 bits,
// units of 256 semicircles) from bit 1 and the low 8 bits of the longitude field (24 bits) from
// bit 24; word 1 the longitude's high 16 bits and the 16-bit altitude code; word 2 the time.
struct LogPoint {
    std::int32_t lat = 0, lon = 0; // the fields, units of 256 semicircles
    bool new_seg = false;
    std::uint16_t altitude = 0xFFFF;
    std::uint32_t time = 0;
};
std::string log_point(const LogPoint &p);

// A saved track: a 52-byte header (u16 count, u8 display flag, 29 name bytes, bounds north, east,
// south, west as i32, u8 colour, three zeros), then 97 bits per point: latitude and longitude
// fields of 24 bits, the time, a 17-bit altitude code.
struct SavedPoint {
    std::int32_t lat = 0, lon = 0; // the fields, units of 256 semicircles
    std::uint32_t time = 0;
    std::uint32_t altitude = 0x1FFFF;
};
struct SavedTrack {
    std::string name; // written as it stands, at most 29 bytes
    std::uint8_t display = 9;
    std::uint8_t colour = 15;
    std::int32_t bounds[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    std::vector<SavedPoint> points;
    std::optional<std::uint16_t> count; // the header's count; the number of points when unset
};
std::string saved_track(const SavedTrack &t);

// The track-log settings (16 bytes) and the trip statistics (20 bytes).
std::string track_cfg(float distance, float time, float tolerance, std::uint8_t mode,
                      std::uint8_t logging);
std::string trip(float odometer, float trip, float threshold, float moving, float stopped);
// A little-endian u32 record (the track log's full behaviour) and a one-byte record.
std::string u32_record(std::uint32_t v);
std::string u8_record(std::uint8_t v);
// A beacon (16 bytes) and the beacon ranking (15 bytes: key in the low nibble, slot in the high).
std::string beacon(std::uint8_t id, std::uint8_t kind, std::uint8_t slot,
                   std::array<std::uint32_t, 3> data);
std::string beacon_order(const std::vector<std::pair<std::uint8_t, std::uint8_t>> &key_slot);

// Routes. Every record starts with a 64-byte header, a bit string (bit n in byte n / 8 at bit
// n mod 8, fields from their lowest bit up): name 36 x 8 bits (0 after the text), auto-name flag
// (bit 288), own route index (289-295), via count (296-306), last leg (307-314), bounds north,
// east, south, west (315-442, signed), distance (443-474), time (475-506), zero (507-511).

inline constexpr std::uint32_t kActiveRouteTag = 0x103F; // in the active-route file 1
inline constexpr std::uint32_t kSavedRouteTag = 0x1048;  // in the saved-route file 4
inline constexpr int kActiveRouteFile = 1;
inline constexpr int kSavedRouteFile = 4;

struct RouteHeader {
    std::string name; // up to 36 characters are written
    bool auto_name = false;
    std::uint8_t index = 0;
    std::uint16_t count = 0;
    std::uint8_t last_leg = 0;
    std::int32_t bounds[4] = {};
    std::uint32_t distance = 0, time = 0;
};
std::string route_header(const RouteHeader &h);

// An active slot's record: the header and a u16 waypoint index per via.
std::string active_route(const RouteHeader &h, const std::vector<std::uint16_t> &vias);

// A via of a saved route, 52 bytes: latitude and longitude as bits 8-31 of (value + 128), 24 bits
// each; a 16-bit altitude code; the map object's word, fourth and third byte and 16-bit subtype;
// its 16-byte key (no map object: map key 0, reference 0xFFFFFFFF); a name of 20 characters.
struct SavedVia {
    std::int32_t lat = 0, lon = 0;
    std::uint16_t altitude = 0xFFFF; // the code; 0xFFFF missing
    std::uint32_t word = 0;
    std::uint8_t byte4 = 0, byte3 = 0;
    std::uint16_t subtype = 0;
    std::array<std::uint8_t, 16> key{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string name;
};
std::string saved_via(const SavedVia &v);
// The records of a saved route: the header (with the count of all vias) and up to 156 vias each;
// a count that is a multiple of 156 ends with a record without vias.
std::vector<std::string> saved_route(const RouteHeader &h, const std::vector<SavedVia> &vias);

// ---------------------------------------------------------------------------------------------
// Route points (tag 0x1027), avoided areas (0x116B) and roads (0x1167), all in the main file.

inline constexpr std::uint32_t kRoutePointTag = 0x1027;
inline constexpr std::uint32_t kAvoidAreaTag = 0x116B;
inline constexpr std::uint32_t kAvoidRoadTag = 0x1167;

// 9 bytes: latitude, longitude, own slot.
std::string route_point(std::int32_t lat, std::int32_t lon, std::uint8_t slot);

// 56 bytes: name (35 bytes), enabled, u32 expiry, rectangle north, east, south, west.
struct AvoidArea {
    std::string name;
    bool enabled = true;
    std::uint32_t expiry = 0xFFFFFFFF;
    std::int32_t rect[4] = {};
};
std::string avoid_area(const AvoidArea &a);

// (n + 3) x 16 bytes: name (38 bytes), u16 n, available, enabled, 2 reserved, u32 expiry, then the
// n 16-byte keys of the pieces.
struct AvoidRoad {
    std::string name;
    bool available = true;
    bool enabled = true;
    std::uint32_t expiry = 0xFFFFFFFF;
    std::vector<std::array<std::uint8_t, 16>> pieces;
};
std::string avoid_road(const AvoidRoad &r);
// A road piece's key: map key, road reference, kind (byte 9, low 5 bits), 24-bit routing node
// (byte 10 bits 16-23, bytes 12-13 bits 0-15).
std::array<std::uint8_t, 16> road_piece(std::uint32_t map_key, std::uint32_t road,
                                        std::uint8_t kind, std::uint32_t node);

std::ostream &operator<<(std::ostream &out, const Tag &tag);
std::ostream &operator<<(std::ostream &out, const File &file);

} // namespace tessel::test::tagfile
