// Speed of the map pages: the forward projection of positions to page pixels in points per second,
// beside a double-precision transform of the same points, and how long a draw request for the
// page being rendered takes to return (it stops "MPM main" and creates it again; the user
// interface waits for it), in milliseconds.

#include "GFX/gfx.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "ce/files.h"
#include "support/device/device.h"
#include "support/standin/navigation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr utl_pos_sc kCentre = {477218588, -1193046471}; // 40 N 100 W

// The task layer, the settings store, the graphics buffers and the map manager on a fresh device.
struct Engine {
    tessel::test::Device device;
    tessel::test::standin::Navigation nav;
    Engine() {
        CreateDirectoryW(u"\\Morvex", nullptr);
        tsk_ctrl_init();
        tsk_sem_init();
        nvm_init();
        sys_set_init();
        gfx_init();
        mpm_init();
        nav.set_fix(tessel::test::standin::off_road(kCentre, 30.0));
    }
    ~Engine() {
        nav.release();
        mpm_stop();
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
};

// Positions scattered over and around a track-up page at zoom 12.
struct Points {
    mpm_prj prj{};
    std::vector<utl_pos_sc> pos;
    explicit Points(Engine &) {
        mpm_page *p = Engine::page0();
        p->image_w = 300;
        p->image_h = 380;
        p->prj.zoom = 12;
        mpm_orient(p, &kCentre);
        prj = mpm_prj_get(p);
        unsigned seed = 7;
        for (int i = 0; i < 4096; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int dx = static_cast<int>((seed >> 8) % 600) - 300;
            seed = seed * 1103515245u + 12345u;
            const int dy = static_cast<int>((seed >> 8) % 760) - 380;
            pos.push_back({kCentre.lat + dy * prj.spp_lat, kCentre.lon + dx * prj.spp_lon});
        }
    }
};

void BM_ProjectFixedPoint(benchmark::State &state) {
    Engine engine;
    Points pts(engine);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const utl_pos_sc &p : pts.pos) {
            std::int32_t x, y;
            mpm_prj_fwd(&p, &x, &y, 0, &pts.prj);
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pts.pos.size()));
}
BENCHMARK(BM_ProjectFixedPoint);

void BM_ProjectDouble(benchmark::State &state) {
    Engine engine;
    Points pts(engine);
    const double a = pts.prj.angle * 3.14159265358979323846 / 2147483648.0;
    const double c = std::cos(a), s = std::sin(a);
    const double ilat = 1.0 / pts.prj.spp_lat, ilon = 1.0 / pts.prj.spp_lon;
    const double hw = pts.prj.half_w, hh = pts.prj.half_h;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const utl_pos_sc &p : pts.pos) {
            const double dlat = static_cast<double>(p.lat) - pts.prj.centre.lat;
            const double dlon = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(p.lon) - static_cast<std::uint32_t>(pts.prj.centre.lon));
            const double east = dlon * ilon, north = dlat * ilat;
            const auto x = static_cast<std::int32_t>(std::lround(hw + east * c - north * s));
            const auto y = static_cast<std::int32_t>(std::lround(hh - east * s - north * c));
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pts.pos.size()));
}
BENCHMARK(BM_ProjectDouble);

// A render of page 0 is held at its start; each request for the page cuts it off and makes the
// task anew, which renders the page again and is held again.
void BM_RequestForThePageBeingRendered(benchmark::State &state) {
    Engine engine;
    mpm_start();
    Engine::until([] { return mpm_main_ready() && mpm_main_idle(); });
    mpm_event(6, MPM_PAGE_ALL, nullptr);
    Engine::until([] { return mpm_main_idle() && Engine::page0()->state == MPM_IDLE; });
    engine.nav.hold("MPM main");
    mpm_request(0, 0);
    engine.nav.wait_held();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        mpm_request(0, 0);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        engine.nav.wait_held();
    }
}
BENCHMARK(BM_RequestForThePageBeingRendered)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
