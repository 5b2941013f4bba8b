// Small drawings of the map pages that the render pass, the user-data layers and the overlay
// share: halos around symbols, the vehicle's position marker, the north indicator of a turned map
// and its image, framed text boxes and the rectangle of an area being chosen.

#include "BMP/bmp.h"
#include "FNT/fnt.h"
#include "MPM/mpm_int.h"
#include "MPM/res/ftr_fixed.h"

#include <algorithm>
#include <string>

namespace {

// Position marker table: a bitmap of square frames side by side (one per heading step), or a
// polygon (bitmap -1).
struct MarkerRow {
    // Signed so that -1 can select the polygon form; mpm_draw_pos_marker takes any value from 0 up
    // as a bitmap number.
    std::int16_t bitmap;
    const gfx_point *points;
    // mpm_draw_pos_marker uses at most seven of these points, since its work array needs an eighth
    // to close the outline.
    unsigned count;
};
// Offsets from the vehicle's position with y growing downwards, so at heading 0 the tip (0, -14)
// points up. The outline is left open here and closed when drawn.
constexpr gfx_point kArrow[] = {{-8, 10}, {0, -14}, {8, 10}};
constexpr MarkerRow kMarkers[] = {{-1, kArrow, 3}};

// North indicator table: the ring drawn over the needle, and the needle.
struct NorthRow {
    std::uint16_t bitmap;
    // Offsets from the centre of the image, pointing up. The fifth point repeats the first: the
    // polylines take all five, the fill only the first four.
    std::int32_t needle[5][2];
};
constexpr NorthRow kNorth[] = {{216, {{0, -14}, {-7, 8}, {0, 4}, {7, 8}, {0, -14}}}};

// Puts a context back as it was, all but its drawn flag.
class KeepCtx {
public:
    // Copies the whole context, so a guard must be made before the first style change it is meant
    // to undo, and the context must outlive it.
    explicit KeepCtx(gfx_ctx *ctx) : ctx_(ctx), saved_(*ctx) {}
    ~KeepCtx() {
        // Read before the restore overwrites it; otherwise drawing done while the guard lived
        // would go unrecorded in the context.
        const std::uint8_t drawn = ctx_->drawn;
        *ctx_ = saved_;
        ctx_->drawn = drawn;
    }
    // A second guard with the same saved state would restore the context twice, the later time
    // over newer settings.
    KeepCtx(const KeepCtx &) = delete;
    KeepCtx &operator=(const KeepCtx &) = delete;

private:
    gfx_ctx *ctx_;
    gfx_ctx saved_;
};

// Loads one pair of the colour table for a mode. With exchanged set the two colours trade places,
// and as_bg gives the background the same order as the foreground, so an opposite background has
// to be set by the caller.
void set_pair(gfx_ctx *ctx, unsigned id, unsigned mode, bool exchanged, bool as_bg) {
    const mpm_color_pair &c = mpm_color(id, mode);
    const std::uint16_t c0 = exchanged ? c.c1 : c.c0, c1 = exchanged ? c.c0 : c.c1;
    gfx_set_fg_color(ctx, c0, c1);
    if (as_bg)
        gfx_set_bg_color(ctx, c0, c1);
}

// Fills a small polygon (a marker, a needle).
void fill_small(gfx_ctx *ctx, int n, const gfx_point *pts) {
    // The scratch space lives on the stack and its size is passed along, which limits this helper
    // to polygons of few points.
    std::uint8_t work[512];
    gfx_fill_poly(ctx, n, pts, static_cast<int>(sizeof work), work);
}

// Where pixel (bx, by) of a w x h bitmap appears in the user's view of a context's orientation
// (the hot spot of mpm_draw_symbol turns the same way).
gfx_point turned(unsigned orientation, int w, int h, int bx, int by) {
    // Quarter turns: an odd orientation exchanges width and height. For a 10 x 4 bitmap in
    // orientation 1, pixel (0, 0) lands at (3, 0) and pixel (9, 3) at (0, 9), giving a view 4 wide
    // and 10 high.
    switch (orientation & 3) {
    case 1:
        return {static_cast<std::int16_t>(h - 1 - by), static_cast<std::int16_t>(bx)};
    case 2:
        return {static_cast<std::int16_t>(w - 1 - bx), static_cast<std::int16_t>(h - 1 - by)};
    case 3:
        return {static_cast<std::int16_t>(by), static_cast<std::int16_t>(w - 1 - bx)};
    default:
        return {static_cast<std::int16_t>(bx), static_cast<std::int16_t>(by)};
    }
}

// 8.8 cosine and sine of a heading in whole degrees.
struct Rot88 {
    int cos, sin;
};
Rot88 rot88(int degrees) {
    // The remainder of a negative number is negative in C++, hence the second step: -90 gives -90,
    // then 270.
    const int d = ((degrees % 360) + 360) % 360;
    // 65536 steps make a full circle, so 90 degrees becomes 16384. With d at most 359 the result
    // stays within 16 bits.
    const auto a = static_cast<std::uint16_t>(d * 65536 / 360);
    // Goes from 15 fraction bits to 8, rounding to nearest: a full-scale 32767 becomes 256, which
    // is exactly 1.0.
    return {(mth_cos16(a) + 64) >> 7, (mth_sin16(a) + 64) >> 7};
}

} // namespace

