// EDIT: single- and multi-line. A multi-line edit word-wraps its text at spaces and line breaks
// in the control's font and scrolls by lines, with a 13-px scroll bar at its right when it has
// WS_VSCROLL (the window's SB_VERT state, so that the owner may set the range and page itself).
// A single-line edit scrolls sideways to keep its caret in view.
//
// A writable edit keeps a caret and a selection (a tap sets the caret, a drag selects; the caret
// does not blink). A typed character replaces the selection; past the limit, or a non-digit in
// an ES_NUMBER edit, it beeps and changes nothing. Every change of the text sends EN_CHANGE.

#include "controls.h"

#include "gwe/res.h"
#include "wm.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Never destroyed: a thread that ends after the process's static objects (its windows destroyed
// by its own clean-up) still forgets its windows' state here.
std::mutex &g_scroll_lock = *new std::mutex;
// One record per window and bar, shared by the threads of the process; it is read and written with
// g_scroll_lock held. set_scroll_state makes the entries and forget_scroll_state removes them.
std::map<std::pair<HWND, int>, SCROLLINFO> &g_scroll =
    *new std::map<std::pair<HWND, int>, SCROLLINFO>;

// The last position is the one that shows the final page: for range 0..9 and page 4 it is 6, so a
// request for 8 gives 6. A page larger than the range leaves nMin as the one position.
int clamp_pos(const SCROLLINFO &s, int pos) {
    const int page = s.nPage > 0 ? static_cast<int>(s.nPage) : 1;
    const int top = std::max(s.nMin, s.nMax - page + 1);
    return std::clamp(pos, s.nMin, top);
}

} // namespace

namespace gwe::detail {

// Merges the masked fields into the stored record and returns the position that results, after
// clamping. With manage_bar it may also show or hide the window's own bar, which the edit's calls
// do not ask for.
int set_scroll_state(HWND hwnd, int bar, const SCROLLINFO *info, BOOL redraw, bool manage_bar) {
    // A dead handle is turned away before the map is touched, since operator[] would make an entry
    // for it.
    if (!info || !IsWindow(hwnd))
        return 0;
    int pos;
    bool need = false;
    {
        // The lock covers this block alone. The calls further down can send messages whose
        // handlers come back here, as WM_SIZE does in an edit, and locking a std::mutex twice on
        // one thread would hang; hence pos and need are carried out of the block.
        std::lock_guard lock(g_scroll_lock);
        SCROLLINFO &s = g_scroll[{hwnd, bar}];
        if (info->fMask & SIF_RANGE) {
            s.nMin = info->nMin;
            // An end below the start is raised to it, which leaves a range of one position.
            s.nMax = std::max(info->nMin, info->nMax);
        }
        if (info->fMask & SIF_PAGE)
            s.nPage = info->nPage;
        if (info->fMask & SIF_POS)
            s.nPos = info->nPos;
        // Clamped even when no position was given, because a smaller range or a larger page can
        // leave the old one out of bounds. It must follow the range and page updates above.
        s.nPos = clamp_pos(s, s.nPos);
        pos = s.nPos;
        const long long range = static_cast<long long>(s.nMax) - s.nMin + 1;
        // A page of 0 counts as 1, so an empty range (nMax == nMin) hides the bar as well.
        const long long page = std::max<long long>(1, s.nPage);
        // With range 0..9 a page of 10 needs no bar, while a page of 9 does.
        need = (info->fMask & SIF_DISABLENOSCROLL) || range > page;
    }
    // A window's own bar hides when nMax - nMin + 1 <= nPage (with SIF_DISABLENOSCROLL it stays);
    // showing or hiding it changes the client area, and WM_SIZE comes inside this call. A change
    // that the window makes from that WM_SIZE does not show or hide the bar again.
    static thread_local int depth = 0;
    if (manage_bar && bar != SB_CTL && depth == 0) {
        const DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
        const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
        if (((style & bit) != 0) != need) {
            ++depth;
            // The bit is known to differ from what is needed, so the exclusive or flips it the
            // right way.
            SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(style ^ bit));
            --depth;
        }
    }
    if (redraw) {
        // A scroll bar control paints its bar in its client area; a window's own bars are part of
        // its frame.
        if (bar == SB_CTL)
            InvalidateRect(hwnd, nullptr, FALSE);
        else
            paint_frame(hwnd);
    }
    return pos;
}

} // namespace gwe::detail

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO *info, BOOL redraw) {
    return gwe::detail::set_scroll_state(hwnd, bar, info, redraw, true);
}

