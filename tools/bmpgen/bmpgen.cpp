// bmpgen: builds the program bitmaps from the manifest (tools/bmpgen/bitmaps.manifest) and writes
// them as constant surface records, colour maps and attribute records into src/res/, a NOTICE
// that names the source of every id, and a contact sheet of every id at three times its size.
//
//   bmpgen MANIFEST OUTDIR NOTICE [SHEET.png]
//   bmpgen --icons ICONS.manifest OUTDIR NOTICE [SHEET.png]
//
// The second form builds the program's icon resources (by resource id, which is not a bitmap
// id) in full colour from stacked package glyphs, as gwe/res.h icon data in OUTDIR/ico_res.*.
//
// Glyphs of the npm packages (installed beside the manifest) and our own drawings in art/ are
// rendered by rsvg-convert; the glyphs as masks, painted by the tool on a plate with an outline.
// Everything else (dots, exits, shields, patterns and pictures) is drawn here.

#include "bmpgen.h"

#include "GFX/gfx.h"
#include "gen/gen.h"
#include "host/image.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bmpgen {

constexpr int kCount = 237;
constexpr int kMaxWidth = 42;
constexpr int kMaxHeight = 216;

namespace fs = std::filesystem;
using tessel::gen::fail;
using tessel::gen::hex_bytes;
using tessel::gen::trim;
using tessel::gen::write_file;

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

int to_int(const std::string &s, const std::string &what) {
    try {
        std::size_t used = 0;
        const int v = std::stoi(s, &used);
        if (used != s.size())
            fail("");
        return v;
    } catch (...) {
        fail("bad " + what + ": '" + s + "'");
    }
}

// ------------------------------------------------------------------------------------------
// Manifest

struct Row {
    int id = -1;
    int name = 0xFFFF;
    std::string name_text;
    int code = 0xFFFF;
    int w = 0, h = 0, hot_x = 0, hot_y = 0, half = 0, flags = 0;
    std::string recipe;
    std::vector<int> colours;
};

struct Manifest {
    std::string version;
    std::vector<Source> sources;
    std::vector<Row> rows;
};

// The lines of a manifest: "manifest VERSION", "source DIR PACKAGE VERSION LICENCE [glyph=N]"
// and rows of columns separated by "|" (given with their line number); "#" starts a comment.
void read_manifest_lines(const std::string &path, std::string *version,
                         std::vector<Source> *sources, bool glyph_sizes,
                         const std::function<void(const std::string &, int)> &row) {
    for (const auto &[n, line] : tessel::gen::read_data_lines(path)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "manifest") {
            words >> *version;
        } else if (w == "source") {
            Source s;
            std::string g;
            words >> s.dir >> s.package >> s.version >> s.licence >> g;
            if (glyph_sizes) {
                if (g.rfind("glyph=", 0) != 0)
                    fail("line " + std::to_string(n) + ": source without glyph=");
                s.glyph = to_int(g.substr(6), "glyph size");
            }
            sources->push_back(s);
        } else {
            row(line, n);
        }
    }
}

Manifest read_manifest(const std::string &path) {
    Manifest m;
    read_manifest_lines(path, &m.version, &m.sources, true, [&](const std::string &line, int n) {
        const std::vector<std::string> f = split(line, '|');
        if (f.size() != 9)
            fail("line " + std::to_string(n) + ": 9 columns expected");
        Row r;
        r.id = to_int(f[0], "id");
        if (f[1] != "-") {
            const auto sp = f[1].find(' ');
            r.name = to_int(f[1].substr(0, sp), "name text id");
            r.name_text = sp == std::string::npos ? "" : f[1].substr(sp + 1);
        }
        if (f[2] != "-")
            r.code = to_int(f[2], "symbol code");
        const auto x = f[3].find('x');
        r.w = to_int(f[3].substr(0, x), "width");
        r.h = to_int(f[3].substr(x + 1), "height");
        const auto c = f[4].find(',');
        r.hot_x = to_int(f[4].substr(0, c), "hot spot");
        r.hot_y = to_int(f[4].substr(c + 1), "hot spot");
        r.half = to_int(f[5], "half-size");
        r.flags = to_int(f[6], "flags");
        r.recipe = f[7];
        for (const std::string &v : split(f[8], ','))
            r.colours.push_back(v == "-" ? 0xFFFF : to_int(v, "colour"));
        if (r.w < 1 || r.h < 1 || r.w > kMaxWidth || r.h > kMaxHeight)
            fail("id " + std::to_string(r.id) + ": size out of range");
        if (r.hot_x >= r.w || r.hot_y >= r.h || r.hot_x < 0 || r.hot_y < 0)
            fail("id " + std::to_string(r.id) + ": hot spot outside the image");
        if (r.half < 0 || r.half > 255 || r.flags < 0 || r.flags > 255 || r.code < 0 ||
            r.code > 0xFFFF)
            fail("id " + std::to_string(r.id) + ": a byte field out of range");
        for (int v : r.colours)
            if (v != 0xFFFF && (v < 0 || v >= GFX_PALETTE_SIZE))
                fail("id " + std::to_string(r.id) + ": colour outside the palette");
        m.rows.push_back(r);
    });
    std::sort(m.rows.begin(), m.rows.end(), [](const Row &a, const Row &b) { return a.id < b.id; });
    if (static_cast<int>(m.rows.size()) != kCount)
        fail("the manifest must describe 237 bitmaps");
    for (int i = 0; i < kCount; ++i)
        if (m.rows[i].id != i)
            fail("bitmap ids must be 0..236 once each");
    return m;
}

