// What the standard controls share.

#include "controls.h"

#include "gwe/dialog.h"
#include "gwe/res.h"
#include "wm.h"

#include <algorithm>
#include <mutex>

namespace gwe::detail {

// Declared here for register_system_classes, which takes their addresses; each signature has to
// match its definition in the control's own source, as edit_proc's does.
LRESULT button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT edit_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT listbox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT combobox_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT scrollbar_proc(HWND, UINT, WPARAM, LPARAM);

// Later calls do nothing, and a thread that calls during the first run waits until the classes are
// in. One WNDCLASSW serves for each add_class in turn, so a field set for one class carries over
// to the next until it is changed.
void register_system_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        // Room for the one pointer that control_state keeps at offset 0; the dialog class at the
        // end replaces it with its own size.
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpfnWndProc = button_proc;
        wc.lpszClassName = res::kButton;
        add_class(&wc);
        wc.lpfnWndProc = static_proc;
        wc.lpszClassName = res::kStatic;
        add_class(&wc);
        wc.lpfnWndProc = edit_proc;
        wc.lpszClassName = res::kEdit;
        add_class(&wc);
        wc.lpfnWndProc = listbox_proc;
        wc.lpszClassName = res::kListBox;
        wc.style = CS_DBLCLKS;
        add_class(&wc);
        wc.lpfnWndProc = combobox_proc;
        wc.lpszClassName = res::kComboBox;
        // Cleared again, since the list box's CS_DBLCLKS would otherwise carry over to the combo
        // box and the classes after it.
        wc.style = 0;
        add_class(&wc);
        wc.lpfnWndProc = scrollbar_proc;
        wc.lpszClassName = res::kScrollBar;
        add_class(&wc);
        wc.lpfnWndProc = DefDlgProcW;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.lpszClassName = u"Dialog";
        add_class(&wc);
    });
}

// A small state machine: a pen-down starts tracking, and a pen-up or the loss of the capture ends
// it. The caller repaints on Changed and acts on Clicked.
Press::Result Press::on(HWND hwnd, UINT msg, LPARAM lparam) {
    RECT c;
    GetClientRect(hwnd, &c);
    const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    switch (msg) {
    case WM_LBUTTONDOWN:
    // The second tap of a double click counts as a press too, so quick taps on a CS_DBLCLKS
    // control are not lost.
    case WM_LBUTTONDBLCLK:
        SetCapture(hwnd);
        tracking = true;
        inside = true;
        return Result::Changed;
    case WM_MOUSEMOVE: {
        if (!tracking)
            return Result::None;
        // PtInRect leaves out the right and bottom edges: in a client area 50 wide, x = 49 is
        // inside and x = 50 is not. Under the capture the point may also be negative.
        const bool now = PtInRect(&c, p) != FALSE;
        // Changed is reported just when the pen crosses the edge, so a move within the control
        // causes no repaint.
        if (now == inside)
            return Result::None;
        inside = now;
        return Result::Changed;
    }
    case WM_LBUTTONUP: {
        if (!tracking)
            return Result::None;
        // Cleared before ReleaseCapture, whose WM_CAPTURECHANGED may come back here: with tracking
        // off it gives None, not a second result for the same press.
        tracking = false;
        const bool hit = PtInRect(&c, p) != FALSE;
        inside = false;
        // The capture goes before the parent hears of it, so that a modal box it opens gets
        // the pen.
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return hit ? Result::Clicked : Result::Cancelled;
    }
    case WM_CAPTURECHANGED:
        // The capture has already gone to someone else, so there is nothing to release; the press
        // just ends without a click.
        if (!tracking)
            return Result::None;
        tracking = false;
        inside = false;
        return Result::Cancelled;
    default:
        return Result::None;
    }
}