// A window without a record reads as all zeros and still gives TRUE, and find adds no entry for
// it. Fields outside fMask are left as the caller had them.
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO *info) {
    if (!info)
        return FALSE;
    std::lock_guard lock(g_scroll_lock);
    const auto it = g_scroll.find({hwnd, bar});
    const SCROLLINFO s = it != g_scroll.end() ? it->second : SCROLLINFO{};
    if (info->fMask & SIF_RANGE) {
        info->nMin = s.nMin;
        info->nMax = s.nMax;
    }
    if (info->fMask & SIF_PAGE)
        info->nPage = s.nPage;
    if (info->fMask & SIF_POS)
        info->nPos = s.nPos;
    // No separate drag position is stored, so the tracking position is the current one.
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = s.nPos;
    return TRUE;
}

namespace gwe::detail {

// Without this the entries would outlast the window, and a new window with the same handle value
// would start with the old range and position.
void forget_scroll_state(HWND hwnd) {
    std::lock_guard lock(g_scroll_lock);
    for (int bar : {SB_HORZ, SB_VERT, SB_CTL})
        g_scroll.erase({hwnd, bar});
}

namespace {

constexpr int kMargin = 2;
constexpr int kDefaultLimit = 30000;

// A piece of Edit::text by position, without its line break or the space it was wrapped at. The
// positions go stale when the text changes, until layout runs again.
struct Line {
    std::size_t start = 0;
    std::size_t len = 0;
};

// State of one edit. The first visible line is not kept here: it is the SB_VERT position in
// g_scroll, so the owner can move it with SetScrollInfo.
struct Edit {
    HFONT font = nullptr;
    std::u16string text;
    std::vector<Line> lines;
    // Set by layout to at least 1, as visible_lines and index_at divide by it.
    int line_height = 13;
    int caret_line = 0;
    // Either end may be the larger one: a drag to the left leaves the caret before the anchor.
    // selection() puts the two in order.
    int sel_anchor = 0; // the selection runs from the anchor to the caret
    int caret = 0;
    int scroll_x = 0; // single-line: pixels scrolled off at the left
    // Applied where the selection is replaced. WM_SETTEXT does not check it, so the text can be
    // longer than this.
    int limit = kDefaultLimit;
    bool modified = false;
    // True from a pen-down in the text until the pen-up or the loss of the capture.
    bool selecting = false;
};

Edit &edit_state(HWND hwnd) {
    return control_state<Edit>(hwnd);
}

DWORD edit_style_of(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

bool multiline(HWND hwnd) {
    return (edit_style_of(hwnd) & ES_MULTILINE) != 0;
}

// A single-line edit has no margin above and below, because edit_paint centres its line in the
// height.
RECT text_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    InflateRect(&c, -kMargin, multiline(hwnd) ? -kMargin : 0);
    return c;
}

// Counts whole lines: a height of 40 with 13 px lines gives 3. It gives at least 1, so that a page
// scroll still moves in a very low control.
int visible_lines(HWND hwnd) {
    const RECT r = text_rect(hwnd);
    return std::max(1, static_cast<int>((r.bottom - r.top) / edit_state(hwnd).line_height));
}

int first_line(HWND hwnd) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, SB_VERT, &si);
    return si.nPos;
}

// What the edit shows: the text, or bullets for a password.
std::u16string shown(HWND hwnd, const std::u16string &s) {
    if (edit_style_of(hwnd) & ES_PASSWORD)
        return std::u16string(s.size(), u'*');
    return s;
}

int extent(HDC dc, const std::u16string &s) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz.cx;
}

