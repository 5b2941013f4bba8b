// The Moon: its place by the low-precision lunar theory, sidereal time, horizontal coordinates and
// the search for moonrise and moonset.
//
// Lunar theory: J. Meeus, Astronomical Formulae for Calculators (mean elements referred to 1900
// January 0.5 and the periodic terms of Brown's theory as tabulated there), kept to the 30
// longitude terms of at least 0.002396 degrees and the 30 latitude terms of at least 0.000833
// degrees.

#include "ASTRO/astro.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

constexpr double kMoonPi = 3.141592653589793;
constexpr double kMoonTwoPi = 6.283185307179586;
constexpr double kMoonDegToRad = kMoonPi / 180.0;
constexpr std::int64_t kMoonDay = 86400;
constexpr double kMoonJ2000 = 3653.5; // 2000-01-01 12:00 in days since 1989-12-31 00:00
constexpr double kSecToRad = 7.272205216643056e-5;     // seconds of time to radians
constexpr double kSiderealRate = 7.292115855300821e-5; // sidereal radians per UT second
constexpr double kSiderealToSec = 13713.440934225348;  // sidereal radians to seconds of time
constexpr std::int64_t kLastTime = 0xFFFFFFFE;         // the last program time that is one

double deg_sin(double degrees) {
    return std::sin(degrees * kMoonDegToRad);
}

// Degrees of a mean element: the fraction of its revolutions since the epoch, plus its value at
// the epoch and the secular terms.
double mean_element(double epoch, double revs_per_day, double days, double t2, double t3,
                    double tc) {
    const double revs = revs_per_day * days;
    return (revs - std::floor(revs)) * 360.0 + epoch + t2 * tc * tc + t3 * tc * tc * tc;
}

// A periodic term: amplitude (degrees) x E^e x sin(d D + m M + n M' + f F).
struct Term {
    double amplitude;
    std::int8_t e, d, m, n, f;
};

// clang-format off
// Longitude: the 30 terms of at least 0.002396 degrees. E enters wherever M does (once per
// multiple).
constexpr Term kLongitude[] = {
    { 6.288750, 0, 0,  0,  1,  0}, { 1.274018, 0, 2,  0, -1,  0}, { 0.658309, 0, 2,  0,  0,  0},
    { 0.213616, 0, 0,  0,  2,  0}, {-0.185596, 1, 0,  1,  0,  0}, {-0.114336, 0, 0,  0,  0,  2},
    { 0.058793, 0, 2,  0, -2,  0}, { 0.057212, 1, 2, -1, -1,  0}, { 0.053320, 0, 2,  0,  1,  0},
    { 0.045874, 1, 2, -1,  0,  0}, { 0.041024, 1, 0, -1,  1,  0}, {-0.034718, 0, 1,  0,  0,  0},
    {-0.030465, 1, 0,  1,  1,  0}, { 0.015326, 0, 2,  0,  0, -2}, {-0.012528, 0, 0,  0,  1,  2},
    {-0.010980, 0, 0,  0, -1,  2}, { 0.010674, 0, 4,  0, -1,  0}, { 0.010034, 0, 0,  0,  3,  0},
    { 0.008548, 0, 4,  0, -2,  0}, {-0.007910, 1, 2,  1, -1,  0}, {-0.006783, 1, 2,  1,  0,  0},
    { 0.005162, 0,-1,  0,  1,  0}, { 0.005000, 1, 1,  1,  0,  0}, { 0.004049, 1, 2, -1,  1,  0},
    { 0.003996, 0, 2,  0,  2,  0}, { 0.003862, 0, 4,  0,  0,  0}, { 0.003665, 0, 2,  0, -3,  0},
    { 0.002695, 1, 0, -1,  2,  0}, { 0.002602, 0,-2,  0,  1, -2}, { 0.002396, 1, 2, -1, -2,  0},
};
// Latitude: the 30 terms of at least 0.000833 degrees.
constexpr Term kLatitude[] = {
    { 5.128189, 0, 0,  0,  0,  1}, { 0.280606, 0, 0,  0,  1,  1}, { 0.277693, 0, 0,  0,  1, -1},
    { 0.173238, 0, 2,  0,  0, -1}, { 0.055413, 0, 2,  0, -1,  1}, { 0.046272, 0, 2,  0, -1, -1},
    { 0.032573, 0, 2,  0,  0,  1}, { 0.017198, 0, 0,  0,  2,  1}, { 0.009267, 0, 2,  0,  1, -1},
    { 0.008823, 0, 0,  0,  2, -1}, { 0.008247, 1, 2, -1,  0, -1}, { 0.004323, 0, 2,  0, -2, -1},
    { 0.004200, 0, 2,  0,  1,  1}, { 0.003372, 1,-2, -1,  0,  1}, { 0.002472, 1, 2, -1, -1,  1},
    { 0.002222, 1, 2, -1,  0,  1}, { 0.002072, 1, 2, -1, -1, -1}, { 0.001877, 1, 0, -1,  1,  1},
    { 0.001828, 0, 4,  0, -1, -1}, {-0.001803, 1, 0,  1,  0,  1}, {-0.001750, 0, 0,  0,  0,  3},
    { 0.001570, 1, 0, -1,  1, -1}, {-0.001487, 0, 1,  0,  0,  1}, {-0.001481, 1, 0,  1,  1,  1},
    { 0.001417, 1, 0, -1, -1,  1}, { 0.001350, 1, 0, -1,  0,  1}, { 0.001330, 0,-1,  0,  0,  1},
    { 0.001106, 0, 0,  0,  3,  1}, { 0.001020, 0, 4,  0,  0, -1}, { 0.000833, 0, 4,  0, -1,  1},
};
// clang-format on

