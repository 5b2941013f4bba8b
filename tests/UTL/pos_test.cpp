/*
 * Checks how positions, angles and headings change between semicircles and radians, then the
 * geometry built on them: magnetic declination from a grid, north corrections, courses, distances
 * and unit vectors. In semicircles 2^31 is 180 degrees, so longitudes and headings wrap in 32
 * bits, and +180 and -180 degrees are one value. Conversions run through utl_cnvt_run with a row
 * id and a direction, and which side holds the radians differs between rows. The heading tests
 * change global settings, which their fixture puts back. Distance and bearing take a longitude
 * scale that utl_sc_lat_scale fills in beforehand.
 */
#include "SYS/sys.h"
#include "UTL/utl.h"
#include "UTL/utl_mag_var_grid.h"
#include "support/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Multiplying by this turns degrees into radians; dividing turns radians into degrees.
constexpr double kDeg = M_PI / 180;

// For this row the display side is radians and the internal side semicircles.
utl_pos_rad pos_rad(const utl_pos_sc &p) {
    utl_pos_rad r{};
    utl_cnvt_run(UTL_CNVT_POS, &r, &p, UTL_TO_DISPLAY);
    return r;
}

utl_pos_sc pos_sc(const utl_pos_rad &r) {
    utl_pos_sc p{};
    utl_cnvt_run(UTL_CNVT_POS, &p, &r, UTL_TO_INTERNAL);
    return p;
}

TEST(PositionRows, SemicirclesAndDoubleRadians) {
    utl_pos_rad r = pos_rad({0x40000000, INT32_MIN});
    EXPECT_NEAR(r.lat, 1.5707963267949, 1e-13);
    EXPECT_NEAR(r.lon, -3.1415926535898, 1e-13); // row 23 does not wrap
    utl_pos_sc back = pos_sc(r);
    EXPECT_EQ(back.lat, 0x40000000);
    EXPECT_EQ(back.lon, INT32_MIN);
    // The exact pi/2 lies below the program's pi/2 and truncates.
    EXPECT_EQ(pos_sc({1.5707963267948966, -1.5707963267948966}).lat, 1073741823);
    // Truncation goes toward zero, so the negative longitude ends at -1073741823; rounding down
    // would give -1073741824.
    EXPECT_EQ(pos_sc({1.5707963267948966, -1.5707963267948966}).lon, -1073741823);
    // +pi is 2^31, the same angle as -2^31.
    EXPECT_EQ(pos_sc({0, 3.1415926535898}).lon, INT32_MIN);
}

TEST(PositionRows, SemicirclesAndFloatRadians) {
    utl_pos_sc p{0x20000000, -0x40000000};
    utl_pos_radf f{};
    utl_cnvt_run(UTL_CNVT_POS_F, &f, &p, UTL_TO_DISPLAY);
    EXPECT_FLOAT_EQ(f.lat, static_cast<float>(M_PI / 4));
    EXPECT_FLOAT_EQ(f.lon, static_cast<float>(-M_PI / 2));
    utl_pos_sc back{};
    utl_cnvt_run(UTL_CNVT_POS_F, &back, &f, UTL_TO_INTERNAL);
    // Near pi / 4 neighbouring floats are about 41 semicircles apart and near pi / 2 about 81,
    // hence the wider limit for the longitude.
    EXPECT_NEAR(back.lat, p.lat, 64); // float precision
    EXPECT_NEAR(back.lon, p.lon, 128);
}

