// Map overlay and status drawing: the visible part of a rendered page copied into the map field's
// view, with what changes faster than the map drawn over it (accuracy ring, lines, cursor and
// guidance items, position marker, scale and status, the nearest label, "Drawing..."). The pass
// runs on the caller's thread and never waits for a lock that a render or a search holds.

#include "MPM/mpm_lbl.h"
#include "MPM/res/ftr_fixed.h"

#include "BMP/bmp.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "FNT/fnt.h"
#include "MDB/mdb_obj.h"
#include "PVT/pvt.h"
#include "TRK/trk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// kFlagNoItems drops the cursor and guidance items from the overlay, and it also stops
// mpm_upt_draw unless the caller forces the draw.
constexpr std::uint32_t kFlagNoItems = 1u << 0;
constexpr std::uint32_t kFlagFramedScale = 1u << 3;
constexpr std::uint32_t kFlagNoZoomLabel = 1u << 5;
constexpr std::uint32_t kFlagNoNorth = 1u << 6;
constexpr std::uint32_t kFlagNoDrawing = 1u << 7;

// The fields not set here stay zero; the colour map comes from the bitmap's own info.
mpm_point_style style_of(std::uint16_t bitmap) {
    mpm_point_style st{};
    st.bitmap = bitmap;
    st.cmap = bmp_get_info(bitmap);
    return st;
}

// Where a page pixel appears on the target.
gfx_point shift(const mpm_page *p) {
    // The page pixel at origin lands on the view's corner. With view.x 10 and origin.x 200, page x
    // 250 appears at 60; a drag with pan_point.x 15 moves it to 75.
    int x = p->view.x - p->origin.x, y = p->view.y - p->origin.y;
    if (p->pan_drag)
        x += p->pan_point.x, y += p->pan_point.y;
    return mpm_pt16(x, y);
}

// Takes page pixels, so test before adding the target shift. The upper bounds are exclusive: an
// image 100 wide accepts x from 0 to 99.
bool on_page(const mpm_page *p, gfx_point q) {
    return q.x >= 0 && q.y >= 0 && q.x < p->image_w && q.y < p->image_h;
}

// The two-point line of a vehicle line or a waypoint view line.
void draw_line(mpm_page *p, gfx_ctx *t, const utl_pos_sc &a, const utl_pos_sc &b,
               const mpm_line_style *style) {
    // The ends may lie outside the view; the clip set by mpm_overlay_draw cuts the line.
    gfx_point pa{}, pb{};
    mpm_prj_pt(p, &a, &pa);
    mpm_prj_pt(p, &b, &pb);
    const gfx_point s = shift(p);
    const gfx_point pts[2] = {mpm_pt16(pa.x + s.x, pa.y + s.y), mpm_pt16(pb.x + s.x, pb.y + s.y)};
    mpm_draw_styled_polyline(t, p->colour_mode, style, false, nullptr, 2, pts);
}

void draw_end_bitmap(mpm_page *p, gfx_ctx *t, const utl_pos_sc &pos, std::uint16_t bitmap) {
    if (bitmap == MPM_CURSOR_NONE)
        return;
    gfx_point q{};
    mpm_prj_pt(p, &pos, &q);
    const gfx_point s = shift(p);
    const mpm_point_style st = style_of(bitmap);
    mpm_draw_symbol(t, &st, mpm_pt16(q.x + s.x, q.y + s.y));
}

// One line record (the waypoint view's or a vehicle line).
void ovl_draw_lines(mpm_page *p, gfx_ctx *t, const mpm_wpt_view &rec) {
    // Kinds 1 to 12 pass. The upper bound matters because the switch below treats whatever reaches
    // its default as kind 12.
    const unsigned kind = rec.line_kind;
    if (kind == 0 || kind >= 13)
        return;
    // Each end is handled on its own: a line if draw_line is set, then its bitmap at the far
    // position. An end without a line can still show its bitmap, and one whose position is unknown
    // shows neither.
    for (const mpm_wpt_view_end &e : rec.end) {
        utl_pos_sc from = p->view_centre, to{};
        unsigned style = MPM_LS_VIEW_LINE;
        bool known = true;
        switch (kind) {
        case 1:
        case 3:
        case 9:
            to = e.pos;
            break;
        case 2:
            from = p->vehicle_pos;
            to = p->heading_end;
            style = MPM_LS_HEADING_LINE;
            break;
        case 4:
        case 6:
        case 7:
            // A failed lookup leaves the position at zero, so known has to stop the drawing or the
            // line would run to that zero position.
            known = mpm_upt_info(&e.ref, nullptr, 0, nullptr, &to);
            style = kind == 4 ? MPM_LS_VIEW_LINE : MPM_LS_THICK_LINE;
            break;
        case 5:
        case 8:
            to = p->vehicle_pos;
            break;
        case 10:
            from = p->vehicle_pos;
            known = mpm_track_last_point(p, &to);
            break;
        case 11:
            from = p->vehicle_pos;
            to = p->route_dest.pos;
            style = MPM_LS_THICK_LINE;
            break;
        default: // 12
            from = p->vehicle_pos;
            to = p->dest_marker.pos;
            style = MPM_LS_DEST_LINE;
            break;
        }
        if (!known)
            continue;
        if (e.draw_line) {
            if (kind == 1) {
                mpm_draw_select_rect(p, &from, &to);
            } else if (kind == 10) {
                // The track style is built in a local; draw_line is done with it before the block
                // ends.
                mpm_line_style ts{};
                mpm_ftr_track_style(p, 25, 0, &ts);
                draw_line(p, t, from, to, &ts);
            } else {
                draw_line(p, t, from, to, mpm_ftr_line_style_at(p, style));
            }
        }
        draw_end_bitmap(p, t, to, e.bitmap);
    }
}

