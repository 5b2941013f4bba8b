// The Moon's phase, the instants of new and full moons and the days to and since them, and the
// hunting and fishing forecast of a day built on the Moon's rise, set and phase.
//
// Phase instants: J. Meeus, Astronomical Algorithms, the method for the phases of the Moon (mean
// phase, the 24 periodic terms of new and full moons and the 14 planetary terms).

#include "ASTRO/astro.h"
#include "ASTRO/astro_int.h"
#include "SYS/sys.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace {

constexpr double kPhasePi = 3.1415926535898; // as the conversions to semicircles take it
constexpr double kPhaseDegToRad = 3.141592653589793 / 180.0;
constexpr std::int64_t kPhaseDay = 86400;
constexpr double kJdJ2000 = 2451545.0;

// Sine and cosine of an angle in radians through the fixed-point sine of binary angles. Radians
// of any size fold into the binary angle's turn.
double q31_sin(double radians) {
    mth_binary_angle a = 0;
    utl_cnvt_run(UTL_CNVT_ANG_TO_SEMI, &a, &radians, UTL_TO_INTERNAL);
    return mth_sc_sin(a) / 2147483648.0;
}
double q31_cos(double radians) {
    mth_binary_angle a = 0;
    utl_cnvt_run(UTL_CNVT_ANG_TO_SEMI, &a, &radians, UTL_TO_INTERNAL);
    return mth_sc_cos(a) / 2147483648.0;
}
double q31_sin_deg(double degrees) {
    return q31_sin(degrees * kPhaseDegToRad);
}

// The Sun's apparent longitude (radians, 0..2 pi) at T Julian centuries from J2000, by the
// low-accuracy solar theory.
double sun_apparent_longitude(double T) {
    double M = (357.52911 + 35999.05029 * T - 0.0001537 * T * T) * kPhaseDegToRad;
    M = mth_wrap_pi(&M);
    const double q = (1.914602 - 0.004817 * T - 0.000014 * T * T) * q31_sin(M) +
                     (0.019993 - 0.000101 * T) * q31_sin(2 * M) + 0.000289 * q31_sin(3 * M);
    const double true_longitude = 280.46646 + 36000.76983 * T + 0.0003032 * T * T + q;
    const double node = 125.04 - 1934.136 * T;
    double apparent = (true_longitude - 0.00569 - 0.00478 * q31_sin_deg(node)) * kPhaseDegToRad;
    astro_norm_2pi(&apparent);
    return apparent;
}

// A row of the periodic terms of the phase instants: amplitudes for new and full moons, the power
// of E and the multiples of M, M' and 2F.
struct PhaseTerm {
    double new_moon, full_moon;
    std::int8_t e, m, mp, f2;
};

// clang-format off
constexpr PhaseTerm kPhaseTerms[24] = {
    {-0.40720, -0.40614, 0, 0, 1,  0}, { 0.17241,  0.17302, 1, 1, 0,  0},
    { 0.01608,  0.01614, 0, 0, 2,  0}, { 0.01039,  0.01043, 0, 0, 0,  1},
    { 0.00739,  0.00734, 1,-1, 1,  0}, {-0.00514, -0.00515, 1, 1, 1,  0},
    { 0.00208,  0.00209, 2, 2, 0,  0}, {-0.00111, -0.00111, 0, 0, 1, -1},
    {-0.00057, -0.00057, 0, 0, 1,  1}, { 0.00056,  0.00056, 1, 1, 2,  0},
    {-0.00042, -0.00042, 0, 0, 3,  0}, { 0.00042,  0.00042, 1, 1, 0,  1},
    { 0.00038,  0.00038, 1, 1, 0, -1}, {-0.00024, -0.00024, 1,-1, 2,  0},
    {-0.00007, -0.00007, 0, 2, 1,  0}, { 0.00004,  0.00004, 0, 0, 2, -1},
    { 0.00004,  0.00004, 0, 3, 0,  0}, { 0.00003,  0.00003, 0, 1, 1, -1},
    { 0.00003,  0.00003, 0, 0, 2,  1}, {-0.00003, -0.00003, 0, 1, 1,  1},
    { 0.00003,  0.00003, 0,-1, 1,  1}, {-0.00002, -0.00002, 0,-1, 1, -1},
    {-0.00002, -0.00002, 0, 1, 3,  0}, { 0.00002,  0.00002, 0, 0, 4,  0},
};

// The planetary terms: argument constant + rate x k + t2 x T^2 degrees, amplitude in days.
struct PlanetaryTerm {
    double constant, rate, t2, amplitude;
};
constexpr PlanetaryTerm kPlanetaryTerms[14] = {
    {299.77,  0.107408, -0.009173, 0.000325}, {251.88,  0.016321, 0, 0.000165},
    {251.83, 26.651886,  0,        0.000164}, {349.42, 36.412478, 0, 0.000126},
    { 84.66, 18.206239,  0,        0.000110}, {141.74, 53.303771, 0, 0.000062},
    {207.14,  2.453732,  0,        0.000060}, {154.84,  7.306860, 0, 0.000056},
    { 34.52, 27.261239,  0,        0.000047}, {207.19,  0.121824, 0, 0.000042},
    {291.34,  1.844379,  0,        0.000040}, {161.72, 24.198154, 0, 0.000037},
    {239.56, 25.513099,  0,        0.000035}, {331.55,  3.592518, 0, 0.000023},
};
// clang-format on

