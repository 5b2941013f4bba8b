// Astronomical arguments and node factors of one tide prediction period, and the constituent
// table that turns a constituent code into its speed, V + u and node factor.
//
// Yearly periods take the mean longitudes at 1 January 00:00 and the node factors and nodal angles
// of the moon's orbit after Schureman's manual of harmonic analysis and prediction of tides;
// monthly periods take the arguments at the 16th 00:00 of the month and the node factors from the
// satellite constituents of Foreman's tidal heights manual, with latitude-dependent ratios.

#include "ASTRO/tide_int.h"

#include <cmath>
#include <cstdint>

namespace {

// Builds the astronomical state of a period and gives, for one constituent, its speed in degrees
// per hour, its argument in degrees and its node factor. tide_basic_set has to run first: it
// branches on a->method, fills the longitudes and then the basic constituents in a->b.
// tide_constituent reads that state afterwards, either through a definition of the constituent's
// own or by adding up multiples of a->b. The method, and lat_sin for monthly periods, must be in
// the struct beforehand. A return of 0 means failure and may leave some results already written.
constexpr double kTideAstroRadToDeg = 57.295779513082195;
constexpr double kDegToBinary = 11930464.711111112; // 2^32 / 360
constexpr double kQ31 = 4.656612873077393e-10;      // 2^-31

// A small neighbour that modulates a main constituent. dp, dn and dp1 multiply p, N and p1; a
// ratio of 373 means 0.0373 of the main amplitude before the latitude factor.
struct Satellite {
    std::int8_t dp, dn, dp1, phase; // phase in hundredths of a cycle
    std::uint16_t ratio;            // x 1e-4
    std::uint8_t type;              // 0 plain, 1 and 2 latitude-dependent
};
struct SatelliteList {
    std::uint8_t code;
    Satellite s[10];
};

#include "ASTRO/tide_tables.inc"

const tide_def *code_def(unsigned code) {
    for (const CodeDef &d : kCodeDefs)
        if (d.code == code)
            return &d.def;
    return nullptr;
}

const Combination *code_combination(unsigned code) {
    for (const Combination &c : kCombinations)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Null means the constituent has no modulation, which tide_satellite_nodal answers with a factor
// of 1 and no added angle.
const SatelliteList *satellites(unsigned code) {
    for (const SatelliteList &l : kSatellites)
        if (l.code == code)
            return &l;
    return nullptr;
}

float atan2_deg(float y, float x) {
    return static_cast<float>(mth_atan2f(&y, &x) * kTideAstroRadToDeg);
}

utl_time tide_astro_program_time_of(const utl_date &d) {
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL);
    return t;
}

// cos I and sin I of the moon's orbit for the node longitude N.
void inclination(float N, float *cos_i, float *sin_i) {
    *cos_i = 0.91369784f - 0.035689585f * tide_cos_deg(N);
    *sin_i = std::sqrt(std::fmax(0.0f, 1.0f - *cos_i * *cos_i));
}

// Expects 1 January 00:00, because the middle of the year is found from the distance to the next 1
// January. The rates stay 0: tide_def_speed uses fixed speeds for yearly periods.
void astro_yearly(utl_time year_start, tide_astro *a) {
    a->T = a->s = a->h = a->p = a->p1 = a->N = 0;
    a->xi = a->nu = a->nu1 = a->nu2 = a->Q = a->R = a->p_mid = 0;
    a->rate_T = a->rate_s = a->rate_h = a->rate_p = a->rate_p1 = 0;

    const utl_date d = tide_date_of(year_start);
    const utl_time y2000 = tide_astro_program_time_of(utl_date{1, 1, 2000});
    const utl_time next =
        tide_astro_program_time_of(utl_date{1, 1, static_cast<std::uint16_t>(d.year + 1)});
    // Julian centuries of 36525 days since 1 January 2000 00:00; the factor is 1 / (36525 *
    // 86400). Both times become doubles before the subtraction, so a year before 2000 gives a
    // negative tc.
    const double tc =
        (static_cast<double>(year_start) - static_cast<double>(y2000)) * 3.168808781402895e-10;
    a->h = static_cast<float>(tide_wrap360_d(279.973 + 36000.769 * tc));
    a->s = static_cast<float>(tide_wrap360_d(211.744 + 481267.892 * tc));
    a->p = static_cast<float>(tide_wrap360_d(83.294 + 4069.032 * tc));
    a->p1 = static_cast<float>(tide_wrap360_d(282.94 + 1.719 * tc));
    // The factor is half of the one above, so tm is the middle of the year: a year of 365 days
    // adds 182.5. N and p_mid take this moment, while h, s, p and p1 belong to the start.
    const double tm = tc + static_cast<double>(next - year_start) * 1.5844043907014476e-10;
    a->N = static_cast<float>(tide_wrap360_d(125.069 - 1934.142 * tm));
    a->p_mid = static_cast<float>(tide_wrap360_d(83.294 + 4069.032 * tm));
    a->T = 180.0f;

    float cos_i = 0, sin_i = 0;
    inclination(a->N, &cos_i, &sin_i);
    const float sin_n = tide_sin_deg(a->N), cos_n = tide_cos_deg(a->N);
    const float sin_nu = 0.089676604f * sin_n / sin_i;
    const float cos_nu = std::sqrt(std::fmax(0.0f, 1.0f - sin_nu * sin_nu));
    a->xi = tide_wrap360(a->N - atan2_deg(0.39798099f * sin_n / sin_i,
                                          0.91739398f * sin_nu * sin_n + cos_nu * cos_n));
    a->nu = tide_wrap360(atan2_deg(sin_nu, cos_nu));
    const float k = 1.0045210f * sin_i * cos_i;
    a->nu1 = tide_wrap360(atan2_deg(k * sin_nu, k * cos_nu + 0.16809220337711397f));
    const float m = 0.5022605076428357f * sin_i * sin_i;
    a->nu2 = tide_wrap360(
        atan2_deg(m * tide_sin_deg(2 * a->nu), m * tide_cos_deg(2 * a->nu) + 0.03646061695524931f));
    const float P = tide_wrap360(a->p_mid - a->xi);
    float Q = tide_wrap360(atan2_deg(0.483f * tide_sin_deg(P), tide_cos_deg(P)));
    if ((P >= 90 && P <= 180 && (Q <= 89.9f || Q >= 180.1f)) ||
        (P >= 180 && P <= 270 && (Q <= 179.9f || Q >= 270.1f)))
        Q = tide_wrap360(Q + 180);
    a->Q = Q;
    a->R = tide_wrap360(
        atan2_deg(tide_sin_deg(2 * P), (1 + cos_i) / (1 - cos_i) / 6 - tide_cos_deg(2 * P)));
}

// Moves the given time to the 16th, so all days of one month get the same arguments. The angles xi
// to R stay 0 because tide_def_arg skips them for monthly periods and the satellites carry the
// modulation instead.
void astro_monthly(utl_time t, tide_astro *a) {
    a->T = a->s = a->h = a->p = a->p1 = a->N = 0;
    a->xi = a->nu = a->nu1 = a->nu2 = a->Q = a->R = a->p_mid = 0;

    utl_date d = tide_date_of(t);
    d.day = 16;
    const utl_date jan1{1, 1, d.year};
    const utl_date y1900{1, 1, 1900};
    // Days from noon of 31 December 1899. With 1 January as day 1, 16 January 1900 00:00 gives 0 +
    // 16 - 0.5 = 15.5.
    const double days = static_cast<double>(utl_cal_date_to_days(&jan1)) -
                        static_cast<double>(utl_cal_date_to_days(&y1900)) +
                        utl_cal_day_of_year(&d) - 0.5;
    const double d1 = days * 1e-4, d2 = d1 * d1, d3 = d2 * d1;
    a->h = static_cast<float>(tide_wrap360_d(279.696678 + 0.9856473354 * days + 2.267e-05 * d2));
    a->p1 = static_cast<float>(
        tide_wrap360_d(281.220833 + 4.70684e-05 * days + 3.39e-05 * d2 + 7e-08 * d3));
    a->s = static_cast<float>(
        tide_wrap360_d(270.434164 + 13.1763965268 * days - 8.5e-05 * d2 + 3.9e-08 * d3));
    a->p = static_cast<float>(
        tide_wrap360_d(334.329556 + 0.1114040803 * days - 0.0007739 * d2 - 2.6e-07 * d3));
    // N grows with time here but falls in astro_yearly: this is the node longitude with its sign
    // turned. The dn multipliers of the satellites are applied to this sign.
    a->N = static_cast<float>(
        tide_wrap360_d(-259.183275 + 0.0529539222 * days - 0.0001557 * d2 - 5e-08 * d3));
    a->T = 180.0f;
    a->rate_T = 360.0f;
    a->rate_h = static_cast<float>(0.9856473354 + 4.534e-13 * days);
    a->rate_p1 = static_cast<float>(4.70684e-05 + 6.78e-13 * days + 2.1e-19 * days * days);
    a->rate_s = static_cast<float>(13.1763965268 - 1.7e-12 * days + 1.17e-19 * days * days);
    a->rate_p = static_cast<float>(0.1114040803 - 1.5478e-11 * days - 7.8e-19 * days * days);
}

} // namespace

