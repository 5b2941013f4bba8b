// The Sun's place, rise and set against libnova (the almanac's full theory), and the start of
// the local day.

#include "ASTRO/astro.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UTL/utl.h"
#include "support/when_where.h"

#include <libnova/julian_day.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using tessel::test::degrees;
using tessel::test::program_time;

// Checks the program's Sun position, sunrise and sunset against libnova for a grid of places and
// dates, and the start of the local day against worked instants. The fixture's zone() writes a
// fixed UTC offset into the system settings, so a test calls it before asking for local times, and
// TearDown puts the old settings back. Each comparison feeds both sides the same instant: program
// time goes straight to the astro calls and through jd() to libnova. Results are then brought to
// one form, seconds of the local day or degrees, before the tolerances apply.
constexpr double kPi = 3.141592653589793;
constexpr double kJdProgramEpoch = 2447891.5; // 1989-12-31 00:00 UTC

// Program time counts seconds from the epoch, and a Julian day begins at noon, hence the .5 in the
// epoch: t = 43200 gives 2447892.0.
double jd(utl_time t) {
    return kJdProgramEpoch + t / 86400.0;
}

class Astro : public ::testing::Test {
protected:
    void SetUp() override { saved_ = sys_set_get(); }
    void TearDown() override { sys_set_put(saved_); }
    // Daylight saving is switched off so that the offset holds for June and December dates alike.
    // The change stays in the shared settings until TearDown or the next call.
    static void zone(int hours_east) {
        sys_settings set = sys_set_get();
        set.tz_offset = hours_east * 3600;
        set.dst_mode = SYS_DST_NEVER;
        set.cnvt[SYS_CNVT_TIME_OF_DAY] = UTL_CNVT_LOCAL;
        sys_set_put(set);
    }
    sys_settings saved_{};
};

struct Place {
    const char *name;
    double lat, lon;
    int zone; // hours east of UTC
};

const Place kPlaces[] = {
    {"Kansas City", 39.1, -94.6, -6}, {"London", 51.5, -0.1, 0},
    {"Quito", -0.2, -78.5, -5},       {"Sydney", -33.9, 151.2, 10},
    {"Tokyo", 35.7, 139.7, 9},        {"Cape Town", -33.9, 18.4, 2},
    {"Reykjavik", 64.1, -21.9, 0},    {"Honolulu", 21.3, -157.9, -10},
    {"Auckland", -36.8, 174.8, 12},
};

// Days at or near both equinoxes and both solstices, some in between, and a leap day.
const int kDates[][3] = {{2015, 1, 15}, {2015, 3, 20},  {2015, 6, 21}, {2015, 9, 23},
                         {2015, 11, 5}, {2015, 12, 21}, {2024, 2, 29}};

// Seconds between two times of day, across midnight the short way.
int apart(std::uint32_t a, std::uint32_t b) {
    // The cast to int comes before the subtraction, which would wrap in unsigned arithmetic. For
    // 86390 and 20, d is 86370 and the result 30.
    const int d = std::abs(static_cast<int>(a) - static_cast<int>(b));
    return std::min(d, 86400 - d);
}

// libnova's rise or set (a Julian day) as seconds of the local day.
std::uint32_t local_seconds(double event_jd, int zone) {
    const double t = (event_jd - kJdProgramEpoch) * 86400.0 + zone * 3600;
    // Rounding comes before the remainder, so an event at 86399.7 becomes 0 and not 86400, which
    // would lie outside the day.
    const double s = std::fmod(std::floor(t + 0.5), 86400.0);
    // fmod keeps the sign of its first operand, so an instant before the epoch needs a day added.
    return static_cast<std::uint32_t>(s < 0 ? s + 86400 : s);
}

TEST_F(Astro, SunriseAndSunsetWithinMinutesOfTheReference) {
    for (const Place &p : kPlaces) {
        zone(p.zone);
        for (const auto &d : kDates) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(d[0]) + "-" +
                         std::to_string(d[1]) + "-" + std::to_string(d[2]));
            // Local noon of the date.
            const utl_time noon = program_time(d[0], d[1], d[2], 43200 - p.zone * 3600);
            const utl_pos_sc here = degrees(p.lat, p.lon);
            std::uint32_t rise = 0, set = 0;
            astro_sun_rise_set(&here, noon, &rise, &set);

            ln_lnlat_posn observer{p.lon, p.lat};
            ln_rst_time rst{};
            // A result of 0 means that the Sun both rises and sets that day; otherwise the times
            // in rst could not be compared.
            ASSERT_EQ(
                ln_get_solar_rst_horizon(jd(noon), &observer, LN_SOLAR_STANDART_HORIZON, &rst), 0);
            ASSERT_NE(rise, ASTRO_NO_SUN_TIME);
            ASSERT_LT(rise, 86400u);
            ASSERT_LT(set, 86400u);
            // The low-precision formulas place the Sun by the date and the longitude, not by the
            // hour: near the equinoxes, far north, that is worth a few minutes.
            EXPECT_LE(apart(rise, local_seconds(rst.rise, p.zone)), 300) << "sunrise";
            EXPECT_LE(apart(set, local_seconds(rst.set, p.zone)), 300) << "sunset";
        }
    }
}

