// The navigation arrow field: layer descriptors scaled to the square, turned and drawn.

#include "CDP/CDP_NaviField.h"

#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Turns a mode and an angle into a vector arrow and paints it. SetMode and SetValue store their
// input and ask for a redraw. DrawContent then takes the square from the rectangle it is given and
// has Figure compute the whole shape afresh, so no geometry is kept between draws. Figure scales
// constant descriptors into layers, makes a 13-point polygon of each and, for a turn, centres the
// pair and pulls the stem down. DrawFigure paints the layers in order, the later one on top.
constexpr const char *kNaviFieldFile = "CDP/CDP_NaviField.cpp";
constexpr float kNaviFieldMissing = 9.9e24f;
// 32768 / pi, the scale on which half a turn is 32768; 1 radian becomes 10430 after truncation.
constexpr double kRadToAngle = 10430.378;
constexpr std::uint32_t kBlack = 0x000000;

// A layer descriptor: lengths in percent of the half size, head and tail lengths in 1/1024 of
// the full width.
struct Descriptor {
    // y0 and y1 are the two ends along the axis, tip and tail. a1 and a2 are half widths at the
    // tip and at the base of the head, a3 that of the shaft where it meets the head; b8, b9 and
    // b10 do the same from the tail end. k1 and k2 derive the head and tail lengths from the full
    // widths there.
    std::int16_t y0, a1, a2, a3, k1, y1, b8, b9, b10, k2;
};
constexpr Descriptor kPointer{98, 0, 44, 13, 1098, -80, 0, 13, 13, 45};
constexpr Descriptor kFoundPlace{100, 0, 64, 13, 512, -84, 0, 13, 13, 45};
constexpr Descriptor kStem{0, 0, 13, 13, 45, -77, 0, 13, 13, 45};
constexpr Descriptor kTurn{120, 0, 49, 13, 1098, -10, 0, 13, 13, 45};

// Halves round away from zero on both sides, so mirrored lengths stay mirrored: with size 50, 13
// percent (6.5) gives 7 and -77 percent (-38.5) gives -39.
int scale_percent(int s, int p) {
    const int prod = s * p;
    return prod >= 0 ? (prod + 50) / 100 : (prod - 50) / 100;
}

// Both factors are taken as unsigned 16-bit values, so neither may be negative. A head 44 wide
// with k1 1098 gives 48824 / 1024 = 47.
int mul_q10(int a, int b) {
    const auto ua = static_cast<std::uint16_t>(a), ub = static_cast<std::uint16_t>(b);
    return static_cast<int>((static_cast<std::uint32_t>(ua) * ub + 512) / 1024);
}

int mul_q15(int p, int q) {
    const std::int64_t prod = static_cast<std::int64_t>(p) * q;
    return static_cast<int>(prod >= 0 ? (prod + 0x4000) / 0x8000 : (prod - 0x4000) / 0x8000);
}

// The negated comparison makes a NaN count as missing too.
bool navi_field_missing(float v) {
    return !(std::fabs(v) < kNaviFieldMissing);
}

cdp_navi_layer make_layer(const Descriptor &d, int size, bool turn_mode, std::uint32_t bg,
                          std::uint32_t fg) {
    cdp_navi_layer l{};
    l.fill = fg;
    l.head = turn_mode ? bg : fg;
    l.tail = bg;
    l.y0 = scale_percent(size, d.y0);
    l.y1 = scale_percent(size, d.y1);
    l.a1 = static_cast<std::int16_t>(scale_percent(size, d.a1));
    l.a2 = static_cast<std::int16_t>(scale_percent(size, d.a2));
    l.a3 = static_cast<std::int16_t>(scale_percent(size, d.a3));
    l.b8 = static_cast<std::int16_t>(scale_percent(size, d.b8));
    l.b9 = static_cast<std::int16_t>(scale_percent(size, d.b9));
    l.b10 = static_cast<std::int16_t>(scale_percent(size, d.b10));
    // An end without width has nothing to derive its length from, so it takes half the arrow's
    // length.
    const int half_len = std::abs(l.y0 - l.y1) / 2;
    const int head = 2 * (l.a2 - l.a1), tail = 2 * (l.b9 - l.b8);
    l.w = static_cast<std::int16_t>(head == 0 ? half_len : mul_q10(head, d.k1));
    l.w2 = static_cast<std::int16_t>(tail == 0 ? half_len : mul_q10(tail, d.k2));
    return l;
}

