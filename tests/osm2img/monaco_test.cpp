// The maps of Monaco that the build compiled (data/osm, `make maps`), read back through the map
// database's readers and held against the extract itself, scanned here with libosmium: the
// manifest's numbers, every object at its levels with its type near its OpenStreetMap geometry
// (distances by Boost.Geometry), roads that meet, the subdivision tree and its limits, the sea,
// and the best map at a position.

#include "osm2img_fixture.h"
#include "tagmap.h"

#include <boost/geometry.hpp>
#include <osmium/handler.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>

namespace {

using namespace osm2img_test;
namespace bg = boost::geometry;
using P = bg::model::d2::point_xy<double>;
using Line = bg::model::linestring<P>;

// The extract as this test reads it: every node's position, every way's nodes, the members of
// the multipolygons, and the numbers the manifest must agree with.
struct Scan {
    std::unordered_map<std::int64_t, P> nodes; // lon, lat in semicircles
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> ways;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> relation_ways;
    std::map<std::string, std::uint64_t> counts;
};

// The extract is read on the first call and the result kept for the rest of the process, so the
// tests share one pass over the file. The handler's member s refers to the local out, which has to
// outlive the apply call.
const Scan &scan() {
    static const Scan s = [] {
        Scan out;
        const auto &map = tessel::osm2img::TagMap::builtin();
        struct Handler : osmium::handler::Handler {
            Scan &s;
            const tessel::osm2img::TagMap &map;
            Handler(Scan &scan, const tessel::osm2img::TagMap &m) : s(scan), map(m) {}
            void node(const osmium::Node &n) {
                // libosmium throws when the coordinates of an invalid location are asked for, so
                // such a node gets no entry. Code that looks up a way's node must therefore cope
                // with a missing one. Its address still counts.
                if (n.location().valid())
                    s.nodes[n.id()] = P(sc(n.location().lon()), sc(n.location().lat()));
                if (n.tags()["addr:housenumber"])
                    ++s.counts["addresses"];
            }
            void way(const osmium::Way &w) {
                // References are stored even when their nodes have no position. This keeps the way
                // complete in the scan and leaves the skipping to osm_geometry.
                auto &refs = s.ways[w.id()];
                for (const auto &nr : w.nodes())
                    refs.push_back(nr.ref());
                if (w.tags()["addr:housenumber"])
                    ++s.counts["addresses"];
                const auto *row = map.match(w.tags(), {tessel::osm2img::Kind::Road});
                // Located nodes are looked up among those already stored, so this relies on the
                // file giving its nodes before its ways. A way with ten references of which one is
                // known has located 1 and is not counted as a road; two known ones are enough for
                // a segment.
                const auto located = std::count_if(refs.begin(), refs.end(),
                                                   [&](auto id) { return s.nodes.count(id) > 0; });
                if (row && located >= 2) {
                    ++s.counts["road_ways"];
                    ++s.counts["road_ways_class_" + std::to_string(row->road_class)];
                    if (w.tags()["name"])
                        ++s.counts["road_ways_named"];
                }
            }
            void relation(const osmium::Relation &r) {
                if (r.tags()["addr:housenumber"])
                    ++s.counts["addresses"];
                if (r.tags().has_tag("type", "restriction"))
                    ++s.counts["restrictions"];
                // Way members of all relations are collected, whatever the relation's type, in
                // member order. A relation without way members gets no entry, and a later at() on
                // it throws.
                for (const auto &m : r.members())
                    if (m.type() == osmium::item_type::way)
                        s.relation_ways[r.id()].push_back(m.ref());
            }
        } h{out, map};
        osmium::io::Reader reader{monaco_pbf().string()};
        osmium::apply(reader, h);
        reader.close();
        return out;
    }();
    return s;
}

// Parsed once and shared by the tests. The reference stays valid because the static copy holds the
// first extract's part of the document by itself.
const json &manifest() {
    static const json m = read_json(maps_dir() / "manifest.json")["extracts"][0];
    return m;
}

// The OpenStreetMap geometry of an object: its ways (and the ways of its relations) as lines,
// its node as a point.
struct OsmGeom {
    std::vector<Line> lines;
    std::vector<P> nodes; // every node of the lines, or the point
    bool point = false;
};

// Turns the manifest's references into geometry. A reference is a letter and a number: "w12" takes
// way 12, "r7" takes the member ways of relation 7 as separate lines, "n5" a single point. Unknown
// ids throw from at(), which fails the test, while way nodes without a position are left out of
// the line.
OsmGeom osm_geometry(const json &object) {
    const Scan &s = scan();
    OsmGeom g;
    auto add_way = [&](std::int64_t id) {
        Line l;
        for (const auto n : s.ways.at(id))
            if (const auto it = s.nodes.find(n); it != s.nodes.end()) {
                l.push_back(it->second);
                g.nodes.push_back(it->second);
            }
        g.lines.push_back(std::move(l));
    };
    for (const auto &ref : object["osm"]) {
        const std::string r = ref;
        const std::int64_t id = std::stoll(r.substr(1));
        if (r[0] == 'w') {
            add_way(id);
        } else if (r[0] == 'r') {
            for (const auto w : s.relation_ways.at(id))
                add_way(w);
        } else if (r[0] == 'n') {
            g.point = true;
            g.nodes.push_back(s.nodes.at(id));
        }
    }
    return g;
}

// Plain planar distance in semicircles, with longitude and latitude weighted alike, so results
// compare directly with a level's unit. A line reduced to one located node is measured as a point,
// and an empty list gives infinity, which fails any upper limit.
double dist_to_lines(const P &p, const std::vector<Line> &lines) {
    double d = std::numeric_limits<double>::infinity();
    for (const auto &l : lines)
        d = std::min(d, l.size() == 1 ? bg::distance(p, l.front()) : bg::distance(p, l));
    return d;
}

// Even-odd over every segment of the lines: the closed ways of an area together bound it.
bool inside_lines(const P &p, const std::vector<Line> &lines) {
    bool in = false;
    for (const auto &l : lines)
        for (std::size_t i = 0; i + 1 < l.size(); ++i) {
            // A ray runs from p towards greater x and each crossing flips the answer. In a square
            // from 0 to 10, p at (5, 5) passes the left edge (5 < 0 is false) and crosses the
            // right one (5 < 10), so it is inside. The half-open test on y counts a shared vertex
            // once and skips horizontal segments, which also keeps the division from being by
            // zero.
            const P &a = l[i], &b = l[i + 1];
            if ((a.y() > p.y()) != (b.y() > p.y()) &&
                p.x() < a.x() + (p.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y()))
                in = !in;
        }
    return in;
}

// Areas get their first point repeated at the end, because the distance and inside tests look at
// consecutive points and would otherwise miss the closing side. Lines stay open. The result has
// one entry per piece, in the same order.
std::vector<Line> rings_of(const std::vector<const Walked *> &pieces) {
    std::vector<Line> out;
    for (const auto *w : pieces) {
        Line l;
        for (const auto &p : w->pts)
            l.push_back(P(p.lon, p.lat));
        if (w->kind == MDB_AREAS && !w->pts.empty())
            l.push_back(P(w->pts.front().lon, w->pts.front().lat));
        out.push_back(std::move(l));
    }
    return out;
}

// Exact comparison is meant: a point made by cutting an object at a subdivision's border has that
// border's coordinate, while a point one semicircle away is treated as an ordinary one.
bool on_edge(const utl_pos_sc &p, const mdb_rect &r) {
    return p.lat == r.north || p.lat == r.south || p.lon == r.east || p.lon == r.west;
}

struct MapRef {
    unsigned slot;
    const char *key;   // "base" or "detail"
    std::size_t index; // in the manifest's maps
};
// Slots are the numbers that open() and the container patterns take, counted from 1; the
// manifest's array counts from 0, hence the separate index.
constexpr MapRef kMaps[] = {{1, "base", 0}, {2, "detail", 1}};

// Gives the kind under which the walk files an object. Whatever is not named here counts as an
// area, including the sea and the coverage, so a new sort of line or point in the manifest has to
// be added.
int kind_of(const std::string &what) {
    if (what == "road" || what == "line" || what == "border")
        return MDB_LINES;
    if (what == "point" || what == "city")
        return MDB_POINTS;
    return MDB_AREAS;
}

class Monaco : public MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        load(maps_dir());
    }
    // The usable levels of a map: {number, bits}.
    static std::vector<std::pair<std::uint8_t, std::uint8_t>> levels(const MapRef &m) {
        // The two numbers serve different lookups: number goes to walk(), while bits, written as
        // text, is the key under which the manifest lists an object's ids. Writing the loop bound
        // as i + 1 also keeps an empty list from wrapping around.
        std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
        const auto &ls = manifest()["maps"][m.index]["levels"];
        for (std::size_t i = 0; i + 1 < ls.size(); ++i) // the last is the empty top level
            out.push_back({ls[i]["number"], ls[i]["bits"]});
        return out;
    }
    mdb_rect sub_rect(std::uint32_t id) {
        mdb_rect r{};
        // An object id carries its subdivision in the upper 16 bits and its index in the lower
        // ones: 0x00030005 is object 5 of subdivision 3.
        EXPECT_EQ(mdb_rgn_sub_bounds(ctx_.get(), &r, static_cast<std::uint16_t>(id >> 16)), 0);
        return r;
    }
};

