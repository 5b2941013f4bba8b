// The cursor: the handheld shows none but the wait cursor, a ring of dots in the middle of the
// screen, above every window.

#include "wm.h"

#include "gwe/cursor.h"
#include "gwe/gdi.h"
#include "gwe/res.h"

#include <atomic>
#include <mutex>

namespace {

constexpr int kRing = 32;
// The handle values equal the ids that LoadCursorW accepts. They serve only as marks to compare,
// with no cursor object behind them here.
const HCURSOR kWait = reinterpret_cast<HCURSOR>(static_cast<UINT_PTR>(0x7F02));
const HCURSOR kCursorArrow = reinterpret_cast<HCURSOR>(static_cast<UINT_PTR>(0x7F00));

std::atomic<HCURSOR> g_cursor{nullptr};
std::atomic<HWND> g_ring{nullptr};

LRESULT ring_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The paint code fills the whole ring itself, so erasing first would only add flicker.
    if (msg == WM_ERASEBKGND)
        return 1;
    if (msg != WM_PAINT)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT c{0, 0, kRing, kRing};
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &c, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Eight dots on a circle, darker towards the head.
    static const POINT dots[8] = {{16, 6},  {23, 9}, {26, 16}, {23, 23},
                                  {16, 26}, {9, 23}, {6, 16},  {9, 9}};
    for (int i = 0; i < 8; ++i) {
        // Red and green rise while blue falls: dot 0 is RGB(40, 40, 255) and dot 7 is RGB(215,
        // 215, 185).
        const int grey = 40 + i * 25;
        HBRUSH b = CreateSolidBrush(RGB(grey, grey, 255 - i * 10));
        HGDIOBJ old = SelectObject(dc, b);
        HGDIOBJ pen = SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, dots[i].x - 3, dots[i].y - 3, dots[i].x + 3, dots[i].y + 3);
        // Pen and brush are put back first, because a brush still selected into a DC must not be
        // deleted.
        SelectObject(dc, pen);
        SelectObject(dc, old);
        DeleteObject(b);
    }
    EndPaint(hwnd, &ps);
    return 0;
}

void show_ring(bool show) {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ring_proc;
        wc.lpszClassName = u"WaitRing";
        RegisterClassW(&wc);
    });
    HWND ring = g_ring;
    // IsWindow makes a repeated show or hide do nothing, and lets a new ring replace one that was
    // destroyed elsewhere.
    if (show && !IsWindow(ring)) {
        g_ring = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"WaitRing", u"",
                                 WS_POPUP | WS_VISIBLE, (kScreenWidth - kRing) / 2,
                                 (kScreenHeight - kRing) / 2, kRing, kRing, nullptr, nullptr,
                                 nullptr, nullptr);
        // Paints the ring before SetCursor returns, since a busy thread may not pump messages for
        // a while.
        UpdateWindow(g_ring);
    } else if (!show && IsWindow(ring)) {
        // Cleared before the window goes, so wait_cursor_shown answers false while DestroyWindow
        // is still running.
        g_ring = nullptr;
        DestroyWindow(ring);
    }
}

} // namespace

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
    const auto id = reinterpret_cast<UINT_PTR>(name);
    if (id == 0x7F02)
        return kWait;
    if (id == 0x7F00)
        return kCursorArrow;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    const HCURSOR old = g_cursor.exchange(cursor);
    // The ring changes only on a step into or out of the wait cursor. From the arrow to null both
    // sides are false, so nothing happens.
    if ((old == kWait) != (cursor == kWait))
        show_ring(cursor == kWait);
    return old;
}

HCURSOR GetCursor() {
    return g_cursor;
}

bool gwe::wait_cursor_shown() {
    return IsWindow(g_ring) != FALSE;
}
