// The Moon's place, rise and set against libnova (its ELP lunar theory and mean sidereal time),
// the instants of new and full moons, the phase dates and the hunting and fishing times.

#include "ASTRO/astro.h"
#include "ASTRO/astro_int.h"
#include "SYS/sys.h"
#include "UTL/utl.h"
#include "support/when_where.h"

#include <libnova/lunar.h>
#include <libnova/precession.h>
#include <libnova/sidereal_time.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tessel::test::degrees;
using tessel::test::program_time;

constexpr double kMoonPi = 3.141592653589793;
constexpr double kDeg = kMoonPi / 180;
constexpr double kMoonJdProgramEpoch = 2447891.5; // 1989-12-31 00:00 UTC

double jd(double t) {
    return kMoonJdProgramEpoch + t / 86400.0;
}

// The difference of two angles in degrees, folded into -180..180.
double angle_diff(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

// libnova's Moon (ELP theory) on the equator of the date. libnova gives it on the ecliptic of
// J2000.0; the program's theory works on the equinox of the date, so it is precessed.
ln_equ_posn reference_equ(double t) {
    constexpr double kJ2000 = 2451545.0;
    ln_lnlat_posn ecl{};
    ln_get_lunar_ecl_coords(jd(t), &ecl, 0);
    ln_equ_posn j2000{}, date{};
    ln_get_equ_from_ecl(&ecl, kJ2000, &j2000);
    ln_get_equ_prec2(&j2000, kJ2000, jd(t), &date);
    return date;
}
ln_lnlat_posn reference_ecl(double t) {
    ln_equ_posn equ = reference_equ(t);
    ln_lnlat_posn ecl{};
    ln_get_ecl_from_equ(&equ, jd(t), &ecl);
    return ecl;
}

// libnova's equatorial Moon tabulated every three hours over 2024 (and a few days around it) and
// interpolated between (four-point Lagrange; the Moon's path bends far too little for that to
// matter): crossing searches need it at tens of thousands of instants.
class RefTable {
public:
    RefTable() {
        double last_ra = 0;
        for (int i = 0; i < kCount; ++i) {
            ln_equ_posn e = reference_equ(start() + i * kStep);
            while (e.ra - last_ra > 180)
                e.ra -= 360; // unwrapped, so that the interpolation runs through 0 h
            while (e.ra - last_ra < -180)
                e.ra += 360;
            last_ra = e.ra;
            ra_.push_back(e.ra);
            dec_.push_back(e.dec);
        }
    }
    static double start() { return program_time(2023, 12, 25, 0); }
    static double end() { return start() + (kCount - 3) * kStep; }
    ln_equ_posn at(double t) const {
        const double x = (t - start()) / kStep;
        const int i = std::clamp(static_cast<int>(x) - 1, 0, kCount - 4);
        const double u = x - i;
        ln_equ_posn e{};
        for (int k = 0; k < 4; ++k) {
            double w = 1;
            for (int m = 0; m < 4; ++m) {
                if (m != k)
                    w *= (u - m) / (k - m);
            }
            e.ra += w * ra_[i + k];
            e.dec += w * dec_[i + k];
        }
        return e;
    }

private:
    static constexpr double kStep = 3 * 3600;
    static constexpr int kCount = 380 * 8;
    std::vector<double> ra_, dec_;
};

const RefTable &ref_table() {
    static const RefTable table;
    return table;
}

// The Moon's geocentric altitude and hour angle (degrees) by libnova: its equatorial place and
// mean sidereal time, no parallax and no refraction.
struct RefSky {
    double alt, hour_angle;
};
RefSky reference_sky(double t, double lat, double lon) {
    const ln_equ_posn equ = ref_table().at(t);
    const double lst = ln_get_mean_sidereal_time(jd(t)) * 15.0 + lon;
    const double h = angle_diff(lst, equ.ra);
    const double sin_alt = std::sin(lat * kDeg) * std::sin(equ.dec * kDeg) +
                           std::cos(lat * kDeg) * std::cos(equ.dec * kDeg) * std::cos(h * kDeg);
    return {std::asin(sin_alt) / kDeg, h};
}

// The instants in [from, to) at which f(t) crosses zero upwards and downwards, found by stepping
// ten minutes and bisecting to a second.
struct Crossings {
    std::vector<double> up, down;
};
template <class F> Crossings crossings(double from, double to, F f) {
    Crossings out;
    double a = from, fa = f(a);
    for (double b = from + 600; a < to; a = b, b += 600) {
        const double fb = f(b);
        const bool up = fa < 0 && fb >= 0, down = fa >= 0 && fb < 0;
        if (up || down) {
            double lo = a, hi = b;
            while (hi - lo > 1) {
                const double m = (lo + hi) / 2;
                ((f(m) >= 0) == up ? hi : lo) = m;
            }
            (up ? out.up : out.down).push_back(lo);
        }
        fa = fb;
    }
    return out;
}

// The distance from t to the nearest of the instants.
double nearest(const std::vector<double> &instants, double t) {
    double best = 1e12;
    for (double x : instants)
        best = std::min(best, std::fabs(x - t));
    return best;
}

class Moon : public ::testing::Test {
protected:
    void SetUp() override { saved_ = sys_set_get(); }
    void TearDown() override { sys_set_put(saved_); }
    static void zone(int hours_east) {
        sys_settings set = sys_set_get();
        set.tz_offset = hours_east * 3600;
        set.dst_mode = SYS_DST_NEVER;
        set.cnvt[SYS_CNVT_TIME_OF_DAY] = UTL_CNVT_LOCAL;
        sys_set_put(set);
    }
    sys_settings saved_{};
};

TEST_F(Moon, PositionSiderealTimeAndSkyAgreeWithTheReference) {
    const utl_time first = program_time(1990, 1, 1, 0), last = program_time(2100, 1, 1, 0);
    const double places[][2] = {{0, 0}, {45, 7.5}, {-60, -70}, {70, 25}, {-33.9, 151.2}};
    double worst_lon = 0, worst_lat = 0;
    for (int i = 0; i < 2000; ++i) {
        // Spread over the range, with a varying time of day.
        const utl_time t = first + static_cast<utl_time>((last - first) / 2000.0 * (i + 0.37));
        SCOPED_TRACE("t = " + std::to_string(t));
        double lon = 0, lat = 0;
        astro_moon_position(astro_day_number(t), &lon, &lat);
        const ln_lnlat_posn ref = reference_ecl(t);
        const double dlon = angle_diff(lon / kDeg, ref.lng), dlat = lat / kDeg - ref.lat;
        worst_lon = std::max(worst_lon, std::fabs(dlon));
        worst_lat = std::max(worst_lat, std::fabs(dlat));
        EXPECT_NEAR(dlon, 0, 0.05) << "longitude";
        EXPECT_NEAR(dlat, 0, 0.02) << "latitude";
        EXPECT_GE(lon, 0);
        EXPECT_LT(lon, 2 * kMoonPi);

        // Mean sidereal time at Greenwich, in seconds of time.
        const utl_pos_rad greenwich{0, 0};
        const double ours = astro_sidereal(&greenwich, t) / (2 * kMoonPi) * 86400.0;
        const double theirs = ln_get_mean_sidereal_time(jd(t)) * 3600.0;
        EXPECT_NEAR(angle_diff(ours / 240.0, theirs / 240.0) * 240.0, 0, 0.2) << "sidereal";

        // Azimuth and elevation: libnova's place and sidereal time turned by the same formulas.
        const double *p = places[i % 5];
        const utl_pos_sc here = degrees(p[0], p[1]);
        float az = 0, el = 0;
        astro_moon_az_el(&here, t, &az, &el);
        double ra = 0, dec = 0;
        astro_ecl_to_equ(astro_day_number(t), ref.lng * kDeg, ref.lat * kDeg, &ra, &dec);
        const double h = (ln_get_mean_sidereal_time(jd(t)) * 15.0 + p[1]) * kDeg - ra;
        const double phi = p[0] * kDeg;
        const double ref_az =
            (std::atan2(std::sin(h), std::sin(phi) * std::cos(h) - std::cos(phi) * std::tan(dec)) +
             kMoonPi) /
            kDeg;
        const double ref_el =
            std::asin(std::cos(h) * std::cos(phi) * std::cos(dec) + std::sin(phi) * std::sin(dec)) /
            kDeg;
        EXPECT_NEAR(el / kDeg, ref_el, 0.1) << "elevation";
        if (ref_el < 80) {
            EXPECT_NEAR(angle_diff(az / kDeg, ref_az), 0, 0.1) << "azimuth";
        }
    }
    RecordProperty("worst_longitude_deg", std::to_string(worst_lon));
    RecordProperty("worst_latitude_deg", std::to_string(worst_lat));
}

TEST_F(Moon, RiseAndSetNearTheReferenceCrossings) {
    struct Place {
        const char *name;
        double lat, lon;
        int zone;
        double tolerance; // seconds
    };
    // At 70 N the Moon's path meets the horizon at a shallow angle on many days: a 0.05 degree
    // error of the series in declination moves such a crossing by many minutes, and grazing
    // risings come and go with it. Those places get a wider tolerance, and only crossings at
    // which the reference climbs fast enough to bound the time are compared there.
    // Elsewhere two minutes hold for nearly every event. The search stops once its estimate moves
    // by less than 121 s, but from its fifth round on already below 601 s: the few events that
    // settle that late (about one in two hundred) may lie up to five minutes off.
    const Place places[] = {
        {"equator", 0.0, 10.0, 1, 120},
        {"45 N", 45.0, -93.0, -6, 120},
        {"60 S", -60.0, -45.0, -3, 120},
        {"70 N", 70.0, 25.0, 2, 600},
    };
    for (const Place &pl : places) {
        zone(pl.zone);
        const utl_pos_sc here = degrees(pl.lat, pl.lon);
        auto alt = [&](double t) { return reference_sky(t, pl.lat, pl.lon).alt; };
        const double first = program_time(2024, 1, 1, 0) - pl.zone * 3600;
        const Crossings ref = crossings(first - 86400, first + 367 * 86400.0, alt);
        int days_without_rise = 0, days_without_set = 0, compared = 0, late = 0;
        for (int day = 0; day < 365; ++day) {
            const double midnight = first + day * 86400.0;
            SCOPED_TRACE(std::string(pl.name) + " day " + std::to_string(day));
            utl_time rise = 0, set = 0;
            astro_moon_rise_set(&here, static_cast<utl_time>(midnight) + 3600, &rise, &set);
            for (int event = 0; event < 2; ++event) {
                const utl_time ours = event == 0 ? rise : set;
                const std::vector<double> &theirs = event == 0 ? ref.up : ref.down;
                const char *what = event == 0 ? "rise" : "set";
                if (ours == ASTRO_NO_TIME) {
                    (event == 0 ? days_without_rise : days_without_set)++;
                    // None that day: the reference has none either, away from the day's ends.
                    for (double r : theirs) {
                        if (pl.tolerance == 120 && r > midnight + 120 && r < midnight + 86400 - 120)
                            ADD_FAILURE() << what << " missed at " << r - midnight;
                    }
                    continue;
                }
                EXPECT_EQ(ours % 60, 0u) << "whole minutes";
                EXPECT_GE(ours, midnight);
                EXPECT_LT(ours, midnight + 86400);
                if (pl.tolerance > 120) {
                    // Only where the Moon crosses the horizon steeply enough to bound the time.
                    const double slope = std::fabs(alt(ours + 300.0) - alt(ours - 300.0)) / 600.0;
                    if (slope * pl.tolerance < 0.1)
                        continue;
                }
                ++compared;
                const double off = nearest(theirs, ours);
                if (off > pl.tolerance)
                    ++late;
                EXPECT_LE(off, std::max(pl.tolerance, 300.0)) << what << " at " << ours;
            }
        }
        EXPECT_GE(days_without_rise, 6) << pl.name << ": about one day a month has no moonrise";
        EXPECT_GE(days_without_set, 6) << pl.name;
        EXPECT_GT(compared, 300) << pl.name;
        EXPECT_LE(late * 100, compared) << pl.name << ": events beyond the tolerance";
    }
}

TEST_F(Moon, TheEndsOfTheTimeRangeAndThePolesGiveMarkers) {
    zone(0);
    const utl_pos_sc pole = degrees(90, 0), south_pole = degrees(-90, 0);
    const utl_pos_sc here = degrees(45, 7);
    for (utl_time t : {utl_time{0}, utl_time{60}, utl_time{0xFFFFFFFE}, utl_time{0xFFFFFFFF}}) {
        SCOPED_TRACE(t);
        for (const utl_pos_sc *p : {&pole, &south_pole, &here}) {
            utl_time rise = 0, set = 0;
            astro_moon_rise_set(p, t, &rise, &set);
            for (utl_time e : {rise, set}) {
                if (e != ASTRO_NO_TIME) {
                    EXPECT_EQ(e % 60, 0u);
                }
            }
            float az = 0, el = 0;
            astro_moon_az_el(p, t, &az, &el);
            EXPECT_TRUE(az == UTL_MISSING_FLOAT || (az >= 0 && az <= 2 * kMoonPi));
            EXPECT_TRUE(el == UTL_MISSING_FLOAT || std::fabs(el) <= kMoonPi / 2);
        }
    }
    // At the poles the Moon stays up or down for days: no event at all.
    const utl_pos_rad north{kMoonPi / 2, 0};
    EXPECT_EQ(astro_moon_event(&north, program_time(2024, 5, 1, 0), ASTRO_MOON_RISE),
              ASTRO_NO_TIME);
    // No event can be searched beyond the last program time.
    const utl_pos_rad mid{45 * kDeg, 0};
    EXPECT_EQ(astro_moon_event(&mid, 0xFFFFFFF0, ASTRO_MOON_SET) % 60, 0u);
}

TEST(MoonAngles, NormTwoPi) {
    const struct {
        double in;
        int ok;
        double out;
    } cases[] = {
        {-0.5, 1, 2 * kMoonPi - 0.5}, {1e12, 0, 0},  {0, 1, 0},   {2 * kMoonPi, 1, 0},
        {7.0, 1, 7.0 - 2 * kMoonPi},  {-1e12, 0, 0}, {NAN, 0, 0},
    };
    for (const auto &c : cases) {
        double a = c.in;
        EXPECT_EQ(astro_norm_2pi(&a), c.ok) << c.in;
        EXPECT_NEAR(a, c.out, 1e-12) << c.in;
    }
}

TEST(MoonPhase, TheRecordOfAnElongation) {
    const struct {
        double elongation;
        float cosine;
        int sign;
    } cases[] = {
        {0, 1.0f, -1},
        {kMoonPi, -1.0f, -1}, // 180 degrees is not above pi: waxing
        {kMoonPi + 0.01, -0.99995f, 1},
        {kMoonPi / 2, 0.0f, -1},
        {3 * kMoonPi / 2, 0.0f, 1},
    };
    for (const auto &c : cases) {
        const astro_phase p = astro_detail::phase_of_elongation(c.elongation);
        EXPECT_NEAR(p.cosine, c.cosine, 1e-5) << c.elongation;
        EXPECT_EQ(p.sign, c.sign) << c.elongation;
    }
}

TEST(MoonPhase, RatingThresholds) {
    const struct {
        float cosine;
        int sign;
        int rating;
    } cases[] = {
        {0.995f, -1, 0}, {-0.995f, 1, 0}, {0.95f, 1, 1},  {-0.95f, -1, 1},
        {-0.5f, 1, 3},   {-0.5f, -1, 2},  {-0.85f, 1, 2}, {0.5f, 1, 2},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(astro_detail::rating_of(astro_phase{c.cosine, c.sign}), c.rating)
            << c.cosine << " sign " << c.sign;
    }
}

TEST_F(Moon, ThePhaseFollowsTheReference) {
    zone(0);
    // libnova's phase angle: 0 full, 180 new; our cosine is -1 at full and 1 at new.
    for (int i = 0; i < 200; ++i) {
        const utl_time t = program_time(1995, 1, 1, 0) + static_cast<utl_time>(i) * 313717;
        astro_phase p{};
        const float c = astro_moon_phase(t, &p);
        EXPECT_EQ(c, p.cosine);
        const double ref = -std::cos(ln_get_lunar_phase(jd(t)) * kDeg);
        EXPECT_NEAR(c, ref, 0.01) << t;
        // Waning: the Moon's longitude runs more than half a turn ahead of the Sun's.
        const double ahead = std::sin(ln_get_lunar_bright_limb(jd(t)) * kDeg);
        if (std::fabs(c) < 0.99) {
            EXPECT_EQ(p.sign, ahead > 0 ? 1 : -1) << t;
        }
    }
}

// The program time of a Julian day (universal time).
utl_time time_of_jd(double j) {
    return static_cast<utl_time>(std::llround((j - kMoonJdProgramEpoch) * 86400.0));
}

// libnova's elongation of the Moon from the Sun in ecliptic longitude (degrees, 0 at new moon) at
// a Julian day of dynamical time; both bodies as libnova gives them, on one ecliptic.
double reference_elongation(double jde) {
    ln_lnlat_posn moon{}, sun{};
    ln_get_lunar_ecl_coords(jde, &moon, 0);
    ln_get_solar_ecl_coords(jde, &sun);
    return angle_diff(moon.lng, sun.lng);
}

TEST(MoonPhase, PublishedNewMoonOf1977) {
    // New moon of 1977 February 18, k = -283: JDE 2443192.65118 (dynamical time).
    const double t = (1977 - 2000) / 100.0;
    const double delta_t = 102 + 102 * t + 25.3 * t * t + 0.37 * (1977 - 2100);
    EXPECT_NEAR(astro_phase_jde(-283, 1977) + delta_t / 86400, 2443192.65118, 1e-5);
    // Half a lunation before it, k = -283.5 is the full moon: the Moon stands opposite the Sun.
    const double full = astro_phase_jde(-283.5, 1977) + delta_t / 86400;
    EXPECT_NEAR(angle_diff(reference_elongation(full), 180), 0, 0.03);
}

TEST_F(Moon, PhaseInstantsAreWhereTheReferenceHasNewAndFullMoons) {
    // From 1990 to 2100, at each instant (plus the method's own Delta T) libnova's elongation is
    // 0 or 180 degrees within two minutes of the Moon's motion relative to the Sun.
    for (double k = -124; k < 1240; k += 6.5) {
        const int year = 2000 + static_cast<int>(std::floor(k / 12.3685));
        double delta_t = 0;
        if (year <= 2100) {
            const double t = (year - 2000) / 100.0;
            delta_t = 102 + 102 * t + 25.3 * t * t + 0.37 * (year - 2100);
        }
        const double jde = astro_phase_jde(k, year) + delta_t / 86400;
        const bool is_new = k == std::floor(k);
        const double off = angle_diff(reference_elongation(jde), is_new ? 0 : 180);
        const double per_minute =
            angle_diff(reference_elongation(jde + 1 / 24.0), reference_elongation(jde)) / 60;
        EXPECT_LE(std::fabs(off / per_minute), 2.0) << "minutes off at k = " << k;
    }
}

// The rows of one array of moon.json (the reference of another library, written by make assets):
// each row a bracketed list of numbers on its own line.
std::vector<std::vector<double>> reference_rows(const std::string &array) {
    std::ifstream in(std::string(TESSEL_SOURCE_DIR) + "/tests/data/astro/moon.json");
    std::vector<std::vector<double>> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("\"" + array + "\": [") != std::string::npos) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        const auto open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos)
            break;
        std::vector<double> row;
        std::istringstream fields(line.substr(open + 1, close - open - 1));
        for (std::string f; std::getline(fields, f, ',');)
            row.push_back(std::stod(f));
        rows.push_back(row);
    }
    return rows;
}