// Picks the frame nearest to a heading; adding 180 before the division by 360 rounds to the
// closest step. With 36 frames, 354 degrees gives frame 35, while 355 gives 36, which the last
// remainder brings round to frame 0.
unsigned mpm_marker_frame(int heading_deg, unsigned frames) {
    if (frames == 0)
        return 0;
    const int h = ((heading_deg % 360) + 360) % 360;
    return static_cast<unsigned>((h * static_cast<int>(frames) + 180) / 360) % frames;
}

// Stamps a filled square around each opaque pixel of the symbol, so the halo follows its shape.
// The symbol itself is not drawn here and has to go on top afterwards. With n = 0 there is still a
// one-pixel rim, because the outer pass uses n + 1.
void mpm_draw_halo(const mpm_page *p, gfx_ctx *ctx, const mpm_point_style *style, int n, int x,
                   int y) {
    const gfx_buf *b = bmp_get_by_set(style->bitmap);
    const std::uint16_t *cmap = style->cmap != nullptr ? style->cmap : style->inline_map;
    // The limit has to come from the same map that is used for the lookup, as the two kinds differ
    // in length.
    const unsigned entries =
        style->cmap != nullptr ? bmp_color_map_size(style->bitmap) : std::size(style->inline_map);
    if (b == nullptr || b->bits == nullptr || cmap == nullptr || n < 0)
        return;
    // The bitmap's values, whatever its depth and packing, in an 8-bit surface.
    gfx_buf copy{};
    copy.width = b->width;
    copy.height = b->height;
    copy.bpp = 8;
    gfx_buf_create(&copy);
    if (copy.bits == nullptr) {
        gfx_buf_destroy(&copy, nullptr);
        return;
    }
    gfx_ctx cc{};
    gfx_ctx_init(&cc, &copy, 0, 0);
    // The raw values are wanted here, because the loop below looks them up in cmap itself.
    gfx_set_color_map(&cc, nullptr);
    gfx_bitblt(&cc, b, 0, 0, 0, 0, b->width, b->height);

    const bmp_attr *a = bmp_get(style->bitmap);
    // The hot spot is turned by the same rule as each pixel, so their difference stays right in
    // every orientation. A bitmap without attributes is anchored at its pixel (0, 0).
    const gfx_point hot =
        turned(ctx->orientation, b->width, b->height, bmp_has_attr(style->bitmap) ? a->hot_x : 0,
               bmp_has_attr(style->bitmap) ? a->hot_y : 0);
    KeepCtx keep(ctx);
    ctx->fill_mode = GFX_FILL_SOLID;
    ctx->pen_mode = GFX_PEN_SOLID;
    ctx->line_width = 1;
    // The outer pass must finish for the whole bitmap before the inner one starts; otherwise the
    // rim of one pixel would cover the inner halo of its neighbours.
    for (int pass = 0; pass < 2; ++pass) {
        set_pair(ctx, MPM_COL_HALO, p->colour_mode, pass == 1, true);
        // For n = 2 the first pass stamps rounded 7 x 7 squares and the second plain 5 x 5 squares
        // in the exchanged colours, leaving a rim one pixel wide.
        const int r = pass == 0 ? n + 1 : n;
        for (int by = 0; by < b->height; ++by)
            for (int bx = 0; bx < b->width; ++bx) {
                // Preset so that a read that stores nothing fails the range test below, for a map
                // of fewer than 65536 entries.
                gfx_color v = 0xFFFF;
                GFX_get_pxl(&cc, bx, by, 1, &v);
                // A map entry of 0xFFFF marks a transparent value, which gets no halo.
                if (v >= entries || cmap[v] == 0xFFFF)
                    continue;
                const gfx_point at = turned(ctx->orientation, b->width, b->height, bx, by);
                const int cx = x - hot.x + at.x, cy = y - hot.y + at.y;
                if (pass == 0)
                    gfx_draw_rrect(ctx, cx - r, cy - r, 2 * r + 1, 2 * r + 1, r, GFX_BOX_FILL);
                else
                    gfx_draw_box(ctx, cx - r, cy - r, 2 * r + 1, 2 * r + 1, 0, GFX_BOX_FILL);
            }
    }
    gfx_buf_destroy(&copy, nullptr);
}