TEST_F(Monaco, ManifestAgreesWithAScanOfTheExtract) {
    const auto &counts = manifest()["counts"];
    const Scan &s = scan();
    for (const char *key : {"road_ways", "road_ways_named", "addresses", "restrictions"})
        EXPECT_EQ(counts.value(key, 0u), s.counts.at(key)) << key;
    // A road class may have no ways in the extract. Neither side then has the key, and both are
    // read as zero instead of throwing.
    for (int c = 0; c <= 4; ++c) {
        const std::string key = "road_ways_class_" + std::to_string(c);
        EXPECT_EQ(counts.value(key, 0u), s.counts.count(key) ? s.counts.at(key) : 0u) << key;
    }
    // Fixed numbers tie the test to this extract. The comparison above would still pass if the
    // scan and the compiler miscounted in the same way.
    EXPECT_EQ(counts["addresses"], 78u);
    EXPECT_EQ(counts["restrictions"], 27u);
    EXPECT_EQ(manifest()["source"]["date"], "2016-03-05T00:26:02Z");
}

TEST_F(Monaco, ReadersSeeTheMapsAsCompiled) {
    struct Want {
        mdb_map_id id;
        std::vector<std::uint8_t> res;
        std::uint8_t prio;
    };
    // Resolutions run from finest to coarsest, so res.back() below is the coarsest usable level.
    // The maps overlap at 18 bits, where the higher priority of the detailed one matters for the
    // choice at a position.
    const Want wants[] = {{kBaseId, {18, 16, 14}, 8}, {kDetailId, {24, 22, 20, 18}, 24}};
    std::set<mdb_map_key> keys;
    for (const auto &w : wants) {
        std::uint8_t info[MDB_INFO_SIZE];
        ASSERT_EQ(mdb_prod_info_get(w.id, info), 0);
        mdb_map_info m{};
        mdb_map_info_unpack(info, &m);
        EXPECT_EQ(std::vector<std::uint8_t>(m.res, m.res + m.levels), w.res);
        EXPECT_EQ(m.prio, w.prio);
        EXPECT_EQ(m.prod_kind, 3);
        EXPECT_TRUE(m.flags & 0x20) << "coverage from the map's own areas";
        EXPECT_FALSE(m.flags & 0x40);
        keys.insert(m.key);
        // Bounds: the extract's box rounded outward to 256 units.
        const auto &box = manifest()["source"]["box"];
        // Together these checks pin the rounding. For a box edge at 1000, a northern bound of 1024
        // passes; 1000 is no multiple of 256, and 1280 is rejected because it lies 280 beyond the
        // box.
        for (const std::int32_t v : {m.bounds.north, m.bounds.south, m.bounds.east, m.bounds.west})
            EXPECT_EQ(v % 256, 0);
        EXPECT_GE(m.bounds.north, box["north"].get<std::int32_t>());
        EXPECT_LE(m.bounds.south, box["south"].get<std::int32_t>());
        EXPECT_GE(m.bounds.east, box["east"].get<std::int32_t>());
        EXPECT_LE(m.bounds.west, box["west"].get<std::int32_t>());
        EXPECT_LT(m.bounds.north - box["north"].get<std::int32_t>(), 256);
        open(w.id == kBaseId ? 1 : 2);
        // Levels are counted from 0, so the bit after the usable ones belongs to the empty top
        // level: bit 3 for the base map with three levels, bit 4 for the detailed map with four.
        // Asking for resolution 10, coarser than both maps offer, must still give the last usable
        // level.
        EXPECT_TRUE(ctx_->tre.level_mask & (1u << w.res.size())) << "the top level is empty";
        EXPECT_EQ(mdb_map_level_sel(ctx_.get(), 10, 0), w.res.back()) << "never the top level";
    }
    EXPECT_EQ(keys.size(), 2u);
    // One partition per container, its directory from sector 2, dated as the extract, and
    // saying whose data it holds, as does the text behind each TRE header.
    for (const unsigned slot : {1u, 2u}) {
        fil_img_info info{};
        ASSERT_EQ(fil_img_info_get(slot, &info), 0);
        EXPECT_EQ(fil_img_info_get(8 + slot, &info), -1) << "a second partition";
        // The failed call above was given the same struct, so it is filled again before its fields
        // are checked.
        ASSERT_EQ(fil_img_info_get(slot, &info), 0);
        EXPECT_EQ(info.dir_start, 2);
        EXPECT_EQ(info.creation_year, 2016);
        EXPECT_EQ(info.creation_month, 3);
        EXPECT_EQ(info.creation_day, 5);
        EXPECT_EQ(std::string(info.description),
                  "Monaco \xA9 OpenStreetMap contributors, ODbL 1.0");
        fil_sub_hdl *h = nullptr;
        const std::string tre = std::to_string(slot) + ":????????.TRE";
        ASSERT_EQ(fil_sub_open(&h, tre.c_str(), FIL_NO_HINT), FIL_OK);
        // The whole subfile is read into a string sized from the handle. Searching a std::string
        // goes on past zero bytes, so the text is found in the middle of binary data.
        std::string text(h->size, '\0');
        ASSERT_EQ(fil_sub_read(h, text.data(), h->size), FIL_OK);
        fil_sub_close(&h);
        EXPECT_NE(text.find("Map data \xA9 OpenStreetMap contributors"), std::string::npos);
        EXPECT_NE(text.find("Open Database Licence 1.0"), std::string::npos);
    }
}

