// High and low waters of stations of the harmonics file against an independent harmonic sum:
// the file's amplitudes, phases, speeds, equilibrium arguments and node factors summed in long
// double, the extremes found by dense sampling and bisection of the rate.

#include "ASTRO/tide_int.h"
#include "support/tides/tides.h"
#include "support/when_where.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using tessel::test::program_time;
namespace tides = tessel::test::tides;

constexpr double kRefFeet = 0.3048037; // the prediction's feet to metres

struct Extreme {
    int kind;    // 0 low, 1 high
    double time; // program seconds
    double feet;
};

// The file's harmonic sum for a station (reference constants), on universal time. The constants
// of a year serve from 2 January to 1 January of the next year, as the prediction takes them.
class Reference {
public:
    explicit Reference(const tides::TcdStation &s) : st_(s) {}

    long double level(double t, bool rate) const {
        // 1 January takes the previous year's constants; the two years' sums are blended over
        // the half hours around 2 January 00:00 with the smooth step the prediction uses.
        const int year = year_of(t - 86400);
        const double jan2 = program_time(year_of(t), 1, 2, 0);
        const long double x = (t - jan2) / 1800.0L;
        if (std::fabs(x) >= 1)
            return sum(t, year, rate);
        const long double w = ((3 * x * x - 10) * x * x + 15) * x / 16 + 0.5L;
        const long double older = sum(t, year_of(t) - 1, false), newer = sum(t, year_of(t), false);
        if (!rate)
            return w * newer + (1 - w) * older;
        const long double dw = 2 * 15 * (x * x - 1) * (x * x - 1) / 16; // per hour
        return w * sum(t, year_of(t), true) + (1 - w) * sum(t, year_of(t) - 1, true) +
               dw * (newer - older) * 180 / 3.14159265358979323846L;
    }

    // High and low waters between two program times.
    std::vector<Extreme> extremes(double from, double to) const {
        std::vector<Extreme> out;
        constexpr double kStep = 360; // seconds
        double a = from;
        long double ra = level(a, true);
        for (double b = from + kStep; b <= to + kStep; b += kStep) {
            const long double rb = level(b, true);
            if ((ra > 0) != (rb > 0)) {
                double lo = a, hi = b;
                for (int i = 0; i < 40; ++i) {
                    const double mid = (lo + hi) / 2;
                    if ((level(mid, true) > 0) == (ra > 0))
                        lo = mid;
                    else
                        hi = mid;
                }
                const double t = (lo + hi) / 2;
                out.push_back(Extreme{ra > 0 ? 1 : 0, t, static_cast<double>(level(t, false))});
            }
            a = b;
            ra = rb;
        }
        return out;
    }

private:
    // The sum with the constants of `year`, hours counted from its 1 January 00:00; rates in
    // feet x degrees per hour.
    long double sum(double t, int year, bool rate) const {
        const long double hours = (t - program_time(year, 1, 1, 0)) / 3600.0L;
        long double sum = rate ? 0 : st_.datum_ft;
        for (const tides::TcdConstituent &c : st_.constituents) {
            const long double f = tides::tcd_node_factor(c.index, year);
            const long double v0 = tides::tcd_equilibrium(c.index, year);
            const long double angle =
                (c.speed * hours + v0 - c.phase) * 3.14159265358979323846L / 180;
            sum += rate ? -c.amplitude * f * c.speed * std::sin(angle)
                        : c.amplitude * f * std::cos(angle);
        }
        return sum;
    }
    static int year_of(double t) {
        utl_date d{};
        const auto u = static_cast<utl_time>(t);
        utl_cnvt_run(UTL_CNVT_DATE, &d, &u, UTL_TO_DISPLAY);
        return d.year;
    }
    tides::TcdStation st_;
};

// The reference's extremes with the file's subordinate offsets applied.
std::vector<Extreme> with_offsets(std::vector<Extreme> v, const tides::TcdStation &s) {
    for (Extreme &e : v) {
        e.time += 60 * (e.kind ? s.high_minutes : s.low_minutes);
        e.feet =
            e.feet * (e.kind ? s.high_factor : s.low_factor) + (e.kind ? s.high_add : s.low_add);
    }
    return v;
}

struct Tolerance {
    double minutes, metres;
};

