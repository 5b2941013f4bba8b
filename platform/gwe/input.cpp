// Input: stylus and keys from the display or from tests, routed to windows; focus, activation,
// capture and hot keys.
//
// Raw input waits in one queue and is routed one event at a time: the next event is routed only
// when the thread that took the previous one comes back for more, so that what its handler did
// (taking the capture, moving the focus) decides where the next event goes.

#include "gwe/inject.h"
#include "wm.h"

#include "ipc_internal.h"

#include "ce/clock.h"
#include "ce/kernel.h"
#include "ce/library.h"
#include "host/log.h"
#include "kernel_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace gwe::detail {

namespace {

// A second press counts as a double tap up to and including 500 ms after the first and 4 pixels
// away on each axis: from x = 100, a tap at 104 still counts and one at 105 does not.
constexpr std::uint64_t kDoubleTapMs = 500;
constexpr int kDoubleTapSlop = 4;
constexpr std::uint64_t kRepeatDelayMs = 500;
constexpr std::uint64_t kRepeatPeriodMs = 100;
// Raw input beyond this waits nowhere: a thread that takes no input cannot make it grow for ever.
constexpr std::size_t kRawLimit = 10000;

// One event as injected, before a window is chosen. Down, Move and Up use x and y in screen
// coordinates, and hold matters only for Down; Key uses vk, down and repeat; Char uses only ch.
struct RawInput {
    enum class Kind { Down, Move, Up, Key, Char } kind;
    int x = 0, y = 0;
    bool hold = false;
    UINT vk = 0;
    bool down = false;
    bool repeat = false;
    char16_t ch = 0;
};

// The pair of hwnd and id identifies an entry. tid is stored at registration because hwnd may be
// null, and the message still needs a thread to go to.
struct HotKey {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    int id = 0;
    UINT mods = 0;
    UINT vk = 0;
};

// Wakes the repeat thread; its state is guarded by the kernel lock, so that the window manager
// can see when the thread sits in its wait.
struct RepeatSignal : ce::detail::Waitable {
    bool wake = false;
    bool ready(const ce::detail::ThreadRec *) const override { return wake; }
    // Clears the flag as the wait takes it, so that one wake does not make the next wait ready as
    // well. A wake set before the wait begins stays set until then.
    bool acquire(ce::detail::ThreadRec *) override {
        wake = false;
        return false;
    }
};

// Guarded by the window-manager lock.
struct InputState {
    std::deque<RawInput> raw;
    // Zero when routing may go on. push_input sets it and input_resume clears it; it is atomic
    // because input_resume reads it once before taking the lock.
    std::atomic<DWORD> outstanding{0}; // the thread whose input is being handled
    bool pen_down = false;
    bool swallow_press = false; // the rest of the current press goes nowhere
    HWND last_down = nullptr;
    std::uint64_t last_down_time = 0;
    POINT last_down_at{0, 0};
    // Keeps a third quick tap from pairing with the second: four quick taps give down, double,
    // down, double.
    bool last_was_double = false;
    std::vector<HotKey> hotkeys;
    // The key pressed last, or 0 for none; only this one repeats.
    UINT held_vk = 0;
    std::uint64_t next_repeat = 0;
    std::uint64_t armed_for = 0; // the repeat time the thread waits for
    bool repeat_started = false;
    // A vector because wait_any takes a list. wake_repeat_thread casts element 0 to RepeatSignal,
    // so that element must keep this type.
    std::vector<std::shared_ptr<ce::detail::Waitable>> repeat_wait{
        std::make_shared<RepeatSignal>()};
    bool overflow_logged = false;
};

// Allocated once and never freed, so the repeat thread, whose loop has no exit, cannot outlive it
// during static destruction.
InputState &input() {
    static InputState *s = new InputState;
    return *s;
}

bool app_button(UINT vk) {
    return vk >= VK_APP1 && vk <= VK_APP4;
}

// Hands a routed message to the target's thread and marks that thread as outstanding, which holds
// route_locked back until input_resume clears the mark. The kernel lock is taken here while the
// window-manager lock is already held; keep that order everywhere.
void push_input(Window *target, InputMsg im) {
    InputState &in = input();
    {
        std::lock_guard lk(ce::detail::klock());
        auto q = queue_locked(target->tid, false);
        // Returning before outstanding is set drops the event and lets route_locked go on with the
        // next one. Marking a thread without a live queue would leave routing waiting for it.
        if (!q || q->dead)
            return;
        // Pen moves are coalesced.
        if (im.msg.message == WM_MOUSEMOVE && !q->input.empty() &&
            q->input.back().msg.message == WM_MOUSEMOVE && q->input.back().msg.hwnd == im.msg.hwnd)
            q->input.back() = im;
        else
            q->input.push_back(im);
        wake_locked(*q);
    }
    in.outstanding = target->tid;
}

// The thread that keys and captured pens go to.
DWORD foreground_tid_locked() {
    Wm &m = wm();
    Window *f = window_locked(m.foreground);
    return f ? f->tid : 0;
}

// Turns one pen event into at most one mouse message. The pen state and the swallowing come first,
// so they stay right even when no window is hit; then the target is chosen by capture or by
// position, and last the message is built.
void route_pen_locked(const RawInput &ev) {
    Wm &m = wm();
    InputState &in = input();
    const bool down = ev.kind == RawInput::Kind::Down;
    // A pen that is not touching produces no messages, so a move counts only between Down and Up.
    if (ev.kind == RawInput::Kind::Move && !in.pen_down)
        return;
    if (down)
        in.pen_down = true;
    else if (ev.kind == RawInput::Kind::Up)
        in.pen_down = false;
    // While a press is swallowed its moves are dropped, and its Up is dropped too but ends the
    // swallowing. A new Down also ends it and is then routed as usual.
    if (in.swallow_press) {
        if (!down) {
            in.swallow_press = ev.kind != RawInput::Kind::Up;
            return;
        }
        in.swallow_press = false;
    }

    Window *hit = hit_test_locked(ev.x, ev.y);
    HWND capture = nullptr;
    // The capture of the foreground thread wins wherever the pen is. Only when that names no live
    // window does the capture of the thread under the pen count.
    if (DWORD fg = foreground_tid_locked())
        capture = m.threads[fg].capture;
    if (!window_locked(capture) && hit)
        capture = m.threads[hit->tid].capture;
    // A live capture window takes the event without the disabled checks below, and even when the
    // point lies outside it.
    Window *target = window_locked(capture);
    if (!target) {
        target = hit;
        if (!target)
            return;
        // A disabled child passes the point to its parent.
        while (target->child() && (target->style & WS_DISABLED))
            target = target->parent;
        if (target->style & WS_DISABLED) {
            // A disabled top-level window: its enabled pop-up comes forward, with a beep.
            if (!down)
                return;
            // tops runs from front to back, so the frontmost enabled pop-up is chosen. Activation
            // has to run on the pop-up's own thread, and the lambda carries the handle rather than
            // the Window pointer because the window may be gone by then.
            for (Window *t : m.tops)
                if (t->owner == target && t->visible_bit() && !(t->style & WS_DISABLED)) {
                    const HWND popup = t->hwnd;
                    run_on_thread(t->tid, [popup] {
                        activate_window(popup, WA_ACTIVE);
                        MessageBeep(MB_OK);
                    });
                    break;
                }
            return;
        }
    }
    InputMsg im;
    const RECT c = client_on_screen(target);
    const int cx = ev.x - c.left, cy = ev.y - c.top;
    UINT msg = ev.kind == RawInput::Kind::Up ? WM_LBUTTONUP : WM_MOUSEMOVE;
    const std::uint64_t now = ce::clock::now_ms();
    // Only a Down can be a double tap or ask for activation. Its window, time and place are
    // recorded even when it was a double tap, since the next press is measured from it.
    if (down) {
        msg = WM_LBUTTONDOWN;
        // With CS_DBLCLKS, taps on one spot at 0, 300 and 600 ms give WM_LBUTTONDOWN,
        // WM_LBUTTONDBLCLK and WM_LBUTTONDOWN: the third is refused by last_was_double although
        // only 300 ms have passed.
        if ((target->cls->wc.style & CS_DBLCLKS) && in.last_down == target->hwnd &&
            !in.last_was_double && now - in.last_down_time <= kDoubleTapMs &&
            std::abs(ev.x - in.last_down_at.x) <= kDoubleTapSlop &&
            std::abs(ev.y - in.last_down_at.y) <= kDoubleTapSlop) {
            msg = WM_LBUTTONDBLCLK;
            in.last_was_double = true;
        } else {
            in.last_was_double = false;
        }
        in.last_down = target->hwnd;
        in.last_down_time = now;
        in.last_down_at = POINT{ev.x, ev.y};
        Window *top = top_of(target);
        // Only notes that activation is due; input_taken carries it out when the target's thread
        // takes the message. Both the thread's active window and the global foreground are
        // compared, because a window can be active in its thread while another thread is in front.
        im.activate = !(top->ex_style & WS_EX_NOACTIVATE) &&
                      (m.threads[top->tid].active != top->hwnd || m.foreground != top->hwnd);
        im.hold = ev.hold;
    }
    // The client coordinates pass through a signed 16-bit value because a capturing window can get
    // points left of or above its client area: cx = -5 is packed as 0xFFFB, which reads back as -5
    // when taken as signed.
    im.msg = MSG{target->hwnd,
                 msg,
                 MK_LBUTTON,
                 MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(cx)),
                            static_cast<WORD>(static_cast<std::int16_t>(cy))),
                 static_cast<DWORD>(now),
                 POINT{ev.x, ev.y}};
    push_input(target, im);
}

