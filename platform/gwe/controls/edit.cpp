// EDIT, read-only and multi-line: the text word-wrapped at spaces and line breaks in the
// control's font, scrolled by lines, with a 13-px scroll bar at its right when it has
// WS_VSCROLL (arrows of one line at both ends, the trough pages). The scroll state is the
// window's SB_VERT state, so that the owner may set the range and page itself. Keys: Up and
// Down scroll a line. What a writable edit does (caret, typing, selection) is not there yet.

#include "controls.h"

#include "gwe/res.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_scroll_lock;
std::map<std::pair<HWND, int>, SCROLLINFO> g_scroll;

int clamp_pos(const SCROLLINFO &s, int pos) {
    const int page = s.nPage > 0 ? static_cast<int>(s.nPage) : 1;
    const int top = std::max(s.nMin, s.nMax - page + 1);
    return std::clamp(pos, s.nMin, top);
}

} // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO *info, BOOL redraw) {
    if (!info || !IsWindow(hwnd))
        return 0;
    int pos;
    {
        std::lock_guard lock(g_scroll_lock);
        SCROLLINFO &s = g_scroll[{hwnd, bar}];
        if (info->fMask & SIF_RANGE) {
            s.nMin = info->nMin;
            s.nMax = std::max(info->nMin, info->nMax);
        }
        if (info->fMask & SIF_PAGE)
            s.nPage = info->nPage;
        if (info->fMask & SIF_POS)
            s.nPos = info->nPos;
        s.nPos = clamp_pos(s, s.nPos);
        pos = s.nPos;
    }
    if (redraw)
        InvalidateRect(hwnd, nullptr, FALSE);
    return pos;
}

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
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = s.nPos;
    return TRUE;
}

namespace gwe::detail {

namespace {

constexpr int kBar = 13;
constexpr int kMargin = 2;

struct Edit {
    HFONT font = nullptr;
    std::vector<std::u16string> lines;
    int line_height = 13;
    int caret_line = 0;
};

Edit &state(HWND hwnd) {
    return control_state<Edit>(hwnd);
}

bool has_bar(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & WS_VSCROLL) != 0;
}

RECT text_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    if (has_bar(hwnd))
        c.right = std::max(c.left, c.right - kBar);
    InflateRect(&c, -kMargin, -kMargin);
    return c;
}

int visible_lines(HWND hwnd) {
    const RECT r = text_rect(hwnd);
    return std::max(1, static_cast<int>((r.bottom - r.top) / state(hwnd).line_height));
}

int first_line(HWND hwnd) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, SB_VERT, &si);
    return si.nPos;
}

// Wraps the text into lines of the text rectangle's width.
void layout(HWND hwnd) {
    Edit &e = state(hwnd);
    const int n = GetWindowTextLengthW(hwnd);
    std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, control_font(e.font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    e.line_height = std::max<LONG>(1, tm.tmHeight);
    const RECT r = text_rect(hwnd);
    const int width = std::max<LONG>(1, r.right - r.left);
    auto fits = [&](const std::u16string &s) {
        SIZE sz{};
        GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &sz);
        return sz.cx <= width;
    };
    e.lines.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(u'\n', at);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string para = text.substr(at, end - at);
        if (!para.empty() && para.back() == u'\r')
            para.pop_back();
        // Greedy wrapping at spaces; a word wider than the box is cut where it must.
        std::u16string line;
        std::size_t i = 0;
        bool any = false;
        while (i < para.size()) {
            std::size_t sp = para.find(u' ', i);
            const std::size_t word_end = sp == std::u16string::npos ? para.size() : sp;
            std::u16string word = para.substr(i, word_end - i);
            std::u16string trial = line.empty() ? word : line + u' ' + word;
            if (fits(trial)) {
                line = std::move(trial);
            } else {
                if (!line.empty()) {
                    e.lines.push_back(line);
                    any = true;
                    line.clear();
                }
                while (!word.empty() && !fits(word)) {
                    std::size_t k = word.size() - 1;
                    while (k > 1 && !fits(word.substr(0, k)))
                        --k;
                    e.lines.push_back(word.substr(0, k));
                    any = true;
                    word.erase(0, k);
                }
                line = word;
            }
            i = word_end == para.size() ? word_end : word_end + 1;
        }
        if (!line.empty() || !any)
            e.lines.push_back(line);
        if (end == text.size())
            break;
        at = end + 1;
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    SCROLLINFO si{sizeof si,
                  SIF_RANGE | SIF_PAGE | SIF_POS,
                  0,
                  static_cast<int>(e.lines.size()) - 1,
                  static_cast<UINT>(visible_lines(hwnd)),
                  0,
                  0};
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void scroll_to(HWND hwnd, int line) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, line, 0};
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

