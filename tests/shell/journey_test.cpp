// A whole journey as a driver makes it, in the program's own wiring: a receiver replay (NMEA on a
// replay port) holds the car at its start, an address of the extract is found with the find
// screens and routed to ("Route to It", "Shorter Distance"), then the car drives towards it along
// the reference router's shortest path over the extract, takes a wrong turn on purpose, drives on
// away from the route, and reaches the address by the reference's path from there. What the voice
// said (the phrase log that TESSEL_PHRASES names) is judged against the extract: every turn of
// the driven path that the reference reading shows as a turn off the street at a junction is
// named with its side before the car reaches it, and each roundabout's exit by its number;
// "off route" is said after the wrong turn, by the time the car is the off-route distance from
// the route, and a route is calculated again; every route followed ends at the first route's
// destination; the arrival is said at the address. The phrases, each with the metres still to
// drive to the next such turn (or the address) when it was logged, are kept as a golden text
// (tests/golden/journey_phrases.txt; UPDATE_GOLDEN=1 rewrites it).

#include "program.h"

#include "FindAddressesDlg.h"
#include "FindBaseDlg.h"
#include "FindLauncher.h"
#include "MapView.h"
#include "SelectionLists.h"

#include "CDP/CDP_RoutePrefDlg.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_Settings.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "VPM/vpm.h"
#include "VPM/vpm_voice.h"

#include "ce/clock.h"
#include "support/golden.h"
#include "support/osmref/osmref.h"
#include "support/receiver/nmea.h"
#include "support/refroute/refroute.h"
#include "support/ui/user.h"
#include "support/wait_until.h"

#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using shelltest::Program;
using shelltest::street_row;
using shelltest::typed;

