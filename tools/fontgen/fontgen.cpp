// fontgen: builds the program fonts from the manifest (tools/fontgen/fonts.manifest) and writes
// each as a constexpr byte array in the font record layout into src/res/, plus a specimen PNG of
// every glyph at three times its size.
//
//   fontgen MANIFEST OUTDIR [SPECIMEN.png]
//
// Bitmap fonts come from FreeType (PCF strikes and TrueType outlines rendered with monochrome
// hinting); the stroke font from a Hershey font file. Characters that a source lacks are composed
// from others and listed in the file's header.

#include "fontgen.h"

#include "gen/gen.h"
#include "host/image.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fontgen::StrokeFont;
using tessel::gen::fail;
using tessel::gen::write_file;

constexpr const char *kToolVersion = "fontgen 1";
constexpr int kFontCount = 26;

// Unicode of the code page 1252 characters 0x80-0x9F (0 where the code page has none).
constexpr std::array<std::uint32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::uint32_t unicode_of(unsigned code) {
    if (code >= 0x80 && code < 0xA0)
        return kCp1252High[code - 0x80];
    if (code == 0x7F)
        return 0;
    return code;
}

// ------------------------------------------------------------------------------------------
// Manifest

struct FontSpec {
    int id = -1;
    int cell = 0, height = 0, cp = 0, first = 32, count = 224;
    std::string src, pkg, size, hershey;
    int top = 0, spacing = 0, bold = -1;
    bool trim = false, units = false;
    int blank_lo = -1, blank_hi = -1;
};

struct Manifest {
    std::string version;
    std::vector<FontSpec> fonts;
};

Manifest read_manifest(const std::string &path) {
    Manifest m;
    for (const auto &[n, line] : tessel::gen::read_data_lines(path)) {
        std::istringstream words(line);
        std::string w;
        words >> w;
        if (w == "manifest") {
            words >> m.version;
            continue;
        }
        FontSpec f;
        do {
            const auto eq = w.find('=');
            const std::string key = w.substr(0, eq);
            const std::string val = eq == std::string::npos ? "" : w.substr(eq + 1);
            auto num = [&] { return std::stoi(val); };
            if (key == "id")
                f.id = num();
            else if (key == "cell")
                f.cell = num();
            else if (key == "height")
                f.height = num();
            else if (key == "cp")
                f.cp = num();
            else if (key == "first")
                f.first = num();
            else if (key == "count")
                f.count = num();
            else if (key == "src")
                f.src = val;
            else if (key == "pkg")
                f.pkg = val;
            else if (key == "size")
                f.size = val;
            else if (key == "top")
                f.top = num();
            else if (key == "trim")
                f.trim = true;
            else if (key == "spacing")
                f.spacing = num();
            else if (key == "units")
                f.units = true;
            else if (key == "bold")
                f.bold = num();
            else if (key == "hershey")
                f.hershey = val;
            else if (key == "blank") {
                const auto dash = val.find('-');
                f.blank_lo = std::stoi(val.substr(0, dash));
                f.blank_hi = std::stoi(val.substr(dash + 1));
            } else
                fail("unknown manifest key " + key);
        } while (words >> w);
        if (f.id < 0 || f.id >= kFontCount || f.cell <= 0)
            fail("bad manifest line: " + line);
        m.fonts.push_back(f);
    }
    std::sort(m.fonts.begin(), m.fonts.end(),
              [](const FontSpec &a, const FontSpec &b) { return a.id < b.id; });
    if (static_cast<int>(m.fonts.size()) != kFontCount)
        fail("the manifest must describe 26 fonts");
    for (int i = 0; i < kFontCount; ++i)
        if (m.fonts[i].id != i)
            fail("font ids must be 0..25 once each");
    return m;
}

std::string package_version(const std::string &pkg) {
    if (pkg.empty())
        return "";
    const std::string cmd = "dpkg-query -W -f='${Version}' " + pkg + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p)
        return "unknown";
    char buf[128] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p.get());
    return n ? std::string(buf, n) : "unknown";
}

// ------------------------------------------------------------------------------------------
// Glyphs on a cell

