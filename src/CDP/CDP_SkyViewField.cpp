// The sky view field and the copy of the receiver's satellite list it draws from.

#include "CDP/CDP_SkyViewField.h"

#include "ASTRO/astro.h"
#include "BMP/bmp.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "SYS/sys.h"
#include "TXT/txt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// Draws the receiver's satellites either as a round sky plot, with the sun and moon if wanted, or
// as a bar chart of signal strengths; the display flags decide which. The setters, a resize and
// receiver events only ask for a redraw, and each drawing fetches a fresh copy of the satellite
// list. In the plot a direction goes through Project, which applies the rotation and gives a point
// in a unit circle, and then through ToPixel, which fits that circle into the content box. Compass
// letters, bodies and satellites share this path, so they turn together.
constexpr std::uint16_t kPaletteBlack = 1;
// Numbers under the bars, placeholders and weak satellites: white, the screens' background,
// would hide them, so they are dark grey like the grid.
constexpr std::uint16_t kPaletteDarkGrey = 0;
constexpr float kDegree = 0.0174532925199433f;

// Compass letters: text id and azimuth in degrees.
struct Compass {
    std::uint16_t text;
    float degrees;
};
// Azimuth runs clockwise from north: with no rotation, Project puts 90 at the right edge and 270
// at the left.
constexpr Compass kCompass[] = {{1144, 0}, {1267, 270}, {1196, 180}, {1055, 90}};

// Pictures of the sun and the moon above and below the horizon: alone, and with satellites.
struct Pictures {
    std::uint16_t sun_up, sun_down, moon_up, moon_down;
};
constexpr Pictures kAlone{230, 231, 232, 233};
constexpr Pictures kCombined{222, 224, 223, 225};

std::uint32_t palette(std::uint16_t index) {
    std::uint32_t rgb = 0;
    gfx_palette_rgb(&rgb, index);
    return rgb;
}

// Both marks count as empty: 0 is what a zeroed slot holds, and PVT_SAT_EMPTY is what
// pvt_sat_list_copy writes into slots beyond the list.
bool empty_slot(const pvt_sat_rec &s) {
    return s.svid == 0 || s.svid == PVT_SAT_EMPTY;
}

// Signal strength in whole units (the signal read as signed).
int strength(const pvt_sat_rec &s) {
    // The signal is in hundredths and the division drops the rest: 4550 gives 45 and 2999 gives
    // 29, which is still weak. Read as signed, 65436 is -100 and gives -1, so it counts as weak
    // and not as very strong.
    return static_cast<std::int16_t>(s.snr) / 100;
}

// Pads to two digits, 7 becoming "07", to match the column width the chart measures with "00".
// Numbers from 100 up get an empty label, as they would not fit.
void number_label(const pvt_sat_rec &s, char (&out)[8]) {
    if (s.svid < 100)
        std::snprintf(out, sizeof out, "%02d", s.svid);
    else
        out[0] = '\0';
}

int font_descent(const fnt_rec *font) {
    return fnt_cell_height(font) - fnt_ascent(font);
}

} // namespace

// Fills all PVT_SAT_SLOTS entries whatever the length of the list: a longer list is cut, a shorter
// one is padded. Padded slots get only their svid set, so test that before reading other fields.
// The result is always 0.
int pvt_sat_list_copy(pvt_sat_rec slots[PVT_SAT_SLOTS]) {
    pvt_sat_list list;
    pvt_get_satellites(&list);
    const std::size_t n = std::min<std::size_t>(list.size(), PVT_SAT_SLOTS);
    for (std::size_t i = 0; i < PVT_SAT_SLOTS; ++i) {
        if (i < n)
            slots[i] = list[i];
        else
            slots[i].svid = PVT_SAT_EMPTY;
    }
    return 0;
}