float tide_wrap360(float a) {
    if (!std::isfinite(a))
        return 0.0f;
    // Large values go through fmod first: the loop would take very many steps, and once 360 is
    // lost in the spacing of floats it would not end. 725 takes two steps, to 365 and then 5.
    if (std::fabs(a) > 1e6f)
        a = std::fmod(a, 360.0f);
    while (a >= 360.0f)
        a -= 360.0f;
    while (a < 0.0f)
        a += 360.0f;
    return a >= 360.0f ? 0.0f : a; // -tiny + 360 rounds to 360
}

float tide_wrap180(float a) {
    if (!std::isfinite(a))
        return 0.0f;
    if (std::fabs(a) > 1e6f)
        a = std::fmod(a, 360.0f);
    while (a >= 180.0f)
        a -= 360.0f;
    while (a < -180.0f)
        a += 360.0f;
    return a >= 180.0f ? -180.0f : a;
}

double tide_wrap360_d(double a) {
    if (!std::isfinite(a))
        return 0.0;
    const double m = std::fabs(a);
    const double whole = std::floor(m);
    const double r = std::fmod(whole, 360.0) + (m - whole);
    if (a >= 0)
        return r;
    return r == 0.0 ? 0.0 : 360.0 - r;
}

float tide_sin_deg(float degrees) {
    const auto b = static_cast<mth_binary_angle>(tide_wrap180(degrees) * kDegToBinary);
    return static_cast<float>(mth_sc_sin(b) * kQ31);
}