// Ink of one glyph: `rows` x `w` pixels, 1 = ink.
struct Glyph {
    int w = 0;
    int rows = 0;
    std::vector<std::uint8_t> px;
    Glyph() = default;
    Glyph(int width, int r) : w(width), rows(r), px(static_cast<std::size_t>(width) * r, 0) {}
    std::uint8_t &at(int r, int c) { return px[static_cast<std::size_t>(r) * w + c]; }
    std::uint8_t at(int r, int c) const { return px[static_cast<std::size_t>(r) * w + c]; }
    bool ink() const { return std::find(px.begin(), px.end(), 1) != px.end(); }
};

// A rendered source glyph: ink box relative to the pen origin on the baseline.
struct Raw {
    int left = 0, top = 0; // columns right of the origin, rows above the baseline
    int w = 0, h = 0, adv = 0;
    std::vector<std::uint8_t> px;
    std::uint8_t at(int r, int c) const { return px[static_cast<std::size_t>(r) * w + c]; }
};

// Columns [c0, c1) of a glyph.
Glyph crop_cols(const Glyph &g, int c0, int c1) {
    Glyph out(std::max(c1 - c0, 0), g.rows);
    for (int r = 0; r < g.rows; ++r)
        for (int c = c0; c < c1; ++c)
            if (c >= 0 && c < g.w)
                out.at(r, c - c0) = g.at(r, c);
    return out;
}

// Cuts blank columns at both sides; a glyph without ink becomes `blank_w` blank columns.
Glyph trim_ink(const Glyph &g, int blank_w) {
    int c0 = g.w, c1 = 0;
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.w; ++c)
            if (g.at(r, c)) {
                c0 = std::min(c0, c);
                c1 = std::max(c1, c + 1);
            }
    if (c0 >= c1)
        return Glyph(blank_w, g.rows);
    return crop_cols(g, c0, c1);
}

// Centres a glyph in `w` columns (w at least its width).
Glyph pad_to(const Glyph &g, int w) {
    const int left = (w - g.w) / 2;
    Glyph out(w, g.rows);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.w; ++c)
            out.at(r, c + left) = g.at(r, c);
    return out;
}

class Source {
public:
    Source(FT_Library lib, const std::string &path, const std::string &size) {
        if (FT_New_Face(lib, path.c_str(), 0, &face_) != 0)
            fail("FreeType cannot open " + path);
        if (size != "fit") {
            const int px = std::stoi(size);
            if (FT_IS_SCALABLE(face_)) {
                FT_Set_Pixel_Sizes(face_, 0, px);
            } else {
                int best = 0;
                for (int i = 0; i < face_->num_fixed_sizes; ++i)
                    if (face_->available_sizes[i].height == px)
                        best = i;
                FT_Select_Size(face_, best);
            }
        }
    }
    ~Source() { FT_Done_Face(face_); }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    bool scalable() const { return FT_IS_SCALABLE(face_); }
    void set_pixels(int px) { FT_Set_Pixel_Sizes(face_, 0, px); }
    int ascent() const { return static_cast<int>(face_->size->metrics.ascender >> 6); }
    int descent() const { return static_cast<int>(-face_->size->metrics.descender >> 6); }
    bool has(std::uint32_t u) const { return u != 0 && FT_Get_Char_Index(face_, u) != 0; }

    Raw render(std::uint32_t u) const {
        Raw r;
        if (FT_Load_Char(face_, u, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
            fail("FreeType cannot render U+" + std::to_string(u));
        const FT_GlyphSlot s = face_->glyph;
        const FT_Bitmap &b = s->bitmap;
        r.left = s->bitmap_left;
        r.top = s->bitmap_top;
        r.w = static_cast<int>(b.width);
        r.h = static_cast<int>(b.rows);
        r.adv = static_cast<int>((s->advance.x + 32) >> 6);
        r.px.assign(static_cast<std::size_t>(r.w) * r.h, 0);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const std::uint8_t *row = b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch;
                const bool on = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] >> (7 - x % 8)) & 1
                                                                   : row[x] >= 128;
                r.px[static_cast<std::size_t>(y) * r.w + x] = on ? 1 : 0;
            }
        return r;
    }

private:
    FT_Face face_ = nullptr;
};

