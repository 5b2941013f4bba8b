// osm2img: compiles an OpenStreetMap extract into the program's base map and detailed map.

#include "compile.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Printed on stdout for --help and on stderr after a usage error. The defaults and option names
// are written out here, so they must be changed along with the parsing in main.
constexpr const char *kUsage =
    "usage: osm2img [options] [extract options] EXTRACT [[extract options] EXTRACT ...]\n"
    "  EXTRACT           an OpenStreetMap extract (.osm.pbf, .osm, .osm.bz2, ...); each\n"
    "                    extract gets a base map and its detailed maps as a product of its own\n"
    "  --out DIR         where ZORMBMAP.IMG, ZORMSUPP.IMG and manifest.json go (default: .)\n"
    "  --number N        the first map's number; the other maps take the numbers after it\n"
    "                    (default 11000000)\n"
    "  --threads N       threads that read an extract that is not .osm.pbf (default: as many\n"
    "                    as the machine has; .osm.pbf is read a block at a time, decoded in\n"
    "                    a thread of its own unless N is 1)\n"
    "  --road-refs       road polylines carry their road references and node marks\n"
    "options of the extract that follows them:\n"
    "  --poly FILE       the detailed map's coverage, an Osmosis polygon file (default: the\n"
    "                    extract's box)\n"
    "  --name TEXT       the extract's name (product name, map texts; default: from EXTRACT)\n"
    "  --tiles CxR       the detailed map cut into C columns and R rows of tiles (default 1x1)\n"
    "  --country TEXT    the country of places that no country area of the extract holds\n"
    "  --region TEXT     the region of places that no region area of the extract holds\n"
    "  --region-level N  the administrative level of regions (default 6)\n";

// Returns the exit status for main to pass on: 2 for a wrong command line, where a failure during
// the work gives 1.
int usage(const std::string &why) {
    std::fprintf(stderr, "osm2img: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// The whole string must be a decimal number from 0 to `max`: "12" passes, while "", "12a", "+5"
// and " 5" fail, as does a value too large for long. `*out` may be written even when the result is
// false, so callers must test it first.
bool to_number(const char *s, long max, long *out) {
    const char *end = s + std::strlen(s);
    const auto r = std::from_chars(s, end, *out);
    return r.ec == std::errc() && r.ptr == end && *out >= 0 && *out <= max;
}

// Splits at the first x: "3x2" gives 3 columns and 2 rows. "2x" fails on the empty second part and
// "2x3x1" because "3x1" is not a number. The outputs are set only on success.
bool to_tiles(const char *s, unsigned *x, unsigned *y) {
    const char *sep = std::strchr(s, 'x');
    if (!sep)
        return false;
    long a = 0, b = 0;
    const std::string cols(s, sep);
    if (!to_number(cols.c_str(), 8, &a) || !to_number(sep + 1, 8, &b) || a < 1 || b < 1)
        return false;
    *x = static_cast<unsigned>(a);
    *y = static_cast<unsigned>(b);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    using namespace tessel::osm2img;
    std::vector<Options> extracts;
    // Collects the options read since the last extract. The variables below it hold for the whole
    // run instead.
    Options next; // what the next extract takes
    std::uint32_t number = 11000000;
    int threads = 0;
    bool road_refs = false;
    std::string out_dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, whatever it looks like, so a value may
        // begin with a dash. It gives null at the end of the line.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The names here and the branches below must stay in step: the last branch has no test of
        // its own, so a name added only here would be read as a thread count.
        if (a == "--out" || a == "--poly" || a == "--number" || a == "--name" || a == "--threads" ||
            a == "--tiles" || a == "--country" || a == "--region" || a == "--region-level") {
            const char *v = value();
            if (!v)
                return usage(a + " needs a value");
            long n = 0;
            if (a == "--out") {
                out_dir = v;
            } else if (a == "--poly") {
                next.poly = v;
            } else if (a == "--name") {
                next.name = v;
            } else if (a == "--country") {
                next.places.country = v;
            } else if (a == "--region") {
                next.places.region = v;
            } else if (a == "--region-level") {
                if (!to_number(v, 11, &n) || n < 3)
                    return usage("--region-level takes a number from 3 to 11");
                next.places.region_level = static_cast<int>(n);
            } else if (a == "--tiles") {
                if (!to_tiles(v, &next.tiles_x, &next.tiles_y))
                    return usage("--tiles takes columns x rows, each from 1 to 8 (2x1)");
            } else if (a == "--number") {
                // Key 0 stands for "no map" everywhere a map key is read.
                if (!to_number(v, 99999998, &n) || n < 1)
                    return usage("--number takes a number from 1 to 99999998");
                number = static_cast<std::uint32_t>(n);
            } else {
                if (!to_number(v, 256, &n))
                    return usage("--threads takes a number from 0 to 256");
                threads = static_cast<int>(n);
            }
            continue;
        }
        if (a == "--road-refs") {
            road_refs = true;
            continue;
        }
        // A lone "-" is not an option and is taken as a path.
        if (a.size() > 1 && a[0] == '-')
            return usage("unknown option " + a);
        next.input.path = a;
        // Without --name the file name up to its first dot is used: "dir/town.osm.pbf" gives
        // "town".
        if (next.name.empty()) {
            std::string stem = std::filesystem::path(a).filename().string();
            next.name = stem.substr(0, stem.find('.'));
        }
        // The path closes the set of options: they are stored with it and `next` starts afresh, so
        // nothing carries over to the following extract.
        extracts.push_back(next);
        next = Options{};
    }
    if (extracts.empty())
        return usage("no extract given");
    // Options apply to the extract after them, so one still waiting here would have no effect; it
    // is reported instead.
    if (!next.poly.empty() || !next.name.empty() || next.tiles_x * next.tiles_y != 1 ||
        !next.places.country.empty() || !next.places.region.empty())
        return usage("extract options after the last extract");
    // Copied in only after parsing, so these settings reach every extract wherever they stood on
    // the command line.
    for (auto &e : extracts) {
        e.number = number;
        e.threads = threads;
        e.road_refs = road_refs;
    }
    try {
        // All paths are checked before any work starts, so a missing second extract is reported
        // without first compiling the one before it.
        for (const auto &e : extracts)
            if (!std::filesystem::is_regular_file(e.input.path))
                throw std::runtime_error("cannot read " + e.input.path + ": no such file");
        // Everything is compiled in memory before writing, so an exception from compile leaves the
        // output directory as it was.
        const Output out = compile(extracts);
        write_output(out, out_dir);
        std::printf("osm2img: %s and %s in %s (%zu and %zu bytes)\n", kBaseFile, kDetailFile,
                    out_dir.c_str(), out.base.size(), out.detail.size());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "osm2img: %s\n", e.what());
        return 1;
    }
    return 0;
}
