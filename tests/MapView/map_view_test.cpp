// The map view with its map field and zoom-scale pop-up, the map view controller and the
// zoom-scale list, on the map pages of a running map manager, with a scripted matched position.

#include "CDP/CDP_DataFieldSetup.h"
#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_MapViewController.h"
#include "CDP/CDP_Settings.h"
#include "CDP/CDP_ZoomScaleField.h"
#include "CDP/cdp_zoom_scale.h"
#include "FindLauncher.h"
#include "MapPicker.h"
#include "MapView.h"
#include "PropPageWithRefresh.h"
#include "PropSheetFullScreen.h"
#include "RouteAvoidDtlsDlg.h"
#include "RouteManeuverListDlg.h"
#include "Tessel.h"
#include "TurnPopupDlg.h"

#include "CDP/cdp_utl_text.h"
#include "FIL/fil.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "MPM/mpm_int.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "WCE/wce.h"
#include "ce/files.h"

#include "NAV/nav_stub.h"
#include "support/engine/engine.h"
#include "support/golden.h"
#include "support/receiver/fix_standin.h"
#include "support/scene/scene.h"
#include "support/settings/settings.h"
#include "support/standin/navigation.h"
#include "support/turnlist/turn_script.h"
#include "support/ui/ui.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

namespace sd = tessel::test::standin;
using tessel::test::Ui;

// Positions count 2^31 units to 180 degrees, so 40 degrees is 40 * 2^31 / 180 = 477218588. Along a
// meridian one metre is about 107.17 units, the factor that the tests below use to turn metres
// into offsets.
constexpr utl_pos_sc kViewHome = {477218588, -1193046471}; // 40 N 100 W

using tessel::test::wait_until;

// The variable starts at 0 because the result comes back through the pointer. The value goes
// through a variable of exactly this width, as it does where the tests set a zoom.
std::uint8_t zoom_of(mpm_page_id page) {
    std::uint8_t z = 0;
    mpm_get(MPM_GET_ZOOM, page, &z);
    return z;
}

mpm_view_snap snap_of(mpm_page_id page) {
    mpm_view_snap s{};
    mpm_get(MPM_GET_SNAPSHOT, page, &s);
    return s;
}

bool following(mpm_page_id page) {
    std::uint8_t f = 0;
    mpm_get(MPM_GET_FOLLOWING, page, &f);
    return f != 0;
}

// A controller whose attachment the test switches; it counts what it asks of its owner.
class Controller : public CDP_MapViewController {
public:
    // The base class is given all four of its switches on, so a test has only the view number to
    // choose; view 0 is the page that zoom_of(0), snap_of(0) and following(0) read.
    explicit Controller(std::uint8_t view = 0)
        : CDP_MapViewController(view, true, true, true, true) {}
    bool IsVisible() override { return true; }
    // The conditional yields one of the two counters as an lvalue, so a single increment counts
    // either kind of request. Nothing is drawn, which lets a test compare the counts exactly.
    void Redraw(bool full) override { ++(full ? full_redraws : redraws); }
    void OnViewChanged() override { ++changes; }
    // Stands in for the moment a real owner gets its page. The flag goes up before the replay
    // because requests made while it is down are held back, and it stays up, so a second call
    // replays only what is still pending.
    void Attach() {
        m_attached = 1;
        ReplayPending();
    }
    int redraws = 0, full_redraws = 0, changes = 0;
};

class MapFieldTest : public ::testing::Test {
protected:
    // The order matters: settings and graphics exist before the fonts, and all of them before the
    // map manager starts. The scripted fix is set before event 6 goes to all pages, and the wait
    // asks for both ready and idle, so a test starts from a map manager that has finished its
    // first work.
    void SetUp() override {
        sys_set_init();
        settings_ = std::make_unique<tessel::test::Settings>();
        gfx_init();
        // The data-field strip over the map draws its texts in the program fonts.
        fnt_init();
        cdp_font_table_init();
        mpm_init();
        mpm_start();
        nav_.set_fix(sd::off_road(kViewHome, 0.0));
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        ASSERT_TRUE(wait_until([] { return mpm_main_ready() && mpm_main_idle(); }));
    }
    // Runs the set-up backwards: pending user-interface work is finished while the map manager
    // still runs, the manager stops before the graphics it draws with are ended, and the settings
    // go last because the steps before may still read them.
    void TearDown() override {
        ui_.settle();
        mpm_stop();
        cdp_alert_reset(); // the colour check may have raised the sunset alert
        gfx_term();
        settings_.reset();
    }

    // Members are constructed before SetUp() runs and destroyed in reverse order after TearDown().
    // The settings are a pointer so that their life can begin and end at a chosen step inside
    // those two methods.
    Ui ui_;
    sd::Navigation nav_;
    std::unique_ptr<tessel::test::Settings> settings_;
    tessel::test::EngineStart engine_;
};

// ---------------------------------------------------------------------------------------------
// Requests that arrive while the page is not attached

TEST_F(MapFieldTest, PendingRequestsAreReplayedOnAttachInTheirOrder) {
    // 200000 units are about 1.9 km north, well outside the rectangle below, which reaches about
    // 470 m north and south of home. A centre taken from the wrong request therefore misses by far
    // more than the tolerance.
    const utl_pos_sc far = {kViewHome.lat + 200000, kViewHome.lon + 200000};
    const mdb_rect rect = {kViewHome.lat + 50000, kViewHome.lon + 60000, kViewHome.lat - 50000,
                           kViewHome.lon - 60000};
    struct Case {
        const char *name;
        std::function<void(Controller &)> requests;
        utl_pos_sc centre;
        int zoom; // -1: as the rectangle fits
    };
    // Each case gives the requests and the view they must add up to. In the third, north and south
    // are halved before they are added: for the longitudes the plain sum would be about
    // -2386092942, below the smallest 32-bit value of -2147483648.
    const Case cases[] = {
        {"centre then rectangle: only the rectangle",
         [&](Controller &c) {
             c.SetCenter(far, true);
             c.SetScaleRect(rect);
         },
         {kViewHome.lat, kViewHome.lon},
         -1},
        {"centre then zoom level: the centre unfitted, then the level",
         [&](Controller &c) {
             c.SetCenter(far, true);
             c.SetZoomLevel(7);
         },
         far, 7},
        {"rectangle then zoom level: its middle at that level",
         [&](Controller &c) {
             c.SetScaleRect(rect);
             c.SetZoomLevel(9);
         },
         {rect.north / 2 + rect.south / 2, rect.east / 2 + rect.west / 2},
         9},
    };
    // The zoom a rectangle fits at, from a controller that was attached all along.
    int fitted = 0;
    {
        // This controller lives in its own block, so it is gone before the cases make theirs. It
        // is attached before the request, so the rectangle is applied directly and its zoom can
        // serve as the expected value of the replayed one.
        Controller ref;
        ref.Attach();
        ref.SetScaleRect(rect);
        fitted = zoom_of(0);
    }
    ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 20 differs from the levels 7 and 9 that the cases ask for, so a request that leaks
        // through while detached, or one that is never replayed, shows in the zoom. It is used
        // again below to show that the second attach changes nothing.
        std::uint8_t start = 20;
        mpm_set(MPM_SET_ZOOM, 0, &start);
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        const mpm_view_snap before = snap_of(0);
        Controller ctl;
        c.requests(ctl);
        // Nothing reached the page while detached.
        EXPECT_EQ(zoom_of(0), 20);
        EXPECT_EQ(snap_of(0).centre.lat, before.centre.lat);
        ctl.Attach();
        EXPECT_EQ(zoom_of(0), c.zoom < 0 ? fitted : c.zoom);
        const mpm_view_snap after = snap_of(0);
        // The tolerance of 4000 units is about 37 m of latitude. It allows for a centre that is
        // not kept to the unit, yet is fifty times smaller than the 200000 units between the two
        // candidate centres.
        EXPECT_NEAR(after.centre.lat, c.centre.lat, 4000);
        EXPECT_NEAR(after.centre.lon, c.centre.lon, 4000);
        // A second replay has nothing left to do.
        mpm_set(MPM_SET_ZOOM, 0, &start);
        ctl.Attach();
        EXPECT_EQ(zoom_of(0), 20);
    }
}

TEST_F(MapFieldTest, CentreWithFitShowsTheVehicleToo) {
    // Half-sizes: the distance to the vehicle, at least 200 m; from 1500 km on only 200 m around
    // the new centre.
    struct Case {
        double metres_north;
        double half_metres;
    };
    // The three cases take the three branches: 2000 m is used as it is, 50 m is raised to the
    // minimum of 200 m, and 2000 km lies past the 1500 km limit, so it falls back to 200 m around
    // the new centre.
    const Case cases[] = {{2000.0, 2000.0}, {50.0, 200.0}, {2000000.0, 200.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.metres_north);
        // The offset is added to the latitude only, so the factor holds without a cosine. Even
        // 2000 km is about 214 million units, which brings the latitude to about 58 N, far inside
        // the 32-bit range.
        const utl_pos_sc there = {
            kViewHome.lat + static_cast<std::int32_t>(c.metres_north * 107.17318796639678),
            kViewHome.lon};
        const auto half = static_cast<std::int32_t>(c.half_metres * 107.17318796639678);
        mdb_rect box{};
        // The expected zoom is not written down as a number: the same box is built here by hand
        // and fitted through SetScaleRect(), so the test compares two ways to one view and
        // survives a change of the zoom table.
        mdb_pt_bbox(&there, half, mth_sc_cos(there.lat), &box);
        Controller ref;
        ref.Attach();
        ref.SetScaleRect(box);
        const std::uint8_t expected = zoom_of(0);
        EXPECT_LT(expected, 20); // the box, not the whole world
        // Starting at 25 keeps the test honest: the expected level was just checked to be below
        // 20, so a SetCenter() that leaves the zoom alone cannot pass.
        std::uint8_t start = 25;
        mpm_set(MPM_SET_ZOOM, 0, &start);
        Controller ctl;
        ctl.Attach();
        ctl.SetCenter(there, true);
        EXPECT_EQ(zoom_of(0), expected);
        EXPECT_GE(ctl.changes, 1);
    }
}

