// The paragraph text field: wrapping by kind, control bytes, scroll bars and Copy.

#include "CDP/CDP_ParagraphTextField.h"

#include "CDP/CDP_intf.h"
#include "CDP/cdp_utl_text.h"
#include "FNT/fnt.h"
#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "UTL/utl_str.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Paragraphs go in through SetParagraphs, and Wrap cuts them into display lines, one list entry
// per line. Wrap then has UpdateScroll set the two scroll bars from the line count and the widest
// line. When the bars change the client area, UpdateScroll calls Wrap again, up to a fixed limit.
// Drawing and copying read the display lines, not the source paragraphs. The scroll position lives
// in the window's scroll bars alone: Scroll writes it there and DrawContent reads it back.
constexpr const char *kParagraphTextFieldFile = "CDP_ParagraphTextField.cpp";
constexpr char kHiddenStart = 0x01;
constexpr char kHiddenEnd = 0x02;
constexpr char kBreak = 0x03;
constexpr char kRemoved = 0x04;
constexpr int kLineStep = 3; // pixels per horizontal line step

// A style without a font is a fatal assertion, so callers use the result without a null check.
const fnt_rec *style_font(std::uint32_t style) {
    const fnt_rec *font = cdp_font_style_text(style, 1);
    if (!font)
        tsk_assert_fail(kParagraphTextFieldFile, __LINE__);
    return font;
}

// Text anchor code of a kind: 0 right, 1 centred, 2 left.
std::uint32_t anchor(std::uint16_t kind) {
    // Kinds other than right and centred, unknown ids included, fall through to left.
    return kind == CDP_PARA_RIGHT ? 0 : kind == CDP_PARA_CENTRED ? 1 : 2;
}

// The text flags of a kind; a table line advances by the widest character at least.
std::uint32_t text_flags(std::uint16_t kind, const fnt_rec *font) {
    if (kind == CDP_PARA_TABLE)
        return GFX_TXT_LEFT | gfx_txt_min_advance(cdp_font_max_char_width(font, 32, 95));
    return anchor(kind);
}

} // namespace

CDP_ParagraphTextField::CDP_ParagraphTextField(std::uint32_t style, std::uint16_t colour_word)
    : CDP_GFXField(colour_word, true), m_style(style) {
    SetMargins(3, 3, 3, 3);
    Redraw();
}

// Hidden spans go first, so a break or CR inside one vanishes with it. Null text gives an empty
// string.
PLM_String CDP_ParagraphTextField::ApplyControls(const char *text) {
    std::string s(text ? text : "");
    for (std::size_t start = s.find(kHiddenStart); start != std::string::npos;
         start = s.find(kHiddenStart)) {
        const std::size_t end = s.find(kHiddenEnd, start);
        if (end == std::string::npos) {
            s.erase(start);
            break;
        }
        // The end byte is outside the erased range: in A 01 B 02 C, start is 1 and end is 3, two
        // bytes go and A 02 C is left. Each pass removes one 0x01, so the loop ends.
        s.erase(start, end - start);
    }
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c == '\r' || c == kRemoved)
            continue;
        out.push_back(c == kBreak ? '\n' : c);
    }
    return PLM_String(out.c_str());
}

void CDP_ParagraphTextField::SetParagraphs(const CDP_ParagraphText &list) {
    Wrap(list, 0);
}

