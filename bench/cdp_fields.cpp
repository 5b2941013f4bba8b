// Speed of a screen of fields: one full-screen group (240 x 320) of twelve text fields, half in
// the program fonts and half in the system font, drawn off-screen and copied to its window in
// one pass. Goal: under 2 ms a pass (an eighth of a 60 Hz frame).

#include "CDP/CDP_FieldGroup.h"
#include "CDP/CDP_TextField.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"

#include "gwe/window.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Engine {
    Engine() {
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
        fnt_init();
        cdp_font_table_init();
    }
    ~Engine() {
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
    }
};

void BM_FullScreenGroupOfTwelveTextFields(benchmark::State &state) {
    Engine engine;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"TesselBenchFields";
    RegisterClassW(&wc);
    HWND parent = CreateWindowExW(0, u"TesselBenchFields", u"", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kScreenWidth, kScreenHeight, nullptr, nullptr, nullptr, nullptr);
    {
        CDP_FieldGroup group(cdp_color_word(1, 14));
        group.CreateField({0, 0, kScreenWidth, kScreenHeight}, CWnd::FromHandle(parent), 1);
        std::vector<std::unique_ptr<CDP_TextField>> fields;
        const int row = kScreenHeight / 12;
        for (int i = 0; i < 12; ++i) {
            const bool system = i % 2 == 1;
            const std::uint32_t style = (system ? 0x3 | CDP_STYLE_SYSFONT : 0x4) |
                                        (i % 3 == 0 ? CDP_STYLE_CENTRE : 0) | 0x200;
            const std::string text = "Field " + std::to_string(i + 1) + ": 12.4 km to Main St";
            auto f = std::make_unique<CDP_TextField>(
                text.c_str(), style, cdp_color_word(1, i % 4 == 0 ? 15 : 14), false);
            f->SetBorderStyle(i % 2 ? CDP_BORDER_BOTTOM : CDP_BORDER_ALL | CDP_BORDER_3D);
            group.AddChild(f.get());
            const RECT r{0, i * row, kScreenWidth, (i + 1) * row};
            f->SetRect(&r);
            fields.push_back(std::move(f));
        }
        // One pass per iteration: the time per iteration is the time per pass.
        for (auto _ : state)
            group.Draw();
    }
    DestroyWindow(parent);
}
BENCHMARK(BM_FullScreenGroupOfTwelveTextFields)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