TEST(MoonReference, PositionsAndPhaseInstants) {
    // Days since J2000.0 (UT) to program time.
    auto program = [](double days) { return (days + 3653.5) * 86400.0; };
    const auto moon = reference_rows("moon");
    ASSERT_EQ(moon.size(), 400u);
    for (const auto &r : moon) {
        // The reference is at universal time; the theory's day number runs in dynamical time, so
        // it is taken Delta T later (the phase method's Delta T).
        const double year = 2000 + r[0] / 365.25, c = (year - 2000) / 100;
        const double delta_t = 102 + 102 * c + 25.3 * c * c + 0.37 * (year - 2100);
        double lon = 0, lat = 0;
        astro_moon_position(astro_day_number(static_cast<utl_time>(program(r[0]) + delta_t)), &lon,
                            &lat);
        EXPECT_NEAR(angle_diff(lon / kDeg, r[1]), 0, 0.05) << "longitude at " << r[0];
        EXPECT_NEAR(lat / kDeg, r[2], 0.02) << "latitude at " << r[0];
    }
    const auto phases = reference_rows("phases");
    ASSERT_GT(phases.size(), 2700u);
    for (const auto &r : phases) {
        // The lunation number of the instant: whole for new moons, a half more for full ones.
        const double k = std::round((r[0] - 5.09766) / 29.530588861 - r[1] / 2) + r[1] / 2;
        utl_date date{};
        const auto t = static_cast<utl_time>(program(r[0]));
        utl_cnvt_run(UTL_CNVT_DATE, &date, &t, UTL_TO_DISPLAY);
        const double ours = astro_phase_jde(k, date.year) - 2451545.0;
        EXPECT_NEAR((ours - r[0]) * 1440, 0, 2.0) << "minutes off at k = " << k;
    }
}

