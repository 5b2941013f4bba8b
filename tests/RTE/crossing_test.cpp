// Routes across the boundary of map tiles: Monaco compiled in two tiles, both loaded, the search
// crossing the cut through the boundary tables, its costs against Dijkstra over the joined graph.

#include "RTE/rte_geo.h"
#include "RTE/rte_jct.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_path.h"
#include "RTE/rte_ref.h"
#include "RTE/rte_run.h"
#include "RTE/rte_srch.h"
#include "support/route/route.h"

#include <cstdlib>
#include <limits>
#include <random>

namespace rte_test {
namespace {

using tessel::test::route::Path;
using RouteRun = tessel::test::route::Run;

constexpr std::uint64_t kNoWay = std::numeric_limits<std::uint64_t>::max();

// The program's maps: Monaco's detailed map in tiles beside Harrisburg.
class Crossing : public CompiledMaps {
protected:
    Crossing() { folder_ = "."; }

    void SetUp() override {
        CompiledMaps::SetUp();
        for (const CompiledMap &m : maps_)
            if (m.extract == 0 && m.detail)
                tiles_.push_back(m);
            else if (m.extract == 0)
                base_ = m;
        ASSERT_GE(tiles_.size(), 2u);
        nets_.resize(tiles_.size());
        entries_.resize(tiles_.size());
        ends_.resize(tiles_.size());
        for (std::size_t t = 0; t < tiles_.size(); ++t) {
            open(tiles_[t]);
            nets_[t] = network(tiles_[t]);
            for (const auto &[off, node] : nets_[t].nodes)
                if (node.links.size() >= 2)
                    ends_[t].push_back(off);
            ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entries_[t], true, true), 0);
            mdb_map_close(ctx_.get());
        }
    }

    void TearDown() override {
        for (mdb_rte_map_ent &e : entries_)
            mdb_rte_nod_close(&e);
        CompiledMaps::TearDown();
    }

    // The tile of a node key of a run: its slot's map.
    std::uint32_t tile_key(const RouteRun &run, std::uint32_t key) const {
        const mdb_rte_map_ent *e = run.state.slots[key >> 24];
        for (std::uint32_t t = 0; t < entries_.size(); ++t)
            if (entries_[t].key == e->key)
                return t << 24 | (key & 0xFFFFFF);
        return 0xFFFFFFFF;
    }

    Path in_tiles(const RouteRun &run, Path p) const {
        for (std::uint32_t &k : p.nodes)
            k = tile_key(run, k);
        return p;
    }

    // A boundary node of tile 0 and the node of tile 1 at its place: of the highest class, so that
    // its road is one of the major types a boundary node of a higher level is placed on.
    std::pair<std::uint32_t, std::uint32_t> joined() const {
        std::pair<std::uint32_t, std::uint32_t> best{0xFFFFFFFF, 0xFFFFFFFF};
        int best_cls = -1;
        for (const auto &[off, node] : nets_[0].nodes)
            if (node.boundary() && static_cast<int>(node.cls()) > best_cls)
                for (const auto &[off1, node1] : nets_[1].nodes)
                    if (node1.boundary() && node1.lat == node.lat && node1.lon == node.lon) {
                        best = {off, off1};
                        best_cls = node.cls();
                    }
        return best;
    }

    // A run whose search state holds tile 0 alone, its forward front's root set to an entry at
    // the node of tile 0 (at the level given) for joining that node to its neighbours.
    void prepare(RouteRun *run, std::uint32_t node, unsigned level) {
        const mdb_rte_cand c = RouteRun::at_node(&entries_[0], node);
        ASSERT_EQ(run->search(&entries_[0], c, &entries_[0], c), 0);
        root_ = mdb_rte_open_ent{};
        root_.node = node;
        root_.from = root_.from_from = 0xFFFFFFFF;
        root_.road = 0xFFFFFFFF;
        root_.flags = static_cast<std::uint16_t>(level | MDB_OPEN_FWD);
        run->srch.fwd.root = &root_;
        run->srch.fwd.stage = 0;
        run->srch.fwd.snap_links = 0;
        mdb_rte_grp_rec g{};
        node_ = mdb_rte_node_rec{};
        node_.offset = node;
        ASSERT_EQ(mdb_rte_rd_nod(&entries_[0], &g, &node_), 0);
    }

