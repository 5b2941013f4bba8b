// Four-constituent tide stations: M2, S2, K1 and O1 with amplitudes in metres, two shallow-water
// terms tied to the semidiurnal tide, a mean level and optional corrections by month and by the
// age of the moon's phase. Each main constituent stands for its group of neighbours: the group's
// node factor and argument are the modulus and angle of a sum over the group, taken at 00:00 of
// three consecutive days and interpolated within the day.

#include "ASTRO/astro.h"
#include "ASTRO/tide_int.h"
#include "ASTRO/tide_io.h"
#include "UTL/utl_le.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Turns the record of a station into a water level and its rate of change at a given tide hour,
// counted from 00:00 of the date. tide_fixed_setup runs first and fills w->fixed with amplitudes,
// phases, corrections and the daily factors and angles; the corr bits record which corrections
// were loaded. tide_fixed_level and tide_fixed_rate then ask terms_at for the values at their hour
// and sum over the constituents. terms_at also reads w->day_start, which the setup does not touch.
constexpr double kDeg = 0.017453292519943295;
constexpr double kTideFixedRadToDeg = 57.295779513082195;

enum { kM2, kS2, kK1, kO1 };

double wrap360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

double wrap180(double a) {
    a = wrap360(a);
    return a >= 180.0 ? a - 360.0 : a;
}

// Modulus of (x, y) to three decimals, through the integer square root.
double modulus(double x, double y) {
    const double v = (x * x + y * y) * 1e6;
    // The cap lies just below 2^64, so the conversion stays defined; a NaN fails the comparison
    // and takes the cap too. (3, 4) becomes 25e6, then 5000, then 5.
    const auto q = static_cast<std::uint64_t>(v < 1.8e19 ? v : 1.8e19);
    return mth_isqrt64(static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(q >> 32)) / 1000.0;
}

struct Group {
    double x = 0, y = 0;
    void add(double ratio, double theta) {
        x += ratio * std::cos(theta * kDeg);
        y += ratio * std::sin(theta * kDeg);
    }
    void store(tide_fixed_day &day, int k) const {
        // The sign is turned because terms_at subtracts speed times hours from this angle: its
        // cosine then runs on the phase minus the argument.
        day.angle[k] = wrap360(-std::atan2(y, x) * kTideFixedRadToDeg);
        day.f[k] = modulus(x, y);
    }
};