// Builds a record for ovl_draw_lines with one line and no bitmaps. The second end keeps draw_line
// 0 and MPM_CURSOR_NONE, so its turn in the loop draws nothing.
mpm_wpt_view vehicle_line(std::uint8_t kind) {
    mpm_wpt_view v{};
    v.line_kind = kind;
    v.end[0].draw_line = 1;
    v.end[0].bitmap = MPM_CURSOR_NONE;
    v.end[1].bitmap = MPM_CURSOR_NONE;
    return v;
}

// A radius of 2 or less draws nothing, 3 is the first that does. The ring is centred on raw_pt,
// while the position marker uses vehicle_pt, so the two need not share a centre.
void accuracy_ring(mpm_page *p, gfx_ctx *t) {
    if (p->accuracy_radius <= 2 || p->on_road || !p->accuracy_circle)
        return;
    const gfx_point s = shift(p);
    mpm_draw_styled_circle(t, p->colour_mode, mpm_ftr_line_style_at(p, MPM_LS_ACCURACY_RING),
                           p->raw_pt.x + s.x, p->raw_pt.y + s.y, p->accuracy_radius);
}

void vehicle_lines(mpm_page *p, gfx_ctx *t) {
    // A fixed route suppresses the two destination lines and the heading line, but not the track
    // line. The tests are independent, so several lines can appear in one pass, later ones over
    // earlier ones.
    const bool fixed_route = p->route.fixed != 0;
    if (trk_is_recording() && pvt_get_fix_type() > 1 && mpm_zoom_within(p, 0) &&
        mpm_feat_bit(p, 0) && p->track_drawing)
        ovl_draw_lines(p, t, vehicle_line(10));
    if (p->route_dest.valid && !fixed_route && p->route_kind_flag != 1 && mpm_zoom_within(p, 2) &&
        mpm_feat_bit(p, 2))
        ovl_draw_lines(p, t, vehicle_line(11));
    // 32 + 17 is 49, the same index the zoom test uses; the two must be changed together.
    if (p->dest_marker.valid && !fixed_route && mpm_zoom_within(p, 49) && mpm_feat_bit(p, 32 + 17))
        ovl_draw_lines(p, t, vehicle_line(12));
    if (p->heading_line_shown && p->heading_line.mode != 0 && !fixed_route)
        ovl_draw_lines(p, t, vehicle_line(2));
}

