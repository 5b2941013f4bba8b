// The hyperlink field: one line of plain text and links; a tap that starts and ends on a link
// posts its command to the parent.

#include "CDP/CDP_TextField.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"

#include <memory>

// Splits the source text into segments, measures them into one row of boxes, and uses those boxes
// both for drawing and for finding the link under the pen. Parse replaces the segments and tries a
// layout at once; without a window or container the layout waits for the first draw. The boxes
// leave out the alignment shift, so drawing and hit testing each add m_shift. Pen down stores a
// segment index, which the tap compares with its own.
CDP_HyperlinkField::CDP_HyperlinkField(const char *text, std::uint32_t style,
                                       std::uint16_t colour_word, std::uint16_t link_colour_word)
    : CDP_Field(style, colour_word, false), m_source(text ? text : ""),
      m_link_colors(link_colour_word) {
    Parse();
}

CDP_HyperlinkField::CDP_HyperlinkField(const CString &text, std::uint32_t style,
                                       std::uint16_t colour_word, std::uint16_t link_colour_word)
    : CDP_HyperlinkField(cdp_cstring_to_ansi(text).c_str(), style, colour_word, link_colour_word) {}

void CDP_HyperlinkField::SetText(const char *text) {
    m_source = text ? text : "";
    Parse();
    Redraw();
}

void CDP_HyperlinkField::SetLinkColors(std::uint16_t word) {
    m_link_colors = word;
    Redraw();
}

void CDP_HyperlinkField::SetStyle(std::uint32_t style) {
    m_laid_out = 0;
    CDP_Field::SetStyle(style);
}

void CDP_HyperlinkField::Parse() {
    m_segments.clear();
    m_display.clear();
    m_laid_out = 0;
    // The stored index refers to the segments just cleared.
    m_pressed = -1;
    std::vector<cdp_link_segment> parts;
    cdp_link_parse(m_source.c_str(), parts, m_display);
    for (const cdp_link_segment &p : parts)
        m_segments.push_back(
            Segment{p.text, static_cast<std::uint32_t>(p.text.size()), RECT{}, p.command});
    Layout();
}

void CDP_HyperlinkField::Layout() {
    if (!IsRealized())
        return;
    RECT client;
    GetClientRect(&client);
    const RECT box = ContentBox(client);
    const std::uint32_t style = GetStyle();
    const int h = cdp_font_line_height(style, m_variant);
    int top = box.top;
    const std::uint32_t valign = style & CDP_STYLE_VALIGN;
    // In a box from 0 to 40 with a line height of 16, bottom gives 24 and the middle gives 12.
    if (valign == CDP_STYLE_BOTTOM)
        top = box.bottom - h;
    else if (valign != CDP_STYLE_TOP)
        top = box.top + ((box.bottom - box.top) - h) / 2;
    int x = box.left;
    for (Segment &s : m_segments) {
        const int w = cdp_text_width_style(s.text.c_str(), style, m_variant);
        s.box = RECT{x, top, x + w, top + h};
        x += w;
    }
    const int total = x - box.left, room = box.right - box.left;
    const std::uint32_t align = style & CDP_STYLE_ALIGN;
    m_shift = 0;
    // With 200 pixels of room and 120 of text, centring shifts by 40 and right alignment by 79.
    // Text 250 wide starts at the left edge when centred, but shifts by -51 when right-aligned, so
    // its end stays in view.
    if (align == CDP_STYLE_CENTRE)
        m_shift = total < room ? (room - total) / 2 : 0;
    else if (align != 0)
        m_shift = room - total - 1;
    m_laid_out = 1;
}

// Half-open bounds give a shared edge to one segment only. Before a layout the boxes are empty and
// the answer is -1.
int CDP_HyperlinkField::HitTest(std::int32_t x, std::int32_t y) const {
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const RECT &b = m_segments[i].box;
        if (x >= b.left + m_shift && x < b.right + m_shift && y >= b.top && y < b.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

void CDP_HyperlinkField::DrawContent(const RECT *area) {
    if (!m_laid_out)
        Layout();
    // The alignment is already in m_shift, so it must not act again inside each segment's box.
    const std::uint32_t style = GetStyle() & ~CDP_STYLE_ALIGN;
    const std::uint16_t colours = m_colors;
    const std::uint32_t fg = m_fg, bg = m_bg;
    for (const Segment &s : m_segments) {
        std::uint32_t st = style;
        if (s.command) {
            // The qualified call bypasses any override and changes just the three colour members,
            // which are put back after each segment.
            CDP_GFXFieldIntf::SetColors(m_link_colors);
            st |= CDP_STYLE_UNDERLINE;
        }
        DrawTextLine(s.text.c_str(), st, area->left + s.box.left + m_shift, area->top + s.box.top,
                     area->left + s.box.right + m_shift, area->top + s.box.bottom);
        m_colors = colours;
        m_fg = fg;
        m_bg = bg;
    }
}

void CDP_HyperlinkField::OnPenDown(std::int32_t x, std::int32_t y) {
    m_pressed = HitTest(x, y);
}

void CDP_HyperlinkField::OnTap(std::int32_t x, std::int32_t y) {
    const int hit = HitTest(x, y);
    // A command of 0 marks plain text, and a field without a window has no parent window to post
    // to.
    if (hit >= 0 && hit == m_pressed && m_segments[static_cast<std::size_t>(hit)].command && m_hWnd)
        if (HWND parent = ::GetParent(m_hWnd))
            ::PostMessageW(parent, WM_COMMAND, m_segments[static_cast<std::size_t>(hit)].command,
                           0);
    m_pressed = -1;
}

void CDP_HyperlinkField::OnResize() {
    m_laid_out = 0;
    Redraw();
}
