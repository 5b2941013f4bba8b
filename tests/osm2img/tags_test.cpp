// What the tag table and the model make of small extracts: road classes and levels, the forms
// of one-way roads, speeds in km/h and mph, chains of ways, a multipolygon's hole, the sea beside
// a coastline, boundaries closed on their admin centre's side, and what is dropped or defaulted.
//
// The extracts are drawn on a 2 km box; positions are given in metres east and north of its
// south-west corner.

#include "osm2img_fixture.h"
#include "osm_xml.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace {

using namespace osm2img_test;

// The manifest's objects made from a way ("w<id>").
std::vector<json> objects_of(const json &manifest, long way, const std::string &prefix = "w") {
    std::vector<json> out;
    for (const auto &o : manifest["objects"])
        for (const auto &ref : o["osm"])
            if (ref == prefix + std::to_string(way))
                out.push_back(o);
    return out;
}

std::uint64_t count(const json &manifest, const std::string &key) {
    return manifest["counts"].value(key, std::uint64_t{0});
}

class Tagged : public MapsTest {
protected:
    const Compiled &compile(const Osm &osm, const std::vector<std::string> &options = {}) {
        compiled_ = compile_xml(osm.xml(), options);
        EXPECT_EQ(compiled_->run.status, 0) << compiled_->run.err;
        if (compiled_->run.status == 0)
            load(compiled_->dir.path / "out");
        return *compiled_;
    }
    const json &manifest() const { return compiled_->manifest; }
    void coast(bool eastward);
    std::unique_ptr<Compiled> compiled_;
};

TEST_F(Tagged, RoadClassesDecideTypesAndLevels) {
    Osm osm;
    struct Case {
        const char *highway;
        int type, road_class;
        std::vector<int> detail, base; // levels kept on, in bits
    };
    const Case cases[] = {
        // Also kept on the base map's 14-bit level, but shorter than two of its units there;
        // the base map's 18-bit level leaves them to the detailed map's.
        {"motorway", 0x01, 4, {24, 22, 20, 18}, {16}},
        {"primary", 0x03, 3, {24, 22, 20, 18}, {16}},
        {"secondary", 0x04, 2, {24, 22, 20}, {18}},
        {"residential", 0x06, 0, {24, 22}, {}},
        {"service", 0x07, 0, {24}, {}},
    };
    std::vector<long> ways;
    double north = 100;
    for (const auto &c : cases) {
        ways.push_back(osm.line({{100, north}, {1000, north + 300}, {1900, north}},
                                {{"highway", c.highway}, {"name", c.highway}}));
        north += 300;
    }
    const long footway = osm.line({{100, 50}, {900, 60}}, {{"highway", "footway"}});
    const long unknown = osm.line({{100, 70}, {900, 80}}, {{"foo", "bar"}});
    compile(osm);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.highway);
        const auto objs = objects_of(manifest(), ways[i]);
        ASSERT_EQ(objs.size(), 1u);
        const json &o = objs[0];
        EXPECT_EQ(o["what"], "road");
        EXPECT_EQ(o["type"], c.type);
        EXPECT_EQ(o["class"], c.road_class);
        for (const auto &[key, want] : {std::pair("detail", c.detail), std::pair("base", c.base)}) {
            std::vector<int> got;
            if (o.contains(key))
                for (const auto &[bits, ids] : o[key].items())
                    got.push_back(std::stoi(bits));
            std::sort(got.rbegin(), got.rend());
            EXPECT_EQ(got, want) << key;
        }
    }
    ASSERT_EQ(objects_of(manifest(), footway).size(), 1u);
    EXPECT_EQ(objects_of(manifest(), footway)[0]["what"], "line");
    EXPECT_EQ(objects_of(manifest(), footway)[0]["type"], 0x16);
    EXPECT_TRUE(objects_of(manifest(), unknown).empty());
    EXPECT_EQ(count(manifest(), "unknown_ways"), 1u);
    EXPECT_EQ(count(manifest(), "dropped_short_lines_14_base"), 1u);
    // Without a time in its header the extract is as old as its newest object.
    EXPECT_EQ(manifest()["source"]["date"], "2015-07-01T10:00:00Z");
    EXPECT_EQ(count(manifest(), "road_ways_class_0"), 2u);
    EXPECT_EQ(count(manifest(), "road_ways_named"), 5u);
    // The image holds what the manifest says: the motorway and the primary road on the
    // detailed map's 18-bit level (number 3), nothing else.
    open(2);
    std::multiset<int> types;
    const Walk all = walk(3);
    for (const auto &[id, w] : all[MDB_LINES])
        types.insert(w.type);
    EXPECT_EQ(types, (std::multiset<int>{0x01, 0x03}));
}

