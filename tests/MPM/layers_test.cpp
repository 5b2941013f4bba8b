// User-data layers, light sectors and the grid: great-circle legs against GeographicLib on a
// sphere, across 180 degrees and without NaN, the leg found at a tap, goldens of a long route, a
// track with a new segment, waypoints and light sectors; the grid's steps.

#include "mpm_fixture.h"

#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "GFX/gfx.h"
#include "MDB/mdb_ext.h"
#include "MPM/mpm_lbl.h"
#include "MPM/res/ftr_fixed.h"
#include "NAV/nav.h"
#include "UDB/udb.h"
#include "host/image.h"
#include "mapimg/attr.h"
#include "support/golden.h"
#include "support/mapimg/place.h"
#include "support/standin/user_data.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mpmtest {
namespace {

// Positions are signed 32-bit angles in which 180 degrees is 2^31, so 90 degrees is 2^30 =
// 1073741824 and a full turn wraps round the integer range.
constexpr double kSc = 2147483648.0 / 180.0;
// Longitude 180 scales to 2^31, one more than the type holds, and the narrowing turns it into
// -2^31, which is the same meridian. The cases on the 180th meridian rely on this.
utl_pos_sc at(double lat, double lon) {
    return {static_cast<std::int32_t>(std::llround(lat * kSc)),
            static_cast<std::int32_t>(std::llround(lon * kSc))};
}
// A longitude comes back between -180 and just under 180, so callers that compare it with an
// unwrapped longitude first take whole turns off the difference.
double deg_of(std::int32_t v) {
    return v / kSc;
}

// The latitude where the great circle from a to b (on a sphere, by GeographicLib) reaches a
// longitude (degrees east of a's, unwrapped).
double sphere_lat_at(double lat1, double lon1, double lat2, double lon2, double lon) {
    // Zero flattening makes the ellipsoid a sphere. The radius only scales the distances and has
    // no effect on the latitude returned.
    const GeographicLib::Geodesic sphere(6371000.0, 0.0);
    double s12 = 0, azi1 = 0, azi2 = 0;
    sphere.Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);
    const GeographicLib::GeodesicLine line = sphere.Line(lat1, lon1, azi1);
    // Bisects the distance along the leg, since the line gives a position for a distance and not
    // for a longitude. This needs a longitude that moves one way only from start to end. 80
    // halvings go well past the precision of a double.
    double lo = 0, hi = s12;
    double lat = lat1;
    for (int i = 0; i < 80; ++i) {
        const double mid = (lo + hi) / 2;
        double la = 0, lo2 = 0;
        line.Position(mid, la, lo2);
        lat = la;
        double d = lo2 - lon;
        // Brings the difference into half a turn either way: a position at -175 against a wanted
        // 185 gives -360, which becomes 0.
        d -= 360 * std::round(d / 360);
        // Negative means the wanted longitude is still ahead. On a westward leg the sign is turned
        // round, so lon2 must be unwrapped too: 170 to -170 has to be passed as 170 to 190, or the
        // search would run the wrong way.
        if (d * (lon2 > lon1 ? 1 : -1) < 0)
            lo = mid;
        else
            hi = mid;
    }
    return lat;
}

