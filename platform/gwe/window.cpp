// Windows and per-thread message queues.
//
// Each thread that owns a window (or is posted to) has one queue. Posted messages keep their order
// per queue; a message sent to another thread's window waits in that thread's queue and runs on
// that thread when it next gets or peeks a message, while the sender keeps answering messages sent
// to itself.

#include "gwe/window.h"
#include "window_internal.h"

#include "ce/kernel.h"
#include "kernel_internal.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

using ce::detail::klock;
using ce::detail::Waitable;
using ce::detail::wait_any;
using ce::detail::wake_ready;

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;

struct Window {
    HWND hwnd = nullptr;
    std::u16string cls;
    std::u16string title;
    WNDPROC proc = nullptr;
    DWORD tid = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    LONG_PTR userdata = 0;
    LONG_PTR id = 0;
    HWND parent = nullptr;
    RECT rect{}; // relative to the parent's client area, or to the screen
};

struct Sent : Waitable {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    LRESULT result = 0;
    bool done = false;
    bool ready(const ce::detail::ThreadRec *) const override { return done; }
    bool acquire(ce::detail::ThreadRec *) override { return false; }
};

// A thread's queue; its fields are guarded by the kernel lock. It is "ready" when something arrived
// since its owner last waited, so that a filtered GetMessage does not spin on old messages.
struct Queue : Waitable {
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    bool quit = false;
    int quit_code = 0;
    bool wake = false;
    bool ready(const ce::detail::ThreadRec *) const override { return wake; }
    bool acquire(ce::detail::ThreadRec *) override {
        wake = false;
        return false;
    }
};

struct ClassInfo {
    std::u16string name;
    WNDCLASSW wc{};
};

struct State {
    std::mutex lock; // windows and classes
    std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
    std::map<std::u16string, ClassInfo> classes; // by folded name
    std::uintptr_t next_hwnd = 0x10010;
    std::map<DWORD, std::shared_ptr<Queue>> queues; // kernel lock

    std::mutex box_lock;
    std::vector<gwe::MessageBoxCall> boxes;
    std::vector<UINT> beeps;
    int box_answer = 0;
};

State &st() {
    static State *s = new State;
    return *s;
}

std::u16string fold(std::u16string_view s) {
    std::u16string r(s);
    for (auto &c : r)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return r;
}

std::u16string str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

std::shared_ptr<Window> find_window(HWND hwnd) {
    auto &S = st();
    std::lock_guard lk(S.lock);
    auto it = S.windows.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == S.windows.end() ? nullptr : it->second;
}

// The queue of a thread, created on first use. Kernel lock held.
std::shared_ptr<Queue> queue_locked(DWORD tid) {
    auto &q = st().queues[tid];
    if (!q)
        q = std::make_shared<Queue>();
    return q;
}

std::shared_ptr<Queue> my_queue() {
    const DWORD tid = GetCurrentThreadId();
    std::lock_guard lk(klock());
    return queue_locked(tid);
}

bool post_to(DWORD tid, const MSG &m) {
    std::lock_guard lk(klock());
    auto q = queue_locked(tid);
    q->posted.push_back(m);
    q->wake = true;
    wake_ready(q.get());
    return true;
}

LRESULT call_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto w = find_window(hwnd);
    if (!w || !w->proc)
        return 0;
    return w->proc(hwnd, msg, wparam, lparam);
}

// Runs every message that other threads have sent to this thread's windows.
void deliver_sent(const std::shared_ptr<Queue> &q) {
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            std::lock_guard lk(klock());
            if (q->sent.empty())
                return;
            s = q->sent.front();
            q->sent.pop_front();
        }
        const LRESULT r = call_proc(s->hwnd, s->msg, s->wparam, s->lparam);
        std::lock_guard lk(klock());
        s->result = r;
        s->done = true;
        wake_ready(s.get());
    }
}

bool matches(const MSG &m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd)
        return false;
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

// Takes (or only looks at) the first posted message that passes the filter. Returns 1 for a
// message, 0 for WM_QUIT, -1 for nothing.
int take_posted(const std::shared_ptr<Queue> &q, LPMSG out, HWND hwnd, UINT lo, UINT hi,
                bool remove) {
    const DWORD now = GetTickCount();
    std::lock_guard lk(klock());
    auto it = std::find_if(q->posted.begin(), q->posted.end(),
                           [&](const MSG &m) { return matches(m, hwnd, lo, hi); });
    if (it != q->posted.end()) {
        *out = *it;
        if (remove)
            q->posted.erase(it);
        return 1;
    }
    if (q->quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, now, {0, 0}};
        if (remove)
            q->quit = false;
        return 0;
    }
    return -1;
}

} // namespace

