// Path extraction on the compiled maps: the segments of each meeting against the walk of the
// tests' search run (nodes, roads, cost) and the map's own link lengths; broken label chains and
// a result too small for the path.

#include "RTE/rte_maps.h"
#include "RTE/rte_path.h"
#include "RTE/rte_ref.h"
#include "support/netnod/netnod.h"
#include "support/route/route.h"

#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace rte_test {
namespace {

using RouteRun = tessel::test::route::Run;
using tessel::test::route::Path;

class PathExtraction : public CompiledMaps {
protected:
    void SetUp() override {
        CompiledMaps::SetUp();
        const CompiledMap &m = maps_[1];
        ASSERT_TRUE(m.detail);
        open(m);
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &entry_, true, true), 0);
    }
    void TearDown() override {
        mdb_rte_nod_close(&entry_);
        CompiledMaps::TearDown();
    }

    // The cheapest meeting's result, as the search run keeps it.
    int extract(RouteRun &run, mdb_rte_res *res, std::vector<mdb_rte_seg> &segs,
                std::uint32_t capacity, unsigned *used = nullptr) {
        int best_rc = 1;
        mdb_rte_res best{};
        std::vector<mdb_rte_seg> best_segs;
        for (unsigned i = 0; i < run.srch.meet_n; ++i) {
            segs.assign(capacity, mdb_rte_seg{});
            mdb_rte_res r{};
            r.segs = segs.data();
            std::uint32_t node = 0;
            const int rc = mdb_rte_path(&run.srch, &run.srch.meets[i], &r, capacity, &node);
            if (rc != 0) {
                if (best_rc != 0)
                    best_rc = rc;
                continue;
            }
            if (best_rc != 0 || r.cost < best.cost) {
                best = r;
                best_segs.assign(segs.begin(), segs.begin() + r.seg_count);
                best_rc = 0;
                if (used != nullptr)
                    *used = i;
            }
        }
        segs = best_segs;
        *res = best;
        res->segs = segs.data();
        return best_rc;
    }

    // The nodes with links of the map, as the tests' decoder reaches them from its roads.
    std::vector<std::uint32_t> nodes() {
        const CompiledMap &m = maps_[1];
        std::vector<std::uint32_t> out;
        for (const auto &[off, node] : network(m).nodes)
            if (!node.links.empty())
                out.push_back(off);
        return out;
    }

    mdb_rte_map_ent entry_{};
};

