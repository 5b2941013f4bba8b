// Text drawing: upright text against a brute-force renderer of the glyph bits in every
// orientation, alignment, margin and background; measuring; stroke text turned by right angles
// against the path turned exactly; and a specimen of the program fonts.

#include "FNT/fnt.h"
#include "gfx_fixture.h"
#include "support/fonts/fonts.h"
#include "support/golden.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace gfxtest;
using tessel::test::BitmapFontArt;
using tessel::test::build_bitmap_font;

// Cell 5, ascent 4, internal leading 1, spacing 1: A 3 wide, B 2, C 1.
BitmapFontArt small_font() {
    BitmapFontArt a;
    a.cell = 5, a.ascent = 4, a.leading = 1, a.spacing = 1, a.first = 'A';
    // Each string is one cell row, with '#' for ink. With ascent 4 the fourth row is the baseline;
    // the fifth lies below it, where B alone has ink.
    a.glyphs = {
        {".#.", "#.#", "###", "#.#", "..."},
        {"##", "#.", "##", "#.", "##"},
        {"#", ".", "#", "#", "."},
    };
    return a;
}

// Paper differs from both text colours, so a pixel left alone can be told from one painted in
// colour 0.
constexpr std::uint32_t kTextPaper = 9, kTextC0 = 1, kTextC1 = 2;

