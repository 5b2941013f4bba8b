// drivegen: a recorded drive for replay ports. A car drives a listed loop of OpenStreetMap ways of
// an extract and a receiver reports it once a second in NMEA 0183 (GGA, GSA, GSV, RMC), each
// second padded with line ends to the bytes a 4800-baud line carries in a second, so that a replay
// port at 4800 baud plays it in real time.
//
//   drivegen [--list] [--stop-at M] [--stop-for S] [--gap-at M] [--gap-for S] ROUTE EXTRACT OUT
//
// ROUTE lists the ways in driving order, one id a line ('#' starts a comment); each way must
// share a node with the next and the last with the first, and be driven the way its one-way tags
// allow: anything else is refused with the way named. The car starts from rest, keeps 30 to
// 50 km/h (slower into sharp turns), stops once for S seconds M metres along, and at the gap the
// receiver loses its fix for the given seconds (as in a tunnel). The output is the same for the
// same input. --list prints where along the loop each way is entered, to place the stop and the
// gap.

#include "support/receiver/nmea.h"

#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/pbf_input.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tessel::test::nmea_lat;
using tessel::test::nmea_lon;
using tessel::test::nmea_sentence;

constexpr double kRad = std::numbers::pi / 180;
constexpr double kEarthRadius = 6371008.8; // metres, the mean radius: plenty for a drive
constexpr double kKnot = 1852.0 / 3600.0;
constexpr std::size_t kBytesPerSecond = 480; // 4800 baud, 10 bits a byte

constexpr double kCruise = 50 / 3.6;  // m/s
constexpr double kSlowest = 30 / 3.6; // through the sharpest turns
constexpr double kAccel = 1.2;        // m/s²
constexpr double kBrake = 1.2;        // m/s², planned; the car may brake up to twice that

struct Options {
    double stop_at = 700, stop_for = 12;
    double gap_at = -1, gap_for = 20; // no gap unless placed
    bool list = false;                // the metres at which each way is entered, on stdout
    std::string route, extract, out;
};

struct Way {
    std::vector<std::int64_t> nodes;
    std::vector<osmium::Location> at;
    int dir = 0; // 1 one-way along its nodes, -1 against them, 0 both ways
    std::string name;
    bool road = false;
};

struct Point {
    double lat, lon; // degrees
    double s;        // metres from the start
};

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what);
}

double number(const char *text, const char *option) {
    double v = 0;
    const char *end = text + std::strlen(text);
    const auto [p, ec] = std::from_chars(text, end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v) || v < 0)
        fail(std::string(option) + " takes a number of 0 or more, not \"" + text + "\"");
    return v;
}