// Predicts every day of `days` from `first` and matches each event with the reference's
// extreme of its kind nearest in time; every reference extreme well inside a day must be an
// event of that day.
using RefFn = std::function<std::vector<Extreme>(double, double)>;
void compare(const mdb_obj_key &key, const RefFn &ref, utl_time first, int days, Tolerance tol) {
    const tide_station_ref st{&key, 1};
    int matched = 0;
    for (int d = 0; d < days; ++d) {
        const utl_time t = first + static_cast<utl_time>(d) * 86400;
        tide_event ev[6];
        ASSERT_EQ(tide_predict_events(&st, t, 0, ev, 6, nullptr, 0), 1) << "day " << d;
        const std::vector<Extreme> want = ref(t - 7200.0, t + 86400.0 + 7200);
        for (const tide_event &e : ev) {
            if (e.kind == TIDE_NONE)
                continue;
            const auto &list = want;
            const Extreme *best = nullptr;
            for (const Extreme &x : list)
                if (x.kind == e.kind &&
                    (!best || std::fabs(x.time - e.time) < std::fabs(best->time - e.time)))
                    best = &x;
            ASSERT_NE(best, nullptr) << "day " << d;
            EXPECT_NEAR(e.time, best->time, tol.minutes * 60)
                << "day " << d << " kind " << int(e.kind);
            EXPECT_NEAR(e.height, best->feet * kRefFeet, tol.metres) << "day " << d;
            ++matched;
        }
        const int shown = static_cast<int>(
            std::count_if(ev, ev + 6, [](const tide_event &e) { return e.kind != TIDE_NONE; }));
        for (const Extreme &x : want) {
            if (x.time < t + tol.minutes * 60 || x.time > t + 86400 - tol.minutes * 60 ||
                shown == 6)
                continue;
            // A turn of the tide that reverses within the hour is finer than the search's
            // half-hour steps resolve.
            if (std::any_of(want.begin(), want.end(), [&](const Extreme &y) {
                    return y.kind != x.kind && std::fabs(y.time - x.time) < 3600;
                }))
                continue;
            const bool found = std::any_of(ev, ev + 6, [&](const tide_event &e) {
                return e.kind == x.kind && std::fabs(e.time - x.time) <= tol.minutes * 60;
            });
            EXPECT_TRUE(found) << "day " << d << ": the " << (x.kind ? "high" : "low")
                               << " water at +" << (x.time - t) / 3600 << " h is missing";
        }
    }
    EXPECT_GT(matched, days * 2);
}

class TideReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (tides::tcd_path().empty())
            GTEST_SKIP() << "no harmonics file";
    }
    mdb_obj_key add(const tides::TcdStation &s) {
        tides::Station st;
        std::string error;
        EXPECT_TRUE(tides::station_from_tcd(s, &st, &error)) << error;
        return provider.add(st);
    }
    static tides::TcdStation station(const std::string &name) {
        tides::TcdStation s;
        std::string error;
        EXPECT_TRUE(tides::tcd_station(name, &s, &error)) << error;
        return s;
    }
    tides::Provider provider;
};

// Semidiurnal, mixed and diurnal stations over the leap year 2024 (its 1 and 2 January, month
// ends and 29 February included). The prediction's own node factors and arguments differ from
// the file's tables by under 0.2 % and 0.15 degree, and the search stops within a minute: times
// within 6 minutes, heights within 0.03 m.
TEST_F(TideReference, ReferenceStationsOverAYear) {
    const char *const names[] = {
        "Boston, Boston Harbor, Massachusetts",
        "Bar Harbor, Frenchman Bay, Maine",
        "Charleston, Cooper River entrance, South Carolina",
        "San Francisco, San Francisco Bay, California",
        "Seattle, Puget Sound, Washington",
        "Honolulu, Honolulu Harbor, Oahu Island, Hawaii",
        "Pensacola, Florida",
        "Galveston Pier 21, Galveston Channel, Texas",
        "Anchorage, Knik Arm, Cook Inlet, Alaska",
        "Key West, Florida",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const tides::TcdStation s = station(name);
        ASSERT_FALSE(s.subordinate);
        const Reference ref(s);
        compare(add(s), [&](double a, double b) { return ref.extremes(a, b); },
                program_time(2024, 1, 1, 0), 366, {6, 0.03});
    }
}

