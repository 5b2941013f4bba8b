// Display units: which unit a value is shown in, conversions into it and back, the unit texts
// of the two font kinds, and the units' factors against the exact definitions.

#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "support/device/device.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tessel::test::edit_settings;

// The device member is constructed before SetUp runs, so the two font tables are filled on a fresh
// device for each test. The label and width checks further down depend on them.
class Units : public ::testing::Test {
protected:
    void SetUp() override {
        fnt_init();
        cdp_font_table_init();
    }
    // Changes one quantity's conversion id and leaves the other settings as they are. The next
    // conversion call already works with the new id.
    static void set_unit(sys_cnvt_qty qty, std::uint8_t id) {
        edit_settings([&](sys_settings &s) { s.cnvt[qty] = id; });
    }
    tessel::test::Device device;
};

struct PickCase {
    const char *what;
    sys_cnvt_qty qty;
    std::uint8_t setting; // conversion id
    // The low bits hold the value kind. A size bit such as CDP_UNIT_SMALLER may be or-ed in to
    // choose the unit regardless of the value.
    std::uint16_t kind_word;
    float value;
    // Expected row in the unit table, or CDP_UNIT_NONE for a kind that shows no unit.
    std::uint8_t row;
};

// Stands for "no value". The 9.9e24 case below shows that the limit is not exactly this number:
// slightly smaller values count as missing too.
constexpr float kMissing = 1e25f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Each row changes one influence on the pick. Kind 4 steps up sooner than kind 3: 980 m is still
// metres (row 39) for kind 3 but kilometres (row 22) for kind 4. Kind 3 compares the signed value,
// so -12000 stays in metres, while kind 5 compares the magnitude. Missing values keep the
// setting's own unit; minus infinity gives row 22 although a signed comparison would place it in
// metres, so the missing test has to come before the size test.
const PickCase kPicks[] = {
    {"miles: 120 m in feet", SYS_CNVT_DISTANCE, 10, 3, 120, 16},
    {"miles: 200 m in miles", SYS_CNVT_DISTANCE, 10, 3, 200, 32},
    {"km: 980 m stays metres", SYS_CNVT_DISTANCE, 9, 3, 980, 39},
    {"km: 980 m to a point is km", SYS_CNVT_DISTANCE, 9, 4, 980, 22},
    {"km: 940 m to a point is m", SYS_CNVT_DISTANCE, 9, 4, 940, 39},
    {"metres: 12 km in km", SYS_CNVT_DISTANCE, 11, 3, 12000, 22},
    {"metres: one step only", SYS_CNVT_DISTANCE, 11, 3, 1e7f, 22},
    {"signed: -12 km stays m", SYS_CNVT_DISTANCE, 11, 3, -12000, 39},
    {"magnitude: -12 km in km", SYS_CNVT_DISTANCE, 11, 5, -12000, 22},
    {"nautical: 100 m in feet", SYS_CNVT_DISTANCE, 12, 3, 100, 16},
    {"missing keeps km", SYS_CNVT_DISTANCE, 9, 3, kMissing, 22},
    {"9.9e24 is missing", SYS_CNVT_DISTANCE, 9, 3, 9.9e24f, 22},
    {"NaN is missing", SYS_CNVT_DISTANCE, 9, 3, kNaN, 22},
    {"infinity is missing", SYS_CNVT_DISTANCE, 9, 3, -kInf, 22},
    {"fpm climbing, sinking", SYS_CNVT_VSPEED, 30, 25, -1, 14},
    {"fpm climbing, climbing", SYS_CNVT_VSPEED, 30, 25, 1, 15},
    {"fpm sinking, climbing", SYS_CNVT_VSPEED, 29, 25, 1, 15},
    {"smaller of a speed", SYS_CNVT_SPEED, 31, 22 | CDP_UNIT_SMALLER, 5, 23},
    {"larger of feet", SYS_CNVT_DISTANCE, 7, 3 | CDP_UNIT_LARGER, 5, 32},
    {"smaller of miles", SYS_CNVT_DISTANCE, 10, 3 | CDP_UNIT_SMALLER, 5000, 16},
    {"base ignores the value", SYS_CNVT_DISTANCE, 10, 3 | CDP_UNIT_BASE, 100, 32},
    {"fixed unit", SYS_CNVT_DISTANCE, 9, 10, 3, 17},
    {"no unit", SYS_CNVT_DISTANCE, 9, 2, 3, CDP_UNIT_NONE},
    {"kind past the table", SYS_CNVT_DISTANCE, 9, 60, 3, CDP_UNIT_NONE},
};

TEST_F(Units, PickByTheSettingTheValueAndTheSizeBits) {
    for (const PickCase &c : kPicks) {
        SCOPED_TRACE(c.what);
        // The setting stays in force from one case to the next, so it has to be written before
        // each pick.
        set_unit(c.qty, c.setting);
        EXPECT_EQ(cdp_cnvt_pick_unit(c.value, c.kind_word), c.row);
    }
}

