// The details of places found in Monaco, headless: from the command that opens the details
// screen of one of 100 points of Monaco's compiled map to its first complete paint with the map
// around the point (goal: p95 under 100 ms); and the address block and detail lines of each point
// composed (GetAddress and GetDetails) beside the attribute queries they make, run alone with the
// same requests: the difference is the composition's own cost.

#include "screen_world.h"

#include "FindFeatureInfoDlg.h"

#include "CDP/CDP_FeatureDetails.h"
#include "CDP/CDP_MapFeature.h"
#include "MDB/mdb.h"
#include "MDB/mdb_find.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_obj.h"
#include "PLM/PLM_String.h"

#include "support/scene/scene.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using tessel::scene::deg;

// The points of interest around the harbour: the kinds the finds list first.
constexpr std::uint16_t kPointTypes[] = {0x2A, 0x2B, 0x2C, 0x2D, 0x2E,
                                         0x2F, 0x30, 0x64, 0x65, 0x66};
constexpr unsigned kPoints = 100;

// Monaco's compiled map under the map manager, and the 100 points nearest the harbour.
struct MonacoPoints {
    std::vector<mdb_obj_key> keys;
    std::vector<utl_pos_sc> positions;
    MonacoPoints() {
        open_monaco();
        mpm_init();
        mpm_start();
        until([] { return mpm_main_ready() && mpm_main_idle(); });
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        until(mpm_main_idle);

        const utl_pos_sc harbour{deg(43.7350), deg(7.4215)};
        mdb_find_blk blk{};
        mdb_obj_key_empty(&blk.scope);
        blk.pos = harbour;
        std::uint32_t n = 0;
        mdb_find_req18 req{};
        req.type_count = static_cast<std::uint32_t>(std::size(kPointTypes));
        req.types = kPointTypes;
        req.want = kPoints;
        req.given = &n;
        std::vector<mdb_find_res> found(kPoints);
        if (mdb_find_start(0x18, &blk, &req, found.data()) != 0 || n < kPoints)
            std::abort();
        for (std::uint32_t i = 0; i < n; ++i) {
            utl_pos_sc at{};
            if (!cdp_feature_position(found[i], &at))
                std::abort();
            keys.push_back(found[i]);
            positions.push_back(at);
        }
    }
};

MonacoPoints &points() {
    static MonacoPoints p;
    return p;
}

using DetailsUntilShown = UntilMapShown<CFindFeatureInfoDlg, 2>;

