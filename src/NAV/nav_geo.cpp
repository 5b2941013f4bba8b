// Distance and bearing arithmetic on positions: flat at the mean latitude for short legs, on the
// great circle with the earth's flattening for long ones. Float arithmetic throughout.

#include "NAV/nav.h"

#include <cmath>

namespace {

constexpr float kInvRadius = 1.5678559e-7f; // 1 / NAV_EARTH_RADIUS
constexpr float kFlattening = 0.0033528107f;
constexpr float kFlatLimit = 111120.0f; // one degree of latitude
constexpr float kFlatMin = 0.05f;       // shorter flat vectors have no direction

struct vec2 {
    float east;
    float north;
};

utl_pos_radf to_radf(const utl_pos_sc &p) {
    utl_pos_radf r{};
    utl_cnvt_run(UTL_CNVT_POS_F, &r, &p, UTL_TO_DISPLAY);
    return r;
}

// The local east and north unit vectors at a unit position vector.
void local_axes(const float p[3], float e[3], float n[3]) {
    const float r = std::sqrt(1.0f - p[2] * p[2]);
    if (r < 3.9e-6f) {
        e[0] = 1.0f, e[1] = 0.0f, e[2] = 0.0f;
        n[0] = 0.0f, n[1] = p[2], n[2] = 0.0f;
        return;
    }
    e[0] = -p[1] / r, e[1] = p[0] / r, e[2] = 0.0f;
    n[0] = -p[0] * p[2] / r, n[1] = -p[1] * p[2] / r, n[2] = r;
}

// The flattening correction of a great-circle arc between two unit vectors whose third
// components are s1 and s2.
float ellip_corr(float s1, float s2, float sin_s, float cos_s, float sigma) {
    if (sin_s <= 0.0029043553f)
        return 0.0f;
    const float p = (s1 + s2) * (s1 + s2) / (1.0f + cos_s);
    const float q = (s1 - s2) * (s1 - s2) / (1.0f - cos_s);
    return (3.0f * sin_s * (p - q) - sigma * (p + q)) * 0.25f * kFlattening;
}

// Flat distance and unit direction from a to b.
float flat_vec(const utl_pos_radf &a, const utl_pos_radf &b, vec2 *dir) {
    float dlon = b.lon - a.lon;
    dlon = mth_wrap_pi_f(&dlon);
    const float north = (b.lat - a.lat) * NAV_EARTH_RADIUS;
    const float east = dlon * std::cos((a.lat + b.lat) * 0.5f) * NAV_EARTH_RADIUS;
    const float d = std::sqrt(east * east + north * north);
    *dir = d < kFlatMin ? vec2{0.0f, 1.0f} : vec2{east / d, north / d};
    return d;
}

// Length of the leg from a to b and its direction at a.
float leg(const utl_pos_radf &a, const utl_pos_radf &b, vec2 *start) {
    const float flat = flat_vec(a, b, start);
    if (flat <= kFlatLimit)
        return flat;
    float va[3], vb[3], cross[3];
    utl_vec_from_ll(&a, va);
    utl_vec_from_ll(&b, vb);
    mth_vec3f_cross(va, vb, cross);
    const float s = std::sqrt(mth_vec3f_dot(cross, cross));
    const float c = mth_vec3f_dot(va, vb);
    const float sigma = std::atan2(s, c);
    float e[3], n[3];
    local_axes(va, e, n);
    if (s > 0.0f)
        *start = vec2{mth_vec3f_dot(vb, e) / s, mth_vec3f_dot(vb, n) / s};
    return (sigma + ellip_corr(va[2], vb[2], s, c, sigma)) * NAV_EARTH_RADIUS;
}

} // namespace

void nav_geo_dist(const utl_pos_sc *a, const utl_pos_sc *b, float *distance, float *bearing) {
    vec2 dir{};
    *distance = leg(to_radf(*a), to_radf(*b), &dir);
    if (bearing)
        *bearing = std::atan2(dir.east, dir.north);
}

void nav_geo_offset_f(const utl_pos_radf *from, float distance, float bearing, utl_pos_radf *to) {
    float p[3], e[3], n[3], t[3], q[3];
    utl_vec_from_ll(from, p);
    local_axes(p, e, n);
    const float sb = std::sin(bearing), cb = std::cos(bearing);
    for (int i = 0; i < 3; ++i)
        t[i] = sb * e[i] + cb * n[i];
    const float sigma0 = distance * kInvRadius;
    auto point = [&](float sigma) {
        const float cs = std::cos(sigma), ss = std::sin(sigma);
        for (int i = 0; i < 3; ++i)
            q[i] = cs * p[i] + ss * t[i];
    };
    point(sigma0);
    point(sigma0 - ellip_corr(p[2], q[2], std::sin(sigma0), std::cos(sigma0), sigma0));
    utl_vec_to_ll(q, to);
}

void nav_geo_offset(const utl_pos_sc *from, float distance, float bearing, utl_pos_sc *to) {
    const utl_pos_radf start = to_radf(*from);
    utl_pos_radf end{};
    nav_geo_offset_f(&start, distance, bearing, &end);
    utl_cnvt_run(UTL_CNVT_POS_F, to, &end, UTL_TO_INTERNAL);
}