TEST_F(MapFieldTest, PointerBoundsAndTheMainController) {
    cdp_map_view_reset_cursor(); // no main controller yet: nothing happens
    // Constructing a controller for view 0 is enough to make it the main one; it need not be
    // attached yet. The free function cdp_map_view_reset_cursor() reaches it through Main(), which
    // is why the call before this line had nothing to act on.
    Controller ctl;
    EXPECT_EQ(CDP_MapViewController::Main(), &ctl);
    ctl.Attach();
    mdb_rect r{};
    EXPECT_FALSE(ctl.GetBounds(&r));
    // Following the vehicle: resetting the pointer changes nothing.
    ASSERT_TRUE(following(0));
    ctl.ResetCursor();
    EXPECT_EQ(ctl.changes, 0);
    // With the pointer placed, the reset through the main controller follows the vehicle again.
    gfx_point pt{30, 40};
    // Placing the pointer is what ends following, and the assertion after it makes sure of that;
    // otherwise the reset below would have nothing to undo and the change count of 1 would mean
    // little.
    mpm_set(MPM_SET_CURSOR_AT, 0, &pt);
    ASSERT_FALSE(following(0));
    cdp_map_view_reset_cursor();
    EXPECT_TRUE(following(0));
    EXPECT_EQ(ctl.changes, 1);
}

TEST_F(MapFieldTest, EventsAskTheOwnerToRedraw) {
    Controller ctl;
    ctl.Attach();
    // The counters are sums over seven notifications: five full redraws and one plain one are
    // expected. A failure therefore shows that some code is handled differently, but not which
    // one.
    for (CDP_EventCode code : {0, 1, 3, 20, 23})
        ctl.Notify(code, 0);
    ctl.Notify(2, 0);
    ctl.Notify(5, 0);
    EXPECT_EQ(ctl.full_redraws, 5);
    EXPECT_EQ(ctl.redraws, 1);
}

TEST_F(MapFieldTest, UnmatchedPositionIsTheReceiversOwn) {
    // With the scripted navigation taken away, the position has to come from the receiver itself.
    // The fixture had set a fix through it, so without this line both halves of the test would see
    // that scripted position.
    nav_stub_set(nullptr);
    mmp_pos_rec rec{};
    // No receiver: no fix, the position is the receiver's default one.
    EXPECT_EQ(mmp_get_position(&rec, false), MMP_NO_FIX);
    EXPECT_EQ(rec.fix_valid, 0);
    EXPECT_EQ(rec.fix.lat, rec.road.lat);
    EXPECT_EQ(rec.matched, 0);
    // A receiver with a fix: its position and course, not on a road, not matched.
    tessel::test::FixStandin rx;
    // The last value is the track in radians. Half of pi is a quarter turn, due east, and is
    // expected back as a quarter of the full 32-bit circle.
    rx.set({4, true, 10.0f, 5.0f, true, 3.14159265f / 2});
    EXPECT_EQ(mmp_get_position(&rec, false), MMP_OFF_ROAD);
    EXPECT_EQ(rec.fix_valid, 1);
    EXPECT_EQ(rec.on_road, 0);
    EXPECT_EQ(rec.matched, 0);
    // A full turn is 2^32 units, so a quarter is 0x40000000. The float value of pi is off by about
    // 9e-8, which makes some 30 units here; the tolerance of 100 covers that and little more.
    EXPECT_NEAR(rec.fix_heading, 0x40000000, 100);
    EXPECT_EQ(rec.road.lat, rec.fix.lat);
    EXPECT_EQ(rec.display.lon, rec.fix.lon);
}