// Shows the image that mpm_draw_north left in the page. Until that has succeeded, or after
// mpm_north_free, bits is null and nothing is drawn.
void mpm_draw_page_bmp(const mpm_page *p, gfx_ctx *ctx, gfx_point pt) {
    if (p->compass_img.bits != nullptr)
        mpm_draw_bmp(ctx, &p->compass_img, mpm_mode_cmaps[p->colour_mode & 1], pt, false);
}

// Draws the marker centred on pt, either as the bitmap frame nearest to the heading or as a
// polygon turned to it. Without a fix, a further bitmap goes over either form.
void mpm_draw_pos_marker(const mpm_page *p, gfx_ctx *ctx, unsigned row, gfx_point pt,
                         int heading_deg, bool no_fix) {
    // An unknown row falls back to the first one.
    const MarkerRow &m = kMarkers[row < std::size(kMarkers) ? row : 0];
    const unsigned mode = p->colour_mode & 1;
    KeepCtx keep(ctx);
    if (m.bitmap >= 0) {
        const gfx_buf *b = bmp_get_by_set(static_cast<unsigned>(m.bitmap));
        const int side = b->height;
        // Frames are as wide as the bitmap is high, so the height gives the step; a height of 0
        // gives no frames and avoids dividing by zero.
        const unsigned frames = side > 0 ? static_cast<unsigned>(b->width / side) : 0;
        if (frames > 0) {
            std::uint16_t cmap[256];
            mpm_bmp_color_map(static_cast<std::uint16_t>(m.bitmap), mpm_mode_cmaps[mode], cmap,
                              256);
            gfx_set_color_map(ctx, cmap);
            const int frame = static_cast<int>(mpm_marker_frame(heading_deg, frames));
            // The scale has 12 fraction bits and 0x800 rounds to nearest: x = 100 at scale 0x2000
            // gives 200. Half a frame is then taken off to centre it.
            const int x = ((pt.x * ctx->scale_x + 0x800) >> 12) - side / 2;
            const int y = ((pt.y * ctx->scale_y + 0x800) >> 12) - side / 2;
            gfx_bitblt(ctx, b, frame * side, 0, x, y, side, side);
        }
    } else {
        // Marker sizes follow the screen: s / 160 below 160 pixels, s / 320 above 320.
        const int s = std::min(p->screen_w, p->screen_h);
        const Rot88 r = rot88(heading_deg);
        gfx_point pts[8];
        // One of the eight places is reserved for the closing point.
        const unsigned n = std::min(m.count, 7u);
        for (unsigned i = 0; i < n; ++i) {
            int x = m.points[i].x, y = m.points[i].y;
            // On a 240 x 320 screen s is 240 and the table's sizes are used as they are. At s =
            // 120 the tip's 14 pixels shrink to 10, at s = 480 they grow to 21.
            if (s < 160)
                x = x * s / 160, y = y * s / 160;
            else if (s > 320)
                x = x * s / 320, y = y * s / 320;
            // Turns clockwise on a screen whose y grows downwards: at 90 degrees the tip (0, -14)
            // becomes (14, 0), pointing right. Adding 128 rounds the 8 fraction bits.
            pts[i] = {static_cast<std::int16_t>(pt.x + ((x * r.cos - y * r.sin + 128) >> 8)),
                      static_cast<std::int16_t>(pt.y + ((y * r.cos + x * r.sin + 128) >> 8))};
        }
        // The polyline needs the first point again to close the outline; the fill is given only n
        // points.
        pts[n] = pts[0];
        gfx_set_color_map(ctx, mpm_mode_cmaps[mode]);
        set_pair(ctx, 112, mode, false, true);
        ctx->fill_mode = GFX_FILL_SOLID;
        ctx->pen_mode = GFX_PEN_SOLID;
        ctx->line_width = mode == 0 ? 2 : 1;
        fill_small(ctx, static_cast<int>(n), pts);
        set_pair(ctx, 111, mode, false, false);
        // Mode 0 has an outline two pixels wide, drawn with a 2 x 2 block pen; the other mode
        // keeps the solid pen at width 1.
        if (mode == 0) {
            gfx_set_pen(ctx, 2, 2);
            ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
        }
        gfx_polyline(ctx, static_cast<int>(n + 1), pts, 0);
        gfx_plot_to(ctx, pt.x, pt.y);
    }
    if (no_fix) {
        const gfx_buf *mark = bmp_get_by_set(217);
        mpm_draw_bmp(ctx, mark, bmp_get_info(217), pt, true);
    }
}