namespace journey {

namespace ref = tessel::test::osmref;
namespace rr = tessel::test::refroute;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeed = 10.0;          // m/s along the path
constexpr int kWaitAtStart = 240;        // seconds the car stands at its start
constexpr int kWaitAtEnd = 60;           // and at the address
constexpr std::size_t kEpochBytes = 480; // one second at 4800 baud
constexpr unsigned kAddressesItem = 3;   // "Addresses" in the find menu
constexpr int kStreetField = 1233;       // the address screen's street field

ref::Pos at(const rr::CarGraph &g, std::size_t v) {
    return {g.lat[v], g.lon[v]};
}

// Degrees clockwise from north from a to b (flat: short steps).
double bearing(const ref::Pos &a, const ref::Pos &b) {
    const double dy = b.lat - a.lat;
    const double dx = (b.lon - a.lon) * std::cos(a.lat * kPi / 180);
    return std::fmod(std::atan2(dx, dy) * 180 / kPi + 360, 360);
}

// The shortest path from `from` to `to` over the reference car graph (empty when none).
std::vector<std::size_t> shortest(const rr::CarGraph &g, std::size_t from, std::size_t to) {
    const std::size_t n = boost::num_vertices(g.graph);
    std::vector<std::size_t> pred(n);
    std::vector<double> dist(n);
    boost::dijkstra_shortest_paths(
        g.graph, from,
        boost::predecessor_map(boost::make_iterator_property_map(
                                   pred.begin(), boost::get(boost::vertex_index, g.graph)))
            .distance_map(boost::make_iterator_property_map(
                dist.begin(), boost::get(boost::vertex_index, g.graph))));
    if (!std::isfinite(dist[to]) || dist[to] == std::numeric_limits<double>::max())
        return {};
    std::vector<std::size_t> path{to};
    while (path.back() != from)
        path.push_back(pred[path.back()]);
    std::reverse(path.begin(), path.end());
    return path;
}

double length(const std::vector<ref::Pos> &pts) {
    double m = 0;
    for (std::size_t i = 1; i < pts.size(); ++i)
        m += ref::metres(pts[i - 1], pts[i]);
    return m;
}

// The vertices next to v, whichever way they are driven.
std::set<std::size_t> neighbours(const rr::CarGraph &g, std::size_t v,
                                 const std::vector<std::set<std::size_t>> &into) {
    std::set<std::size_t> out(into[v].begin(), into[v].end());
    for (auto [e, end] = boost::out_edges(v, g.graph); e != end; ++e)
        out.insert(boost::target(*e, g.graph));
    return out;
}

// A turn of the driven path at a junction: where along the path (metres) and its side.
struct Turn {
    double along = 0;
    bool left = false;
    ref::Pos pos;
};

// The journey: the path's points with the metres along it, and its turns.
struct Journey {
    std::vector<ref::Pos> pts;
    std::vector<double> along;
    std::size_t wrong_turn = 0; // the point where the car leaves the route
    std::vector<Turn> turns;
    // The roundabouts driven: metres along where the path enters each, and the number of the
    // exit it takes (the ways out met after the entry, counting the one taken).
    std::vector<std::pair<double, int>> roundabouts;
    ref::Pos address;
};

// The point `metres` along the journey.
ref::Pos point_at(const Journey &j, double metres) {
    if (metres <= 0)
        return j.pts.front();
    for (std::size_t i = 1; i < j.pts.size(); ++i)
        if (j.along[i] >= metres) {
            const double f =
                (metres - j.along[i - 1]) / std::max(1e-9, j.along[i] - j.along[i - 1]);
            return {j.pts[i - 1].lat + f * (j.pts[i].lat - j.pts[i - 1].lat),
                    j.pts[i - 1].lon + f * (j.pts[i].lon - j.pts[i - 1].lon)};
        }
    return j.pts.back();
}

// The turns of a path of vertices: at each junction (three or more neighbours, not on a
// roundabout) where the heading 30 m before and after it differs by 50 degrees or more and another
// way out of it leads on straighter than the path does, leaving the street it is on; of turns
// less than 40 m apart only the sharpest (a jog across a junction drawn with two nodes is none).
void find_turns(const rr::CarGraph &g, const std::vector<std::size_t> &path,
                const std::vector<std::set<std::size_t>> &into,
                const std::set<std::int64_t> &roundabout,
                const std::map<std::pair<std::int64_t, std::int64_t>, std::string> &names,
                Journey &j) {
    const auto name = [&](std::size_t a, std::size_t b) {
        const auto it = names.find({std::min(g.osm[a], g.osm[b]), std::max(g.osm[a], g.osm[b])});
        return it == names.end() ? std::string() : it->second;
    };
    std::vector<std::pair<Turn, double>> all;
    for (std::size_t k = 1; k + 1 < path.size(); ++k) {
        if (neighbours(g, path[k], into).size() < 3 || roundabout.count(g.osm[path[k]]) != 0)
            continue;
        const double here = j.along[k];
        const double in = bearing(point_at(j, std::max(0.0, here - 30)), j.pts[k]);
        const double out = bearing(j.pts[k], point_at(j, here + 30));
        const double turn = std::remainder(out - in, 360.0);
        // A bend that the road itself makes, with no straighter way out, needs no word.
        bool straighter = false;
        for (auto [e, end] = boost::out_edges(path[k], g.graph); e != end; ++e) {
            const std::size_t u = boost::target(*e, g.graph);
            if (u != path[k - 1] && u != path[k + 1])
                straighter = straighter || std::abs(std::remainder(bearing(j.pts[k], at(g, u)) - in,
                                                                   360.0)) < std::abs(turn);
        }
        const std::string from = name(path[k - 1], path[k]), to = name(path[k], path[k + 1]);
        if (std::abs(turn) >= 50 && straighter && (from.empty() || from != to))
            all.push_back({{here, turn < 0, j.pts[k]}, std::abs(turn)});
    }
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
        if (roundabout.count(g.osm[path[k]]) == 0 || roundabout.count(g.osm[path[k + 1]]) == 0 ||
            (k > 0 && roundabout.count(g.osm[path[k - 1]]) != 0))
            continue;
        int exits = 0;
        std::size_t m = k + 1;
        for (; m < path.size() && roundabout.count(g.osm[path[m]]) != 0; ++m)
            for (auto [e, end] = boost::out_edges(path[m], g.graph); e != end; ++e)
                exits += roundabout.count(g.osm[boost::target(*e, g.graph)]) == 0;
        j.roundabouts.emplace_back(j.along[k], exits);
    }
    for (const auto &c : all)
        if (std::none_of(all.begin(), all.end(), [&c](const auto &o) {
                return std::abs(o.first.along - c.first.along) < 40 && o.second > c.second;
            }))
            j.turns.push_back(c.first);
}

