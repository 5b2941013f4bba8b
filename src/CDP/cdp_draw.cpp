// Drawing callbacks that the map manager's overlay calls: the box behind the scale block in the
// data-field strip's colours and text with a halo.

#include "CDP/CDP_Settings.h"
#include "CDP/CDP_intf.h"
#include "GFX/gfx.h"
#include "MPM/mpm.h"

int cdp_draw_overlay_box(gfx_ctx *ctx, const std::int16_t box[4], std::uint8_t rings) {
    std::uint8_t night = 0;
    mpm_get(MPM_GET_COLOR_MODE, MPM_PAGE_MAIN, &night);
    std::uint16_t word = 0;
    std::uint8_t blend = 255;
    cdp_get_data_field_colors(night ? 1 : 0, &word, &blend);
    const auto colour = [](unsigned byte) -> std::uint16_t {
        return byte == 255 ? 0xFFFF : static_cast<std::uint16_t>(byte);
    };
    const std::uint16_t bg = colour(word >> 8), fg = colour(word & 0xFF);
    mpm_overlay_colors_set({bg, fg});
    const std::uint16_t pen = ctx->pen_mode, fill = ctx->fill_mode;
    const std::uint8_t level = ctx->translucency;
    int x = box[0], y = box[1], w = box[2], h = box[3];
    ctx->pen_mode = 7;
    ctx->fill_mode = GFX_FILL_TRANSLUCENT;
    ctx->translucency = blend;
    if (blend != 255 && bg != 0xFFFF) {
        gfx_set_fg_color(ctx, bg, bg);
        gfx_set_bg_color(ctx, bg, bg);
        gfx_fill_rrect(ctx, x, y, w, h, 7);
    }
    ctx->pen_mode = GFX_PEN_SOLID;
    if (fg != 0xFFFF) {
        gfx_set_fg_color(ctx, fg, fg);
        for (unsigned i = 0; i < rings; ++i) {
            gfx_draw_rrect(ctx, x, y, w, h, 7, GFX_BOX_TWO_TONE);
            if (i + 1 < rings)
                gfx_draw_rrect(ctx, x, y, w, h, 5, GFX_BOX_TWO_TONE);
            --x, --y, w += 2, h += 2;
        }
    }
    ctx->pen_mode = pen;
    ctx->fill_mode = fill;
    ctx->translucency = level;
    return 0;
}

int cdp_draw_text_halo(gfx_ctx *ctx, const fnt_rec *font, const char *text, std::int32_t length,
                       std::int32_t position, std::uint32_t flags) {
    (void)length;
    gfx_point at{};
    gfx_get_pos(ctx, &at);
    const gfx_color_pair fg = gfx_get_fg_color(ctx);
    const auto margins = static_cast<std::uint32_t>(position);
    static const int kAround[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    // Only the glyphs' ink takes a colour: with the cells (and the box margins that some
    // callers ask for) opaque, the last pass would cover the halo and the text with one block.
    gfx_set_fg_color(ctx, 0xFFFF, fg.c0);
    for (const auto &d : kAround) {
        gfx_move_to(ctx, at.x + d[0], at.y + d[1]);
        gfx_put_text(ctx, font, text, 0, flags, margins);
    }
    gfx_set_fg_color(ctx, 0xFFFF, fg.c1);
    gfx_move_to(ctx, at.x, at.y);
    const int rc = gfx_put_text(ctx, font, text, 0, flags, margins);
    gfx_set_fg_color(ctx, fg.c0, fg.c1);
    return rc;
}