TEST(AngleRows, OneAngleEitherWay) {
    std::int32_t semi = INT32_MIN;
    double d = 0;
    utl_cnvt_run(UTL_CNVT_ANG_TO_RAD, &d, &semi, UTL_TO_DISPLAY);
    EXPECT_NEAR(d, 3.1415926535898, 1e-13);                        // -180 degrees becomes +pi
    utl_cnvt_run(UTL_CNVT_ANG_TO_RAD, &d, &semi, UTL_TO_INTERNAL); // the direction is ignored
    EXPECT_GT(d, 0);
    semi = -0x40000000;
    utl_cnvt_run(UTL_CNVT_ANG_TO_RAD, &d, &semi, UTL_TO_DISPLAY);
    EXPECT_NEAR(d, -1.5707963267949, 1e-13);
    d = 1.5707963267949;
    std::int32_t back = 0;
    // This row has its own direction of travel, radians to semicircles, even when asked for the
    // display side.
    utl_cnvt_run(UTL_CNVT_ANG_TO_SEMI, &back, &d, UTL_TO_DISPLAY);
    EXPECT_EQ(back, 0x40000000);

    float f = 0;
    semi = INT32_MIN;
    // The sides are swapped against the position rows: here the internal direction gives radians
    // and the display direction gives semicircles.
    utl_cnvt_run(UTL_CNVT_ANG_F, &f, &semi, UTL_TO_INTERNAL);
    EXPECT_FLOAT_EQ(f, 3.1415927f);
    f = static_cast<float>(-M_PI / 2);
    utl_cnvt_run(UTL_CNVT_ANG_F, &back, &f, UTL_TO_DISPLAY);
    EXPECT_NEAR(back, -0x40000000, 64);
}

// Declination of the World Magnetic Model at places between the grid's nodes, in degrees,
// made by (one command line):
//   node tools/magvar/magvar_grid.js --at -33.86,151.21 51.5,-0.13 38.03,-94.8
//     -33.92,18.42 35.68,139.69 64.13,-21.9 21.3,-157.86 -0.2,-78.5 47.6,-122.3 -54.8,-68.3
struct ModelPlace {
    double lat, lon, declination;
};

// North, east and an easterly declination are positive, so -26.97 means that magnetic north lies
// west of true north.
const ModelPlace kModel[] = {
    {-33.86, 151.21, 12.84}, {51.5, -0.13, 1.33},    {38.03, -94.8, 1.18},  {-33.92, 18.42, -26.97},
    {35.68, 139.69, -7.96},  {64.13, -21.9, -10.81}, {21.3, -157.86, 9.24}, {-0.2, -78.5, -5.21},
    {47.6, -122.3, 14.77},   {-54.8, -68.3, 11.57},
};

TEST(MagneticVariation, FollowsTheModelBetweenTheGridNodes) {
    for (const auto &m : kModel) {
        utl_pos_radf p{static_cast<float>(m.lat * kDeg), static_cast<float>(m.lon * kDeg)};
        // Bilinear interpolation over 5-degree cells: within a quarter degree of the model here.
        EXPECT_NEAR(utl_mag_var(&p) / kDeg, m.declination, 0.25) << m.lat << ", " << m.lon;
    }
}

TEST(MagneticVariation, GridNodesAndTheDateLine) {
    utl_pos_radf p{0.0f, static_cast<float>(-M_PI)};
    // Rows count 5-degree steps from the south pole and columns from 180 degrees west: the equator
    // is row 90 / 5 = 18 and longitude 0 is column 180 / 5 = 36. The factor turns a grid entry
    // into radians.
    EXPECT_FLOAT_EQ(utl_mag_var(&p), utl_mag_var_grid[18][0] * 9.58738e-05f);
    utl_pos_radf east{0.0f, static_cast<float>(M_PI)};
    // +pi and -pi name the same meridian, so both ends of the grid must give the same declination.
    EXPECT_FLOAT_EQ(utl_mag_var(&east), utl_mag_var(&p));
    utl_pos_radf north{static_cast<float>(M_PI / 2), 0.0f};
    // The float nearest to pi / 2 is not exactly the pole, so the result may differ slightly from
    // the node.
    EXPECT_NEAR(utl_mag_var(&north), utl_mag_var_grid[36][36] * 9.58738e-05f, 1e-3);
    utl_pos_radf south{static_cast<float>(-M_PI / 2), 0.0f};
    EXPECT_NEAR(utl_mag_var(&south), utl_mag_var_grid[0][36] * 9.58738e-05f, 1e-3);
}