// The map page turns a track-up view by the matched heading and judges the view against the
// position record's heading: the two must be one, or the page redraws without end.
TEST_F(MapFieldTest, UnmatchedHeadingIsThePositionsOwn) {
    nav_stub_set(nullptr);
    tessel::test::FixStandin rx;
    // The speeds lie around the limit at which a track is believed. 5 mph is 5 * 0.44704 = 2.2352
    // m/s and still counts as moving, while 2.0 m/s is about 4.5 mph and gives status 0. The
    // negative track checks that an angle below zero ends up the same in both results.
    struct Case {
        tessel::test::ReceiverFix fix;
        std::uint8_t status;
    } cases[] = {
        {{4, true, 10.0f, 5.0f, true, 2.0f}, 1},          // moving: the track, known
        {{3, true, 2.2352f, 5.0f, true, -1.0f}, 1},       // 2-D at 5 mph exactly
        {{4, true, 2.0f, 5.0f, true, 0.5f}, 0},           // crawling: the track, not trusted
        {{1, true, 10.0f, 5.0f, true, 2.0f}, MMP_NO_FIX}, // no fix
    };
    for (const Case &c : cases) {
        rx.set(c.fix);
        mmp_pos_rec rec{};
        mmp_get_position(&rec, false);
        // Starts at a value that none of the tracks should give, so a call that reports success
        // without writing the heading fails the comparison below.
        std::int32_t heading = 1;
        EXPECT_EQ(mmp_get_heading(&heading, true), c.status) << c.fix.track;
        // Without a fix only the status is compared, because no agreement between the two headings
        // is asked for. With a fix the two must be equal to the unit, even when the track is not
        // trusted.
        if (c.status != MMP_NO_FIX) {
            EXPECT_EQ(heading, rec.fix_heading) << c.fix.track;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The map field's window

// A top-level window that holds map fields, on the harness's UI thread; as the main window it
// hands the user-interface events to their observers and counts the requests to close.
class ViewHost : public CWnd {
public:
    // Must run on the user-interface thread, since a window belongs to the thread that creates it.
    // The handle is registered as the main window only after CreateEx() has set it.
    explicit ViewHost(bool main = false) : main_(main) {
        CreateEx(0, AfxRegisterWndClass(0), u"host", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr,
                 nullptr);
        if (main_)
            cdp_set_main_wnd(m_hWnd);
    }
    // The registration is withdrawn before the window is destroyed, so no event can be sent to a
    // handle that no longer exists.
    ~ViewHost() override {
        if (main_)
            cdp_set_main_wnd(nullptr);
        DestroyWindow();
    }
    // Event messages carry the code in the first parameter and the argument in the second. They
    // are broadcast from here, so observers run on the window's own thread whichever thread posted
    // the event.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_APP + 6) {
            CDP_EventSubject::Get()->Broadcast(static_cast<CDP_EventCode>(w),
                                               static_cast<std::uintptr_t>(l));
            return 0;
        }
        // The message is swallowed: the base class would destroy the window, but the tests need it
        // to live on so that they can count a later request and take the window down themselves.
        if (msg == WM_CLOSE) {
            ++closes;
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
    int closes = 0;

private:
    bool main_;
};

class MapFieldWindow : public MapFieldTest {
protected:
    // The base set-up comes first because a map field needs a running map manager. The windows are
    // then made on the user-interface thread, and the attachment is checked only after that thread
    // has worked through its messages.
    void SetUp() override {
        MapFieldTest::SetUp();
        ui_.call([this] {
            host_ = std::make_unique<ViewHost>();
            field_ = make_field(0);
        });
        ui_.settle();
        ASSERT_TRUE(field_->IsAttached());
    }
    // The fields go before the host that is their parent window, and all of them on the thread
    // that owns them. The base teardown follows, so no field is left when the map manager stops.
    void TearDown() override {
        ui_.call([this] {
            second_.reset();
            field_.reset();
            host_.reset();
        });
        MapFieldTest::TearDown();
    }
    // Needs host_ to exist, as the field becomes its child. The field is 300 pixels high in a host
    // of 320, which leaves a strip of 20 pixels at the bottom where the pen is outside the field
    // but still on the host.
    std::unique_ptr<CDP_MapField> make_field(std::uint8_t view) {
        auto f = std::make_unique<CDP_MapField>(view, true, true, true, true, false);
        f->Create(CDP_MapField::ClassName(), u"CDP_MAP_FIELD", WS_CHILD | WS_VISIBLE,
                  CRect(0, 0, 240, 300), host_.get(), 111);
        return f;
    }
    // The vehicle's pixel depends on the view, so it has to be read again after a change of zoom
    // or centre, once the map manager is idle.
    gfx_point vehicle() {
        mpm_vehicle_rec v{};
        mpm_get(MPM_GET_VEHICLE, 0, &v);
        return v.pt;
    }

    // The host is declared before the fields, so even without TearDown() the fields would be
    // destroyed first.
    std::unique_ptr<ViewHost> host_;
    std::unique_ptr<CDP_MapField> field_, second_;
};

TEST_F(MapFieldWindow, GesturesByDistance) {
    // What the gesture did: a tap puts the pointer under the release point; a pan drags the map,
    // so the pointer ends elsewhere.
    enum Pointer { kAny, kAtRelease, kElsewhere };
    struct Case {
        const char *name;
        std::uint8_t drag_mode;
        bool from_vehicle; // the points are offsets from the vehicle's pixel
        POINT from, to;
        bool following; // the map follows the vehicle afterwards
        bool zoomed_in;
        Pointer pointer;
    };
    // The cases come in pairs on both sides of a limit. A move of 8 pixels is a tap and 9 a pan; a
    // box needs 4 pixels on each side, so 3 by 4 is ignored; up to 7 pixels from the vehicle count
    // as a tap on it. The last case ends at y = 310, below the 300 rows of the field.
    const Case cases[] = {
        {"8 px is a tap", 0, false, {100, 100}, {108, 100}, false, false, kAtRelease},
        {"9 px pans", 0, false, {100, 100}, {109, 100}, false, false, kElsewhere},
        {"a 4 px box zooms in", 1, false, {100, 100}, {104, 104}, false, true, kAny},
        {"a 3 px wide box does nothing", 1, false, {100, 100}, {103, 104}, false, false, kAny},
        {"7 px from the vehicle follows it again", 0, true, {7, 0}, {7, 0}, true, false, kAny},
        {"8 px from the vehicle moves the pointer",
         0,
         true,
         {8, 0},
         {8, 0},
         false,
         false,
         kAtRelease},
        {"the pen leaving the field ends the pan there",
         0,
         false,
         {120, 200},
         {120, 310},
         false,
         false,
         kElsewhere},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both are put back for each case, because the one before may have left the pointer placed
        // or another drag mode set. Following the vehicle again also gives each case the same
        // centre to start from.
        ui_.call([&] {
            field_->SetDragMode(c.drag_mode);
            field_->ResetCursor();
        });
        std::uint8_t z = 15;
        mpm_set(MPM_SET_ZOOM, 0, &z);
        ui_.settle();
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        const gfx_point v = vehicle();
        POINT from = c.from, to = c.to;
        if (c.from_vehicle) {
            from = {v.x + from.x, v.y + from.y};
            to = {v.x + to.x, v.y + to.y};
        }
        // The release point is converted before the gesture, while the view is still the old one;
        // after a pan the same pixel would stand for another place. The field is one pixel wide
        // and high, so the result also tells how much ground a pixel covers.
        mpm_conv_rec where{};
        where.field = {static_cast<std::int16_t>(to.x), static_cast<std::int16_t>(to.y), 1, 1};
        mpm_get(MPM_GET_CONVERT, 0, &where);
        // The pen leaves the field on its last step.
        ui_.drag(from, to, to.y > 300 ? 4 : 1);
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        EXPECT_EQ(field_->GestureState(), 0u);
        EXPECT_EQ(following(0), c.following);
        EXPECT_EQ(zoom_of(0) < 15, c.zoomed_in);
        if (c.pointer != kAny) {
            const utl_pos_sc at = snap_of(0).centre;
            // The height of the converted pixel serves as the unit for the tolerance. Two pixels
            // either way absorb the rounding in the conversion, while the shortest pan of the
            // table moves the map by 9 pixels.
            const std::int32_t pixel = std::abs(where.ne.lat - where.sw.lat);
            const bool at_release = std::abs(at.lat - where.sw.lat) <= 2 * pixel &&
                                    std::abs(at.lon - where.sw.lon) <= 2 * pixel;
            EXPECT_EQ(at_release, c.pointer == kAtRelease);
        }
    }
}

TEST_F(MapFieldWindow, RedrawRequestsCoalesceAndOnlyTheNewestFieldPaints) {
    // The field made last becomes the active one. Both are attached at the same time, which is the
    // state a dialog with its own map over the main map would give.
    ui_.call([this] { second_ = make_field(2); });
    ui_.settle();
    ASSERT_EQ(CDP_MapField::Active(), second_.get());
    tessel::test::MessageSpy spy;
    spy.watch(field_->GetSafeHwnd());
    spy.watch(second_->GetSafeHwnd());
    // All ten requests are made within one call on the user-interface thread, so no message is
    // handled in between. Full and plain requests alternate on the first field and still have to
    // share a single posted message.
    ui_.call([this] {
        for (int i = 0; i < 5; ++i) {
            field_->Redraw(i % 2 == 0);
            second_->Redraw(false);
        }
    });
    ui_.settle();
    EXPECT_EQ(spy.messages(field_->GetSafeHwnd(), {WM_APP}).size(), 1u);
    EXPECT_EQ(spy.messages(second_->GetSafeHwnd(), {WM_APP}).size(), 1u);
    EXPECT_TRUE(spy.messages(field_->GetSafeHwnd(), {WM_PAINT}).empty());
    EXPECT_EQ(spy.messages(second_->GetSafeHwnd(), {WM_PAINT}).size(), 1u);
    // Once the newest field is gone the older one is active again.
    ui_.call([this] { second_.reset(); });
    EXPECT_EQ(CDP_MapField::Active(), field_.get());
    // The messages recorded so far are dropped; the older field had already been sent one WM_APP,
    // and the count below must hold the new request alone.
    spy.clear();
    ui_.call([this] { field_->Redraw(true); });
    ui_.settle();
    EXPECT_EQ(spy.messages(field_->GetSafeHwnd(), {WM_PAINT}).size(), 1u);
}

TEST_F(MapFieldWindow, AFailedPostDoesNotBlockLaterRedraws) {
    tessel::test::MessageSpy spy;
    spy.watch(field_->GetSafeHwnd());
    // A field without a window cannot post: its request is dropped, not counted.
    ui_.call([] {
        CDP_MapField orphan(2, false, false, false, false, false);
        orphan.Redraw(true);
        orphan.Redraw(true);
    });
    // The field without a window has been destroyed by now, so this one is in charge again. If the
    // failed requests had left a mark shared between fields, nothing would be posted here and the
    // count would be 0.
    ui_.call([this] { field_->Redraw(true); });
    ui_.settle();
    EXPECT_EQ(spy.messages(field_->GetSafeHwnd(), {WM_APP}).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The map view with its map field and the zoom-scale pop-up

// The state of one command that an update pass gives.
class CommandState : public CCmdUI {
public:
    // These overrides only record what the update handler decides; they do not call the base
    // class, which would look for a menu item or control that this object does not have.
    void Enable(BOOL on) override { enabled = on != FALSE; }
    void SetCheck(int check) override { pressed = check != 0; }
    // Both start out false, so a command whose handler is never reached reads as disabled and not
    // pressed.
    bool enabled = false, pressed = false;
};

class MapViewTest : public MapFieldTest {
protected:
    // The host is made as the main window, so events posted by the program arrive at its
    // WindowProc() and from there at the view. The map field is left out on purpose: some tests
    // look at the view before it exists, the others call create_field().
    void SetUp() override {
        MapFieldTest::SetUp();
        ui_.call([this] {
            host_ = std::make_unique<ViewHost>(true);
            view_ = std::make_unique<CMapView>();
            view_->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 240, 294), host_.get(),
                          0xE900);
        });
    }
    void TearDown() override {
        ui_.call([this] {
            view_.reset();
            host_.reset();
        });
        MapFieldTest::TearDown();
    }
    // The user interface is settled on both sides of the wait: first so that the new field has
    // made its requests, then so that whatever came back from the map manager is handled. An
    // assertion that fails here ends this helper only, and the calling test goes on.
    void create_field() {
        ui_.call([this] { view_->OnCreateMapField(); });
        ui_.settle();
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        ui_.settle();
    }
    // The event is only queued by the post; settling afterwards means that its observers have run
    // when this returns, so a test can look at the result in the next line.
    void post(CDP_EventCode code, std::uintptr_t arg) {
        cdp_post_event(code, arg);
        ui_.settle();
    }
    // Asks the view the way the framework does for a menu or toolbar button: an update
    // notification travels through OnCmdMsg(), and the handler answers by calling the overrides of
    // CommandState.
    CommandState state(UINT id) {
        CommandState s;
        s.m_nID = id;
        ui_.call([&] { view_->OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &s, nullptr); });
        return s;
    }
    // Events 26 carry the address of the tapped map field as a plain number, which the receiver
    // compares with its own. It is meaningful only after create_field().
    std::uintptr_t field_arg() { return reinterpret_cast<std::uintptr_t>(view_->GetMapField()); }

    std::unique_ptr<ViewHost> host_;
    std::unique_ptr<CMapView> view_;
};

TEST_F(MapViewTest, EnterOnAMapItemOpensTheLocationInformation) {
    app_register_resources();
    create_field();
    // The message does not return until the screen it opens is closed, so it is started with
    // run(), which lets the test continue meanwhile; call() would wait for it. finished() at the
    // end tells that the modal loop has really been left.
    ui_.run([this] { view_->SendMessage(WM_MAP_ENTER, 0, 0); });
    ui_.settle();
    const HWND screen = FindWindowW(nullptr, u"Location Information");
    ASSERT_NE(screen, nullptr);
    // The cancel command is posted, not sent, so that the screen's own message loop picks it up
    // and ends in the ordinary way.
    ui_.call([screen] { ::PostMessageW(screen, WM_COMMAND, IDCANCEL, 0); });
    ui_.settle();
    EXPECT_FALSE(::IsWindow(screen));
    EXPECT_TRUE(ui_.finished());
}

TEST_F(MapViewTest, FindOpensTheFindMenuOverTheHiddenMap) {
    app_register_resources();
    create_field();
    ui_.run([this] { view_->SendMessage(WM_COMMAND, ID_MAP_FIND, 0); });
    ui_.settle();
    HWND menu = nullptr;
    // Starts as true, the opposite of what is expected, so the check cannot pass on a value that
    // was never read. The same variable is read again after the menu closes, where true is the
    // expected answer.
    bool map_visible = true;
    ui_.call([&] {
        menu = ::GetActiveWindow();
        map_visible = view_->GetMapField()->IsWindowVisible();
    });
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(::GetDlgItem(menu, FIND_LAUNCHER_ICONS), nullptr);
    EXPECT_FALSE(map_visible);
    ui_.call([menu] { ::PostMessageW(menu, WM_COMMAND, IDCANCEL, 0); });
    ui_.settle();
    EXPECT_TRUE(ui_.finished());
    EXPECT_FALSE(::IsWindow(menu));
    ui_.call([&] { map_visible = view_->GetMapField()->IsWindowVisible(); });
    EXPECT_TRUE(map_visible);
}

TEST_F(MapViewTest, EventsBeforeTheMapFieldChangeNothing) {
    post(26, 0);
    post(7, 0);
    EXPECT_EQ(view_->GetZoomScalePopup(), nullptr);
    EXPECT_FALSE(state(ID_MAP_CENTER_VEHICLE).enabled);
    create_field();
    ASSERT_NE(view_->GetMapField(), nullptr);
    EXPECT_EQ(g_main_map_field, view_->GetMapField());
    EXPECT_NE(view_->GetMapField()->GetSafeHwnd(), nullptr);
    // A tap on another screen's map field is not the view's.
    post(26, 12345);
    EXPECT_EQ(view_->GetZoomScalePopup(), nullptr);
}

TEST_F(MapViewTest, TheMapFieldGetsItsWindowWhenTheViewFirstHasASize) {
    // The view is shrunk to nothing before the map field is made. The field object then exists
    // without a window, and it is the later size change that has to create the window and attach
    // it.
    ui_.call([this] { view_->MoveWindow(0, 0, 0, 0); });
    create_field();
    ASSERT_NE(view_->GetMapField(), nullptr);
    EXPECT_EQ(view_->GetMapField()->GetSafeHwnd(), nullptr);
    ui_.call([this] { view_->MoveWindow(0, 0, 240, 294); });
    ui_.settle();
    ASSERT_NE(view_->GetMapField()->GetSafeHwnd(), nullptr);
    CRect r;
    ui_.call([&] { view_->GetMapField()->GetClientRect(&r); });
    EXPECT_EQ(r.Width(), 240);
    EXPECT_EQ(r.Height(), 294);
    EXPECT_TRUE(view_->GetMapField()->IsAttached());
}

TEST_F(MapViewTest, CommandStatesAndPenModes) {
    create_field();
    struct Case {
        UINT id;
        bool enabled, pressed;
    };
    // The fresh state: the map follows the vehicle, which shows as a pressed centre button, and
    // the pen pans. The two pen modes exclude each other, so choosing the box below has to release
    // the pan button as well.
    const Case before[] = {
        {ID_MAP_CENTER_VEHICLE, true, true}, {ID_MAP_PAN, true, true},
        {ID_MAP_BOX_ZOOM, true, false},      {ID_MAP_GPS_INFO, true, false},
        {ID_MAP_FIND, true, false},          {ID_MAP_MAP_SETUP, true, false},
    };
    for (const Case &c : before) {
        SCOPED_TRACE(c.id);
        const CommandState s = state(c.id);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.pressed, c.pressed);
    }
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_BOX_ZOOM); });
    EXPECT_EQ(view_->GetPenMode(), 1);
    EXPECT_TRUE(state(ID_MAP_BOX_ZOOM).pressed);
    EXPECT_FALSE(state(ID_MAP_PAN).pressed);
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_PAN); });
    EXPECT_EQ(view_->GetPenMode(), 0);
}

// What the scripted picker was asked, and whether the main map was hidden behind it.
struct PickerCall {
    bool measure;
    std::uint8_t zoom;
    bool map_shown;
};
// Kept outside the test because the picker hook is a plain function pointer, which cannot carry
// captured state. The test empties the list before it installs the hook.
std::vector<PickerCall> g_picker_calls;

