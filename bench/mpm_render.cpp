// Speed of the render pass: a page of the scene's city (its base map under it) at zoom index 8,
// about 3 km across, rendered by "MPM main" for a 240 x 320 view: following the vehicle (the
// image a little larger than the view) and fixed (the whole 480 x 640 image), in milliseconds per
// page, pages per second and objects drawn per page. Goal: 10 ms per page or less.

#include "FIL/fil.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "WCE/wce.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/scene/scene.h"
#include "support/standin/navigation.h"
#include "support/standin/receiver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

namespace scene = tessel::scene;
namespace sd = tessel::test::standin;

const utl_pos_sc kCity = {scene::deg(47.37), scene::deg(8.54)};

struct Engine {
    tessel::test::Device device;
    sd::Receiver rx;
    sd::Navigation nav;
    scene::Loaded loaded;
    Engine() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        sys_set_init();
        gfx_init();
        wce_init();
        fil_init();
        scene::load(device, {scene::base_map()}, {scene::city_map()}, &loaded);
        rx.set({3, true, 0.0f, 1e25f, false, 0.0f});
        nav.set_fix(sd::off_road(kCity, 0.0));
        mpm_init();
        mpm_start();
        until([] { return mpm_main_ready() && mpm_main_idle(); });
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        settle();
        std::uint8_t zoom = 8;
        mpm_set(MPM_SET_ZOOM, 0, &zoom);
        settle();
    }
    ~Engine() {
        nav.release();
        mpm_stop();
        fil_close_all();
        mdb_lst_clear();
        wce_term();
        gfx_term();
        nvm_term();
        tsk_kill_all();
        tsk_mem_free_all();
        tsk_sem_term();
    }
    static mpm_page *page0() { return mpm_slot_page(mpm_get_page(0)); }
    static void until(bool (*cond)()) {
        while (!cond())
            std::this_thread::yield();
    }
    static void settle() {
        until([] { return mpm_main_idle() && page0()->state == MPM_IDLE; });
    }
};

void render_pages(benchmark::State &state, bool fixed) {
    Engine engine;
    mpm_page *p = Engine::page0();
    if (fixed) {
        p->fixed_view = 1;
        p->view_centre = kCity;
    }
    double ms = 0;
    const std::uint32_t before = mpm_render_count();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        mpm_event(10, 0, nullptr);
        Engine::settle();
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
    }
    state.counters["ms_per_page"] = ms / static_cast<double>(state.iterations());
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["objects"] = mpm_render_objects();
    state.counters["renders"] = mpm_render_count() - before;
    state.counters["image_w"] = p->image_w;
    state.counters["image_h"] = p->image_h;
}

void BM_RenderCityFollowing(benchmark::State &state) {
    render_pages(state, false);
}
void BM_RenderCityFixed(benchmark::State &state) {
    render_pages(state, true);
}
BENCHMARK(BM_RenderCityFollowing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderCityFixed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
