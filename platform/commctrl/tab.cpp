// The tab control: a 22-px row of tabs in the bold font along its top, or its bottom with
// TCS_BOTTOM; the selected tab is white and joins the page, the others are in the button face
// colour. Tabs that do not fit scroll by two 13-px arrows at the row's end. A tap on another tab
// asks the parent (TCN_SELCHANGING; non-zero refuses) and then tells it (TCN_SELCHANGE); a tap on
// the selected tab does nothing.
#include "commctrl/commctrl.h"

#include "controls/controls.h"

#include <algorithm>
#include <string>
#include <vector>

namespace commctrl::detail {

namespace {

using gwe::detail::control_state;
using gwe::detail::fill_solid;

// Keeps a list of tabs and works out their geometry afresh whenever it is needed: row_rect gives
// the strip, widths measures the texts and tab_rects places them. Painting, hit testing and
// scrolling share tab_rects, so a tap finds what is drawn. A user's choice passes through choose,
// which talks to the parent, while TCM_SETCURSEL changes the selection without a notification.
constexpr int kTabRow = kTabRowHeight;
constexpr int kArrowW = 13;
constexpr int kPad = 6;

// image and param are the caller's values, stored on insertion or by TCM_SETITEMW and handed back
// by TCM_GETITEMW.
struct Tab {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
};

// sel and first are indices into tabs, so code that inserts or erases tabs has to adjust them.
// first matters only while overflows() is true; otherwise tab_rects starts from tab 0.
struct Tabs {
    HFONT font = nullptr;
    std::vector<Tab> tabs;
    int sel = -1;
    int first = 0; // the first tab shown when they do not fit
};

Tabs &tab_state(HWND hwnd) {
    return control_state<Tabs>(hwnd);
}

bool bottom(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & TCS_BOTTOM) != 0;
}

// Created on the first call and then shared by every tab control. widths measures with it and
// tab_paint draws with it, so the two must go on using the same font.
HFONT bold_font() {
    static HFONT f = [] {
        LOGFONTW lf{};
        // A negative height asks for characters 11 units high, not for a line cell of that height.
        lf.lfHeight = -11;
        lf.lfWeight = 700;
        return CreateFontIndirectW(&lf);
    }();
    return f;
}

// Limited to the client area, so a window lower than kTabRow gets a shorter row instead of one
// that reaches outside.
RECT row_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    if (bottom(hwnd))
        return RECT{c.left, std::max(c.top, c.bottom - kTabRow), c.right, c.bottom};
    return RECT{c.left, c.top, c.right, std::min(c.bottom, c.top + kTabRow)};
}

// One width for each tab, in the order of the tabs. It measures on a screen DC, so it also works
// outside painting. A text 30 px wide gives 42, with kPad on both sides.
std::vector<int> widths(HWND hwnd) {
    const Tabs &t = tab_state(hwnd);
    std::vector<int> out;
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bold_font());
    for (const Tab &tab : t.tabs) {
        SIZE s{};
        GetTextExtentPoint32W(dc, tab.text.c_str(), static_cast<int>(tab.text.size()), &s);
        out.push_back(static_cast<int>(s.cx) + 2 * kPad);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return out;
}

// Compares with the full row, since the arrows take up room only once this is true.
bool overflows(HWND hwnd) {
    const RECT row = row_rect(hwnd);
    int total = 0;
    for (int w : widths(hwnd))
        total += w;
    return total > row.right - row.left;
}

// Each tab's rectangle; empty for tabs scrolled off or hidden under the arrows.
std::vector<RECT> tab_rects(HWND hwnd) {
    const Tabs &t = tab_state(hwnd);
    const RECT row = row_rect(hwnd);
    const bool arrows = overflows(hwnd);
    // For a row from 0 to 100 and tabs of 60, 50 and 40 px, the total of 150 overflows and limit
    // is 74. With first at 0, tab 0 gets 0 to 60, and tab 1 would end at 110, so it stays empty
    // together with tab 2.
    const int limit = static_cast<int>(row.right) - (arrows ? 2 * kArrowW : 0);
    const std::vector<int> w = widths(hwnd);
    std::vector<RECT> out(t.tabs.size(), RECT{0, 0, 0, 0});
    int x = static_cast<int>(row.left);
    for (std::size_t i = static_cast<std::size_t>(arrows ? t.first : 0); i < t.tabs.size(); ++i) {
        // The test on x lets the first shown tab through even if it alone is too wide; it is then
        // cut at limit instead of leaving the row blank.
        if (x + w[i] > limit && x > row.left)
            break;
        out[i] = RECT{x, row.top, std::min(x + w[i], limit), row.bottom};
        x += w[i];
    }
    return out;
}

