// The exit ahead on a highway (find code 9) on a drawn map: the nearest exit ahead found in the
// first ring, the exit list turned round for a driver heading the other way and stepped on from
// the exit found, and nothing found far from every exit.

#include "bld_fixture.h"

#include "MDB/mdb.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"
#include "support/scene/scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace scene = tessel::scene;
using tessel::mapimg::PropRecord;

// The highway I 1 runs east through w, p, x, y, q and z; its exits w, x, y and z are listed in
// that order. x and y, 48 m apart, are the two points of one junction.
//
//   w----p----xy---q-----z
scene::AsciiMap highway() {
    scene::AsciiMap m;
    m.cell = 10; // about 24 m
    m.drawing = {"w----p----xy---q-----z"};
    m.roads = {{"wpxyqz", "I 1", 0x01}};
    m.points = {
        {'w', "EXIT W", 0x20}, {'x', "EXIT X", 0x20}, {'y', "EXIT Y", 0x20}, {'z', "EXIT Z", 0x20}};
    return m;
}

// A junction of two points, y and x 48 m west of it, between v, north-west off the road, and z
// east; listed v, y, x, z.
//
//        v
//
//           x-y---q---z
scene::AsciiMap junction() {
    scene::AsciiMap m;
    m.cell = 10;
    m.drawing = {"     v             ", //
                 "                   ", //
                 "        x-y---q---z"};
    m.roads = {{"xyqz", "I 1", 0x01}};
    m.points = {
        {'v', "EXIT V", 0x20}, {'y', "EXIT Y", 0x20}, {'x', "EXIT X", 0x20}, {'z', "EXIT Z", 0x20}};
    return m;
}

class ExitAhead : public bld_test::BldTest {
protected:
    virtual scene::AsciiMap drawn() const { return highway(); }

    void SetUp() override {
        BldTest::SetUp();
        map_ = drawn();
        built_ = map_.build();
        tessel::mapimg::Lbl &lbl = built_.lbl;
        auto add = [&](const std::string &t) { return lbl.labels.add(t); };
        lbl.exits = {{add("I 1"), 1}};
        lbl.exit_list = {point_ref(1), point_ref(2), point_ref(3), point_ref(4)};
        auto ref = [](std::uint32_t i) { return 2u << 8 | i; };
        lbl.pois = {{ref(1), 0}, {ref(2), 0}, {ref(3), 0}, {ref(4), 0}};
        lbl.poi_types = {{0x20, 1}};
        lbl.prop_flags = 0x20;
        // Every exit's property record names the highway (record 1).
        tessel::mapimg::Subdiv &sub = built_.rgn.top.at(0).children.at(0);
        for (unsigned k = 0; k < 4; ++k) {
            tessel::mapimg::RgnPoint &p = sub.points.at(k);
            PropRecord rec;
            rec.label = p.label;
            rec.exit =
                PropRecord::Exit{add("JUNCTION " + std::to_string(k + 1)), false, 1, std::nullopt};
            p.property = true;
            p.label = lbl.add_property(rec);
        }
        scene::load(device_, {}, {built_}, &loaded_);
        mdb_map_get_info(0x2000, &scope_);
        ASSERT_NE(scope_.map_key, 0u);
        road_ = line_key();
        ASSERT_NE(road_.ref, 0xFFFFFFFFu);
    }

    static std::uint32_t point_ref(std::uint32_t i) { return 2u << 8 | i; }
    static mdb_obj_id point(unsigned index) { return 2u << 16 | index; }

    // The highway's line as a road key of a highway (object type 0x18).
    mdb_obj_key line_key() {
        mdb_obj_key key;
        mdb_obj_key_empty(&key);
        mdb_map_ctx ctx{};
        if (mdb_map_open(&ctx, 0x2000) != 0)
            return key;
        ctx.search = ctx.bounds;
        std::vector<utl_pos_sc> pts(64);
        mdb_rgn_ref_obj r{};
        r.obj.points = pts.data();
        if (mdb_rgn_line_first(&ctx, &r, static_cast<unsigned>(pts.size()), nullptr) == 0) {
            key.map_key = scope_.map_key;
            key.ref = r.obj.id;
            key.type = 0x18;
        }
        mdb_map_close(&ctx);
        return key;
    }

