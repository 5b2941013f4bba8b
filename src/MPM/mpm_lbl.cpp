// Labels on the map page. The render pass offers the label of each drawn object; a label is
// measured, placed and kept in the store when it beats what it overlaps. The store is drawn when
// the pass moves to the next group of maps and at its end, so that labels lie above the maps of
// their group.

#include "MPM/mpm_lbl.h"

#include "BMP/bmp.h"
#include "FNT/fnt.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Everything below works on this one store, a list per image quarter sorted by falling priority. A
// pass calls mpm_lbl_reset, offers its labels, then calls mpm_lbl_flush before each
// mpm_lbl_next_group, which empties the lists.
mpm_lbl_store g_store;
// A 16-bit angle, 0x10000 to the full turn: 0 points along the screen's x axis and 0x4000 down the
// screen. It is derived in mpm_lbl_next_group and means something only while g_road_dir_known is
// set.
std::int16_t g_road_dir = 0;
bool g_road_dir_known = false;
// A bit per label reference (modulo 64) kept since the last reset: a road piece whose name is
// not kept needs no scan of the store for a duplicate.
std::uint64_t g_refs = 0;
// The labels drawn in this pass (those of the earlier groups of maps while a group is placed):
// a later group's labels keep off them, and a text drawn nearby is not drawn again. Never
// destroyed: the map task may still be drawing while the process ends (a fatal assertion on
// another thread ends it from there).
std::vector<mpm_lbl_entry> &g_drawn = *new std::vector<mpm_lbl_entry>;
// The matched position of the render: on a road, and the road's heading.
bool g_matched_known = false;
std::int32_t g_matched_heading = 0;

// Indexed by font class 0 to 4; class 3 is the stroke font, which also draws all rotated text.
constexpr unsigned kFontIds[5] = {8, 9, 10, 15, 9};
// Pixel sizes of the rotated font classes 6, 7 and 8, so the index is the class less 6.
constexpr unsigned kRotSizes[3] = {10, 12, 14};

// Symbol label rows; rows 7 (user waypoints) and 8 (route points) are the overlay's.
constexpr mpm_sym_label kSymLabels[MPM_SYM_LABEL_ROWS] = {
    {MPM_CAT_NEVER, 4, 33, 0, 12}, {MPM_CAT_NEVER, 4, 33, 0, 12}, {MPM_CAT_NEVER, 4, 33, 0, 12},
    {MPM_CAT_NEVER, 4, 33, 0, 12}, {MPM_CAT_NEVER, 4, 33, 0, 12}, {MPM_CAT_NEVER, 4, 33, 0, 12},
    {MPM_CAT_NEVER, 4, 33, 0, 12}, {4, 4, 33, 0x60, 12},          {3, 3, 23, 0x70, 12}};

// An upright box around a text rectangle, widened by the margin.
void upright_box(mpm_lbl_entry *e, int left, int top, int right, int bottom, int margin) {
    left -= margin, top -= margin, right += margin, bottom += margin;
    // The corner order matters: bottom left, bottom right, top right, top left. mpm_lbl_collide
    // reads the left edge from box[3], the right from box[1], the top from box[2] and the bottom
    // from box[0].
    e->box[0] = mpm_pt16(left, bottom);
    e->box[1] = mpm_pt16(right, bottom);
    e->box[2] = mpm_pt16(right, top);
    e->box[3] = mpm_pt16(left, top);
}

// The sign tells on which side of the line from o through a the point b lies; 0 means that the
// three lie on one line.
long lbl_cross(gfx_point o, gfx_point a, gfx_point b) {
    return static_cast<long>(a.x - o.x) * (b.y - o.y) - static_cast<long>(a.y - o.y) * (b.x - o.x);
}

// Whether p lies inside the convex quadrilateral q (boundary included).
bool inside(const gfx_point q[4], gfx_point p) {
    // Seen from an inner point all four edges turn the same way, whichever way round the corners
    // run. Mixed signs therefore mean outside, and a zero (the point on an edge's line) counts for
    // neither side.
    bool neg = false, pos = false;
    for (int i = 0; i < 4; ++i) {
        const long c = lbl_cross(q[i], q[(i + 1) & 3], p);
        neg |= c < 0;
        pos |= c > 0;
    }
    return !(neg && pos);
}

// Callers multiply signs rather than cross products, whose product could overflow.
int sgn(long v) {
    return (v > 0) - (v < 0);
}

