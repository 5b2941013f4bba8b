// The value field base: lines of the value text fitted, aligned and drawn in the style.

#include "CDP/CDP_Field.h"

#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"

#include <algorithm>

CDP_Field::CDP_Field(std::uint32_t style, std::uint16_t colour_word, bool with_copy_menu)
    : CDP_GFXField(colour_word, with_copy_menu), m_style(style) {
    m_depth = 16;
}

void CDP_Field::SplitLines(const char *text, CDP_TextLines *lines) {
    lines->RemoveAll();
    if (!text || !*text)
        return;
    std::string current;
    for (const char *p = text; *p; ++p) {
        // The CR of a CR LF pair has already ended the line, so its LF is skipped. Two LFs in a
        // row are two breaks and keep the empty line between them.
        if (*p == '\n' && p != text && p[-1] == '\r')
            continue;
        if (*p == '\r' || *p == '\n') {
            lines->Add(current);
            current.clear();
            continue;
        }
        current += *p;
    }
    if (!current.empty())
        lines->Add(current);
}

void CDP_Field::GetTextLines(CDP_TextLines *lines) {
    SplitLines(GetValueText(), lines);
}

std::uint32_t CDP_Field::GetPreferredHeight() {
    return static_cast<std::uint32_t>(cdp_font_line_height(GetStyle(), m_variant) +
                                      GetVertBorderSize());
}

std::uint32_t CDP_Field::GetPreferredWidth() {
    CDP_TextLines lines;
    GetTextLines(&lines);
    const std::uint32_t style = GetStyle();
    const std::size_t n =
        style & CDP_STYLE_MULTILINE ? lines.GetCount() : std::min<std::size_t>(lines.GetCount(), 1);
    int widest = 0;
    for (std::size_t i = 0; i < n; ++i)
        widest = std::max<int>(widest, cdp_text_max_line_width(lines[i].c_str(), style, m_variant));
    return static_cast<std::uint32_t>(widest + GetBorderSize());
}

void CDP_Field::SetOutlineColor(std::uint32_t rgb) {
    m_outline = rgb;
    Redraw();
}

void CDP_Field::SetStyle(std::uint32_t style) {
    m_style = style;
    Redraw();
}

void CDP_Field::DrawTextLine(const char *text, std::uint32_t style, std::int32_t left,
                             std::int32_t top, std::int32_t right, std::int32_t bottom) {
    // The outline colour reaches the text drawing as the context's background colour, so both
    // colours are set before each line.
    gfx_set_fg_rgb(m_ctx, m_bg, m_fg);
    gfx_set_bg_rgb(m_ctx, m_bg, m_outline);
    cdp_draw_text(m_ctx, text, style, m_variant, static_cast<std::int16_t>(left),
                  static_cast<std::int16_t>(top), static_cast<std::int16_t>(right - left),
                  static_cast<std::int16_t>(bottom - top));
}

void CDP_Field::DrawContent(const RECT *area) {
    CDP_TextLines lines;
    GetTextLines(&lines);
    // The drawing loop runs at least once, so an empty list must not get past this point.
    if (lines.GetCount() == 0)
        return;
    std::uint32_t style = GetStyle();
    // The lower bound of 1 keeps the division below valid for a font that reports no height.
    const int h = std::max(cdp_font_line_height(style, m_variant), 1);
    const int fit = ((area->bottom - area->top) - GetVertBorderSize()) / h;
    int n = 1;
    std::uint32_t valign = style & CDP_STYLE_VALIGN;
    if (style & CDP_STYLE_MULTILINE) {
        n = static_cast<int>(lines.GetCount());
        if (fit < n) {
            n = std::max(fit + 1, 1);
            valign = CDP_STYLE_TOP;
        }
    }
    const RECT box = ContentBox(*area);
    int top = box.top;
    if (valign == CDP_STYLE_BOTTOM)
        top = box.bottom - n * h;
    else if (valign != CDP_STYLE_TOP)
        top = box.top + ((box.bottom - box.top) - n * h) / 2;
    for (int i = 0; i < n; ++i)
        DrawTextLine(lines[static_cast<std::size_t>(i)].c_str(), style, box.left, top + i * h,
                     box.right, top + (i + 1) * h);
}