template <std::size_t N>
double series(const Term (&terms)[N], double D, double M, double Mp, double F, double E) {
    double sum = 0;
    for (const Term &t : terms) {
        const double arg = t.d * D + t.m * M + t.n * Mp + t.f * F;
        const double e = t.e == 0 ? 1.0 : t.e == 1 ? E : E * E;
        sum += t.amplitude * e * deg_sin(arg);
    }
    return sum;
}

// A program time of int64 arithmetic, when it is one.
std::optional<utl_time> program_time(std::int64_t t) {
    if (t < 0 || t > kLastTime)
        return std::nullopt;
    return static_cast<utl_time>(t);
}

// Horizontal coordinates: azimuth from north through east and elevation, from the hour angle,
// declination and latitude.
void horizontal(double H, double delta, double phi, double *az, double *el) {
    *az = std::atan2(std::sin(H), std::sin(phi) * std::cos(H) - std::cos(phi) * std::tan(delta)) +
          kMoonPi;
    *el =
        std::asin(std::cos(H) * std::cos(phi) * std::cos(delta) + std::sin(phi) * std::sin(delta));
}

void moon_equatorial(double d, double *alpha, double *delta) {
    double lambda = 0, beta = 0;
    astro_moon_position(d, &lambda, &beta);
    astro_ecl_to_equ(d, lambda, beta, alpha, delta);
}

} // namespace

double astro_day_number(utl_time t) {
    return t / 86400.0 - kMoonJ2000;
}

int astro_norm_2pi(double *angle) {
    const double turns = std::floor(*angle / kMoonTwoPi);
    if (!(std::fabs(turns) < 2147483648.0)) {
        *angle = 0;
        return 0;
    }
    double a = *angle - turns * kMoonTwoPi;
    if (a < 0)
        a += kMoonTwoPi;
    if (a >= kMoonTwoPi)
        a -= kMoonTwoPi;
    *angle = a;
    return 1;
}

