// The unit conversion table: one row per conversion id, each with the operation that converts
// between the display unit and the internal unit, and that operation's constants. Every
// formatting and drawing path converts through it, so a row is a table look-up and one or two
// float operations.

#include "UTL/utl.h"
#include "UTL/utl_arg.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

constexpr char kFile[] = "UTL/utl_cnvt";

constexpr float kDeg = 0.01745329238f;   // pi/180
constexpr float kEighth = 0.7853981853f; // pi/4
constexpr float kMil = 0.0009817477548f; // 2 pi/6400

// The operations of the rows that read the modules above (utl_cnvt_set_op).
constinit std::atomic<utl_cnvt_fn> g_registered[UTL_CNVT_COUNT] = {};

std::uint8_t registered_op(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    utl_cnvt_fn op = g_registered[id].load(std::memory_order_acquire);
    if (op == nullptr)
        utl_fail(kFile, __LINE__);
    return op(dst, src, id, dir);
}

} // namespace

void utl_cnvt_set_op(std::uint8_t id, utl_cnvt_fn op) {
    if (id >= UTL_CNVT_COUNT || utl_cnvt_tbl[id].op != registered_op)
        utl_fail(kFile, __LINE__);
    g_registered[id].store(op, std::memory_order_release);
}

// clang-format off
const utl_cnvt_row utl_cnvt_tbl[UTL_CNVT_COUNT] = {
    /*  0 degrees            */ {utl_cnvt_angle, kDeg, 360},
    /*  1 degrees east       */ {utl_cnvt_angle, kDeg, 360},
    /*  2 degrees left       */ {utl_cnvt_angle, -kDeg, 360},
    /*  3 degrees right      */ {utl_cnvt_angle, kDeg, 360},
    /*  4 degrees west       */ {utl_cnvt_angle, -kDeg, 360},
    /*  5 no unit            */ {utl_cnvt_copy, 0.0f, 4},
    /*  6 fathoms            */ {utl_cnvt, 1.828822255f, 0},
    /*  7 feet               */ {utl_cnvt, 0.3048036993f, 0},
    /*  8 thousands of feet  */ {utl_cnvt, 304.8037109f, 0},
    /*  9 kilometres         */ {utl_cnvt, 1000.0f, 0},
    /* 10 statute miles      */ {utl_cnvt, 1609.347046f, 0},
    /* 11 metres             */ {utl_cnvt_copy, 0.0f, 4},
    /* 12 nautical miles     */ {utl_cnvt, 1851.989014f, 0},
    /* 13 hertz              */ {utl_cnvt_copy, 0.0f, 4},
    /* 14 kilohertz          */ {utl_cnvt, 1000.0f, 0},
    /* 15 megahertz          */ {utl_cnvt, 1000000.0f, 0},
    /* 16 user's datum       */ {registered_op, 0.0f, 0},
    /* 17 true north         */ {utl_cnvt_copy, 0.0f, 4},
    /* 18 magnetic north     */ {registered_op, 0.0f, 0},
    /* 19 grid north         */ {registered_op, 0.0f, 0},
    /* 20 plain number       */ {utl_cnvt_copy, 0.0f, 4},
    /* 21 percentage         */ {utl_cnvt, 0.01f, 0},
    /* 22 rate per hour      */ {utl_cnvt_copy, 0.0f, 4},
    /* 23 position, double   */ {utl_semi_to_rad, 0.0f, 0},
    /* 24 position, float    */ {utl_semi_to_rad_f, 0.0f, 0},
    /* 25 no unit, 8 bytes   */ {utl_cnvt_copy, 0.0f, 8},
    /* 26 inches of mercury  */ {utl_cnvt, 3386.386719f, 0},
    /* 27 millibars          */ {utl_cnvt, 100.0f, 0},
    /* 28 hectopascals       */ {utl_cnvt, 100.0f, 0},
    /* 29 ft/min descending  */ {utl_cnvt, -0.005080010276f, 0},
    /* 30 ft/min ascending   */ {utl_cnvt, 0.005080010276f, 0},
    /* 31 km/h               */ {utl_cnvt, 0.2777777910f, 0},
    /* 32 knots              */ {utl_cnvt, 0.5144562125f, 0},
    /* 33 mph                */ {utl_cnvt, 0.4470472634f, 0},
    /* 34 m/min descending   */ {utl_cnvt, -0.01666666754f, 0},
    /* 35 m/min ascending    */ {utl_cnvt, 0.01666666754f, 0},
    /* 36 no unit            */ {utl_cnvt_copy, 0.0f, 4},
    /* 37 Celsius            */ {utl_cnvt_copy, 0.0f, 4},
    /* 38 Fahrenheit         */ {utl_cnv_temp, 0.5555555820f, 0},
    /* 39 UTC                */ {utl_cnvt_copy, 0.0f, 4},
    /* 40 local time         */ {registered_op, 0.0f, 0},
    /* 41 time of day        */ {utl_cnv_hms, 0.0f, 0},
    /* 42 duration           */ {utl_cnv_hms, 0.0f, 0},
    /* 43 calendar date      */ {utl_cnv_date, 0.0f, 0},
    /* 44 GPS week mod 1024  */ {utl_cnv_gps_week, 0.0f, 0},
    /* 45 full GPS week      */ {utl_cnv_gps_week, 0.0f, 0},
    /* 46 angle, float       */ {utl_ang_semi_to_rad_f, 0.0f, 0},
    /* 47 angle to radians   */ {utl_ang_semi_to_rad, 0.0f, 0},
    /* 48 angle to semicircle*/ {utl_ang_semi_to_rad, 0.0f, 0},
    /* 49 m/s descending     */ {utl_cnvt, -1.0f, 0},
    /* 50 m/s ascending      */ {utl_cnvt_copy, 0.0f, 4},
    /* 51 eighths of a turn  */ {utl_cnvt_angle, kEighth, 8},
    /* 52 mils               */ {utl_cnvt_angle, kMil, 6400},
    /* 53 mils east          */ {utl_cnvt_angle, kMil, 6400},
    /* 54 mils left          */ {utl_cnvt_angle, -kMil, 6400},
    /* 55 mils right         */ {utl_cnvt_angle, kMil, 6400},
    /* 56 mils west          */ {utl_cnvt_angle, -kMil, 6400},
    /* 57 user north         */ {registered_op, 0.0f, 0},
    /* 58 yards              */ {utl_cnvt, 0.9144111276f, 0},
    /* 59 square feet        */ {utl_cnvt_dbl, 0.09290529788f, 0},
    /* 60 square yards       */ {utl_cnvt_dbl, 0.8361476660f, 0},
    /* 61 square metres      */ {utl_cnvt_copy, 0.0f, 8},
    /* 62 acres              */ {utl_cnvt_dbl, 4046.856445f, 0},
    /* 63 square miles       */ {utl_cnvt_dbl, 2589998.0f, 0},
    /* 64 square naut. miles */ {utl_cnvt_dbl, 3429863.5f, 0},
    /* 65 hectares           */ {utl_cnvt_dbl, 10000.0f, 0},
    /* 66 square kilometres  */ {utl_cnvt_dbl, 1000000.0f, 0},
    /* 67 local standard time*/ {registered_op, 0.0f, 0},
    /* 68 no unit            */ {utl_cnvt_copy, 0.0f, 4},
    /* 69 no unit            */ {utl_cnvt_copy, 0.0f, 4},
    /* 70 nautical miles (m) */ {utl_cnvt, 1851.989014f, 0},
    /* 71 Unix time          */ {utl_cnv_unix_time, 0.0f, 0},
};
// clang-format on