using Time = std::optional<std::int64_t>;

Time local_of(utl_time utc) {
    if (utc == ASTRO_NO_TIME)
        return std::nullopt;
    utl_time local = utc;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &utc, UTL_TO_DISPLAY);
    return local;
}

// (x + y) / 2, none when either is none.
Time mid(Time x, Time y) {
    if (!x || !y)
        return std::nullopt;
    return (*x + *y) / 2;
}

// A local time of the day's start as UTC, by the conversion of the displayed times.
utl_time utc_of_local(utl_time local) {
    const std::uint8_t id = sys_set_get().cnvt[SYS_CNVT_TIME_OF_DAY];
    utl_time utc = local;
    utl_cnvt_run(id, &utc, &local, UTL_TO_INTERNAL);
    return utc;
}

} // namespace

namespace astro_detail {

astro_phase phase_of_elongation(double elongation) {
    astro_phase p{};
    p.sign = elongation > kPhasePi ? 1 : -1;
    const double wrapped = mth_wrap_pi(&elongation);
    p.cosine = static_cast<float>(q31_cos(wrapped));
    return p;
}

std::uint8_t rating_of(const astro_phase &p) {
    const float c = p.cosine;
    if (std::fabs(c) > 0.994f)
        return 0;
    if (std::fabs(c) > 0.9f)
        return 1;
    if (p.sign == 1 && c > -0.8f && c < -0.35f)
        return 3;
    return 2;
}

void best_times(std::int64_t day, const Transits &tr, std::uint32_t times[8]) {
    for (int i = 0; i < 8; ++i)
        times[i] = ASTRO_NO_TIME;
    // A major period centred on a transit of the day, else on the next day's one when it
    // already begins before midnight.
    auto major = [&](Time now, Time next) -> Time {
        if (now && *now % kPhaseDay > 4800)
            return *now % kPhaseDay - 4800;
        if (next && *next - 4800 < day + kPhaseDay)
            return ((*next - 4800) % kPhaseDay + kPhaseDay) % kPhaseDay;
        return std::nullopt;
    };
    Time a = major(tr.upper, tr.next_upper);
    Time b = major(tr.lower, tr.next_lower);
    if (!a || (b && *b < *a))
        std::swap(a, b);
    if (!a)
        return;
    Time minor1, minor2;
    if (b && *b <= 64140) {
        minor1 = *a + 22260;
        minor2 = *b + 22260;
    } else if (*a - 22260 < 0) {
        minor1 = *a + 22260;
    } else {
        minor1 = *a - 22260;
        minor2 = *a + 22260;
    }
    auto put = [&](int i, Time start, int length) {
        if (!start)
            return;
        times[i] = static_cast<std::uint32_t>(*start);
        times[i + 1] = static_cast<std::uint32_t>((*start + length) % kPhaseDay);
    };
    put(0, a, 7200);
    put(2, b, 7200);
    put(4, minor1, 3600);
    put(6, minor2, 3600);
}

} // namespace astro_detail

float astro_moon_phase(utl_time t, astro_phase *phase) {
    const double d = astro_day_number(t);
    double moon = 0, beta = 0;
    astro_moon_position(d, &moon, &beta);
    double elongation = moon - sun_apparent_longitude(d / 36525.0);
    astro_norm_2pi(&elongation);
    *phase = astro_detail::phase_of_elongation(elongation);
    return phase->cosine;
}

double astro_phase_jde(double k, int year) {
    const double T = k / 1236.85;
    const double T2 = T * T, T3 = T2 * T, T4 = T3 * T;
    const double mean =
        2451550.09766 + 29.530588861 * k + 0.00015437 * T2 - 0.00000015 * T3 + 0.00000000073 * T4;
    const double M = 2.5534 + 29.10535670 * k - 0.0000014 * T2 - 0.00000011 * T3;
    const double Mp =
        201.5643 + 385.81693528 * k + 0.0107582 * T2 + 0.00001238 * T3 - 0.000000058 * T4;
    const double F =
        160.7108 + 390.67050284 * k - 0.0016118 * T2 - 0.00000227 * T3 + 0.000000011 * T4;
    const double node = 124.7746 - 1.56375588 * k + 0.0020672 * T2 + 0.00000215 * T3;
    const double E = 1.0 - 0.002516 * T - 0.0000074 * T2;

    // New moons have whole k. The fraction of k tells them from full moons on both sides of
    // k = 0.
    const bool new_moon = k - std::floor(k) < 0.25;
    double jde = mean;
    for (const PhaseTerm &p : kPhaseTerms) {
        const double e = p.e == 0 ? 1.0 : p.e == 1 ? E : E * E;
        const double amplitude = new_moon ? p.new_moon : p.full_moon;
        jde += amplitude * e * q31_sin_deg(p.m * M + p.mp * Mp + p.f2 * 2 * F);
    }
    jde -= 0.00017 * q31_sin_deg(node);
    for (const PlanetaryTerm &p : kPlanetaryTerms)
        jde += p.amplitude * q31_sin_deg(p.constant + p.rate * k + p.t2 * T2);

    if (year <= 2100) {
        const double t = (year - 2000) / 100.0;
        const double delta_t = 102.0 + 102.0 * t + 25.3 * t * t + 0.37 * (year - 2100);
        jde -= delta_t / 86400.0;
    }
    return jde;
}

