// Map matching of receiver fixes on a drawn map, one fix at a time as "MMP main" runs it: fixes
// a few metres beside a street are published on the street with the street's direction, the
// heading getter agrees with the position record, a parallel street is told apart, and fixes
// off every road or with matching switched off stay unmatched.
//
//      a-------b-------c         Main St: a b c     West Rd: a d    East Rd: c f
//      |               |         South St: d e f
//      |               |
//      d-------e-------f
//
//      g-------h                 Island Rd: g h

#include "FIL/fil_test_util.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "NAV/mmp_main.h"
#include "NAV/nav_int.h"
#include "NAV/nav_stub.h"
#include "TSK/tsk.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/numbered_street.h"
#include "support/scene/scene.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

namespace scene = tessel::scene;

constexpr double kMainPi = 3.14159265358979323846;
constexpr std::int32_t kEast = 0x40000000;
constexpr std::int32_t kWest = -0x40000000;
constexpr double kMainSemiPerMetre = 107.17318796639678;

std::uint32_t angle_diff(std::int32_t a, std::int32_t b) {
    const auto d =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
    return d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
}

class MmpMain : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        nav_stub_set(nullptr);
        load_maps();
        rx_.emplace();
        fix_.fix_type = 3;
        fix_.speed_valid = fix_.track_valid = fix_.pos_valid = true;
        fix_.epe = 4.0f;
        rx_->set(fix_);
        mmp_set_matching(true);
    }
    // The drawn map as the one detailed map.
    virtual void load_maps() {
        scene::SceneMap built = map_.build();
        built.listed.flags |= 1u << 14; // routable
        scene::load(device_, {}, {built}, &loaded_);
    }
    void TearDown() override {
        mmp_stop();
        mmp_set_matching(true);
        rx_.reset();
        mdb_init_glbl();
        FilTest::TearDown();
    }

    // One fix at p (moved north by metres), heading h, matched here or by the task.
    void fix_at(utl_pos_sc p, double north_m, std::int32_t h, float speed = 15.0f) {
        p.lat += static_cast<std::int32_t>(north_m * kMainSemiPerMetre);
        if (TCB *t = mmp_get_task()) {
            set_fix(p, h, speed);
            tsk_evnt_set(t, 0x100);
            const auto published = [&] {
                mmp_pos_rec rec{};
                mmp_get_position(&rec, false);
                return rec.fix.lat == p.lat && rec.fix.lon == p.lon && rec.matched == 1;
            };
            if (wait_for_idle_) {
                // Idle only once this fix is matched and published.
                EXPECT_TRUE(tessel::test::wait_until(mmp_main_idle));
                EXPECT_TRUE(published());
                return;
            }
            EXPECT_TRUE(tessel::test::wait_until(published));
            return;
        }
        set_fix(p, h, speed);
        mmp_match_fix();
    }
    void set_fix(utl_pos_sc p, std::int32_t h, float speed) {
        utl_pos_rad r{};
        utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
        fix_.pos = r;
        fix_.track = static_cast<float>(static_cast<double>(h) * kMainPi / 2147483648.0);
        fix_.speed = speed;
        rx_->set(fix_);
    }

    // Fixes every 15 m from one letter towards another, north_m beside the line between them.
    void drive(char from, char to, double north_m, std::int32_t h, int fixes) {
        const auto a = map_.node(from), b = map_.node(to);
        for (int i = 0; i < fixes; ++i) {
            const double t = (i + 1.0) / (fixes + 2.0);
            const utl_pos_sc p{static_cast<std::int32_t>(a.lat + t * (b.lat - a.lat)),
                               static_cast<std::int32_t>(a.lon + t * (b.lon - a.lon))};
            fix_at(p, north_m, h);
        }
    }

    // The matched road after a short drive 4 m beside a street.
    mmp_road_rec matched_after(char from, char to, std::int32_t h) {
        drive(from, to, 4.0, h, 4);
        mmp_road_rec rec{};
        EXPECT_TRUE(mmp_get_road(&rec, nullptr));
        return rec;
    }

    scene::AsciiMap map_ = scene::block_and_island(); // a derived fixture may draw another
    bool wait_for_idle_ = false;
    scene::Loaded loaded_;
    std::optional<tessel::test::FixStandin> rx_;
    tessel::test::ReceiverFix fix_{};
};

