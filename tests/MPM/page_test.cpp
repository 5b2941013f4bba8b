// The settings and queries of mpm_set and mpm_get, broadcasts and table edges, attaching and
// releasing pages.

#include "mpm_fixture.h"

#include <cstring>

namespace mpmtest {
namespace {

// Drives the settings and queries of the map pages through mpm_set and mpm_get and checks what
// they leave behind: the value read back, fields of the page record, and whether a new image was
// asked for. The usual course is to idle a page, make one setting, then look at the page's state
// and the recorded events; without the idling, an earlier request would pass for a new one. Page 0
// is there from the start, while pages 1 and 2 exist only once attached and take settings from
// page 0 at that moment.
class Settings : public MapManager {
protected:
    // The result starts at 0xEE, so a query that returns MPM_OK without writing anything shows up
    // as that value instead of a plausible 0 or 1.
    std::uint8_t get8(std::uint8_t id, mpm_page_id pg = 0) {
        std::uint8_t v = 0xEE;
        EXPECT_EQ(mpm_get(id, pg, &v), MPM_OK);
        return v;
    }
    // The address passed on is that of the by-value parameter, so whatever a setting writes back
    // is lost here; tests that need the written value call mpm_set themselves.
    std::uint8_t set8(std::uint8_t id, std::uint8_t v, mpm_page_id pg = 0) {
        return mpm_set(id, pg, &v);
    }
    // The id starts at 9, which no test attaches, so a call that leaves it untouched fails the
    // second check. A failed ASSERT ends only this helper; the calling test runs on.
    void attach(mpm_page_id id, std::uint8_t allocate = 0) {
        const mpm_attach_req req{id, allocate};
        mpm_page_id out = 9;
        ASSERT_EQ(mpm_page_attach(&req, &out, 200, 160), MPM_OK);
        ASSERT_EQ(out, id);
    }
    mpm_view_snap snapshot(mpm_page_id pg = 0) {
        mpm_view_snap s{};
        EXPECT_EQ(mpm_get(MPM_GET_SNAPSHOT, pg, &s), MPM_OK);
        return s;
    }
    // Whether the last setting asked for a new image (event 37 and the page queued).
    bool queued(mpm_page_id pg = 0) { return page(pg)->state == MPM_QUEUED; }
    // Resets both traces of a redraw request. The pages share one event list, so idling one page
    // also drops the events of the others.
    void idle(mpm_page_id pg = 0) {
        page(pg)->state = MPM_IDLE;
        clear_events();
    }
};

TEST_F(Settings, ByteSettingsReadBackAndRedrawWhenTheyChange) {
    const struct {
        const char *name;
        std::uint8_t set_id, get_id, value;
        bool redraw; // a change gives a new image
    } cases[] = {
        {"auto zoom", MPM_SET_AUTO_ZOOM, MPM_GET_AUTO_ZOOM, 0, false},
        {"colour mode", MPM_SET_COLOR_MODE, MPM_GET_COLOR_MODE, 1, true},
        {"orientation", MPM_SET_ORIENTATION, MPM_GET_ORIENTATION, 0, true},
        {"no rotation, north up", MPM_SET_NO_ROTATION, MPM_GET_NO_ROTATION, 1, false},
        {"zoom", MPM_SET_ZOOM, MPM_GET_ZOOM, 14, true},
    };
    // The rows run in order on the same page 0. Orientation has to come before the row that
    // switches rotation off, because after that a new orientation may not be taken.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        idle();
        EXPECT_EQ(set8(c.set_id, c.value), MPM_OK);
        EXPECT_EQ(get8(c.get_id), c.value);
        EXPECT_EQ(queued(), c.redraw);
        EXPECT_EQ(count(37), c.redraw ? 1 : 0);
        // The same value again changes nothing.
        idle();
        EXPECT_EQ(set8(c.set_id, c.value), MPM_OK);
        EXPECT_FALSE(queued());
        EXPECT_EQ(count(37), 0);
    }
}

TEST_F(Settings, OrientationIsKeptWhileRotationIsSwitchedOff) {
    set8(MPM_SET_NO_ROTATION, 1);
    set8(MPM_SET_ORIENTATION, 2);
    // The 2 was not taken and 1 still stands. The same request goes through once rotation is
    // allowed again, which shows that the switch and not the value held it back.
    EXPECT_EQ(get8(MPM_GET_ORIENTATION), 1);
    set8(MPM_SET_NO_ROTATION, 0);
    set8(MPM_SET_ORIENTATION, 2);
    EXPECT_EQ(get8(MPM_GET_ORIENTATION), 2);
}

TEST_F(Settings, RecordsAreStoredAsGiven) {
    const mpm_heading_line h{2, 250, 90};
    // The cast is needed because mpm_set takes a plain pointer: some settings write into the
    // caller's record, as the detail setting below does.
    mpm_set(MPM_SET_HEADING_LINE, 0, const_cast<mpm_heading_line *>(&h));
    mpm_heading_line got{};
    mpm_get(MPM_GET_HEADING_LINE, 0, &got);
    EXPECT_EQ(std::memcmp(&got, &h, sizeof h), 0);

    mpm_detail_rec d{0, 5};
    mpm_set(MPM_SET_DETAIL, 0, &d);
    EXPECT_EQ(d.value, 2); // clamped and written back
    mpm_detail_rec out{0, 0};
    mpm_get(MPM_GET_DETAIL, 0, &out);
    EXPECT_EQ(out.value, 2);

    // The first field decides whether the route number counts. With 0 the 7 is passed over and the
    // snapshot holds NAV_NO_ROUTE; with 1 the snapshot holds 7.
    mpm_route_sel route{0, 7, 1};
    mpm_set(MPM_SET_ROUTE, 0, &route);
    EXPECT_EQ(snapshot().route.route, NAV_NO_ROUTE); // the route navigation follows
    route = {1, 7, 1};
    idle();
    mpm_set(MPM_SET_ROUTE, 0, &route);
    EXPECT_EQ(snapshot().route.route, 7);
    EXPECT_TRUE(queued());

    mpm_wpt_view wv{};
    wv.wpt = 12;
    idle();
    mpm_set(MPM_SET_WPT_VIEW, 0, &wv);
    EXPECT_EQ(snapshot().wpt_view.wpt, 12);
    EXPECT_EQ(page(0)->hidden_via, 12);
    EXPECT_TRUE(queued());

    mpm_cursor_item item{0, 33, {}};
    idle();
    mpm_set(MPM_SET_CURSOR_ITEM, 0, &item);
    EXPECT_EQ(snapshot().cursor.wpt, 33);
    // Event 37 and the queued state come apart here: the event is sent although the page is not
    // queued, so neither check can stand in for the other.
    EXPECT_EQ(count(37), 1);
    EXPECT_FALSE(queued()); // page 0 is no waypoint view

    idle();
    // These two ids take no data, so a null pointer is valid for them, and they are accepted
    // without sending any event.
    EXPECT_EQ(mpm_set(MPM_SET_CALC_BEGIN, 0, nullptr), MPM_OK);
    EXPECT_EQ(mpm_set(MPM_SET_CALC_END, 0, nullptr), MPM_OK);
    EXPECT_TRUE(events().empty());
}

TEST_F(Settings, CursorModeAndFollowing) {
    EXPECT_EQ(get8(MPM_GET_FOLLOWING), 1);
    EXPECT_EQ(get8(MPM_GET_CURSOR_SHOWN), 0);
    // The centre is left empty on purpose: the setting fills it in with the page's centre, which
    // is compared with the snapshot below.
    mpm_cursor_mode_rec c{211, {}};
    mpm_set(MPM_SET_CURSOR_MODE, 0, &c);
    EXPECT_EQ(get8(MPM_GET_FOLLOWING), 0);
    EXPECT_EQ(get8(MPM_GET_CURSOR_SHOWN), 1);
    std::uint16_t bmp = 0;
    mpm_get(MPM_GET_CURSOR_BITMAP, 0, &bmp);
    EXPECT_EQ(bmp, 211);
    EXPECT_EQ(c.centre.lat, snapshot().centre.lat);
    c.cursor_bitmap = 133; // no cursor shown
    mpm_set(MPM_SET_CURSOR_MODE, 0, &c);
    EXPECT_EQ(get8(MPM_GET_CURSOR_SHOWN), 0);
    // Hiding the cursor did not bring following back; it takes this setting, which needs no data
    // and also marks the page for a full redraw.
    mpm_set(MPM_SET_FOLLOW, 0, nullptr);
    EXPECT_EQ(get8(MPM_GET_FOLLOWING), 1);
    EXPECT_EQ(page(0)->full_redraw, 1);

    // Following is on again at this point, so the 0 read afterwards is the work of the centre
    // setting.
    mpm_centre_rec at{1, 1, 0, 0, kHome};
    mpm_set(MPM_SET_CENTRE, 0, &at);
    EXPECT_EQ(get8(MPM_GET_FOLLOWING), 0);
    EXPECT_EQ(snapshot().centre.lat, kHome.lat);
    EXPECT_EQ(snapshot().centre.lon, kHome.lon);
}

// The steps write the resulting zoom into the caller's byte. From 3, zooming in gives 2, and a
// second step stays at 2 without a redraw. A direct setting beyond the range is clamped instead:
// 30 becomes 25.
TEST_F(Settings, ZoomStepsStopAtTheEndsAndClamp) {
    set8(MPM_SET_ZOOM, 3);
    std::uint8_t z = 0;
    idle();
    mpm_set(MPM_SET_ZOOM_IN, 0, &z);
    EXPECT_EQ(z, 2);
    EXPECT_TRUE(queued());
    idle();
    mpm_set(MPM_SET_ZOOM_IN, 0, &z);
    EXPECT_EQ(z, 2);
    EXPECT_FALSE(queued());
    mpm_set(MPM_SET_ZOOM_OUT, 0, &z);
    EXPECT_EQ(z, 3);
    set8(MPM_SET_ZOOM, 30);
    EXPECT_EQ(get8(MPM_GET_ZOOM), 25);
}

TEST_F(Settings, TableEntriesAndTheirEdges) {
    // The three indexes bound each table: the highest entry a set accepts, the index that restores
    // all defaults, and the highest entry a get reads. For the zoom limits these are 49, 50 and
    // 51.
    const struct {
        const char *name;
        std::uint8_t set_id, get_id;
        unsigned last_set, reset, last_get;
        std::uint8_t *(*table)(mpm_page_id);
        const std::uint8_t *(*defaults)();
    } tables[] = {
        {"zoom limits", MPM_SET_ZOOM_LIMIT, MPM_GET_ZOOM_LIMIT, 49, 50, 51, mpm_zoom_limit_table,
         mpm_default_zoom_limits},
        {"text sizes", MPM_SET_TEXT_SIZE, MPM_GET_TEXT_SIZE, 30, 31, 32, mpm_text_size_table,
         mpm_default_text_sizes},
    };
    for (const auto &t : tables) {
        SCOPED_TRACE(t.name);
        const std::uint8_t *dflt = t.defaults();
        // Points at the page's own table, so the test can check entries, and plant values, without
        // going through the calls under test.
        std::uint8_t *table = t.table(0);
        mpm_table_entry e{static_cast<std::uint8_t>(t.last_set), 3, 0};
        idle();
        mpm_set(t.set_id, 0, &e);
        EXPECT_EQ(table[t.last_set], 3);
        EXPECT_TRUE(queued());
        // One past the last settable index: nothing.
        e = {static_cast<std::uint8_t>(t.reset + 1), 3, 0};
        idle();
        // This index, 51 for the zoom limits and 32 for the text sizes, can be read by a get, as
        // shown further down, but a set of it leaves the page idle.
        mpm_set(t.set_id, 0, &e);
        EXPECT_FALSE(queued());
        // The reset index restores the whole table.
        e = {static_cast<std::uint8_t>(t.reset), 0, 0};
        mpm_set(t.set_id, 0, &e);
        EXPECT_EQ(table[t.last_set], dflt[t.last_set]);
        // The default of an entry, written back.
        table[2] = 3;
        // The third field set to 1 asks for the default: the 0 given as the value is ignored and
        // replaced by the default, in the record and in the table.
        e = {2, 0, 1};
        mpm_set(t.set_id, 0, &e);
        EXPECT_EQ(e.value, dflt[2]);
        EXPECT_EQ(table[2], dflt[2]);

        // Planted directly, because a set does not accept this index.
        table[t.last_get] = 3;
        mpm_table_entry g{static_cast<std::uint8_t>(t.last_get), 0, 0};
        mpm_get(t.get_id, 0, &g);
        EXPECT_EQ(g.value, 3);
        // With the default flag the get answers from the defaults, although the page's table still
        // holds 3.
        g = {static_cast<std::uint8_t>(t.last_get), 0, 1};
        mpm_get(t.get_id, 0, &g);
        EXPECT_EQ(g.value, dflt[t.last_get]);
        // One past the readable range the answer is 1; the record starts at 0, so that 1 was
        // written by the get.
        g = {static_cast<std::uint8_t>(t.last_get + 1), 0, 0};
        mpm_get(t.get_id, 0, &g);
        EXPECT_EQ(g.value, 1);
    }
}

// Ids that are not in use and pages that are not attached both answer MPM_NONE, and neither leaves
// an event.
TEST_F(Settings, UnknownIdsAndPagesDoNothing) {
    std::uint8_t v = 1;
    EXPECT_EQ(mpm_set(3, 0, &v), MPM_NONE);
    EXPECT_EQ(mpm_get(2, 0, &v), MPM_NONE);
    EXPECT_EQ(mpm_set(MPM_SET_COLOR_MODE, 1, &v), MPM_NONE);
    EXPECT_EQ(mpm_get(MPM_GET_COLOR_MODE, 2, &v), MPM_NONE);
    EXPECT_EQ(mpm_event(10, 1, nullptr), MPM_NONE);
    EXPECT_TRUE(events().empty());
}

TEST_F(Settings, BroadcastsReachEveryPageAndCarryTheRedraw) {
    attach(1);
    attach(2);
    // Page 1 gets the value ahead of the broadcast. The same value set again asks for nothing by
    // itself, so page 1 being queued below shows the redraw being carried over to it.
    set8(MPM_SET_COLOR_MODE, 1, 1);
    for (mpm_page_id id = 0; id < 3; ++id)
        idle(id);
    // Page 0 changes and asks for a new image; pages 1 and 2 get one too.
    EXPECT_EQ(set8(MPM_SET_COLOR_MODE, 1, MPM_PAGE_ALL), MPM_OK);
    for (mpm_page_id id = 0; id < 3; ++id) {
        EXPECT_EQ(get8(MPM_GET_COLOR_MODE, id), 1);
        EXPECT_TRUE(queued(id)) << int{id};
    }
    EXPECT_EQ(count(37), 3);

    // A broadcast read leaves the last page's answer.
    set8(MPM_SET_ZOOM, 7, 0);
    set8(MPM_SET_ZOOM, 8, 1);
    set8(MPM_SET_ZOOM, 9, 2);
    // The pages answer in turn into the same byte, so 7 and 8 are overwritten and the 9 of page 2
    // remains.
    EXPECT_EQ(get8(MPM_GET_ZOOM, MPM_PAGE_ALL), 9);
}

TEST_F(Settings, AttachedPagesTakePageZerosSettings) {
    mpm_detail_rec d{0, -1};
    mpm_set(MPM_SET_DETAIL, 0, &d);
    set8(MPM_SET_COLOR_MODE, 1);
    set8(MPM_SET_ORIENTATION, 0);
    mpm_heading_line h{1, 400, 180};
    mpm_set(MPM_SET_HEADING_LINE, 0, &h);
    attach(1);
    attach(2, 1); // a record in a memory handle
    for (mpm_page_id id : {1, 2}) {
        SCOPED_TRACE(int{id});
        const mpm_page *p = page(id);
        EXPECT_EQ(p->detail, -1);
        EXPECT_EQ(p->colour_mode, 1);
        EXPECT_EQ(p->heading_line.distance, 400u);
        EXPECT_EQ(p->auto_zoom, 0);
        EXPECT_EQ(p->active, 1);
    }
    EXPECT_EQ(page(1)->flags, 5u);
    EXPECT_EQ(page(1)->orientation, 2); // the waypoint view is course up
    EXPECT_EQ(page(1)->max_image_w, 220);
    EXPECT_EQ(page(2)->flags, 12u);
    EXPECT_EQ(page(2)->orientation, 0);
    EXPECT_EQ(page(2)->max_image_h, 240);

    // Attaching again gives the page that is there, without a new set-up.
    set8(MPM_SET_ZOOM, 11, 1);
    attach(1);
    EXPECT_EQ(get8(MPM_GET_ZOOM, 1), 11);

    // A second release finds no page and answers MPM_NONE. Page 0 answers the same and stays, as
    // it cannot be released.
    EXPECT_EQ(mpm_page_release(2, 1), MPM_OK);
    EXPECT_EQ(mpm_get_page(2), nullptr);
    EXPECT_EQ(mpm_page_release(2, 1), MPM_NONE);
    EXPECT_EQ(mpm_page_release(0, 1), MPM_NONE);
    EXPECT_NE(mpm_get_page(0), nullptr);
    // A released id can be attached again and is set up from page 0 anew, hence colour mode 1.
    attach(2);
    EXPECT_EQ(page(2)->colour_mode, 1);
}

// A page that goes has the others drawn again (what it covered shows once more), but is not
// rendered itself: nobody would see that picture, and its render would hold up the release.
TEST_F(Settings, AReleasedPageHasTheOthersDrawnButIsNotDrawnItself) {
    attach(2);
    mpm_page *going = page(2); // a record of the static table: it stays readable after the release
    // Both pages start idle, so a queued state seen after the release is the release's doing.
    idle(0);
    idle(2);
    EXPECT_EQ(mpm_page_release(2, 1), MPM_OK);
    EXPECT_TRUE(queued(0));
    EXPECT_NE(going->state, MPM_QUEUED);
}

TEST_F(Settings, FieldAndMapRectanglesConvertBothWays) {
    mpm_page *p = page(0);
    p->image_w = 300;
    p->image_h = 380;
    p->prj.zoom = 9;
    mpm_orient(p, &kHome);
    gfx_rect view{10, 20, 240, 300};
    mpm_set(MPM_SET_VIEW_RECT, 0, &view);
    // Written after the view rectangle, so that setting cannot replace it. Image pixel = field
    // pixel - view corner + origin: the rectangle's top right corner, field (20 + 100, 30),
    // becomes (120 - 10 + 30, 30 - 20 + 40) = (140, 50).
    p->origin = {30, 40};

    mpm_conv_rec c{{20, 30, 100, 80}, {0, 0}, {0, 0}};
    ASSERT_EQ(mpm_get(MPM_GET_CONVERT, 0, &c), MPM_OK);
    const mpm_prj r = mpm_prj_get(p);
    // Field (120, 30) is image (140, 50): 10 pixels left of the centre, 140 above it.
    EXPECT_EQ(c.ne.lat, kHome.lat + 140 * r.spp_lat);
    EXPECT_EQ(c.ne.lon, kHome.lon - 10 * r.spp_lon);
    EXPECT_GT(c.ne.lat, c.sw.lat);
    EXPECT_GT(c.ne.lon, c.sw.lon);

    // The same query works the other way round: the field rectangle is empty, the corners are
    // given, and the rectangle is filled in, to within a pixel of rounding.
    mpm_conv_rec back{{0, 0, 0, 0}, c.ne, c.sw};
    ASSERT_EQ(mpm_get(MPM_GET_CONVERT, 0, &back), MPM_OK);
    EXPECT_NEAR(back.field.x, 20, 1);
    EXPECT_NEAR(back.field.y, 30, 1);
    EXPECT_NEAR(back.field.w, 100, 1);
    EXPECT_NEAR(back.field.h, 80, 1);
}

TEST_F(Settings, FittingARectangleCentresItAndChoosesTheZoom) {
    // Half a turn is 2^31 semicircles, and 2^31 / 180 = 11930464.7, rounded up.
    const std::int32_t deg = 11930465; // semicircles of a degree
    const struct {
        const char *name;
        // The order is north, east, south, west. In the case across 180 degrees east is the
        // smaller number, and a plain mean of the two longitudes would give 0, the wrong side of
        // the globe, instead of 180 degrees.
        mdb_rect rect;
        utl_pos_sc centre;
        unsigned zoom;
    } cases[] = {
        // 1 degree of latitude is 111 km: 300 pixels less the margins at 482 m.
        {"one degree",
         {41 * deg, -99 * deg, 40 * deg, -100 * deg},
         {40 * deg + deg / 2, -100 * deg + deg / 2},
         16},
        {"across 180",
         {41 * deg, -179 * deg - deg / 2, 40 * deg, 179 * deg + deg / 2},
         {40 * deg + deg / 2, static_cast<std::int32_t>(0x80000000u)},
         16},
        {"the whole globe",
         {0x3FFFFFFF, 0x7FFFFFFF, -0x3FFFFFFF, static_cast<std::int32_t>(0x80000000u)},
         {0, -1},
         25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the table is const and mpm_set takes a pointer it may write through.
        mdb_rect rect = c.rect;
        idle();
        EXPECT_EQ(mpm_set(MPM_SET_FIT_RECT, 0, &rect), MPM_OK);
        EXPECT_EQ(get8(MPM_GET_ZOOM), c.zoom);
        EXPECT_NEAR(snapshot().centre.lat, c.centre.lat, 1);
        EXPECT_NEAR(snapshot().centre.lon, c.centre.lon, 1);
        EXPECT_EQ(get8(MPM_GET_FOLLOWING), 0);
        EXPECT_TRUE(queued());
    }
}

} // namespace
} // namespace mpmtest
