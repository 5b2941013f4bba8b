// The unit tables and the choice of a display unit.

#include "CDP/cdp_cnvt.h"

#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns a value kind word into a row of the unit table, and from that row come the number and the
// text a field shows. The kind gives a starting row, either fixed or looked up from the user's
// unit settings, and the size bits may move it to a neighbouring row. With the by-value size the
// value itself may move it one step more. Conversion to display and label both go through this
// same choice, so the same value and kind word give a number and a unit that belong together.
constexpr char kCnvtFile[] = "CDP/cdp_cnvt";

enum : std::uint8_t { kNoUnit = 0, kSetting = 1, kFixed = 2 };

// magnitude makes the thresholds compare the value without its sign: with metres as the unit,
// -12000 then becomes kilometres just as 12000 does.
struct Kind {
    std::uint8_t source;
    bool magnitude;
    std::uint8_t arg; // fixed: unit row; setting: byte of sys_settings.cnvt
};

// "No unit" is also a real row of kUnits with empty texts and no neighbours, so indexing the table
// with it stays in range.
constexpr std::uint8_t CNVT_N = CDP_UNIT_NONE;

// clang-format off
constexpr Kind kCnvtKinds[53] = {
    /*  0 */ {kSetting, true, 0},  {kFixed, true, 5},    {kFixed, true, CNVT_N},    {kSetting, false, 2},
    /*  4 */ {kSetting, false, 2}, {kSetting, true, 2},  {kSetting, true, 1},  {kSetting, false, 1},
    /*  8 */ {kFixed, true, CNVT_N},    {kFixed, false, CNVT_N},   {kFixed, false, 17},  {kFixed, false, CNVT_N},
    /* 12 */ {kFixed, false, 19},  {kFixed, true, CNVT_N},    {kFixed, false, CNVT_N},   {kFixed, false, 21},
    /* 16 */ {kFixed, false, 26},  {kFixed, false, 39},  {kFixed, false, 42},  {kFixed, false, 43},
    /* 20 */ {kSetting, false, 4}, {kFixed, false, 6},   {kSetting, false, 5}, {kSetting, true, 6},
    /* 24 */ {kFixed, false, 49},  {kSetting, false, 8}, {kSetting, true, 2},  {kFixed, false, 7},
    /* 28 */ {kFixed, false, 4},   {kFixed, false, 4},   {kFixed, false, 27},  {kSetting, false, 3},
    /* 32 */ {kFixed, false, 8},   {kFixed, false, 28},  {kFixed, false, CNVT_N},   {kFixed, false, 10},
    /* 36 */ {kFixed, false, 30},  {kFixed, false, CNVT_N},   {kFixed, true, CNVT_N},    {kFixed, true, CNVT_N},
    /* 40 */ {kFixed, true, CNVT_N},    {kFixed, true, CNVT_N},    {kFixed, true, 48},   {kFixed, true, CNVT_N},
    /* 44 */ {kFixed, true, CNVT_N},    {kFixed, true, CNVT_N},    {kFixed, true, CNVT_N},    {kSetting, false, 7},
    /* 48 */ {kSetting, false, 7}, {kSetting, false, 7}, {kSetting, false, 7}, {kSetting, false, 7},
    /* 52 */ {kSetting, false, 7},
};

// Upper bound, in radians, for the rows whose texts come in opposite pairs. It lies just above pi
// as a float, so a value of exactly pi does not switch rows.
constexpr float kCnvtPi = 3.141593f;