// The comparison goes both ways: ids listed in the manifest must turn up in the walk with the
// right fields, and objects met in the walk must be listed. Ids are kept together with their kind,
// since the walk has a separate table for each kind.
TEST_F(Monaco, EveryObjectIsMetAtItsLevelsWithItsType) {
    const auto &objects = manifest()["objects"];
    for (const auto &m : kMaps) {
        open(m.slot);
        for (const auto &[number, bits] : levels(m)) {
            SCOPED_TRACE(std::string(m.key) + " level " + std::to_string(bits));
            const auto walked = walk(number);
            std::set<std::pair<int, std::uint32_t>> listed;
            std::map<std::pair<int, int>, unsigned> per_type[2]; // manifest, walk
            for (const auto &o : objects) {
                const auto at = o.find(m.key);
                if (at == o.end() || !at->contains(std::to_string(bits)))
                    continue;
                const int kind = kind_of(o["what"]);
                const int type = o["type"];
                for (const std::uint32_t id : (*at)[std::to_string(bits)]) {
                    listed.insert({kind, id});
                    // The set of listed ids hides duplicates but this tally does not: an id listed
                    // twice in the manifest counts 2 here and 1 in the walk, so the comparison of
                    // the two tallies fails.
                    ++per_type[0][{kind, type}];
                    const auto it = walked[kind].find(id);
                    // This has to be an ASSERT: the lines below dereference the iterator, and
                    // going on after a missing id would read the end of the table.
                    ASSERT_NE(it, walked[kind].end())
                        << "object " << o["osm"] << " id " << std::hex << id;
                    EXPECT_EQ(it->second.kind, kind);
                    if (o.value("property_record", false)) {
                        EXPECT_EQ(it->second.label, 0xFFFFFFFFu) << o["osm"]; // a property record
                    } else if (!o.contains("label")) {
                        EXPECT_EQ(it->second.label, 0u) << o["osm"];
                    } else {
                        EXPECT_NE(it->second.label, 0u) << o["osm"];
                    }
                    EXPECT_EQ(it->second.type, type) << o["osm"];
                    if (o.contains("subtype") && kind == MDB_POINTS && o["what"] == "point") {
                        EXPECT_EQ(it->second.subtype, o["subtype"]);
                    }
                    if (o.value("oneway", false)) {
                        EXPECT_TRUE(it->second.dir) << o["osm"];
                    }
                }
            }
            for (const auto &objects_of_kind : walked)
                for (const auto &[id, w] : objects_of_kind) {
                    EXPECT_TRUE(listed.count({w.kind, id})) << "unlisted object " << std::hex << id;
                    ++per_type[1][{w.kind, w.type}];
                }
            EXPECT_EQ(per_type[0], per_type[1]);
            const std::pair<int, int> coverage{MDB_AREAS, 0x4B};
            EXPECT_GE(per_type[0][coverage], 1u) << "the coverage, on every level";
            // Areas largest first in every subdivision, so that smaller ones are drawn on top.
            std::map<std::uint32_t, double> size_of;
            for (const auto &o : objects)
                if (o.contains(m.key) && o[m.key].contains(std::to_string(bits)) &&
                    kind_of(o["what"]) == MDB_AREAS)
                    for (const std::uint32_t id : o[m.key][std::to_string(bits)])
                        size_of[id] = o["area_m2"];
            // The map is ordered by id, so neighbours with equal upper halves follow each other in
            // one subdivision: 0x00030001 is compared with 0x00030002, but not 0x00030002 with
            // 0x00040001. The size is that of the whole object, even where the id names one piece
            // of it.
            for (auto it = size_of.begin(); it != size_of.end(); ++it) {
                const auto next = std::next(it);
                if (next != size_of.end() && (next->first >> 16) == (it->first >> 16)) {
                    EXPECT_GE(it->second, next->second) << std::hex << next->first;
                }
            }
        }
    }
}