// Places lie on every level that the page shows their class at: the detailed map's coarse levels
// too, which are drawn over the base map at the zooms between them.
TEST_F(Tagged, PlacesLieOnTheLevelsTheirClassIsShownAt) {
    Osm osm;
    struct Case {
        const char *place;
        int type;
        std::vector<int> detail, base;
    };
    const Case cases[] = {
        {"city", 0x04, {24, 22, 20, 18}, {18, 16, 14}},
        {"town", 0x08, {24, 22, 20, 18}, {18, 16, 14}},
        {"village", 0x0B, {24, 22, 20, 18}, {18, 16, 14}},
        {"suburb", 0x0A, {24, 22, 20, 18}, {18, 16, 14}},
        {"hamlet", 0x0C, {24, 22, 20, 18}, {18}},
        {"neighbourhood", 0x0D, {24, 22, 20, 18}, {18}},
    };
    std::vector<long> nodes;
    double east = 100;
    for (const auto &c : cases) {
        nodes.push_back(osm.node(east, 1000, {{"place", c.place}, {"name", c.place}}));
        east += 300;
    }
    compile(osm);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.place);
        const auto objs = objects_of(manifest(), nodes[i], "n");
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_EQ(objs[0]["type"], c.type);
        for (const auto &[key, want] : {std::pair("detail", c.detail), std::pair("base", c.base)}) {
            std::vector<int> got;
            if (objs[0].contains(key))
                for (const auto &[bits, ids] : objs[0][key].items())
                    got.push_back(std::stoi(bits));
            std::sort(got.rbegin(), got.rend());
            EXPECT_EQ(got, want) << key;
        }
    }
}

TEST_F(Tagged, OneWayFormsSetTheDirectionAndTheOrderOfPoints) {
    Osm osm;
    struct Case {
        Tags tags;
        bool oneway, reversed;
        int type;
    };
    const Case cases[] = {
        {{{"highway", "residential"}, {"oneway", "yes"}}, true, false, 0x06},
        {{{"highway", "residential"}, {"oneway", "1"}}, true, false, 0x06},
        {{{"highway", "residential"}, {"oneway", "-1"}}, true, true, 0x06},
        {{{"highway", "residential"}, {"oneway", "no"}}, false, false, 0x06},
        {{{"highway", "residential"}, {"oneway", "reversible"}}, false, false, 0x06},
        {{{"highway", "motorway"}}, true, false, 0x01},
        {{{"highway", "motorway"}, {"oneway", "no"}}, false, false, 0x01},
        {{{"highway", "residential"}, {"junction", "roundabout"}}, true, false, 0x0C},
    };
    std::vector<long> ways;
    double north = 100;
    for (const auto &c : cases) {
        Tags t = c.tags;
        t.push_back({"name", "Road " + std::to_string(ways.size())});
        ways.push_back(osm.line({{200, north}, {800, north + 50}, {1500, north}}, t));
        north += 200;
    }
    compile(osm);
    EXPECT_EQ(count(manifest(), "defaulted_oneway"), 1u);
    open(2);
    const Walk all = walk(0);
    const auto &lines = all[MDB_LINES];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto objs = objects_of(manifest(), ways[i]);
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_EQ(objs[0]["oneway"], cases[i].oneway);
        EXPECT_EQ(objs[0]["type"], cases[i].type);
        const auto &ids = objs[0]["detail"]["24"];
        ASSERT_EQ(ids.size(), 1u);
        const Walked &w = lines.at(ids[0]);
        EXPECT_EQ(w.dir, cases[i].oneway);
        EXPECT_EQ(w.type, cases[i].type);
        // The way was drawn westward to eastward: reversed it starts in the east.
        ASSERT_GE(w.pts.size(), 2u);
        EXPECT_EQ(w.pts.front().lon > w.pts.back().lon, cases[i].reversed);
    }
}

TEST_F(Tagged, SpeedsInKilometresAndMilesAndTheDefaultsOfOtherForms) {
    Osm osm;
    struct Case {
        const char *maxspeed; // null: none
        int kmh, speed_class;
    };
    const Case cases[] = {{"50", 50, 3},       {"30 mph", 48, 2}, {"70 km/h", 70, 4},
                          {"signals", 30, 1},  {"none", 30, 1},   {nullptr, 30, 1},
                          {"RU:urban", 30, 1}, {"120", 120, 7}};
    std::vector<long> ways;
    double north = 100;
    for (const auto &c : cases) {
        Tags t = {{"highway", "residential"}, {"name", "Street " + std::to_string(ways.size())}};
        if (c.maxspeed)
            t.push_back({"maxspeed", c.maxspeed});
        ways.push_back(osm.line({{200, north}, {1500, north}}, t));
        north += 150;
    }
    compile(osm);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].maxspeed ? cases[i].maxspeed : "(none)");
        const auto objs = objects_of(manifest(), ways[i]);
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_EQ(objs[0]["speed_kmh"], cases[i].kmh);
        EXPECT_EQ(objs[0]["speed_class"], cases[i].speed_class);
    }
    EXPECT_EQ(count(manifest(), "defaulted_maxspeed"), 3u);
}

