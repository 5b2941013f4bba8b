// Junctions and maneuver codes: the junction record of drawn nodes (links given by road,
// direction and bearing), the codes that the classification gives at them, roundabout exits,
// and the passes that drop keeps before turns and join two short turns into a U-turn.

#include "RTE/rte_jct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

// The tables below fill this by position, so the order of the members matters: {3, true, 250, 3,
// 1, true} sets the speed and the class just to reach `barred`.
struct Link {
    std::uint32_t road;
    bool dir;
    std::uint8_t bearing;
    std::uint8_t speed = 3, road_class = 1;
    bool barred = false;
};

// Turns the drawn links into link records. The order is kept, so a test can index the result by
// the position in its own list.
std::vector<mdb_rte_link_rec> links_of(const std::vector<Link> &ls) {
    std::vector<mdb_rte_link_rec> out;
    for (const Link &l : ls) {
        mdb_rte_link_rec r{};
        // Targets are numbered by position from 100, which makes them distinct: the second link
        // gets 101 and the third 102. The test of equal bearings relies on these numbers as its
        // keys.
        r.target = 100 + static_cast<std::uint32_t>(out.size());
        r.road = l.road;
        r.bearing = l.bearing;
        // Direction and bar are single bits; the speed is shifted to start at bit 14 and the road
        // class at bit 28. The casts widen the bytes to unsigned first, so the shifts are done on
        // 32 unsigned bits.
        r.flags = (l.dir ? MDB_LINK_DIR : 0) | (l.barred ? MDB_LINK_ONEWAY_REV : 0) |
                  static_cast<std::uint32_t>(l.speed) << 14 |
                  static_cast<std::uint32_t>(l.road_class) << 28;
        out.push_back(r);
    }
    return out;
}

// Roads 1-9 ordinary, 10-19 ramps, 20-29 roundabouts, 30-39 ferries.
std::uint8_t kind_of_road(std::uint32_t road) {
    if (road >= 10 && road < 20)
        return MDB_KIND_RAMP;
    if (road >= 20 && road < 30)
        return MDB_KIND_RBT;
    if (road >= 30 && road < 40)
        return MDB_KIND_FERRY;
    return MDB_KIND_ROAD;
}
// The callback that gives the junction code the kind of a link. It needs the road number alone,
// hence the unused second argument and the null that `analyse` passes for it.
std::uint8_t link_kind(const mdb_rte_link_rec *l, void *) {
    return kind_of_road(l->road);
}

// A node: the arrival comes in on road `in` (its link back points south, bearing 128, so the
// heading is north) and leaves on `out` along its link with direction bit set.
struct Node {
    std::vector<Link> links;
    // Cases that draw only links go from road 1 to road 2; others name their roads after the link
    // list.
    std::uint32_t in = 1, out = 2;
    bool marked = false;
};

// The turn: the departure's bearing minus the heading (north without a link back).
std::uint8_t angle_of(const Node &n) {
    // Bearings are bytes with 256 units to the circle. Both start at 0, so a node without a link
    // back is taken as entered heading north.
    std::uint8_t dep_b = 0, heading = 0;
    for (const Link &l : n.links) {
        // The direction bit is tested as well as the road, because a road can both arrive and
        // depart. Going round a roundabout on road 21, the link with the bit clear is the way back
        // and the one with it set is the departure.
        if (l.road == n.out && l.dir)
            dep_b = l.bearing;
        if (l.road == n.in && !l.dir)
            heading = static_cast<std::uint8_t>(l.bearing - 128);
    }
    // The subtraction is done in int, and the cast wraps it back into the circle. A link back at
    // 200 gives heading 72; leaving at 40 then gives -32, stored as 224, a turn of 32 units to the
    // left.
    return static_cast<std::uint8_t>(dep_b - heading);
}

