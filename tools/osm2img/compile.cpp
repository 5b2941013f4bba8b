#include "compile.h"
#include "addresses.h"
#include "roadnet.h"
#include "routing.h"
#include "search_index.h"
#include "text.h"

#include "mapimg/product.h"
#include "mapimg/srt.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace tessel::osm2img {

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

// Code page 1252: 0xA9 is the copyright sign.
constexpr const char *kAttribution = "\xA9 OpenStreetMap contributors, ODbL 1.0";
constexpr const char *kNote =
    "Map data \xA9 OpenStreetMap contributors. Available under the Open Database Licence 1.0 "
    "(ODbL), https://opendatacommons.org/licenses/odbl/1-0/. This map is a derived database "
    "under the same licence.";

// The family of every product this compiler makes (the 'L' and 'F' records of the product file).
constexpr std::uint16_t kFamily = 1;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string iso(const Date &d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return b;
}

// The 'L' records of a product: a reader takes records of at most 256 bytes, so a long key list
// is spread over several records with the same texts, each listing some of the maps.
std::vector<mapimg::Bytes> product_records(const mapimg::ProductMaps &pm) {
    constexpr std::size_t kMaxRecord = 256;
    mapimg::ProductMaps part = pm;
    part.keys.clear();
    const std::size_t bare = mapimg::product_maps(part).size();
    if (bare + 4 > kMaxRecord)
        throw std::runtime_error("the name '" + pm.texts[1] + "' is too long for the product file");
    const std::size_t per_record = (kMaxRecord - bare) / 4;
    std::vector<mapimg::Bytes> out;
    if (pm.keys.empty())
        out.push_back(mapimg::product_maps(part));
    for (std::size_t k = 0; k < pm.keys.size(); k += per_record) {
        const std::size_t end = std::min(pm.keys.size(), k + per_record);
        part.keys.assign(pm.keys.begin() + static_cast<std::ptrdiff_t>(k),
                         pm.keys.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(mapimg::product_maps(part));
    }
    return out;
}

std::string map_name(std::uint32_t number) {
    char b[16];
    std::snprintf(b, sizeof b, "%08u", number % 100000000u);
    return b;
}

json counts_json(const Counts &c) {
    json j = json::object();
    for (const auto &[k, v] : c)
        j[k] = v;
    return j;
}

const char *access_name(Access a) {
    switch (a) {
    case Access::Yes:
        return "yes";
    case Access::Destination:
        return "destination";
    case Access::Private:
        return "private";
    case Access::No:
        return "no";
    }
    return "yes";
}

json object_json(const Object &o, const std::vector<const BuiltMap *> &maps,
                 const std::vector<const MapPlan *> &plans, std::size_t index) {
    json j;
    j["what"] = std::string(o.what);
    j["type"] = o.type;
    if (o.subtype >= 0)
        j["subtype"] = o.subtype;
    j["osm"] = o.osm;
    if (o.kind == ObjKind::Area)
        j["area_m2"] = std::round(o.area_m2);
    if (o.road) {
        j["class"] = o.road_class;
        j["speed_kmh"] = o.attrs.speed_kmh;
        j["speed_class"] = o.attrs.speed_class;
        j["oneway"] = o.attrs.oneway;
        j["access"] = access_name(o.attrs.access);
        j["toll"] = o.attrs.toll;
        if (!o.name.empty())
            j["name"] = o.name;
        if (!o.ref.empty())
            j["ref"] = o.ref;
    }
    for (std::size_t m = 0; m < maps.size(); ++m) {
        json levels = json::object();
        for (std::size_t l = 0; l < plans[m]->bits.size(); ++l) {
            const auto &ids = maps[m]->ids[index][l];
            if (!ids.empty())
                levels[std::to_string(plans[m]->bits[l])] = ids;
        }
        if (!levels.empty())
            j[plans[m]->base ? "base" : "detail"] = levels;
    }
    return j;
}

} // namespace

std::vector<Ring> read_poly(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    std::vector<Ring> rings;
    std::string line;
    int n = 0;
    auto fail = [&]() -> std::runtime_error {
        return std::runtime_error(path + ":" + std::to_string(n) + ": not a polygon file");
    };
    auto next = [&]() -> bool {
        while (std::getline(in, line)) {
            ++n;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            line.erase(0, line.find_first_not_of(" \t"));
            if (!line.empty())
                return true;
        }
        return false;
    };
    if (!next()) // the name
        throw fail();
    for (;;) {
        if (!next())
            throw fail();
        if (line == "END")
            break;
        Ring r; // a section: its name, then "lon lat" lines up to END
        for (;;) {
            if (!next())
                throw fail();
            if (line == "END")
                break;
            std::istringstream s(line);
            double lon = 0, lat = 0;
            if (!(s >> lon >> lat) || std::abs(lon) > 180 || std::abs(lat) > 90)
                throw fail();
            r.push_back(
                {static_cast<std::int32_t>(std::lround(lat * 2147483648.0 / 180)),
                 static_cast<std::int32_t>(std::clamp(std::llround(lon * 2147483648.0 / 180),
                                                      static_cast<long long>(INT32_MIN),
                                                      static_cast<long long>(INT32_MAX)))});
        }
        drop_repeats(r, true);
        if (r.size() >= 3)
            rings.push_back(std::move(r));
    }
    if (rings.empty())
        throw std::runtime_error(path + ": the polygon file holds no ring");
    return rings;
}

