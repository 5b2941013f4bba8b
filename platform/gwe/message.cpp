// Per-thread message queues: posting, sending, fetching and dispatching, the nested loop and the
// end of a thread's windows.
//
// A thread's queue holds, by priority: messages sent from other threads (run inside GetMessage,
// PeekMessage, WaitMessage or a send of the receiver), posted messages (FIFO, at most 10000),
// input, then the synthesised WM_PAINT (parents first) and WM_TIMER. A thread waiting for its own
// send to another thread keeps running what is sent to it, so that mutual sends cannot deadlock.
// Waits are clock-aware: a queue with timers waits on the platform clock until the next is due.

#include "wm.h"

#include "ipc_internal.h"

#include "ce/clock.h"
#include "ce/kernel.h"
#include "host/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>

namespace gwe::detail {

namespace {

// Moves messages between threads through one ThreadQueue per thread, made on first need by
// my_queue and found by thread id. Posts and sends append to the receiver's queue under the kernel
// lock and set its wake flag. The receiver takes them out in fetch, which GetMessageW,
// PeekMessageW, WaitMessage and run_modal share, and window procedures run through call_window
// after its lock is released. Where the window-manager lock and the kernel lock are held together,
// the window-manager lock is taken first. ThreadGuard closes the queue at the end of the thread,
// and wait_until_idle watches until the pumping threads are at rest.
constexpr std::size_t kQueueLimit = 10000;

using ce::detail::klock;
using ce::detail::wait_any;
using ce::detail::wake_ready;

struct Queues {
    std::map<DWORD, std::shared_ptr<ThreadQueue>> by_thread; // kernel lock
    // Sends and actions queued or still running. It goes up when one is queued and down after it
    // has run, so a send already popped from its queue still counts as work for idle().
    std::atomic<int> sends_in_flight{0};

    std::mutex observers_lock;
    std::vector<std::pair<int, gwe::MessageObserver>> observers;
    // Mirrors whether observers is non-empty, so that call_window can skip observers_lock when
    // nobody listens.
    std::atomic<bool> observed{false};
    int next_observer = 1;

