// The field interface's own defaults: colours and insets.

#include "CDP/CDP_GFXFieldIntf.h"

#include "GFX/gfx.h"

#include <utility>

// Keeps a field's two colours in step in two forms, a word of palette indexes and a pair of RGB
// values, and turns margins and border bits into insets. Each colour setter writes both forms, so
// either can be read afterwards. The event, pen, resize, timer and content handlers here do
// nothing, so a field overrides just the ones it needs.
void CDP_GFXFieldIntf::Notify(CDP_EventCode, std::uintptr_t) {}

void CDP_GFXFieldIntf::SwapColors() {
    // The shift to the left is done in int, so the cast drops the surplus high bits: 0x010E
    // becomes 0x0E01.
    m_colors = static_cast<std::uint16_t>(m_colors >> 8 | m_colors << 8);
    std::swap(m_fg, m_bg);
}

void CDP_GFXFieldIntf::SetColors(std::uint16_t word) {
    m_colors = word;
    const std::uint8_t fg = word & 0xFF, bg = word >> 8;
    gfx_palette_rgb(&m_bg, bg == CDP_NO_COLOR ? 0xFFFF : bg);
    gfx_palette_rgb(&m_fg, fg == CDP_NO_COLOR ? 0xFFFF : fg);
}

void CDP_GFXFieldIntf::SetColorPair(std::uint32_t background, std::uint32_t foreground) {
    m_bg = background;
    m_fg = foreground;
    const auto index = [](std::uint32_t rgb) -> std::uint16_t {
        const std::uint16_t i = gfx_nearest_palette(rgb);
        // The palette's "none" has to shrink to 255 here, because each index has one byte in the
        // word.
        return i == 0xFFFF ? CDP_NO_COLOR : i;
    };
    m_colors = static_cast<std::uint16_t>(index(foreground) | index(background) << 8);
}

void CDP_GFXFieldIntf::SetContainer(CDP_FieldGroup *group) {
    m_container = group;
}
void CDP_GFXFieldIntf::DrawContent(const RECT *) {}
void CDP_GFXFieldIntf::OnPenDown(std::int32_t, std::int32_t) {}
void CDP_GFXFieldIntf::OnResize() {}
void CDP_GFXFieldIntf::OnTimer(std::uint32_t) {}

std::int32_t CDP_GFXFieldIntf::GetBorderSize() const {
    // Margins of 2 and 2 with a line on both sides give 2 + 2 + 3 + 3 = 10.
    return m_margin_left + m_margin_right + (m_border & CDP_BORDER_LEFT ? CDP_BORDER_INSET : 0) +
           (m_border & CDP_BORDER_RIGHT ? CDP_BORDER_INSET : 0);
}

std::int32_t CDP_GFXFieldIntf::GetVertBorderSize() const {
    return m_margin_top + m_margin_bottom + (m_border & CDP_BORDER_TOP ? CDP_BORDER_INSET : 0) +
           (m_border & CDP_BORDER_BOTTOM ? CDP_BORDER_INSET : 0);
}

RECT CDP_GFXFieldIntf::ContentBox(const RECT &area) const {
    RECT box = area;
    box.left += m_margin_left + (m_border & CDP_BORDER_LEFT ? CDP_BORDER_INSET : 0);
    box.right -= m_margin_right + (m_border & CDP_BORDER_RIGHT ? CDP_BORDER_INSET : 0);
    box.top += m_margin_top + (m_border & CDP_BORDER_TOP ? CDP_BORDER_INSET : 0);
    box.bottom -= m_margin_bottom + (m_border & CDP_BORDER_BOTTOM ? CDP_BORDER_INSET : 0);
    return box;
}
