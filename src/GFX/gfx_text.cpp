// Text in the program fonts: measuring, upright bitmap text with its box, margins and background,
// and stroke text turned to any angle (labels along roads).

#include "FNT/fnt.h"
#include "GFX/gfx_int.h"
#include "UTL/utl.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// Unpacked form of the format word. Margins and spacing are in pixels, and spacing may be
// negative.
struct Format {
    int align;      // 0 right end, 1 centred, 2 left end
    int background; // 0 none, 1 margins, 2 colour map
    int left, right, top, bottom;
    int spacing;
    int min_advance;
};

Format decode(const fnt_rec *font, std::uint32_t fmt, std::uint32_t margins) {
    Format f{};
    f.align = static_cast<int>(fmt & 3) >= 2 ? 2 : static_cast<int>(fmt & 3);
    const int bg = static_cast<int>((fmt >> 2) & 3);
    f.background = bg >= 2 ? 2 : bg;
    // Margins come either as four bytes of the separate argument, 0 to 255 each, or as 3-bit
    // fields of the format word, 0 to 7 each.
    if (fmt & GFX_TXT_MARGIN_ARG) {
        f.left = static_cast<int>(margins & 0xFF);
        f.right = static_cast<int>((margins >> 8) & 0xFF);
        f.top = static_cast<int>((margins >> 16) & 0xFF);
        f.bottom = static_cast<int>(margins >> 24);
    } else {
        f.left = static_cast<int>((fmt >> 4) & 7);
        f.right = static_cast<int>((fmt >> 7) & 7);
        f.top = static_cast<int>((fmt >> 10) & 7);
        f.bottom = static_cast<int>((fmt >> 13) & 7);
    }
    // The field is biased by 32 so that it can hold negative spacing: 30 means -2 and 33 means 1,
    // while 0 is kept for the font's default.
    const int field = static_cast<int>((fmt >> 16) & 63);
    f.spacing = field == 0 ? fnt_spacing(font) : field - 32;
    f.min_advance = static_cast<int>((fmt >> 22) & 0xFF);
    return f;
}

// Pads that centre a glyph narrower than the minimum advance in it.
struct Pads {
    int left, right;
};
// An odd pixel goes to the right: width 5 in a minimum advance of 8 gives 1 on the left and 2 on
// the right. Both pads and the width add up to the advance that width_px counts.
Pads pads_of(int width, int min_advance) {
    if (width >= min_advance)
        return {0, 0};
    const int left = (min_advance - width) / 2;
    return {left, min_advance - width - left};
}

// Sums the glyph advances, with spacing only between glyphs, not after the last. A byte count of
// SIZE_MAX means up to the end of the text, and a null text measures 0.
int width_px(const fnt_rec *font, const char *text, const Format &f, std::size_t bytes = SIZE_MAX) {
    if (text == nullptr)
        return 0;
    const char *const end = bytes == SIZE_MAX ? nullptr : text + bytes;
    long w = 0;
    int n = 0;
    fnt_glyph g;
    const char *next = text;
    while ((end == nullptr || next < end) && fnt_next_glyph(font, &next, &g)) {
        // A glyph whose bytes reach past the end is left out, so half of a multi-byte character
        // adds no width.
        if (end != nullptr && next > end)
            break;
        w += std::max<int>(g.width, f.min_advance);
        ++n;
    }
    if (n > 1)
        w += static_cast<long>(f.spacing) * (n - 1);
    // Half the int range leaves callers headroom to add margins and positions.
    return static_cast<int>(std::clamp<long>(w, INT_MIN / 2, INT_MAX / 2));
}

// Keeps the scales, pen mode, fill state and glyph palette of a context for the length of a call.
class Saved {
public:
    // The context must not be null, and must outlive this object, which writes to it again when
    // destroyed. The pen position is not kept, so gfx_put_text can leave it moved.
    explicit Saved(gfx_ctx *ctx)
        : ctx_(ctx), sx_(ctx->scale_x), sy_(ctx->scale_y), pen_(ctx->pen_mode),
          fill_(ctx->fill_mode), bg1_(ctx->bg_color1), palette_(ctx->glyph_palette) {}
    ~Saved() {
        ctx_->scale_x = sx_;
        ctx_->scale_y = sy_;
        ctx_->pen_mode = pen_;
        ctx_->fill_mode = fill_;
        ctx_->bg_color1 = bg1_;
        ctx_->glyph_palette = palette_;
    }
    // A copy would write the old values back a second time, perhaps over later changes.
    Saved(const Saved &) = delete;
    Saved &operator=(const Saved &) = delete;

private:
    gfx_ctx *ctx_;
    std::uint16_t sx_, sy_, pen_, fill_;
    gfx_color bg1_;
    const void *palette_;
};