    std::mutex activity_lock;
    std::condition_variable activity;
    std::atomic<int> watchers{0}; // threads in wait_until_idle
};

// The object is deliberately never destroyed: a ThreadGuard that runs late, while thread-locals
// go, still finds the map and the counters.
Queues &queues() {
    static Queues *q = new Queues;
    return *q;
}

// Set from the last button-down input message that this thread removed; other input leaves it
// alone.
thread_local bool t_last_hold = false;
// Time and position of the last input message this thread removed. Posted messages, timers and
// paints do not change them, but WM_QUIT, WM_PAINT and WM_TIMER made by fetch carry this position.
thread_local DWORD t_last_time = 0;
thread_local POINT t_last_pos{0, 0};

// Ends what a thread holds of the window manager when it ends: its windows are destroyed (except
// at the end of the process) and its queue dies, releasing anyone who waits for a send to it.
// Platform threads do it before their handle is signalled (the kernel's thread-end hook), others
// when their thread-locals go.
struct ThreadGuard {
    // 0 until my_queue has run on this thread, and 0 again after end(), which makes a second end()
    // do nothing.
    DWORD tid = 0;
    std::shared_ptr<ThreadQueue> queue; // the thread's queue, once made
    void end();
    ~ThreadGuard() { end(); }
};
thread_local ThreadGuard t_guard;

void end_thread() {
    t_guard.end();
}

// On Linux the first thread of a process has a thread id equal to the process id.
bool process_main_thread() {
    return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
}

// Fetches the calling thread's messages. Returns 1 for a message, 0 for WM_QUIT, -1 for none.
int fetch(const std::shared_ptr<ThreadQueue> &q, MSG *out, HWND filter, UINT lo, UINT hi,
          bool remove, bool wait, const std::function<bool()> *done);

} // namespace

// The caller holds the kernel lock. With create false, a thread that has no queue yet gives null,
// and the posting and sending functions treat that as an unreachable thread.
std::shared_ptr<ThreadQueue> queue_locked(DWORD tid, bool create) {
    auto &map = queues().by_thread;
    auto it = map.find(tid);
    if (it != map.end())
        return it->second;
    if (!create)
        return nullptr;
    auto q = std::make_shared<ThreadQueue>();
    q->tid = tid;
    // The queue holds a reference to itself, so that fetch can pass a ready-made wait list to
    // wait_any. This cycle keeps the queue alive until ThreadGuard::end clears the list.
    q->self_list.push_back(q);
    map.emplace(tid, q);
    return q;
}

// Gives the calling thread's queue, creating it on the first call. That call also fills in t_guard
// and installs the thread-end hook, so a thread that has a queue through here also has its
// clean-up arranged. Later calls need no lock.
std::shared_ptr<ThreadQueue> my_queue() {
    // A thread's queue stays the same until the thread ends.
    if (t_guard.queue)
        return t_guard.queue;
    const DWORD tid = GetCurrentThreadId();
    t_guard.tid = tid;
    ce::detail::set_thread_end_hook(&end_thread);
    std::lock_guard lk(klock());
    t_guard.queue = queue_locked(tid, true);
    return t_guard.queue;
}

// The caller holds the kernel lock. The flag stays set until a look in fetch takes something, so a
// wake that comes before the thread has begun to wait is not lost.
void wake_locked(ThreadQueue &q) {
    q.wake = true;
    wake_ready(&q);
}

// Wakes the thread without queuing anything, so that its fetch looks again, for instance at its
// paint state or a modal loop's done condition. A thread without a queue is left alone.
void wake_thread(DWORD tid) {
    {
        std::lock_guard lk(klock());
        if (auto q = queue_locked(tid, false))
            wake_locked(*q);
    }
    notify_activity();
}

void notify_activity() {
    Queues &Q = queues();
    if (Q.watchers == 0)
        return;
    { std::lock_guard lk(Q.activity_lock); }
    Q.activity.notify_all();
}

// Queues fn among the thread's sent messages and returns without waiting for it. It runs when that
// thread next fetches messages, or while it waits in a SendMessageW of its own. False means that
// the thread has no live queue and fn will not run.
bool run_on_thread(DWORD tid, std::function<void()> fn) {
    auto s = std::make_shared<SentMsg>();
    s->action = std::move(fn);
    {
        std::lock_guard lk(klock());
        auto q = queue_locked(tid, false);
        if (!q || q->dead)
            return false;
        q->sent.push_back(std::move(s));
        // Counted under the same lock as the push, so the receiver cannot pop the entry and count
        // it down first.
        ++queues().sends_in_flight;
        wake_locked(*q);
    }
    notify_activity();
    return true;
}

// Takes the kernel lock itself. It fails with a last error if the thread has no live queue or its
// queue is full; nothing already queued is dropped to make room.
bool post_locked_queue(DWORD tid, const MSG &m) {
    {
        std::lock_guard lk(klock());
        auto q = queue_locked(tid, false);
        if (!q || q->dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        if (q->posted.size() >= kQueueLimit) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            if (!q->overflow_logged) {
                q->overflow_logged = true;
                host::log("gwe: the message queue of thread " + std::to_string(tid) +
                          " is full (10000 messages); posts to it fail");
            }
            return false;
        }
        // The log line is re-armed only once the queue has drained below half. A queue that hovers
        // between 9999 and 10000 messages is logged once, not at each failed post; after a post
        // that finds 4999 or fewer, the next overflow is logged again.
        if (q->posted.size() < kQueueLimit / 2)
            q->overflow_logged = false;
        q->posted.push_back(m);
        wake_locked(*q);
    }
    notify_activity();
    return true;
}

// Runs the window's procedure on the calling thread, so the caller must be on the window's own
// thread. A handle that no longer resolves gives 0.
LRESULT call_window(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    std::shared_ptr<Window> w;
    WNDPROC proc = nullptr;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        // The reference keeps the Window object alive during the call, even if the procedure
        // destroys the window. The procedure itself is copied, since it must run without the lock:
        // it may call back into the window manager.
        w = window_ref_locked(hwnd);
        if (!w)
            return 0;
        proc = w->proc;
    }
    Queues &Q = queues();
    if (Q.observed) {
        // Observers run from a copy, before the procedure, so that one may add or remove observers
        // without changing the list being walked.
        std::vector<std::pair<int, gwe::MessageObserver>> copy;
        {
            std::lock_guard lk(Q.observers_lock);
            copy = Q.observers;
        }
        for (auto &[id, o] : copy)
            o(hwnd, msg, wparam, lparam);
    }
    return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

// Removes what would still reach a window through its thread's queue. Sent messages stay, since
// their senders wait for an answer; call_window answers them with 0 when the window is gone.
void drop_queued_for(HWND hwnd, DWORD tid) {
    std::lock_guard lk(klock());
    auto q = queue_locked(tid, false);
    if (!q)
        return;
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(),
                                   [&](const MSG &m) { return m.hwnd == hwnd; }),
                    q->posted.end());
    q->input.erase(std::remove_if(q->input.begin(), q->input.end(),
                                  [&](const InputMsg &m) { return m.msg.hwnd == hwnd; }),
                   q->input.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [&](const Timer &t) { return t.hwnd == hwnd; }),
                    q->timers.end());
}