void astro_moon_position(double d, double *longitude, double *latitude) {
    const double D1900 = d + 36525.0; // days from 1900 January 0.5
    const double T = D1900 / 36525.0;

    double Lp = mean_element(270.434164, 0.03660110147508504, D1900, -0.001133, 0.0000019, T);
    double M = mean_element(358.475833, 0.0027377785240207627, D1900, -0.000150, -0.0000033, T);
    double Mp = mean_element(296.104608, 0.03629164569502507, D1900, 0.009192, 0.0000144, T);
    double D = mean_element(350.737486, 0.03386319219153473, D1900, -0.001436, 0.0000019, T);
    double F = mean_element(11.250889, 0.036748195688121134, D1900, -0.003211, -0.0000003, T);
    const double node_revs = 0.00014709422766069893 * D1900;
    const double node = 259.183275 - (node_revs - std::floor(node_revs)) * 360.0 +
                        0.002078 * T * T + 0.0000022 * T * T * T;

    // Additive terms.
    const double a = deg_sin(51.2 + 20.2 * T);
    const double b = 0.003964 * deg_sin(346.560 + 132.870 * T - 0.0091731 * T * T);
    const double sn = deg_sin(node);
    Lp += 0.000233 * a + b + 0.001964 * sn;
    M -= 0.001778 * a;
    Mp += 0.000817 * a + b + 0.002541 * sn;
    D += 0.002011 * a + b + 0.001964 * sn;
    F += b - 0.024691 * sn - 0.004328 * deg_sin(node + 275.05 - 2.30 * T);

    const double E = 1.0 - 0.002495 * T - 0.00000752 * T * T;
    const double lambda = Lp + series(kLongitude, D, M, Mp, F, E);
    const double w1 = 0.0004664 * std::cos(node * kMoonDegToRad);
    const double w2 = 0.0000754 * std::cos((node + 275.05 - 2.30 * T) * kMoonDegToRad);
    const double beta = series(kLatitude, D, M, Mp, F, E) * (1.0 - w1 - w2);

    double lon = lambda * kMoonDegToRad;
    astro_norm_2pi(&lon);
    *longitude = lon;
    *latitude = beta * kMoonDegToRad;
}

void astro_ecl_to_equ(double d, double longitude, double latitude, double *right_ascension,
                      double *declination) {
    // The obliquity 23.439 - 0.0000004 d degrees, as an offset x from 23.439 degrees.
    const double x = -6.981317007977333e-9 * d;
    const double sin_e = 0.39777249 + x * 0.91748410;
    const double cos_e = 0.91748410 - x * 0.39777249;
    double alpha =
        std::atan2(std::sin(longitude) * cos_e - std::tan(latitude) * sin_e, std::cos(longitude));
    if (alpha < 0)
        alpha += kMoonTwoPi;
    *right_ascension = alpha;
    *declination =
        std::asin(std::sin(longitude) * std::cos(latitude) * sin_e + std::sin(latitude) * cos_e);
}

double astro_sidereal_0h(const utl_pos_rad *pos, utl_time t) {
    const utl_time s0 = t - t % kMoonDay;
    const double T0 = (s0 / 86400.0 - kMoonJ2000) / 36525.0;
    double theta = (24110.54841 + 8640184.812866 * T0) * kSecToRad + pos->lon;
    astro_norm_2pi(&theta);
    return theta;
}

double astro_sidereal(const utl_pos_rad *pos, utl_time t) {
    double theta = astro_sidereal_0h(pos, t) + static_cast<double>(t % kMoonDay) * kSiderealRate;
    astro_norm_2pi(&theta);
    return theta;
}

void astro_moon_az_el(const utl_pos_sc *pos, utl_time t, float *azimuth, float *elevation) {
    *azimuth = *elevation = UTL_MISSING_FLOAT;
    utl_pos_rad p{};
    utl_cnvt_run(UTL_CNVT_POS, &p, pos, UTL_TO_DISPLAY);
    double alpha = 0, delta = 0;
    moon_equatorial(astro_day_number(t), &alpha, &delta);
    double az = 0, el = 0;
    horizontal(astro_sidereal(&p, t) - alpha, delta, p.lat, &az, &el);
    if (!std::isfinite(az) || !std::isfinite(el))
        return;
    *azimuth = static_cast<float>(az);
    *elevation = static_cast<float>(el);
}