    // Joins the prepared root's node: the status, the links made and the neighbour's slot.
    int join(RouteRun *run, std::vector<mdb_rte_link_rec> *out, std::int16_t *slot) {
        mdb_rte_link_rec links[4] = {};
        unsigned count = 0;
        *slot = -1;
        const int rc =
            mdb_rte_bnd_link(&run->srch, &run->srch.fwd, links, &node_, &count, slot, 0, false);
        out->assign(links, links + count);
        return rc;
    }

    // A route between two tiles' nodes over the maps loaded: the search's status and, on 0, the
    // walked path checked as a way from end to end that crosses the cut.
    Path cross(RouteRun *run, std::uint32_t ta, std::uint32_t a, std::uint32_t tb, std::uint32_t b,
               int *rc) {
        std::vector<mdb_rte_map_ent *> loaded;
        for (mdb_rte_map_ent &e : entries_)
            loaded.push_back(&e);
        *rc = run->search(&entries_[ta], RouteRun::at_node(&entries_[ta], a), &entries_[tb],
                          RouteRun::at_node(&entries_[tb], b), 0x4d800, loaded);
        if (*rc != 0)
            return Path{};
        const Path p = in_tiles(*run, run->best());
        EXPECT_EQ(p.status, 0);
        EXPECT_GE(p.crossings, 1u);
        EXPECT_FALSE(p.against_oneway);
        if (p.status == 0) {
            EXPECT_EQ(p.nodes.front(), ta << 24 | a);
            EXPECT_EQ(p.nodes.back(), tb << 24 | b);
        }
        return p;
    }

    std::vector<CompiledMap> tiles_;
    std::vector<std::vector<std::uint32_t>> ends_; // nodes of two links or more, per tile
    CompiledMap base_;
    mdb_rte_open_ent root_{};
    mdb_rte_node_rec node_{};
    std::vector<Net> nets_;
    std::vector<mdb_rte_map_ent> entries_;
};

