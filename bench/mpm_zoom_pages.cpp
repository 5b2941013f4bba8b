// Speed of the map pages at every zoom: a fixed 480 x 640 page centred on Monaco's harbour and on
// Harrisburg's centre, over the compiled maps built into the program (base map and detailed maps
// in the store), rendered by "MPM main" at each zoom index 0-25: milliseconds per page and the
// objects drawn. Goal: every zoom within 2 ms on a quiet core.

#include "host/builtin_maps.h"
#include "mpm_city.h"
#include "support/mapimg/place.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

struct Place {
    const char *name;
    double lat, lon;
};
constexpr Place kPlaces[] = {{"Monaco", 43.7396, 7.4242}, {"Harrisburg", 40.2605, -76.7966}};

// The map engine over the built-in maps with page 0 fixed on a place.
struct PageEngine {
    tessel::test::Device device;
    tessel::test::FixStandin rx;
    bench_city::sd::Navigation nav;

    explicit PageEngine(const Place &at) {
        using tessel::mapimg::Bytes;
        using tessel::mapimg::Kind;
        const auto bytes = [](std::span<const std::uint8_t> s) {
            return Bytes(s.begin(), s.end());
        };
        CreateDirectoryW(u"\\Morvex", nullptr);
        tessel::mapimg::put_in_store(device, Kind::Base, bytes(host::builtin_base_map()));
        tessel::mapimg::put_in_store(device, Kind::Supplementary,
                                     bytes(host::builtin_detail_map()));
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        sys_set_init();
        gfx_init();
        wce_init();
        fil_init();
        fil_open_all();
        mdb_init_glbl();
        mdb_start();
        const utl_pos_sc centre = {bench_city::scene::deg(at.lat), bench_city::scene::deg(at.lon)};
        rx.set({3, true, 0.0f, 1e25f, false, 0.0f});
        nav.set_fix(bench_city::sd::off_road(centre, 0.0));
        mpm_init();
        mpm_start();
        bench_city::Engine::until([] { return mpm_main_ready() && mpm_main_idle(); });
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        bench_city::Engine::settle();
        mpm_page *p = bench_city::Engine::page0();
        p->fixed_view = 1;
        p->view_centre = centre;
    }
    ~PageEngine() {
        nav.release();
        mpm_stop();
        mdb_stop();
        mdb_ctx_release();
        fil_close_all();
        mdb_lst_clear();
        wce_term();
        gfx_term();
        nvm_term();
        tsk_kill_all();
        tsk_mem_free_all();
        tsk_sem_term();
    }
    PageEngine(const PageEngine &) = delete;
    PageEngine &operator=(const PageEngine &) = delete;
};

// One engine at a time: the map engine's state is the process's.
std::unique_ptr<PageEngine> g_engine;
int g_place = -1;

void BM_PageAtZoom(benchmark::State &state) {
    const auto place = static_cast<int>(state.range(0));
    auto zoom = static_cast<std::uint8_t>(state.range(1));
    if (g_place != place) {
        g_engine.reset();
        g_engine = std::make_unique<PageEngine>(kPlaces[place]);
        g_place = place;
    }
    mpm_set(MPM_SET_ZOOM, 0, &zoom);
    bench_city::Engine::settle();
    mpm_event(10, 0, nullptr); // one page ahead, not counted: what the zoom reads first
    bench_city::Engine::settle();
    double ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        mpm_event(10, 0, nullptr);
        bench_city::Engine::settle();
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
    }
    const mpm_page *p = bench_city::Engine::page0();
    state.SetLabel(kPlaces[place].name);
    state.counters["ms_per_page"] = ms / static_cast<double>(state.iterations());
    state.counters["objects"] = mpm_render_objects();
    state.counters["image_w"] = p->image_w;
    state.counters["image_h"] = p->image_h;
}
// Every zoom of one place, then the other's: one engine for each place.
void zooms_of_each_place(benchmark::internal::Benchmark *b) {
    for (int place = 0; place < 2; ++place)
        for (int zoom = 0; zoom < static_cast<int>(MPM_ZOOMS); ++zoom)
            b->Args({place, zoom});
}
BENCHMARK(BM_PageAtZoom)
    ->Apply(zooms_of_each_place)
    ->ArgNames({"place", "zoom"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.2);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_engine.reset(); // before the platform's thread records go
    benchmark::Shutdown();
}