utl_time astro_moon_event(const utl_pos_rad *pos, utl_time start, int event) {
    const double tan_phi = std::tan(pos->lat);
    std::int64_t t = start;
    for (int count = 1;; ++count) {
        const auto ut = program_time(t);
        if (!ut)
            return ASTRO_NO_TIME;
        const double theta = astro_sidereal(pos, *ut);
        const double theta0 = astro_sidereal_0h(pos, *ut);
        std::int64_t s = t - t % kMoonDay;
        double alpha = 0, delta = 0;
        moon_equatorial(astro_day_number(*ut), &alpha, &delta);

        // The Moon's centre on the horizon; beyond +-1 it stays up (or down) all day.
        const double x = tan_phi * std::tan(delta);
        if (!(x <= 1.0 && x >= -1.0))
            return ASTRO_NO_TIME;
        const double h0 = std::acos(-x);
        double target = event == ASTRO_MOON_RISE ? alpha - h0 : alpha + h0;
        if (!astro_norm_2pi(&target))
            return ASTRO_NO_TIME;

        // The UT day in which the sidereal angle reaches the target.
        if (theta >= theta0 && target < theta0)
            s -= kMoonDay;
        else if (theta < theta0 && target > theta0)
            s += kMoonDay;
        if (theta < 1.0 && target > kMoonTwoPi - 1.0 && (kMoonTwoPi - target) + theta < 1.0)
            s -= kMoonDay;
        else if (theta > kMoonTwoPi - 1.0 && target < 1.0 && (kMoonTwoPi - theta) + target < 1.0)
            s += kMoonDay;

        double since_0h = target - theta0;
        if (!astro_norm_2pi(&since_0h))
            return ASTRO_NO_TIME;
        const std::int64_t next = s + static_cast<std::int64_t>(since_0h * kSiderealToSec);
        const std::int64_t step = next > t ? next - t : t - next;
        if ((count <= 4 && step < 121) || (count > 4 && step < 601)) {
            const std::int64_t rounded = next + 30 - (((next + 30) % 60) + 60) % 60;
            const auto result = program_time(rounded);
            return result ? *result : ASTRO_NO_TIME;
        }
        if (count >= 10)
            return ASTRO_NO_TIME;
        t = next;
    }
}

void astro_moon_rise_set(const utl_pos_sc *pos, utl_time t, utl_time *moonrise, utl_time *moonset) {
    *moonrise = *moonset = ASTRO_NO_TIME;
    const utl_time midnight = astro_local_midnight(t);
    if (midnight == ASTRO_NO_TIME)
        return;
    utl_pos_rad p{};
    utl_cnvt_run(UTL_CNVT_POS, &p, pos, UTL_TO_DISPLAY);
    const std::int64_t m = midnight;
    // An event searched from a start that is no program time is none.
    auto search = [&](std::int64_t from, int event) -> std::int64_t {
        const auto start = program_time(from);
        return start ? astro_moon_event(&p, *start, event) : std::int64_t{ASTRO_NO_TIME};
    };
    for (int event : {ASTRO_MOON_RISE, ASTRO_MOON_SET}) {
        std::int64_t e = search(m + 43200, event);
        if (e != ASTRO_NO_TIME) {
            if (e < m) {
                e = search(m + kMoonDay, event);
                if (e < m)
                    e = search(m + 129600, event);
            } else if (e >= m + kMoonDay) {
                e = search(m, event);
                if (e >= m + kMoonDay)
                    e = search(m - 43200, event);
            }
        }
        const utl_time result =
            e >= m && e < m + kMoonDay ? static_cast<utl_time>(e) : ASTRO_NO_TIME;
        (event == ASTRO_MOON_RISE ? *moonrise : *moonset) = result;
    }
}