TEST_F(Crossing, RoutesAcrossTheCutAgreeWithDijkstra) {
    std::vector<const Net *> nets;
    for (const Net &n : nets_)
        nets.push_back(&n);
    for (const bool fastest : {true, false}) {
        SCOPED_TRACE(fastest ? "time" : "distance");
        RouteRun probe;
        ASSERT_TRUE(pricing(&probe, fastest));
        Reference ref(nets, probe.srch);
        ASSERT_GT(ref.joins(), 4u) << "the tiles share boundary nodes";
        std::mt19937 rng(fastest ? 310 : 311);
        unsigned compared = 0, crossed = 0;
        for (int i = 0; i < 40; ++i) {
            const std::uint32_t ta = i % 2, tb = 1 - ta;
            const std::uint32_t a = ends_[ta][rng() % ends_[ta].size()];
            const std::uint32_t b = ends_[tb][rng() % ends_[tb].size()];
            const std::uint64_t want = ref.cost(ta << 24 | a, tb << 24 | b);
            SCOPED_TRACE(::testing::Message() << ta << ":" << a << " -> " << tb << ":" << b);
            RouteRun run;
            plain(&run.prm, fastest);
            int rc = 0;
            const Path p = cross(&run, ta, a, tb, b, &rc);
            if (want == kNoWay) {
                EXPECT_EQ(rc, 3);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_FALSE(ref.banned(p));
            if (fastest) {
                EXPECT_EQ(p.cost, want + 2);
            } else {
                EXPECT_GE(p.cost, want);
                EXPECT_LE(p.cost, want + want * 8 / 1000 + 1);
            }
            crossed += p.crossings;
            ++compared;
        }
        EXPECT_GT(compared, 25u);
        EXPECT_GE(crossed, compared);
    }
}

// With the default parameters (stages, turn and junction prices, no U-turns) every pair of the
// tiles' nodes that the joined reference connects meets across the cut.
TEST_F(Crossing, DefaultsMeetAcrossTheCut) {
    std::vector<const Net *> nets{&nets_[0], &nets_[1]};
    RouteRun probe;
    ASSERT_TRUE(pricing(&probe, true));
    Reference ref(nets, probe.srch);
    std::mt19937 rng(313);
    unsigned met = 0;
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t ta = i % 2, tb = 1 - ta;
        const std::uint32_t a = ends_[ta][rng() % ends_[ta].size()];
        const std::uint32_t b = ends_[tb][rng() % ends_[tb].size()];
        if (ref.cost(ta << 24 | a, tb << 24 | b) == kNoWay)
            continue;
        SCOPED_TRACE(::testing::Message() << ta << ":" << a << " -> " << tb << ":" << b);
        RouteRun run;
        int rc = 0;
        const Path p = cross(&run, ta, a, tb, b, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_FALSE(ref.banned(p));
        ++met;
    }
    EXPECT_GT(met, 10u);
}

// The maps-at-point callback's maps as another product's: joined by placing the node on a road.
std::uint16_t other_product(const utl_pos_sc *pt, mdb_rte_map_ent **known, std::uint16_t n,
                            mdb_rte_map_ent *out, std::uint8_t room, void *arg) {
    const std::uint16_t got = mdb_rte_maps_at_pt(pt, known, n, out, room, arg);
    for (std::uint16_t i = 0; i < got; ++i)
        out[i].product = 0x7777;
    return got;
}

TEST_F(Crossing, NeighboursComeFromTheMapsAtPointCallback) {
    const auto [node, there] = joined();
    ASSERT_NE(node, 0xFFFFFFFFu);
    RouteRun run;
    prepare(&run, node, 0);
    std::vector<mdb_rte_link_rec> links;
    std::int16_t slot = -1;
    EXPECT_EQ(join(&run, &links, &slot), 3) << "no neighbour without the callback";

    // Same product: the neighbour's boundary table names the node at that place.
    run.srch.maps_at = mdb_rte_maps_at_pt;
    ASSERT_EQ(join(&run, &links, &slot), 0);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].target, there);
    EXPECT_EQ(links[0].road, 0xFFFFFFFFu);
    EXPECT_EQ(links[0].road_index, MDB_RTE_NO_LINK);
    ASSERT_EQ(slot, 1);
    ASSERT_EQ(run.state.slot_count, 2);
    EXPECT_EQ(run.state.slots[1]->key, entries_[1].key) << "the new map got a slot";
    mdb_rte_slots_purge(&run.state, nullptr, 0);
}

TEST_F(Crossing, OtherProductsAreJoinedByPlacingTheNode) {
    const auto [node, there] = joined();
    ASSERT_NE(node, 0xFFFFFFFFu);
    RouteRun run;
    prepare(&run, node, 0);
    auto place = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    run.srch.maps_at = other_product;
    std::vector<mdb_rte_link_rec> links;
    std::int16_t slot = -1;
    EXPECT_EQ(join(&run, &links, &slot), 3) << "no placement context";
    run.srch.place_map = place.get();
    run.srch.place_buf = buf.data();
    // A node of level 0 is placed three times per front, one of a higher level at any time.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(join(&run, &links, &slot), 0);
        ASSERT_EQ(slot, 1);
        ASSERT_GE(links.size(), 1u);
        // The node's place lies on the neighbour's roads at its node there: the placement snaps
        // onto a node at that place (or within the snap's 384 units of it).
        const auto &far = nets_[1].nodes.at(links[0].target);
        const auto &near = nets_[1].nodes.at(there);
        EXPECT_LT(std::abs(far.lat - near.lat) + std::abs(far.lon - near.lon), 2 * 384);
        EXPECT_NE(links[0].road, 0xFFFFFFFFu) << "the placed road";
        EXPECT_EQ(run.srch.fwd.snap_links, i + 1);
    }
    EXPECT_EQ(join(&run, &links, &slot), 3);
    root_.flags = static_cast<std::uint16_t>(1 | MDB_OPEN_FWD);
    EXPECT_EQ(join(&run, &links, &slot), 0);
    EXPECT_EQ(run.srch.fwd.snap_links, 3);
    mdb_rte_slots_purge(&run.state, nullptr, 0);
    mdb_map_close(place.get());
}

