// Routes calculated on drawn maps and the maneuver codes their annotation gives at each node: a
// U-turn against a sharp turn by the roads' names, a roundabout left at its first, second and
// third exit, onto and off a ramp, onto and off a ferry, a keep said again at a fork of ramps
// further back; the driver's relaxations that let a route through a seasonal restriction or a
// banned turn, and the second run of a long detour; the ends that need no search; the partial
// route over the base map and the hand-overs onto and off it.

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "RTE/rte_calc.h"
#include "RTE/rte_jct.h"
#include "RTE/rte_run.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace scene = tessel::scene;

class DrawnRoute : public fil_test::FilTest {
protected:
    // The drawn map as a detailed map, or as the base map.
    void load(const scene::AsciiMap &m, bool base = false) {
        map_ = m;
        map_.node_marks = true;
        scene::SceneMap built = map_.build();
        built.listed.flags |= 1u << 14; // routable
        if (base)
            scene::load(device_, {built}, {}, &loaded_);
        else
            scene::load(device_, {}, {built}, &loaded_);
    }
    void TearDown() override {
        mdb_lst_clear();
        FilTest::TearDown();
    }
    // To the middle of the stretch from `to` towards `toward`: an end at a road's last node is
    // placed as if it lay on that road's previous node.
    std::int32_t route(char from, char to, char toward) {
        const auto a = map_.node(to), b = map_.node(toward);
        return route(from, to, utl_pos_sc{a.lat / 2 + b.lat / 2, a.lon / 2 + b.lon / 2});
    }
    std::int32_t route(char from, char to) {
        const auto b = map_.node(to);
        return route(from, to, utl_pos_sc{b.lat, b.lon});
    }
    std::int32_t route(char from, char, utl_pos_sc dest) {
        const auto a = map_.node(from);
        return route(utl_pos_sc{a.lat, a.lon}, -1, dest);
    }
    // From a position, heading that way when a heading (256 a circle) is given.
    std::int32_t route(utl_pos_sc start, int heading, char to) {
        const auto b = map_.node(to);
        return route(start, heading, utl_pos_sc{b.lat, b.lon});
    }
    std::int32_t route(utl_pos_sc start, int heading, utl_pos_sc dest) {
        mdb_rte_prm_dflt(&prm_);
        area_.assign(0x4d800 / 8, 0);
        mdb_rte_ctx_fill(&ctx_, start, dest, area_.data(), 0x4d800, &prm_, &cursor_);
        ctx_.radius = 100;
        ctx_.start_heading = static_cast<std::uint8_t>(heading);
        ctx_.start_heading_ok = heading >= 0;
        return mdb_rte_calc_drv(&ctx_);
    }
    // The letter of the drawn node a segment lies on, '?' for none.
    char letter(const mdb_rte_seg &g) const {
        for (const std::string &row : map_.drawing)
            for (char c : row) {
                if (c < 'a' || c > 'z')
                    continue;
                const auto p = map_.node(c);
                if (std::abs(g.lat - p.lat) < 256 && std::abs(g.lon - p.lon) < 256)
                    return c;
            }
        return '?';
    }
    // The maneuver bytes of the route's nodes after its first, as "letter:byte" items.
    std::string codes() const {
        std::string out;
        const mdb_rte_res *r = ctx_.result;
        for (std::uint32_t i = 1; r != nullptr && i < r->seg_count; ++i) {
            if (!out.empty())
                out += ' ';
            out += letter(r->segs[i]);
            out += ':' + std::to_string(r->segs[i].man);
        }
        return out;
    }

    scene::AsciiMap map_;
    scene::Loaded loaded_;
    mdb_rte_prm prm_{};
    std::vector<std::uint64_t> area_;
    std::uint16_t cursor_ = 0;
    mdb_rte_ctx ctx_{};
};

