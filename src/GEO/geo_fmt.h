// Inside the geodesy module: the rows of the position-format table.
#pragma once

#include "GEO/geo.h"

#include <cstdint>

// Format record of a position format.
struct geo_fmt_props {
    std::uint32_t default_datum;
    std::uint32_t any_datum; // 1: the format works in any datum
    std::uint32_t reserved;
};

// One row: a format id and the operations of its format that this system uses.
struct geo_fmt_row {
    std::uint8_t id;
    std::uint8_t (*grid_cnvt)(const utl_pos_sc *pos, std::uint8_t fmt);
    const geo_fmt_props *(*props)(std::uint8_t fmt);
    float (*grid_conv)(const utl_pos_rad *pos, std::uint8_t fmt);
    void (*setup)(std::uint8_t fmt);
    void (*fmt_text)(const utl_pos_sc *pos, char *text, std::uint8_t fmt);
    void (*widths)(std::uint8_t *lat_width, std::uint8_t *lon_width, std::uint8_t fmt);
};

// The latitude and longitude operations shared by formats 0, 1 and 2.
std::uint8_t geo_ll_grid_cnvt(const utl_pos_sc *pos, std::uint8_t fmt);
const geo_fmt_props *geo_ll_props(std::uint8_t fmt);
float geo_ll_grid_conv(const utl_pos_rad *pos, std::uint8_t fmt);
void geo_ll_setup(std::uint8_t fmt);
void geo_ll_widths(std::uint8_t *lat_width, std::uint8_t *lon_width, std::uint8_t fmt);

// The row of a format id; an id without a row is a fatal assertion reported at the caller.
const geo_fmt_row &geo_fmt_row_get(std::uint8_t fmt, const char *file, int line);