TEST_F(Monaco, ObjectsLieNearTheirOpenStreetMapGeometry) {
    const auto &objects = manifest()["objects"];
    const auto &box = manifest()["source"]["box"];
    const double south = box["south"], north = box["north"], west = box["west"], east = box["east"];
    for (const auto &m : kMaps) {
        open(m.slot);
        for (const auto &[number, bits] : levels(m)) {
            SCOPED_TRACE(std::string(m.key) + " level " + std::to_string(bits));
            // One step of the level's grid in semicircles, the measure for the tolerances below:
            // 24 bits give 256, 22 bits 1024, 18 bits 16384.
            const double u = std::ldexp(1.0, 32 - bits);
            const auto walked = walk(number);
            // The differences are signed, so a point outside the box counts as near its edge too:
            // 50 beyond the northern edge gives -50, which is below any positive d.
            auto near_box_edge = [&](const P &p, double d) {
                return p.y() - south < d || north - p.y() < d || p.x() - west < d ||
                       east - p.x() < d;
            };
            std::map<std::string, unsigned> checked;
            for (const auto &o : objects) {
                const auto at = o.find(m.key);
                if (at == o.end() || !at->contains(std::to_string(bits)))
                    continue;
                const std::string what = o["what"];
                if (what == "coverage")
                    continue;
                std::vector<const Walked *> pieces;
                std::vector<mdb_rect> rects;
                const int kind = kind_of(what);
                for (const std::uint32_t id : (*at)[std::to_string(bits)]) {
                    // Pieces and rects grow together, so rects[i] is the subdivision of pieces[i].
                    // The pointers lead into walked, which must stay alive and unchanged while
                    // they are used.
                    pieces.push_back(&walked[kind].at(id));
                    rects.push_back(sub_rect(id));
                }
                const OsmGeom g = osm_geometry(o);
                if (g.nodes.empty() || (kind == MDB_POINTS && !g.point))
                    continue; // a point in the middle of an area
                const auto mine = rings_of(pieces);
                // The pieces are tested one at a time and one hit is enough. Put through a single
                // even-odd test, two overlapping pieces would cancel each other out and the point
                // would seem to be outside.
                auto in_pieces = [&](const P &p) {
                    return kind == MDB_AREAS &&
                           std::any_of(mine.begin(), mine.end(),
                                       [&](const Line &l) { return inside_lines(p, {l}); });
                };
                // The compiled points: on the most detailed level each is an OpenStreetMap
                // node moved by at most half a unit in each coordinate (or a point made where
                // the object was cut); above, within two units of the object.
                for (std::size_t i = 0; i < pieces.size(); ++i)
                    for (const auto &v : pieces[i]->pts) {
                        const P p(v.lon, v.lat);
                        if (kind != MDB_POINTS && (on_edge(v, rects[i]) || near_box_edge(p, u)))
                            continue; // made by a cut
                        if (what == "sea")
                            continue; // bounded by the box as much as by the coast
                        if (number == 0 && kind != MDB_AREAS) {
                            // Both coordinates have to match the same node. At 24 bits the limit
                            // is 256 / 2 + 1 = 129 semicircles, the one being slack on top of the
                            // rounding to the grid.
                            const bool snapped =
                                std::any_of(g.nodes.begin(), g.nodes.end(), [&](const P &n) {
                                    return std::abs(n.x() - p.x()) <= u / 2 + 1 &&
                                           std::abs(n.y() - p.y()) <= u / 2 + 1;
                                });
                            EXPECT_TRUE(snapped) << o["osm"] << " " << v.lat << "," << v.lon;
                        } else if (kind == MDB_AREAS) {
                            // Cutting can leave points in the interior of an area, far from its
                            // outline, so being inside counts as distance zero. Outside, a point
                            // may stray one unit on the finest level and two on the others.
                            const double d =
                                inside_lines(p, g.lines) ? 0 : dist_to_lines(p, g.lines);
                            EXPECT_LE(d, number == 0 ? u : 2 * u) << o["osm"];
                        } else {
                            const double d =
                                g.point ? bg::distance(p, g.nodes[0]) : dist_to_lines(p, g.lines);
                            EXPECT_LE(d, 2 * u) << o["osm"];
                        }
                        ++checked[what];
                    }
                // And every node of the object within two units of what was compiled (above
                // the most detailed level; objects the box cuts and rings too small to keep
                // aside).
                if (number == 0 || kind == MDB_POINTS)
                    continue;
                const bool whole = std::none_of(g.nodes.begin(), g.nodes.end(), [&](const P &n) {
                    return near_box_edge(n, 2 * u) || n.x() < west || n.x() > east ||
                           n.y() < south || n.y() > north;
                });
                if (!whole && what != "sea")
                    continue;
                // The reverse check catches lost parts: a compiled line missing its second half
                // passes the test above, as its remaining points are right, but the nodes of that
                // half lie too far from it here.
                for (const auto &l : g.lines) {
                    bg::model::box<P> b;
                    bg::envelope(l, b);
                    // The measure is the diagonal of the ring's bounding box. At 22 bits rings
                    // below 3072 semicircles are passed over, as their nodes may have nothing left
                    // nearby to be measured against.
                    if (kind == MDB_AREAS && bg::distance(b.min_corner(), b.max_corner()) < 3 * u)
                        continue;
                    for (const auto &n : l) {
                        if (near_box_edge(n, 2 * u) || n.x() < west || n.x() > east ||
                            n.y() < south || n.y() > north)
                            continue;
                        const double d = in_pieces(n) ? 0 : dist_to_lines(n, mine);
                        EXPECT_LE(d, 2 * u) << o["osm"] << " node at " << n.y() << "," << n.x();
                    }
                }
            }
            // Many objects and points are skipped above, so these counts make sure that something
            // was really compared on this level.
            EXPECT_GT(checked["road"], 0u);
            EXPECT_GT(checked["area"] + checked["border"], 0u);
        }
    }
}