HFONT control_font(HFONT given) {
    // The system font is a stock object and the given one belongs to whoever set it, so the caller
    // deletes neither.
    return given ? given : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// Call this before drawing text: the parent gets the DC itself and may set text colours in it
// while it answers. The brush stays the property of the parent or the system.
HBRUSH control_background(HWND hwnd, HDC dc, UINT ctlcolor) {
    HWND parent = GetParent(hwnd);
    HBRUSH b = nullptr;
    // GetParent returns the owner for a popup window, hence the WS_CHILD test as well.
    if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
        b = reinterpret_cast<HBRUSH>(SendMessageW(parent, ctlcolor, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(hwnd)));
    return b ? b : GetSysColorBrush(COLOR_WINDOW);
}

// The send is synchronous, so the parent's handler has run in full when this returns, and it may
// have changed the control or destroyed it. The id is cut to 16 bits to fit the low word.
void notify_parent(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (!parent || !(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
        return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                 reinterpret_cast<LPARAM>(hwnd));
}

void draw_bitmap_centred(HDC dc, HBITMAP bitmap, const RECT &r) {
    BITMAP bm{};
    if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm))
        return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // Half the spare space goes on each side: 40 px in a 100 px rectangle start at left + 30. A
    // bitmap larger than the rectangle starts before it (40 in 20 gives left - 10) and is not
    // clipped here.
    BitBlt(dc, r.left + (r.right - r.left - bm.bmWidth) / 2,
           r.top + (r.bottom - r.top - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight, mem, 0, 0,
           SRCCOPY);
    // The DC's first bitmap goes back in, so that the caller's bitmap is no longer selected when
    // the DC is deleted.
    SelectObject(mem, old);
    DeleteDC(mem);
}

void draw_icon_centred(HDC dc, HICON icon, const RECT &r) {
    // The size used if icon_size leaves s alone.
    SIZE s{32, 32};
    res::icon_size(icon, &s);
    DrawIcon(dc, r.left + (r.right - r.left - s.cx) / 2, r.top + (r.bottom - r.top - s.cy) / 2,
             icon);
}

} // namespace gwe::detail