// Hot keys are tried before any window, for Key events only; characters go straight to the focus.
// What remains goes to the foreground thread's focus window, or to its active window when there is
// no live focus.
void route_key_locked(const RawInput &ev) {
    Wm &m = wm();
    InputState &in = input();
    const DWORD now = static_cast<DWORD>(ce::clock::now_ms());
    if (ev.kind == RawInput::Kind::Key) {
        // No modifier keys are tracked: an application button counts as pressed with MOD_WIN and
        // any other key with no modifier. A hot key on VK_APP1 therefore matches only if it was
        // registered with MOD_WIN.
        const UINT mods = app_button(ev.vk) ? MOD_WIN : 0;
        for (const HotKey &h : in.hotkeys) {
            // MOD_KEYUP asks for a message on release and is no part of the combination, so it is
            // masked out before comparing.
            if (h.vk != ev.vk || (h.mods & ~MOD_KEYUP) != mods)
                continue;
            // The release is consumed even when nobody asked for it; otherwise the focus window
            // would get a WM_KEYUP without the WM_KEYDOWN that the hot key took.
            if (!ev.down && !(h.mods & MOD_KEYUP))
                return;
            const UINT sent_mods = ev.down ? mods : mods | MOD_KEYUP;
            // Posted as an ordinary message, not through push_input, so outstanding stays as it is
            // and routing goes on without waiting for the handler. A release carries MOD_KEYUP in
            // the low word of lParam, beside the key in the high word.
            const MSG msg{
                h.hwnd, WM_HOTKEY, static_cast<WPARAM>(h.id), MAKELPARAM(sent_mods, ev.vk),
                now,    {0, 0}};
            if (!post_locked_queue(h.tid, msg))
                host::log("gwe: a hot key message was lost");
            return;
        }
        // Application buttons never reach a window as key messages. Repeats are not logged, so
        // holding the button leaves one line.
        if (app_button(ev.vk)) {
            if (ev.down && !ev.repeat) {
                char line[96];
                std::snprintf(line, sizeof line,
                              "gwe: application button 0x%X has no hot key; dropped", ev.vk);
                host::log(line);
            }
            return;
        }
    }
    const DWORD fg = foreground_tid_locked();
    if (!fg)
        return;
    const ThreadUi &ui = m.threads[fg];
    Window *target = window_locked(ui.focus);
    if (!target)
        target = window_locked(ui.active);
    if (!target)
        return;
    InputMsg im;
    // The low word of lParam is a repeat count of 1. Bit 30 says that the key was down before and
    // bit 31 that it is being released: a first press gives 1, a repeat 0x40000001 and a release
    // 0xC0000001.
    if (ev.kind == RawInput::Kind::Char)
        im.msg = MSG{target->hwnd, WM_CHAR, ev.ch, 1, now, {0, 0}};
    else
        im.msg = MSG{
            target->hwnd, ev.down ? WM_KEYDOWN : WM_KEYUP,
            ev.vk,        ev.down ? (ev.repeat ? 0x40000001 : 1) : static_cast<LPARAM>(0xC0000001u),
            now,          {0, 0}};
    push_input(target, im);
}