TEST_F(MmpMain, FixesBesideAStreetAreMatchedOntoItWithItsDirection) {
    struct Case {
        const char *name;
        char from, to;
        double north_m;
        std::int32_t heading;
    };
    const Case cases[] = {
        {"east along Main St, 8 m north", 'a', 'c', 8.0, kEast},
        {"west along Main St, 6 m south", 'c', 'a', -6.0, kWest},
        {"east along South St, 5 m south", 'd', 'f', -5.0, kEast},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mmp_stop();
        drive(c.from, c.to, c.north_m, c.heading, 6);
        mmp_pos_rec rec{};
        const std::uint8_t status = mmp_get_position(&rec, false);
        ASSERT_GE(status, MMP_ON_DETAIL_ROAD);
        EXPECT_EQ(rec.on_road, 1);
        EXPECT_EQ(rec.matched, 1);
        EXPECT_EQ(rec.road.lat, map_.node(c.from).lat) << "the point lies on the street";
        EXPECT_LT(angle_diff(rec.road_heading, c.heading), 0x01000000u);
        // The heading getter answers the record's own heading, so a track-up map settles.
        std::int32_t h = 0;
        EXPECT_EQ(mmp_get_heading(&h, false), status);
        EXPECT_EQ(h, rec.road_heading);
        mmp_road_rec road{};
        mdb_road_near near{};
        ASSERT_TRUE(mmp_get_road(&road, &near));
        EXPECT_NE(road.road, MMP_NONE);
        EXPECT_EQ(near.net_ref, road.road);
        EXPECT_NE(road.map_key, 0u);
        std::uint32_t key = 0, ref = 0;
        EXPECT_EQ(mmp_get_net_road(&key, &ref), status);
        EXPECT_EQ(ref, road.road);
        EXPECT_TRUE(mmp_matching_on());
    }
}

TEST_F(MmpMain, UnmatchedFixes) {
    struct Case {
        const char *name;
        bool matching;
        double north_m;
        float epe;
    };
    const Case cases[] = {
        {"matching switched off", false, 5.0, 4.0f},
        {"far from every road", true, 3000.0, 4.0f},
        {"no error estimate", true, 5.0, 1e25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mmp_stop();
        mmp_set_matching(c.matching);
        fix_.epe = c.epe;
        drive('a', 'c', c.north_m, kEast, 5);
        mmp_pos_rec rec{};
        EXPECT_EQ(mmp_get_position(&rec, false), MMP_OFF_ROAD);
        EXPECT_EQ(rec.on_road, 0);
        EXPECT_EQ(rec.road.lat, rec.fix.lat);
        EXPECT_EQ(rec.road.lon, rec.fix.lon);
        std::int32_t h = 0;
        EXPECT_EQ(mmp_get_heading(&h, false), 1);
        EXPECT_LT(angle_diff(h, kEast), 0x100u);
        EXPECT_EQ(mmp_get_status(), 0);
    }
}

TEST_F(MmpMain, TheTaskMatchesEachNewFix) {
    mmp_init();
    ASSERT_NE(mmp_get_task(), nullptr) << "started with the module";
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "waiting for the task to be idle" : "waiting for the record");
        wait_for_idle_ = idle;
        drive('a', 'c', 7.0, kEast, 6);
        mmp_pos_rec rec{};
        EXPECT_GE(mmp_get_position(&rec, false), MMP_ON_DETAIL_ROAD);
        EXPECT_EQ(rec.road.lat, map_.node('a').lat);
    }
    mmp_stop();
    EXPECT_TRUE(mmp_main_idle()) << "a task that does not run has nothing left to do";
    EXPECT_EQ(mmp_get_task(), nullptr);
    EXPECT_FALSE(mmp_matching_on()) << "nothing is published once the task stopped";
}

TEST_F(MmpMain, WithoutAFixNothingIsMatched) {
    fix_.fix_type = 1;
    fix_.pos_valid = false;
    rx_->set(fix_);
    mmp_match_fix();
    mmp_pos_rec rec{};
    EXPECT_EQ(mmp_get_position(&rec, false), MMP_NO_FIX);
    EXPECT_EQ(rec.fix_valid, 0);
}

