/*
 * Checks the writers for runs, spans, points and blocks in two ways. The first two tests draw each
 * case twice, once through a gfx_ctx on a real surface and once with Model on a Grid copied from
 * that surface beforehand, then compare the whole grids, so a stray pixel outside the shape fails
 * too. Fixture, model and context must agree: setup copies the model's state into the context, and
 * both sides then take the same operations in the same order, because the dash phase carries over
 * from run to run. The last two tests use no model and compare single pixels with values worked
 * out by hand.
 */
#include "gfx_fixture.h"

namespace {

using namespace gfxtest;

// On the depths other than 16 and 32 the marker is the full 16-bit 0xFFFF, which no pixel of 8
// bits or fewer can hold. It therefore has to be tested before a value is cut down to the depth.
bool transparent(std::uint32_t v, int bpp) {
    return bpp == 16 ? v == 0x0020 : bpp == 32 ? (v >> 24) == 0xFF : v == 0xFFFF;
}
std::uint32_t tvalue(int bpp) {
    return bpp == 16 ? 0x0020 : bpp == 32 ? 0xFF000000 : 0xFFFF;
}
// 32 bits is a case of its own because shifting a 32-bit value by 32 is undefined. At 4 bits the
// mask is 15, so index 38 is stored as 6.
std::uint32_t fit(std::uint32_t v, int bpp) {
    return bpp == 32 ? v : v & ((1u << bpp) - 1);
}

// Half-open on both axes: {4, 6, 30, 50} takes in rows 4 to 33 and columns 6 to 55.
struct Clip {
    int row, col, rows, cols;
    bool in(int r, int c) const { return r >= row && r < row + rows && c >= col && c < col + cols; }
};

// The pen and fill state a case draws with, and a pixel-by-pixel model of every writer.
struct Model {
    int bpp;
    Clip clip;
    // Pen modes as run treats them: 0 pattern block, 2 solid block, 3 solid line, 4 dashed line, 5
    // dashed recolouring; 1 and those from 6 up draw nothing. Fill modes as span treats them: 1
    // pattern, 3 solid, 5 recolour, 7 translucent at full strength.
    int pen_mode = 3, fill_mode = 3, width = 1, pen_rows = 1, pen_cols = 1, phase = 0, shift = 0;
    std::uint32_t c0 = 0, c1 = 1;
    const std::uint32_t *pattern = nullptr;
    const std::uint32_t *dash = nullptr;
    const std::uint16_t *map = nullptr;
    // Means that a pixel position passed the clip, not that a pixel changed: dash gaps, clear
    // pattern bits and transparent colours set it as well.
    bool drawn = false;