// This only compares coordinate ranges, so it holds just for a point already known to lie on the
// line through a and b.
bool on_segment(gfx_point a, gfx_point b, gfx_point p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

bool segments_meet(gfx_point a, gfx_point b, gfx_point c, gfx_point d) {
    const int d1 = sgn(lbl_cross(a, b, c)), d2 = sgn(lbl_cross(a, b, d));
    const int d3 = sgn(lbl_cross(c, d, a)), d4 = sgn(lbl_cross(c, d, b));
    // A true crossing: the ends of each segment lie strictly on opposite sides of the other.
    // Touching ends and segments on one line give a zero and are left to the test below.
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    return (d1 == 0 && on_segment(a, b, c)) || (d2 == 0 && on_segment(a, b, d)) ||
           (d3 == 0 && on_segment(c, d, a)) || (d4 == 0 && on_segment(c, d, b));
}

// The low four bits of the kind are compared, so the underline flag makes no difference. The
// priority includes any direction bonus: two pieces of a road that earned different bonuses are
// not the same label here.
bool same_label(const mpm_lbl_entry &a, const mpm_lbl_entry &b) {
    if ((a.kind & 15) != (b.kind & 15) || a.map != b.map || a.prio != b.prio || a.ref != b.ref)
        return false;
    return std::strncmp(a.text, b.text, MPM_LBL_TEXT) == 0;
}

void remove_at(mpm_lbl_store *s, unsigned q, unsigned i) {
    // Later entries move down one place, which keeps the list sorted by priority. The index i must
    // be below the count, and the freed last place is cleared.
    for (unsigned k = i; k + 1 < s->count[q]; ++k)
        s->list[q][k] = s->list[q][k + 1];
    --s->count[q];
    s->list[q][s->count[q]] = {};
}

// Whether a quarter's list is full of labels of at least this priority.
bool list_full_for(unsigned q, std::uint16_t prio) {
    // The last entry has the lowest priority, so it alone decides. Callers ask this before they
    // read and measure a text that could not get in.
    return g_store.count[q] >= g_store.capacity &&
           g_store.list[q][g_store.capacity - 1].prio >= prio;
}

unsigned text_size_of(const mpm_page *p, unsigned label_class) {
    // Size 4 stands for no label: callers give up on a size of 4 or more, so a missing table or a
    // class out of range hides the label.
    if (p->text_sizes == nullptr || label_class >= MPM_TEXT_SIZES)
        return 4;
    return p->text_sizes[label_class];
}

// Sets the text colour pair of a colour id.
void set_fg(gfx_ctx *ctx, unsigned id, unsigned mode) {
    const mpm_color_pair &c = mpm_color(id, mode);
    gfx_set_fg_color(ctx, c.c0, c.c1);
}

// Whether the store keeps a label of the same line name that would refuse a new one at this
// anchor as a duplicate: a shield of the same priority, or rotated text of the priority with the
// direction bonus.
bool duplicate_kept(const mpm_lbl_entry &e, std::uint32_t ref, unsigned bonus) {
    // The new label's text has not been read yet, so it is not known whether it will be a shield.
    // Each stored label is therefore compared with the priority that its own form would give the
    // new one: without the bonus for a shield, with it for rotated text.
    for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q)
        for (unsigned i = 0; i < g_store.count[q]; ++i) {
            const mpm_lbl_entry &o = g_store.list[q][i];
            if (o.ref != ref || o.map != e.map || (o.kind & 15) != (e.kind & 15))
                continue;
            // A first character of 1 to 6 is a shield code, not text.
            const bool shield = o.text[0] >= 1 && o.text[0] <= 6;
            if (o.prio != (shield ? e.prio : e.prio + bonus))
                continue;
            // Nearness in one axis is enough: anchors at (100, 50) and (400, 60) are 300 apart
            // across but only 10 down, so they count as near.
            if (std::abs(o.anchor.x - e.anchor.x) < 128 || std::abs(o.anchor.y - e.anchor.y) < 128)
                return true;
        }
    return false;
}

// A map object's label from its label record, in a font class.
mpm_lbl_entry entry_of(const mpm_page *p, const mpm_ftr_label &rec, unsigned font_class) {
    // The text, reference, anchor and box stay empty for the caller to fill in. Priorities start
    // from 0x8000, which puts these labels above numeric points, whose priority ends at 0x7FFF.
    mpm_lbl_entry e{};
    e.kind = rec.kind & 15;
    e.font_class = static_cast<std::uint8_t>(font_class);
    e.color = rec.color;
    e.map = p->open_map;
    e.prio = static_cast<std::uint16_t>(0x8000 + rec.priority);
    return e;
}

// The numeric points' removal: a dot where the figure was.
void numeric_removed(void *arg, const mpm_lbl_entry &removed) {
    // Only a numeric point passes this function to mpm_lbl_insert. What such an insert pushes out
    // has a priority no higher than its own, so it is a numeric point too and a dot is the right
    // remainder.
    auto *p = static_cast<mpm_page *>(arg);
    mpm_point_style st{};
    st.bitmap = 152;
    st.cmap = bmp_get_info(152);
    mpm_draw_symbol(&p->ctx, &st, removed.at);
}

std::uint16_t rot_scale(unsigned px) {
    const fnt_rec *f = mpm_lbl_font(3);
    // A height of at least 1 keeps the division valid without a font or with an empty cell.
    const unsigned h = f != nullptr ? std::max<unsigned>(fnt_cell_height(f), 1) : 1;
    // The scale is in 256ths of the font's own size: 12 pixels from a cell 32 high give 12 * 256 /
    // 32 = 96.
    return static_cast<std::uint16_t>(px * 256 / h);
}

// Stroke text at an angle from a start point, in the size of a rotated font class.
void draw_rot(gfx_ctx *ctx, const char *text, gfx_point start, std::int16_t angle, unsigned px) {
    gfx_move_to(ctx, start.x, start.y);
    gfx_draw_text_rot(ctx, mpm_lbl_font(3), text, static_cast<std::uint16_t>(angle), rot_scale(px));
}