// The expected picture, from the text layout worked out glyph by glyph on a user-space canvas.
struct Expect {
    // Held by reference: the art must outlive the canvas.
    const BitmapFontArt &font;
    int uw, uh; // user canvas
    std::vector<std::uint32_t> px;
    Expect(const BitmapFontArt &f, int w, int h)
        : font(f), uw(w), uh(h), px(static_cast<std::size_t>(w) * h, kTextPaper) {}
    void put(int x, int y, std::uint32_t v) {
        // Clips to the canvas and treats 0xFFFF as transparent: such a pixel keeps what it had.
        if (x >= 0 && y >= 0 && x < uw && y < uh && v != 0xFFFF)
            px[static_cast<std::size_t>(y) * uw + x] = v;
    }
    // A width or height of zero or less paints nothing. text() relies on this, as several of its
    // strips come out negative when the box is narrower than the text.
    void fill(int x, int y, int w, int h, std::uint32_t v) {
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c)
                put(c, r, v);
    }
    // Paints s with x as the alignment point and y as the baseline row, and returns the advance of
    // the glyphs that fit. Ink is kTextC1 and c0 the background. There is no default glyph here,
    // so s may hold only characters the art has, and must not be empty.
    int text(int x, int y, const std::string &s, int box, std::uint32_t fmt, std::uint32_t c0) {
        // The spacing field is biased by 32 so that 0 can mean the font's own spacing: 31 is -1,
        // 32 is an explicit 0.
        const int sp_field = static_cast<int>((fmt >> 16) & 63);
        const int sp = sp_field == 0 ? font.spacing : sp_field - 32;
        const int minadv = static_cast<int>((fmt >> 22) & 0xFF);
        auto glyph = [&](char ch) -> const tessel::test::GlyphArt & {
            return font.glyphs[static_cast<std::size_t>(ch - 'A')];
        };
        int w = 0;
        for (char ch : s)
            w += std::max(static_cast<int>(glyph(ch)[0].size()), minadv);
        w += sp * (static_cast<int>(s.size()) - 1);
        const int bw = box ? box : w;
        const int align = static_cast<int>(fmt & 3);
        // Box and text are aligned to x separately. Right alignment makes x the last column: x 30
        // with box 14 gives bl 17, and "ABC", 8 wide, starts at 23.
        const int bl = align == 0 ? x + 1 - bw : align == 1 ? x - bw / 2 : x;
        const int tl = align == 0 ? x + 1 - w : align == 1 ? x - w / 2 : x;
        // y is the last of the ascent rows: baseline 9 with ascent 4 puts the cell in rows 6 to
        // 10.
        const int top = y - font.ascent + 1;
        if (((fmt >> 2) & 3) == 1) {
            const int l = (fmt >> 4) & 7, r = (fmt >> 7) & 7, t = (fmt >> 10) & 7,
                      b = (fmt >> 13) & 7;
            // The top margin is measured from below the internal leading, the bottom one from the
            // baseline. The background thus runs from row top + leading - t to row y + b.
            const int bgl = bl - l, bgt = top + font.leading - t, bgw = bw + l + r;
            const int bgh = t + font.ascent - font.leading + b;
            // Only the part of a margin that sticks out of the cell needs its own strip; the rows
            // inside are painted with the text. With leading 1, a top margin of 3 adds two rows.
            if (t > font.leading)
                fill(bgl, bgt, bgw, t - font.leading, c0);
            if (b > font.cell - font.ascent)
                fill(bgl, top + font.cell, bgw, b - (font.cell - font.ascent), c0);
            // The side strips cover the full background height and reach up to the text, not just
            // to the box edge.
            fill(bgl, bgt, tl - bgl, bgh, c0);
            fill(tl + w, bgt, bgl + bgw - tl - w, bgh, c0);
        }
        fill(bl, top, tl - bl, font.cell, c0);
        int pen = tl, prev_r = 0;
        bool first = true;
        for (char ch : s) {
            const auto &g = glyph(ch);
            const int gw = static_cast<int>(g[0].size());
            // A narrow glyph is centred in the minimum advance and the odd pixel goes right: B, 2
            // wide, in 5 gets 1 left and 2 right.
            const int lp = gw < minadv ? (minadv - gw) / 2 : 0;
            const int rp = gw < minadv ? minadv - gw - lp : 0;
            // Spacing and the padding of both neighbours merge into one gap. The first glyph has
            // no spacing before it.
            const int gap = first ? lp : sp + prev_r + lp;
            // A glyph is drawn whole or not at all, its right padding included. "AAAA" in box 9
            // stops after two: 3 + 1 + 3 is 7, and a third would need 11.
            if (pen + gap + gw + rp - tl > bw)
                break;
            // With spacing -1 the gap is negative and paints nothing; the next glyph's cell then
            // overwrites the last column of the one before, background pixels included.
            fill(pen, top, gap, font.cell, c0);
            for (int r = 0; r < font.cell; ++r)
                for (int c = 0; c < gw; ++c)
                    put(pen + gap + c, top + r, g[r][c] == '#' ? kTextC1 : c0);
            pen += gap + gw;
            prev_r = rp;
            first = false;
        }
        if (!first)
            pen += prev_r;
        // Pads the box from the last glyph drawn to its right edge.
        fill(pen, top, bl + bw - pen, font.cell, c0);
        return pen - tl;
    }
    // The device grid of the canvas in an orientation: the upright canvas given a quarter turn
    // clockwise per step, as orientations are defined.
    Grid device(int orientation) const {
        Grid g(uh, uw, kTextPaper);
        g.v = px;
        // Each pass sends row r, column c to row c, column rows - 1 - r, and swaps the sides. On a
        // canvas 4 wide and 6 high, one turn takes (0, 0) to row 0, column 5.
        for (int k = 0; k < orientation; ++k) {
            Grid t(g.cols, g.rows, kTextPaper);
            for (int r = 0; r < g.rows; ++r)
                for (int c = 0; c < g.cols; ++c)
                    t.at(c, g.rows - 1 - r) = g.at(r, c);
            g = t;
        }
        return g;
    }
};

class Text : public GfxTest {};

// The user origin lies in the device corner the turn takes it to, and the user x axis runs along
// the device edge it is turned onto: worked out by hand for a 6 x 4 surface.
TEST_F(Text, OrientationsTurnTheUserCorner) {
    const struct {
        int orientation;
        int origin_row, origin_col; // user (0, 0)
        int x1_row, x1_col;         // user (1, 0)
    } cases[] = {
        {0, 0, 0, 0, 1},
        {1, 0, 5, 1, 5},
        {2, 3, 5, 3, 4},
        {3, 3, 0, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
        // The sides differ so that mixing up width and height, or rows and columns, shows in the
        // result.
        gfx_buf &b = make(6, 4, 8, kTextPaper);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, static_cast<std::uint16_t>(c.orientation), 0);
        // Both colours of the pair are equal, so the check does not depend on which one the plot
        // uses.
        gfx_set_fg_color(&ctx, kTextC0, kTextC0);
        gfx_plot_to(&ctx, 0, 0);
        gfx_set_fg_color(&ctx, kTextC1, kTextC1);
        gfx_plot_to(&ctx, 1, 0);
        EXPECT_EQ(get_px(b, c.origin_row, c.origin_col), kTextC0);
        EXPECT_EQ(get_px(b, c.x1_row, c.x1_col), kTextC1);
        release(b);
    }
}

