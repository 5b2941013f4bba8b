// Values as display texts: numbers with units, headings in the three settings, bearing and
// distance between two positions; the system-font forms of unit glyphs; measuring and drawing
// one line.

#include "CDP/CDP_intf.h"
#include "CDP/cdp_cnvt.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "VPM/vpm.h"
#include "field_fixture.h"
#include "support/device/device.h"
#include "support/settings.h"

#include "ce/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessel::test::edit_settings;

constexpr float kPi = 3.14159265f;

// Formats values through the settings. The helpers change one unit setting, run a formatter into a
// local buffer and return its text as a string, so a test sets the unit first and then compares
// the result.
class TextFormat : public ::testing::Test {
protected:
    static void set_unit(sys_cnvt_qty qty, std::uint8_t id) {
        edit_settings([&](sys_settings &s) { s.cnvt[qty] = id; });
    }
    static std::string number(float value, std::uint32_t style, std::uint16_t kind,
                              std::uint32_t decimals) {
        char buffer[CDP_TEXT_VALUE_MAX];
        cdp_format_number(buffer, value, style, kind, decimals);
        return buffer;
    }
    static std::string heading(float radians, bool by_setting) {
        char buffer[CDP_TEXT_VALUE_MAX];
        cdp_format_heading(radians, buffer, by_setting);
        return buffer;
    }
    // Members are destroyed in reverse order, so the engine goes before the device; swapping the
    // two declarations would break that.
    tessel::test::Device device;
    fieldtest::Engine engine; // after the device it works on
};

constexpr std::uint32_t kSys = CDP_STYLE_SYSFONT;

