// Speed of the raster engine on the handheld's screen size (240 x 320, 16 bits per pixel):
// a full-screen blit beside memcpy of the same bytes, a full-screen rectangle fill beside memset
// (and the two in turn, with their ratio), and line and polygon throughput in pixels per second.

#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "gwe/gdi.h"
#include "support/test_window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 240, kH = 320;

// The task layer's semaphores and the module, started for one benchmark.
struct Engine {
    // gfx_init runs once the task control and its semaphores exist, and the destructor goes in
    // reverse, with gfx_term before the semaphores are dropped. Each benchmark declares its Engine
    // before its pages, so the pages' buffers are destroyed while the module is still up.
    Engine() {
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
    }
    ~Engine() {
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
    }
};

// An off-screen buffer of the screen's size with a context drawing into it. The Page owns the
// buffer and frees it in its destructor, so pass it by reference: a copy would destroy the same
// buffer a second time.
struct Page {
    gfx_buf buf{};
    gfx_ctx ctx{};
    explicit Page(int bpp = 16) {
        buf.width = kW;
        buf.height = kH;
        buf.bpp = static_cast<std::uint8_t>(bpp);
        gfx_buf_create(&buf);
        gfx_ctx_init(&ctx, &buf, 0, 0);
    }
    ~Page() { gfx_buf_destroy(&buf, nullptr); }
};

void BM_BlitFullScreen16(benchmark::State &state) {
    Engine engine;
    Page src, dst;
    // The stride is in bytes, so this covers whole rows with any padding.
    std::memset(src.buf.bits, 0x5A, static_cast<std::size_t>(src.buf.stride) * kH);
    for (auto _ : state) {
        gfx_bitblt(&dst.ctx, &src.buf, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.buf.bits);
        benchmark::ClobberMemory();
    }
    // Counts 240 * 320 * 2 = 153600 bytes an iteration, the visible pixels written once, as the
    // memcpy benchmark does, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * kW * kH * 2);
}
BENCHMARK(BM_BlitFullScreen16);

// The same blit with the destination context set on a window's buffer instead of a Page; the gap
// to BM_BlitFullScreen16 is what the window target costs.
void BM_BlitFullScreenToWindow16(benchmark::State &state) {
    Engine engine;
    Page src;
    HWND w = testwin::create(RECT{0, 0, kW, kH});
    gfx_buf win{};
    gfx_buf_init_wnd(&win, w);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &win, 0, 0);
    for (auto _ : state) {
        gfx_bitblt(&ctx, &src.buf, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 2);
    DestroyWindow(w);
}
BENCHMARK(BM_BlitFullScreenToWindow16);

void BM_MemcpyFullScreen16(benchmark::State &state) {
    std::vector<std::uint8_t> a(kW * kH * 2, 0x5A), b(kW * kH * 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 2);
}
BENCHMARK(BM_MemcpyFullScreen16);

void BM_FillRectFullScreen16(benchmark::State &state) {
    Engine engine;
    Page page;
    // Set once outside the loop, so that only the erase is timed.
    gfx_set_bg_color(&page.ctx, 0xFFFF, 27);
    for (auto _ : state) {
        gfx_erase_rect(&page.ctx, 0, 0, kW, kH);
        benchmark::DoNotOptimize(page.buf.bits);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 2);
}
BENCHMARK(BM_FillRectFullScreen16);

void BM_MemsetFullScreen16(benchmark::State &state) {
    std::vector<std::uint8_t> a(kW * kH * 2);
    for (auto _ : state) {
        std::memset(a.data(), 0x7B, a.size());
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kW * kH * 2);
}
BENCHMARK(BM_MemsetFullScreen16);

