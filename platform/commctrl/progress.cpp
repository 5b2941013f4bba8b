// The progress bar: a 1-px black frame, filled from the left in the highlight colour as far as
// the position lies in the range.
#include "commctrl/commctrl.h"

#include "controls/controls.h"

#include <algorithm>

namespace commctrl::detail {

namespace {

// Keeps a position within a range for each window and draws it as a bar. progress_window_proc
// turns the PBM_ messages into calls of set_range and set_pos, which keep low <= pos <= high and
// invalidate the window. progress_paint relies on that order when it turns the position into a
// width.
struct Progress {
    HFONT font = nullptr;
    int low = 0, high = 100, pos = 0, step = 10;
};

Progress &progress_state(HWND hwnd) {
    return gwe::detail::control_state<Progress>(hwnd);
}

int set_pos(HWND hwnd, int pos) {
    Progress &p = progress_state(hwnd);
    const int old = p.pos;
    // std::clamp needs a lower bound that is not above the upper one, hence the max. In 0 to 100,
    // a request for 120 stores 100.
    p.pos = std::clamp(pos, p.low, std::max(p.low, p.high));
    if (p.pos != old)
        InvalidateRect(hwnd, nullptr, FALSE);
    return old;
}

LRESULT set_range(HWND hwnd, int low, int high) {
    Progress &p = progress_state(hwnd);
    // Packed into two 16-bit halves, so wider bounds are cut here; PBM_GETRANGE reports them
    // whole.
    const LRESULT old = MAKELONG(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
    p.low = low;
    // An upper bound below the lower one collapses onto it: 50 and 20 become 50 and 50.
    p.high = std::max(low, high);
    p.pos = std::clamp(p.pos, p.low, p.high);
    InvalidateRect(hwnd, nullptr, FALSE);
    return old;
}

void progress_paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    const Progress &p = progress_state(hwnd);
    gwe::detail::fill_solid(dc, c, RGB(255, 255, 255));
    RECT in = c;
    InflateRect(&in, -2, -2);
    const int w = std::max<int>(0, in.right - in.left);
    // At least 1, so that an empty range does not divide by zero.
    const long long span = std::max(1, p.high - p.low);
    // Multiplied in 64 bits, as width times range can exceed an int. With w at 100, position 30 in
    // 0 to 120 fills 25 pixels.
    const int filled = static_cast<int>(w * static_cast<long long>(p.pos - p.low) / span);
    RECT bar{in.left, in.top, in.left + filled, in.bottom};
    if (filled > 0)
        gwe::detail::fill_solid(dc, bar, gwe::detail::kHighlight);
    FrameRect(dc, &c, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT progress_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case PBM_SETRANGE:
        // The casts to short keep the sign: a half of 0xFFF6 is -10.
        return set_range(hwnd, static_cast<short>(LOWORD(lparam)),
                         static_cast<short>(HIWORD(lparam)));
    case PBM_SETRANGE32:
        return set_range(hwnd, static_cast<int>(wparam), static_cast<int>(lparam));
    case PBM_GETRANGE: {
        const Progress &p = progress_state(hwnd);
        if (lparam)
            *reinterpret_cast<PBRANGE *>(lparam) = PBRANGE{p.low, p.high};
        return wparam ? p.low : p.high;
    }
    case PBM_SETPOS:
        return set_pos(hwnd, static_cast<int>(wparam));
    case PBM_GETPOS:
        return progress_state(hwnd).pos;
    case PBM_DELTAPOS:
        // A delta past either end stops there, while PBM_STEPIT wraps at the top.
        return set_pos(hwnd, progress_state(hwnd).pos + static_cast<int>(wparam));
    case PBM_SETSTEP: {
        const int old = progress_state(hwnd).step;
        progress_state(hwnd).step = static_cast<int>(wparam);
        return old;
    }
    case PBM_STEPIT: {
        // Stepping past the end starts again at the beginning.
        Progress &p = progress_state(hwnd);
        int to = p.pos + p.step;
        // In 0 to 100, a step of 10 from 95 gives 105 and wraps to 5; landing exactly on high
        // stays there.
        if (to > p.high)
            to = p.low + (to - p.high);
        return set_pos(hwnd, to);
    }
    default:
        return gwe::detail::control_default<Progress>(hwnd, msg, wparam, lparam, progress_paint);
    }
}

} // namespace commctrl::detail
