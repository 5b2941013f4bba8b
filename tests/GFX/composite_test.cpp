// Composite pictures compared with golden images: a scene of every kind of primitive, drawn on the
// 16-bit screen through a window and on a turned 8-bit buffer.

#include "gfx_fixture.h"
#include "gfx_oracle.h"
#include "gwe/gdi.h"
#include "support/golden.h"
#include "support/test_window.h"

namespace {

using namespace gfxtest;
using namespace gfxoracle;

// The parts of the scene that have a brute-force reference, drawn by the scene and alone.
const std::vector<gfx_point> kLake = {{20, 30},   {110, 18}, {150, 60},
                                      {120, 110}, {60, 120}, {15, 80}};
const std::vector<gfx_point> kPark = {{140, 140}, {225, 130}, {230, 210}, {160, 230}};
const std::vector<gfx_point> kBlock = {{30, 150}, {110, 150}, {110, 200}, {30, 200}}; // erased
constexpr std::uint16_t kLakeColour = 19, kParkColour = 25, kBlockColour = 22, kArcColour = 3;
struct Arc {
    int x0, y0, cx, cy, r; // from (x0, y0) around (cx, cy)
    unsigned flags;
    int x1, y1;
};
constexpr Arc kSectorArc = {90, 60, 70, 70, 30, 0, 70, 100};
constexpr Arc kCircle = {215, 280, 200, 280, 15, GFX_ARC_FULL, 215, 280};

const std::uint32_t *hatch() {
    static std::uint32_t h[32];
    for (int i = 0; i < 32; ++i)
        h[i] = 0x11111111u << (i % 4);
    return h;
}

void fill(gfx_ctx *ctx, const std::vector<gfx_point> &pts, std::uint16_t colour) {
    alignas(4) static std::uint8_t work[1024];
    gfx_set_bg_color(ctx, 0xFFFF, colour);
    gfx_fill_poly(ctx, static_cast<int>(pts.size()), pts.data(), sizeof work, work);
}

void erase_block(gfx_ctx *ctx) {
    gfx_set_bg_color(ctx, 0xFFFF, kBlockColour);
    gfx_erase_rect(ctx, kBlock[0].x, kBlock[0].y, kBlock[1].x - kBlock[0].x,
                   kBlock[2].y - kBlock[1].y);
}

void arc(gfx_ctx *ctx, const Arc &a) {
    gfx_move_to(ctx, a.x0, a.y0);
    gfx_arc_to(ctx, a.cx, a.cy, a.r, a.flags, a.x1, a.y1);
}

// Draws the scene in user space of 240 x 320 units.
void draw_scene(gfx_ctx *ctx) {
    static const std::uint32_t dashes[3] = {0xFF00FF00u, 0xFFFFFFFFu, 0x0F0F0F0Fu};
    static std::uint16_t shade[39];
    for (int i = 0; i < 39; ++i)
        shade[i] = static_cast<std::uint16_t>(i == 14 || i == 38 ? 15 : i == 21 ? 19 : i);

    gfx_set_fg_color(ctx, 21, 14);
    gfx_fill_surface(ctx); // light cyan

    // Areas: a lake, a park with a hatch, a built-up block, a translucent band.
    fill(ctx, kLake, kLakeColour);
    ctx->fill_mode = GFX_FILL_PATTERN;
    ctx->fill_pattern = hatch();
    fill(ctx, kPark, kParkColour);
    ctx->fill_mode = GFX_FILL_SOLID;
    erase_block(ctx);
    ctx->fill_mode = GFX_FILL_TRANSLUCENT;
    ctx->translucency = 96;
    gfx_set_bg_color(ctx, 0xFFFF, 27);
    gfx_erase_rect(ctx, 0, 100, 240, 24);
    ctx->fill_mode = GFX_FILL_SOLID;

    // Roads: a thick casing with a thinner centre, a dashed track, a pen-block path.
    const int road[][2] = {{0, 260}, {70, 240}, {130, 250}, {239, 205}};
    ctx->line_width = 7;
    gfx_set_fg_color(ctx, 0xFFFF, 1);
    gfx_move_to(ctx, road[0][0], road[0][1]);
    for (int i = 1; i < 4; ++i)
        gfx_line_to(ctx, road[i][0], road[i][1], 0);
    ctx->line_width = 5;
    gfx_set_fg_color(ctx, 0xFFFF, 29);
    gfx_move_to(ctx, road[0][0], road[0][1]);
    for (int i = 1; i < 4; ++i)
        gfx_line_to(ctx, road[i][0], road[i][1], i == 3 ? GFX_LINE_END : 0);
    ctx->line_width = 3;
    ctx->pen_mode = GFX_PEN_DASH;
    ctx->dash_pattern = dashes;
    gfx_set_fg_color(ctx, 0xFFFF, 28);
    gfx_move_to(ctx, 10, 310);
    gfx_line_to(ctx, 120, 290, 0);
    gfx_line_to(ctx, 200, 315, GFX_LINE_END);
    ctx->line_width = 1;
    ctx->pen_mode = GFX_PEN_BLOCK_SOLID;
    gfx_set_pen(ctx, 3, 2);
    gfx_set_fg_color(ctx, 0xFFFF, 8);
    gfx_move_to(ctx, 180, 20);
    gfx_line_to(ctx, 230, 90, 0);
    gfx_line_to(ctx, 170, 110, 0);

    // Arcs: a sector arc, a full circle, a shadow recoloured under a box, an ellipse.
    ctx->pen_mode = GFX_PEN_SOLID;
    gfx_set_fg_color(ctx, 0xFFFF, kArcColour);
    arc(ctx, kSectorArc);
    arc(ctx, kCircle);
    gfx_set_color_map(ctx, shade);
    ctx->fill_mode = GFX_FILL_RECOLOR;
    gfx_erase_rect(ctx, 150, 40, 20, 30);
    ctx->fill_mode = GFX_FILL_SOLID;
    gfx_set_color_map(ctx, nullptr);
    ctx->scale_x = 6144;
    ctx->scale_y = 4096;
    gfx_set_fg_color(ctx, 0xFFFF, 10);
    gfx_move_to(ctx, 60, 190);
    gfx_arc_to(ctx, 60, 175, 15, GFX_ARC_FULL, 60, 190);
    ctx->scale_x = 4096;
}

class GfxComposite : public GfxTest {};

// The golden pictures below pin what the engine drew. The parts of the scene that have a
// reference are checked against it first, each drawn alone on the same kind of surface as the
// scene: the areas by the even-odd rule, the arcs by the midpoint circle.
TEST_F(GfxComposite, ThePartsOfTheSceneMatchTheirReferences) {
    struct Surface {
        int w, h, bpp, orientation;
    };
    for (const Surface &k : {Surface{240, 320, 16, 0}, Surface{320, 240, 8, 1}}) {
        SCOPED_TRACE(testing::Message() << k.bpp << " bpp, orientation " << k.orientation);
        auto colour = [&](std::uint16_t c) { return gfx_color_cnvt(c, 8, k.bpp); };
        auto start = [&](gfx_ctx *ctx) -> gfx_buf & {
            gfx_buf &b = make(k.w, k.h, k.bpp, 0);
            gfx_ctx_init(ctx, &b, static_cast<std::uint16_t>(k.orientation), 0);
            return b;
        };
        gfx_ctx ctx{};
        {
            gfx_buf &b = start(&ctx);
            fill(&ctx, kLake, kLakeColour);
            EXPECT_TRUE(fills_exactly(ctx, b, kLake, colour(kLakeColour), 0)) << "lake";
            release(b);
        }
        {
            gfx_buf &b = start(&ctx);
            ctx.fill_mode = GFX_FILL_PATTERN;
            ctx.fill_pattern = hatch();
            fill(&ctx, kPark, kParkColour);
            EXPECT_TRUE(fills_exactly(ctx, b, kPark, colour(kParkColour), 0, hatch())) << "park";
            release(b);
        }
        {
            gfx_buf &b = start(&ctx);
            erase_block(&ctx);
            EXPECT_TRUE(fills_exactly(ctx, b, kBlock, colour(kBlockColour), 0)) << "block";
            release(b);
        }
        for (const Arc &a : {kSectorArc, kCircle}) {
            gfx_buf &b = start(&ctx);
            gfx_set_fg_color(&ctx, 0xFFFF, kArcColour);
            arc(&ctx, a);
            const Pixel c = device(k.orientation, k.w, k.h, a.cx, a.cy);
            const Pixel p0 = device(k.orientation, k.w, k.h, a.x0, a.y0);
            const Pixel p1 = device(k.orientation, k.w, k.h, a.x1, a.y1);
            EXPECT_TRUE(arc_matches(lit(b, 0), c.first, c.second, a.r, angle(c.first, c.second, p0),
                                    angle(c.first, c.second, p1), a.flags & GFX_ARC_FULL))
                << "arc from " << a.x0 << "," << a.y0;
            release(b);
        }
    }
}

TEST_F(GfxComposite, SceneOnTheScreenThroughAWindow) {
    gwe::screen_fill(0);
    HWND w = testwin::create(RECT{0, 0, 240, 320});
    gfx_buf &page = make(240, 320, 16);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &page, 0, 0);
    draw_scene(&ctx);
    gfx_buf win{};
    gfx_buf_init_wnd(&win, w);
    gfx_ctx wctx{};
    gfx_ctx_init(&wctx, &win, 0, 0);
    gfx_bitblt(&wctx, &page, 0, 0, 0, 0, 240, 320);
    EXPECT_GOLDEN("gfx_scene_screen", gwe::screen_image());
    DestroyWindow(w);
}

TEST_F(GfxComposite, SceneTurnedOnAPaletteBuffer) {
    gfx_buf &page = make(320, 240, 8);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &page, 1, 0);
    draw_scene(&ctx);
    EXPECT_GOLDEN("gfx_scene_turned_8bpp", image_of(page));
}

} // namespace