// From the command to the details screen's first complete paint, its map page shown; the round
// takes the next of the 100 points. Counters: the median and the 95th percentile, the render
// passes of the map page per opening and the first of them.
void BM_DetailsFirstPaint(benchmark::State &state) {
    const MonacoPoints &p = points();
    std::vector<double> ms;
    std::size_t next = 0;
    const std::uint32_t before = mpm_render_count(2);
    const DetailsUntilShown::FirstMark first;
    for (auto _ : state) {
        const std::size_t i = next++ % p.keys.size();
        const auto start = std::chrono::steady_clock::now();
        DetailsUntilShown screen(nullptr, nullptr, p.keys[i], p.positions[i], 0, nullptr);
        if (screen.DoModal() != IDOK)
            state.SkipWithError("the screen did not open");
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    // The render passes of the map page per opening.
    state.counters["renders"] =
        static_cast<double>(mpm_render_count(2) - before) / static_cast<double>(state.iterations());
    DetailsUntilShown::report_first_render(state, first);
}
BENCHMARK(BM_DetailsFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// The passes of the bare renders and their time.
RenderTime g_bare;

// The details screen's map page rendered once more, alone, in each open screen over the same
// points, each once; only that render is timed.
void BM_DetailsMapBareRender(benchmark::State &state) {
    const MonacoPoints &p = points();
    std::size_t next = 0;
    g_bare = {};
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t i = next++ % p.keys.size();
        DetailsUntilShown screen(
            [](benchmark::State &s, CFindFeatureInfoDlg &) {
                const RenderTime before = render_time(2);
                s.ResumeTiming();
                render_page_once<2>();
                s.PauseTiming();
                const RenderTime after = render_time(2);
                g_bare.ns += after.ns - before.ns;
                g_bare.passes += after.passes - before.passes;
            },
            &state, p.keys[i], p.positions[i], 0, nullptr);
        if (screen.DoModal() != IDOK)
            state.SkipWithError("the screen did not open");
        state.ResumeTiming();
    }
    state.counters["bare_render_ms"] = ms_per_pass({}, g_bare);
}
BENCHMARK(BM_DetailsMapBareRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// The address block and the detail lines of each point; a round is one point.
void BM_AddressAndDetails(benchmark::State &state) {
    const MonacoPoints &p = points();
    std::size_t next = 0;
    for (auto _ : state) {
        const mdb_obj_key &key = p.keys[next++ % p.keys.size()];
        PLM_String address, details;
        CDP_FeatureDetails::GetAddress(key, &address);
        CDP_FeatureDetails::GetDetails(key, &details);
        benchmark::DoNotOptimize(address.GetBuffer());
        benchmark::DoNotOptimize(details.GetBuffer());
    }
}
BENCHMARK(BM_AddressAndDetails)->Unit(benchmark::kMicrosecond);

// One attribute query as the composition made it: the key and, per request, the attribute, the
// size record and the room of its value.
struct Query {
    mdb_obj_key key;
    std::vector<std::uint32_t> ids;
    std::vector<mdb_attr_size> sizes;
};
std::vector<Query> *g_recording = nullptr;

int recording_query(const mdb_obj_key *key, std::uint32_t count, mdb_attr_req *requests) {
    Query q{*key, {}, {}};
    for (std::uint32_t i = 0; i < count; ++i) {
        mdb_attr_size size{};
        // The details ask with the short size record (room and flags); the room is all a
        // replay needs besides the flags.
        if (requests[i].size != nullptr) {
            const auto *rec = static_cast<const std::uint8_t *>(requests[i].size);
            std::memcpy(&size.size, rec, sizeof size.size);
            std::memcpy(&size.options, rec + 4, sizeof size.options);
        }
        q.ids.push_back(requests[i].id);
        q.sizes.push_back(size);
    }
    g_recording->push_back(std::move(q));
    return mdb_obj_attr_query(key, count, requests);
}

// The queries that composing each point's texts makes, recorded once.
const std::vector<std::vector<Query>> &recorded() {
    static const std::vector<std::vector<Query>> all = [] {
        std::vector<std::vector<Query>> out;
        for (const mdb_obj_key &key : points().keys) {
            std::vector<Query> queries;
            g_recording = &queries;
            cdp_attr_query_set(&recording_query);
            PLM_String address, details;
            CDP_FeatureDetails::GetAddress(key, &address);
            CDP_FeatureDetails::GetDetails(key, &details);
            cdp_attr_query_set(nullptr);
            g_recording = nullptr;
            out.push_back(std::move(queries));
        }
        return out;
    }();
    return all;
}

// The same queries alone, point by point, into buffers of the rooms they asked for.
void BM_TheirAttributeQueriesAlone(benchmark::State &state) {
    const auto &all = recorded();
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::size_t next = 0, queries = 0;
    for (auto _ : state) {
        for (const Query &q : all[next++ % all.size()]) {
            std::vector<mdb_attr_size> sizes = q.sizes;
            std::vector<mdb_attr_req> reqs(q.ids.size());
            std::size_t at = 0;
            for (std::size_t i = 0; i < reqs.size(); ++i) {
                reqs[i] = {q.ids[i], &sizes[i], buffer.data() + at};
                at += std::max<std::size_t>(sizes[i].size, 64);
            }
            benchmark::DoNotOptimize(
                mdb_obj_attr_query(&q.key, static_cast<std::uint32_t>(reqs.size()), reqs.data()));
            ++queries;
        }
    }
    state.counters["queries"] =
        static_cast<double>(queries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TheirAttributeQueriesAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
