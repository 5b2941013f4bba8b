// The bitmap field (a symbol centred in the field) and the moon-phase field.

#include "CDP/CDP_BitmapField.h"

#include "ASTRO/astro.h"
#include "BMP/bmp.h"
#include "GFX/gfx.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint16_t kFullMoon = 229;
constexpr std::uint16_t kBitmapFieldPaletteBlack = 1;

// A null key and a key with map_key 0 both count as no key.
bool key_set(const mdb_obj_key *key) {
    return key && key->map_key != 0;
}

// Copies the bitmap with its colour map, centred on (cx, cy).
void blit_centred(gfx_ctx *ctx, std::uint16_t id, int cx, int cy) {
    const gfx_buf *image = bmp_get_by_set(id);
    gfx_set_color_map(ctx, bmp_get_info(id));
    gfx_bitblt(ctx, image, 0, 0, cx - image->width / 2, cy - image->height / 2, image->width,
               image->height);
    // The context is used again after this call, so the colour map is removed to keep it from
    // recolouring later drawing.
    gfx_set_color_map(ctx, nullptr);
}

} // namespace

CDP_BitmapField::CDP_BitmapField(std::uint16_t colour_word, std::uint16_t symbol)
    : CDP_GFXField(colour_word, false), m_symbol(symbol) {
    m_key.ref = 0xFFFFFFFFu;
}

// Redraws when the symbol or the key differs from the stored one. The key does not affect the
// picture, but another object with the same symbol still causes a redraw. Clearing a key that is
// already empty changes nothing.
void CDP_BitmapField::SetBitmap(std::uint16_t symbol, const mdb_obj_key *key) {
    bool changed = symbol != m_symbol;
    m_symbol = symbol;
    if (!key_set(key)) {
        if (key_set(&m_key)) {
            m_key = mdb_obj_key{};
            m_key.ref = 0xFFFFFFFFu;
            changed = true;
        }
    } else if (std::memcmp(key, &m_key, sizeof m_key) != 0) {
        m_key = *key;
        changed = true;
    }
    if (changed)
        Redraw();
}

void CDP_BitmapField::DrawContent(const RECT *area) {
    if (m_symbol == CDP_NO_SYMBOL)
        return;
    // A stored waypoint symbol or a result type may name a picture this set lacks: the cell
    // stays empty rather than stopping the program.
    if (m_symbol >= BMP_COUNT) {
        err_log("Bitmap field: no picture for symbol %u", static_cast<unsigned>(m_symbol));
        return;
    }
    blit_centred(m_ctx, m_symbol, (area->left + area->right) / 2, (area->top + area->bottom) / 2);
}

CDP_MoonPhaseField::CDP_MoonPhaseField(std::uint16_t colour_word)
    : CDP_GFXField(colour_word, false) {}

void CDP_MoonPhaseField::SetTime(utl_time t) {
    m_time = t;
    Redraw();
}

void CDP_MoonPhaseField::OnTimer(std::uint32_t id) {
    if (m_timer != 0 && id == m_timer)
        Redraw();
}

void CDP_MoonPhaseField::OnResize() {
    Redraw();
}

void CDP_MoonPhaseField::DrawContent(const RECT *area) {
    // The timer starts at the first draw after the field is realized, and m_timer then keeps later
    // draws from starting it again. Its tick each second redraws the field, so a field set to kNow
    // follows the clock.
    if (m_timer == 0 && IsRealized()) {
        SetTimer(kTimerId, 1000);
        m_timer = kTimerId;
    }
    RECT client;
    GetClientRect(&client);
    const RECT content = ContentBox(client);
    const int cx = area->left + content.left + (content.right - content.left) / 2;
    const int cy = area->top + content.top + (content.bottom - content.top) / 2;
    blit_centred(m_ctx, kFullMoon, cx, cy);

    utl_time t = m_time;
    // kNow is resolved afresh at each draw. Without a clock the full moon drawn above stays
    // unshaded.
    if (t == kNow && !utl_get_gps_time(&t))
        return;
    astro_phase phase{};
    const float c = astro_moon_phase(t, &phase);
    const gfx_buf *image = bmp_get_by_set(kFullMoon);
    const int r = std::max(image->width / 2, image->height / 2);
    if (r <= 0)
        return;
    // The threshold keeps a one-pixel sliver at the limb from being shaded near new and full.
    const float threshold = 1.0f - 1.0f / static_cast<float>(r);
    const bool waning = phase.sign == 1;
    const float k = waning ? -c : c;

    gfx_set_fg_color(m_ctx, kBitmapFieldPaletteBlack, kBitmapFieldPaletteBlack);
    // The caller's pen mode is saved here and put back after the last row.
    const std::uint16_t pen = m_ctx->pen_mode;
    m_ctx->pen_mode = GFX_PEN_SOLID;
    m_ctx->line_width = 1;
    const auto shade = [&](int from, int to, int y1, int y2) {
        for (const int y : {y1, y2}) {
            gfx_move_to(m_ctx, from, y);
            gfx_line_to(m_ctx, to, y, GFX_LINE_END);
        }
    };
    // Each d shades two rows mirrored about the centre. d = 1 gives cy - 1 and cy, so the 2r rows
    // are covered without a gap or a repeat.
    for (int d = r; d >= 1; --d) {
        const int y1 = cy - d, y2 = cy + d - 1;
        const float h = std::sqrt(static_cast<float>(r * r - d * d));
        const int w = mth_round_f(h);
        const int xl = cx - w, xr = cx + w;
        // h is half the disc's width in this row, and k places the edge of the shadow within it.
        // With r = 10 and d = 6, h is 8, so k = 0.5 puts the edge at cx + 4: a waxing moon is dark
        // from cx - 8 to there, a waning one from there to cx + 8.
        const int xt = cx + mth_round_f(h * k);
        if (!waning) {
            // With r = 10 the threshold is 0.9. For a waxing moon, k = -0.95 shades nothing, k = 0
            // shades the left half, and k = 0.95 also shades the right remainder, so the disc is
            // wholly dark. The waning branch mirrors this.
            if (k > -threshold)
                shade(xl, xt, y1, y2);
            if (k >= threshold)
                shade(xt, xr, y1, y2);
        } else {
            if (k < threshold)
                shade(xt, xr, y1, y2);
            if (k <= -threshold)
                shade(xl, xt, y1, y2);
        }
    }
    m_ctx->pen_mode = pen;
}
