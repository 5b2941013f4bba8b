// Program fonts: the 26 built-in fonts served by id, the choice of the nearest font for a code
// page, character height and style, and the walk from characters to glyphs that the text drawing
// uses.
//
// A font is a stored record (multi-byte values little-endian):
//   0 u16 default glyph index, 2 u8 kind (0 single-byte map, 1 double-byte map), 3 u8 flags
//   (bits 0-1 glyph format: 0 one-bit bitmaps, 1 strokes, 2/3 bitmaps that may be marked packed,
//   3 with a glyph palette; bits 6-7 packing of all glyphs), 4 u32 record size, 8 u32 character
//   map offset, 12 u32 glyph table offset, 16 u32 glyph data offset, 20 u16 code page, 22 u16 cell
//   height, 24 u16 ascent, 26 u16 internal leading, 28 i8 default spacing, 29 i8 style-3 weight,
//   30-31 unused, 32 u32 glyph palette offset.
#pragma once

#include <cstdint>

// The bytes of a font record; read through the accessors below.
struct fnt_rec;

inline constexpr int FNT_COUNT = 26;
inline constexpr std::uint16_t FNT_CP_SYMBOL = 0; // codes 0x8E-0xBE are unit glyphs
inline constexpr std::uint16_t FNT_CP_ANY = 9999; // valid in every code page
inline constexpr std::uint8_t FNT_STYLE_ANY = 0xFF;
inline constexpr int FNT_HEIGHT_ANY = -1;

// Glyph formats (flags bits 0-1).
enum : std::uint8_t {
    FNT_FMT_BITS = 0,
    FNT_FMT_STROKES = 1,
    FNT_FMT_PACKABLE = 2,
    FNT_FMT_PALETTE = 3,
};

// Stroke records: bits 0-6 x step, bits 8-14 y step (7-bit two's complement), bit 7 pen up,
// bit 15 last record of the glyph.
inline constexpr std::uint16_t FNT_STROKE_PEN_UP = 0x0080;
inline constexpr std::uint16_t FNT_STROKE_LAST = 0x8000;

inline const fnt_rec *fnt_from_bytes(const std::uint8_t *bytes) {
    return reinterpret_cast<const fnt_rec *>(bytes);
}
inline const std::uint8_t *fnt_bytes(const fnt_rec *f) {
    return reinterpret_cast<const std::uint8_t *>(f);
}

std::uint16_t fnt_code_page(const fnt_rec *f);
std::uint16_t fnt_cell_height(const fnt_rec *f); // the line height
std::uint16_t fnt_ascent(const fnt_rec *f);      // rows from the cell top to the baseline row
std::uint16_t fnt_leading(const fnt_rec *f);     // internal leading
std::int8_t fnt_spacing(const fnt_rec *f);       // default pixels between glyphs
std::int8_t fnt_weight(const fnt_rec *f);        // positive: the font may serve style 3
std::uint8_t fnt_format(const fnt_rec *f);       // glyph format
std::uint8_t fnt_pack_flags(const fnt_rec *f);   // bits 6-7 of the flags
std::uint32_t fnt_size(const fnt_rec *f);
// The glyph palette record of a format-3 font, else none.
const std::uint8_t *fnt_glyph_palette(const fnt_rec *f);
// Glyph count of a single-byte font (the pair count of a double-byte font).
unsigned fnt_glyph_count(const fnt_rec *f);

// The font of the current set. An id above 25 is a fatal assertion.
const fnt_rec *fnt_get(unsigned id);
// Id 0..25 of the font nearest to a code page (9999 any), character height (-1 any) and style
// (0..6, 0xFF any); see fnt_hndl.cpp for the cost.
unsigned fnt_find_nearest(std::uint16_t code_page, int height, std::uint8_t style);
// Style class 0..6 of a font id.
std::uint8_t fnt_style_class(unsigned id);
// Start-up hook of the graphics module: the fonts of set 0.
void fnt_init();

// One glyph of a text.
struct fnt_glyph {
    const std::uint8_t *data; // bitmap rows or stroke records; none for a glyph without data
    std::uint8_t width;       // advance in pixels (bitmap columns)
    bool packed;              // the glyph's entry marks its data packed
};

// The glyph of the next character at *text, moving *text past it. False at the end of the text
// (a NUL, or a lead byte whose trail byte is a NUL). Characters without a glyph give the default
// glyph.
bool fnt_next_glyph(const fnt_rec *f, const char **text, fnt_glyph *out);
// The glyph of a single-byte character code (c - first, else the default glyph).
fnt_glyph fnt_glyph_of(const fnt_rec *f, unsigned code);