// Answers at once without opening a screen, so the calling command can be sent with call(). The
// visibility is read here because the map is hidden only while the picker runs; with no active map
// at all it would also count as not shown.
std::uint16_t scripted_measure(CWnd *, bool measure, std::uint8_t zoom) {
    const CDP_MapField *map = CDP_MapField::Active();
    g_picker_calls.push_back({measure, zoom, map != nullptr && map->IsWindowVisible()});
    return 0xFFFF;
}

TEST_F(MapViewTest, MeasureDistanceRunsThePickerMeasuringOverTheHiddenMap) {
    create_field();
    EXPECT_TRUE(state(ID_MAP_MEASURE).enabled);
    g_picker_calls.clear();
    cmap_picker_install(&scripted_measure);
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_MEASURE); });
    // The hook is removed before the first assertion, since a failing ASSERT leaves the test
    // immediately and would otherwise keep the scripted picker installed for the tests that
    // follow.
    cmap_picker_install(nullptr);
    ASSERT_EQ(g_picker_calls.size(), 1u);
    EXPECT_TRUE(g_picker_calls[0].measure);
    EXPECT_EQ(g_picker_calls[0].zoom, 18);
    EXPECT_FALSE(g_picker_calls[0].map_shown);
    ui_.call([this] { EXPECT_TRUE(view_->GetMapField()->IsWindowVisible()); });
}

TEST_F(MapViewTest, DataFieldsCycleThroughAllRowsTheFirstRowAndHidden) {
    create_field();
    // Two settings make three states. Hiding the strip keeps the one-row setting on, so hidden
    // reads as shown = false and one_row = true; the step out of hidden turns both over and brings
    // all rows back. The table goes round once and then two steps further.
    struct Step {
        bool shown, one_row;
        int rows; // rows of the strip while shown
    };
    // The strip starts shown with all rows; the command steps on from there.
    const Step steps[] = {
        {true, true, 1}, {false, true, 0}, {true, false, 2}, {true, true, 1}, {false, true, 0},
    };
    for (const Step &s : steps) {
        ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_DATA_FIELDS); });
        ui_.settle();
        ui_.call([&] {
            EXPECT_EQ(cdp_get_show_data_fields(), s.shown);
            EXPECT_EQ(cdp_get_data_fields_one_row(), s.one_row);
            CDP_MapDataFields *strip = view_->GetMapField()->DataFields();
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(strip->IsHidden(), !s.shown);
            if (s.shown) {
                CDP_DataFieldLayout l{};
                strip->GetLayout(&l);
                EXPECT_EQ(l.rows[0].count != 0, true);
                EXPECT_EQ(l.rows[1].count != 0, s.rows == 2);
                // While shown, the height the field reports for the strip has to be the strip's
                // own; hidden it must be 0, so that no empty band stays reserved over the map.
                EXPECT_EQ(view_->GetMapField()->StripHeight(), strip->GetHeight());
            } else {
                EXPECT_EQ(view_->GetMapField()->StripHeight(), 0);
            }
        });
    }
    // A layout of one row shows the same strip in both states: the first-row step is skipped.
    ui_.call([] {
        // The rest of the layout is zero, so the second row has no cells. With nothing to tell one
        // row from all rows, the command goes from hidden to shown and straight back to hidden,
        // and the one-row setting is never turned on.
        CDP_DataFieldLayout one{};
        one.rows[0] = {2, 0, 1, {4, 5, 0, 0}};
        cdp_set_data_field_layout(0, &one);
    });
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_DATA_FIELDS); }); // all rows
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_DATA_FIELDS); }); // hidden
    ui_.settle();
    ui_.call([] {
        EXPECT_FALSE(cdp_get_show_data_fields());
        EXPECT_FALSE(cdp_get_data_fields_one_row());
    });
}

TEST_F(MapViewTest, SetupPanelEditsAndSavesTheLayouts) {
    create_field();
    ui_.call([this] {
        CDP_MapField *field = view_->GetMapField();
        field->SendMessage(WM_COMMAND, CDP_CMD_CUSTOMIZE);
        CDP_DataFieldSetupPanel *panel = field->SetupPanel();
        ASSERT_NE(panel, nullptr);
        CDP_MapDataFields *strip = field->DataFields();
        // The Colors page first: the strip offers no kinds menu there.
        EXPECT_EQ(panel->Page(), CDP_DF_PAGE_COLORS);
        EXPECT_TRUE(field->InSetupMode());
        EXPECT_FALSE(strip->InSetupMode());
        // The colours are stored per colour mode, 0 or 1, and mode ^ 1 names the other one. Its
        // values are read before the slider moves so that they can be compared afterwards; a save
        // to the wrong mode would show there.
        std::uint8_t mode = 0;
        mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &mode);
        std::uint16_t other_word = 0;
        std::uint8_t other_blend = 0;
        cdp_get_data_field_colors(mode ^ 1, &other_word, &other_blend);
        // Positions 1 and 33 are tried as the two extremes. The blend goes from 0 to 248, and the
        // two bytes of the word change places, from 0x010E to 0x0E01. Each move is in the settings
        // at once, without leaving the page.
        panel->SliderMoved(1);
        std::uint16_t word = 0;
        std::uint8_t blend = 0;
        cdp_get_data_field_colors(mode, &word, &blend);
        EXPECT_EQ(word, 0x010E);
        EXPECT_EQ(blend, 0);
        EXPECT_EQ(strip->GetBlendLevel(), 0);
        panel->SliderMoved(33);
        cdp_get_data_field_colors(mode, &word, &blend);
        EXPECT_EQ(word, 0x0E01);
        EXPECT_EQ(blend, 248);
        // Only the colours of the current colour mode change.
        std::uint16_t after_word = 0;
        std::uint8_t after_blend = 0;
        cdp_get_data_field_colors(mode ^ 1, &after_word, &after_blend);
        EXPECT_EQ(after_word, other_word);
        EXPECT_EQ(after_blend, other_blend);

        // Mapping: the middle cell of "3 Medium" set to None leaves the saved row.
        panel->SwitchPage(CDP_DF_PAGE_MAPPING);
        EXPECT_TRUE(strip->InSetupMode());
        EXPECT_EQ(panel->RowChoice(0), 6);
        RECT cell{};
        // The cell is found through its window rectangle in screen coordinates, and one pixel is
        // added both ways to land inside it. HoldAt() marks the cell that SetHeldKind() then
        // changes, so the order of the two is fixed.
        strip->CellField(0, 1)->GetWindowRect(&cell);
        ASSERT_TRUE(strip->HoldAt(cell.left + 1, cell.top + 1));
        ASSERT_TRUE(strip->SetHeldKind(0));
        // Leaving the page is what saves its layout. The middle one of three cells was emptied, so
        // layout 0 must come back with a count of 2 and the outer kinds, 4 and 3, moved together.
        panel->SwitchPage(CDP_DF_PAGE_ROUTING);
        CDP_DataFieldLayout saved{};
        cdp_get_data_field_layout(0, &saved);
        EXPECT_EQ(saved.rows[0].count, 2);
        EXPECT_EQ(saved.rows[0].size, 1);
        EXPECT_EQ(saved.rows[0].kind[0], 4);
        EXPECT_EQ(saved.rows[0].kind[1], 3);

        // Routing: a row changed, then Default brings the routing layout back and saves it.
        panel->RowChosen(1, 0);
        // The change is visible in the strip before anything is saved, so it is read from the
        // strip. Default() then has to replace both the strip's layout and the saved one, which is
        // layout 1 on this page.
        CDP_DataFieldLayout shown{};
        strip->GetLayout(&shown);
        EXPECT_EQ(shown.rows[1].count, 0);
        panel->Default();
        CDP_DataFieldLayout def{}, routing{};
        cdp_data_field_default_layout(1, &def);
        cdp_get_data_field_layout(1, &routing);
        EXPECT_EQ(std::memcmp(&def.rows[0], &routing.rows[0], sizeof def.rows[0]), 0);
        EXPECT_EQ(routing.rows[1].kind[0], CDP_DF_NEXT_TURN);
        EXPECT_EQ(panel->RowChoice(0), 7);
    });
    // The messages left by the page changes are handled before the panel is looked at again, and
    // the pointers are fetched anew for the second part.
    ui_.settle();
    ui_.call([this] {
        CDP_MapField *field = view_->GetMapField();
        CDP_DataFieldSetupPanel *panel = field->SetupPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->RowChoice(1), 1);
        CDP_MapDataFields *strip = field->DataFields();
        // The field gives up its panel here, so the panel pointer must not be used after this
        // call. The strip belongs to the field and can still be asked.
        panel->Done();
        EXPECT_EQ(field->SetupPanel(), nullptr);
        EXPECT_FALSE(field->InSetupMode());
        EXPECT_FALSE(strip->InSetupMode());
    });
}

TEST_F(MapViewTest, PageCyclingAndExit) {
    app_register_resources();
    create_field();
    tessel::test::MessageSpy spy;
    spy.watch(view_->GetSafeHwnd());
    // A parameter of 1 stands for one direction and 0 for the other; the answer 1 says that the
    // view took the message. The screens themselves are opened while settling, so both calls
    // return first.
    ui_.call([this] {
        EXPECT_EQ(view_->SendMessage(WM_MAP_CYCLE, 1), 1);
        EXPECT_EQ(view_->SendMessage(WM_MAP_CYCLE, 0), 1);
    });
    ui_.settle();
    // The spy sees every kind of message the view gets, so the commands are filtered out and
    // compared as a list, which checks their order and that there are no others.
    std::vector<WPARAM> commands;
    for (const auto &e : spy.entries())
        if (e.msg == WM_COMMAND)
            commands.push_back(e.wparam);
    EXPECT_EQ(commands, (std::vector<WPARAM>{ID_MAP_GPS_INFO, ID_MAP_TRIP_COMPUTER}));
    // Each opened its screen, the trip computer over the GPS information; a hardware button's
    // close-down closes the screen in front, each in turn, back to the map.
    for (const char16_t *title : {u"Trip Computer", u"GPS Info"}) {
        ui_.call([title] {
            WCHAR t[32] = {};
            ::GetWindowTextW(::GetActiveWindow(), t, 32);
            EXPECT_EQ(std::u16string(t), title);
            ::PostMessageW(::GetActiveWindow(), WM_MAP_CLOSE_DOWN, 0, 0);
        });
        ui_.settle();
    }
    ui_.call([this] { EXPECT_EQ(::GetActiveWindow(), host_->m_hWnd); });
    // The answer is set in advance because the command waits for the message box. No must leave
    // the close count at 0, and Yes must raise it to exactly 1; the host swallows the close, so
    // the window is still there for the second try.
    gwe::set_message_box_answer(IDNO);
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_EXIT); });
    ui_.settle();
    EXPECT_EQ(host_->closes, 0);
    gwe::set_message_box_answer(IDYES);
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_EXIT); });
    ui_.settle();
    EXPECT_EQ(host_->closes, 1);
    // Takes the prepared answer back, so that a message box in a later test is not answered by
    // this one.
    gwe::set_message_box_answer(0);
}