// The font class picks the form: 0 to 4 upright text, 6 to 8 rotated text, others nothing. Shields
// are recognised by their text before that. Pen mode, line width and colours are left changed,
// which is why mpm_lbl_flush resets the context after each label.
void draw_entry(mpm_page *p, const mpm_lbl_entry &e, bool colour_map) {
    gfx_ctx *ctx = &p->ctx;
    if (e.text[0] >= 1 && e.text[0] <= 6) {
        mpm_draw_shield(p, ctx, e.text, e.anchor, nullptr);
        return;
    }
    const unsigned fc = e.font_class;
    if (fc <= 4) {
        set_fg(ctx, e.color, p->colour_mode);
        ctx->pen_mode = GFX_PEN_SOLID;
        if (fc == 3) {
            // The stroke font serves upright labels as stroke text of 14 pixels.
            ctx->line_width = 1;
            draw_rot(ctx, e.text, e.anchor, 0, 14);
        } else {
            const fnt_rec *f = mpm_lbl_font(fc);
            gfx_move_to(ctx, e.anchor.x, e.anchor.y);
            gfx_put_text(ctx, f, e.text, 0, GFX_TXT_LEFT);
        }
        if (e.kind & MPM_LBL_UNDERLINE) {
            // The box was widened by the margin, so taking it off again gives the width of the
            // text: with margin 2 and text from x 100 to 120, the box runs from 98 to 122 and the
            // line from 100 to 120.
            const int m = g_store.margin;
            const std::int16_t y = static_cast<std::int16_t>(e.anchor.y + 2);
            const gfx_point line[2] = {{static_cast<std::int16_t>(e.box[3].x + m), y},
                                       {static_cast<std::int16_t>(e.box[1].x - m), y}};
            ctx->line_width = 1;
            gfx_set_pen(ctx, 1, 1);
            gfx_polyline(ctx, 2, line, colour_map ? 0x4000000Au : 2u);
        }
        return;
    }
    if (fc < 6 || fc > 8)
        return;
    const unsigned px = kRotSizes[fc - 6];
    // With a colour map the label's box is recoloured first, so the text must be drawn after it.
    // The fill mode is put back at once.
    if (colour_map) {
        const std::uint16_t fill = ctx->fill_mode;
        ctx->fill_mode = GFX_FILL_RECOLOR;
        std::uint8_t work[512];
        gfx_fill_poly(ctx, 4, e.box, static_cast<int>(sizeof work), work);
        ctx->fill_mode = fill;
    }
    set_fg(ctx, e.color, p->colour_mode);
    // The largest size, 14 pixels, is stroked with a 2 by 2 block pen, the smaller ones with a
    // line one pixel wide.
    if (px < 14) {
        ctx->pen_mode = GFX_PEN_SOLID;
        ctx->line_width = 1;
    } else {
        ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
        gfx_set_pen(ctx, 2, 2);
    }
    draw_rot(ctx, e.text, e.anchor, e.angle, px);
}

// The number and second line of a shield text (after its code).
void split_shield(const char *text, char *number, char *second, unsigned size) {
    const char *t = text + 1;
    std::size_t n = std::strlen(t);
    number[0] = second[0] = 0;
    // The number ends at the first blank or tab: after the code, "95 Bus" gives "95" and "Bus". A
    // text of a single character is taken whole. Both results are cut to the given size.
    const char *gap = n + 1 > 2 ? std::strpbrk(t, " \t") : nullptr;
    if (gap == nullptr) {
        std::snprintf(number, size, "%s", t);
        return;
    }
    std::snprintf(number, size, "%.*s", static_cast<int>(gap - t), t);
    while (*gap == ' ' || *gap == '\t')
        ++gap;
    std::snprintf(second, size, "%s", gap);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The store

mpm_lbl_store *mpm_lbl_store_get() {
    return &g_store;
}

void mpm_lbl_init() {
    g_store = {};
    g_drawn.clear();
    g_refs = 0;
    g_store.margin = 2;
    g_store.capacity = MPM_LBL_CAP;
}

void mpm_lbl_setup(mpm_page *) {
    // The quarters follow the page's image size, which every use reads from the page.
    for (unsigned id : kFontIds)
        fnt_get(id);
}

unsigned mpm_lbl_font_id(unsigned font_class) {
    // Classes above 4, the rotated ones among them, fall to the last entry. Rotated text therefore
    // asks for class 3 by number rather than by its own class.
    return kFontIds[std::min<unsigned>(font_class, 4)];
}

const fnt_rec *mpm_lbl_font(unsigned font_class) {
    return fnt_get(kFontIds[std::min<unsigned>(font_class, 4)]);
}

bool mpm_lbl_collide(const mpm_lbl_entry &a, const mpm_lbl_entry &b) {
    const int al = a.box[3].x, ar = a.box[1].x, at = a.box[2].y, ab = a.box[0].y;
    const int bl = b.box[3].x, br = b.box[1].x, bt = b.box[2].y, bb = b.box[0].y;
    // The strict comparisons make boxes that merely touch collide. For rotated boxes these are the
    // outer bounds, so this test can only rule a collision out.
    if (al > br || bl > ar || at > bb || bt > ab)
        return false;
    // For two upright boxes the bounds are the boxes themselves, so their overlap is the answer.
    if (a.angle == 0 && b.angle == 0)
        return true;
    for (int i = 0; i < 4; ++i)
        if (inside(a.box, b.box[i]) || inside(b.box, a.box[i]))
            return true;
    // Two long boxes can cross like a plus sign with no corner of either inside the other; only
    // their edges show it.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (segments_meet(a.box[i], a.box[(i + 1) & 3], b.box[j], b.box[(j + 1) & 3]))
                return true;
    return false;
}

// A new label must have a higher priority than everything it overlaps, in every quarter, since a
// box may reach across the middle of the image. Lower labels it overlaps are removed, and it then
// goes into the list of its own quarter. Priority 0 marks an empty entry and is refused.
bool mpm_lbl_insert(mpm_lbl_store *s, const mpm_lbl_entry &e, unsigned quarter, bool dup_check,
                    mpm_lbl_removed_fn removed, void *arg) {
    if (quarter >= MPM_LBL_QUARTERS || e.prio == 0)
        return false;
    // Labels already drawn cannot be taken back, so one of them refuses the new label whatever the
    // priorities. They belong to the module's own store; another store is not held against them.
    if (s == &g_store)
        for (const mpm_lbl_entry &o : g_drawn) {
            // The same text of another map: the same road or place, already named.
            if (dup_check && (o.kind & 15) == (e.kind & 15) &&
                std::strncmp(o.text, e.text, MPM_LBL_TEXT) == 0 &&
                (std::abs(o.anchor.x - e.anchor.x) < 128 ||
                 std::abs(o.anchor.y - e.anchor.y) < 128))
                return false;
            if (mpm_lbl_collide(o, e))
                return false;
        }
    for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q) {
        for (unsigned i = 0; i < s->count[q];) {
            const mpm_lbl_entry &o = s->list[q][i];
            if (dup_check && same_label(o, e) &&
                (std::abs(o.anchor.x - e.anchor.x) < 128 ||
                 std::abs(o.anchor.y - e.anchor.y) < 128))
                return false;
            if (mpm_lbl_collide(o, e)) {
                if (o.prio >= e.prio)
                    return false;
                // The callback runs before the removal, because o refers to a place in the list
                // that remove_at overwrites.
                if (removed != nullptr)
                    removed(arg, o);
                remove_at(s, q, i);
                // The next entry has moved into place i, so the index must not advance.
                continue;
            }
            ++i;
        }
    }
    const unsigned cap = std::min<unsigned>(s->capacity, MPM_LBL_CAP);
    mpm_lbl_entry *list = s->list[quarter];
    unsigned at = 0;
    // Only higher priorities are passed, so a new label goes in front of its equals: 0x8005 put
    // into 0x8010, 0x8005 lands at index 1.
    while (at < s->count[quarter] && list[at].prio > e.prio)
        ++at;
    if (at >= cap)
        return false;
    // The last label of a full list gives way. Its place is overwritten by the shift below.
    if (s->count[quarter] >= cap) {
        if (removed != nullptr)
            removed(arg, list[cap - 1]);
        --s->count[quarter];
    }
    for (unsigned k = s->count[quarter]; k > at; --k)
        list[k] = list[k - 1];
    list[at] = e;
    ++s->count[quarter];
    // The bit stays set when the label is removed later. That costs a needless scan but no wrong
    // answer, since duplicate_kept looks at the labels themselves.
    if (s == &g_store)
        g_refs |= std::uint64_t{1} << (e.ref % 64);
    return true;
}

