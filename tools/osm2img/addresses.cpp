/*
 * Turns addresses into the house-number blocks of roads. Interpolation ways add the numbers
 * between their ends to the kept addresses, points are cut into the road lines around the houses,
 * and each address is matched by street name to its nearest road and stored by segment and side,
 * with postal code and city. The stages meet only in the model, so interpolation has to run before
 * the other two read the address list. Cities and postal codes are passed around as 1-based places
 * in a list, with 0 for none.
 */
#include "addresses.h"

#include "text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

namespace tessel::osm2img {

namespace {

// The farthest an address may lie from a road of its street name; exactly 200 m still counts
// wherever this is compared.
constexpr double kMaxMetres = 200;
constexpr std::uint32_t kMaxNumber = 999999; // beyond: a number no stream width holds well

// Metres per semicircle that no step of metres_between falls below: north-south the meridian
// radius of the equator, east-west the equator's radius times the cosine of the end's latitude
// farther from the equator; a thousandth off for rounding.
constexpr double kSemicircleRadians = std::numbers::pi / 2147483648.0;
constexpr double kNorthMetresAtLeast =
    kSemicircleRadians * 6378137.0 * (1 - 6.69437999014e-3) * 0.999;
constexpr double kEastMetresAtLeast = kSemicircleRadians * 6378137.0 * 0.999;

// The latitude is capped at 90 degrees, as the cosine would turn negative beyond that and could
// not serve as a scale for east-west distances.
double cos_lat(std::int32_t lat) {
    return std::cos(std::min(90.0, std::abs(degrees(lat))) * std::numbers::pi / 180);
}

// Every letter but N, S and E gives 3, so callers test with is_ns or is_ew first.
std::uint8_t compass(char c) {
    return c == 'N' ? 0 : c == 'S' ? 1 : c == 'E' ? 2 : 3;
}
bool is_ns(char c) {
    return c == 'N' || c == 'S';
}
bool is_ew(char c) {
    return c == 'E' || c == 'W';
}

std::uint64_t pow10(unsigned w) {
    std::uint64_t v = 1;
    while (w--)
        v *= 10;
    return v;
}

} // namespace

// Splits the text in one pass into prefix mark, first digits, middle mark, second digits and
// suffix mark, then picks the first form that fits these parts. "N12W5" gives N, 12, W, 5 and no
// suffix. A text with digits but no fitting form is read by its first digits alone; one without
// digits, or with a number too large, gives nothing.
std::optional<HouseNumber> read_house_number(std::string_view text) {
    char prefix = 0, middle = 0, suffix = 0;
    std::string first, second;
    bool leading_zero = false;
    for (char ch : text) {
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        const bool digit = ch >= '0' && ch <= '9';
        const bool mark = (ch >= 'A' && ch <= 'Z') || ch == '-';
        if (!digit && !mark)
            continue;
        if (digit) {
            if (!middle) {
                // Only a zero that opens the number with no mark before it counts: "012" gets a
                // form of its own, while "A012" is read as A and 12.
                if (first.empty() && ch == '0' && !prefix)
                    leading_zero = true;
                first += ch;
            } else {
                second += ch;
            }
        } else if (first.empty()) {
            prefix = ch;
        } else if (second.empty()) {
            // Of several marks in a row the last one stays, so "12bis" reaches the end of the loop
            // with S here.
            middle = ch;
        } else {
            // A mark behind the second number ends the reading. No form takes two numbers and a
            // suffix, so "12-34B" ends as the plain 12.
            suffix = ch;
            break;
        }
    }
    if (first.empty())
        return std::nullopt;
    // A mark after the only number was taken for a middle one; with no second number behind it, it
    // is a suffix: "12E" has suffix E.
    if (middle && second.empty()) {
        suffix = middle;
        middle = 0;
    }
    // Nine digits keep the arithmetic below within 64 bits: the largest product is just under 10^9
    // times 10^5.
    if (first.size() > 9 || second.size() > 9)
        return std::nullopt;
    const std::uint64_t a = std::stoull(first), b = second.empty() ? 0 : std::stoull(second);
    auto make = [](unsigned kind, unsigned sub, std::uint64_t n) -> std::optional<HouseNumber> {
        // The limit holds for the joined number too. "1200N345" becomes 1200345 and gives nothing;
        // it does not fall back to 1200, as the caller returns this result at once.
        if (n > kMaxNumber)
            return std::nullopt;
        // The kind takes the low five bits of the form and the sub-kind, 0 to 7, the upper three.
        // Kinds go up to 14 here, so the two do not overlap.
        return HouseNumber{static_cast<std::uint8_t>(kind | sub << 5),
                           static_cast<std::uint32_t>(n), false};
    };
    if (!prefix && !suffix && second.empty())
        return make(leading_zero ? 14 : 0, 0, a);
    if (prefix >= 'A' && prefix <= 'Z' && !suffix && second.empty()) {
        // A compass letter is read both ways by the search; its own form is the clearer one.
        if (is_ns(prefix) || is_ew(prefix))
            return make(5, compass(prefix), a);
        // The letters spread over kinds 1 to 4, eight to a kind: M is index 12, so kind 2 with
        // sub-kind 4. The compass letters have left by the return above.
        const unsigned idx = static_cast<unsigned>(prefix - 'A');
        return make((idx >> 3) + 1, idx & 7, a);
    }
    if ((suffix == 'E' || suffix == 'W') && !prefix && second.empty())
        return make(6, suffix == 'E' ? 0 : 1, a);
    // The second number takes exactly three decimal places, so "12N45" becomes 12045. With four
    // digits or more it would run into the first number, hence the limit.
    if (middle && (is_ns(middle) || is_ew(middle)) && !prefix && !suffix && second.size() <= 3)
        return make(7, compass(middle), a * 1000 + b);
    if (((is_ns(prefix) && is_ew(middle)) || (is_ew(prefix) && is_ns(middle))) && !suffix &&
        second.size() <= 5) {
        static const char *const kPairs[8] = {"NW", "NE", "SW", "SE", "ES", "EN", "WN", "WS"};
        const std::string pair{prefix, middle};
        unsigned sub = 0;
        // The condition above lets through just the eight pairs of the table, so the search ends
        // on one of them and the sub-kind stays below 8.
        while (sub < 8 && pair != kPairs[sub])
            ++sub;
        // The kind tells how many decimal places the second number takes, 3 to 5 for kinds 8 to
        // 10: "N12W5" is kind 8, number 12 * 1000 + 5 = 12005.
        const unsigned w = std::max<unsigned>(static_cast<unsigned>(second.size()), 3);
        return make(w + 5, sub, a * pow10(w) + b);
    }
    if (middle == '-' && !prefix && !suffix && second.size() <= 4) {
        // Here the second number takes 2 to 4 places, kinds 11 to 13. "12-5" and "12-05" both
        // become kind 11 with 1205.
        const unsigned w = std::max<unsigned>(static_cast<unsigned>(second.size()), 2);
        return make(w + 9, 0, a * pow10(w) + b);
    }
    auto n = make(0, 0, a);
    // The flag makes road_numbers place this number after those that fit a form, and count it.
    if (n)
        n->digits_only = true;
    return n;
}

namespace {

// A number placed on a road: its point segment and fraction along it, and its side.
struct Placed {
    std::size_t seg = 0; // address segment
    double along = 0;    // point index + fraction: the order along the road
    int side = 0;
    HouseNumber n;
    std::uint32_t zip = 0;      // 1-based, 0 none
    std::uint32_t area_zip = 0; // of the postal area holding it: 1-based, 0 none
    std::uint32_t city = 0;     // 1-based, 0 none
};

// The nearest place on a line to a point: the step k from point k to k + 1, the fraction t of that
// step from 0 to 1, the distance, and the side of the line on which the point lies, 0 left and 1
// right.
struct Projection {
    std::size_t k = 0;
    double t = 0, metres = 0;
    int side = 0;
};

// Works in a flat plane with p at the origin and longitudes shrunk by the cosine of its latitude,
// then measures each step's foot in metres. A line of fewer than two points leaves the distance at
// 1e300, which callers see as out of reach. Equal distances keep the earlier step, so a foot on
// point 2 comes back as k = 1, t = 1.
Projection project(const std::vector<Pt> &pts, const Pt &p) {
    Projection best;
    best.metres = 1e300;
    const double c = std::cos(p.lat * std::numbers::pi / 2147483648.0);
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        // The subtraction is done in double, as the difference of two 32-bit longitudes can
        // overflow.
        const double ax = (pts[k].lon - double(p.lon)) * c, ay = pts[k].lat - double(p.lat);
        const double bx = (pts[k + 1].lon - double(p.lon)) * c, by = pts[k + 1].lat - double(p.lat);
        const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        // A step from (-3, 4) to (7, 4) gives 30 / 100 = 0.3; heading east with the address south
        // of it, the side becomes 1. A step of no length takes its start and avoids a division by
        // zero.
        double t = len2 > 0 ? -(ax * dx + ay * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const Pt q{static_cast<std::int32_t>(
                       std::lround(pts[k].lat + t * (pts[k + 1].lat - double(pts[k].lat)))),
                   static_cast<std::int32_t>(
                       std::lround(pts[k].lon + t * (pts[k + 1].lon - double(pts[k].lon))))};
        const double m = metres_between(q, p);
        if (m < best.metres) {
            best = {k, t, m, 0};
            // The address (at the origin) to the left of the step from a to b.
            best.side = dx * (0 - ay) - dy * (0 - ax) > 0 ? 0 : 1;
        }
    }
    return best;
}

// Expects the numbers in their order along the road. The range spans the lowest to the highest,
// and the direction comes from comparing the first number with the last: 7, 3, 5 runs from 7 down
// to 3. Parity is 1 for even, 2 for odd, 3 for both.
mapimg::NumSide side_of(const std::vector<const Placed *> &nums) {
    mapimg::NumSide s;
    if (nums.empty())
        return s;
    std::uint32_t lo = nums.front()->n.number, hi = lo;
    bool even = false, odd = false;
    for (const Placed *p : nums) {
        lo = std::min(lo, p->n.number);
        hi = std::max(hi, p->n.number);
        (p->n.number % 2 ? odd : even) = true;
    }
    s.parity = even && odd ? 3 : even ? 1 : 2;
    const bool rising = nums.front()->n.number <= nums.back()->n.number;
    s.first = static_cast<std::int32_t>(rising ? lo : hi);
    s.last = static_cast<std::int32_t>(rising ? hi : lo);
    // One form stands for the whole list, so callers group by form before.
    s.form = nums.front()->n.form;
    return s;
}

} // namespace

// Gathers two sources of places: the areas of level 8 boundaries, and the points of city objects
// and of the cities around. A place whose label is not in the list is left out, as it would have
// no number to refer to.
CityFinder::CityFinder(const Model &model, const std::vector<std::string> &cities)
    : labels_(cities) {
    auto number = [&](const std::string &label) -> std::uint32_t {
        const auto it = std::find(cities.begin(), cities.end(), label);
        return it == cities.end() ? 0 : static_cast<std::uint32_t>(it - cities.begin() + 1);
    };
    for (const auto &b : model.boundaries)
        if (b.admin_level == 8 && !b.polys.empty())
            if (const std::uint32_t n = number(b.label))
                for (const auto &poly : b.polys) {
                    // Outer ring and holes go into one test; the outer ring alone gives the box,
                    // since holes lie within it.
                    std::vector<Ring> rings{poly.outer};
                    rings.insert(rings.end(), poly.holes.begin(), poly.holes.end());
                    areas_.push_back({n, RingsTest{rings}, bounds(poly.outer)});
                }
    for (const auto &o : model.objects)
        if (o.kind == ObjKind::City)
            if (const std::uint32_t n = number(o.label))
                nodes_.push_back({n, o.pt, cos_lat(o.pt.lat)});
    for (const auto &[label, pt] : model.cities_around)
        if (const std::uint32_t n = number(label))
            nodes_.push_back({n, pt, cos_lat(pt.lat)});
}

// The name passes through label_text before the search, so that it is compared in the spelling of
// the labels. What label_text counts is thrown away, as a lookup should not show up in the totals.
std::uint32_t CityFinder::named(const std::string &city) const {
    if (city.empty())
        return 0;
    Counts ignored;
    const auto it = std::find(labels_.begin(), labels_.end(), label_text(city, ignored));
    return it == labels_.end() ? 0 : static_cast<std::uint32_t>(it - labels_.begin() + 1);
}

// An area that holds the point decides before a nearer place outside it; the nearest place is
// asked only where no area matches.
std::uint32_t CityFinder::at(const Pt &p) const {
    if (const std::uint32_t n = area_at(p))
        return n;
    return near(p);
}

// The box spares most points the costlier ring test. Where areas overlap, the one that comes first
// in the model wins.
std::uint32_t CityFinder::area_at(const Pt &p) const {
    for (const auto &a : areas_)
        if (a.box.contains(p) && a.rings.inside(p))
            return a.number;
    return 0;
}

// The search radius starts at kCityNodeMetres and shrinks to the best distance so far, so the two
// coarse tests reject more as it goes on. They use lower bounds of the distance and therefore drop
// no place that could still win. Of two equally near places the later one is taken.
std::uint32_t CityFinder::near(const Pt &p) const {
    std::uint32_t best = 0;
    double metres = kCityNodeMetres;
    const double cos_p = cos_lat(p.lat);
    for (const Place &q : nodes_) {
        // Most places lie farther than the nearest so far by their latitude or longitude alone.
        const double north = std::abs(double(q.pt.lat) - p.lat) * kNorthMetresAtLeast;
        // The smaller cosine belongs to the end farther from the equator; the larger one could
        // overstate the distance and skip a place that is near enough.
        const double east =
            std::abs(double(q.pt.lon) - p.lon) * kEastMetresAtLeast * std::min(cos_p, q.cos_lat);
        if (north > metres || east > metres)
            continue;
        if (const double m = metres_between(p, q.pt); m <= metres) {
            metres = m;
            best = q.number;
        }
    }
    return best;
}

// Maps the index of a road object to the cities named by its addresses. An address counts for just
// one object, the nearest of its street name; roads that get none have no entry.
std::unordered_map<std::size_t, std::set<std::uint32_t>>
named_cities_of_roads(const Model &model, const CityFinder &cities) {
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < model.objects.size(); ++i)
        if (model.objects[i].road && !model.objects[i].name.empty())
            by_name[model.objects[i].name].push_back(i);
    std::unordered_map<std::size_t, std::set<std::uint32_t>> out;
    for (const Address &a : model.kept.addresses) {
        if (!a.pt || a.street.empty())
            continue;
        const std::uint32_t city = cities.named(a.city);
        const auto it = by_name.find(a.street);
        if (!city || it == by_name.end())
            continue;
        // Starting at the limit makes one comparison do both jobs: nearer than the last candidate
        // and within 200 m.
        double best = kMaxMetres;
        std::optional<std::size_t> road;
        for (const std::size_t i : it->second)
            for (const auto &line : model.objects[i].lines)
                if (line.size() >= 2)
                    if (const Projection p = project(line, *a.pt); p.metres <= best) {
                        best = p.metres;
                        road = i;
                    }
        if (road)
            out[*road].insert(city);
    }
    return out;
}

