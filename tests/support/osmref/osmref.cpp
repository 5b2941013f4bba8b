/*
 * Reads an OpenStreetMap extract into an Extract that tests can compare a built map against. The
 * tag table is parsed first; a pass over the relations then tells the area builder which members
 * to collect, and a second pass hands nodes, ways, relations and the assembled areas to Reader,
 * which fills the Extract. Nodes have to come before ways in the input, because ways look up node
 * positions, numbered address nodes and motorway junctions kept earlier. Once the pass is over,
 * junctions are filtered and roads indexed by name, which the street lookups depend on. The kept
 * functions hold one reading per set of inputs for the life of the process.
 */
#include "support/osmref/osmref.h"
#include "support/tagtable/tagtable.h"

#include "mapimg/srt_icu.h"

// GCC sees a zero-length read where the area builder copies an object's user name; the
// builder checks the length itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif

#include <GeographicLib/Geodesic.hpp>
#include <osmium/area/assembler.hpp>
#include <osmium/area/multipolygon_manager.hpp>
#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/pbf_input.hpp>
#include <osmium/io/xml_input.hpp>
#include <osmium/relations/relations_manager.hpp>
#include <osmium/visitor.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace tessel::test::osmref {

namespace {

enum class Kind { Road, Line, Area, Point, City, Coast, Border, Other };

// A tag table row with its leading columns already parsed. A subtype of -1 means the table has "-"
// there, so it cannot be confused with subtype 0.
struct Row {
    tagtable::Row table;
    Kind kind = Kind::Other;
    unsigned type = 0, road_class = 0;
    int subtype = -1;
};

// An unknown word becomes Other. Such rows stay in the list, but match() never returns them
// because no caller asks for that kind.
Kind kind_of(const std::string &k) {
    static const std::pair<const char *, Kind> kKinds[] = {
        {"road", Kind::Road},    {"line", Kind::Line}, {"area", Kind::Area},
        {"point", Kind::Point},  {"city", Kind::City}, {"coast", Kind::Coast},
        {"border", Kind::Border}};
    for (const auto &[name, kind] : kKinds)
        if (k == name)
            return kind;
    return Kind::Other;
}

// Accepts digits with or without a 0x prefix, so "2c" and "0x2c" both give 44. Text that does not
// start with a hex number makes stoul throw, which ends the reading.
unsigned hex(const std::string &s) {
    return static_cast<unsigned>(std::stoul(s, nullptr, 16));
}

// The table's rows in order, with the columns this reading needs.
std::vector<Row> table_rows(const std::string &path) {
    std::vector<Row> rows;
    for (auto &t : tagtable::read(path)) {
        const auto &col = t.cols;
        Row r;
        r.kind = kind_of(col[0]);
        if (r.kind != Kind::Other && col.size() >= 3) {
            r.type = hex(col[1]);
            if (col[2] != "-")
                r.subtype = static_cast<int>(hex(col[2]));
        }
        // The class column is decimal, unlike the type and subtype columns, which are hexadecimal.
        if (r.kind == Kind::Road && col.size() >= 6)
            r.road_class = static_cast<unsigned>(std::stoul(col[5]));
        // `col` refers into `t`, so the move has to come after the last column is read.
        r.table = std::move(t);
        rows.push_back(std::move(r));
    }
    return rows;
}

// The first row of one of the kinds whose conditions all hold.
const Row *match(const std::vector<Row> &rows, const osmium::TagList &tags,
                 std::initializer_list<Kind> kinds) {
    // Table order decides: when several rows fit an object, the earliest wins, so moving rows in
    // the table can change an object's type.
    for (const auto &r : rows) {
        if (std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end())
            continue;
        if (tagtable::matches(r.table, tags))
            return &r;
    }
    return nullptr;
}

using Ring = std::vector<Pos>;

// Even-odd test: counts the edges crossed by a ray from the point towards greater longitude, in
// plain degrees. An edge counts only when exactly one end lies above the point's latitude, so a
// vertex on the ray is not counted twice, and a horizontal edge never reaches the division. An
// empty ring contains nothing, since the loop does not run and the wrapped start value of `j` goes
// unused.
bool in_ring(const Ring &r, const Pos &p) {
    bool in = false;
    for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const Pos &a = r[i], &b = r[j];
        if ((a.lat > p.lat) != (b.lat > p.lat) &&
            p.lon < (b.lon - a.lon) * (p.lat - a.lat) / (b.lat - a.lat) + a.lon)
            in = !in;
    }
    return in;
}

