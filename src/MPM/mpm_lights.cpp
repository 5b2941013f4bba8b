// Point overlay (the sectors of marine lights, as on a nautical chart) and the latitude and
// longitude grid with its labels in the user's position format and datum.

#include "MPM/mpm_lbl.h"
#include "MPM/res/ftr_fixed.h"

#include "DBM/dbm.h"
#include "FNT/fnt.h"
#include "GEO/geo.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_obj.h"
#include "SYS/sys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Indexed directly by a sector's colour. mpm_lights_draw only looks up colours 1 to 8, so entry 0
// is just there to keep the index unshifted.
constexpr std::uint16_t kSectorColors[9] = {31, 27, 25, 38, 24, 29, 28, 29, 30};
constexpr std::uint16_t kOutline = 1;
// Size of the sector arrays on the stack of both readers below. Sectors beyond the 64th are not
// drawn.
constexpr unsigned kMaxSectors = 64;

// A point at a 16-bit screen angle (clockwise from up) and radius from the centre.
gfx_point at_angle(gfx_point c, std::uint16_t a, int r) {
    // The sine and cosine are fractions of 0x8000, and adding 0x4000 before the shift rounds to
    // the nearest pixel. A sine of 0x4000 (one half) at radius 40 gives (655360 + 16384) >> 15 =
    // 20. The cosine part is subtracted because screen y grows downwards.
    const long s = mth_sin16(a), co = mth_cos16(a);
    return mpm_pt16(c.x + ((s * r + 0x4000) >> 15), c.y - ((co * r + 0x4000) >> 15));
}

void lights_pen(gfx_ctx *ctx, std::uint16_t colour, int size) {
    gfx_set_fg_color(ctx, colour, colour);
    ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
    gfx_set_pen(ctx, size, size);
}

} // namespace