// Rows are referred to by number from the larger and smaller columns, kCnvtKinds and kUnitSets, so
// inserting or moving a row means renumbering all of these. Both thresholds are in base units: row
// 39 (m) hands over to row 22 (km) above 10000, and row 22 hands back below 1000. In pairs such as
// 14 and 15 the threshold is 0, so the sign of the value picks the row.
constexpr cdp_cnvt_unit kUnits[CDP_UNIT_ROWS] = {
    /*  0 */ {19, 0, 0, CNVT_N, CNVT_N, "\x94", "\xB0G"},
    /*  1 */ {18, 0, 0, CNVT_N, CNVT_N, "\x95", "\xB0M"},
    /*  2 */ {17, 0, 0, CNVT_N, CNVT_N, "\x96", "\xB0T"},
    /*  3 */ {57, 0, 0, CNVT_N, CNVT_N, "\x95", "\xB0M"},
    /*  4 */ {51, 0, 0, CNVT_N, CNVT_N, "", ""},
    /*  5 */ {37, 0, 0, CNVT_N, CNVT_N, "\x8E", "\xB0" "C"},
    /*  6 */ {20, 0, 0, CNVT_N, CNVT_N, "\xA2", "dB"},
    /*  7 */ {0, 0, 0, CNVT_N, CNVT_N, "\xB0", "\xB0"},
    /*  8 */ {1, kCnvtPi, 0, 11, 11, "\x90", "\xB0" "E"},
    /*  9 */ {2, kCnvtPi, 0, 10, 10, "\x91", "\xB0L"},
    /* 10 */ {3, kCnvtPi, 0, 9, 9, "\x92", "\xB0R"},
    /* 11 */ {4, kCnvtPi, 0, 8, 8, "\x93", "\xB0W"},
    /* 12 */ {38, 0, 0, CNVT_N, CNVT_N, "\x97", "\xB0" "F"},
    /* 13 */ {6, 0, 0, CNVT_N, CNVT_N, "\x9A", "fa"},
    /* 14 */ {29, 0, 0, 15, CNVT_N, "\xA8", "fpmd"},
    /* 15 */ {30, 0, 0, CNVT_N, 14, "\xA9", "fpmu"},
    /* 16 */ {7, 160.9347f, 0, 32, CNVT_N, "\x9B", "ft"},
    /* 17 */ {20, 0, 0, CNVT_N, CNVT_N, "\xB4", ":1"},
    /* 18 */ {26, 0, 0, CNVT_N, CNVT_N, "\x8F", "hg"},
    /* 19 */ {13, 1000, 0, 21, CNVT_N, "\xA3", "hz"},
    /* 20 */ {8, 0, 3048.037f, CNVT_N, 16, "\x9C", "kft"},
    /* 21 */ {14, 1000, 0.001f, 26, 19, "\xA4", "khz"},
    /* 22 */ {9, 0, 1000, CNVT_N, 39, "\x9D", "km"},
    /* 23 */ {31, 0, 0, CNVT_N, CNVT_N, "\xAA", "kph"},
    /* 24 */ {32, 0, 0, CNVT_N, CNVT_N, "\xAB", "kt"},
    /* 25 */ {27, 0, 0, CNVT_N, CNVT_N, "\xAF", "mb"},
    /* 26 */ {15, 0, 0.001f, CNVT_N, 21, "\xA5", "mhz"},
    /* 27 */ {52, 0, 0, CNVT_N, CNVT_N, "", ""},
    /* 28 */ {53, kCnvtPi, 0, 31, 31, "E", "E"},
    /* 29 */ {54, kCnvtPi, 0, 30, 30, "L", "L"},
    /* 30 */ {55, kCnvtPi, 0, 29, 29, "R", "R"},
    /* 31 */ {56, kCnvtPi, 0, 28, 28, "W", "W"},
    /* 32 */ {10, 0, 160.9347f, CNVT_N, 16, "\x9E", "mi"},
    /* 33 */ {70, 0, 185.1989f, CNVT_N, 39, "\xA0", "nm"},
    /* 34 */ {33, 0, 0, CNVT_N, CNVT_N, "\xAC", "mph"},
    /* 35 */ {34, 0, 0, 36, CNVT_N, "\xAD", "mpmd"},
    /* 36 */ {35, 0, 0, CNVT_N, 35, "\xAE", "mpmu"},
    /* 37 */ {49, 0, 0, 38, CNVT_N, "\xBC", "mpsd"},
    /* 38 */ {50, 0, 0, CNVT_N, 37, "\xBD", "mpsu"},
    /* 39 */ {11, 10000, 0, 22, CNVT_N, "\x9F", "m"},
    /* 40 */ {12, 0, 185.1989f, CNVT_N, 16, "\xA0", "nm"},
    /* 41 */ {20, 0, 0, CNVT_N, CNVT_N, "", ""},
    /* 42 */ {21, 0, 0, CNVT_N, CNVT_N, "%", "%"},
    /* 43 */ {22, 0, 0, CNVT_N, CNVT_N, "\xB3", "/hr"},
    /* 44 */ {40, 0, 0, CNVT_N, CNVT_N, "\xB5", "am"},
    /* 45 */ {40, 0, 0, CNVT_N, CNVT_N, "\xB7", "pm"},
    /* 46 */ {40, 0, 0, CNVT_N, CNVT_N, "\xB6", "lcl"},
    /* 47 */ {39, 0, 0, CNVT_N, CNVT_N, "\xB8", "utc"},
    /* 48 */ {39, 0, 0, CNVT_N, CNVT_N, "\xBE", "m:s"},
    /* 49 */ {20, 0, 0, CNVT_N, CNVT_N, "\xA7", "v"},
    /* 50 */ {58, 914.4111f, 30.48037f, 32, 16, "\x98", "yd"},
    /* 51 */ {28, 0, 0, CNVT_N, CNVT_N, "\xB1", "hPa"},
};