TEST(MagneticVariation, PositionsOffTheGlobeStayOnTheGrid) {
    for (utl_pos_radf p :
         {utl_pos_radf{2.0f, 0.0f}, utl_pos_radf{-2.0f, 0.0f}, utl_pos_radf{0.0f, 7.0f},
          utl_pos_radf{0.0f, -9.0f}, utl_pos_radf{NAN, NAN}}) {
        float v = utl_mag_var(&p);
        // A comparison with NaN is false, so this also fails if a NaN position comes through to
        // the result.
        EXPECT_TRUE(std::fabs(v) <= 3.1416f) << p.lat << ", " << p.lon;
    }
}

// North references read the settings record and the receiver's position, which without a
// receiver interface is the default position 38.03 N, 94.80 W.
class Headings : public ::testing::Test {
protected:
    void SetUp() override { saved_ = sys_set_get(); }
    // The settings are global: without this, a user north set by one test would carry over into
    // later ones.
    void TearDown() override { sys_set_put(saved_); }

    static float convert(std::uint8_t id, float h, std::uint8_t dir) {
        float out = 0;
        EXPECT_EQ(utl_cnvt_run(id, &out, &h, dir), 1);
        return out;
    }

    // Gives the heading tests the grid's own answer at the default position, so their comparisons
    // do not depend on how closely the grid follows the model.
    static float default_var() {
        utl_pos_radf here{0.6637529832982842f, -1.6545549684863166f};
        return utl_mag_var(&here);
    }

    sys_settings saved_{};
};

TEST_F(Headings, MagneticNorthUsesTheDefaultPositionWithoutAReceiver) {
    float var = default_var();
    EXPECT_NEAR(var / kDeg, 1.18, 0.5); // the model's declination there
    // Internal headings count from true north, so going to internal adds the declination and going
    // to display subtracts it. With -3.14159 the subtraction falls below -pi and a full turn is
    // added.
    EXPECT_FLOAT_EQ(convert(UTL_CNVT_HDG_MAG, 0.0f, UTL_TO_INTERNAL), var);
    EXPECT_FLOAT_EQ(convert(UTL_CNVT_HDG_MAG, 1.0f, UTL_TO_DISPLAY), 1.0f - var);
    // Wrapped into (-pi, pi].
    EXPECT_NEAR(convert(UTL_CNVT_HDG_MAG, -3.14159f, UTL_TO_DISPLAY), 3.14159f - var, 1e-5);
}

TEST_F(Headings, GridNorthNeedsAReceiverPosition) {
    // With no position to work from, the heading passes through unchanged in both directions.
    EXPECT_FLOAT_EQ(convert(UTL_CNVT_HDG_GRID, 0.5f, UTL_TO_INTERNAL), 0.5f);
    EXPECT_FLOAT_EQ(convert(UTL_CNVT_HDG_GRID, 0.5f, UTL_TO_DISPLAY), 0.5f);
}

TEST_F(Headings, UserNorthAddsTheOffsetAndWraps) {
    tessel::test::edit_settings([&](sys_settings &s) { s.user_north = 0.5f; });
    EXPECT_FLOAT_EQ(convert(UTL_CNVT_HDG_USER, 1.0f, UTL_TO_INTERNAL), 1.5f);
    EXPECT_FLOAT_EQ(convert(UTL_CNVT_HDG_USER, 1.0f, UTL_TO_DISPLAY), 0.5f);
    // 3.0 + 0.5 passes pi, so a full turn comes off and leaves about -2.78.
    EXPECT_NEAR(convert(UTL_CNVT_HDG_USER, 3.0f, UTL_TO_INTERNAL), 3.5 - 2 * M_PI, 1e-6);
}

