// Four-constituent and monthly stations: their records, corrections and daily arguments, and their
// predictions against the full harmonic prediction of the same station.

#include "ASTRO/tide_int.h"
#include "support/tides/tides.h"
#include "support/when_where.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using tessel::test::program_time;
namespace tides = tessel::test::tides;

constexpr double kFeet = 0.3048037;

// The main constants of a four-constituent station, metres and degrees.
struct Main {
    double mean;
    double amp[4], phase[4]; // M2, S2, K1, O1
};

tides::Fixed fixed_of(const Main &m) {
    tides::Fixed f;
    f.flags = 0x0100 | 0x0040; // thousandths
    f.mean = static_cast<std::uint16_t>(std::lround(m.mean * 1000));
    for (int i = 0; i < 4; ++i) {
        f.amplitude[i] = static_cast<std::uint32_t>(std::lround(m.amp[i] * 1000));
        f.phase[i] = tides::semicircles(m.phase[i]);
    }
    return f;
}

tides::Station fixed_station(const tides::Fixed &f) {
    tides::Station s;
    s.kind = TIDE_KIND_FIXED;
    s.fixed = tides::fixed_record(f);
    return s;
}

// The same station as a full harmonic station: each main constituent with the neighbours its
// group stands for, at their ratios and phase differences.
std::vector<tides::Constituent> full_of(const Main &m) {
    struct Member {
        int group;
        std::uint8_t code;
        double ratio, dphase;
    };
    static const Member members[] = {
        {0, 0, 1, 0},         {0, 13, 0.02534, -30}, {0, 10, 0.03636, -15}, {0, 12, 0.03057, -30},
        {0, 2, 0.19146, -15}, {0, 15, 0.00738, 15},  {0, 32, 0.02827, 15},  {1, 1, 1, 0},
        {1, 26, 0.05861, 0},  {1, 34, 0.27215, 0},   {2, 3, 1, 0},          {2, 18, 0.05591, 0},
        {2, 29, 0.33093, 0},  {2, 114, 0.01939, 0},  {2, 116, 0.01424, 0},  {3, 5, 1, 0},
        {3, 25, 0.19146, 0},  {3, 37, 0.03056, 0},   {3, 28, 0.02534, 0},   {3, 24, 0.03637, 0},
    };
    std::vector<tides::Constituent> out;
    for (const Member &x : members)
        out.push_back({x.code, m.amp[x.group] * x.ratio / kFeet, m.phase[x.group] + x.dphase});
    return out;
}

class TideStations : public ::testing::Test {
protected:
    tides::Provider provider;

    // Matches every event of `key` with the nearest event of its kind of `full`, day by day.
    void compare(const mdb_obj_key &key, const mdb_obj_key &full, utl_time first, int days,
                 double minutes, double metres) {
        const tide_station_ref a{&key, 1}, b{&full, 1};
        for (int d = 0; d < days; ++d) {
            const utl_time t = first + static_cast<utl_time>(d) * 86400;
            tide_event ea[6], eb[8];
            ASSERT_EQ(tide_predict_events(&a, t, 0, ea, 6, nullptr, 0), 1) << "day " << d;
            // The full station's neighbouring days, for events near the day's edges.
            std::vector<tide_event> ref;
            for (int k = -1; k <= 1; ++k) {
                ASSERT_EQ(tide_predict_events(&b, t + k * 86400, 0, eb, 8, nullptr, 0), 1);
                ref.insert(ref.end(), eb, eb + 8);
            }
            for (const tide_event &e : ea) {
                if (e.kind == TIDE_NONE)
                    continue;
                const tide_event *best = nullptr;
                for (const tide_event &r : ref)
                    if (r.kind == e.kind && (!best || std::fabs(double(r.time) - e.time) <
                                                          std::fabs(double(best->time) - e.time)))
                        best = &r;
                ASSERT_NE(best, nullptr);
                EXPECT_NEAR(double(e.time), double(best->time), minutes * 60) << "day " << d;
                EXPECT_NEAR(e.height, best->height, metres) << "day " << d;
            }
        }
    }
};

