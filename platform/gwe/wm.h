// The window manager's shared model: classes, windows, their tree, the per-thread state of focus,
// activation and capture, and the per-thread message queues. Not for code above the platform.
//
// Locks, always taken in this order: the window-manager lock (classes, windows, per-thread
// window state, input routing) -> the kernel lock (message queues and timers) -> a surface's lock
// -> the screen lock. No lock is held while a window procedure runs.
#pragma once

#include "ce/kernel.h"
#include "gwe/window.h"
#include "kernel_internal.h"
#include "region.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SCROLLINFO;

namespace gwe::detail {

struct BitmapObj;

struct WndClass {
    std::u16string name;
    WNDCLASSW wc{};
    int windows = 0;
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WndClass> cls;
    std::u16string title;
    WNDPROC proc = nullptr;
    DWORD tid = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    LONG_PTR userdata = 0;
    LONG_PTR id = 0;
    std::vector<std::uint8_t> extra; // the class's window extra bytes
    Window *parent = nullptr;        // children only
    Window *owner = nullptr;         // top-level windows only
    std::vector<Window *> children;  // front (top of the z-order) first
    RECT rect{};                     // in the parent's client area, or on the screen
    RECT frame{};                    // frame widths: left, top, right, bottom

    Region update; // in client coordinates
    bool erase = false;
    int validations = 0; // counts BeginPaint and Validate calls, for DispatchMessage

    bool destroying = false;
    bool dead = false;
    std::shared_ptr<BitmapObj> surface; // top-level windows

    bool visible_bit() const { return (style & WS_VISIBLE) != 0; }
    bool child() const { return (style & WS_CHILD) != 0 && parent != nullptr; }
    int width() const { return rect.right - rect.left; }
    int height() const { return rect.bottom - rect.top; }
    // The client area in the window's own coordinates (its top left corner is 0, 0).
    RECT client_in_window() const {
        RECT r{frame.left, frame.top, width() - frame.right, height() - frame.bottom};
        if (r.right < r.left)
            r.right = r.left;
        if (r.bottom < r.top)
            r.bottom = r.top;
        return r;
    }
};

// What a thread holds of the window manager.
struct ThreadUi {
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    std::atomic<int> painting{0}; // its windows with a non-empty update region
};

struct Slot {
    std::shared_ptr<Window> window;
    std::uint16_t generation = 0;
};

struct Wm {
    std::mutex lock;
    std::vector<Slot> slots{1}; // slot 0 is never used
    std::deque<std::uint32_t> free_slots;
    std::vector<Window *> tops; // top-level windows, front first, topmost ones before the rest
    std::map<std::u16string, std::shared_ptr<WndClass>> classes; // by folded name
    std::map<DWORD, ThreadUi> threads;
    HWND foreground = nullptr;
    bool host_focused = true;
};

Wm &wm();

// The live window behind a handle, or null. Window-manager lock held.
Window *window_locked(HWND hwnd);
std::shared_ptr<Window> window_ref_locked(HWND hwnd);
// Takes the lock.
std::shared_ptr<Window> window_ref(HWND hwnd);

// Runs f(window) under the window-manager lock when hwnd names a live window; otherwise sets
// ERROR_INVALID_WINDOW_HANDLE and returns on_error.
template <class R, class F> R with_window(HWND hwnd, R on_error, F &&f) {
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    Window *w = window_locked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return on_error;
    }
    return f(*w);
}
// The thread of a live window; false (ERROR_INVALID_WINDOW_HANDLE) for a dead or dying one.
bool window_thread(HWND hwnd, DWORD *tid);

std::u16string fold(std::u16string_view s);

// Geometry, window-manager lock held. "Surface" coordinates are those of the top-level window's
// surface, whose (0, 0) is the top-level window's top left corner.
Window *top_of(Window *w);
RECT window_on_screen(const Window *w);
RECT client_on_screen(const Window *w);
RECT window_on_surface(const Window *w);
RECT client_on_surface(const Window *w);
// True when the window and every ancestor have WS_VISIBLE.
bool visible_locked(const Window *w);
// What of the window (its client area, or all of it) drawing may touch, in surface coordinates:
// clipped by its ancestors' client areas, by siblings above it and by its visible children.
Region visible_region(const Window *w, bool client_only);

// The deepest visible window at a point of the screen. Window-manager lock held.
Window *hit_test_locked(int x, int y);

// Paint bookkeeping, window-manager lock held.
void invalidate_locked(Window *w, const Region &client_area, bool erase);
void validate_locked(Window *w, const Region *client_area);
// Invalidates what of `area` (surface coordinates of `top`) each window of top's tree shows.
void invalidate_surface_locked(Window *top, const RECT &area);
// The first window of the thread, parents first, that needs painting and passes the filter.
Window *paint_candidate_locked(DWORD tid, HWND filter);

