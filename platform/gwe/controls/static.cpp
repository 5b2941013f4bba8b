// STATIC: text with the '&' prefix, icons and bitmaps; with SS_NOTIFY a tap notifies the parent.

#include "controls.h"

#include "gwe/res.h"

namespace gwe::detail {

namespace {

struct Static {
    // Follows a tap from pen down to pen up; static_proc feeds it mouse messages only when
    // SS_NOTIFY is set.
    Press press;
    HFONT font = nullptr;
    // The icon and the bitmap have separate slots, and replacing one does not destroy the old
    // handle: it goes back to the sender.
    HICON icon = nullptr;
    HBITMAP bitmap = nullptr;
};

Static &static_state(HWND hwnd) {
    return control_state<Static>(hwnd);
}

void static_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    Static &s = static_state(hwnd);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    const DWORD kind = style & SS_TYPEMASK;
    RECT c;
    GetClientRect(hwnd, &c);
    SetBkMode(dc, TRANSPARENT);
    HBRUSH bg = control_background(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &c, bg);
    if (kind == SS_ICON) {
        if (s.icon) {
            if (style & SS_CENTERIMAGE)
                draw_icon_centred(dc, s.icon, c);
            else
                DrawIcon(dc, 0, 0, s.icon);
        }
    } else if (kind == SS_BITMAP) {
        if (s.bitmap) {
            if (style & SS_CENTERIMAGE) {
                draw_bitmap_centred(dc, s.bitmap, c);
            } else {
                // A rectangle of the bitmap's own size at the origin leaves nothing to centre: a
                // 32 by 20 bitmap gets {0, 0, 32, 20} and lands in the top left corner.
                RECT at{0, 0, 0, 0};
                BITMAP bm{};
                GetObjectW(s.bitmap, sizeof bm, &bm);
                at.right = bm.bmWidth;
                at.bottom = bm.bmHeight;
                draw_bitmap_centred(dc, s.bitmap, at);
            }
        }
    } else {
        // The buffer counts the terminator, so at most 1023 characters are drawn.
        char16_t text[1024];
        const int n = GetWindowTextW(hwnd, text, 1024);
        HGDIOBJ old = SelectObject(dc, control_font(s.font));
        // This comes after control_background, so the grey replaces whatever text colour the DC
        // held by then.
        if (style & WS_DISABLED)
            SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        UINT fmt = kind == SS_CENTER           ? DT_CENTER | DT_WORDBREAK
                   : kind == SS_RIGHT          ? DT_RIGHT | DT_WORDBREAK
                   : kind == SS_LEFTNOWORDWRAP ? DT_LEFT | DT_SINGLELINE
                                               : DT_LEFT | DT_WORDBREAK;
        if (style & SS_NOPREFIX)
            fmt |= DT_NOPREFIX;
        // DrawTextW honours DT_VCENTER only together with DT_SINGLELINE, so word wrap has to go.
        if (style & SS_CENTERIMAGE)
            fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        DrawTextW(dc, text, n, &c, fmt);
        SelectObject(dc, old);
    }
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        // Without SS_NOTIFY the press tracker never sees the message and the parent gets no
        // STN_CLICKED.
        if (!(GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY))
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        if (static_state(hwnd).press.on(hwnd, msg, lparam) == Press::Result::Clicked)
            notify_parent(hwnd, STN_CLICKED);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETICON:
    case STM_SETIMAGE: {
        Static &s = static_state(hwnd);
        HANDLE old = nullptr;
        // STM_SETICON carries the handle in wparam; STM_SETIMAGE has the image type there and the
        // handle in lparam. A type other than IMAGE_ICON goes to the bitmap slot.
        if (msg == STM_SETICON || wparam == IMAGE_ICON) {
            old = s.icon;
            s.icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wparam : lparam);
        } else {
            old = s.bitmap;
            s.bitmap = reinterpret_cast<HBITMAP>(lparam);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        // The sender gets the previous handle, null the first time, and can free it.
        return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
        return reinterpret_cast<LRESULT>(static_state(hwnd).icon);
    case STM_GETIMAGE:
        return wparam == IMAGE_ICON ? reinterpret_cast<LRESULT>(static_state(hwnd).icon)
                                    : reinterpret_cast<LRESULT>(static_state(hwnd).bitmap);
    default:
        return control_default<Static>(hwnd, msg, wparam, lparam, static_paint);
    }
}

} // namespace gwe::detail