// Metres from p to the nearest point of a polyline (flat: short distances).
double off_line(const std::vector<ref::Pos> &line, const ref::Pos &p) {
    double best = 1e18;
    const double c = std::cos(p.lat * kPi / 180) * 111320.0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double ax = (line[i - 1].lon - p.lon) * c, ay = (line[i - 1].lat - p.lat) * 111320.0;
        const double bx = (line[i].lon - p.lon) * c, by = (line[i].lat - p.lat) * 111320.0;
        const double dx = bx - ax, dy = by - ay;
        const double len2 = dx * dx + dy * dy;
        const double f = len2 > 0 ? std::clamp(-(ax * dx + ay * dy) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(ax + f * dx, ay + f * dy));
    }
    return best;
}

// The receiver's output: standing at the start, driving along the journey at kSpeed a fix a
// second, standing at the end; each second padded to what 4800 baud carries in it.
std::string replay(const Journey &j) {
    std::string out;
    int second = 0;
    const auto epoch = [&](const ref::Pos &p, double speed, double course) {
        tessel::test::NmeaPoint q;
        const int t = 3 * 3600 + 7 * 60 + second++;
        q.hour = t / 3600;
        q.minute = t / 60 % 60;
        q.second = t % 60;
        q.lat = p.lat;
        q.lon = p.lon;
        q.speed = speed;
        q.course = course;
        std::string e = tessel::test::nmea_epoch(q);
        if (e.size() + 2 < kEpochBytes)
            e += std::string(kEpochBytes - e.size() - 2, ' ') + "\r\n";
        out += e;
    };
    const double total = j.along.back();
    const double first = bearing(j.pts[0], j.pts[1]);
    for (int i = 0; i < kWaitAtStart; ++i)
        epoch(j.pts.front(), 0, first);
    double course = first;
    for (double m = kSpeed; m < total; m += kSpeed) {
        const ref::Pos p = point_at(j, m);
        course = bearing(point_at(j, m - kSpeed), p);
        epoch(p, kSpeed, course);
    }
    for (int i = 0; i < kWaitAtEnd; ++i)
        epoch(j.pts.back(), 0, course);
    return out;
}

// Metres along the journey where the replay puts the car `ms` after the link opened.
double along_at(const Journey &j, std::int64_t ms) {
    const double s = static_cast<double>(ms) / 1000.0 - kWaitAtStart;
    return std::clamp(s * kSpeed, 0.0, j.along.back());
}

std::mutex g_lock;
std::vector<std::pair<std::uint64_t, vpm_evt_code>> g_events;

} // namespace journey