// Labels of equal or higher priority stay, and no callback is told of the removals.
void mpm_lbl_clear_box(mpm_lbl_store *s, const mpm_lbl_entry &e) {
    for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q)
        for (unsigned i = 0; i < s->count[q];) {
            if (s->list[q][i].prio < e.prio && mpm_lbl_collide(s->list[q][i], e))
                remove_at(s, q, i);
            else
                ++i;
        }
}

unsigned mpm_lbl_quarter(const mpm_page *p, const mpm_lbl_entry &e) {
    const int x = e.anchor.x, y = e.anchor.y;
    // Outside the image the answer is 4, which callers take as no place for the label.
    if (x < 0 || y < 0 || x >= p->image_w || y >= p->image_h)
        return 4;
    // Bit 0 is the right half and bit 1 the lower half: in an image of 400 by 300 the anchor (250,
    // 200) gives 1 + 2 = 3.
    return (x >= p->image_w / 2 ? 1u : 0u) + (y >= p->image_h / 2 ? 2u : 0u);
}

void mpm_lbl_reset(mpm_page *p) {
    // Only the start of a pass forgets the drawn labels. Between groups they must stay, or a later
    // group would write over them.
    g_drawn.clear();
    mpm_lbl_next_group(p);
}

void mpm_lbl_next_group(mpm_page *p) {
    // Margin and capacity are settings, not content, and are carried over the wipe. Labels not yet
    // flushed are lost here.
    const std::int16_t margin = g_store.margin;
    const std::uint16_t cap = g_store.capacity;
    g_store = {};
    g_store.margin = margin;
    g_store.capacity = cap;
    g_refs = 0;
    mpm_via_bits_clear(p);
    // The heading is relative to north, so it is a screen direction only while the page is not
    // rotated. It comes from the last mpm_lbl_road call, which must therefore precede the reset.
    g_road_dir_known = g_matched_known && !mpm_rotating(p);
    // The matched heading (clockwise from north) as a screen direction from the x axis.
    g_road_dir = static_cast<std::int16_t>((g_matched_heading >> 16) - 0x4000);
}

void mpm_lbl_road(bool on_road, std::int32_t heading) {
    g_matched_known = on_road;
    g_matched_heading = heading;
}

// ---------------------------------------------------------------------------------------------
// Placement

std::uint32_t mpm_lbl_text_flags(const mpm_page *p, unsigned kind) {
    // These two kinds get the same flags at every zoom; the others gain 2 only above zoom index 5.
    // Kind 1 at zoom index 7 gives 0x10000 + 2 + 0x100 = 0x10102.
    if (kind == 10 || kind == 12)
        return 0x10002;
    std::uint32_t f = 0x10000;
    if (mpm_prj_get(p).zoom > 5)
        f += 2;
    switch (kind) {
    case 1:
        f += 0x100;
        break;
    case 2:
        f += 0x200;
        break;
    case 6:
        f += 0x1000;
        break;
    case 7:
        f += 0x2000;
        break;
    case 8:
        f += 0x10;
        break;
    default:
        break;
    }
    return f;
}

mpm_lbl_metrics mpm_lbl_measure(unsigned font_class, const char *text) {
    const fnt_rec *f = mpm_lbl_font(font_class);
    // Without a font the measures are zero, and the label's box shrinks to its margin.
    if (f == nullptr)
        return {0, 0, 0};
    const int w = gfx_text_width(nullptr, f, text, 0);
    const int h = std::max<int>(fnt_cell_height(f), 1);
    const int asc = fnt_ascent(f), desc = h - asc;
    if (font_class != 3)
        return {w, asc, desc};
    // Class 3 is drawn as stroke text of 14 pixels, so its measures are scaled alike: in a cell 28
    // high a width of 80 becomes 40.
    return {w * 14 / h, asc * 14 / h, desc * 14 / h};
}