// Draws one light's sectors around c: a ring or arc for each coloured sector, and a radial line at
// each limit of every sector that is not a full circle. Sector limits are in tenths of a degree.
// Nothing is drawn for n = 0, and the context comes back as it was apart from its drawn member.
void mpm_lights_draw(const mpm_page *p, gfx_ctx *ctx, gfx_point c, const mdb_ext_sector *sec,
                     unsigned n) {
    if (n == 0)
        return;
    // Keep the context as it was.
    const gfx_ctx saved = *ctx;
    gfx_set_color_map(ctx, nullptr);
    ctx->line_width = 1;
    auto coloured = [](const mdb_ext_sector &s) { return s.colour >= 1 && s.colour <= 8; };
    // The start values also act as bounds: smallest never exceeds 30 and largest never falls below
    // 4.
    int smallest = 30, largest = 4;
    for (unsigned i = 0; i < n; ++i)
        if (coloured(sec[i]) && sec[i].range != 0) {
            smallest = std::min<int>(smallest, sec[i].range);
            largest = std::max<int>(largest, sec[i].range);
        }
    // True only when no coloured sector with a non-zero range was found. The limit lines then run
    // from radius 12 to 20.
    if (largest < smallest)
        smallest = largest = 4;
    // One unit of range is 4 pixels. The limit lines start 4 pixels inside the smallest range and
    // end 4 pixels beyond the largest: ranges 5 and 10 give arcs at 20 and 40 and lines from 16 to
    // 44.
    const int inner = smallest * 4 - 4, outer = (largest + 1) * 4;
    // The top half of the 32-bit map angle is the same angle in 16-bit units, where a full turn is
    // 65536.
    const auto rot =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(mpm_prj_get(p).angle) >> 16);
    // Tenths of a degree to a 16-bit screen angle, rounded to nearest, less the map rotation and
    // turned by half a circle, so that a bearing is drawn on the opposite side of the light. With
    // no rotation, 900 (90 degrees) gives 16384 - 32767, which wraps to 49153, left of the centre.
    auto screen = [rot](unsigned tenths) {
        const std::uint32_t b = tenths % 3600;
        return static_cast<std::uint16_t>((b * 65536 + 1800) / 3600 - rot - 0x7FFF);
    };
    bool have_prev = false;
    std::uint16_t prev_end = 0;
    for (unsigned i = 0; i < n; ++i) {
        const mdb_ext_sector &s = sec[i];
        const int r = (s.range < 5 ? 4 : s.range) * 4;
        // Equal limits modulo 360 degrees mean an all-round light, whether given as 0 to 3600 or
        // as the same value twice. It gets a ring and no limit lines.
        const bool full = s.start % 3600 == s.end % 3600;
        const std::uint16_t a0 = screen(s.start), a1 = screen(s.end);
        if (coloured(s)) {
            const std::uint16_t col = kSectorColors[s.colour];
            if (full) {
                // The wide outline goes first, so the narrower coloured ring on top leaves it
                // showing along both edges.
                lights_pen(ctx, kOutline, 4);
                gfx_circle(ctx, c.x, c.y, r, 0);
                lights_pen(ctx, col, 2);
                gfx_circle(ctx, c.x, c.y, r, 0);
            } else {
                // The 16-bit wrap keeps the span right for a sector that passes through screen
                // north: 65000 to 1000 gives 1536.
                const std::uint16_t span = static_cast<std::uint16_t>(a1 - a0);
                // A radian is about 10430 units, so 41720 / r is the angle of a 4-pixel arc. Half
                // of it trims 2 pixels from each end, clear of the limit lines: at r = 40 it is
                // 1043 / 2 = 521 units. Capping by the span keeps the trimmed ends from crossing.
                const int in = std::min<int>(span, 41720 / r) / 2;
                const auto b0 = static_cast<std::uint16_t>(a0 + in);
                const auto b1 = static_cast<std::uint16_t>(a1 - in);
                // The arc length in pixels before trimming. Below 5 the sector becomes a small
                // filled block: a span of 1000 at r = 40 gives 3.
                if (static_cast<long>(span) * r / 10430 < 5) {
                    // The fifth point repeats the first to close the outline; the fill takes just
                    // the first four.
                    const gfx_point quad[5] = {at_angle(c, b0, r - 2), at_angle(c, b1, r - 2),
                                               at_angle(c, b1, r + 2), at_angle(c, b0, r + 2),
                                               at_angle(c, b0, r - 2)};
                    // The polygon fill paints with the background pair.
                    gfx_set_fg_color(ctx, col, col);
                    gfx_set_bg_color(ctx, col, col);
                    ctx->fill_mode = GFX_FILL_SOLID;
                    std::uint8_t work[512];
                    gfx_fill_poly(ctx, 4, quad, static_cast<int>(sizeof work), work);
                    // Outlined after the fill, which would otherwise paint over the border.
                    lights_pen(ctx, kOutline, 1);
                    gfx_polyline(ctx, 5, quad, GFX_LINE_END);
                } else {
                    const gfx_point from = at_angle(c, b0, r), to = at_angle(c, b1, r);
                    for (int pass = 0; pass < 2; ++pass) {
                        lights_pen(ctx, pass == 0 ? kOutline : col, pass == 0 ? 4 : 2);
                        gfx_move_to(ctx, from.x, from.y);
                        gfx_arc_to(ctx, c.x, c.y, r, GFX_ARC_CLOCKWISE, to.x, to.y);
                    }
                }
            }
        }
        if (!full) {
            lights_pen(ctx, kOutline, 1);
            // Neighbouring sectors share a limit, which is drawn once: 0-900 followed by 900-1800
            // gives three lines, not four. The comparison uses converted angles, so 3600 and 0
            // match. Only the last sector with limits is remembered, so the list order matters.
            if (!(have_prev && prev_end == a0)) {
                const gfx_point l[2] = {at_angle(c, a0, inner), at_angle(c, a0, outer)};
                gfx_polyline(ctx, 2, l, GFX_LINE_END);
            }
            const gfx_point l[2] = {at_angle(c, a1, inner), at_angle(c, a1, outer)};
            gfx_polyline(ctx, 2, l, GFX_LINE_END);
            have_prev = true;
            prev_end = a1;
        }
    }
    // Carried across the restore, which would otherwise discard what the drawing above recorded
    // there.
    const std::uint8_t drawn = ctx->drawn;
    *ctx = saved;
    ctx->drawn = drawn;
}