CDP_SkyViewField::CDP_SkyViewField(std::uint16_t colour_word, std::uint8_t display_flags,
                                   bool track_up)
    : CDP_GFXField(colour_word, false), m_track_up(track_up ? 1 : 0), m_flags(display_flags),
      m_ring(palette(10)), m_compass(palette(11)), m_label(palette(kPaletteDarkGrey)),
      m_weak(palette(kPaletteDarkGrey)), m_grid(palette(kPaletteDarkGrey)) {
    // This pair of values marks that no position was given; DrawSunMoon then asks the receiver.
    // Both coordinates must hold it for the mark to count.
    m_pos.lat = m_pos.lon = static_cast<mth_binary_angle>(0x80000000u);
}

void CDP_SkyViewField::SetTime(utl_time t) {
    m_time = t;
    Redraw();
}

// Takes the indexes in the order ring, compass, label, weak, grid. An index of 255 leaves that
// colour as it is.
void CDP_SkyViewField::SetPaletteColors(const std::uint16_t indexes[5]) {
    std::uint32_t *colours[] = {&m_ring, &m_compass, &m_label, &m_weak, &m_grid};
    for (int i = 0; i < 5; ++i)
        if (indexes[i] != 255)
            *colours[i] = palette(indexes[i]);
    Redraw();
}

// Null goes back to the receiver's own position for the sun and moon.
void CDP_SkyViewField::SetPosition(const utl_pos_sc *p) {
    if (p)
        m_pos = *p;
    else
        m_pos.lat = m_pos.lon = static_cast<mth_binary_angle>(0x80000000u);
    Redraw();
}

void CDP_SkyViewField::Notify(CDP_EventCode code, std::uintptr_t arg) {
    switch (code) {
    case CDP_EVT_NEW_FIX:
    case CDP_EVT_FIX_STATE:
    case CDP_EVT_LINK_STATE:
    case CDP_EVT_RCVR_DATA:
    case CDP_EVT_GPS_MODE:
        // Nothing is drawn before the field is realized. These five codes end here and are not
        // passed on to the base class.
        if (IsRealized())
            Redraw();
        break;
    default:
        CDP_GFXField::Notify(code, arg);
        break;
    }
}

void CDP_SkyViewField::OnResize() {
    Redraw();
}

void CDP_SkyViewField::OnPenDown(std::int32_t, std::int32_t) {}

float CDP_SkyViewField::Rotation() const {
    // An angle of 0 keeps north at the top. That holds with the receiver off, with the north-up
    // setting, for a field not built as track up, and without a usable track. A track that is not
    // finite must not get through, since it would spoil every projected point.
    if (sys_gps_mode_get() == SYS_GPS_OFF || cdp_get_skyview_flag() || !m_track_up)
        return 0.0f;
    float track = 0.0f;
    if (!pvt_get_track(&track) || !std::isfinite(track))
        return 0.0f;
    return track;
}

CDP_SkyViewField::UnitPoint CDP_SkyViewField::Project(float azimuth, float elevation) const {
    const float rot = Rotation();
    // The zenith (pi/2) falls on the centre and the horizon (0) on the rim; 45 degrees gives 0.5.
    // An elevation below 0 would land outside the rim, so callers pass its absolute value. With a
    // track of 90 degrees, north gets the angle -90 and moves to the left edge.
    const float r = 1.0f - elevation / (std::numbers::pi_v<float> / 2);
    return {std::sin(azimuth - rot) * r, -std::cos(azimuth - rot) * r};
}

POINT CDP_SkyViewField::ToPixel(UnitPoint p, const RECT &content) const {
    const int bw = content.right - content.left;
    const int bh = content.bottom - content.top;
    // The circle is 18 pixels smaller than the shorter side and centred along both. In a box of
    // 118 by 138, d is 100 and half is 50: x = 1 gives 100 + 9 = 109 from the left, and y = -1
    // gives 0 + 19 from the top.
    const int d = std::min(bw, bh) - 18;
    const float half = static_cast<float>(d) / 2;
    return {mth_round_f(p.x * half + half) + content.left + (bw - d) / 2,
            mth_round_f(p.y * half + half) + content.top + (bh - d) / 2};
}

void CDP_SkyViewField::DrawContent(const RECT *area) {
    RECT client;
    GetClientRect(&client);
    RECT content = ContentBox(client);
    OffsetRect(&content, area->left, area->top);
    // With neither satellites nor sun and moon asked for, the field is the bar chart.
    if (m_flags & (kSatellites | kSunMoon))
        DrawPlot(content, area->left, area->top);
    else
        DrawChart(content, area->left, area->top);
}

