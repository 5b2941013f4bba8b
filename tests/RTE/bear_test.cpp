// Courses along a road between route points on a drawn map: the road leaves P going east and
// reaches c going south, though c lies south-east of P; off the roads the straight line stands in.
//
//      a-----P-------------b        Main St: a b c (P is a position on it, not a node)
//                          |
//                          c   u    u: a user waypoint off the road

#include "DBM/dbm.h"
#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_rgn.h"
#include "RTE/rte.h"
#include "UDB/udb.h"
#include "support/scene/scene.h"
#include "support/standin/user_data.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

namespace scene = tessel::scene;

constexpr std::int32_t kEast = 0x40000000, kSouth = static_cast<std::int32_t>(0x80000000u);

scene::AsciiMap drawn() {
    scene::AsciiMap m;
    m.drawing = {
        "a-----P-------------b",
        "                    |",
        "                    c   u",
    };
    m.roads = {{"abc", "Main St"}};
    return m;
}

class Bearings : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        dbm_init();
        const scene::SceneMap built = map_.build();
        key_ = built.listed.key;
        road_ = built.road_refs.at(0);
        scene::load(device_, {}, {built}, &loaded_);
    }
    void TearDown() override {
        mdb_map_close(ctx_.get());
        mdb_lst_clear();
        FilTest::TearDown();
    }
    static utl_pos_sc pos(const scene::AsciiMap &m, char c) {
        const auto p = m.node(c);
        return {p.lat, p.lon};
    }
    // A route point: on the road (a map waypoint of a road position) or a user waypoint.
    std::uint16_t point(char c, bool on_road) {
        const utl_pos_sc at = pos(map_, c);
        if (!on_road) {
            udb_wpt_rec w{};
            w.symbol = 18;
            w.altitude = 1e25f;
            w.pos = at;
            std::snprintf(w.name, sizeof w.name, "%c", c);
            std::uint16_t slot = 0xFFFF;
            EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK);
            return slot;
        }
        const char name[2] = {c, '\0'};
        const std::uint16_t idx =
            tessel::test::standin::road_position_waypoint(key_, road_, at, name);
        EXPECT_NE(idx, 0xFFFF);
        return idx;
    }
    // The leg into route point 1 of a two-point route.
    int leg(std::uint16_t from, std::uint16_t to, std::uint32_t *depart, std::uint32_t *arrive,
            std::uint32_t *len, std::uint32_t *look) {
        route_ = std::make_unique<udb_rte_rec>();
        route_->count = 2;
        route_->vias[0] = from;
        route_->vias[1] = to;
        mdb_rte_bear_req req{1, *look, route_.get(), nullptr};
        const int rc = mdb_rte_pt_ahead(ctx_.get(), &req, depart, arrive, len);
        *look = req.look;
        return rc;
    }

    const scene::AsciiMap map_ = drawn();
    mdb_map_key key_ = 0;
    std::uint32_t road_ = 0;
    scene::Loaded loaded_;
    std::unique_ptr<mdb_map_ctx> ctx_ = std::make_unique<mdb_map_ctx>();
    std::unique_ptr<udb_rte_rec> route_;
};

TEST_F(Bearings, AlongTheRoadAndOffIt) {
    const std::uint16_t p = point('P', true), c = point('c', true), b = point('b', true);
    const std::uint16_t u = point('u', false);
    const utl_pos_sc pp = pos(map_, 'P'), pc = pos(map_, 'c'), pu = pos(map_, 'u');
    const utl_pos_sc pb = pos(map_, 'b');
    const std::uint32_t along = mdb_dist_pts(&pp, &pb) + mdb_dist_pts(&pb, &pc);
    struct Case {
        const char *what;
        std::uint16_t from, to;
        std::int32_t depart, arrive;
        std::uint32_t len;
        std::uint32_t look_after;
    } const cases[] = {
        {"along the road: east, then arriving south", p, c, kEast, kSouth, along, 5358},
        // b to c is shorter than twice the look-ahead: it is halved before the walk.
        {"a piece shorter than twice the look-ahead", b, c, kSouth, kSouth, mdb_dist_pts(&pb, &pc),
         2679},
        {"from a user waypoint: the straight line", u, c, utl_sc_course(&pu, &pc),
         utl_sc_course(&pu, &pc), mdb_dist_pts(&pu, &pc), 5358},
        {"to a user waypoint: the straight line", c, u, utl_sc_course(&pc, &pu),
         utl_sc_course(&pc, &pu), mdb_dist_pts(&pc, &pu), 5358},
        {"the same place: no course", p, p, 0, 0, 0, 5358},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::uint32_t depart = 1, arrive = 1, len = 1, look = 5358;
        ASSERT_EQ(leg(k.from, k.to, &depart, &arrive, &len, &look), 0);
        // Courses within a hundredth of a degree; lengths within the rounding of the road's
        // stored length.
        EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(depart - k.depart)), 0, 1.2e5);
        EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(arrive - k.arrive)), 0, 1.2e5);
        EXPECT_NEAR(static_cast<double>(len), static_cast<double>(k.len), 400);
        EXPECT_EQ(look, k.look_after);
    }
}

TEST_F(Bearings, RequestsThatCannotBeServed) {
    const std::uint16_t p = point('P', true), c = point('c', true);
    auto route = std::make_unique<udb_rte_rec>();
    route->count = 2;
    route->vias[0] = p;
    route->vias[1] = c;
    std::uint32_t depart = 7, arrive = 7, len = 7;
    struct Case {
        const char *what;
        std::uint16_t index, count;
        bool courses;
    } const cases[] = {
        {"index 0", 0, 2, true},
        {"index past the last point", 2, 2, true},
        {"one route point", 1, 1, true},
        {"no course asked for", 1, 2, false},
    };
    for (const Case &k : cases) {
        route->count = k.count;
        mdb_rte_bear_req req{k.index, 5358, route.get(), nullptr};
        EXPECT_EQ(mdb_rte_pt_ahead(ctx_.get(), &req, k.courses ? &depart : nullptr,
                                   k.courses ? &arrive : nullptr, &len),
                  1)
            << k.what;
        EXPECT_EQ(len, 0xFFFFFFFFu) << k.what;
        EXPECT_EQ(depart, 7u) << k.what;
        EXPECT_EQ(arrive, 7u) << k.what;
    }
    // Only the arrival asked for; without a map context the straight line stands in.
    route->count = 2;
    mdb_rte_bear_req req{1, 5358, route.get(), nullptr};
    EXPECT_EQ(mdb_rte_pt_ahead(nullptr, &req, nullptr, &arrive, &len), 0);
    const utl_pos_sc pp = pos(map_, 'P'), pc = pos(map_, 'c');
    EXPECT_EQ(static_cast<std::int32_t>(arrive), utl_sc_course(&pp, &pc));
    EXPECT_EQ(len, mdb_dist_pts(&pp, &pc));
}

} // namespace
