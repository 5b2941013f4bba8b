// Scenes of maps for the map pages' goldens and benchmarks: a base map of the country around a
// city, and the city's detailed map with its street classes, blocks, parks, water, points of
// interest with subtypes and coverage areas, each with the map summary of its map record.
#pragma once

#include "mapimg/lbl.h"
#include "mapimg/mapimg.h"
#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessel::test {
class Device;
}

namespace tessel::scene {

// Degrees as semicircles.
constexpr std::int32_t deg(double d) {
    return static_cast<std::int32_t>(d * 2147483648.0 / 180.0);
}

struct SceneMap {
    std::string name; // 8 characters
    mapimg::RgnMap rgn;
    mapimg::ListedMap listed; // the map record's summary
    bool has_labels = false;  // else an LBL subfile with its header only
    mapimg::Lbl lbl;
    mapimg::Bytes net, nod;               // the road records and the routing subfile; empty: none
    std::vector<std::uint32_t> road_refs; // drawn maps: the road reference of each road
    std::map<char, std::uint32_t> nodes;  // drawn maps: the routing node of each road's letter
};

struct CityOptions {
    std::int32_t lat = deg(47.37), lon = deg(8.54); // the centre
    int streets = 25;                               // streets each way
    int block = 48;             // between two streets, in 24-bit units (about 115 m north-south)
    std::uint32_t flags = 0xA0; // feature flags of the summary: bits 5 and 7
    bool coverage = true;       // coverage areas (type 0x4B)
    std::uint8_t prio = 24;     // draw priority
    std::uint32_t key = 0x00C17100;
    bool labels = false; // names of streets, the highway's shield, areas and points
    // The map's own outline: a ring of residential street (0x06) on level 1 alone, halfway
    // between the streets and the map's bounds, which the header names as the outline's line
    // type and level.
    bool outline = false;
};

// The city's detailed map: levels of 24 and 22 bits.
SceneMap city_map(const CityOptions &city = {});
// The base map around the city (about 100 km square): levels of 22 and 18 bits; both maps have
// feature flag bit 7, so that the base map is drawn under the city.
SceneMap base_map(const CityOptions &city = {});

// A map drawn in ASCII: every letter of the drawing is a node at its row and column (rows run
// south, columns east, `cell` units of 24 bits apart from the top-left corner); the other
// characters only show the roads to the reader. Roads, points and areas name their nodes:
//
//     a----b----c
//          |  x        roads {"abc", "Main St"}, {"bd", "Oak Ave"}; points {'x', "Cafe", 0x2A}
//          d
struct AsciiRoad {
    std::string nodes;
    std::string name;
    std::uint8_t type = 0x06;
    // Routing: road class 0-4 and speed class 0-7 (-1: the usual ones of the line type), one-way
    // in the order of the nodes, toll road, access bits (bit n bars travel mode n).
    int cls = -1, speed = -1;
    bool oneway = false, toll = false;
    std::uint16_t access = 0;
    // Letters of `nodes` that are plain shape points of the polyline: no node point, no routing
    // node (a road that ends in one is a dead end beyond its last node).
    std::string shape = {};
    // A property table of the road's routing data (kind 1-3 as laid out for its kind; 0 none).
    std::uint8_t prop_kind = 0;
    std::vector<std::uint8_t> prop = {};
    bool is_node(char c) const { return shape.find(c) == std::string::npos; }
    // House numbers of each stretch between consecutive nodes: the first and last number of the
    // left side (side 0, as the nodes run) and of the right side (side 1); {0, 0} for none, the
    // parity from the two numbers. Every node is an address node. Empty: no address block.
    std::vector<std::array<std::int32_t, 4>> numbers = {};
    // The road's kind in its routing byte (0 ordinary, 2 roundabout, 3 ramp, 4 ferry) and the
    // record's extra flag bit 1 (a road a U-turn may be made on).
    std::uint8_t kind = 0;
    bool xflag_b1 = false;
    // With numbers: the city (index of the map's city list, 1-3 as numbered_town lists them) and
    // the postal-code index of the left and right side of each stretch; 0 none. Empty: none.
    std::vector<std::array<std::uint32_t, 2>> cities = {}, zips = {};
};
struct AsciiPoint {
    char node;
    std::string name;
    std::uint8_t type = 0x2A;
    int subtype = 0; // -1 none
};
struct AsciiArea {
    std::string nodes; // the ring, not closed
    std::string name;
    std::uint8_t type = 0x14;
};
// A restriction record over drawn nodes: the letters in the order of travel and, between each
// pair, the index in AsciiMap::roads of the road that joins them. Every node of it lists it.
struct AsciiRestriction {
    std::uint8_t kind = 5, subkind = 0;
    std::string nodes;
    std::vector<std::uint8_t> roads;
};
struct AsciiMap {
    std::vector<std::string> drawing;
    std::int32_t lat0 = deg(47.0), lon0 = deg(8.0); // the top-left corner
    int cell = 16;
    std::vector<AsciiRoad> roads;
    std::vector<AsciiPoint> points;
    std::vector<AsciiArea> areas;
    std::vector<AsciiRestriction> restrictions;
    // Road records and a routing subfile: every letter a road passes is a routing node, each
    // pair of letters along a road a link both ways.
    bool routing = true;
    // The roads' polylines carry node marks (one extra bit per point, set at node points), as
    // compiled maps do.
    bool node_marks = false;
    // Letters whose routing nodes are boundary nodes: where a road leaves the map and the route
    // goes on in a neighbouring map.
    std::string boundary = {};