// Y counts years since 1900; D counts days since 1 January of that year plus the leap days since
// 1901. Neighbours enter each group as vectors weighted by their share of the main amplitude.
void day_arguments(double Y, double D, tide_fixed_day &day) {
    const double s = wrap360(277.02 + 129.3848 * Y + 13.1764 * D);
    const double h = wrap360(280.19 - 0.2387 * Y + 0.9857 * D);
    const double p = wrap360(334.39 + 40.6625 * Y + 0.1114 * D);
    const double N = wrap180(259.16 - 19.3282 * Y - 0.053 * D);
    const double sn = std::sin(N * kDeg), cn = std::cos(N * kDeg);
    const double s2n = 2 * sn * cn, c2n = cn * cn - sn * sn;
    const double s3n = std::sin(3 * N * kDeg), c3n = std::cos(3 * N * kDeg);
    const double s2p = std::sin(2 * p * kDeg), c2p = std::cos(2 * p * kDeg);
    const double s2pn = s2p * cn - c2p * sn, c2pn = c2p * cn + s2p * sn;       // 2p - N
    const double s2p2n = s2p * c2n - c2p * s2n, c2p2n = c2p * c2n + s2p * s2n; // 2p - 2N

    const double f_m2 = 1.0004 - 0.0373 * cn + 0.0002 * c2n;
    const double u_m2 = -2.14 * sn;
    const double lx = 1 - 0.2505 * c2p - 0.1102 * c2pn - 0.0156 * c2p2n - 0.037 * cn;
    const double ly = -0.2505 * s2p - 0.1102 * s2pn - 0.0156 * s2p2n - 0.037 * sn;
    const double f_l2 = modulus(lx, ly);
    const double u_l2 = std::atan2(ly, lx) * kTideFixedRadToDeg;
    Group m2;
    m2.add(f_m2, 2 * h - 2 * s + u_m2);
    m2.add(0.02534 * f_m2, 2 * h - 4 * s + 2 * p + u_m2 + 30);
    m2.add(0.03636 * f_m2, 4 * h - 3 * s - p + u_m2 + 15);
    m2.add(0.03057 * f_m2, 4 * h - 4 * s + u_m2 + 30);
    m2.add(0.19146 * f_m2, 2 * h - 3 * s + p + u_m2 + 15);
    m2.add(0.00738 * f_m2, p - s + u_m2 + 180 - 15);
    m2.add(0.02827 * f_l2, 2 * h - s - p + u_l2 + 180 - 15);
    m2.store(day, kM2);

    const double f_k2 = 1.0241 + 0.2863 * cn + 0.0083 * c2n - 0.0015 * c3n;
    const double u_k2 = -17.74 * sn + 0.68 * s2n - 0.04 * s3n;
    Group s2;
    s2.add(1, 0);
    s2.add(0.05861, 282.9 - h);
    s2.add(0.27215 * f_k2, 2 * h + u_k2);
    s2.store(day, kS2);

    const double f_k1 = 1.006 + 0.115 * cn - 0.0088 * c2n + 0.0006 * c3n;
    const double u_k1 = -8.86 * sn + 0.68 * s2n - 0.07 * s3n;
    const double f_j1 = 1.0129 + 0.1676 * cn - 0.017 * c2n + 0.0016 * c3n;
    const double u_j1 = -12.94 * sn + 1.34 * s2n - 0.19 * s3n;
    Group k1;
    k1.add(f_k1, h + 90 + u_k1);
    k1.add(0.05591 * f_j1, s + h - p + 90 + u_j1);
    k1.add(0.33093, -h - 90);
    k1.add(0.01939, 282.9 - 2 * h - 90);
    k1.add(0.01424, 3 * h + 90);
    k1.store(day, kK1);

    const double f_o1 = 1.0089 + 0.1871 * cn - 0.0147 * c2n + 0.0014 * c3n;
    const double u_o1 = 10.8 * sn - 1.34 * s2n + 0.19 * s3n;
    Group o1;
    o1.add(f_o1, h - 2 * s - 90 + u_o1);
    o1.add(0.19146 * f_o1, h - 3 * s + p - 90 + u_o1);
    o1.add(0.03056 * f_o1, 3 * h - 4 * s - 90 + u_o1);
    o1.add(0.02534 * f_o1, h - 4 * s + 2 * p - 90 + u_o1);
    o1.add(0.03637 * f_o1, 3 * h - 3 * s - p - 90 + u_o1);
    o1.store(day, kO1);
}

void daily(tide_fixed &fx) {
    const utl_date &d = fx.date;
    int Y = d.year - 1900;
    // The quotient counts the leap days before this year. For 1 March 2024 it is 123 / 4 = 30, and
    // day 61 of the year gives D = 90.
    int D = (d.year - 1901) / 4 + utl_cal_day_of_year(&d) - 1;
    for (int i = 0; i < 3; ++i) {
        day_arguments(Y, D, fx.day[i]);
        if (d.month == 12 && d.day + i + 1 >= 32) {
            D = Y / 4;
            Y += 1;
        } else {
            D += 1;
        }
    }
}

float semicircles_to_degrees(std::uint32_t v) {
    float rad = 0;
    const auto s = static_cast<std::int32_t>(v);
    utl_cnvt_run(UTL_CNVT_ANG_F, &rad, &s, UTL_TO_INTERNAL);
    return tide_wrap360(static_cast<float>(rad * kTideFixedRadToDeg));
}

utl_time tide_fixed_program_time_of(const utl_date &d) {
    utl_time t = 0;
    utl_cnvt_run(UTL_CNVT_DATE, &t, &d, UTL_TO_INTERNAL);
    return t;
}

utl_date next_day(utl_date d) {
    if (d.day < utl_cal_days_in_month(&d)) {
        ++d.day;
        return d;
    }
    d.day = 1;
    if (++d.month > 12) {
        d.month = 1;
        ++d.year;
    }
    return d;
}

std::uint8_t month_after(std::uint8_t m, int k) {
    return static_cast<std::uint8_t>((m - 1 + k) % 12 + 1);
}

// Borrows both pointers; rec is a local array of tide_fixed_setup, so a Station must not outlive
// that call. read asks for four bytes, so value has to point to a float or another four-byte
// object.
struct Station {
    const tide_station_ref *ref;
    const std::uint8_t *rec;
    bool read(std::uint32_t id, std::uint8_t selector, std::uint8_t index, void *value) const {
        tide_corr_key key{selector, index, {0, 0}, rec};
        return tide_io_read_corr(ref, id, &key, value, 4);
    }
};

