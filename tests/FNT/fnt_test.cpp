// The committed program fonts and the font module: the fonts' layout values and glyph data, the
// nearest font for the field rows, and the character walk of single- and double-byte maps.

#include "FNT/fnt.h"
#include "UTL/utl_le.h"

#include "support/device/device.h"
#include "support/fatal/fatal.h"
#include "support/fonts/fonts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FontFacts {
    std::uint16_t code_page, cell;
    unsigned first, count;
    std::uint8_t style_class;
};
// ids 0-6 code page 0, 7-14 1252, 15 the stroke font, 16-25 any code page.
constexpr FontFacts kFacts[FNT_COUNT] = {
    {0, 7, 32, 224, 1},     {0, 9, 32, 224, 1},     {0, 11, 32, 224, 1},    {0, 16, 32, 224, 1},
    {0, 18, 32, 224, 1},    {0, 24, 32, 224, 1},    {0, 27, 32, 224, 1},    {1252, 11, 32, 155, 2},
    {1252, 7, 32, 224, 1},  {1252, 9, 32, 224, 1},  {1252, 11, 28, 228, 1}, {1252, 16, 32, 224, 1},
    {1252, 18, 32, 224, 1}, {1252, 24, 32, 224, 1}, {1252, 27, 32, 224, 1}, {1252, 32, 32, 191, 5},
    {9999, 16, 32, 224, 1}, {9999, 16, 32, 224, 1}, {9999, 19, 32, 224, 1}, {9999, 19, 32, 224, 1},
    {9999, 19, 32, 224, 1}, {9999, 19, 32, 224, 1}, {9999, 19, 32, 224, 1}, {9999, 19, 32, 224, 1},
    {9999, 12, 32, 224, 1}, {9999, 12, 32, 224, 1},
};

unsigned first_code(const fnt_rec *f) {
    return fnt_bytes(f)[utl_le_u32(fnt_bytes(f) + 8) + 2];
}

bool has_ink(const fnt_rec *f, const fnt_glyph &g) {
    const int stride = (g.width + 7) / 8;
    for (int i = 0; i < stride * fnt_cell_height(f); ++i)
        if (g.data[i] != 0)
            return true;
    return false;
}

TEST(CommittedFonts, HoldTheirLayoutValues) {
    for (unsigned id = 0; id < FNT_COUNT; ++id) {
        SCOPED_TRACE("font " + std::to_string(id));
        const fnt_rec *f = fnt_get(id);
        const FontFacts &want = kFacts[id];
        EXPECT_EQ(fnt_code_page(f), want.code_page);
        EXPECT_EQ(fnt_cell_height(f), want.cell);
        EXPECT_EQ(first_code(f), want.first);
        EXPECT_EQ(fnt_glyph_count(f), want.count);
        EXPECT_EQ(fnt_style_class(id), want.style_class);
        EXPECT_EQ(fnt_format(f), id == 15 ? FNT_FMT_STROKES : FNT_FMT_BITS);
        EXPECT_EQ(fnt_bytes(f)[2], 0) << "single-byte map";
        EXPECT_EQ(fnt_weight(f), 0) << "no font serves style 3";
        EXPECT_LE(fnt_ascent(f), fnt_cell_height(f));
        EXPECT_LE(fnt_leading(f), fnt_ascent(f));
    }
}

// Every glyph's data lies in its record; bitmap ink stays inside the glyph's width; stroke
// glyphs end and stay within their cell.
TEST(CommittedFonts, GlyphDataStaysInsideCellAndAdvance) {
    for (unsigned id = 0; id < FNT_COUNT; ++id) {
        SCOPED_TRACE("font " + std::to_string(id));
        const fnt_rec *f = fnt_get(id);
        const unsigned first = first_code(f);
        for (unsigned c = first; c < first + fnt_glyph_count(f); ++c) {
            const fnt_glyph g = fnt_glyph_of(f, c);
            ASSERT_NE(g.data, nullptr) << "code " << c;
            EXPECT_FALSE(g.packed);
            if (fnt_format(f) == FNT_FMT_STROKES) {
                int x = 0, y = 0;
                const std::uint8_t *r = g.data;
                for (;; r += 2) {
                    ASSERT_LE(r + 2, fnt_bytes(f) + fnt_size(f)) << "unended glyph " << c;
                    const unsigned rec = utl_le_u16(r);
                    x += static_cast<std::int8_t>((rec & 0x7F) << 1) >> 1;
                    y += static_cast<std::int8_t>(((rec >> 8) & 0x7F) << 1) >> 1;
                    EXPECT_GE(y, -fnt_ascent(f)) << "code " << c;
                    EXPECT_LT(y, fnt_cell_height(f) - fnt_ascent(f) + 1) << "code " << c;
                    EXPECT_GE(x, -1) << "code " << c;
                    EXPECT_LE(x, g.width) << "code " << c;
                    if (rec & FNT_STROKE_LAST)
                        break;
                }
                continue;
            }
            const int stride = (g.width + 7) / 8;
            if (g.width % 8 == 0)
                continue;
            for (int row = 0; row < fnt_cell_height(f); ++row)
                EXPECT_EQ(g.data[row * stride + stride - 1] >> (g.width % 8), 0)
                    << "code " << c << " row " << row;
        }
    }
}