// Renders the indicator into the page's own image for the current rotation and colour mode, which
// mpm_draw_page_bmp then copies out. The image does not follow later changes by itself, so this
// has to run again after the map turns or the mode changes.
void mpm_draw_north(mpm_page *p) {
    const NorthRow &row = kNorth[p->compass_style < std::size(kNorth) ? p->compass_style : 0];
    const gfx_buf *b = bmp_get_by_set(row.bitmap);
    gfx_buf &img = p->compass_img;
    // An image of the right size is reused and painted over; only a change of size gives it up for
    // a new one.
    if (img.bits != nullptr && (img.width != b->width || img.height != b->height))
        mpm_north_free(p);
    if (img.bits == nullptr) {
        img = gfx_buf{};
        img.width = b->width;
        img.height = b->height;
        img.bpp = 8;
        gfx_buf_create(&img);
        // After a failed allocation the descriptor is cleared, so mpm_draw_page_bmp finds null
        // bits and the next call tries again.
        if (img.bits == nullptr) {
            mpm_north_free(p);
            return;
        }
    }
    gfx_ctx *ctx = &p->compass_ctx;
    gfx_ctx_init(ctx, &img, 0, 0);
    const unsigned mode = p->colour_mode & 1;
    mpm_ctx_style_reset(ctx, mode);
    const mpm_color_pair &bg = mpm_color(MPM_COL_NORTH_BACKGROUND, mode);
    // Both places of the pair get the same colour, so the fill comes out plain whichever of them
    // it uses.
    gfx_set_fg_color(ctx, bg.c1, bg.c1);
    gfx_fill_surface(ctx);

    const mpm_prj prj = mpm_prj_get(p);
    const int cx = b->width / 2, cy = b->height / 2;
    gfx_point needle[5];
    for (int i = 0; i < 5; ++i) {
        std::int32_t v[2];
        // The needle turns against the map: with an angle of 90 degrees east is up, and the tip
        // (0, -14) moves to (-14, 0), pointing left.
        mpm_rot_vec(row.needle[i], prj.sin, prj.cos, v);
        needle[i] = {static_cast<std::int16_t>(cx + v[0]), static_cast<std::int16_t>(cy + v[1])};
    }
    // The order is that of the layers: this line, the filled needle, its outline, and last the
    // ring over them all.
    mpm_draw_styled_polyline(ctx, mode, mpm_ftr_line_style_at(p, MPM_LS_NORTH_NEEDLE), false,
                             nullptr, 5, needle);
    set_pair(ctx, 54, mode, true, true);
    ctx->fill_mode = GFX_FILL_SOLID;
    fill_small(ctx, 4, needle);
    mpm_draw_styled_polyline(ctx, mode, mpm_ftr_line_style_at(p, MPM_LS_NORTH_OUTLINE), false,
                             nullptr, 5, needle);
    mpm_draw_bmp(ctx, b, bmp_get_info(row.bitmap),
                 {static_cast<std::int16_t>(cx), static_cast<std::int16_t>(cy)}, true);
    mpm_ctx_style_reset(ctx, mode);
}