// The 13 points of a layer (the last repeats the first) and its joint point.
void layer_polygon(const cdp_navi_layer &l, int size, int cx, int cy,
                   std::array<gfx_point, 13> *out, gfx_point *joint) {
    const auto a = static_cast<std::uint16_t>(l.angle);
    const int s = mth_sin16(a), c = mth_cos16(a);
    const int d = scale_percent(size, l.offset);
    // t runs along the arrow and, in `at`, h runs across it. At angle 0 a growing t goes up the
    // screen (y falls), a growing h goes right, and d shifts the whole axis sideways.
    auto axis = [&](int t) {
        return std::array<int, 2>{cx + mul_q15(c, d) + mul_q15(s, t),
                                  cy + mul_q15(s, d) - mul_q15(c, t)};
    };
    auto at = [&](int t, int h) {
        const std::array<int, 2> p = axis(t);
        return gfx_point{static_cast<std::int16_t>(p[0] + mul_q15(c, h)),
                         static_cast<std::int16_t>(p[1] + mul_q15(s, h))};
    };
    std::array<gfx_point, 13> &p = *out;
    // The outline starts at the left of the shaft, goes down around the tail, up the right side
    // and around the head. Figure and DrawFigure pick points by these indexes: 1 to 6 are the tail
    // end, 8 to 11 the edges of the head.
    const int head = l.y0 - l.w, tail = l.y1 + l.w2;
    p[0] = at(head, -l.a3);
    p[1] = at(tail, -l.b10);
    p[2] = at(tail, -l.b9);
    p[3] = at(l.y1, -l.b8);
    p[4] = at(l.y1, l.b8);
    p[5] = at(tail, l.b9);
    p[6] = at(tail, l.b10);
    p[7] = at(head, l.a3);
    p[8] = at(head, l.a2);
    p[9] = at(l.y0, l.a1);
    p[10] = at(l.y0, -l.a1);
    p[11] = at(head, -l.a2);
    p[12] = p[0];
    *joint = at(tail, 0);
}

void move_figure(cdp_navi_figure *f, int dx, int dy, std::size_t layer, int first, int last) {
    for (int i = first; i <= last; ++i) {
        f->polygons[layer][static_cast<std::size_t>(i)].x += static_cast<std::int16_t>(dx);
        f->polygons[layer][static_cast<std::size_t>(i)].y += static_cast<std::int16_t>(dy);
    }
    f->joints[layer].x += static_cast<std::int16_t>(dx);
    f->joints[layer].y += static_cast<std::int16_t>(dy);
}

} // namespace

CDP_NaviField::CDP_NaviField(std::uint8_t fixed_mode, std::uint16_t colour_word,
                             std::uint32_t margin)
    : CDP_GFXField(colour_word, false), m_fixed_mode(fixed_mode), m_mode(fixed_mode),
      m_margin(margin) {}

void CDP_NaviField::SetMode(std::uint8_t mode) {
    // Only a field built with mode 255 may change its mode, and 255 is not accepted as the new
    // one.
    if (m_fixed_mode != CDP_NAVI_NO_MODE || mode == CDP_NAVI_NO_MODE)
        tsk_assert_fail(kNaviFieldFile, __LINE__);
    if (mode == m_mode)
        return;
    m_mode = mode;
    Redraw();
}

void CDP_NaviField::SetValue(float radians) {
    // The current mode must already be a drawable one, so a field built with 255 needs SetMode
    // before SetValue.
    if (m_mode != CDP_NAVI_POINTER && m_mode != CDP_NAVI_TURN && m_mode != CDP_NAVI_FOUND)
        tsk_assert_fail(kNaviFieldFile, __LINE__);
    if (radians == m_value)
        return;
    m_value = radians;
    Redraw();
}

int CDP_NaviField::HalfSize(const RECT &r, std::uint32_t margin) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    return std::min(w, h) / 2 - static_cast<int>(margin);
}

