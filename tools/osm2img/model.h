// The compiler's model of an extract: what the reader collects from the OpenStreetMap data
// (ways with their nodes, areas, points, boundaries, addresses and restrictions), and the map
// objects made from it, clipped to the extract's box, with the counts of everything kept,
// defaulted and dropped.
#pragma once

#include "geom.h"
#include "tagmap.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::osm2img {

// Degrees to semicircles (2^31 = 180 degrees), from the 10^-7 degree units of the data.
std::int32_t semicircles(std::int32_t e7);
double degrees(std::int32_t semicircles);

struct Date {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

enum class Access : std::uint8_t { Yes, Destination, Private, No };

struct RoadAttrs {
    std::uint16_t speed_kmh = 0;
    std::uint8_t speed_class = 0; // 0 (slowest) to 7
    bool oneway = false;
    Access access = Access::Yes;
    bool toll = false;
    std::uint8_t kind = 0;  // the road-record's road kind: 0 plain, 2 roundabout, 3 link road
    std::uint16_t bars = 0; // travel modes barred (bit n bars mode n, roadnet.h)
    friend bool operator==(const RoadAttrs &, const RoadAttrs &) = default;
};

// A way as read: its nodes that have a location, in order.
struct WayGeom {
    std::int64_t id = 0;
    std::vector<std::int64_t> nodes;
    std::vector<Pt> pts;
};

struct RoadWay {
    WayGeom geom;
    const Row *row = nullptr;
    std::uint16_t type = 0; // the row's type, or a retype row's
    std::string name, ref;
    std::string label; // code page 1252: the name, 0x1D and the shield-coded number (text.h)
    RoadAttrs attrs;
    std::array<std::string, 2> zips; // postal codes of the left and right side ("tiger:zip_*")
};

struct LineWay {
    WayGeom geom;
    const Row *row = nullptr;
    std::string label;
};

// What a point of interest tells of its address and phone (UTF-8 as tagged).
struct PoiProps {
    std::string housenumber, street, city, postcode, phone;
};

struct Polygon {
    Ring outer;
    std::vector<Ring> holes;
};

struct AreaIn {
    std::string osm; // "w<id>" or "r<id>"
    const Row *row = nullptr;
    std::vector<Polygon> polys;
    std::string label;
};

struct PointIn {
    std::string osm;
    const Row *row = nullptr;
    Pt pt;
    std::string label;
    std::shared_ptr<const PoiProps> props; // none: the point tells neither
};

struct BoundaryIn {
    std::int64_t id = 0;
    const Row *row = nullptr; // the border row of its tags
    int admin_level = 0;
    std::string name;
    std::string label;
    std::vector<std::int64_t> outer, inner; // member ways by role
    std::int64_t admin_centre = 0;          // node; 0 for none
};

struct Address {
    std::string osm, housenumber, street;
    std::optional<Pt> pt;
    std::string postcode;
    std::string city; // "addr:city", as tagged
};

struct Restriction {
    std::int64_t id = 0;
    std::string kind;
    std::vector<std::int64_t> from, via_nodes, via_ways, to;
    std::string except; // the vehicles it spares, as tagged
};

struct Place {
    std::int64_t id = 0;
    std::string place, name;
    Pt pt;
};

// Everything counted on the way, for the manifest.
using Counts = std::map<std::string, std::uint64_t>;

// A way of interpolated house numbers between the numbers of its nodes.
struct Interpolation {
    std::int64_t id = 0;
    std::string scheme;              // "odd", "even", "all", or another as tagged
    std::string street, postcode;    // the way's own, when tagged
    std::vector<std::int64_t> nodes; // with a location, in order
    std::vector<Pt> pts;
    std::string city; // the way's own "addr:city", when tagged
};

// A postal-code area (boundary=postal_code): its code and its polygons.
struct PostalArea {
    std::string code;
    std::vector<Polygon> polys;
};

// Kept for the indexes of the map's later subfiles (cities, addresses, turn restrictions).
struct Kept {
    std::vector<Place> places;
    std::vector<PostalArea> postal_areas;
    std::vector<Address> addresses;
    std::vector<Interpolation> interpolations;
    std::vector<Restriction> restrictions;
    // The end nodes of road ways that go on beyond the data (their next node has no location):
    // a road ends there in a boundary node, as at the map's edge.
    std::set<std::int64_t> open_ends;
};

// What the reader collects.
struct Extract {
    Rect box; // the extract's box (from its header, else the data's bounds)
    bool box_from_header = false;
    Date date; // the header's time, else the newest object's
    bool dated = false;
    std::vector<RoadWay> roads;
    std::vector<LineWay> lines;
    std::vector<WayGeom> coast;
    const Row *coast_row = nullptr;                  // the row of the first coastline
    std::map<std::int64_t, WayGeom> boundary_ways;   // member ways and ways tagged as boundary
    std::map<std::int64_t, const Row *> border_ways; // ways tagged as borders themselves
    std::map<std::int64_t, std::string> way_labels;  // names of those ways and of members
    std::vector<BoundaryIn> boundaries;
    std::map<std::int64_t, Pt> centres; // admin centre nodes
    std::vector<AreaIn> areas;
    std::vector<PointIn> points; // points of interest (nodes and middles of areas)
    std::vector<PointIn> cities;
    Kept kept;
    Counts counts;
};

struct ReadOptions {
    int threads = 0; // reader threads; 0: as many as the machine has
};

// One input: a file (format from its name), bytes in memory (OSM XML), or an extract that was
// read already (with the same tag table), which the compile copies instead of reading again.
struct Input {
    std::string path;
    const char *data = nullptr;
    std::size_t size = 0;
    const Extract *extract = nullptr;
};

// Reads the extract; throws std::runtime_error (or another std::exception) on damaged input.
Extract read_extract(const Input &in, const TagMap &tags, const ReadOptions &options);

// ---------------------------------------------------------------------------------------------
// Map objects

enum class ObjKind : std::uint8_t { Line, Area, Point, City };

// The node of a point the compiler put on a numbered street where a house number's run of the
// address segments begins or ends: no OSM node, never a routing node.
inline constexpr std::int64_t kAddressPoint = std::numeric_limits<std::int64_t>::min();

struct Object {
    ObjKind kind = ObjKind::Line;
    std::uint16_t type = 0;
    int subtype = -1;
    std::uint8_t detail_bits = 0, base_bits = 0; // coarsest level kept on; 0: not in that map
    bool sized = true;                           // areas: dropped on levels they are too small for
    bool oneway = false;
    bool road = false;
    std::vector<std::vector<Pt>> lines;           // polylines: the parts inside the box
    std::vector<std::vector<std::int64_t>> nodes; // their nodes (0 for points made by a cut,
                                                  // kAddressPoint for a house number's point)
    std::vector<Polygon> polys;                   // areas, inside the box
    double area_m2 = 0;
    Pt pt; // points
    std::vector<std::string> osm;
    // "road", "line", "border", "sea", "coverage", "area", "point", "city" (a literal)
    std::string_view what;
    // Roads.
    std::uint8_t road_class = 0;
    RoadAttrs attrs;
    std::string name, ref;
    std::array<std::string, 2> zips; // of the left and right side in the order of its points
    // The label (code page 1252, upper case; "" for none) and a point's address and phone.
    std::string label;
    std::shared_ptr<const PoiProps> props; // none: the point tells neither
};

struct Model {
    Rect box;
    Date date;
    std::vector<Object> objects;
    // Boundary polygons kept for the address and city searches of the map's later subfiles.
    struct Boundary {
        std::int64_t id;
        int admin_level;
        std::string name;
        std::string label;
        std::vector<Polygon> polys; // empty: lines only
    };
    std::vector<Boundary> boundaries;
    // A tile's model: the extract's city points outside the tile (label, position), so that the
    // nearest place is the extract's whatever tile a road lies in.
    std::vector<std::pair<std::string, Pt>> cities_around;
    Kept kept;
    Counts counts;
};

struct ModelOptions {
    std::vector<Ring> coverage; // the detailed map's coverage (a polygon file); empty: the box
};

Model make_model(Extract &&ex, const ModelOptions &options);

// Square metres of a polygon with holes.
double area_m2(const Polygon &p);

} // namespace tessel::osm2img