void mpm_lbl_rot_box(mpm_lbl_entry *e, gfx_point start, int len, int height, int mid_up) {
    // The sine and cosine are Q15 and q rounds a product back to pixels. At angle 0, with start
    // (100, 50), length 40, height 12, mid_up 8 and margin 2, the middle line lies at y 42 and the
    // box spans x 98 to 142 and y 36 to 48.
    const int c = mth_cos16(static_cast<std::uint16_t>(e->angle));
    const int s = mth_sin16(static_cast<std::uint16_t>(e->angle));
    auto q = [](long v) { return (v + 0x4000) >> 15; };
    // The middle line's start and the rectangle's corners around it.
    const long mx = start.x + q(static_cast<long>(s) * mid_up);
    const long my = start.y - q(static_cast<long>(c) * mid_up);
    const long m = g_store.margin;
    const long hx = q(static_cast<long>(s) * height / 2), hy = q(static_cast<long>(c) * height / 2);
    // The margin is added only along the text; the caller includes what it wants across it in the
    // height.
    const long x0 = mx - q(c * m), y0 = my - q(s * m);
    const long x1 = mx + q(static_cast<long>(c) * (len + m)),
               y1 = my + q(static_cast<long>(s) * (len + m));
    gfx_point k[4] = {mpm_pt16(x0 - hx, y0 + hy), mpm_pt16(x1 - hx, y1 + hy),
                      mpm_pt16(x1 + hx, y1 - hy), mpm_pt16(x0 + hx, y0 - hy)};
    // Turning sense of the upright order (negative shoelace sum on a y-down screen).
    long area = 0;
    for (int i = 0; i < 4; ++i)
        area += static_cast<long>(k[i].x) * k[(i + 1) & 3].y -
                static_cast<long>(k[(i + 1) & 3].x) * k[i].y;
    // A positive sum means that the corners run opposite to upright_box; swapping two opposite
    // ones reverses the order.
    if (area > 0)
        std::swap(k[1], k[3]);
    // Starting at the lowest corner, the leftmost of two equally low, puts the rightmost at 1, the
    // topmost at 2 and the leftmost at 3, where mpm_lbl_collide reads the bounds of a turned box.
    int first = 0;
    for (int i = 1; i < 4; ++i)
        if (k[i].y > k[first].y || (k[i].y == k[first].y && k[i].x < k[first].x))
            first = i;
    for (int i = 0; i < 4; ++i)
        e->box[i] = k[(first + i) & 3];
}

mpm_lbl_dir mpm_lbl_line_dir(int dx, int dy, bool road_dir_known, std::int16_t road_dir) {
    int a = static_cast<std::int16_t>(static_cast<std::uint32_t>(mth_sc_atan2(dx, dy)) >> 16);
    // 32 directions, halves away from zero.
    a = a >= 0 ? (a + 1024) / 2048 * 2048 : -((-a + 1024) / 2048 * 2048);
    // Rounding can reach 0x8000, which does not fit a signed 16-bit angle; the same direction is
    // -0x8000.
    if (a >= 0x8000)
        a -= 0x10000;
    std::uint16_t bonus = 0;
    // Within 0x2000, an eighth of a turn, of the matched road's direction the label gains 15. This
    // comes before the turn below, which loses the direction the piece runs in: a piece running
    // the opposite way gains nothing.
    if (road_dir_known && std::abs(a - road_dir) <= 0x2000)
        bonus += 15;
    // Text pointing left would stand on its head, so it is turned by half a turn: 0x6000 becomes
    // -0x2000. Straight up, -0x4000, also turns, so vertical text always has the angle 0x4000.
    if (a > 0x4000)
        a -= 0x8000;
    else if (a < -0x3FFF)
        a += 0x8000;
    // Level and upright text wins by one over slanted text of the same priority.
    if (a == 0 || a == 0x4000 || a == -0x4000)
        bonus += 1;
    return {static_cast<std::int16_t>(a), bonus};
}

// The cheap tests come first: label record, size, quarter and room, then the reference. Only a
// label that passes them all has its text read and measured.
void mpm_lbl_area(mpm_page *p, mdb_rgn_obj *o, unsigned detail) {
    mpm_ftr_label rec{};
    if (!mpm_ftr_label_get(p, MPM_FTR_AREAS, o->type, o->subtype, detail, &rec))
        return;

    const unsigned size = text_size_of(p, rec.label_class);
    if (size >= 4 || o->label == 0 || o->label == MDB_LBL_NONE)
        return;
    mpm_lbl_entry e = entry_of(p, rec, size);
    e.ref = o->label;
    // The centre of the bounding box (longitudes on the circle).
    const mdb_rect &b = o->bounds;
    // The latitude sum needs 64 bits. The longitude takes half the unsigned distance from west to
    // east: from 170 to -170 degrees that is 20, so the centre is 180 and not 0.
    const utl_pos_sc centre{
        static_cast<std::int32_t>((static_cast<std::int64_t>(b.north) + b.south) / 2),
        static_cast<std::int32_t>(
            static_cast<std::uint32_t>(b.west) +
            (static_cast<std::uint32_t>(b.east) - static_cast<std::uint32_t>(b.west)) / 2)};
    gfx_point c{};
    mpm_prj_pt(p, &centre, &c);
    e.anchor = c;
    // The quarter is that of the area's centre; the anchor moves to the start of the text only
    // later.
    const unsigned q = mpm_lbl_quarter(p, e);
    if (q >= 4 || list_full_for(q, e.prio))
        return;
    // An area cut into several objects is named once per quarter, however far apart the pieces
    // lie.
    for (unsigned i = 0; i < g_store.count[q]; ++i)
        if (g_store.list[q][i].map == e.map && g_store.list[q][i].ref == e.ref &&
            (g_store.list[q][i].kind & 15) == e.kind)
            return;
    if (mdb_obj_lbl_get(&p->map_ctx, o, MDB_LBL_AREA, e.text, 51, mpm_lbl_text_flags(p, e.kind)) !=
            0 ||
        e.text[0] == 0)
        return;
    const mpm_lbl_metrics m = mpm_lbl_measure(e.font_class, e.text);
    e.anchor = mpm_pt16(c.x - m.width / 2, c.y + m.ascent / 2);
    e.at = c;
    upright_box(&e, e.anchor.x, e.anchor.y - m.ascent, e.anchor.x + m.width, e.anchor.y + m.descent,
                g_store.margin);
    mpm_lbl_insert(&g_store, e, q, true, nullptr, nullptr);
}

