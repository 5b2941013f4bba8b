// Route ends placed on roads: where on its road an end lies and which ways it may leave, on a
// drawn map; which of several maps takes an end; and ends on the compiled maps, checked against
// the routing subfile's own links.
//
//      a---------b---------c---------------z   Main St: a b c, then a dead end to the shape
//                |                                 point z
//                |                      Oak Ave: b d f
//                d=========e            Hwy 5:   d e (one-way)
//                |
//                f----h----g            Low Rd:  f h g

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "RTE/rte.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_near.h"
#include "support/route/route.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::int32_t kCell = 16 * 256; // semicircles between two columns or rows

scene::AsciiMap drawn() {
    scene::AsciiMap m;
    m.drawing = {
        "a---------b---------c---------------z",
        "          |",
        "          d=========e",
        "          |",
        "          f----h----g",
    };
    m.node_marks = true;
    m.roads = {{"abcz", "Main St"},
               {"bdf", "Oak Ave"},
               {"de", "Hwy 5", 0x01, -1, -1, true},
               {"fhg", "Low Rd"}};
    m.roads[0].shape = "z";
    // Its stretch from h to g (node points 1 to 2) is flagged against one way of travel.
    m.roads[3].prop_kind = 1;
    m.roads[3].prop = {0x81};
    return m;
}

utl_pos_sc at(const scene::AsciiMap &m, char c, std::int32_t north = 0, std::int32_t east = 0) {
    const auto p = m.node(c);
    return {p.lat + north, p.lon + east};
}

class EndOnRoad : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        built_ = map_.build();
        scene::load(device_, {}, {built_}, &loaded_);
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    mdb_rte_place_req request(utl_pos_sc pos, bool start = true) const {
        mdb_rte_place_req r{};
        r.pos = pos;
        r.radius = 10000;
        r.label = kNone;
        r.start = start ? 1 : 0;
        r.one_way = 1;
        r.wrong_pen = 45;
        return r;
    }
    std::uint32_t node(char c) const { return built_.nodes.at(c); }

    const scene::AsciiMap map_ = drawn();
    scene::SceneMap built_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
};

TEST_F(EndOnRoad, BearingsPointTheWayOfTravel) {
    // Due east is 64, due north 0; the same point gives 0.
    const utl_pos_sc o{0x10000000, 0x01000000};
    struct Case {
        std::int32_t north, east;
        int want;
    } cases[] = {{1000, 0, 0}, {0, 1000, 64}, {-1000, 0, 128}, {0, -1000, 192}, {0, 0, 0}};
    for (const Case &c : cases) {
        const utl_pos_sc to{o.lat + c.north, o.lon + c.east};
        EXPECT_EQ(mdb_rte_bearing(&o, &to), c.want) << c.north << " " << c.east;
    }
    // North-east at 47 degrees: the east-west difference counts by the latitude's cosine.
    const utl_pos_sc p{scene::deg(47.0), scene::deg(8.0)};
    const utl_pos_sc q{p.lat + 1000, p.lon + 1466};
    EXPECT_NEAR(mdb_rte_bearing(&p, &q), 32, 1);
    // Across the date line the short way round.
    const utl_pos_sc w{0, static_cast<std::int32_t>(0x7FFFFF00)};
    const utl_pos_sc e{0, static_cast<std::int32_t>(0x80000100)};
    EXPECT_EQ(mdb_rte_bearing(&w, &e), 64);
}

