// Turn and junction penalties: angle buckets for both sides of traffic, the class, one-way,
// base-map and flag rules, U-turns made of two turns, and junction delays.

#include "RTE/rte_srch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

class Turns : public ::testing::Test {
protected:
    void SetUp() override {
        mdb_rte_prm_dflt(&prm_);
        prm_.fastest = 1;
        prm_.turn_factor = 3;
        std::memset(&s_, 0, sizeof s_);
        s_.prm = &prm_;
        for (unsigned c = 0; c < 8; ++c)
            s_.speed[c] = (mdb_rte_class_speed(&prm_, c) + 5) / 10;
        std::memset(&right_, 0, sizeof right_);
        right_.key = 1;
        left_ = right_;
        left_.key = 2;
        left_.nod.flags = 0x100;
    }

    mdb_rte_prm prm_{};
    mdb_rte_srch s_{};
    mdb_rte_map_ent right_{}, left_{};
};

TEST_F(Turns, BucketsBySideOfTraffic) {
    struct Case {
        const char *what;
        std::uint8_t in_class, out_class, in_rc, out_rc, out_bearing;
        bool left, oneway, reverse, fastest;
        std::uint32_t pen;
        bool uturn;
    };
    // v = average speed class; major turns with an arriving road class above 0 are v x t x 3.
    const Case cases[] = {
        {"45 degrees is free", 3, 3, 1, 1, 32, false, false, false, true, 0, false},
        {"first bucket at 33", 3, 3, 1, 1, 33, false, false, false, true, 9, false},
        {"right turn, right-hand", 3, 3, 1, 1, 64, false, false, false, true, 18, false},
        {"right turn, left-hand: across", 3, 3, 1, 1, 64, true, false, false, true, 36, false},
        {"sharp left, right-hand: across", 3, 3, 1, 1, 160, false, false, false, true, 72, false},
        {"across from a one-way: 3/4", 3, 3, 1, 1, 160, false, true, false, true, 54, false},
        {"sharp left, left-hand", 3, 3, 1, 1, 160, true, false, false, true, 36, false},
        {"U-turn", 3, 3, 1, 1, 128, false, false, false, true, 180, true},
        {"minor roads take the first value", 1, 1, 0, 0, 90, false, false, false, true, 6, false},
        {"major class on minor roads: 3/4 in time", 3, 3, 0, 0, 90, false, false, false, true, 27,
         false},
        {"the same in distance: 1/4 of v x t x 3 x speed", 3, 3, 0, 0, 90, false, false, false,
         false, 3 * 4 * 3 * 16 / 4, false},
        {"across never below 1", 0, 1, 1, 1, 160, false, false, false, true, 1, false},
        {"backward front: the turn walked back", 3, 3, 1, 1, 192, false, false, true, true, 18,
         false},
    };
    for (const Case &c : cases) {
        prm_.fastest = c.fastest;
        mdb_rte_turn_arg t{};
        t.in_class = c.in_class;
        t.out_class = c.out_class;
        t.in_road_class = c.in_rc;
        t.out_road_class = c.out_rc;
        t.in_bearing = 0;
        t.out_bearing = c.out_bearing;
        t.in_oneway = c.oneway;
        t.reverse = c.reverse;
        bool u = !c.uturn;
        EXPECT_EQ(mdb_rte_turn_pen(&s_, c.left ? &left_ : &right_, &t, &u), c.pen) << c.what;
        EXPECT_EQ(u, c.uturn) << c.what;
    }
}

TEST_F(Turns, FlagsBaseMapAndWeight) {
    mdb_rte_turn_arg t{};
    t.in_class = t.out_class = 3;
    t.in_road_class = t.out_road_class = 1;
    t.in_bearing = 10;
    t.out_bearing = 74; // a right turn: 18
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &right_, &t, nullptr), 18u);
    t.out_flag3 = true;
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &right_, &t, nullptr), 9u) << "one flag halves";
    t.in_flag3 = true;
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &right_, &t, nullptr), 0u) << "both flags: free";
    t.in_flag3 = t.out_flag3 = false;
    s_.base = &right_;
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &right_, &t, nullptr), 9u) << "the base map halves";
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &left_, &t, nullptr), 36u);
    s_.base = nullptr;
    prm_.travel_mode = 6;
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &right_, &t, nullptr), 72u);
    prm_.travel_mode = 0;
    prm_.turn_factor = 0;
    EXPECT_EQ(mdb_rte_turn_pen(&s_, &right_, &t, nullptr), 2u) << "weight 0: the bare bucket";
}

