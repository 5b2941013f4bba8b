// The system font: DejaVu Sans Condensed (regular, and bold from weight 600), rendered by FreeType
// in one bit per pixel with hinting, so that every target depth gets the same pixels.
#pragma once

#include "gdi_internal.h"

#include <string_view>

namespace gwe::detail {

struct Glyph {
    int left = 0;  // from the pen position to the first column
    int top = 0;   // from the baseline up to the first row
    int width = 0; // columns
    int rows = 0;
    int advance = 0;
    std::vector<std::uint8_t> bits; // one byte per pixel, rows top-down, 1 = ink
};

// One face at one size.
struct FontSize {
    bool bold = false;
    int ppem = 0;
    int ascent = 0;
    int descent = 0;
    int avg_width = 0;
    int max_width = 0;
    int underline = 1; // rows below the baseline
    int height() const { return ascent + descent; }
};

// The font that a logical font asks for: lfHeight < 0 is the character height in pixels, > 0 the
// cell height (the largest size whose ascent plus descent fits), 0 the system font (-11).
const FontSize &font_for(const LOGFONTW &lf);
// The glyph of a character (a UTF-32 code point). The reference stays valid while the process runs.
const Glyph &glyph(const FontSize &f, char32_t c);
// The advance of each code unit of a UTF-16 text (the second unit of a pair gets 0).
std::vector<int> advances(const FontSize &f, std::u16string_view text);

} // namespace gwe::detail