TEST_F(Moon, PhaseDates) {
    zone(0);
    // A full moon in the morning or early afternoon (UTC) and a new moon, and their days.
    utl_time full = 0;
    for (double k = 300.5; full == 0 && k < 340; k += 1) {
        const utl_time t = time_of_jd(astro_phase_jde(k, 2024));
        if (t % 86400 >= 2 * 3600 && t % 86400 <= 18 * 3600)
            full = t;
    }
    ASSERT_NE(full, 0u);
    const utl_time full_day = full - full % 86400;
    const utl_time new_moon = time_of_jd(astro_phase_jde(301, 2024));
    const utl_time new_day = new_moon - new_moon % 86400;

    // The full moon earlier today, now 20:00: its day began 20 hours ago.
    const utl_time evening = full_day + 20 * 3600;
    EXPECT_EQ(astro_moon_phase_date(evening, ASTRO_PREV_FULL, 0), 0u);
    const std::uint32_t next = astro_moon_phase_date(evening, ASTRO_NEXT_FULL, 0);
    EXPECT_TRUE(next == 28 || next == 29) << next;
    // The new moon tomorrow in the small hours, now 20:00 the day before: four hours or so to
    // the start of its day.
    const utl_time eve = new_day - 4 * 3600;
    EXPECT_EQ(astro_moon_phase_date(eve, ASTRO_NEXT_NEW, 0), 0u);
    EXPECT_EQ(astro_moon_phase_date(eve - 2 * 86400, ASTRO_NEXT_NEW, 0), 2u);
    // Since the new moon: its day began a day before the next midnight's.
    EXPECT_EQ(astro_moon_phase_date(new_day + 86400 + 3600, ASTRO_PREV_NEW, 0), 1u);
    EXPECT_EQ(astro_moon_phase_date(new_day + 10 * 86400 + 3600, ASTRO_PREV_NEW, 0), 10u);
    // Across the lunation estimate: every day of a year the four answers stay within a month.
    for (utl_time t = program_time(1990, 1, 1, 43200); t < program_time(1991, 1, 1, 0);
         t += 86400) {
        for (int kind = 0; kind < 4; ++kind)
            EXPECT_LE(astro_moon_phase_date(t, kind, 0), 29u) << t << " kind " << kind;
    }
}