namespace {

// One extract on its way through the compiler.
struct Done {
    const Options *options = nullptr;
    Model model;
    Places places;
    std::vector<MapPlan> plans; // the base map, then the detailed maps
    std::vector<BuiltMap> maps;
    std::vector<RoutingFiles> routing; // per map
    WayNodes ways;                     // of the extract's roads, for the turn restrictions
    // Tiles that hold anything: each tile's box (a model holding only that: a tile's whole model
    // lives while its map is built) and, for each of its objects, the object of the whole model.
    std::vector<Model> tiles;
    std::vector<std::vector<std::size_t>> from;
    struct Cut {
        Rect rect;
        bool last_column, last_row;
    };
    // A tiling's cuts in their order, and the plan each tile's map starts from: a tile's model
    // is made once, as its map is built, and a tile that holds nothing numbers no map.
    std::vector<Cut> tiling;
    MapPlan tile_plan;
    std::string tile_title; // a tile's map is named by it and the tile's place in the list
    std::uint16_t product = 0;
    std::string display;         // the extract's name
    std::vector<MapIndex> index; // what each detailed map gives the product's search index
    Counts index_counts;
    // The manifest's list of the extract's objects, written once its maps are built; the maps'
    // record ids go then.
    std::future<std::string> objects;
    // The product's search index, made once the maps are built and every extract's date is
    // known (the index is dated by the newest), and the seconds it took.
    std::future<mapimg::Bytes> mdr;
    double mdr_seconds = 0;
};

// The model of one tile: every object cut to the tile (lines get a point on the cut), points in
// the one tile that holds them (a tile holds its west and south edges, the last column and row
// their east and north edges too).
Model tile_model(const Model &m, const Rect &tile, bool last_x, bool last_y,
                 std::vector<std::size_t> *from) {
    Model t;
    t.date = m.date;
    t.kept.restrictions = m.kept.restrictions;
    t.kept.open_ends = m.kept.open_ends;
    // The city areas stay whole and the city points of the other tiles stay in reach: a road's
    // city does not depend on the tile it lies in. Each address goes to the tile holding it.
    t.boundaries = m.boundaries;
    t.kept.postal_areas = m.kept.postal_areas;
    const auto in_tile = [&](const Pt &p) {
        return p.lon >= tile.west && (p.lon < tile.east || last_x) && p.lat >= tile.south &&
               (p.lat < tile.north || last_y);
    };
    for (const Address &a : m.kept.addresses)
        if (a.pt && in_tile(*a.pt))
            t.kept.addresses.push_back(a);
    for (const Object &o : m.objects)
        if (o.kind == ObjKind::City && !in_tile(o.pt))
            t.cities_around.emplace_back(o.label, o.pt);
    t.box = {std::max(tile.south, m.box.south), std::max(tile.west, m.box.west),
             std::min(tile.north, m.box.north), std::min(tile.east, m.box.east)};
    constexpr unsigned kShift = 8; // the finest grid of the detailed maps
    t.objects.reserve(m.objects.size());
    for (std::size_t i = 0; i < m.objects.size(); ++i) {
        const Object &o = m.objects[i];
        // What a map is built from, and the road's name its addresses are matched by: the
        // manifest's other fields (OSM ids) and the point's address (the places hold its
        // property record) stay with the whole model.
        Object c;
        c.kind = o.kind;
        c.type = o.type;
        c.subtype = o.subtype;
        c.detail_bits = o.detail_bits;
        c.base_bits = o.base_bits;
        c.sized = o.sized;
        c.oneway = o.oneway;
        c.road = o.road;
        c.area_m2 = o.area_m2;
        c.pt = o.pt;
        c.what = o.what;
        c.road_class = o.road_class;
        c.attrs = o.attrs;
        c.label = o.label;
        c.name = o.name; // the street the tile's addresses name
        c.zips = o.zips;
        switch (o.kind) {
        case ObjKind::Point:
        case ObjKind::City:
            if (!in_tile(o.pt))
                continue;
            break;
        case ObjKind::Line:
            for (std::size_t k = 0; k < o.lines.size(); ++k) {
                std::vector<std::vector<int>> idx;
                auto parts = clip_line(o.lines[k], tile, kShift, &idx);
                for (std::size_t p = 0; p < parts.size(); ++p) {
                    if (parts[p].size() < 2)
                        continue;
                    std::vector<std::int64_t> nodes;
                    for (const int j : idx[p])
                        nodes.push_back(j < 0 || o.nodes.empty() ? 0 : o.nodes[k][std::size_t(j)]);
                    c.lines.push_back(std::move(parts[p]));
                    c.nodes.push_back(std::move(nodes));
                }
            }
            if (c.lines.empty())
                continue;
            break;
        case ObjKind::Area:
            c.area_m2 = 0;
            for (const auto &poly : o.polys) {
                Polygon q;
                q.outer = clip_ring(poly.outer, tile, kShift);
                if (q.outer.size() < 3 || area2(q.outer) == 0)
                    continue;
                for (const auto &h : poly.holes) {
                    Ring r = clip_ring(h, tile, kShift);
                    if (r.size() >= 3 && area2(r) != 0)
                        q.holes.push_back(std::move(r));
                }
                c.area_m2 += area_m2(q);
                c.polys.push_back(std::move(q));
            }
            if (c.polys.empty())
                continue;
            break;
        }
        t.objects.push_back(std::move(c));
        from->push_back(i);
    }
    t.objects.shrink_to_fit();
    from->shrink_to_fit();
    return t;
}

// The meridians (or parallels) that cut [lo, hi] into n parts, on a grid of `unit`.
std::vector<std::int32_t> cuts(std::int32_t lo, std::int32_t hi, unsigned n, std::int64_t unit) {
    std::vector<std::int32_t> c{lo};
    for (unsigned k = 1; k < n; ++k) {
        const std::int64_t at = lo + (std::int64_t(hi) - lo) * k / n;
        c.push_back(static_cast<std::int32_t>((at + unit / 2) / unit * unit));
    }
    c.push_back(hi);
    return c;
}

std::string label_utf8(const std::string &label) {
    return utf8_of_1252(label);
}

// Reads the extract of `d` and makes its model and places.
void make_extract_model(Done &d, Timings &timings) {
    const Options &options = *d.options;
    const TagMap &tags = options.tags ? *options.tags : TagMap::builtin();
    ModelOptions mo;
    mo.coverage = options.coverage;
    if (!options.poly.empty())
        mo.coverage = read_poly(options.poly);

    const auto t0 = Clock::now();
    Extract ex;
    try {
        ex = options.input.extract ? *options.input.extract
                                   : read_extract(options.input, tags, {options.threads});
    } catch (const std::exception &x) {
        const std::string what =
            options.input.path.empty() ? std::string("the extract") : options.input.path;
        throw std::runtime_error("cannot read " + what + ": " + x.what());
    }
    const auto t1 = Clock::now();
    d.ways = way_nodes(ex);
    d.model = make_model(std::move(ex), mo);
    ex = Extract{}; // what the model did not take
    d.model.counts["coverage_poly"] = mo.coverage.empty() ? 0 : 1;
    const auto t2 = Clock::now();
    d.places = make_places(d.model, options.places, d.model.counts);
    apply_exits(d.model, d.places);
    // Address segments of their own for the house numbers, read with the node marks.
    if (options.road_refs)
        add_address_points(d.model, d.model.counts);
    const auto t3 = Clock::now();
    timings.read += seconds(t0, t1);
    timings.model += seconds(t1, t2);
    timings.labels += seconds(t2, t3);
}

// The maps of one extract: its base map, then its detailed map or, for a tiling, the cuts of
// its tiles (numbered as they are built), numbered on from `number`.
void plan_maps(Done &d, std::uint32_t &number) {
    const Options &options = *d.options;
    const std::string attribution_label = upper1252(kAttribution);
    const std::string upper_name = label_text(options.name, d.model.counts);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", d.model.date.year, d.model.date.month,
                  d.model.date.day);
    auto texts = [&](const std::string &what) {
        return MapTexts{what, attribution_label.substr(0, attribution_label.find(',')), "ODBL 1.0",
                        upper_name + " " + date};
    };
    MapPlan base;
    base.number = number++;
    base.name = map_name(base.number);
    base.base = true;
    base.priority = 8;
    base.bits = kBaseBits;
    base.top_bits = 12;
    base.note = kNote;
    base.texts = texts(upper_name + " BASE MAP");
    base.places = &d.places;
    d.plans.push_back(base);

