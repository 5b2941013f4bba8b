// The whole program as `make run` runs it, on a fresh device with the built-in maps, the
// simulated vehicle standing at the centre of the default map and the virtual clock: the map
// after the disclaimer, zoomed, panned, the zoom-scale list and the exit question; then a clean
// exit.

#include "program.h"

#include "MapView.h"

#include "CDP/CDP_MapDataFields.h"
#include "CDP/CDP_MapField.h"
#include "CDP/CDP_Settings.h"
#include "GFX/gfx.h"
#include "MPM/mpm_int.h"
#include "NAV/nav.h"
#include "PVT/pvt.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "gwe/dialog.h"
#include "gwe/gdi.h"
#include "gwe/inject.h"
#include "host/image.h"
#include "support/golden.h"

#include <gtest/gtest.h>

using shelltest::let_map_settle;
using shelltest::map_idle;
using shelltest::Program;

namespace {
bool same(const host::Image &a, const host::Image &b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}
} // namespace

TEST(Program, MapZoomPanScaleListAndExit) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    p.ui.call([] {
        CMainFrame *f = CMainFrame::Instance();
        EXPECT_TRUE(f->MapView()->IsWindowEnabled());
        ASSERT_NE(g_main_map_field, nullptr);
        EXPECT_NE(g_main_map_field->m_hWnd, nullptr);
        // The simulated vehicle stands in Monte Carlo, on the default map's land.
        utl_pos_rad pos{};
        ASSERT_TRUE(pvt_get_position(0, &pos));
        EXPECT_NEAR(pos.lat * 180 / 3.14159265358979, 43.7396, 1e-4);
        EXPECT_NEAR(pos.lon * 180 / 3.14159265358979, 7.4242, 1e-4);
    });
    const host::Image world = p.ui.screen();

    // Down zooms in: a fresh device starts at the stored view's zoom 25 (500 mi); 18 steps down
    // is a town's scale.
    for (int i = 0; i < 18; ++i) {
        p.ui.press(VK_DOWN);
        p.ui.settle();
        EXPECT_TRUE(map_idle());
    }
    let_map_settle(p);
    const host::Image map = p.ui.screen();
    EXPECT_FALSE(same(world, map));
    EXPECT_GOLDEN("program_map", map);

    p.ui.press(VK_DOWN);
    let_map_settle(p);
    const host::Image zoomed = p.ui.screen();
    EXPECT_GOLDEN("program_zoomed", zoomed);
    EXPECT_FALSE(same(map, zoomed));

    CRect scale;
    p.ui.call([&] {
        scale = g_main_map_field->GetScaleIndicatorRect();
        g_main_map_field->ClientToScreen(&scale);
    });
    ASSERT_FALSE(scale.IsRectEmpty());
    p.ui.tap(scale.CenterPoint().x, scale.CenterPoint().y);
    let_map_settle(p);
    auto popup_name = [&] {
        std::u16string name;
        p.ui.call([&] {
            auto *view = static_cast<CMapView *>(CMainFrame::Instance()->MapView());
            if (CWnd *popup = reinterpret_cast<CWnd *>(view->GetZoomScalePopup())) {
                char16_t text[64] = {};
                ::GetWindowTextW(popup->m_hWnd, text, 63);
                name = text;
            }
        });
        return name;
    };
    EXPECT_EQ(popup_name(), u"ZOOM_SCALE_CHILD_FIELD");
    EXPECT_GOLDEN("program_zoom_scale", p.ui.screen());
    p.ui.advance(10000); // the list closes by itself
    EXPECT_EQ(popup_name(), u"");
    let_map_settle(p);
    const host::Image before_pan = p.ui.screen();

    // A drag in six steps pans the map. Which of the steps' renders a busy machine finishes
    // changes the labels' history, so the panned picture is compared with the one before only.
    gwe::inject::stylus_down(150, 150);
    p.ui.settle();
    for (int i = 1; i <= 6; ++i) {
        gwe::inject::stylus_move(150 - 60 * i / 6, 150 - 30 * i / 6);
        p.ui.settle();
        EXPECT_TRUE(map_idle());
    }
    gwe::inject::stylus_up(90, 120);
    p.ui.settle();
    let_map_settle(p);
    EXPECT_FALSE(same(before_pan, p.ui.screen()));

    // Exit asks first; "Yes" ends the program cleanly.
    std::u16string question;
    host::Image asking;
    gwe::set_message_box_responder([&](HWND box, const gwe::MessageBoxCall &call) {
        question = call.text;
        ::RedrawWindow(box, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        RECT r;
        ::GetWindowRect(box, &r);
        asking = golden::crop(gwe::screen_image(), r.left, r.top, r.right, r.bottom);
        ::PostMessageW(box, WM_COMMAND, IDYES, 0);
    });
    p.ui.start([] { CMainFrame::Instance()->MapView()->PostMessage(WM_COMMAND, ID_MAP_EXIT); });
    EXPECT_EQ(p.wait_exit(), 0);
    gwe::set_message_box_responder({});
    EXPECT_EQ(question, u"Are you sure you want to exit Morvex Kez?");
    EXPECT_GOLDEN("program_exit_question", asking);
}

// The data-field strip's divider lines take the map manager's divider colours of the map's colour
// mode: by night they are not the day's light grey.
TEST(Program, DataFieldDividersFollowTheColourMode) {
    Program p;
    ASSERT_TRUE(p.wait_started());
    p.ui.advance(5000);
    p.ui.tap(120, 200); // the disclaimer goes
    let_map_settle(p);
    const auto divider = [&](std::uint8_t mode) {
        p.ui.call([mode] { cdp_set_color_mode(mode); });
        let_map_settle(p);
        POINT at{-1, -1};
        p.ui.call([&] {
            CDP_MapDataFields *strip = g_main_map_field->DataFields();
            ASSERT_NE(strip, nullptr);
            ASSERT_FALSE(strip->Dividers().empty());
            const RECT &d = strip->Dividers().front();
            at = {d.left, d.top};
            ::ClientToScreen(strip->m_hWnd, &at);
        });
        const host::Image screen = p.ui.screen();
        EXPECT_TRUE(at.x >= 0 && at.y >= 0 && at.x < screen.width && at.y < screen.height);
        return at.x >= 0 && at.y >= 0 && at.x < screen.width && at.y < screen.height
                   ? screen.at(at.x, at.y)
                   : 0xFFFFFFFFu;
    };
    const auto rgb = [](std::uint16_t index) {
        std::uint32_t bgr = 0;
        gfx_palette_rgb(&bgr, index);
        return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    };
    for (const std::uint8_t mode : {1, 0}) {
        std::uint16_t c0 = 0, c1 = 0;
        mpm_divider_colors(mode, &c0, &c1);
        EXPECT_EQ(divider(mode), rgb(c0)) << "colour mode " << int{mode};
    }
    std::uint16_t day = 0, night = 0, other = 0;
    mpm_divider_colors(0, &day, &other);
    mpm_divider_colors(1, &night, &other);
    EXPECT_NE(rgb(day), rgb(night));
    EXPECT_EQ(p.close(), 0);
}