    utl_pos_sc at(char c) const {
        const auto p = map_.node(c);
        return {p.lat, p.lon};
    }

    // Code 9 from a position with a heading (0 north, a quarter turn east).
    int ahead(const utl_pos_sc &pos, std::int32_t heading, mdb_find_res *res) {
        static const std::uint16_t types[] = {0x20};
        list_ = mdb_find_list{};
        mdb_find_req09 req{&list_, 1, types, road_, heading, nullptr, nullptr};
        mdb_find_blk blk{};
        blk.scope = scope_;
        blk.pos = pos;
        mdb_obj_key_empty(res);
        return mdb_find_start(9, &blk, &req, res);
    }
    // One step of the exit list the find left: the exit reached.
    mdb_obj_id step(std::int32_t s) {
        static const std::uint16_t types[] = {0x20};
        std::uint32_t moved = 0xDEAD;
        mdb_find_step_pt_req req{&list_.set.anchor, s, &moved, 1, types, nullptr};
        mdb_find_blk blk{};
        mdb_find_res res{};
        EXPECT_EQ(mdb_find_start(0, &blk, &req, &res), 0);
        return res.ref;
    }

    scene::AsciiMap map_;
    scene::SceneMap built_;
    scene::Loaded loaded_;
    mdb_obj_key scope_{}, road_{};
    mdb_find_list list_{};
};

class ExitCluster : public ExitAhead {
protected:
    scene::AsciiMap drawn() const override { return junction(); }
};

constexpr std::int32_t kEast = 0x40000000, kWest = -0x40000000;

// Heading east from p the exit ahead is x, in the first ring, and the list goes on east to y.
TEST_F(ExitAhead, TheNearestExitAheadInTheFirstRing) {
    mdb_find_res res;
    ASSERT_EQ(ahead(at('p'), kEast, &res), 0);
    EXPECT_EQ(res.type, 8);
    EXPECT_EQ(res.ref, point(2));
    EXPECT_EQ(list_.win.w3 & MDB_FIND_EXITS_REVERSED, 0u);
    EXPECT_EQ(step(1), point(3));
}

// Heading west from q the exit ahead is y; the list's earlier exits lie ahead of the driver, so
// the list is turned round and a step forward goes on west to x.
TEST_F(ExitAhead, HeadingBackTurnsTheListRound) {
    mdb_find_res res;
    ASSERT_EQ(ahead(at('q'), kWest, &res), 0);
    EXPECT_EQ(res.ref, point(3));
    EXPECT_EQ(list_.win.w3 & MDB_FIND_EXITS_REVERSED, MDB_FIND_EXITS_REVERSED);
    EXPECT_EQ(step(1), point(2));
    // Heading west from p: w ahead, the list turned round too.
    ASSERT_EQ(ahead(at('p'), kWest, &res), 0);
    EXPECT_EQ(res.ref, point(1));
}

// 300 km north of the highway no ring up to 200 km holds an exit: the result stays empty.
TEST_F(ExitAhead, NothingWithinTwoHundredKilometres) {
    utl_pos_sc far = at('p');
    far.lat += 300 * 1000 * 107;
    mdb_find_res res;
    EXPECT_NE(ahead(far, kEast, &res), 0);
    EXPECT_EQ(res.map_key, 0u);
}

// Heading west from q the exit ahead is y. The list's next exit, x, is of y's junction (48 m) and
// ahead too, but the way is told by the exits 100 m or more away: z behind, v ahead: the list is
// turned round, and a step forward goes to v.
TEST_F(ExitCluster, TheWayIsToldBeyondTheJunction) {
    mdb_find_res res;
    ASSERT_EQ(ahead(at('q'), kWest, &res), 0);
    EXPECT_EQ(res.ref, point(2));
    EXPECT_EQ(list_.win.w3 & MDB_FIND_EXITS_REVERSED, MDB_FIND_EXITS_REVERSED);
    EXPECT_EQ(step(1), point(1));
}

} // namespace