void mpm_north_free(mpm_page *p) {
    // Clearing the descriptor after the release leaves bits null, which is how the other functions
    // tell that there is no image.
    gfx_buf_destroy(&p->compass_img, nullptr);
    p->compass_img = gfx_buf{};
}

// Draws up to six lines of text starting at the baseline point box->x, box->y. A frame is fitted
// into keep_in first, and the text moves with it; the point finally used is written back to the
// box.
void mpm_draw_text_box(const mpm_page *p, gfx_ctx *ctx, const gfx_point *pt, mpm_text_box *box) {
    if (box->text == nullptr)
        return;
    const fnt_rec *font = fnt_get(box->font < FNT_COUNT ? box->font : 0);
    // At most six lines; further line feeds stay inside the sixth.
    std::string lines[6];
    unsigned count = 1;
    for (const char *c = box->text; *c != '\0'; ++c) {
        if (*c == '\n' && count < 6)
            ++count;
        else
            lines[count - 1] += *c;
    }
    const unsigned mode = p->colour_mode & 1;
    const std::int8_t gap = fnt_spacing(font);
    const int cell = fnt_cell_height(font), ascent = fnt_ascent(font);
    // Only the low two flag bits hold the alignment; for centred text x is the middle of the
    // lines, not their left end.
    const bool centred = (box->text_flags & 3) == 1;
    int x = box->x, y = box->y;
    KeepCtx keep(ctx);
    if (box->framed) {
        int widest = 0;
        for (unsigned i = 0; i < count; ++i)
            widest = std::max(widest, gfx_text_width(ctx, font, lines[i].c_str(), box->text_flags));
        // Three pixels of margin on either side of the widest line.
        const int w = std::max<int>(widest + 6, box->min_w);
        const int h = std::max<int>(
            gap * static_cast<int>(count - 1) + cell * static_cast<int>(count) + 2, box->min_h);
        // The frame is derived from the text point: left of it by the margin, plus half the widest
        // line when centred, and above it by the ascent.
        int left = x - 3 - (centred ? widest / 2 : 0);
        int top = y - ascent;
        if (const gfx_rect *r = box->keep_in) {
            // Two pixels stay free at the edges. For an area from x = 0, 240 wide, and a box 100
            // wide, left is held to 2..138. The maximum is taken last, so a box too wide for the
            // area lines up with its left side.
            left = std::max(std::min(left, r->x + r->w - 2 - w), r->x + 2);
            top = std::min(top, r->y + r->h - 2 - h);
            if (top < r->y + 2) {
                // Below the point, clear of the cursor.
                const int py = pt != nullptr ? pt->y : y;
                const unsigned cursor = p->cursor_bmp;
                const gfx_buf *cb = bmp_get_by_set(cursor);
                const int hot = bmp_has_attr(cursor) ? bmp_get(cursor)->hot_y : 0;
                // Starts 10 pixels under the cursor's lower edge: with py = 20, a cursor 32 high
                // and its hot spot at 16, top becomes 46.
                top = py + cb->height - hot + 10;
            }
        }
        // Reverses the steps that led from the text to the frame, so the text follows wherever the
        // frame was moved.
        x = left + 3 + (centred ? widest / 2 : 0);
        y = top + ascent;
        set_pair(ctx, box->frame_color, mode, false, false);
        const mpm_color_pair &f = mpm_color(box->frame_color, mode);
        // The background takes the pair in the opposite order to the foreground, which set_pair
        // cannot do in one call.
        gfx_set_bg_color(ctx, f.c1, f.c0);
        ctx->fill_mode = GFX_FILL_SOLID;
        ctx->pen_mode = GFX_PEN_SOLID;
        ctx->line_width = 1;
        gfx_draw_box(ctx, left, top, w, h, 0, GFX_BOX_FILL);
    }
    // Set after the frame, whose colours would otherwise be used for the text.
    set_pair(ctx, box->text_color, mode, false, false);
    for (unsigned i = 0; i < count; ++i) {
        gfx_move_to(ctx, x, y + static_cast<int>(i) * (cell + gap));
        gfx_put_text(ctx, font, lines[i].c_str(), 0, box->text_flags);
    }
    box->x = static_cast<std::int16_t>(x);
    box->y = static_cast<std::int16_t>(y);
}