// An outline file: rings of "lon lat" lines, each closed by END; a ring named with "!" a hole.
struct Outline {
    std::vector<Ring> outer, holes;
    // Holes are tested first and apply to the whole outline: a point in a hole is outside even if
    // another outer ring covers it.
    bool contains(const Pos &p) const {
        for (const auto &h : holes)
            if (in_ring(h, p))
                return false;
        return std::any_of(outer.begin(), outer.end(),
                           [&](const Ring &r) { return in_ring(r, p); });
    }
};

Outline read_outline(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    Outline o;
    std::string line;
    std::getline(in, line); // the outline's name
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string name;
        // Only the first word of a ring's heading matters. The END that closes the file arrives
        // here, after the inner loop has used up the one closing the last ring, and is skipped.
        if (!(s >> name) || name == "END")
            continue;
        Ring r;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            double lon = 0, lat = 0;
            // Any line that does not begin with two numbers closes the ring, a blank one included.
            if (!(ls >> lon >> lat))
                break; // END
            // The file gives longitude first, Pos takes latitude first.
            r.push_back({lat, lon});
        }
        (name[0] == '!' ? o.holes : o.outer).push_back(std::move(r));
    }
    return o;
}

Pos pos_of(const osmium::Location &l) {
    return {l.lat(), l.lon()};
}

// Twice the signed area in square degrees; the sign follows the winding, so callers compare
// absolute values. The last point is joined to the first, and a ring that already repeats its
// first point only gains a zero term.
double area2(const Ring &r) {
    double a = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Pos &p = r[i], &q = r[(i + 1) % r.size()];
        a += p.lon * q.lat - q.lon * p.lat;
    }
    return a;
}

// The centroid of a ring (its first point when it has no area).
Pos middle(const Ring &r) {
    // Coordinates are taken relative to the first point, which keeps the products small and the
    // subtraction precise. `w` is twice the area, so the usual divisor of six areas becomes 3 * w.
    // For a unit square from the origin, cx is 3 and w is 2, giving 3 / 6 = 0.5. The ring must not
    // be empty.
    double cx = 0, cy = 0, w = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const Pos &p = r[i], &q = r[(i + 1) % r.size()];
        const double x0 = p.lon - r[0].lon, y0 = p.lat - r[0].lat;
        const double x1 = q.lon - r[0].lon, y1 = q.lat - r[0].lat;
        const double c = x0 * y1 - x1 * y0;
        cx += (x0 + x1) * c;
        cy += (y0 + y1) * c;
        w += c;
    }
    if (w == 0)
        return r[0];
    return {r[0].lat + cy / (3 * w), r[0].lon + cx / (3 * w)};
}

// The name a map labels an object with: its name, else its French or English one.
std::string label_name(const osmium::TagList &tags) {
    // An empty value counts as absent, so the search goes on to the next key.
    for (const char *k : {"name", "name:fr", "name:en"})
        if (const char *v = tags[k]; v && *v)
            return v;
    return {};
}

// A missing tag and an empty one both come back as "", so callers need no null check.
std::string tag(const osmium::TagList &tags, const char *key) {
    const char *v = tags[key];
    return v ? v : "";
}

// A point's phone: "phone", else "contact:phone".
std::string phone_of(const osmium::TagList &tags) {
    const std::string phone = tag(tags, "phone");
    return phone.empty() ? tag(tags, "contact:phone") : phone;
}