TEST_F(EndOnRoad, PlacesBetweenTheNodesAroundThePoint) {
    // A quarter of the way from a to b, a little north of Main St.
    const utl_pos_sc p = at(map_, 'a', 300, 10 * kCell / 4);
    const auto req = request(p);
    mdb_road_near road{};
    mdb_rte_cand c{};
    ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c), 0);
    EXPECT_EQ(c.road, built_.road_refs[0]);
    EXPECT_EQ(c.node_a, node('a'));
    EXPECT_EQ(c.node_b, node('b'));
    EXPECT_EQ(c.ord_a, 0);
    EXPECT_EQ(c.ord_b, 1);
    EXPECT_EQ(c.flags & 7, MDB_CAND_TO_A | MDB_CAND_TO_B);
    EXPECT_EQ(c.lat, map_.node('a').lat);
    EXPECT_EQ(c.dist_road, 300u);
    EXPECT_EQ(c.accepted_dist, 300u);
    EXPECT_EQ(c.key, ctx_->key);
    EXPECT_EQ(c.poly_index, 0);
    EXPECT_EQ(c.seg_index, 0);
    // Along the road a quarter and three quarters of a to b, east-west scaled by the cosine.
    const double ab = 10.0 * kCell * std::cos(scene::deg(47.0) * std::numbers::pi / 2147483648.0);
    EXPECT_NEAR(c.along, ab / 4, 3);
    EXPECT_NEAR(c.dist_a, ab / 4, 3);
    EXPECT_NEAR(c.dist_b, ab * 3 / 4, 3);
    // Travelling to a is heading west, to b east.
    EXPECT_NEAR(c.bearing_a, 192, 1);
    EXPECT_NEAR(c.bearing_b, 64, 1);
    mdb_net_road_rec rec{};
    rec.road = c.road;
    ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
    EXPECT_EQ(c.label, rec.labels[0].lbl);
    EXPECT_EQ(c.obj_type, 0x06);
}

TEST_F(EndOnRoad, SnapsOntoANodeNearerThan384) {
    // Along Oak Ave (north-south, so the distance along is the latitude difference) from b.
    struct Case {
        std::int32_t south;
        bool snapped;
    } cases[] = {{383, true}, {384, false}, {2 * kCell - 383, true}, {2 * kCell - 384, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.south);
        const auto req = request(at(map_, 'b', -k.south, 60));
        mdb_road_near road{};
        mdb_rte_cand c{};
        ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c),
                  0);
        ASSERT_EQ(c.road, built_.road_refs[1]);
        const bool near_b = k.south < kCell;
        if (!k.snapped) {
            EXPECT_EQ(c.node_a, node('b'));
            EXPECT_EQ(c.node_b, node('d'));
            EXPECT_EQ(c.dist_a, static_cast<std::uint32_t>(k.south));
            EXPECT_EQ(c.dist_b, static_cast<std::uint32_t>(2 * kCell - k.south));
            EXPECT_EQ(c.lat, map_.node('b').lat - k.south);
            continue;
        }
        const char on = near_b ? 'b' : 'd';
        EXPECT_EQ(c.lat, map_.node(on).lat);
        EXPECT_EQ(c.lon, map_.node(on).lon);
        EXPECT_EQ(near_b ? c.node_a : c.node_b, node(on));
        EXPECT_EQ(near_b ? c.node_b : c.node_a, kNone);
        EXPECT_EQ(near_b ? c.dist_a : c.dist_b, 0u);
        EXPECT_EQ(c.flags & 6, near_b ? MDB_CAND_TO_A : MDB_CAND_TO_B);
        // The way it came from still says how the end lay on the road.
        EXPECT_EQ(c.dist_road, road.dist);
    }
}