// The English text table: every named row must name its text id's text.
void check_names(const Manifest &m, const std::string &table) {
    std::ifstream in(table);
    if (!in)
        fail("cannot read " + table);
    std::map<int, std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        texts[std::atoi(line.substr(0, tab).c_str())] = line.substr(tab + 1);
    }
    for (const Row &r : m.rows)
        if (r.name != 0xFFFF && texts[r.name] != r.name_text)
            fail("id " + std::to_string(r.id) + ": text " + std::to_string(r.name) + " is '" +
                 texts[r.name] + "', not '" + r.name_text + "'");
}

// ------------------------------------------------------------------------------------------
// Images: one value per pixel, 0 transparent

struct Image {
    int w = 0, h = 0;
    std::vector<std::uint8_t> v;
    Image(int w_, int h_) : w(w_), h(h_), v(static_cast<std::size_t>(w_) * h_, 0) {}
    std::uint8_t at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
    void set(int x, int y, int value) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            v[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(value);
    }
    void rect(int x0, int y0, int x1, int y1, int value) { // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, value);
    }
    void line(int x0, int y0, int x1, int y1, int value) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int e = dx + dy;
        for (;;) {
            set(x0, y0, value);
            if (x0 == x1 && y0 == y1)
                return;
            const int e2 = 2 * e;
            if (e2 >= dy) {
                e += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                e += dx;
                y0 += sy;
            }
        }
    }
    // Pixels whose centre lies in the shape given by `inside(x, y)` (pixel centres at +0.5).
    void fill(const std::function<bool(double, double)> &inside, int value) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inside(x + 0.5, y + 0.5))
                    set(x, y, value);
    }
    // A one-pixel outline in `value` around every pixel of `of` (eight neighbours), on pixels that
    // are still transparent.
    void outline(int of, int value) {
        Image copy = *this;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (copy.at(x, y) != 0)
                    continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int X = x + dx, Y = y + dy;
                        near = X >= 0 && Y >= 0 && X < w && Y < h && copy.at(X, Y) == of;
                    }
                if (near)
                    set(x, y, value);
            }
    }
    int max_value() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

bool in_circle(double x, double y, double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Point in polygon (even-odd) of a list of vertices.
bool in_poly(double x, double y, const std::vector<std::pair<double, double>> &p) {
    bool in = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const auto [xi, yi] = p[i];
        const auto [xj, yj] = p[j];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            in = !in;
    }
    return in;
}

// ------------------------------------------------------------------------------------------
// SVG rendering through rsvg-convert

struct Rgba {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px; // RGBA
};

Rgba read_rgba(const std::string &path) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        fail("cannot read " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fail("damaged PNG " + path);
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    Rgba r;
    r.w = static_cast<int>(png_get_image_width(png, info));
    r.h = static_cast<int>(png_get_image_height(png, info));
    r.px.resize(static_cast<std::size_t>(r.w) * r.h * 4);
    std::vector<png_bytep> rows(static_cast<std::size_t>(r.h));
    for (int y = 0; y < r.h; ++y)
        rows[y] = r.px.data() + static_cast<std::size_t>(y) * r.w * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

std::string g_tmp;

// Renders an SVG to RGBA at the given size (0: its own size).
Rgba render_svg(const std::string &svg, int w, int h) {
    const std::string out = g_tmp + "/render.png";
    std::string cmd = "rsvg-convert";
    if (w > 0)
        cmd += " -w " + std::to_string(w) + " -h " + std::to_string(h) + " --keep-aspect-ratio";
    cmd += " -o '" + out + "' '" + svg + "'";
    if (std::system(cmd.c_str()) != 0)
        fail("rsvg-convert failed on " + svg + " (is librsvg2-bin installed?)");
    return read_rgba(out);
}

std::string svg_version(const std::string &dir) {
    std::ifstream in(dir + "/package.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto k = text.find("\"version\"");
    if (k == std::string::npos)
        return "";
    const auto a = text.find('"', text.find(':', k) + 1);
    return text.substr(a + 1, text.find('"', a + 1) - a - 1);
}

// Coverage 0..1 of each pixel of a glyph at w x h: drawn four times as large, then each 4 x 4
// block is one pixel.
std::vector<double> coverage(const std::string &svg, int w, int h) {
    const Rgba r = render_svg(svg, w * 4, h * 4);
    const int ox = (w * 4 - r.w) / 2, oy = (h * 4 - r.h) / 2;
    std::vector<double> c(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    const int X = x * 4 + b - ox, Y = y * 4 + a - oy;
                    if (X >= 0 && Y >= 0 && X < r.w && Y < r.h)
                        sum += r.px[(static_cast<std::size_t>(Y) * r.w + X) * 4 + 3];
                }
            c[static_cast<std::size_t>(y) * w + x] = sum / (16.0 * 255);
        }
    return c;
}