// Collects the sectors from the object's extension data, then draws them on the page's own
// context. The walk holds the position between the first read and the following ones. A failed
// first read leaves n at 0, and nothing is drawn.
void mpm_lights_draw_obj(mpm_page *p, const mdb_rgn_obj *, const std::uint8_t *ext, gfx_point pt) {
    if (ext == nullptr)
        return;
    mdb_ext_sector sec[kMaxSectors];
    unsigned n = 0;
    mdb_ext_walk walk{};
    // The bound is tested before the next sector is fetched: a light may list any number of them.
    for (int rc = mdb_ext_val_rec(&p->map_ctx, ext, &walk, &sec[0]); rc == 0;) {
        if (++n == kMaxSectors)
            break;
        rc = mdb_ext_val_get(&p->map_ctx, &walk, &sec[n]);
    }
    mpm_lights_draw(p, &p->ctx, pt, sec, n);
}

void mpm_lights_draw_key(mpm_page *p, gfx_ctx *ctx, const mdb_obj_key *key, gfx_point pt) {
    mdb_ext_sector sec[kMaxSectors];
    unsigned n = 0;
    mdb_ext_walk walk{};
    mdb_ext_sector_req req{&walk, 0};
    // The first sector is asked for with attribute 44 and each later one with 45, all through the
    // same walk. Either a non-zero return or a non-zero request status ends the list, and a sector
    // is stored only after both have passed.
    for (std::uint32_t attr = 44; n < kMaxSectors; attr = 45) {
        mdb_ext_sector s{};
        mdb_attr_req r{attr, &req, &s};
        if (mdb_obj_get_attr(key, 1, &r) != 0 || req.status != 0)
            break;
        sec[n++] = s;
    }
    mpm_lights_draw(p, ctx, pt, sec, n);
}

// Finds the map object behind a cursor item and draws its sectors. Items of other kinds, and those
// whose lookup fails, draw nothing.
void mpm_lights_draw_item(mpm_page *p, gfx_ctx *ctx, const mpm_cursor_item *item, gfx_point pt) {
    mdb_obj_key key{};
    if (item->kind == 3) {
        key = item->key;
    } else if (item->kind == 2) {
        // Success is 0 here but 1 for dbm_wpt_get below, so the two tests cannot be swapped.
        if (mdb_wpt_get(5, item->wpt, &key) != 0)
            return;
    } else if (item->kind == 0 && dbm_wpt_class(item->wpt) == 2) {
        if (dbm_wpt_get(7, item->wpt, &key) != 1)
            return;
    } else {
        return;
    }
    mpm_lights_draw_key(p, ctx, &key, pt);
}

// ---------------------------------------------------------------------------------------------
// Grid

