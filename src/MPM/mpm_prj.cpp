// Map projection and orientation: a local plate carree about the view centre, latitudes in
// semicircles per pixel of the zoom, longitudes widened by 1 / cos(latitude of the centre), both
// turned by the map's rotation.

#include "MPM/mpm_int.h"

#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "UDB/udb.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPrjPi = 3.1415926535898;
// A full circle is 2^32 semicircle units, spread here over an equator of about 40,075 km.
constexpr double kPrjSemiPerMetre = 107.17318796639678;
constexpr std::int64_t kQuarter = 0x40000000; // 90 degrees
// One unit short of the pole, the limit for the view's north and south edges.
constexpr std::int32_t kPrjLatMax = 0x3FFFFFFF;

// Saturates, because a plain narrowing could flip the sign of a coefficient.
std::int16_t clamp16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Longitudes add and subtract on the circle.
std::int32_t wrap32(std::int64_t v) {
    // Keeps the low 32 bits, so 179 degrees plus 2 degrees gives -179 degrees. Latitudes must not
    // go through here; they are clamped.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// ceil(log2(n)) for n >= 1.
int ceil_log2(std::uint64_t n) {
    // 240 and 256 both give 8, 257 gives 9 and 1 gives 0. The bound of 63 keeps the shift within
    // the type.
    int b = 0;
    while (b < 63 && (std::uint64_t{1} << b) < n)
        ++b;
    return b;
}

// Radians (float) to a binary angle.
std::int32_t rad_to_semi(float rad) {
    std::int32_t a = 0;
    utl_cnvt_run(UTL_CNVT_ANG_F, &a, &rad, UTL_TO_DISPLAY);
    return a;
}

// Rotation angle of the next projection (north up when the page does not rotate).
std::int32_t rotation_angle(mpm_page *p) {
    // Chooses the angle in order of preference: a fixed view uses the route's course at its
    // waypoint, orientation 2 the navigation course, and everything else the heading or the track.
    // A fixed view without a usable course keeps its present angle instead of falling through to
    // the heading.
    if (!mpm_rotating(p))
        return 0;
    if (p->fixed_view) {
        // A waypoint view turns to the course at which the route reaches its waypoint.
        if (!mpm_is_wpt_view(p))
            return p->prj.angle;
        // Stands when no route bearing is found: just under 90 degrees, as the upper 16 bits of an
        // angle.
        p->turn_angle = 0x3FFF;
        const std::uint8_t kind = nav_get_rte_kind();
        // A page tied to a route uses that one, others the active route; 0xFF means there is none.
        const std::uint8_t route = p->route.fixed ? p->route.route : nav_get_rte_idx();
        std::int32_t course = 0, turn = 0;
        if ((p->route_kind_flag == 1 || (kind != 1 && kind != 2)) && route != 0xFF &&
            udb_rte_via_bearing(route, mpm_page_wpt(p), &p->map_ctx, &course, &turn) == UDB_OK) {
            const std::int64_t t = turn;
            p->turn_angle = static_cast<std::int16_t>((t < 0 ? -t : t) >> 16);
            return course;
        }
        return p->prj.angle;
    }
    if (p->orientation == 2) {
        const std::uint8_t kind = nav_get_rte_kind();
        float course = 0.0f;
        // A course that is not finite is passed over, and the heading below decides.
        if ((p->route_kind_flag == 1 || (kind != 1 && kind != 2)) && nav_get_eta_info(3, &course) &&
            std::isfinite(course))
            return rad_to_semi(course);
    }
    std::int32_t heading = 0;
    // On result 3 the track replaces the heading, but only if it is finite; otherwise the heading
    // stays as delivered.
    if (mmp_get_heading(&heading, true) == 3) {
        float track = 0.0f;
        pvt_get_track(&track);
        if (std::isfinite(track))
            heading = rad_to_semi(track);
    }
    return heading;
}

} // namespace