// The scale bar and the zoom and status texts at the view's lower left.
void scale_block(mpm_page *p, gfx_ctx *t, bool framed) {
    // In a view at 0,0 with height 240 the bar's corner is at 6,228, or at 12,219 when framed.
    // With a cell height of 10 the framed box then starts at y 200, is 35 high and ends at 235,
    // still within the view.
    const fnt_rec *f2 = fnt_get(2), *f9 = fnt_get(9);
    const gfx_rect v = p->view;
    int x = v.x + 6, y = v.y + v.h - 12;
    const unsigned mode = p->colour_mode;
    if (p->flags & kFlagFramedScale) {
        y -= 9;
        x = v.x + 12;
        t->pen_mode = GFX_PEN_SOLID;
        const mpm_color_pair &c = mpm_color(MPM_COL_SCALE_BOX, mode);
        gfx_set_fg_color(t, c.c0, c.c1);
        const int cell = fnt_cell_height(f2);
        p->scale_box = {static_cast<std::int16_t>(x - 6), static_cast<std::int16_t>(y - cell - 9),
                        52, static_cast<std::int16_t>(2 * cell + 15)};
        // The last argument means skip, hence the negation. scale_box is updated even when the box
        // is not drawn.
        mpm_prj_draw_box(t, &p->scale_box, 1, !framed);
    }
    // Packs four margins into one word, a byte each: 1, 1, top, bottom from the lowest byte up.
    // Leading 1, cell height 10 and ascent 8 give top 2 and bottom 3, so 0x03020101. The masks
    // keep a large value from spilling into its neighbour.
    auto margins = [](const fnt_rec *f) {
        const unsigned top = fnt_leading(f) + 1u;
        const unsigned bottom = static_cast<unsigned>(fnt_cell_height(f) - fnt_ascent(f) + 1);
        return 1u | 1u << 8 | (top & 0xFF) << 16 | (bottom & 0xFF) << 24;
    };
    const mpm_color_pair &c8 = mpm_color(MPM_COL_STATUS_TEXT, mode);
    if (!(p->flags & kFlagNoZoomLabel)) {
        gfx_set_fg_color(t, c8.c0, c8.c1);
        gfx_move_to(t, x + 20, y - 3);
        // The remainder wraps a zoom at or past MPM_ZOOMS back into the range of the label table.
        mpm_prj_draw_text(t, f2, mpm_zoom_labels()[mpm_prj_get(p).zoom % MPM_ZOOMS], 0x40000005,
                          margins(f2));
    }
    char status[16];
    mpm_status_text(p, status);
    if (status[0] != 0) {
        t->pen_mode = GFX_PEN_SOLID;
        gfx_set_fg_color(t, c8.c0, c8.c1);
        // With the zoom label off, the status takes its place above the bar. Otherwise it goes
        // below, lowered by the font's ascent and half the bar's casing width so that it clears
        // the line.
        const int sy =
            (p->flags & kFlagNoZoomLabel)
                ? y - 3
                : y + fnt_ascent(f9) + mpm_ftr_line_style_at(p, MPM_LS_SCALE_BAR)->casing_width / 2;
        gfx_move_to(t, x + 20, sy);
        mpm_prj_draw_text(t, f9, status, 0x40000005, margins(f9));
    }
    gfx_point origin{};
    gfx_get_origin(t, &origin);
    // Moving the origin lets the constant bar points serve at any position. The old origin must be
    // put back, since later items are placed from it.
    gfx_set_origin(t, origin.x + x, origin.y + y);
    static const gfx_point kBar[4] = {{0, -3}, {0, 0}, {40, 0}, {40, -3}};
    mpm_draw_styled_polyline(t, mode, mpm_ftr_line_style_at(p, MPM_LS_SCALE_BAR), false, nullptr, 4,
                             kBar);
    gfx_set_origin(t, origin.x, origin.y);
}

// Whether point overlays (light sectors) go with the guidance item and the nearest label.
bool point_overlay_shown(const mpm_page *p) {
    // Feature bit 22 is needed in both cases. A limit entry of 1 then shows the overlay whatever
    // the label settings and zoom; without one, labels must be on and the zoom in range.
    // zoom_limits may be null.
    return mpm_feat_bit(p, 22) && ((p->zoom_limits != nullptr && p->zoom_limits[22] == 1) ||
                                   (p->labels_on && p->label_mode >= 0 && mpm_zoom_within(p, 22)));
}

// The cursor item or the guidance item.
void draw_item(mpm_page *p, gfx_ctx *t, const mpm_cursor_item &item, bool guidance) {
    // Kind 0 with waypoint 0xFFFF is the empty item.
    if (item.kind == 0 && item.wpt == 0xFFFF)
        return;
    char name[MPM_LBL_TEXT];
    std::uint16_t symbol = 0;
    utl_pos_sc pos{};
    if (!mpm_upt_info(&item, name, sizeof name, &symbol, &pos))
        return;
    gfx_point q{};
    mpm_prj_pt(p, &pos, &q);
    // The pan is added before the page test, so an item dragged off the page is dropped. The
    // offset s below therefore leaves the pan out; using shift() there would count it twice.
    if (p->pan_drag)
        q = mpm_pt16(q.x + p->pan_point.x, q.y + p->pan_point.y);
    if (!on_page(p, q))
        return;
    const gfx_point s{static_cast<std::int16_t>(p->view.x - p->origin.x),
                      static_cast<std::int16_t>(p->view.y - p->origin.y)};
    const gfx_point at = mpm_pt16(q.x + s.x, q.y + s.y);
    // The cursor item needs just the position from the lookup: it gets the fixed bitmap 227 over a
    // halo. The guidance item goes on to its own symbol and a framed name.
    if (!guidance) {
        const mpm_point_style st = style_of(227);
        mpm_draw_halo(p, t, &st, 1, at.x, at.y);
        mpm_draw_symbol(t, &st, at);
        return;
    }
    if (point_overlay_shown(p))
        mpm_lights_draw_item(p, t, &item, at);
    const mpm_point_style st = style_of(symbol);
    mpm_draw_symbol(t, &st, at);
    mpm_text_box box{};
    box.framed = 1;
    box.font = static_cast<std::uint8_t>(mpm_lbl_font_id(p->text_sizes ? p->text_sizes[0] : 1));
    box.text_color = MPM_COL_GUIDANCE_TEXT;
    box.frame_color = MPM_COL_GUIDANCE_FRAME;
    box.x = at.x;
    // The text anchor is raised by the bitmap's half value to sit clear of the symbol: at.y 100
    // and half 8 give 92.
    box.y = static_cast<std::int16_t>(at.y - bmp_get(symbol)->half);
    box.text_flags = 1;
    box.text = name;
    mpm_draw_text_box(p, t, &at, &box);
}