namespace {

// Runs every message (and action) that other threads have sent to this thread.
void run_sent(const std::shared_ptr<SentMsg> &s);
// Takes one entry at a time and runs it with the lock released. It is popped before it runs, so a
// handler that itself sends or fetches continues with the next entry instead of running this one
// again.
void deliver_sent(const std::shared_ptr<ThreadQueue> &q) {
    for (;;) {
        std::shared_ptr<SentMsg> s;
        {
            std::lock_guard lk(klock());
            if (q->sent.empty())
                return;
            s = q->sent.front();
            q->sent.pop_front();
        }
        run_sent(s);
    }
}

// Bounds are inclusive, and 0 with 0 means no filter. With lo and hi both WM_PAINT, only paint
// messages pass.
bool in_range(UINT msg, UINT lo, UINT hi) {
    if (lo == 0 && hi == 0)
        return true;
    return msg >= lo && msg <= hi;
}

// A filter of -1 picks messages without a window, as PostThreadMessageW makes them; null lets
// everything through; otherwise the handle must be equal, so children of the filter window do not
// match.
bool window_matches(HWND m, HWND filter) {
    if (filter == reinterpret_cast<HWND>(-1))
        return m == nullptr;
    return filter == nullptr || m == filter;
}

// Runs one message (or action) sent by another thread.
void run_sent(const std::shared_ptr<SentMsg> &s) {
    LRESULT r = 0;
    if (s->action)
        s->action();
    else
        r = call_window(s->hwnd, s->msg, s->wparam, s->lparam);
    {
        std::lock_guard lk(klock());
        // The result is written before done, both under the lock, so a sender whose wait has seen
        // done can read the result without taking the lock.
        s->result = r;
        s->done = true;
        wake_ready(s.get());
    }
    // Counted down only after the handler has returned, or idle() could report rest while it was
    // still running.
    --queues().sends_in_flight;
    notify_activity();
}

// The calling thread's record of window-manager state, kept until the thread ends.
const ThreadUi &my_ui(DWORD me) {
    // Cached per thread, so that fetch does not take the window-manager lock for it at each call.
    // The pointer counts on the entry staying where it is until ThreadGuard::end erases it.
    thread_local const ThreadUi *ui = nullptr;
    if (!ui) {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        ui = &m.threads[me];
    }
    return *ui;
}

// Loops over looks at the queue in priority order until one yields a message, done holds, or
// nothing is there and wait is false. A sent message is run and followed by a fresh look, so it
// does not end the call. Without remove, posted messages, input, the quit flag and timers stay as
// they were. With wait set and no done, the result is 1 or 0, never -1.
int fetch(const std::shared_ptr<ThreadQueue> &q, MSG *out, HWND filter, UINT lo, UINT hi,
          bool remove, bool wait, const std::function<bool()> *done) {
    const DWORD me = q->tid;
    const ThreadUi &ui = my_ui(me);
    bool first = true;
    for (;;) {
        input_resume(me);
        // Asked at the start of each round, so a sent message that finishes a modal loop ends the
        // wait for it as well.
        if (done && (*done)())
            return -1;
        const std::uint64_t now = ce::clock::now_ms();
        std::shared_ptr<SentMsg> sent;
        std::optional<InputMsg> taken;
        const Timer *due = nullptr;
        std::uint64_t next_due = UINT64_MAX;
        // Lets a thread with nothing to paint skip the window-manager lock. WM_PAINT is searched
        // for later, after the kernel lock is released, because the lock order forbids taking the
        // window-manager lock inside it.
        const bool may_paint = ui.painting > 0 && in_range(WM_PAINT, lo, hi);
        {
            // One look at the queue: sent, posted, WM_QUIT, input, then the timers.
            std::lock_guard lk(klock());
            if (first && wait)
                q->pumping = true;
            first = false;
            // Cleared while the thread looks or works, so that idle() does not take it for one at
            // rest.
            q->waiting = false;
            // A look that takes something ends in a return or a new look, which sees all that
            // woke the queue meanwhile: its wake is spent (else the next wait returns at once).
            if (!q->sent.empty()) {
                sent = q->sent.front();
                q->sent.pop_front();
                q->wake = false;
            } else {
                // The oldest match is taken, not merely the front: with a filter, messages that do
                // not match keep their place for a later fetch.
                auto it = std::find_if(q->posted.begin(), q->posted.end(), [&](const MSG &m) {
                    return window_matches(m.hwnd, filter) && in_range(m.message, lo, hi);
                });
                if (it != q->posted.end()) {
                    *out = *it;
                    if (remove)
                        q->posted.erase(it);
                    q->wake = false;
                    // A WM_QUIT that was posted like any other message also ends the loop; the
                    // quit flag below is the other way.
                    return out->message == WM_QUIT ? 0 : 1;
                }
                // Reached only when no posted message matches, so what was posted before
                // PostQuitMessage is still handled. The window and range filters do not apply to
                // the flag.
                if (q->quit) {
                    *out = MSG{nullptr,
                               WM_QUIT,
                               static_cast<WPARAM>(q->quit_code),
                               0,
                               static_cast<DWORD>(now),
                               t_last_pos};
                    if (remove)
                        q->quit = false;
                    q->wake = false;
                    return 0;
                }
                auto in = std::find_if(q->input.begin(), q->input.end(), [&](const InputMsg &m) {
                    return window_matches(m.msg.hwnd, filter) && in_range(m.msg.message, lo, hi);
                });
                if (in != q->input.end()) {
                    *out = in->msg;
                    q->wake = false;
                    if (!remove)
                        return 1;
                    taken = *in;
                    q->input.erase(in);
                } else {
                    for (const Timer &t : q->timers) {
                        // The earliest due time over the thread's timers becomes the limit of the
                        // wait below.
                        next_due = std::min(next_due, t.due);
                        if (t.due <= now && window_matches(t.hwnd, filter) &&
                            in_range(WM_TIMER, lo, hi) && (!due || t.due < due->due))
                            due = &t;
                    }
                    if (!due && !may_paint) {
                        if (!wait)
                            return -1;
                        // Set under the same lock as the look that found nothing, so idle() cannot
                        // see the flag beside an older state of the queue.
                        q->waiting = true;
                    }
                }
            }
        }
        if (sent) {
            run_sent(sent);
            continue;
        }
        if (taken) {
            input_taken(*taken);
            if (taken->msg.message == WM_LBUTTONDOWN || taken->msg.message == WM_LBUTTONDBLCLK)
                t_last_hold = taken->hold;
            t_last_time = taken->msg.time;
            t_last_pos = taken->msg.pt;
            return 1;
        }
        if (may_paint) {
            Wm &m = wm();
            std::lock_guard lk(m.lock);
            // WM_PAINT is made from the window's state, not from a queue, so remove plays no part:
            // it comes again until the update region is validated.
            if (Window *w = paint_candidate_locked(me, filter)) {
                *out = MSG{w->hwnd, WM_PAINT, 0, 0, static_cast<DWORD>(now), t_last_pos};
                return 1;
            }
        }
        // From here on, due serves only as a yes or no. The lock was released in between, so the
        // timer it points to may have moved or gone, and the search is done anew.
        if (due || may_paint) {
            // Paint came to nothing (or a timer is due): the timers decide, under the lock again.
            std::lock_guard lk(klock());
            Timer *pick = nullptr;
            next_due = UINT64_MAX;
            for (Timer &t : q->timers) {
                next_due = std::min(next_due, t.due);
                if (t.due <= now && window_matches(t.hwnd, filter) && in_range(WM_TIMER, lo, hi) &&
                    (!pick || t.due < pick->due))
                    pick = &t;
            }
            if (pick) {
                *out = MSG{pick->hwnd, WM_TIMER, pick->id, pick->proc, static_cast<DWORD>(now),
                           t_last_pos};
                if (remove)
                    pick->due = now + pick->period;
                return 1;
            }
            if (!wait)
                return -1;
            // Something may have arrived while the search for a paint ran without the kernel lock.
            // It ranks above waiting, so the queue is looked at again.
            if (!q->sent.empty() || !q->posted.empty() || !q->input.empty() || q->quit)
                continue;
            q->waiting = true;
        }
        notify_activity();
        // Due at 1500 with now at 1200 gives a wait of 300; a time already passed gives 0. The cap
        // keeps a far-off timer within a DWORD and clear of INFINITE.
        const DWORD timeout = next_due == UINT64_MAX
                                  ? INFINITE
                                  : static_cast<DWORD>(std::min<std::uint64_t>(
                                        next_due > now ? next_due - now : 0, 0x7FFFFFFF));
        wait_any(q->self_list, timeout);
    }
}

} // namespace