TEST_F(EndOnRoad, OneWayAndHeadingRules) {
    // Between d and e on the one-way Hwy 5, and on Main St between a and b.
    const utl_pos_sc hwy = at(map_, 'd', 200, 4 * kCell);
    const utl_pos_sc main = at(map_, 'a', 200, 4 * kCell);
    // Past c on the dead end to the shape point z: only c lies on that side, no other road near.
    const utl_pos_sc dead = at(map_, 'c', 200, 12 * kCell);
    struct Case {
        const char *what;
        utl_pos_sc pos;
        bool start;
        std::uint8_t one_way;
        int heading;    // -1: none
        int rc_on_road; // on the nearest road
        int road;       // the road the end is placed on in the map
        unsigned dirs;  // and its directions (the heading dropped when no road kept one)
    } cases[] = {
        {"start on a one-way leaves along it", hwy, true, 1, -1, 0, 2, MDB_CAND_TO_B},
        {"destination on a one-way is reached along it", hwy, false, 1, -1, 0, 2, MDB_CAND_TO_A},
        {"slow modes ignore one-ways", hwy, true, 0, -1, 0, 2, MDB_CAND_TO_A | MDB_CAND_TO_B},
        {"heading east keeps the way to b", main, true, 1, 64, 0, 0, MDB_CAND_TO_B},
        {"heading west keeps the way to a", main, true, 1, 192, 0, 0, MDB_CAND_TO_A},
        {"heading north: the farther road that runs north", main, true, 1, 0, 3, 1, MDB_CAND_TO_A},
        {"dead end, no heading", dead, true, 1, -1, 0, 0, MDB_CAND_TO_A},
        {"dead end, heading back to c", dead, true, 1, 192, 0, 0, MDB_CAND_TO_A},
        {"dead end, heading across it: tried again without", dead, true, 1, 0, 3, 0, MDB_CAND_TO_A},
        {"destination heading counts the same", main, false, 1, 64, 0, 0, MDB_CAND_TO_B},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        auto req = request(k.pos, k.start);
        req.one_way = k.one_way;
        req.heading_ok = k.heading >= 0;
        req.heading = static_cast<std::uint8_t>(k.heading < 0 ? 0 : k.heading);
        mdb_road_near list[4];
        ASSERT_EQ(mdb_rte_near_roads(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, list, 4), 0);
        mdb_rte_cand c{};
        EXPECT_EQ(
            mdb_rte_end_on_road(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &list[0], &c),
            k.rc_on_road);
        mdb_road_near road{};
        ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c),
                  0);
        EXPECT_EQ(c.road, built_.road_refs[static_cast<std::size_t>(k.road)]);
        EXPECT_EQ(c.flags & 6u, k.dirs);
    }
    // The dead end's only node is c, with the arrival at c heading west from the shape points.
    const auto req = request(dead);
    mdb_road_near road{};
    mdb_rte_cand c{};
    ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c), 0);
    EXPECT_EQ(c.node_a, node('c'));
    EXPECT_EQ(c.node_b, kNone);
    EXPECT_EQ(c.ord_a, 2);
    EXPECT_NEAR(c.bearing_a, 192, 1);
}

// An end that lies on a node of a one-way road is at that node whichever way the road runs, so
// every way out of the node stays open: a start at the road's first node is not bound to leave
// along the road, a destination at its last node is reached from any side.
TEST_F(EndOnRoad, AnEndOnAOneWayRoadsNodeLiesOnTheNode) {
    struct Case {
        char at;
        bool start;
    } cases[] = {{'d', true}, {'e', true}, {'d', false}, {'e', false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.at << (k.start ? " start" : " destination"));
        const auto req = request(at(map_, k.at), k.start);
        mdb_road_near list[4]{};
        ASSERT_EQ(mdb_rte_near_roads(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, list, 4), 0);
        // Hwy 5 itself, whichever road the search lists first at d.
        const mdb_road_near *hwy = nullptr;
        for (const mdb_road_near &r : list)
            if (r.net_ref == built_.road_refs[2] && r.dist == 0)
                hwy = &r;
        ASSERT_NE(hwy, nullptr);
        mdb_rte_cand c{};
        ASSERT_EQ(mdb_rte_end_on_road(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, hwy, &c), 0);
        EXPECT_EQ(c.lat, map_.node(k.at).lat);
        EXPECT_EQ(c.lon, map_.node(k.at).lon);
        const bool on_a = k.at == 'd';
        EXPECT_EQ(on_a ? c.node_a : c.node_b, node(k.at));
        EXPECT_EQ(on_a ? c.node_b : c.node_a, kNone);
        EXPECT_EQ(c.flags & 6u, on_a ? MDB_CAND_TO_A : MDB_CAND_TO_B);
    }
}