// The glyph of a package icon as a square mask of `size` pixels, set where at least half of a
// pixel is ink.
std::vector<bool> glyph_mask(const std::string &svg, int size) {
    const std::vector<double> c = coverage(svg, size, size);
    std::vector<bool> m(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        m[i] = c[i] >= 0.5;
    return m;
}

// A plate with a one-pixel outline and the glyph on it: values 1 plate, 2 glyph, 3 outline.
Image plate_with_glyph(const Row &r, const std::vector<bool> &mask, int size) {
    Image img(r.w, r.h);
    img.rect(0, 0, r.w - 1, r.h - 1, 3);
    img.rect(1, 1, r.w - 2, r.h - 2, 1);
    for (const auto &[x, y] : {std::pair{0, 0}, {r.w - 1, 0}, {0, r.h - 1}, {r.w - 1, r.h - 1}})
        img.set(x, y, 0);
    const int ox = (r.w - size) / 2, oy = (r.h - size) / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (mask[static_cast<std::size_t>(y) * size + x] && ox + x >= 1 && oy + y >= 1 &&
                ox + x <= r.w - 2 && oy + y <= r.h - 2)
                img.set(ox + x, oy + y, 2);
    return img;
}

// Our own drawings: each opaque pixel takes the value of its nearest key colour.
Image art_image(const Row &r, const std::string &svg) {
    const Rgba p = render_svg(svg, 0, 0);
    if (p.w != r.w || p.h != r.h)
        fail("id " + std::to_string(r.id) + ": " + svg + " is " + std::to_string(p.w) + "x" +
             std::to_string(p.h));
    static constexpr int kKeys[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                        {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
    Image img(r.w, r.h);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const std::uint8_t *q = &p.px[(static_cast<std::size_t>(y) * r.w + x) * 4];
            if (q[3] < 128)
                continue;
            int best = 0, dist = 1 << 30;
            for (int k = 0; k < 6; ++k) {
                const int d = std::abs(q[0] - kKeys[k][0]) + std::abs(q[1] - kKeys[k][1]) +
                              std::abs(q[2] - kKeys[k][2]);
                if (d < dist) {
                    dist = d;
                    best = k;
                }
            }
            img.set(x, y, best + 1);
        }
    return img;
}

// ------------------------------------------------------------------------------------------
// Procedural images

using Poly = std::vector<std::pair<double, double>>;

Poly turned(const Poly &p, double cx, double cy, double angle) {
    Poly out;
    const double c = std::cos(angle), s = std::sin(angle);
    for (const auto &[x, y] : p)
        out.emplace_back(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c);
    return out;
}

void poly(Image &img, const Poly &p, int value) {
    img.fill([&](double x, double y) { return in_poly(x, y, p); }, value);
}

void disc(Image &img, double cx, double cy, double r, int value) {
    img.fill([&](double x, double y) { return in_circle(x, y, cx, cy, r); }, value);
}

void ring(Image &img, double cx, double cy, double r0, double r1, int value) {
    img.fill([&](double x,
                 double y) { return in_circle(x, y, cx, cy, r1) && !in_circle(x, y, cx, cy, r0); },
             value);
}

// 3 x 5 digits for shields and the contact sheet: one row of bits (bit 2 left) per line.
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigits = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 3, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 1, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

Image shield(const std::string &shape, int w, int h) {
    Image img(w, h);
    const double cx = w / 2.0;
    if (shape == "box") {
        img.rect(0, 0, w - 1, h - 1, 2);
        img.rect(1, 1, w - 2, h - 2, 1);
    } else if (shape == "oval") {
        const double rx = w / 2.0, ry = h / 2.0;
        img.fill(
            [&](double x, double y) {
                const double a = (x - cx) / rx, b = (y - ry) / ry;
                return a * a + b * b <= 1.0;
            },
            2);
        img.fill(
            [&](double x, double y) {
                const double a = (x - cx) / (rx - 1.2), b = (y - ry) / (ry - 1.2);
                return a * a + b * b <= 1.0;
            },
            1);
    } else if (shape == "hexagon") {
        const Poly outer = {{0, h / 2.0},         {4, 0},        {w - 4.0, 0}, {double(w), h / 2.0},
                            {w - 4.0, double(h)}, {4, double(h)}};
        const Poly inner = {{1.4, h / 2.0},     {4.6, 1},           {w - 4.6, 1},
                            {w - 1.4, h / 2.0}, {w - 4.6, h - 1.0}, {4.6, h - 1.0}};
        poly(img, outer, 2);
        poly(img, inner, 1);
    } else { // interstate and us: a badge with a curved foot
        const auto badge = [&](double m) {
            return [=](double x, double y) {
                if (x < m || x > w - m || y < m)
                    return false;
                if (y < h * 0.6)
                    return true;
                const double a = (x - cx) / (w / 2.0 - m), b = (y - h * 0.6) / (h * 0.4 - m);
                return a * a + b * b <= 1.0;
            };
        };
        img.fill(badge(0), 2);
        img.fill(badge(1), 1);
        if (shape == "interstate")
            for (int y = 1; y < 4; ++y)
                for (int x = 1; x < w - 1; ++x)
                    if (img.at(x, y) == 1)
                        img.set(x, y, 3);
    }
    return img;
}

Image pattern(const std::string &name) {
    Image img(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            bool on = false;
            if (name == "dots-sparse")
                on = x % 8 == 0 && y % 8 == 0;
            else if (name == "dots-dense")
                on = x % 4 == 0 && y % 4 == 0;
            else if (name == "dots-fine")
                on = (x + y) % 2 == 0 && y % 2 == 0;
            else if (name == "hatch-diagonal")
                on = (x + y) % 8 == 0;
            else if (name == "hatch-back")
                on = ((x - y) % 8 + 8) % 8 == 0;
            else if (name == "hatch-cross")
                on = (x + y) % 8 == 0 || ((x - y) % 8 + 8) % 8 == 0;
            else if (name == "lines-horizontal")
                on = y % 4 == 0;
            else if (name == "lines-vertical")
                on = x % 4 == 0;
            else if (name == "grid")
                on = x % 8 == 0 || y % 8 == 0;
            else if (name == "marsh") // tufts: a short line with two blades
                on = (y % 8 == 6 && x % 16 >= 2 && x % 16 <= 8) ||
                     (y % 8 == 5 && (x % 16 == 3 || x % 16 == 7)) || (y % 8 == 4 && x % 16 == 5);
            else if (name == "waves") {
                static constexpr int kWave[8] = {0, 0, 1, 2, 2, 2, 1, 0};
                on = y % 8 == kWave[x % 8] + 2;
            } else
                fail("unknown pattern " + name);
            if (on)
                img.set(x, y, 1);
        }
    return img;
}

Image arrow(int w, int h, double angle) {
    Image img(w, h);
    const double cx = w / 2.0, cy = h / 2.0;
    const Poly up = {
        {cx, 1},        {w - 1.5, cy}, {cx + 2.5, cy}, {cx + 2.5, h - 1.5}, {cx - 2.5, h - 1.5},
        {cx - 2.5, cy}, {1.5, cy}};
    poly(img, turned(up, cx, cy, angle), 1);
    img.outline(1, 2);
    return img;
}

Image turn_back(int w, int h) {
    Image img(w, h);
    img.rect(14, 8, 17, 21, 1);
    ring(img, 11, 8, 3, 6.5, 1);
    img.fill([&](double x, double y) { return y > 8 && x < 11 && x > 0; }, 0);
    poly(img, {{1, 9}, {9, 9}, {5, 15}}, 1);
    img.rect(3, 8, 7, 8, 1);
    img.outline(1, 2);
    return img;
}

// The sun of the sky plots at any size: a disc (value 2) in a ring of eight rays (value 1). The
// plots show a body below the horizon by the same shape in greys (the manifest's colours).
Image sky_sun(int w, int h) {
    Image img(w, h);
    const double cx = w / 2.0, cy = h / 2.0, k = w / 21.0;
    disc(img, cx, cy, 5.5 * k, 2);
    for (int n = 0; n < 8; ++n) {
        const double a = n * M_PI / 4;
        img.line(static_cast<int>(cx + 7 * k * std::cos(a)),
                 static_cast<int>(cy + 7 * k * std::sin(a)),
                 static_cast<int>(cx + 9.5 * k * std::cos(a)),
                 static_cast<int>(cy + 9.5 * k * std::sin(a)), 1);
    }
    return img;
}

// The moon of the sky plots: a crescent lit on its left (value 2) with an outline (value 1).
Image sky_moon(int w, int h) {
    Image img(w, h);
    const double cx = w / 2.0, cy = h / 2.0, r = w / 2.0 - 1.5;
    disc(img, cx, cy, r, 2);
    disc(img, cx + 0.5 * r, cy - 0.25 * r, 0.8 * r, 0);
    img.outline(2, 1);
    return img;
}

Image procedural(const Row &r, const std::string &name) {
    const int w = r.w, h = r.h;
    const double cx = w / 2.0, cy = h / 2.0;
    Image img(w, h);
    if (name == "city-large" || name == "city-medium") {
        disc(img, cx, cy, cx, 1);
        disc(img, cx, cy, cx - 1, 2);
        disc(img, cx, cy, cx - 3, 3);
    } else if (name == "city-small" || name == "dot-small") {
        disc(img, cx, cy, cx, 1);
        disc(img, cx, cy, cx - 1.2, 2);
    } else if (name == "dot-region") {
        img.rect(0, 0, w - 1, h - 1, 1);
        img.rect(2, 2, w - 3, h - 3, 2);
    } else if (name == "dot-tiny") {
        disc(img, cx, cy, 1.5, 1);
    } else if (name == "waypoint") {
        img.rect(0, 0, w - 1, h - 1, 1);
        img.rect(1, 1, w - 2, h - 2, 2);
        img.rect(3, 3, w - 4, h - 4, 1);
    } else if (name == "all-waypoints") {
        for (const auto &[x, y] : {std::pair{0, 0}, {5, 5}})
            img.rect(x, y, x + 10, y + 10, 1), img.rect(x + 1, y + 1, x + 9, y + 9, 2);
        img.rect(8, 8, 12, 12, 3);
    } else if (name == "exit" || name == "exit-services") {
        disc(img, cx, cy, cx, 1);
        disc(img, cx, cy, cx - 1.2, 2);
        poly(img, {{3.5, 9.5}, {8.5, 3.5}, {8.5, 6.5}, {10, 6.5}, {10, 9.5}}, 1);
        if (name == "exit-services")
            img.rect(5, 10, 8, 11, 3);
    } else if (name == "intersection") {
        img.rect(0, 3, w - 1, 5, 1);
        img.rect(3, 0, 5, h - 1, 1);
        img.rect(1, 4, w - 2, 4, 2);
        img.rect(4, 1, 4, h - 2, 2);
        img.set(4, 4, 3);
    } else if (name == "default") {
        disc(img, cx, cy, cx, 1);
        disc(img, cx, cy, cx - 2, 2);
    } else if (name.rfind("navaid-", 0) == 0) {
        // A diamond daymark in its colour: 1 outline, 2 body, 3 light band, 4 second colour.
        const Poly d = {{cx, 0}, {double(w), cy}, {cx, double(h)}, {0, cy}};
        const Poly in = {{cx, 1.5}, {w - 1.5, cy}, {cx, h - 1.5}, {1.5, cy}};
        poly(img, d, 1);
        poly(img, in, 2);
        if (name == "navaid-multi")
            img.fill([&](double x, double y) { return in_poly(x, y, in) && y > cy; }, 4);
        if (name == "navaid-black" || name == "navaid-white")
            img.fill([&](double x, double y) { return in_poly(x, y, in) && std::abs(y - cy) < 1; },
                     3);
    } else if (name.rfind("shield-", 0) == 0) {
        img = shield(name.substr(7, name.rfind('-') - 7), w, h);
    } else if (name.rfind("pattern-", 0) == 0) {
        img = pattern(name.substr(8));
    } else if (name == "placeholder") {
    } else if (name == "cursor") {
        ring(img, cx, cy, 4.5, 6, 1);
        img.rect(8, 0, 8, 5, 1);
        img.rect(8, 11, 8, 16, 1);
        img.rect(0, 8, 5, 8, 1);
        img.rect(11, 8, 16, 8, 1);
        img.outline(1, 2);
    } else if (name == "pointer") {
        poly(img, {{0.5, 0.5}, {0.5, 15}, {4, 11.5}, {7, 18}, {9, 17}, {6.2, 10.8}, {11, 10.8}}, 2);
        img.outline(2, 1);
    } else if (name == "flag" || name == "flag-checkered") {
        img.rect(2, 1, 3, 15, 1);
        for (int y = 1; y <= 9; ++y)
            for (int x = 4; x <= 14; ++x)
                img.set(x, y, name == "flag" ? 2 : (((x - 4) / 3 + (y - 1) / 3) % 2 ? 1 : 2));
        if (name == "flag")
            img.outline(2, 1);
    } else if (name == "vehicle") {
        poly(img, {{cx, 1}, {w - 3.0, h - 2.0}, {cx, h - 6.0}, {3, h - 2.0}}, 2);
        img.outline(2, 3);
        img.outline(3, 1);
    } else if (name == "north-ring") {
        ring(img, cx, cy, 14, 16, 1);
        ring(img, cx, cy, 13, 14, 2);
        poly(img, {{cx, 0}, {cx + 4, 5}, {cx - 4, 5}}, 3);
    } else if (name == "highlight-ring") {
        ring(img, cx, cy, 7.5, 10, 1);
        ring(img, cx, cy, 8.2, 9.2, 2);
    } else if (name == "zoom-in" || name == "zoom-out") {
        ring(img, 12, 8, 5, 7, 1);
        img.line(17, 12, 22, 15, 1);
        img.line(17, 13, 21, 15, 1);
        img.rect(9, 7, 15, 8, 1);
        if (name == "zoom-in")
            img.rect(11, 5, 12, 11, 1);
        // The zoom-scale list paints its buttons' icons through the first entry of the colour
        // map, so the icon is value 0 here and the rest value 1 (transparent in the manifest).
        for (std::uint8_t &v : img.v)
            v = v == 0 ? 1 : 0;
    } else if (name == "arrow-up" || name == "arrow-right" || name == "arrow-down" ||
               name == "arrow-left") {
        const double a = name == "arrow-up"      ? 0
                         : name == "arrow-right" ? 1
                         : name == "arrow-down"  ? 2
                                                 : 3;
        img = arrow(w, h, a * M_PI / 2);
    } else if (name == "turn-back") {
        img = turn_back(w, h);
    } else if (name == "satellite") {
        img.rect(6, 6, 9, 9, 3);
        img.rect(1, 5, 4, 10, 4);
        img.rect(11, 5, 14, 10, 4);
        img.rect(5, 7, 5, 8, 1);
        img.rect(10, 7, 10, 8, 1);
        img.outline(3, 1);
        img.outline(4, 2);
    } else if (name == "sun") {
        img = sky_sun(w, h);
    } else if (name == "crescent") {
        img = sky_moon(w, h);
    } else if (name == "sunrise" || name == "moonrise" || name == "moonset") {
        disc(img, cx, h - 2.0, 7, 1);
        disc(img, cx, h - 2.0, 6, 2);
        if (name == "moonrise" || name == "moonset")
            disc(img, cx + 3, h - 4.0, 5, 0);
        img.rect(0, h - 2, w - 1, h - 1, 3);
        const bool rise = name == "sunrise" || name == "moonrise";
        poly(
            img,
            {{w - 5.0, rise ? 1.0 : 6.0}, {w - 1.0, rise ? 5.0 : 2.0}, {w - 9.0, rise ? 5.0 : 2.0}},
            3);
    } else if (name == "moon") {
        // A full moon with its seas: values 1 light, 2 sea, 3 crater rim, 4 highlight, 5 outline.
        disc(img, cx, cy, 20, 5);
        disc(img, cx, cy, 19, 1);
        const struct {
            double x, y, r;
            int v;
        } spots[] = {{14, 13, 6, 2}, {24, 11, 5, 2}, {27, 19, 4, 2},
                     {17, 22, 5, 2}, {23, 28, 3, 2}, {12, 30, 2.5, 3},
                     {30, 29, 2, 3}, {20, 33, 3, 4}, {9, 20, 2, 3}};
        for (const auto &s : spots)
            disc(img, s.x, s.y, s.r, s.v);
        disc(img, 20, 33, 1, 6);
    } else if (name == "pan") {
        for (int k = 0; k < 4; ++k)
            poly(img, turned({{cx, 0.5}, {cx + 3.5, 4.5}, {cx - 3.5, 4.5}}, cx, cy, k * M_PI / 2),
                 1);
        img.rect(7, 4, 9, 12, 1);
        img.rect(4, 7, 12, 9, 1);
        img.outline(1, 2);
    } else {
        fail("unknown picture " + name);
    }
    return img;
}

// ------------------------------------------------------------------------------------------
// Building every id

struct Built {
    Image img{1, 1};
    std::string source; // for the NOTICE
    std::string licence;
    int bpp = 1;
    std::vector<std::uint16_t> cmap;
};

const Source &source_of(const Manifest &m, const std::string &dir) {
    for (const Source &s : m.sources)
        if (s.dir == dir)
            return s;
    fail("no source line for " + dir);
}

Built build(const Manifest &m, const Row &r, const std::string &tool_dir) {
    Built b;
    const auto colon = r.recipe.find(':');
    const std::string kind = r.recipe.substr(0, colon), what = r.recipe.substr(colon + 1);
    if (kind == "svg") {
        const auto slash = what.find('/', what.find('@', 1));
        const std::string pkg = what.substr(0, slash), icon = what.substr(slash + 1);
        const auto at = pkg.rfind('@');
        const Source &s = source_of(m, pkg.substr(0, at));
        if (pkg.substr(at + 1) != s.version)
            fail("id " + std::to_string(r.id) + ": " + pkg + " is not the pinned version");
        const std::string dir = tool_dir + "/node_modules/" + s.dir;
        if (svg_version(dir) != s.version)
            fail(dir + " is not version " + s.version + ": run npm install in tools/bmpgen");
        std::string file = dir + "/icons/" + icon + ".svg";
        if (!fs::exists(file))
            file = dir + "/svg/" + icon + ".svg";
        if (!fs::exists(file))
            fail("id " + std::to_string(r.id) + ": no icon " + icon + " in " + s.package);
        if (r.colours.size() != 3)
            fail("id " + std::to_string(r.id) + ": plate, glyph and outline colours expected");
        b.img = plate_with_glyph(r, glyph_mask(file, s.glyph), s.glyph);
        b.source = s.package + " " + s.version + " icon " + icon;
        b.licence = s.licence;
    } else if (kind == "art") {
        b.img = art_image(r, tool_dir + "/art/" + what);
        b.source = "tools/bmpgen/art/" + what + " (Tessel chart symbol)";
        b.licence = "CC0-1.0";
    } else if (kind == "proc") {
        b.img = procedural(r, what);
        b.source = "drawn by bmpgen (" + what + ")";
        b.licence = "CC0-1.0";
    } else {
        fail("id " + std::to_string(r.id) + ": unknown recipe " + r.recipe);
    }
    if (b.img.w != r.w || b.img.h != r.h)
        fail("id " + std::to_string(r.id) + ": drawn at another size");
    const int top = b.img.max_value();
    if (top > static_cast<int>(r.colours.size()))
        fail("id " + std::to_string(r.id) + ": value " + std::to_string(top) +
             " has no colour in the manifest");
    const int values = static_cast<int>(r.colours.size()) + 1;
    b.bpp = values <= 2 ? 1 : values <= 4 ? 2 : values <= 16 ? 4 : 8;
    b.cmap.push_back(0xFFFF);
    for (int c : r.colours)
        b.cmap.push_back(static_cast<std::uint16_t>(c));
    return b;
}

// Rows padded to 32-bit words; pixel c of a row at bit (c * bpp) mod 8 of byte (c * bpp) / 8.
std::vector<std::uint8_t> packed(const Built &b, int *stride) {
    *stride = (b.img.w * b.bpp + 31) / 32 * 4;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(*stride) * b.img.h);
    for (int y = 0; y < b.img.h; ++y)
        for (int x = 0; x < b.img.w; ++x) {
            const int bit = x * b.bpp;
            out[static_cast<std::size_t>(y) * *stride + bit / 8] |=
                static_cast<std::uint8_t>(b.img.at(x, y) << (bit % 8));
        }
    return out;
}

// ------------------------------------------------------------------------------------------
// Output

std::string headline(const Manifest &m, const std::string &what) {
    std::ostringstream h;
    h << "// " << what << ", generated by " << kToolVersion
      << " from tools/bmpgen/bitmaps.manifest (manifest " << m.version
      << ") with `make assets`; do not edit.\n// Sources:";
    for (const Source &s : m.sources)
        h << " " << s.package << " " << s.version << ",";
    h << " our own chart symbols and drawings.\n";
    return h.str();
}

void write_sources(const Manifest &m, const std::vector<Built> &built, const std::string &out) {
    // Images
    std::ostringstream img;
    img << headline(m, "The program bitmaps' images")
        << "\n#include \"res/bmp_res.h\"\n\nnamespace {\n\n";
    for (int i = 0; i < kCount; ++i) {
        int stride = 0;
        const std::vector<std::uint8_t> px = packed(built[i], &stride);
        img << "// " << i << ": " << built[i].source << "\nconstexpr std::uint8_t kPx" << i
            << "[] = {\n"
            << hex_bytes(px, "    ") << "\n};\n";
    }
    img << "\n} // namespace\n\n// Stored pictures: pixels only, no device handles; never "
           "written.\n"
           "extern const gfx_buf bmp_res_images[BMP_RES_COUNT] = {\n";
    for (int i = 0; i < kCount; ++i) {
        int stride = 0;
        packed(built[i], &stride);
        img << "    {const_cast<std::uint8_t *>(kPx" << i << "), " << built[i].img.h << ", "
            << built[i].img.w << ", " << built[i].bpp << ", 0, " << stride
            << ", 0, nullptr, nullptr, nullptr},\n";
    }
    img << "};\n";
    write_file(out + "/BMP_img.cpp", img.str());

    // Colour maps (equal maps shared), attribute records (equal records shared), lookups
    std::vector<std::vector<std::uint16_t>> maps;
    std::vector<int> map_of(kCount);
    for (int i = 0; i < kCount; ++i) {
        const auto f = std::find(maps.begin(), maps.end(), built[i].cmap);
        map_of[i] = static_cast<int>(f - maps.begin());
        if (f == maps.end())
            maps.push_back(built[i].cmap);
    }
    struct Attr {
        int name, code, hx, hy, half, flags;
        bool operator==(const Attr &) const = default;
    };
    std::vector<Attr> attrs;
    std::vector<int> attr_of(kCount, 0xFFFF);
    for (int i = 0; i < kCount; ++i) {
        const Row &r = m.rows[i];
        if (r.name == 0xFFFF && r.code == 0xFFFF && r.hot_x == 0 && r.hot_y == 0 && r.flags == 0)
            continue;
        const Attr a{r.name, r.code, r.hot_x, r.hot_y, r.half, r.flags};
        const auto f = std::find(attrs.begin(), attrs.end(), a);
        attr_of[i] = static_cast<int>(f - attrs.begin());
        if (f == attrs.end())
            attrs.push_back(a);
    }
    std::ostringstream t;
    t << headline(m, "The program bitmaps' colour maps, attribute records and lookups")
      << "\n#include \"res/bmp_res.h\"\n\nnamespace {\n\n";
    for (std::size_t k = 0; k < maps.size(); ++k) {
        t << "constexpr std::uint16_t kMap" << k << "[] = {";
        for (std::size_t j = 0; j < maps[k].size(); ++j)
            t << (j ? ", " : "")
              << (maps[k][j] == 0xFFFF ? std::string("0xFFFF") : std::to_string(maps[k][j]));
        t << "};\n";
    }
    t << "\n} // namespace\n\nextern const std::uint16_t *const "
         "bmp_res_color_maps[BMP_RES_MAP_COUNT] = {\n";
    for (std::size_t k = 0; k < maps.size(); ++k)
        t << "    kMap" << k << ",\n";
    t << "};\nextern const std::uint8_t bmp_res_map_size[BMP_RES_MAP_COUNT] = {";
    for (std::size_t k = 0; k < maps.size(); ++k)
        t << (k % 16 ? " " : "\n    ") << maps[k].size() << ",";
    t << "\n};\n\n// {name text, symbol code, hot-spot column, hot-spot row, half-size, flags}\n"
         "extern const bmp_attr bmp_res_attrs[BMP_RES_ATTR_COUNT] = {\n";
    for (const Attr &a : attrs) {
        char line[96];
        std::snprintf(line, sizeof line, "    {0x%04X, 0x%04X, %d, %d, %d, %d},\n", a.name, a.code,
                      a.hx, a.hy, a.half, a.flags);
        t << line;
    }
    t << "};\n\n// By id: the attribute record (0xFFFF none) and the colour map.\n"
         "extern const std::uint16_t bmp_res_attr_index[BMP_RES_COUNT] = {";
    for (int i = 0; i < kCount; ++i)
        t << (i % 12 ? " " : "\n    ") << attr_of[i] << ",";
    t << "\n};\nextern const std::uint8_t bmp_res_map_index[BMP_RES_COUNT] = {";
    for (int i = 0; i < kCount; ++i)
        t << (i % 16 ? " " : "\n    ") << map_of[i] << ",";
    t << "\n};\n";
    write_file(out + "/BMP_tbl.cpp", t.str());

    std::ostringstream h;
    h << "// The program bitmaps, generated by " << kToolVersion
      << " with `make assets`; do not edit.\n#pragma once\n\n#include \"BMP/bmp.h\"\n"
         "#include \"GFX/gfx.h\"\n\n#include <cstdint>\n\n"
         "inline constexpr int BMP_RES_COUNT = "
      << kCount
      << ";\n"
         "inline constexpr int BMP_RES_MAP_COUNT = "
      << maps.size()
      << ";\n"
         "inline constexpr int BMP_RES_ATTR_COUNT = "
      << attrs.size()
      << ";\n"
         "extern const gfx_buf bmp_res_images[BMP_RES_COUNT];\n"
         "extern const std::uint16_t *const bmp_res_color_maps[BMP_RES_MAP_COUNT];\n"
         "extern const std::uint8_t bmp_res_map_size[BMP_RES_MAP_COUNT];\n"
         "extern const bmp_attr bmp_res_attrs[BMP_RES_ATTR_COUNT];\n"
         "extern const std::uint16_t bmp_res_attr_index[BMP_RES_COUNT];\n"
         "extern const std::uint8_t bmp_res_map_index[BMP_RES_COUNT];\n";
    write_file(out + "/bmp_res.h", h.str());
}

void write_notice(const Manifest &m, const std::vector<Built> &built, const std::string &path) {
    std::ostringstream n;
    n << "Program bitmaps (src/res/BMP_*.cpp), generated by " << kToolVersion
      << " from tools/bmpgen/bitmaps.manifest.\n\nSources:\n";
    for (const Source &s : m.sources)
        n << "  " << s.package << " " << s.version << " (npm), " << s.licence
          << (s.licence == "Apache-2.0" ? ", see Apache-2.0.txt" : ", see CC0-1.0.txt") << "\n";
    n << "  tools/bmpgen/art: chart symbols drawn for this project, CC0-1.0\n"
         "  bmpgen's own drawings (dots, exits, shields, patterns, pictures), CC0-1.0\n\n"
         "Icons taken from the packages are reduced to one-colour masks and painted on plates.\n\n"
         "id   licence     source\n";
    for (int i = 0; i < kCount; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%-4d %-11s ", i, built[i].licence.c_str());
        n << line << built[i].source << "\n";
    }
    write_file(path, n.str());
}

// ------------------------------------------------------------------------------------------
// Contact sheet: each id at three times its size on day, night, land and water colours, with its
// number; ids whose colours the map replaces at draw time get a mark under the number (light
// colours in red, colour scheme in blue).

void write_sheet(const Manifest &m, const std::vector<Built> &built, const std::string &path) {
    constexpr int kScale = 3, kGap = 6;
    const std::uint16_t backgrounds[4] = {7, 1, 22, 19};
    constexpr int kSheetWidth = 1500;
    struct Cell {
        int x, y, id;
    };
    std::vector<Cell> cells;
    int x = kGap, y = kGap, row_h = 0;
    for (int i = 0; i < kCount; ++i) {
        const int tile = std::max(built[i].img.w * kScale, 24) + 4;
        const int cw = 4 * tile, ch = 12 + built[i].img.h * kScale + 4;
        if (x + cw > kSheetWidth) {
            x = kGap;
            y += row_h + kGap;
            row_h = 0;
        }
        cells.push_back({x, y, i});
        x += cw + kGap;
        row_h = std::max(row_h, ch);
    }
    host::Image sheet(kSheetWidth, y + row_h + kGap);
    std::fill(sheet.pixels.begin(), sheet.pixels.end(), 0x808080u);
    const auto rgb = [](std::uint16_t pal) {
        std::uint32_t bbggrr = 0;
        gfx_palette_rgb(&bbggrr, pal);
        return (bbggrr & 0xFF) << 16 | (bbggrr & 0xFF00) | (bbggrr >> 16 & 0xFF);
    };
    const auto put = [&](int px, int py, std::uint32_t c) {
        if (px >= 0 && py >= 0 && px < sheet.width && py < sheet.height)
            sheet.at(px, py) = c;
    };
    for (const Cell &c : cells) {
        const Built &b = built[c.id];
        const std::string num = std::to_string(c.id);
        for (std::size_t k = 0; k < num.size(); ++k)
            for (int r = 0; r < 5; ++r)
                for (int bit = 0; bit < 3; ++bit)
                    if (kDigits[num[k] - '0'][r] >> (2 - bit) & 1)
                        for (int a = 0; a < 2; ++a)
                            for (int d = 0; d < 2; ++d)
                                put(c.x + static_cast<int>(k) * 8 + bit * 2 + d, c.y + r * 2 + a,
                                    0xFFFFFF);
        const int flags = m.rows[c.id].flags;
        if (flags & 3)
            for (int k = 0; k < 20; ++k)
                put(c.x + 30 + k, c.y + 4, 0xFF0000), put(c.x + 30 + k, c.y + 5, 0xFF0000);
        if (flags & 4)
            for (int k = 0; k < 20; ++k)
                put(c.x + 30 + k, c.y + 4, 0x0000FF), put(c.x + 30 + k, c.y + 5, 0x0000FF);
        const int tile = std::max(b.img.w * kScale, 24) + 4;
        for (int t = 0; t < 4; ++t) {
            const int tx = c.x + t * tile, ty = c.y + 12;
            for (int yy = 0; yy < b.img.h * kScale + 4; ++yy)
                for (int xx = 0; xx < tile - 2; ++xx)
                    put(tx + xx, ty + yy, rgb(backgrounds[t]));
            for (int yy = 0; yy < b.img.h; ++yy)
                for (int xx = 0; xx < b.img.w; ++xx) {
                    const std::uint16_t pal = b.cmap[b.img.at(xx, yy)];
                    if (pal == 0xFFFF)
                        continue;
                    for (int a = 0; a < kScale; ++a)
                        for (int d = 0; d < kScale; ++d)
                            put(tx + 2 + xx * kScale + d, ty + 2 + yy * kScale + a, rgb(pal));
                }
        }
    }
    std::string err;
    if (!host::write_png(path, sheet, &err))
        fail("contact sheet: " + err);
}

} // namespace bmpgen

using namespace bmpgen;

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "--icons") {
        try {
            return icons_main(argc, argv);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bmpgen: %s\n", e.what());
            return 1;
        }
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: bmpgen MANIFEST OUTDIR NOTICE [SHEET.png]\n");
        return 2;
    }
    try {
        const std::string manifest = argv[1];
        const Manifest m = read_manifest(manifest);
        const std::string tool_dir = fs::path(manifest).parent_path().string();
        check_names(m, tool_dir + "/../../src/TXT/res/txt_en.txt");
        g_tmp = (fs::temp_directory_path() / ("bmpgen." + std::to_string(getpid()))).string();
        fs::create_directories(g_tmp);
        std::vector<Built> built;
        for (const Row &r : m.rows)
            built.push_back(build(m, r, tool_dir));
        fs::remove_all(g_tmp);
        write_sources(m, built, argv[2]);
        write_notice(m, built, argv[3]);
        if (argc > 4) {
            fs::create_directories(fs::path(argv[4]).parent_path());
            write_sheet(m, built, argv[4]);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bmpgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
