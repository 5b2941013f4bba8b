// Latitude and longitude as text: decimal degrees, degrees and decimal minutes, or degrees,
// minutes and decimal seconds, with a blank text for a missing position.

#include "GEO/geo_fmt.h"
#include "TSK/tsk.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kFmtLlFile[] = "GEO/geo_fmt_ll";

struct LlFormat {
    std::uint8_t id;
    const char *out;   // printf format of the whole text
    const char *blank; // the text of a missing position
    std::uint8_t lat_width;
    std::uint8_t lon_width;
};

// The degree sign is the code-page-1252 byte 0xB0.
constexpr LlFormat kFormats[] = {
    {GEO_FMT_DEG, "%c %08.5lf\xB0 %c%09.5lf\xB0 ", "_ __._____\xB0 ____._____\xB0 ", 12, 12},
    {GEO_FMT_DEG_MIN, "%c %02d\xB0 %06.3lf'%c%03d\xB0 %06.3lf'", "_ __\xB0 __.___'____\xB0 __.___'",
     13, 13},
    {GEO_FMT_DMS, "%c %02d\xB0 %02d'%04.1lf\"%c%03d\xB0 %02d'%04.1lf\"",
     "_ __\xB0 __'__._\"____\xB0 __'__._\"", 14, 14},
};

constexpr geo_fmt_props kProps = {GEO_DATUM_WGS84, 1, 0};

const LlFormat &format_of(std::uint8_t fmt) {
    for (const LlFormat &f : kFormats) {
        if (f.id == fmt) {
            return f;
        }
    }
    tsk_assert_fail(kFmtLlFile, __LINE__);
    return kFormats[GEO_FMT_DEG_MIN];
}

// Degrees of a semicircle value; the float rounding on the way shows in the last digits.
double degrees(std::uint32_t semi) {
    return static_cast<double>(static_cast<float>(semi * 8.381903171539307e-08));
}

} // namespace

std::uint8_t geo_ll_grid_cnvt(const utl_pos_sc *, std::uint8_t) {
    return 1;
}

const geo_fmt_props *geo_ll_props(std::uint8_t) {
    return &kProps;
}

float geo_ll_grid_conv(const utl_pos_rad *, std::uint8_t) {
    return 0.0f;
}

void geo_ll_setup(std::uint8_t) {}

void geo_ll_widths(std::uint8_t *lat_width, std::uint8_t *lon_width, std::uint8_t fmt) {
    const LlFormat &f = format_of(fmt);
    *lat_width = f.lat_width;
    *lon_width = f.lon_width;
}

void geo_fmt_position(const utl_pos_sc *pos, char *text, std::uint8_t fmt) {
    const LlFormat &f = format_of(fmt);
    char ns = pos->lat < 0 ? 'S' : 'N';
    char ew = pos->lon < 0 ? 'W' : 'E';
    // |-2^31| is taken as 0x7FFFFFFF.
    auto abs_semi = [](std::int32_t v) -> std::uint32_t {
        if (v == INT32_MIN) {
            return 0x7FFFFFFF;
        }
        return static_cast<std::uint32_t>(v < 0 ? -v : v);
    };
    std::uint32_t lat = abs_semi(pos->lat);
    std::uint32_t lon = abs_semi(pos->lon);
    if (lat >= 0x40000000) { // 90 degrees, or the missing value
        std::snprintf(text, GEO_POS_TEXT_SIZE, "%s", f.blank);
        return;
    }
    double la = degrees(lat);
    double lo = degrees(lon);
    switch (fmt) {
    case GEO_FMT_DEG:
        std::snprintf(text, GEO_POS_TEXT_SIZE, f.out, ns, la, ew, lo);
        break;
    case GEO_FMT_DEG_MIN: {
        la += 8.333333333333334e-06; // half of 0.001 minute
        lo += 8.333333333333334e-06;
        int la_d = static_cast<int>(la);
        int lo_d = static_cast<int>(lo);
        double la_m = std::trunc((la - la_d) * 60000.0) * 0.001;
        double lo_m = std::trunc((lo - lo_d) * 60000.0) * 0.001;
        std::snprintf(text, GEO_POS_TEXT_SIZE, f.out, ns, la_d, la_m, ew, lo_d, lo_m);
        break;
    }
    default: {
        la += 1.388888888888889e-05; // half of 0.1 second
        lo += 1.388888888888889e-05;
        int la_d = static_cast<int>(la);
        int lo_d = static_cast<int>(lo);
        double la_mf = (la - la_d) * 60.0;
        double lo_mf = (lo - lo_d) * 60.0;
        int la_m = static_cast<int>(la_mf);
        int lo_m = static_cast<int>(lo_mf);
        double la_s = std::trunc((la_mf - la_m) * 600.0) * 0.1;
        double lo_s = std::trunc((lo_mf - lo_m) * 600.0) * 0.1;
        std::snprintf(text, GEO_POS_TEXT_SIZE, f.out, ns, la_d, la_m, la_s, ew, lo_d, lo_m, lo_s);
        break;
    }
    }
}
