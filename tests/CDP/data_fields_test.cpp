// The map's data-field strip: the default layouts over a street scene, the height limit, flexible
// cells sharing the width, the driving status, setup-mode placeholders and the kinds menu.

#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_NavTextField.h"
#include "CDP/CDP_NaviField.h"
#include "CDP/CDP_ValueField.h"
#include "GFX/gfx.h"
#include "NAV/nav_stub.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "field_fixture.h"
#include "support/standin/navigation.h"

#include "gwe/menu.h"
#include "gwe/window.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>
#include <string>

namespace {

using fieldtest::crop;
using fieldtest::on_screen;

bool same(const CDP_DataFieldLayout &a, const CDP_DataFieldLayout &b) {
    for (int r = 0; r < 3; ++r) {
        const CDP_DataFieldRow &x = a.rows[r], &y = b.rows[r];
        if (x.count != y.count)
            return false;
        if (x.count == 0)
            continue;
        if (x.labels != y.labels || x.size != y.size)
            return false;
        for (int c = 0; c < x.count; ++c)
            if (x.kind[c] != y.kind[c])
                return false;
    }
    return true;
}

CDP_DataFieldLayout rows(std::initializer_list<CDP_DataFieldRow> list) {
    CDP_DataFieldLayout l{};
    int r = 0;
    for (const CDP_DataFieldRow &row : list)
        l.rows[r++] = row;
    return l;
}

class DataFields : public fieldtest::WhiteParentTest {
protected:
    DataFields() : WhiteParentTest({0, 0, 240, 320}) {}
    void SetUp() override {
        WhiteParentTest::SetUp();
        txt_set_language(0);
        sys_settings set = sys_set_get();
        set.cnvt[SYS_CNVT_TIME_OF_DAY] = UTL_CNVT_UTC;
        sys_set_put(set);
        gwe::clear_message_boxes();
        gwe::set_message_box_answer(0);
    }
    void TearDown() override {
        strip_.reset();
        if (scene_.bits)
            gfx_buf_destroy(&scene_, nullptr);
        WhiteParentTest::TearDown();
    }
    CDP_MapDataFields &make(int height = 40) {
        strip_ = std::make_unique<CDP_MapDataFields>(nullptr);
        EXPECT_TRUE(strip_->CreateField({0, 0, 240, height}, parent(), 110));
        return *strip_;
    }
    // A street scene under the strip: a light map ground with two roads.
    void scene() {
        if (!scene_.bits) {
            scene_ = gfx_buf{};
            scene_.width = 240;
            scene_.height = 120;
            scene_.bpp = 16;
            gfx_buf_create(&scene_);
        }
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &scene_, 0, 0);
        gfx_set_bg_rgb(&ctx, 0xC8E0E8, 0xC8E0E8);
        gfx_erase_rect(&ctx, 0, 0, 240, 120);
        gfx_set_bg_rgb(&ctx, 0xFFFFFF, 0xFFFFFF);
        gfx_erase_rect(&ctx, 0, 30, 240, 10);
        gfx_erase_rect(&ctx, 150, 0, 10, 120);
        strip_->SetTargetSurface(&scene_, 0, 0);
    }

    std::unique_ptr<CDP_MapDataFields> strip_;
    gfx_buf scene_{};
};

TEST_F(DataFields, DefaultLayoutsFitAndComeBackWhole) {
    CDP_MapDataFields &s = make();
    for (std::uint8_t i : {0, 1}) {
        CDP_DataFieldLayout def{}, got{};
        cdp_data_field_default_layout(i, &def);
        ASSERT_TRUE(s.Build(&def, true));
        s.GetLayout(&got);
        EXPECT_TRUE(same(def, got)) << int(i);
        EXPECT_GT(s.GetHeight(), 20);
        EXPECT_LT(s.GetHeight(), CDP_DF_TOO_TALL);
        RECT w = on_screen(s);
        EXPECT_EQ(w.bottom - w.top, s.GetHeight());
    }
    EXPECT_TRUE(gwe::message_boxes().empty());
}

TEST_F(DataFields, DefaultLayoutsOverAStreetScene) {
    CDP_MapDataFields &s = make();
    s.SetColors(0x010E);
    s.SetBlendLevel(96);
    for (std::uint8_t i : {0, 1}) {
        CDP_DataFieldLayout def{};
        cdp_data_field_default_layout(i, &def);
        ASSERT_TRUE(s.Build(&def, false));
        // The map is drawn anew under every pass of the strip.
        s.UpdateWindow();
        scene();
        s.Draw();
        EXPECT_GOLDEN(i == 0 ? "cdp_strip_mapping" : "cdp_strip_routing", crop(on_screen(s)));
    }
}