// Draws one text cell at user pixel (x, y) (top left, from the origin): `before` blank columns,
// the glyph's columns, then `after` blank columns, over `rows` rows. Blank and 0 bits take
// fg_color0, 1 bits fg_color1; a transparent colour leaves the pixel.
void draw_cell(gfx_ctx *ctx, int x, int y, const fnt_glyph *glyph, int before, int after,
               int rows) {
    const gfx_buf *t = ctx->target;
    if (t == nullptr || t->bits == nullptr)
        return;
    const int gw = glyph != nullptr ? glyph->width : 0;
    const int cols = before + gw + after;
    if (cols <= 0 || rows <= 0)
        return;
    const gfx_box box = gfx_clip_box(ctx);
    if (box.empty())
        return;
    const int bpp = t->bpp;
    const gfx_color colour[2] = {ctx->fg_color0, ctx->fg_color1};
    const bool keep[2] = {gfx_is_transparent(colour[0], bpp), gfx_is_transparent(colour[1], bpp)};
    // A cell without a glyph has no 1 bits, so a transparent fg_color0 alone is enough here.
    if (keep[0] && (keep[1] || gw == 0)) {
        // Nothing would change; only tell whether the cell reached the clip rectangle.
        const gfx_dvec a = gfx_orient_vec(ctx->orientation, x, y);
        // The orientation may turn the cell so that either corner has the smaller row or column,
        // hence the min and max below.
        const gfx_dvec b = gfx_orient_vec(ctx->orientation, x + cols - 1, y + rows - 1);
        const int r0 = ctx->origin_row + std::min(a.row, b.row);
        const int r1 = ctx->origin_row + std::max(a.row, b.row);
        const int c0 = ctx->origin_col + std::min(a.col, b.col);
        const int c1 = ctx->origin_col + std::max(a.col, b.col);
        if (r1 >= box.r0 && r0 < box.r1 && c1 >= box.c0 && c0 < box.c1)
            ctx->drawn = 1;
        return;
    }
    const std::uint8_t *data = glyph != nullptr ? glyph->data : nullptr;
    // Glyph rows are padded to whole bytes: 9 columns take 2. The data must hold rows times this
    // many bytes.
    const int stride = (gw + 7) / 8;
    // Device position of the cell's top-left pixel and the device steps of one column and one row.
    const gfx_dvec p0 = gfx_orient_vec(ctx->orientation, x, y);
    const gfx_dvec dx = gfx_orient_vec(ctx->orientation, 1, 0);
    const gfx_dvec dy = gfx_orient_vec(ctx->orientation, 0, 1);
    const int row0 = ctx->origin_row + p0.row, col0 = ctx->origin_col + p0.col;
    bool any = false;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t *bits =
            data != nullptr ? data + static_cast<std::ptrdiff_t>(r) * stride : nullptr;
        int row = row0 + r * dy.row, col = col0 + r * dy.col;
        for (int c = 0; c < cols; ++c, row += dx.row, col += dx.col) {
            if (row < box.r0 || row >= box.r1 || col < box.c0 || col >= box.c1)
                continue;
            // Set before the colour test, so a cell with transparent pixels inside the clip box
            // still marks the context drawn.
            any = true;
            const int gc = c - before;
            // The lowest bit of a byte is the leftmost pixel: glyph column 10 is bit 2 of byte 1.
            // Columns outside the glyph, and a glyph without data, read as 0.
            const unsigned bit =
                gc >= 0 && gc < gw && bits != nullptr ? (bits[gc >> 3] >> (gc & 7)) & 1u : 0u;
            if (!keep[bit])
                gfx_px_put(gfx_row(t, row), col, bpp, colour[bit]);
        }
    }
    if (any)
        ctx->drawn = 1;
}

// Fills a user rectangle with fg_color0 through the erase writer (fill mode 3).
void fill_fg0(gfx_ctx *ctx, int x, int y, int w, int h) {
    // gfx_put_text relies on this test, since the side strips it computes can have zero or
    // negative width.
    if (w < 1 || h < 1 || gfx_is_transparent(ctx->fg_color0, ctx->target->bpp))
        return;
    // Overwrites the fill mode and bg_color1 without restoring them; the Saved object in
    // gfx_put_text does that.
    ctx->fill_mode = GFX_FILL_SOLID;
    ctx->bg_color1 = ctx->fg_color0;
    gfx_erase_rect(ctx, x, y, w, h);
}

} // namespace

