// Positions and angles between semicircles and radians, the flat-earth course and distance on
// semicircles used by searches and nearest-item lists, and the unit-vector form of a position.

#include "UTL/utl.h"
#include "UTL/utl_arg.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSemiToRad = 1.462918079267163e-9; // 3.1415926535898 / 2^31
constexpr double kRadToSemi = 683565275.5764301;    // 2^31 / 3.1415926535898
constexpr float kSemiToRadF = 1.4629181e-9f;
constexpr float kRadToSemiF = 683565248.0f;

// Truncation toward zero into a binary angle. +pi comes out as 2^31, which wraps to -2^31, the
// same angle; a value that is no angle at all (NaN, infinite) gives the missing coordinate.
std::int32_t to_semi(double v) {
    if (!(std::fabs(v) < 4.0e18)) {
        return UTL_POS_MISSING;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
}

double sc_to_rad(std::int32_t v) {
    return v * kSemiToRad;
}

// to - from on the circle of binary angles (wrapping, never overflowing).
std::int32_t sc_diff(std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

} // namespace

std::uint8_t utl_semi_to_rad(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    if (dir == UTL_TO_INTERNAL) {
        auto r = utl_arg_get<utl_pos_rad>(src);
        utl_arg_put(dst, utl_pos_sc{to_semi(r.lat * kRadToSemi), to_semi(r.lon * kRadToSemi)});
    } else {
        auto s = utl_arg_get<utl_pos_sc>(src);
        utl_arg_put(dst, utl_pos_rad{sc_to_rad(s.lat), sc_to_rad(s.lon)});
    }
    return 1;
}

std::uint8_t utl_semi_to_rad_f(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    if (dir == UTL_TO_INTERNAL) {
        auto r = utl_arg_get<utl_pos_radf>(src);
        float lat = r.lat * kRadToSemiF;
        float lon = r.lon * kRadToSemiF;
        utl_arg_put(dst, utl_pos_sc{to_semi(lat), to_semi(lon)});
    } else {
        auto s = utl_arg_get<utl_pos_sc>(src);
        utl_arg_put(dst, utl_pos_radf{static_cast<float>(s.lat) * kSemiToRadF,
                                      static_cast<float>(s.lon) * kSemiToRadF});
    }
    return 1;
}

std::uint8_t utl_ang_semi_to_rad_f(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    if (dir == UTL_TO_INTERNAL) {
        // Semicircles to radians in (-pi, pi]: -180 degrees becomes +pi.
        float a = static_cast<float>(utl_arg_get<std::int32_t>(src)) * kSemiToRadF;
        if (a <= -3.1415927f) {
            a += 6.2831855f;
        }
        utl_arg_put(dst, a);
    } else {
        float a = utl_arg_get<float>(src) * kRadToSemiF;
        utl_arg_put(dst, to_semi(a));
    }
    return 1;
}

std::uint8_t utl_ang_semi_to_rad(void *dst, const void *src, std::uint8_t id, std::uint8_t) {
    if (id == UTL_CNVT_ANG_TO_RAD) {
        double a = sc_to_rad(utl_arg_get<std::int32_t>(src));
        if (a <= -3.1415926535898) {
            a += 6.2831853071796;
        }
        utl_arg_put(dst, a);
    } else {
        utl_arg_put(dst, to_semi(utl_arg_get<double>(src) * kRadToSemi));
    }
    return 1;
}

mth_binary_angle utl_sc_course(const utl_pos_sc *from, const utl_pos_sc *to) {
    std::int32_t mid = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(from->lat) + static_cast<std::int64_t>(to->lat)) >> 1);
    mth_q31 c = mth_sc_cos(mid);
    if (c == 0) {
        c = 1;
    }
    std::int32_t dlon = sc_diff(from->lon, to->lon);
    std::int32_t dlat = sc_diff(from->lat, to->lat);
    std::int32_t e = mth_q31_mul(c, dlon);
    // The arctangent counts from the x axis (here north) counter-clockwise; turning it by three
    // quarters gives the course clockwise from north.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mth_sc_atan2(-e, dlat)) +
                                     0xC0000000u);
}

void utl_sc_lat_scale(mth_binary_angle lat, mth_q31 *scale, mth_q31 *half_sine) {
    mth_q31 s = mth_sc_cos(lat);
    *scale = s < 8417 ? 8417 : s; // about 89.9998 degrees
    if (half_sine != nullptr) {
        *half_sine = mth_sc_sin(lat) >> 1;
    }
}