TEST_F(Tagged, WaysWithEqualNameRefAndAttributesJoinIntoOneRoad) {
    Osm osm;
    const long a = osm.node(100, 500), b = osm.node(600, 520), c = osm.node(1100, 500),
               d = osm.node(1600, 540), e = osm.node(1900, 700);
    const Tags main = {{"highway", "primary"}, {"name", "Main"}};
    const long ab = osm.way({a, b}, main);
    const long cb = osm.way({c, b}, main); // drawn the other way: two-way roads join anyway
    const long cd = osm.way({c, d}, {{"highway", "primary"}, {"name", "Other"}});
    // One-way ways join only head to tail.
    const Tags one = {{"highway", "residential"}, {"name", "Lane"}, {"oneway", "yes"}};
    const long p = osm.node(100, 1000), q = osm.node(700, 1000), r = osm.node(1300, 1000);
    const long pq = osm.way({p, q}, one);
    const long rq = osm.way({r, q}, one);
    const long de = osm.way({d, e}, {{"highway", "primary"}, {"name", "Other"}, {"toll", "yes"}});
    compile(osm);
    ASSERT_EQ(objects_of(manifest(), ab).size(), 1u);
    EXPECT_EQ(objects_of(manifest(), ab)[0]["osm"],
              (json{"w" + std::to_string(ab), "w" + std::to_string(cb)}));
    EXPECT_EQ(objects_of(manifest(), cd)[0]["osm"].size(), 1u);
    EXPECT_EQ(objects_of(manifest(), de)[0]["osm"].size(), 1u) << "other attributes";
    EXPECT_EQ(objects_of(manifest(), de)[0]["toll"], true);
    EXPECT_EQ(objects_of(manifest(), pq)[0]["osm"].size(), 1u);
    EXPECT_EQ(objects_of(manifest(), rq)[0]["osm"].size(), 1u);
    EXPECT_EQ(count(manifest(), "road_chains"), 5u);
    EXPECT_EQ(count(manifest(), "road_ways"), 6u);
}

TEST_F(Tagged, APointInAHoleLiesOutsideItsArea) {
    Osm osm;
    const long outer = osm.ring({{200, 200}, {1800, 200}, {1800, 1800}, {200, 1800}}, {});
    const long inner = osm.ring({{700, 700}, {1300, 700}, {1300, 1300}, {700, 1300}}, {});
    osm.relation({{'w', outer, "outer"}, {'w', inner, "inner"}},
                 {{"type", "multipolygon"}, {"natural", "wood"}});
    compile(osm);
    open(2);
    for (const std::uint8_t level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_EQ(areas_at(level, 0x50, lon_of(1000), lat_of(1000)), 0u) << "in the hole";
        EXPECT_EQ(areas_at(level, 0x50, lon_of(400), lat_of(1000)), 1u) << "in the wood";
        EXPECT_EQ(areas_at(level, 0x50, lon_of(1000), lat_of(1900)), 0u) << "outside";
    }
    EXPECT_EQ(count(manifest(), "areas_from_relations"), 1u);
}

// A coastline across the box, drawn eastward (the sea south of it) or westward (the sea north),
// ending a little inside the box's edges as an extract cut along its box has it, and an island
// in the sea.
void Tagged::coast(bool eastward) {
    Osm osm;
    std::vector<std::pair<double, double>> line = {
        {5, 900}, {600, 1000}, {1000, 800}, {1400, 1100}, {1995, 1000}};
    if (!eastward)
        std::reverse(line.begin(), line.end());
    osm.line(line, {{"natural", "coastline"}});
    const double island = eastward ? 300 : 1700;
    osm.ring({{900, island - 100}, {1100, island - 100}, {1100, island + 100}, {900, island + 100}},
             {{"natural", "coastline"}});
    compile(osm);
    open(2);
    const double sea = eastward ? 500 : 1500, land = eastward ? 1500 : 500;
    for (const std::uint8_t level : {0, 1}) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_EQ(areas_at(level, 0x28, lon_of(1000), lat_of(sea)), 1u);
        EXPECT_EQ(areas_at(level, 0x28, lon_of(1000), lat_of(land)), 0u);
        EXPECT_EQ(areas_at(level, 0x28, lon_of(1000), lat_of(island)), 0u) << "the island";
    }
    EXPECT_EQ(count(manifest(), "sea_areas"), 1u);
    EXPECT_EQ(count(manifest(), "extended_coastline_ends"), 2u);
}

