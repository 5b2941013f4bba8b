#include "GEO/geo.h"
#include "GEO/geo_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr double kDeg = M_PI / 180;

// Every test sets the datum in force itself and leaves WGS 84 behind.
class Datum : public ::testing::Test {
protected:
    void TearDown() override { use(GEO_DATUM_WGS84); }

    static void use(std::uint8_t datum, const geo_user_datum &user = {}) {
        geo_settings_rec rec{user, datum};
        geo_settings_use(&rec);
    }
};

// The shift evaluates its correction in single precision on the double position: it agrees with
// PROJ's double-precision evaluation to about a millimetre.
constexpr double kTolerance = 2e-10; // radians

TEST_F(Datum, EveryDatumAgreesWithProjBothWays) {
    std::ifstream in(std::string(TESSEL_SOURCE_DIR) + "/tests/GEO/molodensky_cct.txt");
    ASSERT_TRUE(in) << "tests/GEO/molodensky_cct.txt";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream s(line);
        int datum = 0;
        int dir = 0;
        double lat = 0, lon = 0, lat_out = 0, lon_out = 0;
        s >> datum >> dir >> lat >> lon >> lat_out >> lon_out;
        use(static_cast<std::uint8_t>(datum));
        utl_pos_rad p{lat * kDeg, lon * kDeg};
        utl_pos_rad q{};
        if (dir == 0) {
            geo_datum_to_wgs84(&p, &q);
        } else {
            geo_wgs84_to_datum(&p, &q);
        }
        double dlon = std::remainder(q.lon - lon_out * kDeg, 2 * M_PI);
        EXPECT_NEAR(q.lat, lat_out * kDeg, kTolerance) << line;
        EXPECT_NEAR(dlon, 0.0, kTolerance / std::cos(lat * kDeg)) << line;
        ++rows;
    }
    EXPECT_EQ(rows, 109 * 2 * 9); // every datum but WGS 84 and the user datum, nine places
}

TEST_F(Datum, Wgs84PassesBitForBit) {
    use(GEO_DATUM_WGS84);
    utl_pos_rad p{0.7123456789012345, -1.9876543210987654};
    utl_pos_rad q{};
    geo_datum_to_wgs84(&p, &q);
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    geo_wgs84_to_datum(&p, &q);
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    utl_pos_sc s{123456789, -987654321};
    utl_pos_sc t{};
    geo_cnvt(&t, &s, UTL_CNVT_DATUM, UTL_TO_DISPLAY);
    EXPECT_EQ(t.lat, s.lat);
    EXPECT_EQ(t.lon, s.lon);
}

TEST_F(Datum, ThereAndBackInNad27ConusWithinCentimetres) {
    use(65);
    for (utl_pos_rad p :
         {utl_pos_rad{38.03 * kDeg, -94.8 * kDeg}, utl_pos_rad{47 * kDeg, -120 * kDeg},
          utl_pos_rad{25 * kDeg, -80 * kDeg}}) {
        utl_pos_rad q{};
        geo_wgs84_to_datum(&p, &q);
        EXPECT_GT(std::fabs(q.lon - p.lon), 1e-7); // it moved
        geo_datum_to_wgs84(&q, &q);                // in and out may be the same object
        EXPECT_NEAR(q.lat, p.lat, 0.05 / 6.37e6);
        EXPECT_NEAR(q.lon, p.lon, 0.05 / 6.37e6 / std::cos(p.lat));
    }
}

TEST_F(Datum, TheUserDatumWithoutValuesHardlyMoves) {
    use(GEO_DATUM_USER);
    utl_pos_rad p{0.8, 2.5};
    utl_pos_rad q{};
    geo_datum_to_wgs84(&p, &q);
    EXPECT_NEAR(q.lat, p.lat, 1e-9); // float rounding of the WGS 84 constants only
    EXPECT_NEAR(q.lon, p.lon, 1e-9);
}

TEST_F(Datum, TheUserDatumTakesItsParametersFromTheSettings) {
    // The same shift as datum 65 ("NAD27 CONUS": Clarke 1866, 8, -160, -176), given as user
    // values: a = 6378137 - da, f = 0.0033528106647 - df x 0.0001, translation to WGS 84 rounded
    // to whole metres.
    const geo_ellipsoid &clarke = geo_ellipsoid_tbl[5];
    geo_user_datum user{};
    user.da = static_cast<float>(6378137.0 - clarke.a);
    user.df = (0.0033528106647474805 - clarke.f) / 0.0001;
    user.dx = -8.4f;
    user.dy = 159.6f;
    user.dz = 176.5f; // rounds away from zero to 177
    utl_pos_rad p{38.03 * kDeg, -94.8 * kDeg};
    utl_pos_rad by_user{};
    utl_pos_rad by_table{};
    use(GEO_DATUM_USER, user);
    geo_datum_to_wgs84(&p, &by_user);
    use(65);
    geo_datum_to_wgs84(&p, &by_table);
    // One metre more of dz: about cos(lat) x 1 m north.
    EXPECT_NEAR((by_user.lat - by_table.lat) * 6.37e6, std::cos(p.lat) * 1.0, 0.01);
    EXPECT_NEAR(by_user.lon, by_table.lon, 1e-10);
}

