// bmpgen --icons: the program's icon resources (by resource id, which is not a bitmap id) in
// full colour from stacked package glyphs, as gwe/res.h icon data in OUTDIR/ico_res.*, a NOTICE
// and a contact sheet.

#include "bmpgen.h"

#include "gen/gen.h"
#include "host/image.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace bmpgen {

namespace {

namespace fs = std::filesystem;
using tessel::gen::fail;
using tessel::gen::write_file;

// ------------------------------------------------------------------------------------------
// Icon resources: each icon is a stack of package glyphs drawn bottom first, each glyph in one
// colour, anti-aliased at four times the size and box-filtered. A pixel is opaque where the
// stack covers at least half of it.

struct IconLayer {
    std::string icon;
    std::uint32_t rgb = 0; // 0xRRGGBB
};

struct IconRow {
    int id = 0;
    int w = 0, h = 0;
    std::string package; // NAME@VERSION
    std::vector<IconLayer> layers;
};

struct IconManifest {
    std::string version;
    std::vector<Source> sources;
    std::vector<IconRow> rows;
};

IconManifest read_icon_manifest(const std::string &path) {
    IconManifest m;
    read_manifest_lines(path, &m.version, &m.sources, false, [&](const std::string &line, int n) {
        const std::vector<std::string> f = split(line, '|');
        if (f.size() != 4)
            fail("line " + std::to_string(n) + ": 4 columns expected");
        IconRow r;
        r.id = to_int(f[0], "id");
        const auto x = f[1].find('x');
        r.w = to_int(f[1].substr(0, x), "width");
        r.h = to_int(f[1].substr(x + 1), "height");
        if (r.w < 1 || r.h < 1 || r.w > 64 || r.h > 64)
            fail("icon " + std::to_string(r.id) + ": size out of range");
        r.package = f[2];
        std::istringstream layers(f[3]);
        std::string layer;
        while (layers >> layer) {
            const auto eq = layer.find('=');
            if (eq == std::string::npos || layer.size() - eq - 1 != 6)
                fail("icon " + std::to_string(r.id) + ": layer ICON=RRGGBB expected");
            IconLayer l;
            l.icon = layer.substr(0, eq);
            l.rgb = static_cast<std::uint32_t>(std::stoul(layer.substr(eq + 1), nullptr, 16));
            r.layers.push_back(l);
        }
        if (r.layers.empty())
            fail("icon " + std::to_string(r.id) + ": no layers");
        m.rows.push_back(r);
    });
    std::sort(m.rows.begin(), m.rows.end(), [](auto &a, auto &b) { return a.id < b.id; });
    for (std::size_t i = 1; i < m.rows.size(); ++i)
        if (m.rows[i].id == m.rows[i - 1].id)
            fail("icon " + std::to_string(m.rows[i].id) + " twice");
    return m;
}

struct BuiltIcon {
    std::vector<std::uint32_t> rgb; // 0xRRGGBB per pixel
    std::vector<bool> transparent;
    std::string source, licence;
};

BuiltIcon build_icon(const IconManifest &m, const IconRow &r, const std::string &tool_dir) {
    const auto at = r.package.rfind('@');
    if (at == std::string::npos || at == 0)
        fail("icon " + std::to_string(r.id) + ": package NAME@VERSION expected");
    const Source *src = nullptr;
    for (const Source &s : m.sources)
        if (s.dir == r.package.substr(0, at))
            src = &s;
    if (!src || src->version != r.package.substr(at + 1))
        fail("icon " + std::to_string(r.id) + ": " + r.package + " is not a pinned source");
    const std::string dir = tool_dir + "/node_modules/" + src->dir;
    if (svg_version(dir) != src->version)
        fail(dir + " is not version " + src->version + ": run npm ci in tools/bmpgen");
    const std::size_t n = static_cast<std::size_t>(r.w) * r.h;
    std::vector<double> red(n), green(n), blue(n), alpha(n);
    BuiltIcon b;
    b.source = src->package + " " + src->version + " icons";
    b.licence = src->licence;
    for (const IconLayer &l : r.layers) {
        const std::string file = dir + "/svg/" + l.icon + ".svg";
        if (!fs::exists(file))
            fail("icon " + std::to_string(r.id) + ": no icon " + l.icon + " in " + src->package);
        b.source += " " + l.icon;
        const std::vector<double> c = coverage(file, r.w, r.h);
        const double lr = (l.rgb >> 16 & 0xFF) / 255.0, lg = (l.rgb >> 8 & 0xFF) / 255.0,
                     lb = (l.rgb & 0xFF) / 255.0;
        for (std::size_t i = 0; i < n; ++i) { // "over", premultiplied
            red[i] = lr * c[i] + red[i] * (1 - c[i]);
            green[i] = lg * c[i] + green[i] * (1 - c[i]);
            blue[i] = lb * c[i] + blue[i] * (1 - c[i]);
            alpha[i] = c[i] + alpha[i] * (1 - c[i]);
        }
    }
    b.rgb.resize(n);
    b.transparent.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        b.transparent[i] = alpha[i] < 0.5;
        const auto channel = [&](double v) {
            return static_cast<std::uint32_t>(
                std::lround(std::clamp(v / alpha[i], 0.0, 1.0) * 255));
        };
        b.rgb[i] = b.transparent[i]
                       ? 0
                       : channel(red[i]) << 16 | channel(green[i]) << 8 | channel(blue[i]);
    }
    return b;
}