    // Transparency is judged on the uncut value. Were fit applied first, 0xFFFF on 8 bits would
    // become 0xFF and be written instead of skipped.
    void put(Grid &g, int r, int c, std::uint32_t v) {
        if (clip.in(r, c) && !transparent(v, bpp))
            g.at(r, c) = fit(v, bpp);
    }
    // The limit keeps the lookup inside the map's 39 entries. The result is a palette index, not a
    // colour, so this models recolouring on palette depths only; a 0xFFFF from here makes put
    // leave the pixel as it was.
    std::uint32_t mapped(std::uint32_t v) const {
        if (transparent(v, bpp) || v >= 39)
            return 0xFFFF;
        return map[v];
    }
    void block(Grid &g, int row, int col, int rows, int cols, bool solid) {
        for (int r = row; r < row + rows; ++r)
            for (int c = col; c < col + cols; ++c) {
                if (!clip.in(r, c))
                    continue;
                drawn = true;
                // The pattern is anchored to the surface, not to the block: row 33, column 34
                // reads bit 2 of word 1, wherever the block starts. A solid block never reads the
                // pattern, which may then be null.
                put(g, r, c, solid || ((pattern[r & 31] >> (c & 31)) & 1) ? c1 : c0);
            }
    }
    // A run in travel order from (line, start) over len pixels (signed).
    void run(Grid &g, bool vertical, int line, int start, int len) {
        if (len == 0 || pen_mode == 1 || pen_mode >= 6)
            return;
        const int n = len < 0 ? -len : len, step = len < 0 ? -1 : 1;
        // Block pens stamp a whole block at every step of the run, so neighbouring stamps overlap.
        // They return before the phase is touched.
        if (pen_mode == 0 || pen_mode == 2) {
            for (int i = 0; i < n; ++i) {
                const int a = start + i * step;
                const int r = vertical ? a : line, c = vertical ? line : a;
                block(g, r - pen_rows / 2, c - pen_cols / 2, pen_rows, pen_cols, pen_mode == 2);
            }
            return;
        }
        const int t = width >= 2 ? width : 1;
        // The lines of a thick run all start from the phase as it was before this run; the stored
        // phase moves on once per run, whatever the width.
        const int p = phase;
        if (pen_mode != 3)
            phase = (phase + n) & 31;
        for (int k = 0; k < t; ++k) {
            const int l = line - t / 2 + k, s = start + (k - t / 2) * shift;
            // dash[0] belongs to the line on the right-hand side of travel. Going right that is
            // the bottom row, so k counts down through the words; going down it is the leftmost
            // column, so k counts up. The dash array needs one word per line of width.
            const bool right_first = vertical ? len > 0 : len < 0;
            const std::uint32_t word = dash ? dash[right_first ? k : t - 1 - k] : 0;
            int j = 0; // index among the pixels left after clipping, in travel order
            for (int i = 0; i < n; ++i) {
                const int a = s + i * step;
                const int r = vertical ? a : l, c = vertical ? l : a;
                if (!clip.in(r, c))
                    continue;
                drawn = true;
                // j moves only for pixels inside the clip, so clipped ones use up no dash bits.
                // With phase 13, a run going left from column 60 under a clip ending at column 36
                // gives bit 13 to column 36, although 24 pixels were cut before it.
                const bool on = pen_mode == 3 || ((word >> ((p + j++) & 31)) & 1);
                if (!on)
                    continue;
                if (pen_mode == 5)
                    put(g, r, c, mapped(g.at(r, c)));
                else
                    put(g, r, c, c1);
            }
        }
    }
    // Both ends are included and may come in either order.
    void span(Grid &g, int row, int a, int b) {
        if (a > b)
            std::swap(a, b);
        // Mode 7 gives up before drawn is set when the span is one pixel long or its colour is
        // transparent; the other modes do draw a one-pixel span.
        if (fill_mode == 7 && (a == b || transparent(c1, bpp)))
            return;
        if (fill_mode != 1 && fill_mode != 3 && fill_mode != 5 && fill_mode != 7)
            return;
        for (int c = a; c <= b; ++c) {
            if (!clip.in(row, c))
                continue;
            drawn = true;
            // Clear pattern bits leave the surface alone here, whereas block paints them with c0.
            if (fill_mode == 1 && ((pattern[row & 31] >> (c & 31)) & 1))
                put(g, row, c, c1);
            else if (fill_mode == 3 || fill_mode == 7)
                put(g, row, c, c1);
            else if (fill_mode == 5)
                put(g, row, c, mapped(g.at(row, c)));
        }
    }
};

class GfxWrt : public GfxTest {
protected:
    void SetUp() override {
        GfxTest::SetUp();
        for (int i = 0; i < 32; ++i)
            pattern_[i] = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
        for (int i = 0; i < 39; ++i)
            map_[i] = static_cast<std::uint16_t>(i == 2 ? 0xFFFF : (i * 7 + 3) % 39);
    }
    // A surface with varied starting pixels (palette indexes 0..38 on palette depths).
    gfx_buf &canvas(int bpp) {
        // 70 columns by 40 rows go past 32 both ways, so pattern rows and bits have to wrap.
        gfx_buf &b = make(70, 40, bpp);
        for (int r = 0; r < b.height; ++r)
            for (int c = 0; c < b.width; ++c)
                set_px(b, r, c,
                       bpp >= 16 ? gfx_color_cnvt((r * 5 + c) % 39, 8, bpp) : (r + c) % 39);
        return b;
    }
    void setup(gfx_ctx &ctx, gfx_buf &b, const Model &m) {
        gfx_ctx_init(&ctx, &b, 0, 0);
        // The call takes column before row, the reverse of Clip's field order.
        gfx_set_clip(&ctx, m.clip.col, m.clip.row, m.clip.cols, m.clip.rows);
        ctx.pen_mode = static_cast<std::uint16_t>(m.pen_mode);
        ctx.fill_mode = static_cast<std::uint16_t>(m.fill_mode);
        ctx.line_width = static_cast<std::uint16_t>(m.width);
        ctx.pen_rows = static_cast<std::int16_t>(m.pen_rows);
        ctx.pen_cols = static_cast<std::int16_t>(m.pen_cols);
        ctx.dash_phase = static_cast<std::uint8_t>(m.phase);
        ctx.fg_color0 = m.c0;
        ctx.fg_color1 = m.c1;
        ctx.fill_pattern = pattern_;
        ctx.dash_pattern = dash_;
        gfx_set_color_map(&ctx, map_);
        // Both axes get the shift, so one setup serves horizontal and vertical runs.
        ctx.op_rows = ctx.op_cols = m.shift;
    }
    std::uint32_t pattern_[32];
    // Four different words, one for each line of the widest pen used, so a swapped line order is
    // noticed.
    std::uint32_t dash_[4] = {0xF0F0F0F0u, 0x33333333u, 0xFFFF0000u, 0x12345678u};
    std::uint16_t map_[39];
};

// Every pen mode on every depth: runs of both directions and orientations, cut by a clip
// rectangle, against the pixel model.
TEST_F(GfxWrt, RunsMatchThePixelModelInEveryModeAndDepth) {
    struct Run {
        bool vertical;
        int line, start, len;
    };
    // The run from -20 over 100 pixels passes both side edges of the surface, and the one at
    // column 64 lies wholly outside the smaller clip. The runs share a context, so each dashed run
    // starts at the phase left by the one before.
    const Run runs[] = {{false, 10, 5, 40},   {false, 12, 60, -45}, {true, 20, 2, 30},
                        {true, 33, 36, -36},  {false, 3, 30, 1},    {true, 38, 0, 40},
                        {false, 0, -20, 100}, {false, 25, 64, 3}};
    struct Pen {
        const char *what;
        int mode, width, pen_rows, pen_cols, shift;
    };
    const Pen pens[] = {{"solid", 3, 1, 1, 1, 0},          {"solid thick", 3, 3, 1, 1, 1},
                        {"dashed", 4, 1, 1, 1, 0},         {"dashed thick", 4, 4, 1, 1, -1},
                        {"recolour thick", 5, 2, 1, 1, 0}, {"pen block", 2, 1, 4, 3, 0},
                        {"pattern block", 0, 1, 2, 5, 0},  {"invisible", 1, 1, 1, 1, 0},
                        {"no effect", 6, 1, 1, 1, 0},      {"past the table", 9, 1, 1, 1, 0}};
    const Clip clips[] = {{0, 0, 40, 70}, {8, 7, 20, 30}};
    for (int bpp : kDepths)
        for (const Pen &pen : pens)
            for (const Clip &clip : clips) {
                SCOPED_TRACE(testing::Message() << bpp << " bpp, " << pen.what << ", clip "
                                                << clip.row << "," << clip.col);
                gfx_buf &b = canvas(bpp);
                Model m{bpp, clip};
                m.pen_mode = pen.mode, m.width = pen.width, m.pen_rows = pen.pen_rows;
                m.pen_cols = pen.pen_cols, m.shift = pen.shift, m.phase = 5;
                m.c0 = gfx_color_cnvt(9, 8, bpp), m.c1 = gfx_color_cnvt(27, 8, bpp);
                m.pattern = pattern_, m.dash = dash_, m.map = map_;
                gfx_ctx ctx{};
                setup(ctx, b, m);
                // Copied before the first run, so the model starts from the same pixels as the
                // writers.
                Grid want = grid_of(b);
                for (const Run &r : runs) {
                    if (bpp >= 16 && pen.mode == 5)
                        continue; // deep recolouring is covered with colours below
                    m.run(want, r.vertical, r.line, r.start, r.len);
                    ctx.op_row = r.vertical ? r.start : r.line;
                    ctx.op_col = r.vertical ? r.line : r.start;
                    // The length goes into both fields, so the same assignments suit either call
                    // below.
                    ctx.op_row2 = ctx.op_col2 = r.len;
                    r.vertical ? gfx_vrun(&ctx) : gfx_hrun(&ctx);
                }
                EXPECT_TRUE(same_grid(want, grid_of(b)));
                EXPECT_EQ(ctx.drawn != 0, m.drawn);
                // The eight lengths add up to 295, so mode 4 ends at (5 + 295) & 31 = 12, while
                // the solid and block pens must leave the phase at 5.
                EXPECT_EQ(ctx.dash_phase, m.phase);
                release(b);
            }
}

TEST_F(GfxWrt, SpansPointsAndBlocksMatchThePixelModel) {
    const int fills[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int bpp : kDepths)
        for (int fill : fills) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, fill mode " << fill);
            gfx_buf &b = canvas(bpp);
            Model m{bpp, Clip{4, 6, 30, 50}};
            m.fill_mode = fill, m.pattern = pattern_, m.map = map_;
            m.c0 = gfx_color_cnvt(9, 8, bpp), m.c1 = gfx_color_cnvt(13, 8, bpp);
            gfx_ctx ctx{};
            setup(ctx, b, m);
            // Makes mode 7 opaque, which is what the model assumes when it writes plain c1 for it.
            ctx.translucency = 0;
            Grid want = grid_of(b);
            // Against the clip of rows 4 to 33 and columns 6 to 55: cut at both ends, given
            // backwards, a single pixel in the first corner, wholly above, and on the last row
            // running one column too far.
            const int spans[][3] = {{10, 3, 60}, {11, 40, 12}, {4, 6, 6}, {2, 0, 69}, {33, 50, 56}};
            for (const auto &s : spans) {
                if (bpp >= 16 && fill == 5)
                    continue;
                m.span(want, s[0], s[1], s[2]);
                ctx.op_row = s[0], ctx.op_col = s[1], ctx.op_col2 = s[2];
                gfx_fill_span(&ctx);
            }
            EXPECT_TRUE(same_grid(want, grid_of(b)));
            EXPECT_EQ(ctx.drawn != 0, m.drawn);
            release(b);
        }
    // Points and blocks by pen mode.
    for (int bpp : kDepths)
        for (int pen : {0, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, pen mode " << pen);
            gfx_buf &b = canvas(bpp);
            Model m{bpp, Clip{2, 3, 30, 40}};
            m.pen_mode = pen, m.pen_rows = 3, m.pen_cols = 4, m.pattern = pattern_;
            // c0 starts as 0xFFFF, the transparent marker of 8-bit values. Where the converted
            // value is still transparent, the model leaves clear pattern bits unpainted.
            m.c0 = gfx_color_cnvt(0xFFFF, 8, bpp), m.c1 = gfx_color_cnvt(5, 8, bpp);
            gfx_ctx ctx{};
            setup(ctx, b, m);
            Grid want = grid_of(b);
            // The clip ends at row 31, column 42. A point at column 43 is outside, yet its 3 by 4
            // block spans columns 41 to 44 and must still paint 41 and 42.
            const int points[][2] = {{2, 3}, {1, 1}, {20, 20}, {31, 42}, {31, 43}};
            for (const auto &p : points) {
                // Blocks are centred by half the pen size rounded down, 1 row and 2 columns here.
                // Pen mode 4 has no branch, so the model expects gfx_plot to draw nothing for it.
                if (pen == 0 || pen == 2)
                    m.block(want, p[0] - 1, p[1] - 2, 3, 4, pen == 2);
                else if (pen == 3)
                    m.block(want, p[0], p[1], 1, 1, true);
                ctx.op_row = p[0], ctx.op_col = p[1];
                gfx_plot(&ctx);
            }
            if (pen == 0 || pen == 2)
                m.block(want, 30, 35, 8, 9, pen == 2);
            if (pen == 0 || pen == 2) // the block itself, cut by the clip rectangle
                gfx_fill_block(&ctx, 35u << 16 | 9u, 30u << 16 | 8u);
            else
                m.block(want, 30, 35, 0, 0, false);
            EXPECT_TRUE(same_grid(want, grid_of(b)));
            release(b);
        }
}

// The cases the writers were built around, spelled out.
TEST_F(GfxWrt, ExactEdgeCases) {
    {
        // 40 pixels on a 4-bit target from column 5: everything outside keeps its value.
        gfx_buf &b = make(64, 2, 4, 6);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        gfx_set_fg_color(&ctx, 0, 9);
        // For gfx_hrun op_col2 is a signed length; gfx_fill_span takes the same field as the last
        // column, included. Columns 5 and 44 each share a byte with a pixel outside the run, which
        // must survive.
        ctx.op_row = 1, ctx.op_col = 5, ctx.op_col2 = 40;
        gfx_hrun(&ctx);
        for (int c = 0; c < 64; ++c)
            EXPECT_EQ(get_px(b, 1, c), c >= 5 && c < 45 ? 9u : 6u) << c;
    }
    {
        // Length -5 from column 20 draws 16..20; dashes 0x55555555 from phase 0 alternate,
        // and a second run continues with the phase advanced by 5.
        gfx_buf &b = make(40, 3, 8, 0);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        gfx_set_fg_color(&ctx, 0, 3);
        ctx.op_row = 0, ctx.op_col = 20, ctx.op_col2 = -5;
        gfx_hrun(&ctx);
        for (int c = 0; c < 40; ++c)
            EXPECT_EQ(get_px(b, 0, c), c >= 16 && c <= 20 ? 3u : 0u) << c;
        const std::uint32_t dash = 0x55555555;
        ctx.dash_pattern = &dash;
        ctx.pen_mode = GFX_PEN_DASH;
        ctx.op_row = 1, ctx.op_col = 0, ctx.op_col2 = 5;
        gfx_hrun(&ctx);
        EXPECT_EQ(ctx.dash_phase, 5);
        // Column 5 now takes bit 5, which is clear. Had the phase started again at 0, it would be
        // lit and the even columns would break off here.
        ctx.op_col = 5;
        gfx_hrun(&ctx);
        for (int c = 0; c < 12; ++c)
            EXPECT_EQ(get_px(b, 1, c), c < 10 && c % 2 == 0 ? 3u : 0u) << c;
    }
    {
        // Line width 3: rows r-1, r, r+1; pen block 4 x 4 at (10, 10): rows and columns 8..11.
        gfx_buf &b = make(20, 20, 16, 0);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        // The colour is given as a palette index and converted for the surface: 14 reads back as
        // 0xFFFF on 16 bits.
        gfx_set_fg_color(&ctx, 0, 14);
        ctx.line_width = 3;
        ctx.op_cols = 0;
        ctx.op_row = 5, ctx.op_col = 2, ctx.op_col2 = 4;
        gfx_hrun(&ctx);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(get_px(b, r, 3), r >= 4 && r <= 6 ? 0xFFFFu : 0u) << r;
        ctx.pen_mode = GFX_PEN_BLOCK_SOLID;
        ctx.pen_rows = ctx.pen_cols = 4;
        ctx.op_row = 10, ctx.op_col = 10;
        gfx_plot(&ctx);
        int lit = 0;
        // The window is one pixel wider than the block on every side and starts below the thick
        // line, so exactly 16 lit pixels means a full block with nothing around it.
        for (int r = 7; r < 13; ++r)
            for (int c = 7; c < 13; ++c)
                if (get_px(b, r, c) == 0xFFFF) {
                    ++lit;
                    EXPECT_TRUE(r >= 8 && r <= 11 && c >= 8 && c <= 11) << r << "," << c;
                }
        EXPECT_EQ(lit, 16);
    }
    {
        // Translucent spans on 16 bits: half over white with black is mid-grey; 0 is opaque;
        // a one-pixel span draws nothing.
        gfx_buf &b = make(8, 3, 16, 0xFFFF);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        gfx_set_fg_color(&ctx, 0, 1);
        ctx.fill_mode = GFX_FILL_TRANSLUCENT;
        ctx.translucency = 128;
        ctx.op_row = 0, ctx.op_col = 0, ctx.op_col2 = 3;
        gfx_fill_span(&ctx);
        // Each channel is halved and rounded down: 31, 63, 31 becomes 15, 31, 15, which packs to
        // 0x7BEF.
        EXPECT_EQ(get_px(b, 0, 2), 0x7BEFu);
        EXPECT_EQ(get_px(b, 0, 4), 0xFFFFu);
        ctx.translucency = 0;
        // Only the row changes; the span relies on the columns set for the previous call.
        ctx.op_row = 1;
        gfx_fill_span(&ctx);
        EXPECT_EQ(get_px(b, 1, 2), 0u);
        ctx.translucency = 128;
        ctx.op_row = 2, ctx.op_col = 5, ctx.op_col2 = 5;
        // The spans above have already set the flag, so it must be cleared to show that this one
        // leaves it alone.
        ctx.drawn = 0;
        gfx_fill_span(&ctx);
        EXPECT_EQ(get_px(b, 2, 5), 0xFFFFu);
        EXPECT_EQ(ctx.drawn, 0);
    }
}

// Deep targets recolour through colours: every pixel goes to its palette index, through the
// map and back.
TEST_F(GfxWrt, RecolouringOnDeepTargets) {
    std::uint16_t darker[39];
    // Index 15 goes to 0 and 0 goes to 1; the rest map to themselves.
    for (int i = 0; i < 39; ++i)
        darker[i] = i == 15 ? 0 : i == 0 ? 1 : static_cast<std::uint16_t>(i);
    for (int bpp : {16, 32}) {
        gfx_buf &b = make(10, 2, bpp, gfx_color_cnvt(15, 8, bpp));
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        gfx_set_color_map(&ctx, darker);
        // One transparent pixel inside the span, which both passes must leave as it is.
        set_px(b, 0, 3, tvalue(bpp));
        ctx.fill_mode = GFX_FILL_RECOLOR;
        ctx.op_row = 0, ctx.op_col = 0, ctx.op_col2 = 9;
        gfx_fill_span(&ctx);
        // The second pass reads the colour written by the first, so 15 becomes 0 and then 1. This
        // works only if the colour of index 0 is turned back into index 0.
        gfx_fill_span(&ctx);
        EXPECT_EQ(get_px(b, 0, 0), gfx_color_cnvt(1, 8, bpp)) << bpp; // silver, grey, black
        EXPECT_EQ(get_px(b, 0, 3), tvalue(bpp)) << bpp;
        EXPECT_EQ(get_px(b, 1, 0), gfx_color_cnvt(15, 8, bpp)) << bpp;
    }
}

} // namespace