// On a stretch flagged against one way of travel the way that runs against the side of the road
// the end lies on costs the wrong-way penalty, or is barred.
TEST_F(EndOnRoad, WrongWayStretches) {
    struct Case {
        const char *what;
        char from;          // the stretch from this node, east to the next
        std::int32_t north; // of the road: a point south lies right of eastward travel
        bool start;
        std::uint32_t pen;
        unsigned dirs;
        std::uint8_t wrong_a, wrong_b;
    } cases[] = {
        {"unflagged stretch", 'f', -300, true, 45, MDB_CAND_TO_A | MDB_CAND_TO_B, 0, 0},
        {"start right of the road: leaving west is against", 'h', -300, true, 45,
         MDB_CAND_TO_A | MDB_CAND_TO_B, 45, 0},
        {"start left of it: leaving east is", 'h', 300, true, 45, MDB_CAND_TO_A | MDB_CAND_TO_B, 0,
         45},
        {"destination right of it: arriving from the east is", 'h', -300, false, 45,
         MDB_CAND_TO_A | MDB_CAND_TO_B, 0, 45},
        {"penalties above 255 count as 255", 'h', -300, true, 300, MDB_CAND_TO_A | MDB_CAND_TO_B,
         255, 0},
        {"no penalty given: that way is barred", 'h', -300, true, kNone, MDB_CAND_TO_B, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        auto req = request(at(map_, k.from, k.north, 2 * kCell), k.start);
        req.wrong_pen = k.pen;
        mdb_road_near road{};
        mdb_rte_cand c{};
        ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c),
                  0);
        ASSERT_EQ(c.road, built_.road_refs[3]);
        EXPECT_EQ(c.flags & 6u, k.dirs);
        EXPECT_EQ(c.wrong_a, k.wrong_a);
        EXPECT_EQ(c.wrong_b, k.wrong_b);
    }
}

TEST_F(EndOnRoad, ALabelPullsTheNearestRoadsOrderAndTheRadiusBounds) {
    // Between Hwy 5 and Low Rd, 1000 nearer Low Rd.
    const utl_pos_sc p = at(map_, 'f', kCell - 500, 5 * kCell);
    mdb_net_road_rec hwy{};
    hwy.road = built_.road_refs[2];
    ASSERT_EQ(mdb_net_road_read(ctx_.get(), &hwy, 0, nullptr, 0), 0);
    struct Case {
        std::uint32_t label;
        std::uint32_t road;
        std::uint32_t dist;
    } cases[] = {
        {kNone, built_.road_refs[3], kCell - 500},
        {0, built_.road_refs[3], kCell - 500},
        {hwy.labels[0].lbl, built_.road_refs[2], kCell + 500 - 1070},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        auto req = request(p);
        req.label = k.label;
        mdb_road_near road{};
        mdb_rte_cand c{};
        ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c),
                  0);
        EXPECT_EQ(c.road, k.road);
        EXPECT_EQ(c.accepted_dist, k.dist);
    }
    // Nothing within the radius: 3, and the context's search rectangle is as it was.
    const mdb_rect before = ctx_->search;
    auto req = request(at(map_, 'a', 40 * kCell, 0));
    req.radius = 100;
    mdb_road_near road{};
    mdb_rte_cand c{};
    EXPECT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, &road, &c), 3);
    EXPECT_EQ(std::memcmp(&before, &ctx_->search, sizeof before), 0);
    // The rings grow by five from 42800: a road 900000 away is found with the default radius of
    // 10000 m (rings of 42800, 214000, 1070000), not with 2000 m (the last ring 214000).
    req = request(at(map_, 'a', 900000, 0));
    mdb_road_near list[4];
    EXPECT_EQ(mdb_rte_near_roads(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, list, 4), 0);
    EXPECT_EQ(list[0].dist, 900000u);
    req.radius = 2000;
    EXPECT_EQ(mdb_rte_near_roads(ctx_.get(), &req, buf_.data(), MDB_RTE_RD_FLAGS, list, 4), 3);
}

// ---- Over several maps ----

// Each case has maps of its own, each one straight road passing `north` semicircles north of the
// case's end position.
struct DrawnMap {
    std::int32_t north;
    bool base = false;
    std::uint16_t prod = 1;
    std::uint8_t prio = 24;
    bool holds_end = false; // its bounds are widened to hold the end position
    bool hint = false;      // the start's road hint names its road
};
struct PlaceCase {
    const char *what;
    std::vector<DrawnMap> maps;
    int winner; // index into maps, -1 none
    bool start = true;
    std::uint32_t radius = 10000;
    std::uint16_t start_product = 0; // destination side: the start map's product
};

