// Positions to page pixels and back, checked against a plate carree in double precision: latitude
// in whole semicircles per pixel of the zoom, longitude in whole semicircles per pixel widened by
// 1 / cos(latitude of the centre), turned by the map's rotation.

#include "mpm_fixture.h"

#include <cmath>

namespace mpmtest {
namespace {

// Checks the map projection in both directions against the same geometry worked out independently
// in double precision. Each test has the fixture put page 0 into a known size, zoom, rotation and
// centre, lets mpm_orient work out the projection from the simulated fix and route, and then
// examines the copy it gets back. Image pixels count from the top left, with the centre of the 300
// x 380 image at (150, 190). Angles on the globe are signed 32-bit semicircles, so longitudes wrap
// at 180 degrees by themselves.
constexpr double kPi = 3.14159265358979323846;
constexpr double kSemi = 2147483648.0; // semicircles in half a turn

// Goes through 64 and 32 unsigned bits so that 180 degrees, which is 2^31 and too large for the
// signed type, wraps to -2^31. For example, 45 degrees gives 536870912.
std::int32_t semi(double deg) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(deg / 180.0 * kSemi))));
}

enum class Mode { NorthUp, TrackUp, CourseUp };

struct Centre {
    const char *name;
    double lat, lon;
};

class Projection : public MapManager {
protected:
    // Orients page 0 (300 x 380 image, following) at a zoom, a rotation and a centre.
    mpm_prj orient(unsigned zoom, Mode mode, double angle_deg, utl_pos_sc centre) {
        mpm_page *p = page(0);
        p->image_w = 300;
        p->image_h = 380;
        p->fixed_view = 0;
        p->prj.zoom = static_cast<std::uint8_t>(zoom);
        // North up is orientation 0, track up 1 and course up 2.
        p->orientation = mode == Mode::NorthUp ? 0 : mode == Mode::TrackUp ? 1 : 2;
        sd::MatchedFix fix = sd::off_road(centre, angle_deg);
        nav_.set_fix(fix);
        // Outside course up the route stays as constructed and is still handed over below, so it
        // replaces a course left by an earlier call.
        sd::Route route;
        if (mode == Mode::CourseUp) {
            route.index = 50;
            route.kind = 3;
            route.course_valid = true;
            route.course = static_cast<float>(angle_deg * kPi / 180.0);
            fix.heading = 0; // the course, not the heading, turns the map
        }
        nav_.set_fix(fix);
        nav_.set_route(route);
        // Must come after the fix and the route are set, since the rotation is taken from them.
        mpm_orient(p, &centre);
        return mpm_prj_get(p);
    }
};

TEST_F(Projection, PixelsAndPositionsAgreeWithAPlateCarree) {
    // The cosine of the latitude is 1 at the equator, 0.5 at 60 N and nearly 0 at 89.9 N, so the
    // longitude step is tried from its narrowest to a very wide one; the last centre has the date
    // line close by.
    const Centre centres[] = {{"equator", 0.0, 10.0},
                              {"60 N", 60.0, -100.0},
                              {"89.9 N", 89.9, 30.0},
                              {"across 180", 45.0, 179.95}};
    const struct {
        Mode mode;
        double angle;
    } rotations[] = {
        {Mode::NorthUp, 0}, {Mode::TrackUp, 30}, {Mode::CourseUp, 90}, {Mode::TrackUp, 180}};
    for (const Centre &c : centres)
        for (const auto &rot : rotations)
            for (unsigned zoom = 0; zoom < 26; ++zoom) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", angle " << rot.angle << ", zoom " << zoom);
                const mpm_prj r = orient(zoom, rot.mode, rot.angle, {semi(c.lat), semi(c.lon)});
                // The projection may settle on a smaller zoom index than asked for, so the
                // expected step below comes from its own zoom.
                ASSERT_LE(r.zoom, zoom);
                const double sp = spp_at(r.zoom);
                ASSERT_EQ(r.spp_lat, sp);
                // The projection's own centre is used because near a pole it is moved away from
                // the one asked for.
                const double lat0 = r.centre.lat, lon0 = r.centre.lon;
                // Half a turn is kSemi semicircles, which turns the latitude into radians. At 60 N
                // the step is twice that of the latitude.
                const double lp = std::trunc(sp / std::cos(lat0 / kSemi * kPi));
                ASSERT_NEAR(r.spp_lon, lp, 1.0);
                EXPECT_LE(r.view.north, 0x40000000);
                const double a = rot.angle * kPi / 180.0;
                const double ca = std::cos(a), sa = std::sin(a);
                for (int i = 0; i <= 4; ++i)
                    for (int j = 0; j <= 4; ++j) {
                        // Five by five points across the image; the last ones, 300 and 380, are
                        // pulled back to the edge pixels 299 and 379.
                        const int px = std::min(299, 75 * i), py = std::min(379, 95 * j);
                        const double dx = px - 150, dy = py - 190;
                        // Undoes the map's rotation, with dy counted downwards. At 90 degrees a
                        // pixel 50 above the centre (dx 0, dy -50) gives east 50 and north 0.
                        const double east = dx * ca - dy * sa, north = -dx * sa - dy * ca;
                        const double lat = lat0 + north * sp;
                        if (std::fabs(lat) > 1073741824.0)
                            continue; // beyond a pole
                        // The longitude passes through unsigned 32 bits so that a point beyond 180
                        // degrees comes out on the other side; the latitude needs no wrapping, as
                        // points past the poles were skipped.
                        const utl_pos_sc pos = {
                            static_cast<std::int32_t>(std::llround(lat)),
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                static_cast<std::int64_t>(std::llround(lon0 + east * lp))))};
                        std::int32_t x = 0, y = 0;
                        mpm_prj_fwd(&pos, &x, &y, 0, &r);
                        EXPECT_NEAR(x, px, 1) << "pixel " << px << "," << py;
                        EXPECT_NEAR(y, py, 1) << "pixel " << px << "," << py;
                        utl_pos_sc back{};
                        mpm_prj_inv_rec(
                            &r, {static_cast<std::int16_t>(px), static_cast<std::int16_t>(py)},
                            &back);
                        // Subtracted as unsigned numbers, so two longitudes on either side of 180
                        // degrees differ by a few semicircles and not by nearly a full turn.
                        const auto dlon =
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(back.lon) -
                                                      static_cast<std::uint32_t>(pos.lon));
                        EXPECT_LE(std::fabs(static_cast<double>(back.lat) - pos.lat), sp)
                            << px << "," << py;
                        EXPECT_LE(std::fabs(static_cast<double>(dlon)), lp) << px << "," << py;
                    }
            }
}

