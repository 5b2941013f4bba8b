// Text utilities of the fields: values as short display texts (numbers with units, headings,
// bearing and distance), fonts and measuring for a style word, and one line of text drawn in a
// style. User-interface thread.
//
// Style word bits read here: 0-3 font size index, 0x10 the system font, 0x60 horizontal
// alignment (0 left, 0x40 centred, else right), 0x800 bold and 0x2000 underlined (system font),
// 0x1000 outlined (program fonts).
#pragma once

#include "UTL/utl.h"
#include "gwe/gdi.h"

#include <cstddef>
#include <cstdint>

struct fnt_rec;
struct gfx_ctx;

inline constexpr std::uint32_t CDP_STYLE_SIZE = 0x000F;
inline constexpr std::uint32_t CDP_STYLE_SYSFONT = 0x0010;
inline constexpr std::uint32_t CDP_STYLE_ALIGN = 0x0060;
inline constexpr std::uint32_t CDP_STYLE_CENTRE = 0x0040;
inline constexpr std::uint32_t CDP_STYLE_SHRINK = 0x0400;
inline constexpr std::uint32_t CDP_STYLE_BOLD = 0x0800;
inline constexpr std::uint32_t CDP_STYLE_OUTLINE = 0x1000;
inline constexpr std::uint32_t CDP_STYLE_UNDERLINE = 0x2000;

// Room the formatting functions need in the caller's buffer (the largest value that is not
// missing has 25 digits); longer texts are cut.
inline constexpr std::size_t CDP_TEXT_VALUE_MAX = 48;

// A value of a value kind (cdp_cnvt.h) in its display unit, followed by the unit text.
void cdp_format_number(char *buffer, float value, std::uint32_t style, std::uint16_t kind_word,
                       std::uint32_t max_decimals);
// A distance in the system font's form with at most 3 decimals.
void cdp_format_distance(float metres, char *buffer);
// A heading or bearing in radians: by the user's heading setting, or the long compass name.
void cdp_format_heading(float radians, char *buffer, bool by_setting);
// The bearing and the distance from one position to another ("-" and "--.-" with the distance
// unit when either position is missing); the buffer holds 2 x CDP_TEXT_VALUE_MAX bytes.
void cdp_format_coords(const utl_pos_sc *from, const utl_pos_sc *to, char *buffer);

// One slot of the field font table.
struct cdp_field_font {
    std::uint8_t def_row;
    const fnt_rec *font_a; // of the current text code page
    const fnt_rec *font_b; // code page 0
    std::uint8_t id_a, id_b;
    std::uint8_t dot_width;
    std::uint8_t widest_char; // codes 32..95
    std::uint8_t widest_digit;
};

// Builds the table for the current text code page (at settings load).
void cdp_font_table_init();
const cdp_field_font *cdp_font_style_rec(std::uint32_t style);
// Font A with a non-zero variant, else font B (none before cdp_font_table_init).
const fnt_rec *cdp_font_style_text(std::uint32_t style, std::uint8_t variant);
// Font A with the system-font bit, else font B.
const fnt_rec *cdp_font_style(std::uint32_t style);
int cdp_text_width(const fnt_rec *font, const char *text, std::uint32_t flags);
int cdp_text_width_style(const char *text, std::uint32_t style, std::uint8_t variant);
// The widest line of a text split at LF (+2 outlined); 0 for an empty text.
std::uint16_t cdp_text_max_line_width(const char *text, std::uint32_t style, std::uint8_t variant);
int cdp_font_line_height(std::uint32_t style, std::uint8_t variant);
int cdp_font_ascent(std::uint32_t style, std::uint8_t variant);
std::uint8_t cdp_font_max_char_width(const fnt_rec *font, std::uint8_t first, std::uint8_t last);
// A slot of the table by line height: mode bits 0-1 1 below and closest, 2 above and closest,
// otherwise not above and closest; bits 2-3 the weight filter (0 light, 4 heavy, 8/12 any).
std::uint8_t cdp_font_by_height(std::uint8_t mode, std::int32_t height);
std::uint32_t cdp_style_add_size(std::uint32_t style, std::int8_t delta);
// 2 left, 1 centred, 0 right.
std::uint8_t cdp_style_text_align(std::uint32_t style);
void cdp_style_logfont(std::uint32_t style, LOGFONTW *out);

// Draws one line into the box (x, y, width, height).
void cdp_draw_text(gfx_ctx *ctx, const char *text, std::uint32_t style, std::uint8_t variant,
                   std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height);