// Turning back at b: a U-turn onto a road of the same name, a sharp turn onto another; a
// straight on between two names is a plain continue.
TEST_F(DrawnRoute, UTurnByTheRoadsNames) {
    scene::AsciiMap m;
    m.drawing = {
        "x             ", "   e          ", "a-----b---f---g", "   c          ", "y             ",
    };
    m.roads = {{"ab", "Main St"}, {"bcy", "Main St"}, {"bex", "Side St"}, {"bfg", "End St"}};
    load(m);
    struct Case {
        char to;
        const char *codes;
    };
    // The turn at b is about 110 to the right (c) and 146 to the left (e).
    const Case cases[] = {{'c', "b:4"}, {'e', "b:5"}, {'f', "b:0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        ASSERT_EQ(route('a', 'b', c.to), 0);
        EXPECT_EQ(codes(), c.codes);
    }
}

// A roundabout run anticlockwise (traffic on the right) with five arms: entered from the west at
// p, left at the first exit (x), the second (y) and the third (e) with the exits passed before.
TEST_F(DrawnRoute, RoundaboutExitsCounted) {
    scene::AsciiMap m;
    m.drawing = {
        "      n          ", //
        "      |          ", //
        "w-----p---q-----e", //
        "      |   |      ", //
        "      s---r      ", //
        "      |   |      ", //
        "      x   y      ",
    };
    scene::AsciiRoad ring{"psrqp", "Ring"};
    ring.oneway = true;
    ring.kind = MDB_KIND_RBT;
    m.roads = {ring,           {"wp", "West Rd"}, {"np", "North Rd"},
               {"sx", "X Rd"}, {"ry", "Y Rd"},    {"qe", "East Rd"}};
    load(m);
    struct Case {
        char to;
        const char *codes;
    };
    // 14 entering; 15 leaving with the passed exits in bits 6-7.
    const Case cases[] = {{'x', "p:14 s:15"}, {'y', "p:14 r:79"}, {'e', "p:14 q:143"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        const char exit_node = c.to == 'x' ? 's' : c.to == 'y' ? 'r' : 'q';
        ASSERT_EQ(route('w', exit_node, c.to), 0);
        EXPECT_EQ(codes(), c.codes);
    }
}

// A highway's exit ramp leaves at b and meets a street at d, where a side street turns back; a
// ferry crosses from h to i.
TEST_F(DrawnRoute, RampsAndFerries) {
    scene::AsciiMap m;
    m.drawing = {
        "a-------b---------------c", //
        "                d-------e", //
        "          f              ", //
        "",
        "g---h=======i---j",
    };
    scene::AsciiRoad hwy{"abc", "Hwy 1", 0x01, 4, 6};
    scene::AsciiRoad ramp{"bd", "Exit 1", 0x09, 3, 4};
    ramp.oneway = true;
    ramp.kind = MDB_KIND_RAMP;
    scene::AsciiRoad ferry{"hi", "Ferry", 0x1b, 0, 1};
    ferry.kind = MDB_KIND_FERRY;
    m.roads = {hwy,
               ramp,
               {"de", "Lake St"},
               {"df", "Back St"},
               {"gh", "Pier Rd"},
               ferry,
               {"ij", "Harbour Rd"}};
    load(m);
    ASSERT_EQ(route('a', 'd', 'e'), 0);
    EXPECT_EQ(codes(), "b:138 d:11");
    ASSERT_EQ(route('g', 'i', 'j'), 0);
    EXPECT_EQ(codes(), "h:12 i:13");
}

// A turn off a fast road (class 6) or onto one: on the base map it is said as a turn at a fast
// road (17, bit 6 when the road turned off is faster than class 5), also at the route's first
// node; on a detailed map a plain turn right or left.
TEST_F(DrawnRoute, TurnsAtFastRoadsOfTheBaseMap) {
    scene::AsciiMap m;
    m.drawing = {"a-----b-----c", "      |      ", "      |      ", "      d      "};
    scene::AsciiRoad fast{"abc", "Fast Rd"};
    fast.speed = 6;
    scene::AsciiRoad slow{"bd", "Slow Rd"};
    slow.speed = 2;
    m.roads = {fast, slow};
    for (const bool base : {false, true}) {
        SCOPED_TRACE(base ? "base map" : "detailed map");
        load(m, base);
        ASSERT_EQ(route('a', 'd'), 0);
        EXPECT_EQ(codes(), base ? "b:81 d:0" : "b:2 d:0");
        ASSERT_EQ(route('d', 'a'), 0);
        EXPECT_EQ(codes(), base ? "b:17 a:0" : "b:6 a:0");
        // From halfway between a and b, heading east: the first segment's node is b, the start's
        // road the one turned off.
        const auto a = map_.node('a'), b = map_.node('b');
        ASSERT_EQ(route({a.lat / 2 + b.lat / 2, a.lon / 2 + b.lon / 2}, 64, 'd'), 0);
        EXPECT_EQ(letter(ctx_.result->segs[0]), 'b');
        EXPECT_EQ(ctx_.result->segs[0].man, base ? 81 : 2);
        mdb_lst_clear();
    }
}

// The only way runs through a restriction: forbidden in the first run, then priced by the
// relaxation that names its kind, each in a run of its own.
TEST_F(DrawnRoute, RelaxationsOpenTheOnlyWay) {
    scene::AsciiMap m;
    m.drawing = {"a-----b-----c-----d-----e-----f-----g"};
    m.roads = {{"ab", "West Rd"}, {"bc", "Mid Rd"}, {"cd", "East Rd"},
               {"de", "Far Rd"},  {"ef", "Out Rd"}, {"fg", "End Rd"}};
    struct Case {
        const char *what;
        scene::AsciiRestriction r;
        std::uint8_t runs;
        std::uint32_t at_least; // seconds of the relaxed price
    };
    const Case cases[] = {
        {"seasonal closure", {6, 0, "cd", {2}}, 2, 600},
        {"banned turn", {5, 0, "bcd", {1, 2}}, 3, 120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scene::AsciiMap with = m;
        with.restrictions = {c.r};
        load(with);
        ASSERT_EQ(route('a', 'g'), 0);
        EXPECT_EQ(ctx_.runs, c.runs);
        EXPECT_GE(ctx_.result->cost, c.at_least);
        if (c.runs == 3) {
            EXPECT_EQ(prm_.pen_kind45, 120u);
            EXPECT_EQ(prm_.uturns_ok, 1);
        } else {
            EXPECT_EQ(prm_.pen_season, 600u);
        }
        mdb_lst_clear();
    }
}

} // namespace

namespace {

// A fast road runs east through n and x; a road of the same speed forks off slightly right at x
// (the route keeps right there). Ramps leave the fast road at n: where they leave on the right
// only, the driver keeps left at n first (a segment is inserted there); ramps on the left, or a
// road that is no ramp, leave the keep at x alone.
TEST_F(DrawnRoute, KeepAtAForkOfRampsFurtherBack) {
    const auto drawn = [](const char *ramp_end, bool ramp) {
        scene::AsciiMap m;
        m.drawing = {
            "                    u                    ", //
            "a---------n---------x------------------y",  //
            "                    v         z          ",
        };
        // The ramp's far letter: u above the road (left), v below it (right).
        scene::AsciiRoad hwy{"anxy", "Hwy 9", 0x01, 4, 6};
        scene::AsciiRoad spur{"xz", "Spur", 0x01, 4, 6};
        scene::AsciiRoad exit{std::string("n") + ramp_end, "Exit 4", 0x09, 3, 4};
        exit.oneway = true;
        if (ramp)
            exit.kind = MDB_KIND_RAMP;
        m.roads = {hwy, spur, exit};
        return m;
    };
    struct Case {
        const char *what;
        const char *ramp_end;
        bool ramp;
        const char *codes;
    };
    const Case cases[] = {
        {"ramp on the right", "v", true, "n:24 x:25 z:0"},
        {"ramp on the left", "u", true, "x:25 z:0"},
        {"a road on the right", "v", false, "x:25 z:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(drawn(c.ramp_end, c.ramp));
        ASSERT_EQ(route('a', 'z'), 0);
        EXPECT_EQ(codes(), c.codes);
        // The fork's segment takes its share of the stretch it splits.
        const mdb_rte_res *r = ctx_.result;
        std::uint64_t len = r->first_dist, time = r->first_time;
        for (std::uint32_t i = 0; i < r->seg_count; ++i) {
            len += r->segs[i].length;
            time += r->segs[i].time;
        }
        EXPECT_EQ(len, r->dist);
        EXPECT_NEAR(static_cast<double>(time), r->time, 2.0);
        mdb_lst_clear();
    }
}

} // namespace

namespace {

// Ends close together need no search: on one road piece (no segment, the distance between them
// along the road), or on two one-way pieces that meet at a plain node (one segment there). A
// destination behind the start on a one-way road is searched for, around the block.
TEST_F(DrawnRoute, ShortcutsBetweenNearEnds) {
    scene::AsciiMap m;
    m.drawing = {
        "a---------------b---------------d", //
        "|                               |", //
        "|                               |", //
        "c-------------------------------e",
    };
    scene::AsciiRoad one{"ab", "One Way"};
    one.oneway = true;
    scene::AsciiRoad on{"bd", "On Way"};
    on.oneway = true;
    m.roads = {one, on, {"ac", "West Rd"}, {"ce", "South St"}, {"de", "East Rd"}};
    load(m);
    // The point `k` sixteenths of the way from one letter to another.
    const auto at = [&](char from, char to, int k) {
        const auto p = map_.node(from), q = map_.node(to);
        return utl_pos_sc{p.lat + (q.lat - p.lat) / 16 * k, p.lon + (q.lon - p.lon) / 16 * k};
    };
    struct Case {
        const char *what;
        utl_pos_sc from, to;
        bool searched;
        std::uint32_t segs;
    };
    const Case cases[] = {
        {"two-way piece, ahead", at('a', 'c', 4), at('a', 'c', 12), false, 0},
        {"two-way piece, behind", at('a', 'c', 12), at('a', 'c', 4), false, 0},
        {"one-way piece, ahead", at('a', 'b', 4), at('a', 'b', 12), false, 0},
        {"one-way piece, behind", at('a', 'b', 12), at('a', 'b', 4), true, 0},
        {"one-way pieces meeting at b", at('a', 'b', 12), at('b', 'd', 4), false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(route(c.from, -1, c.to), 0);
        const mdb_rte_res *r = ctx_.result;
        EXPECT_EQ(ctx_.stats.meets != 0, c.searched);
        if (c.searched) {
            // Around the block: b, d, e, c and a.
            EXPECT_GE(r->seg_count, 4u);
            continue;
        }
        ASSERT_EQ(r->seg_count, c.segs);
        const mdb_rte_cand &s = ctx_.start_cand, &d = ctx_.dest_cand;
        if (c.segs == 0) {
            const std::uint32_t gap =
                s.dist_a > d.dist_a ? s.dist_a - d.dist_a : d.dist_a - s.dist_a;
            EXPECT_EQ(r->dist, gap / 107);
            EXPECT_EQ(r->first_dist, r->dist);
        } else {
            EXPECT_EQ(letter(r->segs[0]), 'b');
            EXPECT_EQ(r->first_dist, s.dist_b / 107);
            EXPECT_EQ(r->segs[0].length, d.dist_a / 107);
            EXPECT_EQ(r->dist, r->first_dist + r->segs[0].length);
            // Straight on, along the road's direction.
            EXPECT_EQ(r->segs[0].turn & 0x7F, 0x40);
            EXPECT_EQ(r->time, r->first_time + r->segs[0].time);
        }
    }
}

} // namespace

namespace {

// Two detailed maps that do not meet, each with a street, and the base map with one road from
// near the first street to near the second: no search joins the streets (the drawn maps have no
// boundary nodes), so after the relaxations the route runs between the two ends placed on the
// base map, in the third run of the partial route.
class BaseMapRoute : public fil_test::FilTest {
protected:
    void TearDown() override {
        mdb_lst_clear();
        FilTest::TearDown();
    }
};

TEST_F(BaseMapRoute, OverTheBaseMapWhenTheDetailedMapsDoNotMeet) {
    const auto routable = [](scene::SceneMap m) {
        m.listed.flags |= 1u << 14;
        return m;
    };
    scene::AsciiMap base, west, east;
    base.drawing = {"a-------------------------------b"};
    base.roads = {{"ab", "Long Rd", 0x02, 3, 5}};
    west.drawing = {"", "p-----q"};
    west.roads = {{"pq", "West St"}};
    east.drawing = {"", "                          r-----s"};
    east.roads = {{"rs", "East St"}};
    for (scene::AsciiMap *m : {&base, &west, &east})
        m->node_marks = true;
    scene::Loaded loaded;
    scene::load(device_, {routable(base.build("BASEMAP1", 0x00B00001))},
                {routable(west.build("WESTMAP1", 0x00A00001)),
                 routable(east.build("EASTMAP1", 0x00A00002))},
                &loaded);
    mdb_rte_prm prm;
    mdb_rte_prm_dflt(&prm);
    std::vector<std::uint64_t> area(0x4d800 / 8);
    std::uint16_t cursor = 0;
    mdb_rte_ctx ctx;
    const auto p = west.node('p'), s = east.node('s');
    mdb_rte_ctx_fill(&ctx, {p.lat, p.lon}, {s.lat, s.lon}, area.data(), 0x4d800, &prm, &cursor);
    ctx.radius = 100;
    ASSERT_EQ(mdb_rte_calc_drv(&ctx), 0);
    // The detailed maps' bounds meet (both drawings start at one corner), so the detailed maps
    // are searched alone first, then at a lower profile; then with the base map and the two
    // relaxations, and once more without stages; then from the start's base-map place to the
    // destination, from the start to the destination's base-map place, and between the two.
    EXPECT_EQ(ctx.runs, 9);
    EXPECT_EQ(prm.profile, 1);
    EXPECT_EQ(prm.pen_kind45, 120u);
    EXPECT_EQ(ctx.start_cand.key, 0x00B00001u);
    EXPECT_EQ(ctx.dest_cand.key, 0x00B00001u);
    const mdb_rte_res *r = ctx.result;
    ASSERT_NE(r, nullptr);
    for (std::uint32_t i = 0; i < r->seg_count; ++i)
        EXPECT_EQ(r->segs[i].key, 0x00B00001u);
    // Along Long Rd, nearly the whole way between the streets' far ends.
    const double k = 40075016.7 / 4294967296.0;
    EXPECT_GT(r->dist, (static_cast<double>(s.lon) - p.lon) * k * 0.5);
}

} // namespace

namespace {

// A detailed map whose road leaves it at its boundary node c, and the base map whose road goes on
// from there to e: each way the route changes maps at c, onto the base map (kind 1) or off it
// (kind 2), with a segment at the hand-over point placed on the other map's road.
TEST_F(BaseMapRoute, HandOversToAndFromTheBaseMap) {
    const auto routable = [](scene::SceneMap m) {
        m.listed.flags |= 1u << 14;
        return m;
    };
    scene::AsciiMap base, detail;
    detail.drawing = {"a-----b-----c"};
    detail.roads = {{"abc", "Town Rd", 0x04, 3, 4}};
    detail.boundary = "c";
    base.drawing = {"            c-----d-----------e"};
    base.roads = {{"cde", "Base Rd", 0x02, 3, 5}};
    for (scene::AsciiMap *m : {&base, &detail})
        m->node_marks = true;
    scene::Loaded loaded;
    scene::load(device_, {routable(base.build("BASEMAP1", 0x00B00001))},
                {routable(detail.build("TOWNMAP1", 0x00A00001))}, &loaded);
    std::vector<std::uint64_t> area(0x4d800 / 8);
    for (const bool onto : {true, false}) {
        SCOPED_TRACE(onto ? "onto the base map" : "off the base map");
        mdb_rte_prm prm;
        mdb_rte_prm_dflt(&prm);
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        const auto a = detail.node('a'), e = base.node('e');
        const utl_pos_sc from{a.lat, a.lon}, to{e.lat, e.lon};
        mdb_rte_ctx_fill(&ctx, onto ? from : to, onto ? to : from, area.data(), 0x4d800, &prm,
                         &cursor);
        ctx.radius = 100;
        ASSERT_EQ(mdb_rte_calc_drv(&ctx), 0);
        const mdb_rte_res *r = ctx.result;
        // Onto: a (town), c (town, code 20 of kind 1), the point (21), d and e on the base map.
        // Off: e, d (the stretch up to the point), the point (20 of kind 2), c (21) and a.
        const std::vector<std::uint8_t> want =
            onto ? std::vector<std::uint8_t>{0, 20 | 1 << 5, 21 | 1 << 5, 0, 0}
                 : std::vector<std::uint8_t>{0, 0, 20 | 2 << 5, 21 | 2 << 5, 0};
        ASSERT_EQ(r->seg_count, want.size());
        ASSERT_EQ(r->trans_count, 1u);
        std::uint64_t len = r->first_dist;
        for (std::uint32_t i = 0; i < r->seg_count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r->segs[i].man, want[i]);
            len += r->segs[i].length;
        }
        EXPECT_EQ(len, r->dist);
        // The point lies where the town road meets the base road, on Base Rd's piece to d.
        const std::uint32_t at = 2;
        const auto c = detail.node('c');
        EXPECT_EQ(mdb_rte_seg_node(&r->segs[at]), MDB_RTE_NONE24);
        EXPECT_EQ(r->trans[0].lat, c.lat);
        EXPECT_EQ(r->trans[0].lon, c.lon);
        EXPECT_EQ(r->segs[at].lat, c.lat);
        EXPECT_EQ(r->segs[at].lon, c.lon);
        // The stretch on the base road from the point to d (onto) or from d to the point (off).
        const mdb_rte_seg &stretch = r->segs[onto ? 2 : 1];
        EXPECT_NE(mdb_rte_seg_road(&stretch), MDB_RTE_NONE24);
        EXPECT_GT(stretch.length, 100u);
        EXPECT_EQ(r->segs[onto ? 1 : 2].length, 0u);
        // Town Rd runs from a to the map's edge at c, a node of that one link: onto the base map
        // its segment is marked as the whole road.
        EXPECT_EQ(r->segs[0].turn & 0x80, onto ? 0x80 : 0);
    }
}

} // namespace

namespace {

// Two ends 2.6 km apart joined only by a loop of about 25 km: the first run, whose fronts went
// up a stage, finds a route longer than twice the straight line plus 10 km, so it is run again
// without stages and that route is returned. With a road between the ends, one run.
TEST_F(DrawnRoute, ALongDetourIsSearchedAgainWithoutStages) {
    scene::AsciiMap m;
    m.cell = 400;
    m.drawing = {
        "a   b", //
        "|   |", "|   |", "e   h", "|   |", "|   |", "f   i",
        "|   |", "|   |", "g   j", "|   |", "|   |", "c---d",
    };
    m.roads = {{"aefgc", "West Rd", 0x04, 2, 4},
               {"cd", "South Rd", 0x04, 2, 4},
               {"djihb", "East Rd", 0x04, 2, 4}};
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "with a road between the ends" : "the loop alone");
        scene::AsciiMap with = m;
        if (joined)
            with.roads.push_back({"ab", "North Rd", 0x04, 2, 4});
        load(with);
        mdb_rte_prm_dflt(&prm_);
        prm_.profile = 0;
        area_.assign(0x4d800 / 8, 0);
        const auto a = with.node('a'), b = with.node('b');
        mdb_rte_ctx_fill(&ctx_, {a.lat, a.lon}, {b.lat, b.lon}, area_.data(), 0x4d800, &prm_,
                         &cursor_);
        ctx_.radius = 100;
        ASSERT_EQ(mdb_rte_calc_drv(&ctx_), 0);
        EXPECT_EQ(ctx_.runs, joined ? 1 : 2);
        EXPECT_EQ(prm_.max_stage, joined ? 4 : 0);
        if (joined)
            EXPECT_LT(ctx_.result->dist, 3000u);
        else
            EXPECT_GT(ctx_.result->dist, 20000u);
        mdb_lst_clear();
    }
}

} // namespace