// Splits the text into lines: a single-line edit has one; a multi-line edit wraps each
// paragraph at spaces to the text rectangle's width, cutting a word wider than that.
void layout(HWND hwnd) {
    Edit &e = edit_state(hwnd);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, control_font(e.font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    e.line_height = std::max<LONG>(1, tm.tmHeight);
    const RECT r = text_rect(hwnd);
    const int width = std::max<LONG>(1, r.right - r.left);
    const std::u16string &text = e.text;
    auto fits = [&](std::size_t from, std::size_t to) {
        return extent(dc, text.substr(from, to - from)) <= width;
    };
    e.lines.clear();
    if (!multiline(hwnd)) {
        e.lines.push_back(Line{0, text.size()});
    } else {
        std::size_t at = 0;
        while (true) {
            std::size_t end = text.find(u'\n', at);
            if (end == std::u16string::npos)
                end = text.size();
            // p1 is where the visible part of the paragraph ends, leaving out the CR of a CR LF
            // pair.
            std::size_t p1 = end;
            if (p1 > at && text[p1 - 1] == u'\r')
                --p1;
            std::size_t pos = at;
            if (pos == p1)
                e.lines.push_back(Line{pos, 0});
            while (pos < p1) {
                // Takes one word more at a time and remembers the last end that fitted. With room
                // for five characters of equal width, "aa bb cc" fits to 2 and to 5 but not to 8,
                // so the first line is {0, 5} and the second {6, 2}.
                std::size_t last_fit = std::u16string::npos;
                std::size_t from = pos;
                while (true) {
                    std::size_t sp = text.find(u' ', from);
                    const std::size_t wend = sp == std::u16string::npos || sp > p1 ? p1 : sp;
                    if (!fits(pos, wend))
                        break;
                    last_fit = wend;
                    if (wend == p1)
                        break;
                    from = wend + 1;
                }
                // Not even the first word fits, so it is cut by characters. One character is taken
                // even when it is wider than the line, otherwise pos would not move and the loop
                // would not end.
                if (last_fit == std::u16string::npos || last_fit == pos) {
                    std::size_t k = 1;
                    while (pos + k < p1 && fits(pos, pos + k + 1))
                        ++k;
                    e.lines.push_back(Line{pos, k});
                    pos += k;
                    continue;
                }
                e.lines.push_back(Line{pos, last_fit - pos});
                pos = last_fit;
                // The space at the wrap belongs to neither line; a second space would open the
                // next line.
                if (pos < p1 && text[pos] == u' ')
                    ++pos;
            }
            if (end == text.size())
                break;
            at = end + 1;
        }
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    if (multiline(hwnd)) {
        // The page and range follow the new lines, and set_scroll_state pulls the old position
        // back if the text got shorter. With manage_bar false the bar is neither shown nor hidden,
        // so the width just used for wrapping stays true.
        SCROLLINFO si{sizeof si,
                      SIF_RANGE | SIF_PAGE | SIF_POS,
                      0,
                      static_cast<int>(e.lines.size()) - 1,
                      static_cast<UINT>(visible_lines(hwnd)),
                      first_line(hwnd),
                      0};
        set_scroll_state(hwnd, SB_VERT, &si, TRUE, false);
    }
}

// The line may lie outside the text; set_scroll_state clamps it.
void scroll_to(HWND hwnd, int line) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, line, 0};
    set_scroll_state(hwnd, SB_VERT, &si, TRUE, false);
}

// The line that holds character `index` (at a wrap, the later line).
int line_of(const Edit &e, int index) {
    int found = 0;
    for (std::size_t i = 0; i < e.lines.size(); ++i)
        if (static_cast<std::size_t>(index) >= e.lines[i].start)
            found = static_cast<int>(i);
    return found;
}

// Gives the caret's distance from the left end of its line, before any sideways scroll.
int x_of(HWND hwnd, int index) {
    Edit &e = edit_state(hwnd);
    const Line &l = e.lines[static_cast<std::size_t>(line_of(e, index))];
    // An index on the line break lies past the visible part, so it is held at the line's end.
    const std::size_t n = std::min<std::size_t>(l.len, static_cast<std::size_t>(index) - l.start);
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, control_font(e.font));
    const int x = extent(dc, shown(hwnd, e.text.substr(l.start, n)));
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return x;
}

// The character position nearest a client point.
int index_at(HWND hwnd, POINT p) {
    Edit &e = edit_state(hwnd);
    if (e.lines.empty())
        return 0;
    const RECT r = text_rect(hwnd);
    int line = 0;
    // While a drag is captured the point can lie above or below the control. The line then runs
    // past the visible ones and is clamped to the text, and show_caret scrolls to it.
    if (multiline(hwnd))
        line = std::clamp(first_line(hwnd) + static_cast<int>(p.y - r.top) / e.line_height, 0,
                          static_cast<int>(e.lines.size()) - 1);
    const Line &l = e.lines[static_cast<std::size_t>(line)];
    const int x = static_cast<int>(p.x - r.left) + e.scroll_x;
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, control_font(e.font));
    std::size_t best = 0;
    int prev = 0;
    for (std::size_t k = 1; k <= l.len; ++k) {
        const int w = extent(dc, shown(hwnd, e.text.substr(l.start, k)));
        // The border between two positions is the middle of the character. With ends at 6 and 12,
        // x = 8 passes the middle of the first (3) but not of the second (9), so the answer is 1.
        if (x < (prev + w) / 2)
            break;
        best = k;
        prev = w;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return static_cast<int>(l.start + best);
}