TEST_F(DataFields, TooTallIsRefusedAndTheOldLayoutStays) {
    CDP_MapDataFields &s = make();
    CDP_DataFieldLayout def{}, got{};
    cdp_data_field_default_layout(1, &def);
    ASSERT_TRUE(s.Build(&def, true));
    // Three rows of two-line driving status cells in the large size leave too little map.
    const CDP_DataFieldLayout tall = rows({{1, 1, 2, {2}}, {1, 1, 2, {2}}, {1, 1, 2, {2}}});
    EXPECT_FALSE(s.Build(&tall, true));
    s.GetLayout(&got);
    EXPECT_TRUE(same(def, got));
    ASSERT_EQ(gwe::message_boxes().size(), 1u);
    EXPECT_EQ(gwe::message_boxes()[0].text, u"Control too big to fit");

    // Without the check the same rows are built and measure at least the limit; every layout
    // below the limit is taken.
    ASSERT_TRUE(s.Build(&tall, false));
    EXPECT_GE(s.GetHeight(), CDP_DF_TOO_TALL);
    const CDP_DataFieldLayout fits = rows({{1, 0, 2, {2}}, {4, 1, 1, {5, 13, 15, 11}}});
    ASSERT_TRUE(s.Build(&fits, false));
    const int h = s.GetHeight();
    EXPECT_EQ(s.Build(&fits, true), h < CDP_DF_TOO_TALL);
}

TEST_F(DataFields, FlexibleCellsShareWhatTheFixedOnesLeave) {
    CDP_MapDataFields &s = make();
    const CDP_DataFieldLayout l = rows({{3, 0, 0, {3, 5, 2}}});
    ASSERT_TRUE(s.Build(&l, false));
    RECT a{}, b{}, c{};
    s.CellField(0, 0)->GetWindowRect(&a);
    s.CellField(0, 1)->GetWindowRect(&b);
    s.CellField(0, 2)->GetWindowRect(&c);
    EXPECT_EQ(a.right - a.left, c.right - c.left);
    EXPECT_GT(a.right - a.left, b.right - b.left);
    EXPECT_EQ(a.left, 1);
    EXPECT_EQ(c.right, 239);
    // The row is as tall as its tallest cell whatever the number of cells.
    const CDP_DataFieldLayout one = rows({{1, 0, 0, {2}}});
    const int three_high = s.GetHeight();
    ASSERT_TRUE(s.Build(&one, false));
    EXPECT_EQ(s.GetHeight(), three_high);
}

TEST_F(DataFields, SetupModeShowsKindNamesAndOffersKinds) {
    CDP_MapDataFields &s = make();
    const CDP_DataFieldLayout l = rows({{2, 0, 1, {3, 16}}, {1, 0, 1, {0}}});
    ASSERT_TRUE(s.Build(&l, false));
    auto text = [&](int r, int c) {
        return std::string(static_cast<CDP_Field *>(s.CellField(r, c))->GetValueText());
    };
    EXPECT_EQ(text(0, 0), "");
    const std::uint8_t kinds[] = {0, 29, 2, 3, 16, 5};
    s.SetMenuKinds(kinds, 6);
    EXPECT_EQ(text(0, 0), "[Address]");
    EXPECT_EQ(text(0, 1), "[Next Turn]");
    EXPECT_EQ(text(1, 0), "None");

    // Outside setup mode the menu holds "Customize..." only; with the colours page none.
    s.SetMenuKinds(nullptr, 0);
    s.BuildContextMenu();
    HMENU menu = s.m_menu->GetSafeHmenu();
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_EQ(GetMenuItemID(menu, 0), CDP_CMD_CUSTOMIZE);
    s.SetMenuKinds(nullptr, -1);
    s.BuildContextMenu();
    EXPECT_EQ(GetMenuItemCount(s.m_menu->GetSafeHmenu()), 0);
}

TEST_F(DataFields, HeldCellTakesAKindAndATooTallKindIsUndone) {
    CDP_MapDataFields &s = make();
    const CDP_DataFieldLayout l = rows({{1, 1, 2, {2}}, {1, 0, 2, {4}}, {1, 0, 0, {4}}});
    ASSERT_TRUE(s.Build(&l, false));
    ASSERT_LT(s.GetHeight(), CDP_DF_TOO_TALL);
    RECT r{};
    s.CellField(2, 0)->GetWindowRect(&r);
    EXPECT_TRUE(s.HoldAt(r.left + 2, r.top + 2));
    EXPECT_EQ(s.HeldRow(), 2);
    EXPECT_EQ(s.HeldCell(), 0);
    EXPECT_TRUE(s.SetHeldKind(5));
    CDP_DataFieldLayout got{};
    s.GetLayout(&got);
    EXPECT_EQ(got.rows[2].kind[0], 5);
    EXPECT_NE(dynamic_cast<CDP_ValueField *>(s.CellField(2, 0)), nullptr);
    EXPECT_FALSE(s.SetHeldKind(2));
    s.GetLayout(&got);
    EXPECT_EQ(got.rows[2].kind[0], 5);
    EXPECT_EQ(gwe::message_boxes().size(), 1u);
}