    // The position of a node; throws std::out_of_range for a letter not drawn.
    mapimg::StreamPoint node(char c) const;
    // A map of levels 24 and 22 bits with the objects and their names.
    SceneMap build(const std::string &name = "00A5C100", std::uint32_t key = 0x00A5C100) const;
};

// A few streets (Main St, Oak Ave, West Rd, Mid Rd, South St) with room for shops at p, q, r, s and
// parks at g-h-k-l and i-j-m-n; every letter is a node. The points and areas are the test's own.
AsciiMap town_streets();

// A block of streets (Main St over a-b-c, West Rd, East Rd, South St over d-e-f) and an island
// road g-h reached by none of them, with node marks: the route tests' small network.
AsciiMap block_and_island();

// A numbered town: `streets` straight streets running east, each of `segments` address segments
// (every point an address node, node marks on), named by `names` (at least `streets` of them) and
// listed in the sorted road list in byte order. Segment s of street k holds on its left side
// (side 0) the odd numbers 20s + 1 to 20s + 19 and on its right side the even ones 20s + 2 to
// 20s + 20; the sides' cities and postal codes are those of town_city and town_zip. The map's
// LBL lists country 1 "NORTHLAND" and 2 "SOUTHLAND", region 1 "UPLAND" (country 1) and region 2
// "DOWNS" (country 2), and cities 1 "ALDER" and 2 "BIRCH" in region 1 and 3 "CEDAR" directly
// in country 2.
struct TownOptions {
    int streets = 5000;
    int segments = 40;
    std::int32_t lat = deg(40.27), lon = deg(-76.88); // the south-west corner
    const std::vector<std::string> *names = nullptr;  // null: "STREET 1", "STREET 2", ...
};
SceneMap numbered_town(const TownOptions &o = {});
// The city (1-3) and postal-code index (1-4) of a side of segment s of street k.
inline std::uint32_t town_city(int k, int s, int side, int segments) {
    return 1 + static_cast<std::uint32_t>((k + (side == 1 && 2 * s >= segments ? 1 : 0)) % 3);
}
inline std::uint32_t town_zip(int k, int s, int side) {
    return 1 + static_cast<std::uint32_t>((k + side + s / 10) % 4);
}

// The built images and stored records of a loaded scene; keep it while the maps are used.
struct Loaded {
    mapimg::Bytes base_image, supp_image;
    mapimg::Bytes base_list, base_set, supp_list, supp_set;
};

// Puts the base maps into the internal store's base-map image (slot 1) and the others into its
// supplementary image (slot 2), opens both slots and links their map lists.
void load(const test::Device &device, const std::vector<SceneMap> &base,
          const std::vector<SceneMap> &supplementary, Loaded *out);

} // namespace tessel::scene