void CDP_ParagraphTextField::Wrap(const CDP_ParagraphText &list, int rewraps) {
    m_source.Assign(list);
    m_lines.RemoveAll();
    RECT client;
    GetClientRect(&client);
    const int width = client.right - client.left;
    // Clamped before the cast, as a negative width would become a huge unsigned one. The text
    // width starts at the full client width and only table lines can widen it.
    m_wrap_width = static_cast<std::uint32_t>(std::max(0, width - GetBorderSize()));
    m_text_width = static_cast<std::uint32_t>(std::max(0, width));
    const fnt_rec *font = style_font(m_style);

    CDP_Paragraph p;
    for (std::uint16_t i = 0; i < m_source.GetCount(); ++i) {
        m_source.Get(i, &p);
        const PLM_String text = ApplyControls(p.text.GetBuffer());
        std::string wrapped;
        if (p.id == CDP_PARA_TABLE) {
            wrapped = text.GetBuffer();
        } else {
            // Room for a line break after every character and the terminator: 10 characters get 21
            // bytes.
            std::vector<char> buffer(2u * text.GetLength() + 1u);
            utl_str_wrap(text.GetBuffer(), nullptr, font, anchor(p.id),
                         static_cast<int>(m_wrap_width), UINT_MAX, buffer.data(), buffer.size());
            wrapped = buffer.data();
        }
        // Splits at line feeds and keeps empty pieces. An empty paragraph therefore gives one
        // empty line here, plus the separator added after the loop.
        std::size_t from = 0;
        while (true) {
            const std::size_t lf = wrapped.find('\n', from);
            const std::string line = wrapped.substr(from, lf == std::string::npos ? lf : lf - from);
            if (p.id == CDP_PARA_TABLE) {
                // Table lines are not wrapped, so the longest one sets the horizontal scroll
                // range. It is measured with the flags DrawContent draws with, or the range would
                // not match the picture.
                const int w = gfx_text_width(nullptr, font, line.c_str(), text_flags(p.id, font)) +
                              GetBorderSize();
                m_text_width = std::max(m_text_width, static_cast<std::uint32_t>(std::max(0, w)));
            }
            m_lines.Add({p.id, PLM_String(line.c_str())});
            if (lf == std::string::npos)
                break;
            from = lf + 1;
        }
        m_lines.Add({p.id, PLM_String("")});
    }
    UpdateScroll(rewraps);
}

// A rewraps value of 0 starts a new round; Wrap hands the count through so that the two methods
// cannot call each other endlessly.
void CDP_ParagraphTextField::UpdateScroll(int rewraps) {
    if (!m_hWnd)
        return;
    RECT before;
    GetClientRect(&before);
    // Showing or hiding a bar sends WM_SIZE from within SetScrollInfo. Without the flag that
    // message would start a nested update with its count back at 0, defeating the rewrap limit.
    m_updating = true;
    const int height = before.bottom - before.top;
    const int width = before.right - before.left;
    // At least 1, because it divides the height below.
    const int line_height = std::max<int>(1, fnt_cell_height(style_font(m_style)));

    // With height 100 and line height 12, visible is 8 - 1 = 7. Twenty lines give last = 19 and a
    // greatest position of 19 - 7 + 1 = 13; eight lines give last = 7, which fits, and the zero
    // range hides the bar.
    int visible = height / line_height - 1;
    int last = static_cast<int>(m_lines.GetCount()) - 1;
    if (last <= visible)
        visible = last = 0;
    SCROLLINFO v{};
    v.cbSize = sizeof v;
    v.fMask = SIF_ALL;
    v.nMin = 0;
    v.nMax = last;
    v.nPage = static_cast<UINT>(std::max(0, visible));
    // Each update returns the view to the first line, after a resize too.
    v.nPos = 0;
    ::SetScrollInfo(m_hWnd, SB_VERT, &v, TRUE);

    SCROLLINFO h{};
    h.cbSize = sizeof h;
    h.fMask = SIF_ALL;
    // A page is two thirds of the inner width, so 300 pixels page by 200 and keep some overlap.
    // When the text fits, the structure stays zero and the bar is hidden.
    if (static_cast<std::uint32_t>(std::max(0, width)) < m_text_width) {
        h.nPage = static_cast<UINT>(std::max(0, (width - GetBorderSize()) * 2 / 3));
        h.nMax = static_cast<int>(m_text_width);
    }
    ::SetScrollInfo(m_hWnd, SB_HORZ, &h, TRUE);
    m_updating = false;

    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    RECT after;
    GetClientRect(&after);
    // The bars took or gave back room: the paragraphs wrap again to the new width. Bars that
    // come and go with each wrap stop after the second one.
    if (m_source.GetCount() > 0 && !EqualRect(&before, &after) && rewraps < 2) {
        const CDP_ParagraphText copy(m_source);
        Wrap(copy, rewraps + 1);
    }
}