// Runs a drawing at the context's unit scale with positions given in view units.
class UnitScale {
public:
    // Saves the scales before overwriting them with 4096, which is 1.0 in this 12-bit fixed point.
    // While the object lives, positions must go through x() and y(), or they land as if the view
    // were unscaled. The destructor restores the scales, so drawing at the old scale has to wait
    // for the end of the scope.
    explicit UnitScale(gfx_ctx *t) : t_(t), sx_(t->scale_x), sy_(t->scale_y) {
        t->scale_x = t->scale_y = 4096;
    }
    ~UnitScale() {
        t_->scale_x = sx_;
        t_->scale_y = sy_;
    }
    // The added 0x800 rounds to nearest: at scale 8192, 10 becomes (81920 + 2048) >> 12 = 20.
    int x(int v) const { return (v * sx_ + 0x800) >> 12; }
    int y(int v) const { return (v * sy_ + 0x800) >> 12; }
    UnitScale(const UnitScale &) = delete;
    UnitScale &operator=(const UnitScale &) = delete;

private:
    gfx_ctx *t_;
    std::uint16_t sx_, sy_;
};

// A framed box in font 9 kept inside the view.
mpm_text_box view_box(const mpm_page *p, std::uint8_t text_color, std::uint8_t frame_color) {
    // keep_in points into the page, so the box must not outlive it.
    mpm_text_box box{};
    box.framed = 1;
    box.font = 9;
    box.text_color = text_color;
    box.frame_color = frame_color;
    box.text_flags = 2;
    box.keep_in = &p->view;
    return box;
}

// Icons of an exit's services, bits 0 to 4 of its subtype.
constexpr std::uint16_t kExitIcons[5] = {40, 30, 43, 78, 128};