std::uint16_t to565(std::uint32_t rgb) {
    return static_cast<std::uint16_t>((rgb >> 19 & 0x1F) << 11 | (rgb >> 10 & 0x3F) << 5 |
                                      (rgb >> 3 & 0x1F));
}

void write_icons(const IconManifest &m, const std::vector<BuiltIcon> &built, const std::string &out,
                 const std::string &notice, const std::string &sheet) {
    std::ostringstream c;
    c << "// The program's icon resources, generated by " << kToolVersion
      << " from tools/bmpgen/icons.manifest (manifest " << m.version
      << ") with `make assets`; do not edit.\n// Sources:";
    for (const Source &s : m.sources)
        c << " " << s.package << " " << s.version << " (" << s.licence << ")";
    c << ".\n\n#include \"res/ico_res.h\"\n\nnamespace {\n\n";
    for (std::size_t k = 0; k < built.size(); ++k) {
        const IconRow &r = m.rows[k];
        c << "// " << r.id << ": " << built[k].source << "\nconstexpr std::uint16_t kPx" << r.id
          << "[] = {";
        for (std::size_t i = 0; i < built[k].rgb.size(); ++i) {
            char h[8];
            std::snprintf(h, sizeof h, "0x%04X,", to565(built[k].rgb[i]));
            c << (i % 12 ? " " : "\n    ") << h;
        }
        c << "\n};\nconstexpr std::uint8_t kMask" << r.id << "[] = {";
        for (std::size_t i = 0; i < built[k].transparent.size(); ++i)
            c << (i % 32 ? " " : "\n    ") << (built[k].transparent[i] ? "1," : "0,");
        c << "\n};\n";
    }
    c << "\n} // namespace\n\nextern const gwe::res::IconData ico_res_icons[ICO_RES_COUNT] = {\n";
    for (const IconRow &r : m.rows)
        c << "    {" << r.id << ", " << r.w << ", " << r.h << ", kPx" << r.id << ", kMask" << r.id
          << "},\n";
    c << "};\n";
    write_file(out + "/ico_res.cpp", c.str());

    std::ostringstream h;
    h << "// The program's icon resources, generated by " << kToolVersion
      << " with `make assets`; do not edit.\n#pragma once\n\n#include \"gwe/res.h\"\n\n"
         "#include <cstdint>\n\n";
    for (const IconRow &r : m.rows)
        h << "inline constexpr unsigned ICO_RES_" << r.id << " = " << r.id << ";\n";
    h << "inline constexpr int ICO_RES_COUNT = " << m.rows.size()
      << ";\n// By ascending resource id.\n"
         "extern const gwe::res::IconData ico_res_icons[ICO_RES_COUNT];\n";
    write_file(out + "/ico_res.h", h.str());

    std::ostringstream n;
    n << "Program icons (src/res/ico_res.cpp), generated by " << kToolVersion
      << " from tools/bmpgen/icons.manifest.\n\nSources:\n";
    for (const Source &s : m.sources)
        n << "  " << s.package << " " << s.version << " (npm), " << s.licence
          << (s.licence == "Apache-2.0" ? ", see Apache-2.0.txt" : ", see CC0-1.0.txt") << "\n";
    n << "\nEach icon stacks package glyphs, each painted in one colour.\n\nid   licence     "
         "source\n";
    for (std::size_t k = 0; k < built.size(); ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "%-4d %-11s ", m.rows[k].id, built[k].licence.c_str());
        n << line << built[k].source << "\n";
    }
    write_file(notice, n.str());

    if (sheet.empty())
        return;
    // Each icon at four times its size on white and on grey.
    constexpr int kScale = 4, kGap = 8;
    int width = kGap, height = 0;
    for (const IconRow &r : m.rows) {
        width += 2 * r.w * kScale + 3 * kGap;
        height = std::max(height, r.h * kScale + 2 * kGap);
    }
    host::Image img(width, height);
    std::fill(img.pixels.begin(), img.pixels.end(), 0x404040u);
    int x = kGap;
    for (std::size_t k = 0; k < built.size(); ++k) {
        const IconRow &r = m.rows[k];
        for (const std::uint32_t bg : {0xFFFFFFu, 0xC0C0C0u}) {
            for (int yy = 0; yy < r.h * kScale; ++yy)
                for (int xx = 0; xx < r.w * kScale; ++xx) {
                    const std::size_t i = static_cast<std::size_t>(yy / kScale) * r.w + xx / kScale;
                    img.at(x + xx, kGap + yy) = built[k].transparent[i] ? bg : built[k].rgb[i];
                }
            x += r.w * kScale + kGap;
        }
        x += kGap;
    }
    std::string err;
    if (!host::write_png(sheet, img, &err))
        fail("icon sheet: " + err);
}

} // namespace

int icons_main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bmpgen --icons MANIFEST OUTDIR NOTICE [SHEET.png]\n");
        return 2;
    }
    const std::string manifest = argv[2];
    const IconManifest m = read_icon_manifest(manifest);
    const std::string tool_dir = fs::path(manifest).parent_path().string();
    g_tmp = (fs::temp_directory_path() / ("bmpgen." + std::to_string(getpid()))).string();
    fs::create_directories(g_tmp);
    std::vector<BuiltIcon> built;
    for (const IconRow &r : m.rows)
        built.push_back(build_icon(m, r, tool_dir));
    fs::remove_all(g_tmp);
    std::string sheet;
    if (argc > 5) {
        sheet = argv[5];
        fs::create_directories(fs::path(sheet).parent_path());
    }
    write_icons(m, built, argv[3], argv[4], sheet);
    return 0;
}

} // namespace bmpgen