// Cuts extra points into the named road lines before and behind each cluster of addresses, so that
// house numbers get short segments of their own. Points and node ids of a line run in parallel and
// are replaced together.
void add_address_points(Model &model, Counts &counts) {
    using Line = std::pair<std::size_t, std::size_t>; // object, part
    std::unordered_map<std::string, std::vector<Line>> by_name;
    for (std::size_t i = 0; i < model.objects.size(); ++i) {
        const Object &o = model.objects[i];
        if (!o.road || o.name.empty() || o.nodes.size() != o.lines.size())
            continue;
        for (std::size_t k = 0; k < o.lines.size(); ++k)
            if (o.lines[k].size() >= 2 && o.nodes[k].size() == o.lines[k].size())
                by_name[o.name].push_back({i, k});
    }
    // The feet of the addresses on their lines: step and fraction.
    std::map<Line, std::vector<std::pair<std::size_t, double>>> feet;
    for (const Address &a : model.kept.addresses) {
        // An address whose number cannot be read is dropped by road_numbers too, so it needs no
        // points here.
        if (!a.pt || a.street.empty() || !read_house_number(a.housenumber))
            continue;
        const auto it = by_name.find(a.street);
        if (it == by_name.end())
            continue;
        Projection best;
        best.metres = 1e300;
        Line line{};
        for (const Line &l : it->second) {
            const Projection p = project(model.objects[l.first].lines[l.second], *a.pt);
            if (p.metres < best.metres) {
                best = p;
                line = l;
            }
        }
        // The steps refer to the unchanged lines, which is why all feet are gathered before the
        // first line is cut.
        if (best.metres <= kMaxMetres)
            feet[line].push_back({best.k, best.t});
    }
    for (const auto &[line, at_steps] : feet) {
        Object &o = model.objects[line.first];
        std::vector<Pt> &pts = o.lines[line.second];
        std::vector<std::int64_t> &ids = o.nodes[line.second];
        // The distance of each point from the line's start, in metres; a foot in step k lies
        // between entries k and k + 1.
        std::vector<double> at(pts.size(), 0);
        for (std::size_t k = 1; k < pts.size(); ++k)
            at[k] = at[k - 1] + metres_between(pts[k - 1], pts[k]);
        std::vector<double> xs;
        for (const auto &[k, t] : at_steps)
            xs.push_back(at[k] + t * (at[k + 1] - at[k]));
        std::sort(xs.begin(), xs.end());
        // Each run of feet within kAddressSpan of its first: a segment from kAddressSpan before
        // it to kAddressSpan after it. Cuts near the line's ends fall on its end nodes.
        constexpr double kNearEnd = 0.5, kSame = 0.3;
        std::vector<double> cuts;
        // A run is measured from its first foot, not from neighbour to neighbour. If the span were
        // 20 m, feet at 100, 115 and 130 would make the runs 100 to 115 and 130, with cuts at 80
        // and 135, then 110 and 150.
        for (std::size_t i = 0; i < xs.size();) {
            std::size_t j = i;
            while (j + 1 < xs.size() && xs[j + 1] - xs[i] <= kAddressSpan)
                ++j;
            for (const double c : {xs[i] - kAddressSpan, xs[j] + kAddressSpan})
                if (c > kNearEnd && c < at.back() - kNearEnd)
                    cuts.push_back(c);
            i = j + 1;
        }
        // Cuts of neighbouring runs can interleave, as 135 and 110 do above. Both the thinning
        // that follows and the insertion need them in ascending order.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end(),
                               [&](double a, double b) { return b - a < kSame; }),
                   cuts.end());
        if (cuts.empty())
            continue;
        // Checked before anything is built, so a line that would grow too long stays exactly as it
        // was.
        if (pts.size() + cuts.size() > kMaxAddressNodes) {
            ++counts["address_points_skipped_long_line"];
            continue;
        }
        std::vector<Pt> np;
        std::vector<std::int64_t> nid;
        np.reserve(pts.size() + cuts.size());
        nid.reserve(pts.size() + cuts.size());
        std::size_t c = 0;
        for (std::size_t k = 0; k < pts.size(); ++k) {
            if (k > 0)
                for (; c < cuts.size() && cuts[c] < at[k]; ++c) {
                    // The cut's share of the step from point k - 1 to k: a cut at 80 between
                    // points at 60 and 100 gives 0.5.
                    const double span = at[k] - at[k - 1];
                    const double t = span > 0 ? (cuts[c] - at[k - 1]) / span : 0;
                    np.push_back(
                        {static_cast<std::int32_t>(std::lround(
                             pts[k - 1].lat + t * (double(pts[k].lat) - pts[k - 1].lat))),
                         static_cast<std::int32_t>(std::lround(
                             pts[k - 1].lon + t * (double(pts[k].lon) - pts[k - 1].lon)))});
                    // An inserted point has no map node behind it, so it carries this shared
                    // marker to keep the ids in step with the points.
                    nid.push_back(kAddressPoint);
                }
            np.push_back(pts[k]);
            nid.push_back(ids[k]);
        }
        counts["address_points"] += cuts.size();
        pts = std::move(np);
        ids = std::move(nid);
    }
}