TEST_F(Headings, TrueNorthCorrectionByReference) {
    // Degrees / 180 * 2^31 gives semicircles: 51.5 becomes about 614 million.
    utl_pos_sc london{static_cast<std::int32_t>(51.5 / 180 * 2147483648.0),
                      static_cast<std::int32_t>(-0.13 / 180 * 2147483648.0)};
    // The ids of the heading rows double as the values of the north reference setting.
    tessel::test::edit_settings([&](sys_settings &s) { s.north_ref = UTL_CNVT_HDG_TRUE; });
    EXPECT_EQ(utl_true_north(&london), 0.0f);
    tessel::test::edit_settings([&](sys_settings &s) { s.north_ref = UTL_CNVT_HDG_MAG; });
    EXPECT_NEAR(utl_true_north(&london) / kDeg, 1.33, 0.5);
    EXPECT_EQ(utl_true_north(nullptr), 0.0f); // no receiver position
    tessel::test::edit_settings([&](sys_settings &s) { s.north_ref = UTL_CNVT_HDG_GRID; });
    EXPECT_EQ(utl_true_north(&london), 0.0f); // the latitude/longitude grid has no convergence
    tessel::test::edit_settings([&](sys_settings &s) { s.north_ref = UTL_CNVT_HDG_USER; });
    tessel::test::edit_settings([&](sys_settings &s) { s.user_north = -0.25f; });
    // The user offset comes back as it was set, sign included.
    EXPECT_EQ(utl_true_north(&london), -0.25f);
}

TEST(SemicircleCourse, CompassPointsFromTheOrigin) {
    const utl_pos_sc origin{0, 0};
    // Courses run clockwise from north in semicircles: east is a quarter turn, and south is half a
    // turn, which appears as INT32_MIN.
    const struct {
        utl_pos_sc to;
        std::int32_t course;
    } cases[] = {
        {{1000, 0}, 0},
        {{0, 1000}, 0x40000001},
        {{-1000, 0}, static_cast<std::int32_t>(0x80000000)},
        {{0, -1000}, -0x3FFFFFFF},
        // The Q31 cosine of 0 is just below 1: 1000 units east count as 999.
        {{1000, 1000},
         static_cast<std::int32_t>(std::lround(std::atan2(999, 1000) / M_PI * 2147483648.0))},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(utl_sc_course(&origin, &c.to), c.course, 1) << c.to.lat << ", " << c.to.lon;
    }
    // The loop allows one unit either way; these three directions are pinned to the exact value.
    EXPECT_EQ(utl_sc_course(&origin, &cases[0].to), 0);
    EXPECT_EQ(utl_sc_course(&origin, &cases[1].to), 0x40000001);
    EXPECT_EQ(utl_sc_course(&origin, &cases[2].to), static_cast<std::int32_t>(0x80000000));
}

TEST(SemicircleCourse, LongitudesShrinkWithTheLatitude) {
    // At 60 degrees a degree of longitude is half a degree of latitude: north-east by the map
    // is a course of about 26.6 degrees.
    const utl_pos_sc from{0x2AAAAAAA, 0};
    const utl_pos_sc to{0x2AAAAAAA + 100000, 100000};
    double course = utl_sc_course(&from, &to) / 2147483648.0 * 180;
    EXPECT_NEAR(course, std::atan(0.5) / kDeg, 0.05);

    mth_q31 scale = 0;
    mth_q31 half_sine = 0;
    // The scale is the cosine of the latitude in Q31, 0x40000000 at 60 degrees. The second output
    // is half the sine, which is why the expected sine is multiplied by 2^30 and not 2^31.
    utl_sc_lat_scale(from.lat, &scale, &half_sine);
    EXPECT_NEAR(scale, 0x40000000, 4);
    EXPECT_NEAR(half_sine, std::lround(std::sin(M_PI / 3) * 0x40000000), 4);
    // 100000 units of longitude count as 50000, so the distance is about 111803. With a null half
    // sine the scale stays that of the starting latitude.
    EXPECT_NEAR(utl_sc_dist(&from, &to, &scale, nullptr), std::lround(std::hypot(100000, 50000)),
                2);
    // The bearing is in radians, unlike the semicircles of utl_sc_course.
    EXPECT_NEAR(utl_sc_bearing(&from, &to, &scale, nullptr), std::atan(0.5), 1e-4);
    // The half sine moves the scale to the middle latitude, a little further north.
    EXPECT_LT(utl_sc_dist(&from, &to, &scale, &half_sine),
              utl_sc_dist(&from, &to, &scale, nullptr));
}

