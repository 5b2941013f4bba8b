// Runs of links on a drawn road: the junction scan prices the side roads a run link passes
// between its two nodes, each as a junction delay with the bearings of the road through that
// node, the front's stage choosing where the run starts; the meeting check splits a run into its
// nodes and finds a banned turn at its far end.

#include "MDB/mdb_fixture.h"
#include "RTE/rte_path.h"
#include "RTE/rte_res.h"
#include "RTE/rte_srch.h"
#include "mapimg/nod.h"

#include <cstring>

namespace {

using namespace mdb_test;

// A road running north through N0 .. N3 (links of class 0 to the next node, and runs of class 2
// from N0 and N1 to N3); side roads cross it at N1 (both sides) and at N2 (west only); a third
// road leaves N3 east to X, and the turn from N2 over N3 to X is banned.
enum : std::uint32_t { N0, N1, N2, N3, W1, E1, W2, X, kNodes };

class Runs : public MdbTest {
protected:
    void SetUp() override {
        MdbTest::SetUp();
        mdb_rte_prm_dflt(&prm_);
        prm_.fastest = 1;
        std::memset(&s_, 0, sizeof s_);
        s_.prm = &prm_;
        NodGroup g;
        g.base_lat = 0x01000000;
        g.base_lon = 0x00800000;
        // Road 0: speed class 3, road class 1; road 1: speed class 3, road class 0.
        g.roads = {{0x1111, 0, 0x13}, {0x2222, 0, 0x03}, {0x3333, 0, 0x03}};
        const std::int32_t at[kNodes][2] = {{0, 0},         {0x100, 0},      {0x200, 0},
                                            {0x300, 0},     {0x100, -0x100}, {0x100, 0x100},
                                            {0x200, -0x100}};
        for (const auto &p : at) {
            NodNode n;
            n.lat = g.base_lat + p[0];
            n.lon = g.base_lon + p[1];
            g.nodes.push_back(n);
        }
        auto link = [](std::uint32_t to, std::uint8_t road, bool dir, std::uint8_t bearing,
                       std::uint8_t cls = 0) {
            NodLink l;
            l.near = NodRef{0, to};
            l.road = road;
            l.direction = dir;
            l.bearing = bearing;
            l.units = 4;
            l.cls = cls;
            return l;
        };
        g.nodes[N0].links = {link(N1, 0, true, 0), link(N2, 0, true, 0, 2),
                             link(N3, 0, true, 0, 2)};
        g.nodes[N1].links = {link(N0, 0, false, 128), link(N2, 0, true, 0), link(N3, 0, true, 0, 2),
                             link(W1, 1, false, 192), link(E1, 1, true, 64)};
        g.nodes[N2].links = {link(N1, 0, false, 128), link(N3, 0, true, 0),
                             link(W2, 1, false, 192)};
        g.nodes[N3].links = {link(N2, 0, false, 128), link(X, 2, true, 64)};
        g.nodes[X].links = {link(N3, 2, false, 192)};
        NodRestriction banned;
        banned.kind = 5; // forbidden by default
        for (const std::uint32_t n : {N2, N3, X})
            banned.nodes.push_back(NodRstrNode{NodRef{0, n}, 0});
        banned.roads = {0, 2};
        g.restrictions = {banned};
        g.nodes[N3].restrictions = {0};
        g.nodes[W1].links = {link(N1, 1, true, 64)};
        g.nodes[E1].links = {link(N1, 1, false, 192)};
        g.nodes[W2].links = {link(N2, 1, true, 64)};
        NodFile nod;
        nod.groups = {g};
        nod.net_flags = 2; // the map has turn restrictions
        NodLayout layout;
        MapFiles f;
        f.nod = nod_build(nod, &layout);
        for (std::uint32_t i = 0; i < kNodes; ++i)
            off_[i] = layout.node_offsets[0][i];
        load({f});
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e_, false, false), 0);
    }

    void TearDown() override {
        mdb_map_close(ctx_.get());
        MdbTest::TearDown();
    }

    // The delay of one node of the road as the scan should price it: its side roads, arriving
    // from the south and going on north.
    std::uint32_t delay_at(std::uint32_t node) {
        mdb_rte_link_rec links[8];
        unsigned n = 0;
        EXPECT_EQ(mdb_rte_rd_links(&e_, off_[node], links, 8, &n, nullptr, nullptr, false), 0);
        return mdb_rte_jct_count(&s_, links, n, 0, 0, 3, 1, false);
    }

    // The scan of N0's link of the given class (1: the run to N3, 0: the plain link to N1).
    std::uint32_t scan(bool run, unsigned stage, int *status, bool reverse = false) {
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = off_[N0];
        EXPECT_EQ(mdb_rte_rd_nod(&e_, &g, &n), 0);
        mdb_rte_link_rec links[4];
        unsigned count = 0;
        EXPECT_EQ(mdb_rte_dcd_links(&e_, nullptr, &n, &g, 0, links, 4, &count, nullptr, nullptr,
                                    nullptr, true),
                  0);
        EXPECT_EQ(count, 3u);
        const mdb_rte_link_rec &l = links[run ? 2 : 0];
        EXPECT_EQ(l.target, off_[run ? N3 : N1]);
        std::uint32_t delay = 0xDEAD;
        *status = mdb_rte_jct_scan(&e_, &s_, &n, &g, &l, stage, reverse, &delay);
        return delay;
    }

    mdb_rte_prm prm_{};
    mdb_rte_srch s_{};
    mdb_rte_map_ent e_{};
    std::uint32_t off_[kNodes] = {};
};