// Off route (event 13) by the off-route setting: "prompted" asks "Off Route!" (here answered No),
// "off" and the automatic settings ask nothing; nothing is asked without a route or without its
// destination.
TEST_F(MapViewTest, OffRouteAsksOnlyWhenPrompted) {
    create_field();
    int asked = 0;
    // The responder refers to a local counter, so it has to be removed before the test returns. It
    // counts by text, which keeps any other message box out of the result, and answers each one so
    // that nothing stays open.
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        if (call.text.find(u"Off Route!") != std::u16string::npos)
            ++asked;
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    // The first case has everything the question needs: setting 1, route kind 4 and destination 7.
    // Each of the others changes one of these values, so a wrong question points to the condition
    // that was not looked at.
    struct Case {
        std::uint8_t setting, kind;
        std::uint16_t dest;
        int asked;
    };
    for (const Case c :
         {Case{1, 4, 7, 1}, Case{0, 4, 7, 0}, Case{1, 0, 7, 0}, Case{1, 4, 0xFFFF, 0}}) {
        SCOPED_TRACE(testing::Message() << int(c.setting) << " " << int(c.kind) << " " << c.dest);
        sd::Route r;
        r.index = 50;
        r.kind = c.kind;
        r.dest_wpt = c.dest;
        nav_.set_route(r);
        cdp_set_offroute_recalc(c.setting);
        asked = 0;
        post(13, 0);
        ui_.settle();
        EXPECT_EQ(asked, c.asked);
    }
    // The setting is put back after the responder is gone. No question is left open at this point,
    // since each post above was followed by settling.
    gwe::set_message_box_responder({});
    cdp_set_offroute_recalc(1);
}

TEST_F(MapViewTest, ZoomScalePopupSitsOverTheScaleIndicator) {
    create_field();
    CDP_MapField *field = view_->GetMapField();
    CRect scale;
    ui_.call([&] { scale = field->GetScaleIndicatorRect(); });
    ASSERT_FALSE(scale.IsRectEmpty());
    post(26, field_arg());
    CDP_ZoomScaleField *popup = view_->GetZoomScalePopup();
    ASSERT_NE(popup, nullptr);
    CRect r;
    WCHAR name[40]{};
    ui_.call([&] {
        popup->CWnd::GetWindowRect(&r);
        // The scale rectangle is in the map field's coordinates. The field fills the view, so once
        // the pop-up's rectangle is in the view's coordinates the two can be compared directly.
        view_->ScreenToClient(&r);
        popup->CWnd::GetWindowText(name, 40);
    });
    EXPECT_EQ(std::u16string(name), u"ZOOM_SCALE_CHILD_FIELD");
    EXPECT_EQ(r.bottom, scale.bottom);
    EXPECT_GE(r.Width(), scale.Width());
    EXPECT_GE(r.left, 0);
    // The pop-up is centred over the scale. Both centres are integer halves, so an odd width may
    // shift one of them by a pixel, hence the tolerance of 1.
    EXPECT_LE(std::abs((r.left + r.right) / 2 - (scale.left + scale.right) / 2), 1);
    // An odd number of rows leaves one in the middle for the current level, with as many levels
    // above as below wherever the range allows it.
    EXPECT_EQ(popup->Rows() % 2, 1);
    EXPECT_LE(popup->Rows(), 23);
    // Another tap on the scale replaces it; event 27 closes it.
    post(26, field_arg());
    EXPECT_NE(view_->GetZoomScalePopup(), nullptr);
    post(27, 0);
    EXPECT_EQ(view_->GetZoomScalePopup(), nullptr);
}

TEST_F(MapViewTest, ZoomScaleListAroundTheLevelAndAChoice) {
    create_field();
    struct Case {
        std::uint8_t zoom;
        bool at_bottom; // the window starts at level 2
    };
    for (const Case c : {Case{3, true}, Case{25, false}}) {
        SCOPED_TRACE(int(c.zoom));
        std::uint8_t z = c.zoom;
        mpm_set(MPM_SET_ZOOM, 0, &z);
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
        post(26, field_arg());
        CDP_ZoomScaleField *popup = view_->GetZoomScalePopup();
        ASSERT_NE(popup, nullptr);
        const int rows = popup->Rows();
        ASSERT_GT(rows, 0);
        // The levels run from 2 to 25 and the list is pushed inside that range. With 7 rows, level
        // 3 would give 2 to 8 and level 25 would give 19 to 25; the expressions below say the same
        // for whatever number of rows fits the screen.
        if (c.at_bottom) {
            EXPECT_EQ(popup->FirstLevel(), 2);
            EXPECT_EQ(popup->LastLevel(), 1 + rows);
        } else {
            EXPECT_EQ(popup->FirstLevel(), 26 - rows);
            EXPECT_EQ(popup->LastLevel(), 25);
        }
        post(27, 0);
    }
    // A tap on a label sets that level and closes the list.
    post(26, field_arg());
    CDP_ZoomScaleField *popup = view_->GetZoomScalePopup();
    ASSERT_NE(popup, nullptr);
    POINT label{};
    std::uint8_t wanted = 0;
    // Searches down the middle of the pop-up for the first row of pixels that belongs to a label.
    // LevelAt() takes a point inside the pop-up, while the tap needs screen coordinates, so the
    // window's corner is added; 2 pixels more keep the tap off the very edge of the label.
    ui_.call([&] {
        CRect r;
        popup->CWnd::GetWindowRect(&r);
        for (int y = 0; y < r.Height() && wanted == 0; ++y) {
            wanted = popup->LevelAt({r.Width() / 2, y});
            label = {r.left + r.Width() / 2, r.top + y + 2};
        }
    });
    ASSERT_NE(wanted, 0);
    ui_.tap(label.x, label.y);
    ui_.settle();
    EXPECT_EQ(view_->GetZoomScalePopup(), nullptr);
    EXPECT_EQ(zoom_of(0), wanted);
}

// The streets with two shops and a park (cells of about 38 m).
tessel::scene::AsciiMap town() {
    tessel::scene::AsciiMap m = tessel::scene::town_streets();
    m.points = {{'p', "Bakery", 0x2A, 1}, {'r', "Cafe", 0x2A, 1}};
    m.areas = {{"ijmn", "Little Park", 0x14}};
    return m;
}

// The map view over a map of a few streets, the vehicle at a crossing.
class MapViewOverMap : public MapViewTest {
protected:
    // The base set-up has already run the map manager without a map, so event 6 is sent again once
    // the map is loaded and the vehicle stands on its crossing. Orientation and zoom are fixed
    // too, because the golden images depend on them.
    void SetUp() override {
        MapViewTest::SetUp();
        wce_init();
        fil_init();
        rx_.set({4, true, 0.0f, 5.0f, true, 0.0f});
        const tessel::scene::AsciiMap m = town();
        tessel::scene::load(ui_.device(), {m.build()}, {}, &loaded_);
        const tessel::mapimg::StreamPoint e = m.node('e');
        nav_.set_fix(sd::off_road({e.lat, e.lon}, 0.0));
        std::uint8_t north_up = 0, zoom = 5;
        mpm_set(MPM_SET_ORIENTATION, 0, &north_up);
        mpm_set(MPM_SET_ZOOM, 0, &zoom);
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
    }
    // The windows go first, then the map manager stops, and only then are the map files and the
    // list of maps closed under it. The base teardown repeats the resets on empty pointers and
    // stops the manager once more, so both have to bear a second call.
    void TearDown() override {
        ui_.call([this] {
            view_.reset();
            host_.reset();
        });
        mpm_stop();
        fil_close_all();
        mdb_lst_clear();
        wce_term();
        MapViewTest::TearDown();
    }
    // The screen once the map manager and the user interface have nothing left to do.
    host::Image settled_screen() {
        // The two sides give each other work: a drawn page leads to messages, and messages may ask
        // for a page. One round is therefore not enough to be sure, and the picture is taken after
        // three.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(wait_until([] { return mpm_main_idle(); }));
            ui_.settle();
        }
        return ui_.screen();
    }

    tessel::test::FixStandin rx_;
    tessel::scene::Loaded loaded_;
};

TEST_F(MapViewOverMap, MapFieldAndZoomScaleGoldens) {
    create_field();
    EXPECT_GOLDEN("mapview_map_field", settled_screen());
    post(26, field_arg());
    ASSERT_NE(view_->GetZoomScalePopup(), nullptr);
    EXPECT_GOLDEN("mapview_zoom_scale", settled_screen());
}

// ---------------------------------------------------------------------------------------------
// The zoom-scale list

TEST(ZoomScaleList, RowsAreOddAndAtMost23) {
    // The rows follow from the height less 64, divided by 16, rounded down to an odd number and
    // held to 23. So 64 + 32 has room for two but gives 1, 64 + 48 gives 3, and 64 + 16 * 24 gives
    // 23; below 64 + 16 there are none.
    struct Case {
        int height;
        int rows;
    };
    // Font of 12 pixels: rows of 16.
    const Case cases[] = {{40, 0},      {64 + 15, 0},       {64 + 16, 1},      {64 + 32, 1},
                          {64 + 48, 3}, {64 + 16 * 24, 23}, {64 + 16 * 40, 23}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        const cdp_zoom_layout l = cdp_zoom_scale_layout(c.height, 20, 40, 12);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.size.cx, 50); // widened to the labels
        EXPECT_EQ(l.bottom.bottom, c.height - 1);
        EXPECT_EQ(l.bottom.bottom - l.bottom.top, 30);
        EXPECT_EQ(l.top.bottom - l.top.top, 30);
        // With no rows the list must be empty, not just small: its frame of 8 pixels is dropped as
        // well. One row takes 8 + 16 = 24 pixels.
        if (c.rows > 0)
            EXPECT_EQ(l.list.bottom - l.list.top, 8 + 16 * c.rows);
        else
            EXPECT_EQ(l.list.top, l.list.bottom);
        EXPECT_EQ(l.size.cy, l.bottom.bottom - l.top.top + 2);
    }
}