// which is 0 for the left arrow and 1 for the right one. A row that ends at 100 puts them at 74 to
// 87 and 87 to 100.
RECT tab_arrow_rect(HWND hwnd, int which) {
    const RECT row = row_rect(hwnd);
    const int left = static_cast<int>(row.right) - 2 * kArrowW + which * kArrowW;
    return RECT{left, row.top, left + kArrowW, row.bottom};
}

// The send is synchronous, so the parent may change or destroy the control before this returns.
// Without a parent the result is 0, which choose takes as consent.
LRESULT tab_notify(HWND hwnd, UINT code) {
    HWND parent = GetParent(hwnd);
    if (!parent)
        return 0;
    NMHDR nm{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), code};
    return SendMessageW(parent, WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// Scrolls just enough to show tab `index`.
void show_tab(HWND hwnd, int index) {
    Tabs &t = tab_state(hwnd);
    if (index < 0 || !overflows(hwnd))
        return;
    if (index < t.first) {
        t.first = index;
        return;
    }
    // Lays the tabs out again after each step and stops as soon as the wanted one has a rectangle.
    // At the latest that is when first reaches index, because the first shown tab is always
    // placed. index must be less than the number of tabs.
    while (t.first < index) {
        const auto r = tab_rects(hwnd);
        if (!IsRectEmpty(&r[static_cast<std::size_t>(index)]))
            break;
        ++t.first;
    }
}

void tab_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    const Tabs &t = tab_state(hwnd);
    RECT c;
    GetClientRect(hwnd, &c);
    const RECT row = row_rect(hwnd);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    fill_solid(dc, row, gwe::detail::kFace);
    // The line between the row and the page, broken by the selected tab.
    const int line_y = bottom(hwnd) ? static_cast<int>(row.top) : static_cast<int>(row.bottom) - 1;
    const RECT line{row.left, line_y, row.right, line_y + 1};
    FillRect(dc, &line, black);
    HGDIOBJ old = SelectObject(dc, bold_font());
    SetBkMode(dc, TRANSPARENT);
    const auto rects = tab_rects(hwnd);
    for (std::size_t i = 0; i < t.tabs.size(); ++i) {
        RECT r = rects[i];
        if (IsRectEmpty(&r))
            continue;
        const bool selected = static_cast<int>(i) == t.sel;
        if (selected) {
            RECT in = r;
            if (bottom(hwnd))
                in.bottom -= 1;
            else
                in.top += 1;
            fill_solid(dc, in, RGB(255, 255, 255));
        }
        // Sides and the far edge.
        RECT left{r.left, r.top, r.left + 1, r.bottom};
        RECT right{r.right - 1, r.top, r.right, r.bottom};
        RECT edge = bottom(hwnd) ? RECT{r.left, r.bottom - 1, r.right, r.bottom}
                                 : RECT{r.left, r.top, r.right, r.top + 1};
        FillRect(dc, &left, black);
        FillRect(dc, &right, black);
        FillRect(dc, &edge, black);
        if (selected) {
            // Painted after the sides and one pixel inside them, so the white gap in the line does
            // not cut the tab's own border.
            RECT join{r.left + 1, line_y, r.right - 1, line_y + 1};
            fill_solid(dc, join, RGB(255, 255, 255));
        }
        SetTextColor(dc, IsWindowEnabled(hwnd) ? RGB(0, 0, 0) : gwe::detail::kGreyText);
        DrawTextW(dc, t.tabs[i].text.c_str(), static_cast<int>(t.tabs[i].text.size()), &r,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    SelectObject(dc, old);
    if (overflows(hwnd)) {
        for (int which = 0; which < 2; ++which) {
            const RECT a = tab_arrow_rect(hwnd, which);
            fill_solid(dc, a, gwe::detail::kFace);
            FrameRect(dc, &a, black);
            const int cx = (a.left + a.right) / 2;
            const int cy = (a.top + a.bottom) / 2;
            for (int k = 0; k < 4; ++k) {
                // Four columns, 1, 3, 5 and 7 px high, form a triangle. For the left arrow they
                // run from cx - 2 to cx + 1, so the tip is on the left; the right arrow mirrors
                // this.
                const int x = which == 0 ? cx - 2 + k : cx + 1 - k;
                RECT m{x, cy - k, x + 1, cy + k + 1};
                FillRect(dc, &m, black);
            }
        }
    }
    // The page below (or above) the row: white, left to the parent's pages.
    RECT page = c;
    if (bottom(hwnd))
        page.bottom = row.top;
    else
        page.top = row.bottom;
    // Nothing is left for the page when the window is no higher than the row.
    if (!IsRectEmpty(&page))
        FillRect(dc, &page, gwe::detail::control_background(hwnd, dc, WM_CTLCOLORSTATIC));
    EndPaint(hwnd, &ps);
}

// A user's choice of a tab: asked, then told.
void choose(HWND hwnd, int index) {
    if (index == tab_state(hwnd).sel)
        return;
    // The handler may destroy the window, so this is checked before the state is touched again.
    // The state is also fetched anew below, not held across the send.
    if (tab_notify(hwnd, TCN_SELCHANGING) != 0 || !IsWindow(hwnd))
        return;
    tab_state(hwnd).sel = index;
    show_tab(hwnd, index);
    InvalidateRect(hwnd, nullptr, FALSE);
    // Sent last, so that a parent that asks with TCM_GETCURSEL already gets the new tab.
    tab_notify(hwnd, TCN_SELCHANGE);
}

// Tabs without a rectangle cannot be hit, as an empty rectangle contains no point. A tap past the
// last tab gives -1.
int tab_hit(HWND hwnd, POINT p) {
    const auto rects = tab_rects(hwnd);
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], p))
            return static_cast<int>(i);
    return -1;
}

} // namespace