TEST_F(Monaco, RoadsThatMeetMeetOnEveryLevelThatKeepsBoth) {
    const auto &objects = manifest()["objects"];
    const Scan &s = scan();
    const auto &box = manifest()["source"]["box"];
    // The roads at each node.
    std::unordered_map<std::int64_t, std::vector<std::size_t>> roads_at;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]["what"] != "road")
            continue;
        // A set, because a node can occur several times in one road, as in a closed way or where
        // two ways of the object join. Listed twice, the road would be paired with itself.
        std::set<std::int64_t> nodes;
        for (const auto &ref : objects[i]["osm"])
            for (const auto n : s.ways.at(std::stoll(ref.get<std::string>().substr(1))))
                nodes.insert(n);
        for (const auto n : nodes)
            roads_at[n].push_back(i);
    }
    unsigned met = 0;
    for (const auto &m : kMaps) {
        open(m.slot);
        for (const auto &[number, bits] : levels(m)) {
            SCOPED_TRACE(std::string(m.key) + " level " + std::to_string(bits));
            const auto walked = walk(number);
            const double u = std::ldexp(1.0, 32 - bits);
            // Collects the points of all pieces of a road on this level, as exact grid positions.
            // A road that was dropped here gives an empty set, and the pairs with it are skipped
            // below.
            auto points_of = [&, level = std::to_string(bits)](const json &o) {
                std::set<std::pair<std::int32_t, std::int32_t>> pts;
                const auto at = o.find(m.key);
                if (at != o.end() && at->contains(level))
                    for (const std::uint32_t id : (*at)[level])
                        for (const auto &p : walked[MDB_LINES].at(id).pts)
                            pts.insert({p.lat, p.lon});
                return pts;
            };
            for (const auto &[node, roads] : roads_at) {
                const auto it = s.nodes.find(node);
                if (roads.size() < 2 || it == s.nodes.end())
                    continue;
                const P &p = it->second;
                // Nodes within two units of the box or beyond it are left out, since cutting may
                // have replaced the point where the roads met.
                if (p.y() < double(box["south"]) + 2 * u || p.y() > double(box["north"]) - 2 * u ||
                    p.x() < double(box["west"]) + 2 * u || p.x() > double(box["east"]) - 2 * u)
                    continue;
                for (std::size_t a = 0; a < roads.size(); ++a)
                    for (std::size_t b = a + 1; b < roads.size(); ++b) {
                        const auto pa = points_of(objects[roads[a]]);
                        const auto pb = points_of(objects[roads[b]]);
                        if (pa.empty() || pb.empty())
                            continue;
                        // Positions must be equal to the semicircle, without tolerance, so the
                        // roads have to be rounded and simplified to the same point. A common
                        // point anywhere along the two roads is accepted, not just one at this
                        // node.
                        const bool meet = std::any_of(pa.begin(), pa.end(),
                                                      [&](const auto &q) { return pb.count(q); });
                        EXPECT_TRUE(meet) << objects[roads[a]]["osm"] << " and "
                                          << objects[roads[b]]["osm"] << " at node " << node;
                        // Counts pairs per node, level and map, so one junction adds several. The
                        // minimum at the end shows that the skips did not empty the test.
                        ++met;
                    }
            }
        }
    }
    EXPECT_GT(met, 1000u);
}