TEST(TurnPairs, TwoTurnsAcrossTrafficMakeAUTurn) {
    struct Case {
        std::uint8_t turn, previous;
        bool left_hand, uturn;
    };
    const Case cases[] = {
        {192, 192, false, true},                            // two left turns, right-hand traffic
        {192, 192, true, false},                            // the same where traffic keeps left
        {64, 64, true, true},                               // two right turns, left-hand traffic
        {64, 64, false, false},   {176, 208, false, true},  // band edges
        {175, 209, false, false}, {208, 208, false, false}, // sum 160: no U-turn
    };
    for (const Case &c : cases)
        EXPECT_EQ(mdb_rte_uturn_pair(c.turn, c.previous, c.left_hand), c.uturn)
            << int{c.turn} << " " << int{c.previous} << " " << c.left_hand;
}

TEST_F(Turns, JunctionDelays) {
    prm_.jct_rule = 2;
    prm_.jct_unit = 5;
    auto link = [](std::uint8_t bearing, unsigned speed, unsigned road_class, bool oneway) {
        mdb_rte_link_rec l{};
        l.bearing = bearing;
        l.flags = (speed << 14) | (road_class << 28) | (oneway ? MDB_LINK_ONEWAY_FWD : 0);
        return l;
    };
    // Straight on from bearing 0: a single one-way side road between minor roads is halved
    // three times, rounding up: 10 -> 5 -> 3 -> 2.
    mdb_rte_link_rec one[] = {link(0, 2, 0, false), link(128, 2, 0, false), link(64, 2, 0, true)};
    EXPECT_EQ(mdb_rte_jct_count(&s_, one, 3, 0, 0, 2, 0, false), 2u);
    one[2] = link(64, 2, 0, false);
    EXPECT_EQ(mdb_rte_jct_count(&s_, one, 3, 0, 0, 2, 0, false), 3u) << "two-way: twice";
    one[2] = link(64, 1, 0, false);
    EXPECT_EQ(mdb_rte_jct_count(&s_, one, 3, 0, 0, 2, 0, false), 0u) << "below jct_rule";
    one[2] = link(100, 4, 0, false);
    EXPECT_EQ(mdb_rte_jct_count(&s_, one, 3, 0, 0, 2, 0, false), 0u) << "not at a side";
    // A side road counts where it lies 48..80 or 176..208 from the way in or the way out (here a
    // turn from 0 onto 32), and not where it is either of them.
    struct Side {
        std::uint8_t bearing;
        bool counted;
    };
    const Side sides[] = {{47, false},  {48, true},   {80, true},  {81, true},  {112, true},
                          {113, false}, {175, false}, {176, true}, {208, true}, {240, true},
                          {241, false}, {0, false},   {32, false}, {20, false}, {128, false}};
    for (const Side &c : sides) {
        one[2] = link(c.bearing, 2, 0, false);
        EXPECT_EQ(mdb_rte_jct_count(&s_, one, 3, 0, 32, 2, 0, false), c.counted ? 3u : 0u)
            << int{c.bearing};
    }
    const mdb_rte_link_rec out[] = {link(0, 2, 0, false), link(64, 2, 0, false)};
    EXPECT_EQ(mdb_rte_jct_count(&s_, out, 2, 0, 64, 2, 0, false), 0u) << "the way out itself";
    // Two side roads of a higher class onto a major road: 4 x 5 + 5 + (2 - 1 + 1) x 5 = 35.
    mdb_rte_link_rec two[] = {link(64, 4, 2, false), link(192, 3, 1, false)};
    EXPECT_EQ(mdb_rte_jct_count(&s_, two, 2, 0, 0, 3, 1, false), 35u);
    prm_.fastest = 0;
    EXPECT_EQ(mdb_rte_jct_count(&s_, two, 2, 0, 0, 3, 1, false), 35u * s_.speed[4])
        << "distance mode: times the side road's speed";
}

} // namespace
