// Program bitmaps: the 237 pictures (symbols of map features and waypoints, chart symbols, fill
// patterns and the pictures of the fields and the overlay) served by id, each with its colour map
// and, for most, an attribute record. Callers draw them with gfx_set_color_map and gfx_bitblt.
#pragma once

#include <cstdint>

struct gfx_buf;

inline constexpr int BMP_COUNT = 237;
inline constexpr std::uint16_t BMP_NONE = 0xFFFF;
inline constexpr std::uint16_t BMP_DEFAULT_SYMBOL = 148; // objects without a symbol of their own
inline constexpr std::uint16_t BMP_WAYPOINT = 85;        // stands in for an unknown symbol code

// Attribute record of a bitmap.
struct bmp_attr {
    std::uint16_t name; // text id of the symbol's name, 0xFFFF none
    std::uint16_t code; // external symbol code, 0xFFFF none
    std::uint8_t hot_x; // image column on the drawn position
    std::uint8_t hot_y; // image row on the drawn position
    std::uint8_t half;  // collision half-size
    std::uint8_t flags; // BMP_FLAG_*
};

inline constexpr std::uint8_t BMP_FLAG_LIGHT = 0x03;  // colours from the object's light colours
inline constexpr std::uint8_t BMP_FLAG_SCHEME = 0x04; // colours follow the map's colour scheme

// The image of an id in the current bitmap set. A bad id (or set) is reported and answered with
// a 1 x 1 transparent image.
const gfx_buf *bmp_get_by_set(unsigned id);
// The colour map of an id (value -> palette index, 0xFFFF transparent); none for a bad id.
const std::uint16_t *bmp_get_info(unsigned id);
// Entries of the colour map of an id (0 for a bad id).
unsigned bmp_color_map_size(unsigned id);
// The attribute record of an id; the default record (reported) for a bad id or one without.
const bmp_attr *bmp_get(unsigned id);
std::uint8_t bmp_get_flags(unsigned id);
std::uint16_t bmp_get_smbl_code(unsigned id);
// The lowest id with the symbol code, or BMP_NONE.
std::uint16_t bmp_find_smbl_code(std::uint16_t code);
// True when the id has an attribute record of its own.
bool bmp_has_attr(unsigned id);

// The bitmap set (0..3) selected with the system settings.
void bmp_set_set(unsigned set);
unsigned bmp_get_set();

// The module's hook, called by gfx_init.
void bmp_init();