// The full-screen fill (a colour whose bytes differ, and white) and memset of as many bytes in
// turn, 1000 of each a round: fill_over_memset and white_over_memset are the medians' ratios
// (goal 1.3).
void BM_FillOverMemset16(benchmark::State &state) {
    Engine engine;
    Page page;
    // Sized by the stride, not the width, so that memset writes as many bytes as the page's buffer
    // holds.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(page.buf.stride) * kH);
    // Returns the seconds taken by 1000 calls together, which keeps the clock's own cost and
    // resolution out of the result.
    const auto timed = [](auto &&fill) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            fill();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> fill, white, set;
    // The three kinds take turns within each round, so a slow drift of the machine's speed touches
    // them alike and largely cancels in the ratios. Colours are set outside the timed calls.
    for (auto _ : state) {
        gfx_set_bg_color(&page.ctx, 0xFFFF, 27);
        fill.push_back(timed([&] { gfx_erase_rect(&page.ctx, 0, 0, kW, kH); }));
        gfx_set_bg_rgb(&page.ctx, 0xFFFFFF, 0xFFFFFF);
        white.push_back(timed([&] { gfx_erase_rect(&page.ctx, 0, 0, kW, kH); }));
        set.push_back(timed([&] { std::memset(a.data(), 0x7B, a.size()); }));
    }
    // Takes its samples by value, so sorting leaves the caller's order alone. With 20 rounds it
    // picks index 10, the upper of the two middle values; no samples give 0, which the check below
    // keeps from becoming a divisor.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (median(set) > 0) {
        state.counters["fill_over_memset"] = median(fill) / median(set);
        state.counters["white_over_memset"] = median(white) / median(set);
    }
}
BENCHMARK(BM_FillOverMemset16)->Iterations(20)->Unit(benchmark::kMillisecond);

// Lines of every direction and length across the page; items are pixels drawn.
void BM_Lines16(benchmark::State &state) {
    Engine engine;
    Page page;
    page.ctx.line_width = static_cast<std::uint16_t>(state.range(0));
    gfx_set_fg_color(&page.ctx, 0xFFFF, 3);
    // A fixed seed gives both line widths the same 1000 points.
    std::srand(7);
    std::vector<gfx_point> pts(1000);
    for (auto &p : pts)
        p = {static_cast<std::int16_t>(std::rand() % kW),
             static_cast<std::int16_t>(std::rand() % kH)};
    // A segment counts as its longer axis: from (10, 20) to (50, 35) is max(40, 15) = 40 pixels,
    // leaving out the point shared with the previous one. The total is multiplied by the line
    // width below, so width 3 makes it 120.
    long pixels = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
        pixels += std::max(std::abs(pts[i].x - pts[i - 1].x), std::abs(pts[i].y - pts[i - 1].y));
    for (auto _ : state) {
        // Returns to the first point, so that every pass draws the same 999 segments.
        gfx_move_to(&page.ctx, pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i)
            gfx_line_to(&page.ctx, pts[i].x, pts[i].y, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels * state.range(0));
    state.SetLabel("items = pixels");
}
BENCHMARK(BM_Lines16)->Arg(1)->Arg(3);

// Filled polygons (map areas of some dozen vertices); items are pixels filled.
void BM_PolygonFill16(benchmark::State &state) {
    Engine engine;
    Page page;
    gfx_set_bg_color(&page.ctx, 0xFFFF, 19);
    alignas(4) static std::uint8_t work[4096];
    std::srand(11);
    std::vector<std::vector<gfx_point>> polys(50);
    for (auto &poly : polys) {
        // 5 to 24 vertices go once round a centre on the page, each 20 to 79 pixels away, so parts
        // of a polygon may lie outside the page.
        const int cx = std::rand() % kW, cy = std::rand() % kH, n = 5 + std::rand() % 20;
        for (int k = 0; k < n; ++k) {
            const double a = 6.2831853 * k / n;
            const int r = 20 + std::rand() % 60;
            poly.push_back({static_cast<std::int16_t>(cx + r * std::cos(a)),
                            static_cast<std::int16_t>(cy + r * std::sin(a))});
        }
    }
    // Pixels filled by one pass, counted polygon by polygon on a cleared page.
    long pixels = 0;
    {
        // A copy of the context takes the counting colour, leaving the timed loop's colour in
        // page.ctx. That colour must give a non-zero pixel, since the count below looks for pixels
        // that differ from the cleared page.
        gfx_ctx count = page.ctx;
        gfx_set_bg_color(&count, 0xFFFF, 3);
        for (auto &poly : polys) {
            // Clearing before each polygon keeps earlier ones out of its count, while pixels where
            // polygons overlap count once for each, as the timed loop fills them.
            std::memset(page.buf.bits, 0, static_cast<std::size_t>(page.buf.stride) * kH);
            gfx_fill_poly(&count, static_cast<int>(poly.size()), poly.data(), sizeof work, work);
            const auto *px = reinterpret_cast<const std::uint16_t *>(page.buf.bits);
            for (int i = 0; i < page.buf.stride / 2 * kH; ++i)
                pixels += px[i] != 0;
        }
    }
    for (auto _ : state) {
        for (auto &poly : polys)
            gfx_fill_poly(&page.ctx, static_cast<int>(poly.size()), poly.data(), sizeof work, work);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetLabel("items = pixels");
}
BENCHMARK(BM_PolygonFill16);

} // namespace

BENCHMARK_MAIN();