// Writes the projection as a fixed little-endian record: eight bytes, nine 16-bit values from
// offset 8, nine 32-bit values from 28 and the degrees at 64. The order of the tables here and in
// mpm_prj_unpack must match, whatever the order of the struct.
void mpm_prj_pack(const mpm_prj &prj, std::uint8_t out[MPM_VIEW_SIZE]) {
    // The 16-bit values end at offset 26, so bytes 26 and 27 are a gap; clearing first makes equal
    // projections give equal records.
    std::fill(out, out + MPM_VIEW_SIZE, std::uint8_t{0});
    const std::uint8_t bytes[8] = {prj.zoom,   prj.lat_shift,   prj.lon_shift, prj.bits,
                                   prj.bits24, prj.bits_detail, prj.byte6,     prj.wrap};
    std::copy(bytes, bytes + 8, out);
    const std::int16_t words[9] = {prj.sin,    prj.cos,   prj.kx_lat, prj.kx_lon, prj.ky_lat,
                                   prj.ky_lon, prj.k_lat, prj.half_w, prj.half_h};
    for (int i = 0; i < 9; ++i)
        utl_le_put16(out + 8 + 2 * i, static_cast<std::uint16_t>(words[i]));
    const std::int32_t longs[9] = {prj.angle,     prj.centre.lat, prj.centre.lon,
                                   prj.spp_lat,   prj.spp_lon,    prj.view.north,
                                   prj.view.east, prj.view.south, prj.view.west};
    for (int i = 0; i < 9; ++i)
        utl_le_put32(out + 28 + 4 * i, static_cast<std::uint32_t>(longs[i]));
    utl_le_put16(out + 64, static_cast<std::uint16_t>(prj.degrees));
}

void mpm_prj_unpack(const std::uint8_t in[MPM_VIEW_SIZE], mpm_prj *prj) {
    prj->zoom = in[0];
    prj->lat_shift = in[1];
    prj->lon_shift = in[2];
    prj->bits = in[3];
    prj->bits24 = in[4];
    prj->bits_detail = in[5];
    prj->byte6 = in[6];
    prj->wrap = in[7];
    // Pointers in the same order as the values in mpm_prj_pack; a field moved in one table must
    // move in the other.
    std::int16_t *words[9] = {&prj->sin,    &prj->cos,   &prj->kx_lat, &prj->kx_lon, &prj->ky_lat,
                              &prj->ky_lon, &prj->k_lat, &prj->half_w, &prj->half_h};
    for (int i = 0; i < 9; ++i)
        *words[i] = static_cast<std::int16_t>(utl_le_u16(in + 8 + 2 * i));
    std::int32_t *longs[9] = {&prj->angle,     &prj->centre.lat, &prj->centre.lon,
                              &prj->spp_lat,   &prj->spp_lon,    &prj->view.north,
                              &prj->view.east, &prj->view.south, &prj->view.west};
    for (int i = 0; i < 9; ++i)
        *longs[i] = static_cast<std::int32_t>(utl_le_u32(in + 28 + 4 * i));
    prj->degrees = static_cast<std::int16_t>(utl_le_u16(in + 64));
}