// Builds the links and the way through the node from one drawing, so that roads, kinds and angle
// agree, and returns the junction record. The two optional outputs tell whether the arriving road
// ends here and whether the departing road starts here.
mdb_rte_jct_rec analyse(const Node &n, bool *in_ends = nullptr, bool *out_starts = nullptr) {
    const std::vector<mdb_rte_link_rec> ls = links_of(n.links);
    mdb_rte_jct_way way{};
    way.angle = angle_of(n);
    way.in_road = n.in;
    way.in_dir = true; // the link back has the bit clear
    way.in_kind = kind_of_road(n.in);
    way.out_road = n.out;
    way.out_dir = true;
    way.out_kind = kind_of_road(n.out);
    way.marked = n.marked;
    mdb_rte_jct_rec j{};
    // Locals take the two results, so the junction code gets valid pointers even when the caller
    // passes none.
    bool a = false, b = false;
    mdb_rte_jct_links(ls.data(), static_cast<unsigned>(ls.size()), &way, link_kind, nullptr, &j, &a,
                      &b);
    if (in_ends)
        *in_ends = a;
    if (out_starts)
        *out_starts = b;
    return j;
}

TEST(Junction, RecordsOfDrawnNodes) {
    struct Case {
        const char *what;
        Node node;
        // `others` counts the departure but not the link back: the crossing has four links and 3
        // others. `left` and `right` are the sides on which the competing links lie as seen from
        // the departure, not from the heading.
        std::uint8_t others, straightish, competing, competing_ramps, left, right, on, ties;
        bool dep_nearest, no_other, all_ramps;
    };
    // The roundabout case shows the difference in sides. The link back at 192 gives heading 64, so
    // the continuation at 40 is 24 left of the heading and the departure at 240 is 80 left of it;
    // the continuation therefore lies right of the departure. In the fork, 244 and 12 are both 12
    // off north, which makes the one tie, and the departure still counts as nearest.
    const Case cases[] = {
        {"crossing, straight on: side roads within 80 count as straight-ish",
         {{{1, false, 128}, {2, true, 0}, {3, true, 64}, {4, true, 192}}},
         3,
         3,
         0,
         0,
         0,
         0,
         0,
         0,
         true,
         false,
         false},
        {"a barred link is no alternative",
         {{{1, false, 128}, {2, true, 0}, {3, true, 250, 3, 1, true}}},
         1,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         true,
         true,
         false},
        {"fork: the other branch competes on the left, equally straight",
         {{{1, false, 128}, {3, true, 244}, {2, true, 12}}},
         2,
         2,
         1,
         0,
         1,
         0,
         0,
         1,
         true,
         false,
         false},
        {"onto a ramp: the road on ahead competes inside the ramp window",
         {{{1, false, 128}, {1, true, 0}, {12, true, 28}}, 1, 12},
         2,
         2,
         1,
         0,
         1,
         0,
         0,
         0,
         false,
         false,
         false},
        {"among ramps a near ramp off the heading is counted after all",
         {{{11, false, 128}, {12, true, 80}, {13, true, 30}}, 11, 12},
         2,
         2,
         1,
         1,
         1,
         0,
         0,
         0,
         false,
         false,
         true},
        {"leaving a roundabout: its own continuation competes on the right",
         {{{21, false, 192}, {21, true, 40}, {2, true, 240}}, 21, 2},
         2,
         2,
         1,
         0,
         0,
         1,
         0,
         0,
         false,
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const mdb_rte_jct_rec j = analyse(c.node);
        // Holds for the whole table because each node draws the arriving road's link with the
        // direction bit clear.
        EXPECT_EQ(j.arrival_found, 1);
        EXPECT_EQ(j.others, c.others);
        EXPECT_EQ(j.straightish, c.straightish);
        EXPECT_EQ(j.competing, c.competing);
        EXPECT_EQ(j.competing_ramps, c.competing_ramps);
        EXPECT_EQ(j.cmp_left, c.left);
        EXPECT_EQ(j.cmp_right, c.right);
        EXPECT_EQ(j.cmp_on, c.on);
        EXPECT_EQ(j.ties, c.ties);
        EXPECT_EQ(j.dep_nearest != 0, c.dep_nearest);
        EXPECT_EQ(j.no_other != 0, c.no_other);
        EXPECT_EQ(j.all_ramps != 0, c.all_ramps);
        // The link back and barred links are included here: the barred case has 3 links but 1 in
        // `others`.
        EXPECT_EQ(j.link_count, c.node.links.size());
    }
}

TEST(Junction, EndsOfRoadsAndAMissingArrival) {
    bool in_ends = false, out_starts = false;
    // Road 1 goes on beyond the node; road 2 starts here.
    analyse({{{1, false, 128}, {1, true, 0}, {2, true, 64}}, 1, 2}, &in_ends, &out_starts);
    EXPECT_FALSE(in_ends);
    EXPECT_TRUE(out_starts);
    // No link back along the arriving road: the heading follows from the turn (64 on a link of
    // bearing 64: north), so the road on ahead is straight ahead.
    const mdb_rte_jct_rec j = analyse({{{2, true, 64}, {3, true, 0}}, 1, 2}, &in_ends, &out_starts);
    EXPECT_EQ(j.arrival_found, 0);
    EXPECT_EQ(j.nearest_found, 1);
    // The heading works out as 64 - 64 = 0, so road 3 at bearing 0 deviates by nothing while the
    // departure deviates by 64.
    EXPECT_EQ(j.nearest.road, 3u);
    // `analyse` overwrites both flags on each call that passes them, so this is the result of the
    // second call and not a leftover of the first.
    EXPECT_TRUE(out_starts);
    // No departure link at all: nothing is counted.
    const mdb_rte_jct_rec none = analyse({{{1, false, 128}, {3, true, 0}}, 1, 2});
    EXPECT_EQ(none.nearest_found, 0);
    EXPECT_EQ(none.others, 0);
    // Half a circle is the largest deviation there can be, and it is what remains when no link has
    // been measured.
    EXPECT_EQ(none.min_dev, 128);
}

// Two links with the same bearing have no left and right between them. The split moves the first
// by one unit, to the side given by the bearings towards the two targets.
TEST(Junction, EqualBearingsToldApartTowardsTheirTargets) {
    struct Case {
        std::uint8_t aim_first, aim_second, first_after;
    };
    // The second target at most half a circle clockwise of the first: the first moves left.
    const Case cases[] = {{10, 20, 49}, {20, 10, 51}, {250, 5, 49}, {0, 128, 49}, {0, 129, 51}};
    // The difference is taken clockwise round the circle: from 250 to 5 is 11, so the first link
    // moves left to 49, while from 20 to 10 is 246, more than 128, so it moves right to 51. The
    // last two cases sit on either side of exactly half a circle.
    for (const Case &c : cases) {
        // Road 1 has a bearing of its own and must come through unchanged.
        std::vector<mdb_rte_link_rec> ls = links_of({{1, true, 7}, {2, true, 50}, {3, true, 50}});
        std::map<std::uint32_t, std::uint8_t> aims = {{101, c.aim_first}, {102, c.aim_second}};
        mdb_rte_jct_split_bearings(
            ls.data(), 3,
            [](const mdb_rte_link_rec *l, void *arg) {
                // The aims arrive through the argument pointer because the lambda captures
                // nothing. The keys are the targets 101 and 102 that `links_of` gives to the
                // second and third link.
                return (*static_cast<std::map<std::uint32_t, std::uint8_t> *>(arg))[l->target];
            },
            &aims);
        EXPECT_EQ(ls[1].bearing, c.first_after) << int(c.aim_first) << " " << int(c.aim_second);
        EXPECT_EQ(ls[2].bearing, 50);
        EXPECT_EQ(ls[0].bearing, 7);
    }
}

TEST(TurnClassify, BucketsOfAngles) {
    // The angles sit on both sides of each boundary. Bucket 0 spans the wrap from 241 to 15,
    // bucket 4 is 128 alone, and the left mirrors the right: angle 96 gives 2 and 256 - 96 = 160
    // gives 6.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {0, 0},   {15, 0},  {16, 1},  {31, 1},  {32, 2},  {96, 2},  {97, 3},  {127, 3},
        {128, 4}, {129, 5}, {159, 5}, {160, 6}, {224, 6}, {225, 7}, {240, 7}, {241, 0}};
    for (auto [angle, bucket] : cases)
        EXPECT_EQ(mdb_rte_turn_bucket(angle), bucket) << int(angle);
}