// The leg is expected to be sampled at equal steps of longitude counted from its start, with the
// exact end added. The oracle gives the latitude that belongs to each of those longitudes.
TEST(GreatCircle, SamplesLieOnTheSphereGeodesic) {
    struct Case {
        const char *what;
        double lat1, lon1, lat2, lon2;
        unsigned zoom;
        double step;
    } const cases[] = {
        {"2000 km at zoom 25", 40, -100, 45, -75, 25, 4},
        {"across 180 degrees", 50, 170, 55, -170, 23, 4},
        {"westward at zoom 19", 10, 30, -5, 20, 19, 1},
        {"at street zoom", 47.3, 8.5, 47.5, 9.1, 8, 0.125},
    };
    for (const Case &c : cases) {
        std::vector<utl_pos_sc> pts;
        mpm_gc_points(at(c.lat1, c.lon1), at(c.lat2, c.lon2), c.zoom, &pts);
        // Takes the shorter way round: from 170 to -170 the plain difference is -340, which
        // becomes +20, an eastward leg.
        double dlon = c.lon2 - c.lon1;
        if (dlon > 180)
            dlon -= 360;
        if (dlon < -180)
            dlon += 360;
        // 25 degrees in steps of 4 make 6.25, so seven intervals and eight points, the last
        // interval being only 1 degree long. The small subtraction keeps a quotient that should be
        // whole, such as 20 / 4, from being rounded up to one interval more.
        ASSERT_EQ(pts.size(),
                  static_cast<std::size_t>(std::ceil(std::fabs(dlon) / c.step - 1e-9)) + 1)
            << c.what;
        EXPECT_EQ(pts.front().lat, at(c.lat1, c.lon1).lat) << c.what;
        EXPECT_EQ(pts.back().lon, at(c.lat2, c.lon2).lon) << c.what;
        // The two ends are left out because the last one need not lie on a whole step.
        for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
            const double lon = c.lon1 + (dlon > 0 ? 1 : -1) * c.step * static_cast<double>(i);
            double got = deg_of(pts[i].lon) - lon;
            // Past the 180th meridian the expected longitude runs on to 186 while the sample reads
            // -174, so whole turns are removed before comparing.
            got -= 360 * std::round(got / 360);
            EXPECT_NEAR(got, 0, 1e-6) << c.what << " sample " << i;
            EXPECT_NEAR(
                deg_of(pts[i].lat),
                sphere_lat_at(c.lat1, c.lon1, c.lat1 + (c.lat2 - c.lat1), c.lon1 + dlon, lon), 1e-5)
                << c.what << " sample " << i;
        }
    }
}

// The first two pairs are antipodal, where no single great circle exists. The third passes over
// the pole and the fourth stays on one meridian, so there is no run of longitudes to sample along.
// Just the two ends are expected.
TEST(GreatCircle, AntipodalAndPolarLegsAreStraight) {
    struct Case {
        double lat1, lon1, lat2, lon2;
    } const cases[] = {{0, 0, 0, 180}, {10, 20, -10, -160}, {0, 0, 80, 180}, {-30, 45, 60, 45}};
    for (const Case &c : cases) {
        std::vector<utl_pos_sc> pts;
        mpm_gc_points(at(c.lat1, c.lon1), at(c.lat2, c.lon2), 25, &pts);
        EXPECT_EQ(pts.size(), 2u) << c.lat1 << "," << c.lon1 << " " << c.lat2 << "," << c.lon2;
    }
}

// The resolution and the resulting step are in radians, the table in degrees. With 0.004 degrees
// to a pixel, the step 0.01 is 2.5 pixels and 0.02 is 5, both too dense; 0.05 is 12.5 pixels, so
// index 10 moves on to 12. At 50 degrees to a pixel even the coarsest step is below one pixel, and
// index 25 is kept.
TEST(GridStep, ByFormatAndCoarserWhileBelowTenPixels) {
    const double deg = 3.14159265358979 / 180;
    struct Case {
        unsigned fmt, zoom;
        double res_deg; // one pixel
        unsigned index;
        double step_deg;
    } const cases[] = {
        {0, 10, 1e-5, 10, 0.01},      {1, 10, 1e-5, 10, 1.0 / 60},
        {2, 6, 1e-6, 6, 15.0 / 3600}, {0, 10, 0.004, 12, 0.05}, // 0.01 and 0.02 are below 10 pixels
        {0, 25, 50, 25, 30},                                    // the coarsest step stays
        {7, 18, 1e-4, 18, 1}, // any other format: degrees and minutes
    };
    for (const Case &c : cases) {
        double step = 0;
        EXPECT_EQ(mpm_grid_step(c.fmt, c.zoom, c.res_deg * deg, &step), c.index) << c.zoom;
        EXPECT_NEAR(step / deg, c.step_deg, 1e-9) << c.zoom;
    }
}