TEST_F(TextFormat, NumbersWithUnits) {
    // Values go in as metres or metres per second and come out in the chosen unit: 12345 m is
    // 12.345 km, shown as "12.3 km"; 735 m is 0.4567 miles, shown as "0.457 mi". Kind 4 rounds
    // more coarsely than kind 3, so 940 m gives "950 m" against "940 m".
    const struct {
        const char *what;
        sys_cnvt_qty qty;
        std::uint8_t setting;
        // 9.9e24, larger values and NaN count as missing: the digits become dashes while the unit
        // stays.
        float value;
        std::uint32_t style;
        std::uint16_t kind;
        // An upper limit, not a fixed count: with 3, distances show 0.457, 2.35 and 12.3, so
        // digits before the point use up decimals. With 0 a half rounds away from zero, -2.5 to
        // "-3", and -0.2 loses its sign. With 1 the exact half 42.25 gives "42.2".
        std::uint32_t decimals;
        const char *text;
    } cases[] = {
        {"12 345 m in km", SYS_CNVT_DISTANCE, 9, 12345, kSys, 3, 3, "12.3 km"},
        {"735 m in miles", SYS_CNVT_DISTANCE, 10, 735, kSys, 3, 3, "0.457 mi"},
        {"to a point, 960 m", SYS_CNVT_DISTANCE, 9, 960, kSys, 4, 3, "1.0 km"},
        {"to a point, 940 m", SYS_CNVT_DISTANCE, 9, 940, kSys, 4, 3, "950 m"},
        {"to a point, metres", SYS_CNVT_DISTANCE, 11, 940, kSys, 4, 3, "950 m"},
        {"plain distance, metres", SYS_CNVT_DISTANCE, 11, 940, kSys, 3, 3, "940 m"},
        {"speed keeps one decimal", SYS_CNVT_SPEED, 31, 5.26f / 3.6f, kSys, 22, 3, "5.3 kph"},
        {"speed from 100 whole", SYS_CNVT_SPEED, 31, 153.6f / 3.6f, kSys, 22, 3, "154 kph"},
        {"two decimals from 1", SYS_CNVT_DISTANCE, 9, 2345, kSys, 3, 3, "2.35 km"},
        {"no decimals rounds away", SYS_CNVT_DISTANCE, 11, -2.5f, kSys, 3, 0, "-3 m"},
        {"no decimals, small", SYS_CNVT_DISTANCE, 11, -0.2f, kSys, 3, 0, "0 m"},
        {"missing, no decimals", SYS_CNVT_DISTANCE, 9, 1e25f, kSys, 3, 0, "-- km"},
        {"missing", SYS_CNVT_DISTANCE, 9, 9.9e24f, kSys, 3, 3, "--.- km"},
        {"above the marker", SYS_CNVT_DISTANCE, 9, 3e38f, kSys, 3, 3, "--.- km"},
        {"NaN", SYS_CNVT_DISTANCE, 9, std::numeric_limits<float>::quiet_NaN(), kSys, 3, 3,
         "--.- km"},
        {"program font glyph", SYS_CNVT_DISTANCE, 9, 12345, 0, 3, 3, "12.3\x9D"},
        {"no unit", SYS_CNVT_DISTANCE, 9, 42.25f, kSys, 2, 1, "42.2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_unit(c.qty, c.setting);
        EXPECT_EQ(number(c.value, c.style, c.kind, c.decimals), c.text);
    }
    // The largest values that are not missing print whole, without an overflowing conversion.
    set_unit(SYS_CNVT_DISTANCE, 9);
    // 9.8e24 m is 9.8e21 km, beyond the range of a 64-bit integer. The float arithmetic lands just
    // below the decimal value, hence the leading digits 97999 and not 98000.
    const std::string large = number(9.8e24f, kSys, 3, 0);
    EXPECT_EQ(large.size(), 25u) << large; // 22 digits and the unit
    EXPECT_EQ(large.substr(0, 5), "97999");
    EXPECT_EQ(large.substr(22), " km");
    EXPECT_EQ(number(-9.8e24f, kSys, 3, 0).substr(0, 6), "-97999");
    char buffer[CDP_TEXT_VALUE_MAX];
    set_unit(SYS_CNVT_DISTANCE, 10);
    cdp_format_distance(200, buffer);
    EXPECT_STREQ(buffer, "0.124 mi");
    EXPECT_THROW(cdp_format_number(nullptr, 1, 0, 3, 1), tsk_exception);
}

TEST_F(TextFormat, HeadingsInEachSetting) {
    // An angle is reduced to one turn before it is named: -pi/2 becomes 270 degrees, west, and
    // -100 radians plus 16 turns is about 0.53 radians or 30 degrees, which is northeast. In
    // degrees, 359.994 shows as 359 and not 360. A full turn has 6400 mils, so pi is 3200 and
    // pi/16 is 200.
    const struct {
        bool by_setting; // else the long names
        std::uint8_t setting;
        float radians;
        const char *text;
    } cases[] = {
        {false, UTL_CNVT_DEG, -kPi / 2, "West"},
        {false, UTL_CNVT_DEG, kPi / 4, "Northeast"},
        {false, UTL_CNVT_DEG, -100.0f, "Northeast"}, // any size wraps to the turn
        {true, UTL_CNVT_CARDINAL, 2 * kPi - 0.001f, "N"},
        {true, UTL_CNVT_CARDINAL, 0, "N"},
        {true, UTL_CNVT_CARDINAL, kPi, "S"},
        {true, UTL_CNVT_DEG, kPi / 4, "045\xB0"},
        {true, UTL_CNVT_DEG, -kPi / 2, "270\xB0"},
        {true, UTL_CNVT_DEG, 2 * kPi - 1e-4f, "359\xB0"},
        {true, UTL_CNVT_MILS, kPi, "3200"},
        {true, UTL_CNVT_MILS, kPi / 16 + 1e-4f, "0200"},
        {true, UTL_CNVT_CARDINAL, 9.9e24f, "-"},
        {false, UTL_CNVT_DEG, std::numeric_limits<float>::quiet_NaN(), "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        set_unit(SYS_CNVT_DIRECTION, c.setting);
        EXPECT_EQ(heading(c.radians, c.by_setting), c.text);
    }
}

// Directions are shown against the chosen north reference: a user-defined north 30 degrees east
// of true north shows a true east course as 060 degrees.
TEST_F(TextFormat, HeadingsFollowTheNorthReference) {
    sys_settings set = sys_set_get();
    set.north_ref = UTL_CNVT_HDG_USER;
    set.user_north = kPi / 6;
    sys_set_put(set);
    set_unit(SYS_CNVT_DIRECTION, UTL_CNVT_DEG);
    EXPECT_EQ(heading(kPi / 2, true), "060\xB0");
    // 15 degrees less the reference of 30 is -15, which comes back as 345.
    EXPECT_EQ(heading(kPi / 12, true), "345\xB0") << "wraps below north";
    set_unit(SYS_CNVT_DIRECTION, UTL_CNVT_CARDINAL);
    // 90 + 30 is 120 degrees true, and less the reference of 30 it is due east. The short and the
    // long names both follow the reference.
    EXPECT_EQ(heading(kPi / 2 + kPi / 6, true), "E");
    EXPECT_EQ(heading(kPi / 2 + kPi / 6, false), "East");
    // Reads the settings afresh, because the first copy predates the set_unit calls and putting it
    // back would undo the switch to compass points.
    set = sys_set_get();
    set.north_ref = UTL_CNVT_HDG_TRUE;
    sys_set_put(set);
    EXPECT_EQ(heading(kPi / 2, true), "E");
}

// At namespace scope so that the lambda given to the event watch can record into it without a
// capture. It outlives a single test, so it is cleared before use.
std::vector<vpm_evt_code> g_events;

TEST_F(TextFormat, AnUnknownHeadingSettingIsRepairedToCompassPoints) {
    CreateDirectoryW(u"\\Morvex", nullptr);
    nvm_init(); // the repaired setting is saved
    set_unit(SYS_CNVT_DIRECTION, 7);
    g_events.clear();
    vpm_set_event_watch([](vpm_evt_code code) { g_events.push_back(code); });
    // The call that meets the unknown setting returns an empty text and repairs the setting; the
    // heading shows in compass points from the next call on.
    EXPECT_EQ(heading(1, true), "");
    vpm_set_event_watch(nullptr);
    EXPECT_EQ(sys_set_get().cnvt[SYS_CNVT_DIRECTION], UTL_CNVT_CARDINAL);
    EXPECT_EQ(g_events, std::vector<vpm_evt_code>{VPM_EVT_UNITS});
    EXPECT_EQ(heading(kPi / 2, true), "E");
    nvm_term();
}

TEST_F(TextFormat, BearingAndDistanceBetweenPositions) {
    set_unit(SYS_CNVT_DISTANCE, 9);
    set_unit(SYS_CNVT_DIRECTION, UTL_CNVT_CARDINAL);
    char buffer[2 * CDP_TEXT_VALUE_MAX];
    const utl_pos_sc here{0x1F000000, 0x01000000};
    // 107173 units of latitude make 1000 m, a full turn of the earth being 2^32 units. With equal
    // longitudes the bearing is due north.
    const utl_pos_sc north{here.lat + 2 * 107173, here.lon}; // 2000 m
    cdp_format_coords(&here, &north, buffer);
    EXPECT_STREQ(buffer, "N 2.00 km");
    for (const utl_pos_sc missing :
         {utl_pos_sc{INT32_MIN, INT32_MIN}, utl_pos_sc{UTL_POS_MISSING, UTL_POS_MISSING}}) {
        cdp_format_coords(&here, &missing, buffer);
        EXPECT_STREQ(buffer, "- --.- km");
        cdp_format_coords(&missing, &here, buffer);
        EXPECT_STREQ(buffer, "- --.- km");
    }
}

TEST_F(TextFormat, UnitGlyphsBecomeAbbreviationsForTheSystemFont) {
    // The caller owns the returned array, and unique_ptr<WCHAR[]> releases it with delete[].
    const std::unique_ptr<WCHAR[]> wide(cdp_glyphs_to_wide("\x9D\x9B\x8E x\xB0"));
    EXPECT_EQ(std::u16string(wide.get()), u"kmft°C x°");
    EXPECT_THROW(cdp_glyphs_to_wide(nullptr), tsk_exception);
}

TEST_F(TextFormat, OnlyTheUnitFontSpellsOutUnitGlyphsInTheSystemFont) {
    // A field of the text code page draws "\xA9" as the copyright sign of a map's name, the unit
    // font's field as its unit ("fpmu").
    const int spelt = cdp_text_width_style("fpmu", kSys, 1);
    EXPECT_EQ(cdp_text_width_style("\xA9", kSys, 0), spelt);
    const int sign = cdp_text_width_style("\xA9", kSys, 1);
    EXPECT_GT(sign, 0);
    EXPECT_LT(sign, spelt);
}

TEST_F(TextFormat, StylesAndMeasures) {
    // The drawing test below shows what the results stand for: 2 is left, 1 is centred and 0 is
    // right.
    EXPECT_EQ(cdp_style_text_align(0), 2);
    EXPECT_EQ(cdp_style_text_align(0x40), 1);
    EXPECT_EQ(cdp_style_text_align(0x20), 0);
    EXPECT_EQ(cdp_style_add_size(0x1234, 2), 0x1236u);

    LOGFONTW lf;
    // 0x2000 underlines beside 0x800, but in the next call, where 0x4000 is set as well, it does
    // not.
    cdp_style_logfont(0x10 | 0x800 | 0x2000 | 4, &lf);
    EXPECT_EQ(lf.lfHeight, 20);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfUnderline, 1);
    cdp_style_logfont(0x10 | 0x2000 | 0x4000 | 9, &lf); // underline only without other bits
    EXPECT_EQ(lf.lfHeight, 16);
    EXPECT_EQ(lf.lfUnderline, 0);

    for (const std::uint32_t style : {0u, 3u, kSys, kSys | 5u}) {
        SCOPED_TRACE(style);
        EXPECT_EQ(cdp_text_max_line_width("", style, 1), 0);
        const int wide = cdp_text_width_style("a wider line", style, 1);
        EXPECT_GT(wide, cdp_text_width_style("short", style, 1));
        EXPECT_EQ(cdp_text_max_line_width("short\na wider line\nx", style, 1), wide);
        EXPECT_EQ(cdp_text_max_line_width("a wider line", style | CDP_STYLE_OUTLINE, 1), wide + 2);
        EXPECT_GT(cdp_font_line_height(style, 1), 0);
        EXPECT_GT(cdp_font_ascent(style, 1), 0);
        EXPECT_LE(cdp_font_ascent(style, 1), cdp_font_line_height(style, 1));
    }
    // Larger system sizes measure wider.
    EXPECT_GT(cdp_text_width_style("Wide", kSys | 6, 1), cdp_text_width_style("Wide", kSys, 1));
}

TEST_F(TextFormat, FontByHeight) {
    auto height = [](int slot) { return int(fnt_cell_height(cdp_font_style_rec(slot)->font_b)); };
    const int h3 = height(3);
    // Any weight: not above (0), strictly below (1), strictly above (2).
    const std::uint8_t exact = cdp_font_by_height(8, h3);
    EXPECT_EQ(height(exact), h3);
    EXPECT_LT(height(cdp_font_by_height(8 | 1, h3)), h3);
    EXPECT_GT(height(cdp_font_by_height(8 | 2, h3)), h3);
    EXPECT_EQ(cdp_font_by_height(8 | 2, 1000), cdp_font_by_height(8, 1000)) << "falls back";
    EXPECT_EQ(cdp_font_by_height(8, 0), 0) << "nothing qualifies";
}

// The leftmost and rightmost columns of a 16-bit surface that differ from its top-left pixel.
std::pair<int, int> ink_columns(const gfx_buf &b) {
    auto at = [&](int x, int y) {
        return reinterpret_cast<const std::uint16_t *>(b.bits + y * b.stride)[x];
    };
    // The top-left pixel must be free of ink, or background and text swap roles.
    const std::uint16_t background = at(0, 0);
    // A blank surface returns {width, -1}, which fails the callers' checks on either edge.
    int left = b.width, right = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (at(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

// A 16-bit drawing surface with a context on it, freed at the end of the test.
struct Surface {
    gfx_buf buf{};
    gfx_ctx ctx{};
    Surface(int width, int height) {
        buf.width = width;
        buf.height = height;
        buf.bpp = 16;
        EXPECT_EQ(gfx_buf_create(&buf), 0);
        gfx_ctx_init(&ctx, &buf, 0, 0);
    }
    ~Surface() { gfx_buf_destroy(&buf, nullptr); }
    // A copy would free the same pixels twice.
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;
};

TEST_F(TextFormat, DrawingAlignsInTheBoxAndACentredTextTooWideStartsLeft) {
    Surface drawn(120, 20);
    ASSERT_NE(drawn.buf.bits, nullptr);
    gfx_buf &surface = drawn.buf;
    gfx_ctx &ctx = drawn.ctx;
    const std::uint32_t white = 0x00FFFFFF;
    // Has to run before each drawing, since ink left from the previous text would widen the
    // columns found. After the white fill it leaves a dark foreground for the text.
    auto clear = [&] {
        gfx_set_fg_rgb(&ctx, white, white);
        gfx_fill_surface(&ctx);
        gfx_set_fg_rgb(&ctx, 0xFF000000u, 0);
    };
    const struct {
        std::uint32_t style;
        const char *text;
        int box_x, box_w;
        // The box from 10 with width 100 ends at column 109, where right-aligned ink must stop.
        // Centring the long text in the box at 30 would start it left of the box; it has to start
        // at 30 instead.
        int left, right; // expected ink edges, -1 unchecked
    } cases[] = {
        {0x00, "Abc", 10, 100, 10, -1},
        {0x20, "Abc", 10, 100, -1, 109},
        {0x40, "Wide text that does not fit", 30, 40, 30, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        clear();
        cdp_draw_text(&ctx, c.text, c.style | 3, 1, c.box_x, 2, c.box_w, 16);
        const auto [left, right] = ink_columns(surface);
        if (c.left >= 0) {
            EXPECT_NEAR(left, c.left, 1);
        }
        if (c.right >= 0) {
            EXPECT_NEAR(right, c.right, 1);
        }
    }
    // A centred text that fits sits around the box's middle.
    clear();
    cdp_draw_text(&ctx, "Abc", 0x40 | 3, 1, 10, 2, 100, 16);
    const auto [left, right] = ink_columns(surface);
    EXPECT_NEAR((left + right) / 2.0, 60, 2);
    // The system font draws too.
    clear();
    cdp_draw_text(&ctx, "Abc \x9D", kSys | 3, 1, 10, 0, 100, 20);
    EXPECT_LT(ink_columns(surface).first, 30);
}

// The map's zoom label asks for filled box margins; the halo must still leave the text readable:
// the text's ink in the second colour, a rim in the first, and the map showing between them.
TEST_F(TextFormat, HaloTextKeepsTheTextApartFromItsHalo) {
    Surface drawn(80, 30);
    ASSERT_NE(drawn.buf.bits, nullptr);
    gfx_buf &surface = drawn.buf;
    gfx_ctx &ctx = drawn.ctx;
    // Finds the 16-bit value a palette colour really has on this surface by filling it and reading
    // one pixel back. Both the surface and the foreground colour are changed by this.
    auto pixel_of = [&](std::uint16_t palette_index) {
        gfx_set_fg_color(&ctx, palette_index, palette_index);
        gfx_fill_surface(&ctx);
        return reinterpret_cast<const std::uint16_t *>(surface.bits)[0];
    };
    // The declarators are evaluated from left to right, so the map's colour is filled last and
    // remains as the background of the drawing. Reordering them would change what the halo is
    // drawn on.
    const std::uint16_t halo = pixel_of(14), text = pixel_of(1), map = pixel_of(3);
    gfx_set_fg_color(&ctx, 14, 1);
    gfx_move_to(&ctx, 40, 20);
    const fnt_rec *font = fnt_get(2);
    cdp_draw_text_halo(&ctx, font, "500", 0, 0x01010101, 0x40000005);
    int counts[3] = {};
    for (int y = 0; y < surface.height; ++y)
        for (int x = 0; x < surface.width; ++x) {
            const std::uint16_t v =
                reinterpret_cast<const std::uint16_t *>(surface.bits + y * surface.stride)[x];
            counts[0] += v == text;
            counts[1] += v == halo;
            // Map pixels count only in a small window around the text, columns 31 to 49 and rows
            // 13 to 19; elsewhere the untouched surface would satisfy the check by itself.
            counts[2] += v == map && x > 30 && x < 50 && y > 12 && y < 20;
        }
    EXPECT_GT(counts[0], 10);
    EXPECT_GT(counts[1], counts[0]);
    EXPECT_GT(counts[2], 0);
}

} // namespace