TEST_F(Moon, MajorPeriodsCentreOnTheReferenceTransits) {
    const struct {
        double lat, lon;
        int zone;
    } places[] = {{45.0, -93.0, -6}, {-33.9, 151.2, 10}, {0.0, 10.0, 1}};
    for (const auto &pl : places) {
        zone(pl.zone);
        const utl_pos_sc here = degrees(pl.lat, pl.lon);
        auto sin_h = [&](double t) {
            return std::sin(reference_sky(t, pl.lat, pl.lon).hour_angle * kDeg);
        };
        const utl_time first = program_time(2024, 3, 1, 0);
        // Upper transits (the hour angle passes 0) and lower ones (it passes 180 degrees).
        const Crossings ref = crossings(first - 2 * 86400.0, first + 63 * 86400.0, sin_h);
        std::vector<double> transits = ref.up;
        transits.insert(transits.end(), ref.down.begin(), ref.down.end());
        int majors = 0;
        for (int day = 0; day < 60; ++day) {
            const utl_time local_day = first + day * 86400;
            SCOPED_TRACE("zone " + std::to_string(pl.zone) + " day " + std::to_string(day));
            std::uint32_t times[8];
            utl_hunt_fish_times(&here, local_day, times);
            for (int i : {0, 2}) {
                if (times[i] == ASTRO_NO_TIME)
                    continue;
                ++majors;
                EXPECT_LT(times[i], 86400u);
                EXPECT_EQ(times[i + 1], (times[i] + 7200) % 86400);
                // The transit at the period's middle, as UTC.
                const double transit =
                    static_cast<double>(local_day) + times[i] + 4800 - pl.zone * 3600;
                EXPECT_LE(nearest(transits, transit), 1200)
                    << "major period " << i / 2 << " at " << times[i];
            }
            for (int i : {4, 6}) {
                const std::uint32_t end =
                    times[i] == ASTRO_NO_TIME ? ASTRO_NO_TIME : (times[i] + 3600) % 86400;
                EXPECT_EQ(times[i + 1], end);
            }
        }
        EXPECT_GT(majors, 100);
    }
}