namespace journey {

// The journey of the test below (a function of this namespace, so that its names are these).
void drive() {
    const std::filesystem::path src(TESSEL_SOURCE_DIR);
    const std::string pbf = (src / "data" / "osm" / "monaco.osm.pbf").string();
    const std::string tags = (src / "tools" / "osm2img" / "tagmap").string();
    const ref::Extract &ex = ref::kept(pbf, tags, (src / "data" / "osm" / "monaco.poly").string());
    const rr::CarGraph g = rr::car_graph(pbf, tags);
    const std::size_t n = boost::num_vertices(g.graph);
    std::vector<std::set<std::size_t>> into(n);
    for (auto [e, end] = boost::edges(g.graph); e != end; ++e)
        into[boost::target(*e, g.graph)].insert(boost::source(*e, g.graph));
    std::set<std::int64_t> roundabout;
    for (const ref::Road &r : ex.roads)
        if (r.roundabout)
            roundabout.insert(r.nodes.begin(), r.nodes.end());
    const auto nearest = [&](const ref::Pos &p) {
        std::size_t best = n;
        double metres = 1e18;
        for (std::size_t v = 0; v < n; ++v)
            if (boost::out_degree(v, g.graph) != 0 && !into[v].empty())
                if (const double m = ref::metres(p, at(g, v)); m < metres) {
                    metres = m;
                    best = v;
                }
        return best;
    };
    const auto points = [&](const std::vector<std::size_t> &path) {
        std::vector<ref::Pos> pts;
        for (const std::size_t v : path)
            pts.push_back(at(g, v));
        return pts;
    };

    // The start: on the street by the default map's centre. The address: the first of the
    // extract that the find screens can spell, 1.2 to 2.5 km away along the shortest path, with
    // a junction in its middle third where a wrong turn leads at least 150 m away from the path.
    std::size_t start = n;
    {
        std::vector<std::pair<double, std::size_t>> by_distance;
        for (std::size_t v = 0; v < n; ++v)
            by_distance.emplace_back(ref::metres({43.7375, 7.4289}, at(g, v)), v);
        std::sort(by_distance.begin(), by_distance.end());
        // The first from which most of the network is reached (not a car park's island).
        for (std::size_t k = 0; k < 50 && start == n; ++k) {
            const std::vector<double> d = rr::distances(g, by_distance[k].second);
            const auto reached = std::count_if(d.begin(), d.end(), [](double m) {
                return m < std::numeric_limits<double>::max();
            });
            if (static_cast<std::size_t>(reached) > n / 2)
                start = by_distance[k].second;
        }
    }
    ASSERT_LT(start, n);
    Journey j;
    std::string street;
    std::string number;
    std::vector<std::size_t> driven;
    std::vector<ref::Pos> planned; // the route's path on from the wrong turn
    for (const ref::Address &a : ex.addresses) {
        const auto label = ref::label_form(a.street);
        const bool latin1 = label && std::none_of(label->begin(), label->end(), [](char c) {
                                const auto u = static_cast<unsigned char>(c);
                                return u >= 0x80 && u < 0xA0;
                            });
        if (a.interpolated || !latin1 || label->empty() || a.number.empty() ||
            a.number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto on = ex.place_on_street(a, 50);
        if (!on)
            continue;
        const std::size_t dest = nearest(on->at);
        const std::vector<std::size_t> path = shortest(g, start, dest);
        if (path.size() < 3)
            continue;
        const double len = length(points(path));
        if (len < 1200 || len > 2500)
            continue;
        const std::set<std::size_t> on_path(path.begin(), path.end());
        for (std::size_t i = path.size() / 3; i < path.size() * 2 / 3 && driven.empty(); ++i) {
            for (auto [e, end] = boost::out_edges(path[i], g.graph); e != end; ++e) {
                const std::size_t w = boost::target(*e, g.graph);
                if (on_path.count(w) != 0)
                    continue;
                // On along the straightest roads, away from the path, for 150 m; then the
                // shortest path from there, which must not turn back along them.
                std::vector<std::size_t> detour{path[i], w};
                std::set<std::size_t> seen(on_path);
                seen.insert(w);
                while (length(points(detour)) < 150) {
                    const std::size_t v = detour.back();
                    const double in = bearing(at(g, detour[detour.size() - 2]), at(g, v));
                    std::size_t next = n;
                    double least = 90;
                    for (auto [f, fend] = boost::out_edges(v, g.graph); f != fend; ++f) {
                        const std::size_t u = boost::target(*f, g.graph);
                        const double turn =
                            std::abs(std::remainder(bearing(at(g, v), at(g, u)) - in, 360.0));
                        if (seen.count(u) == 0 && turn < least) {
                            least = turn;
                            next = u;
                        }
                    }
                    if (next == n)
                        break;
                    seen.insert(next);
                    detour.push_back(next);
                }
                if (length(points(detour)) < 150)
                    continue;
                std::vector<std::size_t> away = shortest(g, detour.back(), dest);
                if (away.empty() || std::any_of(away.begin() + 1, away.end(), [&](std::size_t v) {
                        return std::find(detour.begin(), detour.end(), v) != detour.end();
                    }))
                    continue;
                away.insert(away.begin(), detour.begin() + 1, detour.end() - 1);
                driven.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                driven.insert(driven.end(), away.begin(), away.end());
                j.wrong_turn = i;
                for (std::size_t k = i; k < path.size(); ++k)
                    planned.push_back(at(g, path[k]));
                break;
            }
        }
        if (!driven.empty()) {
            street = *label;
            number = a.number;
            j.address = on->at;
            break;
        }
    }
    ASSERT_FALSE(driven.empty()) << "no address with a wrong turn on its way";
    j.pts = points(driven);
    j.pts.push_back(j.address);
    j.along.assign(1, 0.0);
    for (std::size_t i = 1; i < j.pts.size(); ++i)
        j.along.push_back(j.along.back() + ref::metres(j.pts[i - 1], j.pts[i]));
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> names;
    for (const ref::Road &r : ex.roads)
        for (std::size_t k = 1; k < r.nodes.size(); ++k)
            names[{std::min(r.nodes[k - 1], r.nodes[k]), std::max(r.nodes[k - 1], r.nodes[k])}] =
                r.name;
    find_turns(g, driven, into, roundabout, names, j);
    const double wrong_at = j.along[j.wrong_turn];

    const std::string log = ::testing::TempDir() + "journey_phrases.txt";
    std::remove(log.c_str());
    ::setenv("TESSEL_PHRASES", log.c_str(), 1);
    Program::Options o;
    o.voice = true;
    o.simulator = "-";
    o.device_files = {{"ports", "COM4 replay drive.nmea GPS replay\n"}, {"drive.nmea", replay(j)}};
    Program p(o);
    tessel::test::User user(p.ui);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_events.clear();
    }
    vpm_set_event_watch([](vpm_evt_code c) {
        if (c == 145 || c == 147 || c == 149 || c == 153) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_events.emplace_back(ce::clock::now_ms(), c);
        }
    });
    // What the test set for the program goes with the test, whichever way it ends.
    struct Restore {
        ~Restore() {
            gwe::set_message_box_responder({});
            vpm_set_event_watch(nullptr);
            ::unsetenv("TESSEL_PHRASES");
        }
    } restore;
    gwe::set_message_box_responder([](HWND box, const gwe::MessageBoxCall &call) {
        const bool simulate = call.text.find(u"simulate") != std::u16string::npos;
        ::PostMessageW(box, WM_COMMAND, simulate ? IDNO : IDYES, 0);
    });
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    shelltest::let_map_settle(p);
    std::int64_t link_ms = 0;
    p.ui.call([&] {
        link_ms = static_cast<std::int64_t>(ce::clock::now_ms());
        pvt_set_link(PVT_PROTOCOL_NMEA, 4, 4800);
    });
    ASSERT_TRUE(tessel::test::wait_until(
        [] {
            utl_pos_rad fix{};
            return pvt_get_position(0, &fix);
        },
        [&] { p.ui.advance(200); }))
        << "no fix from the replay";