// Routes raw input while no thread is handling the last event.
void route_locked() {
    InputState &in = input();
    // An event that was dropped or became a hot key leaves outstanding at 0, so the loop takes the
    // next one at once. The first event that reaches a thread's queue ends it.
    while (in.outstanding == 0 && !in.raw.empty()) {
        const RawInput ev = in.raw.front();
        in.raw.pop_front();
        if (ev.kind == RawInput::Kind::Key || ev.kind == RawInput::Kind::Char)
            route_key_locked(ev);
        else
            route_pen_locked(ev);
    }
}

DWORD WINAPI_repeat_thread(LPVOID);

// Called on each key press but creates the thread only on the first, so a process that gets no
// keys has no repeat thread.
void start_repeat_thread_locked() {
    InputState &in = input();
    if (in.repeat_started)
        return;
    in.repeat_started = true;
    HANDLE t = CreateThread(nullptr, 0, WINAPI_repeat_thread, nullptr, 0, nullptr);
    // Closing the handle does not end the thread; nothing here waits for it or stops it.
    if (t)
        CloseHandle(t);
}

// Makes the repeat thread read held_vk and next_repeat again; with no key held it waits without a
// time limit and would not notice a new press. Takes the kernel lock inside the window-manager
// lock, as push_input does.
void wake_repeat_thread() {
    InputState &in = input();
    std::lock_guard lk(ce::detail::klock());
    auto *s = static_cast<RepeatSignal *>(in.repeat_wait[0].get());
    s->wake = true;
    ce::detail::wake_ready(s);
}