TEST_F(Runs, RunsArePricedAtTheNodesTheyPass) {
    const std::uint32_t d1 = delay_at(N1), d2 = delay_at(N2);
    ASSERT_NE(d1, 0u);
    ASSERT_NE(d2, 0u);
    EXPECT_NE(d1, d2) << "two side roads cost another delay than one";
    int rc = -1;
    // Stage 0: the scan starts with N0's first link, at N1.
    EXPECT_EQ(scan(true, 0, &rc), d1 + d2);
    EXPECT_EQ(rc, 0);
    // Stage 4 less the scan's 2: links of class 2 on; the run's own first stop is N2.
    EXPECT_EQ(scan(true, 4, &rc), d2);
    EXPECT_EQ(rc, 0);
    // A link to the next node passes nothing.
    EXPECT_EQ(scan(false, 0, &rc), 0u);
    EXPECT_EQ(rc, 0);
    // Without a class-2 link along the road in that direction there is no way to scan.
    prm_.jct_scan = 0;
    scan(true, 3, &rc);
    EXPECT_EQ(rc, 1);
}

// A meeting at N3 of a forward arc over the run from N0 and a backward arc from X: the window
// lists N0, N1, N2 before N3 and the banned turn is found; the way from X towards N0 is free.
TEST_F(Runs, MeetingsOverARunAreCheckedNodeByNode) {
    std::vector<std::uint64_t> area(0x10000 / 8);
    mdb_rte_state st{};
    ASSERT_EQ(mdb_rte_state_init(&st, &prm_, area.data(), 0x10000, MDB_RTE_LABEL16), 0);
    std::int16_t slot = -1;
    ASSERT_EQ(mdb_rte_slot_get(&st, &e_, &slot, false), 0);
    s_.state = &st;
    s_.node_mask = 0xFFFFFF;
    struct Case {
        const char *what;
        bool forward;           // the current front, whose root reaches N3
        std::uint32_t fwd, bwd; // the forward arc's node before N3, the backward's after it
        std::uint8_t fwd_road, bwd_road;
        bool restricted;
    };
    const Case cases[] = {
        {"over the run, forward root", true, N0, X, 0, 2, true},
        {"over the run, backward root", false, N0, X, 0, 2, true},
        {"from N2 itself", true, N2, X, 0, 2, true},
        {"the other way round", true, X, N0, 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdb_rte_open_ent r{};
        mdb_rte_done_ent l{};
        r.node = l.node = off_[N3];
        r.from_from = l.from_from = 0xFFFFFFFF;
        r.from_link = l.from_link = MDB_RTE_NO_LINK;
        r.from = off_[c.forward ? c.fwd : c.bwd];
        r.link = c.forward ? c.fwd_road : c.bwd_road;
        l.from = off_[c.forward ? c.bwd : c.fwd];
        l.link = c.forward ? c.bwd_road : c.fwd_road;
        mdb_rte_meet m{};
        m.node = off_[N3];
        bool restricted = false;
        std::uint32_t cost = 1;
        ASSERT_EQ(mdb_rte_meet_rstr(&s_, &m, &r, &l, c.forward, &restricted, &cost), 0);
        EXPECT_EQ(restricted, c.restricted);
        EXPECT_EQ(cost, 0u);
        EXPECT_EQ(c.forward ? m.bwd_from : m.fwd_from, l.from) << "the other side's node";
    }
    mdb_rte_slots_purge(&st, nullptr, 0);
}

// A path straight up the road from N0 to N3 is one stretch: the nodes it passes, N1 and N2, have
// no segment of their own, yet their side roads delay it as they delay the search's run. With the
// default turn and junction prices, no turn (the ends lie on the nodes, no heading) and no side
// road at either end, the whole price is the two delays of the walk, or nothing with the scan off.
TEST_F(Runs, APathPaysTheSideRoadsItsStretchesPass) {
    std::vector<std::uint64_t> area(0x10000 / 8);
    mdb_rte_state st{};
    ASSERT_EQ(mdb_rte_state_init(&st, &prm_, area.data(), 0x10000, MDB_RTE_LABEL16), 0);
    std::int16_t slot = -1;
    ASSERT_EQ(mdb_rte_slot_get(&st, &e_, &slot, false), 0);
    s_.state = &st;
    s_.node_mask = 0xFFFFFF;
    s_.base_slot = -1;
    for (std::uint32_t &f : s_.time_factor)
        f = 1024;
    for (std::uint32_t &v : s_.speed)
        v = 2;
    mdb_rte_cand a{}, b{};
    a.node_a = off_[N0];
    b.node_a = off_[N3];
    a.node_b = b.node_b = 0xFFFFFFFF;
    a.flags = b.flags = 3 << 3 | 1 << 9; // speed class 3, road class 1
    b.bearing_a = 128;                   // arriving at N3 from the south
    s_.start = &a;
    s_.dest = &b;
    // The walk's delays in the case's mode; the cost and time it should add (shortest distance
    // adds the delay as time, rounded up by a second).
    struct Case {
        const char *what;
        bool fastest;
        std::uint8_t scan;
    };
    const Case cases[] = {
        {"fastest time", true, 2},
        {"shortest distance", false, 2},
        {"scan off", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        prm_.fastest = c.fastest;
        prm_.jct_scan = c.scan;
        const std::uint32_t walk = c.scan == 0 ? 0 : delay_at(N1) + delay_at(N2);
        if (c.scan != 0)
            ASSERT_NE(walk, 0u);
        const std::uint32_t cost = c.fastest ? walk : 0, time = c.fastest ? walk : walk + 1;
        ASSERT_NE(prm_.turn_factor, 0);
        ASSERT_NE(prm_.jct_unit, 0);
        mdb_rte_seg segs[2]{};
        for (mdb_rte_seg &g : segs)
            g.key = e_.key;
        mdb_rte_seg_set_node(&segs[0], off_[N0]);
        mdb_rte_seg_set_road(&segs[0], 0x1111);
        segs[0].turn = 0x40;
        mdb_rte_seg_set_node(&segs[1], off_[N3]);
        mdb_rte_seg_set_road(&segs[1], 0xFFFFFF);
        mdb_rte_res res{};
        res.segs = segs;
        res.seg_count = 2;
        mdb_rte_meet m{};
        m.node = off_[N3];
        ASSERT_EQ(mdb_rte_path_turns(&s_, &res, &m), 0);
        EXPECT_EQ(res.cost, cost);
        EXPECT_EQ(res.time, time);
    }
    mdb_rte_slots_purge(&st, nullptr, 0);
}

// The meeting check splits a run into its nodes: the first node along the road towards a node
// the road reaches.
TEST_F(Runs, FirstNodeOfARun) {
    std::uint32_t first = 0;
    EXPECT_EQ(mdb_rte_link_between(&e_, nullptr, off_[N0], off_[N3], 0x1111, &first), 0);
    EXPECT_EQ(first, off_[N1]);
    EXPECT_EQ(mdb_rte_link_between(&e_, nullptr, off_[N0], off_[N1], 0x1111, &first), 0);
    EXPECT_EQ(first, off_[N1]);
    EXPECT_EQ(mdb_rte_link_between(&e_, nullptr, off_[N3], off_[N2], 0x1111, &first), 0);
    EXPECT_EQ(first, off_[N2]);
    EXPECT_EQ(mdb_rte_link_between(&e_, nullptr, off_[N1], off_[N3], 0x1111, &first), 0);
    EXPECT_EQ(first, off_[N2]);
    EXPECT_EQ(mdb_rte_link_between(&e_, nullptr, off_[N2], off_[N0], 0x1111, &first), 1)
        << "no link of N2 reaches N0";
    EXPECT_EQ(mdb_rte_link_between(&e_, nullptr, off_[N0], off_[N3], 0x2222, &first), 1)
        << "not along the side road";
}

} // namespace