// The first five-digit code of a zip tag ("17101;17102" -> 17101), else empty.
std::string zip5(const char *v) {
    if (!v)
        return "";
    std::string z(v);
    // Without a separator find_first_of returns npos and the minimum leaves the string whole. A
    // longer form such as "17101-1234" then fails the length test and gives an empty result.
    z.resize(std::min(z.size(), z.find_first_of(";:")));
    if (z.size() != 5 ||
        !std::all_of(z.begin(), z.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "";
    return z;
}

// Receives the objects of the second pass and, through a nested apply, the finished areas. It
// holds `rows` and `ex` by reference, so both must outlive it. `numbered` and `junction_at` are
// written by node() and read by the way handlers, which is why file order matters.
struct Reader : osmium::handler::Handler {
    const std::vector<Row> &rows;
    std::function<bool(const Pos &)> inside;
    Extract &ex;

    struct Numbered {
        std::string number, street, postcode, city;
    };
    std::unordered_map<std::int64_t, Numbered> numbered; // address nodes kept for interpolation
    std::unordered_map<std::int64_t, std::size_t> junction_at;
    std::vector<Junction> junctions;

    Reader(const std::vector<Row> &r, std::function<bool(const Pos &)> in, Extract &e)
        : rows(r), inside(std::move(in)), ex(e) {}

    // Administrative names are recorded without asking whether the boundary touches the outline. A
    // level that is not a number is stored as 0, as atoi returns it.
    void relation(const osmium::Relation &r) {
        const auto &tags = r.tags();
        const char *level = tags["admin_level"];
        if (tag(tags, "boundary") == "administrative" && level && tags["name"])
            ex.admin.push_back({std::atoi(level), tag(tags, "name")});
        if (tag(tags, "type") == "restriction") {
            // A restriction meant for cars takes precedence over the general one.
            std::string kind = tag(tags, "restriction:motorcar");
            if (kind.empty())
                kind = tag(tags, "restriction");
            // Semicolons at both ends and the removal of spaces let the search hit whole entries
            // only: "psv; motorcar" becomes ";psv;motorcar;" and matches, while a longer word
            // containing motorcar does not.
            std::string except = ";" + tag(tags, "except") + ";";
            except.erase(std::remove(except.begin(), except.end(), ' '), except.end());
            if (kind.empty() || except.find(";motorcar;") != std::string::npos)
                return;
            Restriction x{r.id(), kind, {}, {}, {}, {}};
            // "from" and "to" count only when they are ways, "via" may be a node or a way, and
            // other members are ignored. Members keep the relation's order, so a chain of via ways
            // stays in sequence.
            for (const auto &m : r.members()) {
                const std::string role = m.role();
                const bool way = m.type() == osmium::item_type::way;
                if (role == "from" && way)
                    x.from.push_back(m.ref());
                else if (role == "to" && way)
                    x.to.push_back(m.ref());
                else if (role == "via")
                    (way ? x.via_ways : x.via_nodes).push_back(m.ref());
            }
            ex.restrictions.push_back(std::move(x));
        }
    }

    void node(const osmium::Node &n) {
        const auto &tags = n.tags();
        if (tags.empty() || !n.location().valid())
            return;
        const Pos p = pos_of(n.location());
        // Stored before the outline test on purpose: an interpolation way can start outside and
        // still produce addresses inside, and it needs the numbers at both ends.
        if (const char *hn = tags["addr:housenumber"])
            numbered[n.id()] = {hn, tag(tags, "addr:street"), tag(tags, "addr:postcode"),
                                tag(tags, "addr:city")};
        if (!inside(p))
            return;
        const std::string osm = "n" + std::to_string(n.id());
        if (const char *hn = tags["addr:housenumber"])
            ex.addresses.push_back({osm, hn, tag(tags, "addr:street"), tag(tags, "addr:postcode"),
                                    p, false, tag(tags, "addr:city")});
        // The place and point matches are separate, so one node can yield a place, a point and an
        // address at once.
        if (const Row *r = match(rows, tags, {Kind::City}); r && tags["name"])
            ex.places.push_back(
                {n.id(), tag(tags, "name"), tag(tags, "place"), r->type, p, label_name(tags)});
        if (const Row *r = match(rows, tags, {Kind::Point}))
            ex.points.push_back({osm, label_name(tags), r->type, r->subtype, p,
                                 tag(tags, "addr:city"), tag(tags, "addr:postcode"),
                                 tag(tags, "addr:housenumber"), tag(tags, "addr:street"),
                                 phone_of(tags)});
        if (tag(tags, "highway") == "motorway_junction") {
            // The index is taken before the push, so it is the new junction's position. An index
            // stays valid as the vector grows, where a pointer would not. The list of highways
            // starts empty and is filled by way().
            junction_at[n.id()] = junctions.size();
            junctions.push_back({n.id(), tag(tags, "ref"), tag(tags, "name"), p, {}});
        }
    }

    void way(const osmium::Way &w) {
        const auto &tags = w.tags();
        std::vector<Pos> pts;
        std::vector<std::int64_t> ids;
        // Positions and ids are appended together, so pts[i] belongs to ids[i]; the averaging, the
        // interpolation and street_meetings rely on that.
        for (const auto &nr : w.nodes())
            if (nr.location().valid()) {
                pts.push_back(pos_of(nr.location()));
                ids.push_back(nr.ref());
            }
        if (pts.empty())
            return;
        // One node inside is enough, and the way is then kept in full, with its points beyond the
        // outline.
        const bool in = std::any_of(pts.begin(), pts.end(), inside);
        if (const char *hn = tags["addr:housenumber"]) {
            // The mean of the way's distinct nodes.
            std::set<std::int64_t> seen;
            Pos m;
            // A closed way lists its first node again at the end. With corners at 0 and 1,
            // counting that node twice would put the mean of a square at 0.4 instead of 0.5.
            for (std::size_t i = 0; i < pts.size(); ++i)
                if (seen.insert(ids[i]).second) {
                    m.lat += pts[i].lat;
                    m.lon += pts[i].lon;
                }
            m.lat /= double(seen.size());
            m.lon /= double(seen.size());
            if (inside(m))
                ex.addresses.push_back({"w" + std::to_string(w.id()), hn, tag(tags, "addr:street"),
                                        tag(tags, "addr:postcode"), m, false,
                                        tag(tags, "addr:city")});
        }
        // Has to run before the road branch below, which moves `pts` away.
        if (const char *scheme = tags["addr:interpolation"])
            interpolate(w, scheme, pts, ids);
        const std::string highway = tag(tags, "highway");
        // Only the main carriageways are noted at a junction, not their link roads. A junction
        // that no such way passes through is dropped at the end of read().
        if (highway == "motorway" || highway == "trunk")
            for (const auto id : ids)
                if (const auto it = junction_at.find(id); it != junction_at.end()) {
                    auto &hw = junctions[it->second].highways;
                    // A way that passes the same node twice is still listed once.
                    if (std::find(hw.begin(), hw.end(), w.id()) == hw.end())
                        hw.push_back(w.id());
                }
        // Coast and border rows take part although nothing is stored for them: if one stands first
        // in the table, it claims the way and keeps it from being read as a road or line.
        const Row *r = match(rows, tags, {Kind::Road, Kind::Line, Kind::Coast, Kind::Border});
        if (r && r->kind == Kind::Road && pts.size() >= 2 && in) {
            Road road;
            road.way = w.id();
            road.name = label_name(tags);
            road.ref = tag(tags, "ref");
            road.type = r->type;
            road.road_class = r->road_class;
            road.pts = std::move(pts);
            road.nodes = ids;
            road.tiger_zip = {zip5(tags["tiger:zip_left"]), zip5(tags["tiger:zip_right"])};
            road.roundabout = tag(tags, "junction") == "roundabout";
            // 1 means travel in node order, -1 against it. Motorways, their links and roundabouts
            // are one-way unless tagged "no"; on them even an unrecognised value leads to 1.
            const std::string oneway = tag(tags, "oneway");
            if (oneway == "yes" || oneway == "true" || oneway == "1")
                road.oneway = 1;
            else if (oneway == "-1" || oneway == "reverse")
                road.oneway = -1;
            else if (oneway != "no" && (highway == "motorway" || highway == "motorway_link" ||
                                        tag(tags, "junction") == "roundabout"))
                road.oneway = 1;
            ex.roads.push_back(std::move(road));
        } else if (r && r->kind == Kind::Line && pts.size() >= 2 && in) {
            if (std::string name = label_name(tags); !name.empty())
                ex.line_names.push_back(std::move(name));
        }
    }

    // Makes the house numbers between neighbouring numbered nodes of an interpolation way, placed
    // by distance along it. Needs node() to have stored those nodes already.
    void interpolate(const osmium::Way &w, const std::string &scheme, const std::vector<Pos> &pts,
                     const std::vector<std::int64_t> &ids) {
        // Zero marks a scheme that is not handled, such as an alphabetic one; the way is then
        // counted as dropped.
        const unsigned step = scheme == "odd" || scheme == "even" ? 2 : scheme == "all" ? 1 : 0;
        struct End {
            std::size_t at;
            std::uint32_t number;
            const Numbered *node;
        };
        std::vector<End> ends;
        // Nodes whose number is not plain digits, "12A" for instance, are passed over, so the
        // numbered nodes on either side of one become neighbours.
        for (std::size_t k = 0; k < ids.size(); ++k)
            if (const auto it = numbered.find(ids[k]); it != numbered.end())
                if (const auto n = plain_number(it->second.number))
                    ends.push_back({k, *n, &it->second});
        if (step == 0 || ends.size() < 2) {
            ++ex.interpolations_dropped;
            return;
        }
        // along[k] is the distance in metres from the way's first point to point k.
        std::vector<double> along(pts.size(), 0);
        for (std::size_t k = 1; k < pts.size(); ++k)
            along[k] = along[k - 1] + metres(pts[k - 1], pts[k]);
        const std::string street = tag(w.tags(), "addr:street"),
                          zip = tag(w.tags(), "addr:postcode"), city = tag(w.tags(), "addr:city");
        for (std::size_t e = 0; e + 1 < ends.size(); ++e) {
            const End &a = ends[e], &b = ends[e + 1];
            // With odd or even numbering both ends must have the parity the scheme names, or
            // stepping by two would give numbers of the wrong side. Only this pair is dropped; the
            // others continue.
            if (step == 2 &&
                (a.number % 2 != b.number % 2 || (a.number % 2 == 1) != (scheme == "odd"))) {
                ++ex.interpolations_dropped;
                continue;
            }
            const std::uint32_t lo = std::min(a.number, b.number),
                                hi = std::max(a.number, b.number);
            // The way's own tag comes first, then the first end's, then the second's; postcode and
            // city follow the same order.
            const std::string &s = !street.empty()           ? street
                                   : !a.node->street.empty() ? a.node->street
                                                             : b.node->street;
            const std::string &z = !zip.empty()                ? zip
                                   : !a.node->postcode.empty() ? a.node->postcode
                                                               : b.node->postcode;
            const std::string &c = !city.empty()           ? city
                                   : !a.node->city.empty() ? a.node->city
                                                           : b.node->city;
            // Both ends are left out because they are address nodes in their own right. With equal
            // ends the loop never starts, so the division by hi - lo is not reached.
            for (std::uint32_t n = lo + step; n < hi; n += step) {
                // The fraction runs from `a` whichever way the numbers go. Between 101 and 109,
                // number 103 lies at 0.25 of the distance; if `a` is 109 and `b` is 101, it lies
                // at 0.75.
                const double f = double(a.number < b.number ? n - lo : hi - n) / double(hi - lo);
                const double d = along[a.at] + f * (along[b.at] - along[a.at]);
                std::size_t k = a.at;
                // Finds the step that contains distance `d`. Stopping before b.at keeps k + 1
                // within the stretch, even when rounding pushes `d` past its end.
                while (k + 1 < b.at && along[k + 1] < d)
                    ++k;
                const double span = along[k + 1] - along[k];
                // Two points at the same position give a span of 0, and the address then sits on
                // the first of them.
                const double t = span > 0 ? std::clamp((d - along[k]) / span, 0.0, 1.0) : 0;
                const Pos p{pts[k].lat + t * (pts[k + 1].lat - pts[k].lat),
                            pts[k].lon + t * (pts[k + 1].lon - pts[k].lon)};
                if (inside(p))
                    ex.addresses.push_back(
                        {"w" + std::to_string(w.id()), std::to_string(n), s, z, p, true, c});
            }
        }
    }

    // Takes areas assembled from closed ways as well as from multipolygon relations; the "w" or
    // "r" prefix tells which, since the two kinds of id can coincide.
    void area(const osmium::Area &a) {
        const auto &tags = a.tags();
        const std::string osm = (a.from_way() ? "w" : "r") + std::to_string(a.orig_id());
        std::vector<std::vector<Ring>> polys;
        for (const auto &outer : a.outer_rings()) {
            // The first ring of a polygon is its outer one and the rest are holes, the layout
            // Area::contains expects.
            std::vector<Ring> poly(1);
            for (const auto &nr : outer)
                poly[0].push_back(pos_of(nr.location()));
            for (const auto &inner : a.inner_rings(outer)) {
                Ring r;
                for (const auto &nr : inner)
                    r.push_back(pos_of(nr.location()));
                poly.push_back(std::move(r));
            }
            if (poly[0].size() >= 4)
                polys.push_back(std::move(poly));
        }
        if (polys.empty())
            return;
        const std::string boundary = tag(tags, "boundary");
        // Leaves the function for every administrative boundary, stored or not, so none can also
        // become a point. Only level 8 with a name is kept as a city.
        if (boundary == "administrative") {
            if (tag(tags, "admin_level") == "8" && tags["name"])
                ex.cities.push_back({osm, tag(tags, "name"), std::move(polys)});
            return;
        }
        if (boundary == "postal_code") {
            std::string code = tag(tags, "postal_code");
            if (code.empty())
                code = tag(tags, "name");
            if (!code.empty())
                ex.postal.push_back({osm, code, std::move(polys)});
            return;
        }
        if (const Row *r = match(rows, tags, {Kind::Point})) {
            // The point goes into the largest outer ring, so an object in several parts gets its
            // label on the main one. Holes do not shift the centroid. `big` points into `polys`,
            // which is not moved on this path.
            const Ring *big = &polys.front().front();
            for (const auto &p : polys)
                if (std::abs(area2(p.front())) > std::abs(area2(*big)))
                    big = &p.front();
            const Pos m = middle(*big);
            if (inside(m))
                ex.points.push_back({osm, label_name(tags), r->type, r->subtype, m,
                                     tag(tags, "addr:city"), tag(tags, "addr:postcode"),
                                     tag(tags, "addr:housenumber"), tag(tags, "addr:street"),
                                     phone_of(tags)});
        }
    }
};

} // namespace

// A hole only rules out its own polygon, so a point on an island inside another polygon's hole is
// still found.
bool Area::contains(const Pos &p) const {
    for (const auto &poly : polygons) {
        if (!in_ring(poly.front(), p))
            continue;
        bool hole = false;
        for (std::size_t i = 1; i < poly.size(); ++i)
            hole |= in_ring(poly[i], p);
        if (!hole)
            return true;
    }
    return false;
}

// Geodesic distance on the WGS84 ellipsoid; the positions are in degrees.
double metres(const Pos &a, const Pos &b) {
    double m = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.lat, a.lon, b.lat, b.lon, m);
    return m;
}