// Keeps the caret in view: sideways in a single-line edit, by lines in a multi-line one.
void show_caret(HWND hwnd) {
    Edit &e = edit_state(hwnd);
    if (!multiline(hwnd)) {
        // When the caret leaves the view it comes back a third of the width inside, so the next
        // characters do not scroll again. With width 90 and scroll_x 0, x = 150 gives scroll_x 91,
        // and the caret stands at 59.
        const RECT r = text_rect(hwnd);
        const int width = static_cast<int>(r.right - r.left);
        const int x = x_of(hwnd, e.caret);
        if (x < e.scroll_x)
            e.scroll_x = std::max(0, x - width / 3);
        else if (x > e.scroll_x + width - 1)
            e.scroll_x = x - width + 1 + width / 3;
        return;
    }
    e.caret_line = line_of(e, e.caret);
    const int first = first_line(hwnd);
    const int page = visible_lines(hwnd);
    if (e.caret_line < first)
        scroll_to(hwnd, e.caret_line);
    else if (e.caret_line >= first + page)
        scroll_to(hwnd, e.caret_line - page + 1);
}

std::pair<int, int> selection(const Edit &e) {
    return {std::min(e.sel_anchor, e.caret), std::max(e.sel_anchor, e.caret)};
}

// Both ends are clamped to the text, so callers may pass -1 or a position past the end. The lines
// must match the text by then, because show_caret reads them.
void set_selection(HWND hwnd, int anchor, int caret) {
    Edit &e = edit_state(hwnd);
    const int n = static_cast<int>(e.text.size());
    e.sel_anchor = std::clamp(anchor, 0, n);
    e.caret = std::clamp(caret, 0, n);
    show_caret(hwnd);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Stores a new text: the window's title too, so that GetWindowText reads it.
void store_text(HWND hwnd, std::u16string text) {
    Edit &e = edit_state(hwnd);
    e.text = std::move(text);
    // Called directly and not sent as a message: WM_SETTEXT sent to the window would reach
    // edit_proc, which calls store_text again.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(e.text.c_str()));
    layout(hwnd);
}

// Replaces the selection with `in`, cut to the limit; false (nothing changed) when the user
// typed it and it does not fit whole.
bool replace_selection(HWND hwnd, std::u16string in, bool typed) {
    Edit &e = edit_state(hwnd);
    const auto [from, to] = selection(e);
    // What the selection frees counts as room: with a limit of 10 and 10 characters of which 3 are
    // selected, 3 fit. A text already over the limit gives 0, and a deletion still passes, since
    // its size is 0.
    const std::size_t room = static_cast<std::size_t>(
        std::max(0, e.limit - static_cast<int>(e.text.size()) + (to - from)));
    if (in.size() > room) {
        if (typed) {
            MessageBeep(MB_OK);
            notify_parent(hwnd, EN_MAXTEXT);
            return false;
        }
        in.resize(room);
    }
    std::u16string t = e.text;
    t.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), in);
    store_text(hwnd, std::move(t));
    e.modified = true;
    const int caret = from + static_cast<int>(in.size());
    // The caret goes behind the inserted text before the parent is told, so a handler that asks
    // for the text or the selection gets the new state. Nothing after the notifications uses e,
    // since the handler may destroy the window.
    set_selection(hwnd, caret, caret);
    notify_parent(hwnd, EN_UPDATE);
    notify_parent(hwnd, EN_CHANGE);
    return true;
}

// Case of the letters of the program's text code page: ASCII and the accented letters, whose
// small forms lie 0x20 above their capitals (ß and ÿ have no capital there).
char16_t upper(char16_t c) {
    // 0xF7 is the division sign, which sits among the letters without being one; é (0xE9) becomes
    // É (0xC9).
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    // œ and Œ lie outside that block and are not 0x20 apart, so they are paired by hand.
    if (c == u'œ')
        return u'Œ';
    return c;
}