int gfx_text_width(const gfx_ctx *ctx, const fnt_rec *font, const char *text,
                   std::uint32_t format) {
    // The margins do not enter the width, so 0 is passed for them.
    const int w = width_px(font, text, decode(font, format, 0));
    return ctx != nullptr ? gfx_unscl(w, ctx->scale_x) : w;
}

int gfx_text_width_n(const fnt_rec *font, const char *text, std::size_t bytes,
                     std::uint32_t format) {
    return width_px(font, text, decode(font, format, 0), bytes);
}

// Draws on the baseline at the current position and moves that position to the end of the text, so
// a following left-aligned text continues there. Returns the distance covered in unscaled pixels,
// or 0 for a stroke font or a null font or text.
int gfx_put_text(gfx_ctx *ctx, const fnt_rec *font, const char *text, int box_width,
                 std::uint32_t format, std::uint32_t margins) {
    if (font == nullptr || text == nullptr || fnt_format(font) == FNT_FMT_STROKES)
        return 0;
    Saved saved(ctx);
    // A scale of 4096 is one to one. Glyphs are measured and drawn in pixels, so another scale
    // would pull boxes and text apart.
    ctx->scale_x = ctx->scale_y = 4096;
    ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
    if (fnt_format(font) == FNT_FMT_PALETTE)
        ctx->glyph_palette = fnt_glyph_palette(font);

    const Format f = decode(font, format, margins);
    gfx_point at;
    gfx_get_pos(ctx, &at);
    const int x = at.x, y = at.y;
    const int w = width_px(font, text, f);
    const int bw = box_width != 0 ? box_width : w;
    int box_left, text_left;
    switch (f.align) {
    case 0:
        // The current position is the last column of the box: at x = 100, a text of 30 pixels
        // covers 71 to 100.
        box_left = x + 1 - bw;
        text_left = x + 1 - w;
        break;
    case 1:
        box_left = x - bw / 2;
        text_left = x - w / 2;
        break;
    default:
        box_left = text_left = x;
        break;
    }
    const int cell = fnt_cell_height(font), ascent = fnt_ascent(font), lead = fnt_leading(font);
    // The position is the last row of the ascent: with y = 50 and an ascent of 10, the cell starts
    // at row 41.
    const int top = y - ascent + 1;

    if (f.background != 0) {
        const int bg_left = box_left - f.left;
        // The background leaves out the leading: with leading 2, ascent 12 and margins of 1, it
        // starts one row below the cell's top and is 12 rows high.
        const int bg_top = top + lead - f.top;
        const int bg_w = bw + f.left + f.right;
        const int bg_h = f.top + (ascent - lead) + f.bottom;
        if (f.background == 1) {
            // The text cells paint their own rows in fg_color0, so only the parts of the margins
            // above and below the cell are filled here.
            if (f.top > lead)
                fill_fg0(ctx, bg_left, bg_top, bg_w, f.top - lead);
            if (f.bottom > cell - ascent)
                fill_fg0(ctx, bg_left, top + cell, bg_w, f.bottom - (cell - ascent));
            // Side strips from the edges of the background to the text. If the text is wider than
            // the box, their width can be negative and nothing is filled.
            fill_fg0(ctx, bg_left, bg_top, text_left - bg_left, bg_h);
            fill_fg0(ctx, text_left + w, bg_top, bg_left + bg_w - (text_left + w), bg_h);
        } else {
            gfx_point origin;
            gfx_get_origin(ctx, &origin);
            // Runs before the glyphs are drawn, so the colour map changes what lies under the text
            // and not the text itself.
            gfx_remap_rect(ctx, origin.x + bg_left, origin.y + bg_top, bg_w, bg_h);
        }
    }

    // Part of the box left of the text (right-aligned or centred text in a wider box).
    if (text_left > box_left)
        draw_cell(ctx, box_left, top, nullptr, text_left - box_left, 0, cell);

    int pen = text_left, prev_right = 0;
    bool first = true;
    fnt_glyph g;
    const char *p = text;
    while (fnt_next_glyph(font, &p, &g)) {
        const Pads pad = pads_of(g.width, f.min_advance);
        // The right pad of the previous glyph is held back and joined to this gap, so one cell
        // paints all the blank columns. With spacing 1, minimum advance 8 and widths of 5, the
        // first gap is 1 and the next 2 + 1 + 1 = 4.
        const int gap = first ? pad.left : f.spacing + prev_right + pad.left;
        // A glyph that would end beyond the box ends the text.
        if (pen + gap + g.width + pad.right - text_left > bw)
            break;
        if (g.packed) {
            gfx_buf glyph_surface{};
            glyph_surface.pack_flags = static_cast<std::uint8_t>(fnt_pack_flags(font) | 0x40);
            GFX_unpack(&glyph_surface);
        }
        // A negative gap cannot be drawn as blank columns; the glyph starts to the left of the pen
        // instead and overlaps the previous one. The pen advances by the same sum either way.
        if (gap >= 0)
            draw_cell(ctx, pen, top, &g, gap, 0, cell);
        else
            draw_cell(ctx, pen + gap, top, &g, 0, 0, cell);
        pen += gap + g.width;
        prev_right = pad.right;
        first = false;
    }
    if (!first)
        pen += prev_right;
    // The rest of the box, like a gap.
    if (box_left + bw > pen)
        draw_cell(ctx, pen, top, nullptr, box_left + bw - pen, 0, cell);
    gfx_move_to(ctx, pen, y);
    return pen - text_left;
}