// Computes a complete projection for a new centre in a local copy: angle, zoom, coefficients, then
// view rectangle, each using the results before it. The page's record is replaced only at the end.
void mpm_orient(mpm_page *p, const utl_pos_sc *centre) {
    // At least 2, so that the halves used below are never zero.
    const int width = std::max<int>(p->image_w, 2);
    const int height = std::max<int>(p->image_h, 2);
    const bool rotating = mpm_rotating(p);
    mpm_prj r = mpm_prj_get(p);

    // Rotation.
    r.angle = rotation_angle(p);
    // Whole degrees with the sign reversed: an angle of 0x40000000 gives -90.
    r.degrees = static_cast<std::int16_t>(-std::lround(r.angle * 180.0 / 2147483648.0));
    // The upper 16 bits are the binary angle the sine and cosine tables take.
    const auto a16 = static_cast<std::uint16_t>(static_cast<std::uint32_t>(r.angle) >> 16);
    r.sin = mth_sin16(a16);
    r.cos = mth_cos16(a16);

    // Zoom fit: the finest zoom whose view, after moving the centre off the poles, spans less than
    // half the globe in longitude.
    unsigned z = std::min<unsigned>(p->prj.zoom, MPM_ZOOMS - 1);
    std::int64_t spp = 0, lpp = 0;
    float half_h = 0.0f, half_w = 0.0f;
    std::int64_t lat = centre->lat;
    for (;;) {
        // At least one unit per pixel, which keeps the logarithm and the later divisions valid.
        spp = std::max<std::int64_t>(1, static_cast<std::int64_t>(mpm_mpp(z) * kPrjSemiPerMetre));
        half_h = static_cast<float>(height / 2) * static_cast<float>(spp);
        // Leading bits of a 32-bit coordinate needed to tell pixels apart: at 1024 units per pixel
        // 22, at 1000 units 23.
        const double bits = std::ceil(32.0 - std::log2(static_cast<double>(spp)));
        r.bits = static_cast<std::uint8_t>(std::clamp(bits, 0.0, 32.0));
        r.bits_detail = static_cast<std::uint8_t>(std::clamp(r.bits + p->detail, 8, 24));
        // Each round starts again from the requested latitude, since the shift away from the pole
        // depends on the zoom being tried.
        lat = centre->lat;
        // Half the image height plus one pixel must fit between the centre and the pole, or the
        // centre is moved.
        const std::int64_t t = spp + static_cast<std::int64_t>(half_h);
        if (lat + t > kQuarter)
            lat = kPrjLatMax - t;
        if (lat - t < -kQuarter)
            lat = t - kPrjLatMax;
        const double c = std::cos(static_cast<double>(lat) * kPrjPi / 2147483648.0);
        // Meridians draw together towards the poles: at 60 degrees the cosine is 0.5 and a pixel
        // spans twice as many units of longitude. The cap of 4.0e18 keeps the value within 64
        // bits.
        const double l = c > 0.0 ? static_cast<double>(spp) / c : 4.0e18;
        lpp = static_cast<std::int64_t>(std::min(l, 4.0e18));
        half_w = static_cast<float>(width / 2) * static_cast<float>(lpp);
        // A turned map may point a corner in any direction, so half the diagonal counts instead of
        // half the width.
        const double extent =
            static_cast<double>(spp) + (rotating ? std::sqrt(static_cast<double>(half_w) * half_w +
                                                             static_cast<double>(half_h) * half_h)
                                                 : static_cast<double>(half_w));
        // Steps down one zoom at a time; at zoom_min the result is taken even if it is still too
        // wide.
        if (extent >= 2147483648.0 && z > p->zoom_min) {
            --z;
            continue;
        }
        break;
    }
    r.zoom = static_cast<std::uint8_t>(z);
    r.bits24 = 24;
    r.byte6 = 0;
    // Only the latitude may have been moved; the longitude is the one asked for.
    r.centre = {static_cast<std::int32_t>(lat), centre->lon};
    r.spp_lat = clamp32(spp);
    r.spp_lon = clamp32(lpp);
    r.half_w = static_cast<std::int16_t>(width / 2);
    r.half_h = static_cast<std::int16_t>(height / 2);

    // Coefficients: the products with them, shifted, give quarter pixels.
    const std::int64_t full_h = std::max<std::int64_t>(1, std::llround(2.0 * half_h));
    const std::int64_t full_w = std::max<std::int64_t>(1, std::llround(2.0 * half_w));
    // Shifts the pixel size up to at most 2^30 to gain precision for the division: 320 pixels give
    // a shift of 21.
    const int s_h = 30 - ceil_log2(static_cast<std::uint64_t>(height));
    const int s_w = 30 - ceil_log2(static_cast<std::uint64_t>(width));
    // Brings the span in units to about 2^15..2^16, so the quotient fills 16 bits. For 320 pixels
    // of 1000 units the span is 320000, n_h is -3 and f_h is 40000.
    const int n_h = 16 - ceil_log2(static_cast<std::uint64_t>(full_h));
    const int n_w = 16 - ceil_log2(static_cast<std::uint64_t>(full_w));
    const std::int64_t f_h = std::max<std::int64_t>(1, n_h >= 0 ? full_h << n_h : full_h >> -n_h);
    const std::int64_t f_w = std::max<std::int64_t>(1, n_w >= 0 ? full_w << n_w : full_w >> -n_w);
    // Negative because latitude grows to the north while y grows downwards.
    const std::int64_t a = -((std::int64_t{height} << s_h) / f_h);
    const std::int64_t b = (std::int64_t{width} << s_w) / f_w;
    const std::int64_t c = -((std::int64_t{width} << s_w) / f_w);
    // Folds the rotation into the coefficients, so projecting a point needs no separate turn; the
    // shift by 15 removes the sine's fraction bits.
    r.kx_lat = clamp16((a * r.sin) >> 15);
    r.kx_lon = clamp16((b * r.cos) >> 15);
    r.ky_lat = clamp16((a * r.cos) >> 15);
    r.ky_lon = clamp16((c * r.sin) >> 15);
    r.k_lat = clamp16((std::int64_t{height} << s_h) / f_h);
    // Undoes both scalings except for two bits, which leaves quarter pixels. In the example k_lat
    // is 16777 and the shift 21 + 3 - 2 = 22: 1000 units, one pixel, come out just under 4
    // quarters.
    r.lat_shift = static_cast<std::uint8_t>(std::clamp(s_h - n_h - 2, 0, 63));
    r.lon_shift = static_cast<std::uint8_t>(std::clamp(s_w - n_w - 2, 0, 63));

    // View rectangle.
    if (!rotating) {
        const std::int64_t hw = std::llround(static_cast<double>(half_w));
        r.view.east = wrap32(r.centre.lon + hw);
        r.view.west = wrap32(r.centre.lon - hw);
        r.view.north = clamp32(r.centre.lat + static_cast<std::int64_t>(half_h));
        r.view.south = clamp32(r.centre.lat - static_cast<std::int64_t>(half_h));
    } else {
        // One pixel outside the image on each side, listed clockwise from the top left; the choice
        // of edges below relies on that order.
        const gfx_point corners[4] = {
            {-1, -1},
            {static_cast<std::int16_t>(width), -1},
            {static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)},
            {-1, static_cast<std::int16_t>(height)}};
        utl_pos_sc pos[4];
        int k = 0;
        for (int i = 0; i < 4; ++i) {
            // Uses the new record, not the page's, which still holds the previous projection.
            mpm_prj_inv_rec(&r, corners[i], &pos[i]);
            if (pos[i].lat > pos[k].lat)
                k = i;
        }
        // Going clockwise from the northernmost corner, the next is the easternmost, then the
        // southernmost and the westernmost. Unturned, this starts at the top left.
        r.view.north = pos[k].lat;
        r.view.east = pos[(k + 1) % 4].lon;
        r.view.south = pos[(k + 2) % 4].lat;
        r.view.west = pos[(k + 3) % 4].lon;
    }
    r.view.north = std::min(r.view.north, kPrjLatMax);
    r.view.south = std::max(r.view.south, -kPrjLatMax);
    // East below west means that the view crosses the 180 degree meridian.
    r.wrap = r.view.east < r.view.west ? 1 : 0;

    mpm_view_lock(p);
    // Stored in one piece under the lock, so mpm_prj_get cannot return a mixture of two
    // projections.
    p->prj = r;
    mpm_view_unlock(p);
}