// The scroll bar's parts, in client coordinates.
struct BarParts {
    RECT up, down, trough, thumb;
};

BarParts bar_parts(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    BarParts p{};
    p.up = {c.right - kBar, c.top, c.right, c.top + kBar};
    p.down = {c.right - kBar, c.bottom - kBar, c.right, c.bottom};
    p.trough = {c.right - kBar, p.up.bottom, c.right, p.down.top};
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, SB_VERT, &si);
    const int range = si.nMax - si.nMin + 1;
    const int trough = std::max<LONG>(0, p.trough.bottom - p.trough.top);
    if (si.nPage > 0 && range > static_cast<int>(si.nPage)) {
        const int len = std::max(8, trough * static_cast<int>(si.nPage) / range);
        const int span = std::max(1, range - static_cast<int>(si.nPage));
        const int top = (trough - len) * (si.nPos - si.nMin) / span;
        p.thumb = {p.trough.left, p.trough.top + top, p.trough.right, p.trough.top + top + len};
    }
    return p;
}

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    Edit &e = state(hwnd);
    RECT c;
    GetClientRect(hwnd, &c);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    // A read-only edit asks for its colours as a static does.
    HBRUSH bg =
        control_background(hwnd, dc, (style & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(dc, &c, bg);
    HGDIOBJ old = SelectObject(dc, control_font(e.font));
    SetBkMode(dc, TRANSPARENT);
    const RECT r = text_rect(hwnd);
    const int first = first_line(hwnd);
    int y = r.top;
    for (std::size_t i = static_cast<std::size_t>(std::max(0, first));
         i < e.lines.size() && y < r.bottom; ++i, y += e.line_height) {
        RECT line{r.left, y, r.right, std::min<LONG>(r.bottom, y + e.line_height)};
        DrawTextW(dc, e.lines[i].c_str(), static_cast<int>(e.lines[i].size()), &line,
                  DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    if (has_bar(hwnd)) {
        const BarParts p = bar_parts(hwnd);
        HBRUSH trough = CreateSolidBrush(RGB(232, 232, 232));
        RECT bar{p.up.left, c.top, c.right, c.bottom};
        FillRect(dc, &bar, trough);
        DeleteObject(trough);
        HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        FrameRect(dc, &p.up, black);
        FrameRect(dc, &p.down, black);
        // The arrows: small triangles.
        for (int k = 0; k < 4; ++k) {
            const int cx = (p.up.left + p.up.right) / 2;
            RECT a{cx - k, p.up.top + 4 + k, cx + k + 1, p.up.top + 5 + k};
            FillRect(dc, &a, black);
            RECT b{cx - k, p.down.bottom - 5 - k, cx + k + 1, p.down.bottom - 4 - k};
            FillRect(dc, &b, black);
        }
        if (p.thumb.bottom > p.thumb.top) {
            HBRUSH face = CreateSolidBrush(RGB(212, 208, 200));
            FillRect(dc, &p.thumb, face);
            DeleteObject(face);
            FrameRect(dc, &p.thumb, black);
        }
    }
    EndPaint(hwnd, &ps);
}

void on_vscroll(HWND hwnd, WORD code, int thumb) {
    const int first = first_line(hwnd);
    const int page = std::max(1, visible_lines(hwnd));
    switch (code) {
    case SB_LINEUP:
        scroll_to(hwnd, first - 1);
        break;
    case SB_LINEDOWN:
        scroll_to(hwnd, first + 1);
        break;
    case SB_PAGEUP:
        scroll_to(hwnd, first - page);
        break;
    case SB_PAGEDOWN:
        scroll_to(hwnd, first + page);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        scroll_to(hwnd, thumb);
        break;
    case SB_TOP:
        scroll_to(hwnd, 0);
        break;
    case SB_BOTTOM:
        scroll_to(hwnd, static_cast<int>(state(hwnd).lines.size()));
        break;
    default:
        break;
    }
}

} // namespace

LRESULT edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcW(hwnd, msg, wparam, lparam);
        layout(hwnd);
        InvalidateRect(hwnd, nullptr, FALSE);
        return r;
    }
    case WM_SETFONT:
        state(hwnd).font = reinterpret_cast<HFONT>(wparam);
        layout(hwnd);
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SIZE: {
        const int first = first_line(hwnd);
        layout(hwnd);
        scroll_to(hwnd, first);
        return 0;
    }
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_HASSETSEL;
    case WM_VSCROLL:
        on_vscroll(hwnd, LOWORD(wparam), static_cast<short>(HIWORD(wparam)));
        return 0;
    case WM_KEYDOWN:
        if (wparam == VK_UP)
            on_vscroll(hwnd, SB_LINEUP, 0);
        else if (wparam == VK_DOWN)
            on_vscroll(hwnd, SB_LINEDOWN, 0);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd);
        if (!has_bar(hwnd))
            return 0;
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        const BarParts parts = bar_parts(hwnd);
        if (PtInRect(&parts.up, p))
            on_vscroll(hwnd, SB_LINEUP, 0);
        else if (PtInRect(&parts.down, p))
            on_vscroll(hwnd, SB_LINEDOWN, 0);
        else if (PtInRect(&parts.trough, p) && parts.thumb.bottom > parts.thumb.top)
            on_vscroll(hwnd, p.y < parts.thumb.top ? SB_PAGEUP : SB_PAGEDOWN, 0);
        return 0;
    }
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(std::max<std::size_t>(1, state(hwnd).lines.size()));
    case EM_GETFIRSTVISIBLELINE:
        return first_line(hwnd);
    case EM_LINESCROLL:
        scroll_to(hwnd, first_line(hwnd) + static_cast<int>(lparam));
        return TRUE;
    case EM_SCROLL:
        on_vscroll(hwnd, static_cast<WORD>(wparam), 0);
        return TRUE;
    case EM_SETSEL: {
        // The caret goes to the start of the selection: the line that holds that character.
        Edit &e = state(hwnd);
        const auto target = static_cast<long long>(static_cast<int>(wparam));
        long long at = 0;
        e.caret_line = 0;
        for (std::size_t i = 0; i < e.lines.size(); ++i) {
            if (target <= at + static_cast<long long>(e.lines[i].size())) {
                e.caret_line = static_cast<int>(i);
                break;
            }
            at += static_cast<long long>(e.lines[i].size()) + 1;
            e.caret_line = static_cast<int>(i);
        }
        return 0;
    }
    case EM_SCROLLCARET: {
        const int first = first_line(hwnd);
        const int caret = state(hwnd).caret_line;
        const int page = visible_lines(hwnd);
        if (caret < first)
            scroll_to(hwnd, caret);
        else if (caret >= first + page)
            scroll_to(hwnd, caret - page + 1);
        return TRUE;
    }
    case WM_NCDESTROY: {
        std::lock_guard lock(g_scroll_lock);
        g_scroll.erase({hwnd, SB_VERT});
        g_scroll.erase({hwnd, SB_HORZ});
    }
        return control_default<Edit>(hwnd, msg, wparam, lparam, paint);
    default:
        return control_default<Edit>(hwnd, msg, wparam, lparam, paint);
    }
}

} // namespace gwe::detail
