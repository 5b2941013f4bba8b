// Tap-and-hold: the pen stays down for the hold time without moving beyond the tolerance.

#include "shell/aygshell.h"

#include "ce/clock.h"
#include "ce/kernel.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t> g_hold_ms{500};
std::atomic<int> g_tolerance{5};
constexpr UINT_PTR kTimer = 0x7E57;

bool within(POINT a, POINT b) {
    const int tol = g_tolerance;
    return std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol;
}

// Runs the thread's other messages until the hold is decided. True for a hold; false when a
// pen-up or a move beyond the tolerance came (left in the queue) or the loop was ended.
bool wait_for_hold(HWND client, POINT down_screen, std::uint64_t hold_ms) {
    const std::uint64_t due = ce::clock::now_ms() + hold_ms;
    SetTimer(client, kTimer, static_cast<UINT>(hold_ms), nullptr);
    bool held = false;
    for (;;) {
        MSG m;
        if (PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE)) {
            if (m.message == WM_MOUSEMOVE && within(m.pt, down_screen)) {
                PeekMessageW(&m, nullptr, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE);
                continue;
            }
            break; // it stays queued for the window
        }
        if (ce::clock::now_ms() >= due) {
            held = true;
            break;
        }
        if (!IsWindow(client))
            break;
        if (PeekMessageW(&m, nullptr, 1, WM_MOUSEFIRST - 1, PM_REMOVE) ||
            PeekMessageW(&m, nullptr, WM_MOUSELAST + 1, 0xFFFFFFFF, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                break;
            }
            if (m.message == WM_TIMER && m.hwnd == client && m.wParam == kTimer)
                continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
            continue;
        }
        WaitMessage();
    }
    if (IsWindow(client))
        KillTimer(client, kTimer);
    return held;
}

} // namespace

DWORD SHRecognizeGesture(SHRGINFO *info) {
    if (!info || info->cbSize < sizeof(SHRGINFO) || !IsWindow(info->hwndClient)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    POINT at = info->ptDown;
    ClientToScreen(info->hwndClient, &at);
    // A pen-down made as a hold (the right button) completes at once.
    if (!gwe::last_pen_down_was_hold()) {
        const std::uint64_t hold =
            (info->dwFlags & SHRG_LONGDELAY) ? 2 * g_hold_ms.load() : g_hold_ms.load();
        if (!wait_for_hold(info->hwndClient, at, hold))
            return 0;
    }
    if (info->dwFlags & SHRG_RETURNCMD)
        return GN_CONTEXTMENU;
    HWND to = (info->dwFlags & SHRG_NOTIFYPARENT) ? GetParent(info->hwndClient) : info->hwndClient;
    if (!to)
        to = info->hwndClient;
    NMRGINFO nm{};
    nm.hdr.hwndFrom = info->hwndClient;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(info->hwndClient));
    nm.hdr.code = GN_CONTEXTMENU;
    nm.ptAction = at;
    return static_cast<DWORD>(
        SendMessageW(to, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)));
}

void shell::set_gesture_timing(std::uint64_t hold_ms, int tolerance) {
    g_hold_ms = hold_ms;
    g_tolerance = tolerance;
}
