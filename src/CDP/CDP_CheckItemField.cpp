// The check cell: a two-toned box filled with the background colour and, when ticked, a tick of
// parallel strokes in the foreground colour.

#include "CDP/CDP_ListCells.h"

#include "GFX/gfx.h"

#include <algorithm>

CDP_CheckItemField::CDP_CheckItemField(std::uint16_t colour_word, bool ticked)
    : CDP_GFXField(colour_word, false), m_ticked(ticked ? 1 : 0) {
    SetMargins(1, 1, 1, 1);
}

void CDP_CheckItemField::SetChecked(bool ticked) {
    m_ticked = ticked ? 1 : 0;
    Redraw();
}

void CDP_CheckItemField::DrawContent(const RECT *area) {
    const RECT box = ContentBox(*area);
    const int w = box.right - box.left, h = box.bottom - box.top;
    const int s = std::min(w, h);
    if (s <= 0)
        return;
    // The square sits in the middle of the longer side.
    const int x = box.left + (w - s) / 2, y = box.top + (h - s) / 2;
    const std::uint16_t fg = m_colors & 0xFF, bg = m_colors >> 8;
    gfx_set_fg_color(m_ctx, fg, fg);
    gfx_set_bg_color(m_ctx, fg, bg);
    const std::uint16_t fill = m_ctx->fill_mode;
    m_ctx->fill_mode = GFX_FILL_SOLID;
    gfx_draw_box(m_ctx, x, y, s, s, 0, GFX_BOX_FILL | GFX_BOX_TWO_TONE);
    m_ctx->fill_mode = fill;
    if (!m_ticked)
        return;
    const std::uint16_t pen = m_ctx->pen_mode;
    m_ctx->pen_mode = GFX_PEN_SOLID;
    m_ctx->line_width = 1;
    const int n = s / 3;
    for (int k = 0; k < n; ++k) {
        gfx_move_to(m_ctx, x + 2, y + s - 2 - (n - 1) - k);
        gfx_line_to(m_ctx, x + n + 1, y + s - 2 - k, 0);
        gfx_line_to(m_ctx, x + s - 2, y + n + 1 - k, 0);
    }
    m_ctx->pen_mode = pen;
}

void CDP_CheckItemField::OnPenDown(std::int32_t, std::int32_t) {
    SetChecked(!m_ticked);
    if (m_hWnd)
        if (HWND parent = ::GetParent(m_hWnd))
            ::PostMessageW(parent, CDP_WM_CHECK_TOGGLED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}