// The code at drawn nodes; names: road 1 and 2 share a name unless `names_differ`.
TEST(TurnClassify, CodesAtDrawnJunctions) {
    struct Case {
        const char *what;
        Node node;
        std::uint8_t code;
        bool names_differ = false, base = false;
        std::uint8_t in_speed = 3, out_speed = 3;
    };
    // Leaving a roundabout, the code follows the side of the ring's continuation and not the turn
    // itself. With heading 64, the departure at 40 bears 24 to the left, yet the ring at 230 lies
    // further left still, so the code is the one for leaving on the right. The forks work alike:
    // the branch at 8 is keep right because its rival at 244 lies to its left.
    const Case cases[] = {
        {"straight on over a crossing", {{{1, false, 128}, {2, true, 0}, {3, true, 64}}}, 0},
        {"right turn at a crossing",
         {{{1, false, 128}, {2, true, 64}, {3, true, 0}}},
         MDB_MAN_RIGHT,
         true},
        {"A = 100, the same name: U-turn", {{{1, false, 128}, {2, true, 100}}}, MDB_MAN_UTURN},
        {"A = 100, another name: sharp right",
         {{{1, false, 128}, {2, true, 100}}},
         MDB_MAN_SHARP_RIGHT,
         true},
        {"the same name round a bend with no side road", {{{1, false, 128}, {2, true, 80}}}, 0},
        {"fork, taking the right branch: keep right",
         {{{1, false, 128}, {3, true, 244}, {2, true, 8}}},
         MDB_MAN_KEEP_RIGHT,
         true},
        {"the same in the base map: bear right",
         {{{1, false, 128}, {3, true, 244}, {2, true, 8}}},
         MDB_MAN_BEAR_RIGHT,
         true,
         true},
        {"fork, taking the left branch: keep left",
         {{{1, false, 128}, {3, true, 12}, {2, true, 248}}},
         MDB_MAN_KEEP_LEFT,
         true},
        {"a marked turn with a road on the right: keep left",
         {{{1, false, 128}, {3, true, 40}, {2, true, 0}}, 1, 2, true},
         MDB_MAN_KEEP_LEFT,
         true},
        {"onto a ramp leaving the road ahead",
         {{{1, false, 128}, {1, true, 0}, {12, true, 28}}, 1, 12},
         MDB_MAN_ONTO_RAMP,
         true},
        {"onto the only way on, a ramp", {{{1, false, 128}, {12, true, 8}}, 1, 12}, 0, true},
        {"off a ramp joining a road",
         {{{11, false, 128}, {2, true, 8}, {2, false, 160}}, 11, 2},
         MDB_MAN_OFF_RAMP,
         true},
        {"ramp forking into ramps both ways",
         {{{11, false, 128}, {12, true, 0}, {13, true, 240}, {14, true, 16}}, 11, 12},
         MDB_MAN_RAMP_FORK,
         true},
        {"ramp with a competing ramp only on the left: keep right",
         {{{11, false, 128}, {12, true, 8}, {13, true, 244}}, 11, 12},
         MDB_MAN_KEEP_RIGHT,
         true},
        {"board a ferry", {{{1, false, 128}, {31, true, 0}}, 1, 31}, MDB_MAN_FERRY_ON, true},
        {"leave a ferry", {{{31, false, 128}, {2, true, 0}}, 31, 2}, MDB_MAN_FERRY_OFF, true},
        {"ferry to ferry", {{{31, false, 128}, {32, true, 0}}, 31, 32}, 0, true},
        {"enter a roundabout", {{{1, false, 128}, {21, true, 64}}, 1, 21}, MDB_MAN_RBT_ENTER, true},
        {"round a roundabout", {{{21, false, 200}, {21, true, 40}, {2, true, 100}}, 21, 21}, 0},
        {"leave a roundabout, its links on the left",
         {{{21, false, 192}, {2, true, 40}, {21, true, 230}}, 21, 2},
         MDB_MAN_RBT_LEAVE_R,
         true},
        {"leave a roundabout that goes on to the right",
         {{{21, false, 192}, {21, true, 40}, {2, true, 240}}, 21, 2},
         MDB_MAN_RBT_LEAVE_L,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record and the turn input come from the same node, so the angle and the kinds seen
        // by the classification match the links that were counted.
        const mdb_rte_jct_rec j = analyse(c.node);
        mdb_rte_turn_in t{};
        t.angle = angle_of(c.node);
        t.in_kind = kind_of_road(c.node.in);
        t.out_kind = kind_of_road(c.node.out);
        t.in_name = 7;
        // The numbers merely stand for names; equal numbers mean the road keeps its name.
        t.out_name = c.names_differ ? 8 : 7;
        t.in_speed = c.in_speed;
        t.out_speed = c.out_speed;
        // The same class that `Link` gives by default, so the way and its links agree.
        t.in_class = t.out_class = 1;
        t.base = c.base;
        EXPECT_EQ(mdb_rte_turn_classify(&t, &j), c.code);
    }
}

// The result packs two things into a byte: the code in the low six bits and, in the top two, the
// exits passed, which is the exit's number less one.
TEST(TurnClassify, RoundaboutExitsPassed) {
    struct Case {
        std::uint8_t code;
        unsigned right, left;
        std::uint8_t byte;
    };
    // Two bits hold 0 to 3, so four to seven passed exits switch to a second code, 18 on the right
    // and 19 on the left, and the bits count on from four. The sixth exit on the left has five
    // passed: 5 - 4 = 1, giving 19 | 1 << 6 = 83. The shift binds tighter than the or.
    const Case cases[] = {
        {15, 3, 0, 15 | 2 << 6}, // the third exit on the right: two passed
        {15, 1, 0, 15},          // the first
        {15, 5, 0, 18 | 0 << 6}, // the fifth: four passed
        {15, 8, 0, 18 | 3 << 6}, // the eighth: seven passed
        {15, 9, 0, 2},           // the ninth: a plain right turn
        {16, 9, 9, 6},           // and on the left a left turn
        {16, 2, 0, 15 | 1 << 6}, // counted on the right after all
        {15, 0, 6, 19 | 1 << 6}, // counted on the left after all
        {15, 0, 0, 15},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mdb_rte_rbt_code(c.code, c.right, c.left), c.byte)
            << int(c.code) << " " << c.right << " " << c.left;
}

// A route segment as drawn: the maneuver code, the length in metres and the turn angle in 256ths
// of a circle.
struct Seg {
    std::uint8_t code;
    std::uint32_t length;
    std::uint8_t angle = 0;
};

std::vector<mdb_rte_seg> segs_of(const std::vector<Seg> &ss) {
    std::vector<mdb_rte_seg> out;
    for (const Seg &s : ss) {
        mdb_rte_seg g{};
        g.man = s.code;
        g.length = s.length;
        // The record keeps the angle in steps of four units: 192 is stored as 48 and 172 as 43.
        g.turn = static_cast<std::uint8_t>(s.angle / 4);
        // Roads are numbered from 1 by position, so no two segments of a route share a road.
        mdb_rte_seg_set_road(&g, static_cast<std::uint32_t>(out.size()) + 1);
        out.push_back(g);
    }
    return out;
}

// Collects the codes so that a whole route is compared at once and a failure prints both
// sequences.
std::vector<std::uint8_t> codes(const std::vector<mdb_rte_seg> &segs) {
    std::vector<std::uint8_t> out;
    for (const auto &s : segs)
        out.push_back(s.man);
    return out;
}

TEST(ManeuverPasses, KeepBeforeATurnIsDropped) {
    struct Case {
        const char *what;
        std::vector<Seg> segs;
        std::vector<std::uint8_t> after;
    };
    // The distance runs from the keep to the turn: it includes the keep's own segment and those
    // between, but not the turn's. In the first case 30 + 20 = 50 drops the keep, in the second 40
    // + 30 = 70 does not, and 60 itself still does. In the last case the turn is near enough, but
    // the code 1 between them protects the keep.
    const Case cases[] = {
        {"keep right 50 m before a right turn",
         {{0, 10}, {25, 30}, {0, 20}, {2, 90}},
         {0, 0, 0, 2}},
        {"keep right 70 m before it", {{0, 10}, {25, 40}, {0, 30}, {2, 90}}, {0, 25, 0, 2}},
        {"right at exactly 60 m", {{25, 60}, {2, 90}}, {0, 2}},
        {"keep left before a right turn", {{24, 20}, {2, 90}}, {24, 2}},
        {"keep left before a left turn", {{24, 20}, {6, 90}}, {0, 6}},
        {"another maneuver between", {{25, 10}, {1, 10}, {2, 90}}, {25, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mdb_rte_seg> segs = segs_of(c.segs);
        mdb_rte_res res{};
        res.seg_count = static_cast<std::uint32_t>(segs.size());
        // The result points into the vector, so the pass edits these segments in place and the
        // codes can be read back from `segs`.
        res.segs = segs.data();
        mdb_rte_keep_drop(&res);
        EXPECT_EQ(codes(segs), c.after);
    }
}

TEST(ManeuverPasses, TwoShortTurnsBecomeAUTurn) {
    struct Case {
        const char *what;
        std::vector<Seg> segs;
        bool flag_b1, left_hand;
        std::vector<std::uint8_t> after;
    };
    // The angles add up round the circle: 192 + 192 = 384 wraps to 128, which is enough, while 192
    // + 172 = 364 wraps to 108, below 112. The distance is the length of the first turn's segment.
    // When the turns join, the first takes the code 0x24 and the second is cleared to 0, so the
    // number of segments stays the same.
    const Case cases[] = {
        {"two lefts 20 m apart", {{0, 100}, {6, 20, 192}, {6, 80, 192}}, true, false, {0, 0x24, 0}},
        {"two lefts 31 m apart", {{0, 100}, {6, 31, 192}, {6, 80, 192}}, true, false, {0, 6, 6}},
        {"angles adding up to less than 112",
         {{0, 100}, {6, 20, 192}, {6, 80, 172}},
         true,
         false,
         {0, 6, 6}},
        {"the road may not be turned on",
         {{0, 100}, {6, 20, 192}, {6, 80, 192}},
         false,
         false,
         {0, 6, 6}},
        {"two rights on a right-driving map",
         {{0, 100}, {2, 20, 64}, {2, 80, 64}},
         true,
         false,
         {0, 2, 2}},
        {"two rights on a left-driving map",
         {{0, 100}, {2, 20, 64}, {2, 80, 64}},
         true,
         true,
         {0, 0x24, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mdb_rte_seg> segs = segs_of(c.segs);
        mdb_rte_res res{};
        res.seg_count = static_cast<std::uint32_t>(segs.size());
        res.segs = segs.data();
        // The order is fixed by the two callbacks below: the first reads element 0, whether the
        // road may be turned on, and the second element 1, the driving side.
        const bool flags[2] = {c.flag_b1, c.left_hand};
        // The argument is a plain void pointer, so the const has to be cast away; the callbacks
        // put it back and only read.
        mdb_rte_uturn_join(
            &res, [](const mdb_rte_seg *, void *a) { return static_cast<const bool *>(a)[0]; },
            [](const mdb_rte_seg *, void *a) { return static_cast<const bool *>(a)[1]; },
            const_cast<bool *>(flags));
        EXPECT_EQ(codes(segs), c.after);
    }
}

} // namespace