TEST(SemicircleCourse, FarApartTheMovedScaleStaysACosine) {
    // From 60 N to 40 S the first-order move of the cosine overshoots 1; it is held at 1
    // instead of wrapping round to a negative scale, which turned the bearing west.
    const struct {
        utl_pos_sc from;
        utl_pos_sc to;
        mth_q31 scale;
    } cases[] = {
        {{0x2AAAAAAA, 0}, {-0x1C71C71C, 0x01C71C71}, 0x7FFFFFFF}, // 60 N to 40 S, 10 E
        {{-0x2AAAAAAA, 0}, {0x1C71C71C, 0x01C71C71}, 0x7FFFFFFF}, // 60 S to 40 N
        {{0x38E38E38, 0}, {-0x38E38E38, 0x01C71C71}, 0x7FFFFFFF}, // 80 N to 80 S
    };
    for (const auto &c : cases) {
        mth_q31 scale = 0;
        mth_q31 half_sine = 0;
        // From 60 N the cosine is 0.5. Moving it halfway to 40 S adds the sine 0.866 times 50
        // degrees in radians, 0.873, which gives about 1.26 and does not fit in Q31.
        utl_sc_lat_scale(c.from.lat, &scale, &half_sine);
        std::int32_t dlat = c.to.lat - c.from.lat;
        std::int32_t dlon = c.to.lon - c.from.lon;
        // The scale of the hypotenuse applies to its first argument, so the longitude difference
        // has to go there.
        EXPECT_EQ(utl_sc_dist(&c.from, &c.to, &scale, &half_sine),
                  mth_q31_hypot(dlon, dlat, c.scale));
        float e = static_cast<float>(mth_q31_mul(dlon, c.scale));
        float n = static_cast<float>(dlat);
        // East is passed as y and north as x, so the angle counts clockwise from north. The
        // comparison is exact: a different order of rounding in the bearing could fail it.
        EXPECT_EQ(utl_sc_bearing(&c.from, &c.to, &scale, &half_sine), mth_atan2f(&e, &n));
    }
}

TEST(SemicircleCourse, ScaleAndSearchBoxAtTheExtremes) {
    mth_q31 scale = 0;
    // At the pole the scale is small but not zero, so it can still serve as a divisor. The half
    // sine may be left out with a null pointer.
    utl_sc_lat_scale(0x40000000, &scale, nullptr);
    EXPECT_EQ(scale, 8417);
    utl_sc_lat_scale(0, &scale, nullptr);
    EXPECT_EQ(scale, 0x7FFFFFFF);
    std::int32_t lat_ext = 0;
    std::int32_t lon_ext = 0;
    mth_q31 half = 0x40000000;
    // The latitude extent is one unit more than the radius; the longitude extent is the radius
    // divided by the scale, 1000 / 0.5 = 2000.
    utl_sc_radius_extent(1000, &half, &lat_ext, &lon_ext);
    EXPECT_EQ(lat_ext, 1001);
    EXPECT_EQ(lon_ext, 2000);
    mth_q31 tiny = 8417;
    // 8417 / 8417 is 1, or 2^31 in Q31, which is held at 0x7FFFFFFF: nearly half a turn.
    utl_sc_radius_extent(8417, &tiny, &lat_ext, &lon_ext);
    EXPECT_EQ(lon_ext, 0x7FFFFFFF);
    utl_sc_radius_extent(0xFFFFFFFF, &half, &lat_ext, &lon_ext); // no overflow
    EXPECT_GT(lat_ext, 0);
}

