/*
 * Simulates a drive over the roads of an extract, one fix a second, each with its true place and a
 * noisy one; foot_on separately measures how far a position lies from a road. drive indexes the
 * roads inside the box by node, then walks from point to point and picks a connecting way at
 * random where one ends. All random draws come from one seeded generator, so adding or moving a
 * draw changes the rest of the trace. Each fix points into the extract's roads, so the extract
 * must outlive the fixes.
 */
#include "support/trace/trace.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_map>

namespace tessel::test::trace {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarth = 6371008.8;
// Speeds of the road classes 0 (smallest) to 4, m/s.
constexpr double kClassSpeed[] = {9.0, 12.0, 15.0, 20.0, 27.0};

struct Local {
    double east, north;
};

// Treats the ground as flat, with the cosine taken midway between the points, which suits short
// distances. A thousandth of a degree of latitude comes to about 111.2 m.
Local offset(const osmref::Pos &a, const osmref::Pos &b) {
    const double c = std::cos((a.lat + b.lat) / 2 * kPi / 180);
    return {(b.lon - a.lon) * kPi / 180 * kEarth * c, (b.lat - a.lat) * kPi / 180 * kEarth};
}

osmref::Pos moved(const osmref::Pos &a, double east, double north) {
    const double c = std::cos(a.lat * kPi / 180);
    return {a.lat + north / kEarth * 180 / kPi, a.lon + east / (kEarth * c) * 180 / kPi};
}

double heading_of(const osmref::Pos &a, const osmref::Pos &b) {
    const Local d = offset(a, b);
    // East comes first in atan2, so angles run clockwise from north; due west gives -90 and is
    // returned as 270.
    const double h = std::atan2(d.east, d.north) * 180 / kPi;
    return h < 0 ? h + 360 : h;
}

} // namespace