// Projects the rectangle's corners, clips them to the map image, shifts the result to the target
// and draws it filled with a border. The limits of the drawn area stay in sel_bounds; all zeros
// mean that nothing was drawn.
void mpm_draw_select_rect(mpm_page *p, const utl_pos_sc *a, const utl_pos_sc *b) {
    std::fill(std::begin(p->sel_bounds), std::end(p->sel_bounds), std::int16_t{0});
    gfx_ctx *t = p->target;
    if (t == nullptr)
        return;
    const mpm_prj prj = mpm_prj_get(p);
    // a and b may be any two opposite corners. The four points must run round the edge, or the
    // polygon would cross itself.
    const utl_pos_sc corners[4] = {
        {a->lat, a->lon}, {a->lat, b->lon}, {b->lat, b->lon}, {b->lat, a->lon}};
    mpm_xy xy[4];
    for (int i = 0; i < 4; ++i)
        mpm_prj_fwd(&corners[i], &xy[i].x, &xy[i].y, 0, &prj);
    gfx_point pts[24];
    // The limit of 23 leaves the last of the 24 places for the closing point.
    const unsigned n = mpm_poly_clip(xy, 4, p->image_w, p->image_h, true, pts, 23);
    if (n < 3)
        return;
    // Clipping worked in pixels of the map image; this offset, with the drag added while panning,
    // takes them to the target.
    int dx = p->view.x - p->origin.x, dy = p->view.y - p->origin.y;
    if (p->pan_drag)
        dx += p->pan_point.x, dy += p->pan_point.y;
    std::int16_t *bounds = p->sel_bounds;
    // Starting at the opposite extremes lets the first point replace all four: entries 0 and 1
    // hold the least x and y, 2 and 3 the greatest.
    bounds[0] = bounds[1] = 0x7FFF;
    bounds[2] = bounds[3] = -0x7FFF;
    for (unsigned i = 0; i < n; ++i) {
        pts[i].x = static_cast<std::int16_t>(pts[i].x + dx);
        pts[i].y = static_cast<std::int16_t>(pts[i].y + dy);
        bounds[0] = std::min(bounds[0], pts[i].x);
        bounds[1] = std::min(bounds[1], pts[i].y);
        bounds[2] = std::max(bounds[2], pts[i].x);
        bounds[3] = std::max(bounds[3], pts[i].y);
    }
    pts[n] = pts[0];
    const unsigned mode = p->colour_mode & 1;
    KeepCtx keep(t);
    gfx_set_color_map(t, mpm_mode_cmaps[mode]);
    t->fill_mode = GFX_FILL_RECOLOR;
    // The area is filled before the border is drawn, so the line stays on top.
    fill_small(t, static_cast<int>(n), pts);
    mpm_draw_styled_polyline(t, mode, mpm_ftr_line_style_at(p, MPM_LS_VIEW_LINE), false, nullptr,
                             static_cast<int>(n + 1), pts);
}