std::optional<std::uint32_t> plain_number(const std::string &text) {
    // Nine digits are at most 999999999, which fits 32 bits, so the conversion cannot overflow.
    // "12A" and "12-14" give nothing, and "007" gives 7.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text));
}

// The match is exact, on the name as read. The pointers lead into `roads` and hold only while that
// vector is left unchanged.
std::vector<const Road *> Extract::roads_named(const std::string &name) const {
    std::vector<const Road *> out;
    if (const auto it = by_name.find(name); it != by_name.end())
        for (const auto i : it->second)
            out.push_back(&roads[i]);
    return out;
}

// Finds the nearest point on any road bearing the address's street name, by projecting the address
// onto each step of each such road. Returns nothing when no road has that name or all are farther
// than max_metres.
std::optional<OnRoad> Extract::place_on_street(const Address &a, double max_metres) const {
    std::optional<OnRoad> best;
    // Steps are measured in a plane tangent at the address; the distance to the foot is geodesic.
    const double k = std::cos(a.pos.lat * std::numbers::pi / 180);
    for (const Road *r : roads_named(a.street))
        for (std::size_t i = 0; i + 1 < r->pts.size(); ++i) {
            const Pos &p = r->pts[i], &q = r->pts[i + 1];
            const double ax = (p.lon - a.pos.lon) * k, ay = p.lat - a.pos.lat;
            const double bx = (q.lon - a.pos.lon) * k, by = q.lat - a.pos.lat;
            const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
            // The projection is clamped to the step so the foot never leaves it. With the step
            // running from -1 to 3 on one axis, dx is 4 and len2 is 16, so t is 4 / 16 = 0.25. A
            // step of no length uses its start.
            const double t = len2 > 0 ? std::clamp(-(ax * dx + ay * dy) / len2, 0.0, 1.0) : 0;
            const Pos foot{p.lat + t * (q.lat - p.lat), p.lon + t * (q.lon - p.lon)};
            const double m = metres(a.pos, foot);
            // At equal distance the earlier step stays, so the result follows the order of the
            // roads.
            if (m > max_metres || (best && m >= best->metres))
                continue;
            // The address lies at the origin of the plane: left when the step turns towards it.
            const int side = dx * -ay - dy * -ax > 0 ? 0 : 1;
            // Side 0 is left and 1 is right, seen in the road's node order and not in the
            // direction of travel. An address exactly on the line gets 1.
            best = OnRoad{r, foot, m, side, i, t};
        }
    return best;
}

