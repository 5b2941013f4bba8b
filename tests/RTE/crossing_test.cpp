// Routes across the boundary of map tiles: Monaco compiled in two tiles, both loaded, the search
// crossing the cut through the boundary tables, its costs against Dijkstra over the joined graph.

#include "RTE/rte_maps.h"
#include "RTE/rte_ref.h"
#include "RTE/rte_srch.h"
#include "support/route/route.h"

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
            if (m.detail && m.extract == 0)
                tiles_.push_back(m);
        ASSERT_GE(tiles_.size(), 2u);
        nets_.resize(tiles_.size());
        entries_.resize(tiles_.size());
        for (std::size_t t = 0; t < tiles_.size(); ++t) {
            open(tiles_[t]);
            nets_[t] = network(tiles_[t]);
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

    std::vector<CompiledMap> tiles_;
    std::vector<Net> nets_;
    std::vector<mdb_rte_map_ent> entries_;
};

TEST_F(Crossing, RoutesAcrossTheCutAgreeWithDijkstra) {
    std::vector<const Net *> nets;
    std::vector<mdb_rte_map_ent *> loaded;
    for (std::size_t t = 0; t < tiles_.size(); ++t) {
        nets.push_back(&nets_[t]);
        loaded.push_back(&entries_[t]);
    }
    // Ends in two different tiles.
    std::vector<std::vector<std::uint32_t>> ends(tiles_.size());
    for (std::size_t t = 0; t < tiles_.size(); ++t)
        for (const auto &[off, node] : nets_[t].nodes)
            if (node.links.size() >= 2)
                ends[t].push_back(off);
    for (const bool fastest : {true, false}) {
        SCOPED_TRACE(fastest ? "time" : "distance");
        RouteRun probe;
        plain(&probe.prm, fastest);
        ASSERT_EQ(mdb_rte_fronts_init(&probe.srch, nullptr, &probe.prm, nullptr, 0, nullptr,
                                      nullptr, nullptr),
                  1);
        Reference ref(nets, probe.srch);
        ASSERT_GT(ref.joins(), 4u) << "the tiles share boundary nodes";
        std::mt19937 rng(fastest ? 310 : 311);
        unsigned compared = 0, crossed = 0;
        for (int i = 0; i < 40; ++i) {
            const std::uint32_t ta = i % 2, tb = 1 - ta;
            const std::uint32_t a = ends[ta][rng() % ends[ta].size()];
            const std::uint32_t b = ends[tb][rng() % ends[tb].size()];
            const std::uint64_t want = ref.cost(ta << 24 | a, tb << 24 | b);
            SCOPED_TRACE(::testing::Message() << ta << ":" << a << " -> " << tb << ":" << b);
            RouteRun run;
            plain(&run.prm, fastest);
            const int rc =
                run.search(&entries_[ta], RouteRun::at_node(&entries_[ta], a), &entries_[tb],
                           RouteRun::at_node(&entries_[tb], b), 0x4d800, loaded);
            if (want == kNoWay) {
                EXPECT_EQ(rc, 3);
                continue;
            }
            ASSERT_EQ(rc, 0);
            const Path p = in_tiles(run, run.best());
            ASSERT_EQ(p.status, 0);
            EXPECT_GE(p.crossings, 1u);
            EXPECT_FALSE(p.against_oneway);
            EXPECT_FALSE(ref.banned(p));
            EXPECT_EQ(p.nodes.front(), ta << 24 | a);
            EXPECT_EQ(p.nodes.back(), tb << 24 | b);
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

} // namespace
} // namespace rte_test
