// The tide prediction on stations described here: the reckoning of the day and of its offset, the
// choice of the events, the level series, the subordinate offsets, the blends at period
// boundaries, and stations whose records cannot be predicted.

#include "ASTRO/tide_int.h"
#include "support/tides/tides.h"
#include "support/when_where.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using tessel::test::program_time;
namespace tides = tessel::test::tides;

constexpr double kTideFeet = 0.3048037;
constexpr unsigned kS2 = 1, kK1 = 3, kSA = 21, kM2 = 0, kN2 = 2, kO1 = 5;

class Tide : public ::testing::Test {
protected:
    tides::Provider provider;

    std::uint8_t predict(const mdb_obj_key &key, utl_time t, std::uint32_t offset,
                         std::vector<tide_event> &ev, std::uint8_t interpolation = 1) {
        const tide_station_ref st{&key, interpolation};
        return tide_predict_events(&st, t, offset, ev.data(), static_cast<std::int32_t>(ev.size()),
                                   nullptr, 0);
    }
    static std::vector<tide_event> shown(const std::vector<tide_event> &ev) {
        std::vector<tide_event> out;
        for (const tide_event &e : ev)
            if (e.kind != TIDE_NONE)
                out.push_back(e);
        std::sort(out.begin(), out.end(),
                  [](const tide_event &a, const tide_event &b) { return a.time < b.time; });
        return out;
    }
};

// S2 alone (30 degrees an hour, no nodal correction, V + u 0 at each 1 January): with a phase of
// 90 degrees the high waters fall at 03:00 and 15:00 and the low waters at 09:00 and 21:00 every
// day; 60 feet of mean level make the metre factor show in the heights.
tides::Station s2_station(std::uint8_t kind = 0) {
    return tides::harmonic(kind, 45, 60, {{kS2, 2, 90}});
}

struct Expected {
    int kind;
    int seconds; // of the day after the prediction's start
};

void expect_events(const std::vector<tide_event> &ev, utl_time day, std::uint32_t offset,
                   const std::vector<Expected> &want) {
    ASSERT_EQ(ev.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ev[i].kind, want[i].kind);
        // The search halves its half-hour step down to a minute: it ends within 1/32 hour.
        EXPECT_NEAR(static_cast<double>(ev[i].time), day + want[i].seconds + offset, 115);
        EXPECT_NEAR(ev[i].height, (want[i].kind ? 62 : 58) * kTideFeet, 1e-4);
    }
}

TEST_F(Tide, DayFromMidnightWithTheHeightsInMetres) {
    const mdb_obj_key key = provider.add(s2_station());
    const utl_time day = program_time(2024, 5, 14, 0);
    std::vector<tide_event> ev(6);
    ASSERT_EQ(predict(key, day, 0, ev), 1);
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto &e) { return e.kind == TIDE_NONE; }), 2);
    expect_events(shown(ev), day, 0,
                  {{1, 3 * 3600}, {0, 9 * 3600}, {1, 15 * 3600}, {0, 21 * 3600}});
}

// A start within the day searches the date and then the 24 hours from the start: each high and
// low water of those 24 hours comes once.
TEST_F(Tide, StartWithinTheDayGivesTheNext24HoursOnce) {
    const mdb_obj_key key = provider.add(s2_station());
    const utl_time noon = program_time(2024, 5, 14, 12 * 3600);
    std::vector<tide_event> ev(6);
    ASSERT_EQ(predict(key, noon, 0, ev), 1);
    expect_events(shown(ev), noon, 0,
                  {{1, 3 * 3600}, {0, 9 * 3600}, {1, 15 * 3600}, {0, 21 * 3600}});
}

// The offset is taken off before the prediction and added back to the times: from 00:00 with an
// hour of daylight saving the day runs from 23:00 UTC.
TEST_F(Tide, OffsetShiftsTheDayAndComesBackOnTheTimes) {
    const mdb_obj_key key = provider.add(s2_station());
    const utl_time day = program_time(2024, 7, 1, 0);
    std::vector<tide_event> ev(6);
    ASSERT_EQ(predict(key, day, 3600, ev), 1);
    expect_events(shown(ev), day - 3600, 3600,
                  {{1, 4 * 3600}, {0, 10 * 3600}, {1, 16 * 3600}, {0, 22 * 3600}});
}