namespace {

constexpr double kLightsPi = 3.1415926535898;
constexpr double kDeg = kLightsPi / 180.0;
constexpr double kMin = kDeg / 60.0;
constexpr double kSec = kMin / 60.0;

// Steps by zoom index: degrees, degrees and minutes, degrees minutes and seconds.
const double kSteps[3][MPM_ZOOMS] = {
    {0.001 * kDeg, 0.001 * kDeg, 0.001 * kDeg, 0.001 * kDeg, 0.001 * kDeg, 0.002 * kDeg,
     0.004 * kDeg, 0.008 * kDeg, 0.008 * kDeg, 0.01 * kDeg,  0.01 * kDeg,  0.02 * kDeg,
     0.05 * kDeg,  0.05 * kDeg,  0.1 * kDeg,   0.2 * kDeg,   0.5 * kDeg,   0.5 * kDeg,
     1 * kDeg,     2 * kDeg,     2 * kDeg,     4 * kDeg,     5 * kDeg,     8 * kDeg,
     15 * kDeg,    30 * kDeg},
    {0.05 * kMin, 0.05 * kMin, 0.05 * kMin, 0.05 * kMin, 0.05 * kMin, 0.1 * kMin, 0.2 * kMin,
     0.5 * kMin,  0.5 * kMin,  1 * kMin,    1 * kMin,    2 * kMin,    4 * kMin,   4 * kMin,
     8 * kMin,    15 * kMin,   30 * kMin,   30 * kMin,   1 * kDeg,    2 * kDeg,   2 * kDeg,
     4 * kDeg,    5 * kDeg,    8 * kDeg,    15 * kDeg,   30 * kDeg},
    {3 * kSec, 3 * kSec, 4 * kSec, 4 * kSec, 4 * kSec, 8 * kSec, 15 * kSec, 30 * kSec, 30 * kSec,
     1 * kMin, 1 * kMin, 2 * kMin, 4 * kMin, 4 * kMin, 8 * kMin, 15 * kMin, 30 * kMin, 30 * kMin,
     1 * kDeg, 2 * kDeg, 2 * kDeg, 4 * kDeg, 5 * kDeg, 8 * kDeg, 15 * kDeg, 30 * kDeg},
};

// Grid label colour maps by colour mode (indexes 16-38 map to themselves).
std::uint16_t g_grid_maps[2][GFX_PALETTE_SIZE];
// Must run before g_grid_maps is read; mpm_grid_draw sees to that on its first pass.
void grid_maps_init() {
    static const std::uint8_t kDay[16] = {15, 15, 3, 3, 5, 5, 6, 7, 9, 9, 11, 11, 13, 13, 14, 15};
    static const std::uint8_t kNight[16] = {0, 1, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 0, 0};
    for (int i = 0; i < GFX_PALETTE_SIZE; ++i) {
        g_grid_maps[0][i] = static_cast<std::uint16_t>(i < 16 ? kDay[i] : i);
        g_grid_maps[1][i] = static_cast<std::uint16_t>(i < 16 ? kNight[i] : i);
    }
}

// Radians to semicircles, where pi is 2^31. Going through 64 bits wraps angles past half a turn
// instead of overflowing: 1.5 pi becomes -0.5 pi. The grid relies on this for meridians beyond 180
// degrees. The clamp keeps the 64-bit conversion in range.
std::int32_t to_sc(double rad) {
    const double v = std::round(rad * 2147483648.0 / kLightsPi);
    const auto w = static_cast<std::int64_t>(std::clamp(v, -9.0e15, 9.0e15));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(w)));
}
double to_rad(std::int32_t sc) {
    return sc * kLightsPi / 2147483648.0;
}

// Projects a two-point line and draws it clipped to the page.
void grid_line(mpm_page *p, const mpm_prj &prj, const mpm_line_style *style, utl_pos_sc a,
               utl_pos_sc b) {
    mpm_xy in[2];
    mpm_prj_fwd(&a, &in[0].x, &in[0].y, 0, &prj);
    mpm_prj_fwd(&b, &in[1].x, &in[1].y, 0, &prj);
    // Longitudes that differ by more than half a turn project across the circle: split.
    gfx_point out[16];
    const unsigned n = mpm_poly_clip(in, 2, p->image_w, p->image_h, false, out, 16);
    if (n >= 2)
        mpm_draw_styled_polyline(&p->ctx, p->colour_mode, style, false, nullptr,
                                 static_cast<int>(n), out);
}

} // namespace