// The way in for all injected events: updates the held key, queues the event, routes it if no
// thread is busy, then wakes the repeat thread. It runs on the injecting thread and does not wait
// for a handler.
void input_inject(RawInput ev) {
    InputState &in = input();
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        if (ev.kind == RawInput::Kind::Key && !ev.repeat) {
            // The latest press takes over the repeat. With A down, B down, A up, B goes on
            // repeating, because the release of A no longer matches held_vk.
            if (ev.down) {
                in.held_vk = ev.vk;
                in.next_repeat = ce::clock::now_ms() + kRepeatDelayMs;
                start_repeat_thread_locked();
            } else if (ev.vk == in.held_vk) {
                in.held_vk = 0;
            }
        }
        // Only the last entry is compared, so a move never passes a Down or an Up. This comes
        // before the limit check because replacing an entry does not lengthen the queue.
        if (ev.kind == RawInput::Kind::Move && !in.raw.empty() &&
            in.raw.back().kind == RawInput::Kind::Move) {
            in.raw.back() = ev;
        } else if (in.raw.size() >= kRawLimit) {
            // Logged once for each stretch of overflow, not for every dropped event.
            if (!in.overflow_logged)
                host::log("gwe: input is not being taken; further input is dropped");
            in.overflow_logged = true;
        } else {
            in.raw.push_back(ev);
            // The log is armed again only once the queue is below 5000 entries, so a queue
            // hovering around the limit of 10000 does not log over and over.
            if (in.raw.size() < kRawLimit / 2)
                in.overflow_logged = false;
        }
        route_locked();
        if (in.repeat_started)
            wake_repeat_thread();
    }
    notify_activity();
}

// Repeats the held key on the clock: after 500 ms, then every 100 ms.
DWORD WINAPI_repeat_thread(LPVOID) {
    InputState &in = input();
    // Each round computes the timeout under the lock, waits without it, then checks everything
    // again under the lock, because the key may have been released or replaced during the wait.
    for (;;) {
        DWORD timeout = INFINITE;
        {
            std::lock_guard lk(wm().lock);
            // Marks the thread as not armed until a new repeat time is chosen, so
            // input_idle_locked does not rely on the previous round.
            in.armed_for = 0;
            if (in.held_vk) {
                const std::uint64_t now = ce::clock::now_ms();
                // With next_repeat at 1500 and the clock at 1200 the wait is 300 ms. A repeat
                // already due gives 0 and skips the wait.
                timeout = in.next_repeat > now ? static_cast<DWORD>(in.next_repeat - now) : 0;
                in.armed_for = in.next_repeat;
            }
        }
        if (timeout != 0)
            ce::detail::wait_any(in.repeat_wait, timeout);
        bool repeated = false;
        {
            std::lock_guard lk(wm().lock);
            const std::uint64_t now = ce::clock::now_ms();
            // False after an early wake by the signal; the loop then only works out a new timeout.
            if (in.held_vk && now >= in.next_repeat) {
                RawInput ev{RawInput::Kind::Key};
                ev.vk = in.held_vk;
                ev.down = true;
                ev.repeat = true;
                in.raw.push_back(ev);
                // Counted from now and not from the time that was due, so a late thread sends one
                // repeat and no burst: due at 1500 but run at 1750, the next comes at 1850.
                in.next_repeat = now + kRepeatPeriodMs;
                route_locked();
                repeated = true;
            }
        }
        if (repeated)
            notify_activity();
    }
}