namespace {

struct ScDelta {
    std::int32_t dlat;
    std::int32_t dlon;
    mth_q31 scale;
};

// Differences and the cosine scale moved to the middle latitude to first order.
ScDelta sc_delta(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                 const mth_q31 *half_sine) {
    ScDelta d;
    d.dlat = sc_diff(from->lat, to->lat);
    d.dlon = sc_diff(from->lon, to->lon);
    d.scale = *scale;
    if (half_sine != nullptr) {
        float k = static_cast<float>(mth_q31_mul(d.dlat, *half_sine)) * 3.1415927f;
        // Between far-apart latitudes the first-order move overshoots the cosine's range; it is
        // held there rather than wrapped round to a scale of the other sign.
        std::int64_t moved = static_cast<std::int64_t>(d.scale) - static_cast<std::int64_t>(k);
        d.scale = static_cast<mth_q31>(std::clamp<std::int64_t>(moved, 0, INT32_MAX));
    }
    return d;
}

} // namespace

std::uint32_t utl_sc_dist(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                          const mth_q31 *half_sine) {
    ScDelta d = sc_delta(from, to, scale, half_sine);
    return mth_q31_hypot(d.dlon, d.dlat, d.scale);
}

std::uint64_t utl_sc_dist_sq(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                             const mth_q31 *half_sine) {
    ScDelta d = sc_delta(from, to, scale, half_sine);
    return mth_q31_hypot_sq(d.dlon, d.dlat, d.scale);
}

float utl_sc_bearing(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                     const mth_q31 *half_sine) {
    ScDelta d = sc_delta(from, to, scale, half_sine);
    auto e = static_cast<float>(mth_q31_mul(d.dlon, d.scale));
    auto n = static_cast<float>(d.dlat);
    return mth_atan2f(&e, &n);
}

void utl_sc_radius_extent(std::uint32_t radius, const mth_q31 *scale, std::int32_t *lat_extent,
                          std::int32_t *lon_extent) {
    // Through float as the callers' radii always went; a radius beyond the 32-bit range of
    // latitudes saturates.
    float f = static_cast<float>(radius);
    std::int32_t r = f >= 2147483520.0f ? INT32_MAX - 1 : static_cast<std::int32_t>(f);
    *lat_extent = r + 1;
    *lon_extent = mth_q31_div(r, *scale);
}

void utl_vec_from_ll(const utl_pos_radf *pos, float out[3]) {
    auto clat = static_cast<float>(std::cos(static_cast<double>(pos->lat)));
    auto slat = static_cast<float>(std::sin(static_cast<double>(pos->lat)));
    auto clon = static_cast<float>(std::cos(static_cast<double>(pos->lon)));
    auto slon = static_cast<float>(std::sin(static_cast<double>(pos->lon)));
    out[0] = clat * clon;
    out[1] = clat * slon;
    out[2] = slat;
}

void utl_vec_from_ll_d(const utl_pos_rad *pos, double out[3]) {
    double clat = std::cos(pos->lat);
    out[0] = clat * std::cos(pos->lon);
    out[1] = clat * std::sin(pos->lon);
    out[2] = std::sin(pos->lat);
}

void utl_vec_to_ll(const float v[3], utl_pos_radf *out) {
    float h = static_cast<float>(
        std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1]));
    out->lat = mth_atan2f(&v[2], &h);
    out->lon = mth_atan2f(&v[1], &v[0]);
}

void utl_vec_to_ll_d(const double v[3], utl_pos_rad *out) {
    double h = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    out->lat = mth_atan2d(&v[2], &h);
    out->lon = mth_atan2d(&v[1], &v[0]);
}

namespace {

// The unit normal of the plane through a and b (and the origin). For nearly parallel vectors:
// the normal through a and the pole axis, and (0, 1, 0) at the poles.
template <class T> void plane_normal(const T a[3], const T b[3], T out[3], T min_len) {
    T n[3];
    T len;
    if constexpr (sizeof(T) == sizeof(float)) {
        mth_vec3f_cross(a, b, n);
        len = static_cast<T>(std::sqrt(static_cast<double>(mth_vec3f_dot(n, n))));
    } else {
        mth_vec3d_cross(a, b, n);
        len = std::sqrt(mth_vec3d_dot(n, n));
    }
    if (len <= min_len) {
        n[0] = a[1];
        n[1] = -a[0];
        n[2] = 0;
        len = static_cast<T>(
            std::sqrt(static_cast<double>(a[0]) * a[0] + static_cast<double>(a[1]) * a[1]));
        if (len < min_len) {
            out[0] = 0;
            out[1] = 1;
            out[2] = 0;
            return;
        }
    }
    T k = 1 / len;
    for (int i = 0; i < 3; ++i) {
        out[i] = n[i] * k;
    }
}

} // namespace

void utl_vec_plane_nrml(const float a[3], const float b[3], float out[3]) {
    plane_normal<float>(a, b, out, 3.9196398e-6f);
}

void utl_vec_plane_nrml_d(const double a[3], const double b[3], double out[3]) {
    plane_normal<double>(a, b, out, 1.567855942887398e-8);
}
