// The text field: a text of one or more lines, cut, wrapped with two balanced lines and drawn
// with a searched word highlighted.

#include "CDP/CDP_TextField.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"

#include <cwctype>
#include <memory>

namespace {

// Keeps a field's text as 8-bit characters and draws it with a searched word picked out in another
// colour. SetWrappedText first finds line breaks and a style for the pixel width, then stores its
// result through SetText, which cuts to the line limit. At drawing time the base class draws the
// whole line, and each match is then measured and drawn again on top. Only the line is turned to
// upper case for the search, so the word has to be given in upper case.
constexpr char kTextFieldFile[] = "CDP/CDP_TextField";

} // namespace

std::string cdp_cstring_to_ansi(const CString &text) {
    const std::unique_ptr<char[]> s(cdp_wide_to_ansi(static_cast<LPCTSTR>(text)));
    return s.get();
}

CDP_TextField::CDP_TextField(const char *text, std::uint32_t style, std::uint16_t colour_word,
                             bool with_copy_menu)
    : CDP_Field(style, colour_word, with_copy_menu), m_initial_style(style) {
    if (text) {
        m_text = text;
        m_has_text = true;
    }
}

// The converted temporary lives until the delegated constructor has copied it into m_text.
CDP_TextField::CDP_TextField(const CString &text, std::uint32_t style, std::uint16_t colour_word,
                             bool with_copy_menu)
    : CDP_TextField(cdp_cstring_to_ansi(text).c_str(), style, colour_word, with_copy_menu) {}

void CDP_TextField::SetText(const char *text, std::uint32_t max_lines, bool redraw) {
    if (!text)
        tsk_assert_fail(kTextFieldFile, __LINE__);
    m_max_lines = max_lines;
    m_text = cdp_text_cut_lines(text, max_lines);
    m_has_text = true;
    if (redraw)
        Redraw();
}

void CDP_TextField::SetWrappedText(const char *text, std::int32_t width, std::uint32_t max_lines) {
    if (!text)
        tsk_assert_fail(kTextFieldFile, __LINE__);
    m_max_lines = max_lines;
    // A border side costs room only if it is present: width 100 with margins 2 and 2 leaves 96,
    // less one inset for each of the left and right borders.
    const std::int32_t room = width - m_margin_left - m_margin_right -
                              (m_border & CDP_BORDER_LEFT ? CDP_BORDER_INSET : 0) -
                              (m_border & CDP_BORDER_RIGHT ? CDP_BORDER_INSET : 0);
    // The size bits come from the constructor's style, so a size that an earlier wrap left in
    // m_style does not carry over to the new text.
    const std::uint32_t style = (m_style & ~CDP_STYLE_SIZE) | (m_initial_style & CDP_STYLE_SIZE);
    const cdp_wrapped_text wrapped = cdp_wrap_text(text, room, max_lines, style, m_variant);
    m_style = wrapped.style;
    SetText(wrapped.text.c_str(), max_lines, false);
    Redraw();
}

void CDP_TextField::SetHighlight(const CString &word, std::uint32_t rgb) {
    m_highlight = word;
    m_highlight_rgb = rgb;
}

void CDP_TextField::GetText(CString *text) {
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(m_text.c_str()));
    *text = CString(wide.get());
}

void CDP_TextField::DrawTextLine(const char *text, std::uint32_t style, std::int32_t left,
                                 std::int32_t top, std::int32_t right, std::int32_t bottom) {
    CDP_Field::DrawTextLine(text, style, left, top, right, bottom);
    // An empty word would match at every position, so it means no highlight.
    if (m_highlight.IsEmpty() || !text || !*text)
        return;
    const std::uint32_t saved = m_fg;
    m_fg = m_highlight_rgb;
    gfx_set_fg_rgb(m_ctx, m_bg, m_fg);
    gfx_set_bg_rgb(m_ctx, m_bg, m_outline);
    const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(text));
    std::u16string upper(wide.get());
    for (char16_t &c : upper)
        c = static_cast<char16_t>(std::towupper(c));
    const std::u16string word(static_cast<LPCTSTR>(m_highlight));
    const std::string line(text);
    // The matches are placed where the line's own alignment put the line.
    const int box = right - left;
    const int line_width = cdp_text_width_style(text, style, m_variant);
    // Where the line starts in its box: for a box of 100 and a line of 60, alignment 0 gives 40
    // and alignment 1 gives 20. Other alignments, and a centred line too wide for the box, start
    // at 0.
    int offset = 0;
    const std::uint8_t align = cdp_style_text_align(style);
    if (align == 0)
        offset = box - line_width;
    else if (align == 1 && line_width < box)
        offset = (box - line_width) / 2;
    // Each match gets a box of its own width at a computed place, so the line's alignment must not
    // move it again.
    const std::uint32_t left_style = style & ~CDP_STYLE_ALIGN;
    // The search resumes one character on, so overlapping matches count: ANA is found in BANANA at
    // 1 and 3.
    for (std::size_t p = upper.find(word); p != std::u16string::npos && p < line.size();
         p = upper.find(word, p + 1)) {
        const std::size_t n = std::min(word.size(), line.size() - p);
        // The match starts at the width up to its end less its own width: 50 less 20 puts it 30
        // pixels into the line.
        const int w1 = cdp_text_width_style(line.substr(0, p + n).c_str(), style, m_variant);
        const int w2 = cdp_text_width_style(line.substr(p, n).c_str(), style, m_variant);
        cdp_draw_text(m_ctx, line.substr(p, n).c_str(), left_style, m_variant,
                      static_cast<std::int16_t>(left + offset + w1 - w2),
                      static_cast<std::int16_t>(top), static_cast<std::int16_t>(w2),
                      static_cast<std::int16_t>(bottom - top));
    }
    m_fg = saved;
    gfx_set_fg_rgb(m_ctx, m_bg, m_fg);
}