TEST_F(Text, MatchesTheGlyphBitsInEveryLayout) {
    const BitmapFontArt art = small_font();
    const auto bytes = build_bitmap_font(art);
    const fnt_rec *font = fnt_from_bytes(bytes.data());
    struct Case {
        const char *name;
        int x;
        std::string text;
        int box;
        std::uint32_t fmt;
        std::uint16_t c0;
    } cases[] = {
        {"left", 3, "ABCA", 0, GFX_TXT_LEFT, kTextC0},
        {"right in a wider box", 30, "ABC", 14, GFX_TXT_RIGHT, kTextC0},
        {"centred in a box with margins", 16, "CAB", 15,
         GFX_TXT_CENTRE | GFX_TXT_BG_MARGINS | gfx_txt_margins(1, 2, 3, 2), kTextC0},
        {"minimum advance", 2, "CBA", 0, GFX_TXT_LEFT | gfx_txt_min_advance(5), kTextC0},
        {"spacing -1", 2, "ABAB", 0, GFX_TXT_LEFT | gfx_txt_spacing(-1), kTextC0},
        {"transparent colour 0", 4, "AB", 12, GFX_TXT_LEFT, 0xFFFF},
        {"box narrower than the text", 4, "AAAA", 9,
         GFX_TXT_LEFT | GFX_TXT_BG_MARGINS | gfx_txt_margins(1, 1, 0, 0), kTextC0},
    };
    for (int o = 0; o < 4; ++o)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(o));
            gfx_buf &b = make(36, 20, 8, kTextPaper);
            gfx_ctx ctx{};
            gfx_ctx_init(&ctx, &b, static_cast<std::uint16_t>(o), 0);
            gfx_set_fg_color(&ctx, c.c0, kTextC1);
            gfx_move_to(&ctx, c.x, 9);
            const gfx_point size = [&] {
                gfx_point p;
                gfx_orient_size(o, b.height, b.width, &p);
                return p;
            }();
            // The canvas has the user's size, which at odd orientations is 20 wide. The
            // right-aligned text starts at column 23 there, so just part of its background shows,
            // while the advance must still be the full one.
            Expect want(art, size.x, size.y);
            const int advance = want.text(c.x, 9, c.text, c.box, c.fmt, c.c0);
            EXPECT_EQ(gfx_put_text(&ctx, font, c.text.c_str(), c.box, c.fmt), advance);
            EXPECT_TRUE(same_grid(want.device(o), grid_of(b)));
            gfx_point at;
            gfx_get_pos(&ctx, &at);
            const int w = gfx_text_width(nullptr, font, c.text.c_str(), c.fmt);
            const int align = static_cast<int>(c.fmt & 3);
            // The start comes from the width of the whole string, even when the box cuts it; only
            // the advance is shortened. For "AAAA" in box 9 the position ends at 4 + 7 = 11.
            const int text_left = align == 0 ? c.x + 1 - w : align == 1 ? c.x - w / 2 : c.x;
            EXPECT_EQ(at.x, text_left + advance);
            EXPECT_EQ(at.y, 9);
            release(b);
        }
}

TEST_F(Text, IsMeasuredAsDrawn) {
    const BitmapFontArt art = small_font();
    const auto bytes = build_bitmap_font(art);
    const fnt_rec *font = fnt_from_bytes(bytes.data());
    // The minimum advance only widens: in "AC" with minimum 2, A keeps its 3 and C grows from 1 to
    // 2.
    struct Case {
        const char *text;
        std::uint32_t fmt;
        int width;
    } cases[] = {
        {"", 0, 0},
        {"AAAAAAA", gfx_txt_spacing(0), 21},
        {"ABC", 0, 3 + 2 + 1 + 2},                   // the font's spacing
        {"ABC", gfx_txt_spacing(-1), 3 + 2 + 1 - 2}, // field 31
        {"C", gfx_txt_min_advance(12), 12},          // padded 5 left, 6 right
        {"AC", gfx_txt_min_advance(2) | gfx_txt_spacing(3), 3 + 2 + 3},
        {"Z", 0, 3}, // no glyph: the default glyph, A
    };
    for (const Case &c : cases)
        EXPECT_EQ(gfx_text_width(nullptr, font, c.text, c.fmt), c.width) << c.text;
    // With a context the width is in user units.
    gfx_buf &b = make(8, 8, 8);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    ctx.scale_x = 8192;
    // At scale 2.0, 21 pixels are 10.5 user units, and the half rounds up.
    EXPECT_EQ(gfx_text_width(&ctx, font, "AAAAAAA", gfx_txt_spacing(0)), 11);
}