// A source glyph on a cell whose baseline row is `ascent` - 1: the advance box widened to the
// ink, or the ink alone.
Glyph place(const Raw &r, int cell, int ascent, int *clipped) {
    const int x0 = std::min(0, r.left), x1 = std::max(r.adv, r.left + r.w);
    Glyph g(std::max(x1 - x0, 0), cell);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            if (!r.at(y, x))
                continue;
            const int row = ascent - r.top + y;
            if (row < 0 || row >= cell) {
                ++*clipped;
                continue;
            }
            g.at(row, r.left + x - x0) = 1;
        }
    return g;
}

// ------------------------------------------------------------------------------------------
// Unit glyphs and small digits of the code-page-0 fonts

// Abbreviations drawn as one glyph at 0x8E-0xBE; "\xB0" is the degree sign.
const std::map<unsigned, std::string> kUnitTexts = {{0x8E, "\xB0"
                                                           "C"},
                                                    {0x8F, "hg"},
                                                    {0x90, "\xB0"
                                                           "E"},
                                                    {0x91, "\xB0"
                                                           "L"},
                                                    {0x92, "\xB0"
                                                           "R"},
                                                    {0x93, "\xB0"
                                                           "W"},
                                                    {0x94, "\xB0"
                                                           "G"},
                                                    {0x95, "\xB0"
                                                           "M"},
                                                    {0x96, "\xB0"
                                                           "T"},
                                                    {0x97, "\xB0"
                                                           "F"},
                                                    {0x98, "yd"},
                                                    {0x9A, "fa"},
                                                    {0x9B, "ft"},
                                                    {0x9C, "kft"},
                                                    {0x9D, "km"},
                                                    {0x9E, "mi"},
                                                    {0x9F, "m"},
                                                    {0xA0, "nm"},
                                                    {0xA2, "dB"},
                                                    {0xA3, "hz"},
                                                    {0xA4, "khz"},
                                                    {0xA5, "mhz"},
                                                    {0xA7, "v"},
                                                    {0xA8, "fpmd"},
                                                    {0xA9, "fpmu"},
                                                    {0xAA, "kph"},
                                                    {0xAB, "kt"},
                                                    {0xAC, "mph"},
                                                    {0xAD, "mpmd"},
                                                    {0xAE, "mpmu"},
                                                    {0xAF, "mb"},
                                                    {0xB0, "\xB0"},
                                                    {0xB1, "hPa"},
                                                    {0xB3, "/hr"},
                                                    {0xB4, ":1"},
                                                    {0xB5, "am"},
                                                    {0xB6, "lcl"},
                                                    {0xB7, "pm"},
                                                    {0xB8, "utc"},
                                                    {0xBC, "mpsd"},
                                                    {0xBD, "mpsu"},
                                                    {0xBE, "m:s"}};