std::vector<Fix> drive(const osmref::Extract &ex, const Options &o) {
    std::vector<Fix> out;
    std::unordered_multimap<std::int64_t, std::size_t> through; // node -> roads
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < ex.roads.size(); ++i) {
        const osmref::Road &r = ex.roads[i];
        const bool inside = std::all_of(r.pts.begin(), r.pts.end(), [&](const osmref::Pos &p) {
            return p.lat >= o.south && p.lat <= o.north && p.lon >= o.west && p.lon <= o.east;
        });
        // An index found in nodes is later used in pts, so the two lists must be equally long.
        if (r.pts.size() < 2 || r.nodes.size() != r.pts.size() || !inside)
            continue;
        for (const std::int64_t n : r.nodes)
            through.emplace(n, i);
        // Smaller roads are entered only by turning into them, since a drive starts on class 2 or
        // above.
        if (r.road_class >= 2)
            starts.push_back(i);
    }
    if (starts.empty())
        return out;
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    // The position error drifts: each second keeps about 98.3% of it, and push adds just enough to
    // hold its spread at o.noise, since keep squared and 1 - keep squared sum to 1. The starting
    // bias has the same spread, so the first fixes are no more exact than later ones.
    const double keep = std::exp(-1.0 / 60.0), push = o.noise * std::sqrt(1.0 - keep * keep);
    double bias_e = o.noise * unit(rng), bias_n = o.noise * unit(rng);

    // The way driven, its points in the direction of travel and the point reached: step k (from
    // point k to k+1) and metres along it.
    std::size_t road = 0;
    std::vector<osmref::Pos> pts;
    std::vector<std::int64_t> nodes;
    const auto start = [&] {
        road = starts[std::uniform_int_distribution<std::size_t>(0, starts.size() - 1)(rng)];
        const osmref::Road &r = ex.roads[road];
        pts = r.pts;
        nodes = r.nodes;
        // A negative oneway runs against the point order. Reversing both lists lets the walk below
        // go forward only.
        if (r.oneway < 0) {
            std::reverse(pts.begin(), pts.end());
            std::reverse(nodes.begin(), nodes.end());
        }
    };
    start();
    std::size_t k = 0;
    double along = 0;
    double carry = 0; // metres still to go this second
    while (out.size() < o.seconds) {
        const osmref::Road &r = ex.roads[road];
        const double speed = kClassSpeed[std::min<unsigned>(r.road_class, 4)];
        carry += speed;
        bool stuck = false;
        while (carry > 0 && !stuck) {
            const double step = osmref::metres(pts[k], pts[k + 1]);
            if (along + carry < step) {
                along += carry;
                carry = 0;
                break;
            }
            // With 27 m to go, 4 m along a step of 10 m, the step uses up 6 and leaves 21 for the
            // next one.
            carry -= step - along;
            along = 0;
            if (k + 2 < pts.size()) {
                ++k;
                continue;
            }
            // The end of the way: on along another way through its last node.
            const std::int64_t end = nodes.back();
            std::vector<std::pair<std::size_t, std::size_t>> next; // road, index of the node
            const auto range = through.equal_range(end);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == road)
                    continue;
                const osmref::Road &c = ex.roads[it->second];
                const auto at = static_cast<std::size_t>(
                    std::find(c.nodes.begin(), c.nodes.end(), end) - c.nodes.begin());
                // Only ways that may be driven away from the node.
                const bool on = at + 1 < c.pts.size() && c.oneway >= 0;
                const bool back = at > 0 && c.oneway <= 0;
                if (on || back)
                    next.emplace_back(it->second, at);
            }
            std::vector<osmref::Pos> np;
            std::vector<std::int64_t> nn;
            if (next.empty() && ex.roads[road].oneway == 0) {
                // A dead end: back along the same way.
                np.assign(pts.rbegin(), pts.rend());
                nn.assign(nodes.rbegin(), nodes.rend());
            } else if (next.empty()) {
                // Nowhere to go on: the drive goes on from another way.
                start();
                // along is already 0 here. The metres left over are driven on the new way, and the
                // trace jumps to it.
                k = 0;
                continue;
            } else {
                const auto [c, at] =
                    next[std::uniform_int_distribution<std::size_t>(0, next.size() - 1)(rng)];
                const osmref::Road &w = ex.roads[c];
                // Away from the node, the way it may be driven (towards its longer side when both).
                const bool on = at + 1 < w.pts.size() && w.oneway >= 0;
                const bool back = at > 0 && w.oneway <= 0;
                // When both directions are open, node 1 of 5 points goes forward (2 < 5) and node
                // 3 goes back (6 is not).
                if (on && (!back || at * 2 < w.pts.size())) {
                    np.assign(w.pts.begin() + static_cast<std::ptrdiff_t>(at), w.pts.end());
                    nn.assign(w.nodes.begin() + static_cast<std::ptrdiff_t>(at), w.nodes.end());
                } else {
                    // Starts at the node itself and runs down to the first point: at 3 gives
                    // points 3, 2, 1, 0.
                    np.assign(w.pts.rend() - static_cast<std::ptrdiff_t>(at) - 1, w.pts.rend());
                    nn.assign(w.nodes.rend() - static_cast<std::ptrdiff_t>(at) - 1, w.nodes.rend());
                }
                road = c;
            }
            if (np.size() < 2) {
                stuck = true;
                break;
            }
            pts = std::move(np);
            nodes = std::move(nn);
            k = 0;
        }
        if (stuck)
            break;
        const double step = osmref::metres(pts[k], pts[k + 1]);
        // Two equal points make a step of no length, which must not be divided by.
        const double t = step > 0 ? along / step : 0;
        const osmref::Pos truth{pts[k].lat + t * (pts[k + 1].lat - pts[k].lat),
                                pts[k].lon + t * (pts[k + 1].lon - pts[k].lon)};
        bias_e = keep * bias_e + push * unit(rng);
        bias_n = keep * bias_n + push * unit(rng);
        Fix f;
        f.way = ex.roads[road].way;
        f.road = &ex.roads[road];
        f.truth = truth;
        f.heading = heading_of(pts[k], pts[k + 1]);
        f.speed = kClassSpeed[std::min<unsigned>(ex.roads[road].road_class, 4)];
        // Each fix also gets its own scatter of 0.4 times the noise on top of the drift; heading,
        // track and speed stay exact.
        f.pos =
            moved(truth, bias_e + 0.4 * o.noise * unit(rng), bias_n + 0.4 * o.noise * unit(rng));
        f.track = f.heading;
        out.push_back(f);
    }
    return out;
}

// The position is the origin of a flat plane, and each segment is tried in turn. From (-3, 4) to
// (7, 4), t is 30 / 100 = 0.3 and the distance 4. The clamp keeps the foot on the segment, equal
// distances keep the earlier one, and a road with fewer than two points returns 1e18 metres.
Foot foot_on(const osmref::Road &r, const osmref::Pos &p) {
    Foot f{1e18, 0};
    for (std::size_t i = 0; i + 1 < r.pts.size(); ++i) {
        const Local a = offset(p, r.pts[i]), b = offset(p, r.pts[i + 1]);
        const double dx = b.east - a.east, dy = b.north - a.north;
        const double len2 = dx * dx + dy * dy;
        const double t =
            std::clamp(len2 > 0 ? -(a.east * dx + a.north * dy) / len2 : 0.0, 0.0, 1.0);
        const double d = std::hypot(a.east + t * dx, a.north + t * dy);
        if (d < f.metres)
            f = {d, heading_of(r.pts[i], r.pts[i + 1])};
    }
    return f;
}

} // namespace tessel::test::trace
