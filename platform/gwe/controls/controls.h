// The standard controls of the window manager (BUTTON, STATIC) and what they share: the pen
// press that takes the capture, shows the pressed state while the pen stays inside and acts on a
// pen-up inside.
#pragma once

#include "gwe/dialog.h"
#include "gwe/gdi.h"

#include <functional>
#include <optional>

namespace gwe::detail {

struct Press {
    bool tracking = false;
    bool inside = false;

    enum class Result { None, Changed, Clicked, Cancelled };
    // Handles the pen messages of a control; any other message gives None.
    Result on(HWND hwnd, UINT msg, LPARAM lparam);
};

// The font a control draws with: the one it was given, or the system font.
HFONT control_font(HFONT given);
// Asks the parent for the control's background (WM_CTLCOLORxxx); white when it gives none.
HBRUSH control_background(HWND hwnd, HDC dc, UINT ctlcolor);
// Sends WM_COMMAND(id, code) to the parent.
void notify_parent(HWND hwnd, WORD code);
// Draws a bitmap centred in a rectangle.
void draw_bitmap_centred(HDC dc, HBITMAP bitmap, const RECT &r);
// Draws an icon centred in a rectangle.
void draw_icon_centred(HDC dc, HICON icon, const RECT &r);

// Colours of the controls.
inline constexpr COLORREF kHighlight = RGB(0, 51, 153);
inline constexpr COLORREF kFace = RGB(212, 208, 200);
inline constexpr COLORREF kTrough = RGB(232, 232, 232);
inline constexpr COLORREF kGreyText = RGB(128, 128, 128);

void fill_solid(HDC dc, const RECT &r, COLORREF colour);

// A scroll bar drawn in `bar` (client coordinates), vertical or horizontal, with the state `si`:
// arrows of 13 px at both ends, the trough between, a thumb of at least 8 px when the range
// exceeds the page. For a horizontal bar "up" is the left arrow.
struct BarParts {
    RECT up, down, trough, thumb;
};
BarParts bar_parts(const RECT &bar, const SCROLLINFO &si, bool horz);
void draw_bar(HDC dc, const RECT &bar, const SCROLLINFO &si, bool horz);
// Tracks the pen on such a bar from a pen-down at `p` until the pen-up, in the nested loop with
// the capture on `hwnd`: an arrow sends SB_LINEUP/DOWN (LEFT/RIGHT), the trough SB_PAGEUP/DOWN,
// both again after 400 ms and then every 100 ms while the pen stays on that part; the thumb
// sends SB_THUMBTRACK as it moves and SB_THUMBPOSITION at the pen-up. SB_ENDSCROLL ends every
// tracking. `info` reads the state as it is now; `scroll(code, thumb_pos)` acts.
void track_bar(HWND hwnd, const RECT &bar, POINT p, bool horz,
               const std::function<SCROLLINFO()> &info,
               const std::function<void(WORD, int)> &scroll);

// The first row a vertical scroll request asks for: a line or a page (`page` rows) up or down from
// `top`, the thumb's position, the first row (SB_TOP) or `bottom` (SB_BOTTOM); none for a code
// that moves nothing (SB_ENDSCROLL). The control clamps it to its rows.
std::optional<int> scroll_request_row(WORD code, int top, int page, int thumb, int bottom);

// Tracks a pen-down on one of the window's own scroll bars (WM_VSCROLL or WM_HSCROLL to the
// window, lParam NULL); false when the point is on neither.
bool track_window_bar(HWND hwnd, LPARAM lparam);

// The state record of a control (with a `font` member), kept behind its first extra word: made
// on first use, freed at WM_NCDESTROY. A window that is gone gets a throw-away record.
template <class T> T &control_state(HWND hwnd) {
    auto *s = reinterpret_cast<T *>(GetWindowLongPtrW(hwnd, 0));
    if (!s && !IsWindow(hwnd)) {
        static thread_local T gone;
        gone = T{};
        return gone;
    }
    if (!s) {
        s = new T;
        SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
    }
    return *s;
}

// What the standard controls do alike: font, text, enabling, erasing, painting and the end.
template <class T>
LRESULT control_default(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, void (*paint)(HWND)) {
    switch (msg) {
    case WM_SETFONT:
        control_state<T>(hwnd).font = reinterpret_cast<HFONT>(wparam);
        if (lparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(control_state<T>(hwnd).font);
    case WM_SETTEXT: {
        const LRESULT r = DefWindowProcW(hwnd, msg, wparam, lparam);
        InvalidateRect(hwnd, nullptr, FALSE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_NCDESTROY:
        delete reinterpret_cast<T *>(GetWindowLongPtrW(hwnd, 0));
        SetWindowLongPtrW(hwnd, 0, 0);
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

} // namespace gwe::detail