// A city boundary that contains the point decides. Otherwise the nearest place within 10000 metres
// gives its name, the later one on a tie, and with none in range the result is empty.
std::string Extract::city_at(const Pos &p) const {
    for (const auto &c : cities)
        if (c.contains(p))
            return c.name;
    std::string name;
    double best = 10000;
    for (const auto &pl : places)
        if (const double m = metres(p, pl.pos); m <= best) {
            best = m;
            name = pl.name;
        }
    return name;
}

std::string Extract::postal_at(const Pos &p) const {
    for (const auto &a : postal)
        if (a.contains(p))
            return a.name;
    return "";
}

Extract read(const std::string &pbf, const std::string &tag_table, const std::string &poly) {
    const auto rows = table_rows(tag_table);
    Extract ex;
    osmium::area::AssemblerConfig config;
    osmium::area::MultipolygonManager<osmium::area::Assembler> areas{config};
    // A pass of its own, since the area builder must know which ways each multipolygon needs
    // before the main pass delivers them.
    osmium::relations::read_relations(osmium::io::File{pbf}, areas);
    osmium::io::Reader reader{pbf, osmium::osm_entity_bits::nwr};
    std::function<bool(const Pos &)> inside;
    // With an outline file that shape limits the reading; without one the box in the input's
    // header does, and an input with no box is refused. The shared pointer lets copies of the
    // function use a single outline.
    if (!poly.empty()) {
        auto outline = std::make_shared<Outline>(read_outline(poly));
        inside = [outline](const Pos &p) { return outline->contains(p); };
    } else {
        const osmium::Box box = reader.header().box();
        if (!box.valid())
            throw std::runtime_error(pbf + " has no box in its header");
        inside = [box](const Pos &p) { return box.contains(osmium::Location{p.lon, p.lat}); };
    }
    Reader r{rows, inside, ex};
    using Index = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
    Index index;
    osmium::handler::NodeLocationsForWays<Index> locations{index};
    // Handlers run in this order for each object: `locations` has to fill in the way's node
    // positions before `r` reads them. Finished areas come back in buffers and pass through the
    // same Reader, so they land in the same Extract.
    osmium::apply(reader, locations, r, areas.handler([&r](osmium::memory::Buffer &&buffer) {
        osmium::apply(buffer, r);
    }));
    reader.close();
    for (auto &j : r.junctions)
        if (!j.highways.empty())
            ex.junctions.push_back(std::move(j));
    // Done last, when `roads` has stopped growing. The index holds positions in that vector, so
    // sorting or removing roads afterwards would break it.
    for (std::size_t i = 0; i < ex.roads.size(); ++i)
        if (!ex.roads[i].name.empty())
            ex.by_name[ex.roads[i].name].push_back(i);
    return ex;
}