    // The detailed maps: one, or one per tile, cut on the grid of the most general level.
    MapPlan detail;
    detail.priority = 24;
    detail.bits = kDetailBits;
    detail.top_bits = 16;
    detail.note = kNote;
    detail.places = &d.places;
    detail.texts = texts(upper_name);
    const unsigned nt = options.tiles_x * options.tiles_y;
    if (nt == 1) {
        detail.number = number++;
        detail.name = map_name(detail.number);
        d.plans.push_back(detail);
        return;
    }
    d.tile_plan = detail;
    d.tile_title = upper_name;
    const std::int64_t unit = std::int64_t(2) << (32 - detail.top_bits);
    const auto xs = cuts(d.model.box.west, d.model.box.east, options.tiles_x, unit);
    const auto ys = cuts(d.model.box.south, d.model.box.north, options.tiles_y, unit);
    for (unsigned ty = 0; ty < options.tiles_y; ++ty)
        for (unsigned tx = 0; tx < options.tiles_x; ++tx)
            d.tiling.push_back({Rect{ys[ty], xs[tx], ys[ty + 1], xs[tx + 1]},
                                tx + 1 == options.tiles_x, ty + 1 == options.tiles_y});
}

// One map of an extract built: its subfiles, its routing subfiles and, for a detailed map, what
// it gives the search index, and the time of its stages.
struct MapDone {
    BuiltMap built;
    RoutingFiles routing;
    std::optional<MapIndex> index;
    Timings timings;
};