// The second tile as another product's map: the fronts cross by placing boundary nodes on its
// roads (three times per front from level-0 roads) and the walked path is a path of both maps.
TEST_F(Crossing, RoutesAcrossAnotherProductsMap) {
    std::vector<const Net *> nets{&nets_[0], &nets_[1]};
    const std::uint16_t product = entries_[1].product;
    entries_[1].product = 0x7777;
    auto place = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    RouteRun probe;
    ASSERT_TRUE(pricing(&probe, true));
    Reference ref(nets, probe.srch);
    std::mt19937 rng(312);
    unsigned tried = 0, found = 0;
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t ta = i % 2, tb = 1 - ta;
        const std::uint32_t a = ends_[ta][rng() % ends_[ta].size()];
        const std::uint32_t b = ends_[tb][rng() % ends_[tb].size()];
        if (ref.cost(ta << 24 | a, tb << 24 | b) == kNoWay)
            continue;
        SCOPED_TRACE(::testing::Message() << ta << ":" << a << " -> " << tb << ":" << b);
        RouteRun run;
        plain(&run.prm, true);
        run.place_map = place.get();
        run.place_buf = buf.data();
        int rc = 0;
        cross(&run, ta, a, tb, b, &rc);
        ++tried;
        if (rc == 3)
            continue;
        ASSERT_EQ(rc, 0);
        EXPECT_LE(run.srch.fwd.snap_links, 3);
        EXPECT_LE(run.srch.bwd.snap_links, 3);
        ++found;
    }
    entries_[1].product = product;
    mdb_map_close(place.get());
    EXPECT_GT(tried, 10u);
    EXPECT_GT(found, tried / 2);
}