    // Find the address: the Addresses icon, the street typed and picked, the number, Search.
    p.ui.run([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_FIND); });
    p.ui.settle();
    const HWND menu = user.foreground();
    HWND icons = nullptr;
    p.ui.call([&] { icons = ::GetDlgItem(menu, FIND_LAUNCHER_ICONS); });
    ASSERT_TRUE(user.tap_item(icons, kAddressesItem));
    p.ui.settle();
    const HWND screen = user.foreground();
    ASSERT_NE(screen, menu);
    ASSERT_TRUE(user.tap(screen, kStreetField));
    const HWND lists = user.foreground();
    ASSERT_TRUE(user.type(typed(street)));
    const std::optional<POINT> row = street_row(p, lists, street);
    ASSERT_TRUE(row) << street;
    p.ui.tap(row->x, row->y);
    ASSERT_EQ(user.foreground(), screen);
    ASSERT_TRUE(user.tap(screen, FIND_ADDRESSES_NUMBER));
    ASSERT_TRUE(user.type(std::u16string(number.begin(), number.end())));
    ASSERT_TRUE(user.tap(screen, FIND_ADDRESSES_SEARCH));
    p.ui.settle();
    std::uint32_t rows = 0;
    p.ui.call([&] {
        auto *find = dynamic_cast<CFindBaseDlg *>(CWnd::FromHandlePermanent(screen));
        if (find && find->ShownSearcher())
            rows = find->ShownSearcher()->GetResultCount();
    });
    ASSERT_GT(rows, 0u) << number << " " << street;

    // Route to It, "Shorter Distance" (the list's second row).
    p.ui.call([&] { ::PostMessageW(screen, WM_COMMAND, FIND_CMD_ROUTE, 0); });
    p.ui.settle();
    const HWND preference = FindWindowW(nullptr, u"Route Preference");
    ASSERT_NE(preference, nullptr);
    RECT list{};
    ::GetWindowRect(GetDlgItem(preference, CDP_RoutePrefDlg::kListId), &list);
    p.ui.tap(list.left + 40, list.top + (list.bottom - list.top) * 3 / 8);
    p.ui.settle();
    ASSERT_TRUE(tessel::test::wait_until([] { return nav_get_rte_kind() == 4; },
                                         [&] { p.ui.advance(200); }));
    EXPECT_EQ(cdp_get_route_preference(), 1);
    utl_pos_sc first_end{};
    ASSERT_TRUE(nav_road_get_dest_pos(&first_end));
    constexpr double kSc = 180.0 / 2147483648.0;
    const auto sc_pos = [](const utl_pos_sc &s) { return ref::Pos{s.lat * kSc, s.lon * kSc}; };
    EXPECT_LT(ref::metres(sc_pos(first_end), j.address), 30.0);

    // Drive: until the replay has ended. Every route followed ends where the first did.
    const std::int64_t end_ms =
        link_ms +
        (kWaitAtStart + static_cast<std::int64_t>(j.along.back() / kSpeed) + kWaitAtEnd) * 1000;
    double worst_end = 0;
    while (static_cast<std::int64_t>(ce::clock::now_ms()) < end_ms) {
        EXPECT_TRUE(shelltest::map_idle());
        p.ui.advance(1000);
        utl_pos_sc end{};
        if (nav_get_rte_kind() == 4 && nav_road_get_dest_pos(&end))
            worst_end = std::max(worst_end, ref::metres(sc_pos(end), sc_pos(first_end)));
    }
    EXPECT_LT(worst_end, 1.0) << "metres between a route's end and the first route's";
    for (int i = 0; i < 100 && vpm_queue_clips() != 0; ++i)
        p.ui.advance(200);

    // Judged against the extract.
    const vpm_clip_row &words = *vpm_clip_row_of(0);
    const std::vector<shelltest::LoggedPhrase> said = shelltest::logged_phrases_at(log);
    std::string all;
    for (const shelltest::LoggedPhrase &s : said)
        all += std::to_string(static_cast<long long>(along_at(j, s.ms - link_ms))) +
               " m: " + s.text + "\n";
    std::string turns;
    for (const Turn &t : j.turns)
        turns +=
            std::to_string(static_cast<long long>(t.along)) + (t.left ? " left" : " right") + "; ";
    const auto names_side = [&](const std::string &text, bool left) {
        return text.find(left ? words.text[111] : words.text[145]) != std::string::npos;
    };
    // Each turn but the wrong one: named with its side after the turn before it was passed
    // (or in its "then") and before it is reached.
    double prev = 0;
    for (const Turn &t : j.turns) {
        if (std::abs(t.along - wrong_at) < 1) {
            prev = t.along;
            continue;
        }
        const bool named =
            std::any_of(said.begin(), said.end(), [&](const shelltest::LoggedPhrase &s) {
                const double where = along_at(j, s.ms - link_ms);
                return where >= prev - 200 && where < t.along && names_side(s.text, t.left);
            });
        EXPECT_TRUE(named) << "the turn " << (t.left ? "left" : "right") << " at " << t.along
                           << " m (" << t.pos.lat << ", " << t.pos.lon << ") of " << turns
                           << "\nwrong turn at " << wrong_at << " m; said:\n"
                           << all;
        prev = t.along;
    }
    // Each roundabout: its exit by number ("take 2nd exit") before the car enters it.
    for (const auto &r : j.roundabouts) {
        const double where = r.first;
        const int exit = r.second;
        ASSERT_GE(exit, 1);
        ASSERT_LE(exit, 9);
        const std::string take = std::string(words.text[161]) + " " +
                                 words.text[exit == 1 ? 0 : exit] + " " + words.text[85];
        EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                                [&](const shelltest::LoggedPhrase &s) {
                                    const double at_ms = along_at(j, s.ms - link_ms);
                                    return at_ms < where && at_ms > where - 600 &&
                                           s.text.find(take) != std::string::npos;
                                }))
            << "\"" << take << "\" before the roundabout at " << where << " m; said:\n"
            << all;
    }
    // "Off route": not before the wrong turn, and once the car is more than the off-route
    // distance (200 m on these maps' product) from the route's road, within a few fixes (30 m).
    std::vector<double> off;
    for (const shelltest::LoggedPhrase &s : said)
        if (s.text.find(words.text[129]) != std::string::npos)
            off.push_back(along_at(j, s.ms - link_ms));
    ASSERT_FALSE(off.empty()) << all;
    EXPECT_GT(off.front(), wrong_at) << all;
    double far = j.along.back();
    for (double m = wrong_at; m < j.along.back(); m += 1)
        if (off_line(planned, point_at(j, m)) > 200) {
            far = m;
            break;
        }
    EXPECT_LE(off.front(), far + 30) << "the car was 200 m from the route at " << far << " m\n"
                                     << all;
    // A route was calculated again after the car was found off the route.
    {
        std::lock_guard<std::mutex> hold(g_lock);
        const auto first_off = std::find_if(g_events.begin(), g_events.end(),
                                            [](const auto &e) { return e.second == 147; });
        EXPECT_TRUE(
            first_off != g_events.end() &&
            std::any_of(first_off, g_events.end(), [](const auto &e) { return e.second == 153; }));
    }
    // The arrival, near the address.
    bool arrived = false;
    for (const shelltest::LoggedPhrase &s : said)
        if (s.text.rfind(words.text[60], 0) == 0)
            arrived = along_at(j, s.ms - link_ms) > j.along.back() - 100;
    EXPECT_TRUE(arrived) << all;

    // The golden phrase list: each phrase with the metres to the next turn or the address.
    std::string golden = "# " + number + " " + street + "; turns at " + turns + "wrong turn at " +
                         std::to_string(static_cast<long long>(wrong_at)) + " m";
    for (const auto &r : j.roundabouts)
        golden += "; roundabout at " + std::to_string(static_cast<long long>(r.first)) +
                  " m, exit " + std::to_string(r.second);
    golden += "\n";
    for (const shelltest::LoggedPhrase &s : said) {
        const double where = along_at(j, s.ms - link_ms);
        double to = j.along.back();
        for (const Turn &t : j.turns)
            if (t.along > where) {
                to = t.along;
                break;
            }
        golden += std::to_string(static_cast<long long>(std::lround((to - where) / 10) * 10)) +
                  " m: " + s.text + "\n";
    }
    EXPECT_TRUE(golden::text_matches("journey_phrases", golden));
    EXPECT_EQ(p.close(), 0);
}

} // namespace journey

TEST(Program, AJourneyToAFoundAddressIsGuidedOffTheRouteAndBack) {
    journey::drive();
}