// Every code page 1252 character is drawn (undefined codes as the box), digits share a width,
// the unit glyphs and small digits of the code-page-0 fonts have ink, and font 10's lowest
// codes are empty.
TEST(CommittedFonts, CarryEveryCharacterAndUnitGlyph) {
    const std::string blank = " \xA0";
    for (unsigned id = 0; id < FNT_COUNT; ++id) {
        if (id == 15)
            continue;
        SCOPED_TRACE("font " + std::to_string(id));
        const fnt_rec *f = fnt_get(id);
        const unsigned last = id == 7 ? 186 : 255;
        for (unsigned c = 33; c <= last; ++c) {
            if (blank.find(static_cast<char>(c)) != std::string::npos || c == 0xAD)
                continue;
            const fnt_glyph g = fnt_glyph_of(f, c);
            EXPECT_GT(g.width, 0) << "code " << c;
            EXPECT_TRUE(has_ink(f, g)) << "code " << c;
        }
        const int digit = fnt_glyph_of(f, '0').width;
        for (unsigned c = '1'; c <= '9'; ++c)
            EXPECT_EQ(fnt_glyph_of(f, c).width, digit);
        if (id <= 6) {
            for (unsigned c = 0x80; c <= 0x89; ++c)
                EXPECT_LT(fnt_glyph_of(f, c).width, digit + 2) << "small digit " << c;
        }
    }
    for (unsigned c = 0x1C; c <= 0x1F; ++c)
        EXPECT_EQ(fnt_glyph_of(fnt_get(10), c).width, 0);
}

// The field rows of the field framework (heights 5, 7, 9, 12, 14, 18, 25) find fonts 0-6 in
// code page 0 and fonts 8-14 in code page 1252.
TEST(FindNearest, GivesEachFieldRowItsFont) {
    const int heights[7] = {5, 7, 9, 12, 14, 18, 25};
    for (unsigned row = 0; row < 7; ++row) {
        EXPECT_EQ(fnt_find_nearest(0, heights[row], 1), row) << "height " << heights[row];
        EXPECT_EQ(fnt_find_nearest(1252, heights[row], 1), row + 8) << "height " << heights[row];
    }
}

TEST(FindNearest, WeighsCodePageHeightAndStyle) {
    // The code page outweighs everything else; ties go to the lower id.
    EXPECT_EQ(fnt_find_nearest(1252, 14, 1), 12u);
    EXPECT_EQ(fnt_find_nearest(1252, -1, 0xFF), 7u);
    // Any code page: fonts of code page 0 cost one, so the first other font wins.
    EXPECT_EQ(fnt_find_nearest(9999, -1, 0xFF), 7u);
    // The heavier style prefers font 7 at its height.
    EXPECT_EQ(fnt_find_nearest(1252, 9, 2), 7u);
    // Style 3 finds no font of its class: the nearest ignoring the style.
    EXPECT_EQ(fnt_find_nearest(1252, 9, 3), fnt_find_nearest(1252, 9, 0xFF));
    EXPECT_LT(fnt_find_nearest(0xFFFF, 1000, 200), static_cast<unsigned>(FNT_COUNT));
}

TEST(FontIds, AboveTheLastAreAFatalAssertion) {
    tessel::test::Device device;
    EXPECT_EQ(tessel::test::fatal_assertion_file([] { fnt_get(26); }), "FNT/fnt_hndl");
}

TEST(CharacterMaps, WalkSingleAndDoubleByteTexts) {
    using namespace tessel::test;
    const GlyphArt a = {"#.", "##"}, b = {"###", "#.#"}, dflt = {"#", "#"};
    DoubleByteFontArt art;
    art.cell = 2;
    art.ascent = 2;
    art.lead_bytes = {0x81};
    art.default_glyph = dflt;
    art.glyphs = {{0, 'A', a}, {0x81, 0x40, b}, {0x81, 0x42, a}};
    const auto bytes = build_double_byte_font(art);
    const fnt_rec *f = fnt_from_bytes(bytes.data());
    struct Case {
        const char *text;
        std::vector<int> widths;
    } cases[] = {
        {"A", {2}},
        {"\x81\x40"
         "A",
         {3, 2}},
        {"\x81\x42", {2}},
        {"\x81\x41"
         "B",
         {1, 1}},       // no such pair, no such single byte: default glyphs
        {"A\x81", {2}}, // a lead byte before the NUL ends the text
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        const char *p = c.text;
        fnt_glyph g;
        while (fnt_next_glyph(f, &p, &g))
            got.push_back(g.width);
        EXPECT_EQ(got, c.widths) << c.text;
    }
}

} // namespace