// Roads meet where they share a routing node: Main St meets West Rd at a, not South St or the
// island's road.
TEST_F(MmpMain, RoadsMeetWhereTheyShareANode) {
    const auto road_of = [&](char from, char to, std::int32_t h) {
        return matched_after(from, to, h).road;
    };
    const std::uint32_t west = road_of('a', 'd', static_cast<std::int32_t>(0x80000000u));
    const std::uint32_t south = road_of('d', 'f', kEast);
    const std::uint32_t island = road_of('g', 'h', kEast);
    const std::uint32_t main = road_of('a', 'c', kEast);
    ASSERT_NE(main, MMP_NONE);
    EXPECT_TRUE(mmp_roads_meet(west, main));
    EXPECT_TRUE(mmp_roads_meet(main, west));
    EXPECT_FALSE(mmp_roads_meet(south, main));
    EXPECT_FALSE(mmp_roads_meet(island, main));
}

// The keys and the nearest-point record of the matched road while on it; empty keys and the fix
// off it; a clear (or a shutdown for another map set) forgets the published match.
TEST_F(MmpMain, KeysOfTheMatchedRoadAndClearing) {
    drive('a', 'c', 4.0, kEast, 4);
    mmp_road_rec road{};
    ASSERT_TRUE(mmp_get_road(&road, nullptr));
    mmp_pos_rec rec{};
    const std::uint8_t status = mmp_get_position(&rec, false);
    ASSERT_GE(status, MMP_ON_DETAIL_ROAD);
    mdb_obj_key net{}, line{};
    EXPECT_EQ(mmp_get_net_road_key(&net), status);
    EXPECT_EQ(net.type, 14);
    EXPECT_EQ(net.ref, road.road);
    EXPECT_EQ(net.map_key, road.map_key);
    EXPECT_EQ(mmp_get_road_key(&line), status);
    EXPECT_EQ(line.type, 13);
    EXPECT_EQ(line.ref, road.line);
    utl_pos_sc at{};
    mdb_obj_key key{};
    EXPECT_EQ(mmp_get_pos_semi(&at, false, &key), status);
    EXPECT_EQ(at.lat, rec.road.lat);
    EXPECT_TRUE(mdb_obj_key_same(key, net));
    mdb_road_near near{};
    EXPECT_EQ(mmp_get_road_pt(&near), status);
    EXPECT_EQ(near.net_ref, road.road);

    for (const auto forget : {&mmp_clear, &mmp_shutdown}) {
        drive('a', 'c', 4.0, kEast, 4);
        ASSERT_TRUE(mmp_get_road(&road, nullptr));
        forget();
        EXPECT_FALSE(mmp_get_road(&road, nullptr));
        EXPECT_EQ(mmp_get_net_road_key(&net), 0);
        EXPECT_EQ(net.ref, 0xFFFFFFFFu);
        EXPECT_EQ(mmp_get_pos_semi(&at, false, &key), 1) << "the receiver's fix, unmatched";
        EXPECT_EQ(key.ref, 0xFFFFFFFFu);
        EXPECT_EQ(mmp_get_road_pt(&near), 0);
    }
}

