#include "compile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string iso(const Date &d) {
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return b;
}

std::string map_name(std::uint32_t number) {
    char b[16];
    std::snprintf(b, sizeof b, "%08u", number % 100000000u);
    return b;
}

mapimg::Bytes container(const BuiltMap &m, const MapSpec &spec, const Date &date,
                        const std::string &description) {
    mapimg::Image img;
    img.created = datetime(date);
    img.update_month = static_cast<std::uint8_t>(date.month);
    img.update_year = static_cast<std::uint8_t>(std::clamp(date.year - 1900, 0, 255));
    auto &p = img.partition();
    p.description = description;
    p.add(spec.name + ".TRE", m.tre);
    p.add(spec.name + ".RGN", m.rgn);
    p.add(spec.name + ".LBL", m.lbl);
    return img.build();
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
                 const std::vector<const MapSpec *> &specs, std::size_t index) {
    json j;
    j["what"] = o.what;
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
        for (std::size_t l = 0; l < specs[m]->bits.size(); ++l) {
            const auto &ids = maps[m]->ids[index][l];
            if (!ids.empty())
                levels[std::to_string(specs[m]->bits[l])] = ids;
        }
        if (!levels.empty())
            j[specs[m]->base ? "base" : "detail"] = levels;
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

Output compile(const Options &options) {
    Output out;
    const TagMap &tags = options.tags ? *options.tags : TagMap::builtin();
    ModelOptions mo;
    mo.coverage = options.coverage;
    if (!options.poly.empty())
        mo.coverage = read_poly(options.poly);

    const auto t0 = Clock::now();
    Extract ex;
    try {
        ex = read_extract(options.input, tags, {options.threads});
    } catch (const std::exception &e) {
        const std::string what =
            options.input.path.empty() ? std::string("the extract") : options.input.path;
        throw std::runtime_error("cannot read " + what + ": " + e.what());
    }
    const auto t1 = Clock::now();
    Model model = make_model(std::move(ex), mo);
    const auto t2 = Clock::now();

    MapSpec base;
    base.name = map_name(options.number);
    base.number = options.number;
    base.base = true;
    base.priority = 8;
    base.bits = {18, 16, 14};
    base.top_bits = 12;
    base.note = kNote;
    MapSpec detail;
    detail.name = map_name(options.number + 1);
    detail.number = options.number + 1;
    detail.priority = 24;
    detail.bits = {24, 22, 20, 18};
    detail.top_bits = 16;
    detail.note = kNote;

    const BuiltMap b = build_map(model, base, options.limits);
    const BuiltMap d = build_map(model, detail, options.limits);
    const auto t3 = Clock::now();

    std::string description =
        options.name.empty() ? std::string(kAttribution) : options.name + " " + kAttribution;
    if (description.size() > 50)
        description = kAttribution;
    out.base = container(b, base, model.date, description);
    out.detail = container(d, detail, model.date, description);
    for (const auto &[file, spec, m] :
         {std::tuple(kBaseFile, &base, &b), std::tuple(kDetailFile, &detail, &d)}) {
        const std::string at = std::string(file) + "/" + spec->name;
        out.subfile_bytes[at + ".TRE"] = m->tre.size();
        out.subfile_bytes[at + ".RGN"] = m->rgn.size();
        out.subfile_bytes[at + ".LBL"] = m->lbl.size();
    }

    // The manifest.
    json j;
    json src;
    src["extract"] = options.input.path.empty()
                         ? std::string("(memory)")
                         : std::filesystem::path(options.input.path).filename().string();
    src["date"] = iso(model.date);
    src["box"] = {{"south", model.box.south},
                  {"west", model.box.west},
                  {"north", model.box.north},
                  {"east", model.box.east}};
    src["coverage"] = mo.coverage.empty() ? "box" : "poly";
    j["source"] = src;
    j["licence"] = "Map data \u00A9 OpenStreetMap contributors, ODbL 1.0";
    Counts all = model.counts;
    for (const auto *m : {&b, &d})
        for (const auto &[k, v] : m->counts)
            all[k] += v;
    j["counts"] = counts_json(all);
    json maps = json::array();
    for (const auto &[file, spec, m, bytes] :
         {std::tuple(kBaseFile, &base, &b, out.base.size()),
          std::tuple(kDetailFile, &detail, &d, out.detail.size())}) {
        json mj;
        mj["file"] = file;
        mj["name"] = spec->name;
        mj["number"] = spec->number;
        mj["kind"] = spec->base ? "base" : "detail";
        mj["priority"] = spec->priority;
        mj["product_kind"] = 3;
        mj["bytes"] = bytes;
        mj["subfiles"] = {{"TRE", m->tre.size()}, {"RGN", m->rgn.size()}, {"LBL", m->lbl.size()}};
        json levels = json::array();
        for (const auto &l : m->levels) {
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
    j["maps"] = maps;
    json objects = json::array();
    for (std::size_t i = 0; i < model.objects.size(); ++i)
        objects.push_back(object_json(model.objects[i], {&b, &d}, {&base, &detail}, i));
    j["objects"] = objects;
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
    j["boundaries"] = boundaries;
    out.manifest = j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    const auto t4 = Clock::now();

    out.timings.read = seconds(t0, t1);
    out.timings.model = seconds(t1, t2);
    out.timings.generalise = b.generalise_seconds + d.generalise_seconds;
    out.timings.write = seconds(t2, t3) - out.timings.generalise + seconds(t3, t4);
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
