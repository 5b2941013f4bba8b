// Distance and bearing arithmetic on positions: flat at the mean latitude for short legs, on the
// great circle with the earth's flattening for long ones.
//
// Positions given in semicircles are worked on in double precision: at float precision the
// conversion alone moves a position by up to a metre, as much as a simulated step of a slow
// vehicle. The float-radian forms keep float arithmetic.

#include "NAV/nav.h"

#include "MDB/mdb_rgn.h"

#include <array>
#include <cmath>

namespace {

constexpr double kNavGeoRadius = 6378137.0;
constexpr double kInvRadius = 1.5678559e-7; // 1 / radius, as the navigation has always used it
constexpr double kFlattening = 0.0033528107;
constexpr double kFlatLimit = 111120.0; // one degree of latitude
constexpr double kFlatMin = 0.05;       // shorter flat vectors have no direction
constexpr double kNavGeoPi = 3.14159265358979323846;

template <class T> struct ll { T lat, lon; };
template <class T> struct vec2 { T east, north; };

template <class T> void unit_vector(const ll<T> &p, T v[3]) {
    const T c = std::cos(p.lat);
    v[0] = c * std::cos(p.lon);
    v[1] = c * std::sin(p.lon);
    v[2] = std::sin(p.lat);
}

template <class T> T nav_geo_dot(const T a[3], const T b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The local east and north unit vectors at a unit position vector.
template <class T> void local_axes(const T p[3], T e[3], T n[3]) {
    const T r = std::sqrt(T(1) - p[2] * p[2]);
    if (r < T(3.9e-6)) {
        e[0] = 1, e[1] = 0, e[2] = 0;
        n[0] = 0, n[1] = p[2], n[2] = 0;
        return;
    }
    e[0] = -p[1] / r, e[1] = p[0] / r, e[2] = 0;
    n[0] = -p[0] * p[2] / r, n[1] = -p[1] * p[2] / r, n[2] = r;
}

// The flattening correction of a great-circle arc between two unit vectors whose third
// components are s1 and s2.
template <class T> T ellip_corr(T s1, T s2, T sin_s, T cos_s, T sigma) {
    if (sin_s <= T(0.0029043553))
        return 0;
    const T p = (s1 + s2) * (s1 + s2) / (T(1) + cos_s);
    const T q = (s1 - s2) * (s1 - s2) / (T(1) - cos_s);
    return (T(3) * sin_s * (p - q) - sigma * (p + q)) * T(0.25) * T(kFlattening);
}

// Flat distance and unit direction from a to b.
template <class T> T flat_vec(const ll<T> &a, const ll<T> &b, vec2<T> *dir) {
    const T dlon = std::remainder(b.lon - a.lon, T(2 * kNavGeoPi));
    const T north = (b.lat - a.lat) * T(kNavGeoRadius);
    const T east = dlon * std::cos((a.lat + b.lat) * T(0.5)) * T(kNavGeoRadius);
    const T d = std::sqrt(east * east + north * north);
    *dir = d < T(kFlatMin) ? vec2<T>{0, 1} : vec2<T>{east / d, north / d};
    return d;
}

// Length of the leg from a to b and its directions at a and, when asked for, at b.
template <class T>
T leg_between(const ll<T> &a, const ll<T> &b, vec2<T> *start, vec2<T> *end = nullptr) {
    const T flat = flat_vec(a, b, start);
    if (end)
        *end = *start;
    if (flat <= T(kFlatLimit))
        return flat;
    T va[3], vb[3];
    unit_vector(a, va);
    unit_vector(b, vb);
    const T cross[3] = {va[1] * vb[2] - va[2] * vb[1], va[2] * vb[0] - va[0] * vb[2],
                        va[0] * vb[1] - va[1] * vb[0]};
    const T s = std::sqrt(nav_geo_dot(cross, cross));
    const T c = nav_geo_dot(va, vb);
    const T sigma = std::atan2(s, c);
    T e[3], n[3];
    local_axes(va, e, n);
    if (s > 0) {
        *start = vec2<T>{nav_geo_dot(vb, e) / s, nav_geo_dot(vb, n) / s};
        if (end) {
            T eb[3], nb[3];
            local_axes(vb, eb, nb);
            *end = vec2<T>{-nav_geo_dot(va, eb) / s, -nav_geo_dot(va, nb) / s};
        }
    }
    return (sigma + ellip_corr(va[2], vb[2], s, c, sigma)) * T(kNavGeoRadius);
}

template <class T> ll<T> offset(const ll<T> &from, T distance, T bearing) {
    T p[3], e[3], n[3], t[3], q[3];
    unit_vector(from, p);
    local_axes(p, e, n);
    const T sb = std::sin(bearing), cb = std::cos(bearing);
    for (int i = 0; i < 3; ++i)
        t[i] = sb * e[i] + cb * n[i];
    const T sigma0 = distance * T(kInvRadius);
    auto point = [&](T sigma) {
        const T cs = std::cos(sigma), ss = std::sin(sigma);
        for (int i = 0; i < 3; ++i)
            q[i] = cs * p[i] + ss * t[i];
    };
    point(sigma0);
    point(sigma0 - ellip_corr(p[2], q[2], std::sin(sigma0), std::cos(sigma0), sigma0));
    return {std::atan2(q[2], std::sqrt(q[0] * q[0] + q[1] * q[1])), std::atan2(q[1], q[0])};
}

ll<double> to_rad(const utl_pos_sc &p) {
    utl_pos_rad r{};
    utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
    return {r.lat, r.lon};
}

} // namespace

void nav_geo_dist(const utl_pos_sc *a, const utl_pos_sc *b, float *distance, float *bearing) {
    vec2<double> dir{};
    *distance = static_cast<float>(leg_between(to_rad(*a), to_rad(*b), &dir));
    if (bearing)
        *bearing = static_cast<float>(std::atan2(dir.east, dir.north));
}

void nav_geo_offset_f(const utl_pos_radf *from, float distance, float bearing, utl_pos_radf *to) {
    const ll<float> r = offset(ll<float>{from->lat, from->lon}, distance, bearing);
    *to = utl_pos_radf{r.lat, r.lon};
}

void nav_geo_offset(const utl_pos_sc *from, float distance, float bearing, utl_pos_sc *to) {
    const ll<double> r = offset(to_rad(*from), double{distance}, double{bearing});
    const utl_pos_rad rad{r.lat, r.lon};
    utl_cnvt_run(UTL_CNVT_POS, to, &rad, UTL_TO_INTERNAL);
}

void nav_geo_seg_proj(const utl_pos_radf *a, const utl_pos_radf *b, const utl_pos_radf *p,
                      nav_seg_proj *out) {
    using V = std::array<double, 3>;
    auto unit = [](const utl_pos_radf *q) {
        const double la = q->lat, lo = q->lon;
        return V{std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
    };
    auto cross = [](const V &x, const V &y) {
        return V{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    };
    auto nav_geo_dot = [](const V &x, const V &y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    auto norm = [&](const V &x) { return std::sqrt(nav_geo_dot(x, x)); };
    const V va = unit(a), vb = unit(b), vp = unit(p);
    V n = cross(va, vb);
    const double nn = norm(n);
    *out = nav_seg_proj{};
    if (nn < 1e-15) {
        // A and B coincide (or are antipodal): the segment is its start.
        const double d = std::atan2(norm(cross(vp, va)), nav_geo_dot(vp, va));
        out->state = 1;
        out->lat = a->lat;
        out->lon = a->lon;
        out->cross = static_cast<float>(d * NAV_EARTH_RADIUS);
        return;
    }
    for (double &c : n)
        c /= nn;
    const double pn = nav_geo_dot(vp, n);
    const double across = norm(cross(vp, n));
    out->cross = static_cast<float>(std::atan2(pn, across) * NAV_EARTH_RADIUS);
    V q = va;
    if (across >= 1.5678559e-8) {
        q = V{vp[0] - pn * n[0], vp[1] - pn * n[1], vp[2] - pn * n[2]};
        const double qn = norm(q);
        for (double &c : q)
            c /= qn;
    }
    out->state = nav_geo_dot(cross(q, va), n) > 0 ? 0 : nav_geo_dot(cross(q, vb), n) < 0 ? 2 : 1;
    out->lat = static_cast<float>(std::atan2(q[2], std::sqrt(q[0] * q[0] + q[1] * q[1])));
    out->lon = static_cast<float>(std::atan2(q[1], q[0]));
}

float nav_geo_flat_vec(const utl_pos_radf *a, const utl_pos_radf *b, nav_dir *dir) {
    vec2<float> d{};
    const float dist = flat_vec(ll<float>{a->lat, a->lon}, ll<float>{b->lat, b->lon}, &d);
    if (dir)
        *dir = nav_dir{d.east, d.north};
    return dist;
}

float nav_geo_leg(const utl_pos_radf *a, const utl_pos_radf *b, nav_dir *start, nav_dir *end) {
    vec2<float> s{}, e{};
    const float dist = leg_between(ll<float>{a->lat, a->lon}, ll<float>{b->lat, b->lon}, &s, &e);
    if (start)
        *start = nav_dir{s.east, s.north};
    if (end)
        *end = nav_dir{e.east, e.north};
    return dist;
}

void nav_geo_flat_dist_d(const utl_pos_sc *a, const utl_pos_sc *b, double *distance,
                         double *bearing) {
    const ll<double> ra = to_rad(*a), rb = to_rad(*b);
    const double dlon = std::remainder(rb.lon - ra.lon, 2 * kNavGeoPi);
    const double north = (rb.lat - ra.lat) * kNavGeoRadius;
    const double east = dlon * std::cos((ra.lat + rb.lat) * 0.5) * kNavGeoRadius;
    const double d = std::sqrt(east * east + north * north);
    *distance = d;
    if (bearing)
        *bearing = d < 0.005 ? 0.0 : std::atan2(east, north);
}

void nav_geo_sc_dist(const utl_pos_sc *a, const utl_pos_sc *b, std::uint32_t *distance,
                     std::int32_t *bearing) {
    *distance = mdb_dist_pts(a, b);
    if (!bearing)
        return;
    *bearing = 0;
    if (*distance <= 4)
        return;
    // Each latitude halved (toward zero) before adding, so the sum cannot overflow.
    const std::int32_t mean = a->lat / 2 + b->lat / 2;
    const mth_q31 k = mth_sc_cos(mean);
    const auto dlon = static_cast<std::int32_t>(static_cast<std::uint32_t>(b->lon) -
                                                static_cast<std::uint32_t>(a->lon));
    const auto dlat = static_cast<std::int32_t>(static_cast<std::uint32_t>(b->lat) -
                                                static_cast<std::uint32_t>(a->lat));
    const std::int32_t x = -mth_q31_mul(k, dlon);
    *bearing =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(mth_sc_atan2(x, dlat)) - 0x40000000u);
}
