// Timers on the platform clock. A timer lives in the queue of its window's thread (or of the
// thread that set it, for a timer without a window); the queue synthesises WM_TIMER when it is
// due and nothing else waits. The next firing is one period after the last one; a missed period
// is not caught up.

#include "wm.h"

#include "ce/clock.h"
#include "ce/kernel.h"

#include <algorithm>
#include <atomic>

using namespace gwe::detail;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
    DWORD tid = GetCurrentThreadId();
    if (hwnd) {
        if (!window_thread(hwnd, &tid))
            return 0;
    } else {
        my_queue();
    }
    const UINT period = std::max<UINT>(ms, 1);
    const std::uint64_t now = ce::clock::now_ms();
    {
        std::lock_guard lk(ce::detail::klock());
        auto q = queue_locked(tid, false);
        if (!q || q->dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
        if (!hwnd && it == q->timers.end()) {
            // A timer without a window gets an id of its own.
            static std::atomic<UINT_PTR> next{0x7F00};
            id = next++;
        }
        if (it == q->timers.end()) {
            q->timers.push_back(
                Timer{hwnd, id, period, now + period, reinterpret_cast<LPARAM>(proc)});
        } else {
            it->period = period;
            it->due = now + period;
            it->proc = reinterpret_cast<LPARAM>(proc);
        }
        wake_locked(*q);
    }
    notify_activity();
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    // A dying window still kills its timers (WM_DESTROY handlers do).
    DWORD tid = GetCurrentThreadId();
    if (hwnd && !(tid = with_window(hwnd, DWORD{0}, [](Window &w) { return w.tid; })))
        return FALSE;
    std::lock_guard lk(ce::detail::klock());
    auto q = queue_locked(tid, false);
    if (!q)
        return FALSE;
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q->timers.erase(it);
    return TRUE;
}