float tide_cos_deg(float degrees) {
    const auto b = static_cast<mth_binary_angle>(tide_wrap180(degrees) * kDegToBinary);
    return static_cast<float>(mth_sc_cos(b) * kQ31);
}

// Degrees per hour. Yearly multipliers of 2, -2 and 2 for T, s and h give 30 - 1.0980 + 0.0821 =
// 28.9841; monthly rates are per day, hence the division by 24.
float tide_def_speed(const tide_def *def, const tide_astro *a) {
    const std::int8_t *c = def->c;
    if (a->method == TIDE_MONTHLY)
        return (c[0] * a->rate_T + c[1] * a->rate_s + c[2] * a->rate_h + c[3] * a->rate_p +
                c[4] * a->rate_p1) *
               0.041666668f;
    constexpr double kSpeed[5] = {15.0, 0.5490165320556696, 0.04106863906000456,
                                  0.004641834360027379, 1.9609856262833678e-06};
    double v = 0;
    for (int i = 0; i < 5; ++i)
        v += c[i] * kSpeed[i];
    v += c[10] * kSpeed[3]; // Q moves with the perigee
    return static_cast<float>(v);
}

// c[5] is a fixed phase in hundredths of a cycle, so 25 adds 90 degrees.
float tide_def_arg(const tide_def *def, const tide_astro *a) {
    const std::int8_t *c = def->c;
    float v = c[0] * a->T + c[1] * a->s + c[2] * a->h + c[3] * a->p + c[4] * a->p1 + c[5] * 3.6f;
    if (a->method != TIDE_MONTHLY)
        v += c[6] * a->xi + c[7] * a->nu + c[8] * a->nu1 + c[9] * a->nu2 + c[10] * a->Q +
             c[11] * a->R;
    return tide_wrap360(v);
}