char16_t lower(char16_t c) {
    // 0xD7 is the multiplication sign, left out for the same reason.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 0x20);
    if (c == u'Œ')
        return u'œ';
    return c;
}

// Handles typed characters. The read-only style is tested here and not in replace_selection, so a
// program can still change a read-only edit with EM_REPLACESEL.
void on_char(HWND hwnd, char16_t c) {
    const DWORD style = edit_style_of(hwnd);
    if (style & ES_READONLY)
        return;
    Edit &e = edit_state(hwnd);
    if (c == u'\b') {
        auto [from, to] = selection(e);
        if (from == to) {
            if (from == 0)
                return;
            // With nothing selected, the character before the caret becomes the selection, and the
            // replacement with nothing then deletes it. At position 0 there is none, and the key
            // does nothing.
            e.sel_anchor = from - 1;
            e.caret = to;
        }
        replace_selection(hwnd, u"", true);
        return;
    }
    if (c == u'\r') {
        // Both characters go in with one call, so when there is room for just one of them the line
        // break is refused whole.
        if ((style & ES_MULTILINE) && (style & ES_WANTRETURN))
            replace_selection(hwnd, u"\r\n", true);
        return;
    }
    // The remaining control characters, such as Tab and Escape, are dropped without a beep.
    if (c < 0x20)
        return;
    if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
        MessageBeep(MB_OK);
        return;
    }
    if (style & ES_UPPERCASE)
        c = upper(c);
    else if (style & ES_LOWERCASE)
        c = lower(c);
    replace_selection(hwnd, std::u16string(1, c), true);
}