// One map of the extract from the model `m` (the whole model or a tile's).
MapDone build_routable_map(const Done &d, const Model &m, MapPlan plan) {
    MapDone out;
    // The road network of the map; its nodes stay on the roads' points.
    const RoadNet net = build_roadnet(m, plan.base, &d.ways);
    const NodePoints nodes = node_points(m, net);
    // Without the road references the polylines carry neither references nor node marks; the
    // routing subfiles are there all the same.
    plan.road_refs = d.options->road_refs;
    plan.threads = d.options->threads;
    plan.nodes = plan.road_refs ? &nodes : nullptr;
    out.built = build_map(m, plan, d.options->limits);
    // A detailed map's part of the search index reads the map's labels and object places, which
    // neither its routing subfiles nor its road references change: it is made beside them
    // (unless one thread was asked for).
    std::future<MapIndex> index;
    if (!plan.base)
        index =
            std::async(d.options->threads == 1 ? std::launch::deferred : std::launch::async, [&] {
                const auto ti = Clock::now();
                MapIndex i = map_index(m, out.built, plan.places ? *plan.places : d.places,
                                       plan.number & 0x0FFFFFFF);
                out.timings.index += seconds(ti, Clock::now());
                return i;
            });
    out.routing = build_routing(m, net, out.built, plan);
    if (plan.road_refs)
        set_road_refs(out.built, out.routing.line_refs);
    for (const auto &[key, v] : net.counts)
        out.routing.counts[key] += v;
    if (index.valid())
        out.index = index.get();
    out.timings.generalise += out.built.generalise_seconds;
    out.timings.labels += out.built.label_seconds;
    out.timings.write += out.built.write_seconds;
    return out;
}

void check_numbers(std::uint32_t next) {
    if (next > 100000000u)
        throw std::runtime_error("map numbers run past 99999999");
}

// Every map of the extract: the planned ones, then each tile that holds anything, numbered on
// from `number`. The base map is built beside the detailed ones (unless one thread was asked
// for): it reads only what they read.
void build_maps(Done &d, std::uint32_t &number, Timings &timings) {
    const auto keep = [&](MapDone &&m, std::size_t at) {
        d.maps.insert(d.maps.begin() + static_cast<std::ptrdiff_t>(at), std::move(m.built));
        d.routing.insert(d.routing.begin() + static_cast<std::ptrdiff_t>(at), std::move(m.routing));
        if (m.index)
            d.index.push_back(std::move(*m.index));
        timings.generalise += m.timings.generalise;
        timings.labels += m.timings.labels;
        timings.write += m.timings.write;
        timings.index += m.timings.index;
    };
    std::future<MapDone> base;
    for (std::size_t k = 0; k < d.plans.size(); ++k) {
        if (d.plans[k].base && k == 0 && d.options->threads != 1)
            base = std::async(std::launch::async, build_routable_map, std::cref(d),
                              std::cref(d.model), d.plans[k]);
        else
            keep(build_routable_map(d, d.model, d.plans[k]), d.maps.size());
    }
    // Each tile's model is cut while the map of the tile before it is built (unless one thread
    // was asked for): the cut reads only the extract's model.
    struct TileCut {
        Model t;
        std::vector<std::size_t> from;
    };
    const auto cut = [&d](std::size_t k) {
        TileCut c;
        const Done::Cut &at = d.tiling[k];
        c.t = tile_model(d.model, at.rect, at.last_column, at.last_row, &c.from);
        return c;
    };
    std::future<TileCut> next;
    for (std::size_t k = 0; k < d.tiling.size(); ++k) {
        TileCut c = next.valid() ? next.get() : cut(k);
        if (k + 1 < d.tiling.size() && d.options->threads != 1)
            next = std::async(std::launch::async, cut, k + 1);
        const Model &t = c.t;
        std::vector<std::size_t> &from = c.from;
        if (t.objects.empty() || t.box.south >= t.box.north || t.box.west >= t.box.east) {
            ++d.model.counts["tiles_empty"];
            continue;
        }
        if (std::all_of(t.objects.begin(), t.objects.end(),
                        [](const Object &o) { return o.what == "coverage"; }))
            ++d.model.counts["tiles_coverage_only"];
        MapPlan plan = d.tile_plan;
        plan.number = number++;
        check_numbers(number);
        plan.name = map_name(plan.number);
        plan.texts[0] = d.tile_title + " " + std::to_string(d.tiles.size() + 1);
        d.plans.push_back(plan);
        Model box_only;
        box_only.box = t.box;
        d.tiles.push_back(std::move(box_only));
        // A tile's objects are a selection of the extract's: its places are the extract's, its
        // property records those of the objects it took.
        Places p = d.places;
        p.props.clear();
        for (const auto i : from)
            p.props.push_back(d.places.props[i]);
        d.from.push_back(std::move(from));
        plan.places = &p;
        keep(build_routable_map(d, t, plan), d.maps.size());
    }
    if (base.valid())
        keep(base.get(), 0);
}

