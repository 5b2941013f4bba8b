/*
 * Checks how a drawing context turns user coordinates into device rows and columns and back, under
 * four orientations and separate x and y scales. Origin, current point, clip rectangle and pen are
 * converted when they are set and stored as device values, and the getters convert them back with
 * the scale in force at that moment. Scales are fixed point with 4096 as 1, and products are
 * rounded by adding 2048 before the shift by 12. The tests therefore look at both the stored
 * fields and the values read back.
 */
#include "gfx_fixture.h"

namespace {

using namespace gfxtest;

class GfxCtx : public GfxTest {};

TEST_F(GfxCtx, InitialStateCoversTheSurfaceInEveryOrientation) {
    gfx_buf &b = make(320, 240, 16);
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE(o);
        gfx_ctx ctx{};
        // Set before the init call to show that gfx_ctx_init does not reset this field.
        ctx.translucency = 9;
        gfx_ctx_init(&ctx, &b, static_cast<std::uint16_t>(o), 1);
        EXPECT_EQ(ctx.drawn, 1);
        EXPECT_EQ(ctx.clip_row, 0);
        EXPECT_EQ(ctx.clip_col, 0);
        EXPECT_EQ(ctx.clip_rows, 240);
        EXPECT_EQ(ctx.clip_cols, 320);
        gfx_rect clip;
        gfx_get_clip(&ctx, &clip);
        // In orientations 1 and 3 user x runs along the device rows, so the 320 x 240 buffer
        // appears 240 wide and 320 high.
        const bool turned = o == 1 || o == 3;
        EXPECT_EQ(clip.x, 0);
        EXPECT_EQ(clip.y, 0);
        EXPECT_EQ(clip.w, turned ? 240 : 320);
        EXPECT_EQ(clip.h, turned ? 320 : 240);
        EXPECT_EQ(ctx.translucency, 9); // left alone
        gfx_point origin;
        gfx_get_origin(&ctx, &origin);
        EXPECT_EQ(origin.x, 0);
        EXPECT_EQ(origin.y, 0);
    }
}

// Orientation 1 turns the user picture a quarter turn clockwise: user (x, y) on a surface W wide
// is device row x, column W - 1 - y.
TEST_F(GfxCtx, OriginAndCurrentPointFollowTheOrientation) {
    gfx_buf &b = make(30, 20, 8);
    struct Case {
        int o, x, y, row, col;
    };
    // With 30 columns and 20 rows, user (3, 5) lands in orientation 2 at row 19 - 5 = 14, column
    // 29 - 3 = 26, and in orientation 3 at row 19 - 3 = 16, column 5.
    const Case cases[] = {{0, 3, 5, 5, 3}, {1, 3, 5, 3, 24}, {2, 3, 5, 14, 26}, {3, 3, 5, 16, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.o);
        gfx_ctx ctx{};
        gfx_ctx_init(&ctx, &b, static_cast<std::uint16_t>(c.o), 0);
        gfx_set_origin(&ctx, c.x, c.y);
        EXPECT_EQ(ctx.origin_row, c.row);
        EXPECT_EQ(ctx.origin_col, c.col);
        gfx_point p;
        gfx_get_origin(&ctx, &p);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        gfx_move_to(&ctx, 2, -1);
        gfx_get_pos(&ctx, &p);
        EXPECT_EQ(p.x, 2);
        EXPECT_EQ(p.y, -1);
        // The pen lands where the table puts user (x + 2, y - 1).
        gfx_set_fg_color(&ctx, 0, 5);
        gfx_plot_to(&ctx, 2, -1);
        // A second context with its origin on the target point yields the expected device cell,
        // using the conversion checked above.
        gfx_ctx ref{};
        gfx_ctx_init(&ref, &b, static_cast<std::uint16_t>(c.o), 0);
        gfx_set_origin(&ref, c.x + 2, c.y - 1);
        EXPECT_EQ(get_px(b, ref.origin_row, ref.origin_col), 5u);
        // The cases share one buffer, so the plotted pixel is cleared before the next orientation.
        set_px(b, ref.origin_row, ref.origin_col, 0);
    }
}