void mpm_lbl_line(mpm_page *p, mdb_rgn_ref_obj *r, unsigned detail, const gfx_point *pts,
                  unsigned n) {
    if (n < 2)
        return;
    mpm_ftr_label rec{};
    if (!mpm_ftr_label_get(p, MPM_FTR_LINES, r->obj.type, r->obj.subtype, detail, &rec))
        return;
    const unsigned size = text_size_of(p, rec.label_class);
    if (size >= 4)
        return;
    mpm_lbl_entry e = entry_of(p, rec, size + 6);
    // The middle segment carries the label: points 0 and 1 of two, points 1 and 2 of five.
    const gfx_point a = pts[n / 2 - 1], b = pts[n / 2];
    e.anchor = mpm_pt16((a.x + b.x) / 2, (a.y + b.y) / 2);
    e.at = e.anchor;
    const unsigned q = mpm_lbl_quarter(p, e);
    if (q >= 4 || list_full_for(q, e.prio))
        return;
    mpm_lbl_dir d{};
    bool have_dir = false;
    // The direction is worked out on first use, at most once: most tests on the way can end the
    // call without it.
    const auto dir = [&]() -> const mpm_lbl_dir & {
        if (!have_dir)
            d = mpm_lbl_line_dir(b.x - a.x, b.y - a.y, g_road_dir_known && !mpm_rotating(p),
                                 g_road_dir);
        have_dir = true;
        return d;
    };
    // The pieces of a road share its label: one kept nearby refuses this one as a duplicate,
    // which is known before the text is read and measured.
    if (r->obj.label != MDB_LBL_NONE && ((g_refs >> (r->obj.label % 64)) & 1) &&
        duplicate_kept(e, r->obj.label, dir().bonus))
        return;
    if (mdb_obj_lbl_get(&p->map_ctx, r, MDB_LBL_LINE, e.text, 51, mpm_lbl_text_flags(p, e.kind)) !=
            0 ||
        e.text[0] == 0)
        return;
    e.ref = r->obj.label;
    // A shield stays upright, keeps its priority without the bonus and needs no rotated size, so
    // it is handled before the class test below. Its anchor is the hot spot of its bitmap.
    if (e.text[0] >= 1 && e.text[0] <= 6) {
        char number[MPM_LBL_TEXT], second[MPM_LBL_TEXT];
        split_shield(e.text, number, second, sizeof number);
        const mpm_shield sh = mpm_ftr_shield(static_cast<unsigned>(e.text[0]),
                                             static_cast<unsigned>(std::strlen(number)));
        const gfx_buf *bm = bmp_get_by_set(sh.bitmap);
        const bmp_attr *at = bmp_get(sh.bitmap);
        const int left = e.anchor.x - at->hot_x, top = e.anchor.y - at->hot_y;
        e.font_class = 1;
        upright_box(&e, left, top, left + bm->width, top + bm->height, g_store.margin);
        mpm_lbl_insert(&g_store, e, q, true, nullptr, nullptr);
        return;
    }
    // Size 3 gives class 9, for which there is no rotated size, so the name is left out.
    if (e.font_class < 6 || e.font_class > 8)
        return;
    e.angle = dir().angle;
    e.prio = static_cast<std::uint16_t>(e.prio + dir().bonus);
    const unsigned px = kRotSizes[e.font_class - 6];
    const fnt_rec *f = mpm_lbl_font(3);
    const int h = f != nullptr ? std::max<int>(fnt_cell_height(f), 1) : 1;
    // The same truncated scale as in rot_scale, so that the measured length matches the drawn
    // text.
    const int width = (f != nullptr ? gfx_text_width(nullptr, f, e.text, 0) : 0) *
                      static_cast<int>(px * 256 / static_cast<unsigned>(h)) / 256;
    const int c = mth_cos16(static_cast<std::uint16_t>(e.angle));
    const int s = mth_sin16(static_cast<std::uint16_t>(e.angle));
    auto q15 = [](long v) { return (v + 0x4000) >> 15; };
    // The text starts half its length back along the line and 3 pixels off it. At angle 0, with
    // the middle at (200, 100) and a width of 40, it starts at (180, 97).
    const gfx_point start =
        mpm_pt16(e.anchor.x - q15(static_cast<long>(c) * width / 2) + q15(s * 3L),
                 e.anchor.y - q15(static_cast<long>(s) * width / 2) - q15(c * 3L));
    // The 3 pixels are taken off again because the box call counts from the line itself: 3 plus
    // half a size up to the middle of the text.
    const gfx_point line_start = mpm_pt16(start.x - q15(s * 3L), start.y + q15(c * 3L));
    e.anchor = start;
    // The box: the text's length and size, centred on its middle line (half a size above the
    // baseline).
    mpm_lbl_rot_box(&e, line_start, width, static_cast<int>(px) + 2 * (g_store.margin - 2),
                    3 + static_cast<int>(px) / 2);
    mpm_lbl_insert(&g_store, e, q, true, nullptr, nullptr);
}