// 1 January is reckoned in the previous year and 2 January blends into the new year; S2 runs on
// unchanged across the turn of the year.
TEST_F(Tide, TurnOfTheYearKeepsTheTimes) {
    const mdb_obj_key key = provider.add(s2_station());
    for (utl_time day : {program_time(2023, 12, 31, 0), program_time(2024, 1, 1, 0),
                         program_time(2024, 1, 2, 0), program_time(2025, 1, 1, 0)}) {
        SCOPED_TRACE(day);
        std::vector<tide_event> ev(6);
        ASSERT_EQ(predict(key, day, 0, ev), 1);
        expect_events(shown(ev), day, 0,
                      {{1, 3 * 3600}, {0, 9 * 3600}, {1, 15 * 3600}, {0, 21 * 3600}});
    }
}

TEST_F(Tide, FewerSlotsKeepTheHighestHighAndLowestLow) {
    // S2 with a long-period tilt: the later high water is higher, the later low water higher too.
    const mdb_obj_key key = provider.add(tides::harmonic(0, 45, 10, {{kS2, 2, 90}, {19, 0.5, 0}}));
    const utl_time day = program_time(2024, 3, 5, 0);
    std::vector<tide_event> all(6), two(2);
    ASSERT_EQ(predict(key, day, 0, all), 1);
    ASSERT_EQ(predict(key, day, 0, two), 1);
    std::vector<tide_event> highs, lows;
    for (const tide_event &e : shown(all))
        (e.kind ? highs : lows).push_back(e);
    ASSERT_EQ(highs.size(), 2u);
    ASSERT_EQ(lows.size(), 2u);
    const auto by_height = [](const tide_event &a, const tide_event &b) {
        return a.height < b.height;
    };
    EXPECT_EQ(two[0].kind, TIDE_HIGH);
    EXPECT_EQ(two[0].height, std::max_element(highs.begin(), highs.end(), by_height)->height);
    EXPECT_EQ(two[1].kind, TIDE_LOW);
    EXPECT_EQ(two[1].height, std::min_element(lows.begin(), lows.end(), by_height)->height);
}

// A diurnal day with one high water and two low waters: the high water, the lower low water, the
// other low water (the high-water turn between finds nothing) and three empty slots.
TEST_F(Tide, OneHighTwoLowsFillThreeSlots) {
    tide_astro a{};
    a.method = TIDE_YEARLY;
    ASSERT_EQ(tide_basic_set(program_time(2024, 1, 1, 0), &a), 1);
    float speed = 0, arg = 0, f = 0;
    ASSERT_EQ(tide_constituent(&a, kK1, &speed, &arg, &f), 1);
    const utl_time day = program_time(2024, 6, 10, 0);
    const double hours = (day - program_time(2024, 1, 1, 0)) / 3600.0 + 0.05;
    // K1's low water 3 minutes into the day: the next one comes 23.93 hours later, still within.
    const double g = std::fmod(arg + speed * hours - 180, 360.0);
    const mdb_obj_key key =
        provider.add(tides::harmonic(0, 45, 10, {{kK1, 2, g < 0 ? g + 360 : g}, {19, 0.2, 0}}));
    std::vector<tide_event> ev(6);
    ASSERT_EQ(predict(key, day, 0, ev), 1);
    EXPECT_EQ(ev[0].kind, TIDE_HIGH);
    EXPECT_EQ(ev[1].kind, TIDE_LOW);
    EXPECT_EQ(ev[2].kind, TIDE_LOW);
    EXPECT_LE(ev[1].height, ev[2].height);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(ev[i].kind, TIDE_NONE) << i;
}

