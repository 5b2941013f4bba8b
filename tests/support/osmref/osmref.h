// The reference reading of an OpenStreetMap extract for the tests of the compiled maps' search
// data: the extract read with libosmium and the tag table's rows read on their own, giving the
// named roads with their postal codes, the places, the points by type, the addresses with their
// positions (interpolation ways spelled out), and the motorway junctions with the highways they
// lie on. It shares no code with tools/osm2img or src/, so the compiler's and the find engine's
// results can be checked against it.
//
// Positions are degrees; distances are geodesic metres on the WGS84 ellipsoid (GeographicLib).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessel::test::osmref {

struct Pos {
    double lat = 0, lon = 0;
};

// A way of the table's road kind.
struct Road {
    std::int64_t way = 0;
    // Empty when the way has none; the name is "name", else "name:fr", else "name:en".
    std::string name, ref;
    unsigned type = 0, road_class = 0;
    std::vector<Pos> pts;
    std::vector<std::int64_t> nodes; // the node of each point
    int oneway = 0;                  // 1 only in the order of its points, -1 only against it
    bool roundabout = false;         // "junction=roundabout"
    // "tiger:zip_left" and "tiger:zip_right": the first five-digit code of the tag, else empty.
    std::array<std::string, 2> tiger_zip;
};

// A place node of the table's city kind.
struct Place {
    std::int64_t node = 0;
    std::string name, place; // the name and the "place" value
    unsigned type = 0;
    Pos pos;
    std::string label; // the name the maps show: "name", else "name:fr", else "name:en"
};

// A node of the table's point kind, or an area of it (at the middle of its largest outer ring).
// Its name is "name", else "name:fr", else "name:en".
struct Point {
    std::string osm; // "n<id>", "w<id>" or "r<id>"
    std::string name;
    unsigned type = 0;
    int subtype = -1; // -1: the row gives none
    Pos pos;
    std::string city, postcode; // "addr:city" and "addr:postcode"
    // "addr:housenumber", "addr:street", and "phone" (else "contact:phone").
    std::string housenumber, street, phone;
};

// An address: a node or an area with "addr:housenumber", or a number spelled out between two
// numbered nodes of an "addr:interpolation" way of the odd, even or all scheme.
struct Address {
    std::string osm; // the node, area or interpolation way
    std::string number, street, postcode;
    Pos pos;
    bool interpolated = false;
    std::string city; // "addr:city" (interpolated numbers: the way's, else their ends')
};

// A motorway junction node lying on motorway or trunk ways: its labels and the highways'.
struct Junction {
    std::int64_t node = 0;
    std::string ref, name;
    Pos pos;
    std::vector<std::int64_t> highways; // the motorway and trunk ways through it
};

// A named administrative (level 8) or postal-code area: its outer rings with their holes.
struct Area {
    std::string osm, name;
    std::vector<std::vector<std::vector<Pos>>> polygons; // each: outer ring, then its holes
    bool contains(const Pos &p) const;
};

// An address placed on its street.
struct OnRoad {
    const Road *road = nullptr;
    Pos at;               // the foot of the address on the road
    double metres = 0;    // from the address to the foot
    int side = 0;         // 0: left of the road in the order of its points, 1: right
    std::size_t step = 0; // the road's step (points step, step + 1) holding the foot
    double fraction = 0;  // along that step
};

// A turn restriction relation for cars: "restriction:motorcar", else "restriction", of a
// relation that does not spare cars by its "except".
struct Restriction {
    std::int64_t relation = 0;
    std::string kind; // "no_left_turn", "only_straight_on", ...
    std::vector<std::int64_t> from, to, via_ways, via_nodes;
};

struct Extract {
    std::vector<Road> roads;
    std::vector<Restriction> restrictions; // every one of the file, wherever its members lie
    std::vector<Place> places;
    std::vector<Point> points;
    std::vector<Address> addresses;
    std::vector<Junction> junctions;
    std::vector<std::string> line_names; // of the named lines that are no roads (paths, squares)
    std::vector<Area> cities;            // boundary=administrative, admin_level=8, named
    std::vector<Area> postal;            // boundary=postal_code, with "postal_code" (else "name")
    // Every administrative boundary relation of the file with its level and name, whether or not
    // the extract holds its whole outline.
    struct Admin {
        int level = 0;
        std::string name;
    };
    std::vector<Admin> admin;
    // Interpolation ways left out: another scheme, fewer than two plain numbered nodes, ends of
    // the wrong parity.
    unsigned interpolations_dropped = 0;

    // The roads named so.
    std::vector<const Road *> roads_named(const std::string &name) const;
    // The address on the nearest road of its street within `max_metres`, else nothing.
    std::optional<OnRoad> place_on_street(const Address &a, double max_metres = 200) const;
    // The city of a position: the city area holding it, else the nearest place within 10 km
    // (the name; empty: none).
    std::string city_at(const Pos &p) const;
    // The postal area holding a position (its code; empty: none).
    std::string postal_at(const Pos &p) const;

    std::unordered_map<std::string, std::vector<std::size_t>> by_name; // road name -> roads
};

// Reads the extract `pbf` (PBF, or OSM XML when its name ends in ".osm") with the rows of the tag
// table at `tag_table`. With `poly` (an outline file: each ring a list of "lon lat" lines closed by
// END) only what lies inside is kept: points, places, addresses and junctions by their position,
// roads with a point inside. Without one, the box of the file's header bounds the extract the same
// way.
Extract read(const std::string &pbf, const std::string &tag_table, const std::string &poly = {});
// Everything of the file, whatever its header bounds say (an outline of the whole world).
Extract read_all(const std::string &pbf, const std::string &tag_table);
// The readings of `read` and `read_all`, made once per file, tag table and outline for the whole
// process: the tests of a program that compare with the same extract share one reading. The files
// must not change while the process runs.
const Extract &kept(const std::string &pbf, const std::string &tag_table,
                    const std::string &poly = {});
const Extract &kept_all(const std::string &pbf, const std::string &tag_table);

// A text of code page 1252 in capitals, as labels compare with names typed or shown in mixed
// case.
std::string capitals_1252(std::string text);

// Where ways of two names meet: for each pair of label-form names (in order) the positions of the
// nodes their ways share, of the nodes `keep` (when given) accepts.
using Meetings = std::map<std::pair<std::string, std::string>, std::vector<Pos>>;
Meetings street_meetings(const Extract &x, const std::function<bool(const Pos &)> &keep = {});

// A name as compiled maps' labels hold it: code page 1252 in capitals (ß as "SS"), control
// characters as spaces; nothing for a character the code page lacks.
std::optional<std::string> label_form(const std::string &utf8);

// Geodesic metres between two positions.
double metres(const Pos &a, const Pos &b);

// A house number's text read for its plain number: the digits only ("12" -> 12); nothing for any
// other text.
std::optional<std::uint32_t> plain_number(const std::string &text);

} // namespace tessel::test::osmref