LRESULT tab_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_GETDLGCODE:
        // Without this a dialog would use the arrow keys to move the focus, and WM_KEYDOWN below
        // would not get them.
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        Tabs &t = tab_state(hwnd);
        // The arrows are tried before the tabs, and a tap on one ends here even when there is
        // nothing left to scroll.
        if (overflows(hwnd)) {
            for (int which = 0; which < 2; ++which) {
                const RECT a = tab_arrow_rect(hwnd, which);
                if (!PtInRect(&a, p))
                    continue;
                const int n = static_cast<int>(t.tabs.size());
                // The right arrow works only while the last tab has no rectangle, so scrolling
                // ends once it shows. The test of first against n - 1 comes before back() and
                // ensures that the list is not empty there.
                if (which == 0 && t.first > 0)
                    --t.first;
                else if (which == 1 && t.first < n - 1 && IsRectEmpty(&tab_rects(hwnd).back()))
                    ++t.first;
                InvalidateRect(hwnd, nullptr, FALSE);
                return 0;
            }
        }
        const int i = tab_hit(hwnd, p);
        if (i >= 0)
            choose(hwnd, i);
        return 0;
    }
    case WM_KEYDOWN: {
        const int n = static_cast<int>(tab_state(hwnd).tabs.size());
        const int sel = tab_state(hwnd).sel;
        // The keys stop at either end instead of wrapping, and go through choose, so the parent
        // can refuse them as it can a tap.
        if (wparam == VK_LEFT && sel > 0)
            choose(hwnd, sel - 1);
        else if (wparam == VK_RIGHT && sel + 1 < n)
            choose(hwnd, sel + 1);
        return 0;
    }
    case WM_SIZE:
        // A narrower row may have pushed the selected tab out of sight.
        show_tab(hwnd, tab_state(hwnd).sel);
        return 0;
    case TCM_GETITEMCOUNT:
        return static_cast<LRESULT>(tab_state(hwnd).tabs.size());
    case TCM_INSERTITEMW: {
        const auto *item = reinterpret_cast<const TCITEMW *>(lparam);
        Tabs &t = tab_state(hwnd);
        if (!item)
            return -1;
        // wparam is unsigned, so an index past the end, or a -1 passed as one, appends the tab.
        const std::size_t at = std::min<std::size_t>(wparam, t.tabs.size());
        Tab tab;
        if ((item->mask & TCIF_TEXT) && item->pszText)
            tab.text = item->pszText;
        if (item->mask & TCIF_IMAGE)
            tab.image = item->iImage;
        if (item->mask & TCIF_PARAM)
            tab.param = item->lParam;
        t.tabs.insert(t.tabs.begin() + static_cast<std::ptrdiff_t>(at), tab);
        // The first tab is selected without a notification. Later insertions at or before the
        // selection move it along with its tab: with sel at 2, inserting at 1 makes it 3.
        if (t.sel < 0)
            t.sel = 0;
        else if (t.sel >= static_cast<int>(at))
            ++t.sel;
        InvalidateRect(hwnd, nullptr, FALSE);
        return static_cast<LRESULT>(at);
    }
    case TCM_SETITEMW:
    case TCM_GETITEMW: {
        auto *item = reinterpret_cast<TCITEMW *>(lparam);
        Tabs &t = tab_state(hwnd);
        if (!item || wparam >= t.tabs.size())
            return FALSE;
        Tab &tab = t.tabs[wparam];
        if (msg == TCM_SETITEMW) {
            if ((item->mask & TCIF_TEXT) && item->pszText)
                tab.text = item->pszText;
            if (item->mask & TCIF_IMAGE)
                tab.image = item->iImage;
            if (item->mask & TCIF_PARAM)
                tab.param = item->lParam;
            InvalidateRect(hwnd, nullptr, FALSE);
            return TRUE;
        }
        // cchTextMax counts the closing zero, so a buffer of 4 receives at most three characters.
        if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
            const std::size_t n = std::min<std::size_t>(
                tab.text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
            std::copy_n(tab.text.begin(), n, item->pszText);
            item->pszText[n] = u'\0';
        }
        if (item->mask & TCIF_IMAGE)
            item->iImage = tab.image;
        if (item->mask & TCIF_PARAM)
            item->lParam = tab.param;
        return TRUE;
    }
    case TCM_DELETEITEM: {
        Tabs &t = tab_state(hwnd);
        if (wparam >= t.tabs.size())
            return FALSE;
        t.tabs.erase(t.tabs.begin() + static_cast<std::ptrdiff_t>(wparam));
        // Deleting the selected tab falls back to tab 0, or to -1 when none is left, without
        // telling the parent. Deleting an earlier one shifts the index: with sel at 3, deleting 1
        // makes it 2.
        if (t.sel == static_cast<int>(wparam))
            t.sel = t.tabs.empty() ? -1 : 0;
        else if (t.sel > static_cast<int>(wparam))
            --t.sel;
        // Keeps first a valid index after the list has shrunk; the inner max covers the empty
        // list.
        t.first = std::clamp(t.first, 0, std::max(0, static_cast<int>(t.tabs.size()) - 1));
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    }
    case TCM_DELETEALLITEMS:
        tab_state(hwnd).tabs.clear();
        tab_state(hwnd).sel = -1;
        tab_state(hwnd).first = 0;
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
    case TCM_GETCURSEL:
        return tab_state(hwnd).sel;
    case TCM_SETCURSEL: {
        Tabs &t = tab_state(hwnd);
        const int old = t.sel;
        // An index out of range leaves the selection as it is.
        if (wparam >= t.tabs.size())
            return -1;
        t.sel = static_cast<int>(wparam);
        show_tab(hwnd, t.sel);
        InvalidateRect(hwnd, nullptr, FALSE);
        return old;
    }
    case TCM_GETITEMRECT: {
        const auto rects = tab_rects(hwnd);
        // A tab that is scrolled off still answers TRUE, with an empty rectangle.
        if (!lparam || wparam >= rects.size())
            return FALSE;
        *reinterpret_cast<RECT *>(lparam) = rects[wparam];
        return TRUE;
    }
    case TCM_HITTEST: {
        auto *info = reinterpret_cast<TCHITTESTINFO *>(lparam);
        if (!info)
            return -1;
        const int i = tab_hit(hwnd, info->pt);
        info->flags = i >= 0 ? TCHT_ONITEM : TCHT_NOWHERE;
        return i;
    }
    case TCM_ADJUSTRECT: {
        // FALSE: the page's rectangle within a window rectangle; TRUE: the reverse.
        auto *r = reinterpret_cast<RECT *>(lparam);
        if (!r)
            return 0;
        const int d = wparam ? kTabRow : -kTabRow;
        if (bottom(hwnd))
            r->bottom -= d;
        else
            r->top -= d;
        return 0;
    }
    default:
        return gwe::detail::control_default<Tabs>(hwnd, msg, wparam, lparam, tab_paint);
    }
}

} // namespace commctrl::detail