void nearest_label(mpm_page *p, gfx_ctx *t) {
    // The label stays for 4999 ticks after the last nearest tick and is gone at 5000.
    if (!p->moved2 || tsk_get_tick() - mpm_nrst_last_tick() > 4999)
        return;
    mpm_locks *l = mpm_page_locks(p->id);
    // If the lock is taken, the label is left out of this pass. From here on, every way out must
    // give it back.
    if (!tsk_sem_try(&l->nearest))
        return;
    // The published items change only under the nearest lock.
    const std::uint8_t kind = p->nrst[0].kind;
    if (kind == MPM_ITEM_EMPTY || kind == MPM_ITEM_END) {
        tsk_sem_give(&l->nearest);
        return;
    }
    // A reference and not a copy, so the lock has to be held until the last draw below.
    const mpm_nrst_label &lb = p->nrst_label;
    const fnt_rec *f9 = fnt_get(9);
    const int cell = fnt_cell_height(f9), asc = fnt_ascent(f9);
    const int line = cell + 2;
    gfx_point P =
        mpm_pt16(p->view.x - p->origin.x + lb.screen.x, p->view.y - p->origin.y + lb.screen.y);
    mpm_text_box box = view_box(p, MPM_COL_NEAREST_TEXT, MPM_COL_HALO);
    const std::uint8_t k = p->nrst[0].kind;
    // A first byte from 1 to 6 marks text that goes whole to the shield drawing, placed 8 right of
    // and 8 above the point.
    if (k == 8 && lb.text[0] >= 1 && lb.text[0] <= 6) {
        P = mpm_pt16(P.x + 8, P.y - 8);
        mpm_draw_shield(p, t, lb.text, P, &p->view);
    } else if (k == 8 || k == 7) {
        const mpm_point_style st = style_of(lb.bitmap);
        mpm_draw_symbol(t, &st, P);
        // For kind 7 the first byte of text2 counts the further names. It is read as unsigned and
        // capped at 4, which bounds the copies below.
        const unsigned n =
            k == 7 ? std::min<unsigned>(static_cast<std::uint8_t>(lb.text2[0]), 4) : 0;
        int x = P.x + lb.offset.x, y = P.y + lb.offset.y - cell + asc - 1;
        // The block is lifted so that the extra rows end near the point. With cell 10, ascent 8,
        // point y 100, no offset and two extra names, y is 97 - 24 = 73 and the rows fall at 73,
        // 84 and 95. A block running past the bottom is pulled up; otherwise one too near the top
        // margin is pushed down. All this is in view units, so it comes before UnitScale.
        y -= static_cast<int>(n) * line;
        if (y + static_cast<int>(n) * line > p->view.y + p->view.h)
            y = p->view.y + p->view.h - static_cast<int>(n) * line;
        else if (y - line < p->view.y + p->cursor_bounds[1])
            y = p->view.y + p->cursor_bounds[1] + line;
        UnitScale us(t);
        for (unsigned i = 0; i <= n; ++i) {
            // The further street names: 25 bytes each after their count.
            char text[26] = {};
            // Name 2 starts at offset 1 + 25 = 26. The buffer has one byte more than the copy and
            // starts zeroed, so a name that fills its 25 bytes is still terminated.
            if (i > 0)
                std::memcpy(text, lb.text2 + 1 + 25 * (i - 1), 25);
            box.text = i == 0 ? lb.text : text;
            box.x = static_cast<std::int16_t>(us.x(x));
            box.y = static_cast<std::int16_t>(us.y(y + static_cast<int>(i) * (cell + 1)));
            mpm_draw_text_box(p, t, &P, &box);
        }
    } else if (k != MPM_ITEM_LINE) {
        // These three bitmaps get no halo or symbol, but their text box is still drawn.
        // MPM_ITEM_LINE enters none of the branches and shows nothing.
        if (lb.bitmap != 208 && lb.bitmap != 209 && lb.bitmap != 210) {
            if (k == 6 && point_overlay_shown(p))
                mpm_lights_draw_key(p, t, &p->nrst[0].ref.key, P);
            const mpm_point_style st = style_of(lb.bitmap);
            mpm_draw_halo(p, t, &st, 2, P.x, P.y);
            mpm_draw_symbol(t, &st, P);
        }
        // An exit's services: an icon each in a row below its name, the box made room for them.
        const std::uint8_t services = k == MPM_ITEM_EXIT ? lb.services & 0x1F : 0;
        // First pass over the icons, to size the box before it is drawn. Icons 10 and 12 wide give
        // icons_w 26 and a minimum width of 30. The drawing loop below must use the same bits and
        // the same gap of 2, or the row will not fit.
        int icons_w = 0, icons_h = 0;
        for (unsigned b = 0; b < 5; ++b)
            if ((services >> b) & 1) {
                const gfx_buf *icon = bmp_get_by_set(kExitIcons[b]);
                icons_w += icon->width + 2;
                icons_h = std::max<int>(icons_h, icon->height);
            }
        box.text = lb.text;
        box.x = static_cast<std::int16_t>(P.x + lb.offset.x);
        box.y = static_cast<std::int16_t>(P.y + lb.offset.y - cell + asc - 1);
        if (services != 0) {
            // With a line of 12 and a tallest icon of 12, the minimum height is 25. The box is
            // moved up by a line to make up for the row added under the name.
            box.min_w = static_cast<std::int16_t>(2 + icons_w + 2);
            box.min_h = static_cast<std::int16_t>(line + icons_h + 1);
            box.y = static_cast<std::int16_t>(box.y - line);
        }
        UnitScale us(t);
        box.x = static_cast<std::int16_t>(us.x(box.x));
        box.y = static_cast<std::int16_t>(us.y(box.y));
        mpm_draw_text_box(p, t, &P, &box);
        int x = box.x;
        for (unsigned b = 0; b < 5; ++b) {
            if (!((services >> b) & 1))
                continue;
            const gfx_buf *icon = bmp_get_by_set(kExitIcons[b]);
            int y = box.y + 2;
            if (icon->height < box.min_h - line)
                y += (box.min_h - line - icon->height) / 2 - 1;
            mpm_draw_bmp(t, icon, bmp_get_info(kExitIcons[b]), mpm_pt16(x, y), false);
            x += icon->width + 2;
        }
    }
    tsk_sem_give(&l->nearest);
}

