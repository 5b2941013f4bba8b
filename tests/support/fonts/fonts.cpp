// Test fonts in the font record layout, written field by field from the layout description.

#include "support/fonts/fonts.h"

#include <algorithm>
#include <stdexcept>

namespace tessel::test {
namespace {

// Stores the low byte first. The two bytes must already exist in b, since indexing does not grow
// the vector.
void put16(std::vector<std::uint8_t> &b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bitmap rows of a glyph: cell rows of (width + 7) / 8 bytes, pixel x at bit x % 8 of byte x / 8.
std::vector<std::uint8_t> bits_of(const GlyphArt &g, int cell) {
    // The first row sets the width. A shorter row below it makes at() throw, and extra characters
    // in a longer one are ignored. A glyph 10 wide takes 2 bytes a row, with pixel 9 in bit 1 of
    // the second byte.
    const int w = g.empty() ? 0 : static_cast<int>(g[0].size());
    const int stride = (w + 7) / 8;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * cell, 0);
    // A glyph without rows is allowed and gives width 0 and no bytes.
    if (!g.empty() && static_cast<int>(g.size()) != cell)
        throw std::invalid_argument("glyph rows must match the cell");
    for (int r = 0; r < static_cast<int>(g.size()); ++r)
        for (int x = 0; x < w; ++x)
            if (g[r].at(x) == '#')
                out[static_cast<std::size_t>(r) * stride + x / 8] |=
                    static_cast<std::uint8_t>(1u << (x % 8));
    return out;
}

int width_of(const GlyphArt &g) {
    return g.empty() ? 0 : static_cast<int>(g[0].size());
}

// Header, glyph table and glyph data around a character map of `map` bytes.
std::vector<std::uint8_t> assemble(std::uint8_t kind, std::uint8_t format, std::uint16_t cp,
                                   int cell, int ascent, int leading, int spacing,
                                   unsigned default_index, const std::vector<std::uint8_t> &map,
                                   const std::vector<std::vector<std::uint8_t>> &data,
                                   const std::vector<int> &widths) {
    // Room for the header is reserved first and filled last, when the positions and the total size
    // are known.
    std::vector<std::uint8_t> b(36, 0);
    const std::size_t map_at = b.size();
    b.insert(b.end(), map.begin(), map.end());
    // The glyph table starts on a multiple of 4. A 4-byte map at 36 puts the table at 40, and two
    // glyphs then put the data at 48.
    while (b.size() % 4)
        b.push_back(0);
    const std::size_t table_at = b.size();
    b.resize(table_at + 4 * data.size(), 0);
    const std::size_t data_at = b.size();
    std::size_t offset = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t e = table_at + 4 * i;
        // Offsets count from the start of the glyph data and take 23 bits, the top bit of the
        // third byte staying clear: 0x12345 is stored as 45 23 01. The fourth byte is the width,
        // so it must fit in 8 bits.
        put16(b, e, static_cast<unsigned>(offset & 0xFFFF));
        b[e + 2] = static_cast<std::uint8_t>((offset >> 16) & 0x7F);
        b[e + 3] = static_cast<std::uint8_t>(widths[i]);
        b.insert(b.end(), data[i].begin(), data[i].end());
        offset += data[i].size();
    }
    put16(b, 0, default_index);
    b[2] = kind;
    b[3] = format;
    put32(b, 4, static_cast<std::uint32_t>(b.size()));
    put32(b, 8, static_cast<std::uint32_t>(map_at));
    put32(b, 12, static_cast<std::uint32_t>(table_at));
    put32(b, 16, static_cast<std::uint32_t>(data_at));
    put16(b, 20, cp);
    put16(b, 22, static_cast<unsigned>(cell));
    put16(b, 24, static_cast<unsigned>(ascent));
    put16(b, 26, static_cast<unsigned>(leading));
    // Kept as a signed byte, so a spacing of -1 is stored as 0xFF.
    b[28] = static_cast<std::uint8_t>(static_cast<std::int8_t>(spacing));
    return b;
}

} // namespace

// The map holds only the glyph count, the first code and the default index, so glyphs must be
// listed in code order without gaps.
std::vector<std::uint8_t> build_bitmap_font(const BitmapFontArt &art) {
    std::vector<std::uint8_t> map(4);
    put16(map, 0, static_cast<unsigned>(art.glyphs.size()));
    map[2] = static_cast<std::uint8_t>(art.first);
    map[3] = static_cast<std::uint8_t>(art.default_index);
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<int> widths;
    for (const GlyphArt &g : art.glyphs) {
        data.push_back(bits_of(g, art.cell));
        widths.push_back(width_of(g));
    }
    return assemble(0, 0, art.code_page, art.cell, art.ascent, art.leading, art.spacing,
                    art.default_index, map, data, widths);
}