// Turns a UTF-8 name into capitals of code page 1252, one byte per character except sharp s. One
// character outside the code page makes the whole name unusable, so the caller gets nothing and
// not a shortened label.
std::optional<std::string> label_form(const std::string &utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t u = c;
        const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (n > 1) {
            // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four
            // bytes. For C3 A9 that gives 3, then 3 << 6 | 0x29 = 0xE9, which is raised to 0xC9
            // below.
            u = c & (0x3F >> (n - 1));
            for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
                u = u << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += n;
        // Control characters become spaces; the code page has no capital sharp s: two S.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) {
            out += ' ';
            continue;
        }
        if (u == 0xDF) {
            out += "SS";
            continue;
        }
        const int b = tessel::mapimg::cp1252_from_unicode(u);
        if (b < 0)
            return std::nullopt;
        auto x = static_cast<unsigned char>(b);
        // Lower case lies 0x20 above its capital, but 0xF7 is the division sign and must stay. The
        // accented letters at 0x9A, 0x9C and 0x9E lie 0x10 above theirs, and 0xFF has its capital
        // at 0x9F.
        if ((x >= 'a' && x <= 'z') || (x >= 0xE0 && x <= 0xFE && x != 0xF7))
            x = static_cast<unsigned char>(x - 0x20);
        else if (x == 0x9A || x == 0x9C || x == 0x9E)
            x = static_cast<unsigned char>(x - 0x10);
        else if (x == 0xFF)
            x = 0x9F;
        out += static_cast<char>(x);
    }
    return out;
}