TEST(ZoomScaleList, WindowOfLevelsStaysWithin2And25) {
    // The window is first centred on the level and moved into 2 to 25; the offset then counts from
    // there and is held to what it could really move. For level 12 with 7 rows the start is 9: an
    // offset of 20 stops at 19 and comes back as 10, and -20 stops at 2 and comes back as -7.
    struct Case {
        int z, rows, offset;
        int first, last, held_offset;
    };
    const Case cases[] = {
        {3, 7, 0, 2, 8, 0},      {25, 7, 0, 19, 25, 0},  {12, 7, 0, 9, 15, 0},
        {12, 7, 20, 19, 25, 10}, {12, 7, -20, 2, 8, -7}, {3, 23, 0, 2, 24, 0},
        {25, 23, 0, 3, 25, 0},   {25, 23, 5, 3, 25, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.z << " " << c.rows << " " << c.offset);
        // The offset goes in as wished and comes back as applied, so each case needs its own copy.
        int offset = c.offset, first = 0, last = 0;
        ASSERT_TRUE(cdp_zoom_scale_window(c.z, c.rows, &offset, &first, &last));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(offset, c.held_offset);
    }
    // No rows means no window of levels: the call says so by its result, and a caller has to test
    // that before it uses the two ends.
    int offset = 0, first = 0, last = 0;
    EXPECT_FALSE(cdp_zoom_scale_window(10, 0, &offset, &first, &last));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The turn pop-up, asked for through the view

class TurnPopupTest : public MapViewTest {
protected:
    // The script is reset before it is filled, because it is a global that keeps the values of the
    // test before. Of the four turns the last, number 3, is the destination, and the route starts
    // with turn 1 ahead.
    void SetUp() override {
        MapViewTest::SetUp();
        turnscript::g = turnscript::Script{};
        turnscript::g.turns = turnscript::turns(4);
        for (auto &t : turnscript::g.turns)
            t.time = 30;
        cdp_turn_list_set_ops(&turnscript::kScripted);
        // The full-screen pop-up measures the screen through the main window.
        app_.m_pMainWnd = host_.get();
        app_register_resources();
        create_field();
        route(4, 1);
        cdp_set_turn_popup(3);
    }
    // The pop-up is closed while the view and the script behind it still exist. The main-window
    // pointer is cleared before the base class destroys the host, since app_ does not own it, and
    // the responder is dropped because a test's lambda may refer to its locals.
    void TearDown() override {
        close();
        app_.m_pMainWnd = nullptr;
        cdp_turn_list_set_ops(nullptr);
        cdp_set_turn_popup(3);
        gwe::set_message_box_responder({});
        MapViewTest::TearDown();
    }
    // Kind 4 is a route that has turns to announce; the request cases also try 0 and 2, which have
    // none. The second parameter is the index of the maneuver ahead in the scripted list.
    void route(std::uint8_t kind, std::uint16_t next) {
        sd::Route r;
        r.index = 50;
        r.kind = kind;
        r.next_via = next;
        nav_.set_route(r);
    }
    // A request that opens a pop-up returns only when it closes again, so it must not be waited
    // for; settling brings the test to the point where the pop-up is either up or refused.
    void request(std::uint8_t mode) {
        ui_.run([this, mode] { view_->SendMessage(WM_MAP_TURN_POPUP, mode); });
        ui_.settle();
    }
    CWinApp app_;
    // The cast gives null both when nothing is open and when the current pop-up is of another
    // class, so the tests can treat the two alike. The pointer is good only until the pop-up
    // closes.
    static CTurnPopupDlg *open() {
        return dynamic_cast<CTurnPopupDlg *>(CDP_TurnPopupIntf::Current());
    }
    // The tap lands in the middle of the 240 by 320 screen. Without a pop-up it would go to the
    // map below and move the pointer, hence the check first.
    void close() {
        if (open() != nullptr) {
            ui_.tap(120, 160);
            ui_.settle();
        }
    }
};

TEST_F(TurnPopupTest, RequestsPassBySettingModeAndRoute) {
    // Setting 1 lets mode 0 through, setting 2 lets modes 2 and 3 through, and 3 all of these; a
    // value such as 7 counts as off. Mode 4 passes whatever the setting, and mode 1 needs a pop-up
    // that is already there. The route and the destination rules come on top.
    const struct Case {
        const char *name;
        std::uint8_t setting, mode, kind;
        std::uint16_t next;
        bool shown;
    } cases[] = {
        {"off", 0, 0, 4, 1, false},
        {"off, automatic", 0, 2, 4, 1, false},
        {"speak only, speak", 1, 0, 4, 1, true},
        {"speak only, automatic", 1, 2, 4, 1, false},
        {"automatic only, speak", 2, 0, 4, 1, false},
        {"automatic only, automatic", 2, 2, 4, 1, true},
        {"automatic only, stay", 2, 3, 4, 1, true},
        {"both, speak", 3, 0, 4, 1, true},
        {"both, stay", 3, 3, 4, 1, true},
        {"a setting outside its list", 7, 0, 4, 1, false},
        {"the turn list's own request, off", 0, 4, 4, 1, true},
        {"a repeat without a pop-up", 3, 1, 4, 1, false},
        {"no route", 3, 0, 0, 1, false},
        {"an off-road route", 3, 0, 2, 1, false},
        {"no maneuver ahead", 3, 0, 4, NAV_NONE, false},
        // The last of the four is the destination: no turn to pop up by itself.
        {"the destination, automatic", 3, 2, 4, 3, false},
        {"the destination, stay", 3, 3, 4, 3, false},
        {"the destination, speak", 3, 0, 4, 3, true},
        {"the destination, the turn list's own request", 3, 4, 4, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdp_set_turn_popup(c.setting);
        route(c.kind, c.next);
        request(c.mode);
        EXPECT_EQ(open() != nullptr, c.shown);
        if (open() != nullptr) {
            EXPECT_EQ(open()->GetPosition(), c.next);
        }
        // A tap anywhere closes it.
        close();
        EXPECT_EQ(open(), nullptr);
    }
}

TEST_F(TurnPopupTest, NoPopupOverAMessageBox) {
    // Starts as true so that the test fails if the responder never runs. The request is made from
    // inside the responder, which is the moment when the message box is up; a request after the
    // command would come too late.
    bool shown = true;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &) {
        view_->SendMessage(WM_MAP_TURN_POPUP, 2);
        shown = open() != nullptr;
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    ui_.call([this] { view_->SendMessage(WM_COMMAND, ID_MAP_EXIT); });
    ui_.settle();
    EXPECT_FALSE(shown);
    EXPECT_EQ(open(), nullptr);
}

TEST_F(TurnPopupTest, TimersOnTheVirtualClock) {
    // Automatic: ten seconds.
    request(2);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(open()->GetTimerHandle(), CDP_TURN_POPUP_TIMER);
    // The two steps close in on the limit: at 9.9 seconds the pop-up must still be there, at 10.1
    // it must be gone.
    ui_.advance(9900);
    EXPECT_NE(open(), nullptr);
    ui_.advance(200);
    EXPECT_EQ(open(), nullptr);

    // A zoom key keeps it five seconds from the key.
    request(0);
    // The key comes after 8 of the 10 seconds. At 12.9 seconds the pop-up is still open, which the
    // first timer would not have allowed, and by 13.1 it is closed, 5 seconds after the key.
    ui_.advance(8000);
    ui_.press(VK_UP);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(open()->GetTimerHandle(), TURN_POPUP_ZOOM_TIMER);
    ui_.advance(4900);
    EXPECT_NE(open(), nullptr);
    ui_.advance(200);
    EXPECT_EQ(open(), nullptr);

    // Mode 3 waits for the maneuver: no timer, and the zoom keys start none.
    request(3);
    // Twice the time that closes an automatic pop-up. The same span is waited again after the key,
    // because a zoom timer started by mistake would have ended it there.
    ui_.advance(20000);
    ASSERT_NE(open(), nullptr);
    ui_.press(VK_DOWN);
    EXPECT_EQ(open()->GetTimerHandle(), 0u);
    ui_.advance(20000);
    EXPECT_NE(open(), nullptr);
}

TEST_F(TurnPopupTest, AnOpenPopupTakesNewRequestsUnlessTheUserPickedIt) {
    request(2);
    ASSERT_NE(open(), nullptr);
    // With a pop-up open, a request only changes it and returns, so call() is right here, while
    // the request that opened it needed run(). The mode comes first, then the maneuver: the pop-up
    // takes over both.
    ui_.call([] { CTurnPopupDlg::ShowRequest(3, 2); });
    EXPECT_EQ(open()->GetPosition(), 2);
    EXPECT_EQ(open()->GetMode(), 3);
    // A repeat for a maneuver it has not announced changes nothing.
    ui_.call([] { CTurnPopupDlg::ShowRequest(1, 3); });
    EXPECT_EQ(open()->GetPosition(), 2);
    // Nor does the approach to the destination, the last of the list.
    ui_.call([] { CTurnPopupDlg::ShowRequest(2, 3); });
    ui_.call([] { CTurnPopupDlg::ShowRequest(3, 3); });
    EXPECT_EQ(open()->GetPosition(), 2);
    close();

    // The former pop-up was closed above, so this request opens a new one and has to be started
    // with run() again. Mode 4 is the user's own choice, and both its maneuver and its mode must
    // outlast the automatic request that follows.
    ui_.run([] { CTurnPopupDlg::ShowRequest(4, 1); });
    ui_.settle();
    ASSERT_NE(open(), nullptr);
    ui_.call([] { CTurnPopupDlg::ShowRequest(2, 3); });
    EXPECT_EQ(open()->GetPosition(), 1);
    EXPECT_EQ(open()->GetMode(), 4);
}

TEST_F(TurnPopupTest, LayoutAndColours) {
    // The colour mode is set before the pop-up opens because it is read then; an open one keeps
    // its colours until its next maneuver, as the end of this test shows.
    std::uint8_t day = 0;
    mpm_set(MPM_SET_COLOR_MODE, 0, &day);
    request(0);
    ASSERT_NE(open(), nullptr);
    CTurnPopupDlg *p = open();
    ui_.call([&] {
        RECT area{};
        p->GetLayoutRect(&area);
        CRect text, map, dist, time;
        p->Instruction()->GetWindowRect(&text);
        p->GetMapField()->GetWindowRect(&map);
        p->Distance()->GetWindowRect(&dist);
        p->TimeToGo()->GetWindowRect(&time);
        for (CRect *r : {&text, &map, &dist, &time})
            p->ScreenToClient(r);
        // The preferred height is that of one line with its border. Taking the border off gives
        // the bare line, so three lines and one border make up the height expected of the
        // instruction.
        const int line = static_cast<int>(p->Instruction()->GetPreferredHeight()) -
                         p->Instruction()->GetVertBorderSize();
        EXPECT_EQ(text, CRect(area.left + 2, area.top + 2, area.right - 2,
                              area.top + 2 + 3 * line + p->Instruction()->GetVertBorderSize()));
        // The two bottom fields share the taller height and meet at the middle. In an area from 0
        // to 240 the distance would run from 2 to 120 and the time from 120 to 238, with no gap
        // between them.
        const int h = std::max(dist.Height(), time.Height());
        EXPECT_EQ(dist, CRect(area.left + 2, area.bottom - 2 - h, (area.left + area.right) / 2,
                              area.bottom - 2));
        EXPECT_EQ(time.left, dist.right);
        EXPECT_EQ(time.right, area.right - 2);
        // The map gets what the others leave, 2 pixels from each of them. A taller font therefore
        // makes the map smaller and moves nothing off the screen.
        EXPECT_EQ(map, CRect(area.left + 2, text.bottom + 2, area.right - 2, dist.top - 2));
        EXPECT_EQ(p->GetBackgroundColor(), RGB(255, 255, 255));
    });
    // Night colours reach it at its next maneuver.
    std::uint8_t night = 1;
    mpm_set(MPM_SET_COLOR_MODE, 0, &night);
    ui_.call([] { CTurnPopupDlg::ShowRequest(2, 2); });
    EXPECT_EQ(p->GetBackgroundColor(), RGB(0, 0, 0));
    mpm_set(MPM_SET_COLOR_MODE, 0, &day);
}

// ---------------------------------------------------------------------------------------------
// The turn list

class TurnListTest : public TurnPopupTest {
protected:
    // The list is closed before the base teardown, because its parent is the view that is
    // destroyed there. The flag is cleared here and not in the test, so that it is also cleared
    // after a failure.
    void TearDown() override {
        close_list();
        cdp_settings_clear_flag(0, nullptr); // page cycling
        TurnPopupTest::TearDown();
    }
    // The dialog is made and run on the user-interface thread, and done_ turns true only when its
    // modal loop has ended. An old list that has already finished is replaced by the assignment.
    // The assertion catches a list that closes by itself at once.
    void open_list() {
        done_ = false;
        ui_.run([this] {
            list_ = std::make_unique<CRouteManeuverListDlg>(view_.get());
            list_->DoModal();
            done_ = true;
        });
        ui_.settle();
        ASSERT_FALSE(done_);
    }
    // A running list must first leave its modal loop, since the lambda of open_list() is still
    // inside DoModal() on this very object; only after settling can it be deleted. A list that
    // closed itself skips that step.
    void close_list() {
        if (list_ && !done_) {
            ui_.call([this] { list_->EndDialog(IDCANCEL); });
            ui_.settle();
        }
        ui_.call([this] { list_.reset(); });
    }
    std::unique_ptr<CRouteManeuverListDlg> list_;
    bool done_ = false;
};

TEST_F(TurnListTest, DayAndNightGoldens) {
    // Six turns have the indices 0 to 5, so the fixed row at the bottom has to show index 5.
    turnscript::g.turns = turnscript::turns(6);
    for (const std::uint8_t night : {0, 1}) {
        SCOPED_TRACE(night);
        std::uint8_t mode = night;
        mpm_set(MPM_SET_COLOR_MODE, 0, &mode);
        open_list();
        ui_.call([&] {
            EXPECT_EQ(list_->GetBackgroundColor(), night ? RGB(0, 0, 0) : RGB(255, 255, 255));
            // The fixed row is the destination's, below the list.
            EXPECT_EQ(list_->BottomRow()->GetIndex(), 5);
            CRect bottom, list;
            list_->BottomRow()->GetWindowRect(&bottom);
            list_->List().GetWindowRect(&list);
            EXPECT_EQ(list.bottom, bottom.top - 2);
        });
        // The list alone: the task bar above it is the shell's.
        EXPECT_GOLDEN(night ? "route_turns_night" : "route_turns_day",
                      golden::crop(ui_.screen(), 0, ST_BAR_HEIGHT, 240, 320));
        // Each pass opens a fresh list, because the colours are chosen by the mode in force when
        // it opens.
        close_list();
    }
    std::uint8_t day = 0;
    mpm_set(MPM_SET_COLOR_MODE, 0, &day);
}

TEST_F(TurnListTest, KeysScrollAndCyclePages) {
    // Twenty turns are more than fit on the screen, so that one press of a key can really move the
    // list by one row.
    turnscript::g.turns = turnscript::turns(20);
    turnscript::g.next = 0;
    open_list();
    std::int32_t first = 0;
    ui_.call([&] { first = list_->List().GetFirst(); });
    ui_.press(VK_DOWN);
    ui_.settle();
    ui_.call([&] { EXPECT_EQ(list_->List().GetFirst(), first + 1); });
    ui_.press(VK_UP);
    ui_.settle();
    ui_.call([&] { EXPECT_EQ(list_->List().GetFirst(), first); });
    // Without page cycling left and right leave the list open.
    ui_.press(VK_RIGHT);
    ui_.settle();
    EXPECT_FALSE(done_);
    cdp_settings_set_flag(0, nullptr); // page cycling
    // The first pass uses the list that is still open from above; it closes it, so the second pass
    // has to open another. Right comes last because it leads to a further screen that must be
    // taken away again.
    for (const UINT key : {VK_LEFT, VK_RIGHT}) {
        if (done_)
            open_list();
        tessel::test::MessageSpy spy;
        spy.watch(view_->GetSafeHwnd());
        ui_.press(key);
        ui_.settle();
        EXPECT_TRUE(done_) << key;
        // Right goes on to the trip computer, left back to the map.
        int trips = 0;
        // The view is told to open the trip computer by a message, so counting it tells the two
        // directions apart; both close the list, and done_ alone could not.
        for (const auto &e : spy.entries())
            trips += e.msg == WM_MAP_TRIP ? 1 : 0;
        EXPECT_EQ(trips, key == VK_RIGHT ? 1 : 0) << key;
        if (key == VK_RIGHT) {
            // The trip computer opened over the map: its close-down takes it away again.
            ui_.call([] {
                WCHAR t[32] = {};
                ::GetWindowTextW(::GetActiveWindow(), t, 32);
                EXPECT_EQ(std::u16string(t), u"Trip Computer");
                ::PostMessageW(::GetActiveWindow(), WM_MAP_CLOSE_DOWN, 0, 0);
            });
            ui_.settle();
        }
    }
    open_list();
    ui_.call([&] { list_->SendMessage(ST_WM_NEXT_PAGE, 1); });
    ui_.settle();
    EXPECT_TRUE(done_);
}

TEST_F(TurnListTest, ATappedManeuverOpensItsPopupAndALostRouteCloses) {
    open_list();
    // Past the turn list: nothing.
    ui_.run([this] { list_->SendMessage(CDP_WM_MANEUVER_CHOSEN, 0, 4); });
    ui_.settle();
    EXPECT_EQ(open(), nullptr);
    // The index travels in the second parameter. With four turns 3 is the last, so 4 above was the
    // first one out of range, and 2 here is an ordinary turn. The request is started with run()
    // because the pop-up is modal over the list.
    ui_.run([this] { list_->SendMessage(CDP_WM_MANEUVER_CHOSEN, 0, 2); });
    ui_.settle();
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(open()->GetMode(), TURN_POPUP_PICKED);
    close();
    // Display settings leave it open; a route without a current maneuver closes it.
    ui_.call([] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_DISPLAY, 0); });
    ui_.settle();
    EXPECT_FALSE(done_);
    ui_.call([] { CDP_EventSubject::Get()->Broadcast(CDP_EVT_ROUTE_CHANGED, 0); });
    ui_.settle();
    EXPECT_TRUE(done_);
}

