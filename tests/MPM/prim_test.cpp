// Small drawings of the map pages: the position marker turned by the heading, the north
// indicator, framed text boxes kept inside a rectangle, halos around symbols and the rectangle of
// an area being chosen; a golden of them all by day and by night.

#include "mpm_fixture.h"

#include "BMP/bmp.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "MPM/mpm_draw.h"
#include "host/image.h"
#include "support/golden.h"

#include <set>

namespace mpmtest {
namespace {

// An 8-bit surface of 240 x 320 filled with the page background of a colour mode.
class Surface {
public:
    explicit Surface(unsigned mode) {
        buf_.width = 240;
        buf_.height = 320;
        buf_.bpp = 8;
        gfx_buf_create(&buf_);
        gfx_ctx_init(&ctx_, &buf_, 0, 0);
        mpm_ctx_style_reset(&ctx_, mode);
        const mpm_color_pair &c = mpm_color(6, mode);
        gfx_set_fg_color(&ctx_, c.c1, c.c1);
        gfx_fill_surface(&ctx_);
        mpm_ctx_style_reset(&ctx_, mode);
    }
    ~Surface() { gfx_buf_destroy(&buf_, nullptr); }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    gfx_ctx *ctx() { return &ctx_; }
    std::uint32_t at(int x, int y) const {
        return buf_.bits[static_cast<std::size_t>(y) * buf_.stride + x];
    }
    host::Image image() const {
        host::Image img(buf_.width, buf_.height);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                std::uint32_t bgr = 0;
                gfx_palette_rgb(&bgr, static_cast<std::uint16_t>(at(x, y)));
                img.at(x, y) = (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
            }
        return img;
    }

private:
    gfx_buf buf_{};
    gfx_ctx ctx_{};
};

class Primitives : public MapManager {
protected:
    void SetUp() override {
        MapManager::SetUp();
        start_and_render();
    }
    // Every primitive once, in a colour mode.
    static void draw_all(mpm_page *p, Surface &s) {
        gfx_ctx *ctx = s.ctx();
        for (int i = 0; i < 4; ++i)
            mpm_draw_pos_marker(p, ctx, 0, {static_cast<std::int16_t>(40 + 52 * i), 40}, i * 75,
                                i == 3);
        mpm_draw_north(p);
        mpm_draw_page_bmp(p, ctx, {20, 80});
        mpm_point_style st{};
        ASSERT_TRUE(mpm_ftr_point_style(p, nullptr, 0x2A, 0, 0, &st));
        mpm_draw_halo(p, ctx, &st, 1, 150, 100);
        mpm_draw_symbol(ctx, &st, {150, 100});
        mpm_draw_halo(p, ctx, &st, 2, 200, 100);
        mpm_draw_symbol(ctx, &st, {200, 100});
        const gfx_rect keep{0, 0, 240, 320};
        mpm_text_box framed{1, 10, 1, 13, 20, 160, 0, 0, GFX_TXT_LEFT, &keep, "Harbour\nGate 4"};
        mpm_draw_text_box(p, ctx, nullptr, &framed);
        mpm_text_box centred{1, 3, 1, 13, 160, 160, 80, 0, GFX_TXT_CENTRE, &keep, "Centre"};
        mpm_draw_text_box(p, ctx, nullptr, &centred);
        mpm_text_box plain{0, 10, 1, 0, 20, 240, 0, 0, GFX_TXT_LEFT, nullptr, "No frame"};
        mpm_draw_text_box(p, ctx, nullptr, &plain);
        // Near the right edge: moved inside.
        mpm_text_box edge{1, 10, 1, 13, 230, 280, 0, 0, GFX_TXT_LEFT, &keep, "Right edge"};
        mpm_draw_text_box(p, ctx, nullptr, &edge);
    }
};

TEST_F(Primitives, GoldenByDayAndNight) {
    mpm_page *p = page(0);
    for (unsigned mode : {0u, 1u}) {
        p->colour_mode = static_cast<std::uint8_t>(mode);
        Surface s(mode);
        draw_all(p, s);
        EXPECT_GOLDEN(mode == 0 ? "mpm_prim_day" : "mpm_prim_night", s.image());
    }
    p->colour_mode = 0;
}

// A heading of 90 degrees turns the arrow to point right; other headings by quarter turns too.
TEST_F(Primitives, MarkerTurnsWithTheHeading) {
    mpm_page *p = page(0);
    const std::int16_t cx = 120, cy = 160;
    struct Case {
        int heading, tip_dx, tip_dy;
    };
    for (const Case &c : {Case{0, 0, -12}, Case{90, 12, 0}, Case{180, 0, 12}, Case{270, -12, 0}}) {
        Surface s(0);
        const std::uint32_t bg = s.at(0, 0);
        mpm_draw_pos_marker(p, s.ctx(), 0, {cx, cy}, c.heading, false);
        EXPECT_NE(s.at(cx + c.tip_dx, cy + c.tip_dy), bg) << c.heading;
        EXPECT_EQ(s.at(cx - c.tip_dx, cy - c.tip_dy), bg) << c.heading << " the notch is open";
    }
    struct Frame {
        int heading;
        unsigned frames, frame;
    };
    for (const Frame &f : {Frame{0, 8, 0}, Frame{22, 8, 0}, Frame{23, 8, 1}, Frame{359, 8, 0},
                           Frame{-90, 4, 3}, Frame{450, 4, 1}, Frame{10, 0, 0}})
        EXPECT_EQ(mpm_marker_frame(f.heading, f.frames), f.frame) << f.heading << " " << f.frames;
}

// A framed box near the right edge of its keep-inside rectangle moves left until its right edge
// lies 2 pixels inside; one that would leave the top goes below the point, clear of the cursor.
TEST_F(Primitives, TextBoxKeptInsideItsRectangle) {
    mpm_page *p = page(0);
    Surface s(0);
    const gfx_rect keep{10, 20, 200, 280};
    const char *text = "Right edge";
    const int w = gfx_text_width(s.ctx(), fnt_get(10), text, GFX_TXT_LEFT) + 6;
    mpm_text_box box{1, 10, 1, 13, 205, 150, 0, 0, GFX_TXT_LEFT, &keep, text};
    mpm_draw_text_box(p, s.ctx(), nullptr, &box);
    EXPECT_EQ(box.x, keep.x + keep.w - 2 - w + 3);
    EXPECT_EQ(box.y, 150);
    const std::uint32_t bg = s.at(0, 0);
    EXPECT_NE(s.at(keep.x + keep.w - 3, 150), bg) << "the box reaches 2 pixels from the edge";
    EXPECT_EQ(s.at(keep.x + keep.w - 2, 150), bg);

    const gfx_point pt{100, 22};
    mpm_text_box high{1, 10, 1, 13, 100, 22, 0, 0, GFX_TXT_LEFT, &keep, "High"};
    mpm_draw_text_box(p, s.ctx(), &pt, &high);
    const gfx_buf *cursor = bmp_get_by_set(p->cursor_bmp);
    const int hot = bmp_has_attr(p->cursor_bmp) ? bmp_get(p->cursor_bmp)->hot_y : 0;
    const int ascent = fnt_ascent(fnt_get(10));
    EXPECT_EQ(high.y, pt.y + cursor->height - hot + 10 + ascent);
}

// The chosen area's rectangle on the target: filled, framed and its bounds kept.
TEST_F(Primitives, SelectionRectangleOnTheTarget) {
    mpm_page *p = page(0);
    Surface s(0);
    const std::uint32_t before = s.at(p->view.w / 2, p->view.h / 2);
    p->target = s.ctx();
    const mpm_prj prj = mpm_prj_get(p);
    const std::int32_t d = 40 * spp_at(prj.zoom);
    const utl_pos_sc a{prj.centre.lat - d, prj.centre.lon - d},
        b{prj.centre.lat + d, prj.centre.lon + d};
    mpm_draw_select_rect(p, &a, &b);
    p->target = nullptr;
    const std::int16_t *r = p->sel_bounds;
    EXPECT_LT(r[0], r[2]);
    EXPECT_LT(r[1], r[3]);
    EXPECT_NEAR(r[3] - r[1], 80, 4);
    const int mx = (r[0] + r[2]) / 2, my = (r[1] + r[3]) / 2;
    EXPECT_NE(s.at(r[0], my), before) << "framed";
    EXPECT_NE(s.at(mx, r[3]), before);
    EXPECT_EQ(s.at(r[0] - 3, my), before) << "nothing outside";
    EXPECT_EQ(s.at(mx, my), before) << "recoloured through the identity of the colour mode";
}

} // namespace
} // namespace mpmtest