TEST_F(TideReference, SubordinateStationsWithTheFilesOffsets) {
    const char *const names[] = {
        "Charlestown, Charles River entrance, Boston Harbor, Massachusetts",
        "Deer Island (south end), Boston Harbor, Massachusetts",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const tides::TcdStation s = station(name);
        ASSERT_TRUE(s.subordinate);
        const Reference ref(s);
        compare(add(s), [&](double a, double b) { return with_offsets(ref.extremes(a, b), s); },
                program_time(2023, 12, 1, 0), 62, {6, 0.03});
    }
}

} // namespace

namespace {

// Stations of a public tide database with the high and low waters another tide predictor gives
// them over 2024 (tests/data/tides/neaps.json, written by make assets, with Schureman's node
// corrections, without M1, M3 and L2 which the two define otherwise). That predictor drops
// extremes it deems spurious (under a centimetre of prominence, or of a kind repeated within a
// third of the main period): every clear one (a tenth of a metre from both neighbours, two hours
// from them) must be an event of its day, its time within 15 minutes and its height within
// 0.05 m. It takes node corrections day by day where the prediction takes them for the year (at
// mid-year, and 1 January with the previous year's): they part by up to a degree and a half on
// the diurnal constituents by the year's ends, and by three on 1 January, which is left out.
TEST_F(TideReference, StationsOfAnotherPredictor) {
    std::ifstream in(std::string(TESSEL_SOURCE_DIR) + "/tests/data/tides/neaps.json");
    ASSERT_TRUE(in.good());
    const nlohmann::json doc = nlohmann::json::parse(in);
    constexpr double kUnixToProgram = 631065600; // 1989-12-31 00:00 UTC
    for (const auto &st : doc.at("stations")) {
        SCOPED_TRACE(st.at("name").get<std::string>());
        std::vector<tides::Constituent> cs;
        for (const auto &c : st.at("constituents")) {
            const int code = tides::standard_code(c.at("name").get<std::string>());
            ASSERT_GE(code, 0) << c.at("name");
            cs.push_back({static_cast<std::uint8_t>(code),
                          c.at("amplitude").get<double>() / kRefFeet, c.at("phase").get<double>()});
        }
        std::vector<Extreme> all;
        for (const auto &e : st.at("extremes"))
            all.push_back(Extreme{e.at(2).get<int>(), e.at(0).get<double>() - kUnixToProgram,
                                  e.at(1).get<double>()});
        const mdb_obj_key key = provider.add(tides::harmonic(0, 40, 0, cs));
        const tide_station_ref ref{&key, 1};
        const utl_time first = program_time(2024, 1, 1, 0);
        int clear = 0;
        for (std::size_t i = 1; i + 1 < all.size(); ++i) {
            const Extreme &x = all[i];
            if (std::fabs(x.feet - all[i - 1].feet) < 0.1 ||
                std::fabs(x.feet - all[i + 1].feet) < 0.1 || x.time - all[i - 1].time < 7200 ||
                all[i + 1].time - x.time < 7200)
                continue;
            if (x.time < first + 86400.0 || x.time > first + 365 * 86400.0)
                continue;
            // The day holding it, when it lies well inside that day.
            const auto day = static_cast<utl_time>((x.time - first) / 86400) * 86400 + first;
            if (x.time - day < 900 || day + 86400 - x.time < 900)
                continue;
            tide_event ev[6];
            ASSERT_EQ(tide_predict_events(&ref, day, 0, ev, 6, nullptr, 0), 1);
            const tide_event *best = nullptr;
            for (const tide_event &e : ev)
                if (e.kind == x.kind &&
                    (!best || std::fabs(e.time - x.time) < std::fabs(best->time - x.time)))
                    best = &e;
            ASSERT_NE(best, nullptr) << "day " << (day - first) / 86400;
            EXPECT_NEAR(double(best->time), x.time, 15 * 60) << "day " << (day - first) / 86400;
            EXPECT_NEAR(best->height, x.feet, 0.05) << "day " << (day - first) / 86400;
            ++clear;
        }
        EXPECT_GT(clear, 600);
    }
}

} // namespace