// Renders page 0 with user data and no maps (the grid switched off).
class Layers : public MapManager {
protected:
    void SetUp() override {
        MapManager::SetUp();
        rx_.set({3, true, 0.0f, 1e25f, false, 0.0f});
    }
    // Leaves page 0 rendered at the position, north up and at the given zoom. Each setting is
    // passed by address and followed by finish(), so the local it points to is still alive while
    // the work is carried out. Whatever a test changes afterwards needs another event 10 and
    // finish() before the picture is read.
    void show(utl_pos_sc pos, std::uint8_t zoom) {
        drive(pos, 0.0);
        start_and_render();
        mpm_table_entry grid{6, 0, 0};
        mpm_set(MPM_SET_ZOOM_LIMIT, 0, &grid);
        finish();
        std::uint8_t north_up = 0;
        mpm_set(MPM_SET_ORIENTATION, 0, &north_up);
        finish();
        mpm_set(MPM_SET_ZOOM, 0, &zoom);
        finish();
        mpm_event(10, 0, nullptr);
        finish();
    }
    // Only selects the route. The caller sends the event that draws it, and must have stored the
    // route under this index before.
    void fixed_route(std::uint8_t route) {
        mpm_route_sel sel{1, route, 0};
        mpm_set(MPM_SET_ROUTE, 0, &sel);
        finish();
    }
    static host::Image view() { return page_picture(); }
    sd::UserData user_;
};

TEST_F(Layers, LongRouteAsAGreatCircleAtZoom25) {
    const std::uint16_t a = user_.add_waypoint({"START", at(40, -100), 18});
    const std::uint16_t b = user_.add_waypoint({"END", at(45, -75), 18});
    user_.set_route(3, {a, b});
    // The view is centred halfway in longitude but north of the mean latitude 42.5, since the
    // great circle bows towards the pole and passes its middle longitude at about 43.3 degrees.
    show(at(43, -87.5), 25);
    fixed_route(3);
    mpm_event(10, 0, nullptr);
    finish();
    EXPECT_GOLDEN("mpm_route_gc", view());
}

// A route point's label, by day and by night: its name in the text colour with the page showing
// between the letters, not a box of one colour.
TEST_F(Layers, RoutePointLabelsReadOnThePage) {
    const utl_pos_sc start = at(40, -100);
    user_.set_route(3, {user_.add_waypoint({"START", start, 18}),
                        user_.add_waypoint({"END", at(40.2, -99.7), 18})});
    show(at(40.1, -99.85), 14);
    fixed_route(3);
    // The same label is looked up again after each rendering, because its store entry and the
    // page's colours belong to the colour mode just drawn.
    for (std::uint8_t mode : {0, 1}) {
        SCOPED_TRACE(mode ? "night" : "day");
        mpm_set(MPM_SET_COLOR_MODE, 0, &mode);
        finish();
        mpm_event(10, 0, nullptr);
        finish();
        const mpm_page *p = page(0);
        const mpm_lbl_store *st = mpm_lbl_store_get();
        const mpm_lbl_entry *label = nullptr;
        // The label's place on the page is not known beforehand, so it is found by its text in all
        // quarters of the store. Should the text occur twice, the last entry is used.
        for (unsigned q = 0; q < MPM_LBL_QUARTERS; ++q)
            for (unsigned i = 0; i < st->count[q]; ++i)
                if (std::strcmp(st->list[q][i].text, "START") == 0)
                    label = &st->list[q][i];
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->color, MPM_COL_ROUTE_POINT_TEXT);
        const std::uint16_t text = mpm_color(MPM_COL_ROUTE_POINT_TEXT, p->colour_mode).c1;
        const std::uint16_t page_bg = mpm_color(MPM_COL_PAGE_BACKGROUND, p->colour_mode).c1;
        // The counts below tell letters from page by colour value alone, which needs two different
        // values.
        ASSERT_NE(text, page_bg);
        // The label's box (left-top and right-bottom corners): letters and page.
        int letters = 0, between = 0, all = 0;
        // Both corners belong to the box, hence the inclusive bounds.
        for (int y = label->box[3].y; y <= label->box[1].y; ++y)
            for (int x = label->box[3].x; x <= label->box[1].x; ++x) {
                // The image holds one byte to a pixel, and rows are a stride apart, which need not
                // equal the width.
                const std::uint8_t v =
                    p->image.bits[static_cast<std::size_t>(y) * p->image.stride + x];
                letters += v == text;
                between += v == page_bg;
                ++all;
            }
        // For a box of 60 by 12, 720 pixels in all, the letters must take 21 to 179 and the page
        // more than 480. The rest may be other colours, such as the route line. A box filled with
        // the text colour fails both of the later checks.
        EXPECT_GT(letters, 20) << "the name is drawn";
        EXPECT_LT(letters, all / 4) << "thin letters, no solid box";
        EXPECT_GT(between, all * 2 / 3) << "the page shows around the letters";
    }
}