BOOL input_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL unregister_func1(UINT, UINT) {
    return TRUE;
}

// "coredll.dll"!"UnregisterFunc1" frees a key that the shell holds so that it can be registered
// as a hot key; no key is held here, so it only answers TRUE.
const bool g_registered = [] {
    // Runs once, as the initializer of g_registered, during static initialization.
    ce::register_library_entry(u"coredll.dll", "UnregisterFunc1", 0,
                               reinterpret_cast<FARPROC>(&unregister_func1));
    return true;
}();

} // namespace

// Tells whether no raw input waits and, with a key held, whether the repeat thread is ready for
// the clock to move. The caller holds the window-manager lock; the kernel lock is taken only for
// the second question.
bool input_idle_locked() {
    InputState &in = input();
    (void)g_registered;
    if (!in.raw.empty())
        return false;
    if (in.held_vk == 0)
        return true;
    // A held key: the repeat thread must wait for the next repeat, so that the clock reaches it.
    std::lock_guard lk(ce::detail::klock());
    // Both halves are needed: armed_for is set before the thread enters its wait, so only a
    // non-empty waiters list shows that it has got there.
    return in.armed_for == in.next_repeat && !in.repeat_wait[0]->waiters.empty();
}

// Called for a thread that is ready for more input; it ends that thread's turn and routes what has
// piled up.
void input_resume(DWORD tid) {
    InputState &in = input();
    // A cheap test without the lock for threads that are not the outstanding one. It is repeated
    // under the lock because the value may change in between.
    if (in.outstanding != tid)
        return;
    bool routed = false;
    {
        std::lock_guard lk(wm().lock);
        if (in.outstanding != tid)
            return;
        {
            std::lock_guard kl(ce::detail::klock());
            auto q = queue_locked(tid, false);
            // Input still in the queue means the turn is not over. A missing or dead queue counts
            // as finished, so a thread that has ended does not block routing for the others.
            if (q && !q->dead && !q->input.empty())
                return; // it has not taken it yet
        }
        // Must be cleared before route_locked, which does nothing while it is set. The raw queue
        // is looked at first because routing may empty it.
        in.outstanding = 0;
        routed = !in.raw.empty();
        route_locked();
    }
    if (routed)
        notify_activity();
}

// Removes a window's handle from the focus, capture and active slots of all threads, from the
// foreground and from the hot keys.
void input_forget_locked(Window *w) {
    Wm &m = wm();
    for (auto &[tid, ui] : m.threads)
        for (HWND *h : {&ui.focus, &ui.capture, &ui.active})
            if (*h == w->hwnd)
                *h = nullptr;
    if (m.foreground == w->hwnd)
        m.foreground = nullptr;
    auto &hk = input().hotkeys;
    // An entry left behind would keep its key taken, and RegisterHotKey would refuse it to other
    // windows.
    hk.erase(
        std::remove_if(hk.begin(), hk.end(), [&](const HotKey &h) { return h.hwnd == w->hwnd; }),
        hk.end());
}

void swallow_rest_of_press() {
    std::lock_guard lk(wm().lock);
    // With the pen up there is no press left to swallow.
    if (input().pen_down)
        input().swallow_press = true;
}

// Reflects the events routed so far: an Up still waiting in the raw queue does not show yet.
bool pen_down_now() {
    std::lock_guard lk(wm().lock);
    return input().pen_down;
}

// Carries out the activation that route_pen_locked asked for. It has to run on the window's own
// thread, since activate_window ignores windows of other threads.
void input_taken(const InputMsg &m) {
    if (!m.activate)
        return;
    HWND top = m.msg.hwnd;
    {
        std::lock_guard lk(wm().lock);
        Window *w = window_locked(m.msg.hwnd);
        // The window may have been destroyed between routing and taking.
        if (!w)
            return;
        top = top_of(w)->hwnd;
    }
    activate_window(top, WA_CLICKACTIVE);
}