std::vector<std::uint8_t> build_double_byte_font(const DoubleByteFontArt &art) {
    std::vector<DoubleByteGlyph> glyphs = art.glyphs;
    // Sorting a copy by lead and then trail byte puts the pairs of one lead byte next to each
    // other, which the range starts below depend on.
    std::sort(glyphs.begin(), glyphs.end(), [](const auto &a, const auto &b) {
        return a.lead != b.lead ? a.lead < b.lead : a.trail < b.trail;
    });
    // The default glyph goes last in the glyph table.
    const unsigned default_index = static_cast<unsigned>(glyphs.size());
    // The range starts end at byte 547; from 548 on each glyph has two bytes, its trail byte and
    // its width.
    std::vector<std::uint8_t> map(548 + 2 * glyphs.size(), 0);
    put16(map, 0, default_index);
    map[2] = static_cast<std::uint8_t>(width_of(art.default_glyph));
    for (unsigned lead : art.lead_bytes)
        map[4 + lead / 8] |= static_cast<std::uint8_t>(1u << (lead % 8));
    // Range starts by lead byte: entry h is the first pair of lead byte h (entry 0 is unused).
    for (unsigned h = 0; h <= 256; ++h) {
        unsigned n = 0;
        while (n < glyphs.size() && glyphs[n].lead < h)
            ++n;
        put16(map, 34 + 2 * h, n);
    }
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<int> widths;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        map[548 + 2 * i] = static_cast<std::uint8_t>(glyphs[i].trail);
        map[548 + 2 * i + 1] = static_cast<std::uint8_t>(width_of(glyphs[i].art));
        data.push_back(bits_of(glyphs[i].art, art.cell));
        widths.push_back(width_of(glyphs[i].art));
    }
    // Added after the sorted glyphs, so its place in the table equals default_index. It has no
    // trail byte in the map; its width went into map[2].
    data.push_back(bits_of(art.default_glyph, art.cell));
    widths.push_back(width_of(art.default_glyph));
    return assemble(1, 0, 1252, art.cell, art.ascent, 0, art.spacing, default_index, map, data,
                    widths);
}

std::vector<std::uint8_t> build_stroke_font(const StrokeFontArt &art) {
    std::vector<std::uint8_t> map(4);
    put16(map, 0, static_cast<unsigned>(art.glyphs.size()));
    map[2] = static_cast<std::uint8_t>(art.first);
    map[3] = 0;
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<int> widths;
    for (const StrokeGlyphArt &g : art.glyphs) {
        std::vector<std::uint16_t> rec;
        // The pen starts each glyph at 0,0 and keeps its place from one path to the next, so a new
        // path's first point is also relative to the last point drawn.
        int x = 0, y = 0;
        for (const StrokePath &p : g.paths)
            for (std::size_t k = 0; k < p.points.size(); ++k) {
                const int dx = p.points[k].first - x, dy = p.points[k].second - y;
                // Each step is two signed 7-bit numbers, x in bits 0 to 6 and y in bits 8 to 14,
                // so a step must lie within -64 to 63. Bit 7 marks the first point of a path.
                // Points (2,3) and (2,1) give 0x0382 and 0x7E00.
                rec.push_back(static_cast<std::uint16_t>((dx & 0x7F) | (dy & 0x7F) << 8 |
                                                         (k == 0 ? 0x80 : 0)));
                x = p.points[k].first, y = p.points[k].second;
            }
        // A glyph without points still needs a record to carry the end mark, and back() needs one
        // to exist; it ends up as 0x8080.
        if (rec.empty())
            rec.push_back(0x80);
        // The top bit marks the glyph's last record, turning 0x7E00 from the example into 0xFE00.
        rec.back() |= 0x8000;
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t r : rec) {
            bytes.push_back(static_cast<std::uint8_t>(r));
            bytes.push_back(static_cast<std::uint8_t>(r >> 8));
        }
        data.push_back(bytes);
        widths.push_back(g.width);
    }
    return assemble(0, 1, 1252, art.cell, art.ascent, 0, art.spacing, 0, map, data, widths);
}

} // namespace tessel::test