// ---------------------------------------------------------------------------------------------
// Commands and events of the route

TEST_F(MapViewTest, RouteResultsAskByGpsModeAndTheAvoidanceFlag) {
    create_field();
    std::vector<std::u16string> asked;
    // No keeps the simulation from starting. The responder refers to this and to the list of
    // texts, so it is removed at the end, before they go out of scope.
    int answer = IDNO;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        asked.push_back(call.text);
        ::PostMessageW(box, WM_COMMAND, answer, 0);
    });
    const struct Case {
        // Result 0 asks only with receiver mode 2. The avoidance flag silences both that question
        // and the error text, and a result that has no text of its own asks nothing.
        const char *name;
        std::uint8_t result, gps_mode;
        bool avoiding;
        const char16_t *text; // null: nothing asked
    } cases[] = {
        {"done, receiver on", 0, 0, false, nullptr},
        {"done, receiver off", 0, 2, false, u"Do you want to simulate driving this route?"},
        {"done while avoiding", 0, 2, true, nullptr},
        {"no roads near the destination", 2, 0, false,
         u"Route Calculation Error:\nNo roads near destination."},
        {"an error while avoiding", 2, 0, true, nullptr},
        {"a result outside the list", 9, 0, false, nullptr},
    };
    // The receiver mode is saved here because the cases overwrite it; the flag and the mode are
    // put back below so that later tests start as this one did.
    const std::uint8_t mode = sys_gps_mode_get();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        sys_gps_mode_set(c.gps_mode);
        route_avoid_calc_set(c.avoiding);
        post(19, c.result);
        ui_.settle();
        // Comparing whole lists also checks the number of questions: one text asked twice would
        // fail, just as a missing one would.
        const std::vector<std::u16string> expected =
            c.text == nullptr ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.text};
        EXPECT_EQ(asked, expected);
    }
    route_avoid_calc_set(false);
    sys_gps_mode_set(mode);
    gwe::set_message_box_responder({});
}