// Makes a top-level window of the calling thread active and foreground; for a child, a dying
// window or another thread's window it silently does nothing. State and stacking order change
// under the lock and the messages go out after it is released, because their handlers may call
// back into these functions.
void activate_window(HWND hwnd, WORD how) {
    Wm &m = wm();
    const DWORD me = GetCurrentThreadId();
    HWND old = nullptr, old_fg = nullptr;
    DWORD old_fg_tid = 0;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w || w->child() || w->tid != me || w->destroying)
            return;
        ThreadUi &ui = m.threads[me];
        // old is this thread's active window and old_fg the foreground of all threads; they differ
        // when another thread was in front.
        old = ui.active;
        old_fg = m.foreground;
        if (Window *f = window_locked(old_fg))
            old_fg_tid = f->tid;
        ui.active = hwnd;
        m.foreground = hwnd;
        // Activation brings the window (with its owned windows) to the top.
        const RECT r = w->rect;
        auto &tops = m.tops;
        // The copy shows later whether the order really changed, so activating the front window
        // again repaints nothing.
        const auto before = tops;
        tops.erase(std::remove(tops.begin(), tops.end(), w), tops.end());
        std::size_t at = 0;
        // An ordinary window goes below the topmost ones. For tops T, P, A, W with T topmost and P
        // owned by W, removing W leaves T, P, A; the index passes T here and P in the next loop,
        // and W lands at 2: T, P, W, A.
        if (!(w->ex_style & WS_EX_TOPMOST))
            while (at < tops.size() && (tops[at]->ex_style & WS_EX_TOPMOST))
                ++at;
        // Owned windows of w stay above it.
        while (at < tops.size() && [&] {
            // Follows the whole chain of owners, so a pop-up of a pop-up of w counts as owned too.
            for (Window *o = tops[at]->owner; o; o = o->owner)
                if (o == w)
                    return true;
            return false;
        }())
            ++at;
        tops.insert(tops.begin() + static_cast<std::ptrdiff_t>(at), w);
        if (tops != before && w->visible_bit())
            mark_dirty(r);
    }
    // Tells the former foreground window of another thread, on that thread. If it equals old it is
    // left to the call below, so that it does not hear of it twice; a tid of 0 means it is already
    // gone.
    if (old_fg && old_fg != hwnd && old_fg != old && old_fg_tid && old_fg_tid != me) {
        run_on_thread(old_fg_tid, [old_fg, hwnd] {
            call_window(old_fg, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0),
                        reinterpret_cast<LPARAM>(hwnd));
        });
    }
    // Already active in its thread: the stacking order and the foreground were updated, but no
    // activation messages are due.
    if (old == hwnd)
        return;
    // The lock is free again, so old may have died meanwhile. The old window hears of its loss
    // before the new one hears of its activation.
    if (old && IsWindow(old))
        call_window(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(hwnd));
    call_window(hwnd, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
}

// Picks a successor in thread tid for a window that goes away: its owner if usable, otherwise the
// frontmost usable top-level window. The slots that name the old window are cleared even when
// there is no successor.
void activate_next(DWORD tid, HWND gone, HWND owner) {
    HWND next = nullptr;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        auto usable = [&](Window *w) {
            return w && w->hwnd != gone && !w->destroying && w->tid == tid && w->visible_bit() &&
                   !(w->style & WS_DISABLED) && !(w->ex_style & WS_EX_NOACTIVATE) && !w->child();
        };
        if (Window *o = window_locked(owner); usable(o))
            next = o->hwnd;
        // Once next is set the remaining windows are passed over, so the owner keeps its
        // precedence.
        for (Window *t : m.tops)
            if (!next && usable(t))
                next = t->hwnd;
        ThreadUi &ui = m.threads[tid];
        if (ui.active == gone)
            ui.active = nullptr;
        if (m.foreground == gone)
            m.foreground = nullptr;
        if (!next)
            return;
    }
    // activate_window acts only on windows of the calling thread, so the call is moved to tid when
    // needed.
    if (tid == GetCurrentThreadId())
        activate_window(next, WA_ACTIVE);
    else
        run_on_thread(tid, [next] { activate_window(next, WA_ACTIVE); });
}

} // namespace gwe::detail

using namespace gwe::detail;

// ---------------------------------------------------------------------------------------------
// Focus, activation, capture

namespace {

// The handle when it names a live window, else null. Window-manager lock held.
HWND live(HWND h) {
    return window_locked(h) ? h : nullptr;
}

// The top-level window of a window of thread `me`; null (ERROR_INVALID_WINDOW_HANDLE) for a window
// that is dead or another thread's. Window-manager lock held.
HWND own_top_locked(HWND hwnd, DWORD me) {
    Window *w = window_locked(hwnd);
    if (!w || w->tid != me) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return top_of(w)->hwnd;
}

} // namespace