TEST_F(Datum, ALatitudeShiftedPastThePoleFoldsBack) {
    use(62); // "NAD27 Canal Zn": 0, -125, -201; at longitude 90 E the -125 m of dy point north
    utl_pos_rad p{M_PI / 2 - 1e-5, M_PI / 2};
    utl_pos_rad q{};
    geo_wgs84_to_datum(&p, &q);
    // About 125 m = 2e-5 rad north: 1e-5 rad past the pole, folded back on the other side.
    EXPECT_LT(q.lat, M_PI / 2);
    EXPECT_NEAR(q.lat, M_PI / 2 - 1e-5, 1e-6);
    EXPECT_NEAR(q.lon, -M_PI / 2, 1e-3); // turned by half a turn
}

TEST_F(Datum, RowSixteenShiftsSemicirclesAndLeavesMissingPositions) {
    use(65);
    for (std::uint8_t dir : {UTL_TO_INTERNAL, UTL_TO_DISPLAY}) {
        const utl_pos_sc missing[] = {
            {UTL_POS_MISSING, UTL_POS_MISSING}, {UTL_POS_MISSING, 5}, {5, UTL_POS_MISSING}};
        for (const auto &m : missing) {
            utl_pos_sc out{};
            EXPECT_EQ(utl_cnvt_run(UTL_CNVT_DATUM, &out, &m, dir), 1);
            EXPECT_EQ(out.lat, m.lat);
            EXPECT_EQ(out.lon, m.lon);
        }
    }
    utl_pos_sc kansas{static_cast<std::int32_t>(38.03 / 180 * 2147483648.0),
                      static_cast<std::int32_t>(-94.8 / 180 * 2147483648.0)};
    utl_pos_sc shown{};
    utl_cnvt_run(UTL_CNVT_DATUM, &shown, &kansas, UTL_TO_DISPLAY);
    utl_pos_rad r{};
    utl_cnvt_run(UTL_CNVT_POS, &r, &kansas, UTL_TO_DISPLAY);
    utl_pos_rad expect{};
    geo_wgs84_to_datum(&r, &expect);
    EXPECT_NEAR(shown.lat, expect.lat * 683565275.5764301, 1.0);
    EXPECT_NEAR(shown.lon, expect.lon * 683565275.5764301, 1.0);
    utl_pos_sc back{};
    utl_cnvt_run(UTL_CNVT_DATUM, &back, &shown, UTL_TO_INTERNAL);
    EXPECT_NEAR(back.lat, kansas.lat, 10); // a few centimetres
    EXPECT_NEAR(back.lon, kansas.lon, 10);
}

TEST(DatumTables, NamesAndWgs84Rows) {
    EXPECT_STREQ(geo_datum_names[GEO_DATUM_WGS84], "WGS 84");
    EXPECT_STREQ(geo_datum_names[GEO_DATUM_USER], "User");
    EXPECT_STREQ(geo_datum_names[8], "Astro Bcn \"E\"");
    EXPECT_STREQ(geo_datum_names[110], "Croatia");
    const geo_ellipsoid &w = geo_ellipsoid_tbl[GEO_ELLIPSOID_WGS84];
    EXPECT_EQ(w.a, 6378137.0f);
    EXPECT_NEAR(w.f, 1 / 298.257223563, 1e-9);
}

TEST(GeoSettingsRecord, StoredLittleEndianFieldByField) {
    geo_settings_rec rec{{2.5, -20.0f, 1.0f, -2.0f, 3.5f}, 65};
    std::uint8_t bytes[GEO_SETTINGS_SIZE];
    std::memset(bytes, 0xEE, sizeof bytes);
    geo_settings_encode(&rec, bytes);
    const std::uint8_t expect_head[] = {0, 0, 0, 0, 0, 0, 4, 0x40, 0, 0, 0xA0, 0xC1};
    EXPECT_EQ(std::memcmp(bytes, expect_head, sizeof expect_head), 0); // 2.5, then -20.0f
    EXPECT_EQ(bytes[24], 65);
    for (int i = 25; i < 32; ++i) {
        EXPECT_EQ(bytes[i], 0);
    }
    geo_settings_rec back{};
    geo_settings_decode(bytes, &back);
    EXPECT_EQ(back.user.df, 2.5);
    EXPECT_EQ(back.user.dz, 3.5f);
    EXPECT_EQ(back.datum, 65);
}

} // namespace