// One of the two containers: the base maps, or the detailed maps with the product file and
// search index; each with the sort table of the maps' labels.
mapimg::Bytes write_container(std::vector<Done> &done, bool base, const mapimg::Bytes &srt,
                              const Date &newest, const std::string &description, Output &out) {
    mapimg::Image img;
    img.created = datetime(newest);
    img.update_month = static_cast<std::uint8_t>(newest.month);
    img.update_year = static_cast<std::uint8_t>(std::clamp(newest.year - 1900, 0, 255));
    auto &p = img.partition();
    p.description = description;
    std::vector<mapimg::MpsRecord> mps;
    for (auto &d : done) {
        mapimg::ProductMaps pm;
        pm.family_id = kFamily;
        pm.product_id = d.product;
        pm.texts = {"OpenStreetMap-" + d.display, d.display, kAttribution};
        for (std::size_t k = 0; k < d.plans.size(); ++k) {
            if (d.plans[k].base != base)
                continue;
            const std::string &n = d.plans[k].name;
            const BuiltMap &m = d.maps[k];
            p.add(n + ".TRE", m.tre);
            p.add(n + ".RGN", m.rgn);
            p.add(n + ".LBL", m.lbl);
            const std::string file = base ? kBaseFile : kDetailFile;
            out.subfile_bytes[file + "/" + n + ".TRE"] = m.tre.size();
            out.subfile_bytes[file + "/" + n + ".RGN"] = m.rgn.size();
            out.subfile_bytes[file + "/" + n + ".LBL"] = m.lbl.size();
            // Every map is routable: its road records and routing subfile.
            const RoutingFiles &rf = d.routing[k];
            p.add(n + ".NET", rf.net);
            p.add(n + ".NOD", rf.nod);
            out.subfile_bytes[file + "/" + n + ".NET"] = rf.net.size();
            out.subfile_bytes[file + "/" + n + ".NOD"] = rf.nod.size();
            pm.keys.push_back(d.plans[k].number & 0x0FFFFFFF);
        }
        if (!base && !d.index.empty()) {
            // The product's search index, beside a sort table of the same name.
            const std::string &n = d.plans[1].name;
            const auto ti = Clock::now();
            const mapimg::Bytes mdr =
                d.mdr.valid() ? d.mdr.get()
                              : product_index(d.index, d.places, img.created, d.index_counts);
            out.timings.index += d.mdr_seconds + seconds(ti, Clock::now());
            p.add(n + ".MDR", mdr);
            out.subfile_bytes[std::string(kDetailFile) + "/" + n + ".MDR"] = mdr.size();
            if (&d != &done.front()) {
                p.add(n + ".SRT", srt);
                out.subfile_bytes[std::string(kDetailFile) + "/" + n + ".SRT"] = srt.size();
            }
        }
        if (!base) {
            for (const mapimg::Bytes &l : product_records(pm))
                mps.push_back({'L', l});
            mps.push_back({'F', mapimg::product_family(kFamily, d.product, "OpenStreetMap")});
        }
    }
    const std::string first = done.front().plans[base ? 0 : 1].name;
    p.add(first + ".SRT", srt);
    out.subfile_bytes[std::string(base ? kBaseFile : kDetailFile) + "/" + first + ".SRT"] =
        srt.size();
    if (!base) {
        const mapimg::Bytes f = mapimg::mps_file(mps);
        p.add(first + ".MPS", f);
        out.subfile_bytes[std::string(kDetailFile) + "/" + first + ".MPS"] = f.size();
    }
    return img.build();
}

// The date of the newest extract, which dates the containers and the search indexes.
const Date &newest_date(const std::vector<Done> &done) {
    return std::max_element(done.begin(), done.end(),
                            [](const Done &a, const Done &b) {
                                const auto &x = a.model.date, &y = b.model.date;
                                return std::tie(x.year, x.month, x.day, x.hour, x.minute,
                                                x.second) <
                                       std::tie(y.year, y.month, y.day, y.hour, y.minute, y.second);
                            })
        ->model.date;
}