TEST_F(Text, CentredTextStartsHalfItsWidthLeftOfThePoint) {
    const BitmapFontArt art = small_font();
    const auto bytes = build_bitmap_font(art);
    const fnt_rec *font = fnt_from_bytes(bytes.data());
    gfx_buf &b = make(40, 8, 8, kTextPaper);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    // Transparent colour 0 leaves paper wherever there is no ink.
    gfx_set_fg_color(&ctx, 0xFFFF, kTextC1);
    gfx_move_to(&ctx, 20, 5);
    // Seven A with no spacing: 21 pixels; A has ink in its first column on row 2.
    EXPECT_EQ(gfx_put_text(&ctx, font, "AAAAAAA", 0, GFX_TXT_CENTRE | gfx_txt_spacing(0)), 21);
    // The text starts at 20 - 21 / 2 = 10 and ends at column 30, where the last A has ink too.
    EXPECT_EQ(get_px(b, 3, 9), kTextPaper);
    EXPECT_EQ(get_px(b, 3, 10), kTextC1);
    EXPECT_EQ(get_px(b, 3, 30), kTextC1);
    EXPECT_EQ(get_px(b, 3, 31), kTextPaper);
}

TEST_F(Text, StrokeFontsAreNotDrawnUpright) {
    gfx_buf &b = make(20, 20, 8, kTextPaper);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    gfx_set_fg_color(&ctx, kTextC0, kTextC1);
    gfx_move_to(&ctx, 2, 10);
    EXPECT_EQ(gfx_put_text(&ctx, fnt_get(15), "AB", 0, GFX_TXT_LEFT), 0);
    EXPECT_EQ(ctx.drawn, 0);
    // The reverse mismatch: font 10 draws nothing through the routine for turned text.
    gfx_draw_text_rot(&ctx, fnt_get(10), "AB", 0, 256);
    EXPECT_EQ(ctx.drawn, 0);
}

// Stroke text turned by right angles is the glyph path turned exactly: the same lines drawn from
// the turned points.
TEST_F(Text, StrokesTurnedByRightAnglesFollowTheTurnedPath) {
    using tessel::test::StrokeFontArt;
    StrokeFontArt art;
    art.first = 'A';
    art.spacing = 2;
    // Points are relative to the pen on the baseline, with negative y upwards.
    art.glyphs = {
        {9, {{{{0, 0}, {4, -12}, {8, 0}}}, {{{2, -5}, {6, -5}}}}},
        {7, {{{{0, 0}, {0, -10}, {5, -8}, {0, -5}, {6, -2}, {0, 0}}}}},
    };
    const auto bytes = tessel::test::build_stroke_font(art);
    const fnt_rec *font = fnt_from_bytes(bytes.data());
    // A full turn is 65536, so these are quarter turns. With y downwards, 16384 turns the baseline
    // to run down the surface.
    const std::uint16_t angles[4] = {0, 16384, 32768, 49152};
    const int turn[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}; // cosine, sine
    for (int a = 0; a < 4; ++a)
        for (int size : {256, 512}) {
            SCOPED_TRACE("angle " + std::to_string(a) + " size " + std::to_string(size));
            gfx_buf &got = make(80, 80, 8, kTextPaper);
            gfx_buf &want = make(80, 80, 8, kTextPaper);
            gfx_ctx g{}, w{};
            gfx_ctx_init(&g, &got, 0, 0);
            gfx_ctx_init(&w, &want, 0, 0);
            gfx_set_fg_color(&g, kTextC0, kTextC1);
            gfx_set_fg_color(&w, kTextC0, kTextC1);
            gfx_move_to(&g, 40, 40);
            gfx_draw_text_rot(&g, font, "AB", angles[a], static_cast<std::uint16_t>(size));
            const int c = turn[a][0], s = turn[a][1], k = size / 256;
            int advance = 0;
            // Walks the art's glyphs instead of the string, so "AB" must name them all in order.
            for (const auto &glyph : art.glyphs) {
                // The second glyph starts 9 + 2 = 11 units on: at size 512 and a quarter turn,
                // that is 22 pixels below the first.
                const int ox = 40 + c * advance * k, oy = 40 + s * advance * k;
                for (const auto &path : glyph.paths) {
                    int px = 0, py = 0;
                    for (std::size_t i = 0; i < path.points.size(); ++i) {
                        const auto [gx, gy] = path.points[i];
                        // At a quarter turn and size 256, point (4, -12) lands at 40 + 12 = 52
                        // across and 40 + 4 = 44 down.
                        px = ox + (c * gx - s * gy) * k;
                        py = oy + (s * gx + c * gy) * k;
                        if (i == 0)
                            gfx_move_to(&w, px, py);
                        else
                            gfx_line_to(&w, px, py, 0);
                    }
                    // The segments leave out their end pixel so that joints are drawn once. This
                    // zero-length line adds the path's last point.
                    gfx_line_to(&w, px, py, GFX_LINE_END);
                }
                advance += glyph.width + art.spacing;
            }
            EXPECT_TRUE(same_grid(grid_of(want), grid_of(got)));
            release(got);
            release(want);
        }
}