TEST(HuntFish, PeriodsFromTheTransits) {
    const std::int64_t day = 86400LL * 12000;
    const std::uint32_t none = ASTRO_NO_TIME;
    using T = std::optional<std::int64_t>;
    const struct {
        const char *name;
        T upper, next_upper, lower, next_lower; // seconds from the day's start
        std::uint32_t want[8];
    } cases[] = {
        {"second major at 64140",
         24800,
         {},
         68940,
         {},
         {20000, 27200, 64140, 71340, 42260, 45860, 86400, 3600}},
        {"second major at 64141",
         34800,
         {},
         68941,
         {},
         {30000, 37200, 64141, 71341, 7740, 11340, 52260, 55860}},
        {"one major before 06:11: one minor after it",
         14800,
         {},
         75000,
         {},
         {10000, 17200, 70200, 77400, 32260, 35860, none, none}},
        {"majors out of order are exchanged",
         54800,
         {},
         10800,
         {},
         {6000, 13200, 50000, 57200, 28260, 31860, 72260, 75860}},
        {"transit at 01:00, the next one's period starts before midnight",
         3600,
         86400 + 3000,
         {},
         {},
         {84600, 5400, none, none, 62340, 65940, 106860, 24060}},
        {"transit at 01:00, the next one's period starts after midnight",
         3600,
         86400 + 5000,
         {},
         {},
         {none, none, none, none, none, none, none, none}},
        {"a transit at 01:21 is the day's own",
         4860,
         86400 + 5000,
         {},
         {},
         {60, 7260, none, none, 22320, 25920, none, none}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto at = [&](T s) { return s ? T{day + *s} : T{}; };
        astro_detail::Transits tr;
        tr.upper = at(c.upper);
        tr.next_upper = at(c.next_upper);
        tr.lower = at(c.lower);
        tr.next_lower = at(c.next_lower);
        std::uint32_t times[8] = {};
        astro_detail::best_times(day, tr, times);
        EXPECT_EQ(std::vector<std::uint32_t>(times, times + 8),
                  std::vector<std::uint32_t>(c.want, c.want + 8));
    }
}

} // namespace