// A four-constituent station against the full prediction of the station its groups stand for,
// over the turn of a year. What the method leaves out: the mean longitudes to 0.01 degree, the
// group sums taken once a day and interpolated (the modulation of N2 against M2 turns 13 degrees a
// day), node factors of 4 digits in a daily line: phases within 0.5 degree (0.009 rad) and factors
// within 0.5 %. Off its peak a constituent's share of a height moves by its amplitude times both,
// and the search ends within 2 minutes on each side: times within 6 minutes, heights within
// 1.5 % of the amplitudes.
TEST_F(TideStations, FourConstituentStationFollowsTheFullPrediction) {
    const Main stations[] = {
        {1.5, {1.37, 0.22, 0.14, 0.11}, {110, 140, 200, 190}}, // semidiurnal
        {1.0, {0.55, 0.13, 0.37, 0.23}, {330, 340, 105, 90}},  // mixed
    };
    for (const Main &m : stations) {
        const mdb_obj_key key = provider.add(fixed_station(fixed_of(m)));
        const mdb_obj_key full = provider.add(tides::harmonic(0, 40, m.mean / kFeet, full_of(m)));
        const double sum = m.amp[0] + m.amp[1] + m.amp[2] + m.amp[3];
        compare(key, full, program_time(2023, 12, 25, 0), 14, 6, 0.015 * sum);
    }
}

// A monthly station against the yearly prediction of the same constants, over month ends and the
// turn of a year. The two take their node factors and nodal angles at other epochs (the 16th of
// the month, mid-year) by other theories (satellite lists, closed formulas): within half a year u
// of M2 moves up to 0.35 degree and f 0.4 %, and the theories differ by some tenths of a degree
// and 0.3 %: phases within 0.7 degree (0.012 rad) and factors within 0.7 %. With the search's
// 2 minutes, times within 6 minutes and heights within 2 % of the amplitudes.
TEST_F(TideStations, MonthlyStationFollowsTheYearlyPrediction) {
    if (tides::tcd_path().empty())
        GTEST_SKIP() << "no harmonics file";
    for (const char *name :
         {"Boston, Boston Harbor, Massachusetts", "San Francisco, San Francisco Bay, California"}) {
        SCOPED_TRACE(name);
        tides::TcdStation s;
        std::string error;
        ASSERT_TRUE(tides::tcd_station(name, &s, &error)) << error;
        tides::Station yearly, monthly;
        ASSERT_TRUE(tides::station_from_tcd(s, &yearly, &error)) << error;
        monthly = yearly;
        monthly.kind = TIDE_KIND_MONTHLY;
        double sum = 0;
        for (const tides::TcdConstituent &c : s.constituents)
            sum += c.amplitude * kFeet;
        compare(provider.add(monthly), provider.add(yearly), program_time(2023, 12, 20, 0), 45, 6,
                0.02 * sum);
    }
}

TEST_F(TideStations, FourConstituentRecordUnits) {
    tides::Fixed f;
    f.amplitude[0] = 150;
    f.mean = 250;
    tide_work w{};
    const utl_date date{6, 1, 2024};
    const mdb_obj_key key = provider.add(fixed_station(f));
    const tide_station_ref st{&key, 1};
    ASSERT_EQ(tide_fixed_setup(&st, &w, &date), 1);
    EXPECT_FLOAT_EQ(w.fixed.amp[0], 1.5f) << "hundredths of a metre";
    EXPECT_FLOAT_EQ(w.fixed.mean, 2.5f);
    provider.station(key).fixed = tides::fixed_record([&] {
        tides::Fixed g = f;
        g.flags = 0x0100 | 0x0040;
        return g;
    }());
    ASSERT_EQ(tide_fixed_setup(&st, &w, &date), 1);
    EXPECT_FLOAT_EQ(w.fixed.amp[0], 0.15f) << "thousandths";
    EXPECT_FLOAT_EQ(w.fixed.mean, 0.25f);
}

// The three days of arguments from 30 December reach into the next year.
TEST_F(TideStations, DailyArgumentsCrossTheYear) {
    tides::Fixed f;
    f.amplitude[0] = 100;
    const mdb_obj_key key = provider.add(fixed_station(f));
    const tide_station_ref st{&key, 1};
    tide_work dec30{}, jan1{};
    const utl_date d30{12, 30, 2023}, j1{1, 1, 2024};
    ASSERT_EQ(tide_fixed_setup(&st, &dec30, &d30), 1);
    ASSERT_EQ(tide_fixed_setup(&st, &jan1, &j1), 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(dec30.fixed.day[2].angle[k], jan1.fixed.day[0].angle[k]) << k;
        EXPECT_DOUBLE_EQ(dec30.fixed.day[2].f[k], jan1.fixed.day[0].f[k]) << k;
    }
}