float tide_def_factor(const tide_def *def, const tide_astro *a) {
    // The 0 for an unknown formula is not a usable factor; callers test the formula number
    // themselves to tell a failure.
    if (def->formula > 13)
        return 0.0f;
    float cos_i = 0, sin_i = 0;
    inclination(a->N, &cos_i, &sin_i);
    const float sin2 = sin_i * sin_i;
    const float cos_half2 = (1 + cos_i) / 2; // cos^2(I/2)
    const float sin_half2 = (1 - cos_i) / 2;
    const float tan_half2 = (1 - cos_i) / (1 + cos_i);
    const float cos_2p = 2 * std::pow(tide_cos_deg(a->p_mid - a->xi), 2.0f) - 1;
    switch (def->formula) {
    case 0:
        return 1.0f;
    case 1:
        return (2.0f / 3.0f - sin2) * 1.9916352f;
    case 2:
        return sin2 * 6.3371353f;
    case 3:
        return sin_i * cos_half2 * 2.631579f;
    case 4:
        return sin_i * cos_i * 2.772387f;
    case 5:
        return sin_i * sin_half2 * 60.97561f;
    case 6:
        return cos_half2 * cos_half2 * 1.0924186f;
    case 7:
        return sin2 * 6.3897767f;
    case 8:
        return sin_i * cos_half2 * (1 - 10 * sin_half2 + 15 * sin_half2 * sin_half2) * 1.7027073f;
    case 9:
        return cos_half2 * cos_half2 * cos_half2 * 1.1418132f;
    case 10:
        return sin_i * cos_half2 * std::sqrt(std::fmax(0.0f, 1.435f * cos_2p + 2.31f)) / 0.38f;
    case 11:
        return cos_half2 * cos_half2 *
               std::sqrt(
                   std::fmax(0.0f, 1 - 12 * tan_half2 * cos_2p + 36 * tan_half2 * tan_half2)) /
               0.9154f;
    case 12: {
        const float sin_2i = 2 * sin_i * cos_i;
        return std::sqrt(
            std::fmax(0.0f, (0.6001f * tide_cos_deg(a->nu) + 0.8965f * sin_2i) * sin_2i + 0.1006f));
    }
    default: // 13
        return std::sqrt(std::fmax(
            0.0f, (2.7702f * tide_cos_deg(2 * a->nu) + 19.0444f * sin2) * sin2 + 0.0981f));
    }
}

