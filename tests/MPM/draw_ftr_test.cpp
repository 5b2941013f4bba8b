// Feature drawing without a page: projected shapes clipped to the page against a clipper of the
// test's own, styled lines with their casings, symbols on their hot spots.

#include "BMP/bmp.h"
#include "GFX/gfx_fixture.h"
#include "MPM/mpm_draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace gfxtest;

constexpr int W = 240, H = 320;

// Even-odd test of a pixel centre against the unclipped shape.
bool inside(const std::vector<mpm_xy> &poly, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            in = !in;
    }
    return in;
}

// Distance of a point to the nearest edge of the shape.
double edge_distance(const std::vector<mpm_xy> &poly, double x, double y, bool closed) {
    double best = 1e18;
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i + 1 < n + (closed ? 1 : 0); ++i) {
        const mpm_xy a = poly[i], b = poly[(i + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    return best;
}

class DrawFtr : public GfxTest {
protected:
    // Fills the clipped shape and compares every pixel with the oracle away from the edges.
    void expect_fill_matches(const std::vector<mpm_xy> &poly) {
        std::vector<gfx_point> pts(4 * poly.size() + 16);
        const unsigned n = mpm_poly_clip(poly.data(), static_cast<unsigned>(poly.size()), W, H,
                                         true, pts.data(), static_cast<unsigned>(pts.size()));
        gfx_buf &b = make(W, H, 8, 0);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        gfx_set_bg_color(&ctx, 5, 5);
        ctx.fill_mode = GFX_FILL_SOLID;
        std::vector<std::uint8_t> work(3084);
        if (n > 0)
            gfx_fill_poly(&ctx, static_cast<int>(n), pts.data(), static_cast<int>(work.size()),
                          work.data());
        int wrong = 0;
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                if (edge_distance(poly, c + 0.5, r + 0.5, true) < 1.5)
                    continue;
                wrong += (get_px(b, r, c) == 5) != inside(poly, c + 0.5, r + 0.5);
            }
        EXPECT_EQ(wrong, 0);
        release(b);
    }
};

TEST_F(DrawFtr, ClippedAreasFillAsTheWholeShapeWould) {
    // A lake around the page (corners in every outside region, edges that pass the corners).
    expect_fill_matches({{-5000, 160}, {120, -7000}, {9000, 160}, {120, 8000}});
    expect_fill_matches({{-400, -300}, {600, -250}, {700, 900}, {-300, 800}});
    // A bay reaching into the page from the left and a shape with a hole-like notch.
    expect_fill_matches({{-900, 50}, {150, 100}, {160, 200}, {-900, 260}});
    expect_fill_matches({{20, -50},
                         {220, -50},
                         {220, 370},
                         {130, 370},
                         {130, 100},
                         {100, 100},
                         {100, 370},
                         {20, 370}});
    // Far outside: nothing.
    std::vector<gfx_point> pts(32);
    const mpm_xy away[] = {{-900, -900}, {-800, -900}, {-800, -800}};
    EXPECT_EQ(mpm_poly_clip(away, 3, W, H, true, pts.data(), 32), 0u);
}

TEST_F(DrawFtr, RoadsFromOutsideToOutside) {
    std::vector<gfx_point> pts(32);
    // Across the page: the two ends land on the border widened by 10 pixels.
    const mpm_xy road[] = {{-500, 100}, {700, 220}};
    const unsigned n = mpm_poly_clip(road, 2, W, H, false, pts.data(), 32);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(pts[0].x, W - 1 + 10);
    EXPECT_EQ(pts[1].x, -10);
    EXPECT_NEAR(pts[1].y, 100 + (490.0 / 1200) * 120, 1);
    // Entirely left of the page: nothing is drawn.
    const mpm_xy left[] = {{-500, 100}, {-20, 220}};
    EXPECT_EQ(mpm_poly_clip(left, 2, W, H, false, pts.data(), 32), 0u);
    // Leaving over the top and coming back from the left: the part outside runs along the
    // widened border, where it does not show.
    const mpm_xy bend[] = {{100, 100}, {100, -100}, {-100, 150}, {50, 150}};
    const unsigned k = mpm_poly_clip(bend, 4, W, H, false, pts.data(), 32);
    ASSERT_GE(k, 4u);
    gfx_buf &b = make(W, H, 8, 0);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    gfx_set_fg_color(&ctx, 3, 3);
    gfx_polyline(&ctx, static_cast<int>(k), pts.data(), GFX_LINE_END);
    std::vector<mpm_xy> shape(std::begin(bend), std::end(bend));
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (get_px(b, r, c) == 3) {
                EXPECT_LT(edge_distance(shape, c, r, false), 1.0) << r << "," << c;
            }
}

TEST_F(DrawFtr, CasingUnderTheLine) {
    // A casing of 3 pixels in the exchanged colours under a line of one pixel.
    static const std::uint32_t solid = 0xFFFFFFFF;
    const mpm_line_style s{36, 1, 3, GFX_PEN_SOLID, 1, &solid, 0, 0, mpm_mode_cmaps};
    gfx_buf &b = make(40, 20, 8, 9);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    const gfx_point pts[2] = {{5, 10}, {35, 10}};
    mpm_draw_styled_polyline(&ctx, 0, &s, false, nullptr, 2, pts);
    const mpm_color_pair &pair = mpm_color(36, 0);
    EXPECT_EQ(get_px(b, 9, 20), pair.c0);
    EXPECT_EQ(get_px(b, 10, 20), pair.c1);
    EXPECT_EQ(get_px(b, 11, 20), pair.c0);
    EXPECT_EQ(get_px(b, 8, 20), 9u);
    EXPECT_EQ(get_px(b, 12, 20), 9u);
    // A block pen of one pixel with an all-ones pattern draws as a solid line.
    const mpm_line_style thin{36, 1, 0, GFX_PEN_BLOCK_SOLID, 1, &solid, 0, 0, mpm_mode_cmaps};
    std::uint32_t flags = 0;
    mpm_line_style_apply(&ctx, 0, &thin, false, nullptr, &flags);
    EXPECT_EQ(ctx.pen_mode, GFX_PEN_SOLID);
}

TEST_F(DrawFtr, SymbolsSitOnTheirHotSpots) {
    for (std::uint16_t id : {0, 159, 213}) { // a plate, a buoy standing on its foot, a flag
        SCOPED_TRACE(id);
        const bmp_attr *a = bmp_get(id);
        const gfx_buf *src = bmp_get_by_set(id);
        gfx_buf &b = make(64, 64, 16, 0x1234);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, 0, 0);
        mpm_point_style st{id, bmp_get_info(id), {}};
        mpm_draw_symbol(&ctx, &st, {30, 30});
        // The hot spot's pixel lands on (30, 30); the image's corner on the hot spot's offset.
        for (int r = 0; r < src->height; ++r)
            for (int c = 0; c < src->width; ++c) {
                const std::uint16_t pal = bmp_get_info(id)[get_px(*src, r, c)];
                const std::uint32_t want = pal == 0xFFFF ? 0x1234 : gfx_color_cnvt(pal, 8, 16);
                ASSERT_EQ(get_px(b, 30 - a->hot_y + r, 30 - a->hot_x + c), want) << r << "," << c;
            }
        release(b);
    }
}

} // namespace
