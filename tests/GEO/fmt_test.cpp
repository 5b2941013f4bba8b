/*
 * Checks how a position held in semicircles becomes text in three latitude/longitude formats,
 * numbered 0 to 2 for degrees, degrees with minutes, and degrees with minutes and seconds. Test
 * positions are built from degrees, printed either whole or as separate latitude and longitude,
 * and compared byte for byte, trailing spaces included. The last test passes unknown format
 * numbers and checks which source file the fatal assertion names.
 */
#include "GEO/geo.h"

#include "support/device/device.h"
#include "support/fatal/fatal.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <cmath>
#include <string>

namespace {

// Semicircles put 2^31 at 180 degrees, so 90 becomes 0x40000000 and -180 becomes exactly
// INT32_MIN. +180 would be one past INT32_MAX, so pass it as -180.
utl_pos_sc at(double lat, double lon) {
    return {static_cast<std::int32_t>(std::lround(lat / 180 * 2147483648.0)),
            static_cast<std::int32_t>(std::lround(lon / 180 * 2147483648.0))};
}

std::string text(const utl_pos_sc &p, std::uint8_t fmt) {
    char buf[GEO_POS_TEXT_SIZE];
    geo_pos_to_text(&p, buf, fmt);
    return buf;
}

// Texts in code page 1252: "\xB0" is the degree sign.
struct FmtCase {
    double lat, lon;
    std::uint8_t fmt;
    const char *expect;
};

TEST(PositionText, TheThreeFormats) {
    // Each \xB0 is followed by a space because a hex escape swallows any hex digits after it. In
    // the last row the minutes round to 60.000 and must carry, giving 13 degrees 00.000 rather
    // than 12 degrees 60.000.
    const FmtCase cases[] = {
        {38.5, -94.8, 0, "N 38.50000\xB0 W094.80000\xB0 "},
        {38.5, -94.8, 1, "N 38\xB0 30.000'W094\xB0 48.000'"},
        {38.5, -94.8, 2, "N 38\xB0 30'00.0\"W094\xB0 48'00.0\""},
        {-33.856789, 151.215278, 0, "S 33.85679\xB0 E151.21527\xB0 "}, // float rounding
        {-33.856789, 151.215278, 1, "S 33\xB0 51.407'E151\xB0 12.916'"},
        {-33.856789, 151.215278, 2, "S 33\xB0 51'24.4\"E151\xB0 12'55.0\""},
        {0, 0, 1, "N 00\xB0 00.000'E000\xB0 00.000'"},
        {0, -180, 0, "N 00.00000\xB0 W180.00000\xB0 "},
        {-89.99999, 179.99999, 2, "S 90\xB0 00'00.0\"E179\xB0 59'59.9\""}, // rounded to 0.1"
        {12.99999999, 0.5, 1, "N 13\xB0 00.000'E000\xB0 30.000'"}, // rounds up into the degree
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text(at(c.lat, c.lon), c.fmt), c.expect) << c.lat << ", " << c.lon;
    }
}

TEST(PositionText, MissingPositionsAndThePoleShowTheBlankText) {
    const char *blank[] = {"_ __._____\xB0 ____._____\xB0 ", "_ __\xB0 __.___'____\xB0 __.___'",
                           "_ __\xB0 __'__._\"____\xB0 __'__._\""};
    for (std::uint8_t fmt = 0; fmt < 3; ++fmt) {
        EXPECT_EQ(text({UTL_POS_MISSING, UTL_POS_MISSING}, fmt), blank[fmt]);
        // Only the exact pole counts as no position: -89.99999 above still prints, even though it
        // rounds to S 90.
        EXPECT_EQ(text({0x40000000, 0}, fmt), blank[fmt]);  // exactly 90 degrees
        EXPECT_EQ(text({-0x40000000, 0}, fmt), blank[fmt]); // and -90
        EXPECT_EQ(text({INT32_MIN, 0}, fmt), blank[fmt]);
    }
}

TEST(PositionText, SplitIntoLatitudeAndLongitude) {
    const utl_pos_sc p = at(38.5, -94.8);
    const char *lat[] = {"N 38.50000\xB0 ", "N 38\xB0 30.000'", "N 38\xB0 30'00.0\""};
    const char *lon[] = {"W094.80000\xB0 ", "W094\xB0 48.000'", "W094\xB0 48'00.0\""};
    for (std::uint8_t fmt = 0; fmt < 3; ++fmt) {
        std::uint8_t lat_w = 0;
        std::uint8_t lon_w = 0;
        geo_fmt_widths(&lat_w, &lon_w, fmt);
        // Widths exclude the terminator: 12, 13 and 14 characters, so the longest half needs 15
        // bytes of the 16 below.
        EXPECT_EQ(lat_w, 12 + fmt);
        EXPECT_EQ(lon_w, 12 + fmt);
        char la[16];
        char lo[16];
        geo_cnvt_position(&p, la, lo, fmt);
        EXPECT_STREQ(la, lat[fmt]);
        EXPECT_STREQ(lo, lon[fmt]);
    }
    char la[16];
    char lo[16];
    const utl_pos_sc missing{UTL_POS_MISSING, UTL_POS_MISSING};
    geo_cnvt_position(&missing, la, lo, 1);
    EXPECT_STREQ(la, "_ __\xB0 __.___'");
    EXPECT_STREQ(lo, "____\xB0 __.___'");
}

} // namespace

namespace {

TEST(PositionFormats, AnUnknownFormatIsAProgrammingError) {
    tessel::test::Device device;
    const utl_pos_sc p{0, 0};
    const utl_pos_rad r{0, 0};
    char text[GEO_POS_TEXT_SIZE];
    std::uint8_t w = 0;
    // The dispatchers report as the row table's file; the text operation as its own.
    const std::pair<std::function<void()>, const char *> calls[] = {
        {[&] { geo_pos_to_text(&p, text, 7); }, "GEO/GEO_intf"},
        {[&] { geo_fmt_position(&p, text, 7); }, "GEO/geo_fmt_ll"},
        {[&] { geo_fmt_widths(&w, &w, 25); }, "GEO/GEO_intf"},
        {[&] { geo_grid_conv(&r, 3); }, "GEO/GEO_intf"},
        {[&] { geo_fmt_get_props(25); }, "GEO/GEO_intf"},
    };
    for (const auto &[call, file] : calls)
        EXPECT_EQ(tessel::test::fatal_assertion_file(call), file);
    // Asking whether a format is known returns false instead of asserting, so callers can test a
    // number first.
    EXPECT_FALSE(geo_fmt_known(3));
    EXPECT_FALSE(geo_fmt_known(25));
}

} // namespace