// The text starts at the current position, and the whole string turns about that point. A size of
// 256 draws the strokes at their stored size, 128 at half.
void gfx_draw_text_rot(gfx_ctx *ctx, const fnt_rec *font, const char *text, std::uint16_t angle,
                       std::uint16_t size) {
    if (font == nullptr || text == nullptr || fnt_format(font) != FNT_FMT_STROKES)
        return;
    const int c = mth_cos16(angle), s = mth_sin16(angle);
    // Sine and cosine carry 15 fraction bits; adding half a unit before the shift rounds to
    // nearest.
    auto q15 = [](long v) { return static_cast<long>((v + 0x4000) >> 15); };
    auto sized = [size](long v) { return static_cast<long>((v * size + 0x80) >> 8); };
    // Keeps coordinates within 16 bits, because the points are stored as int16_t.
    auto user = [](long v) { return static_cast<int>(std::clamp<long>(v, -32768, 32767)); };
    gfx_point start;
    gfx_get_pos(ctx, &start);
    const int spacing = fnt_spacing(font);
    long advance = 0;
    fnt_glyph g;
    while (fnt_next_glyph(font, &text, &g)) {
        // Each glyph origin is computed from the start point and the unscaled advance, so rounding
        // errors do not add up along the text.
        const long ox = start.x + sized(q15(c * advance));
        const long oy = start.y + sized(q15(s * advance));
        // A glyph may begin with a drawn stroke, which must start at the glyph's own origin.
        gfx_move_to(ctx, user(ox), user(oy));
        long gx = 0, gy = 0;
        bool running = false;
        gfx_point end{};
        // A glyph's records end at the one with the last bit; a missing data block draws nothing.
        for (const std::uint8_t *r = g.data; r != nullptr;) {
            // A record is two bytes, low byte first, with one relative step in each.
            const unsigned rec = static_cast<unsigned>(r[0] | r[1] << 8);
            // Sign-extends 7 bits: the left shift puts bit 6 in the sign position and the right
            // shift brings the value back. 0x7F becomes -1 and 0x40 becomes -64, and bit 7 drops
            // out.
            const int dx = static_cast<std::int8_t>((rec & 0x7F) << 1) >> 1;
            const int dy = static_cast<std::int8_t>(((rec >> 8) & 0x7F) << 1) >> 1;
            // The steps are summed in font units and turned afterwards, so rounding does not build
            // up within a glyph either.
            gx += dx;
            gy += dy;
            const int px = user(ox + sized(q15(c * gx) - q15(s * gy)));
            const int py = user(oy + sized(q15(s * gx) + q15(c * gy)));
            if (rec & FNT_STROKE_PEN_UP) {
                // A run of lines is closed by a line to its own last point with the end flag,
                // before the pen moves on.
                if (running)
                    gfx_line_to(ctx, end.x, end.y, GFX_LINE_PRECLIP | GFX_LINE_END);
                running = false;
                gfx_move_to(ctx, px, py);
            } else {
                gfx_line_to(ctx, px, py, GFX_LINE_PRECLIP);
                running = true;
                end = {static_cast<std::int16_t>(px), static_cast<std::int16_t>(py)};
            }
            if (rec & FNT_STROKE_LAST)
                break;
            r += 2;
            // Stops if the next record would lie beyond the font's data, in case a glyph has no
            // last bit.
            if (r + 2 > fnt_bytes(font) + fnt_size(font))
                break;
        }
        // The last record may have been a drawn stroke, which leaves its run open.
        if (running)
            gfx_line_to(ctx, end.x, end.y, GFX_LINE_PRECLIP | GFX_LINE_END);
        advance += g.width + spacing;
    }
}