// Routes from one tile into the other as another product's map, annotated: each change of map
// is a segment before the change (code 20), one at the hand-over point (no node, code 21, on the
// placed road of the map entered) and the node there; the record of the change holds the point,
// close to the place where the tiles meet, and the segments' lengths still add up to the route's.
TEST_F(Crossing, HandOversIntoAnotherProductsMap) {
    const std::uint16_t product = entries_[1].product;
    entries_[1].product = 0x7777;
    auto place = std::make_unique<mdb_map_ctx>();
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    std::mt19937 rng(4242);
    unsigned annotated = 0, kinds[5] = {};
    for (int i = 0; i < 30 && annotated < 8; ++i) {
        const std::uint32_t ta = i % 2, tb = 1 - ta;
        const std::uint32_t a = ends_[ta][rng() % ends_[ta].size()];
        const std::uint32_t b = ends_[tb][rng() % ends_[tb].size()];
        SCOPED_TRACE(::testing::Message() << ta << ":" << a << " -> " << tb << ":" << b);
        RouteRun run;
        run.place_map = place.get();
        run.place_buf = buf.data();
        int rc = 0;
        cross(&run, ta, a, tb, b, &rc);
        if (rc != 0)
            continue;
        // The best meeting's path with room for the transition records before its segments,
        // as the search run lays them out.
        std::vector<mdb_rte_seg> segs(1024);
        mdb_rte_res res{};
        std::uint32_t node = 0, best_cost = 0xFFFFFFFF;
        int best = -1;
        for (unsigned m = 0; m < run.srch.meet_n; ++m) {
            res = mdb_rte_res{};
            res.segs = segs.data();
            if (mdb_rte_path(&run.srch, &run.srch.meets[m], &res, 512, &node) == 0 &&
                res.cost < best_cost) {
                best_cost = res.cost;
                best = static_cast<int>(m);
            }
        }
        ASSERT_GE(best, 0);
        res = mdb_rte_res{};
        res.segs = segs.data();
        ASSERT_EQ(mdb_rte_path(&run.srch, &run.srch.meets[best], &res, 512, &node), 0);
        const std::uint16_t n = mdb_rte_trans_count(&run.srch, &res);
        ASSERT_GE(n, 1u);
        std::vector<mdb_rte_trans_pt> trans(n);
        res.trans = trans.data();
        res.trans_count = n;
        {
            // Without room for the segments at the points: 2, nothing written past the room.
            std::vector<mdb_rte_seg> tight(segs.begin(), segs.begin() + res.seg_count);
            std::vector<mdb_rte_trans_pt> tight_trans(n);
            mdb_rte_res copy = res;
            copy.segs = tight.data();
            copy.trans = tight_trans.data();
            EXPECT_EQ(mdb_rte_bld_legs(&run.srch, &copy, copy.seg_count, run.srch.start,
                                       run.srch.dest, node),
                      2);
        }
        ASSERT_EQ(mdb_rte_bld_legs(&run.srch, &res, 1024, run.srch.start, run.srch.dest, node), 0);
        ++annotated;
        std::uint64_t len = res.first_dist;
        unsigned points = 0;
        for (std::uint32_t k = 0; k < res.seg_count; ++k) {
            const mdb_rte_seg &g = segs[k];
            len += g.length;
            if (mdb_rte_seg_node(&g) != MDB_RTE_NONE24)
                continue;
            // The point's segment: after a change (kinds 3 and 4), between the change's two
            // nodes; its position is the record's.
            ASSERT_GT(k, 0u);
            ASSERT_LT(k + 1, res.seg_count);
            const mdb_rte_trans_pt &tp = trans.at(points++);
            EXPECT_EQ(g.lat, tp.lat);
            EXPECT_EQ(g.lon, tp.lon);
            const std::uint8_t kind = g.man >> 5;
            ASSERT_TRUE(kind == 3 || kind == 4) << int(g.man);
            ++kinds[kind];
            EXPECT_NE(segs[k - 1].key, segs[k + 1].key);
            if (kind == 3) {
                // Leaving: the node before is the change (20), the point on the entered map's road.
                EXPECT_EQ(g.man & 0x1F, MDB_MAN_TRANS_IN);
                EXPECT_EQ(segs[k - 1].man & 0x1F, MDB_MAN_TRANS_OUT);
                EXPECT_EQ(segs[k - 1].length, 0u);
                EXPECT_NE(mdb_rte_seg_road(&g), MDB_RTE_NONE24);
            } else {
                EXPECT_EQ(g.man & 0x1F, MDB_MAN_TRANS_OUT);
                EXPECT_EQ(segs[k + 1].man & 0x1F, MDB_MAN_TRANS_IN);
                EXPECT_EQ(g.length, 0u);
                EXPECT_NE(mdb_rte_seg_road(&segs[k - 1]), MDB_RTE_NONE24);
            }
            // Near the node where the route left the map (the placement's radius is 100 m).
            const mdb_rte_seg &there = segs[kind == 3 ? k - 1 : k + 1];
            EXPECT_LT(std::abs(tp.lat - there.lat) + std::abs(tp.lon - there.lon), 2 * 100 * 107);
            EXPECT_EQ(tp.zero, 0);
            const std::uint8_t turn = static_cast<std::uint8_t>((tp.turn & 0x3F) << 2);
            EXPECT_TRUE(turn == 0 || (turn >= 32 && turn <= 224)) << int(turn);
        }
        EXPECT_EQ(points, n);
        EXPECT_EQ(len, res.dist);
    }
    entries_[1].product = product;
    mdb_map_close(place.get());
    EXPECT_GE(annotated, 8u);
    // Changes before the meeting (kind 3) and after it (kind 4) both occur.
    EXPECT_GT(kinds[3], 0u);
    EXPECT_GT(kinds[4], 0u);
}