TEST_F(Layers, RouteAcross180IsUnbroken) {
    const std::uint16_t a = user_.add_waypoint({"WEST", at(50, 172), 18});
    const std::uint16_t b = user_.add_waypoint({"EAST", at(54, -168), 18});
    user_.set_route(4, {a, b});
    // The leg spans 20 degrees across the meridian in the middle of the view. Joined the other way
    // round it would span 340 degrees.
    show(at(52, 180), 23);
    fixed_route(4);
    mpm_event(10, 0, nullptr);
    finish();
    EXPECT_GOLDEN("mpm_route_180", view());
}

// A saved route drawn from the route store (its vias read back as user points), and a waypoint
// view at its middle via turned so that the route arrives there from below.
TEST_F(Layers, SavedRouteFromTheStoreAndAWaypointViewTurnedToItsCourse) {
    udb_data_set(nullptr); // the route stores answer, not the stand-in
    dbm_init();            // with the map-object table that keeps the vias' user points
    udb_rte_start();
    // The vias below refer to these waypoints by the indices returned here. A to B runs due east
    // and B to C due north, which gives the angle expected further down.
    const std::uint16_t wa = user_.add_waypoint({"A", at(40.0, -100.03), 18});
    const std::uint16_t wb = user_.add_waypoint({"B", at(40.0, -99.99), 18});
    const std::uint16_t wc = user_.add_waypoint({"C", at(40.05, -99.99), 18});
    auto rec = std::make_unique<udb_rte_rec>();
    std::snprintf(rec->name, sizeof rec->name, "Saved");
    rec->track = 255;
    rec->count = 3;
    rec->vias[0] = wa, rec->vias[1] = wb, rec->vias[2] = wc;
    std::uint8_t route = 255;
    // The save hands back the index under which the route was stored, and the drawing and the via
    // lookup below both use it.
    ASSERT_EQ(udb_rte_save(62, rec.get(), &route), UDB_OK);
    show(at(40.02, -100.005), 12);
    fixed_route(route);
    mpm_event(10, 0, nullptr);
    finish();
    EXPECT_GOLDEN("mpm_saved_route", view());

    // The first element goes in as the via's position in the route, 1 being the middle one. The
    // second comes back as the number of its user point, which then serves as the guidance item.
    std::uint16_t io[2] = {1, 0xFFFF};
    ASSERT_EQ(udb_rte_get(86, route, io), UDB_OK);
    mpm_page *p = page(0);
    p->flags |= MPM_PF_WPT_VIEW;
    // The page waypoint is the guidance item's.
    mpm_cursor_item guided{0, io[1], {}};
    mpm_set(MPM_SET_GUIDANCE_ITEM, 0, &guided);
    p->fixed_view = 1;
    p->orientation = 1;
    p->no_rotation = 0;
    p->rot_state = 1;
    mpm_event(10, 0, nullptr);
    finish();
    // A full turn is 2^32, so 0x40000000 is 90 degrees: the page is turned until east points up.
    // The tolerance of 0x100000 is about 0.09 degrees.
    EXPECT_NEAR(mpm_prj_get(p).angle, 0x40000000, 0x100000) << "the route arrives going east";
    EXPECT_EQ(p->turn_angle, 0x7FFF) << "no turn measured along roads";
    EXPECT_GOLDEN("mpm_saved_route_wpt_view", view());
    p->flags &= ~MPM_PF_WPT_VIEW;
    p->orientation = 0;
}