TEST_F(GfxCtx, ClipRectangleIsLimitedAndScaled) {
    gfx_buf &b = make(40, 30, 8);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    // The negative corner is moved to 0 without shortening the width: 10 columns remain, not 5.
    gfx_set_clip(&ctx, -5, -3, 10, 0);
    EXPECT_EQ(ctx.clip_col, 0);
    EXPECT_EQ(ctx.clip_row, 0);
    EXPECT_EQ(ctx.clip_cols, 10);
    EXPECT_EQ(ctx.clip_rows, 1); // a height of 0 is one row
    gfx_set_clip(&ctx, 35, 50, 20, 20);
    EXPECT_EQ(ctx.clip_col, 35);
    EXPECT_EQ(ctx.clip_row, 29); // beyond the last row: the last row
    EXPECT_EQ(ctx.clip_cols, 5);
    EXPECT_EQ(ctx.clip_rows, 1);

    gfx_ctx turned{};
    gfx_ctx_init(&turned, &b, 1, 0); // user space 30 wide, 40 high
    gfx_set_clip(&turned, 2, 3, 4, 5);
    EXPECT_EQ(turned.clip_row, 2);
    // User rows 3..7 become columns 36 down to 32, so the left edge is 40 - 3 - 5 = 32.
    EXPECT_EQ(turned.clip_col, 40 - 3 - 5);
    EXPECT_EQ(turned.clip_rows, 4);
    EXPECT_EQ(turned.clip_cols, 5);
    gfx_rect r;
    gfx_get_clip(&turned, &r);
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, 3);
    EXPECT_EQ(r.w, 4);
    EXPECT_EQ(r.h, 5);

    turned.scale_x = 8192;
    turned.scale_y = 2048;
    gfx_set_clip(&turned, 2, 3, 4, 5); // x 4, y 2 (1.5 rounds up), w 8, h 3 (2.5 rounds up)
    gfx_get_clip(&turned, &r);
    EXPECT_EQ(turned.clip_row, 4);
    EXPECT_EQ(turned.clip_rows, 8);
    EXPECT_EQ(turned.clip_cols, 3);
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.w, 4);
    // Rounding is not undone on the way back: y 3 was stored as 2 and returns as 4, and height 5
    // was stored as 3 and returns as 6.
    EXPECT_EQ(r.y, 4); // 2 device pixels at 0.5
    EXPECT_EQ(r.h, 6);
}

TEST_F(GfxCtx, ScalingRoundsAndChangesOnlyLaterConversions) {
    gfx_buf &b = make(50, 50, 16);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &b, 0, 0);
    ctx.scale_x = 8192;
    gfx_move_to(&ctx, 3, 0);
    EXPECT_EQ(ctx.cur_col, 6);
    gfx_point p;
    gfx_get_pos(&ctx, &p);
    EXPECT_EQ(p.x, 3);

    ctx.scale_x = ctx.scale_y = 2048;
    // Halves round upward, so 0.5 becomes 1 while -0.5 becomes 0.
    gfx_move_to(&ctx, 1, -1);
    EXPECT_EQ(ctx.cur_col, 1); // (2048 + 2048) >> 12
    EXPECT_EQ(ctx.cur_row, 0); // (-2048 + 2048) >> 12
    gfx_set_origin(&ctx, 10, 10);
    ctx.scale_x = ctx.scale_y = 4096;
    // The origin was set at half scale, 10 * 0.5 = 5, and reads as 5 once the scale is back to 1.
    EXPECT_EQ(ctx.origin_row, 5); // stored device values stay
    gfx_get_origin(&ctx, &p);
    EXPECT_EQ(p.x, 5);

    // The pen: scaled, at least one pixel, exchanged on turned contexts.
    ctx.scale_x = 12288;
    // Scale 12288 is 3, so width 2 gives 6 columns; height 0 still gives one row.
    gfx_set_pen(&ctx, 2, 0);
    EXPECT_EQ(ctx.pen_cols, 6);
    EXPECT_EQ(ctx.pen_rows, 1);
    gfx_ctx turned{};
    gfx_ctx_init(&turned, &b, 3, 0);
    gfx_set_pen(&turned, 4, 2);
    EXPECT_EQ(turned.pen_rows, 4);
    EXPECT_EQ(turned.pen_cols, 2);
    gfx_xfrm_pt(&turned, &p);
    EXPECT_EQ(p.x, -4); // orientation 3: rows run against x
    EXPECT_EQ(p.y, 2);
    // The sizes go in as rows, then columns: a turned orientation takes x from the 20 rows, an
    // upright one from the 30 columns.
    gfx_orient_size(1, 20, 30, &p);
    EXPECT_EQ(p.x, 20);
    gfx_orient_size(2, 20, 30, &p);
    EXPECT_EQ(p.x, 30);
}

} // namespace