void drawing_text(mpm_page *p, gfx_ctx *t) {
    // Runs whether or not the map could be shown, so the notice also appears over the fallback
    // drawing.
    if (!p->redraw_pending || (p->flags & kFlagNoDrawing))
        return;
    const fnt_rec *f9 = fnt_get(9);
    mpm_text_box box = view_box(p, MPM_COL_DRAWING_TEXT, MPM_COL_DRAWING_TEXT);
    box.text = "Drawing...";
    UnitScale us(t);
    box.x = static_cast<std::int16_t>(us.x(p->view.x + p->insets.left + 8));
    box.y = static_cast<std::int16_t>(us.y(p->view.y + p->insets.top + fnt_ascent(f9) + 6));
    mpm_draw_text_box(p, t, nullptr, &box);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void mpm_view_origin(mpm_page *p) {
    // Picks the page pixel shown at the view's top left corner. When following the vehicle it is
    // computed afresh from vehicle_pt; in a fixed view it is adjusted from the previous origin.
    const gfx_rect v = p->view;
    int ox = p->origin.x, oy = p->origin.y;
    if (!p->fixed_view) {
        ox = p->vehicle_pt.x - v.w / 2 + p->vehicle_offset.x;
        // Puts the vehicle three quarters down the view, leaving more map ahead: with height 240,
        // no offset and vehicle y 300, oy is 60 - 240 + 300 = 120, so the vehicle appears at 180.
        if (mpm_rotating(p))
            oy = (v.h - p->vehicle_offset.y) / 4 - v.h + p->vehicle_pt.y + p->vehicle_offset.y;
        else
            oy = p->vehicle_pt.y - v.h / 2 + p->vehicle_offset.y;
    } else {
        // Adding the view's move since the last draw keeps the map still on the target while the
        // view moves over it. drawn_view_pos must be updated after each use, as mpm_overlay_draw
        // does, or the same move is added again.
        const gfx_point drawn = p->drawn_view_pos.load();
        ox += v.x - drawn.x;
        oy += v.y - drawn.y;
        const int x = p->centre_pt.x, y = p->centre_pt.y;
        const std::int16_t *b = p->cursor_bounds;
        // Scrolls just enough to keep the cursor point inside its margins. With ox 200 and a left
        // margin of 10, a point at 205 gives ox 195, which puts it exactly on the margin.
        if (x < ox + b[0])
            ox = x - b[0];
        else if (x > ox - b[2] + v.w)
            ox = b[2] - v.w + x;
        if (y < oy + b[1])
            oy = y - b[1];
        else if (y > oy - b[3] + v.h)
            oy = b[3] - v.h + y;
    }
    // The clamp to zero comes last, so an image smaller than the view starts at 0 and not at a
    // negative origin.
    ox = std::max(0, std::min(ox, p->image_w - v.w));
    oy = std::max(0, std::min(oy, p->image_h - v.h));
    p->origin = mpm_pt16(ox, oy);
}

// Locks are tried in the order image, job, nearest, and a failed try skips just the part it
// guards. Without the image lock or a valid image, the pass falls back to a background or to the
// scale texts alone.
void mpm_overlay_draw(mpm_page *p) {
    gfx_ctx *t = p->target;
    if (t == nullptr) {
        p->moved1 = 0;
        return;
    }
    // The whole context is saved because the steps below change its pens, colours and maps; it is
    // restored at the end on both paths.
    const gfx_ctx saved = *t;
    mpm_locks *l = mpm_page_locks(p->id);
    bool shown = false;
    if (tsk_sem_try(&l->image)) {
        if (p->image_valid) {
            shown = true;
            // The origin has to be settled before the page is copied, since shift() and the items
            // below place everything from it.
            mpm_view_origin(p);
            gfx_rect clip{};
            gfx_get_clip(t, &clip);
            gfx_set_clip(t, p->view.x, p->view.y, p->view.w, p->view.h);
            // The page pixels are copied without a colour map; the colour mode's map is set
            // afterwards for what is drawn over them.
            gfx_set_color_map(t, nullptr);
            if (p->image_hndl)
                tsk_mem_lock(p->image_hndl);
            mpm_page_present(p);
            if (p->image_hndl)
                tsk_mem_check(p->image_hndl);
            gfx_set_color_map(t, mpm_mode_cmaps[p->colour_mode & 1]);
            // Held for the ring and lines alone, then tried again for the nearest label. The
            // second try can fail when the first succeeded, and the reverse.
            if (tsk_sem_try(&l->job)) {
                accuracy_ring(p, t);
                ovl_draw_lines(p, t, p->wpt_view);
                vehicle_lines(p, t);
                tsk_sem_give(&l->job);
            }
            mpm_draw_wpts(p, true);
            // Cleared once the map is on the target. The fallback below leaves it set, so the view
            // is filled again on each pass until the map can be shown.
            p->moved1 = 0;
            if (!(p->flags & kFlagNoNorth) && mpm_rotating(p))
                mpm_draw_page_bmp(p, t,
                                  mpm_pt16(p->view.x + p->insets.left, p->view.y + p->insets.top));
            // Remembered for the next mpm_view_origin, which measures the view's move from here.
            p->drawn_view_pos = gfx_point{p->view.x, p->view.y};
            if (!(p->flags & kFlagNoItems))
                draw_item(p, t, p->cursor_item, false);
            const gfx_point s = shift(p);
            // The marker is passed as having no fix in part of the blink cycle, from 2 up, so it
            // alternates while the fix is missing.
            const bool no_fix = pvt_get_fix_type() <= 1 && p->blink >= 2;
            mpm_draw_pos_marker(p, t, p->vehicle_symbol,
                                mpm_pt16(s.x + p->vehicle_pt.x, s.y + p->vehicle_pt.y),
                                p->heading_deg, no_fix);
            scale_block(p, t, true);
            if (!(p->flags & kFlagNoItems))
                draw_item(p, t, p->guidance_item, true);
            if (tsk_sem_try(&l->job)) {
                nearest_label(p, t);
                tsk_sem_give(&l->job);
            }
            // Drawn last so that nothing else covers the cursor.
            if (p->fixed_view) {
                const mpm_point_style st = style_of(p->cursor_bmp);
                mpm_draw_symbol(t, &st,
                                mpm_pt16(p->view.x - p->origin.x + p->centre_pt.x,
                                         p->view.y - p->origin.y + p->centre_pt.y));
                p->last_cursor_bmp = p->cursor_bmp;
            }
            gfx_set_clip(t, clip.x, clip.y, clip.w, clip.h);
        }
        tsk_sem_give(&l->image);
    }
    if (!shown) {
        // After a move the old pixels no longer match the view, so it is filled and the pan
        // snapshot, if there is one, is copied in. Without a move they are left alone and the
        // scale is redrawn without its box.
        if (p->moved1) {
            const mpm_color_pair &c = mpm_color(MPM_COL_PAGE_BACKGROUND, p->colour_mode);
            gfx_set_fg_color(t, c.c0, c.c1);
            gfx_set_bg_color(t, c.c0, c.c1);
            t->fill_mode = GFX_FILL_SOLID;
            t->pen_mode = GFX_PEN_SOLID;
            gfx_set_color_map(t, nullptr);
            gfx_draw_box(t, p->view.x, p->view.y, p->view.w, p->view.h, 0, GFX_BOX_FILL);
            // This take waits, unlike the tries above. It covers both reading the pointer and the
            // copy, so the snapshot must not be replaced or freed without this lock.
            tsk_sem_take(&l->snap);
            if (const mpm_pan_snap *snap = p->snap)
                gfx_bitblt(t, &snap->surface, snap->sx, snap->sy, snap->x, snap->y, snap->w,
                           snap->h);
            tsk_sem_give(&l->snap);
            gfx_set_color_map(t, mpm_mode_cmaps[p->colour_mode & 1]);
            scale_block(p, t, true);
        } else {
            gfx_set_color_map(t, mpm_mode_cmaps[p->colour_mode & 1]);
            scale_block(p, t, false);
        }
    }
    drawing_text(p, t);
    *t = saved;
    // Set after the restore, which would otherwise overwrite it with the saved value.
    t->drawn = 1;
}

// out must hold 16 bytes: up to 15 characters and the terminator. The tests run in order of
// precedence, so overzoom hides the map's kind. No match gives an empty string, which scale_block
// does not draw.
void mpm_status_text(const mpm_page *p, char *out) {
    // A render sets both while the overlay is drawn.
    mpm_view_lock(p);
    const std::uint8_t status = p->map_status;
    const mdb_map_id shown = p->shown_map;
    mpm_view_unlock(p);
    const char *s = "";
    if (status == 1)
        s = "overzoom";
    else if (status == 2)
        s = "no map";
    else if (mdb_map_oth_loc_on(shown))
        s = "detailed";
    else if (mdb_map_cur_loc_on(shown))
        s = "basemap";
    std::snprintf(out, 16, "%.15s", s);
}

void mpm_status_reset(mpm_page *p) {
    // The next overlay pass takes its fallback path until the image is marked valid again.
    p->image_valid = 0;
    p->scale_box = {0, 0, 0, 0};
}

std::uint16_t mpm_cursor_bmp(const mpm_page *p) {
    return p->cursor_bmp;
}

// Works out how far the cursor reaches from its hot spot, as left, top, right, bottom, plus the
// insets. A 16 by 16 bitmap with hot spot 4,2 and no insets gives 4, 2, 12, 14. Without the
// attribute the hot spot is the corner; a bitmap number out of range leaves the insets alone.
void mpm_cursor_margins(mpm_page *p) {
    int hx = 0, hy = 0, w = 0, h = 0;
    if (p->cursor_bmp < BMP_COUNT) {
        const gfx_buf *b = bmp_get_by_set(p->cursor_bmp);
        w = b->width;
        h = b->height;
        if (bmp_has_attr(p->cursor_bmp)) {
            hx = bmp_get(p->cursor_bmp)->hot_x;
            hy = bmp_get(p->cursor_bmp)->hot_y;
        }
    }
    p->cursor_bounds[0] = static_cast<std::int16_t>(std::max(hx, 0) + p->insets.left);
    p->cursor_bounds[1] = static_cast<std::int16_t>(std::max(hy, 0) + p->insets.top);
    p->cursor_bounds[2] = static_cast<std::int16_t>(std::max(w - hx, 0) + p->insets.right);
    p->cursor_bounds[3] = static_cast<std::int16_t>(std::max(h - hy, 0) + p->insets.bottom);
}

// Looks up an item's name, symbol and position. Each output may be null and is written only on
// success, so callers keep their initial values on failure.
bool mpm_upt_info(const mpm_cursor_item *item, char *name, unsigned size, std::uint16_t *symbol,
                  utl_pos_sc *pos) {
    if (item->kind > 3)
        return false;
    dbm_pt_ref ref{};
    ref.kind = item->kind;
    ref.wpt = item->wpt;
    if (item->kind == 3)
        mdb_obj_key_pack(item->key, ref.key);
    // The summary holds the name from byte 0, the symbol at 26 and the position at 28. memcpy is
    // used because the byte buffer promises no alignment.
    std::uint8_t sum[36] = {};
    if (dbm_pt_get_info(15, &ref, sum) != 1)
        return false;
    utl_pos_sc at{};
    std::memcpy(&at, sum + 28, sizeof at);
    // 0x7FFFFFFF in either coordinate means no position, and the item then counts as not found.
    if (at.lat == 0x7FFFFFFF || at.lon == 0x7FFFFFFF)
        return false;
    if (name != nullptr && size > 0)
        std::snprintf(name, size, "%.25s", reinterpret_cast<const char *>(sum));
    if (symbol != nullptr)
        std::memcpy(symbol, sum + 26, sizeof *symbol);
    if (pos != nullptr)
        *pos = at;
    return true;
}

// Flag bits as tested here: 0x01 symbol, 0x02 label, 0x04 label if the slot's bit is set, 0x08
// symbol and label whatever the category setting, 0x10 route point, 0x20 draw on the target and
// not on the page.
void mpm_upt_draw(mpm_page *p, const mpm_cursor_item *item, std::uint8_t flags, int slot,
                  std::uint32_t *bits, bool force) {
    if ((p->flags & kFlagNoItems) && !force)
        return;
    const unsigned row = (flags & 0x10) ? MPM_SYM_ROW_ROUTE : MPM_SYM_ROW_WPT;
    const mpm_sym_label *r = mpm_sym_label_row(row);
    // Compares raw bytes, so any unused bytes in the two items must match as well.
    const bool guidance = std::memcmp(item, &p->guidance_item, sizeof *item) == 0;
    const bool shown = mpm_cat_shown(p, r->category) ||
                       (row == MPM_SYM_ROW_ROUTE && p->route.fixed) || (flags & 0x08) || guidance;
    if (!shown)
        return;
    char name[MPM_LBL_TEXT];
    std::uint16_t symbol = 0;
    utl_pos_sc pos{};
    if (!mpm_upt_info(item, name, sizeof name, &symbol, &pos))
        return;
    gfx_point q{};
    mpm_prj_pt(p, &pos, &q);
    if (!on_page(p, q))
        return;
    gfx_ctx *ctx = &p->ctx;
    // The page test above needs page pixels, so the move to target coordinates comes after it.
    if (flags & 0x20) {
        if (p->target == nullptr)
            return;
        ctx = p->target;
        q = mpm_pt16(q.x + p->view.x - p->origin.x, q.y + p->view.y - p->origin.y);
    }
    const mpm_point_style st = style_of(symbol);
    if (flags & 0x09)
        mpm_draw_symbol(ctx, &st, q);
    // Size 4 stands for no text; a missing table or a class beyond it falls back to that. The
    // symbol has been drawn by then.
    const unsigned size = p->text_sizes != nullptr && r->label_class < MPM_TEXT_SIZES
                              ? p->text_sizes[r->label_class]
                              : 4;
    if (size >= 4)
        return;
    // The range test must come before the shift, as bits has 32 slots.
    const bool slot_set = slot >= 0 && slot < 32 && bits != nullptr && ((*bits >> slot) & 1) != 0;
    if (!((flags & 0x0A) || ((flags & 0x04) && slot_set)))
        return;
    // Flags 0x04 and 0x08 draw the text at once. With 0x02 alone it goes through mpm_lbl_symbol,
    // on the page only, and success sets the slot's bit: slot 5 sets 0x20. A later call with 0x04
    // and the same slot then draws the text directly.
    if (flags & 0x0C) {
        mpm_text_box box{};
        const bool route_pt = row == MPM_SYM_ROW_ROUTE;
        box.framed = route_pt ? 1 : 0;
        box.font = static_cast<std::uint8_t>(mpm_lbl_font_id(size));
        box.text_color = route_pt ? MPM_COL_ROUTE_POINT_TEXT : MPM_COL_WAYPOINT_TEXT;
        box.frame_color = MPM_COL_ROUTE_POINT_FRAME;
        box.x = q.x;
        box.y = static_cast<std::int16_t>(q.y - bmp_get(symbol)->half);
        box.text_flags = 1;
        box.text = name;
        mpm_draw_text_box(p, ctx, &q, &box);
    } else if (!(flags & 0x20)) {
        if (mpm_lbl_symbol(p, row, symbol, q, name) && slot >= 0 && slot < 32 && bits != nullptr)
            *bits |= 1u << slot;
    }
}

void mpm_prj_draw_box(gfx_ctx *ctx, const gfx_rect *box, std::uint8_t border, bool skip) {
    if (skip)
        return;
    // The box is copied into a plain array in the order x, y, width, height.
    std::int16_t b[4] = {box->x, box->y, box->w, box->h};
    cdp_draw_overlay_box(ctx, b, border);
}

int mpm_prj_draw_text(gfx_ctx *ctx, const fnt_rec *font, const char *text, std::uint32_t flags,
                      std::uint32_t margins) {
    // The margins go ahead of the flags here, the reverse of this function's own order. The cast
    // keeps the packed bytes as they are.
    return cdp_draw_text_halo(ctx, font, text, 0, static_cast<std::int32_t>(margins), flags);
}