int CDP_NaviField::Lean(float radians) {
    // Expects an angle within half a turn either way. The lean grows up to a right angle and
    // shrinks again beyond it, and its sign is opposite to the turn, so the stem moves left for a
    // right turn. 0.8 gives x * 11 / kQuarter + 2 = 7.6, so -7; 0.1 gives 2.7, cut to 2 and eased
    // by one to -1.
    const double v = radians;
    if (v == 0.0)
        return 0;
    constexpr double kQuarter = std::numbers::pi / 2;
    constexpr double kSmall = 0.26417938223368775;
    if (v > 0) {
        const double x = v < kQuarter ? v : std::numbers::pi - v;
        return -static_cast<int>(x * 11 / kQuarter + 2) + (x <= kSmall ? 1 : 0);
    }
    const double x = v > -kQuarter ? -v : v + std::numbers::pi;
    return static_cast<int>(x * 11 / kQuarter + 2) - (x <= kSmall ? 1 : 0);
}

cdp_navi_figure CDP_NaviField::Figure(std::uint8_t mode, float value, int size, int cx, int cy,
                                      std::uint32_t background, std::uint32_t foreground) {
    cdp_navi_figure f;
    const bool turn = mode == CDP_NAVI_TURN;
    if (mode == CDP_NAVI_POINTER)
        f.layers.push_back(make_layer(kPointer, size, false, background, foreground));
    else if (mode == CDP_NAVI_FOUND)
        f.layers.push_back(make_layer(kFoundPlace, size, false, background, foreground));
    else if (turn) {
        // The stem must be layer 0 and the arrow layer 1, because the steps below lean, turn and
        // extend them by index.
        f.layers.push_back(make_layer(kStem, size, true, background, foreground));
        f.layers.push_back(make_layer(kTurn, size, true, background, foreground));
    } else {
        // Any other mode leaves the flags 0, so DrawFigure does not even paint the background.
        return f;
    }

    const bool has_value = !navi_field_missing(value);
    if (!turn) {
        f.flags = 0x0011;
        f.layers[0].circle = 1;
        if (has_value)
            f.layers[0].angle = static_cast<std::int16_t>(
                static_cast<std::int32_t>(static_cast<double>(value) * kRadToAngle));
    } else {
        f.flags = 0x6011;
        f.layers[1].circle = 1;
        if (has_value) {
            // Brings the angle into the range Lean needs, with exactly -pi moved to +pi: 4.0
            // becomes about -2.28.
            double v = std::remainder(static_cast<double>(value), 2 * std::numbers::pi);
            if (v <= -std::numbers::pi)
                v += 2 * std::numbers::pi;
            const auto wrapped = static_cast<float>(v);
            f.layers[1].angle =
                static_cast<std::int16_t>(static_cast<std::int32_t>(v * kRadToAngle));
            f.layers[0].head = kBlack;
            f.layers[0].offset = static_cast<std::int16_t>(Lean(wrapped));
        }
    }
    if (!has_value) {
        // Without a value no polygons are built, so the layer flag must go; the background flag
        // stays and clears an earlier arrow.
        f.flags &= static_cast<std::uint16_t>(~0x0010u);
        return f;
    }

    for (const cdp_navi_layer &l : f.layers) {
        f.polygons.emplace_back();
        f.joints.emplace_back();
        layer_polygon(l, size, cx, cy, &f.polygons.back(), &f.joints.back());
    }

    int left = 0, top = 0, right = 0, bottom = 0;
    auto bounds = [&] {
        left = top = 32767;
        right = bottom = -32768;
        for (std::size_t i = 0; i < f.layers.size(); ++i) {
            for (const gfx_point &p : f.polygons[i]) {
                left = std::min<int>(left, p.x), right = std::max<int>(right, p.x);
                top = std::min<int>(top, p.y), bottom = std::max<int>(bottom, p.y);
            }
            if (f.layers[i].circle) {
                const gfx_point j = f.joints[i];
                const int r = f.layers[i].b10;
                left = std::min(left, j.x - r), right = std::max(right, j.x + r);
                top = std::min(top, j.y - r), bottom = std::max(bottom, j.y + r);
            }
        }
    };
    if (f.flags & 0x2000) {
        bounds();
        // Half of the free space goes on each side. With cx and size 50 and a figure from 30 to
        // 60, dx is 0 + 70 / 2 - 30 = 5, giving 35 to 65.
        const int dx = (cx - size) + (2 * size - (right - left)) / 2 - left;
        const int dy = (cy - size) + (2 * size - (bottom - top)) / 2 - top;
        for (std::size_t i = 0; i < f.layers.size(); ++i)
            move_figure(&f, dx, dy, i, 0, 12);
        // The stem step below needs the bottom edge as it is after the move.
        bounds();
    }
    if (f.flags & 0x4000) {
        // The stem is lengthened straight down in y, which only fits an upright stem.
        if (f.layers[0].angle != 0)
            tsk_assert_warn(kNaviFieldFile, __LINE__);
        const int joint_y = f.joints[0].y;
        const int e = std::min((cy + size) - joint_y, size);
        if (f.flags & 0x2000) {
            // e reaches from the joint to the lower edge of the square, at most size. Raising the
            // figure by half the space left below it keeps it balanced once the stem grows: with
            // the edge at 100, joint at 70 and bottom at 84, e is 30 and up is 8, so the joint
            // rises to 62 and then ends at 92.
            const int up = joint_y < bottom ? (e - (bottom - joint_y)) / 2 : e / 2;
            for (std::size_t i = 0; i < f.layers.size(); ++i)
                move_figure(&f, 0, -up, i, 0, 12);
        }
        // Moving just the tail points stretches the shaft, while its upper end and the head stay
        // in place.
        for (int i = 1; i <= 6; ++i)
            f.polygons[0][static_cast<std::size_t>(i)].y += static_cast<std::int16_t>(e);
        f.joints[0].y += static_cast<std::int16_t>(e);
    }
    return f;
}

