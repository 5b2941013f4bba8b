// The map picker on a headless device with the map manager running: what each mode shows, the
// answers of OK and Cancel, the area box and its clearing, the distance line following the
// pointer, and the pick a scripted caller installs.

#include "MapPicker.h"
#include "screen_fixture.h"

#include "DBM/dbm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using screentest::kMonaco;

class MapPicker : public screentest::ScreenTest<CMapPicker> {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The picks are waypoints.
        dbm_init();
    }
    void open_mode(std::uint8_t measure, std::uint8_t area, std::uint8_t new_waypoint) {
        auto dlg = std::make_unique<CMapPicker>(nullptr, measure, area, new_waypoint, 18);
        dlg->SetStartCentre(kMonaco);
        open(std::move(dlg));
    }
    bool visible(int id) {
        bool shown = false;
        ui_.call([&] { shown = ::IsWindowVisible(dlg_->GetDlgItem(id)->GetSafeHwnd()) != 0; });
        return shown;
    }
    // The map field's rectangle on the screen.
    RECT map_rect() {
        RECT r{};
        ui_.call([&] { dlg_->GetMapField()->GetWindowRect(&r); });
        return r;
    }
    // The commands of the picker's tool bar, separators left out, and which are checked.
    std::vector<std::pair<int, bool>> tools() {
        std::vector<std::pair<int, bool>> out;
        ui_.call([&] {
            const HWND bar = dlg_->Bar();
            const int n = static_cast<int>(::SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                TBBUTTON b{};
                ::SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(&b));
                if (!(b.fsStyle & TBSTYLE_SEP))
                    out.emplace_back(b.idCommand, (b.fsState & TBSTATE_CHECKED) != 0);
            }
        });
        return out;
    }
    void tap_map() {
        const RECT r = map_rect();
        ui_.tap((r.left + r.right) / 2 + 30, (r.top + r.bottom) / 2 + 20);
        ASSERT_TRUE(tessel::test::wait_until([] { return mpm_main_idle(); }));
        ui_.settle();
    }
};