// Gives one entry per road of the net, in the net's order; it is empty for a road with no address,
// with too many nodes or with data that cannot be encoded. Addresses are read, sorted, placed on
// roads, grouped by segment and side, and then encoded. Without postcodes or cities, the steps
// that look those up are skipped.
std::vector<std::optional<mapimg::AddrBlock>>
road_numbers(const Model &model, const RoadNet &net, const std::vector<std::string> *postcodes,
             Counts &counts, const std::vector<std::string> *cities) {
    std::vector<std::optional<mapimg::AddrBlock>> out(net.roads.size());
    const std::optional<CityFinder> city_of =
        cities ? std::optional<CityFinder>(std::in_place, model, *cities) : std::nullopt;
    // The postal areas by their code's place in `postcodes`.
    struct Postal {
        std::uint32_t zip;
        std::vector<Ring> rings;
        Rect box;
    };
    std::vector<Postal> postal;
    if (postcodes)
        for (const auto &a : model.kept.postal_areas) {
            Counts ignored;
            // A postal area whose code is not in the list is left out, as no number could stand
            // for it.
            const auto z =
                std::find(postcodes->begin(), postcodes->end(), label_text(a.code, ignored));
            if (z != postcodes->end())
                for (const auto &poly : a.polys) {
                    std::vector<Ring> rings{poly.outer};
                    rings.insert(rings.end(), poly.holes.begin(), poly.holes.end());
                    postal.push_back({static_cast<std::uint32_t>(z - postcodes->begin() + 1),
                                      std::move(rings), bounds(poly.outer)});
                }
        }
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        const std::string &name = model.objects[net.roads[ri].object].name;
        if (!name.empty())
            by_name[name].push_back(ri);
    }
    std::vector<std::vector<Placed>> placed(net.roads.size());
    // Road, side, form and number: a second 12 on the same side of a road is dropped, while a 12
    // across the street stays.
    std::set<std::tuple<std::size_t, int, std::uint8_t, std::uint32_t>> seen;
    // Numbers that fit a form come first: a text entered by its digits ("4bis") is the duplicate
    // of a plain number on the same side, not the other way round.
    std::vector<std::pair<const Address *, HouseNumber>> read;
    for (const Address &a : model.kept.addresses) {
        if (!a.pt || a.street.empty()) {
            ++counts["addresses_dropped_no_street"];
            continue;
        }
        const auto n = read_house_number(a.housenumber);
        if (!n) {
            ++counts["addresses_dropped_not_numeric"];
            continue;
        }
        read.emplace_back(&a, *n);
    }
    // Stable, so that within both groups the input order stands and the first of several equal
    // addresses is the one kept.
    std::stable_sort(read.begin(), read.end(), [](const auto &x, const auto &y) {
        return !x.second.digits_only && y.second.digits_only;
    });
    for (const auto &[address, number] : read) {
        const Address &a = *address;
        const std::optional<HouseNumber> n = number;
        const auto it = by_name.find(a.street);
        std::size_t road = 0;
        Projection best;
        best.metres = 1e300;
        if (it != by_name.end())
            for (const auto ri : it->second) {
                const Projection p = project(net.roads[ri].pts, *a.pt);
                if (p.metres < best.metres) {
                    best = p;
                    road = ri;
                }
            }
        // A street name that no road has leaves the distance at 1e300 and is counted here as well.
        if (best.metres > kMaxMetres) {
            ++counts["addresses_dropped_no_road_within_200m"];
            continue;
        }
        if (!seen.insert({road, best.side, n->form, n->number}).second) {
            ++counts["addresses_dropped_duplicate"];
            continue;
        }
        if (n->digits_only)
            ++counts["addresses_digits_only"];
        const NetRoad &r = net.roads[road];
        Placed p;
        p.n = *n;
        if (!a.postcode.empty() && postcodes) {
            Counts ignored;
            const std::string text = label_text(a.postcode, ignored);
            const auto z = std::find(postcodes->begin(), postcodes->end(), text);
            if (z != postcodes->end())
                p.zip = static_cast<std::uint32_t>(z - postcodes->begin() + 1);
        }
        // The first area that holds the point is taken, in the order of the model. It is used only
        // if neither an address nor the road itself gives that side a code.
        for (const Postal &z : postal)
            if (z.box.contains(*a.pt) && inside(z.rings, *a.pt)) {
                p.area_zip = z.zip;
                break;
            }
        if (city_of) {
            // The city the address names is its own; the place around it serves one that names
            // none.
            p.city = city_of->named(a.city);
            if (!p.city)
                p.city = city_of->at(*a.pt);
            if (!p.city)
                ++counts["addresses_without_city"];
        }
        p.side = best.side;
        p.along = static_cast<double>(best.k) + best.t;
        // Counts the node points passed up to the start of the step. With nodes at points 0, 2 and
        // 5, a foot in step 3 has passed the one at 2 and lies in segment 1; the start of the road
        // is not counted.
        for (std::size_t j = 1; j <= best.k; ++j)
            p.seg += node_point(r.node_at[j]) ? 1 : 0;
        placed[road].push_back(p);
    }

    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        auto &nums = placed[ri];
        if (nums.empty())
            continue;
        const NetRoad &r = net.roads[ri];
        // Counts like the segments above, plus one for the start, so a segment number is below
        // this and can index the tables sized by it.
        std::size_t nodes = 1;
        for (std::size_t j = 1; j < r.node_at.size(); ++j)
            nodes += node_point(r.node_at[j]) ? 1 : 0;
        if (nodes > kMaxAddressNodes) {
            counts["addresses_dropped_long_road"] += nums.size();
            continue;
        }
        // The order along the road is what side_of, the first-come postal codes and cities, and
        // the filling of gaps rely on. The groups keep pointers into this list, so it must not
        // change after this.
        std::sort(nums.begin(), nums.end(),
                  [](const Placed &x, const Placed &y) { return x.along < y.along; });
        // By segment, side and form.
        std::map<std::tuple<std::size_t, int, std::uint8_t>, std::vector<const Placed *>> groups;
        bool forms = false;
        for (const Placed &p : nums) {
            groups[{p.seg, p.side, p.n.form}].push_back(&p);
            forms |= p.n.form != 0;
        }
        std::vector<mapimg::NumRange> main(nodes);
        std::vector<mapimg::SidePair> zips(nodes, mapimg::SidePair{0, 0});
        std::vector<mapimg::SidePair> city(nodes, mapimg::SidePair{0, 0});
        std::vector<std::array<bool, 2>> numbered(nodes, {false, false});
        for (const Placed &p : nums) {
            const auto side = static_cast<std::size_t>(p.side);
            // Of several addresses on one side of a segment, the first along the road that has a
            // code sets it; later ones with another code do not replace it.
            numbered[p.seg][side] = true;
            if (p.zip && !zips[p.seg][side])
                zips[p.seg][side] = p.zip;
            if (p.city && !city[p.seg][side])
                city[p.seg][side] = p.city;
        }
        // A numbered side without an address postal code takes the road's own for that side.
        if (postcodes) {
            const auto &own = model.objects[r.object].zips;
            for (std::size_t side = 0; side < 2; ++side) {
                if (own[side].empty())
                    continue;
                Counts ignored;
                const auto z =
                    std::find(postcodes->begin(), postcodes->end(), label_text(own[side], ignored));
                if (z == postcodes->end())
                    continue;
                // Only sides that hold an address are filled; an empty one stays at 0.
                for (std::size_t seg = 0; seg < nodes; ++seg)
                    if (numbered[seg][side] && !zips[seg][side]) {
                        zips[seg][side] = static_cast<std::uint32_t>(z - postcodes->begin() + 1);
                        ++counts["address_sides_road_zip"];
                    }
            }
        }
        // A numbered side still without one takes the postal area of its first address in one.
        for (const Placed &p : nums) {
            const auto side = static_cast<std::size_t>(p.side);
            if (p.area_zip && !zips[p.seg][side]) {
                zips[p.seg][side] = p.area_zip;
                ++counts["address_sides_postal_area"];
            }
        }
        std::vector<std::vector<mapimg::NumRange>> ext(nodes);
        for (const auto &[key, list] : groups) {
            const auto [seg, side, form] = key;
            // Plain numbers go into the main table. Any other form becomes a range of its own in
            // the extension, so one segment may hold several there.
            if (form == 0) {
                main[seg].side[side] = side_of(list);
            } else {
                mapimg::NumRange g;
                g.side[side] = side_of(list);
                g.mask = 1;
                ext[seg].push_back(g);
            }
        }
        // Between two numbers of a side of the same parity whose segments lie apart, the numbers
        // between them (no address of the street) spread over the segments between, with the
        // first one's city and postal code: a place between the houses reads a number, and a
        // number of the street's scheme is found between its neighbours.
        for (int side = 0; side < 2; ++side) {
            const Placed *prev = nullptr;
            for (const Placed &p : nums) {
                if (p.side != side || p.n.form != 0)
                    continue;
                // Only direct neighbours among the plain numbers of a side are compared. As the
                // list is sorted, no plain number of this side lies in the segments between them,
                // and no range is overwritten.
                if (prev && p.seg > prev->seg + 1 && p.n.number % 2 == prev->n.number % 2) {
                    const std::int64_t a = prev->n.number, b = p.n.number;
                    const std::int64_t step = b > a ? 2 : -2;
                    // From 10 in segment 2 to 20 in segment 5 there are 10 / 2 - 1 = 4 numbers for
                    // 2 segments: the first gets 12 to 14, the second 16 to 18. Falling numbers
                    // use step -2. Equal or adjacent ones leave nothing to spread.
                    const std::int64_t between = std::llabs(b - a) / 2 - 1;
                    const auto gaps = static_cast<std::int64_t>(p.seg - prev->seg - 1);
                    for (std::int64_t i = 0; i < gaps && between > 0; ++i) {
                        const std::int64_t lo = i * between / gaps, hi = (i + 1) * between / gaps;
                        // With fewer numbers than segments some shares are empty: one number over
                        // two segments leaves the first without a range and goes to the second.
                        if (hi <= lo)
                            continue;
                        const std::size_t seg = prev->seg + 1 + static_cast<std::size_t>(i);
                        auto &range = main[seg].side[static_cast<std::size_t>(side)];
                        range.first = static_cast<std::int32_t>(a + step * (lo + 1));
                        range.last = static_cast<std::int32_t>(a + step * hi);
                        range.parity = a % 2 ? 2 : 1;
                        const auto s = static_cast<std::size_t>(side);
                        zips[seg][s] = zips[prev->seg][s];
                        city[seg][s] = city[prev->seg][s];
                    }
                }
                // Moves on even when the parity differs, so 10, 13, 20 fills nothing between 10
                // and 20.
                prev = &p;
            }
        }
        mapimg::AddrBlock b;
        b.nodes = static_cast<unsigned>(nodes);
        b.cities.coding = 3;
        // The encoders may throw std::invalid_argument. The block is stored only once all its
        // parts are built, so a failing road keeps an empty entry, its addresses are counted as
        // dropped, and the other roads go on.
        try {
            if (cities) {
                b.city_width = mapimg::addr_ref_width(static_cast<std::uint32_t>(cities->size()));
                // At least 1, even for an empty list of cities.
                b.city_count = static_cast<std::uint32_t>(std::max<std::size_t>(1, cities->size()));
                b.cities = mapimg::addr_refs_for(city, b.city_width);
            }
            b.zip_width = mapimg::addr_ref_width(
                postcodes ? static_cast<std::uint32_t>(postcodes->size()) : 0);
            b.zips = mapimg::addr_refs_for(zips, b.zip_width);
            b.numbers = mapimg::num_stream_for(main);
            // Coding 0 is for a stream whose length fits one byte, up to 255; from 256 on it is 1.
            b.number_coding = b.numbers.size() < 0x100 ? 0 : 1;
            if (forms)
                b.extension = mapimg::num_ext_stream_for(ext, 1);
            out[ri] = std::move(b);
            counts["addresses_kept"] += nums.size();
        } catch (const std::invalid_argument &) {
            counts["addresses_dropped_unencodable"] += nums.size();
        }
    }
    return out;
}