// Picks the step from the table of the position format (0 degrees, 2 seconds, anything else
// minutes), starting at the zoom's entry and moving to coarser ones until a step spans ten times
// res_rad or the table ends. For format 0, zoom 0 and a resolution of 0.0003 degrees, 0.001 and
// 0.002 are too fine and 0.004 is taken, index 6.
unsigned mpm_grid_step(unsigned fmt, unsigned zoom, double res_rad, double *step) {
    const unsigned t = fmt == 0 ? 0 : fmt == 2 ? 2 : 1;
    unsigned idx = std::min(zoom, MPM_ZOOMS - 1);
    *step = kSteps[t][idx];
    while (*step < 10.0 * res_rad && idx < MPM_ZOOMS - 1)
        *step = kSteps[t][++idx];
    return idx;
}

void mpm_grid_draw(mpm_page *p) {
    const bool automatic = p->zoom_limits != nullptr && p->zoom_limits[6] == 1;
    if (!((mpm_zoom_within(p, 6) && mpm_feat_bit(p, 6)) || (automatic && p->map_status == 2)))
        return;
    // The static initialiser fills the colour maps once, on the first grid drawn.
    static const bool maps_ready = (grid_maps_init(), true);
    (void)maps_ready;
    const mpm_prj prj = mpm_prj_get(p);
    const mpm_line_style *style = mpm_ftr_line_style_at(p, MPM_LS_GRID);
    const std::uint8_t fmt = sys_set_get().pos_fmt;
    const fnt_rec *f9 = fnt_get(9);
    char lat_text[GEO_POS_TEXT_SIZE], lon_text[GEO_POS_TEXT_SIZE];
    const utl_pos_sc zero{0, 0};
    geo_cnvt_position(&zero, lat_text, lon_text, fmt);
    // The width of a longitude label in pixels times semicircles per pixel, as radians: the least
    // distance between labelled meridians. Converting first makes the product a double, so it
    // cannot overflow 32 bits.
    const double spacing =
        to_rad(gfx_text_width(nullptr, f9, lon_text, 0)) * std::max<std::int32_t>(prj.spp_lon, 1);
    double step = 0;
    mpm_grid_step(fmt, prj.zoom, to_rad(std::max<std::int32_t>(prj.spp_lat, 1)), &step);
    const double north = to_rad(prj.view.north), south = to_rad(prj.view.south);
    const double east = to_rad(prj.view.east);
    double west = to_rad(prj.view.west);
    const double lat_end = north + step >= kLightsPi / 2 ? north : north + step;
    double lon_end = east + step;
    // The view crosses the 180-degree meridian. One end moves by a full turn so that the loop
    // below can count upwards: west 170, east -170 and step 5 run to 195 with wrap set, or start
    // from -190 without it.
    if (west > lon_end) {
        if (prj.wrap)
            lon_end += 2 * kLightsPi;
        else
            west -= 2 * kLightsPi;
    }
    // The first lines in the user's datum, one step outside the view.
    const utl_pos_rad sw{south, west};
    utl_pos_rad d{};
    geo_wgs84_to_datum(&sw, &d);
    // The grid lies on multiples of the step in the user's datum. Truncation goes towards zero, so
    // one more step back is needed to start outside the view on either side of zero: 7.3 starts at
    // 6 and -7.3 at -8.
    const double n_lat = std::trunc(d.lat / step), n_lon = std::trunc(d.lon / step);
    double start_lat = (n_lat - 1) * step, start_lon = (n_lon - 1) * step;
    // Parity comes from the line's absolute number, not its place in the view, so labels keep to
    // the same cells as the map moves. The absolute value avoids a remainder of -1 south or west
    // of zero.
    int lat_parity = static_cast<int>(std::fmod(std::fabs(n_lat - 1), 2.0));
    const int lon_parity = static_cast<int>(std::fmod(std::fabs(n_lon - 1), 2.0));
    // No parallel is drawn at or beyond the south pole. The start moves up one line, and its
    // parity with it.
    if (start_lat <= -kLightsPi / 2) {
        start_lat += step;
        lat_parity = static_cast<int>(std::fmod(std::fabs(n_lat), 2.0));
    }
    const utl_pos_rad start_d{start_lat, start_lon};
    utl_pos_rad start{};
    // The datum shift is computed once, at this corner, and the later lines follow from it in
    // equal steps.
    geo_datum_to_wgs84(&start_d, &start);
    std::vector<double> lats, lons;
    unsigned guard = 0;
    // The guard bounds the work at 400 lines, and only the first 20 parallels are kept for
    // labelling.
    for (double lat = start.lat; lat <= lat_end && guard < 400; lat += step, ++guard) {
        grid_line(p, prj, style, {to_sc(lat), to_sc(west)}, {to_sc(lat), to_sc(east)});
        if (lats.size() < 20)
            lats.push_back(lat);
    }
    guard = 0;
    for (double lon = start.lon; lon <= lon_end && guard < 400; lon += step, ++guard) {
        grid_line(p, prj, style, {to_sc(south), to_sc(lon)}, {to_sc(north), to_sc(lon)});
        // A meridian too close to the last remembered one gets no label.
        if (lons.size() < 20 && (lons.empty() || lon - lons.back() >= spacing))
            lons.push_back(lon);
    }
    const bool labels_auto = p->zoom_limits != nullptr && p->zoom_limits[7] == 1;
    if (!((mpm_zoom_within(p, 7) && mpm_feat_bit(p, 7)) || (labels_auto && p->map_status == 2)))
        return;
    const std::int32_t angle = prj.angle;
    // A quarter turn is 0x40000000. On a rotating map turned between 0 and 90 degrees, or between
    // -180 and -90, latitude labels move to the cells that longitude labels leave free: 45 gives
    // 1, -45 gives 0.
    const int phase =
        mpm_rotating(p) && ((angle > 0 && angle < 0x40000000) || angle < -0x40000000) ? 1 : 0;
    const gfx_ctx saved = p->ctx;
    const mpm_color_pair &c = mpm_color(MPM_COL_GRID_TEXT, p->colour_mode);
    gfx_set_fg_color(&p->ctx, c.c0, c.c1);
    gfx_set_color_map(&p->ctx, g_grid_maps[p->colour_mode & 1]);
    p->ctx.pen_mode = GFX_PEN_SOLID;
    auto label = [&](double lat, double lon, bool latitude) {
        const utl_pos_sc pos{to_sc(lat), to_sc(lon)};
        geo_cnvt_position(&pos, lat_text, lon_text, fmt);
        gfx_point q{};
        mpm_prj_pt(p, &pos, &q);
        gfx_move_to(&p->ctx, q.x, q.y - 2);
        gfx_put_text(&p->ctx, f9, latitude ? lat_text : lon_text, 0, 0x40000009u, 0x01010101u);
    };
    // Latitude labels sit midway between neighbouring labelled meridians, in alternate cells like
    // a chessboard. Writing j + 1 < size avoids unsigned wrap when no meridian was kept.
    for (std::size_t i = 0; i < lats.size(); ++i)
        for (std::size_t j = 0; j + 1 < lons.size(); ++j)
            if ((lat_parity + lon_parity + static_cast<int>(i + j)) % 2 == phase)
                label(lats[i], (lons[j] + lons[j + 1]) / 2, true);
    // Longitude labels sit midway between neighbouring parallels and always use the even cells,
    // whatever the phase.
    for (std::size_t j = 0; j < lons.size(); ++j)
        for (std::size_t i = 0; i + 1 < lats.size(); ++i)
            if ((lat_parity + lon_parity + static_cast<int>(j + i)) % 2 == 0)
                label((lats[i] + lats[i + 1]) / 2, lons[j], false);
    const std::uint8_t drawn = p->ctx.drawn;
    p->ctx = saved;
    p->ctx.drawn = drawn;
}