mpm_prj mpm_prj_get(const mpm_page *p) {
    // Callers get a copy and can run a whole series of conversions with one consistent projection
    // without holding the lock.
    mpm_view_lock(p);
    const mpm_prj r = p->prj;
    mpm_view_unlock(p);
    return r;
}

// Projects to 16-bit pixels. Coordinates are held to +-16383, so the difference of two results, at
// most 32766, still fits 16 bits; bits 0x10 and 0x20 of the code tell that x or y was cut off.
std::uint8_t mpm_prj_pt_rec(const mpm_prj *prj, const utl_pos_sc *pos, gfx_point *out) {
    std::int32_t x = 0, y = 0;
    std::uint8_t code = mpm_prj_fwd(pos, &x, &y, 0, prj);
    if (x < -16383 || x > 16383) {
        x = std::clamp(x, -16383, 16383);
        code |= 0x10;
    }
    if (y < -16383 || y > 16383) {
        y = std::clamp(y, -16383, 16383);
        code |= 0x20;
    }
    *out = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    return code;
}

std::uint8_t mpm_prj_pt(const mpm_page *p, const utl_pos_sc *pos, gfx_point *out) {
    const mpm_prj r = mpm_prj_get(p);
    return mpm_prj_pt_rec(&r, pos, out);
}

