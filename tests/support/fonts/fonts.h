// Small program fonts for tests, written from ASCII art in the font record layout: single-byte
// bitmap fonts, double-byte bitmap fonts and stroke fonts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::test {

// One bitmap glyph: rows of '#' (ink) and '.' (blank), all as wide as the glyph; as many rows as
// the cell. An empty list is a glyph of width 0.
using GlyphArt = std::vector<std::string>;

struct BitmapFontArt {
    std::uint16_t code_page = 1252;
    int cell = 5;
    int ascent = 4;
    int leading = 0;
    int spacing = 1;
    unsigned first = 'A';
    unsigned default_index = 0;
    std::vector<GlyphArt> glyphs; // from `first` on
};
std::vector<std::uint8_t> build_bitmap_font(const BitmapFontArt &art);

// A double-byte font: characters are single bytes (lead 0) or lead and trail bytes.
struct DoubleByteGlyph {
    unsigned lead; // 0 for a single byte
    unsigned trail;
    GlyphArt art;
};
struct DoubleByteFontArt {
    int cell = 5, ascent = 4, spacing = 1;
    std::vector<unsigned> lead_bytes;
    GlyphArt default_glyph;
    std::vector<DoubleByteGlyph> glyphs; // any order
};
std::vector<std::uint8_t> build_double_byte_font(const DoubleByteFontArt &art);

// A stroke glyph: pen-down paths of points (glyph units from the origin on the baseline, y down)
// and the advance.
struct StrokePath {
    std::vector<std::pair<int, int>> points;
};
struct StrokeGlyphArt {
    int width;
    std::vector<StrokePath> paths;
};
struct StrokeFontArt {
    int cell = 32, ascent = 25, spacing = 0;
    unsigned first = 'A';
    std::vector<StrokeGlyphArt> glyphs;
};
std::vector<std::uint8_t> build_stroke_font(const StrokeFontArt &art);

} // namespace tessel::test