class EndPlace : public fil_test::FilTest {
protected:
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    static utl_pos_sc end_of(std::size_t k) {
        return {scene::deg(40.0 + 0.5 * static_cast<double>(k)), scene::deg(8.0)};
    }

    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf_ = std::vector<utl_pos_sc>(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
};

TEST_F(EndPlace, TheMapRulesPickTheRoad) {
    const std::vector<PlaceCase> cases = {
        {"a near road in a detailed map keeps the base map out", {{20000}, {100, true}}, 0},
        {"beyond 32100 the base map wins when the end lies in no detailed map",
         {{60000}, {100, true}},
         1},
        {"but not when the end lies in a detailed map",
         {{60000, false, 1, 24, true}, {100, true}},
         0},
        {"another product wins when more than 10700 nearer", {{20000}, {5000, false, 2}}, 1},
        {"and not when less", {{20000}, {12000, false, 2}}, 0},
        {"within 10700 other products are not tried", {{5000}, {100, false, 2}}, 0},
        {"the same product wins when nearer at all",
         {{20000, false, 1, 24, true}, {15000, false, 1, 24, true}},
         1},
        {"the hint's road wins over a nearer one",
         {{1000, false, 1, 24, true}, {5000, false, 1, 24, true, true}},
         1},
        {"a destination prefers the start's product",
         {{5000}, {8000, false, 2}},
         1,
         false,
         10000,
         2},
        {"a start has no such preference", {{5000}, {8000, false, 2}}, 0, true, 10000, 2},
        {"nothing within the radius", {{20000}}, -1, true, 100},
    };
    // All the cases' maps at once: detailed ones in the supplementary slot, base maps in the
    // base-map slot.
    std::vector<scene::SceneMap> base, supp;
    std::vector<std::vector<mdb_map_id>> ids(cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k)
        for (const DrawnMap &d : cases[k].maps) {
            scene::AsciiMap m;
            m.drawing = {"a-------b"};
            const utl_pos_sc e = end_of(k);
            m.lat0 = (e.lat + d.north) & ~255;
            m.lon0 = e.lon - 4 * kCell;
            m.roads = {{"ab", "Road"}};
            const std::size_t n = base.size() + supp.size();
            char name[9];
            std::snprintf(name, sizeof name, "%08u", static_cast<unsigned>(1000 + n));
            auto &to = d.base ? base : supp;
            const mdb_map_id id = static_cast<mdb_map_id>((d.base ? 0x1000 : 0x2000) | to.size());
            to.push_back(m.build(name, static_cast<mdb_map_key>(1000 + n)));
            ids[k].push_back(id);
        }
    scene::Loaded loaded;
    scene::load(device_, base, supp, &loaded);

    for (std::size_t k = 0; k < cases.size(); ++k) {
        const PlaceCase &pc = cases[k];
        SCOPED_TRACE(pc.what);
        const utl_pos_sc e = end_of(k);
        std::vector<mdb_rte_map_cand> list;
        mdb_road_near hint{};
        mdb_map_key hint_key = 0;
        std::vector<mdb_map_key> keys;
        for (std::size_t i = 0; i < pc.maps.size(); ++i) {
            const DrawnMap &d = pc.maps[i];
            ASSERT_EQ(mdb_map_open(ctx_.get(), ids[k][i]), 0);
            keys.push_back(ctx_->key);
            mdb_rte_map_cand c{};
            c.base = d.base;
            c.id = ids[k][i];
            ASSERT_EQ(mdb_map_info_get(ctx_.get(), &c.info, 0, nullptr), 0);
            c.info.prod_id = d.prod;
            c.info.prio = d.prio;
            c.info.key = ctx_->key;
            c.info.bounds = ctx_->bounds;
            if (d.holds_end)
                c.info.bounds.south = e.lat - 1000;
            if (d.hint) {
                mdb_rte_place_req r{};
                r.pos = e;
                r.radius = 10000;
                ctx_->level = ctx_->tre.lo_level;
                ASSERT_EQ(
                    mdb_rte_near_roads(ctx_.get(), &r, buf_.data(), MDB_RTE_RD_FLAGS, &hint, 1), 0);
                hint_key = ctx_->key;
            }
            list.push_back(c);
        }
        mdb_rte_ctx rc{};
        rc.start_pos = rc.dest_pos = e;
        rc.radius = pc.radius;
        rc.start_label = rc.dest_label = kNone;
        rc.wrong_pen = 45;
        if (hint_key != 0) {
            rc.hint = &hint;
            rc.hint_key = hint_key;
        }
        rc.start_map.product = pc.start_product;
        mdb_rte_place block{};
        block.buf = buf_.data();
        mdb_rte_box(&e, pc.radius * 107, pc.start ? &block.start_box : &block.dest_box);
        const bool placed =
            mdb_rte_end_place(&rc, &block, list.data(), static_cast<std::uint16_t>(list.size()),
                              ctx_.get(), pc.start, false);
        const mdb_rte_cand &cand = pc.start ? rc.start_cand : rc.dest_cand;
        mdb_rte_map_ent &entry = pc.start ? rc.start_map : rc.dest_map;
        if (pc.winner < 0) {
            EXPECT_FALSE(placed);
            EXPECT_EQ(entry.flags, 0);
            continue;
        }
        ASSERT_TRUE(placed);
        const DrawnMap &w = pc.maps[static_cast<std::size_t>(pc.winner)];
        EXPECT_EQ(cand.key, keys[static_cast<std::size_t>(pc.winner)]);
        EXPECT_EQ(cand.accepted_dist,
                  static_cast<std::uint32_t>(((e.lat + w.north) & ~255) - e.lat));
        EXPECT_EQ(entry.key, cand.key);
        EXPECT_NE(entry.nod.hdl, nullptr);
        EXPECT_EQ(entry.flags & MDB_RTE_OWNS, MDB_RTE_OWNS);
        EXPECT_EQ(mdb_rte_nod_close(&entry), 0);
    }
}

} // namespace