namespace gwe::detail {

// The row is not limited here: SB_LINEUP at top 0 gives -1. An empty result keeps "do not move"
// apart from a request for row 0.
std::optional<int> scroll_request_row(WORD code, int top, int page, int thumb, int bottom) {
    switch (code) {
    case SB_LINEUP:
        return top - 1;
    case SB_LINEDOWN:
        return top + 1;
    case SB_PAGEUP:
        return top - page;
    case SB_PAGEDOWN:
        return top + page;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        return thumb;
    case SB_TOP:
        return 0;
    case SB_BOTTOM:
        return bottom;
    default:
        return std::nullopt;
    }
}

void fill_solid(HDC dc, const RECT &r, COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

namespace {

// A horizontal bar is handled as a vertical one with x and y swapped: its left arrow is the "up"
// arrow, SB_LINELEFT is SB_LINEUP.
RECT common_flip(const RECT &r, bool horz) {
    // Swapping is its own inverse: {0, 90, 100, 103} becomes {90, 0, 103, 100}, and a second call
    // gives the first rectangle back.
    return horz ? RECT{r.top, r.left, r.bottom, r.right} : r;
}
POINT common_flip(POINT p, bool horz) {
    return horz ? POINT{p.y, p.x} : p;
}
BarParts common_flip(const BarParts &p, bool horz) {
    return BarParts{common_flip(p.up, horz), common_flip(p.down, horz), common_flip(p.trough, horz),
                    common_flip(p.thumb, horz)};
}

// The parts of a vertical bar.
BarParts vertical_parts(const RECT &bar, const SCROLLINFO &si) {
    constexpr int kArrow = 13;
    BarParts p{};
    p.up = {bar.left, bar.top, bar.right, bar.top + kArrow};
    p.down = {bar.left, bar.bottom - kArrow, bar.right, bar.bottom};
    // In a bar shorter than its two arrows the trough becomes empty, not inverted: at a height of
    // 20 the arrows cover 0..13 and 7..20, and the trough is 13..13.
    p.trough = {bar.left, p.up.bottom, bar.right, std::max(p.up.bottom, p.down.top)};
    // Counted in long long, as nMax - nMin + 1 may exceed an int.
    const long long range = static_cast<long long>(si.nMax) - si.nMin + 1;
    const int trough = static_cast<int>(p.trough.bottom - p.trough.top);
    // Without a page, or when the page covers the range, the thumb stays an empty rectangle;
    // draw_bar and track_bar take that to mean there is none.
    if (si.nPage > 0 && range > static_cast<long long>(si.nPage)) {
        const int len = std::min(
            trough,
            std::max(8, static_cast<int>(trough * static_cast<long long>(si.nPage) / range)));
        const long long span = std::max<long long>(1, range - si.nPage);
        // Maps the position to pixels so that the last one touches the lower arrow. With a trough
        // of 100, range 0..49 and page 10, the thumb is 20 long and the span 40: nPos 10 gives top
        // 20, and nPos 40 gives top 80, which ends at 100.
        const int top =
            static_cast<int>((trough - len) * (static_cast<long long>(si.nPos) - si.nMin) / span);
        p.thumb = {p.trough.left, p.trough.top + top, p.trough.right, p.trough.top + top + len};
    }
    return p;
}

} // namespace

BarParts bar_parts(const RECT &bar, const SCROLLINFO &si, bool horz) {
    return common_flip(vertical_parts(common_flip(bar, horz), si), horz);
}

void draw_bar(HDC dc, const RECT &bar, const SCROLLINFO &si, bool horz) {
    // The parts stay in vertical coordinates, and the two lambdas swap each rectangle back as it
    // is drawn.
    const BarParts p = vertical_parts(common_flip(bar, horz), si);
    fill_solid(dc, bar, kTrough);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    auto frame = [&](const RECT &r) {
        const RECT f = common_flip(r, horz);
        FrameRect(dc, &f, black);
    };
    auto fill = [&](const RECT &r) {
        const RECT f = common_flip(r, horz);
        FillRect(dc, &f, black);
    };
    frame(p.up);
    frame(p.down);
    // Each arrow is a triangle of four rows, 1, 3, 5 and 7 px wide, growing away from its tip; the
    // lower one is the mirror image.
    for (int k = 0; k < 4; ++k) {
        const int cx = (p.up.left + p.up.right) / 2;
        fill(RECT{cx - k, p.up.top + 4 + k, cx + k + 1, p.up.top + 5 + k});
        fill(RECT{cx - k, p.down.bottom - 5 - k, cx + k + 1, p.down.bottom - 4 - k});
    }
    if (p.thumb.bottom > p.thumb.top) {
        fill_solid(dc, common_flip(p.thumb, horz), kFace);
        frame(p.thumb);
    }
}

void track_bar(HWND hwnd, const RECT &bar_rect, POINT p_in, bool horz,
               const std::function<SCROLLINFO()> &info,
               const std::function<void(WORD, int)> &scroll) {
    // The loop below swallows WM_TIMER with this id, so the tracked window must not use the same
    // id for a timer of its own.
    constexpr UINT_PTR kRepeatTimer = 0x7E51;
    // Everything below works on the bar as if it were vertical.
    const RECT bar = common_flip(bar_rect, horz);
    const POINT p = common_flip(p_in, horz);
    BarParts parts = vertical_parts(bar, info());
    enum class Part { None, Up, Down, PageUp, PageDown, Thumb } part = Part::None;
    if (PtInRect(&parts.up, p))
        part = Part::Up;
    else if (PtInRect(&parts.down, p))
        part = Part::Down;
    else if (PtInRect(&parts.thumb, p))
        part = Part::Thumb;
    else if (PtInRect(&parts.trough, p) && parts.thumb.bottom > parts.thumb.top)
        part = p.y < parts.thumb.top ? Part::PageUp : Part::PageDown;
    // A pen-down on the trough of a bar without a thumb ends here as well, since a page has no
    // direction then. No capture is taken and no SB_ENDSCROLL follows.
    if (part == Part::None)
        return;
    POINT pen = p;
    // Whether the part under the pen still asks for a repeat: an arrow while the pen is on it,
    // the trough while the thumb has not reached the pen.
    auto repeats = [&] {
        // Measured afresh each time, because the last step has usually moved the thumb.
        parts = vertical_parts(bar, info());
        switch (part) {
        case Part::Up:
            return PtInRect(&parts.up, pen) != FALSE;
        case Part::Down:
            return PtInRect(&parts.down, pen) != FALSE;
        case Part::PageUp:
            return PtInRect(&parts.trough, pen) && pen.y < parts.thumb.top;
        case Part::PageDown:
            return PtInRect(&parts.trough, pen) && pen.y >= parts.thumb.bottom;
        default:
            return false;
        }
    };
    auto step = [&] {
        switch (part) {
        case Part::Up:
            scroll(SB_LINEUP, 0);
            break;
        case Part::Down:
            scroll(SB_LINEDOWN, 0);
            break;
        case Part::PageUp:
            scroll(SB_PAGEUP, 0);
            break;
        case Part::PageDown:
            scroll(SB_PAGEDOWN, 0);
            break;
        default:
            break;
        }
    };
    const SCROLLINFO start = info();
    // The distance from the thumb's top to the pen, kept through the drag so that the thumb does
    // not jump: a pen at 30 on a thumb that starts at 25 gives 5. It is used for the thumb alone.
    const int grab = p.y - parts.thumb.top;
    int thumb_pos = start.nPos;
    auto thumb_at = [&](int y) {
        const SCROLLINFO si = info();
        const BarParts now = vertical_parts(bar, si);
        const int len = now.thumb.bottom - now.thumb.top;
        const int travel = std::max<int>(1, (now.trough.bottom - now.trough.top) - len);
        const int top = std::clamp<int>(y - grab - now.trough.top, 0, travel);
        const long long span =
            std::max<long long>(0, static_cast<long long>(si.nMax) - si.nMin + 1 - si.nPage);
        // The inverse of the mapping in vertical_parts, rounded to the nearest position. With a
        // span of 40 over 80 px of travel, top 11 gives (440 + 40) / 80 = 6.
        return si.nMin + static_cast<int>((span * top + travel / 2) / travel);
    };
    if (part == Part::Thumb)
        scroll(SB_THUMBTRACK, thumb_pos);
    else
        step();
    SetCapture(hwnd);
    if (part != Part::Thumb)
        SetTimer(hwnd, kRepeatTimer, 400, nullptr);
    bool up = false;
    // The nested loop ends at the pen-up, but also when a handler destroys the window or another
    // window takes the capture.
    gwe::run_modal([&] { return up || !IsWindow(hwnd) || GetCapture() != hwnd; },
                   [&](MSG &m) {
                       if (m.hwnd == hwnd && m.message == WM_TIMER && m.wParam == kRepeatTimer) {
                           if (repeats())
                               step();
                           // Setting the same id again replaces the first 400 ms wait with 100 ms.
                           // The timer runs on while the pen is off the part, so the repeat
                           // resumes when the pen comes back.
                           SetTimer(hwnd, kRepeatTimer, 100, nullptr);
                           return true;
                       }
                       if (m.message < WM_MOUSEFIRST || m.message > WM_MOUSELAST)
                           return false;
                       pen = POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
                       // lParam is relative to the window the message was meant for, so for
                       // another window the point is taken from the screen position.
                       if (m.hwnd != hwnd) {
                           pen = m.pt;
                           ScreenToClient(hwnd, &pen);
                       }
                       pen = common_flip(pen, horz);
                       if (m.message == WM_MOUSEMOVE && part == Part::Thumb) {
                           const int pos = thumb_at(pen.y);
                           // Small moves that round to the same position send nothing.
                           if (pos != thumb_pos) {
                               thumb_pos = pos;
                               scroll(SB_THUMBTRACK, thumb_pos);
                           }
                       } else if (m.message == WM_LBUTTONUP) {
                           up = true;
                       }
                       return true;
                   });
    // A scroll handler may have destroyed the window. Otherwise the timer goes first, then the
    // capture if it is still held here, and SB_ENDSCROLL comes after the final thumb position.
    if (IsWindow(hwnd)) {
        KillTimer(hwnd, kRepeatTimer);
        if (GetCapture() == hwnd)
            ReleaseCapture();
        if (part == Part::Thumb)
            scroll(SB_THUMBPOSITION, thumb_pos);
        scroll(SB_ENDSCROLL, 0);
    }
}

} // namespace gwe::detail

namespace gwe::detail {

// The bars lie outside the client area, so the pen-down's client coordinates run past its right or
// bottom edge. The corner where both bars would meet belongs to neither, and a hidden bar has no
// style bit and is not hit.
bool track_window_bar(HWND hwnd, LPARAM lparam) {
    const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    RECT c;
    GetClientRect(hwnd, &c);
    const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // The vertical bar runs down the client area's right, the horizontal one along its bottom.
    const RECT vbar{c.right, c.top, c.right + kScrollBarWidth, c.bottom};
    const RECT hbar{c.left, c.bottom, c.right, c.bottom + kScrollBarWidth};
    bool horz;
    if ((style & WS_VSCROLL) && PtInRect(&vbar, p))
        horz = false;
    else if ((style & WS_HSCROLL) && PtInRect(&hbar, p))
        horz = true;
    else
        return false;
    const int which = horz ? SB_HORZ : SB_VERT;
    const UINT msg = horz ? WM_HSCROLL : WM_VSCROLL;
    track_bar(
        hwnd, horz ? hbar : vbar, p, horz,
        [hwnd, which] {
            SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
            GetScrollInfo(hwnd, which, &si);
            return si;
        },
        [hwnd, msg](WORD code, int pos) {
            // The position travels in the high word, so the window receives its low 16 bits.
            SendMessageW(hwnd, msg, MAKEWPARAM(code, static_cast<WORD>(pos)), 0);
        });
    return true;
}

} // namespace gwe::detail
