// Drawn maps with their road records and routing subfile, read back through the readers: every
// drawn letter on a road is a routing node at its place, linked to its neighbours along each road
// with the road's name, class and one-way flag, and a road's node walk meets its letters in order.
//
//      a---------b---------c        Main St: a b c
//                |                  Oak Ave: b d (class 1, speed 3)
//                d=========e        Hwy 5:   d e (a one-way toll highway)
//                |
//                f---g              Ridge Rd: d f g

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte_near.h"
#include "RTE/rte_road.h"
#include "RTE/rte_state.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <tuple>
#include <vector>

namespace {

namespace scene = tessel::scene;

// Builds one small drawn map, loads it into the test device and checks what the map and routing
// readers return against the drawing itself. The fixture keeps the drawing, the built map with its
// node offsets and road references, and the open context and routing entry that both tests read
// through. One test goes node by node and compares links; the other goes road by road, walks the
// nodes and searches for the road from a nearby point. Expected values come from the letters and
// road strings, so a change to the drawing changes most of them too.
scene::AsciiMap drawn() {
    scene::AsciiMap m;
    m.drawing = {
        "a---------b---------c", "          |         ", "          d=========e",
        "          |         ",  "          f---g     ",
    };
    // The order matters: a road's index here also picks its reference in built_.road_refs. The
    // highway gives -1 for class and speed, and the first test expects these to come out as 4 and
    // 6.
    m.roads = {{"abc", "Main St"},
               {"bd", "Oak Ave", 0x05, 1, 3},
               {"de", "Hwy 5", 0x01, -1, -1, true, true},
               {"dfg", "Ridge Rd"}};
    return m;
}

class SceneRoads : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        built_ = map_.build();
        scene::load(device_, {}, {built_}, &loaded_);
        // 0x2000 is slot 2, index 0: the one map loaded. The routing entry is opened from this
        // context, so the map has to be open first.
        ASSERT_EQ(mdb_map_open(ctx_.get(), 0x2000), 0);
        ctx_->level = ctx_->tre.lo_level;
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry_, false, false), 0);
    }
    void TearDown() override {
        // The map is closed while its list still exists, and the device goes last.
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    // A failed read gives "?", which matches no road name, so the caller's comparison fails and
    // shows it. Only the first label is read.
    std::string name_of(std::uint32_t road) {
        mdb_net_road_rec rec{};
        rec.road = road;
        if (mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0) != 0)
            return "?";
        char text[64] = {};
        if (mdb_lbl_read(ctx_.get(), rec.labels[0].lbl, text, sizeof text, 0) != 0)
            return "?";
        return text;
    }

    const scene::AsciiMap map_ = drawn();
    scene::SceneMap built_;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    mdb_rte_map_ent entry_{};
};

// Metres and bearing (256 per circle) between two drawn letters, on the sphere's plane.
std::pair<double, double> metres_bearing(const scene::AsciiMap &m, char from, char to) {
    const auto p = m.node(from), q = m.node(to);
    // Metres per map unit: the earth's circumference over 2^32 units, about 0.0093 m.
    const double k = 40076594.0 / 4294967296.0;
    // The mean latitude in radians, 2^31 units being pi; its cosine shortens the eastward distance
    // below.
    const double mid = (p.lat / 2.0 + q.lat / 2.0) * std::numbers::pi / 2147483648.0;
    // Widening before the subtraction keeps far apart coordinates from overflowing 32 bits.
    const double n = (static_cast<double>(q.lat) - p.lat) * k;
    const double e = (static_cast<double>(q.lon) - p.lon) * k * std::cos(mid);
    // With east as the first argument the angle runs clockwise from north: east is 64, and west
    // comes out as -64, which the wrap below turns into 192.
    double b = std::atan2(e, n) / (2 * std::numbers::pi) * 256;
    if (b < 0)
        b += 256;
    return {std::hypot(n, e), b};
}