void CDP_ParagraphTextField::Scroll(int bar, int code, int thumb) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(m_hWnd, bar, &si);
    // The vertical bar counts display lines, the horizontal one pixels.
    const int line = bar == SB_HORZ ? kLineStep : 1;
    int pos = si.nPos;
    switch (code) {
    case SB_LINEUP:
        pos -= line;
        break;
    case SB_LINEDOWN:
        pos += line;
        break;
    case SB_PAGEUP:
        pos -= static_cast<int>(si.nPage);
        break;
    case SB_PAGEDOWN:
        pos += static_cast<int>(si.nPage);
        break;
    case SB_THUMBPOSITION:
        pos = thumb;
        break;
    case SB_TOP:
        pos = si.nMin;
        break;
    case SB_BOTTOM:
        pos = si.nMax;
        break;
    default: // thumb tracking and the end of a scroll
        return;
    }
    // The new position is not clamped here: SetScrollInfo limits it to the bar's range, and
    // DrawContent reads the limited value.
    SCROLLINFO set{};
    set.cbSize = sizeof set;
    set.fMask = SIF_POS;
    set.nPos = pos;
    ::SetScrollInfo(m_hWnd, bar, &set, TRUE);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

BOOL CDP_ParagraphTextField::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT *result) {
    switch (msg) {
    case WM_SIZE: {
        // The base class handles the new size before the bars are computed from it.
        const BOOL handled = CDP_GFXField::OnWndMsg(msg, w, l, result);
        if (!m_updating)
            UpdateScroll(0);
        return handled;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        Scroll(msg == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(w),
               static_cast<std::int16_t>(HIWORD(w)));
        *result = 0;
        return TRUE;
    default:
        return CDP_GFXField::OnWndMsg(msg, w, l, result);
    }
}

void CDP_ParagraphTextField::DrawContent(const RECT *area) {
    if (m_lines.GetCount() == 0)
        return;
    const fnt_rec *font = style_font(m_style);
    const int line_height = fnt_cell_height(font);
    // The vertical position is directly the index of the first line to draw.
    const int first = m_hWnd ? ::GetScrollPos(m_hWnd, SB_VERT) : 0;
    const int shift = m_hWnd ? ::GetScrollPos(m_hWnd, SB_HORZ) : 0;
    const int height = area->bottom - area->top;
    // Text is placed by its baseline, so the first one lies a full line height below the border
    // inset and margin.
    int baseline = line_height + (m_border & CDP_BORDER_TOP ? CDP_BORDER_INSET : 0) + m_margin_top;
    gfx_set_fg_rgb(m_ctx, m_bg, m_fg);
    CDP_Paragraph line;
    for (std::uint16_t i = static_cast<std::uint16_t>(std::max(0, first));
         i < m_lines.GetCount() && baseline < height; ++i) {
        m_lines.Get(i, &line);
        // x is the point the line's anchor refers to: its right end, its centre or its left end.
        int x;
        if (line.id == CDP_PARA_RIGHT)
            x = area->right - (m_border & CDP_BORDER_RIGHT ? CDP_BORDER_INSET : 0) -
                m_margin_right - 1;
        else if (line.id == CDP_PARA_CENTRED)
            x = (area->left + area->right) / 2;
        else
            x = area->left + (m_border & CDP_BORDER_LEFT ? CDP_BORDER_INSET : 0) + m_margin_left;
        gfx_move_to(m_ctx, x - shift, area->top + baseline);
        gfx_put_text(m_ctx, font, line.text.GetBuffer(), static_cast<int>(m_text_width),
                     text_flags(line.id, font));
        baseline += line_height;
    }
}

// Copies the lines as wrapped, so wrap points become line breaks too, and the last line also ends
// in CR LF.
void CDP_ParagraphTextField::GetText(CString *text) {
    CString all;
    CDP_Paragraph line;
    for (std::uint16_t i = 0; i < m_lines.GetCount(); ++i) {
        m_lines.Get(i, &line);
        // The converted buffer is owned here and freed on each round.
        const std::unique_ptr<WCHAR[]> wide(cdp_ansi_to_wide(line.text.GetBuffer()));
        all += CString(wide.get());
        all += u"\r\n";
    }
    *text = all;
}