void deliver_sent_messages(const std::shared_ptr<ThreadQueue> &q) {
    deliver_sent(q);
}

namespace {

// Works in a fixed order: windows first, while the queue still lives for what their WM_DESTROY
// handlers post or send; then the queue and its waiting senders; then the window manager's record
// of the thread. It may be called twice, by the hook and by the destructor.
void ThreadGuard::end() {
    if (tid == 0)
        return;
    if (!process_main_thread()) {
        // Top-level windows of this thread and children it made under other threads' windows.
        std::vector<HWND> mine;
        {
            Wm &m = wm();
            std::lock_guard lk(m.lock);
            // Handles are gathered first, since DestroyWindow runs window procedures and must be
            // called without the lock. A child whose parent belongs to this same thread is left
            // out because it goes with its parent.
            for (std::size_t i = 1; i < m.slots.size(); ++i) {
                Window *w = m.slots[i].window.get();
                if (w && !w->dead && w->tid == tid && (!w->child() || w->parent->tid != tid))
                    mine.push_back(w->hwnd);
            }
        }
        for (HWND h : mine)
            DestroyWindow(h);
    }
    // Declared outside the locked block, so the last references to the entries, and what their
    // actions captured, are released after the lock.
    std::vector<std::shared_ptr<SentMsg>> orphans;
    {
        std::lock_guard lk(klock());
        auto q = queue_locked(tid, false);
        if (q) {
            // Others may still hold a reference to the queue; dead tells them to refuse new posts
            // and sends.
            q->dead = true;
            q->self_list.clear(); // it held the queue itself
            orphans.assign(q->sent.begin(), q->sent.end());
            q->sent.clear();
            for (auto &s : orphans) {
                // Ends the sender's wait in SendMessageW although its message was not run.
                s->done = true;
                wake_ready(s.get());
            }
            queues().by_thread.erase(tid);
        }
    }
    queue.reset();
    // These entries will not pass through run_sent, which normally counts them down; without this,
    // idle() would stay false for good.
    queues().sends_in_flight -= static_cast<int>(orphans.size());
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        m.threads.erase(tid);
    }
    input_resume(tid);
    notify_activity();
    // Cleared last, since the steps above need the id.
    tid = 0;
}

} // namespace

} // namespace gwe::detail

