// The Sun: its place in the sky and its rise and set, in single precision with the low-precision
// solar formulas of the almanac, and where the local day begins.

#include "ASTRO/astro.h"

#include "PVT/pvt.h"
#include "SYS/sys.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr float kSunPi = 3.14159265f;
constexpr float kSunTwoPi = 6.28318531f;
constexpr double kTwoPiD = 6.283185307179586;
constexpr std::uint32_t kSunDay = 86400;
constexpr double kSunJ2000 = 3653.5; // 2000-01-01 12:00 in days since 1989-12-31 00:00
// Rise and set need a real horizon crossing: the product of these two cosines vanishes at polar
// day and night.
constexpr float kMinArc = 3.91963976653642e-06f;
constexpr float kRiseWidening = 204.0f;      // seconds of time: the Sun's upper limb and refraction
constexpr float kRadToTimeSec = 13750.9873f; // 86400 / 2 pi

float wrap_pi(float a) {
    return mth_wrap_pi_f(&a);
}

// Mean anomaly, mean longitude, ecliptic longitude and the obliquity's sine and cosine at n days
// from J2000.0.
struct SunCoords {
    float g, L, l;
    float sin_e, cos_e;
};

SunCoords sun_at(float n) {
    SunCoords c{};
    c.g = wrap_pi(0.0172019713f * n - 0.043144539f); // 357.528 + 0.9856003 n degrees
    c.L = wrap_pi(0.0172027927f * n - 1.3882348f);   // 280.460 + 0.9856474 n degrees
    c.l = c.L + (0.033423055f + 0.00069813168f * std::cos(c.g)) * std::sin(c.g);
    const float x = -6.981317007977333e-9f * n; // 23.439 - 0.0000004 n degrees, as an offset
    c.sin_e = 0.39777249f + x * 0.91748410f;
    c.cos_e = 0.91748410f - x * 0.39777249f;
    return c;
}

float right_ascension(const SunCoords &c) {
    return std::atan2(c.cos_e * std::sin(c.l), std::cos(c.l));
}

utl_pos_rad to_radians(const utl_pos_sc *pos) {
    utl_pos_rad p{};
    utl_cnvt_run(UTL_CNVT_POS, &p, pos, UTL_TO_DISPLAY);
    return p;
}

utl_time to_local(utl_time t) {
    utl_time local = t;
    utl_cnvt_run(UTL_CNVT_LOCAL, &local, &t, UTL_TO_DISPLAY);
    return local;
}

// Seconds of the local day of a UTC time, taken relative to 0h UT of the day z.
std::uint32_t local_seconds(std::int64_t t, utl_time z) {
    const std::int64_t rel = std::int64_t{to_local(static_cast<utl_time>(t))} - z;
    return static_cast<std::uint32_t>(((rel % kSunDay) + kSunDay) % kSunDay);
}

} // namespace

utl_time astro_local_midnight(utl_time t) {
    if (t == ASTRO_NO_TIME)
        return t;
    const std::uint8_t id = sys_set_get().cnvt[SYS_CNVT_TIME_OF_DAY];
    utl_time local = t;
    utl_cnvt_run(id, &local, &t, UTL_TO_DISPLAY);
    local -= local % kSunDay;
    utl_time back = local;
    utl_cnvt_run(id, &back, &local, UTL_TO_INTERNAL);
    return back;
}

void astro_sun_az_el(const utl_pos_sc *pos, utl_time t, float *azimuth, float *elevation) {
    *azimuth = *elevation = UTL_MISSING_FLOAT;
    const utl_pos_rad p = to_radians(pos);
    const std::uint32_t s = t % kSunDay; // UTC seconds of the day
    // The day number of the local date: at 23:30 local time east of Greenwich the Sun is placed
    // by the local date and the UTC seconds of the day.
    const float d0 = static_cast<float>(std::floor(to_local(t) / double{kSunDay}) - kSunJ2000);
    const float f = static_cast<float>(p.lon / kTwoPiD); // east longitude in turns

    // Local sidereal time in seconds.
    const float st = 24110.5f + 8640185.0f * (d0 * 2.7378508e-5f) + 86400.0f * f +
                     1.0027379f * static_cast<float>(s);
    const SunCoords c = sun_at(d0 + f);
    const float alpha = right_ascension(c);
    const float delta = std::asin(c.sin_e * std::sin(c.l));

    const auto hour_sec = static_cast<std::int32_t>(st - alpha * 13750.987f);
    const float h = static_cast<float>(hour_sec % static_cast<std::int32_t>(kSunDay)) *
                    (kSunTwoPi / static_cast<float>(kSunDay));
    const auto phi = static_cast<float>(p.lat);
    const float az =
        std::atan2(std::sin(h), std::sin(phi) * std::cos(h) - std::cos(phi) * std::tan(delta)) +
        kSunPi;
    float el =
        std::asin(std::cos(h) * std::cos(phi) * std::cos(delta) + std::sin(phi) * std::sin(delta));
    *azimuth = az;
    *elevation = mth_wrap_half_pi_f(&el);
}

void astro_sun_rise_set(const utl_pos_sc *pos, utl_time t, std::uint32_t *sunrise,
                        std::uint32_t *sunset) {
    utl_pos_rad p{};
    if (pos)
        p = to_radians(pos);
    else
        pvt_get_position(0, &p);
    const utl_time m = astro_local_midnight(t);
    const auto n = static_cast<float>(double(m / kSunDay) + p.lon / kTwoPiD - kSunJ2000);

    const SunCoords c = sun_at(n);
    const float alpha = right_ascension(c);
    const float sin_d = c.sin_e * std::sin(c.l);
    const float cos_d = std::sqrt(1.0f - sin_d * sin_d);
    const auto phi = static_cast<float>(p.lat);
    const float a = cos_d * std::cos(phi) - std::sin(phi) * sin_d; // cos(phi + delta)
    const float b = cos_d * std::cos(phi) + std::sin(phi) * sin_d; // cos(phi - delta)
    if (a <= kMinArc || b <= kMinArc) {
        *sunrise = *sunset = ASTRO_NO_SUN_TIME;
        return;
    }
    // Half the daylight arc: the Sun's centre on the horizon, widened to the rise and set
    // altitude of about -51 minutes of arc.
    const float half = 43200.0f * (1.0f - (2.0f / kSunPi) * std::atan(std::sqrt(a / b))) +
                       kRiseWidening / std::sqrt(a * b);
    // Noon from the equation of time and the longitude. The equation of time is small; taken
    // whole, the difference of the two angles jumps by a turn where they cross pi.
    const float q = (wrap_pi(alpha - c.L) - static_cast<float>(p.lon)) * kRadToTimeSec;

    const utl_time z = m - m % kSunDay; // 0h UT of the day of local midnight
    const std::int64_t rise = std::int64_t{z} + static_cast<std::int64_t>(43200.0f - half + q);
    const std::int64_t set = std::int64_t{z} + static_cast<std::int64_t>(half + q + 43200.0f);
    *sunrise = local_seconds(rise, z);
    *sunset = local_seconds(set, z);
}