void edit_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    Edit &e = edit_state(hwnd);
    RECT c;
    GetClientRect(hwnd, &c);
    const DWORD style = edit_style_of(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // Read-only and disabled edits ask for their colours as a static does.
    HBRUSH bg = control_background(
        hwnd, dc, (style & ES_READONLY) || !enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    // The whole client area is filled here, because control_default answers WM_ERASEBKGND without
    // drawing.
    FillRect(dc, &c, bg);
    HGDIOBJ old = SelectObject(dc, control_font(e.font));
    SetBkMode(dc, TRANSPARENT);
    if (!enabled)
        SetTextColor(dc, kGreyText);
    // Read after the parent has had the DC and after the grey of a disabled edit is set, so that
    // each selected part can hand this colour back to the text that follows.
    const COLORREF text_colour = GetTextColor(dc);
    const RECT r = text_rect(hwnd);
    const bool focused = GetFocus() == hwnd;
    const auto [sel_from, sel_to] = selection(e);
    const int first = multiline(hwnd) ? first_line(hwnd) : 0;
    int y = multiline(hwnd) ? static_cast<int>(r.top)
                            : static_cast<int>(r.top + (r.bottom - r.top - e.line_height) / 2);
    // Keeps text that is scrolled off at the left, or a last line that fits in part, from drawing
    // over the margin.
    HRGN clip = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    SelectClipRgn(dc, clip);
    for (std::size_t i = static_cast<std::size_t>(std::max(0, first));
         i < e.lines.size() && y < r.bottom; ++i, y += e.line_height) {
        const Line &l = e.lines[i];
        const std::u16string s = shown(hwnd, e.text.substr(l.start, l.len));
        const int x0 = static_cast<int>(r.left) - e.scroll_x;
        // The rectangle reaches far past the right edge, so that the clip region and not DrawTextW
        // cuts a long line.
        RECT line{x0, y, r.right + e.scroll_x + 4096, y + e.line_height};
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &line,
                  DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        // The selected part of the line, drawn again in white on the highlight.
        const int a = std::max<int>(sel_from, static_cast<int>(l.start));
        const int b = std::min<int>(sel_to, static_cast<int>(l.start + l.len));
        if ((focused || (style & ES_NOHIDESEL)) && a < b) {
            const int xa = x0 + extent(dc, s.substr(0, static_cast<std::size_t>(a) - l.start));
            const int xb = x0 + extent(dc, s.substr(0, static_cast<std::size_t>(b) - l.start));
            const RECT hl{xa, y, xb, y + e.line_height};
            fill_solid(dc, hl, kHighlight);
            SetTextColor(dc, RGB(255, 255, 255));
            const std::u16string part =
                s.substr(static_cast<std::size_t>(a) - l.start, static_cast<std::size_t>(b - a));
            RECT pr{xa, y, xb + 2, y + e.line_height};
            DrawTextW(dc, part.c_str(), static_cast<int>(part.size()), &pr,
                      DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
            SetTextColor(dc, text_colour);
        }
        // The caret is drawn last, over the text, and just in a focused, writable edit without a
        // selection. line_of picks one line, so a caret at a wrap is not drawn twice.
        if (focused && sel_from == sel_to && !(style & ES_READONLY) &&
            line_of(e, e.caret) == static_cast<int>(i)) {
            const int xc =
                x0 +
                extent(dc, s.substr(0, std::min<std::size_t>(
                                           l.len, static_cast<std::size_t>(e.caret) - l.start)));
            const RECT caret{xc, y, xc + 1, y + e.line_height};
            fill_solid(dc, caret, RGB(0, 0, 0));
        }
    }
    SelectClipRgn(dc, nullptr);
    DeleteObject(clip);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

// SB_BOTTOM asks for the line count, which is past the end; scroll_to brings it back to the last
// full page.
void on_vscroll(HWND hwnd, WORD code, int thumb) {
    const int page = std::max(1, visible_lines(hwnd));
    if (const auto line = scroll_request_row(code, first_line(hwnd), page, thumb,
                                             static_cast<int>(edit_state(hwnd).lines.size())))
        scroll_to(hwnd, *line);
}

} // namespace

// Answers the messages that need the edit's text, lines or caret, and leaves the rest to
// control_default, which also paints through edit_paint and frees the state at the end.
LRESULT edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_CREATE: {
        const auto *cs = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        std::u16string text = cs && cs->lpszName ? std::u16string(cs->lpszName) : std::u16string();
        store_text(hwnd, std::move(text));
        return 0;
    }
    case WM_SETTEXT: {
        const auto *t = reinterpret_cast<const char16_t *>(lparam);
        std::u16string text = t ? std::u16string(t) : std::u16string();
        store_text(hwnd, std::move(text));
        Edit &e = edit_state(hwnd);
        e.modified = false;
        // Reset before set_selection, because show_caret starts from the current scroll and moves
        // it just as far as it must.
        e.scroll_x = 0;
        set_selection(hwnd, 0, 0);
        notify_parent(hwnd, EN_UPDATE);
        notify_parent(hwnd, EN_CHANGE);
        return TRUE;
    }
    case WM_SETFONT:
        // Handled here and not in control_default, since a new font changes the line height and
        // the wrapping.
        edit_state(hwnd).font = reinterpret_cast<HFONT>(wparam);
        layout(hwnd);
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SIZE: {
        // The view keeps its first line by number, not by content: after a new wrap that line may
        // begin elsewhere in the text, and with fewer lines it is clamped.
        const int first = first_line(hwnd);
        layout(hwnd);
        scroll_to(hwnd, first);
        return 0;
    }
    case WM_GETDLGCODE:
        // Makes a dialog pass the arrow keys and characters to the edit, and lets it select the
        // text when the focus arrives by keyboard.
        return DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        // The caret, and the highlight without ES_NOHIDESEL, show just while the edit has the
        // focus, so gaining or losing it needs a repaint.
        InvalidateRect(hwnd, nullptr, FALSE);
        notify_parent(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        notify_parent(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_VSCROLL:
        // The high word is taken as signed: a position of -3 travels as 0xFFFD and comes back as
        // -3.
        on_vscroll(hwnd, LOWORD(wparam), static_cast<short>(HIWORD(wparam)));
        return 0;
    case WM_CHAR:
        on_char(hwnd, static_cast<char16_t>(wparam));
        return 0;
    case WM_KEYDOWN: {
        Edit &e = edit_state(hwnd);
        const bool writable = !(edit_style_of(hwnd) & ES_READONLY);
        if (writable && (wparam == VK_LEFT || wparam == VK_RIGHT)) {
            const auto [from, to] = selection(e);
            int at = e.caret;
            // With a selection, the arrow collapses it to its left or right end and does not move
            // on. Without one the caret moves by one, and set_selection stops it at both ends of
            // the text.
            if (from != to)
                at = wparam == VK_LEFT ? from : to;
            else
                at += wparam == VK_LEFT ? -1 : 1;
            set_selection(hwnd, at, at);
        } else if (wparam == VK_UP) {
            on_vscroll(hwnd, SB_LINEUP, 0);
        } else if (wparam == VK_DOWN) {
            on_vscroll(hwnd, SB_LINEDOWN, 0);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd);
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // The scroll bar comes before the read-only test, so that a read-only text can still be
        // scrolled with the pen.
        if (track_window_bar(hwnd, lparam))
            return 0;
        if (edit_style_of(hwnd) & ES_READONLY)
            return 0;
        const int at = index_at(hwnd, p);
        // Anchor and caret start at the same place; the moves that follow shift the caret and
        // leave the anchor.
        set_selection(hwnd, at, at);
        edit_state(hwnd).selecting = true;
        SetCapture(hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (edit_state(hwnd).selecting) {
            const int at = index_at(hwnd, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            set_selection(hwnd, edit_state(hwnd).sel_anchor, at);
        }
        return 0;
    case WM_LBUTTONUP:
        if (edit_state(hwnd).selecting) {
            // Cleared before the capture is released, so the selection is finished when
            // WM_CAPTURECHANGED arrives.
            edit_state(hwnd).selecting = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Another window took the capture, perhaps without a pen-up here; later moves must not go
        // on selecting.
        edit_state(hwnd).selecting = false;
        return 0;
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(std::max<std::size_t>(1, edit_state(hwnd).lines.size()));
    case EM_GETFIRSTVISIBLELINE:
        return multiline(hwnd) ? first_line(hwnd) : 0;
    case EM_LINESCROLL:
        // lparam counts lines, negative for up; the result is clamped to the text.
        scroll_to(hwnd, first_line(hwnd) + static_cast<int>(lparam));
        return TRUE;
    case EM_SCROLL:
        on_vscroll(hwnd, static_cast<WORD>(wparam), 0);
        return TRUE;
    case EM_GETSEL: {
        const auto [from, to] = selection(edit_state(hwnd));
        if (wparam)
            *reinterpret_cast<DWORD *>(wparam) = static_cast<DWORD>(from);
        if (lparam)
            *reinterpret_cast<DWORD *>(lparam) = static_cast<DWORD>(to);
        // The packed result has 16 bits for each end, so a position of 70000 reads as 65535 there;
        // the two pointers receive the full values.
        return MAKELONG(static_cast<WORD>(std::min(from, 0xFFFF)),
                        static_cast<WORD>(std::min(to, 0xFFFF)));
    }
    case EM_SETSEL: {
        // A start of -1 removes the selection; an end of -1 runs to the end of the text.
        Edit &e = edit_state(hwnd);
        const int n = static_cast<int>(e.text.size());
        int from = static_cast<int>(wparam);
        int to = static_cast<int>(lparam);
        if (from == -1) {
            set_selection(hwnd, e.caret, e.caret);
            return 0;
        }
        if (to < 0)
            to = n;
        // The order is kept as given: the caret goes to the second position even when that is the
        // smaller one.
        set_selection(hwnd, from, to);
        return 0;
    }
    case EM_SCROLLCARET:
        show_caret(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case EM_REPLACESEL: {
        const auto *t = reinterpret_cast<const char16_t *>(lparam);
        // Text from the program is cut to the room left and not refused, and a null pointer just
        // deletes the selection.
        replace_selection(hwnd, t ? std::u16string(t) : std::u16string(), false);
        return 0;
    }
    case EM_LIMITTEXT:
        edit_state(hwnd).limit =
            wparam == 0 || wparam > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(wparam);
        return 0;
    case EM_GETLIMITTEXT:
        return edit_state(hwnd).limit;
    case EM_GETMODIFY:
        return edit_state(hwnd).modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        edit_state(hwnd).modified = wparam != 0;
        return 0;
    case EM_SETREADONLY: {
        const LONG st = GetWindowLongW(hwnd, GWL_STYLE);
        // The style bit is the one record of this state, and the handlers read it afresh, so the
        // change holds from the next message on. The repaint is needed because the colours and the
        // caret depend on it.
        SetWindowLongW(hwnd, GWL_STYLE,
                       wparam ? (st | static_cast<LONG>(ES_READONLY))
                              : (st & ~static_cast<LONG>(ES_READONLY)));
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    default:
        return control_default<Edit>(hwnd, msg, wparam, lparam, edit_paint);
    }
}

} // namespace gwe::detail