// Goes from a pixel back to a position: offset from the image centre, turned back to north up,
// rounded to whole pixels, then multiplied by the units per pixel.
void mpm_prj_inv_rec(const mpm_prj *prj, gfx_point pt, utl_pos_sc *out) {
    const auto dx = static_cast<std::int16_t>(pt.x - prj->half_w);
    const auto dy = static_cast<std::int16_t>(pt.y - prj->half_h);
    // Nearest whole pixel, halves toward zero.
    auto unq15 = [](std::int32_t v) { return (v > 0 ? v + 16383 : v - 16383) / 32768; };
    // With 15 fraction bits, 1.5 pixels gives 1 and -1.5 gives -1; anything beyond the half goes
    // to the next pixel.
    const std::int32_t u = unq15(dx * prj->cos - dy * prj->sin);
    const std::int32_t v = unq15(dy * prj->cos + dx * prj->sin);
    // Subtracted because v grows downwards, to the south. The product is taken in 64 bits, as
    // coarse zooms exceed 32.
    const std::int64_t lat = prj->centre.lat - static_cast<std::int64_t>(prj->spp_lat) * v;
    // Latitude stops at the poles, while longitude runs on round the globe.
    out->lat = static_cast<std::int32_t>(std::clamp<std::int64_t>(lat, -kQuarter, kQuarter));
    out->lon = wrap32(prj->centre.lon + static_cast<std::int64_t>(prj->spp_lon) * u);
}

void mpm_prj_inv(const mpm_page *p, gfx_point pt, utl_pos_sc *out) {
    const mpm_prj r = mpm_prj_get(p);
    mpm_prj_inv_rec(&r, pt, out);
}

// Turns a vector the opposite way to mpm_prj_inv_rec, from north up to the turned map. The 64-bit
// sums cannot overflow, and 16384 rounds the 15 fraction bits to nearest.
void mpm_rot_vec(const std::int32_t in[2], std::int16_t sin, std::int16_t cos,
                 std::int32_t out[2]) {
    const std::int64_t x = in[0], y = in[1];
    out[0] = clamp32((x * cos + y * sin + 16384) >> 15);
    out[1] = clamp32((y * cos - x * sin + 16384) >> 15);
}

std::int16_t mpm_display_orient() {
    // The handheld's display stays upright: nothing in the system turns it.
    return 0;
}

void mpm_page_orient_setup(mpm_page *p) {
    const std::int16_t o = mpm_display_orient();
    const bool upright = (o & 1) == 0;
    mpm_view_lock(p);
    // The limits are exchanged only on a change of orientation, so a repeated call does not swap
    // them back.
    if (o != p->disp_orient)
        std::swap(p->max_image_w, p->max_image_h);
    p->disp_orient = o;
    p->screen_w = upright ? 240 : 320;
    p->screen_h = upright ? 320 : 240;
    mpm_view_unlock(p);
    // Runs last, when the new screen size is in place and the lock has been released.
    mpm_lbl_setup(p);
}