// Within a day each group turns at one speed: S2's at 30 degrees an hour, M2's near 28.98, so
// their high waters follow each other by 12 and 12.42 hours (the group's neighbours move that by
// up to 0.04 and 0.07 hour; the search places each high water within 1/32 hour).
TEST_F(TideStations, GroupSpeedsWithinADay) {
    struct Case {
        int group;
        double period, tolerance; // hours
    };
    for (const Case &c : {Case{1, 12.0, 0.04 + 0.0625}, Case{0, 12.42, 0.07 + 0.0625}}) {
        SCOPED_TRACE(c.group);
        tides::Fixed f;
        f.amplitude[c.group] = 100;
        const mdb_obj_key key = provider.add(fixed_station(f));
        const tide_station_ref st{&key, 1};
        int pairs = 0;
        for (int day = 0; day < 20; ++day) {
            tide_event ev[6];
            ASSERT_EQ(
                tide_predict_events(&st, program_time(2024, 2, 1 + day, 0), 0, ev, 6, nullptr, 0),
                1);
            std::vector<utl_time> highs;
            for (const tide_event &e : ev)
                if (e.kind == TIDE_HIGH)
                    highs.push_back(e.time);
            if (highs.size() != 2)
                continue; // the second high water of M2 may fall into the next day
            ++pairs;
            EXPECT_NEAR(std::fabs(double(highs[1]) - double(highs[0])) / 3600, c.period,
                        c.tolerance);
        }
        EXPECT_GE(pairs, 10);
    }
}

// Corrections and terms change the events as they should: each variant against a plain station.
TEST_F(TideStations, CorrectionsAndShallowWaterTerms) {
    const Main m{1.0, {1.2, 0.3, 0.2, 0.15}, {100, 130, 210, 195}};
    const tides::Fixed plain = fixed_of(m);
    struct Case {
        const char *what;
        double shift; // metres added to every event
        void (*change)(tides::Station &);
    };
    const Case cases[] = {
        {"shallow-water terms without their flags", 0,
         [](tides::Station &s) {
             s.fixed[36 + 16] = 200; // quarter-diurnal amplitude, flags left clear
         }},
        {"monthly mean-level increments", 0.5,
         [](tides::Station &s) {
             s.fixed[9] |= 0x04; // flag 0x0400
             for (std::uint8_t mo = 1; mo <= 12; ++mo)
                 s.month_level[mo] = 0.5f;
         }},
        {"mean level by the age of the phase", -0.7,
         [](tides::Station &s) {
             s.fixed[9] |= 0x20; // flag 0x2000
             for (std::uint8_t d = 0; d < 8; ++d)
                 s.age_level[d] = 0.3f;
         }},
        {"seasonal M2 amplitude in place of the record's", 0,
         [](tides::Station &s) {
             s.fixed[9] |= 0x40;   // flag 0x4000
             s.fixed[64] = 3 << 4; // M2 amplitude in thousandths
             std::fill(s.fixed.begin() + 36, s.fixed.begin() + 40, 0);
             for (std::uint8_t mo = 1; mo <= 12; ++mo)
                 s.seasonal[{4, mo}] = 1200;
         }},
    };
    const utl_time day = program_time(2024, 8, 20, 0);
    tide_event base[6];
    const mdb_obj_key plain_key = provider.add(fixed_station(plain));
    const tide_station_ref plain_st{&plain_key, 1};
    ASSERT_EQ(tide_predict_events(&plain_st, day, 0, base, 6, nullptr, 0), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tides::Station s = fixed_station(plain);
        c.change(s);
        const mdb_obj_key key = provider.add(s);
        const tide_station_ref st{&key, 1};
        tide_event ev[6];
        ASSERT_EQ(tide_predict_events(&st, day, 0, ev, 6, nullptr, 0), 1);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(ev[i].kind, base[i].kind);
            if (base[i].kind == TIDE_NONE)
                continue;
            EXPECT_NEAR(double(ev[i].time), double(base[i].time), 1);
            EXPECT_NEAR(ev[i].height, base[i].height + c.shift, 1e-4);
        }
        // A correction whose values cannot be read fails the station.
        s.month_level.clear();
        s.age_level.clear();
        s.seasonal.clear();
        const mdb_obj_key broken = provider.add(s);
        const tide_station_ref bst{&broken, 1};
        const bool needs_values = (s.fixed[9] & 0x64) != 0;
        EXPECT_EQ(tide_predict_events(&bst, day, 0, ev, 6, nullptr, 0), needs_values ? 0 : 1);
    }
}