// Activates the top-level window first if it is not active, then swaps the focus, then sends
// WM_KILLFOCUS before WM_SETFOCUS. All messages go out with the lock released.
HWND SetFocus(HWND hwnd) {
    Wm &m = wm();
    const DWORD me = GetCurrentThreadId();
    HWND old = nullptr, top = nullptr, active = nullptr;
    {
        std::lock_guard lk(m.lock);
        old = live(m.threads[me].focus);
        active = m.threads[me].active;
        if (hwnd && !(top = own_top_locked(hwnd, me)))
            return nullptr;
    }
    if (hwnd == old)
        return old;
    if (top && top != active) {
        activate_window(top, WA_ACTIVE);
        // Activation may have moved the focus already.
        std::lock_guard lk(m.lock);
        // A WM_ACTIVATE handler that set the focus to hwnd itself has already caused the focus
        // messages; sending them again would double them.
        if (m.threads[me].focus == hwnd)
            return old;
    }
    {
        std::lock_guard lk(m.lock);
        // Read again because the activation handler may have focused some third window, and that
        // one must now get WM_KILLFOCUS.
        HWND now = m.threads[me].focus;
        if (window_locked(now))
            old = now;
        m.threads[me].focus = hwnd;
    }
    if (old)
        call_window(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // The WM_KILLFOCUS handler may have destroyed hwnd.
    if (hwnd && IsWindow(hwnd))
        call_window(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    return live(m.threads[GetCurrentThreadId()].focus);
}

// A null handle deactivates the thread's active window. That case is done here because
// activate_window needs a live window to switch to.
HWND SetActiveWindow(HWND hwnd) {
    const DWORD me = GetCurrentThreadId();
    HWND old = nullptr, top = nullptr;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        old = live(m.threads[me].active);
        if (hwnd && !(top = own_top_locked(hwnd, me)))
            return nullptr;
    }
    if (top) {
        activate_window(top, WA_ACTIVE);
    } else if (old) {
        {
            Wm &m = wm();
            std::lock_guard lk(m.lock);
            m.threads[me].active = nullptr;
            if (m.foreground == old)
                m.foreground = nullptr;
        }
        call_window(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    }
    return old;
}

HWND GetActiveWindow() {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    return live(m.threads[GetCurrentThreadId()].active);
}

BOOL SetForegroundWindow(HWND hwnd) {
    if (ipc::is_remote(hwnd))
        return ipc::set_foreground(hwnd);
    HWND top = nullptr;
    DWORD tid = 0;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w)
            return input_fail(ERROR_INVALID_WINDOW_HANDLE);
        Window *t = top_of(w);
        top = t->hwnd;
        tid = t->tid;
    }
    // Only the owning thread can run activate_window with effect, so a window of another thread is
    // activated over there.
    if (tid == GetCurrentThreadId()) {
        activate_window(top, WA_ACTIVE);
        return TRUE;
    }
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        m.foreground = top;
    }
    return run_on_thread(tid, [top] { activate_window(top, WA_ACTIVE); }) ? TRUE : FALSE;
}

HWND GetForegroundWindow() {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    // The foreground is hidden but not forgotten while the host has no focus; host_focus finds it
    // again when the focus returns.
    if (!m.host_focused || !window_locked(m.foreground))
        return nullptr;
    return m.foreground;
}