bool age_levels(const Station &st, tide_fixed &fx, std::int16_t offset, std::uint8_t age) {
    const utl_time t = tide_fixed_program_time_of(fx.date);
    std::uint32_t d = 0;
    std::uint8_t kind = 0;
    tide_moon_phase_near(t, offset, age, &d, &kind);
    auto dist = [&](std::int64_t dt) {
        std::uint32_t dd = 0;
        std::uint8_t kk = 0;
        tide_moon_phase_near(static_cast<utl_time>(t + dt), offset, age, &dd, &kk);
        return dd;
    };
    // The distances for the day before, the date and the two days after it. With d = 3 they are 2,
    // 3, 4, 5 for kind 1 and 4, 3, 2, 1 otherwise; from 8 up no level is read and the mean stays.
    std::uint32_t idx[4];
    if (d == 0) {
        idx[0] = 1, idx[1] = 0, idx[2] = 1, idx[3] = 2;
    } else if (d <= 6) {
        if (kind == 1)
            idx[0] = d - 1, idx[1] = d, idx[2] = d + 1, idx[3] = d + 2;
        else
            idx[0] = d + 1, idx[1] = d, idx[2] = d - 1, idx[3] = d == 1 ? d : d - 2;
    } else if (d == 7) {
        if (kind == 1)
            idx[0] = 6, idx[1] = 7, idx[2] = dist(86400), idx[3] = dist(172800);
        else
            idx[0] = dist(-86400), idx[1] = 7, idx[2] = 6, idx[3] = 5;
    } else {
        idx[0] = dist(-86400), idx[1] = 8, idx[2] = dist(86400), idx[3] = dist(172800);
    }
    for (int i = 0; i < 4; ++i) {
        fx.age_level[i] = fx.mean;
        if (idx[i] >= 8)
            continue;
        float v = 0;
        if (!st.read(TIDE_ATTR_AGE_LEVEL, 0, static_cast<std::uint8_t>(idx[i]), &v))
            return false;
        fx.age_level[i] = v;
    }
    return true;
}

// The monthly values that apply at tide hour t (hours from 00:00 of the date).
float monthly(const tide_fixed &fx, const float v[3], float t) {
    utl_date day = fx.date;
    int pair = 0;
    // The second pair applies just when the next day opens a new month; otherwise date and hour
    // are restored. The curve stays continuous: at the end of a 30-day month the fraction reaches
    // 30 / 30 on the first pair, and the new month starts at 0 on the second, both giving v[1].
    if (t >= 24.0f) {
        day = next_day(fx.date);
        t -= 24.0f;
        if (day.day == 1)
            pair = 1;
        else
            day = fx.date, t += 24.0f;
    }
    const float frac = (static_cast<float>(day.day) - 1 + t / 24.0f) /
                       static_cast<float>(utl_cal_days_in_month(&day));
    return v[pair] + (v[pair + 1] - v[pair]) * frac;
}

struct Terms {
    float mean;
    float amp[4], phase[4];
    double angle[4], f[4], speed[4], df[4];
};