TEST_F(Monaco, SubdivisionsHoldTheirObjectsAndChildrenAndKeepTheLimits) {
    for (const auto &m : kMaps) {
        SCOPED_TRACE(m.key);
        open(m.slot);
        const unsigned total = ctx_->tre.subdiv_total;
        ASSERT_GT(total, 0u);
        // Subdivisions are numbered from 1, hence the extra element, and 0 as first child means
        // none. Their values are copied because ctx_->sub holds one subdivision at a time and the
        // next load replaces it.
        std::vector<mdb_rect> rect(total + 1);
        std::vector<std::uint16_t> first_child(total + 1);
        std::vector<bool> last(total + 1);
        for (unsigned n = 1; n <= total; ++n) {
            ASSERT_EQ(mdb_rgn_sub_load(ctx_.get(), static_cast<std::uint16_t>(n), false), 0);
            rect[n] = ctx_->sub.rect;
            first_child[n] = ctx_->sub.first_child;
            last[n] = ctx_->sub.last;
            EXPECT_LT(ctx_->sub.data_size, 65536u);
            // Centres on their level's grid.
            const std::int64_t unit = std::int64_t(1) << (32 - ctx_->sub.bits);
            EXPECT_EQ(ctx_->sub.lat % unit, 0);
            EXPECT_EQ(ctx_->sub.lon % unit, 0);
        }
        auto within = [](const mdb_rect &outer, const mdb_rect &r) {
            return r.north <= outer.north && r.south >= outer.south && r.east <= outer.east &&
                   r.west >= outer.west;
        };
        // Children are numbered in a row and the last one carries a flag. With first_child 2 and
        // the flag on 4, the children are 2, 3 and 4. The bound on c keeps a run without a flag
        // inside the vectors.
        for (unsigned n = 1; n <= total; ++n)
            for (unsigned c = first_child[n]; c && c <= total; ++c) {
                EXPECT_TRUE(within(rect[n], rect[c])) << "child " << c << " of " << n;
                if (last[c])
                    break;
            }
        for (const auto &[number, bits] : levels(m)) {
            std::map<std::uint16_t, std::array<unsigned, 3>> per_sub;
            for (const auto &objects_of_kind : walk(number))
                for (const auto &[id, w] : objects_of_kind) {
                    const auto n = static_cast<std::uint16_t>(id >> 16);
                    EXPECT_TRUE(within(rect[n], w.bounds)) << std::hex << id;
                    EXPECT_LE(w.pts.size(), 250u);
                    // A new subdivision starts with three zeros, and the object's kind picks the
                    // counter, so c[0] + c[1] + c[2] is the total of points, lines and areas.
                    ++per_sub[n][w.kind];
                }
            for (const auto &[n, c] : per_sub) {
                EXPECT_LE(c[0] + c[1] + c[2], 250u) << "subdivision " << n;
                EXPECT_LE(c[MDB_LINES], 255u);
            }
        }
    }
}