// Differences of semicircle values go the short way round: across the date line, across north,
// and at exactly half the circle (which stays representable as a size).
TEST(SemicircleDifference, ShortWayRoundTheWrap) {
    constexpr std::int32_t kHalf = std::numeric_limits<std::int32_t>::min(); // 180 degrees
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The size is unsigned because 2^31 has no positive int32 form; as a signed difference, half
    // the circle is kHalf in either order. Across the date line, kHalf + 10 less kMax - 9 is -2^32
    // + 20, which wraps to 20.
    struct Case {
        const char *name;
        std::int32_t a, b;
        std::int32_t diff;
        std::uint32_t size;
    } const cases[] = {
        {"plain east", 3000, 1000, 2000, 2000},
        {"plain west", 1000, 3000, -2000, 2000},
        {"east over the date line", kHalf + 10, kMax - 9, 20, 20},
        {"west over the date line", kMax - 9, kHalf + 10, -20, 20},
        {"heading just right of north", 5, -5, 10, 10},
        {"half the circle", 0, kHalf, kHalf, 0x80000000u},
        {"half the circle the other way", kHalf, 0, kHalf, 0x80000000u},
        {"same", 12345, 12345, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utl_sc_diff(c.a, c.b), c.diff);
        EXPECT_EQ(utl_sc_adiff(c.a, c.b), c.size);
        EXPECT_EQ(utl_sc_adiff(c.b, c.a), c.size) << "the size does not depend on the order";
    }
}

TEST(UnitVectors, PositionsRoundTrip) {
    // The latitudes stay off the poles, where the longitude could not be recovered from the
    // vector; 1.5 is about four degrees away from one.
    const utl_pos_rad places[] = {{0.5, -2.0}, {-1.2, 3.0}, {0.0, 0.0}, {1.5, 1.0}};
    for (const auto &p : places) {
        double v[3];
        utl_vec_from_ll_d(&p, v);
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12);
        utl_pos_rad back{};
        utl_vec_to_ll_d(v, &back);
        EXPECT_NEAR(back.lat, p.lat, 1e-12);
        EXPECT_NEAR(back.lon, p.lon, 1e-12);

        utl_pos_radf pf{static_cast<float>(p.lat), static_cast<float>(p.lon)};
        float vf[3];
        utl_vec_from_ll(&pf, vf);
        utl_pos_radf backf{};
        utl_vec_to_ll(vf, &backf);
        EXPECT_NEAR(backf.lat, pf.lat, 1e-6);
        EXPECT_NEAR(backf.lon, pf.lon, 1e-6);
    }
}

TEST(UnitVectors, PlaneNormals) {
    const double a[3] = {1, 0, 0};
    const double b[3] = {0, 1, 0};
    double n[3];
    utl_vec_plane_nrml_d(a, b, n);
    EXPECT_DOUBLE_EQ(n[2], 1);
    // Both vectors have length 5 and their cross product is 25 along x, so a result of 1 shows
    // that the length is divided out.
    const double c[3] = {0, 3, 4};
    const double d[3] = {0, -4, 3};
    utl_vec_plane_nrml_d(c, d, n);
    EXPECT_NEAR(n[0], 1, 1e-12); // normalised
    // Equal vectors on the equator at longitude 0.
    utl_vec_plane_nrml_d(a, a, n);
    // The cross product of equal vectors is zero and has no direction to normalise. A fixed unit
    // vector at right angles to the input comes back instead.
    EXPECT_DOUBLE_EQ(n[0], 0);
    EXPECT_DOUBLE_EQ(n[1], -1);
    EXPECT_DOUBLE_EQ(n[2], 0);
    // Equal vectors at the pole.
    const utl_pos_rad pole{M_PI / 2, 0.3};
    double p[3];
    // The cosine of M_PI / 2 is tiny but not exactly zero, so p may lie a hair off the axis and
    // must still be treated as the pole. The answer there is +y, not the -y found on the equator.
    utl_vec_from_ll_d(&pole, p);
    utl_vec_plane_nrml_d(p, p, n);
    EXPECT_DOUBLE_EQ(n[1], 1);

    const float fa[3] = {1, 0, 0};
    float fn[3];
    // The float form must choose the same fallback directions as the double one.
    utl_vec_plane_nrml(fa, fa, fn);
    EXPECT_FLOAT_EQ(fn[1], -1);
    const utl_pos_radf fpole{1.5707964f, 0.3f};
    float fp[3];
    utl_vec_from_ll(&fpole, fp);
    utl_vec_plane_nrml(fp, fp, fn);
    EXPECT_FLOAT_EQ(fn[0], 0);
    EXPECT_FLOAT_EQ(fn[1], 1);
}

} // namespace
