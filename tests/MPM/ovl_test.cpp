// The overlay pass: where the visible part of the page lies, the status texts, the nearest label's
// five seconds, the accuracy ring, the parts that locks held by a render or a search leave out and
// the vehicle's marker turned to its heading.

#include "mpm_fixture.h"

#include "CDP/CDP_Settings.h"
#include "GFX/gfx.h"
#include "MPM/res/ftr_fixed.h"
#include "ce/clock.h"
#include "host/image.h"
#include "support/golden.h"
#include "support/settings/settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mpmtest {
namespace {

TEST(ViewOrigin, FollowingFixedAndClamped) {
    struct Case {
        const char *what;
        bool fixed;
        bool rotated;
        gfx_point vehicle, offset, centre, drawn, origin_before;
        gfx_point want;
    } const cases[] = {
        {"north up: the vehicle in the middle",
         false,
         false,
         {400, 500},
         {},
         {},
         {},
         {},
         {400 - 120, 500 - 160}},
        {"rotated: three quarters down",
         false,
         true,
         {400, 500},
         {},
         {},
         {},
         {},
         {400 - 120, 500 - 240}},
        {"with the vehicle offset",
         false,
         false,
         {400, 500},
         {10, -20},
         {},
         {},
         {},
         {400 - 120 + 10, 500 - 160 - 20}},
        {"clamped at the top-left", false, false, {50, 60}, {}, {}, {}, {}, {0, 0}},
        {"clamped at the bottom-right",
         false,
         false,
         {950, 990},
         {},
         {},
         {},
         {},
         {800 - 240, 1000 - 320}},
        {"fixed: centre inside stays",
         true,
         false,
         {},
         {},
         {300, 300},
         {0, 0},
         {200, 200},
         {200, 200}},
        {"fixed: centre past the right edge",
         true,
         false,
         {},
         {},
         {500, 300},
         {0, 0},
         {200, 200},
         {500 + 7 - 240, 200}},
        {"fixed: past the left bound",
         true,
         false,
         {},
         {},
         {202, 300},
         {0, 0},
         {200, 200},
         {202 - 5, 200}},
        {"fixed: never beyond the image",
         true,
         false,
         {},
         {},
         {795, 300},
         {0, 0},
         {200, 200},
         {800 - 240, 200}},
        {"fixed: the view rectangle moved",
         true,
         false,
         {},
         {},
         {300, 300},
         {-10, 5},
         {200, 200},
         {210, 195}},
    };
    for (const Case &c : cases) {
        mpm_page p{};
        p.image_w = 800;
        p.image_h = 1000;
        p.view = {0, 0, 240, 320};
        p.fixed_view = c.fixed ? 1 : 0;
        p.orientation = c.rotated ? 1 : 0;
        p.rot_state = 1;
        p.vehicle_pt = c.vehicle;
        p.vehicle_offset = c.offset;
        p.centre_pt = c.centre;
        p.drawn_view_pos = c.drawn;
        p.origin = c.origin_before;
        const std::int16_t bounds[4] = {5, 6, 7, 8};
        std::memcpy(p.cursor_bounds, bounds, sizeof bounds);
        mpm_view_origin(&p);
        EXPECT_EQ(p.origin.x, c.want.x) << c.what;
        EXPECT_EQ(p.origin.y, c.want.y) << c.what;
    }
}

TEST(StatusText, ByMapStatus) {
    struct Case {
        std::uint8_t status;
        const char *text;
    } const cases[] = {{1, "overzoom"}, {2, "no map"}, {0, ""}};
    for (const Case &c : cases) {
        mpm_page p{};
        p.map_status = c.status;
        p.base_map = p.shown_map = MDB_NO_MAP;
        char out[16];
        std::memset(out, 'x', sizeof out);
        mpm_status_text(&p, out);
        EXPECT_STREQ(out, c.text);
    }
}

// Holds a page lock on another thread (the locks are recursive for their owner) while it lives.
class HeldElsewhere {
public:
    explicit HeldElsewhere(tsk_sem *sem)
        : thread_([this, sem] {
              tsk_sem_take(sem);
              held_ = true;
              while (!done_)
                  std::this_thread::yield();
              tsk_sem_give(sem);
          }) {
        while (!held_)
            std::this_thread::yield();
    }
    ~HeldElsewhere() {
        done_ = true;
        thread_.join();
    }
    HeldElsewhere(const HeldElsewhere &) = delete;
    HeldElsewhere &operator=(const HeldElsewhere &) = delete;

private:
    std::atomic<bool> held_{false}, done_{false};
    std::thread thread_;
};

class Overlay : public MapManager {
protected:
    void SetUp() override {
        MapManager::SetUp();
        // The user interface's settings give the colours of the scale block's box.
        settings_ = std::make_unique<tessel::test::Settings>();
        start_and_render();
        p_ = page(0);
        target_.width = static_cast<std::int16_t>(p_->view.x + p_->view.w);
        target_.height = static_cast<std::int16_t>(p_->view.y + p_->view.h);
        target_.bpp = 8;
        gfx_buf_create(&target_);
        gfx_ctx_init(&t_, &target_, 0, 0);
        p_->target = &t_;
    }
    void TearDown() override {
        p_->target = nullptr;
        gfx_buf_destroy(&target_, nullptr);
        settings_.reset();
        MapManager::TearDown();
    }
    // The view's pixels after an overlay pass.
    std::vector<std::uint8_t> draw() {
        std::memset(target_.bits, 0, static_cast<std::size_t>(target_.stride) * target_.height);
        mpm_overlay_draw(p_);
        return {target_.bits,
                target_.bits + static_cast<std::size_t>(target_.stride) * target_.height};
    }
    std::unique_ptr<tessel::test::Settings> settings_;
    mpm_page *p_ = nullptr;
    gfx_buf target_{};
    gfx_ctx t_{};
};

TEST_F(Overlay, NearestLabelShowsForFiveSeconds) {
    // A finished search (no map: nothing found), then a result to show at the view's middle.
    const int before = count(38);
    mpm_request(1, 0);
    ASSERT_TRUE(wait_until([&] { return count(38) > before; }));
    ASSERT_TRUE(wait_until([] { return mpm_main_idle(); }));
    p_->nrst[0] = {5, {}};
    std::snprintf(p_->nrst_label.text, sizeof p_->nrst_label.text, "%s", "Cafe Central");
    p_->nrst_label.bitmap = 148;
    p_->nrst_label.screen = {static_cast<std::int16_t>(p_->origin.x + p_->view.w / 2),
                             static_cast<std::int16_t>(p_->origin.y + p_->view.h / 2)};
    p_->moved2 = 0;
    const std::vector<std::uint8_t> without = draw();
    p_->moved2 = 1;
    ce::clock::advance(4999);
    EXPECT_NE(draw(), without) << "4999 ms after the search";
    ce::clock::advance(1);
    EXPECT_EQ(draw(), without) << "5000 ms after the search";
}

// The ring is a thin line in the colour of its style, of the accuracy radius around the raw
// position; none below 3 pixels.
TEST_F(Overlay, AccuracyRingFromThreePixels) {
    p_->accuracy_circle = 1;
    p_->on_road = 0;
    p_->raw_pt = {static_cast<std::int16_t>(p_->vehicle_pt.x + 40), p_->vehicle_pt.y};
    p_->accuracy_radius = 0;
    const std::vector<std::uint8_t> none = draw();
    p_->accuracy_radius = 2;
    EXPECT_EQ(draw(), none);
    const mpm_line_style *style = mpm_ftr_line_style_at(p_, MPM_LS_ACCURACY_RING);
    const std::uint8_t colour =
        static_cast<std::uint8_t>(mpm_color(style->color, p_->colour_mode).c1);
    for (std::uint16_t r : {3, 12}) {
        SCOPED_TRACE(r);
        p_->accuracy_radius = r;
        const std::vector<std::uint8_t> ring = draw();
        // The pixels the ring changed: their colours and their box.
        std::set<std::uint8_t> colours;
        int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
        for (int y = 0; y < target_.height; ++y)
            for (int x = 0; x < target_.width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * target_.stride + x;
                if (ring[at] == none[at])
                    continue;
                colours.insert(ring[at]);
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        EXPECT_EQ(colours, (std::set<std::uint8_t>{colour}));
        EXPECT_NEAR(right - left, 2 * r, 1) << "the diameter";
        EXPECT_NEAR(bottom - top, 2 * r, 1);
        // One pixel wide: on the row through the centre, one run on each side.
        const int cy = (top + bottom) / 2;
        int changed = 0;
        for (int x = left; x <= right; ++x) {
            const std::size_t at = static_cast<std::size_t>(cy) * target_.stride + x;
            changed += ring[at] != none[at];
        }
        EXPECT_EQ(changed, 2 * style->pen_width);
    }
}

// The scale bar in its style's colour and pen, by day and by night: a bar of 40 pixels as thick
// as the pen, with ticks that rise 3 pixels at both ends. The block is drawn without its box
// (page flag bit 3 clear), at 6 pixels from the view's left edge and 12 above its bottom.
TEST_F(Overlay, ScaleBarInItsStyle) {
    const mpm_line_style *style = mpm_ftr_line_style_at(p_, MPM_LS_SCALE_BAR);
    p_->flags &= ~(1u << 3);
    const int x0 = p_->view.x + 6, y0 = p_->view.y + p_->view.h - 12;
    for (std::uint8_t night : {0, 1}) {
        SCOPED_TRACE(night ? "night" : "day");
        mpm_set(MPM_SET_COLOR_MODE, 0, &night);
        finish();
        mpm_event(10, 0, nullptr);
        finish();
        ASSERT_EQ(p_->colour_mode, night);
        const std::vector<std::uint8_t> px = draw();
        const auto colour = static_cast<std::uint8_t>(mpm_color(style->color, night).c1);
        auto at = [&](int x, int y) {
            return px[static_cast<std::size_t>(y) * target_.stride + x];
        };
        // The rows with a run of the bar's length, below the zoom label.
        int rows = 0, top = -1, left = -1;
        for (int y = y0 - 12; y < y0 + 6; ++y) {
            int run = 0, longest = 0, end = 0;
            for (int x = x0 - 6; x < x0 + 50; ++x) {
                run = at(x, y) == colour ? run + 1 : 0;
                if (run > longest)
                    longest = run, end = x;
            }
            if (longest < 40)
                continue;
            EXPECT_EQ(longest, 40 + style->pen_width) << "row " << y;
            if (rows++ == 0)
                top = y, left = end - longest + 1;
        }
        EXPECT_EQ(rows, style->pen_width);
        ASSERT_GE(top, 0);
        for (int dy = 1; dy <= 3; ++dy) {
            EXPECT_EQ(at(left, top - dy), colour) << "left tick, " << dy << " above the bar";
            EXPECT_EQ(at(left + 40, top - dy), colour) << "right tick, " << dy << " above the bar";
        }
        EXPECT_NE(at(left, top - 4), colour) << "the ticks end";
    }
}

TEST_F(Overlay, BusyLocksLeaveTheirPartsOut) {
    p_->accuracy_circle = 1;
    p_->raw_pt = {static_cast<std::int16_t>(p_->vehicle_pt.x + 40), p_->vehicle_pt.y};
    p_->accuracy_radius = 20;
    const std::vector<std::uint8_t> full = draw();
    mpm_locks *l = mpm_page_locks(0);
    p_->accuracy_radius = 0;
    const std::vector<std::uint8_t> no_ring = draw();
    p_->accuracy_radius = 20;
    {
        // A render holds the job lock: the ring is left out, the map still shown.
        HeldElsewhere job(&l->job);
        EXPECT_EQ(draw(), no_ring);
    }
    EXPECT_EQ(draw(), full);
    std::vector<std::uint8_t> busy;
    {
        // The image is being written: the view shows the page background, not stale pixels.
        HeldElsewhere image(&l->image);
        p_->moved1 = 1;
        busy = draw();
    }
    const mpm_color_pair &bg = mpm_color(6, p_->colour_mode);
    const gfx_rect v = p_->view;
    EXPECT_EQ(busy[static_cast<std::size_t>(v.y + v.h / 2) * target_.stride + v.x + v.w / 2],
              bg.c1);
    EXPECT_NE(busy, full);
}

TEST_F(Overlay, TheScaleBoxKeepsTheOverlayColoursAtTheStripColours) {
    for (std::uint8_t night : {0, 1}) {
        p_->colour_mode = night;
        const gfx_rect box{10, 10, 40, 20};
        mpm_prj_draw_box(&t_, &box, 1, false);
        std::uint16_t word = 0;
        std::uint8_t blend = 0;
        cdp_get_data_field_colors(night, &word, &blend);
        const auto colour = [](unsigned byte) -> std::uint16_t {
            return byte == 255 ? 0xFFFF : static_cast<std::uint16_t>(byte);
        };
        const mpm_overlay_colors c = mpm_overlay_colors_get();
        for (const auto *table : {&c.pair, &c.copy})
            for (const auto &pair : *table)
                for (const mpm_overlay_color &mode : pair) {
                    EXPECT_EQ(mode.bg, colour(word >> 8)) << int(night);
                    EXPECT_EQ(mode.fg, colour(word & 0xFF)) << int(night);
                }
    }
}

// The marker points the way the vehicle heads: a position update after a turn turns it.
TEST_F(Overlay, TheVehicleMarkerPointsTheWayTheVehicleHeads) {
    rx_.set({3, true, 0.0f, 1e25f, false, 0.0f}); // a fix: no blinking no-fix mark
    auto marker = [&](double heading) {
        drive(kHome, heading);
        mpm_set(MPM_SET_POS_UPDATE, 0, nullptr);
        finish();
        EXPECT_TRUE(p_->image_valid);
        const std::vector<std::uint8_t> bits = draw();
        const gfx_rect v = p_->view;
        const int cx = v.x - p_->origin.x + p_->vehicle_pt.x;
        const int cy = v.y - p_->origin.y + p_->vehicle_pt.y;
        host::Image img(48, 48);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const int tx = cx - img.width / 2 + x, ty = cy - img.height / 2 + y;
                std::uint32_t bgr = 0;
                if (tx >= 0 && ty >= 0 && tx < target_.width && ty < target_.height)
                    gfx_palette_rgb(&bgr, bits[static_cast<std::size_t>(ty) * target_.stride + tx]);
                img.at(x, y) = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
            }
        return img;
    };
    const host::Image north = marker(0.0);
    const host::Image south_east = marker(135.0);
    EXPECT_EQ(p_->heading_deg, 135);
    EXPECT_NE(north, south_east);
    EXPECT_GOLDEN("mpm_marker_south_east", south_east);
}

} // namespace
} // namespace mpmtest
