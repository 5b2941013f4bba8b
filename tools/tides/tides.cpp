// tides: prints the high and low waters of a station of the harmonics file, day by day, on the
// station's local clock.
//
//   tides [--week] [--date YYYY-MM-DD] "station name"
//   tides --list TEXT
//
// A name may be any part of the station's name as long as it names one station.

#include "support/tides/tides.h"
#include "ASTRO/tide.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace tides = tessel::test::tides;

namespace {

// Subtracted from Unix time on the way into the prediction and added back to each event's time on
// the way out.
constexpr std::time_t kProgramEpoch = 631065600; // 1989-12-31 00:00 UTC in Unix seconds

// Returns 2, so a bad command line can be reported and ended in one statement.
int usage() {
    std::fprintf(stderr, "usage: tides [--week] [--date YYYY-MM-DD] \"station name\"\n"
                         "       tides --list TEXT\n");
    return 2;
}

// The Unix time of local 00:00 of a date in the zone set in TZ.
std::time_t local_midnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // A negative value makes mktime work out from the zone whether daylight saving applies on that
    // date. mktime also normalises the day, so a caller may run past the end of a month: January
    // 32 becomes February 1.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace

int main(int argc, char **argv) {
    int days = 1;
    std::string date, name, list;
    // An option that takes a value matches only when another argument follows it. A trailing
    // --date or --list therefore falls through to the branch for unknown options and ends in the
    // usage text.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--week") {
            days = 7;
        } else if (a == "--date" && i + 1 < argc) {
            date = argv[++i];
        } else if (a == "--list" && i + 1 < argc) {
            list = argv[++i];
        } else if (a == "-h" || a == "--help") {
            // The comma drops the 2 from usage(), so asking for help exits with 0.
            return usage(), 0;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (name.empty()) {
            name = a;
        } else {
            return usage();
        }
    }
    if (tides::tcd_path().empty()) {
        std::fprintf(stderr, "tides: no harmonics file in /usr/share/xtide (install xtide-data)\n");
        return 1;
    }
    if (!list.empty()) {
        for (const std::string &n : tides::tcd_names(list, 200))
            std::printf("%s\n", n.c_str());
        return 0;
    }
    // Checked only after --list has been handled, because listing needs no station name.
    if (name.empty())
        return usage();

    tides::TcdStation tcd;
    std::string error;
    if (!tides::tcd_station(name, &tcd, &error)) {
        std::fprintf(stderr, "tides: %s\n", error.c_str());
        // Asks for one name more than the ten printed, so an eleventh shows that the list was cut
        // short.
        const std::vector<std::string> some = tides::tcd_names(name, 11);
        for (std::size_t i = 0; i < some.size() && i < 10; ++i)
            std::fprintf(stderr, "  %s\n", some[i].c_str());
        if (some.size() > 10)
            std::fprintf(stderr, "  ... (tides --list TEXT shows them all)\n");
        return 1;
    }
    tides::Station station;
    if (!tides::station_from_tcd(tcd, &station, &error)) {
        std::fprintf(stderr, "tides: %s: %s\n", tcd.name.c_str(), error.c_str());
        return 1;
    }

    // The zone has to be set before the first localtime_r or mktime below, because "today", the
    // midnights and the printed times all depend on it.
    if (!tcd.zone.empty())
        setenv("TZ", tcd.zone.c_str(), 1);
    tzset();
    int year = 0, month = 0, day = 0;
    if (date.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
    } else if (std::sscanf(date.c_str(), "%d-%d-%d", &year, &month, &day) != 3 || year < 1991 ||
               year > 2125 || month < 1 || month > 12 || day < 1 || day > 31) {
        std::fprintf(stderr, "tides: the date must be YYYY-MM-DD between 1991 and 2125\n");
        return 2;
    }

    tides::Provider provider;
    const mdb_obj_key key = provider.add(station);
    // Holds the address of key, so key must outlive every prediction made through ref.
    const tide_station_ref ref{&key, 1};
    std::printf("%s%s\n%.4f %s, %.4f %s, times %s\n", tcd.name.c_str(),
                tcd.subordinate ? " (offsets from its reference station)" : "", std::abs(tcd.lat),
                tcd.lat < 0 ? "S" : "N", std::abs(tcd.lon), tcd.lon < 0 ? "W" : "E",
                tcd.zone.empty() ? "UTC" : tcd.zone.c_str());
    for (int d = 0; d < days; ++d) {
        // Each midnight is worked out from the calendar instead of adding 86400 seconds, so a day
        // of 23 or 25 hours at a clock change does not shift the days after it.
        const std::time_t start = local_midnight(year, month, day + d);
        std::tm tm{};
        localtime_r(&start, &tm);
        char heading[64];
        std::strftime(heading, sizeof heading, "%a %Y-%m-%d", &tm);
        std::printf("\n%s\n", heading);
        // The local day from its 00:00, predicted on universal time.
        tide_event ev[6];
        // For example, 1991-01-01 00:00 UTC is 662688000 in Unix time and becomes 31622400 here,
        // which is 366 days.
        const auto t = static_cast<utl_time>(start - kProgramEpoch);
        if (!tide_predict_events(&ref, t, 0, ev, 6, nullptr, 0)) {
            std::printf("  no prediction\n");
            continue;
        }
        // Real events sort by time and unused slots go last. An unused slot never sorts before
        // anything, which keeps the ordering consistent for std::sort when several slots are
        // empty.
        std::sort(ev, ev + 6, [](const tide_event &a, const tide_event &b) {
            return a.kind != TIDE_NONE && (b.kind == TIDE_NONE || a.time < b.time);
        });
        for (const tide_event &e : ev) {
            if (e.kind == TIDE_NONE)
                continue;
            const std::time_t when = static_cast<std::time_t>(e.time) + kProgramEpoch;
            std::tm lt{};
            localtime_r(&when, &lt);
            char clock[32];
            // The zone abbreviation is printed with each event because it can change within a day
            // when the clocks change.
            std::strftime(clock, sizeof clock, "%H:%M %Z", &lt);
            // Heights are in metres and a foot is 0.3048 m, so 1.52 m prints as 4.99 ft.
            std::printf("  %-4s  %s  %6.2f m  %6.2f ft\n", e.kind == TIDE_HIGH ? "High" : "Low",
                        clock, e.height, e.height / 0.3048);
        }
    }
    return 0;
}