TEST_F(MapPicker, EachModeShowsItsButtonsAndTools) {
    using Tools = std::vector<std::pair<int, bool>>;
    const struct Case {
        const char *what;
        std::uint8_t measure, area, new_waypoint;
        bool ok_cancel, clear, distance;
        Tools tools;
    } cases[] = {
        {"plain pick",
         0,
         0,
         0,
         true,
         false,
         false,
         {{MAP_PICKER_CMD_CENTER, false},
          {MAP_PICKER_CMD_ZOOM_BOX, false},
          {MAP_PICKER_CMD_PAN, true}}},
        {"measuring",
         1,
         0,
         0,
         false,
         false,
         true,
         {{MAP_PICKER_CMD_CENTER, false},
          {MAP_PICKER_CMD_ZOOM_BOX, false},
          {MAP_PICKER_CMD_PAN, true},
          {MAP_PICKER_CMD_MEASURE, false}}},
        {"new waypoint",
         0,
         0,
         1,
         true,
         false,
         false,
         {{MAP_PICKER_CMD_CENTER, false},
          {MAP_PICKER_CMD_ZOOM_BOX, false},
          {MAP_PICKER_CMD_PAN, true},
          {MAP_PICKER_CMD_MEASURE, false}}},
        {"area",
         0,
         1,
         0,
         true,
         true,
         false,
         {{MAP_PICKER_CMD_CENTER, false},
          {MAP_PICKER_CMD_ZOOM_BOX, false},
          {MAP_PICKER_CMD_PAN, true},
          {MAP_PICKER_CMD_SELECT_BOX, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open_mode(c.measure, c.area, c.new_waypoint);
        EXPECT_EQ(visible(IDOK), c.ok_cancel);
        EXPECT_EQ(visible(IDCANCEL), c.ok_cancel);
        EXPECT_EQ(visible(MAP_PICKER_CLEAR), c.clear);
        EXPECT_EQ(visible(MAP_PICKER_DISTANCE), c.distance);
        EXPECT_EQ(tools(), c.tools);
        command(MAP_PICKER_CMD_ZOOM_BOX);
        EXPECT_EQ(dlg_->Tool(), 1);
        EXPECT_EQ(tools()[1], std::make_pair(static_cast<int>(MAP_PICKER_CMD_ZOOM_BOX), true));
        EXPECT_FALSE(tools()[2].second);
        ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
        ui_.settle();
        close();
    }
}

TEST_F(MapPicker, APickAnswersTheWaypointUnderThePointerOrNone) {
    // Nothing under the pointer: OK and Cancel answer none.
    for (UINT button : {IDOK, IDCANCEL}) {
        open_mode(0, 0, 0);
        command(button);
        EXPECT_EQ(result_, MAP_PICKER_NONE);
        close();
    }
    // A tap puts the pointer on the map: OK answers a waypoint at the pointer.
    open_mode(0, 0, 0);
    tap_map();
    utl_pos_sc pointer{};
    ui_.call([&] {
        ASSERT_TRUE(dlg_->Map()->HasSelection());
        dlg_->Map()->GetCursorPosition(&pointer);
    });
    command(IDOK);
    ASSERT_NE(result_, MAP_PICKER_NONE);
    utl_pos_sc at{};
    ASSERT_EQ(dbm_wpt_get(11, static_cast<dbm_wpt_idx>(result_), &at), 1);
    EXPECT_EQ(at.lat, pointer.lat);
    EXPECT_EQ(at.lon, pointer.lon);
    // Plain picks make no new waypoint of their own.
    EXPECT_EQ(dlg_->GetPickedWaypoint(), MAP_PICKER_NONE);
}

TEST_F(MapPicker, NewWaypointModeMakesAWaypointAtTheReference) {
    open_mode(0, 0, 1);
    tap_map();
    command(MAP_PICKER_CMD_MEASURE);
    const utl_pos_sc reference = dlg_->Reference();
    command(IDOK);
    EXPECT_NE(result_, MAP_PICKER_NONE);
    const std::uint16_t made = dlg_->GetPickedWaypoint();
    ASSERT_NE(made, MAP_PICKER_NONE);
    utl_pos_sc at{};
    ASSERT_EQ(dbm_wpt_get(11, made, &at), 1);
    EXPECT_EQ(at.lat, reference.lat);
    EXPECT_EQ(at.lon, reference.lon);
}

TEST_F(MapPicker, AnAreaIsTheDraggedBoxUntilPanOrClearDropsIt) {
    const struct Case {
        const char *what;
        UINT after_box; // 0: none
        int result;
    } cases[] = {
        {"OK before any box", 0xFFFF, MAP_PICKER_AREA_NONE},
        {"a box", 0, MAP_PICKER_AREA_PICKED},
        {"the pan tool drops the box", MAP_PICKER_CMD_PAN, MAP_PICKER_AREA_NONE},
        {"the zoom tool drops the box", MAP_PICKER_CMD_ZOOM_BOX, MAP_PICKER_AREA_NONE},
        {"Clear drops the box", MAP_PICKER_CLEAR, MAP_PICKER_AREA_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open_mode(0, 1, 0);
        if (c.after_box != 0xFFFF) {
            command(MAP_PICKER_CMD_SELECT_BOX);
            const RECT r = map_rect();
            ui_.drag({r.left + 40, r.top + 40}, {r.left + 120, r.top + 100});
            ASSERT_TRUE(tessel::test::wait_until([] { return mpm_main_idle(); }));
            ui_.settle();
            if (c.after_box != 0)
                command(c.after_box);
        }
        command(IDOK);
        EXPECT_EQ(result_, c.result);
        mdb_rect box{};
        EXPECT_EQ(dlg_->GetPickedBounds(&box), c.result == MAP_PICKER_AREA_PICKED);
        if (c.result == MAP_PICKER_AREA_PICKED) {
            EXPECT_GT(box.north, box.south);
            EXPECT_GT(box.east, box.west);
        }
        close();
    }
    open_mode(0, 1, 0);
    command(IDCANCEL);
    EXPECT_EQ(result_, MAP_PICKER_AREA_NONE);
}

TEST_F(MapPicker, MeasuringFollowsThePointer) {
    open_mode(1, 0, 0);
    const std::string before = dlg_->DistanceText();
    EXPECT_FALSE(before.empty());
    tap_map();
    // The end of the nearest search at the pointer, as the event hub reports it.
    ui_.call([this] { dlg_->Notify(CDP_EVT_NEAREST_DONE, 0); });
    // The pointer has moved away from the reference: a distance now, not the missing value.
    EXPECT_NE(dlg_->DistanceText(), before);
    // Measuring answers nothing, and the hidden OK does not end it otherwise.
    command(IDOK);
    EXPECT_EQ(result_, MAP_PICKER_NONE);
    EXPECT_EQ(dlg_->GetPickedWaypoint(), MAP_PICKER_NONE);
}

std::uint16_t scripted(CWnd *, bool measure, std::uint8_t zoom) {
    return measure ? 1 : zoom;
}

TEST_F(MapPicker, AnInstalledPickAnswersForEveryPicker) {
    cmap_picker_install(&scripted);
    EXPECT_EQ(map_pick_place(nullptr), 18);
    CMapPicker measuring(nullptr, 1, 0, 0, 18);
    EXPECT_EQ(measuring.DoModal(), 1);
    cmap_picker_install(nullptr);
}

TEST_F(MapPicker, Goldens) {
    const struct Case {
        const char *name;
        std::uint8_t measure, area, new_waypoint;
    } cases[] = {
        {"map_picker_pick", 0, 0, 0},
        {"map_picker_measure", 1, 0, 0},
        {"map_picker_area", 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open_mode(c.measure, c.area, c.new_waypoint);
        // Below the map: over no maps the map field's picture is the map manager's affair.
        const host::Image screen = drawn_screen();
        EXPECT_GOLDEN(c.name, golden::crop(screen, 0, map_rect().bottom, 240, 320));
        ui_.call([this] { dlg_->EndDialog(IDCANCEL); });
        ui_.settle();
        close();
    }
}

} // namespace
