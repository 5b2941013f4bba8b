// Speed of text drawing on the handheld's screen (240 x 320, 16 bits per pixel): glyphs per
// second of upright text in fonts 10 and 13, opaque and transparent, upright and turned screens;
// a full screen of font-10 text; and stroke text of road labels (12 pixels) at 0, 37 and 90
// degrees, with 1 200 glyphs standing for a full label store.

#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kW = 240, kH = 320;

struct Engine {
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

struct Screen {
    gfx_buf buf{};
    gfx_ctx ctx{};
    explicit Screen(int orientation) {
        buf.width = kW;
        buf.height = kH;
        buf.bpp = 16;
        gfx_buf_create(&buf);
        gfx_ctx_init(&ctx, &buf, static_cast<std::uint16_t>(orientation), 0);
    }
    ~Screen() { gfx_buf_destroy(&buf, nullptr); }
};

const std::string kLine = "Main Street 1234, Springfield Avenue";

// Lines of text down the whole screen; returns the glyphs drawn.
long fill_screen(gfx_ctx *ctx, const fnt_rec *font) {
    gfx_point size;
    gfx_orient_size(ctx->orientation, ctx->target->height, ctx->target->width, &size);
    const int line = fnt_cell_height(font);
    long glyphs = 0;
    for (int y = fnt_ascent(font) - 1; y < size.y; y += line) {
        gfx_move_to(ctx, 0, y);
        gfx_put_text(ctx, font, kLine.c_str(), size.x, GFX_TXT_LEFT);
        glyphs += static_cast<long>(kLine.size());
    }
    return glyphs;
}

void BM_TextUpright(benchmark::State &state) {
    Engine engine;
    Screen s(static_cast<int>(state.range(2)));
    const fnt_rec *font = fnt_get(static_cast<unsigned>(state.range(0)));
    const bool opaque = state.range(1) != 0;
    gfx_set_fg_rgb(&s.ctx, opaque ? 0xFFFFFF : 0xFF000000, 0x000000);
    long glyphs = 0;
    for (auto _ : state) {
        glyphs += fill_screen(&s.ctx, font);
        benchmark::ClobberMemory();
    }
    state.counters["glyphs/s"] =
        benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
// font, opaque, orientation
BENCHMARK(BM_TextUpright)
    ->ArgNames({"font", "opaque", "orient"})
    ->Args({10, 1, 0})
    ->Args({10, 0, 0})
    ->Args({10, 1, 1})
    ->Args({10, 0, 1})
    ->Args({13, 1, 0})
    ->Args({13, 0, 0})
    ->Args({13, 1, 1})
    ->Args({13, 0, 1})
    ->Unit(benchmark::kMicrosecond);

// 1 200 glyphs of 12-pixel stroke text (size 256 * 12 / 21 of the 21-pixel capitals).
void BM_TextRotated(benchmark::State &state) {
    Engine engine;
    Screen s(0);
    gfx_set_fg_rgb(&s.ctx, 0xFF000000, 0x000000);
    const fnt_rec *font = fnt_get(15);
    const std::uint16_t angle = static_cast<std::uint16_t>(state.range(0) * 65536 / 360);
    const std::string label = "Main Street";
    long glyphs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1200 / static_cast<int>(label.size()) + 1; ++i) {
            gfx_move_to(&s.ctx, 20 + (i * 37) % 160, 20 + (i * 53) % 260);
            gfx_draw_text_rot(&s.ctx, font, label.c_str(), angle, 256 * 12 / 21);
            glyphs += static_cast<long>(label.size());
        }
        benchmark::ClobberMemory();
    }
    state.counters["glyphs/s"] =
        benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextRotated)->ArgName("deg")->Arg(0)->Arg(37)->Arg(90)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