TEST_F(PathExtraction, SegmentsFollowTheWalkedPath) {
    const std::vector<std::uint32_t> ends = nodes();
    ASSERT_GT(ends.size(), 50u);
    std::mt19937 rng(404);
    unsigned compared = 0;
    for (int i = 0; i < 60; ++i) {
        const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
        if (a == b)
            continue;
        SCOPED_TRACE(::testing::Message() << a << " -> " << b);
        for (const bool defaults : {false, true}) {
            RouteRun run;
            if (!defaults)
                rte_test::plain(&run.prm, true);
            if (run.search(&entry_, RouteRun::at_node(&entry_, a), &entry_,
                           RouteRun::at_node(&entry_, b)) != 0)
                continue;
            mdb_rte_res res{};
            std::vector<mdb_rte_seg> segs;
            unsigned used = 0;
            ASSERT_EQ(extract(run, &res, segs, 4000, &used), 0);
            const Path walked = run.walk(used);
            ASSERT_EQ(walked.status, 0);
            ASSERT_GE(res.seg_count, 1u);
            EXPECT_EQ(mdb_rte_seg_node(&segs.front()), a);
            EXPECT_EQ(mdb_rte_seg_node(&segs.back()), b);
            // Ends on their nodes: no partial way, one second each for the rounding.
            EXPECT_EQ(res.first_dist, 0u);
            EXPECT_EQ(res.first_time, 1u);
            EXPECT_EQ(segs.back().length, 0u);
            std::uint64_t sum = 0;
            for (const mdb_rte_seg &g : segs)
                sum += g.length;
            EXPECT_EQ(res.dist, sum);
            // Segment nodes are nodes of the walked path in its order; consecutive segments
            // change road or direction.
            std::size_t at = 0;
            for (std::uint32_t k = 0; k < res.seg_count; ++k) {
                while (at < walked.nodes.size() &&
                       (walked.nodes[at] & 0xFFFFFF) != mdb_rte_seg_node(&segs[k]))
                    ++at;
                ASSERT_LT(at, walked.nodes.size()) << "segment " << k;
                if (k + 1 < res.seg_count) {
                    EXPECT_EQ(mdb_rte_seg_road(&segs[k]), walked.roads[at]) << "segment " << k;
                }
                if (k > 0 && k + 1 < res.seg_count) {
                    EXPECT_FALSE(mdb_rte_seg_road(&segs[k]) == mdb_rte_seg_road(&segs[k - 1]) &&
                                 (segs[k].turn & 0x40) == (segs[k - 1].turn & 0x40))
                        << "segment " << k;
                }
            }
            EXPECT_GE(res.cost, res.time);
            if (!defaults) {
                // Without turn and junction prices the result costs what the walk costs, and
                // that is the cheapest meeting's.
                EXPECT_EQ(res.cost, walked.cost);
                EXPECT_EQ(res.cost, run.best().cost);
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 30u);
}

// One memo serves every meeting of a run and is started over for the next run (once with its
// stamps about to go round): each extraction, first or repeated, in any order of the meetings,
// writes what an extraction without it writes.
TEST_F(PathExtraction, KeptLookUpsGiveTheSameResults) {
    const std::vector<std::uint32_t> ends = nodes();
    std::mt19937 rng(406);
    auto memo = std::make_unique<mdb_rte_path_memo>();
    unsigned compared = 0;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
        if (a == b)
            continue;
        SCOPED_TRACE(::testing::Message() << a << " -> " << b);
        RouteRun run;
        if (i % 2 != 0)
            rte_test::plain(&run.prm, true);
        if (run.search(&entry_, RouteRun::at_node(&entry_, a), &entry_,
                       RouteRun::at_node(&entry_, b)) != 0)
            continue;
        if (i == 20)
            memo->stamp = 0xFFFFFFFF;
        mdb_rte_path_memo_reset(memo.get());
        ASSERT_NE(memo->stamp, 0u);
        const unsigned n = run.srch.meet_n;
        for (unsigned pass = 0; pass < 2 * n; ++pass) {
            const unsigned k = pass < n ? n - 1 - pass : pass - n;
            // A result too small for the path, as the driver's can be, now and then.
            const std::uint32_t capacity = (pass + i) % 5 == 0 ? 3 : 4000;
            std::vector<mdb_rte_seg> plain_segs(capacity), kept_segs(capacity);
            mdb_rte_res plain{}, kept{};
            plain.segs = plain_segs.data();
            kept.segs = kept_segs.data();
            std::uint32_t plain_node = 0, kept_node = 0;
            const int plain_rc =
                mdb_rte_path(&run.srch, &run.srch.meets[k], &plain, capacity, &plain_node);
            const int kept_rc = mdb_rte_path(&run.srch, &run.srch.meets[k], &kept, capacity,
                                             &kept_node, memo.get());
            ASSERT_EQ(kept_rc, plain_rc) << "meeting " << k;
            EXPECT_EQ(kept_node, plain_node);
            EXPECT_EQ(std::tie(kept.cost, kept.dist, kept.time, kept.first_dist, kept.first_time,
                               kept.seg_count),
                      std::tie(plain.cost, plain.dist, plain.time, plain.first_dist,
                               plain.first_time, plain.seg_count));
            EXPECT_EQ(std::memcmp(kept_segs.data(), plain_segs.data(),
                                  plain.seg_count * sizeof(mdb_rte_seg)),
                      0)
                << "meeting " << k;
            compared += plain_rc == 0 ? 1 : 0;
        }
    }
    EXPECT_GT(compared, 40u);
}

TEST_F(PathExtraction, BrokenChainsAndShortRoom) {
    std::mt19937 rng(405);
    const std::vector<std::uint32_t> ends = nodes();
    for (int tries = 0; tries < 200; ++tries) {
        const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
        RouteRun run;
        rte_test::plain(&run.prm, true);
        if (a == b)
            continue;
        if (run.search(&entry_, RouteRun::at_node(&entry_, a), &entry_,
                       RouteRun::at_node(&entry_, b)) != 0)
            continue;
        const Path walked = run.best();
        if (walked.status != 0 || walked.nodes.size() < 4)
            continue;
        std::vector<mdb_rte_seg> segs;
        mdb_rte_res res{};
        // Room for one segment: the path does not fit.
        EXPECT_EQ(extract(run, &res, segs, 1), 2);
        // A start that names another node: the chain does not lead to it.
        mdb_rte_cand other = *run.srch.start;
        other.node_a = walked.nodes[1] & 0xFFFFFF;
        run.srch.start = &other;
        EXPECT_EQ(extract(run, &res, segs, 4000), 1);
        return;
    }
    FAIL() << "no route of four nodes found";
}

} // namespace
} // namespace rte_test