namespace {

// Factor rows: internal = display x factor, in the precision of the value.
template <class T>
std::uint8_t by_factor(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    T v = utl_arg_get<T>(src);
    T f = utl_cnvt_tbl[id].factor;
    utl_arg_put<T>(dst, dir == UTL_TO_INTERNAL ? v * f : v / f);
    return 1;
}

} // namespace

std::uint8_t utl_cnvt(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    return by_factor<float>(dst, src, id, dir);
}

std::uint8_t utl_cnvt_dbl(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    return by_factor<double>(dst, src, id, dir);
}

std::uint8_t utl_cnvt_copy(void *dst, const void *src, std::uint8_t id, std::uint8_t) {
    if (dst != src) {
        std::memmove(dst, src, utl_cnvt_tbl[id].extra);
    }
    return 1;
}

std::uint8_t utl_cnvt_angle(void *dst, const void *src, std::uint8_t id, std::uint8_t dir) {
    auto v = utl_arg_get<float>(src);
    const utl_cnvt_row &row = utl_cnvt_tbl[id];
    if (dir == UTL_TO_INTERNAL) {
        v = row.factor * v;
        if (v > 3.1415927f) {
            v -= 6.2831855f;
        } else if (v <= -3.1415927f) {
            v += 6.2831855f;
        }
    } else {
        v = v / row.factor;
        if (v < 0.0f) {
            v += static_cast<float>(row.extra); // -90 degrees is shown as 270
        }
    }
    utl_arg_put(dst, v);
    return 1;
}

std::uint8_t utl_cnv_temp(void *dst, const void *src, std::uint8_t, std::uint8_t dir) {
    auto v = utl_arg_get<float>(src);
    v = dir == UTL_TO_INTERNAL ? (v - 32.0f) * 0.5555556f : v * 1.8f + 32.0f;
    utl_arg_put(dst, v);
    return 1;
}

float utl_cnvt_round(float value, std::uint8_t id, std::uint8_t *decimals) {
    float step;
    switch (id) {
    case UTL_CNVT_FEET:
        step = value >= 155.0f ? 100.0f : value >= 15.5f ? 10.0f : 1.0f;
        break;
    case UTL_CNVT_METRES:
    case UTL_CNVT_YARDS:
        step = value >= 155.0f ? 50.0f : value >= 15.5f ? 10.0f : 1.0f;
        break;
    case UTL_CNVT_KM:
    case UTL_CNVT_MILES:
    case UTL_CNVT_NM:
    case UTL_CNVT_NM_METRIC:
        step = value >= 10.0f ? 1.0f : 0.1f;
        break;
    default:
        utl_fail(kFile, __LINE__);
        step = 1.0f;
        break;
    }
    float q = (value + step * 0.5f) / step;
    // Truncation toward zero through a 64-bit integer: a huge or missing value stays huge
    // instead of overflowing a 32-bit conversion.
    float rounded = std::fabs(q) < 9.0e18f ? static_cast<float>(static_cast<std::int64_t>(q)) : q;
    rounded *= step;
    if (decimals != nullptr) {
        if (step >= 1.0f || rounded < 0.01f) {
            *decimals = 0;
        } else {
            *decimals = static_cast<double>(step) >= 0.1 ? 1 : 2;
        }
    }
    return rounded;
}