void CDP_NaviField::DrawContent(const RECT *area) {
    if (!area || area->right <= area->left || area->bottom <= area->top || !m_ctx)
        return;
    // The figure follows the rectangle it is given, so a cell that moves takes its arrow along.
    const int size = HalfSize(*area, m_margin);
    if (size <= 0)
        return;
    const int cx = area->left + (area->right - area->left) / 2;
    const int cy = area->top + (area->bottom - area->top) / 2;
    const std::uint8_t mode = m_fixed_mode != CDP_NAVI_NO_MODE ? m_fixed_mode : m_mode;
    DrawFigure(Figure(mode, m_value, size, cx, cy, m_bg, m_fg), size, cx, cy);
}

void CDP_NaviField::DrawFigure(const cdp_navi_figure &f, int size, int cx, int cy) {
    gfx_ctx *ctx = m_ctx;
    // The two modes are put back at the end, but the colours set while drawing stay in the
    // context.
    const std::uint16_t pen = ctx->pen_mode, fill = ctx->fill_mode;
    ctx->pen_mode = GFX_PEN_SOLID;
    ctx->fill_mode = GFX_FILL_SOLID;
    // A background with a non-zero top byte is not painted. The extra pixel covers both edges:
    // size 50 spans 101 pixels.
    if ((f.flags & 0x0001) && (m_bg & 0xFF000000u) == 0) {
        gfx_set_bg_rgb(ctx, m_bg, m_bg);
        gfx_erase_rect(ctx, cx - size, cy - size, 2 * size + 1, 2 * size + 1);
    }
    if (f.flags & 0x0010) {
        for (std::size_t i = 0; i < f.polygons.size(); ++i) {
            const cdp_navi_layer &l = f.layers[i];
            const std::array<gfx_point, 13> &p = f.polygons[i];
            alignas(4) unsigned char work[156];
            gfx_set_bg_rgb(ctx, l.fill, l.fill);
            gfx_fill_poly(ctx, 13, p.data(), sizeof work, work);
            gfx_set_fg_rgb(ctx, l.fill, l.fill);
            gfx_polyline(ctx, 13, p.data(), GFX_LINE_END);
            // The tail and head edges are drawn over parts of the full outline, so they must
            // follow it. For the turn arrow the head line also takes in the two shaft corners,
            // points 7 and 12.
            gfx_set_fg_rgb(ctx, l.tail, l.tail);
            gfx_polyline(ctx, 4, &p[2], GFX_LINE_END);
            gfx_set_fg_rgb(ctx, l.head, l.head);
            if (f.layers.size() == 2 && i == 1)
                gfx_polyline(ctx, 6, &p[7], GFX_LINE_END);
            else
                gfx_polyline(ctx, 4, &p[8], GFX_LINE_END);
            if (l.circle) {
                // The joint comes last in its layer, so it covers the edges that meet there.
                gfx_set_bg_rgb(ctx, m_fg, m_fg);
                gfx_set_fg_rgb(ctx, m_fg, m_fg);
                gfx_circle(ctx, f.joints[i].x, f.joints[i].y, l.b10, GFX_BOX_FILL);
            }
        }
    }
    ctx->pen_mode = pen;
    ctx->fill_mode = fill;
}