// Starts the search index of `d` once its maps are built and every extract's model is made;
// asked for one thread, the index is made when the container takes it.
void start_product_index(Done &d, const mapimg::DateTime &created) {
    if (d.index.empty())
        return;
    d.mdr = std::async(
        d.options->threads == 1 ? std::launch::deferred : std::launch::async, [&d, created] {
            const auto t0 = Clock::now();
            mapimg::Bytes mdr = product_index(d.index, d.places, created, d.index_counts);
            d.mdr_seconds = seconds(t0, Clock::now());
            return mdr;
        });
}

// Both containers, dated by the newest extract and described by the extracts' names.
void write_containers(std::vector<Done> &done, Output &out) {
    // The sort table is the same in every compile: it is made once.
    static const mapimg::Bytes srt = [] {
        mapimg::Srt s;
        s.orders.push_back(map_sort_order());
        return s.build();
    }();
    const Date &newest = newest_date(done);
    std::string names;
    for (const auto &d : done)
        if (!d.display.empty())
            names += (names.empty() ? "" : ", ") + d.display;
    std::string description =
        names.empty() ? std::string(kAttribution) : names + " " + kAttribution;
    if (description.size() > 50)
        description = kAttribution;
    out.base = write_container(done, true, srt, newest, description, out);
    out.detail = write_container(done, false, srt, newest, description, out);
}

// The manifest's record of each map of the extract: its file, number, kind, bytes, road network
// and levels.
json maps_json(const Done &d) {
    json maps = json::array();
    for (std::size_t k = 0; k < d.plans.size(); ++k) {
        const MapPlan &plan = d.plans[k];
        const BuiltMap &m = d.maps[k];
        json mj;
        mj["file"] = plan.base ? kBaseFile : kDetailFile;
        mj["name"] = plan.name;
        mj["number"] = plan.number;
        mj["kind"] = plan.base ? "base" : d.tiles.empty() ? "detail" : "tile";
        mj["priority"] = plan.priority;
        mj["product_kind"] = 3;
        mj["product_id"] = plan.base ? 0 : d.product;
        if (k > 0 && !d.tiles.empty()) {
            const Rect &b = d.tiles[k - 1].box;
            mj["box"] = {
                {"south", b.south}, {"west", b.west}, {"north", b.north}, {"east", b.east}};
        }
        const RoutingFiles &rf = d.routing[k];
        mj["bytes"] = m.tre.size() + m.rgn.size() + m.lbl.size() + rf.net.size() + rf.nod.size();
        mj["subfiles"] = {{"TRE", m.tre.size()},
                          {"RGN", m.rgn.size()},
                          {"LBL", m.lbl.size()},
                          {"NET", rf.net.size()},
                          {"NOD", rf.nod.size()}};
        // The road network of the map and what it dropped, by reason.
        mj["network"] = counts_json(rf.counts);
        json levels = json::array();
        for (const auto &l : m.levels) {
            json lj;
            lj["number"] = l.number;
            lj["bits"] = l.bits;
            lj["subdivisions"] = l.subdivisions;
            lj["indexed"] = l.indexed;
            lj["points"] = l.points;
            lj["lines"] = l.lines;
            lj["areas"] = l.areas;
            lj["largest_subdivision"] = l.largest_subdivision;
            levels.push_back(lj);
        }
        mj["levels"] = levels;
        maps.push_back(mj);
    }
    return maps;
}