TEST_F(Projection, TheCentreOfANearPoleViewMovesSouthUntilTheTopStaysBelowThePole) {
    const utl_pos_sc centre = {semi(89.9), semi(30.0)};
    for (unsigned zoom : {12u, 18u, 25u}) {
        const mpm_prj r = orient(zoom, Mode::NorthUp, 0, centre);
        EXPECT_LT(r.centre.lat, centre.lat) << zoom;
        EXPECT_LE(r.view.north, 0x3FFFFFFF) << zoom;
        // The top lies half the image height, 190 pixels, above the centre. The product is taken
        // in single precision, so that the exact comparison meets the same rounding.
        EXPECT_EQ(r.view.north, r.centre.lat + static_cast<std::int32_t>(190.0f * r.spp_lat));
    }
}

TEST_F(Projection, AViewAcrossTheDateLineWraps) {
    const mpm_prj r = orient(18, Mode::NorthUp, 0, {semi(45.0), semi(179.95)});
    EXPECT_EQ(r.wrap, 1);
    // As signed numbers the edges are in reverse order, since the eastern one has wrapped to a
    // negative longitude.
    EXPECT_LT(r.view.east, r.view.west);
    // 180.05 degrees east is the longitude -179.95: right of the centre, on the page.
    std::int32_t x = 0, y = 0;
    const utl_pos_sc east = {semi(45.0), semi(-179.95)};
    EXPECT_EQ(mpm_prj_fwd(&east, &x, &y, 0, &r), 0);
    EXPECT_GT(x, 150);
    EXPECT_NEAR(y, 190, 1);
}

// Exact comparison is possible because the steps are whole semicircles and nothing is rotated:
// pixel (0, 0) lies exactly 190 steps north and 150 steps west of the centre.
TEST_F(Projection, CentreAndCornerComeBackExactly) {
    const utl_pos_sc centre = {semi(48.0), semi(11.5)};
    const mpm_prj r = orient(9, Mode::NorthUp, 0, centre);
    utl_pos_sc out{};
    mpm_prj_inv_rec(&r, {150, 190}, &out);
    EXPECT_EQ(out.lat, centre.lat);
    EXPECT_EQ(out.lon, centre.lon);
    mpm_prj_inv_rec(&r, {0, 0}, &out);
    EXPECT_EQ(out.lat, centre.lat + r.spp_lat * 190);
    EXPECT_EQ(out.lon, centre.lon - r.spp_lon * 150);
}

TEST_F(Projection, APointFarOffThePageIsClampedAndMarked) {
    const utl_pos_sc centre = {semi(48.0), semi(11.5)};
    const mpm_prj r = orient(5, Mode::NorthUp, 0, centre);
    // The code tells the axis and the side: 0x10 with 4 for right or 8 for left, 0x20 with 1 for
    // below or 2 for above. The point 20000 pixels east would be at x = 20150 and is held at
    // 16383.
    const struct {
        double dx, dy; // pixels east and south
        gfx_point want;
        std::uint8_t code;
    } cases[] = {
        {20000, 0, {16383, 190}, 0x10 | 4},
        {-20000, 0, {-16383, 190}, 0x10 | 8},
        {0, 20000, {150, 16383}, 0x20 | 1},
        {0, -20000, {150, -16383}, 0x20 | 2},
    };
    for (const auto &c : cases) {
        const utl_pos_sc pos = {static_cast<std::int32_t>(centre.lat - c.dy * r.spp_lat),
                                static_cast<std::int32_t>(centre.lon + c.dx * r.spp_lon)};
        gfx_point pt{};
        EXPECT_EQ(mpm_prj_pt_rec(&r, &pos, &pt), c.code) << c.dx << "," << c.dy;
        EXPECT_NEAR(pt.x, c.want.x, 1);
        EXPECT_NEAR(pt.y, c.want.y, 1);
    }
}

TEST_F(Projection, TrackUpAtNinetyDegreesShowsWhatLiesEastAboveTheVehicle) {
    const utl_pos_sc centre = {semi(40.0), semi(-100.0)};
    const mpm_prj r = orient(10, Mode::TrackUp, 90, centre);
    const utl_pos_sc east = {centre.lat, centre.lon + 50 * r.spp_lon};
    std::int32_t x = 0, y = 0;
    mpm_prj_fwd(&east, &x, &y, 0, &r);
    EXPECT_NEAR(x, 150, 1);
    EXPECT_NEAR(y, 140, 1);
    // The map turns against the heading, so east comes to lie at the top: the point 50 pixels east
    // appears at y = 190 - 50 = 140.
    EXPECT_EQ(r.degrees, -90);
}

} // namespace
} // namespace mpmtest