void CDP_SkyViewField::DrawPlot(const RECT &content, int, int) {
    const int bw = content.right - content.left;
    const int bh = content.bottom - content.top;
    const int r = std::min(bw, bh) / 2 - 8;
    // A field too small for a plot draws none.
    if (std::min(bw, bh) - 18 <= 0 || r <= 0)
        return;
    const int cx = content.left + bw / 2;
    const int cy = content.top + bh / 2;
    m_ctx->pen_mode = GFX_PEN_SOLID;
    m_ctx->line_width = 1;
    gfx_set_fg_rgb(m_ctx, palette(kPaletteBlack), m_ring);
    // The rings stand for the horizon and, at half the radius, 45 degrees of elevation; the small
    // circle marks the zenith. The outer radius is one pixel more than ToPixel uses, so points on
    // the horizon sit just inside the ring.
    for (const int size : {r, r / 2, 2})
        gfx_circle(m_ctx, cx, cy, size, 0);

    if (const fnt_rec *font = cdp_font_style_text(4, 1)) {
        gfx_set_fg_rgb(m_ctx, m_bg, m_compass);
        // Centres the letter on its point by lowering the baseline: ascent 12 and descent 4 give
        // 4, so the text reaches 8 pixels above the point and 8 below.
        const int lift = (fnt_ascent(font) - font_descent(font)) / 2;
        for (const Compass &c : kCompass) {
            const POINT p = ToPixel(Project(c.degrees * kDegree, 0.0f), content);
            gfx_move_to(m_ctx, p.x, p.y + lift);
            gfx_put_text(m_ctx, font, txt_get(c.text), 0, GFX_TXT_CENTRE);
        }
    }

    // Alone, the sun and moon are drawn without a fix; together with satellites they wait for a
    // fix type above 1. The satellites come last, so their numbers lie over the pictures.
    if (m_flags == kSunMoon || ((m_flags & kSunMoon) && pvt_get_fix_type() > 1))
        DrawSunMoon(content, 0, 0);
    if (m_flags & kSatellites)
        DrawSatellites(content, 0, 0);
}

void CDP_SkyViewField::DrawSunMoon(const RECT &content, int, int) {
    utl_pos_sc pos = m_pos;
    if (pos.lat == static_cast<mth_binary_angle>(0x80000000u) &&
        pos.lon == static_cast<mth_binary_angle>(0x80000000u)) {
        utl_pos_rad rad{};
        pvt_get_position(0, &rad);
        utl_cnvt_run(UTL_CNVT_POS, &pos, &rad, UTL_TO_INTERNAL);
    }
    utl_time t = m_time;
    // Only a field set to the current time depends on the receiver's clock. If that has no time
    // yet, neither body is drawn.
    if (t == kNow && !utl_get_gps_time(&t))
        return;
    const Pictures &pic = m_flags == kSunMoon ? kAlone : kCombined;
    struct Body {
        float az, el;
        std::uint16_t up, down;
    };
    Body bodies[2]{{0, 0, pic.sun_up, pic.sun_down}, {0, 0, pic.moon_up, pic.moon_down}};
    astro_sun_az_el(&pos, t, &bodies[0].az, &bodies[0].el);
    astro_moon_az_el(&pos, t, &bodies[1].az, &bodies[1].el);
    for (const Body &b : bodies) {
        // Only the body without a finite place is left out; the other is still drawn.
        if (!std::isfinite(b.az) || !std::isfinite(b.el))
            continue;
        // A body below the horizon shows at its mirrored place with its picture for below.
        const std::uint16_t id = b.el >= 0 ? b.up : b.down;
        const POINT p = ToPixel(Project(b.az, std::fabs(b.el)), content);
        const gfx_buf *image = bmp_get_by_set(id);
        if (!image)
            continue;
        gfx_set_color_map(m_ctx, bmp_get_info(id));
        // Half the width and height are taken off to centre the picture on its point: one 16 wide
        // at x = 50 starts at 42. The picture's colour map is removed right after, so that it does
        // not affect what is drawn next.
        gfx_bitblt(m_ctx, image, 0, 0, p.x - image->width / 2, p.y - image->height / 2,
                   image->width, image->height);
        gfx_set_color_map(m_ctx, nullptr);
    }
}