TEST_F(Text, StrokeLetterAStaysInItsBox) {
    gfx_buf &b = make(140, 140, 8, kTextPaper);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    gfx_set_fg_color(&ctx, kTextC0, kTextC1);
    gfx_move_to(&ctx, 100, 100);
    gfx_draw_text_rot(&ctx, fnt_get(15), "A", 0, 256);
    // Starting top at 999 makes the check below fail if nothing is drawn; the bounds inside the
    // loop would pass on an empty surface.
    int n = 0, top = 999;
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c)
            if (get_px(b, r, c) == kTextC1) {
                ++n;
                top = std::min(top, r);
                EXPECT_GE(c, 100);
                EXPECT_LE(c, 116);
                EXPECT_LE(r, 100);
            }
    EXPECT_EQ(top, 100 - 21);
    EXPECT_GT(n, 40);
}

// Every program font: the ASCII letters and digits, code page 1252 letters, unit glyphs where the
// font has them, and the stroke font at a few angles.
TEST_F(Text, SpecimenOfTheProgramFonts) {
    gfx_buf &b = make(240, 520, 16, 0xFFFF);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    gfx_set_fg_rgb(&ctx, 0xFFFFFF, 0x000000);
    int y = 0;
    for (unsigned id = 0; id < FNT_COUNT; ++id) {
        // Font 15 is the stroke font, which gfx_put_text does not draw; it follows below at
        // several angles.
        if (id == 15)
            continue;
        const fnt_rec *f = fnt_get(id);
        // A space or another backslash must follow each hex escape, since a hex digit right after
        // it would be read as part of it.
        const char *text = fnt_code_page(f) == 0 ? "Km 42\x9D 7\x8E 5\xAC 3\x83\x85 \xC4\xE9"
                                                 : "Road 42 \xC4\xD6\xDC\xE9\xDF \x80\x99";
        // y is moved to the bottom row of the line first, and the baseline is set above it by the
        // cell's descent, so neighbouring cells do not overlap. A change in one font's cell height
        // shifts all later lines of the golden image.
        y += fnt_cell_height(f);
        gfx_move_to(&ctx, 2, y - (fnt_cell_height(f) - fnt_ascent(f)));
        gfx_put_text(&ctx, f, text, 0, GFX_TXT_LEFT);
    }
    for (std::uint16_t angle : {0, 5000, 16384, 60000}) {
        // The start moves right with the angle, to x 20, 32, 60 and 170, to spread the samples.
        // Size 192 is three quarters of the unscaled 256.
        gfx_move_to(&ctx, 20 + angle / 400, 470);
        gfx_draw_text_rot(&ctx, fnt_get(15), "Main St", angle, 192);
    }
    EXPECT_GOLDEN("fnt_specimen", image_of(b));
}

} // namespace