using namespace gwe::detail;

// Sorts the target: no window means a message to the calling thread, a remote handle goes to ipc,
// and HWND_BROADCAST goes to the top-level windows. A broadcast returns TRUE even if single posts
// fail, for example on a full queue.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    const MSG m{hwnd, msg, wparam, lparam, GetTickCount(), {0, 0}};
    if (!hwnd)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wparam, lparam);
    if (ipc::is_remote(hwnd))
        return ipc::post(hwnd, msg, wparam, lparam);
    if (hwnd == HWND_BROADCAST) {
        std::vector<std::pair<HWND, DWORD>> tops;
        {
            Wm &w = wm();
            std::lock_guard lk(w.lock);
            for (Window *t : w.tops)
                tops.emplace_back(t->hwnd, t->tid);
        }
        for (auto &[h, tid] : tops)
            post_locked_queue(tid, MSG{h, msg, wparam, lparam, m.time, {0, 0}});
        return TRUE;
    }
    DWORD tid = 0;
    if (!window_thread(hwnd, &tid))
        return FALSE;
    return post_locked_queue(tid, m) ? TRUE : FALSE;
}

// The calling thread gets a queue if it has none, but another thread must already have one. The
// check here gives a missing queue its own error, ERROR_INVALID_THREAD_ID, instead of the window
// error of post_locked_queue.
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (thread_id == GetCurrentThreadId())
        my_queue();
    {
        std::lock_guard lk(klock());
        if (!queue_locked(thread_id, false)) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
    }
    return post_locked_queue(thread_id, MSG{nullptr, msg, wparam, lparam, GetTickCount(), {0, 0}})
               ? TRUE
               : FALSE;
}

