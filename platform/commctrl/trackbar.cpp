// The trackbar: a 4-px channel with an 8 x 16 thumb. A drag of the thumb sends TB_THUMBTRACK as
// it moves and TB_THUMBPOSITION at the pen-up; a tap on the channel pages towards the pen; the
// arrows move a line, Page Up/Down a page, Home/End to the ends. Each user action ends with
// TB_ENDTRACK. Messages (TBM_SETPOS, TBM_SETRANGE) clamp and notify nobody.
#include "commctrl/commctrl.h"

#include "controls/controls.h"

#include <algorithm>

namespace commctrl::detail {

namespace {

using gwe::detail::control_state;
using gwe::detail::fill_solid;

constexpr int kThumbW = 8;
constexpr int kThumbH = 16;
constexpr UINT VK_PRIOR_ = 0x21;
constexpr UINT VK_NEXT_ = 0x22;
constexpr UINT VK_END_ = 0x23;
constexpr UINT VK_HOME_ = 0x24;

// State of one trackbar. The range messages and set_pos keep min <= pos <= max, and line and page
// stay at least 1. dragging is true from a press on the thumb until the pen goes up or the capture
// is lost.
struct Trackbar {
    HFONT font = nullptr;
    int min = 0, max = 100, pos = 0;
    int line = 1, page = 20;
    bool dragging = false;
    int grab = 0; // the pen's offset from the thumb's centre along the channel
};

Trackbar &trackbar_state(HWND hwnd) {
    return control_state<Trackbar>(hwnd);
}

bool vertical(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) != 0;
}

// The channel's ends along its axis (where the thumb's centre can go).
std::pair<int, int> trackbar_travel(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    const int len = vertical(hwnd) ? c.bottom : c.right;
    // Each end leaves half a thumb plus 2 pixels, so a bar 100 long gives 6 to 94. The max keeps
    // the second end at least one past the first in a tiny window, so pos_at never divides by
    // zero.
    return {kThumbW / 2 + 2, std::max(kThumbW / 2 + 3, len - kThumbW / 2 - 2)};
}

// Maps a position to the pixel of the thumb's centre: with travel 6 to 94 and range 0 to 100,
// position 50 gives 6 + 88 * 50 / 100 = 50. The product is taken in long long because a wide range
// would overflow int. An empty range puts the thumb at the start.
int centre_of(HWND hwnd, int pos) {
    const Trackbar &t = trackbar_state(hwnd);
    const auto [a, b] = trackbar_travel(hwnd);
    if (t.max <= t.min)
        return a;
    return a + static_cast<int>(static_cast<long long>(b - a) * (pos - t.min) / (t.max - t.min));
}

// The reverse of centre_of, rounded to the nearest position by adding half the travel: pixel 57
// gives (100 * 51 + 44) / 88 = 58. Pixels beyond the channel count as its ends, so a drag past the
// edge holds at min or max.
int pos_at(HWND hwnd, int along) {
    const Trackbar &t = trackbar_state(hwnd);
    const auto [a, b] = trackbar_travel(hwnd);
    const int x = std::clamp(along, a, b);
    const long long span = static_cast<long long>(t.max) - t.min;
    return t.min + static_cast<int>((span * (x - a) + (b - a) / 2) / std::max(1, b - a));
}

// The 8-pixel side lies along the channel and the 16-pixel side across it, so the two swap when
// vertical. In a horizontal bar 100 x 20 with the centre at 50 the thumb is 46, 2 to 54, 18.
RECT thumb_rect(HWND hwnd) {
    RECT c;
    GetClientRect(hwnd, &c);
    const int m = centre_of(hwnd, trackbar_state(hwnd).pos);
    if (vertical(hwnd)) {
        const int cx = c.right / 2;
        return RECT{cx - kThumbH / 2, m - kThumbW / 2, cx + kThumbH / 2, m + kThumbW / 2};
    }
    const int cy = c.bottom / 2;
    return RECT{m - kThumbW / 2, cy - kThumbH / 2, m + kThumbW / 2, cy + kThumbH / 2};
}

// Only 16 bits of the position fit beside the code, so 70000 arrives as 4464; TBM_GETPOS returns
// the full value. Codes sent without a position carry 0.
void trackbar_notify(HWND hwnd, WORD code, int pos = 0) {
    HWND parent = GetParent(hwnd);
    if (!parent)
        return;
    SendMessageW(parent, vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(hwnd));
}

// Returns true only when the clamped position differs from the old one, which lets a drag skip
// notifications while the pen moves within one position. It sends nothing itself, so TBM_SETPOS
// can use it too.
bool set_pos(HWND hwnd, int pos) {
    Trackbar &t = trackbar_state(hwnd);
    pos = std::clamp(pos, t.min, std::max(t.min, t.max));
    if (pos == t.pos)
        return false;
    t.pos = pos;
    InvalidateRect(hwnd, nullptr, FALSE);
    return true;
}

void trackbar_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    FillRect(dc, &c, gwe::detail::control_background(hwnd, dc, WM_CTLCOLORSTATIC));
    const auto [a, b] = trackbar_travel(hwnd);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The b + 1 takes in pixel b, as a RECT's right and bottom edges are exclusive.
    RECT channel = vertical(hwnd) ? RECT{c.right / 2 - 2, a, c.right / 2 + 2, b + 1}
                                  : RECT{a, c.bottom / 2 - 2, b + 1, c.bottom / 2 + 2};
    fill_solid(dc, channel, gwe::detail::kTrough);
    FrameRect(dc, &channel, black);
    const RECT thumb = thumb_rect(hwnd);
    fill_solid(dc, thumb,
               IsWindowEnabled(hwnd)
                   ? (trackbar_state(hwnd).dragging ? gwe::detail::kHighlight : gwe::detail::kFace)
                   : gwe::detail::kTrough);
    FrameRect(dc, &thumb, black);
    if (GetFocus() == hwnd) {
        RECT f = c;
        HBRUSH grey = CreateSolidBrush(gwe::detail::kGreyText);
        FrameRect(dc, &f, grey);
        // Created for this paint, so it must be deleted; the stock black brush must not be.
        DeleteObject(grey);
    }
    EndPaint(hwnd, &ps);
}