// The next exit ahead off highways: the named side road at the next junction ahead, found while
// exit tracking is on. East along Main St it is East Rd at c, west along it West Rd at a; on the
// island's road, which meets nothing, there is none; switched off, none is kept.
TEST_F(MmpMain, TheSideRoadAtTheNextJunctionAheadIsTheExit) {
    const auto line_of = [&](char from, char to, std::int32_t h) {
        return matched_after(from, to, h).line;
    };
    constexpr auto kSouth = static_cast<std::int32_t>(0x80000000u);
    const mdb_obj_id east_rd = line_of('c', 'f', kSouth);
    const mdb_obj_id west_rd = line_of('a', 'd', kSouth);
    ASSERT_NE(east_rd, west_rd);

    mmp_set_exit_track(true);
    struct Case {
        const char *name;
        char from, to;
        std::int32_t heading;
        bool found;
        mdb_obj_id exit;
    };
    const Case cases[] = {
        {"east along Main St", 'a', 'c', kEast, true, east_rd},
        {"west along Main St", 'c', 'a', kWest, true, west_rd},
        {"along the island's road", 'g', 'h', kEast, false, MMP_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mmp_stop();
        drive(c.from, c.to, 5.0, c.heading, 8);
        mdb_obj_key key{};
        ASSERT_EQ(mmp_get_exit_key(&key), c.found);
        if (c.found) {
            EXPECT_EQ(key.type, 13);
            EXPECT_EQ(key.ref, c.exit);
        } else {
            EXPECT_EQ(key.ref, 0xFFFFFFFFu);
        }
    }
    mmp_set_exit_track(false);
    mdb_obj_key key{};
    EXPECT_FALSE(mmp_get_exit_key(&key));
    drive('a', 'c', 5.0, kEast, 4);
    EXPECT_FALSE(mmp_get_exit_key(&key)) << "not tracked while off";
}

// A highway (line type 1) whose map lists no exits, with a named road leaving it at b.
class MmpHighway : public MmpMain {
protected:
    MmpHighway() {
        map_ = scene::AsciiMap{};
        map_.drawing = {"a-------b-------c", "        |", "        |", "        d"};
        map_.node_marks = true;
        map_.roads = {{"abc", "I-1", 0x01}, {"bd", "Exit Rd"}};
    }
};

// Where the exit search finds no exit of the highway, the road leaving it at the next junction
// ahead is the exit, as off highways; a junction within the highway's look-ahead (4 s of travel)
// counts as passed, and past it there is none.
TEST_F(MmpHighway, WithoutExitsTheBranchAheadIsTheExit) {
    const mdb_obj_id exit_rd = matched_after('b', 'd', static_cast<std::int32_t>(0x80000000u)).line;
    mmp_stop();
    mmp_set_exit_track(true);
    drive('a', 'b', 5.0, kEast, 4); // the last fix 100 m before b at 15 m/s
    mdb_obj_key key{};
    ASSERT_TRUE(mmp_get_exit_key(&key));
    EXPECT_EQ(key.type, 13);
    EXPECT_EQ(key.ref, exit_rd);
    drive('a', 'b', 5.0, kEast, 8); // the last fix 61 m before b
    EXPECT_FALSE(mmp_get_exit_key(&key)) << "within the look-ahead";
    drive('b', 'c', 5.0, kEast, 8);
    EXPECT_FALSE(mmp_get_exit_key(&key)) << "no junction ahead";
    mmp_set_exit_track(false);
}

// A street leaving Main St at b under Main St's own name: no exit of it.
class MmpSameName : public MmpMain {
protected:
    MmpSameName() {
        map_ = scene::AsciiMap{};
        map_.drawing = {"a-------b-------c", "        |", "        |", "        d"};
        map_.node_marks = true;
        map_.roads = {{"abc", "Main St"}, {"bd", "Main St"}};
    }
};

TEST_F(MmpSameName, ARoadOfTheSameNameIsNoExit) {
    mmp_set_exit_track(true);
    drive('a', 'b', 5.0, kEast, 4);
    mmp_pos_rec rec{};
    ASSERT_GE(mmp_get_position(&rec, false), MMP_ON_DETAIL_ROAD);
    mdb_obj_key key{};
    EXPECT_FALSE(mmp_get_exit_key(&key));
    mmp_set_exit_track(false);
}

// A detailed map listed for its streets west of b only, as a map compiled in tiles lists its tile
// while a street runs on beyond it, over a base map of the same streets.
class MmpTileEdge : public MmpMain {
protected:
    void load_maps() override {
        scene::SceneMap detail = map_.build();
        detail.listed.flags |= 1u << 14; // routable
        detail.listed.east = map_.node('b').lon;
        scene::SceneMap base = map_.build("00BA5E00", 0x00BA5E00);
        base.listed.flags |= 1u << 14;
        base.listed.prod_kind = 1;
        base.listed.prod_code = 0;
        scene::load(device_, {base}, {detail}, &loaded_);
    }
};

// Driving east along Main St on past the part the detailed map is listed for: the vehicle stays
// on the detailed map's street (only the base map is listed there).
TEST_F(MmpTileEdge, AStreetRunningOnBeyondItsMapsListedPartStaysMatchedInIt) {
    const std::uint32_t detail_key = 0x00A5C100;
    drive('a', 'b', 4.0, kEast, 4);
    mmp_road_rec road{};
    mmp_pos_rec rec{};
    ASSERT_EQ(mmp_get_position(&rec, false), MMP_ON_DETAIL_ROAD);
    ASSERT_TRUE(mmp_get_road(&road, nullptr));
    EXPECT_EQ(road.map_key, detail_key);
    const auto b = map_.node('b'), c = map_.node('c');
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const double t = i / 6.0;
        fix_at({static_cast<std::int32_t>(b.lat + t * (c.lat - b.lat)),
                static_cast<std::int32_t>(b.lon + t * (c.lon - b.lon))},
               4.0, kEast);
        EXPECT_EQ(mmp_get_position(&rec, false), MMP_ON_DETAIL_ROAD);
        EXPECT_TRUE(mmp_get_road(&road, nullptr));
        EXPECT_EQ(road.map_key, detail_key);
    }
}