void mpm_lbl_point(mpm_page *p, mdb_rgn_obj *o, const std::uint8_t *ext, unsigned detail,
                   std::uint16_t bitmap, gfx_point pt) {
    mpm_ftr_label rec{};
    if (!mpm_ftr_label_get(p, MPM_FTR_POINTS, o->type, o->subtype, detail, &rec))
        return;
    const unsigned size = text_size_of(p, rec.label_class);
    const bool has_ref = (o->label != 0 && o->label != MDB_LBL_NONE) || o->prop != 0xFFFFFFFFu;
    // An object with neither a label nor a property can still show a figure, but only for this
    // type with one of these two bitmaps.
    const bool numeric = o->type == 0x103 && !has_ref && (bitmap == 209 || bitmap == 210);
    mpm_lbl_entry e = entry_of(p, rec, size);
    e.anchor = pt;
    e.at = pt;
    const unsigned q = mpm_lbl_quarter(p, e);
    // A full list does not stop a numeric point here: its own priority is not known yet, and when
    // refused it must still leave its dot.
    if (size >= 4 || q >= 4 || (!has_ref && !numeric) || (!numeric && list_full_for(q, e.prio)))
        return;
    if (mdb_obj_text(&p->map_ctx, o, MDB_LBL_POINT, e.text, 51, ext,
                     mpm_lbl_text_flags(p, e.kind)) != 0 ||
        e.text[0] == 0)
        return;
    e.ref = has_ref ? o->label : 0;
    const mpm_lbl_metrics m = mpm_lbl_measure(e.font_class, e.text);
    const int half = bmp_get(bitmap)->half;
    int x = pt.x, y = pt.y;
    // The text is centred on the point: width 20, ascent 10 and descent 4 at (100, 100) give a
    // start at x 90 and a baseline at 103, so the text spans y 93 to 107.
    if (bitmap == 133 || bitmap == 134 || bitmap == 209 || bitmap == 210) {
        x -= m.width / 2;
        y += (m.ascent - m.descent) / 2;
    } else if (bitmap == 208) {
        y += m.ascent - m.descent;
    } else if (e.kind == MPM_LK_BESIDE) {
        x += half;
        y += m.ascent / 2 - 1;
    } else {
        x += half;
        y -= half;
    }
    e.anchor = mpm_pt16(x, y);
    int bottom = y + m.descent;
    if (bitmap == 210) {
        e.kind |= MPM_LBL_UNDERLINE;
        // With the margin added, the box reaches at least 3 pixels below the point.
        bottom = std::max(bottom, pt.y + 3 - g_store.margin);
    }
    upright_box(&e, x, y - m.ascent, x + m.width, bottom, g_store.margin);
    // The kind changes only now, since the text flags and the placement above need the one from
    // the label record.
    if (!has_ref)
        e.kind = static_cast<std::uint8_t>((e.kind & MPM_LBL_UNDERLINE) | MPM_LK_INLINE);
    if (numeric) {
        // Deeper figures give way: 0x7FFF less ten times the value, held to 1..0x7FFF.
        e.prio = mpm_lbl_numeric_prio(e.text);
        // A refused figure was never stored, so the callback will not come for it and its dot is
        // drawn directly.
        if (!mpm_lbl_insert(&g_store, e, q, false, numeric_removed, p))
            numeric_removed(p, e);
        return;
    }
    // Points skip the duplicate test: two places may bear the same name, and only an overlap
    // decides.
    mpm_lbl_insert(&g_store, e, q, false, nullptr, nullptr);
}

std::uint16_t mpm_lbl_numeric_prio(const char *text) {
    const double v = std::strtod(text, nullptr);
    // Only a not-a-number value differs from itself.
    if (!(v == v)) // not a number
        return 32767;
    // 12.3 gives 32767 - 123 = 32644. Negative values and text without a number end at 32767; from
    // 3276.6 on the result is 1, never 0, which mpm_lbl_insert would refuse.
    const double pr = 32767.0 - std::round(std::clamp(v, -1e6, 1e6) * 10.0);
    return static_cast<std::uint16_t>(std::clamp(pr, 1.0, 32767.0));
}