// ---- On the compiled maps ----

namespace rte_test {
namespace {

class CompiledEnds : public CompiledMaps {};

// Seeded positions over each detailed map: every end lands between routing nodes of its road
// whose distance apart the subfile's own link gives, or on a node exactly.
TEST_F(CompiledEnds, EndsLieBetweenLinkedNodesOfTheirRoad) {
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        SCOPED_TRACE(m.name);
        open(m);
        mdb_rte_map_ent entry{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry, false, false), 0);
        const mdb_rect b = ctx_->bounds;
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::int32_t> lat(b.south, b.north), lon(b.west, b.east);
        unsigned between = 0, snapped = 0;
        for (int i = 0; i < 150; ++i) {
            mdb_rte_place_req req{};
            req.pos = {lat(rng), lon(rng)};
            req.radius = 10000;
            req.label = kNone;
            req.start = static_cast<std::uint8_t>(i & 1);
            req.one_way = 1;
            req.wrong_pen = 45;
            SCOPED_TRACE(::testing::Message() << req.pos.lat << "," << req.pos.lon);
            mdb_road_near road{};
            mdb_rte_cand c{};
            ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf.data(), MDB_RTE_RD_FLAGS, &road, &c),
                      0);
            ASSERT_NE(c.flags & 6, 0);
            // Nothing nearer than the nearest road of the whole map.
            ctx_->search = {0x40000000, 0x7FFFFFFF, -0x40000000,
                            static_cast<std::int32_t>(0x80000000)};
            mdb_rgn_ref_obj obj{};
            obj.obj.points = buf.data();
            mdb_road_near all[1];
            ASSERT_EQ(mdb_near_roads(ctx_.get(), &req.pos, &obj, MDB_RTE_RD_FLAGS, all, 1, nullptr),
                      0);
            EXPECT_GE(c.accepted_dist, all[0].dist);
            if (c.road == all[0].net_ref) {
                EXPECT_EQ(c.accepted_dist, all[0].dist);
            }
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec a{}, z{};
            if (c.node_a != kNone) {
                a.offset = c.node_a;
                ASSERT_EQ(mdb_rte_rd_nod(&entry, &g, &a), 0);
            }
            if (c.node_b != kNone) {
                z.offset = c.node_b;
                ASSERT_EQ(mdb_rte_rd_nod(&entry, &g, &z), 0);
            }
            if (c.node_a == kNone || c.node_b == kNone) {
                // On its node (or on a dead end beyond it).
                const mdb_rte_node_rec &n = c.node_a == kNone ? z : a;
                if ((c.node_a == kNone ? c.dist_b : c.dist_a) == 0) {
                    EXPECT_EQ(c.lat, n.lat);
                    EXPECT_EQ(c.lon, n.lon);
                    ++snapped;
                }
                continue;
            }
            EXPECT_EQ(c.ord_b, c.ord_a + 1);
            if (c.flags & MDB_CAND_TO_A) {
                EXPECT_GE(c.dist_a, 384u);
            }
            if (c.flags & MDB_CAND_TO_B) {
                EXPECT_GE(c.dist_b, 384u);
            }
            // The link from A to B along the road: its length and first bearing.
            mdb_rte_link_rec links[8];
            unsigned count = 0;
            const int rc =
                mdb_rte_rd_links(&entry, c.node_a, links, 8, &count, nullptr, &c.road, false);
            ASSERT_TRUE(rc == 0 || rc == 2) << rc;
            const mdb_rte_link_rec *ab = nullptr;
            for (unsigned k = 0; k < count; ++k)
                if (links[k].target == c.node_b)
                    ab = &links[k];
            ASSERT_NE(ab, nullptr);
            const double metres = (c.dist_a + c.dist_b) / 107.0;
            EXPECT_NEAR(metres, ab->length, std::max(4.0, 0.05 * ab->length));
            EXPECT_EQ(c.bearing_a, static_cast<std::uint8_t>(ab->bearing + 128));
            ++between;
        }
        EXPECT_GT(between, 50u);
        EXPECT_GT(snapped, 0u);
    }
}