// Sets a flag instead of queuing a message, so it cannot fail on a full queue. A second call
// before the flag is fetched replaces the exit code.
void PostQuitMessage(int exit_code) {
    auto q = my_queue();
    {
        std::lock_guard lk(klock());
        q->quit = true;
        q->quit_code = exit_code;
        wake_locked(*q);
    }
    notify_activity();
}

// A send within the thread is a direct call that passes no queue. A send to another thread queues
// a SentMsg and blocks until the receiver has run it or has ended.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (hwnd == HWND_BROADCAST) {
        gwe::broadcast_send(msg, wparam, lparam);
        return 0;
    }
    if (ipc::is_remote(hwnd))
        return ipc::send(hwnd, msg, wparam, lparam);
    // A dying window still hears its own thread's sends (WM_DESTROY handlers send to it).
    const DWORD tid = with_window(hwnd, DWORD{0}, [](Window &w) { return w.tid; });
    if (tid == 0)
        return 0;
    if (tid == GetCurrentThreadId())
        return call_window(hwnd, msg, wparam, lparam);

    // Shared by the sender and the receiver's queue, so that it lives as long as either needs it.
    auto s = std::make_shared<SentMsg>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->wparam = wparam;
    s->lparam = lparam;
    auto mine = my_queue();
    {
        std::lock_guard lk(klock());
        auto q = queue_locked(tid, false);
        if (!q || q->dead) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q->sent.push_back(s);
        ++queues().sends_in_flight;
        wake_locked(*q);
    }
    notify_activity();
    // The wait sees the send done (its result is written before) or runs what is sent here.
    const std::vector<std::shared_ptr<ce::detail::Waitable>> objs{s, mine};
    while (wait_any(objs, INFINITE) != WAIT_OBJECT_0)
        deliver_sent(mine);
    return s->result;
}

// On the caller's own thread the procedure has finished on return; on another thread, TRUE means
// only that the call was queued. The values are captured as they are, so memory that lparam points
// to must remain valid until the receiver has run it.
BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    const DWORD tid = with_window(hwnd, DWORD{0}, [](Window &w) { return w.tid; });
    if (tid == 0)
        return FALSE;
    if (tid == GetCurrentThreadId()) {
        call_window(hwnd, msg, wparam, lparam);
        return TRUE;
    }
    return run_on_thread(tid, [=] { call_window(hwnd, msg, wparam, lparam); }) ? TRUE : FALSE;
}