Options parse(int argc, char **argv) {
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        double *target = a == "--stop-at"    ? &o.stop_at
                         : a == "--stop-for" ? &o.stop_for
                         : a == "--gap-at"   ? &o.gap_at
                         : a == "--gap-for"  ? &o.gap_for
                                             : nullptr;
        if (a == "--list") {
            o.list = true;
        } else if (target) {
            if (i + 1 >= argc)
                fail(a + " needs a value");
            *target = number(argv[i + 1], argv[i]);
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            fail("unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 3)
        fail("usage: drivegen [--list] [--stop-at M] [--stop-for S] [--gap-at M] [--gap-for S] "
             "ROUTE "
             "EXTRACT OUT");
    o.route = rest[0];
    o.extract = rest[1];
    o.out = rest[2];
    return o;
}

std::vector<std::int64_t> read_route(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        fail("cannot read " + path);
    std::vector<std::int64_t> ids;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        std::int64_t id = 0;
        const auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
        std::string extra;
        if (ec != std::errc() || p != word.data() + word.size() || id <= 0 || (words >> extra))
            fail(path + ":" + std::to_string(n) + ": not a way id: " + line);
        ids.push_back(id);
    }
    if (ids.size() < 2)
        fail(path + ": a loop needs at least two ways");
    return ids;
}

bool is_one(const char *v, const char *what) {
    return v && std::strcmp(v, what) == 0;
}

// The listed ways of the extract with their node locations.
struct Reader : osmium::handler::Handler {
    std::map<std::int64_t, Way> ways;

    void way(const osmium::Way &w) {
        auto it = ways.find(w.id());
        if (it == ways.end())
            return;
        Way &out = it->second;
        const osmium::TagList &t = w.tags();
        const char *highway = t["highway"];
        static const std::set<std::string> kNotForCars = {
            "footway", "path",         "steps",    "pedestrian", "cycleway", "bridleway",
            "track",   "construction", "proposed", "platform",   "corridor", "elevator"};
        out.road = highway && !kNotForCars.count(highway) && !is_one(t["access"], "no") &&
                   !is_one(t["access"], "private") && !is_one(t["motor_vehicle"], "no");
        const char *oneway = t["oneway"];
        if (is_one(oneway, "yes") || is_one(oneway, "1") || is_one(oneway, "true") ||
            (!oneway && (is_one(t["junction"], "roundabout") || is_one(highway, "motorway"))))
            out.dir = 1;
        else if (is_one(oneway, "-1"))
            out.dir = -1;
        out.name = t["name"] ? t["name"] : "";
        for (const osmium::NodeRef &n : w.nodes()) {
            if (!n.location().valid())
                fail("way " + std::to_string(w.id()) + " has a node outside the extract");
            out.nodes.push_back(n.ref());
            out.at.push_back(n.location());
        }
    }
};

std::string way_name(std::int64_t id, const Way &w) {
    return "way " + std::to_string(id) + (w.name.empty() ? "" : " (" + w.name + ")");
}

// The nodes from index `from` of way w to a node of `next`, along the way's allowed direction,
// fewest steps first; a closed way may be passed round its end. Empty when no such walk exists.
std::vector<std::size_t> walk(const Way &w, std::size_t from, const std::set<std::int64_t> &next) {
    const std::size_t n = w.nodes.size();
    const bool closed = n > 2 && w.nodes.front() == w.nodes.back();
    const std::size_t ring = closed ? n - 1 : n;
    std::vector<std::size_t> best;
    for (int step : {1, -1}) {
        if (w.dir != 0 && w.dir != step)
            continue;
        std::vector<std::size_t> path{from};
        std::size_t i = from % ring;
        for (std::size_t k = 1; k < ring; ++k) {
            if (!closed && ((step > 0 && i + 1 >= n) || (step < 0 && i == 0)))
                break;
            i = step > 0 ? (i + 1) % ring : (i + ring - 1) % ring;
            path.push_back(i);
            if (next.count(w.nodes[i])) {
                if (best.empty() || path.size() < best.size())
                    best = path;
                break;
            }
        }
    }
    return best;
}

double distance(double lat1, double lon1, double lat2, double lon2) {
    const double a = std::pow(std::sin((lat2 - lat1) * kRad / 2), 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) *
                         std::pow(std::sin((lon2 - lon1) * kRad / 2), 2);
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

double bearing(const Point &a, const Point &b) {
    const double y = std::sin((b.lon - a.lon) * kRad) * std::cos(b.lat * kRad);
    const double x =
        std::cos(a.lat * kRad) * std::sin(b.lat * kRad) -
        std::sin(a.lat * kRad) * std::cos(b.lat * kRad) * std::cos((b.lon - a.lon) * kRad);
    const double deg = std::atan2(y, x) / kRad;
    return deg < 0 ? deg + 360 : deg;
}

// The loop's points in driving order, its first point repeated at the end.
std::vector<Point> loop_points(const std::vector<std::int64_t> &ids,
                               const std::map<std::int64_t, Way> &ways, bool list) {
    for (std::int64_t id : ids) {
        const Way &w = ways.at(id);
        if (w.nodes.empty())
            fail("way " + std::to_string(id) + " is not in the extract");
        if (!w.road)
            fail(way_name(id, w) + " is not a road for cars");
        if (w.nodes.size() < 2)
            fail(way_name(id, w) + " has fewer than two nodes");
    }
    auto node_set = [&](std::int64_t id) {
        const Way &w = ways.at(id);
        return std::set<std::int64_t>(w.nodes.begin(), w.nodes.end());
    };
    // The loop is entered where the last way meets the first.
    const Way &first = ways.at(ids.front());
    const std::set<std::int64_t> last = node_set(ids.back());
    std::optional<std::size_t> entry;
    for (std::size_t i = 0; i < first.nodes.size() && !entry; ++i)
        if (last.count(first.nodes[i]))
            entry = i;
    if (!entry)
        fail(way_name(ids.back(), ways.at(ids.back())) + " does not meet " +
             way_name(ids.front(), first) + ": the loop does not close");
    const std::int64_t start_node = first.nodes[*entry];

    std::vector<Point> pts;
    std::int64_t at = start_node;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const Way &w = ways.at(ids[k]);
        const std::int64_t next_id = ids[(k + 1) % ids.size()];
        const std::size_t from = static_cast<std::size_t>(
            std::find(w.nodes.begin(), w.nodes.end(), at) - w.nodes.begin());
        const std::vector<std::size_t> path = walk(w, from, node_set(next_id));
        if (path.empty())
            fail(way_name(ids[k], w) + " does not lead to " + way_name(next_id, ways.at(next_id)) +
                 " from node " + std::to_string(at) + (w.dir ? " in its one-way direction" : ""));
        const double start = pts.empty() ? 0 : pts.back().s;
        for (std::size_t j = pts.empty() ? 0 : 1; j < path.size(); ++j) {
            const osmium::Location &l = w.at[path[j]];
            Point p{l.lat(), l.lon(), 0};
            if (!pts.empty())
                p.s = pts.back().s + distance(pts.back().lat, pts.back().lon, p.lat, p.lon);
            pts.push_back(p);
        }
        at = w.nodes[path.back()];
        if (list)
            std::printf("%8.0f m  %s\n", start, way_name(ids[k], w).c_str());
    }
    if (at != start_node)
        fail("the last way ends at node " + std::to_string(at) + ", not at the start node " +
             std::to_string(start_node) + ": the loop does not close");
    return pts;
}

// The highest speed at each point of the loop: the cruise, slower in sharp turns, with room to
// brake into them at the planned rate.
std::vector<double> turn_speeds(const std::vector<Point> &pts) {
    std::vector<double> v(pts.size(), kCruise);
    for (std::size_t j = 1; j + 1 < pts.size(); ++j) {
        if (pts[j].s - pts[j - 1].s < 0.5 || pts[j + 1].s - pts[j].s < 0.5)
            continue;
        double turn = std::fabs(bearing(pts[j], pts[j + 1]) - bearing(pts[j - 1], pts[j]));
        turn = std::min(turn, 360 - turn);
        const double f = std::clamp((turn - 20) / 40, 0.0, 1.0);
        v[j] = kCruise - f * (kCruise - kSlowest);
    }
    v.front() = v.back() = 0; // from rest, back to rest
    return v;
}

double speed_limit(const std::vector<Point> &pts, const std::vector<double> &turn, double s) {
    double limit = kCruise;
    for (std::size_t j = 0; j < pts.size(); ++j)
        if (turn[j] < kCruise)
            limit = std::min(limit,
                             std::sqrt(turn[j] * turn[j] + 2 * kBrake * std::fabs(s - pts[j].s)));
    return limit;
}

struct Second {
    double lat, lon, speed, course;
    bool fix;
};

std::vector<Second> drive(const std::vector<Point> &pts, const Options &o) {
    const std::vector<double> turn = turn_speeds(pts);
    const double total = pts.back().s;
    if (o.stop_at >= total || (o.gap_at >= 0 && o.gap_at >= total))
        fail("the stop and the gap must lie within the loop's " + std::to_string(total) + " m");
    std::vector<Second> out;
    double s = 0, v = 0, held = 0;
    bool stopped = false;
    std::optional<double> gap_from;
    constexpr int kSteps = 10; // a tenth of a second each
    for (int t = 0; s < total - 0.5 || v > 0.05; ++t) {
        if (t > 24 * 3600)
            fail("the drive does not end");
        // Where the car is at this second.
        const auto seg = std::upper_bound(pts.begin(), pts.end(), s,
                                          [](double x, const Point &p) { return x < p.s; });
        const std::size_t j = std::clamp<std::size_t>(seg - pts.begin(), 1, pts.size() - 1);
        const Point &a = pts[j - 1], &b = pts[j];
        const double f = b.s > a.s ? std::clamp((s - a.s) / (b.s - a.s), 0.0, 1.0) : 0.0;
        if (o.gap_at >= 0 && !gap_from && s >= o.gap_at)
            gap_from = t;
        const bool fix = !gap_from || t >= *gap_from + o.gap_for;
        out.push_back(
            {a.lat + f * (b.lat - a.lat), a.lon + f * (b.lon - a.lon), v, bearing(a, b), fix});
        for (int k = 0; k < kSteps; ++k) {
            const double dt = 1.0 / kSteps;
            double target = std::min(speed_limit(pts, turn, s),
                                     std::sqrt(2 * kBrake * std::max(0.0, total - s)));
            if (!stopped)
                target = std::min(target, std::sqrt(2 * kBrake * std::max(0.0, o.stop_at - s)));
            if (!stopped && s >= o.stop_at - 1 && v <= 0.5) {
                v = 0;
                held += dt;
                if (held >= o.stop_for)
                    stopped = true;
                continue;
            }
            // At least a crawl, so that the car reaches a point it brakes for.
            target = std::max(target, 0.5);
            v = v < target ? std::min(target, v + kAccel * dt)
                           : std::max(target, v - 2 * kBrake * dt);
            s = std::min(total, s + v * dt);
            if (s >= total - 0.5 && v <= 0.5)
                v = 0;
        }
    }
    return out;
}

std::string format(const char *fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

struct Sat {
    int prn, elevation, azimuth, snr;
};

// The receiver's bytes of one second: GGA, GSA, the GSV messages and RMC, then line ends up to
// a second's bytes at 4800 baud.
std::string epoch(const Second &q, int t) {
    static const Sat kSats[] = {
        {2, 71, 42, 44},  {5, 54, 301, 42},  {7, 38, 118, 40},  {9, 27, 181, 38}, {13, 63, 245, 43},
        {15, 19, 63, 35}, {20, 11, 332, 31}, {24, 33, 284, 39}, {28, 47, 98, 41}, {30, 8, 207, 28}};
    const int seconds = 10 * 3600 + t; // from 10:00:00 UTC on 5 March 2016
    const std::string time =
        format("%02d%02d%02d.000", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    const std::string date = "050316";
    const std::string pos = q.fix ? nmea_lat(q.lat) + "," + nmea_lon(q.lon) : ",,,";
    std::string used;
    int n_used = 0;
    for (const Sat &s : kSats)
        if (q.fix && s.elevation >= 10) {
            used += format("%02d,", s.prn);
            ++n_used;
        }
    for (int k = n_used; k < 12; ++k)
        used += ",";
    std::string out;
    out += nmea_sentence(format("GPGGA,%s,%s,%d,%02d,%s,%s,M,48.6,M,,", time.c_str(), pos.c_str(),
                                q.fix ? 1 : 0, n_used, q.fix ? "1.0" : "", q.fix ? "31.0" : ""));
    out += nmea_sentence(
        format("GPGSA,A,%d,%s%s", q.fix ? 3 : 1, used.c_str(), q.fix ? "1.8,1.0,1.5" : ",,"));
    constexpr int kCount = static_cast<int>(std::size(kSats));
    const int msgs = (kCount + 3) / 4;
    for (int m = 0; m < msgs; ++m) {
        std::string body = format("GPGSV,%d,%d,%02d", msgs, m + 1, kCount);
        for (int k = 4 * m; k < kCount && k < 4 * m + 4; ++k) {
            const Sat &s = kSats[k];
            body += format(",%02d,%02d,%03d,", s.prn, s.elevation, s.azimuth);
            if (q.fix)
                body += format("%02d", s.snr + (t * 7 + k * 3) % 5 - 2);
        }
        out += nmea_sentence(body);
    }
    const std::string velocity =
        q.fix ? format("%.2f,%.1f", q.speed / kKnot, q.course) : std::string(",");
    out += nmea_sentence(format("GPRMC,%s,%c,%s,%s,%s,,,%c", time.c_str(), q.fix ? 'A' : 'V',
                                pos.c_str(), velocity.c_str(), date.c_str(), q.fix ? 'A' : 'N'));
    if (out.size() > kBytesPerSecond)
        fail("a second's sentences take " + std::to_string(out.size()) + " bytes, more than " +
             std::to_string(kBytesPerSecond));
    // Line ends only: a receiver's silence that the sentence reader passes over.
    std::size_t pad = kBytesPerSecond - out.size();
    if (pad % 2)
        out += "\n";
    out.append(pad / 2 * 2, '\0');
    for (std::size_t k = out.size() - pad / 2 * 2; k < out.size(); k += 2) {
        out[k] = '\r';
        out[k + 1] = '\n';
    }
    return out;
}

int run(int argc, char **argv) {
    const Options o = parse(argc, argv);
    const std::vector<std::int64_t> ids = read_route(o.route);
    Reader r;
    for (std::int64_t id : ids)
        r.ways[id];
    {
        osmium::io::Reader in{o.extract,
                              osmium::osm_entity_bits::node | osmium::osm_entity_bits::way};
        using Index =
            osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
        Index index;
        osmium::handler::NodeLocationsForWays<Index> locations{index};
        osmium::apply(in, locations, r);
        in.close();
    }
    const std::vector<Point> pts = loop_points(ids, r.ways, o.list);
    const std::vector<Second> secs = drive(pts, o);

    std::string text;
    text += "# A drive through Monaco for replay ports: 1 Hz GGA, GSA, GSV and RMC, each second\n";
    text += "# padded with line ends to 480 bytes so that a 4800-baud replay plays in real time.\n";
    text += "# Made by tools/drivegen (make assets) along its route file's loop of ways.\n";
    text += format("# %zu ways, %.0f m, %zu s; a stop of %.0f s at %.0f m", ids.size(),
                   pts.back().s, secs.size(), o.stop_for, o.stop_at);
    text += o.gap_at >= 0 ? format("; no fix for %.0f s from %.0f m.\n", o.gap_for, o.gap_at)
                          : std::string(".\n");
    text += "# Derived from OpenStreetMap data, (c) OpenStreetMap contributors, under the Open\n";
    text += "# Database Licence 1.0 (LICENSES/ODbL-1.0.md).\n";
    for (std::size_t t = 0; t < secs.size(); ++t)
        text += epoch(secs[t], static_cast<int>(t));
    std::ofstream out(o.out, std::ios::binary);
    out << text;
    out.close();
    if (!out)
        fail("cannot write " + o.out);
    std::printf("drivegen: %s: %zu ways, %.0f m, %zu s\n", o.out.c_str(), ids.size(), pts.back().s,
                secs.size());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "drivegen: %s\n", e.what());
        return 1;
    }
}