// Reads without a geographic limit by writing an outline of the whole world, which also avoids the
// need for a box in the header. The process id in the file name keeps test processes running side
// by side apart.
Extract read_all(const std::string &pbf, const std::string &tag_table) {
    namespace fs = std::filesystem;
    const fs::path world =
        fs::temp_directory_path() / ("world-" + std::to_string(::getpid()) + ".poly");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // read() opens the file.
    std::ofstream(world) << "world\n1\n-180 -90\n180 -90\n180 90\n-180 90\n-180 -90\nEND\nEND\n";
    Extract out = read(pbf, tag_table, world.string());
    fs::remove(world);
    return out;
}

namespace {

// `all` stands for the outline of the whole world, which has no file of its own.
const Extract &kept_reading(const std::string &pbf, const std::string &tag_table,
                            const std::string &poly, bool all) {
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::string, std::string, bool>,
                    std::unique_ptr<const Extract>>
        readings;
    // Held during the reading itself, so a second thread asking for the same data waits for it and
    // does not read again.
    const std::lock_guard hold(lock);
    auto &slot = readings[{pbf, tag_table, poly, all}];
    // If the reading throws, the slot stays empty and the next call tries again. A filled slot is
    // never replaced, so the returned reference stays good, and later changes to the files go
    // unnoticed.
    if (!slot)
        slot = std::make_unique<const Extract>(all ? read_all(pbf, tag_table)
                                                   : read(pbf, tag_table, poly));
    return *slot;
}

} // namespace