TEST_F(MapViewTest, OpeningAScreenHidesTheMapAndGivesTheFocusBack) {
    create_field();
    // The first case asks for both services and gets both. In the second the window that had the
    // focus is destroyed while the screen runs, so returning the focus must cope with a window
    // that is gone. With no options the map stays visible and no focus is promised.
    struct Case {
        unsigned options;
        bool destroy_focus; // the focused window goes while the screen runs
        bool hidden, refocused;
    } cases[] = {
        {CMapView::kKeepFocus | CMapView::kHideMap, false, true, true},
        {CMapView::kKeepFocus, true, false, false},
        {0, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        std::unique_ptr<CWnd> focus;
        ui_.call([&] {
            focus = std::make_unique<CWnd>();
            focus->Create(AfxRegisterWndClass(0), u"focus", WS_CHILD | WS_VISIBLE,
                          CRect(0, 0, 10, 10), host_.get(), 5);
            focus->SetFocus();
        });
        bool hidden = false;
        // The template and the dialog are locals of the test while the user-interface thread uses
        // them. That works because the dialog is ended and the loop has unwound, by the settling
        // below, before either goes out of scope.
        const gwe::res::DialogTemplate tmpl{0,         WS_POPUP, 0, {0, 0, 137, 168},
                                            u"screen", nullptr,  0, {}};
        CDialog screen;
        ui_.call([&] { screen.InitModalIndirect(&tmpl, view_.get()); });
        ui_.run([&] { view_->OpenModally(screen, c.options); });
        ui_.settle();
        // The visibility is read while the screen is still up, in the same call that then ends it,
        // since afterwards the map is shown again in all three cases.
        ui_.call([&] {
            hidden = !view_->GetMapField()->IsWindowVisible();
            if (c.destroy_focus)
                focus->DestroyWindow();
            screen.EndDialog(IDOK);
        });
        ui_.settle();
        EXPECT_EQ(hidden, c.hidden);
        ui_.call([&] {
            EXPECT_TRUE(view_->GetMapField()->IsWindowVisible());
            if (c.refocused) {
                EXPECT_EQ(::GetFocus(), focus->m_hWnd);
            }
            // The window is deleted on the thread that owns it, also when its handle was destroyed
            // earlier in the second case.
            focus.reset();
        });
    }
}

TEST_F(MapViewTest, StopAndResumeNavigationNeedTheMapField) {
    // The commands are asked for twice, before and after the map field is made. The test sets no
    // route in between, so the field alone makes the difference.
    const auto enabled = [this](UINT id) { return state(id).enabled; };
    const UINT route_commands[] = {
        ID_MAP_STOP_NAVIGATION, ID_MAP_SAVE_ROUTE, ID_MAP_RESUME_NAVIGATION, ID_MAP_ROUTES,
        ID_MAP_ROUTES_BAR,      ID_MAP_NEW_ROUTE,  ID_MAP_TURNS_PAGE,        ID_MAP_DETOUR,
        ID_MAP_SAVED_ROUTES,    ID_MAP_EDIT_VIAS};
    for (const UINT id : route_commands)
        EXPECT_FALSE(enabled(id));
    create_field();
    for (const UINT id : route_commands)
        EXPECT_TRUE(enabled(id));
}

// The items nearest the pointer, as the location information hands them on: the map manager's
// list of the last search around the pointer, in its order, at most thirty.
TEST_F(MapViewOverMap, NearestItemsAroundThePointer) {
    create_field();
    EXPECT_TRUE(view_->GetMapField()->GetNearestItems().empty());
    const tessel::mapimg::StreamPoint bakery = town().node('p');
    // The pointer is put on the bakery before the search is asked for, because the search runs
    // around the pointer. Until it has run the list is empty, which the check above relies on.
    mpm_centre_rec rec{0, 1, 0, 0, {bakery.lat, bakery.lon}};
    mpm_set(MPM_SET_CENTRE, 0, &rec);
    mpm_set(MPM_SET_NEAREST, 0, nullptr);
    std::vector<mpm_nrst_item> items;
    // The search is done by the map manager, so the list is fetched again on each try. Idle alone
    // could be true before the search has started, and a filled list alone while it is still going
    // on, so both are asked for.
    ASSERT_TRUE(wait_until([&] {
        items = view_->GetMapField()->GetNearestItems();
        return mpm_main_idle() && !items.empty();
    }));
    EXPECT_LE(items.size(), MPM_NRST_ITEMS);
    // The buffer is first made as large as the longest possible list and then cut to the number of
    // items found. The sizes are compared with an ASSERT before the loop, so the index below stays
    // valid in both lists.
    std::vector<mpm_nrst_item> direct(MPM_NRST_ITEMS);
    direct.resize(mpm_nrst_find(0, direct.data()));
    ASSERT_EQ(items.size(), direct.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, direct[i].kind);
        EXPECT_EQ(items[i].ref.wpt, direct[i].ref.wpt);
    }
}

// The pop-up over the town's streets: the turn at the crossing east of the vehicle, by day and
// by night.
class TurnPopupOverMap : public MapViewOverMap {
protected:
    void SetUp() override {
        MapViewOverMap::SetUp();
        app_.m_pMainWnd = host_.get();
        app_register_resources();
        const tessel::scene::AsciiMap m = town();
        turnscript::g = turnscript::Script{};
        turnscript::g.turns = turnscript::turns(3);
        // The letters name the map nodes for the three turns in driving order: the maneuver ahead
        // is at e, and the route ends at a.
        const char nodes[] = {'e', 'b', 'a'};
        // Distances and times grow with the index: 120, 320 and 520 for the distance, and 15, 35
        // and 55 for the time. They appear in the golden images, so a change here changes the
        // pictures.
        for (int i = 0; i < 3; ++i) {
            const tessel::mapimg::StreamPoint n = m.node(nodes[i]);
            turnscript::g.turns[i].pos = {n.lat, n.lon};
            turnscript::g.turns[i].distance = 120.0f + 200.0f * i;
            turnscript::g.turns[i].time = 15 + 20 * i;
            turnscript::g.turns[i].road_class = 4;
        }
        const tessel::mapimg::StreamPoint d = m.node('d');
        turnscript::g.vehicle = {d.lat, d.lon};
        cdp_turn_list_set_ops(&turnscript::kScripted);
        sd::Route r;
        r.index = 50;
        r.kind = 4;
        r.next_via = 0;
        nav_.set_route(r);
        cdp_set_turn_popup(3);
        create_field();
    }
    // The pop-up has to be closed before the windows under it are destroyed. The colour mode is
    // put back to day as well, because the night pass of the test may have ended early on a failed
    // assertion.
    void TearDown() override {
        if (CDP_TurnPopupIntf::Current() != nullptr) {
            ui_.tap(120, 160);
            ui_.settle();
        }
        std::uint8_t day = 0;
        mpm_set(MPM_SET_COLOR_MODE, 0, &day);
        cdp_turn_list_set_ops(nullptr);
        app_.m_pMainWnd = nullptr;
        MapViewOverMap::TearDown();
    }
    // The screen once the pop-up's map is drawn: its page is asked for from the message loop and
    // copied on the field's own clock, so the clock moves in small steps until the screen stays
    // the same with the map manager idle (a few seconds at most: the pop-up stays ten).
    host::Image drawn_screen() {
        // Starts empty, so the first picture never counts as unchanged. The loop can stop in its
        // fourth round at the earliest, after 400 ms, and takes at most 30 * 100 ms = 3 seconds,
        // well within the pop-up's ten.
        host::Image last;
        for (int i = 0; i < 30; ++i) {
            EXPECT_TRUE(wait_until([] { return mpm_main_idle(); }));
            ui_.advance(100);
            host::Image now = ui_.screen();
            if (i > 2 && now == last && mpm_main_idle())
                break;
            last = std::move(now);
        }
        return last;
    }
    CWinApp app_;
};

// Its page is rendered once for each opening, already centred and zoomed on the maneuver.
TEST_F(TurnPopupOverMap, DayAndNightGoldens) {
    for (const std::uint8_t night : {0, 1}) {
        SCOPED_TRACE(night);
        std::uint8_t mode = night;
        mpm_set(MPM_SET_COLOR_MODE, 0, &mode);
        // Taken before the pop-up opens. Only the difference is compared below, so earlier drawing
        // of this page does not matter; a second rendering would mean that the page was first
        // drawn with another centre or zoom.
        const std::uint32_t renders = mpm_render_count(1);
        ui_.run([this] { view_->SendMessage(WM_MAP_TURN_POPUP, 0); });
        ASSERT_NE(CDP_TurnPopupIntf::Current(), nullptr);
        // The scripted route has no stored maneuvers to word: the instruction is given.
        ui_.call([] {
            auto *popup = dynamic_cast<CTurnPopupDlg *>(CDP_TurnPopupIntf::Current());
            popup->Instruction()->m_placeholder = "In 400 ft turn left onto Mid Rd";
            popup->Instruction()->Update(0);
        });
        // The pop-up alone: the task bar above it is the shell's.
        EXPECT_GOLDEN(night ? "turn_popup_night" : "turn_popup_day",
                      golden::crop(drawn_screen(), 0, ST_BAR_HEIGHT, 240, 320));
        EXPECT_EQ(mpm_render_count(1) - renders, 1u);
        ui_.tap(120, 160);
        ui_.settle();
        EXPECT_EQ(CDP_TurnPopupIntf::Current(), nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// A setup page with a map preview

const gwe::res::DialogTemplate kMapPageTemplate{0,   WS_CHILD, 0, {0, 0, 137, 140},
                                                u"", nullptr,  0, {}};

// The smallest page that owns a preview: GetMapField() tells the base class which field's events
// to answer. The field is a member and so lives exactly as long as the page, but it has no window
// until OnInitDialog().
class MapPage : public CPropPageWithRefresh {
public:
    MapPage()
        : CPropPageWithRefresh(&kMapPageTemplate), map(2, false, false, false, false, false) {}
    CDP_MapField *GetMapField() override { return &map; }
    void Refresh(std::uint32_t, std::uint32_t) override {}
    BOOL OnInitDialog() override {
        CPropPageWithRefresh::OnInitDialog();
        map.Create(CDP_MapField::ClassName(), u"PAGE_MAP", WS_CHILD | WS_VISIBLE,
                   CRect(10, 40, 230, 200), this, 1444);
        return TRUE;
    }
    CDP_MapField map;
};

// Only a tap on the page's own preview opens the zoom-scale pop-up over it; its end gives the
// focus back to the preview.
TEST_F(MapViewTest, ASetupPageShowsTheZoomScalePopupOverItsOwnMap) {
    CWinApp app;
    app.m_pMainWnd = host_.get();
    app_register_resources();
    std::unique_ptr<CPropSheetFullScreen> sheet;
    std::unique_ptr<MapPage> page;
    // Sheet and page are made and later deleted on the user-interface thread. The sheet is given
    // only a pointer to the page, so the page has to stay alive until the modal loop has ended.
    ui_.call([&] {
        sheet = std::make_unique<CPropSheetFullScreen>(u"Map Setup", nullptr, 0);
        page = std::make_unique<MapPage>();
        sheet->AddPage(page.get(), 250);
    });
    ui_.run([&] { sheet->DoModal(); });
    ui_.settle();
    ASSERT_NE(page->map.GetSafeHwnd(), nullptr);
    post(26, 12345);
    EXPECT_EQ(page->ZoomScaleChild(), nullptr);
    post(26, reinterpret_cast<std::uintptr_t>(&page->map));
    ASSERT_NE(page->ZoomScaleChild(), nullptr);
    // The address is kept to show that a tap on some other field leaves this very pop-up in place,
    // neither closed nor replaced. It is compared only and not used after the pop-up closes.
    const CDP_ZoomScaleField *shown = page->ZoomScaleChild();
    post(26, 12345);
    EXPECT_EQ(page->ZoomScaleChild(), shown);
    post(27, 0);
    EXPECT_EQ(page->ZoomScaleChild(), nullptr);
    ui_.call([&] { EXPECT_EQ(::GetFocus(), page->map.m_hWnd); });
    ui_.call([&] { sheet->PostMessage(WM_COMMAND, IDCANCEL); });
    ui_.settle();
    ui_.call([&] {
        page.reset();
        sheet.reset();
    });
    app.m_pMainWnd = nullptr;
}
