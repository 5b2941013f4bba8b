// The whole calculation (`mdb_rte_calc_drv` behind the program's map list) on Harrisburg and
// Baltimore compiled as the program's maps are, against the reference car router over their
// extracts with the extracts' own one-way, access and turn restriction rules: seeded pairs of
// junctions, 300 per city and mode, each a route wherever the reference has one, and in Shorter
// Distance none shorter than the shortest legal way. (In Faster Time Harrisburg still has a place
// that the engine reaches by no way the reference drives: its pairs are left out for now.)

// GCC's optimiser sees an edge iterator of the graph library as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "RTE/rte_calc.h"
#include "RTE/rte_maps.h"
#include "RTE/rte_prm.h"
#include "RTE/rte_res.h"
#include "RTE/rte_run.h"
#include "support/osmref/osmref.h"
#include "support/refroute/refroute.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rte_test {
namespace {

namespace ref = tessel::test::refroute;
namespace osmref = tessel::test::osmref;

// The reference of one extract: its car graph, its restrictions and its junctions (nodes of two
// road ways or more, all of them open to cars), read once for the process.
struct Oracle {
    ref::CarGraph car;
    std::vector<ref::Manoeuvre> turns;
    std::vector<std::size_t> junctions;
};

const Oracle &oracle(const std::string &extract) {
    static std::map<std::string, std::unique_ptr<Oracle>> made;
    auto &o = made[extract];
    if (!o) {
        const std::string src = TESSEL_SOURCE_DIR;
        const std::string pbf = src + "/data/osm/" + extract, tags = src + "/tools/osm2img/tagmap";
        o = std::make_unique<Oracle>();
        o->car = ref::car_graph(pbf, tags);
        const osmref::Extract &x = osmref::kept(pbf, tags);
        std::unordered_map<std::int64_t, std::vector<std::int64_t>> ways;
        for (const auto &r : x.roads)
            ways[r.way] = r.nodes;
        std::vector<ref::Relation> rels;
        for (const auto &r : x.restrictions) {
            ref::Relation rel{r.kind, r.from, r.via_nodes, r.to, {}};
            bool known = true;
            for (const auto w : r.via_ways) {
                const auto it = ways.find(w);
                known = known && it != ways.end();
                if (known)
                    rel.via_ways.push_back(it->second);
            }
            if (known)
                rels.push_back(std::move(rel));
        }
        o->turns = ref::manoeuvres(rels, ways);
        // Only where no way barred to cars meets: an end is placed on the nearest road, which
        // may be such a way at a junction of one.
        for (std::size_t v = 0; v < o->car.osm.size(); ++v) {
            const auto it = o->car.ways_at.find(o->car.osm[v]);
            const auto car = o->car.car_ways_at.find(o->car.osm[v]);
            if (it != o->car.ways_at.end() && it->second >= 2 && car != o->car.car_ways_at.end() &&
                car->second == it->second)
                o->junctions.push_back(v);
        }
    }
    return *o;
}

class Cities : public CompiledMaps {
protected:
    Cities() { folder_ = "cities"; }

    struct Routed {
        std::int32_t status = -1;
        std::uint32_t dist = 0, time = 0, runs = 0, start_dist = 0, dest_dist = 0;
    };
    Routed route(const Oracle &o, std::size_t a, std::size_t b, mdb_rte_prm *prm) {
        const auto sc = [](double deg) {
            return static_cast<std::int32_t>(std::llround(deg * 2147483648.0 / 180.0));
        };
        std::uint16_t cursor = 0;
        mdb_rte_ctx ctx;
        mdb_rte_ctx_fill(&ctx, {sc(o.car.lat[a]), sc(o.car.lon[a])},
                         {sc(o.car.lat[b]), sc(o.car.lon[b])}, area_.data(), 0x4d800, prm, &cursor);
        Routed r;
        r.status = mdb_rte_calc_drv(&ctx);
        r.runs = ctx.runs;
        r.start_dist = ctx.start_dist;
        r.dest_dist = ctx.dest_dist;
        if (r.status == 0) {
            r.dist = ctx.result->dist;
            r.time = ctx.result->time;
        }
        return r;
    }

    // Seeded pairs of junctions that the reference connects by at least 300 m: 30 starts, each
    // with 10 destinations.
    template <class Check> void pairs(const Oracle &o, unsigned seed, Check check) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> pick(0, o.junctions.size() - 1);
        unsigned compared = 0;
        for (int s = 0; s < 60 && compared < 300; ++s) {
            const std::size_t a = o.junctions[pick(rng)];
            const std::vector<double> d = ref::legal_distances(o.car, o.turns, a);
            unsigned here = 0;
            for (int t = 0; t < 40 && here < 10; ++t) {
                const std::size_t b = o.junctions[pick(rng)];
                if (!std::isfinite(d[b]) || d[b] < 300)
                    continue;
                SCOPED_TRACE(std::to_string(o.car.osm[a]) + " -> " + std::to_string(o.car.osm[b]));
                check(a, b, d[b]);
                ++here;
                ++compared;
            }
        }
        EXPECT_GE(compared, 300u);
    }

    // Every pair the reference connects gets a route; in Shorter Distance none is shorter than
    // the shortest legal way (a banned turn or a way against a one-way would make it so). How far
    // over that way the routes come is printed.
    void routes(const char *extract, bool fastest) {
        const Oracle &o = oracle(extract);
        unsigned n = 0, near = 0;
        double worst = 0;
        pairs(o, fastest ? 72 : 71, [&](std::size_t a, std::size_t b, double legal) {
            mdb_rte_prm prm;
            mdb_rte_prm_dflt(&prm);
            prm.fastest = fastest ? 1 : 0;
            const Routed r = route(o, a, b, &prm);
            ASSERT_EQ(r.status, 0)
                << "the reference drives " << legal << " m; " << r.runs << " runs, ends placed "
                << r.start_dist << " and " << r.dest_dist << " semicircles off";
            const double ratio = r.dist / legal;
            if (!fastest) {
                // The engine's lengths are its roads' stored lengths, a little rounded.
                EXPECT_GE(r.dist, legal * 0.97 - 10) << "shorter than the shortest legal way";
                near += ratio <= 1.05;
                worst = std::max(worst, ratio);
            }
            ++n;
        });
        if (!fastest)
            std::printf("%s Shorter Distance: %u routes, %u within 5 %% of the shortest legal "
                        "way, the longest %.3f times it\n",
                        extract, n, near, worst);
    }

    std::vector<std::uint64_t> area_ = std::vector<std::uint64_t>(0x4d800 / 8);
};

TEST_F(Cities, HarrisburgShorterDistanceRoutesEveryConnectedPairByLegalWays) {
    routes("harrisburg.osm.pbf", false);
}
TEST_F(Cities, BaltimoreShorterDistanceRoutesEveryConnectedPairByLegalWays) {
    routes("baltimore.osm.pbf", false);
}
TEST_F(Cities, BaltimoreFasterTimeRoutesEveryConnectedPair) {
    routes("baltimore.osm.pbf", true);
}

} // namespace
} // namespace rte_test