TEST_F(Layers, TapFindsTheLegWithinSixPixels) {
    const utl_pos_sc a = at(40.0, -100.0), b = at(40.1, -99.9);
    user_.set_route(5, {user_.add_waypoint({"A", a, 18}), user_.add_waypoint({"B", b, 18})});
    show(at(40.05, -99.95), 14);
    fixed_route(5);
    mpm_event(10, 0, nullptr);
    finish();
    mpm_page *p = page(0);
    // Turns the page's latitude scale into the distance that one pixel covers, in the unit
    // nav_geo_offset takes.
    const double mpp = mpm_prj_get(p).spp_lat / 107.17318796639678;
    float length = 0, bearing = 0;
    nav_geo_dist(&a, &b, &length, &bearing);
    utl_pos_sc mid{};
    nav_geo_offset(&a, length / 2, bearing, &mid);
    struct Case {
        double px;
        std::uint8_t status;
    } const cases[] = {{0, 2}, {5, 2}, {-5, 2}, {7, 11}, {-7, 11}};
    for (const Case &c : cases) {
        utl_pos_sc tap{};
        // A positive offset goes a quarter turn to the right of the leg, a negative one to the
        // left, so both sides are tried. 5 and 7 pixels stay clear of the limit of 6, where
        // rounding could decide either way.
        nav_geo_offset(&mid, static_cast<float>(std::fabs(c.px) * mpp),
                       bearing + static_cast<float>(c.px > 0 ? 1.5707963 : -1.5707963), &tap);
        // Starts at 0, the number of the only leg, so a miss passes only if the call itself writes
        // MPM_NO_IDX.
        std::uint16_t leg = 0;
        EXPECT_EQ(mpm_route_leg_at(p, &tap, &leg), c.status) << c.px;
        EXPECT_EQ(leg, c.status == 2 ? 0 : MPM_NO_IDX) << c.px;
    }
}