const Extract &kept(const std::string &pbf, const std::string &tag_table, const std::string &poly) {
    return kept_reading(pbf, tag_table, poly, false);
}

// The flag keeps this apart from kept() with an empty outline, which has the same three strings
// but is limited to the header's box.
const Extract &kept_all(const std::string &pbf, const std::string &tag_table) {
    return kept_reading(pbf, tag_table, {}, true);
}

// Works on text already in code page 1252, byte by byte: 0xE9 becomes 0xC9, while the division
// sign 0xF7 is left alone.
std::string capitals_1252(std::string text) {
    for (char &c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            c = static_cast<char>(u - 0x20);
    }
    return text;
}

// Lists, for each pair of differently named streets, the positions of the nodes they share. Names
// are compared in label form, so spellings that differ only in case count as one street and do not
// meet each other. An empty `keep` accepts every node.
Meetings street_meetings(const Extract &x, const std::function<bool(const Pos &)> &keep) {
    std::map<std::int64_t, std::set<std::string>> names_at;
    // Hides the function of the same name within this body.
    std::map<std::int64_t, Pos> pos_of;
    for (const Road &r : x.roads) {
        const auto name = label_form(r.name);
        if (!name || name->empty())
            continue;
        for (std::size_t k = 0; k < r.nodes.size(); ++k)
            if (!keep || keep(r.pts[k])) {
                names_at[r.nodes[k]].insert(*name);
                pos_of[r.nodes[k]] = r.pts[k];
            }
    }
    Meetings meets;
    // The set is sorted, so each pair appears once with the smaller name first: A, B and C at one
    // node give A-B, A-C and B-C. Streets sharing several nodes get one position for each.
    for (const auto &[node, names] : names_at)
        for (auto a = names.begin(); a != names.end(); ++a)
            for (auto b = std::next(a); b != names.end(); ++b)
                meets[{*a, *b}].push_back(pos_of[node]);
    return meets;
}

} // namespace tessel::test::osmref