TEST_F(Monaco, TheSeaLiesWhereTheSeaIs) {
    // Out at sea south-east of Monaco, and the Casino on land.
    for (const auto &[slot, levels] : {std::pair(2u, std::vector<std::uint8_t>{0, 1, 2}),
                                       std::pair(1u, std::vector<std::uint8_t>{0})}) {
        open(slot);
        for (const auto level : levels) {
            SCOPED_TRACE("map " + std::to_string(slot) + " level " + std::to_string(level));
            // Exactly one area is expected, so both a gap between the pieces of the sea and two
            // pieces lying over each other fail. Longitude comes before latitude in these calls.
            EXPECT_EQ(areas_at(level, 0x28, 7.44, 43.72), 1u);
            EXPECT_EQ(areas_at(level, 0x28, 7.4277, 43.7394), 0u);
        }
    }
}

TEST_F(Monaco, BestMapAtAPositionFollowsTheDetailedMapsCoverage) {
    mdb_rgn_obj o{};
    o.points = buf_.data();
    const mdb_pos_req req{2, &o, static_cast<unsigned>(buf_.size())};
    auto best = [&](double lon, double lat, std::uint8_t r) {
        // The struct takes latitude first, while best and the place arrays below give longitude
        // first.
        const utl_pos_sc p{sc(lat), sc(lon)};
        return mdb_find_at_pos(ctx_.get(), &p, &req, r, nullptr);
    };
    const double ville[2] = {7.4236, 43.7311}, beausoleil[2] = {7.4233, 43.7435};
    // At 18 bits both maps have a level, so the choice there rests on more than resolution: the
    // detailed map wins in the town, and outside its coverage the base map is used even at 24
    // bits.
    for (std::uint8_t r = 18; r <= 24; ++r) {
        EXPECT_EQ(best(ville[0], ville[1], r), kDetailId) << int(r);
        EXPECT_EQ(best(beausoleil[0], beausoleil[1], r), kBaseId) << int(r);
    }
    // The coarsest usable level of the detailed map has 18 bits, so below that the base map
    // answers in the town as well.
    for (std::uint8_t r = 14; r <= 17; ++r) {
        EXPECT_EQ(best(ville[0], ville[1], r), kBaseId) << int(r);
        EXPECT_EQ(best(beausoleil[0], beausoleil[1], r), kBaseId) << int(r);
    }
}

} // namespace
