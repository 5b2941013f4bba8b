// What the standard controls share.

#include "controls.h"

#include "gwe/res.h"

#include <mutex>

namespace gwe::detail {

LRESULT button_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT static_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT edit_proc(HWND, UINT, WPARAM, LPARAM);

void register_controls() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.cbWndExtra = sizeof(LONG_PTR);
        wc.lpfnWndProc = button_proc;
        wc.lpszClassName = res::kButton;
        RegisterClassW(&wc);
        wc.lpfnWndProc = static_proc;
        wc.lpszClassName = res::kStatic;
        RegisterClassW(&wc);
        wc.lpfnWndProc = edit_proc;
        wc.lpszClassName = res::kEdit;
        RegisterClassW(&wc);
    });
}

Press::Result Press::on(HWND hwnd, UINT msg, LPARAM lparam) {
    RECT c;
    GetClientRect(hwnd, &c);
    const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetCapture(hwnd);
        tracking = true;
        inside = true;
        return Result::Changed;
    case WM_MOUSEMOVE: {
        if (!tracking)
            return Result::None;
        const bool now = PtInRect(&c, p) != FALSE;
        if (now == inside)
            return Result::None;
        inside = now;
        return Result::Changed;
    }
    case WM_LBUTTONUP: {
        if (!tracking)
            return Result::None;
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
    return given ? given : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

HBRUSH control_background(HWND hwnd, HDC dc, UINT ctlcolor) {
    HWND parent = GetParent(hwnd);
    HBRUSH b = nullptr;
    if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD))
        b = reinterpret_cast<HBRUSH>(SendMessageW(parent, ctlcolor, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(hwnd)));
    return b ? b : GetSysColorBrush(COLOR_WINDOW);
}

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
    BitBlt(dc, r.left + (r.right - r.left - bm.bmWidth) / 2,
           r.top + (r.bottom - r.top - bm.bmHeight) / 2, bm.bmWidth, bm.bmHeight, mem, 0, 0,
           SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

void draw_icon_centred(HDC dc, HICON icon, const RECT &r) {
    SIZE s{32, 32};
    res::icon_size(icon, &s);
    DrawIcon(dc, r.left + (r.right - r.left - s.cx) / 2, r.top + (r.bottom - r.top - s.cy) / 2,
             icon);
}

} // namespace gwe::detail
