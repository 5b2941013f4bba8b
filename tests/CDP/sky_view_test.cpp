// The sky view: the satellite list copy, the signal chart, the satellite plot north up and turned
// with the track, and the sun and the moon placed as libnova places them.

#include "ASTRO/astro.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_SkyViewField.h"
#include "CDP/CDP_intf.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "field_fixture.h"
#include "support/receiver/fix_standin.h"

#include <libnova/julian_day.h>
#include <libnova/lunar.h>
#include <libnova/solar.h>
#include <libnova/transform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using fieldtest::crop;
using fieldtest::on_screen;

constexpr std::uint16_t kSkyOnWhite = 0x0E01;
constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
// 1989-12-31 00:00 UTC, the program's epoch, as a Julian day.
constexpr double kEpochJd = 2447891.5;

pvt_sat_rec sat(std::uint8_t id, int strength, float az_deg, float el_deg, std::uint8_t status) {
    return {id, status, static_cast<std::uint16_t>(strength * 100), az_deg * kDeg, el_deg * kDeg};
}

// Eight satellites out of order: weak, half and full signals, used and not, "D" marks.
pvt_sat_list eight() {
    return {sat(17, 40, 45, 30, 1),  sat(3, 50, 180, 60, 3),  sat(22, 29, 270, 10, 0),
            sat(9, 45, 300, 75, 0),  sat(31, 55, 120, 20, 1), sat(6, 35, 10, 5, 2),
            sat(12, 42, 220, 40, 1), sat(28, 30, 90, 85, 3)};
}

class SkyView : public fieldtest::WhiteParentTest {
protected:
    SkyView() : WhiteParentTest({0, 30, 240, 290}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        nvm_init();
        cdp_settings_mutex_create(); // taken by this thread, as engine init does
        cdp_settings_load();
        sys_gps_mode_set(SYS_GPS_ON);
        cdp_set_skyview_flag(false);
    }
    void TearDown() override {
        sys_gps_mode_set(SYS_GPS_ON);
        cdp_settings_mutex_destroy();
        nvm_term();
        WhiteParentTest::TearDown();
    }
    void receiver(pvt_sat_list sats, float track_deg = 0, bool track = false) {
        tessel::test::ReceiverFix f;
        f.fix_type = 4;
        f.pos_valid = true;
        f.pos = {0.8, 0.2};
        f.track_valid = track;
        f.track = track_deg * kDeg;
        f.sats = std::move(sats);
        fix_.set(f);
    }
    host::Image draw(CDP_GFXField &field) {
        field.Redraw();
        UpdateWindow(field.GetSafeHwnd());
        return crop(on_screen(field.GetSafeHwnd()));
    }

    tessel::test::FixStandin fix_;
};

TEST(SatListCopy, TakesTheFirstTwelveAndEmptiesTheRest) {
    tessel::test::FixStandin fix;
    struct Case {
        int given;
        int kept;
    };
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{12, 12}, Case{15, 12}}) {
        tessel::test::ReceiverFix f;
        for (int i = 0; i < c.given; ++i)
            f.sats.push_back(sat(static_cast<std::uint8_t>(i + 1), 40, 0, 0, 1));
        fix.set(f);
        pvt_sat_rec slots[PVT_SAT_SLOTS];
        for (pvt_sat_rec &s : slots)
            s = sat(77, 33, 1, 2, 3);
        EXPECT_EQ(pvt_sat_list_copy(slots), 0);
        for (int i = 0; i < PVT_SAT_SLOTS; ++i) {
            if (i < c.kept) {
                EXPECT_EQ(slots[i].svid, i + 1) << c.given;
            } else {
                // An empty slot keeps its other bytes.
                EXPECT_EQ(slots[i].svid, PVT_SAT_EMPTY) << c.given;
                EXPECT_EQ(slots[i].snr, 3300) << c.given;
            }
        }
    }
}

TEST_F(SkyView, ChartSortsByNumberAndLeavesPlaceholdersAtTheRight) {
    receiver(eight());
    CDP_SkyViewField chart(kSkyOnWhite, 1, false);
    ASSERT_TRUE(chart.CreateField({0, 0, 240, 80}, parent(), 1));
    EXPECT_GOLDEN("cdp_sky_chart", draw(chart));

    // With the GPS off every satellite is a flat line.
    sys_gps_mode_set(SYS_GPS_OFF);
    EXPECT_GOLDEN("cdp_sky_chart_gps_off", draw(chart));
}

