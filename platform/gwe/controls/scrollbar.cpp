// SCROLLBAR, vertical with SBS_VERT, else horizontal: arrows at both ends, the trough and the
// thumb, tracked under the pen as every bar is. It tells its parent with WM_VSCROLL or
// WM_HSCROLL, lParam = the control, and leaves its position to the parent: SetScrollInfo(SB_CTL)
// or SBM_SETPOS moves the thumb.

#include "controls.h"

namespace gwe::detail {

namespace {

struct ScrollBar {
    HFONT font = nullptr;
};

bool horizontal(HWND hwnd) {
    return !(GetWindowLongW(hwnd, GWL_STYLE) & SBS_VERT);
}

SCROLLINFO info_of(HWND hwnd) {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, SB_CTL, &si);
    // A bar made by hand with a range and no page still shows its thumb.
    if (si.nPage == 0)
        si.nPage = 1;
    return si;
}

void scrollbar_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    draw_bar(dc, c, info_of(hwnd), horizontal(hwnd));
    EndPaint(hwnd, &ps);
}

void tell_parent(HWND hwnd, WORD code, int pos) {
    HWND parent = GetParent(hwnd);
    if (!parent)
        return;
    SendMessageW(parent, horizontal(hwnd) ? WM_HSCROLL : WM_VSCROLL,
                 MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(hwnd));
}

} // namespace

LRESULT scrollbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        RECT c;
        GetClientRect(hwnd, &c);
        track_bar(
            hwnd, c, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, horizontal(hwnd),
            [hwnd] { return info_of(hwnd); },
            [hwnd](WORD code, int pos) { tell_parent(hwnd, code, pos); });
        return 0;
    }
    case SBM_SETPOS: {
        SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, static_cast<int>(wparam), 0};
        const int old = info_of(hwnd).nPos;
        SetScrollInfo(hwnd, SB_CTL, &si, static_cast<BOOL>(lparam));
        return old;
    }
    case SBM_GETPOS:
        return info_of(hwnd).nPos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        SCROLLINFO si{sizeof si, SIF_RANGE, static_cast<int>(wparam), static_cast<int>(lparam), 0,
                      0,         0};
        SetScrollInfo(hwnd, SB_CTL, &si, msg == SBM_SETRANGEREDRAW);
        return info_of(hwnd).nPos;
    }
    case SBM_GETRANGE: {
        const SCROLLINFO si = info_of(hwnd);
        if (wparam)
            *reinterpret_cast<int *>(wparam) = si.nMin;
        if (lparam)
            *reinterpret_cast<int *>(lparam) = si.nMax;
        return 0;
    }
    case SBM_SETSCROLLINFO:
        return SetScrollInfo(hwnd, SB_CTL, reinterpret_cast<const SCROLLINFO *>(lparam),
                             static_cast<BOOL>(wparam));
    case SBM_GETSCROLLINFO:
        return GetScrollInfo(hwnd, SB_CTL, reinterpret_cast<SCROLLINFO *>(lparam));
    default:
        return control_default<ScrollBar>(hwnd, msg, wparam, lparam, scrollbar_paint);
    }
}

} // namespace gwe::detail
