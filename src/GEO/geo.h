// Geodesy: the datum and ellipsoid tables, the geodesy settings record (tag 4444) with the datum
// in force, the datum shifts, and the latitude and longitude text formats.
#pragma once

#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Datums and ellipsoids

inline constexpr std::uint8_t GEO_DATUM_COUNT = 111;
inline constexpr std::uint8_t GEO_DATUM_WGS84 = 105;
inline constexpr std::uint8_t GEO_DATUM_USER = 107;
inline constexpr std::uint8_t GEO_ELLIPSOID_COUNT = 20;
inline constexpr std::uint8_t GEO_ELLIPSOID_WGS84 = 18;

struct geo_ellipsoid {
    float a;  // semi-major axis, metres
    float f;  // flattening
    float e2; // first eccentricity squared
};

// Translations are the shift from WGS 84 to the datum.
struct geo_datum {
    std::int32_t ellipsoid;
    std::int16_t dx;
    std::int16_t dy;
    std::int16_t dz;
};

extern const geo_ellipsoid geo_ellipsoid_tbl[GEO_ELLIPSOID_COUNT];
extern const geo_datum geo_datum_tbl[GEO_DATUM_COUNT];
extern const char *const geo_datum_names[GEO_DATUM_COUNT];

// The parameters of the user-defined datum (the first 24 bytes of the settings record).
struct geo_user_datum {
    double df; // flattening difference in units of 0.0001 (f = f WGS 84 - df x 0.0001)
    float da;  // semi-major-axis difference, metres (a = 6378137 - da)
    float dx;  // translation datum -> WGS 84, metres
    float dy;
    float dz;
};

// The settings record, tag 4444: the user datum, then the datum id in force at byte 24.
inline constexpr std::uint16_t GEO_SETTINGS_TAG = 4444;
inline constexpr std::size_t GEO_SETTINGS_SIZE = 32;

// At engine start-up: reads tag 4444, writing the default record when it is missing or unusable.
void geo_settings_load();
// Refreshes the record from the store.
void geo_settings_get();
std::uint8_t geo_datum_get();
void geo_user_datum_get(geo_user_datum *out);
// Stores a new datum in force, selects the position format and tells the receiver link.
void geo_datum_set(std::uint8_t datum, std::uint8_t pos_fmt);

// Shifts with the datum in force; in and out may be the same object.
void geo_datum_to_wgs84(const utl_pos_rad *in, utl_pos_rad *out);
void geo_wgs84_to_datum(const utl_pos_rad *in, utl_pos_rad *out);

// Conversion row 16: a semicircle position in the user's datum (direction 0: datum to WGS 84).
std::uint8_t geo_cnvt(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);

// ---------------------------------------------------------------------------------------------
// Position formats

inline constexpr std::uint8_t GEO_FMT_DEG = 0;     // decimal degrees
inline constexpr std::uint8_t GEO_FMT_DEG_MIN = 1; // degrees and decimal minutes
inline constexpr std::uint8_t GEO_FMT_DMS = 2;     // degrees, minutes and decimal seconds
// Large enough for the whole text of every format with its terminating NUL.
inline constexpr std::size_t GEO_POS_TEXT_SIZE = 32;

// Formats a position and splits the text into NUL-terminated latitude and longitude parts; each
// buffer holds at least the format's width + 1 characters.
void geo_cnvt_position(const utl_pos_sc *pos, char *lat_text, char *lon_text, std::uint8_t fmt);
// The whole text (latitude part immediately followed by the longitude part) into a buffer of
// GEO_POS_TEXT_SIZE characters.
void geo_pos_to_text(const utl_pos_sc *pos, char *text, std::uint8_t fmt);
void geo_fmt_position(const utl_pos_sc *pos, char *text, std::uint8_t fmt);
void geo_fmt_widths(std::uint8_t *lat_width, std::uint8_t *lon_width, std::uint8_t fmt);
// Convergence between grid north and true north at a position, radians.
float geo_grid_conv(const utl_pos_rad *pos, std::uint8_t fmt);
// The any-datum flag of the format.
std::uint32_t geo_fmt_get_props(std::uint8_t fmt);
void geo_fmt_select(std::uint8_t fmt);
// Stores the format's default datum and announces the change (system event 40).
void geo_fmt_set(std::uint8_t fmt);
// At power-up: selects the format stored in the system settings.
void geo_fmt_init();
// True for a format id that has a row (the check for stored settings).
bool geo_fmt_known(std::uint8_t fmt);