TEST_F(Layers, AWaypointViewTurnsTheLegOutOfItsWaypointIntoAnArrow) {
    const utl_pos_sc a = at(40.0, -100.0), b = at(40.0, -99.99), c = at(40.05, -99.99);
    const std::uint16_t wa = user_.add_waypoint({"A", a, 18});
    const std::uint16_t wb = user_.add_waypoint({"B", b, 18});
    const std::uint16_t wc = user_.add_waypoint({"C", c, 18});
    user_.set_route(7, {wa, wb, wc});
    show(b, 12);
    mpm_page *p = page(0);
    // B's pixel is taken from the projection of the plain north-up view, and the checks after the
    // waypoint view is drawn rely on B still being there.
    const mpm_prj prj = mpm_prj_get(p);
    std::int32_t bx = 0, by = 0, cx = 0, cy = 0;
    mpm_prj_fwd(&b, &bx, &by, 0, &prj);
    mpm_prj_fwd(&c, &cx, &cy, 0, &prj);
    // Rows count downwards, so C lies above B. Being more than 60 pixels away, it is farther off
    // than any point checked on or past the arrow.
    ASSERT_LT(cy, by - 60) << "C lies well north of B on the page";
    const auto pixel = [&](std::int32_t x, std::int32_t y) {
        return p->image.bits[static_cast<std::size_t>(y) * p->image.stride + x];
    };
    const mpm_color_pair &line = mpm_color(16, p->colour_mode);
    // Navigation follows the route; its walk knows the entries only in the second pass.
    for (const bool walked : {false, true}) {
        sd::Route r;
        r.index = 7;
        r.kind = 3;
        // Without entries the view cannot tell which waypoint comes after B, so the first pass
        // expects no arrow at all.
        if (walked)
            r.entries = {wa, wb, wc};
        nav_.set_route(r);
        p->flags |= MPM_PF_WPT_VIEW;
        mpm_cursor_item guided{0, wb, {}};
        mpm_set(MPM_SET_GUIDANCE_ITEM, 0, &guided);
        mpm_event(10, 0, nullptr);
        finish();
        // Either colour of the pair counts as the line, whether the pixel falls on its casing or
        // its core.
        const bool on_arrow = pixel(bx, by - 15) == line.c0 || pixel(bx, by - 15) == line.c1;
        EXPECT_EQ(on_arrow, walked) << "15 pixels from B towards C";
        // The head past the arrow's end is filled in the line's colour.
        const bool head = pixel(bx, by - 33) == line.c0 || pixel(bx, by - 33) == line.c1;
        EXPECT_EQ(head, walked) << "inside the arrow head";
        EXPECT_NE(pixel(bx, by - 45), line.c1) << "past the arrow's 30 pixels";
        // A lies due west of B, so the leg between them would cover this pixel.
        EXPECT_NE(pixel(bx - 15, by), line.c1) << "the leg into B is left out";
    }
    p->flags &= ~MPM_PF_WPT_VIEW;
}

TEST_F(Layers, TrackWithANewSegmentAndWaypoints) {
    // The active log, broken after its sixth point.
    std::vector<sd::TrackPoint> log;
    // Latitude rises evenly while the longitude falls back at every third point, from 0.018 at the
    // third to 0.009 at the fourth, which gives the track visible corners. Index 6 is the seventh
    // point, and it opens the new segment, so no line joins it to the sixth.
    for (int i = 0; i < 12; ++i) {
        sd::TrackPoint q;
        q.pos = at(40.0 + 0.004 * i, -100.0 + 0.006 * (i % 3) + 0.003 * i);
        q.new_seg = i == 6;
        log.push_back(q);
    }
    user_.add_log_points(log);
    user_.add_waypoint({"CAMP", at(40.01, -99.99), 18});
    user_.add_waypoint({"LAKE", at(40.03, -99.975), 26});
    show(at(40.022, -99.98), 12);
    // The active log's layer is off by default.
    mpm_table_entry active{0, 25, 0};
    mpm_set(MPM_SET_ZOOM_LIMIT, 0, &active);
    finish();
    mpm_event(10, 0, nullptr);
    finish();
    EXPECT_GOLDEN("mpm_track_wpts", view());
}

