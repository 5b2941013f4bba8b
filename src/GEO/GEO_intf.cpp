// The position-format dispatchers: each looks its format up in the row table and runs the row's
// operation.

#include "GEO/geo_fmt.h"
#include "SYS/sys.h"
#include "UTL/utl.h"

#include <cstring>

namespace {

constexpr char kGeoIntfFile[] = "GEO/GEO_intf";

// The lookups compare one byte at the start of each row, so the format id must stay the first
// member. The rows share their functions, which tell the formats apart by the fmt argument.
constexpr geo_fmt_row kGeoIntfRows[] = {
    {GEO_FMT_DEG, geo_ll_grid_cnvt, geo_ll_props, geo_ll_grid_conv, geo_ll_setup, geo_fmt_position,
     geo_ll_widths},
    {GEO_FMT_DEG_MIN, geo_ll_grid_cnvt, geo_ll_props, geo_ll_grid_conv, geo_ll_setup,
     geo_fmt_position, geo_ll_widths},
    {GEO_FMT_DMS, geo_ll_grid_cnvt, geo_ll_props, geo_ll_grid_conv, geo_ll_setup, geo_fmt_position,
     geo_ll_widths},
};
constexpr std::size_t kRowCount = sizeof kGeoIntfRows / sizeof kGeoIntfRows[0];

} // namespace

// The caller's file and line go to the checked lookup, so a report can name the calling place and
// not this helper.
const geo_fmt_row &geo_fmt_row_get(std::uint8_t fmt, const char *file, int line) {
    return kGeoIntfRows[mth_tbl_rfind_chk(&fmt, 1, kGeoIntfRows, sizeof(geo_fmt_row), kRowCount,
                                          file, line)];
}

// The unchecked lookup gives a negative index for an id without a row, so a stored id can be
// tested here first.
bool geo_fmt_known(std::uint8_t fmt) {
    return mth_tbl_rfind(&fmt, 1, kGeoIntfRows, sizeof(geo_fmt_row), kRowCount, -1) >= 0;
}

void geo_pos_to_text(const utl_pos_sc *pos, char *text, std::uint8_t fmt) {
    const geo_fmt_row &row = geo_fmt_row_get(fmt, kGeoIntfFile, __LINE__);
    // In semicircles 0x40000000 is 90 degrees (2^31 is 180). A latitude beyond a pole skips the
    // grid step but is still formatted.
    if (pos->lat >= -0x40000000 && pos->lat <= 0x40000000) {
        row.grid_cnvt(pos, fmt);
    }
    row.fmt_text(pos, text, fmt);
}

void geo_cnvt_position(const utl_pos_sc *pos, char *lat_text, char *lon_text, std::uint8_t fmt) {
    char work[GEO_POS_TEXT_SIZE] = {};
    geo_pos_to_text(pos, work, fmt);
    std::uint8_t lat_w;
    std::uint8_t lon_w;
    geo_fmt_widths(&lat_w, &lon_w, fmt);
    // The text has no separator, so the widths alone mark the split: with a latitude width of 10,
    // the longitude starts at work[10].
    std::memcpy(lat_text, work, lat_w);
    lat_text[lat_w] = '\0';
    std::memcpy(lon_text, work + lat_w, lon_w);
    lon_text[lon_w] = '\0';
}

void geo_fmt_widths(std::uint8_t *lat_width, std::uint8_t *lon_width, std::uint8_t fmt) {
    geo_fmt_row_get(fmt, kGeoIntfFile, __LINE__).widths(lat_width, lon_width, fmt);
}

float geo_grid_conv(const utl_pos_rad *pos, std::uint8_t fmt) {
    return geo_fmt_row_get(fmt, kGeoIntfFile, __LINE__).grid_conv(pos, fmt);
}

std::uint32_t geo_fmt_get_props(std::uint8_t fmt) {
    return geo_fmt_row_get(fmt, kGeoIntfFile, __LINE__).props(fmt)->any_datum;
}

void geo_fmt_select(std::uint8_t fmt) {
    geo_fmt_row_get(fmt, kGeoIntfFile, __LINE__).setup(fmt);
}

void geo_fmt_init() {
    geo_fmt_select(sys_set_get().pos_fmt);
}