TEST_F(Tagged, TheSeaLiesOnTheRightOfACoastlineDrawnEastward) {
    coast(true);
}

TEST_F(Tagged, TheSeaLiesOnTheRightOfACoastlineDrawnWestward) {
    coast(false);
}

TEST_F(Tagged, BoundariesAreClosedOnTheirAdminCentresSide) {
    Osm osm;
    // A border across the box from north to south, cut by the box at both ends.
    const long border = osm.line({{1000, -200}, {900, 1000}, {1100, 2200}}, {});
    const long town = osm.node(1500, 1000, {{"place", "town"}, {"name", "East"}});
    osm.relation({{'w', border, "outer"}, {'n', town, "admin_centre"}},
                 {{"type", "boundary"},
                  {"boundary", "administrative"},
                  {"admin_level", "8"},
                  {"name", "East"}});
    osm.relation({{'w', border, "outer"}}, {{"type", "boundary"},
                                            {"boundary", "administrative"},
                                            {"admin_level", "8"},
                                            {"name", "Nowhere"}});
    compile(osm);
    const auto &b = manifest()["boundaries"];
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0]["closed"], true);
    // The part of the 2 km box east of the border: about 1 km by 2 km.
    EXPECT_NEAR(b[0]["area_m2"].get<double>(), 2.0e6, 0.1e6);
    EXPECT_EQ(b[1]["closed"], false);
    EXPECT_EQ(count(manifest(), "boundaries_lines_only"), 1u);
    // The border line itself is drawn once.
    const auto lines = objects_of(manifest(), border);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["what"], "border");
    EXPECT_EQ(lines[0]["type"], 0x1D);
}

// Node ids on either side of 2^32, and negative ones, listed rising or not, in a short way and
// in one of hundreds of nodes (whose ids are sorted otherwise): a way finds the location of each
// of its nodes, and none for a node that is not there, not even one whose id agrees in its low
// 32 bits.
TEST_F(Tagged, WaysFindTheirNodesWhateverTheirIds) {
    constexpr long k2to32 = 4294967296L;
    for (const long first : {-6L, k2to32 - 2, 3 * k2to32 - 3})
        for (const bool falling : {false, true})
            for (const int along : {0, 300}) {
                SCOPED_TRACE(std::to_string(first) + (falling ? " falling " : " ") +
                             std::to_string(along));
                Osm osm;
                osm.number_nodes_from(first);
                const long a = osm.node(100, 100), b = osm.node(400, 150);
                std::vector<long> nodes{a, b};
                for (int k = 0; k < along; ++k)
                    nodes.push_back(osm.node(400 + k, 150 + k % 7));
                if (falling)
                    osm.number_nodes_from(first - 10); // the next ones below the first
                const long c = osm.node(700, 100), d = osm.node(900, 300);
                nodes.insert(nodes.end(), {c + k2to32, c, d});
                const long road = osm.way(nodes, {{"highway", "residential"}, {"name", "Far"}});
                compiled_ = compile_xml(osm.xml(), {});
                ASSERT_EQ(compiled_->run.status, 0) << compiled_->run.err;
                ASSERT_EQ(objects_of(manifest(), road).size(), 1u);
                EXPECT_EQ(count(manifest(), "missing_nodes"), 1u);
            }
}

TEST_F(Tagged, MissingNodesAndBrokenMultipolygonsAreDroppedAndCounted) {
    Osm osm;
    const long a = osm.node(100, 100), b = osm.node(900, 100);
    const long partly = osm.way({a, 999, b}, {{"highway", "residential"}, {"name", "Partly"}});
    const long none = osm.way({997, 998}, {{"highway", "residential"}, {"name", "Gone"}});
    // An outer ring that does not close.
    const long open_ring = osm.line({{200, 500}, {800, 500}, {800, 900}}, {});
    osm.relation({{'w', open_ring, "outer"}}, {{"type", "multipolygon"}, {"landuse", "forest"}});
    compile(osm);
    EXPECT_EQ(objects_of(manifest(), partly).size(), 1u);
    EXPECT_TRUE(objects_of(manifest(), none).empty());
    EXPECT_EQ(count(manifest(), "missing_nodes"), 3u);
    EXPECT_EQ(count(manifest(), "dropped_ways_without_nodes"), 1u);
    EXPECT_EQ(count(manifest(), "dropped_broken_multipolygons"), 1u);
}

} // namespace