std::uint32_t astro_moon_phase_date(utl_time t, int kind, std::int16_t offset) {
    if (kind < ASTRO_NEXT_NEW || kind > ASTRO_PREV_FULL)
        return 0;
    const double jd = astro_day_number(t) + kJdJ2000;
    const std::int64_t shifted = std::int64_t{t} + 60 * std::int64_t{offset};
    utl_time at = shifted < 0            ? 0
                  : shifted > 0xFFFFFFFE ? 0xFFFFFFFE
                                         : static_cast<utl_time>(shifted);
    utl_date date{};
    utl_cnvt_run(UTL_CNVT_DATE, &date, &at, UTL_TO_DISPLAY);
    const double y =
        date.year + static_cast<double>(utl_cal_day_of_year(&date)) / utl_cal_days_in_year(&date);
    const double k0 = std::floor((y - 2000.0) * 12.3685);

    static constexpr double kFirst[4] = {0.0, 0.5, -1.0, -0.5};
    const double first = k0 + kFirst[kind], second = first + 1.0;
    // The midnight before the phase (Julian days begin at noon).
    auto day_start = [&](double k) {
        const double j = astro_phase_jde(k, date.year) - offset / 1440.0;
        const double f = std::floor(j);
        return j > f + 0.5 ? f + 0.5 : f - 0.5;
    };
    double days = 0;
    if (kind == ASTRO_NEXT_NEW || kind == ASTRO_NEXT_FULL) {
        const double da = day_start(first) - jd, db = day_start(second) - jd;
        days = da >= 0 ? da : db;
    } else {
        const double da = jd - day_start(first), db = jd - day_start(second);
        days = db > 0 ? db : da;
    }
    // Both candidates on the wrong side cannot happen for times of the program's range; were it
    // so, no days is the nearest whole answer.
    return days > 0 ? static_cast<std::uint32_t>(days) : 0;
}

std::uint8_t utl_hunt_fish_rating(utl_time local) {
    astro_phase p{};
    astro_moon_phase(utc_of_local(local), &p);
    return astro_detail::rating_of(p);
}

void utl_hunt_fish_times(const utl_pos_sc *pos, utl_time day_start, std::uint32_t times[8]) {
    const std::int64_t D = day_start;
    // Moonrise and moonset (local) of the day, the next day and the previous day.
    auto rise_set = [&](std::int64_t local_day, Time *rise, Time *set) {
        *rise = *set = std::nullopt;
        if (local_day < 0 || local_day > 0xFFFFFFFE)
            return;
        utl_time r = ASTRO_NO_TIME, s = ASTRO_NO_TIME;
        astro_moon_rise_set(pos, utc_of_local(static_cast<utl_time>(local_day)), &r, &s);
        *rise = local_of(r);
        *set = local_of(s);
    };
    Time R0, S0, R1, S1, Rm, Sm;
    rise_set(D, &R0, &S0);
    rise_set(D + kPhaseDay, &R1, &S1);
    rise_set(D - kPhaseDay, &Rm, &Sm);

    auto none_before = [&](Time x, std::int64_t limit) { return x && *x < limit ? Time{} : x; };
    auto none_after = [&](Time x, std::int64_t limit) { return x && *x > limit ? Time{} : x; };

    // The middle of the Moon's time above the horizon (upper transit) or below it (lower
    // transit), from the events of the three days; `up` and `down` are rise and set for the
    // upper transit and set and rise for the lower one.
    auto transit = [&](Time up0, Time down0, Time up_prev, Time down_next) -> Time {
        if (!up0)
            return none_before(mid(up_prev, down0), D);
        if (!down0)
            return none_after(mid(up0, down_next), D + kPhaseDay);
        if (*up0 < *down0)
            return mid(up0, down0);
        const Time t = mid(up0, down_next);
        if (t && *t <= D + kPhaseDay)
            return t;
        return none_before(mid(up_prev, down0), D);
    };
    astro_detail::Transits tr;
    tr.upper = transit(R0, S0, Rm, S1);
    tr.lower = transit(S0, R0, Sm, R1);
    if (S1) {
        tr.next_upper = (!R1 || *S1 <= *R1) ? none_before(mid(R0, S1), D + kPhaseDay) : mid(R1, S1);
    }
    if (R1) {
        tr.next_lower = none_before((S1 && *S1 < *R1) ? mid(S1, R1) : mid(S0, R1), D + kPhaseDay);
    }
    astro_detail::best_times(D, tr, times);
}