TEST_F(SceneRoads, NodesAndLinksFollowTheDrawing) {
    // Every letter's neighbours along each road, from the drawing.
    struct Want {
        char to;
        std::size_t road;
        bool along;
    };
    std::map<char, std::vector<Want>> want;
    for (std::size_t i = 0; i < map_.roads.size(); ++i) {
        const std::string &s = map_.roads[i].nodes;
        for (std::size_t k = 0; k + 1 < s.size(); ++k) {
            // Each stretch is entered from both ends. From "abc", b gets a against the road and c
            // along it; "bd" then adds d along Oak Ave.
            want[s[k]].push_back({s[k + 1], i, true});
            want[s[k + 1]].push_back({s[k], i, false});
        }
    }
    std::map<std::uint32_t, char> letter_of;
    for (const auto &[c, node] : built_.nodes)
        letter_of[node] = c;
    // Seven letters must give seven offsets; two letters sharing a node would collapse into one
    // entry here.
    ASSERT_EQ(letter_of.size(), 7u);
    for (const auto &[c, links] : want) {
        SCOPED_TRACE(c);
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = built_.nodes.at(c);
        ASSERT_EQ(mdb_rte_rd_nod(&entry_, &g, &n), 0);
        EXPECT_EQ(n.lat, map_.node(c).lat);
        EXPECT_EQ(n.lon, map_.node(c).lon);
        mdb_rte_link_rec got[8];
        unsigned count = 0;
        ASSERT_EQ(mdb_rte_rd_links(&entry_, n.offset, got, 8, &count, nullptr, nullptr, true), 0);
        ASSERT_EQ(count, links.size());
        std::set<std::tuple<char, std::string, bool>> seen, expected;
        for (unsigned i = 0; i < count; ++i) {
            const mdb_rte_link_rec &l = got[i];
            const char to = letter_of.at(l.target);
            const bool along = (l.flags & MDB_LINK_DIR) != 0;
            seen.emplace(to, name_of(l.road), along);
            // The target letter alone picks the wanted link, which works because no two letters of
            // this drawing are joined by more than one road.
            const Want &w = *std::find_if(links.begin(), links.end(),
                                          [&](const Want &x) { return x.to == to; });
            const scene::AsciiRoad &r = map_.roads[w.road];
            SCOPED_TRACE(r.name);
            const auto [metres, bearing] = metres_bearing(map_, c, to);
            // Lengths count in units of 256 semicircles (about 2.4 m).
            EXPECT_NEAR(l.length, metres, 2.4);
            // The tolerance is one step of 256, about 1.4 degrees. The difference does not wrap
            // round, so a link due north must read near 0 on both sides, not 255.
            EXPECT_NEAR(l.bearing, bearing, 1.0);
            const bool highway = r.name == "Hwy 5";
            EXPECT_EQ(mdb_link_road_class(l.flags), highway ? 4u : r.cls == 1 ? 1u : 0u);
            EXPECT_EQ(mdb_link_speed(l.flags), highway ? 6u : r.cls == 1 ? 3u : 2u);
            // The one-way flag is relative to the link: d to e must carry the forward flag and e
            // to d the reverse one. Both links are therefore listed, although only one may be
            // driven.
            EXPECT_EQ(l.flags & (MDB_LINK_ONEWAY_FWD | MDB_LINK_ONEWAY_REV),
                      highway ? (along ? MDB_LINK_ONEWAY_FWD : MDB_LINK_ONEWAY_REV) : 0u);
            EXPECT_EQ(mdb_link_class(l.flags), mdb_link_road_class(l.flags));
        }
        for (const Want &w : links)
            expected.emplace(w.to, map_.roads[w.road].name, w.along);
        // With the count already checked and the expected links all different, equal sets mean
        // each link was read exactly once.
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(SceneRoads, RoadRecordsWalkTheirLettersAndNearestRoadsFindThem) {
    for (std::size_t i = 0; i < map_.roads.size(); ++i) {
        const scene::AsciiRoad &r = map_.roads[i];
        SCOPED_TRACE(r.name);
        mdb_net_road_rec rec{};
        rec.road = built_.road_refs.at(i);
        ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
        EXPECT_EQ(rec.one_way, r.oneway ? 1 : 0);
        EXPECT_EQ(name_of(rec.road), r.name);
        // The presets of 9 differ from the value expected below, so an output left unwritten does
        // not pass for a good one.
        std::uint8_t cls = 9, spd = 9, kind = 9, ends = 9;
        ASSERT_EQ(mdb_road_class(ctx_.get(), &rec, &cls, &spd, &kind, &ends), 0);
        EXPECT_EQ(ends, 1) << "both ends are routing nodes";
        mdb_nod_walk w{};
        w.rec = &rec;
        std::string met;
        std::uint32_t node = 0;
        // The first call gives the road's starting node and each arc read the next one, so met
        // spells out the letters in walking order.
        int rc = mdb_nod_node_read(ctx_.get(), &w, &node);
        for (; rc == 0; rc = mdb_nod_arc_read(ctx_.get(), &w, &node)) {
            const auto it = std::find_if(built_.nodes.begin(), built_.nodes.end(),
                                         [&](const auto &e) { return e.second == node; });
            // A node that belongs to no letter adds "?" and spoils the comparison with the road's
            // string.
            met += it == built_.nodes.end() ? '?' : it->first;
        }
        // The walk has to finish with 3; another code would mean it stopped for a different
        // reason.
        EXPECT_EQ(rc, 3);
        EXPECT_EQ(met, r.nodes);

        // A position a little north of the middle of the road's first stretch.
        const auto p = map_.node(r.nodes[0]), q = map_.node(r.nodes[1]);
        // Halving before adding keeps the sum within 32 bits. The 300 units are about 2.8 m.
        const utl_pos_sc at{p.lat / 2 + q.lat / 2 + 300, p.lon / 2 + q.lon / 2};
        mdb_srch_rect_set(ctx_.get(), &at, 20000, 0);
        std::vector<utl_pos_sc> buf(64);
        mdb_rgn_ref_obj line{};
        line.obj.points = buf.data();
        mdb_road_near cand[3];
        ASSERT_EQ(mdb_near_roads(ctx_.get(), &at, &line, 62, cand, 3, nullptr), 0);
        EXPECT_EQ(cand[0].net_ref, rec.road);
        // Beside an east-west stretch the point is 300 units off; on a north-south one the shift
        // runs along the road and the distance is near 0. One unit is left for rounding.
        EXPECT_LE(cand[0].dist, 301u);
    }
}

} // namespace