// The manifest's list of the extract's objects as text, indented as the whole manifest would
// be dumped: what each object is and where each map (or tile) holds it. The list is written in
// up to `runs` runs of objects, each but the first on a thread of its own, joined in order.
std::string objects_text(const Done &d, std::size_t runs) {
    const Model &model = d.model;
    // Where each tile holds each object.
    std::vector<std::map<std::size_t, std::size_t>> in_tile(d.tiles.size());
    for (std::size_t t = 0; t < d.tiles.size(); ++t)
        for (std::size_t i = 0; i < d.from[t].size(); ++i)
            in_tile[t][d.from[t][i]] = i;
    // The objects from `first` up to `end`, each after the separator the whole list puts before
    // it.
    const auto run = [&](std::size_t first, std::size_t end) {
        std::string objects;
        for (std::size_t i = first; i < end; ++i) {
            const Object &o = model.objects[i];
            std::vector<const BuiltMap *> ms{&d.maps[0]};
            std::vector<const MapPlan *> ss{&d.plans[0]};
            if (d.tiles.empty()) {
                ms.push_back(&d.maps[1]);
                ss.push_back(&d.plans[1]);
            }
            json oj = object_json(o, ms, ss, i);
            if (!o.label.empty())
                oj["label"] = label_utf8(o.label);
            if (d.places.props[i])
                oj["property_record"] = true;
            if (!d.tiles.empty()) {
                json tiles = json::object();
                for (std::size_t t = 0; t < d.tiles.size(); ++t) {
                    const auto it = in_tile[t].find(i);
                    if (it == in_tile[t].end())
                        continue;
                    json levels = json::object();
                    const MapPlan &plan = d.plans[t + 1];
                    for (std::size_t l = 0; l < plan.bits.size(); ++l) {
                        const auto &ids = d.maps[t + 1].ids[it->second][l];
                        if (!ids.empty())
                            levels[std::to_string(plan.bits[l])] = ids;
                    }
                    if (!levels.empty())
                        tiles[plan.name] = levels;
                }
                if (!tiles.empty())
                    oj["tiles"] = tiles;
            }
            // An object a line: its text without the indents, which took more than half of it.
            objects += i == 0 ? "[\n" : ",\n";
            objects += oj.dump(-1, ' ', false, json::error_handler_t::replace);
        }
        return objects;
    };
    const std::size_t n = model.objects.size();
    if (n == 0)
        return "[]";
    runs = std::clamp<std::size_t>(std::min(runs, (n + 999) / 1000), 1, 8);
    std::vector<std::future<std::string>> rest;
    for (std::size_t r = 1; r < runs; ++r)
        rest.push_back(std::async(std::launch::async, run, n * r / runs, n * (r + 1) / runs));
    std::string objects = run(0, n / runs);
    for (auto &f : rest)
        objects += f.get();
    objects += "\n   ]";
    return objects;
}

// The manifest's record of one extract but its objects, which stand as the mark `objects`.
json extract_json(const Done &d, const std::string &objects) {
    const Options &options = *d.options;
    const Model &model = d.model;
    json x;
    json src;
    src["extract"] = options.input.path.empty()
                         ? std::string("(memory)")
                         : std::filesystem::path(options.input.path).filename().string();
    src["date"] = iso(model.date);
    src["box"] = {{"south", model.box.south},
                  {"west", model.box.west},
                  {"north", model.box.north},
                  {"east", model.box.east}};
    src["coverage"] =
        model.counts.count("coverage_poly") && model.counts.at("coverage_poly") ? "poly" : "box";
    x["source"] = src;
    x["licence"] = "Map data \u00A9 OpenStreetMap contributors, ODbL 1.0";
    x["product"] = {{"id", d.product}, {"name", d.display}};
    Counts all = model.counts;
    all.erase("coverage_poly");
    for (const auto &m : d.maps)
        for (const auto &[k, v] : m.counts)
            all[k] += v;
    for (const auto &[k, v] : d.index_counts)
        all[k] += v;

    x["counts"] = counts_json(all);
    x["maps"] = maps_json(d);
    x["objects"] = objects;
    json boundaries = json::array();
    for (const auto &bd : model.boundaries) {
        json bj;
        bj["osm"] = "r" + std::to_string(bd.id);
        bj["admin_level"] = bd.admin_level;
        if (!bd.name.empty())
            bj["name"] = bd.name;
        bj["closed"] = !bd.polys.empty();
        double area = 0;
        for (const auto &p : bd.polys)
            area += area_m2(p);
        bj["area_m2"] = std::round(area);
        boundaries.push_back(bj);
    }
    x["boundaries"] = boundaries;
    json places;
    places["countries"] = json::array();
    for (const auto &c : d.places.countries)
        places["countries"].push_back(label_utf8(c));
    places["regions"] = json::array();
    for (const auto &r : d.places.regions)
        places["regions"].push_back({{"name", label_utf8(r.label)}, {"country", r.country}});
    places["cities"] = json::array();
    for (const auto &c : d.places.cities)
        places["cities"].push_back({{"name", label_utf8(c.label)}, {"region", c.region_word}});
    x["places"] = places;
    return x;
}

// The manifest: for each extract what went into its maps. The objects, most of it, are written
// as text one at a time (a document tree of them all takes several times the text) and put in
// place of a mark in the rest.
std::string write_manifest(std::vector<Done> &done) {
    json j;
    json list = json::array();
    std::vector<std::string> object_lists;
    for (auto &d : done) {
        const std::string mark = "\u0001objects " + std::to_string(object_lists.size());
        object_lists.push_back(d.objects.get());
        list.push_back(extract_json(d, mark));
    }
    j["extracts"] = list;
    const std::string rest = j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    std::size_t size = rest.size();
    for (const auto &l : object_lists)
        size += l.size();
    std::string manifest;
    manifest.reserve(size);
    std::size_t from = 0;
    for (std::size_t e = 0; e < object_lists.size(); ++e) {
        const std::string mark = "\"\\u0001objects " + std::to_string(e) + "\"";
        const std::size_t at = rest.find(mark, from);
        manifest.append(rest, from, at - from);
        manifest += object_lists[e];
        std::string().swap(object_lists[e]);
        from = at + mark.size();
    }
    manifest.append(rest, from);
    return manifest;
}

} // namespace