// Heights that are no number or beyond ±1e20 make no event, whichever kinds carry them: the
// choice ends with empty slots instead of turning between the kinds for ever.
TEST(TideEvents, HeightsOutOfBoundMakeNoEvent) {
    const float nan = std::nanf("");
    struct Case {
        const char *what;
        std::vector<tide_extreme> list;
        std::vector<std::uint8_t> kinds;
    };
    const Case cases[] = {
        {"both kinds no number", {{TIDE_HIGH, nan, 3}, {TIDE_LOW, nan, 9}}, {}},
        {"both kinds beyond", {{TIDE_HIGH, -1e21f, 3}, {TIDE_LOW, 1e21f, 9}}, {}},
        {"a bad high among good",
         {{TIDE_HIGH, nan, 3}, {TIDE_LOW, 1, 9}, {TIDE_HIGH, 5, 15}, {TIDE_LOW, 2, 21}},
         {TIDE_HIGH, TIDE_LOW, TIDE_LOW}},
        {"only a bad low", {{TIDE_HIGH, 4, 3}, {TIDE_LOW, nan, 9}}, {TIDE_HIGH}},
    };
    for (const Case &c : cases) {
        std::vector<tide_event> ev(6, tide_event{9, 77, 1.5f});
        const tide_time a{100, 0.0f};
        tide_select_events(c.list.data(), static_cast<int>(c.list.size()), a, 0, 1, ev.data(), 6);
        for (std::size_t i = 0; i < ev.size(); ++i) {
            const std::uint8_t want = i < c.kinds.size() ? c.kinds[i] : TIDE_NONE;
            EXPECT_EQ(ev[i].kind, want) << c.what << " slot " << i;
        }
    }
}

// Interpolated between the extremes, a pure cosine comes out as itself, shifted by the search's
// 1/32 hour on the extremes' times (0.94 degree of S2: 0.01 m at 2 feet).
TEST_F(Tide, SeriesDirectAndInterpolatedFollowTheLevel) {
    const mdb_obj_key key = provider.add(s2_station());
    const utl_time day = program_time(2024, 5, 14, 0);
    for (std::uint8_t interpolation : {0, 1}) {
        SCOPED_TRACE(int(interpolation));
        const tide_station_ref st{&key, interpolation};
        std::vector<float> series(49);
        ASSERT_EQ(tide_predict_events(&st, day, 0, nullptr, 0, series.data(), 49), 1);
        for (int i = 0; i < 49; ++i) {
            const double t = i * 0.5;
            EXPECT_NEAR(series[i],
                        (60 + 2 * std::cos((30 * t - 90) * 3.141592653589793 / 180)) * kTideFeet,
                        interpolation ? 0.012 : 1e-4)
                << "hour " << t;
        }
    }
    const tide_station_ref st{&key, 0};
    float one = 0;
    ASSERT_EQ(tide_predict_events(&st, day + 3 * 3600, 0, nullptr, 0, &one, 1), 1);
    EXPECT_NEAR(one, 62 * kTideFeet, 1e-4) << "one sample, at the window start";
}

TEST_F(Tide, SubordinateOffsetsMoveAndScaleTheExtremes) {
    tides::Station sub = s2_station(TIDE_KIND_SUBORDINATE);
    tides::Offsets o;
    o.high_minutes = 30;
    o.low_minutes = -20;
    o.high_ratio = 90;
    o.low_ratio = 110;
    o.high_feet10 = 15;
    o.low_feet10 = -5;
    sub.offsets = tides::offsets_record(o);
    const mdb_obj_key key = provider.add(sub);
    const utl_time day = program_time(2024, 5, 14, 0);
    std::vector<tide_event> ev(6);
    ASSERT_EQ(predict(key, day, 0, ev), 1);
    const std::vector<tide_event> got = shown(ev);
    ASSERT_EQ(got.size(), 4u);
    const int want_seconds[4] = {3 * 3600 + 1800, 9 * 3600 - 1200, 15 * 3600 + 1800,
                                 21 * 3600 - 1200};
    for (int i = 0; i < 4; ++i) {
        const bool high = got[i].kind == TIDE_HIGH;
        EXPECT_EQ(high, i % 2 == 0);
        EXPECT_NEAR(static_cast<double>(got[i].time), day + want_seconds[i], 115);
        EXPECT_NEAR(got[i].height, (high ? 62 * 0.9 + 1.5 : 58 * 1.1 - 0.5) * kTideFeet, 1e-4);
    }
    // Without its offsets a subordinate station cannot be predicted; a reference station takes
    // neutral ones.
    provider.station(key).offsets.clear();
    EXPECT_EQ(predict(key, day, 0, ev), 0);
    provider.station(key).kind = 0;
    EXPECT_EQ(predict(key, day, 0, ev), 1);
}