// The small alphabet of the unit glyphs in cells below 16 rows: five rows each, '#' ink.
const std::map<char, std::vector<std::string>> kSmall = {
    {'a', {"...", "##.", "..#", "#.#", ".##"}},
    {'b', {"#..", "#..", "##.", "#.#", "##."}},
    {'c', {"...", ".##", "#..", "#..", ".##"}},
    {'d', {"..#", "..#", ".##", "#.#", ".##"}},
    {'e', {"...", ".#.", "###", "#..", ".##"}},
    {'f', {".##", "#..", "##.", "#..", "#.."}},
    {'g', {"...", ".##", "#.#", ".##", "##."}},
    {'h', {"#..", "#..", "##.", "#.#", "#.#"}},
    {'i', {".", "#", ".", "#", "#"}},
    {'k', {"#..", "#.#", "##.", "##.", "#.#"}},
    {'l', {"#", "#", "#", "#", "#"}},
    {'m', {".....", "##.#.", "#.#.#", "#.#.#", "#.#.#"}},
    {'n', {"...", "##.", "#.#", "#.#", "#.#"}},
    {'p', {"...", "##.", "#.#", "##.", "#.."}},
    {'r', {"..", ".#", "#.", "#.", "#."}},
    {'s', {"...", ".##", ".#.", "..#", "##."}},
    {'t', {"#..", "##.", "#..", "#..", ".#."}},
    {'u', {"...", "#.#", "#.#", "#.#", ".##"}},
    {'v', {"...", "#.#", "#.#", "#.#", ".#."}},
    {'w', {".....", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'y', {"...", "#.#", ".##", "..#", "##."}},
    {'z', {"...", "###", "..#", ".#.", "###"}},
    {'B', {"##.", "#.#", "##.", "#.#", "##."}},
    {'C', {".##", "#..", "#..", "#..", ".##"}},
    {'E', {"###", "#..", "##.", "#..", "###"}},
    {'F', {"###", "#..", "##.", "#..", "#.."}},
    {'G', {".##", "#..", "#.#", "#.#", ".##"}},
    {'L', {"#..", "#..", "#..", "#..", "###"}},
    {'M', {"#...#", "##.##", "#.#.#", "#...#", "#...#"}},
    {'P', {"##.", "#.#", "##.", "#..", "#.."}},
    {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
    {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
    {'W', {"#...#", "#...#", "#.#.#", "##.##", "#...#"}},
    {'0', {"###", "#.#", "#.#", "#.#", "###"}},
    {'1', {".#", "##", ".#", ".#", ".#"}},
    {'2', {"##.", "..#", ".#.", "#..", "###"}},
    {'3', {"##.", "..#", ".#.", "..#", "##."}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}},
    {'5', {"###", "#..", "##.", "..#", "##."}},
    {'6', {".##", "#..", "###", "#.#", "###"}},
    {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}},
    {'9', {"###", "#.#", "###", "..#", "##."}},
    {':', {".", "#", ".", "#", "."}},
    {'/', {"..#", "..#", ".#.", "#..", "#.."}},
    {'\xB0', {"###", "#.#", "###", "...", "..."}}};

// A line of small characters, one blank column between them; `base` is the baseline row.
Glyph small_line(const std::string &text, int cell, int base) {
    int w = 0;
    for (char ch : text) {
        const auto it = kSmall.find(ch);
        if (it == kSmall.end())
            fail(std::string("no small glyph for ") + ch);
        w += static_cast<int>(it->second[0].size()) + (w ? 1 : 0);
    }
    Glyph g(w, cell);
    int x = 0;
    for (char ch : text) {
        const auto &rows = kSmall.at(ch);
        for (int r = 0; r < 5; ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c)
                if (rows[r][c] == '#' && base - 4 + r >= 0)
                    g.at(base - 4 + r, x + static_cast<int>(c)) = 1;
        x += static_cast<int>(rows[0].size()) + 1;
    }
    return g;
}

// A line of the 4x6 font's glyphs (trimmed, one blank column between), baseline on row `base`.
Glyph tiny_line(const Source &tiny, const std::string &text, int cell, int base) {
    std::vector<Glyph> parts;
    int w = 0;
    for (char ch : text) {
        const Raw r = tiny.render(unicode_of(static_cast<unsigned char>(ch)));
        int clipped = 0;
        Glyph g = trim_ink(place(r, cell, base + 1, &clipped), 1);
        w += g.w + (parts.empty() ? 0 : 1);
        parts.push_back(std::move(g));
    }
    Glyph out(w, cell);
    int x = 0;
    for (const Glyph &g : parts) {
        for (int r = 0; r < cell; ++r)
            for (int c = 0; c < g.w; ++c)
                if (g.at(r, c))
                    out.at(r, x + c) = 1;
        x += g.w + 1;
    }
    return out;
}

// Two lines on one glyph: `top` above `bottom`, each centred on the wider one.
Glyph stack(const Glyph &top, int top_shift, const Glyph &bottom) {
    const int w = std::max(top.w, bottom.w);
    Glyph out(w, bottom.rows);
    const int tl = (w - top.w) / 2, bl = (w - bottom.w) / 2;
    for (int r = 0; r < bottom.rows; ++r) {
        for (int c = 0; c < bottom.w; ++c)
            if (bottom.at(r, c))
                out.at(r, c + bl) = 1;
        const int tr = r + top_shift;
        if (tr >= 0 && tr < top.rows)
            for (int c = 0; c < top.w; ++c)
                if (top.at(tr, c))
                    out.at(r, c + tl) = 1;
    }
    return out;
}

// The unit glyph of an abbreviation: from a 16-row cell the 4x6 font, three or more characters
// stacked in two lines; in smaller cells one line of the small alphabet.
Glyph unit_glyph(const Source &tiny, const std::string &text, int cell, int ascent) {
    const int base = ascent - 1;
    if (cell < 16)
        return small_line(text, cell, base);
    if (text.size() < 3)
        return tiny_line(tiny, text, cell, base);
    const std::size_t half = text.size() / 2;
    const Glyph top = tiny_line(tiny, text.substr(0, half), cell, base);
    const Glyph bottom = tiny_line(tiny, text.substr(half), cell, base);
    return stack(top, 6, bottom);
}

Glyph small_digit(const Source &tiny, int d, int cell, int ascent) {
    const std::string text(1, static_cast<char>('0' + d));
    return cell < 16 ? small_line(text, cell, ascent - 1) : tiny_line(tiny, text, cell, ascent - 1);
}

// The glyph drawn for codes that are no character: an empty box over the capital height.
Glyph missing_box(int cell, int ascent, int width) {
    const int w = std::max(width, 3);
    const int top = std::max(ascent - std::max((ascent * 3) / 4, 3), 0);
    Glyph g(w, cell);
    for (int r = top; r < ascent; ++r)
        for (int c = 0; c < w; ++c)
            if (r == top || r == ascent - 1 || c == 0 || c == w - 1)
                g.at(r, c) = 1;
    return g;
}

// ------------------------------------------------------------------------------------------
// Fonts

struct Built {
    FontSpec spec;
    int ascent = 0, leading = 0, default_index = 0, format = 0;
    std::vector<Glyph> glyphs;                       // bitmap fonts
    std::vector<std::vector<std::uint16_t>> strokes; // stroke font
    std::vector<int> widths;                         // stroke font advances
    std::vector<std::string> composed;
    int pixels = 0, clipped = 0;
};

// The largest pixel size of a scalable source at which the ink of every character fits the cell.
int fit_size(Source &src, const std::vector<std::uint32_t> &chars, int cell) {
    for (int px = cell; px > 4; --px) {
        src.set_pixels(px);
        int above = 0, below = 0;
        for (std::uint32_t u : chars) {
            if (!src.has(u))
                continue;
            const Raw r = src.render(u);
            if (r.h == 0)
                continue;
            above = std::max(above, r.top);
            below = std::max(below, r.h - r.top);
        }
        if (above + below <= cell)
            return px;
    }
    fail("no size fits the cell");
}

Built build_bitmap(const FontSpec &f, FT_Library lib, const Source &tiny) {
    Built b;
    b.spec = f;
    Source src(lib, f.src, f.size);
    std::vector<std::uint32_t> chars;
    for (int c = f.first; c < f.first + f.count; ++c)
        if (c >= 32 && !(f.units && c >= 0x80 && c <= 0xBE))
            chars.push_back(unicode_of(static_cast<unsigned>(c)));
    int ascent;
    if (f.size == "fit") {
        b.pixels = fit_size(src, chars, f.cell);
        int below = 0;
        for (std::uint32_t u : chars)
            if (src.has(u)) {
                const Raw r = src.render(u);
                if (r.h)
                    below = std::max(below, r.h - r.top);
            }
        ascent = f.cell - below;
    } else {
        b.pixels = std::stoi(f.size);
        ascent = src.ascent() + f.top;
        if (ascent + src.descent() != f.cell)
            fail("font " + std::to_string(f.id) +
                 ": source rows and top rows do not make the cell");
    }
    b.ascent = ascent;
    b.leading = std::max(0, ascent - f.height);

    const int space_w = std::max(2, src.render(' ').adv / 2);
    const Raw qm = src.render('0');
    const Glyph box = missing_box(f.cell, ascent, std::max(qm.adv - (f.trim ? 1 : 0), 3));
    for (int c = f.first; c < f.first + f.count; ++c) {
        const unsigned code = static_cast<unsigned>(c);
        Glyph g;
        if (f.blank_lo >= 0 && c >= f.blank_lo && c <= f.blank_hi) {
            g = Glyph(0, f.cell);
        } else if (f.units && code >= 0x80 && code <= 0x89) {
            g = small_digit(tiny, static_cast<int>(code - 0x80), f.cell, ascent);
        } else if (f.units && kUnitTexts.count(code)) {
            g = unit_glyph(tiny, kUnitTexts.at(code), f.cell, ascent);
        } else {
            const std::uint32_t u = unicode_of(code);
            if (u == 0) {
                g = box;
            } else if (!src.has(u)) {
                g = box;
                b.composed.push_back("0x" + [&] {
                    char h[8];
                    std::snprintf(h, sizeof h, "%02X", code);
                    return std::string(h);
                }() + " as an empty box (not in the source)");
            } else {
                g = place(src.render(u), f.cell, ascent, &b.clipped);
                if (f.trim)
                    g = trim_ink(g, space_w);
                else if (!g.ink() && g.w == 0)
                    g = Glyph(space_w, f.cell);
            }
        }
        b.glyphs.push_back(g);
    }
    // Digits share one width, so that changing numbers stay in place.
    int dw = 0;
    for (int d = '0'; d <= '9'; ++d)
        if (d >= f.first && d < f.first + f.count)
            dw = std::max(dw, b.glyphs[d - f.first].w);
    for (int d = '0'; d <= '9'; ++d)
        if (d >= f.first && d < f.first + f.count)
            b.glyphs[d - f.first] = pad_to(b.glyphs[d - f.first], dw);
    b.default_index = 0x7F - f.first; // the empty box
    return b;
}

Built build_bold(const FontSpec &f, const Built &from) {
    Built b;
    b.spec = f;
    b.ascent = from.ascent;
    b.leading = std::max(0, b.ascent - f.height);
    b.pixels = from.pixels;
    for (int c = f.first; c < f.first + f.count; ++c) {
        const Glyph &g = from.glyphs.at(static_cast<std::size_t>(c - from.spec.first));
        if (!g.ink()) {
            b.glyphs.push_back(g);
            continue;
        }
        Glyph o(g.w + 1, g.rows);
        for (int r = 0; r < g.rows; ++r)
            for (int x = 0; x < o.w; ++x)
                o.at(r, x) = (x < g.w && g.at(r, x)) || (x > 0 && g.at(r, x - 1));
        b.glyphs.push_back(o);
    }
    b.default_index = 0x7F - f.first;
    return b;
}

Built build_strokes(const FontSpec &f) {
    Built b;
    b.spec = f;
    b.format = 1;
    b.ascent = 25; // the baseline row: capitals reach 21 rows above it, accents 25
    b.leading = std::max(0, b.ascent - f.height);
    StrokeFont font = fontgen::stroke_font(f.hershey, f.first, f.count);
    b.strokes = std::move(font.records);
    b.widths = std::move(font.widths);
    b.composed = std::move(font.composed);
    b.default_index = font.default_index;
    return b;
}

// The record bytes of a built font.
std::vector<std::uint8_t> record(const Built &b) {
    const FontSpec &f = b.spec;
    std::vector<std::uint8_t> out(36, 0);
    auto put16 = [&](std::size_t at, unsigned v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::size_t map_at = 36, table_at = 40;
    const std::size_t n = static_cast<std::size_t>(f.count);
    const std::size_t data_at = table_at + 4 * n;
    out.resize(data_at, 0);
    std::vector<std::uint8_t> data;
    std::map<std::vector<std::uint8_t>, std::uint32_t> seen; // shared glyph data
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::uint8_t> bytes;
        int width;
        if (b.format == 1) {
            for (std::uint16_t r : b.strokes[i]) {
                bytes.push_back(static_cast<std::uint8_t>(r));
                bytes.push_back(static_cast<std::uint8_t>(r >> 8));
            }
            width = b.widths[i];
        } else {
            const Glyph &g = b.glyphs[i];
            width = g.w;
            const int stride = (g.w + 7) / 8;
            bytes.assign(static_cast<std::size_t>(stride) * g.rows, 0);
            for (int r = 0; r < g.rows; ++r)
                for (int c = 0; c < g.w; ++c)
                    if (g.at(r, c))
                        bytes[static_cast<std::size_t>(r) * stride + c / 8] |=
                            static_cast<std::uint8_t>(1u << (c % 8));
        }
        if (width > 255)
            fail("glyph too wide");
        std::uint32_t offset;
        const auto it = seen.find(bytes);
        if (it != seen.end()) {
            offset = it->second;
        } else {
            offset = static_cast<std::uint32_t>(data.size());
            seen.emplace(bytes, offset);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        if (b.format == 1 && data.size() % 2)
            data.push_back(0);
        const std::size_t e = table_at + 4 * i;
        put16(e, offset & 0xFFFF);
        out[e + 2] = static_cast<std::uint8_t>((offset >> 16) & 0x7F);
        out[e + 3] = static_cast<std::uint8_t>(width);
    }
    out.insert(out.end(), data.begin(), data.end());
    put16(0, static_cast<unsigned>(b.default_index));
    out[2] = 0;
    out[3] = static_cast<std::uint8_t>(b.format);
    put32(4, static_cast<std::uint32_t>(out.size()));
    put32(8, map_at);
    put32(12, table_at);
    put32(16, static_cast<std::uint32_t>(data_at));
    put16(20, static_cast<unsigned>(f.cp));
    put16(22, static_cast<unsigned>(f.cell));
    put16(24, static_cast<unsigned>(b.ascent));
    put16(26, static_cast<unsigned>(b.leading));
    out[28] = static_cast<std::uint8_t>(static_cast<std::int8_t>(f.spacing));
    out[29] = 0; // no font serves the heavy style 3
    put16(map_at, static_cast<unsigned>(f.count));
    out[map_at + 2] = static_cast<std::uint8_t>(f.first);
    out[map_at + 3] = static_cast<std::uint8_t>(b.default_index);
    return out;
}

std::string header_lines(const Built &b, const std::string &manifest_version,
                         const std::string &freetype) {
    const FontSpec &f = b.spec;
    std::ostringstream h;
    h << "// Font " << f.id << ", generated by " << kToolVersion
      << " from tools/fontgen/fonts.manifest (manifest " << manifest_version
      << ") with `make assets`; do not edit.\n";
    if (f.bold >= 0)
        h << "// Source: font " << f.bold << ", emboldened by one column.\n";
    else if (!f.hershey.empty())
        h << "// Source: " << f.hershey << " (" << f.pkg << " " << package_version(f.pkg)
          << "), as strokes.\n";
    else
        h << "// Source: " << f.src << " (" << f.pkg << " " << package_version(f.pkg) << ") at "
          << b.pixels << " pixels, " << freetype << ".\n";
    h << "// Code page " << f.cp << ", cell " << f.cell << ", ascent " << b.ascent << ", leading "
      << b.leading << ", " << f.count << " glyphs from " << f.first << ".\n";
    if (!b.composed.empty()) {
        h << "// Composed:";
        for (const std::string &c : b.composed)
            h << "\n//   " << c;
        h << "\n";
    }
    return h.str();
}

std::string array_text(const std::string &name, const std::vector<std::uint8_t> &bytes) {
    const std::string body = bytes.empty() ? "" : "\n" + tessel::gen::hex_bytes(bytes, "    ");
    return "extern constexpr std::uint8_t " + name + "[] = {" + body + "\n};\n";
}

// ------------------------------------------------------------------------------------------
// Specimen

void line_px(host::Image &img, int x0, int y0, int x1, int y1, int scale, std::uint32_t color) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int e = dx + dy;
    for (;;) {
        for (int a = 0; a < scale; ++a)
            for (int c = 0; c < scale; ++c) {
                const int X = x0 * scale + c, Y = y0 * scale + a;
                if (X >= 0 && Y >= 0 && X < img.width && Y < img.height)
                    img.at(X, Y) = color;
            }
        if (x0 == x1 && y0 == y1)
            break;
        const int e2 = 2 * e;
        if (e2 >= dy)
            e += dy, x0 += sx;
        if (e2 <= dx)
            e += dx, y0 += sy;
    }
}

void write_specimen(const std::string &path, const std::vector<Built> &fonts) {
    constexpr int kScale = 3, kPerLine = 32, kWidth = 560;
    int height = 0;
    for (const Built &b : fonts)
        height += ((b.spec.count + kPerLine - 1) / kPerLine) * (b.spec.cell + 2) + 6;
    host::Image img(kWidth * kScale, height * kScale);
    std::fill(img.pixels.begin(), img.pixels.end(), 0xFFFFFFu);
    int y = 0;
    for (const Built &b : fonts) {
        const FontSpec &f = b.spec;
        for (int i = 0; i < f.count; ++i) {
            if (i % kPerLine == 0 && i)
                y += f.cell + 2;
            const int x = 4 + (i % kPerLine) * (kWidth - 8) / kPerLine;
            // Cell background, so that blank and narrow glyphs show their extent.
            const int w = b.format == 1 ? b.widths[i] : b.glyphs[i].w;
            for (int r = 0; r < f.cell; ++r)
                for (int c = 0; c < w; ++c)
                    line_px(img, x + c, y + r, x + c, y + r, kScale, 0xE8E8F8);
            if (b.format == 1) {
                int px = 0, py = 0, bx = x, by = y + b.ascent - 1;
                for (std::uint16_t r : b.strokes[i]) {
                    const int dx = static_cast<std::int8_t>((r & 0x7F) << 1) >> 1;
                    const int dy = static_cast<std::int8_t>(((r >> 8) & 0x7F) << 1) >> 1;
                    if (!(r & 0x80))
                        line_px(img, bx + px, by + py, bx + px + dx, by + py + dy, kScale, 0);
                    px += dx, py += dy;
                }
                continue;
            }
            const Glyph &g = b.glyphs[i];
            for (int r = 0; r < g.rows; ++r)
                for (int c = 0; c < g.w; ++c)
                    if (g.at(r, c))
                        line_px(img, x + c, y + r, x + c, y + r, kScale, 0);
        }
        y += f.cell + 2 + 6;
    }
    std::string err;
    if (!host::write_png(path, img, &err))
        fail("specimen: " + err);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fontgen MANIFEST OUTDIR [SPECIMEN.png]\n");
        return 2;
    }
    try {
        const Manifest m = read_manifest(argv[1]);
        const std::string out = argv[2];
        FT_Library lib;
        if (FT_Init_FreeType(&lib) != 0)
            fail("FreeType does not start");
        FT_Int ma, mi, pa;
        FT_Library_Version(lib, &ma, &mi, &pa);
        const std::string freetype =
            "FreeType " + std::to_string(ma) + "." + std::to_string(mi) + "." + std::to_string(pa);
        std::vector<Built> built(kFontCount);
        {
            // The 4x6 glyphs of the unit abbreviations in larger cells.
            Source tiny(lib, "/usr/share/fonts/X11/misc/4x6.pcf.gz", "6");
            for (const FontSpec &f : m.fonts) {
                if (f.bold >= 0)
                    continue;
                built[f.id] = f.hershey.empty() ? build_bitmap(f, lib, tiny) : build_strokes(f);
            }
        }
        FT_Done_FreeType(lib);
        for (const FontSpec &f : m.fonts)
            if (f.bold >= 0)
                built[f.id] = build_bold(f, built.at(static_cast<std::size_t>(f.bold)));

        std::string table = "// Generated by " + std::string(kToolVersion) +
                            " with `make assets`; do not edit.\n#include \"res/fnt_res.h\"\n\n"
                            "const std::uint8_t *const fnt_res_table[FNT_RES_COUNT] = {\n";
        std::string decls;
        for (const Built &b : built) {
            char name[16];
            std::snprintf(name, sizeof name, "fnt_res_%02d", b.spec.id);
            write_file(out + "/" + name + ".cpp", header_lines(b, m.version, freetype) +
                                                      "\n#include \"res/fnt_res.h\"\n\n" +
                                                      array_text(name, record(b)));
            table += "    " + std::string(name) + ",\n";
            decls += "extern const std::uint8_t " + std::string(name) + "[];\n";
            if (b.clipped)
                std::fprintf(stderr, "font %d: %d ink pixels outside the cell\n", b.spec.id,
                             b.clipped);
        }
        table += "};\n";
        write_file(out + "/fnt_res.cpp", table);
        write_file(out + "/fnt_res.h",
                   "// The program fonts' records, generated by " + std::string(kToolVersion) +
                       " with `make assets`; do not edit.\n#pragma once\n\n#include <cstdint>\n\n"
                       "inline constexpr int FNT_RES_COUNT = 26;\n" +
                       decls + "extern const std::uint8_t *const fnt_res_table[FNT_RES_COUNT];\n");
        if (argc > 3)
            write_specimen(argv[3], built);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fontgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