HWND SetCapture(HWND hwnd) {
    Wm &m = wm();
    const DWORD me = GetCurrentThreadId();
    HWND old = nullptr;
    {
        std::lock_guard lk(m.lock);
        Window *w = window_locked(hwnd);
        if (!w || w->tid != me) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The capture is kept per thread, so taking it here leaves other threads' captures alone.
        // A previous window that has died is reported as null and gets no message.
        old = std::exchange(m.threads[me].capture, hwnd);
        if (!window_locked(old))
            old = nullptr;
    }
    // Capturing the same window again is no change and sends nothing.
    if (old && old != hwnd)
        call_window(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

// Answers TRUE even when nothing was captured.
BOOL ReleaseCapture() {
    Wm &m = wm();
    HWND old = nullptr;
    {
        std::lock_guard lk(m.lock);
        old = std::exchange(m.threads[GetCurrentThreadId()].capture, nullptr);
        if (!window_locked(old))
            old = nullptr;
    }
    if (old)
        call_window(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    return live(m.threads[GetCurrentThreadId()].capture);
}

// ---------------------------------------------------------------------------------------------
// Hot keys

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    DWORD tid = GetCurrentThreadId();
    // With a window, the hot key belongs to that window's thread, which need not be the caller.
    // Without one it belongs to the calling thread, and WM_HOTKEY carries a null window.
    if (hwnd) {
        Window *w = window_locked(hwnd);
        if (!w)
            return input_fail(ERROR_INVALID_WINDOW_HANDLE);
        tid = w->tid;
    } else {
        my_queue();
    }
    auto &hk = input().hotkeys;
    // Each combination has one holder, which lets route_key_locked stop at the first match.
    // MOD_KEYUP is ignored, so MOD_WIN and MOD_WIN | MOD_KEYUP on the same key collide. The
    // caller's own entry is skipped so that it can be changed.
    for (const HotKey &h : hk)
        if (h.vk == vk && (h.mods & ~MOD_KEYUP) == (modifiers & ~MOD_KEYUP) &&
            !(h.hwnd == hwnd && h.id == id))
            return input_fail(ERROR_HOTKEY_ALREADY_REGISTERED);
    auto same = std::find_if(hk.begin(), hk.end(),
                             [&](const HotKey &h) { return h.hwnd == hwnd && h.id == id; });
    const HotKey entry{hwnd, tid, id, modifiers, vk};
    // Registering the same window and id again replaces the old key instead of adding a second
    // one.
    if (same != hk.end())
        *same = entry;
    else
        hk.push_back(entry);
    return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    auto &hk = input().hotkeys;
    auto it = std::find_if(hk.begin(), hk.end(),
                           [&](const HotKey &h) { return h.hwnd == hwnd && h.id == id; });
    if (it == hk.end())
        return input_fail(ERROR_HOTKEY_NOT_REGISTERED);
    hk.erase(it);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Injection

namespace gwe::inject {

// Like the other stylus and key functions below, it returns once the event is queued or dropped,
// not when a window has handled it.
void stylus_down(int x, int y, bool hold) {
    RawInput ev{RawInput::Kind::Down};
    ev.x = x;
    ev.y = y;
    ev.hold = hold;
    detail::input_inject(ev);
}

void stylus_move(int x, int y) {
    RawInput ev{RawInput::Kind::Move};
    ev.x = x;
    ev.y = y;
    detail::input_inject(ev);
}

void stylus_up(int x, int y) {
    RawInput ev{RawInput::Kind::Up};
    ev.x = x;
    ev.y = y;
    detail::input_inject(ev);
}

// The key goes on repeating until key_up is called for it or another key is pressed.
void key_down(UINT vk) {
    RawInput ev{RawInput::Kind::Key};
    ev.vk = vk;
    ev.down = true;
    detail::input_inject(ev);
}

void key_up(UINT vk) {
    RawInput ev{RawInput::Kind::Key};
    ev.vk = vk;
    detail::input_inject(ev);
}

// Sends one event for each UTF-16 unit, so a character outside the basic plane arrives as two
// WM_CHAR messages. Text touches neither hot keys nor the key repeat.
void text(std::u16string_view s) {
    for (char16_t c : s) {
        RawInput ev{RawInput::Kind::Char};
        ev.ch = c;
        detail::input_inject(ev);
    }
}

void host_focus(bool focused) {
    HWND fg = nullptr;
    DWORD tid = 0;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        // Repeated reports of the same state send no second WM_ACTIVATE.
        if (m.host_focused == focused)
            return;
        m.host_focused = focused;
        if (Window *w = window_locked(m.foreground)) {
            fg = w->hwnd;
            tid = w->tid;
        }
    }
    if (fg)
        run_on_thread(tid, [fg, focused] {
            call_window(fg, WM_ACTIVATE, MAKEWPARAM(focused ? WA_ACTIVE : WA_INACTIVE, 0), 0);
        });
}

void close_display() {
    std::vector<HWND> unowned;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        // Collects handles under the lock and posts after it, since the list of windows may change
        // once the lock is free. Owned windows are not asked themselves.
        for (Window *t : m.tops)
            if (!t->owner && !t->destroying)
                unowned.push_back(t->hwnd);
    }
    for (HWND h : unowned)
        PostMessageW(h, WM_CLOSE, 0, 0);
}

} // namespace gwe::inject