// The largest values a record can hold (amplitudes of 42 million metres, shallow-water terms
// raised to the third power) give rates beyond any integer: the search still ends, with events or
// without.
TEST_F(TideStations, LargestRecordValuesKeepTheSearchDefined) {
    tides::Fixed f;
    f.flags = 0x1800;
    for (int i = 0; i < 6; ++i) {
        f.amplitude[i] = 0xFFFFFFFF;
        f.phase[i] = 0x12345678u * (i + 1);
    }
    const mdb_obj_key key = provider.add(fixed_station(f));
    const tide_station_ref st{&key, 1};
    tide_event ev[6];
    const std::uint8_t ok =
        tide_predict_events(&st, program_time(2024, 6, 1, 0), 0, ev, 6, nullptr, 0);
    for (int i = 0; ok && i < 6; ++i)
        EXPECT_LE(ev[i].kind, TIDE_NONE);
}

TEST_F(TideStations, EventsOfFourConstituentStationsCarryTheOffset) {
    const mdb_obj_key key =
        provider.add(fixed_station(fixed_of({1.0, {1.2, 0.3, 0.2, 0.15}, {100, 130, 210, 195}})));
    const tide_station_ref st{&key, 1};
    const utl_time day = program_time(2024, 4, 10, 0);
    tide_event with[6], without[6], before[6];
    ASSERT_EQ(tide_predict_events(&st, day, 3600, with, 6, nullptr, 0), 1);
    ASSERT_EQ(tide_predict_events(&st, day, 0, without, 6, nullptr, 0), 1);
    ASSERT_EQ(tide_predict_events(&st, day - 86400, 0, before, 6, nullptr, 0), 1);
    // The day from 23:00 before: the previous day's last hour and this day's first 23 hours, an
    // hour later on the clock.
    for (const tide_event &e : with) {
        if (e.kind == TIDE_NONE)
            continue;
        const utl_time utc = e.time - 3600;
        EXPECT_TRUE(utc > day - 3600 && utc <= day + 23 * 3600);
        const tide_event *same = nullptr;
        for (const tide_event *list : {without, before})
            for (int i = 0; i < 6; ++i)
                if (list[i].kind == e.kind && std::fabs(double(list[i].time) - utc) < 180)
                    same = &list[i];
        ASSERT_NE(same, nullptr) << "event at " << utc - day;
    }
}

// The distance to the day `age` days after the nearest new or full moon (new moon 2024-01-11
// 11:57 UTC, full moon 2024-01-25 17:54 UTC).
TEST_F(TideStations, DaysFromTheDayAfterTheNearestPhase) {
    struct Case {
        int month, day, age;
        std::uint32_t d;
        std::uint8_t kind;
    };
    const Case cases[] = {
        {1, 13, 2, 0, 1}, // two days after the new moon
        {1, 15, 2, 2, 1}, // two days later
        {1, 9, 2, 4, 0},  // two days before the new moon: four before the day
        {1, 11, 0, 0, 0}, // the new moon's own day
        {1, 27, 1, 1, 1}, // a day after the day after the full moon
    };
    for (const Case &c : cases) {
        std::uint32_t d = 99;
        std::uint8_t kind = 9;
        tide_moon_phase_near(program_time(2024, c.month, c.day, 0), 0,
                             static_cast<std::uint8_t>(c.age), &d, &kind);
        EXPECT_EQ(d, c.d) << c.month << "-" << c.day;
        if (c.d != 0) {
            EXPECT_EQ(kind, c.kind) << c.month << "-" << c.day;
        }
    }
}

} // namespace