// Returns -1, not FALSE, for a null msg or a dead filter window, so a loop that tests only for
// non-zero goes on after such an error.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
    if (!msg)
        return -1;
    if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    return fetch(my_queue(), msg, hwnd, filter_min, filter_max, true, true, nullptr) == 0 ? FALSE
                                                                                          : TRUE;
}

// WM_QUIT counts as a message here: fetch gives 0 for it and the result is TRUE. Only -1, nothing
// found, becomes FALSE.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
    if (!msg)
        return FALSE;
    return fetch(my_queue(), msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0, false,
                 nullptr) >= 0
               ? TRUE
               : FALSE;
}

// Waits by fetching without removal, so what ended the wait is still there for the next
// GetMessageW. A message that is already queued ends it at once; sent messages are run inside and
// do not end it.
BOOL WaitMessage() {
    MSG m;
    fetch(my_queue(), &m, nullptr, 0, 0, false, true, nullptr);
    return TRUE;
}

// Makes WM_CHAR for four control keys and leaves other keys alone. The character is posted, and
// posted messages rank above input, so it is fetched before a WM_KEYUP that waits in the input
// list.
BOOL TranslateMessage(const MSG *msg) {
    if (!msg || msg->message != WM_KEYDOWN)
        return FALSE;
    char16_t c = 0;
    switch (msg->wParam) {
    case VK_RETURN:
        c = u'\r';
        break;
    case VK_ESCAPE:
        c = 0x1B;
        break;
    case VK_TAB:
        c = u'\t';
        break;
    case VK_BACK:
        c = 0x08;
        break;
    default:
        return FALSE;
    }
    PostMessageW(msg->hwnd, WM_CHAR, c, msg->lParam);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG *msg) {
    if (!msg)
        return 0;
    // The pointer in lParam is called only after the look-up, which also covers a timer that was
    // removed between fetch and dispatch. The call is made with the lock released, since a timer
    // procedure may set or end timers.
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a timer of this thread with that procedure is called.
        bool known = false;
        {
            std::lock_guard lk(klock());
            if (auto q = queue_locked(GetCurrentThreadId(), false))
                for (const Timer &t : q->timers)
                    known |= t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc == msg->lParam;
        }
        if (known)
            reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam,
                                                     GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    if (msg->message != WM_PAINT)
        return call_window(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    // A window that does not validate its update region while it paints has it validated, so
    // that WM_PAINT does not come back for ever; what it invalidates meanwhile stays.
    Region before;
    // Compared with the count after the call. If the procedure validated anything itself, the
    // count has changed and the region is left as the procedure made it.
    int validations = 0;
    {
        Wm &m = wm();
        std::lock_guard lk(m.lock);
        Window *w = window_locked(msg->hwnd);
        if (!w)
            return 0;
        before = w->update;
        validations = w->validations;
    }
    const LRESULT r = call_window(msg->hwnd, WM_PAINT, msg->wParam, msg->lParam);
    Wm &m = wm();
    std::lock_guard lk(m.lock);
    // Looked up again, because the procedure may have destroyed the window.
    if (Window *w = window_locked(msg->hwnd); w && w->validations == validations)
        validate_locked(w, &before);
    return r;
}

// Packs x into the low word and y into the high word: x 100 and y 200 give 0x00C80064.
DWORD GetMessagePos() {
    return static_cast<DWORD>(
        MAKELONG(static_cast<WORD>(t_last_pos.x), static_cast<WORD>(t_last_pos.y)));
}

LONG GetMessageTime() {
    return static_cast<LONG>(t_last_time);
}

namespace gwe {

namespace {
// Belongs to one thread and sees the messages of the modal loops run on it.
thread_local std::function<bool(MSG &)> t_modal_filter;
} // namespace

void set_modal_filter(std::function<bool(MSG &)> filter) {
    t_modal_filter = std::move(filter);
}

// Runs a nested message loop until done holds and returns true, or returns false on WM_QUIT. The
// condition is also handed to fetch, so the loop can end without another message arriving. The
// thread's modal filter sees a message first, then the caller's filter; the first to return true
// consumes it, and it is neither translated nor dispatched.
bool run_modal(const std::function<bool()> &done, const std::function<bool(MSG &)> &filter) {
    auto q = my_queue();
    MSG m;
    while (!done()) {
        const int got = fetch(q, &m, nullptr, 0, 0, true, true, &done);
        if (got < 0)
            continue;
        if (got == 0) {
            // WM_QUIT ends this loop and the one around it.
            if (m.hwnd && IsWindow(m.hwnd))
                PostMessageW(m.hwnd, WM_QUIT, m.wParam, m.lParam);
            else
                PostQuitMessage(static_cast<int>(m.wParam));
            return false;
        }
        if (t_modal_filter && t_modal_filter(m))
            continue;
        if (filter && filter(m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return true;
}

// Sends to the windows one after another, waiting for each. The handles are copied first, because
// the procedures may create or destroy top-level windows; one destroyed meanwhile is passed over
// by SendMessageW.
void broadcast_send(UINT msg, WPARAM wparam, LPARAM lparam) {
    std::vector<HWND> tops;
    {
        Wm &w = wm();
        std::lock_guard lk(w.lock);
        for (Window *t : w.tops)
            tops.push_back(t->hwnd);
    }
    for (HWND h : tops)
        SendMessageW(h, msg, wparam, lparam);
}

int add_message_observer(MessageObserver observer) {
    Queues &Q = queues();
    std::lock_guard lk(Q.observers_lock);
    // Ids start at 1 and are not reused after a removal.
    const int id = Q.next_observer++;
    Q.observers.emplace_back(id, std::move(observer));
    Q.observed = true;
    return id;
}

// A message being delivered on another thread may have copied the list already, so the observer
// can still be called once this has returned.
void remove_message_observer(int id) {
    Queues &Q = queues();
    std::lock_guard lk(Q.observers_lock);
    Q.observers.erase(std::remove_if(Q.observers.begin(), Q.observers.end(),
                                     [&](const auto &o) { return o.first == id; }),
                      Q.observers.end());
    Q.observed = !Q.observers.empty();
}

bool last_pen_down_was_hold() {
    return t_last_hold;
}

} // namespace gwe

namespace gwe::detail {
bool input_idle_locked();
}

namespace {

// Every thread that fetches messages waits with nothing to do; no input or send is pending.
bool idle() {
    const DWORD me = GetCurrentThreadId();
    Wm &m = wm();
    std::lock_guard wl(m.lock);
    if (!input_idle_locked() || queues().sends_in_flight > 0)
        return false;
    std::lock_guard kl(klock());
    const std::uint64_t now = ce::clock::now_ms();
    for (auto &[tid, q] : queues().by_thread) {
        if (q->dead)
            continue;
        // Asked before the exemptions below, so a send pending for the calling thread, or for one
        // that does not pump, also counts as work.
        if (!q->sent.empty())
            return false;
        if (!q->pumping || tid == me)
            continue;
        // Waiting means registered in its wait, so that a clock advance reaches it.
        if (!q->waiting || q->waiters.empty() || q->wake || !q->posted.empty() ||
            !q->input.empty() || q->quit)
            return false;
        for (const Timer &t : q->timers)
            if (t.due <= now)
                return false;
        if (paint_candidate_locked(tid, nullptr))
            return false;
    }
    return true;
}

} // namespace

// Polls idle() until it holds or the limit runs out. The limit counts on the steady clock, not on
// the platform clock that drives timers. Even with a limit of 0, one check is made.
bool gwe::wait_until_idle(std::uint64_t limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    Queues &Q = queues();
    // Raised before the first check, since notify_activity skips the signal when there are no
    // watchers.
    ++Q.watchers;
    bool settled = false;
    for (;;) {
        if (idle()) {
            settled = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::unique_lock lk(Q.activity_lock);
        // A change between the check and this wait can go unnoticed, and a thread registers in its
        // wait only after it has signalled; the 1 ms limit bounds both delays.
        Q.activity.wait_for(lk, std::chrono::milliseconds(1));
    }
    --Q.watchers;
    return settled;
}
