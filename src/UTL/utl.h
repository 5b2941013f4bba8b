// Utilities: the unit conversion table, dates and times, positions and headings, magnetic
// variation, fixed-point and vector mathematics. The bottom of the engine: this module reaches
// the task layer and the settings only through the hooks below, which those modules register
// at program start-up.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Basic types

// Signed 32-bit angle, 2^31 = half a turn. Semicircle latitudes and longitudes are binary angles.
using mth_binary_angle = std::int32_t;
// Signed 32-bit fraction, 2^31 = 1.0.
using mth_q31 = std::int32_t;

// Seconds since 1989-12-31 00:00 (UTC unless a caller says local).
using utl_time = std::uint32_t;
// Marks a time that could not be had (a clock or receiver value out of range).
inline constexpr utl_time UTL_TIME_MISSING = 0x7FFFFFFF;

struct utl_date {
    std::uint8_t month; // 1-12
    std::uint8_t day;   // 1-31
    std::uint16_t year; // full year
};

struct utl_hms {
    std::int16_t hours;
    std::uint8_t minutes;
    std::uint8_t seconds;
};

struct utl_gps_wk {
    std::int32_t week;
    std::uint32_t second; // of the week, 0-604799
};

// Position in semicircles, WGS 84 unless a caller says otherwise.
struct utl_pos_sc {
    mth_binary_angle lat;
    mth_binary_angle lon;
};
// 0x7FFFFFFF in either coordinate marks a missing position.
inline constexpr std::int32_t UTL_POS_MISSING = 0x7FFFFFFF;

// Position in radians.
struct utl_pos_rad {
    double lat;
    double lon;
};
struct utl_pos_radf {
    float lat;
    float lon;
};

// A measured value (distance, speed, ...) that is missing; readers treat 9.9e24 and above alike.
inline constexpr float UTL_MISSING_FLOAT = 1e25f;

// ---------------------------------------------------------------------------------------------
// Unit conversion table

// Direction of a conversion: to the internal unit or to the display unit.
inline constexpr std::uint8_t UTL_TO_INTERNAL = 0;
inline constexpr std::uint8_t UTL_TO_DISPLAY = 1;

// Conversion ids referred to by name in the engine (the table has 72 rows, 0-71).
enum utl_cnvt_id : std::uint8_t {
    UTL_CNVT_DEG = 0,
    UTL_CNVT_FATHOMS = 6,
    UTL_CNVT_FEET = 7,
    UTL_CNVT_KFEET = 8,
    UTL_CNVT_KM = 9,
    UTL_CNVT_MILES = 10,
    UTL_CNVT_METRES = 11,
    UTL_CNVT_NM = 12,
    UTL_CNVT_DATUM = 16,
    UTL_CNVT_HDG_TRUE = 17,
    UTL_CNVT_HDG_MAG = 18,
    UTL_CNVT_HDG_GRID = 19,
    UTL_CNVT_POS = 23,
    UTL_CNVT_POS_F = 24,
    UTL_CNVT_INHG = 26,
    UTL_CNVT_MBAR = 27,
    UTL_CNVT_FPM_UP = 30,
    UTL_CNVT_KPH = 31,
    UTL_CNVT_MPH = 33,
    UTL_CNVT_MPM_UP = 35,
    UTL_CNVT_CELSIUS = 37,
    UTL_CNVT_FAHRENHEIT = 38,
    UTL_CNVT_UTC = 39,
    UTL_CNVT_LOCAL = 40,
    UTL_CNVT_TIME_OF_DAY = 41,
    UTL_CNVT_DURATION = 42,
    UTL_CNVT_DATE = 43,
    UTL_CNVT_GPS_WEEK10 = 44,
    UTL_CNVT_GPS_WEEK = 45,
    UTL_CNVT_ANG_F = 46,
    UTL_CNVT_ANG_TO_RAD = 47,
    UTL_CNVT_ANG_TO_SEMI = 48,
    UTL_CNVT_CARDINAL = 51,
    UTL_CNVT_MILS = 52,
    UTL_CNVT_HDG_USER = 57,
    UTL_CNVT_YARDS = 58,
    UTL_CNVT_TZ = 67,
    UTL_CNVT_NM_METRIC = 70,
    UTL_CNVT_UNIX = 71,
};
inline constexpr std::size_t UTL_CNVT_COUNT = 72;

// A row operation: (destination, source, its own conversion id, direction) -> 1 on success.
// Destination and source may be the same object.
using utl_cnvt_fn = std::uint8_t (*)(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);