bool gwe::detail::window_screen_rect(HWND hwnd, RECT *rect) {
    auto w = find_window(hwnd);
    if (!w || !rect)
        return false;
    RECT r = w->rect;
    for (HWND p = w->parent; p;) {
        auto pw = find_window(p);
        if (!pw)
            break;
        r.left += pw->rect.left;
        r.right += pw->rect.left;
        r.top += pw->rect.top;
        r.bottom += pw->rect.top;
        p = pw->parent;
    }
    *rect = r;
    return true;
}

WORD RegisterClassW(const WNDCLASSW *wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto &S = st();
    std::lock_guard lk(S.lock);
    const auto key = fold(wc->lpszClassName);
    if (S.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ClassInfo ci;
    ci.name = wc->lpszClassName;
    ci.wc = *wc;
    ci.wc.lpszClassName = nullptr; // the name lives in ci.name
    S.classes.emplace(key, std::move(ci));
    return static_cast<WORD>(0xC000 + S.classes.size());
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    auto &S = st();
    std::lock_guard lk(S.lock);
    return S.classes.erase(fold(str(class_name))) ? TRUE : FALSE;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    auto &S = st();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lk(S.lock);
        auto it = S.classes.find(fold(str(class_name)));
        if (it == S.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        w->cls = it->second.name;
        w->proc = it->second.wc.lpfnWndProc;
        w->hwnd = reinterpret_cast<HWND>(S.next_hwnd);
        S.next_hwnd += 4;
    }
    if (x == CW_USEDEFAULT) {
        x = 0;
        y = 0;
    }
    if (width == CW_USEDEFAULT) {
        width = kScreenWidth;
        height = kScreenHeight;
    }
    w->title = str(title);
    w->tid = GetCurrentThreadId();
    w->style = style;
    w->ex_style = ex_style;
    w->parent = parent;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->rect = RECT{x, y, x + width, y + height};
    {
        std::lock_guard lk(S.lock);
        S.windows.emplace(reinterpret_cast<std::uintptr_t>(w->hwnd), w);
    }
    my_queue();

    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                     title, class_name, ex_style};
    if (w->proc(w->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        std::lock_guard lk(S.lock);
        S.windows.erase(reinterpret_cast<std::uintptr_t>(w->hwnd));
        return nullptr;
    }
    return w->hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Children go first.
    std::vector<HWND> children;
    {
        std::lock_guard lk(st().lock);
        for (auto &[k, c] : st().windows)
            if (c->parent == hwnd)
                children.push_back(c->hwnd);
    }
    for (HWND c : children)
        DestroyWindow(c);
    w->proc(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard lk(st().lock);
    st().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return find_window(hwnd) ? TRUE : FALSE; }

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
    auto &S = st();
    std::lock_guard lk(S.lock);
    for (auto &[k, w] : S.windows) {
        if (w->parent)
            continue;
        if (class_name && fold(class_name) != fold(w->cls))
            continue;
        if (title && fold(title) != fold(w->title))
            continue;
        return w->hwnd;
    }
    return nullptr;
}

HWND GetParent(HWND hwnd) {
    auto w = find_window(hwnd);
    return w ? w->parent : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
    auto w = find_window(hwnd);
    if (!w)
        return 0;
    if (process_id)
        *process_id = GetCurrentProcessId();
    return w->tid;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    auto w = find_window(hwnd);
    if (!w)
        return FALSE;
    std::lock_guard lk(st().lock);
    w->title = str(text);
    return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int max_count) {
    auto w = find_window(hwnd);
    if (!w || !buffer || max_count <= 0)
        return 0;
    std::lock_guard lk(st().lock);
    const int n = std::min<int>(static_cast<int>(w->title.size()), max_count - 1);
    std::copy_n(w->title.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

LONG_PTR GetWindowLongW(HWND hwnd, int index) {
    auto w = find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard lk(st().lock);
    switch (index) {
    case GWL_USERDATA:
        return w->userdata;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->ex_style);
    case GWL_ID:
        return w->id;
    case GWL_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
    auto w = find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard lk(st().lock);
    LONG_PTR old = 0;
    switch (index) {
    case GWL_USERDATA:
        old = w->userdata;
        w->userdata = value;
        break;
    case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        w->style = static_cast<DWORD>(value);
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w->ex_style);
        w->ex_style = static_cast<DWORD>(value);
        break;
    case GWL_ID:
        old = w->id;
        w->id = value;
        break;
    case GWL_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return old;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    auto w = find_window(hwnd);
    if (!w || !rect)
        return FALSE;
    std::lock_guard lk(st().lock);
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    return gwe::detail::window_screen_rect(hwnd, rect) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    auto w = find_window(hwnd);
    if (!w)
        return FALSE;
    {
        std::lock_guard lk(st().lock);
        w->rect = RECT{x, y, x + width, y + height};
    }
    SendMessageW(hwnd, WM_SIZE, 0, MAKELONG(width, height));
    return TRUE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!hwnd)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wparam, lparam);
    auto w = find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return post_to(w->tid, MSG{hwnd, msg, wparam, lparam, GetTickCount(), {0, 0}}) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    {
        std::lock_guard lk(klock());
        if (!st().queues.count(thread_id) && thread_id != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    return post_to(thread_id, MSG{nullptr, msg, wparam, lparam, GetTickCount(), {0, 0}}) ? TRUE
                                                                                        : FALSE;
}

void PostQuitMessage(int exit_code) {
    const DWORD tid = GetCurrentThreadId();
    std::lock_guard lk(klock());
    auto q = queue_locked(tid);
    q->quit = true;
    q->quit_code = exit_code;
    q->wake = true;
    wake_ready(q.get());
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto w = find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->tid == GetCurrentThreadId())
        return w->proc ? w->proc(hwnd, msg, wparam, lparam) : 0;

    auto s = std::make_shared<Sent>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->wparam = wparam;
    s->lparam = lparam;
    {
        std::lock_guard lk(klock());
        auto q = queue_locked(w->tid);
        q->sent.push_back(s);
        q->wake = true;
        wake_ready(q.get());
    }
    auto mine = my_queue();
    const std::vector<std::shared_ptr<Waitable>> objs{s, mine};
    for (;;) {
        {
            std::lock_guard lk(klock());
            if (s->done)
                return s->result;
        }
        if (wait_any(objs, INFINITE) == WAIT_OBJECT_0 + 1)
            deliver_sent(mine);
    }
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
    auto q = my_queue();
    const std::vector<std::shared_ptr<Waitable>> objs{q};
    for (;;) {
        deliver_sent(q);
        const int got = take_posted(q, msg, hwnd, filter_min, filter_max, true);
        if (got >= 0)
            return got;
        wait_any(objs, INFINITE);
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
    auto q = my_queue();
    deliver_sent(q);
    return take_posted(q, msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0) >= 0
               ? TRUE
               : FALSE;
}

BOOL TranslateMessage(const MSG *) { return FALSE; }

LRESULT DispatchMessageW(const MSG *msg) {
    if (!msg || !msg->hwnd)
        return 0;
    return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    static const int buttons[6][3] = {{IDOK, 0, 0},        {IDOK, IDCANCEL, 0},
                                      {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                      {IDYES, IDNO, 0},   {IDRETRY, IDCANCEL, 0}};
    auto &S = st();
    std::lock_guard lk(S.box_lock);
    S.boxes.push_back(gwe::MessageBoxCall{str(text), str(caption), type});
    if (S.box_answer)
        return S.box_answer;
    const unsigned kind = std::min(type & 0xFu, 5u);
    const unsigned def = std::min((type >> 8) & 0xFu, 2u);
    return buttons[kind][def] ? buttons[kind][def] : buttons[kind][0];
}

BOOL MessageBeep(UINT type) {
    auto &S = st();
    std::lock_guard lk(S.box_lock);
    S.beeps.push_back(type);
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return kScreenWidth;
    case SM_CYSCREEN:
        return kScreenHeight;
    default:
        return 0;
    }
}

std::vector<gwe::MessageBoxCall> gwe::message_boxes() {
    std::lock_guard lk(st().box_lock);
    return st().boxes;
}

std::vector<UINT> gwe::message_beeps() {
    std::lock_guard lk(st().box_lock);
    return st().beeps;
}

void gwe::clear_message_boxes() {
    std::lock_guard lk(st().box_lock);
    st().boxes.clear();
    st().beeps.clear();
}

void gwe::set_message_box_answer(int answer) {
    std::lock_guard lk(st().box_lock);
    st().box_answer = answer;
}