TEST_F(Units, ConvertingOutPicksByValueAndBackUsesTheKindsUnit) {
    set_unit(SYS_CNVT_DISTANCE, 10); // statute miles
    // The last argument is 1 for metres to the display unit and 0 for the way back. 200 m becomes
    // about 0.1243 mi, while 120 m is picked as feet and becomes about 393.7.
    EXPECT_NEAR(cdp_cnvt_value(200, 3, 1), 200 / 1609.347, 1e-5);
    EXPECT_NEAR(cdp_cnvt_value(120, 3, 1), 120 / 0.3048037, 1e-3);
    // Back from miles whatever the size: 0.05 mi is not taken for feet.
    EXPECT_NEAR(cdp_cnvt_value(0.05f, 3, 0), 0.05 * 1609.347, 1e-3);
    EXPECT_EQ(cdp_cnvt_value(kMissing, 3, 1), kMissing);
    // NaN never compares equal to itself, so this case needs isnan instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(cdp_cnvt_value(kNaN, 3, 0)));
    EXPECT_EQ(cdp_cnvt_value(7.5f, 2, 1), 7.5f); // no unit
}

// One display unit in base units, against the exact definitions (the tables carry the values of
// the survey definitions, within 3e-5 of the international ones).
TEST_F(Units, FactorsOfTheSettingUnitsMatchTheExactDefinitions) {
    const struct {
        const char *unit;
        sys_cnvt_qty qty;
        std::uint8_t id;
        std::uint16_t kind;
        double base; // one unit in base units (m, m/s, Pa-per-100)
    } cases[] = {
        {"foot", SYS_CNVT_DISTANCE, 7, 3, 0.3048},
        {"statute mile", SYS_CNVT_DISTANCE, 10, 3, 1609.344},
        {"kilometre", SYS_CNVT_DISTANCE, 9, 3, 1000},
        {"metre", SYS_CNVT_DISTANCE, 11, 3, 1},
        {"nautical mile", SYS_CNVT_DISTANCE, 12, 3, 1852},
        {"nautical mile (metric)", SYS_CNVT_DISTANCE, 70, 3, 1852},
        {"foot of elevation", SYS_CNVT_ELEVATION, 7, 0, 0.3048},
        {"fathom", SYS_CNVT_DEPTH, 6, 6, 1.8288},
        {"mph", SYS_CNVT_SPEED, 33, 22, 0.44704},
        {"km/h", SYS_CNVT_SPEED, 31, 22, 1 / 3.6},
        {"knot", SYS_CNVT_SPEED, 32, 22, 1852.0 / 3600},
        {"ft/min", SYS_CNVT_VSPEED, 30, 25, 0.00508},
        {"m/min", SYS_CNVT_VSPEED, 35, 25, 1 / 60.0},
        {"millibar", SYS_CNVT_PRESSURE, 27, 20, 100},
        {"inch of mercury", SYS_CNVT_PRESSURE, 26, 20, 3386.389},
        {"hectopascal", SYS_CNVT_PRESSURE, 28, 20, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        set_unit(c.qty, c.id);
        // Converting 1.0 back yields the factor itself. CDP_UNIT_BASE holds the pick to the
        // setting's unit, which a value as small as 1 could otherwise leave.
        const double got = cdp_cnvt_value(1.0f, c.kind | CDP_UNIT_BASE, 0);
        // Dividing by the exact value makes the tolerance relative, so one limit serves both
        // 0.00508 and 3386.389.
        EXPECT_NEAR(got / c.base, 1.0, 3e-5);
    }
    // Temperature has an offset as well as a factor, so it does not fit the table above. -40 reads
    // the same in both scales.
    set_unit(SYS_CNVT_TEMPERATURE, 38); // Fahrenheit
    EXPECT_NEAR(cdp_cnvt_value(212, 23, 0), 100, 1e-3);
    EXPECT_NEAR(cdp_cnvt_value(-40, 23, 1), -40, 1e-3);
}

TEST_F(Units, UnitTextsFollowTheFontsCodePage) {
    set_unit(SYS_CNVT_DISTANCE, 9);
    // Program fonts of code page 0 draw the unit glyph, the system font the abbreviation.
    ASSERT_EQ(fnt_code_page(cdp_font_style(0)), FNT_CP_SYMBOL);
    EXPECT_STREQ(cdp_cnvt_unit_label(5000, 0, 3), "\x9D");
    EXPECT_STREQ(cdp_cnvt_unit_label(5000, CDP_STYLE_SYSFONT, 3), "km");
    EXPECT_STREQ(cdp_cnvt_unit_label(kMissing, CDP_STYLE_SYSFONT, 3), "km");
    EXPECT_STREQ(cdp_cnvt_unit_text(CDP_UNIT_NONE, CDP_STYLE_SYSFONT), "");
    EXPECT_TRUE(cdp_cnvt_kind_uses_magnitude(5));
    EXPECT_FALSE(cdp_cnvt_kind_uses_magnitude(3));

    // The width has to hold whichever unit kind 3 ends up showing, so it may not be below the
    // width of any glyph listed here.
    const std::uint16_t widest = cdp_cnvt_max_unit_width(0, 3);
    for (const char *glyph : {"\x9B", "\x9E", "\x9F", "\x9D", "\xA0"})
        EXPECT_GE(widest, cdp_text_width(cdp_font_style(0), glyph, 0)) << glyph;
    EXPECT_EQ(cdp_cnvt_max_unit_width(0, 2), 0);
}

TEST_F(Units, SettingKindsPast37AndUnknownSettingsAreFatal) {
    EXPECT_THROW(cdp_cnvt_pick_unit(1, 47), tsk_exception);
    // Storing the unknown id is expected to succeed; the failure comes only when a unit is picked
    // with it.
    set_unit(SYS_CNVT_DISTANCE, 99);
    EXPECT_THROW(cdp_cnvt_pick_unit(1, 3), tsk_exception);
    EXPECT_THROW(cdp_cnvt_get_unit(CDP_UNIT_ROWS), tsk_exception);
}

} // namespace