struct utl_cnvt_row {
    utl_cnvt_fn op;
    float factor;        // factor rows: internal = display x factor
    std::uint32_t extra; // copy rows: bytes copied; angle rows: display value of a full turn
};

extern const utl_cnvt_row utl_cnvt_tbl[UTL_CNVT_COUNT];

// Runs row `id` of the table.
inline std::uint8_t utl_cnvt_run(std::uint8_t id, void *dst, const void *src, std::uint8_t dir) {
    return utl_cnvt_tbl[id].op(dst, src, id, dir);
}

std::uint8_t utl_cnvt(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnvt_dbl(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnvt_copy(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnvt_angle(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_temp(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);

// Display rounding of a distance already in the unit of `id` (feet, metres, yards, km, miles,
// nautical miles). Writes the number of decimals to show when `decimals` is given.
float utl_cnvt_round(float value, std::uint8_t id, std::uint8_t *decimals);

// The rows whose operation reads the settings record, the receiver or the datum (16, 18, 19,
// 40, 57, 67) run the operation that the module owning it registered here; running such a row
// before its operation is registered is a fatal assertion. Any thread may run rows meanwhile.
void utl_cnvt_set_op(std::uint8_t id, utl_cnvt_fn op);

// ---------------------------------------------------------------------------------------------
// Dates and times (rows 39-45, 67, 71)

std::uint8_t utl_cnv_hms(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_date(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_gps_week(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_unix_time(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);

// Seconds since a tick count taken earlier.
float utl_elapsed_sec(std::uint32_t start_tick);
// a - b folded into -512..512 (differences of 10-bit GPS weeks).
std::int32_t utl_diff_mod1024(std::int32_t a, std::int32_t b);

// The general Gregorian calendar; day 1 is 0001-01-01.
std::uint32_t utl_cal_date_to_days(const utl_date *date);
std::uint8_t utl_cal_days_to_date(std::uint32_t days, utl_date *out); // returns the month
std::uint16_t utl_cal_day_of_year(const utl_date *date);
std::uint8_t utl_cal_day_of_week(const utl_date *date); // 1 Sunday ... 7 Saturday
std::uint8_t utl_cal_days_in_month(const utl_date *date);
std::uint16_t utl_cal_days_in_year(const utl_date *date);
std::uint8_t utl_cal_week_of_month(const utl_date *date);
std::uint8_t utl_cal_week_of_year(const utl_date *date);
std::uint8_t utl_cal_weeks_in_month(const utl_date *date);
std::uint8_t utl_cal_weeks_in_year(const utl_date *date);

// ---------------------------------------------------------------------------------------------
// Positions, angles, headings and magnetic variation (rows 17-19, 23, 24, 46-48, 57)

std::uint8_t utl_semi_to_rad(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_semi_to_rad_f(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_ang_semi_to_rad_f(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_ang_semi_to_rad(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);

// Magnetic variation at a position, radians, positive east.
float utl_mag_var(const utl_pos_radf *pos);
// The heading minus the variation at the position, wrapped into (-pi, pi].
float utl_mag_var_rel(const float *heading, const utl_pos_radf *pos);

// Flat-earth course and distance between semicircle positions, in fixed point.
mth_binary_angle utl_sc_course(const utl_pos_sc *from, const utl_pos_sc *to);
float utl_sc_bearing(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                     const mth_q31 *half_sine);
std::uint32_t utl_sc_dist(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                          const mth_q31 *half_sine);
// The square of that distance before its root (mth_isqrt64 of it is utl_sc_dist).
std::uint64_t utl_sc_dist_sq(const utl_pos_sc *from, const utl_pos_sc *to, const mth_q31 *scale,
                             const mth_q31 *half_sine);
// The cosine scale (and half sine when asked for) of a reference latitude.
void utl_sc_lat_scale(mth_binary_angle lat, mth_q31 *scale, mth_q31 *half_sine);
// Half-sizes of a search box of the given radius (semicircles of latitude).
void utl_sc_radius_extent(std::uint32_t radius, const mth_q31 *scale, std::int32_t *lat_extent,
                          std::int32_t *lon_extent);
// a - b of two semicircle values (coordinates or binary angles) the short way round: the 32-bit
// difference read as signed, so that values on both sides of the wrap (the date line, north) are
// near each other.
inline constexpr std::int32_t utl_sc_diff(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
// The size of that difference, 0 to 0x80000000 (half the circle).
inline constexpr std::uint32_t utl_sc_adiff(std::int32_t a, std::int32_t b) {
    const std::int32_t d = utl_sc_diff(a, b);
    return d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
}

// Unit 3-vectors of positions, and the normal of the plane through two of them.
void utl_vec_from_ll(const utl_pos_radf *pos, float out[3]);
void utl_vec_from_ll_d(const utl_pos_rad *pos, double out[3]);
void utl_vec_to_ll(const float v[3], utl_pos_radf *out);
void utl_vec_to_ll_d(const double v[3], utl_pos_rad *out);
void utl_vec_plane_nrml(const float a[3], const float b[3], float out[3]);
void utl_vec_plane_nrml_d(const double a[3], const double b[3], double out[3]);

// ---------------------------------------------------------------------------------------------
// Fixed-point and vector mathematics

mth_q31 mth_sc_sin(mth_binary_angle a);
mth_q31 mth_sc_cos(mth_binary_angle a);
// Angle of the vector (x, y) counter-clockwise from the x axis.
mth_binary_angle mth_sc_atan2(std::int32_t x, std::int32_t y);
// Arctangent of a ratio 0 to 0x7FFFFFFF (Q31), 0 to 0x20000000.
mth_binary_angle mth_sc_atan_q31(mth_q31 t);
mth_q31 mth_q31_mul(mth_q31 a, mth_q31 b);
// a / b as Q31; saturates when |a| >= |b|.
mth_q31 mth_q31_div(std::int32_t a, std::int32_t b);
// Rounded sqrt((a x scale)^2 + b^2); a scale of 0x80000000 means no scaling.
std::uint32_t mth_q31_hypot(std::int32_t a, std::int32_t b, mth_q31 scale);
// The square under that root, unrounded: ordering by it orders by the rounded root too.
std::uint64_t mth_q31_hypot_sq(std::int32_t a, std::int32_t b, mth_q31 scale);
std::uint32_t mth_isqrt64(std::uint32_t low, std::uint32_t high);
// Callers pass values below 4294901761, whose rounded root still fits 16 bits.
std::uint16_t mth_isqrt32(std::uint32_t v);
// Low 32 bits of the 64-bit product a x b shifted right arithmetically by n (low 8 bits used).
std::int32_t mth_mul_shr(std::int32_t a, std::int32_t b, std::uint32_t n);
// Q15 sine and cosine of a 16-bit angle (65536 = a full turn).
std::int16_t mth_sin16(std::uint16_t a);
std::int16_t mth_cos16(std::uint16_t a);

void mth_vec3d_add(const double a[3], const double b[3], double out[3]);
void mth_vec3f_add(const float a[3], const float b[3], float out[3]);
void mth_vec3d_scale(const double v[3], const double *s, double out[3]);
void mth_vec3f_scale(const float v[3], const float *s, float out[3]);
double mth_vec3d_dot(const double a[3], const double b[3]);
float mth_vec3f_dot(const float a[3], const float b[3]);
float mth_vecf_dot_n(int n, const float *a, const float *b);
void mth_vec3d_cross(const double a[3], const double b[3], double out[3]);
void mth_vec3f_cross(const float a[3], const float b[3], float out[3]);
double mth_atan2d(const double *y, const double *x);
float mth_atan2f(const float *y, const float *x);
double mth_wrap_pi(const double *a);
float mth_wrap_pi_f(const float *a);
double mth_wrap_half_pi(const double *a);
float mth_wrap_half_pi_f(const float *a);
// Nearest integer, halves away from zero; callers pass values within the 32-bit range.
std::int32_t mth_round(double v);
std::int32_t mth_round_f(float v);
// Index of the last record whose first key_len bytes equal the key, else `dflt`.
int mth_tbl_rfind(const void *key, std::size_t key_len, const void *table, std::size_t rec_size,
                  std::size_t count, int dflt);
// The same; a missing key is a fatal assertion reported with the caller's file and line.
int mth_tbl_rfind_chk(const void *key, std::size_t key_len, const void *table, std::size_t rec_size,
                      std::size_t count, const char *file, int line);

// ---------------------------------------------------------------------------------------------
// Programming errors

// Reports a programming error (the file as the report names it, and the line) through the
// handler the task layer registers, which does not return: it ends the task or the guarded
// operation. Without one the process aborts after a line on standard error.
using utl_fail_fn = void (*)(const char *file, int line);
void utl_set_fail_hook(utl_fail_fn fn);
[[noreturn]] void utl_fail(const char *file, int line);