// A route that stays in tile 0, searched with both tiles in slots: the annotation closes the
// routing subfile of tile 1, which it never reads, and keeps tile 0's.
TEST_F(Crossing, AnnotationClosesTheMapsTheRouteDoesNotPass) {
    std::mt19937 rng(512);
    unsigned checked = 0;
    for (int i = 0; i < 20 && checked < 3; ++i) {
        const std::uint32_t a = ends_[0][rng() % ends_[0].size()];
        const std::uint32_t b = ends_[0][rng() % ends_[0].size()];
        SCOPED_TRACE(::testing::Message() << a << " -> " << b);
        if (entries_[1].nod.hdl == nullptr) {
            // Closed by the last case's annotation: opened again as the set-up opens it.
            open(tiles_[1]);
            ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entries_[1], true, true), 0);
            mdb_map_close(ctx_.get());
        }
        RouteRun run;
        const mdb_rte_cand sa = RouteRun::at_node(&entries_[0], a);
        const mdb_rte_cand sb = RouteRun::at_node(&entries_[0], b);
        if (a == b || run.search(&entries_[0], sa, &entries_[0], sb, 0x4d800,
                                 {&entries_[0], &entries_[1]}) != 0)
            continue;
        std::vector<mdb_rte_seg> segs(512);
        mdb_rte_res res{};
        std::uint32_t node = 0;
        int rc = 1;
        for (unsigned m = 0; m < run.srch.meet_n && rc != 0; ++m) {
            res = mdb_rte_res{};
            res.segs = segs.data();
            rc = mdb_rte_path(&run.srch, &run.srch.meets[m], &res, 512, &node);
        }
        ASSERT_EQ(rc, 0);
        bool stays = true;
        for (std::uint32_t k = 0; k < res.seg_count; ++k)
            stays = stays && segs[k].key == entries_[0].key;
        if (!stays)
            continue;
        std::int16_t own = -1, other = -1;
        for (std::int16_t k = 0; k < run.state.slot_count; ++k)
            (run.state.slots[k]->key == entries_[0].key ? own : other) = k;
        ASSERT_GE(own, 0);
        ASSERT_GE(other, 0);
        ASSERT_NE(run.state.slots[other]->nod.hdl, nullptr);
        ASSERT_EQ(mdb_rte_bld_legs(&run.srch, &res, 512, &sa, &sb, node), 0);
        EXPECT_EQ(run.state.slots[other]->nod.hdl, nullptr);
        EXPECT_NE(run.state.slots[own]->nod.hdl, nullptr);
        ++checked;
    }
    EXPECT_EQ(checked, 3u);
}

TEST_F(Crossing, TheBaseMapIsJoinedFromMajorRoads) {
    const auto [node, there] = joined();
    ASSERT_NE(node, 0xFFFFFFFFu);
    (void)there;
    RouteRun run;
    prepare(&run, node, 1);
    auto base = std::make_unique<mdb_map_ctx>();
    ASSERT_EQ(mdb_map_open(base.get(), base_.id), 0);
    mdb_rte_map_ent base_ent{};
    ASSERT_EQ(mdb_rte_map_open(base.get(), &base_ent, false, false), 0);
    ASSERT_EQ(mdb_rte_slot_get(&run.state, &base_ent, &run.srch.base_slot, false), 0);
    std::vector<utl_pos_sc> buf(MDB_RTE_ROAD_BUF / sizeof(utl_pos_sc));
    run.srch.base_map = base.get();
    run.srch.place_buf = buf.data();
    std::vector<mdb_rte_link_rec> links;
    std::int16_t slot = -1;
    EXPECT_EQ(join(&run, &links, &slot), 3) << "a level below the boundary rule";
    root_.flags = static_cast<std::uint16_t>(run.prm.boundary_rule | MDB_OPEN_FWD);
    ASSERT_EQ(join(&run, &links, &slot), 0);
    EXPECT_EQ(slot, run.srch.base_slot);
    ASSERT_GE(links.size(), 1u);
    for (const mdb_rte_link_rec &l : links) {
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = l.target;
        ASSERT_EQ(mdb_rte_rd_nod(&base_ent, &g, &n), 0);
        // The straight line to the node, in time mode as a time at the estimate's speed.
        const utl_pos_sc a{node_.lat, node_.lon}, b{n.lat, n.lon};
        const std::uint32_t metres = mdb_rte_dist(&run.state, &a, &b);
        ASSERT_TRUE(run.prm.fastest);
        EXPECT_EQ(l.length, (std::uint64_t{metres} * run.srch.heur_factor >> 10) + 1);
        EXPECT_EQ(l.road_index, MDB_RTE_NO_LINK);
        EXPECT_NE(l.road, 0xFFFFFFFFu) << "the base map's road placed on";
    }
    // Node A of the placed road is reached against the road's direction, node B along it.
    if (links.size() == 2) {
        EXPECT_EQ(links[0].flags & MDB_LINK_DIR, 0u);
        EXPECT_EQ(links[1].flags & MDB_LINK_DIR, MDB_LINK_DIR);
    }
    run.srch.base_done = 1;
    EXPECT_EQ(join(&run, &links, &slot), 3) << "no more joins once the base map is exhausted";
    mdb_map_close(base.get());
}

} // namespace
} // namespace rte_test