// Makes an address for each number between two neighbouring numbered nodes of an interpolation way
// and places it in proportion to its value. The new addresses join the kept ones at the end and
// are then treated like any other.
void interpolate_addresses(Kept &kept, Counts &counts) {
    std::unordered_map<std::int64_t, std::size_t> numbered; // node id -> address
    for (std::size_t i = 0; i < kept.addresses.size(); ++i) {
        const Address &a = kept.addresses[i];
        // Only addresses that come from nodes can be ends of a way: "n123" is entered under 123.
        // If a node occurs twice, emplace keeps the first.
        if (a.osm.size() > 1 && a.osm[0] == 'n')
            numbered.emplace(std::stoll(a.osm.substr(1)), i);
    }
    // Takes digits alone, so "12a" is no end of an interpolation. Nine digits fit 32 bits.
    const auto plain = [](const std::string &text) -> std::optional<std::uint32_t> {
        if (text.empty() || text.size() > 9 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return static_cast<std::uint32_t>(std::stoul(text));
    };
    // Collected apart, because the ends below point into kept.addresses and an insertion there
    // could move its elements.
    std::vector<Address> made;
    for (const Interpolation &w : kept.interpolations) {
        const unsigned step = w.scheme == "odd" || w.scheme == "even" ? 2
                              : w.scheme == "all"                     ? 1
                                                                      : 0;
        if (step == 0) {
            ++counts["interpolations_dropped_scheme"];
            continue;
        }
        // The numbered nodes along the way, with their distance from its start.
        struct End {
            std::size_t node;
            std::uint32_t number;
            const Address *address;
        };
        std::vector<End> ends;
        for (std::size_t k = 0; k < w.nodes.size() && k < w.pts.size(); ++k) {
            const auto it = numbered.find(w.nodes[k]);
            if (it == numbered.end())
                continue;
            const Address &a = kept.addresses[it->second];
            if (const auto n = plain(a.housenumber))
                ends.push_back({k, *n, &a});
        }
        if (ends.size() < 2) {
            ++counts["interpolations_dropped_ends_missing"];
            continue;
        }
        std::vector<double> at(w.pts.size(), 0);
        for (std::size_t k = 1; k < w.pts.size(); ++k)
            at[k] = at[k - 1] + metres_between(w.pts[k - 1], w.pts[k]);
        // Each pair of neighbouring ends is a stretch of its own: three numbered nodes make two,
        // and one that is dropped does not stop the next.
        for (std::size_t e = 0; e + 1 < ends.size(); ++e) {
            const End &a = ends[e], &b = ends[e + 1];
            const std::uint32_t lo = std::min(a.number, b.number),
                                hi = std::max(a.number, b.number);
            // With a step of 2, both ends must have the parity of the scheme: 2 and 8 pass under
            // "even" but not under "odd".
            if (step == 2 &&
                (a.number % 2 != b.number % 2 || (a.number % 2 == 1) != (w.scheme == "odd"))) {
                ++counts["interpolations_dropped_parity"];
                continue;
            }
            // Counts the steps, one more than the numbers made: 2 to 10 by 2 is 4 steps for 4, 6
            // and 8.
            if ((hi - lo) / step > kMaxInterpolated) {
                ++counts["interpolations_dropped_long"];
                continue;
            }
            // The way's own value comes first, then that of the first end, then that of the
            // second; postal code and city follow the same order.
            const std::string &street = !w.street.empty()            ? w.street
                                        : !a.address->street.empty() ? a.address->street
                                                                     : b.address->street;
            const std::string &zip = !w.postcode.empty()            ? w.postcode
                                     : !a.address->postcode.empty() ? a.address->postcode
                                                                    : b.address->postcode;
            const std::string &city = !w.city.empty()            ? w.city
                                      : !a.address->city.empty() ? a.address->city
                                                                 : b.address->city;
            const double from = at[a.node], to = at[b.node];
            // Both ends are left out, as they are addresses already. Equal ends never enter the
            // loop, so the division by hi - lo has no zero to fear.
            for (std::uint32_t n = lo + step; n < hi; n += step) {
                // The number's place between the two ends, and the point of the way there.
                const double f = double(a.number < b.number ? n - lo : hi - n) / double(hi - lo);
                const double d = from + f * (to - from);
                std::size_t k = a.node;
                // Stops at the step that ends in the second end's node, so k + 1 stays within the
                // way even if rounding puts the distance slightly beyond.
                while (k + 1 < b.node && at[k + 1] < d)
                    ++k;
                const double span = at[k + 1] - at[k];
                const double t = span > 0 ? std::clamp((d - at[k]) / span, 0.0, 1.0) : 0;
                const Pt p{static_cast<std::int32_t>(std::lround(
                               w.pts[k].lat + t * (double(w.pts[k + 1].lat) - w.pts[k].lat))),
                           static_cast<std::int32_t>(std::lround(
                               w.pts[k].lon + t * (double(w.pts[k + 1].lon) - w.pts[k].lon)))};
                // All numbers of a way share its id with a leading w, which the lookup of numbered
                // nodes passes over.
                made.push_back({std::string("w").append(std::to_string(w.id)), std::to_string(n),
                                street, p, zip, city});
                ++counts["addresses_interpolated"];
            }
        }
    }
    kept.addresses.insert(kept.addresses.end(), std::make_move_iterator(made.begin()),
                          std::make_move_iterator(made.end()));
}

} // namespace tessel::osm2img
