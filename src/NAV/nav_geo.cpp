// Geodesy of navigation that the map pages share: the position at a distance and bearing.

#include "NAV/nav.h"

#include <cmath>

namespace {

constexpr float kInvEarthRadius = 1.5678559e-7f; // 1 / R, R in metres

// Flattening correction of a great-circle angle sigma between unit vectors whose third
// components are s1 and s2.
float nav_geo_ellip_corr(float s1, float s2, float sin_s, float cos_s, float sigma) {
    if (sin_s <= 0.0029043553f)
        return 0.0f;
    const float p = (s1 + s2) * (s1 + s2) / (1.0f + cos_s);
    const float q = (s1 - s2) * (s1 - s2) / (1.0f - cos_s);
    return (3.0f * sin_s * (p - q) - sigma * (p + q)) * 0.25f * 0.0033528107f;
}

// Local east and north unit vectors at the unit vector v.
void east_north(const float v[3], float e[3], float n[3]) {
    const float r = std::sqrt(std::fmax(0.0f, 1.0f - v[2] * v[2]));
    if (r < 3.9e-6f) {
        e[0] = 1.0f, e[1] = 0.0f, e[2] = 0.0f;
        n[0] = 0.0f, n[1] = v[2], n[2] = 0.0f;
        return;
    }
    e[0] = -v[1] / r, e[1] = v[0] / r, e[2] = 0.0f;
    n[0] = -v[0] * v[2] / r, n[1] = -v[1] * v[2] / r, n[2] = r;
}

void nav_geo_offset_f(const utl_pos_radf *from, float distance, float bearing, utl_pos_radf *to) {
    float p[3], e[3], n[3], t[3], q[3];
    utl_vec_from_ll(from, p);
    east_north(p, e, n);
    const float sb = std::sin(bearing), cb = std::cos(bearing);
    for (int i = 0; i < 3; ++i)
        t[i] = sb * e[i] + cb * n[i];
    const float sigma0 = distance * kInvEarthRadius;
    float sigma = sigma0;
    for (int pass = 0; pass < 2; ++pass) {
        const float cs = std::cos(sigma), ss = std::sin(sigma);
        for (int i = 0; i < 3; ++i)
            q[i] = cs * p[i] + ss * t[i];
        if (pass == 0)
            sigma =
                sigma0 - nav_geo_ellip_corr(p[2], q[2], std::sin(sigma0), std::cos(sigma0), sigma0);
    }
    utl_vec_to_ll(q, to);
}

} // namespace

void nav_geo_offset(const utl_pos_sc *from, float distance, float bearing, utl_pos_sc *to) {
    utl_pos_radf f{}, t{};
    utl_cnvt_run(UTL_CNVT_POS_F, &f, from, UTL_TO_DISPLAY);
    nav_geo_offset_f(&f, distance, bearing, &t);
    utl_cnvt_run(UTL_CNVT_POS_F, to, &t, UTL_TO_INTERNAL);
}
