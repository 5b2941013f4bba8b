// The whole calculation (`mdb_rte_calc_drv` behind the program's map list, the ends given as
// positions of routing nodes) on the compiled detailed maps against Dijkstra's algorithm of
// Boost.Graph over the decoder's network: with stages and prices off the costs agree (time
// exactly, distance within the fast distance's 0.8 %), each pair also reversed for the one-way
// roads; with the defaults every pair the reference connects gets a route, and its time beside
// the optimum is reported.

#include "RTE/rte_calc.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_ref.h"
#include "RTE/rte_run.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace rte_test {
namespace {

constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

class Compare : public CompiledMaps {
protected:
    // The reference priced by the search's rules with the comparison's parameters.
    static Reference reference_of(const Net &n, bool fastest) {
        tessel::test::route::Run probe;
        EXPECT_TRUE(pricing(&probe, fastest));
        return Reference(n, probe.srch);
    }
    // The driver between two routing nodes' positions: its status, and the result's cost.
    std::int32_t route(const Net &n, std::uint32_t a, std::uint32_t b, mdb_rte_prm *prm,
                       std::uint32_t *cost, std::uint32_t *time) {
        const tessel::test::netnod::Node &na = n.nodes.at(a), &nb = n.nodes.at(b);
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        mdb_rte_ctx_fill(&ctx, {na.lat, na.lon}, {nb.lat, nb.lon}, area_.data(), 0x4d800, prm,
                         &cursor);
        ctx.radius = 50;
        ctx.wrong_pen = 0xFFFFFFFF;
        const std::int32_t rc = mdb_rte_calc_drv(&ctx);
        if (rc == 0) {
            *cost = ctx.result->cost;
            *time = ctx.result->time;
        }
        // Where the plain search finds no way, the driver's relaxations may still find one
        // through a restriction they price.
        relaxed_ = ctx.runs > 1;
        return rc;
    }
    void plain_costs(unsigned extract, bool fastest, unsigned pairs);

    std::vector<std::uint64_t> area_ = std::vector<std::uint64_t>(0x4d800 / 8);
    bool relaxed_ = false;
};

// Seeded pairs per map and unit (each compared both ways).
constexpr unsigned kPairs = 20;

// Routing nodes with at least two links.
std::vector<std::uint32_t> ends_of(const Net &n) {
    std::vector<std::uint32_t> out;
    for (const auto &[off, node] : n.nodes)
        if (node.links.size() >= 2)
            out.push_back(off);
    return out;
}

// With stages and prices off, seeded pairs of routing nodes of the detailed map of one extract,
// each also reversed: the driver's cost is the reference's (time mode: plus the second each end's
// partial link of 0 m rounds up to; distance mode: within the fast distance's 0.8 %). The open
// list is not capped: at the default share a full open list drops its worst entries, and now and
// then one of them lies on the cheapest way.
void Compare::plain_costs(unsigned extract, bool fastest, unsigned pairs) {
    for (const CompiledMap &m : maps_) {
        if (!m.detail || m.extract != extract)
            continue;
        SCOPED_TRACE(m.name);
        open(m);
        const Net n = network(m);
        const std::vector<std::uint32_t> ends = ends_of(n);
        Reference reference = reference_of(n, fastest);
        std::mt19937 rng(fastest ? 410 + extract : 420 + extract);
        unsigned compared = 0;
        for (unsigned i = 0; i < pairs; ++i) {
            const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
            if (a == b)
                continue;
            for (const bool back : {false, true}) {
                const std::uint32_t from = back ? b : a, to = back ? a : b;
                SCOPED_TRACE(::testing::Message() << from << " -> " << to);
                const std::uint64_t want = reference.cost(from, to);
                mdb_rte_prm prm;
                mdb_rte_prm_dflt(&prm);
                plain(&prm, fastest);
                prm.open_pool_pct = 17;
                std::uint32_t cost = 0, time = 0;
                const std::int32_t rc = route(n, from, to, &prm, &cost, &time);
                if (want == kUnreached) {
                    EXPECT_TRUE(rc == 6 || (rc == 0 && relaxed_)) << rc;
                    continue;
                }
                ASSERT_EQ(rc, 0);
                if (fastest) {
                    // Each end's partial link of 0 m costs the second that scaling rounds up.
                    EXPECT_EQ(cost, want + 2);
                } else {
                    EXPECT_GE(cost, want);
                    EXPECT_LE(cost, want + want * 8 / 1000 + 1);
                }
                ++compared;
            }
        }
        EXPECT_GT(compared, pairs);
    }
}

// Extract 0 is Monaco, 1 Harrisburg (the manifest's order). The pairs per test keep each within
// a few seconds under the sanitizers; the route benchmark compares many more.
TEST_F(Compare, PlainTimesOnMonacoEqualDijkstra) {
    plain_costs(0, true, kPairs);
}
TEST_F(Compare, PlainDistancesOnMonacoEqualDijkstra) {
    plain_costs(0, false, kPairs);
}
TEST_F(Compare, PlainTimesOnHarrisburgEqualDijkstra) {
    plain_costs(1, true, kPairs);
}
TEST_F(Compare, PlainDistancesOnHarrisburgEqualDijkstra) {
    plain_costs(1, false, kPairs);
}

TEST_F(Compare, DefaultsRouteEveryConnectedPair) {
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        SCOPED_TRACE(m.name);
        open(m);
        const Net n = network(m);
        const std::vector<std::uint32_t> ends = ends_of(n);
        Reference reference = reference_of(n, true);
        std::mt19937 rng(412);
        unsigned routed = 0;
        double worst = 1, sum = 0;
        for (int i = 0; i < 40; ++i) {
            const std::uint32_t a = ends[rng() % ends.size()], b = ends[rng() % ends.size()];
            const std::uint64_t want = a == b ? kUnreached : reference.cost(a, b);
            if (want == kUnreached || want < 60)
                continue;
            SCOPED_TRACE(::testing::Message() << a << " -> " << b);
            mdb_rte_prm prm;
            mdb_rte_prm_dflt(&prm);
            std::uint32_t cost = 0, time = 0;
            ASSERT_EQ(route(n, a, b, &prm, &cost, &time), 0);
            // The optimum without the prices the defaults add at turns and junctions.
            const double ratio = static_cast<double>(time) / static_cast<double>(want + 2);
            EXPECT_GT(ratio, 0.999);
            worst = std::max(worst, ratio);
            sum += ratio;
            ++routed;
        }
        EXPECT_GT(routed, 20u);
        RecordProperty(m.name + "_time_over_optimum_mean",
                       std::to_string(routed ? sum / routed : 0));
        RecordProperty(m.name + "_time_over_optimum_worst", std::to_string(worst));
        std::printf("%s: %u routes, time over the optimum: mean %.3f, worst %.3f\n", m.name.c_str(),
                    routed, routed ? sum / routed : 0, worst);
    }
}

} // namespace
} // namespace rte_test