// The units a setting byte can show, one row per unit set: used to reserve room for the unit.
constexpr std::uint8_t kUnitSets[6][9] = {
    {16, 16, 16, 2, 18, 34, 12, 47, 14},
    {20, 39, 32, 1, 25, 23, 5, 44, 15},
    {39, 13, 39, 0, CNVT_N, 24, CNVT_N, 45, 35},
    {22, CNVT_N, 22, 3, CNVT_N, CNVT_N, CNVT_N, 46, 36},
    {CNVT_N, CNVT_N, 40, CNVT_N, CNVT_N, CNVT_N, CNVT_N, CNVT_N, 37},
    {CNVT_N, CNVT_N, CNVT_N, CNVT_N, CNVT_N, CNVT_N, CNVT_N, CNVT_N, 38},
};
// clang-format on

const Kind &kind_of(std::uint16_t kind_word) {
    // Six bits can hold 53 to 63, which the table does not have; those kinds get a record without
    // a unit instead of a read past the end.
    static constexpr Kind kNone{kNoUnit, false, CNVT_N};
    const unsigned k = kind_word & 63;
    return k < std::size(kCnvtKinds) ? kCnvtKinds[k] : kNone;
}

// The unit row of a unit setting: the last row with the setting's conversion id.
std::uint8_t row_of_setting(std::uint8_t byte) {
    // Some conversion ids stand in several rows, 39 for instance in rows 47 and 48, so the search
    // runs from the end and gives 48. An id found in no row is a fatal assertion.
    const std::uint8_t id = sys_set_get().cnvt[byte];
    for (int row = CDP_UNIT_ROWS - 1; row >= 0; --row)
        if (kUnits[row].cnvt_id == id)
            return static_cast<std::uint8_t>(row);
    tsk_assert_fail(kCnvtFile, __LINE__);
}

// The kind's unit row before any value-based step, with the size bits applied.
std::uint8_t base_row(std::uint16_t kind_word) {
    const Kind &k = kind_of(kind_word);
    std::uint8_t row = CNVT_N;
    if (k.source == kSetting) {
        // Kinds 47 to 52 follow a setting too but may not be resolved to a row here. Only the
        // width measurement, which does not call this function, accepts them.
        if ((kind_word & 63) >= 38)
            tsk_assert_fail(kCnvtFile, __LINE__);
        row = row_of_setting(k.arg);
    } else if (k.source == kFixed) {
        row = k.arg;
    }
    // The size bits move one step at most, and a row without a neighbour stays: the larger size
    // turns row 39 (m) into row 22 (km), but leaves row 22 as it is.
    const cdp_cnvt_unit &u = kUnits[row];
    switch (kind_word & CDP_UNIT_SIZE_MASK) {
    case CDP_UNIT_LARGER:
        return u.larger != CNVT_N ? u.larger : row;
    case CDP_UNIT_SMALLER:
        return u.smaller != CNVT_N ? u.smaller : row;
    default:
        return row;
    }
}

} // namespace

bool cdp_value_missing(float value) {
    // The negated comparison catches NaN, for which every comparison is false; the second test is
    // there for negative infinity.
    return !(value < CDP_VALUE_MISSING) || std::isinf(value);
}