void terms_at(tide_work *w, float t, Terms &out) {
    tide_fixed &fx = w->fixed;
    // The switch to the second pair of days waits until 24 hours after day_start, so one pair
    // serves that whole stretch. With day_start 6, hour 27 still uses the first pair.
    const bool later = t >= w->day_start + 24.0f;
    out.mean = fx.mean;
    if (fx.corr & 0x20) {
        const float *lv = fx.age_level + (later ? 1 : 0);
        float tt = later ? t - 24.0f : t;
        // The age levels hold at noon: hour 0 lies halfway between the day before and the date,
        // and both branches give lv[1] at hour 12.
        if (tt < 12.0f)
            out.mean = lv[0] + (lv[1] - lv[0]) * (tt + 12.0f) / 24.0f;
        else
            out.mean = lv[1] + (lv[2] - lv[1]) * (tt - 12.0f) / 24.0f;
    }
    for (int k = 0; k < 4; ++k) {
        out.amp[k] = fx.amp[k];
        out.phase[k] = fx.phase[k];
    }
    // This is added to the mean, so it has to follow the age levels, which replace it. The four
    // corrections below replace a phase or an amplitude.
    if (fx.corr & 0x10)
        out.mean += monthly(fx, fx.level_inc, t);
    if (fx.corr & 1)
        out.phase[kM2] = monthly(fx, fx.m2_phase, t);
    if (fx.corr & 2)
        out.phase[kS2] = monthly(fx, fx.s2_phase, t);
    if (fx.corr & 4)
        out.amp[kM2] = monthly(fx, fx.m2_amp, t);
    if (fx.corr & 8)
        out.amp[kS2] = monthly(fx, fx.s2_amp, t);
    const tide_fixed_day &a = fx.day[later ? 1 : 0];
    const tide_fixed_day &b = fx.day[later ? 2 : 1];
    const double tp = later ? t - 24.0 : t;
    for (int k = 0; k < 4; ++k) {
        const double delta = a.angle[k] - b.angle[k];
        // The two angles tell the daily advance up to whole turns; n adds the turns that bring it
        // to at least 600 degrees for the semidiurnal terms and 300 for the diurnal ones. For M2 a
        // delta of -24.4 gives n = 2, so 695.6 degrees a day or 28.98 an hour.
        const double n = std::ceil(((k <= kS2 ? 600.0 : 300.0) - delta) / 360.0);
        out.speed[k] = delta / 24.0 + 15.0 * n;
        out.angle[k] = (out.phase[k] + a.angle[k] - out.speed[k] * tp) * kDeg;
        out.df[k] = (b.f[k] - a.f[k]) / 24.0;
        out.f[k] = a.f[k] + out.df[k] * tp;
    }
}

double shallow(const tide_fixed &fx, const Terms &tm) {
    if (fx.amp[4] == 0.0f && fx.amp[5] == 0.0f)
        return 0.0;
    double x = 0, y = 0;
    for (int k = kM2; k <= kS2; ++k) {
        x += tm.amp[k] * tm.f[k] * std::cos(tm.angle[k]);
        y += tm.amp[k] * tm.f[k] * std::sin(tm.angle[k]);
    }
    // theta and r describe M2 and S2 as one wave; the terms follow its square at twice the angle
    // and its cube at three times. With r = 2 and an amplitude of 0.01 the first term reaches 0.04
    // metres.
    const double theta = std::atan2(y, x);
    const double r = modulus(x, y);
    double v = 0;
    if (fx.amp[4] != 0.0f)
        v += fx.amp[4] * r * r * std::cos(fx.phase[4] * kDeg + 2 * theta);
    if (fx.amp[5] != 0.0f)
        v += fx.amp[5] * r * r * r * std::cos(fx.phase[5] * kDeg + 3 * theta);
    return v;
}

} // namespace

void tide_moon_phase_near(utl_time t, std::int16_t offset, std::uint8_t age, std::uint32_t *d,
                          std::uint8_t *kind) {
    static constexpr int kKinds[4] = {ASTRO_NEXT_NEW, ASTRO_PREV_NEW, ASTRO_NEXT_FULL,
                                      ASTRO_PREV_FULL};
    *d = 0xFFFFFFFF;
    *kind = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t v = astro_moon_phase_date(t, kKinds[i], offset);
        const bool until = kKinds[i] == ASTRO_NEXT_NEW || kKinds[i] == ASTRO_NEXT_FULL;
        // With age 2, a phase 5 days ahead counts as 7 days away, and one 5 days ago as 3.
        const std::uint32_t dd =
            until ? (v + age) % 256
                  : static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(v) - age));
        if (dd < *d) {
            *d = dd;
            *kind = until ? 0 : 1;
        }
        if (*d == 0)
            break;
    }
}

