// Scripted drives: when a new fix needs only the overlay and when a new image, turns of the
// heading, course up, the automatic zoom towards a maneuver and a manual zoom that holds.

#include "mpm_fixture.h"

#include "MDB/mdb_rgn.h"
#include "TRK/trk.h"

#include <cmath>
#include <limits>

namespace mpmtest {
namespace {

constexpr double kViewPi = 3.14159265358979323846;

class Drive : public MapManager {
protected:
    void SetUp() override {
        MapManager::SetUp();
        rx_.set({3, true, 0.0f, 1e25f, false, 0.0f});
        drive(kHome);
        start_and_render();
    }

    // The answer of one position update: a new image was asked for, or only the overlay.
    struct Update {
        bool new_image;
        bool overlay;
    };
    Update update() {
        clear_events();
        EXPECT_EQ(mpm_set(MPM_SET_POS_UPDATE, 0, nullptr), MPM_OK);
        const Update u{count(37) > 0, count(39) > 0};
        finish();
        return u;
    }
    // Waits for the render that a setting asked for, until the task waits for work again.
    void finish() {
        EXPECT_TRUE(wait_until([] { return mpm_main_idle() && page(0)->state == MPM_IDLE; }));
    }
    void set8(std::uint8_t id, std::uint8_t v) {
        mpm_set(id, 0, &v);
        finish();
    }
    // Renders page 0 anew around the vehicle.
    void redraw() {
        mpm_event(10, 0, nullptr);
        finish();
    }
    // The position under an image pixel of the page's current projection.
    static utl_pos_sc at(int x, int y) {
        const mpm_prj r = mpm_prj_get(page(0));
        utl_pos_sc pos{};
        mpm_prj_inv_rec(&r, {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)}, &pos);
        return pos;
    }
    void follow_course(double deg, bool valid = true) {
        sd::Route r;
        r.index = 50;
        r.kind = 3;
        r.course_valid = valid;
        r.course = static_cast<float>(deg * kViewPi / 180.0);
        nav_.set_route(r);
    }
    void maneuver(std::uint16_t via, float distance, std::uint32_t time = 600) {
        sd::Route r;
        r.index = 50;
        r.kind = 1;
        r.next_via = via;
        r.mnvr = static_cast<std::uint16_t>(via + 4);
        r.mnvr_valid = true;
        r.distance = distance;
        r.time = time;
        nav_.set_route(r);
    }
};

TEST_F(Drive, AVehicleNearTheImageEdgeNeedsANewImage) {
    trk_log_on(); // every fix of a recording track log redraws the overlay
    set8(MPM_SET_AUTO_ZOOM, 0);
    set8(MPM_SET_ORIENTATION, 0);
    set8(MPM_SET_ZOOM, 10);
    const struct {
        const char *name;
        std::int16_t view_w;
        int x; // image pixel of the vehicle
        bool new_image;
    } cases[] = {
        // A 300-pixel image around a 240-pixel view: 120 pixels kept on each side.
        {"inside the margins", 240, 170, false},
        {"9 pixels from the right edge", 240, 291, true},
        {"beyond the margin", 240, 180, true},
        // A 480-pixel image around a 476-pixel view: the margins shrink by 10 pixels.
        {"narrow, inside", 476, 245, false},
        {"narrow, 9 pixels from the right edge", 476, 471, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gfx_rect view{0, 0, c.view_w, 320};
        mpm_set(MPM_SET_VIEW_RECT, 0, &view);
        finish();
        drive(kHome);
        redraw();
        update();
        // North up with no speed, the image lies its 20-pixel margin ahead of the vehicle.
        EXPECT_EQ(page(0)->vehicle_pt.y, 210);
        drive(at(c.x, 210));
        const Update u = update();
        EXPECT_EQ(u.new_image, c.new_image);
        EXPECT_TRUE(u.overlay);
    }
    trk_log_off();
}

// Back to following after the map was put elsewhere: the page is drawn around the vehicle again.
TEST_F(Drive, FollowingAgainAfterAPanCentresOnTheVehicle) {
    set8(MPM_SET_AUTO_ZOOM, 0);
    set8(MPM_SET_ORIENTATION, 0);
    set8(MPM_SET_ZOOM, 10);
    const gfx_point far{static_cast<std::int16_t>(page(0)->view.w / 2 + 100),
                        static_cast<std::int16_t>(page(0)->view.h / 2 + 100)};
    mpm_set(MPM_SET_CURSOR_AT, 0, const_cast<gfx_point *>(&far));
    mpm_event(10, 0, nullptr);
    finish();
    const utl_pos_sc panned = mpm_prj_get(page(0)).centre;
    ASSERT_NE(panned.lat, kHome.lat);
    clear_events();
    mpm_set(MPM_SET_FOLLOW, 0, nullptr);
    EXPECT_GT(count(37), 0) << "a new image is asked for";
    finish();
    EXPECT_EQ(page(0)->fixed_view, 0);
    const mpm_prj prj = mpm_prj_get(page(0));
    std::uint8_t in = 0;
    mdb_rect_has_pt(&prj.view, &kHome, &in);
    EXPECT_TRUE(in) << "the vehicle is in the view";
    EXPECT_LT(std::abs(prj.centre.lat - kHome.lat), std::abs(panned.lat - kHome.lat));
}

TEST_F(Drive, TrackUpTurnsOfFourDegreesRedrawTheOverlayAndFiveANewImage) {
    set8(MPM_SET_AUTO_ZOOM, 0);
    set8(MPM_SET_ZOOM, 10);
    ASSERT_EQ(page(0)->orientation, 1);
    drive(kHome, 0);
    redraw();
    EXPECT_EQ(mpm_prj_get(page(0)).angle, 0);
    // The vehicle sits in the lower quarter of the view.
    update();
    EXPECT_EQ(page(0)->vehicle_pt.y, 290);

    drive(kHome, 4);
    Update u = update();
    EXPECT_FALSE(u.new_image);
    EXPECT_TRUE(u.overlay); // the heading shown changed
    EXPECT_EQ(page(0)->heading_shown, 4);
    drive(kHome, 5);
    EXPECT_TRUE(update().new_image);
    EXPECT_EQ(mpm_prj_get(page(0)).degrees, -5);
    drive(kHome, 1);
    EXPECT_FALSE(update().new_image);
}

TEST_F(Drive, CourseUpRendersWheneverTheRouteCourseChanges) {
    set8(MPM_SET_AUTO_ZOOM, 0);
    set8(MPM_SET_ORIENTATION, 2);
    set8(MPM_SET_ZOOM, 10);
    follow_course(30);
    redraw();
    EXPECT_EQ(mpm_prj_get(page(0)).degrees, -30);
    EXPECT_FALSE(update().new_image);
    follow_course(31);
    EXPECT_TRUE(update().new_image);
    EXPECT_EQ(mpm_prj_get(page(0)).degrees, -31);
    // Without a course the map turns with the heading (north, 31 degrees from the map).
    follow_course(31, false);
    EXPECT_TRUE(update().new_image);
    EXPECT_EQ(mpm_prj_get(page(0)).degrees, 0);
    // A course that is no number counts as none.
    follow_course(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(update().new_image);
}

TEST_F(Drive, AutoZoomStepsDownTheBandsTowardsAManeuver) {
    set8(MPM_SET_ORIENTATION, 0);
    ASSERT_EQ(page(0)->auto_zoom, 1);
    const float *radii = page(0)->radii;
    unsigned last = 25;
    for (float d : {300e3f, 150e3f, 60e3f, 20e3f, 5e3f, 1.5e3f, 400.0f, 100.0f, 20.0f}) {
        SCOPED_TRACE(d);
        maneuver(3, d);
        update();
        const unsigned z = mpm_prj_get(page(0)).zoom;
        EXPECT_GE(z, 5u);
        EXPECT_LE(z, 21u);
        EXPECT_LE(z, last);
        if (z > 5) {
            EXPECT_GE(d, radii[z - 1]);
        }
        if (z < 21) {
            EXPECT_LE(d, radii[z]);
        }
        last = z;
    }
    EXPECT_EQ(last, 5u);
    // Under 6 seconds to go the zoom stays.
    maneuver(3, 300e3f, 5);
    EXPECT_FALSE(update().new_image);
    EXPECT_EQ(mpm_prj_get(page(0)).zoom, 5);
}

TEST_F(Drive, AManualZoomHoldsUntilTheNextManeuver) {
    set8(MPM_SET_ORIENTATION, 0);
    maneuver(3, 60e3f);
    update();
    const unsigned z = mpm_prj_get(page(0)).zoom;
    ASSERT_EQ(z, 17u);
    std::uint8_t out = 0;
    mpm_set(MPM_SET_ZOOM_OUT, 0, &out);
    finish();
    EXPECT_EQ(out, z + 1);
    EXPECT_EQ(page(0)->manual_hold, 1);
    maneuver(3, 20e3f);
    EXPECT_FALSE(update().new_image);
    EXPECT_EQ(mpm_prj_get(page(0)).zoom, z + 1);
    // The next maneuver: the zoom follows the distance again.
    maneuver(4, 20e3f);
    EXPECT_TRUE(update().new_image);
    EXPECT_EQ(mpm_prj_get(page(0)).zoom, 14);
    EXPECT_EQ(page(0)->manual_hold, 0);
}

TEST_F(Drive, ReceiverValuesThatAreNoMeasureCountAsMissing) {
    set8(MPM_SET_AUTO_ZOOM, 0);
    set8(MPM_SET_ZOOM, 2);
    mpm_heading_line h{2, 0, 180};
    mpm_set(MPM_SET_HEADING_LINE, 0, &h);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float speed, epe;
        bool line, circle;
    } cases[] = {
        {10.0f, 5.0f, true, true}, {nan, nan, false, false},     {-1.0f, -1.0f, false, false},
        {inf, inf, false, false},  {1e25f, 1e25f, false, false}, {0.0f, 0.0f, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << ", " << c.epe);
        rx_.set({3, true, c.speed, c.epe, false, 0.0f});
        redraw();
        update();
        EXPECT_EQ(page(0)->heading_line_shown, c.line);
        EXPECT_EQ(page(0)->accuracy_radius > 0, c.circle);
    }
    // (256 + 3 x 5 m x 107.17 semicircles) / 98 semicircles per pixel.
    rx_.set({3, true, 10.0f, 5.0f, false, 0.0f});
    update();
    EXPECT_EQ(page(0)->accuracy_radius, 19);
}

} // namespace
} // namespace mpmtest