Output compile(const Options &options) {
    return compile(std::vector<Options>{options});
}

Output compile(const std::vector<Options> &extracts) {
    if (extracts.empty())
        throw std::runtime_error("no extract given");
    if (extracts.front().number == 0)
        throw std::runtime_error("map numbers start at 1");
    Output out;
    std::vector<Done> done(extracts.size());
    // The next extract's model, made while the maps of the one before are built: it reads
    // nothing of theirs. Asked for one thread, the compiler reads each extract in its turn.
    std::future<Timings> next_model;
    // An extract's place among the products; a tiling it cannot have ends the compile.
    const auto take_extract = [&](std::size_t e) -> Done & {
        const Options &o = extracts[e];
        if (o.tiles_x == 0 || o.tiles_y == 0 || o.tiles_x * o.tiles_y > 64)
            throw std::runtime_error("a tiling takes 1 to 64 tiles");
        Done &d = done[e];
        d.options = &o;
        d.product = static_cast<std::uint16_t>(e + 1);
        d.display = o.name;
        return d;
    };
    std::uint32_t number = extracts.front().number;
    for (std::size_t e = 0; e < extracts.size(); ++e) {
        const Options &options = extracts[e];
        Done &d = done[e];
        if (next_model.valid()) {
            const Timings t = next_model.get();
            out.timings.read += t.read;
            out.timings.model += t.model;
            out.timings.labels += t.labels;
        } else {
            make_extract_model(take_extract(e), out.timings);
        }
        plan_maps(d, number);
        check_numbers(number);
        if (e + 1 < extracts.size() && options.threads != 1 && extracts[e + 1].threads != 1) {
            Done &n = take_extract(e + 1);
            next_model = std::async(std::launch::async, [&n] {
                Timings t;
                make_extract_model(n, t);
                return t;
            });
        }
        // Once the last extract's model is made, every extract's date is known: the search
        // indexes of the extracts built before it are made beside its maps.
        if (e + 1 == extracts.size())
            for (std::size_t k = 0; k < e; ++k)
                start_product_index(done[k], datetime(newest_date(done)));
        build_maps(d, number, out.timings);
        if (e + 1 == extracts.size())
            start_product_index(d, datetime(newest_date(done)));
        // The object list is written beside the next extract's maps (or the containers'
        // writing): it reads what no later step changes. Asked for one thread, the compiler
        // writes it with the rest of the manifest. A few threads write it beside another
        // extract's maps; the last extract's list, which the compile waits for, takes as many
        // as the machine has cores (up to eight).
        const std::size_t runs = options.threads == 1 ? 1
                                 : e + 1 < extracts.size()
                                     ? 4
                                     : std::size_t(std::thread::hardware_concurrency());
        d.objects = std::async(options.threads == 1 ? std::launch::deferred : std::launch::async,
                               [&d, runs] {
                                   std::string text = objects_text(d, runs);
                                   for (BuiltMap &m : d.maps)
                                       decltype(m.ids)().swap(m.ids);
                                   return text;
                               });
    }
    const auto tw = Clock::now();
    write_containers(done, out);
    out.manifest = write_manifest(done);
    out.timings.write += seconds(tw, Clock::now());
    return out;
}

void write_output(const Output &out, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + folder + ": " + ec.message());
    struct File {
        std::string name;
        const char *data;
        std::size_t size;
        fs::path tmp;
    };
    std::vector<File> files = {
        {kBaseFile, reinterpret_cast<const char *>(out.base.data()), out.base.size(), {}},
        {kDetailFile, reinterpret_cast<const char *>(out.detail.data()), out.detail.size(), {}},
        {kManifestFile, out.manifest.data(), out.manifest.size(), {}}};
    auto discard = [&] {
        for (const auto &f : files)
            if (!f.tmp.empty())
                fs::remove(f.tmp, ec);
    };
    for (auto &f : files) {
        f.tmp = fs::path(folder) / ("." + f.name + ".tmp" + std::to_string(::getpid()));
        std::ofstream o(f.tmp, std::ios::binary | std::ios::trunc);
        if (o)
            o.write(f.data, static_cast<std::streamsize>(f.size));
        if (o)
            o.close();
        if (!o) {
            const std::string why = std::strerror(errno);
            discard();
            throw std::runtime_error("cannot write " + (fs::path(folder) / f.name).string() + ": " +
                                     why);
        }
    }
    for (auto &f : files) {
        fs::rename(f.tmp, fs::path(folder) / f.name, ec);
        if (ec) {
            discard();
            throw std::runtime_error("cannot write " + (fs::path(folder) / f.name).string() + ": " +
                                     ec.message());
        }
        f.tmp.clear();
    }
}

} // namespace tessel::osm2img