// Takes the value in base units, since the thresholds are in them. A forced size or a missing
// value ends with the base row, and otherwise at most one step is taken: with row 50 (yd), 1000 m
// gives miles, 20 m gives feet and 500 m stays in yards.
std::uint8_t cdp_cnvt_pick_unit(float value, std::uint16_t kind_word) {
    const std::uint8_t row = base_row(kind_word);
    if ((kind_word & CDP_UNIT_SIZE_MASK) != CDP_UNIT_BY_VALUE || cdp_value_missing(value))
        return row;
    const Kind &k = kind_of(kind_word);
    // Without the magnitude flag the sign counts, so -5000 lies below every lower threshold and
    // picks the smaller unit if there is one.
    const float v = k.magnitude && value < 0 ? -value : value;
    const cdp_cnvt_unit &u = kUnits[row];
    // Distances to a point stay in metres up to 950 m: 950 m and more round to 1.0 km.
    const float smaller_below =
        (kind_word & 63) == CDP_KIND_DISTANCE_TO_POINT && row == 22 ? 950.0f : u.smaller_below;
    if (u.larger != CNVT_N && v > u.larger_above)
        return u.larger;
    if (u.smaller != CNVT_N && v < smaller_below)
        return u.smaller;
    return row;
}

float cdp_cnvt_value(float value, std::uint16_t kind_word, std::uint8_t direction) {
    if (cdp_value_missing(value) || kind_of(kind_word).source == kNoUnit)
        return value;
    // On the way back the value is in the display unit, so it must not meet thresholds in base
    // units: 12 km would be taken for 12 m and read as metres. The caller has to supply a value in
    // the kind's base row.
    const std::uint8_t row =
        direction == UTL_TO_DISPLAY ? cdp_cnvt_pick_unit(value, kind_word) : base_row(kind_word);
    float out = value;
    utl_cnvt_run(kUnits[row].cnvt_id, &out, &value, direction);
    return out;
}

const cdp_cnvt_unit *cdp_cnvt_get_unit(std::uint8_t row) {
    if (row >= CDP_UNIT_ROWS)
        tsk_assert_fail(kCnvtFile, __LINE__);
    return &kUnits[row];
}

const char *cdp_cnvt_unit_text(std::uint8_t row, std::uint32_t style) {
    const cdp_cnvt_unit *u = cdp_cnvt_get_unit(row);
    const fnt_rec *font = cdp_font_style(style);
    // Without a font the plain abbreviation is used.
    return font && fnt_code_page(font) == FNT_CP_SYMBOL ? u->text_cp0 : u->text;
}

// Expects the unconverted base value; passing the result of cdp_cnvt_value could pick another
// unit.
const char *cdp_cnvt_unit_label(float value, std::uint32_t style, std::uint16_t kind_word) {
    return cdp_cnvt_unit_text(cdp_cnvt_pick_unit(value, kind_word), style);
}

bool cdp_cnvt_kind_uses_magnitude(std::uint16_t kind_word) {
    return kind_of(kind_word).magnitude;
}

std::uint16_t cdp_cnvt_max_unit_width(std::uint32_t style, std::uint16_t kind_word) {
    const Kind &k = kind_of(kind_word);
    const fnt_rec *font = cdp_font_style(style);
    int widest = 0;
    // Absent units and a missing font add nothing, so the width stays 0 when nothing can be
    // measured.
    auto measure = [&](std::uint8_t row) {
        if (row != CNVT_N && font)
            widest = std::max(widest, cdp_text_width(font, cdp_cnvt_unit_text(row, style), 0));
    };
    // The whole column of the setting is measured, not just the unit set now, so the reserved
    // width does not depend on the current setting.
    if (k.source == kSetting) {
        for (const auto &set : kUnitSets)
            measure(set[k.arg]);
    } else if (k.source == kFixed) {
        measure(k.arg);
        // Only a by-value size can move to a neighbour, and by one step, so the two direct
        // neighbours are enough.
        if ((kind_word & CDP_UNIT_SIZE_MASK) == CDP_UNIT_BY_VALUE) {
            measure(kUnits[k.arg].larger);
            measure(kUnits[k.arg].smaller);
        }
    }
    return static_cast<std::uint16_t>(widest);
}