bool mpm_lbl_symbol(mpm_page *p, unsigned row, std::uint16_t bitmap, gfx_point pt,
                    const char *text) {
    const mpm_sym_label *r = mpm_sym_label_row(row);
    const int half = bmp_get(bitmap)->half;
    mpm_lbl_entry sq{};
    sq.prio = static_cast<std::uint16_t>(0x8000 + r->priority);
    // The symbol's own square is cleared of weaker labels even when no text follows, because the
    // symbol is drawn there in any case.
    upright_box(&sq, pt.x - half, pt.y - half, pt.x + half, pt.y + half, 0);
    mpm_lbl_clear_box(&g_store, sq);
    const unsigned size = text_size_of(p, r->label_class);
    if (size >= 4 || text == nullptr || text[0] == 0)
        return false;
    mpm_lbl_entry e{};
    e.kind = MPM_LK_INLINE;
    e.font_class = static_cast<std::uint8_t>(size);
    e.color = r->color;
    e.map = MDB_NO_MAP;
    e.prio = sq.prio;
    std::snprintf(e.text, sizeof e.text, "%s", text);
    const mpm_lbl_metrics m = mpm_lbl_measure(e.font_class, e.text);
    // The text is centred above the symbol with its descent ending at the symbol's top: half 8 and
    // descent 3 at y 100 put the baseline at 89.
    e.anchor = mpm_pt16(pt.x - m.width / 2, pt.y - half - m.descent);
    e.at = pt;
    upright_box(&e, e.anchor.x, e.anchor.y - m.ascent, e.anchor.x + m.width, e.anchor.y + m.descent,
                g_store.margin);
    const unsigned q = mpm_lbl_quarter(p, e);
    // A full list refuses the label outright instead of pushing out its weakest entry.
    if (q >= 4 || g_store.count[q] >= g_store.capacity)
        return false;
    return mpm_lbl_insert(&g_store, e, q, false, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void mpm_lbl_flush(mpm_page *p) {
    // The store is left as it is: without mpm_lbl_next_group afterwards a second flush would draw
    // the same labels again and add them twice to the drawn ones.
    mpm_ctx_reset(p);
    const bool colour_map = gfx_get_color_map(&p->ctx) != nullptr;
    for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q)
        for (unsigned i = 0; i < g_store.count[q]; ++i) {
            const mpm_lbl_entry &e = g_store.list[q][i];
            if (e.prio == 0)
                continue;
            g_drawn.push_back(e); // a box without text keeps its place all the same
            if ((e.kind & 15) == MPM_LK_BOX)
                continue;
            draw_entry(p, e, colour_map);
            // draw_entry leaves its pen and colours in the context, and the next label must not
            // inherit them.
            mpm_ctx_reset(p);
        }
}

const std::vector<mpm_lbl_entry> &mpm_lbl_drawn() {
    return g_drawn;
}

void mpm_lbl_forget_covered(const std::vector<std::vector<gfx_point>> &shapes) {
    // Even-odd rule: a ray to the right of the point crosses the outline an odd number of times.
    const auto in_shape = [](const std::vector<gfx_point> &sh, gfx_point pt) {
        bool in = false;
        // The size must not be 0, or size() - 1 would wrap; the caller admits only shapes of three
        // points or more.
        for (std::size_t i = 0, j = sh.size() - 1; i < sh.size(); j = i++) {
            const gfx_point a = sh[i], b = sh[j];
            // The side of the edge is found by cross multiplication instead of a division. Its
            // sense flips with the edge's direction, hence the comparison with b.y > a.y. Counting
            // an end as above only when strictly so makes a shared corner count once and skips
            // level edges.
            const bool left = static_cast<long>(pt.x - a.x) * (b.y - a.y) <
                              static_cast<long>(b.x - a.x) * (pt.y - a.y);
            if ((a.y > pt.y) != (b.y > pt.y) && left == (b.y > a.y))
                in = !in;
        }
        return in;
    };
    const auto covered = [&](gfx_point pt) {
        return std::any_of(shapes.begin(), shapes.end(), [&](const std::vector<gfx_point> &sh) {
            return sh.size() >= 3 && in_shape(sh, pt);
        });
    };
    std::erase_if(g_drawn, [&](const mpm_lbl_entry &e) {
        // Each corner may lie in a different shape. A label with one corner outside them all stays
        // and goes on keeping others off.
        return std::all_of(std::begin(e.box), std::end(e.box), covered);
    });
}

void mpm_draw_shield(const mpm_page *p, gfx_ctx *ctx, const char *text, gfx_point anchor,
                     const gfx_rect *keep_in) {
    if (text == nullptr || text[0] < 1 || text[0] > 6)
        return;
    char number[MPM_LBL_TEXT], second[MPM_LBL_TEXT];
    split_shield(text, number, second, sizeof number);
    const mpm_shield sh =
        mpm_ftr_shield(static_cast<unsigned>(text[0]), static_cast<unsigned>(std::strlen(number)));
    const gfx_buf *bm = bmp_get_by_set(sh.bitmap);
    const bmp_attr *at = bmp_get(sh.bitmap);
    const fnt_rec *f = mpm_lbl_font(1);
    const int fh = f != nullptr ? fnt_cell_height(f) : 0;
    int x = anchor.x, y = anchor.y;
    if (keep_in != nullptr) {
        const int left = x - at->hot_x, top = y - at->hot_y;
        const int extra = second[0] != 0 ? fh + 2 : 0;
        // The first term pushes right from the left edge, the second left from the right edge. In
        // a rectangle from 0 to 200, a shield 30 wide at -5 moves by 5 and one at 180 by -10.
        const int dx = std::max(keep_in->x - left, 0) +
                       std::min(keep_in->x + keep_in->w - (left + bm->width), 0);
        const int dy = std::max(keep_in->y - top, 0) +
                       std::min(keep_in->y + keep_in->h - (top + bm->height + extra), 0);
        x += dx;
        y += dy;
    }
    mpm_point_style st{};
    st.bitmap = sh.bitmap;
    st.cmap = bmp_get_info(sh.bitmap);
    mpm_draw_symbol(ctx, &st, mpm_pt16(x, y));
    const std::uint16_t pen = ctx->pen_mode;
    ctx->pen_mode = GFX_PEN_SOLID;
    set_fg(ctx, sh.byte2, p->colour_mode);
    gfx_move_to(ctx, x, y + fh / 2 - 1);
    gfx_put_text(ctx, f, number, 0, GFX_TXT_CENTRE);
    if (second[0] != 0) {
        set_fg(ctx, 27, p->colour_mode);
        // The second line hangs below the bitmap, for which the keep-inside test above reserved
        // the font height plus 2.
        gfx_move_to(ctx, x, y - at->hot_y + bm->height + fh);
        gfx_put_text(ctx, f, second, 0, GFX_TXT_CENTRE);
    }
    ctx->pen_mode = pen;
}

const mpm_sym_label *mpm_sym_label_row(unsigned row) {
    // A row beyond the table gets the last one.
    return &kSymLabels[std::min(row, MPM_SYM_LABEL_ROWS - 1)];
}