LRESULT trackbar_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_GETDLGCODE:
        // Without this a dialog would use the arrow keys to move the focus between controls.
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
    // The second of two quick taps can arrive as a double click; handled as a plain press, it
    // pages again.
    case WM_LBUTTONDBLCLK: {
        if (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP)
            SetFocus(hwnd);
        const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        const RECT thumb = thumb_rect(hwnd);
        const int along = vertical(hwnd) ? p.y : p.x;
        Trackbar &t = trackbar_state(hwnd);
        // Taken for a channel tap as well as a drag, because WM_LBUTTONUP sends TB_ENDTRACK only
        // while this window holds the capture.
        SetCapture(hwnd);
        if (PtInRect(&thumb, p)) {
            t.dragging = true;
            // Keeps the thumb from jumping to the pen: a press at 53 with the centre at 50 stores
            // 3, and moving to 60 then aims the centre at 57.
            t.grab = along - centre_of(hwnd, t.pos);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        // The channel pages towards the pen.
        const bool before = along < centre_of(hwnd, t.pos);
        // Moved before the notification, so a parent that asks for TBM_GETPOS gets the new
        // position. The code is sent even when the bar is already at its end.
        set_pos(hwnd, t.pos + (before ? -t.page : t.page));
        trackbar_notify(hwnd, before ? TB_PAGEUP : TB_PAGEDOWN);
        return 0;
    }
    case WM_MOUSEMOVE: {
        Trackbar &t = trackbar_state(hwnd);
        if (!t.dragging)
            return 0;
        const int along = vertical(hwnd) ? GET_Y_LPARAM(lparam) : GET_X_LPARAM(lparam);
        if (set_pos(hwnd, pos_at(hwnd, along - t.grab)))
            trackbar_notify(hwnd, TB_THUMBTRACK, t.pos);
        return 0;
    }
    case WM_LBUTTONUP: {
        Trackbar &t = trackbar_state(hwnd);
        // A pen-up whose press didn't start here, or whose capture was lost since, ends no action
        // and sends nothing.
        if (GetCapture() != hwnd)
            return 0;
        const bool was_dragging = t.dragging;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; the copy above
        // still tells whether TB_THUMBPOSITION is due.
        t.dragging = false;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (was_dragging)
            trackbar_notify(hwnd, TB_THUMBPOSITION, trackbar_state(hwnd).pos);
        trackbar_notify(hwnd, TB_ENDTRACK);
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Another window took the capture in mid-drag. The thumb stays where it was dragged and
        // the parent isn't told.
        if (trackbar_state(hwnd).dragging) {
            trackbar_state(hwnd).dragging = false;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_KEYDOWN: {
        Trackbar &t = trackbar_state(hwnd);
        WORD code;
        int to;
        switch (wparam) {
        case VK_LEFT:
        case VK_UP:
            code = TB_LINEUP;
            to = t.pos - t.line;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            code = TB_LINEDOWN;
            to = t.pos + t.line;
            break;
        case VK_PRIOR_:
            code = TB_PAGEUP;
            to = t.pos - t.page;
            break;
        case VK_NEXT_:
            code = TB_PAGEDOWN;
            to = t.pos + t.page;
            break;
        case VK_HOME_:
            code = TB_TOP;
            to = t.min;
            break;
        case VK_END_:
            code = TB_BOTTOM;
            to = t.max;
            break;
        default:
            // Leaves before code and to are used, as other keys set neither.
            return 0;
        }
        // to may lie outside the range, as with 90 + 20 on a range up to 100; set_pos clamps it.
        set_pos(hwnd, to);
        trackbar_notify(hwnd, code);
        return 0;
    }
    case WM_KEYUP:
        // A held key repeats WM_KEYDOWN but is released once, so a run of moves ends with a single
        // TB_ENDTRACK. These keys must match the ones WM_KEYDOWN handles.
        switch (wparam) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_PRIOR_:
        case VK_NEXT_:
        case VK_HOME_:
        case VK_END_:
            trackbar_notify(hwnd, TB_ENDTRACK);
            break;
        default:
            break;
        }
        return 0;
    case TBM_GETPOS:
        return trackbar_state(hwnd).pos;
    case TBM_GETRANGEMIN:
        return trackbar_state(hwnd).min;
    case TBM_GETRANGEMAX:
        return trackbar_state(hwnd).max;
    case TBM_SETPOS:
        set_pos(hwnd, static_cast<int>(lparam));
        return 0;
    case TBM_SETRANGE:
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX: {
        Trackbar &t = trackbar_state(hwnd);
        if (msg == TBM_SETRANGE) {
            // Each half is signed, so a low word of 0xFFF6 sets min to -10. The single-end
            // messages take a full int.
            t.min = static_cast<short>(LOWORD(lparam));
            t.max = static_cast<short>(HIWORD(lparam));
        } else if (msg == TBM_SETRANGEMIN) {
            t.min = static_cast<int>(lparam);
        } else {
            t.max = static_cast<int>(lparam);
        }
        // min wins over max: setting min to 150 with max at 100 raises max to 150, and the
        // position follows. std::clamp below relies on this order.
        if (t.max < t.min)
            t.max = t.min;
        t.pos = std::clamp(t.pos, t.min, t.max);
        // The new range applies either way; the sender's wparam only decides whether the thumb is
        // redrawn now.
        if (wparam)
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case TBM_SETPAGESIZE: {
        const int old = trackbar_state(hwnd).page;
        // At least 1, so a page step moves the thumb and never reverses its direction. The
        // previous size is the result.
        trackbar_state(hwnd).page = std::max(1, static_cast<int>(lparam));
        return old;
    }
    case TBM_GETPAGESIZE:
        return trackbar_state(hwnd).page;
    case TBM_SETLINESIZE: {
        const int old = trackbar_state(hwnd).line;
        trackbar_state(hwnd).line = std::max(1, static_cast<int>(lparam));
        return old;
    }
    case TBM_GETLINESIZE:
        return trackbar_state(hwnd).line;
    case TBM_SETTICFREQ:
        return 0;
    default:
        return gwe::detail::control_default<Trackbar>(hwnd, msg, wparam, lparam, trackbar_paint);
    }
}

} // namespace

// Gives the procedure a name that other source files can link to, as trackbar_proc is local to
// this one.
LRESULT trackbar_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return trackbar_proc(hwnd, msg, wparam, lparam);
}

} // namespace commctrl::detail
