// Speed of the map's data-field strip: one fix's update of every cell of the routing layout
// (speed, distance, time and arrival time over the next turn) and one drawing pass of the strip
// over a map picture, against bench_cdp_fields's twelve text fields. Goal: under 2 ms a fix and
// at most 1.5 times that screen's pass.

#include "CDP/CDP_MapDataFields.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"

#include "gwe/window.h"

#include <benchmark/benchmark.h>

namespace {

struct Engine {
    Engine() {
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        fnt_init();
        txt_init();
        txt_set_language(0);
        cdp_font_table_init();
        sys_settings set = sys_set_get();
        set.cnvt[SYS_CNVT_TIME_OF_DAY] = UTL_CNVT_UTC;
        sys_set_put(set);
    }
    ~Engine() {
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
    }
};

void BM_RoutingStripUpdateAndDraw(benchmark::State &state) {
    Engine engine;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"TesselBenchStrip";
    RegisterClassW(&wc);
    HWND parent = CreateWindowExW(0, u"TesselBenchStrip", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr, nullptr);
    gfx_buf map{};
    map.width = static_cast<std::int16_t>(kScreenWidth);
    map.height = static_cast<std::int16_t>(kScreenHeight);
    map.bpp = 16;
    gfx_buf_create(&map);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &map, 0, 0);
    gfx_set_bg_rgb(&ctx, 0xC8E0E8, 0xC8E0E8);
    gfx_erase_rect(&ctx, 0, 0, kScreenWidth, kScreenHeight);
    {
        CDP_MapDataFields strip(nullptr);
        strip.CreateField({0, 0, kScreenWidth, 80}, CWnd::FromHandle(parent), 110);
        strip.SetBackgroundSurface(&map, 0, 0);
        strip.SetColors(0x010E);
        strip.SetBlendLevel(96);
        CDP_DataFieldLayout layout{};
        cdp_data_field_default_layout(1, &layout);
        strip.Build(&layout, false);
        // One fix per iteration: every cell read anew, then one pass.
        for (auto _ : state) {
            strip.UpdateValues();
            strip.Draw();
        }
    }
    gfx_buf_destroy(&map, nullptr);
    DestroyWindow(parent);
}
BENCHMARK(BM_RoutingStripUpdateAndDraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