void CDP_SkyViewField::DrawSatellites(const RECT &content, int, int) {
    const fnt_rec *font = cdp_font_style(2);
    if (!font)
        return;
    pvt_sat_rec slots[PVT_SAT_SLOTS]{};
    pvt_sat_list_copy(slots);
    const bool gps_off = sys_gps_mode_get() == SYS_GPS_OFF;
    const int lift = fnt_ascent(font) / 2 - 1;
    for (const pvt_sat_rec &s : slots) {
        if (empty_slot(s))
            continue;
        // A satellite that has a number but no data yet would otherwise appear at azimuth 0 on the
        // horizon, right at the north mark.
        if (s.azimuth == 0 && s.elevation == 0 && s.snr == 0 && s.status == 0)
            continue;
        // A satellite without a finite place cannot be plotted; its bar in the chart stays.
        if (!std::isfinite(s.azimuth) || !std::isfinite(s.elevation))
            continue;
        const POINT p = ToPixel(Project(s.azimuth, std::fabs(s.elevation)), content);
        char label[8];
        number_label(s, label);
        // The order of the tests matters: a strength below 30 gives the weak look whatever the
        // status says, and with the receiver off the status is not looked at. Only then does
        // status bit 0 choose between the two remaining looks; the same bit fills the bars in the
        // chart.
        if (strength(s) < 30)
            gfx_set_fg_rgb(m_ctx, m_bg, m_weak);
        else if (gps_off)
            gfx_set_fg_rgb(m_ctx, m_bg, m_fg);
        else if (!(s.status & 1))
            gfx_set_fg_rgb(m_ctx, m_weak, m_bg);
        else
            gfx_set_fg_rgb(m_ctx, m_fg, m_bg);
        gfx_move_to(m_ctx, p.x, p.y + lift);
        gfx_put_text(m_ctx, font, label, 0, 0x2495);
    }

    // As the plot itself does not turn under this setting, a small circle on the rim shows the
    // track: 90 degrees puts it at the right edge. Without a usable track it sits at north.
    if (cdp_get_skyview_flag()) {
        float track = 0.0f;
        if (!pvt_get_track(&track) || !std::isfinite(track))
            track = 0.0f;
        // The setting keeps the plot north up, so the project has no rotation here.
        const UnitPoint u{std::sin(track), -std::cos(track)};
        const POINT p = ToPixel(u, content);
        gfx_set_fg_rgb(m_ctx, m_bg, m_weak);
        gfx_circle(m_ctx, p.x - 1, p.y - 1, 3, 0);
    }
}