TEST_F(Tide, MonthlyStationLatitudeIsKeptFiveDegreesFromTheEquator) {
    const std::vector<tides::Constituent> cs = {{kM2, 3, 100}, {kK1, 1.5, 200}, {kO1, 1, 150}};
    const utl_time day = program_time(2024, 9, 9, 0);
    const auto events = [&](double lat) {
        const mdb_obj_key key = provider.add(tides::harmonic(TIDE_KIND_MONTHLY, lat, 10, cs));
        std::vector<tide_event> ev(6);
        EXPECT_EQ(predict(key, day, 0, ev), 1);
        return ev;
    };
    const auto same = [](const std::vector<tide_event> &a, const std::vector<tide_event> &b) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].kind != b[i].kind || a[i].time != b[i].time || a[i].height != b[i].height)
                return false;
        return true;
    };
    EXPECT_TRUE(same(events(1), events(5)));
    EXPECT_TRUE(same(events(-3), events(-5)));
    EXPECT_FALSE(same(events(1), events(-5)));
    EXPECT_FALSE(same(events(1), events(40)));
}

// A station the prediction cannot handle answers 0 and leaves the caller's events as they were.
TEST_F(Tide, UnpredictableStationsLeaveTheEventsAlone) {
    struct Case {
        const char *what;
        void (*spoil)(tides::Station &);
    };
    const Case cases[] = {
        {"kind 3", [](tides::Station &s) { s.kind = TIDE_KIND_NONE; }},
        {"no kind", [](tides::Station &s) { s.kind.reset(); }},
        {"no constituents", [](tides::Station &s) { s.chain.clear(); }},
        {"all amplitudes zero",
         [](tides::Station &s) {
             s.chain = tides::chain_of({{kM2, 0, 10}, {kS2, 0, 20}});
         }},
        {"code above the table",
         [](tides::Station &s) {
             s.chain = tides::chain_of({{220, 2, 10}});
         }},
        {"code of no constituent",
         [](tides::Station &s) {
             s.chain = tides::chain_of({{255, 2, 10}});
         }},
        {"list that does not end",
         [](tides::Station &s) {
             s.chain = {tides::constituent_record(kM2, 2000, 0, 1),
                        tides::constituent_record(kS2, 500, 0, 0)};
         }},
        {"list of 256 records",
         [](tides::Station &s) {
             s.chain = tides::chain_of(std::vector<tides::Constituent>(256, {kS2, 0.01, 0}));
         }},
        {"list that breaks off",
         [](tides::Station &s) { s.chain = {tides::constituent_record(kM2, 2000, 0, 5)}; }},
        {"no datum", [](tides::Station &s) { s.datum.clear(); }},
        {"monthly without a position",
         [](tides::Station &s) {
             s.kind = TIDE_KIND_MONTHLY;
             s.position.clear();
         }},
        {"a level that only drifts",
         [](tides::Station &s) {
             s.chain = tides::chain_of({{kSA, 2, 0}});
         }},
        {"a level that stands still",
         [](tides::Station &s) {
             s.chain = tides::chain_of({{kS2, 2, 0}, {kS2, 2, 180}});
         }},
        {"four-constituent without its record",
         [](tides::Station &s) { s.kind = TIDE_KIND_FIXED; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tides::Station s = tides::harmonic(0, 45, 10, {{kM2, 2, 10}, {kN2, 0.4, 20}});
        c.spoil(s);
        const mdb_obj_key key = provider.add(s);
        std::vector<tide_event> ev(6, tide_event{7, 12345, 6.5f});
        std::vector<float> series(5, -1.0f);
        const tide_station_ref st{&key, 1};
        EXPECT_EQ(tide_predict_events(&st, program_time(2024, 4, 2, 0), 0, ev.data(), 6,
                                      series.data(), 5),
                  0);
        for (const tide_event &e : ev)
            EXPECT_TRUE(e.kind == 7 && e.time == 12345 && e.height == 6.5f);
    }
    mdb_obj_key empty{};
    std::vector<tide_event> ev(6, tide_event{7, 12345, 6.5f});
    EXPECT_EQ(predict(empty, program_time(2024, 4, 2, 0), 0, ev), 0) << "empty key";
    EXPECT_EQ(ev[0].kind, 7);
}

// Around a period boundary the level blends from one period's constants into the other's: level
// and rate stay continuous, and the rate is the level's slope (feet x degrees per hour).
TEST_F(Tide, BlendsAtPeriodBoundariesAreSmooth) {
    const mdb_obj_key key = provider.add(tides::harmonic(
        0, 42, 5,
        {{kM2, 4.5, 110}, {kS2, 0.7, 140}, {kN2, 1.0, 80}, {kK1, 0.5, 200}, {kO1, 0.4, 190}}));
    const tide_station_ref st{&key, 1};
    struct Case {
        const char *what;
        std::uint8_t monthly, boundary;
        utl_time day;
        utl_date base;
        utl_time epoch; // of the second epoch, when there is one
    };
    const Case cases[] = {
        {"1 January", 0, 1, program_time(2024, 1, 1, 0), {1, 1, 2023}, 0},
        {"2 January", 0, 2, program_time(2024, 1, 2, 0), {1, 1, 2024}, program_time(2024, 1, 1, 0)},
        {"last of a month",
         1,
         1,
         program_time(2024, 3, 31, 0),
         {3, 31, 2024},
         program_time(2024, 3, 16, 0)},
        {"first of a month",
         1,
         2,
         program_time(2024, 4, 1, 0),
         {4, 1, 2024},
         program_time(2024, 3, 16, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tide_work w{};
        w.monthly = c.monthly;
        w.boundary = c.boundary;
        tide_time start{}, epoch{};
        tide_time_from_program(c.day, &start);
        w.day_start = start.hours;
        if (c.epoch) {
            tide_time_from_program(c.epoch, &epoch);
            w.second_epoch = epoch.hours;
        }
        if (c.monthly)
            provider.station(key).kind = TIDE_KIND_MONTHLY;
        ASSERT_EQ(tide_harmonic_setup(&st, &w, &c.base), 1);
        const float b = w.day_start + (c.boundary == 1 ? 24.0f : 0.0f);
        int ok = 1;
        const auto level = [&](double t) {
            return tide_level(&st, &w, 0, static_cast<float>(t), 0, &ok);
        };
        const auto rate = [&](double t) {
            return tide_level(&st, &w, 0, static_cast<float>(t), 1, &ok) / 65536.0;
        };
        for (double edge : {-0.5, 0.5}) {
            EXPECT_NEAR(level(b + edge - 2e-3), level(b + edge + 2e-3), 0.02) << edge;
            EXPECT_NEAR(rate(b + edge - 2e-3), rate(b + edge + 2e-3), 0.5) << edge;
        }
        for (double t = b - 0.7; t <= b + 0.7; t += 0.05) {
            // Tide hours are floats (a thousandth of an hour near the year's end): the slope is
            // taken between the hours the level was evaluated at.
            const float t1 = static_cast<float>(t - 0.05), t2 = static_cast<float>(t + 0.05);
            const double slope =
                (level(t2) - level(t1)) / (double(t2) - double(t1)) * 57.29577951308232;
            EXPECT_NEAR(rate(t), slope, 2.0) << "at " << t - b;
        }
        EXPECT_EQ(ok, 1);
        tide_release(&w);
        provider.station(key).kind = 0;
    }
}

} // namespace