TEST_F(Astro, PolarDayAndNightHaveNoSunriseOrSunset) {
    const struct {
        const char *name;
        double lat, lon;
        int month, day;
    } cases[] = {
        {"Tromso, midnight sun", 69.6, 18.9, 6, 21},
        {"Tromso, polar night", 69.6, 18.9, 12, 21},
        {"McMurdo, midnight sun", -77.8, 166.7, 12, 21},
        {"McMurdo, polar night", -77.8, 166.7, 6, 21},
        {"the North Pole at the solstice", 89.9, 0.0, 6, 21},
    };
    // With no offset, 43200 is local noon on the listed date for every case, whatever its
    // longitude.
    zone(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const utl_time noon = program_time(2015, c.month, c.day, 43200);
        const utl_pos_sc here = degrees(c.lat, c.lon);
        std::uint32_t rise = 0, set = 0;
        astro_sun_rise_set(&here, noon, &rise, &set);
        EXPECT_EQ(rise, ASTRO_NO_SUN_TIME);
        EXPECT_EQ(set, ASTRO_NO_SUN_TIME);
        ln_lnlat_posn observer{c.lon, c.lat};
        ln_rst_time rst{};
        EXPECT_NE(ln_get_solar_rst_horizon(jd(noon), &observer, LN_SOLAR_STANDART_HORIZON, &rst), 0)
            << "the reference agrees (1 always up, -1 always down)";
    }
}

TEST_F(Astro, TheSunsPlaceWithinADegreeAndAHalf) {
    for (const Place &p : kPlaces) {
        zone(p.zone);
        for (const auto &d : kDates) {
            // With the 1800 seconds added below, the samples run from 00:30 to 21:30 local, clear
            // of the change of date.
            for (int hour = 0; hour < 24; hour += 3) {
                SCOPED_TRACE(std::string(p.name) + " " + std::to_string(d[1]) + "/" +
                             std::to_string(d[2]) + " " + std::to_string(hour) + "h local");
                // Hours of the local day, so that the local date is the one the Sun is placed by.
                const utl_time t =
                    program_time(d[0], d[1], d[2], hour * 3600 - p.zone * 3600 + 1800);
                const utl_pos_sc here = degrees(p.lat, p.lon);
                float az = 0, el = 0;
                astro_sun_az_el(&here, t, &az, &el);

                ln_lnlat_posn observer{p.lon, p.lat};
                ln_equ_posn equ{};
                ln_get_solar_equ_coords(jd(t), &equ);
                ln_hrz_posn hrz{};
                ln_get_hrz_from_equ(&equ, &observer, jd(t), &hrz);
                // Half a turn makes it count from north: 270 from south becomes 450, then 90,
                // which is east.
                const double ref_az = std::fmod(hrz.az + 180.0, 360.0); // libnova's is from south
                // The Sun is placed by the local date and the longitude rather than the hour: far
                // west of Greenwich that is worth up to a degree and a half.
                EXPECT_NEAR(el * 180 / kPi, hrz.alt, 1.5);
                // Close to the zenith a tiny shift of the Sun swings the azimuth widely, so only
                // the elevation is compared there.
                if (hrz.alt < 85) {
                    double daz = std::fabs(az * 180 / kPi - ref_az);
                    // Takes the short way round north: 359.5 against 0.5 differs by 359, which
                    // becomes 1.
                    daz = std::min(daz, 360 - daz);
                    // The cosine of the altitude turns an azimuth difference into distance on the
                    // sky: 3 degrees at altitude 60 count as 1.5.
                    EXPECT_LE(daz * std::cos(hrz.alt * kPi / 180), 1.5) << "azimuth";
                }
                EXPECT_GE(az, 0.0f);
                EXPECT_LE(az, static_cast<float>(2 * kPi));
            }
        }
    }
}

TEST_F(Astro, TheLocalDayBeginsAtLocalMidnight) {
    zone(2);
    EXPECT_EQ(astro_local_midnight(program_time(2015, 3, 10, 23 * 3600 + 1800)),
              program_time(2015, 3, 10, 22 * 3600))
        << "01:30 local on the 11th";
    // 23:59 local on the 10th still belongs to the day that began at 22:00 UTC on the 9th.
    EXPECT_EQ(astro_local_midnight(program_time(2015, 3, 10, 21 * 3600 + 59 * 60)),
              program_time(2015, 3, 9, 22 * 3600));
    // Midnight itself belongs to the day it begins, so it comes back unchanged.
    EXPECT_EQ(astro_local_midnight(program_time(2015, 3, 10, 22 * 3600)),
              program_time(2015, 3, 10, 22 * 3600));
    // West of Greenwich the local date lags: 03:00 UTC on the 11th is 21:00 on the 10th, a day
    // begun at 06:00 UTC.
    zone(-6);
    EXPECT_EQ(astro_local_midnight(program_time(2015, 3, 11, 3 * 3600)),
              program_time(2015, 3, 10, 6 * 3600));
    // The no-time marker must pass through without being rounded to a midnight.
    EXPECT_EQ(astro_local_midnight(ASTRO_NO_TIME), ASTRO_NO_TIME);
}

TEST_F(Astro, WithoutAPositionTheReceiversIsUsed) {
    zone(-6);
    utl_pos_rad rad{};
    pvt_get_position(0, &rad);
    utl_pos_sc here{};
    // The receiver's position comes in radians, while the astro call takes the internal position
    // units.
    utl_cnvt_run(UTL_CNVT_POS, &here, &rad, UTL_TO_INTERNAL);
    const utl_time noon = program_time(2015, 5, 1, 18 * 3600);
    std::uint32_t rise = 0, set = 0, rise2 = 0, set2 = 0;
    astro_sun_rise_set(nullptr, noon, &rise, &set);
    astro_sun_rise_set(&here, noon, &rise2, &set2);
    // Exact equality is expected, since both calls should work from the same position and instant.
    EXPECT_EQ(rise, rise2);
    EXPECT_EQ(set, set2);
}

} // namespace