TEST_F(DataFields, StoredKindOutsideTheCellsShowsNone) {
    CDP_MapDataFields &s = make();
    const CDP_DataFieldLayout l = rows({{2, 0, 1, {29, 200}}});
    ASSERT_TRUE(s.Build(&l, false));
    CDP_DataFieldLayout got{};
    s.GetLayout(&got);
    EXPECT_EQ(got.rows[0].kind[0], 0);
    EXPECT_EQ(got.rows[0].kind[1], 0);
}

// The arrival and turn cells over the route being followed, as navigation answers for it: a road
// route gives the coming maneuver's distance and time (the arrival ones those of the last
// maneuver), a route to one point gives the distance and time to it for both, and with the time
// known the times of day are the clock plus the times to go; what navigation cannot give shows
// as missing.
TEST_F(DataFields, ArrivalAndTurnValuesFollowTheRoute) {
    namespace sd = tessel::test::standin;
    sd::Navigation nav;
    CDP_MapDataFields &s = make();
    const CDP_DataFieldLayout cells = rows({{4, 0, 0, {10, 12, 13, 15}}, {3, 0, 0, {11, 14, 17}}});
    ASSERT_TRUE(s.Build(&cells, false));
    const auto value = [&](std::size_t r, std::size_t c) {
        return static_cast<CDP_ValueField *>(s.CellField(r, c))->GetValue();
    };
    const auto text = [&](std::size_t r, std::size_t c) {
        return std::string(static_cast<CDP_Field *>(s.CellField(r, c))->GetValueText());
    };
    const auto time_text = [](std::uint8_t format, utl_time t) {
        CDP_TimeField probe(t, format, 0x1043, 0);
        return std::string(probe.GetValueText());
    };
    // A time of day: the clock now plus the time to go (the clock may pass a minute meanwhile).
    const auto clock_text = [&](std::uint32_t to_go, utl_time before, utl_time after,
                                const std::string &shown) {
        return shown == time_text(6, before + to_go) || shown == time_text(6, after + to_go);
    };
    const std::string no_clock = time_text(6, UTL_TIME_MISSING);
    const float missing = CDP_VALUE_MISSING;

    struct Case {
        const char *name;
        std::uint8_t kind;
        std::uint16_t next, last, cur_via, mnvr;
        bool known;
        float turn_dist, arrival_dist;
        std::uint32_t turn_time, arrival_time; // UTL_TIME_MISSING: missing
        bool bearing = false;                  // navigation gives the bearing to the point
        float arrow = CDP_VALUE_MISSING;
    };
    const std::uint32_t none = UTL_TIME_MISSING;
    const Case cases[] = {
        {"no route", 0, 3, 3, 3, 3, true, missing, missing, none, none},
        {"road route, the last maneuver next", 4, 3, 3, 0, 3, true, 804.5f, 804.5f, 95, 95},
        {"road route, more maneuvers after it", 4, 3, 7, 0, 3, true, 804.5f, missing, 95, none},
        {"road route, maneuver unknown", 4, 3, 3, 0, 3, false, missing, missing, none, none},
        {"route to one point", 2, NAV_NONE, NAV_NONE, 5, 5, true, 804.5f, 804.5f, 95, 95},
        {"route to one point, no estimate", 2, NAV_NONE, NAV_NONE, 5, 6, true, missing, missing,
         none, none, true},
        {"route to one point, its bearing", 2, NAV_NONE, NAV_NONE, 5, 5, true, 804.5f, 804.5f, 95,
         95, true, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sd::Route r;
        r.index = 1;
        r.kind = c.kind;
        r.next_via = c.next;
        r.last_mnvr = c.last;
        r.cur_via = c.cur_via;
        r.mnvr = c.mnvr;
        r.mnvr_valid = c.known;
        r.distance = 804.5f;
        r.time = 95;
        r.bearing_valid = c.bearing;
        r.bearing = 0.5f;
        nav.set_route(r);
        utl_time before = 0, after = 0;
        const bool clock = utl_get_gps_time(&before) != 0;
        s.UpdateValues();
        utl_get_gps_time(&after);
        EXPECT_EQ(value(0, 2), c.turn_dist);
        EXPECT_EQ(value(0, 0), c.arrival_dist);
        EXPECT_EQ(text(0, 3), time_text(8, c.turn_time));
        EXPECT_EQ(text(0, 1), time_text(8, c.arrival_time));
        if (!clock || c.arrival_time == none)
            EXPECT_EQ(text(1, 0), no_clock);
        else
            EXPECT_TRUE(clock_text(c.arrival_time, before, after, text(1, 0))) << text(1, 0);
        if (!clock || c.turn_time == none)
            EXPECT_EQ(text(1, 1), no_clock);
        else
            EXPECT_TRUE(clock_text(c.turn_time, before, after, text(1, 1))) << text(1, 1);
        // Off guidance and without a bearing to steer by, and to a point whose bearing
        // navigation does not give, the arrow has nothing to point at.
        auto *arrow = static_cast<CDP_NaviField *>(s.CellField(1, 2));
        EXPECT_EQ(arrow->GetMode(), CDP_NAVI_POINTER);
        EXPECT_EQ(arrow->GetValue(), c.arrow);
    }
}

TEST(TurnArrow, ShapeOnlyWhileGuidedOnTheRoute) {
    auto state = [](bool near, bool routing, bool was_on, bool bearing) {
        cdp_turn_arrow_state s;
        s.last_near = near;
        s.routing = routing;
        s.was_on_route = was_on;
        s.heading = 0.5f;
        s.turn = -1.0f;
        s.has_bearing = bearing;
        s.bearing = 2.0f;
        return s;
    };
    const struct {
        cdp_turn_arrow_state s;
        float value;
        std::uint8_t mode;
    } cases[] = {
        {state(true, true, true, true), 0.5f, CDP_NAVI_POINTER},
        {state(false, true, true, true), -1.0f, CDP_NAVI_TURN},
        {state(false, true, false, true), 2.0f, CDP_NAVI_POINTER}, // not yet on the route
        {state(false, false, true, true), 2.0f, CDP_NAVI_POINTER}, // no alert
        {state(false, false, true, false), CDP_VALUE_MISSING, CDP_NAVI_POINTER},
    };
    for (const auto &c : cases) {
        float value = 0;
        std::uint8_t mode = 0;
        cdp_turn_arrow(c.s, &value, &mode);
        EXPECT_EQ(value, c.value) << c.s.last_near << c.s.routing << c.s.was_on_route;
        EXPECT_EQ(mode, c.mode) << c.s.last_near << c.s.routing << c.s.was_on_route;
    }
}

TEST(DrivingStatus, TextByLinkFixCourseAndRoad) {
    fieldtest::Engine engine;
    txt_set_language(0);
    sys_settings set = sys_set_get();
    set.cnvt[SYS_CNVT_DIRECTION] = UTL_CNVT_CARDINAL;
    sys_set_put(set);
    auto state = [](std::uint8_t status, std::uint16_t fix, bool course, float speed) {
        cdp_drive_state d;
        d.status = status;
        d.fix = fix;
        d.port = 3;
        d.has_course = course;
        d.course = std::numbers::pi_v<float> / 2;
        d.has_speed = true;
        d.speed = speed;
        return d;
    };
    EXPECT_EQ(cdp_driving_status_text(state(0, 4, true, 10)), "No GPS Connected");
    cdp_drive_state card = state(1, 0, false, 0);
    card.port = PVT_PORT_CARD;
    EXPECT_EQ(cdp_driving_status_text(card), "Acquiring Satellites");
    EXPECT_NE(cdp_driving_status_text(state(1, 0, false, 0)).find("COM3"), std::string::npos);
    cdp_drive_state off = state(1, 0, false, 0);
    off.gps_mode = SYS_GPS_OFF;
    EXPECT_EQ(cdp_driving_status_text(off), "GPS is Off");
    EXPECT_EQ(cdp_driving_status_text(state(2, 2, false, 0)), "Acquiring Satellites");
    EXPECT_EQ(cdp_driving_status_text(state(2, 4, true, 0.4f)), "3D GPS Location");
    EXPECT_EQ(cdp_driving_status_text(state(2, 4, true, 0.45f)), "Driving East");
    cdp_drive_state on_road = state(2, 4, true, 0.0f);
    on_road.road = "Main St";
    EXPECT_EQ(cdp_driving_status_text(on_road), "Driving E on Main St");
    on_road.road.clear(); // an unnamed road is no road
    EXPECT_EQ(cdp_driving_status_text(on_road), "3D GPS Location");

    // An exit ahead is told before the road: a side road by its name, a highway exit by where
    // it lies; one without a name is no exit.
    on_road.road = "Main St";
    on_road.exit = "East Rd";
    EXPECT_EQ(cdp_driving_status_text(on_road), "East Rd ahead");
    on_road.exit_placed = true;
    on_road.exit_bearing = std::numbers::pi_v<float>;
    on_road.exit_distance = 1609.344f;
    EXPECT_EQ(cdp_driving_status_text(on_road), "S 1.0 mi: Exit East Rd");
    on_road.exit.clear();
    EXPECT_EQ(cdp_driving_status_text(on_road), "Driving E on Main St");
}

} // namespace
