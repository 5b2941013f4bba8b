// osm2img: compiles an OpenStreetMap extract into the program's base map and detailed map.

#include "compile.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

namespace {

constexpr const char *kUsage =
    "usage: osm2img [options] EXTRACT\n"
    "  EXTRACT          an OpenStreetMap extract (.osm.pbf, .osm, .osm.bz2, ...)\n"
    "  --out DIR        where ZORMBMAP.IMG, ZORMSUPP.IMG and manifest.json go (default: .)\n"
    "  --poly FILE      the detailed map's coverage, an Osmosis polygon file (default: the\n"
    "                   extract's box)\n"
    "  --number N       the base map's number; the detailed map gets N + 1 (default 11000000)\n"
    "  --name TEXT      the extract's name in the maps' description (default: from EXTRACT)\n"
    "  --threads N      threads that read the extract (default: as many as the machine has)\n";

int usage(const std::string &why) {
    std::fprintf(stderr, "osm2img: %s\n%s", why.c_str(), kUsage);
    return 2;
}

bool to_number(const char *s, long max, long *out) {
    const char *end = s + std::strlen(s);
    const auto r = std::from_chars(s, end, *out);
    return r.ec == std::errc() && r.ptr == end && *out >= 0 && *out <= max;
}

} // namespace

int main(int argc, char **argv) {
    using namespace tessel::osm2img;
    Options options;
    std::string out_dir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--out" || a == "--poly" || a == "--number" || a == "--name" || a == "--threads") {
            const char *v = value();
            if (!v)
                return usage(a + " needs a value");
            long n = 0;
            if (a == "--out") {
                out_dir = v;
            } else if (a == "--poly") {
                options.poly = v;
            } else if (a == "--name") {
                options.name = v;
            } else if (a == "--number") {
                if (!to_number(v, 99999998, &n))
                    return usage("--number takes a number from 0 to 99999998");
                options.number = static_cast<std::uint32_t>(n);
            } else {
                if (!to_number(v, 256, &n))
                    return usage("--threads takes a number from 0 to 256");
                options.threads = static_cast<int>(n);
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            return usage("unknown option " + a);
        if (!options.input.path.empty())
            return usage("one extract at a time");
        options.input.path = a;
    }
    if (options.input.path.empty())
        return usage("no extract given");
    if (options.name.empty()) {
        std::string stem = std::filesystem::path(options.input.path).filename().string();
        stem = stem.substr(0, stem.find('.'));
        options.name = stem;
    }
    try {
        if (!std::filesystem::is_regular_file(options.input.path))
            throw std::runtime_error("cannot read " + options.input.path + ": no such file");
        const Output out = compile(options);
        write_output(out, out_dir);
        std::printf("osm2img: %s and %s in %s (%zu and %zu bytes)\n", kBaseFile, kDetailFile,
                    out_dir.c_str(), out.base.size(), out.detail.size());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "osm2img: %s\n", e.what());
        return 1;
    }
    return 0;
}
