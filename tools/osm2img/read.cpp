// Reading an extract with libosmium: relations first (boundaries, restrictions and the
// multipolygons to assemble), then nodes and ways with their locations and the assembled areas.

#include "addresses.h"
#include "blocks.h"
#include "model.h"
#include "text.h"

// GCC sees a zero-length read where the area builder copies an object's user name; the
// builder checks the length itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <osmium/area/assembler.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/check_order.hpp>
#include <osmium/osm/area.hpp>
#include <osmium/osm/node.hpp>
#include <osmium/osm/relation.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessel::osm2img {

std::int32_t semicircles(std::int32_t e7) {
    const std::int64_t num = std::int64_t(e7) * (std::int64_t(1) << 31);
    const std::int64_t den = 1800000000;
    const std::int64_t q = (num >= 0 ? num + den / 2 : num - den / 2) / den;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

double degrees(std::int32_t sc) {
    return double(sc) * 180.0 / 2147483648.0;
}

namespace {

Pt point_of(const osmium::Location &l) {
    return {semicircles(l.y()), semicircles(l.x())};
}

Date date_of(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool is(const char *v, std::initializer_list<const char *> values) {
    if (!v)
        return false;
    for (const char *x : values)
        if (!std::strcmp(v, x))
            return true;
    return false;
}

std::uint8_t speed_class(unsigned kmh) {
    static constexpr unsigned kFrom[] = {110, 90, 80, 60, 50, 40, 20};
    for (unsigned i = 0; i < 7; ++i)
        if (kmh >= kFrom[i])
            return static_cast<std::uint8_t>(7 - i);
    return 0;
}

// A maxspeed value in km/h: a number with an optional unit (km/h, mph, knots); nothing for the
// other forms ("signals", "none", "walk", zone codes).
std::optional<unsigned> parse_speed(const char *v) {
    char *end = nullptr;
    const double n = std::strtod(v, &end);
    if (end == v || !(n > 0) || n > 400)
        return std::nullopt;
    while (*end == ' ')
        ++end;
    double kmh = n;
    if (!std::strcmp(end, "mph"))
        kmh = n * 1.609344;
    else if (!std::strcmp(end, "knots"))
        kmh = n * 1.852;
    else if (*end && std::strcmp(end, "km/h") && std::strcmp(end, "kmh") && std::strcmp(end, "kph"))
        return std::nullopt;
    return static_cast<unsigned>(std::lround(kmh));
}

// A side's postal code from the road data's zip tags: five digits; of a list ("17101;17102")
// the first; anything else none.
std::string tiger_zip(const char *v, Counts &counts) {
    if (!v)
        return "";
    std::string z(v);
    if (const auto cut = z.find_first_of(";:"); cut != std::string::npos) {
        z.resize(cut);
        ++counts["tiger_zips_listed"];
    }
    if (z.size() != 5 ||
        !std::all_of(z.begin(), z.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        ++counts["tiger_zips_malformed"];
        return "";
    }
    return z;
}

// The kinds of rows that make an object's outline an area of the map (an area, or a point at the
// area's middle).
constexpr KindSet kAreaKinds = kind_bit(Kind::Area) | kind_bit(Kind::Point);

// Whether an outline with these tags is assembled into an area: a row of an area or point is
// keyed by one of its tags (`keyed`, from TagMap::match), or it is a postal-code area, kept for
// the postal codes of house numbers that name none.
bool area_tags(const osmium::TagList &tags, KindSet keyed) {
    return (keyed & kAreaKinds) != 0 || is(tags["boundary"], {"postal_code"});
}

struct Collector : osmium::handler::Handler {
    const TagMap &map;
    Extract &ex;
    const std::set<std::int64_t> &boundary_members;
    const std::set<std::int64_t> &centre_nodes;
    osmium::Timestamp newest;
    Rect data{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // The counts met once per object, kept as plain numbers while reading (a lookup by name for
    // every node costs more than the rest of its handling) and added by `tally`.
    std::uint64_t read_nodes = 0, read_ways = 0, no_location = 0, unknown_nodes = 0,
                  unknown_ways = 0;
    // The kinds of rows keyed by the tags of the way handled last, for the area assembly that
    // takes the way after this handler.
    KindSet way_keyed = 0;

    Collector(const TagMap &m, Extract &e, const std::set<std::int64_t> &members,
              const std::set<std::int64_t> &centres)
        : map(m), ex(e), boundary_members(members), centre_nodes(centres) {}

    void seen(const osmium::OSMObject &o) {
        if (o.timestamp() > newest)
            newest = o.timestamp();
    }
    // An object with tags that no row holds for. `keyed`, the kinds of the rows its tags key,
    // spares the table's look-up when no row is keyed by them.
    void unknown(const osmium::OSMObject &o, KindSet keyed, std::uint64_t &count) {
        if (!o.tags().empty() && (keyed == 0 || !map.known(o.tags())))
            ++count;
    }

    // The plain counts into the extract's, each under its name once it is above zero.
    void tally() {
        for (const auto &[name, n] :
             {std::pair("read_nodes", read_nodes), std::pair("read_ways", read_ways),
              std::pair("dropped_nodes_without_location", no_location),
              std::pair("unknown_nodes", unknown_nodes), std::pair("unknown_ways", unknown_ways)})
            if (n)
                ex.counts[name] += n;
    }

    void node(const osmium::Node &n) {
        seen(n);
        ++read_nodes;
        if (!n.location().valid()) {
            ++no_location;
            return;
        }
        const Pt p = point_of(n.location());
        data.south = std::min(data.south, p.lat);
        data.north = std::max(data.north, p.lat);
        data.west = std::min(data.west, p.lon);
        data.east = std::max(data.east, p.lon);
        if (centre_nodes.count(n.id()))
            ex.centres[n.id()] = p;
        const auto &tags = n.tags();
        if (tags.empty())
            return;
        const auto osm = [&] { return "n" + std::to_string(n.id()); };
        if (const char *place = tags["place"]) {
            const char *name = tags["name"];
            ex.kept.places.push_back({n.id(), place, name ? name : "", p});
        }
        if (const char *hn = tags["addr:housenumber"]) {
            const char *street = tags["addr:street"];
            const char *zip = tags["addr:postcode"];
            const char *city = tags["addr:city"];
            ex.kept.addresses.push_back(
                {osm(), hn, street ? street : "", p, zip ? zip : "", city ? city : ""});
        }
        KindSet keyed = 0;
        const Row *city = map.match(tags, {Kind::City}, &keyed);
        if (city)
            ex.cities.push_back({osm(), city, p, name_label(tags, ex.counts), {}});
        // No row of a point holds unless one is keyed by the tags.
        const Row *point = keyed & kind_bit(Kind::Point) ? map.match(tags, {Kind::Point}) : nullptr;
        if (point)
            ex.points.push_back({osm(), point, p, name_label(tags, ex.counts), poi_props(tags)});
        if (!city && !point) // a row that holds makes the tags known
            unknown(n, keyed, unknown_nodes);
    }

    // Counts the nodes of the way that the extract lacks.
    void missing(const osmium::Way &w) {
        std::uint64_t n = 0;
        for (const auto &nr : w.nodes())
            n += nr.location().valid() ? 0 : 1;
        if (n)
            ex.counts["missing_nodes"] += n;
    }

    WayGeom geometry(const osmium::Way &w) {
        WayGeom g;
        g.id = w.id();
        g.nodes.reserve(w.nodes().size());
        g.pts.reserve(w.nodes().size());
        missing(w);
        for (const auto &nr : w.nodes()) {
            if (!nr.location().valid())
                continue;
            const Pt p = point_of(nr.location());
            if (!g.pts.empty() && g.pts.back() == p && g.nodes.back() == nr.ref())
                continue;
            g.nodes.push_back(nr.ref());
            g.pts.push_back(p);
        }
        return g;
    }

    static std::shared_ptr<const PoiProps> poi_props(const osmium::TagList &tags) {
        PoiProps pp;
        bool any = false;
        for (auto [key, field] :
             {std::pair("addr:housenumber", &pp.housenumber), std::pair("addr:street", &pp.street),
              std::pair("addr:city", &pp.city), std::pair("addr:postcode", &pp.postcode),
              std::pair("phone", &pp.phone)})
            if (const char *v = tags[key]; v && *v) {
                *field = v;
                any = true;
            }
        if (pp.phone.empty())
            if (const char *v = tags["contact:phone"]; v && *v) {
                pp.phone = v;
                any = true;
            }
        return any ? std::make_shared<const PoiProps>(std::move(pp)) : nullptr;
    }

    // The travel modes a way bars (bit n bars mode n: 0 car, 1 bus, 2 taxi, 4 foot, 5 bicycle,
    // 6 truck, 8 delivery, 9 emergency), each from the most specific of its keys that is
    // tagged; motorways bar walking and cycling.
    static std::uint16_t mode_bars(const osmium::TagList &tags) {
        struct Mode {
            unsigned bit;
            std::initializer_list<const char *> keys;
        };
        static const Mode kModes[] = {
            {0, {"motorcar", "motor_vehicle", "vehicle", "access"}},
            {1, {"psv", "motor_vehicle", "vehicle", "access"}},
            {2, {"psv", "motor_vehicle", "vehicle", "access"}},
            {4, {"foot", "access"}},
            {5, {"bicycle", "vehicle", "access"}},
            {6, {"hgv", "motor_vehicle", "vehicle", "access"}},
            {8, {"motor_vehicle", "vehicle", "access"}},
            {9, {"motor_vehicle", "vehicle", "access"}},
        };
        std::uint16_t bars = 0;
        for (const auto &m : kModes) {
            const char *v = nullptr;
            for (const char *key : m.keys)
                if ((v = tags[key]))
                    break;
            const bool barred = is(v, {"no", "private", "permit", "agricultural", "forestry"}) ||
                                (m.bit != 9 && is(v, {"emergency"})) ||
                                (m.bit != 8 && m.bit != 0 && is(v, {"delivery"}));
            if (barred)
                bars = static_cast<std::uint16_t>(bars | 1u << m.bit);
        }
        if (is(tags["highway"], {"motorway", "motorway_link"}))
            bars |= 1u << 4 | 1u << 5;
        if (bars)
            bars |= 1u << 3; // the search honours bars only with it
        return bars;
    }

    RoadAttrs road_attrs(const osmium::TagList &tags, const Row &row, bool *reverse) {
        RoadAttrs a;
        a.speed_kmh = row.speed_kmh;
        if (const char *v = tags["maxspeed"]) {
            if (const auto kmh = parse_speed(v))
                a.speed_kmh = static_cast<std::uint16_t>(std::clamp(*kmh, 1u, 300u));
            else
                ++ex.counts["defaulted_maxspeed"];
        }
        a.speed_class = speed_class(a.speed_kmh);
        const bool implied =
            is(tags["junction"], {"roundabout", "circular"}) || is(tags["highway"], {"motorway"});
        a.oneway = implied;
        *reverse = false;
        if (const char *v = tags["oneway"]) {
            if (is(v, {"yes", "true", "1"})) {
                a.oneway = true;
            } else if (is(v, {"-1", "reverse"})) {
                a.oneway = true;
                *reverse = true;
            } else if (is(v, {"no", "false", "0"})) {
                a.oneway = false;
            } else {
                ++ex.counts["defaulted_oneway"];
            }
        }
        const char *access = nullptr;
        for (const char *key : {"motorcar", "motor_vehicle", "vehicle", "access"})
            if ((access = tags[key]))
                break;
        if (is(access, {"no", "agricultural", "forestry", "emergency"}))
            a.access = Access::No;
        else if (is(access, {"private", "permit"}))
            a.access = Access::Private;
        else if (is(access, {"destination", "delivery", "customers"}))
            a.access = Access::Destination;
        else if (access && !is(access, {"yes", "permissive", "designated"}))
            ++ex.counts["defaulted_access"];
        a.bars = mode_bars(tags);
        if (is(tags["route"], {"ferry"})) {
            a.kind = 4;
            // Cars only where the ferry says it takes them.
            if (!is(tags["motorcar"], {"yes"}) && !is(tags["motor_vehicle"], {"yes"})) {
                a.access = Access::No;
                a.bars |= 1u << 0 | 1u << 3;
            }
        }
        // A forest or farm track that does not open itself to cars is left to the last: barred
        // for cars and carpools, which the route search drives only when nothing else reaches.
        if (is(tags["highway"], {"track"}) && !access)
            a.bars |= 1u << 0 | 1u << 3;
        a.toll = is(tags["toll"], {"yes", "true"});
        if (a.kind == 4) // a ferry is neither a roundabout nor a link road
            return a;
        if (is(tags["junction"], {"roundabout", "circular"})) {
            a.kind = 2;
        } else if (const char *h = tags["highway"]) {
            const std::string_view v = h;
            if (v.size() > 5 && v.substr(v.size() - 5) == "_link")
                a.kind = 3;
        }
        return a;
    }

    void way(const osmium::Way &w) {
        seen(w);
        ++read_ways;
        const auto &tags = w.tags();
        const bool member = boundary_members.count(w.id()) > 0;
        way_keyed = 0;
        if (tags.empty() && !member)
            return;
        const Row *row =
            map.match(tags, {Kind::Road, Kind::Line, Kind::Coast, Kind::Border}, &way_keyed);
        if (!row && !member && !tags["addr:housenumber"] && !tags["addr:interpolation"]) {
            // Nothing of the way is kept (an area's way is assembled apart): its points are
            // only checked.
            missing(w);
            unknown(w, way_keyed, unknown_ways);
            return;
        }
        WayGeom g = geometry(w);
        if (const char *hn = tags["addr:housenumber"]) {
            // The mean of the way's distinct nodes: a closed way's first node counts once.
            std::optional<Pt> at;
            std::size_t n = g.pts.size();
            if (n > 1 && g.nodes.front() == g.nodes.back())
                --n;
            if (n > 0) {
                double lat = 0, lon = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    lat += g.pts[k].lat;
                    lon += g.pts[k].lon;
                }
                at = Pt{static_cast<std::int32_t>(std::lround(lat / double(n))),
                        static_cast<std::int32_t>(std::lround(lon / double(n)))};
            }
            const char *street = tags["addr:street"];
            const char *zip = tags["addr:postcode"];
            const char *city = tags["addr:city"];
            ex.kept.addresses.push_back({"w" + std::to_string(w.id()), hn, street ? street : "", at,
                                         zip ? zip : "", city ? city : ""});
        }
        if (const char *scheme = tags["addr:interpolation"]) {
            ++ex.counts["address_interpolations"];
            const char *street = tags["addr:street"];
            const char *zip = tags["addr:postcode"];
            const char *city = tags["addr:city"];
            ex.kept.interpolations.push_back({w.id(), scheme, street ? street : "", zip ? zip : "",
                                              g.nodes, g.pts, city ? city : ""});
        }
        const bool usable = g.pts.size() >= 2;
        if (row && !usable)
            ++ex.counts["dropped_ways_without_nodes"];
        if (row && usable) {
            switch (row->kind) {
            case Kind::Road: {
                RoadWay r;
                if (!w.nodes().front().location().valid()) {
                    ex.kept.open_ends.insert(g.nodes.front());
                    ++ex.counts["road_ways_beyond_the_data"];
                }
                if (!w.nodes().back().location().valid()) {
                    ex.kept.open_ends.insert(g.nodes.back());
                    ++ex.counts["road_ways_beyond_the_data"];
                }
                bool reverse = false;
                r.attrs = road_attrs(tags, *row, &reverse);
                r.row = row;
                r.type = row->type;
                if (const Row *re = map.match(tags, {Kind::Retype}))
                    r.type = re->type;
                if (const char *v = tags["name"])
                    r.name = v;
                if (const char *v = tags["ref"])
                    r.ref = v;
                r.zips = {tiger_zip(tags["tiger:zip_left"], ex.counts),
                          tiger_zip(tags["tiger:zip_right"], ex.counts)};
                r.label =
                    road_label(name_label(tags, ex.counts),
                               shield_label(r.ref, is(tags["highway"], {"motorway"}), ex.counts));
                if (reverse) {
                    std::swap(r.zips[0], r.zips[1]);
                    std::reverse(g.nodes.begin(), g.nodes.end());
                    std::reverse(g.pts.begin(), g.pts.end());
                }
                r.geom = g;
                ++ex.counts["road_ways"];
                ++ex.counts["road_ways_class_" + std::to_string(row->road_class)];
                if (!r.name.empty())
                    ++ex.counts["road_ways_named"];
                if (r.attrs.oneway)
                    ++ex.counts["road_ways_oneway"];
                if (r.attrs.toll)
                    ++ex.counts["road_ways_toll"];
                if (r.attrs.access != Access::Yes)
                    ++ex.counts["road_ways_restricted"];
                ex.roads.push_back(std::move(r));
                break;
            }
            case Kind::Line:
                ex.lines.push_back({g, row, name_label(tags, ex.counts)});
                break;
            case Kind::Coast:
                if (!ex.coast_row)
                    ex.coast_row = row;
                ex.coast.push_back(g);
                break;
            case Kind::Border:
                ex.border_ways[w.id()] = row;
                ex.boundary_ways[w.id()] = g;
                break;
            default:
                break;
            }
        }
        if ((member || (row && row->kind == Kind::Border)) && usable)
            if (std::string l = name_label(tags, ex.counts); !l.empty())
                ex.way_labels[w.id()] = std::move(l);
        if (member && usable)
            ex.boundary_ways[w.id()] = std::move(g);
        if (!row)
            unknown(w, way_keyed, unknown_ways);
    }

    // The polygons of an area, rings of fewer than three points left out.
    static std::vector<Polygon> polygons(const osmium::Area &a) {
        std::vector<Polygon> out;
        for (const auto &outer : a.outer_rings()) {
            Polygon poly;
            for (const auto &nr : outer)
                poly.outer.push_back(point_of(nr.location()));
            drop_repeats(poly.outer, true);
            for (const auto &inner : a.inner_rings(outer)) {
                Ring r;
                for (const auto &nr : inner)
                    r.push_back(point_of(nr.location()));
                drop_repeats(r, true);
                if (r.size() >= 3)
                    poly.holes.push_back(std::move(r));
            }
            if (poly.outer.size() >= 3)
                out.push_back(std::move(poly));
        }
        return out;
    }

    void area(const osmium::Area &a) {
        const auto &tags = a.tags();
        if (is(tags["boundary"], {"postal_code"})) {
            // Kept for the postal codes of house numbers that name none.
            const char *code = tags["postal_code"];
            if (!code || !*code)
                code = tags["name"];
            PostalArea pa{code ? code : "", polygons(a)};
            if (pa.code.empty() || pa.polys.empty())
                ++ex.counts["postal_areas_dropped"];
            else
                ex.kept.postal_areas.push_back(std::move(pa));
            return;
        }
        if (is(tags["boundary"], {"administrative"}))
            return; // boundaries are closed by the model
        if (!a.from_way())
            ++ex.counts["areas_from_relations"];
        const Row *area_row = map.match(tags, {Kind::Area});
        const Row *point_row = map.match(tags, {Kind::Point});
        if (!area_row && !point_row)
            return;
        AreaIn in;
        in.osm = (a.from_way() ? "w" : "r") + std::to_string(a.orig_id());
        in.label = name_label(tags, ex.counts);
        in.polys = polygons(a);
        if (in.polys.empty()) {
            ++ex.counts["dropped_degenerate_areas"];
            return;
        }
        if (point_row) {
            // The middle of the largest outer ring.
            const Polygon *big = &in.polys.front();
            for (const auto &p : in.polys)
                if (std::abs(area2(p.outer)) > std::abs(area2(big->outer)))
                    big = &p;
            const Ring &r = big->outer;
            double cx = 0, cy = 0, w = 0;
            for (std::size_t i = 0; i < r.size(); ++i) {
                const Pt &p = r[i], &q = r[(i + 1) % r.size()];
                const double x0 = double(p.lon) - r[0].lon, y0 = double(p.lat) - r[0].lat;
                const double x1 = double(q.lon) - r[0].lon, y1 = double(q.lat) - r[0].lat;
                const double c = x0 * y1 - x1 * y0;
                cx += (x0 + x1) * c;
                cy += (y0 + y1) * c;
                w += c;
            }
            Pt mid = r[0];
            if (w != 0) {
                mid.lon = static_cast<std::int32_t>(std::lround(r[0].lon + cx / (3 * w)));
                mid.lat = static_cast<std::int32_t>(std::lround(r[0].lat + cy / (3 * w)));
            }
            ex.points.push_back({in.osm, point_row, mid, in.label, poi_props(tags)});
        }
        if (area_row) {
            in.row = area_row;
            ex.areas.push_back(std::move(in));
        }
    }
};

// The areas of the extract assembled: from the multipolygon and boundary relations whose tags
// make areas, once the last of their member ways has come, and from the closed ways that do.
// Whether a way's tags do is learnt from the collector, which looks at every way's tags before
// this takes the way. The relations and their member ways are kept in buffers of their own
// size, each way until the last relation that lists it is assembled; the areas are handed on
// in the order they were made, a batch at a time.
class AreaAssembly : public osmium::handler::Handler {
public:
    using Assembler = osmium::area::Assembler;

    AreaAssembly(const Assembler::config_type &config, const TagMap &map, const Collector &ways,
                 std::function<void(osmium::memory::Buffer &)> areas)
        : config_(config), map_(map), ways_(ways), areas_(std::move(areas)) {}

    // Pass 1: a relation kept when it is a multipolygon or boundary of area tags with a way
    // among its members.
    void relation(const osmium::Relation &rel) {
        const auto &tags = rel.tags();
        if (!is(tags["type"], {"multipolygon", "boundary"}) || !area_tags(tags, map_.keyed(tags)))
            return;
        std::size_t ways = 0;
        for (const auto &m : rel.members())
            ways += m.type() == osmium::item_type::way ? 1 : 0;
        if (ways == 0)
            return;
        Kept k{osmium::memory::Buffer{rel.byte_size(), osmium::memory::Buffer::auto_grow::yes},
               ways};
        k.copy.push_back(rel);
        kept_.push_back(std::move(k));
    }

    // After pass 1: the member ways the relations kept wait for, each as often as listed.
    void prepare() {
        for (std::size_t r = 0; r < kept_.size(); ++r) {
            std::size_t n = 0;
            for (const auto &m : relation_of(r).members()) {
                if (m.type() == osmium::item_type::way)
                    wanted_.push_back({m.ref(), n, r});
                ++n;
            }
        }
        std::sort(wanted_.begin(), wanted_.end());
    }

    // Pass 2, every way in the order of the file (which must be by rising id).
    void way(const osmium::Way &w) {
        order_.way(w);
        const auto [from, to] =
            std::equal_range(wanted_.begin(), wanted_.end(), Wanted{w.id(), 0, 0},
                             [](const Wanted &a, const Wanted &b) { return a.way < b.way; });
        if (from != to) {
            Held &h = held_[w.id()];
            h.users = std::size_t(to - from);
            h.copy = osmium::memory::Buffer{w.byte_size(), osmium::memory::Buffer::auto_grow::yes};
            h.copy.push_back(w);
            for (auto it = from; it != to; ++it)
                if (--kept_[it->relation].missing == 0)
                    complete(it->relation);
        }
        closed(w);
        if (out_.committed() > kBatch)
            flush();
    }

    void flush() {
        if (out_.committed() == 0)
            return;
        areas_(out_);
        out_.clear();
    }

private:
    struct Kept {
        osmium::memory::Buffer copy; // the relation
        std::size_t missing;         // its member ways not yet come
    };
    struct Wanted {
        osmium::object_id_type way;
        std::size_t member; // its place among the relation's members
        std::size_t relation;
        bool operator<(const Wanted &o) const {
            return std::tie(way, member, relation) < std::tie(o.way, o.member, o.relation);
        }
    };
    struct Held {
        osmium::memory::Buffer copy;
        std::size_t users = 0; // the members of relations not yet assembled that it is
    };
    // Areas made are handed on once they take this many bytes, and after the last way.
    static constexpr std::size_t kBatch = 800 * 1024;

    const osmium::Relation &relation_of(std::size_t r) {
        return *kept_[r].copy.begin<osmium::Relation>();
    }

    // Every member way of relation `r` has come.
    void complete(std::size_t r) {
        const osmium::Relation &rel = relation_of(r);
        std::vector<const osmium::Way *> ways;
        ways.reserve(rel.members().size());
        for (const auto &m : rel.members())
            if (m.type() == osmium::item_type::way)
                ways.push_back(&*held_.at(m.ref()).copy.begin<osmium::Way>());
        try {
            Assembler{config_}(rel, ways, out_);
        } catch (const osmium::invalid_location &) {
            // a member node the extract lacks: the relation makes no area
        }
        for (const auto &m : rel.members())
            if (m.type() == osmium::item_type::way)
                if (const auto it = held_.find(m.ref());
                    it != held_.end() && --it->second.users == 0)
                    held_.erase(it);
        kept_[r].copy = osmium::memory::Buffer{};
    }

    // A closed way of at least three distinct nodes whose tags make an area, unless it says
    // it is none.
    void closed(const osmium::Way &w) {
        const auto &nodes = w.nodes();
        if (nodes.size() <= 3 || !static_cast<bool>(nodes.front().location()) ||
            !static_cast<bool>(nodes.back().location()) || !w.ends_have_same_location())
            return;
        const auto &tags = w.tags();
        if (is(tags["area"], {"no"}) || !area_tags(tags, ways_.way_keyed))
            return;
        try {
            Assembler{config_}(w, out_);
        } catch (const osmium::invalid_location &) {
        }
    }

    const Assembler::config_type config_;
    const TagMap &map_;
    const Collector &ways_;
    std::function<void(osmium::memory::Buffer &)> areas_;
    std::vector<Kept> kept_;
    std::vector<Wanted> wanted_;
    std::unordered_map<osmium::object_id_type, Held> held_;
    osmium::handler::CheckOrder order_;
    osmium::memory::Buffer out_{64 * 1024, osmium::memory::Buffer::auto_grow::yes};
};

// Locations of the nodes that the ways kept use, and of no other: their ids sorted, the
// locations alongside. Ways get their nodes' locations from it; a node it lacks has none. Once
// sorted, an id is kept as its low 32 bits, under a run of the ids that share the high ones.
class WayNodeLocations : public osmium::handler::Handler {
public:
    // The nodes of one way that is kept.
    void want(const osmium::WayNodeList &nodes) {
        for (const auto &nr : nodes)
            ids_.push_back(static_cast<std::uint64_t>(nr.ref()));
        grown();
    }
    void want(const std::int64_t *nodes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            ids_.push_back(static_cast<std::uint64_t>(nodes[i]));
        grown();
    }

    // After the last `want`: the ids sorted, their locations unknown.
    void wanted() {
        tidy();
        low_.reserve(ids_.size());
        for (const std::uint64_t id : ids_) {
            const auto high = static_cast<std::uint32_t>(id >> 32);
            if (runs_.empty() || runs_.back().high != high)
                runs_.push_back({high, low_.size()});
            low_.push_back(static_cast<std::uint32_t>(id));
        }
        std::vector<std::uint64_t>().swap(ids_);
        std::vector<std::uint64_t>().swap(sorting_);
        at_.assign(low_.size(), osmium::Location{});
    }

    void node(const osmium::Node &n) {
        // Extracts list their nodes by rising id: the search for one starts where the last one
        // was looked for.
        const auto u = static_cast<std::uint64_t>(n.id());
        const auto [i, found] = lower(u, u >= last_ ? next_ : 0);
        last_ = u;
        next_ = i;
        if (found)
            at_[i] = n.location();
    }

    void way(osmium::Way &w) {
        // A way's nodes mostly lie close together in the list: each is looked for from where
        // the one before it was.
        std::size_t near = 0;
        for (auto &nr : w.nodes()) {
            const auto i = find(static_cast<std::uint64_t>(nr.ref()), near);
            nr.set_location(i ? at_[*i] : osmium::Location{});
        }
    }

    std::size_t size() const { return low_.size(); }

private:
    struct Run {
        std::uint32_t high; // the high 32 bits of the run's ids
        std::size_t from;   // its first id in low_
    };

    // Ways share nodes: duplicates go whenever the list has doubled since they last went.
    void grown() {
        if (ids_.size() >= 2 * std::max<std::size_t>(unique_, 4096))
            tidy();
    }

    void tidy() {
        // The ids before `unique_` are sorted already: the new ones are sorted and merged in.
        const auto tail = ids_.begin() + static_cast<std::ptrdiff_t>(unique_);
        radix_sort(ids_.data() + unique_, ids_.size() - unique_);
        std::inplace_merge(ids_.begin(), tail, ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
        unique_ = ids_.size();
    }

    // Sorts `n` ids by digits of 11 bits from the lowest, as many digits as the largest id
    // needs (ids of extracts take 34 bits or so, four digits), through a buffer kept for the
    // next time: several times quicker than comparing them.
    void radix_sort(std::uint64_t *ids, std::size_t n) {
        constexpr unsigned kBits = 11;
        constexpr std::size_t kDigits = std::size_t(1) << kBits;
        if (n < 256) {
            std::sort(ids, ids + n);
            return;
        }
        std::uint64_t most = 0;
        for (std::size_t i = 0; i < n; ++i)
            most |= ids[i];
        sorting_.resize(n);
        std::uint64_t *from = ids, *to = sorting_.data();
        std::vector<std::size_t> count(kDigits);
        for (unsigned shift = 0; shift < 64 && (most >> shift) != 0; shift += kBits) {
            std::fill(count.begin(), count.end(), 0);
            for (std::size_t i = 0; i < n; ++i)
                ++count[(from[i] >> shift) & (kDigits - 1)];
            std::size_t at = 0;
            for (auto &c : count)
                at += std::exchange(c, at);
            for (std::size_t i = 0; i < n; ++i)
                to[count[(from[i] >> shift) & (kDigits - 1)]++] = from[i];
            std::swap(from, to);
        }
        if (from != ids)
            std::copy(from, from + n, ids);
    }

    // The first place in low_ whose id is not below `u`, and whether it is `u`; every place
    // before `hint` holds an id below `u`. A short walk from the hint, then a binary search.
    std::pair<std::size_t, bool> lower(std::uint64_t u, std::size_t hint) const {
        const auto high = static_cast<std::uint32_t>(u >> 32);
        const auto run = std::lower_bound(runs_.begin(), runs_.end(), high,
                                          [](const Run &r, std::uint32_t h) { return r.high < h; });
        if (run == runs_.end())
            return {low_.size(), false};
        if (run->high != high)
            return {run->from, false};
        const std::size_t to = run + 1 == runs_.end() ? low_.size() : (run + 1)->from;
        const auto low = static_cast<std::uint32_t>(u);
        std::size_t i = std::max(hint, run->from);
        const std::size_t stop = std::min(to, i + 16);
        while (i < stop && low_[i] < low)
            ++i;
        if (i == stop && stop < to)
            i = std::size_t(std::lower_bound(low_.begin() + static_cast<std::ptrdiff_t>(stop),
                                             low_.begin() + static_cast<std::ptrdiff_t>(to), low) -
                            low_.begin());
        return {i, i < to && low_[i] == low};
    }

    // The place of `u` in low_, if it is there, searched for outward from `near` (a place in
    // low_ or beyond it), which becomes the place looked at last.
    std::optional<std::size_t> find(std::uint64_t u, std::size_t &near) const {
        const auto high = static_cast<std::uint32_t>(u >> 32);
        const auto run = std::lower_bound(runs_.begin(), runs_.end(), high,
                                          [](const Run &r, std::uint32_t h) { return r.high < h; });
        if (run == runs_.end() || run->high != high)
            return std::nullopt;
        const std::size_t from = run->from;
        const std::size_t to = run + 1 == runs_.end() ? low_.size() : (run + 1)->from;
        const auto low = static_cast<std::uint32_t>(u);
        std::size_t lo = from, hi = to; // the place lies in [lo, hi)
        if (near >= from && near < to) {
            // Steps that double outward from `near` until they pass the id.
            std::size_t step = 1;
            if (low_[near] < low) {
                lo = near + 1;
                while (lo + step < to && low_[lo + step - 1] < low) {
                    lo += step;
                    step *= 2;
                }
                hi = std::min(to, lo + step);
            } else {
                hi = near + 1;
                while (hi - from > step && low_[hi - step - 1] >= low) {
                    hi -= step;
                    step *= 2;
                }
                lo = hi - from > step ? hi - step - 1 : from;
            }
        }
        const auto at = std::lower_bound(low_.begin() + static_cast<std::ptrdiff_t>(lo),
                                         low_.begin() + static_cast<std::ptrdiff_t>(hi), low);
        const auto i = static_cast<std::size_t>(at - low_.begin());
        near = i;
        return i < to && low_[i] == low ? std::optional(i) : std::nullopt;
    }

    std::vector<std::uint64_t> ids_;     // while the ways are read
    std::vector<std::uint64_t> sorting_; // the buffer of `radix_sort`
    std::vector<std::uint32_t> low_;
    std::vector<Run> runs_;
    std::vector<osmium::Location> at_;
    std::size_t unique_ = 0;
    std::uint64_t last_ = 0; // the id of the node met last
    std::size_t next_ = 0;   // its place in low_ (the first id not below it)
};

} // namespace

Extract read_extract(const Input &in, const TagMap &map, const ReadOptions &options) {
    Extract ex;
    BlockReader blocks{in, options.threads};

    // Pass 1: relations and ways.
    std::set<std::int64_t> members, centres;
    Collector handler{map, ex, members, centres}; // of pass 2
    osmium::area::Assembler::config_type config;
    config.create_empty_areas = false; // a multipolygon that cannot be built is counted broken
    AreaAssembly areas{config, map, handler, [&](osmium::memory::Buffer &buffer) {
                           for (const auto &a : buffer.select<osmium::Area>())
                               handler.area(a);
                       }};
    std::vector<osmium::object_id_type> member_ways; // of every relation
    osmium::Timestamp newest;
    {
        const osmium::io::Header &header = blocks.header();
        for (const char *key : {"osmosis_replication_timestamp", "timestamp"}) {
            const std::string v = header.get(key);
            if (v.empty())
                continue;
            try {
                const osmium::Timestamp t{v.c_str()};
                if (t.valid()) {
                    ex.date = date_of(t.seconds_since_epoch());
                    ex.dated = true;
                    break;
                }
            } catch (const std::exception &) {
                // not a time: the newest object's time is taken instead
            }
        }
        const osmium::Box box = header.joined_boxes();
        if (box.valid() && box.bottom_left() != box.top_right()) {
            const Pt sw = point_of(box.bottom_left()), ne = point_of(box.top_right());
            ex.box = {sw.lat, sw.lon, ne.lat, ne.lon};
            ex.box_from_header = true;
        }
    }
    // Objects' times only matter when the header gives none.
    const bool metadata = !ex.dated;
    // The same pass gathers the nodes that the ways kept use: those with tags and the members of
    // relations. Extracts list relations after ways, so the untagged ways wait with their nodes
    // (one run each: id, count, node ids) until the relations are known.
    WayNodeLocations locations;
    std::vector<std::int64_t> untagged;
    const auto ways_and_relations =
        osmium::osm_entity_bits::way | osmium::osm_entity_bits::relation;
    blocks.read(ways_and_relations, metadata, [&](osmium::memory::Buffer &buffer) {
        for (const auto &obj : buffer.select<osmium::OSMObject>()) {
            if (obj.type() == osmium::item_type::way) {
                const auto &w = static_cast<const osmium::Way &>(obj);
                if (!w.tags().empty()) {
                    locations.want(w.nodes());
                    continue;
                }
                untagged.push_back(w.id());
                untagged.push_back(static_cast<std::int64_t>(w.nodes().size()));
                for (const auto &nr : w.nodes())
                    untagged.push_back(nr.ref());
                continue;
            }
            const auto &rel = static_cast<const osmium::Relation &>(obj);
            if (rel.timestamp() > newest)
                newest = rel.timestamp();
            ++ex.counts["read_relations"];
            areas.relation(rel);
            for (const auto &m : rel.members())
                if (m.type() == osmium::item_type::way)
                    member_ways.push_back(m.ref());
            const auto &tags = rel.tags();
            const char *type = tags["type"];
            if (const char *hn = tags["addr:housenumber"]) {
                const char *street = tags["addr:street"];
                const char *zip = tags["addr:postcode"];
                const char *city = tags["addr:city"];
                ex.kept.addresses.push_back({"r" + std::to_string(rel.id()), hn,
                                             street ? street : "", std::nullopt, zip ? zip : "",
                                             city ? city : ""});
            }
            if (is(type, {"restriction"})) {
                Restriction r;
                r.id = rel.id();
                // A car map keeps the cars' own restriction where the relation gives one.
                const char *kind = tags["restriction:motorcar"];
                if (!kind)
                    kind = tags["restriction"];
                r.kind = kind ? kind : "";
                if (const char *except = tags["except"])
                    r.except = except;
                for (const auto &m : rel.members()) {
                    const std::string role = m.role();
                    if (role == "from" && m.type() == osmium::item_type::way)
                        r.from.push_back(m.ref());
                    else if (role == "to" && m.type() == osmium::item_type::way)
                        r.to.push_back(m.ref());
                    else if (role == "via" && m.type() == osmium::item_type::node)
                        r.via_nodes.push_back(m.ref());
                    else if (role == "via" && m.type() == osmium::item_type::way)
                        r.via_ways.push_back(m.ref());
                }
                ex.kept.restrictions.push_back(std::move(r));
            } else if (is(type, {"boundary"}) && is(tags["boundary"], {"administrative"})) {
                const Row *row = map.match(tags, {Kind::Border});
                if (!row)
                    continue;
                BoundaryIn b;
                b.id = rel.id();
                b.row = row;
                b.admin_level = std::atoi(tags["admin_level"]);
                if (const char *name = tags["name"])
                    b.name = name;
                b.label = name_label(tags, ex.counts);
                for (const auto &m : rel.members()) {
                    const std::string role = m.role();
                    if (m.type() == osmium::item_type::way) {
                        (role == "inner" ? b.inner : b.outer).push_back(m.ref());
                        members.insert(m.ref());
                    } else if (m.type() == osmium::item_type::node &&
                               (role == "admin_centre" || (role == "label" && !b.admin_centre))) {
                        b.admin_centre = m.ref();
                        centres.insert(m.ref());
                    }
                }
                ex.boundaries.push_back(std::move(b));
            } else if (is(type, {"multipolygon"}) && (map.keyed(tags) & kAreaKinds) != 0 &&
                       std::any_of(rel.members().begin(), rel.members().end(),
                                   [](const osmium::RelationMember &m) {
                                       return m.type() == osmium::item_type::way;
                                   })) {
                ++ex.counts["multipolygons"];
            }
        }
    });
    areas.prepare();
    std::sort(member_ways.begin(), member_ways.end());
    member_ways.erase(std::unique(member_ways.begin(), member_ways.end()), member_ways.end());

    for (std::size_t k = 0; k < untagged.size();) {
        const auto n = static_cast<std::size_t>(untagged[k + 1]);
        if (std::binary_search(member_ways.begin(), member_ways.end(), untagged[k]))
            locations.want(untagged.data() + k + 2, n);
        k += 2 + n;
    }
    std::vector<std::int64_t>().swap(untagged);
    locations.wanted();
    std::vector<osmium::object_id_type>().swap(member_ways);

    // Pass 2: nodes and ways, and the areas assembled from them.
    blocks.read(osmium::osm_entity_bits::node | osmium::osm_entity_bits::way, metadata,
                [&](osmium::memory::Buffer &buffer) {
                    for (auto &item : buffer.select<osmium::OSMEntity>())
                        osmium::apply_item(item, locations, handler, areas);
                });
    osmium::apply_flush(locations, handler, areas);
    handler.tally();
    if (handler.newest > newest)
        newest = handler.newest;
    if (!ex.dated && newest.valid() && newest.seconds_since_epoch() > 0) {
        ex.date = date_of(newest.seconds_since_epoch());
        ex.dated = true;
    }
    if (!ex.box_from_header && handler.data.south <= handler.data.north)
        ex.box = handler.data;
    const std::uint64_t built = ex.counts["areas_from_relations"];
    const std::uint64_t wanted = ex.counts["multipolygons"];
    if (wanted > built)
        ex.counts["dropped_broken_multipolygons"] = wanted - built;
    ex.counts["places"] = ex.kept.places.size();
    if (!ex.kept.postal_areas.empty())
        ex.counts["postal_areas"] = ex.kept.postal_areas.size();
    interpolate_addresses(ex.kept, ex.counts);
    ex.counts["addresses"] = ex.kept.addresses.size();
    ex.counts["restrictions"] = ex.kept.restrictions.size();
    return ex;
}

} // namespace tessel::osm2img