// Adds the satellites as vectors to a main vector of length 1: the length of the sum becomes f and
// its angle is added to the argument, which is not wrapped again. One satellite of 0.1 at 90
// degrees gives f = sqrt(1.01), about 1.005, and 5.7 degrees. A return of 0 comes after speed and
// arg were already written.
int tide_satellite_nodal(const tide_astro *a, unsigned code, const tide_def *def, float *speed,
                         float *arg, float *f) {
    *speed = tide_def_speed(def, a);
    const float v = tide_def_arg(def, a);
    *arg = v;
    *f = 1.0f;
    const SatelliteList *list = satellites(code);
    if (!list)
        return 1; // no satellites: f = 1, u = 0
    float sum_a = 1.0f, sum_b = 0.0f;
    for (const Satellite &s : list->s) {
        if (s.ratio == 0)
            break;
        float factor = 1.0f;
        switch (s.type) {
        case 0:
            break;
        case 1:
            if (a->lat_sin == 0.0f)
                return 0;
            // The factor can turn negative, which shifts the satellite by half a cycle: a latitude
            // sine of 0.5 gives 0.36309 * -0.25 / 0.5, about -0.18.
            factor = 0.36309f * (1 - 5 * a->lat_sin * a->lat_sin) / a->lat_sin;
            break;
        case 2:
            factor = 2.5980799f * a->lat_sin;
            break;
        default:
            return 0;
        }
        const float angle = s.dp * a->p + s.dn * a->N + s.dp1 * a->p1 + s.phase * 0.01f * 360.0f;
        const float r = s.ratio * 1e-4f * factor;
        sum_a += r * tide_cos_deg(angle);
        sum_b += r * tide_sin_deg(angle);
    }
    *f = std::sqrt(sum_a * sum_a + sum_b * sum_b);
    *arg = v + atan2_deg(sum_b, sum_a);
    return 1;
}

int tide_basic_set(utl_time t, tide_astro *a) {
    // Position i means the same constituent here, in kBasicDefs and in a->b, so the three orders
    // have to change together. The code serves the satellite lookup; the multipliers come from
    // kBasicDefs.
    static constexpr std::uint8_t kMonthlyCodes[TIDE_BASIC_COUNT] = {5,  3,  29, 0,  1, 2,
                                                                     32, 34, 25, 10, 31};
    if (a->method == TIDE_MONTHLY) {
        astro_monthly(t, a);
    } else {
        const utl_date d = tide_date_of(t);
        astro_yearly(tide_astro_program_time_of(utl_date{1, 1, d.year}), a);
    }
    for (int i = 0; i < TIDE_BASIC_COUNT; ++i) {
        tide_basic &b = a->b[i];
        if (a->method == TIDE_MONTHLY) {
            if (!tide_satellite_nodal(a, kMonthlyCodes[i], &kBasicDefs[i], &b.speed, &b.arg, &b.f))
                return 0;
            continue;
        }
        b.f = tide_def_factor(&kBasicDefs[i], a);
        if (kBasicDefs[i].formula > 13)
            return 0;
        b.speed = tide_def_speed(&kBasicDefs[i], a);
        b.arg = tide_def_arg(&kBasicDefs[i], a);
    }
    return 1;
}

int tide_constituent(const tide_astro *a, unsigned code, float *speed, float *arg, float *f) {
    *speed = 0.0f;
    *arg = 0.0f;
    *f = 1.0f;
    // Three and a half times M2 is no whole multiple, so the loop below cannot form it. An M2
    // speed of 28.984 gives 101.444 degrees per hour.
    if (code == 175) {
        const tide_basic &m2 = a->b[TIDE_M2];
        *speed = 3.5f * m2.speed;
        *arg = tide_wrap360(3.5f * m2.arg);
        *f = std::pow(m2.f, 3.5f);
        return 1;
    }
    if (code > 200)
        return 0;
    if (const tide_def *def = code_def(code)) {
        if (a->method == TIDE_MONTHLY)
            return tide_satellite_nodal(a, code, def, speed, arg, f);
        if (def->formula > 13)
            return 0;
        *f = tide_def_factor(def, a);
        *speed = tide_def_speed(def, a);
        *arg = tide_def_arg(def, a);
        return 1;
    }
    const Combination *c = code_combination(code);
    if (!c)
        return 0;
    for (int i = 0; i < TIDE_BASIC_COUNT; ++i) {
        const int m = c->m[i];
        if (m == 0)
            continue;
        const tide_basic &b = a->b[i];
        *speed += m * b.speed;
        *arg += m * b.arg;
        // A negative multiple subtracts speed and argument but still multiplies the factor:
        // multiples 2 and -1 give 2 * v1 - v2 and f1 * f1 * f2.
        for (int k = 0; k < (m < 0 ? -m : m); ++k)
            *f *= b.f;
    }
    *arg = tide_wrap360(*arg);
    return 1;
}
