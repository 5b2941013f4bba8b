// Display units: in which unit a measured value is shown, and its conversion into that unit.
//
// A value kind word (16 bits) describes the value: bits 0-5 the kind 0..52, bits 11-12 the unit
// size (CDP_UNIT_*). A kind either has a fixed unit or follows one of the user's unit settings
// (bytes 0..8 of sys_settings). Values are floats in base units (metres, metres per second,
// radians, ...); every value from 9.9e24 up, NaN and infinity count as missing.
#pragma once

#include "SYS/sys.h"

#include <cstdint>

// Unit size bits of the kind word.
inline constexpr std::uint16_t CDP_UNIT_BY_VALUE = 0x0000;
inline constexpr std::uint16_t CDP_UNIT_BASE = 0x0800;
inline constexpr std::uint16_t CDP_UNIT_LARGER = 0x1000;
inline constexpr std::uint16_t CDP_UNIT_SMALLER = 0x1800;
inline constexpr std::uint16_t CDP_UNIT_SIZE_MASK = 0x1800;

// Kinds the program's fields show.
enum : std::uint16_t {
    CDP_KIND_ELEVATION = 0,
    CDP_KIND_DISTANCE = 3,
    CDP_KIND_DISTANCE_TO_POINT = 4,
    CDP_KIND_ACCURACY = 5,
    CDP_KIND_DEPTH = 6,
    CDP_KIND_SPEED = 22,
    CDP_KIND_VSPEED = 25,
};

inline constexpr std::uint8_t CDP_UNIT_NONE = 41;   // unit row "no unit"
inline constexpr float CDP_VALUE_MISSING = 9.9e24f; // what the fields write for a missing value

// True for a missing value: 9.9e24 and above, NaN, either infinity.
bool cdp_value_missing(float value);

struct cdp_cnvt_unit {
    std::uint8_t cnvt_id; // row of the conversion table (UTL/utl.h)
    float larger_above;   // base units
    float smaller_below;  // base units
    std::uint8_t larger;  // unit row, CDP_UNIT_NONE for none
    std::uint8_t smaller; // unit row, CDP_UNIT_NONE for none
    const char *text_cp0; // in the code-page-0 program fonts: a unit glyph or a plain text
    const char *text;     // in every other font: the plain abbreviation (0xB0 the degree sign)
};
inline constexpr unsigned CDP_UNIT_ROWS = 52;

std::uint8_t cdp_cnvt_pick_unit(float value, std::uint16_t kind_word);
// Direction 1 (UTL_TO_DISPLAY): base value into the unit picked for it. Direction 0: a value in
// the kind's unit (no value-based step) back into base units. Missing values and kinds without
// a unit come back unchanged.
float cdp_cnvt_value(float value, std::uint16_t kind_word, std::uint8_t direction);
// The unit record of a row; a row past the table is a fatal assertion.
const cdp_cnvt_unit *cdp_cnvt_get_unit(std::uint8_t row);
// The unit's text for the font the style selects (cdp_font_style): the code-page-0 form when
// that font's code page is 0. "" for no unit.
const char *cdp_cnvt_unit_text(std::uint8_t row, std::uint32_t style);
const char *cdp_cnvt_unit_label(float value, std::uint32_t style, std::uint16_t kind_word);
bool cdp_cnvt_kind_uses_magnitude(std::uint16_t kind_word);
// The widest unit text the kind can show in the style's font, in pixels; 0 without a unit.
std::uint16_t cdp_cnvt_max_unit_width(std::uint32_t style, std::uint16_t kind_word);