// Ends placed anywhere on a detailed map seed the search, whose fronts meet and walk back to the
// placed ends' nodes, never against a one-way.
TEST_F(CompiledEnds, PlacedEndsSeedASearchThatMeets) {
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        SCOPED_TRACE(m.name);
        open(m);
        mdb_rte_map_ent entry{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry, true, true), 0);
        const mdb_rect b = ctx_->bounds;
        std::mt19937 rng(11);
        std::uniform_int_distribution<std::int32_t> lat(b.south, b.north), lon(b.west, b.east);
        unsigned met = 0;
        for (int i = 0; i < 20; ++i) {
            mdb_rte_cand ends[2];
            for (int k = 0; k < 2; ++k) {
                mdb_rte_place_req req{};
                req.pos = {lat(rng), lon(rng)};
                req.radius = 10000;
                req.label = kNone;
                req.start = k == 0;
                req.one_way = 1;
                req.wrong_pen = 45;
                mdb_road_near road{};
                ASSERT_EQ(mdb_rte_end_in_map(ctx_.get(), &req, buf.data(), MDB_RTE_RD_FLAGS, &road,
                                             &ends[k]),
                          0);
            }
            tessel::test::route::Run run;
            const int rc = run.search(&entry, ends[0], &entry, ends[1]);
            ASSERT_TRUE(rc == 0 || rc == 3) << rc;
            if (rc != 0)
                continue;
            const tessel::test::route::Path p = run.best();
            ASSERT_EQ(p.status, 0);
            ASSERT_FALSE(p.nodes.empty());
            const auto first = p.nodes.front() & 0xFFFFFF, last = p.nodes.back() & 0xFFFFFF;
            EXPECT_TRUE((first == ends[0].node_a && (ends[0].flags & MDB_CAND_TO_A)) ||
                        (first == ends[0].node_b && (ends[0].flags & MDB_CAND_TO_B)));
            EXPECT_TRUE((last == ends[1].node_a && (ends[1].flags & MDB_CAND_TO_A)) ||
                        (last == ends[1].node_b && (ends[1].flags & MDB_CAND_TO_B)));
            EXPECT_FALSE(p.against_oneway);
            ++met;
        }
        EXPECT_GT(met, 10u);
        mdb_rte_nod_close(&entry);
    }
}

} // namespace
} // namespace rte_test