void CDP_SkyViewField::DrawChart(const RECT &content, int, int) {
    const fnt_rec *font = cdp_font_style(2);
    if (!font)
        return;
    const int bw = content.right - content.left;
    const int w = cdp_text_width(font, "00", 0);
    // The row is laid out for 12 columns and the gaps between them. With bw = 236 and w = 14, g is
    // (236 - 182) / 12 = 4; the 12 steps of 18 take 216, and the 20 pixels left over are halved to
    // start 10 in.
    const int g = (bw - 13 * w) / 12;
    int x = content.left + (bw - 12 * (g + w)) / 2;
    const int y_top = content.top + 2;
    const int y_base = content.bottom - 2;
    // The bars stand on this line, one pixel more than the font's ascent above the numbers'
    // baseline, so the numbers fit below them. If that leaves no height for bars, nothing is drawn
    // at all.
    const int b = y_base - (fnt_ascent(font) + 1);
    const int h_full = b - y_top;
    if (h_full <= 0)
        return;

    m_ctx->pen_mode = GFX_PEN_SOLID;
    m_ctx->line_width = 1;
    gfx_set_fg_rgb(m_ctx, m_bg, m_grid);
    for (int k = 0; k <= 4; ++k) {
        // The lines lie at 10, 30, 50, 70 and 90 percent of the full bar height: with h_full = 100
        // they are 10, 30, 50, 70 and 90 pixels above the base.
        const int y = b - h_full / 10 - k * (h_full / 5);
        gfx_move_to(m_ctx, content.left + g / 2, y);
        gfx_line_to(m_ctx, content.right - g / 2, y, GFX_LINE_END);
    }

    pvt_sat_rec slots[PVT_SAT_SLOTS]{};
    pvt_sat_list_copy(slots);
    // Orders the columns by satellite number, so a satellite does not jump about when the receiver
    // reorders its list. Where empty slots end up does not matter, as the loop below only counts
    // them.
    std::stable_sort(slots, slots + PVT_SAT_SLOTS,
                     [](const pvt_sat_rec &a, const pvt_sat_rec &c) { return a.svid < c.svid; });
    const bool gps_off = sys_gps_mode_get() == SYS_GPS_OFF;
    const int a = fnt_ascent(font) - font_descent(font);
    int empties = 0;
    for (const pvt_sat_rec &s : slots) {
        if (empty_slot(s)) {
            ++empties;
            continue;
        }
        char label[8];
        number_label(s, label);
        gfx_set_fg_rgb(m_ctx, m_bg, m_label);
        gfx_move_to(m_ctx, x, y_base);
        gfx_put_text(m_ctx, font, label, 0, GFX_TXT_LEFT);

        const int st = strength(s);
        // Strengths from 30 to 50 spread over the full height: 30 gives 0, 40 gives half and 50 or
        // more a full bar. With h_full = 100, a strength of 40 makes a bar of 50 pixels.
        const float f = st < 30 ? 0.0f : st < 51 ? static_cast<float>(st - 30) / 20.0f : 1.0f;
        bool bar = false;
        int bar_top = b;
        if (f > 0 && !gps_off) {
            const int h = static_cast<int>(static_cast<float>(h_full) * std::min(f, 1.0f));
            bar_top = y_top + h_full - h;
            // In a low field a small share can round down to no pixels: strength 31 at h_full = 15
            // gives 0.75, cut to 0. The satellite then gets the flat line below, like one without
            // signal.
            bar = h > 0;
            if (bar) {
                // Status bit 0 gives a solid bar in m_fg; without it the inside takes the
                // background colour and only the outline shows.
                const std::uint32_t fill = (s.status & 1) ? m_fg : m_bg;
                gfx_set_bg_rgb(m_ctx, fill, fill);
                gfx_set_fg_rgb(m_ctx, m_fg, m_fg);
                gfx_draw_box(m_ctx, x, bar_top, w, h, 0, GFX_BOX_FILL);
            }
        }
        if (!bar) {
            gfx_set_fg_rgb(m_ctx, m_fg, m_fg);
            gfx_move_to(m_ctx, x, b);
            gfx_line_to(m_ctx, x + w, b, 0);
        }
        if (s.status & 2) {
            // The letter must fit the bar. With a = 8, a bar taller than 8 pixels holds it, 5
            // above the base; on a shorter bar it moves up by another 8, to 13 above the base, and
            // so clears the top. With no bar it stays at 5.
            int y = b - 5;
            if (bar && bar_top < b - a) {
                gfx_set_fg_rgb(m_ctx, m_bg, m_bg);
            } else {
                gfx_set_fg_rgb(m_ctx, m_bg, m_fg);
                if (bar)
                    y -= a;
            }
            gfx_move_to(m_ctx, x + w / 2, y);
            gfx_put_text(m_ctx, font, "D", 0, GFX_TXT_CENTRE);
        }
        x += w + g;
    }
    // The placeholders go on from the x the last satellite left, so they always fill the right end
    // of the row. The colour is set again because the loop above ends with whichever one it used
    // last.
    gfx_set_fg_rgb(m_ctx, m_bg, m_label);
    for (int i = 0; i < empties; ++i) {
        gfx_move_to(m_ctx, x, y_base);
        gfx_put_text(m_ctx, font, "__", 0, GFX_TXT_LEFT);
        x += w + g;
    }
}