TEST_F(Layers, LightSectorsRingsArcsAndLimits) {
    start_and_render();
    gfx_buf buf{};
    buf.width = 160;
    buf.height = 160;
    buf.bpp = 8;
    gfx_buf_create(&buf);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &buf, 0, 0);
    // Counts the pixels of one colour in a ring with both radii included. Comparing squares keeps
    // the test in whole numbers.
    const auto count_colour = [&](std::uint8_t colour, int cx, int cy, int r0, int r1) {
        int n = 0;
        for (int y = 0; y < buf.height; ++y)
            for (int x = 0; x < buf.width; ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 >= r0 * r0 && d2 <= r1 * r1 &&
                    buf.bits[static_cast<std::size_t>(y) * buf.stride + x] == colour)
                    ++n;
            }
        return n;
    };
    // One full white circle of range 3: a ring of radius 16 (range counted as 4), no limits.
    std::memset(buf.bits, 0, static_cast<std::size_t>(buf.stride) * buf.height);
    // Equal start and end stand for the whole circle, not for an empty sector.
    const mdb_ext_sector ring[1] = {{0, 0, 1, 3}};
    mpm_lights_draw(page(0), &ctx, {80, 80}, ring, 1);
    // A circle of radius 16 is about 100 pixels round, so 40 leaves room for how it is rasterised.
    // The radii 14 and 18 are in neither count, which allows for a stray pixel, and 200 reaches
    // past the corners of the buffer, about 113 from the centre.
    EXPECT_GT(count_colour(27, 80, 80, 15, 17), 40);
    EXPECT_EQ(count_colour(27, 80, 80, 0, 13) + count_colour(27, 80, 80, 19, 200), 0);
    EXPECT_EQ(count_colour(1, 80, 80, 0, 11), 0) << "no limit lines";
    // Sectors of three colours with shared limits, a narrow one and a colour code past 8.
    std::memset(buf.bits, 0, static_cast<std::size_t>(buf.stride) * buf.height);
    // Each sector starts where the one before ends, so neighbours share a limit. From 3300 round
    // to 300 nothing is lit. The third sector is the narrow one, and 9 is the colour code past the
    // table.
    const mdb_ext_sector sectors[] = {
        {300, 1200, 2, 6}, {1200, 2100, 1, 8}, {2100, 2150, 3, 12}, {2150, 3300, 9, 5}};
    mpm_lights_draw(page(0), &ctx, {80, 80}, sectors, 4);
    host::Image img(buf.width, buf.height);
    for (int y = 0; y < buf.height; ++y)
        for (int x = 0; x < buf.width; ++x) {
            // The palette gives blue in the high byte and the image wants red there, so the outer
            // bytes change places: 0x112233 becomes 0x332211.
            std::uint32_t bgr = 0;
            gfx_palette_rgb(&bgr, buf.bits[static_cast<std::size_t>(y) * buf.stride + x]);
            img.at(x, y) = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
        }
    EXPECT_GOLDEN("mpm_light_sectors", img);
    gfx_buf_destroy(&buf, nullptr);
}

// A light may list more sectors than a drawing keeps: the first 64 are drawn and nothing is read
// past them.
class LightOfAMap : public MapManagerWithMaps {};

TEST_F(LightOfAMap, ManySectorsDrawTheFirst64) {
    using namespace tessel::mapimg;
    Light light;
    // Six sectors more than a drawing keeps, starting at 0, 50 and so on up to 3450.
    for (unsigned i = 0; i < 70; ++i)
        light.sectors.push_back({static_cast<std::uint16_t>(i * 50), 1, 5});
    Image img;
    img.partition().add("LIGHTS.RGN", light.build());
    put_in_store(device_, Kind::Supplementary, img.build());
    fil_open_image(2, true);
    start_and_render();
    finish();
    fil_sub_hdl *h = nullptr;
    ASSERT_EQ(fil_sub_open(&h, "2:LIGHTS.RGN", FIL_NO_HINT), FIL_OK);
    mpm_page &p = *page(0);
    // The page's map context is borrowed: only its region handle is exchanged, so that the decoder
    // reads the light's bytes from the test image.
    const mdb_map_ctx saved = p.map_ctx;
    p.map_ctx.rgn.hdl = h;
    std::uint8_t rec[MDB_EXT_ATTR_SIZE] = {};
    std::uint32_t pos = 0;
    // The decoder gets the end of the record's data as its limit. Building the light again gives
    // the length of what was stored above.
    const std::uint32_t end = static_cast<std::uint32_t>(light.build().size());
    ASSERT_EQ(mdb_ext_attr_dcd(&p.map_ctx, MDB_EXT_POINT, 0x101, 0, &pos, end, rec), 0);
    mpm_lights_draw_obj(&p, nullptr, rec, {80, 80});
    // Put back before the handle is closed, or the page would be left holding a closed one.
    p.map_ctx = saved;
    fil_sub_close(&h);
}

} // namespace
} // namespace mpmtest