// The address at the matched point of a numbered street, kept while road information is on:
// driving east (the street's direction) the odd numbers lie on the left, driving west on the
// right.
class MmpAddress : public fil_test::FilTest {
protected:
    void SetUp() override {
        FilTest::SetUp();
        nav_stub_set(nullptr);
        town_.emplace(device_);
    }
    void TearDown() override {
        mmp_set_road_info(false);
        mmp_stop();
        town_->rx.reset();
        mdb_init_glbl();
        FilTest::TearDown();
    }
    void drive(std::int32_t heading) { town_->drive(heading); }
    std::optional<scene::NumberedStreet> town_;
};

TEST_F(MmpAddress, SidesOfTheStreetByTheDirectionOfTravel) {
    mmp_addr_side left, right;
    drive(kEast);
    mmp_pos_rec rec{};
    const std::uint8_t status = mmp_get_position(&rec, false);
    ASSERT_GE(status, MMP_ON_DETAIL_ROAD);
    EXPECT_EQ(mmp_get_record(false, &left, &right), 0) << "road information is off";
    EXPECT_EQ(left.number, 0u);

    mmp_set_road_info(true);
    drive(kEast);
    ASSERT_EQ(mmp_get_record(true, &left, &right), status);
    EXPECT_EQ(left.number % 2, 1u);
    EXPECT_EQ(right.number % 2, 0u);
    EXPECT_GT(right.number, 0u);
    EXPECT_LE(right.number, 120u);
    EXPECT_EQ(left.key.type, 1);
    EXPECT_EQ(right.key.type, 1);
    EXPECT_FALSE(mdb_obj_key_same(left.key, right.key));
    mmp_addr_side plain_left, plain_right;
    ASSERT_EQ(mmp_get_record(false, &plain_left, &plain_right), status);
    EXPECT_EQ(plain_left.number, left.number);
    EXPECT_EQ(plain_left.key.ref, 0xFFFFFFFFu) << "no keys asked for";

    drive(kWest);
    ASSERT_EQ(mmp_get_record(false, &left, &right), status);
    EXPECT_EQ(left.number % 2, 0u);
    EXPECT_GT(left.number, 0u);
    EXPECT_EQ(right.number % 2, 1u);
}

// A key for searches near the vehicle: the address left of travel on the matched street, also
// with road information off (from the roads the fix was matched against); beside the street but
// too far for a match, from the roads collected again around the fix; none far from every road.
TEST_F(MmpAddress, AKeyForSearchesNearTheVehicle) {
    mdb_obj_key key{};
    EXPECT_FALSE(mmp_get_here_key(&key)) << "nothing matched yet";
    EXPECT_EQ(key.ref, 0xFFFFFFFFu);

    mmp_set_road_info(true);
    drive(kEast);
    mmp_addr_side left, right;
    ASSERT_GE(mmp_get_record(true, &left, &right), MMP_ON_DETAIL_ROAD);
    ASSERT_TRUE(mmp_get_here_key(&key));
    EXPECT_TRUE(mdb_obj_key_same(key, left.key));

    mmp_set_road_info(false);
    drive(kEast);
    mdb_obj_key held{};
    ASSERT_TRUE(mmp_get_here_key(&held));
    // The same street's address; the point is the nearest to the fix rather than the road point.
    EXPECT_EQ(held.type, 1);
    EXPECT_EQ(held.map_key, left.key.map_key);
    EXPECT_EQ(held.ref, left.key.ref);

    const auto fix_north = [&](double metres) {
        const utl_pos_sc &street = town_->street;
        town_->match_at(
            {static_cast<std::int32_t>(street.lat + metres * kMainSemiPerMetre), street.lon});
    };
    fix_north(200.0);
    mmp_pos_rec rec{};
    ASSERT_EQ(mmp_get_position(&rec, false), MMP_OFF_ROAD);
    mdb_obj_key near{};
    ASSERT_TRUE(mmp_get_here_key(&near));
    EXPECT_EQ(near.type, 1);
    EXPECT_EQ(near.map_key, key.map_key);

    fix_north(5000.0);
    EXPECT_FALSE(mmp_get_here_key(&near));
    EXPECT_EQ(near.ref, 0xFFFFFFFFu);
}

} // namespace