TEST_F(SkyView, ChartBarHeightsFollowTheStrength) {
    // One satellite per picture, used in the fix: the filled bar's height is what we measure.
    CDP_SkyViewField chart(kSkyOnWhite, 1, false);
    ASSERT_TRUE(chart.CreateField({0, 0, 240, 80}, parent(), 1));
    auto bar_height = [&](int strength) {
        receiver({sat(1, strength, 0, 0, 1)});
        const host::Image image = draw(chart);
        // The first column's bar is the tallest run of black in the column 3 pixels in.
        int best = 0;
        for (int x = 0; x < image.width / 12; ++x) {
            int run = 0;
            for (int y = 0; y < image.height - 14; ++y) {
                run = (image.at(x, y) & 0xFFFFFF) == 0 ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        return best;
    };
    const int full = bar_height(50);
    EXPECT_GT(full, 20);
    EXPECT_EQ(bar_height(60), full);
    EXPECT_NEAR(bar_height(40), full / 2, 1);
    EXPECT_LE(bar_height(29), 1);
    // A negative signal is weak, not a wrapped-round strong one.
    EXPECT_LE(bar_height(-5), 1);
}

TEST_F(SkyView, ProjectionPutsNorthUpOrTurnsWithTheTrack) {
    CDP_SkyViewField plot(kSkyOnWhite, 2, true);
    receiver({}, 90, true);
    // Track up with a track of 90 degrees: east is at the top.
    CDP_SkyViewField::UnitPoint p = plot.Project(90 * kDeg, 0);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.y, -1, 1e-5);
    // The zenith is the centre whatever the turn.
    p = plot.Project(33 * kDeg, std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(p.x, 0, 1e-5);
    EXPECT_NEAR(p.y, 0, 1e-5);
    // The north-up setting, or the GPS off, keeps north at the top.
    for (const int mode : {0, 1}) {
        if (mode == 0)
            cdp_set_skyview_flag(true);
        else
            sys_gps_mode_set(SYS_GPS_OFF);
        p = plot.Project(0, 0);
        EXPECT_NEAR(p.y, -1, 1e-5) << mode;
        cdp_set_skyview_flag(false);
        sys_gps_mode_set(SYS_GPS_ON);
    }
    // Pixels: the horizon ring's diameter is the shorter side less 18, centred.
    const RECT box{10, 20, 110, 220};
    const POINT top = plot.ToPixel({0, -1}, box);
    const POINT bottom = plot.ToPixel({0, 1}, box);
    EXPECT_EQ(top.x, 60);
    EXPECT_EQ(bottom.y - top.y, 82);
    EXPECT_EQ((top.y + bottom.y) / 2, 120);
}

TEST_F(SkyView, SatellitePlots) {
    pvt_sat_list sats = eight();
    // Not finite: left out of the plot; number 0, 255 and above 99 as the list may hold them.
    sats.push_back(sat(14, 45, 0, 0, 1));
    sats.back().azimuth = std::nanf("");
    sats.push_back(sat(0, 45, 150, 45, 1));
    sats.push_back(sat(255, 45, 200, 45, 1));
    sats.push_back(sat(120, 45, 250, 45, 1));
    receiver(sats, 90, true);
    CDP_SkyViewField plot(kSkyOnWhite, 2, true);
    ASSERT_TRUE(plot.CreateField({0, 0, 160, 160}, parent(), 1));
    EXPECT_GOLDEN("cdp_sky_plot_track_up", draw(plot));
    cdp_set_skyview_flag(true);
    EXPECT_GOLDEN("cdp_sky_plot_north_up", draw(plot));
}

TEST_F(SkyView, ReceiverEventsRedrawARealizedField) {
    receiver(eight());
    CDP_SkyViewField plot(kSkyOnWhite, 2, false);
    plot.Notify(CDP_EVT_NEW_FIX, 0); // not realized: nothing to redraw
    ASSERT_TRUE(plot.CreateField({0, 0, 100, 100}, parent(), 1));
    for (const CDP_EventCode code : {CDP_EVT_NEW_FIX, CDP_EVT_FIX_STATE, CDP_EVT_LINK_STATE,
                                     CDP_EVT_RCVR_DATA, CDP_EVT_GPS_MODE}) {
        ::ValidateRect(plot.GetSafeHwnd(), nullptr);
        plot.Notify(code, 0);
        EXPECT_TRUE(::GetUpdateRect(plot.GetSafeHwnd(), nullptr, FALSE)) << code;
    }
}

TEST_F(SkyView, ATooSmallFieldDrawsNoPlot) {
    receiver(eight());
    CDP_SkyViewField plot(kSkyOnWhite, 6, false);
    ASSERT_TRUE(plot.CreateField({0, 0, 18, 18}, parent(), 1));
    const host::Image image = draw(plot);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            ASSERT_EQ(image.at(x, y), image.at(0, 0));
}

// libnova's azimuth counts from the south; ours from the north.
void libnova_az_el(double jd, double lat_deg, double lon_deg, bool moon, double *az, double *el) {
    ln_equ_posn equ{};
    if (moon)
        ln_get_lunar_equ_coords(jd, &equ);
    else
        ln_get_solar_equ_coords(jd, &equ);
    ln_lnlat_posn observer{lon_deg, lat_deg};
    ln_hrz_posn hrz{};
    ln_get_hrz_from_equ(&equ, &observer, jd, &hrz);
    *az = std::fmod(hrz.az + 180.0, 360.0);
    *el = hrz.alt;
}

TEST_F(SkyView, SunAndMoonStandWhereLibnovaPutsThem) {
    CDP_SkyViewField plot(kSkyOnWhite, 4, false);
    struct Case {
        double lat, lon;
        utl_time t;
    };
    const Case cases[] = {{52.5, 13.4, 1136073600 + 12 * 3600},
                          {-33.9, 151.2, 1136073600 + 180 * 86400 + 3 * 3600},
                          {40.7, -74.0, 1136073600 + 90 * 86400 + 20 * 3600},
                          {64.1, -21.9, 1136073600 + 300 * 86400}};
    const RECT box{0, 0, 200, 200};
    for (const Case &c : cases) {
        const double jd = kEpochJd + c.t / 86400.0;
        const double per_degree = 2147483648.0 / 180.0;
        const utl_pos_sc pos{static_cast<mth_binary_angle>(c.lat * per_degree),
                             static_cast<mth_binary_angle>(c.lon * per_degree)};
        for (const bool moon : {false, true}) {
            float az = 0, el = 0;
            if (moon)
                astro_moon_az_el(&pos, c.t, &az, &el);
            else
                astro_sun_az_el(&pos, c.t, &az, &el);
            double ref_az = 0, ref_el = 0;
            libnova_az_el(jd, c.lat, c.lon, moon, &ref_az, &ref_el);
            const POINT ours = plot.ToPixel(plot.Project(az, std::fabs(el)), box);
            const POINT ref =
                plot.ToPixel(plot.Project(static_cast<float>(ref_az * kDeg),
                                          static_cast<float>(std::fabs(ref_el) * kDeg)),
                             box);
            EXPECT_NEAR(ours.x, ref.x, 2) << c.t << (moon ? " moon" : " sun");
            EXPECT_NEAR(ours.y, ref.y, 2) << c.t << (moon ? " moon" : " sun");
        }
    }
}

constexpr utl_pos_sc kBerlin{static_cast<mth_binary_angle>(52.5 * 2147483648.0 / 180.0),
                             static_cast<mth_binary_angle>(13.4 * 2147483648.0 / 180.0)};
// 22:00 UTC on 2026-01-01: in Berlin the sun is far below the horizon, the moon above it.
constexpr utl_time kNewYearNight = 1136073600 + 22 * 3600;

TEST_F(SkyView, SunBelowTheHorizonIsMirroredWithItsOwnPicture) {
    receiver({});
    CDP_SkyViewField plot(kSkyOnWhite, 4, false);
    plot.SetPosition(&kBerlin);
    plot.SetTime(kNewYearNight);
    ASSERT_TRUE(plot.CreateField({0, 0, 160, 160}, parent(), 1));
    EXPECT_GOLDEN("cdp_sky_sun_moon_night", draw(plot));
    plot.SetTime(1136073600 + 12 * 3600);
    EXPECT_GOLDEN("cdp_sky_sun_moon_noon", draw(plot));
}

TEST_F(SkyView, CombinedPlotShowsSmallerSunAndMoonAmongTheSatellites) {
    receiver(eight());
    CDP_SkyViewField plot(kSkyOnWhite, 6, false);
    plot.SetPosition(&kBerlin);
    plot.SetTime(kNewYearNight);
    ASSERT_TRUE(plot.CreateField({0, 0, 160, 160}, parent(), 1));
    EXPECT_GOLDEN("cdp_sky_plot_sun_moon", draw(plot));
}

} // namespace