// Marks a rectangle of the screen as changed.
void mark_dirty(const RECT &screen_rect);

// --- message queues (message.cpp) ---

struct SentMsg : ce::detail::Waitable {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    LRESULT result = 0;
    std::function<void()> action; // instead of a message: runs on the thread, nobody waits
    bool done = false;
    bool ready(const ce::detail::ThreadRec *) const override { return done; }
    bool acquire(ce::detail::ThreadRec *) override { return false; }
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period = 1;
    std::uint64_t due = 0;
    LPARAM proc = 0;
};

// An input message and what the window manager does when it is taken.
struct InputMsg {
    MSG msg{};
    bool activate = false; // activate the target's top-level window first (WA_CLICKACTIVE)
    bool hold = false;     // a pen-down made as a tap-and-hold
};

// A thread's queue; its fields are guarded by the kernel lock. It is "ready" when something
// arrived since its owner last waited.
struct ThreadQueue : ce::detail::Waitable {
    DWORD tid = 0;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMsg>> sent;
    std::deque<InputMsg> input;
    std::vector<Timer> timers;
    bool quit = false;
    int quit_code = 0;
    bool wake = false;
    bool pumping = false; // runs a message loop (has called GetMessage or the like)
    bool waiting = false; // blocked in a message wait
    bool overflow_logged = false;
    bool dead = false;
    std::vector<std::shared_ptr<Waitable>> self_list; // {this}, for waits
    bool ready(const ce::detail::ThreadRec *) const override { return wake; }
    bool acquire(ce::detail::ThreadRec *) override {
        wake = false;
        return false;
    }
};

// The queue of a thread (created on first use); null for a thread that has ended. Kernel lock.
std::shared_ptr<ThreadQueue> queue_locked(DWORD tid, bool create);
std::shared_ptr<ThreadQueue> my_queue();
void wake_locked(ThreadQueue &q);
// Wakes a thread's queue (takes the kernel lock).
void wake_thread(DWORD tid);
// Runs `fn` on thread tid the next time it fetches messages or waits for a send; false when the
// thread has no queue.
bool run_on_thread(DWORD tid, std::function<void()> fn);
// Runs what other threads have sent to the calling thread (its queue `q`), while it waits.
void deliver_sent_messages(const std::shared_ptr<ThreadQueue> &q);
// Posting with the queue limit; the kernel lock is taken.
bool post_locked_queue(DWORD tid, const MSG &m);
// Calls the window procedure (with the message observers), keeping the window record alive.
LRESULT call_window(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Drops what is queued for a dying window (posted messages and timers). Kernel lock taken.
void drop_queued_for(HWND hwnd, DWORD tid);
// Tells settle() that something moved.
void notify_activity();

// --- input (input.cpp) ---

// Routes queued raw input once the thread that got the last input comes back for more.
void input_resume(DWORD tid);
// Called when a window dies: capture, focus and hot keys that name it go away. WM lock held.
void input_forget_locked(Window *w);
// True while the stylus touches the screen (as far as its input has been routed).
bool pen_down_now();
// Drops the scroll-bar state of a window that is gone.
void forget_scroll_state(HWND hwnd);
// SetScrollInfo; without `manage_bar` the window's bar is neither shown nor hidden (an edit keeps
// the bar its style gave it).
int set_scroll_state(HWND hwnd, int bar, const ::SCROLLINFO *info, BOOL redraw, bool manage_bar);
// Tracks a pen-down (client coordinates in lparam) on one of the window's own scroll bars,
// sending WM_VSCROLL or WM_HSCROLL (lParam NULL) to the window; false when the point is on
// neither.
bool track_window_bar(HWND hwnd, LPARAM lparam);
// The moves and the pen-up of the current press go nowhere (a tap that closed a menu).
void swallow_rest_of_press();
// What the window manager does when an input message is taken from the queue.
void input_taken(const InputMsg &m);
// Activation on the calling thread (the window is a top-level window of this thread).
void activate_window(HWND hwnd, WORD how);
// After the active window of a thread died or hid: activates its owner when it can, else the
// front-most other top-level window of the thread.
void activate_next(DWORD tid, HWND gone, HWND owner);

// --- painting (paint.cpp) ---

// Draws the window's frame (border, caption) into its surface.
void paint_frame(HWND hwnd);
// Where the "ok" of a caption with WS_EX_CAPTIONOKBTN sits, in client coordinates (above the
// client area); false when the window shows none.
bool caption_ok_rect(HWND hwnd, RECT *rect);

// --- controls (controls/) ---

// The system's window classes (the standard controls and the dialog), registered once, before
// any class of a program: a program's class of the same name is refused as on the device, where
// they exist from start-up, so no program replaces the class every dialog is made of.
void register_system_classes();
// Adds a class without registering the system's first (they use it themselves).
ATOM add_class(const WNDCLASSW *wc);

} // namespace gwe::detail