int tide_fixed_setup(const tide_station_ref *station, tide_work *w, const utl_date *date) {
    tide_fixed &fx = w->fixed;
    fx = tide_fixed{};
    std::uint8_t rec[TIDE_FIXED_SIZE] = {};
    if (!tide_io_read(station, TIDE_ATTR_FIXED, rec, sizeof rec))
        return 0;
    const Station st{station, rec};
    fx.date = *date;
    fx.corr = 0;
    // Needs fx.date, and the age levels below need fx.mean as their fallback, so these steps keep
    // their order.
    daily(fx);

    const std::uint16_t flags = utl_le_u16(rec + 8);
    fx.mean = utl_le_u16(rec + 6) * ((flags & 0x0040) ? 0.001f : 0.01f);
    if (flags & 0x2000) {
        if (!age_levels(st, fx, static_cast<std::int16_t>(utl_le_u16(rec + 4)), rec[65] & 7))
            return 0;
        fx.corr |= 0x20;
    }
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t amp = utl_le_u32(rec + 36 + 4 * i);
        if (i < 4) {
            fx.amp[i] = amp * ((flags & 0x0100) ? 0.001f : 0.01f);
        } else if (flags & 0x1800) {
            fx.amp[i] = amp * 0.001f;
        } else {
            continue;
        }
        fx.phase[i] = semicircles_to_degrees(utl_le_u32(rec + 12 + 4 * i));
    }

    const std::uint8_t m = date->month;
    if (flags & 0x0400) {
        // Three months, because the prediction can run into the next month and interpolation there
        // needs the one after it: December reads 12, 1 and 2.
        for (int k = 0; k < 3; ++k)
            if (!st.read(TIDE_ATTR_MONTH_LEVEL, 0, month_after(m, k), &fx.level_inc[k]))
                return 0;
        fx.corr |= 0x10;
    }
    if (flags & 0x4000) {
        const std::uint8_t sel = rec[64];
        float *const phases[2] = {fx.m2_phase, fx.s2_phase};
        float *const amps[2] = {fx.m2_amp, fx.s2_amp};
        for (int c = 0; c < 4; ++c) {
            // Two bits each for M2 phase, S2 phase, M2 amplitude and S2 amplitude. 0x31 gives 1,
            // 0, 3, 0: M2 phase and M2 amplitude are read, the latter in thousandths, and corr
            // gains 1 and 4.
            const unsigned pair = (sel >> (2 * c)) & 3;
            if (!pair)
                continue;
            for (int k = 0; k < 3; ++k) {
                std::uint32_t v = 0;
                if (!st.read(TIDE_ATTR_SEASONAL, static_cast<std::uint8_t>(2 * c),
                             month_after(m, k), &v))
                    return 0;
                if (c < 2)
                    phases[c][k] = semicircles_to_degrees(v);
                else
                    amps[c - 2][k] = v * ((pair == 3 || (flags & 0x0100)) ? 0.001f : 0.01f);
            }
            fx.corr |= static_cast<std::uint8_t>(1 << c);
        }
    }
    for (int i = 0; i < 4; ++i)
        if (fx.amp[i] != 0.0f)
            return 1;
    // Monthly amplitudes replace the base ones, so a station whose base amplitudes are zero still
    // counts when one of these is not.
    for (int k = 0; k < 3; ++k)
        if (((fx.corr & 4) && fx.m2_amp[k] != 0.0f) || ((fx.corr & 8) && fx.s2_amp[k] != 0.0f))
            return 1;
    return 0;
}

float tide_fixed_level(tide_work *w, float t) {
    Terms tm{};
    terms_at(w, t, tm);
    double level = tm.mean;
    for (int k = 0; k < 4; ++k)
        level += tm.amp[k] * tm.f[k] * std::cos(tm.angle[k]);
    level += shallow(w->fixed, tm);
    return static_cast<float>(level);
}

float tide_fixed_rate(tide_work *w, float t) {
    Terms tm{};
    terms_at(w, t, tm);
    double rate = 0;
    // The angle falls by speed * kDeg per hour, so the derivative of the cosine brings a plus
    // sign. The result is in metres per hour; the drift of the mean level and of the monthly
    // values does not enter this sum.
    for (int k = 0; k < 4; ++k)
        rate += tm.amp[k] * (tm.df[k] * std::cos(tm.angle[k]) +
                             tm.f[k] * tm.speed[k] * kDeg * std::sin(tm.angle[k]));
    if (w->fixed.amp[4] != 0.0f || w->fixed.amp[5] != 0.0f) {
        // The shallow-water terms are differentiated numerically: the difference over one minute,
        // a sixtieth of an hour, is multiplied by 60.
        constexpr float kHalfMinute = 1.0f / 120.0f;
        Terms before{}, after{};
        terms_at(w, t - kHalfMinute, before);
        terms_at(w, t + kHalfMinute, after);
        rate += (shallow(w->fixed, after) - shallow(w->fixed, before)) * 60.0;
    }
    return static_cast<float>(rate);
}
