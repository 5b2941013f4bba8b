// Kernel objects, threads, waits and the clock.
//
// Every waitable object lives behind the one kernel lock. A thread that must block registers a
// waiter on each object it waits for and sleeps on its own condition variable; whoever makes an
// object ready hands it over to the first waiter that it can satisfy, so that pulses, auto-reset
// events and mutex hand-overs reach exactly the threads that were waiting at that moment. The
// woken threads are notified once the kernel lock is released (see KernelLock::unlock).

#include "ce/kernel.h"
#include "ce/clock.h"
#include "kernel_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include <unistd.h>

namespace ce::detail {

namespace {

constexpr DWORD kPending = 0xFFFFFFFE;
constexpr int kPriorityNormal = 3;
// How long (in real time) a clock advance lets woken threads run before it goes on without them.
// Only a thread that blocks outside the kernel (or computes for that long) reaches it. Generous:
// on a loaded machine under a sanitizer a burst of work takes seconds, and a clock that moved on
// meanwhile would time out waits the work was about to satisfy.
constexpr auto kSettleLimit = std::chrono::milliseconds(10000);

struct Globals {
    KernelLock kernel;
    // Threads woken under the kernel lock, to be notified when it is released (kernel lock).
    std::vector<std::shared_ptr<ThreadRec>> woken;
    std::mutex handles_lock;
    std::map<std::uintptr_t, std::shared_ptr<KObject>> handles;
    std::uintptr_t next_handle = 0x100;
    std::atomic<DWORD> next_thread_id{0x1004};

    // Clock state (under kernel lock).
    // Written under the kernel lock, read without it (the clock is read while the lock is held).
    std::atomic<bool> virtual_mode{false};
    std::atomic<std::uint64_t> vnow{0};
    std::uint64_t vstart = 0;
    std::int64_t vwall_start = 0;
    std::list<Waiter *> timed; // waiters with a virtual deadline
    // The platform threads that have not ended, and how many of them are runnable. Both change
    // only in set_run.
    std::set<ThreadRec *> threads;
    int running = 0;
    std::condition_variable progress; // notified whenever a thread blocks or ends
    int object_waiters = 0;           // threads asleep in wait_any (under the kernel lock)

    // TLS slots in use.
    bool tls_used[TLS_MINIMUM_AVAILABLE] = {};
};

Globals &g() {
    // Never destroyed: threads may still use the kernel while the process exits.
    static Globals *globals = new Globals;
    return *globals;
}

std::uint64_t real_now_us() {
    using namespace std::chrono;
    static const auto origin = steady_clock::now();
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now() - origin).count());
}

} // namespace

struct MutexObj;
struct EventObj;

// Where a thread is, as the virtual clock sees it.
enum class Run : std::uint8_t {
    suspended, // created suspended and not yet resumed
    running,   // runnable: running, or woken and not yet back in a wait
    blocked,   // in a kernel wait
    ended,
};

struct ThreadRec : std::enable_shared_from_this<ThreadRec> {
    DWORD id = 0;
    std::condition_variable cv; // waits on the kernel lock's mutex
    DWORD last_error = 0;
    int priority = kPriorityNormal;
    std::atomic<bool> abandoned{false};
    void *tls[TLS_MINIMUM_AVAILABLE] = {};
    std::vector<std::shared_ptr<MutexObj>> owned; // mutexes this thread owns (kernel lock)
    std::uint64_t blocks = 0;                     // times it blocked in a kernel wait
    bool platform_thread = false;                 // made by CreateThread
    Run run = Run::running;                       // kernel lock; changed through set_run only
    // Its end event and that event's handle (see ce::thread_end_handle); its own thread only.
    std::shared_ptr<EventObj> end_event;
    HANDLE end_handle = nullptr;
};

struct Waiter {
    ThreadRec *thr = nullptr;
    const std::vector<std::shared_ptr<Waitable>> *objs = nullptr;
    DWORD result = kPending;
    bool timed = false;
    std::uint64_t deadline = 0;
};

KernelLock &klock() {
    return g().kernel;
}

void KernelLock::unlock() {
    auto &woken = g().woken;
    if (woken.empty()) {
        m_.unlock();
        return;
    }
    // The references keep the woken threads' records (and condition variables) alive until they
    // are notified: a woken thread may end and drop its record as soon as the lock is free.
    std::shared_ptr<ThreadRec> first = std::move(woken.front());
    std::vector<std::shared_ptr<ThreadRec>> rest;
    if (woken.size() > 1)
        rest.assign(std::make_move_iterator(woken.begin() + 1),
                    std::make_move_iterator(woken.end()));
    woken.clear();
    m_.unlock();
    first->cv.notify_one();
    for (auto &t : rest)
        t->cv.notify_one();
}

DWORD thread_id(const ThreadRec *t) {
    return t->id;
}

HANDLE handle_insert(std::shared_ptr<KObject> obj) {
    auto &G = g();
    std::lock_guard lk(G.handles_lock);
    const std::uintptr_t v = G.next_handle;
    G.next_handle += 4;
    G.handles.emplace(v, std::move(obj));
    return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<KObject> handle_get(HANDLE h) {
    auto &G = g();
    std::lock_guard lk(G.handles_lock);
    auto it = G.handles.find(reinterpret_cast<std::uintptr_t>(h));
    return it == G.handles.end() ? nullptr : it->second;
}

bool handle_remove(HANDLE h) {
    std::shared_ptr<KObject> victim; // destroyed outside the table lock
    auto &G = g();
    std::lock_guard lk(G.handles_lock);
    auto it = G.handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == G.handles.end())
        return false;
    victim = std::move(it->second);
    G.handles.erase(it);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Objects

struct EventObj : Waitable {
    bool manual = false;
    bool signalled = false;
    bool ready(const ThreadRec *) const override { return signalled; }
    bool acquire(ThreadRec *) override {
        if (!manual)
            signalled = false;
        return false;
    }
};

struct MutexObj : Waitable {
    ThreadRec *owner = nullptr;
    unsigned count = 0;
    bool abandoned = false;
    bool ready(const ThreadRec *t) const override { return owner == nullptr || owner == t; }
    bool acquire(ThreadRec *t) override {
        if (owner == t) {
            ++count;
            return false;
        }
        owner = t;
        count = 1;
        t->owned.push_back(std::static_pointer_cast<MutexObj>(shared_from_this()));
        const bool was_abandoned = abandoned;
        abandoned = false;
        return was_abandoned;
    }
    void drop_owner() {
        if (owner) {
            auto &v = owner->owned;
            auto it = std::find_if(v.begin(), v.end(), [&](auto &p) { return p.get() == this; });
            if (it != v.end())
                v.erase(it);
        }
        owner = nullptr;
        count = 0;
    }
};

struct SemaphoreObj : Waitable {
    LONG count = 0;
    LONG maximum = 0;
    bool ready(const ThreadRec *) const override { return count > 0; }
    bool acquire(ThreadRec *) override {
        --count;
        return false;
    }
};

struct ThreadObj : Waitable {
    std::shared_ptr<ThreadRec> rec;
    bool ended = false;
    DWORD exit_code = STILL_ACTIVE;
    DWORD suspend = 0;
    std::condition_variable gate;
    bool ready(const ThreadRec *) const override { return ended; }
    bool acquire(ThreadRec *) override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Waiting

namespace {

// Moves a thread to another state; the one place that keeps the set of platform threads and the
// count of the runnable ones. Kernel lock held.
void set_run(ThreadRec *t, Run run) {
    auto &G = g();
    const Run was = std::exchange(t->run, run);
    if (was == run)
        return;
    if (t->platform_thread) {
        G.running += (run == Run::running) - (was == Run::running);
        if (run == Run::ended)
            G.threads.erase(t);
        else
            G.threads.insert(t);
    }
    G.progress.notify_all();
}

// The count of runnable threads must agree with the threads' states: timed tests rely on it.
void check_running_count() {
    auto &G = g();
    const auto counted = std::count_if(G.threads.begin(), G.threads.end(),
                                       [](const ThreadRec *t) { return t->run == Run::running; });
    if (counted != G.running) {
        std::fprintf(stderr, "kernel: %d threads counted as running, %d are\n", G.running,
                     static_cast<int>(counted));
        std::abort();
    }
}

// Ends a wait. The waker makes the woken thread runnable at once, so that a clock advance waits
// for it.
void end_wait(Waiter *w, DWORD result) {
    for (auto &o : *w->objs)
        o->waiters.remove(w);
    if (w->timed)
        g().timed.remove(w);
    set_run(w->thr, Run::running);
    w->result = result;
}

// Ends another thread's wait; the thread is notified when the kernel lock is released.
void finish_wait(Waiter *w, DWORD result) {
    end_wait(w, result);
    g().woken.push_back(w->thr->shared_from_this());
}

// Notifies the woken threads at once, for a section that ends in a wait of its own (which
// releases the lock without KernelLock::unlock).
void notify_woken_locked() {
    for (auto &t : g().woken)
        t->cv.notify_one();
    g().woken.clear();
}

void satisfy(Waiter *w, std::size_t index, bool abandoned) {
    finish_wait(w, static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + index));
}

void time_out(Waiter *w) {
    finish_wait(w, WAIT_TIMEOUT);
}

// Ends a thread's life in the kernel: its mutexes become abandoned and are handed on, and its end
// event is signalled and its handle closed.
void thread_exit_locked(ThreadRec *t) {
    if (t->run == Run::ended)
        return;
    set_run(t, Run::ended);
    auto owned = std::move(t->owned);
    t->owned.clear();
    for (auto &m : owned) {
        m->owner = nullptr;
        m->count = 0;
        m->abandoned = true;
        wake_ready(m.get());
    }
    if (t->end_event) {
        t->end_event->signalled = true;
        wake_ready(t->end_event.get());
        handle_remove(t->end_handle);
    }
}

struct SelfHolder {
    std::shared_ptr<ThreadRec> rec;
    ~SelfHolder() {
        if (rec) {
            std::lock_guard lk(klock());
            thread_exit_locked(rec.get());
        }
    }
};

thread_local SelfHolder t_self;

std::shared_ptr<ThreadRec> new_thread_rec() {
    auto r = std::make_shared<ThreadRec>();
    r->id = g().next_thread_id.fetch_add(4);
    return r;
}

} // namespace

ThreadRec *self() {
    if (!t_self.rec)
        t_self.rec = new_thread_rec();
    return t_self.rec.get();
}

void wake_ready(Waitable *o) {
    while (!o->waiters.empty()) {
        Waiter *w = o->waiters.front();
        if (!o->ready(w->thr))
            break;
        const bool abandoned = o->acquire(w->thr);
        std::size_t index = 0;
        while ((*w->objs)[index].get() != o)
            ++index;
        satisfy(w, index, abandoned);
    }
}

DWORD wait_any(const std::vector<std::shared_ptr<Waitable>> &objs, DWORD ms) {
    ThreadRec *me = self();
    auto &G = g();
    // Nothing in this section wakes another thread, so the mutex itself serves.
    std::unique_lock lk(G.kernel.native());
    for (std::size_t i = 0; i < objs.size(); ++i) {
        if (objs[i]->ready(me)) {
            const bool abandoned = objs[i]->acquire(me);
            return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
    }
    if (ms == 0)
        return WAIT_TIMEOUT;

    Waiter w;
    w.thr = me;
    w.objs = &objs;
    for (auto &o : objs)
        o->waiters.push_back(&w);
    const bool timed = ms != INFINITE;
    const bool virt = G.virtual_mode;
    if (timed && virt) {
        w.timed = true;
        w.deadline = G.vnow + ms;
        G.timed.push_back(&w);
    }
    const auto real_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);

    ++me->blocks;
    set_run(me, Run::blocked);
    ++G.object_waiters;
    while (w.result == kPending) {
        if (!timed || virt) {
            me->cv.wait(lk);
        } else if (me->cv.wait_until(lk, real_deadline) == std::cv_status::timeout &&
                   w.result == kPending) {
            end_wait(&w, WAIT_TIMEOUT);
        }
    }
    --G.object_waiters;
    return w.result;
}

} // namespace ce::detail

// =============================================================================================
// Public API

using namespace ce::detail;

namespace {

constexpr std::uintptr_t kCurrentThreadPseudo = static_cast<std::uintptr_t>(-2);

std::shared_ptr<Waitable> waitable(HANDLE h) {
    return handle_get_as<Waitable>(h);
}

// The thread record behind a thread handle or the current-thread pseudo handle.
std::shared_ptr<ThreadRec> thread_rec(HANDLE h) {
    if (reinterpret_cast<std::uintptr_t>(h) == kCurrentThreadPseudo) {
        ThreadRec *me = self();
        return std::shared_ptr<ThreadRec>(std::shared_ptr<ThreadRec>{}, me);
    }
    auto t = handle_get_as<ThreadObj>(h);
    return t ? t->rec : nullptr;
}

BOOL kernel_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::atomic<void (*)()> g_thread_end_hook{nullptr};

void thread_main(std::shared_ptr<ThreadObj> th, LPTHREAD_START_ROUTINE start, LPVOID param) {
    auto &G = g();
    t_self.rec = th->rec;
    fault_stack_prepare();
    {
        std::unique_lock lk(G.kernel.native());
        th->gate.wait(lk, [&] { return th->suspend == 0; });
    }
    const DWORD code = start(param);
    if (auto hook = g_thread_end_hook.load())
        hook();
    std::lock_guard lk(G.kernel);
    th->exit_code = code;
    thread_exit_locked(th->rec.get());
    th->ended = true;
    wake_ready(th.get());
}

} // namespace

void ce::detail::set_thread_end_hook(void (*hook)()) {
    g_thread_end_hook.store(hook);
}

BOOL CloseHandle(HANDLE h) {
    if (!handle_remove(h))
        return kernel_fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD thread_id) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto th = std::make_shared<ThreadObj>();
    th->rec = new_thread_rec();
    th->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
    {
        std::lock_guard lk(klock());
        th->rec->platform_thread = true;
        th->rec->run = Run::ended; // not yet known to the clock
        set_run(th->rec.get(), th->suspend ? Run::suspended : Run::running);
    }
    HANDLE h = handle_insert(th);
    try {
        std::thread(thread_main, th, start, param).detach();
    } catch (...) {
        {
            std::lock_guard lk(klock());
            set_run(th->rec.get(), Run::ended);
        }
        handle_remove(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (thread_id)
        *thread_id = th->rec->id;
    return h;
}

DWORD ResumeThread(HANDLE thread) {
    auto th = handle_get_as<ThreadObj>(thread);
    if (!th) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFF;
    }
    std::lock_guard lk(klock());
    const DWORD previous = th->suspend;
    if (th->suspend > 0 && --th->suspend == 0) {
        set_run(th->rec.get(), Run::running);
        th->gate.notify_all();
    }
    return previous;
}

DWORD SuspendThread(HANDLE thread) {
    auto th = handle_get_as<ThreadObj>(thread);
    if (!th) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFF;
    }
    std::lock_guard lk(klock());
    // Only a thread that has not started yet can be held here.
    if (th->suspend == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0xFFFFFFFF;
    }
    return th->suspend++;
}

HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(kCurrentThreadPseudo);
}

DWORD GetCurrentThreadId() {
    return self()->id;
}

// The host's process id: the device's processes tell each other apart by it.
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
    auto th = handle_get_as<ThreadObj>(thread);
    if (!th || !exit_code)
        return kernel_fail(ERROR_INVALID_HANDLE);
    std::lock_guard lk(klock());
    *exit_code = th->ended ? th->exit_code : STILL_ACTIVE;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto rec = thread_rec(thread);
    if (!rec) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard lk(klock());
    return rec->priority;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto rec = thread_rec(thread);
    if (!rec)
        return kernel_fail(ERROR_INVALID_HANDLE);
    if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > THREAD_PRIORITY_IDLE)
        return kernel_fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lk(klock());
    rec->priority = priority;
    return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD) {
    auto th = handle_get_as<ThreadObj>(thread);
    if (!th)
        return kernel_fail(ERROR_INVALID_HANDLE);
    th->rec->abandoned = true;
    return TRUE;
}

bool ce::current_thread_abandoned() {
    return self()->abandoned;
}

int ce::object_waiters() {
    std::lock_guard lk(g().kernel);
    return g().object_waiters;
}

bool ce::thread_abandoned(HANDLE thread) {
    auto rec = thread_rec(thread);
    return rec && rec->abandoned;
}

bool ce::wait_until_thread_waits(HANDLE thread, std::uint64_t limit_ms) {
    const auto rec = thread_rec(thread);
    if (!rec)
        return true;
    auto &G = g();
    std::unique_lock lk(G.kernel.native());
    return G.progress.wait_for(lk, std::chrono::milliseconds(limit_ms),
                               [&] { return rec->run != Run::running; });
}

HANDLE ce::thread_end_handle() {
    ThreadRec *me = self();
    if (!me->end_handle) {
        auto e = std::make_shared<EventObj>();
        e->manual = true;
        me->end_event = e;
        me->end_handle = handle_insert(std::move(e));
    }
    return me->end_handle;
}

void Sleep(DWORD ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    static const std::vector<std::shared_ptr<Waitable>> nothing;
    wait_any(nothing, ms);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR) {
    auto e = std::make_shared<EventObj>();
    e->manual = manual_reset != FALSE;
    e->signalled = initial_state != FALSE;
    return handle_insert(e);
}

namespace {
template <class F> BOOL with_event(HANDLE h, F f) {
    auto e = handle_get_as<EventObj>(h);
    if (!e)
        return kernel_fail(ERROR_INVALID_HANDLE);
    std::lock_guard lk(klock());
    f(*e);
    return TRUE;
}
} // namespace

BOOL SetEvent(HANDLE event) {
    return with_event(event, [](EventObj &e) {
        e.signalled = true;
        wake_ready(&e);
    });
}

BOOL ResetEvent(HANDLE event) {
    return with_event(event, [](EventObj &e) { e.signalled = false; });
}

BOOL PulseEvent(HANDLE event) {
    // Releases the threads waiting now (one of them for an auto-reset event) and leaves the
    // event non-signalled.
    return with_event(event, [](EventObj &e) {
        e.signalled = true;
        wake_ready(&e);
        e.signalled = false;
    });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR) {
    auto m = std::make_shared<MutexObj>();
    if (initial_owner) {
        std::lock_guard lk(klock());
        m->acquire(self());
    }
    return handle_insert(m);
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = handle_get_as<MutexObj>(mutex);
    if (!m)
        return kernel_fail(ERROR_INVALID_HANDLE);
    std::lock_guard lk(klock());
    if (m->owner != self())
        return kernel_fail(ERROR_NOT_OWNER);
    if (--m->count == 0) {
        m->drop_owner();
        wake_ready(m.get());
    }
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial, LONG maximum, LPCWSTR) {
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<SemaphoreObj>();
    s->count = initial;
    s->maximum = maximum;
    return handle_insert(s);
}

BOOL ReleaseSemaphore(HANDLE sem, LONG release, LPLONG previous) {
    auto s = handle_get_as<SemaphoreObj>(sem);
    if (!s)
        return kernel_fail(ERROR_INVALID_HANDLE);
    std::lock_guard lk(klock());
    if (release <= 0 || s->count + release > s->maximum)
        return kernel_fail(ERROR_INVALID_PARAMETER);
    if (previous)
        *previous = s->count;
    s->count += release;
    wake_ready(s.get());
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    return WaitForMultipleObjects(1, &h, FALSE, ms);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD ms) {
    if (wait_all || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objs;
    objs.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto o = waitable(handles[i]);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs.push_back(std::move(o));
    }
    return wait_any(objs, ms);
}

// Critical sections are recursive locks that are not abandoned with their owner. The owner's
// thread id (a multiple of four, never used twice) and a mark for waiters are one atomic word, so
// that entering and leaving a free section never takes the kernel lock; a thread that must wait
// sleeps on the section's event like any kernel wait.
namespace {
constexpr std::uintptr_t kCsWaiters = 1;

struct CsImpl {
    std::atomic<std::uintptr_t> state{0}; // owner's thread id | kCsWaiters; 0 when free
    unsigned count = 0;                   // the owner's depth
    std::shared_ptr<EventObj> wake = std::make_shared<EventObj>();
    std::vector<std::shared_ptr<Waitable>> list{wake};
};

CsImpl *cs_impl(LPCRITICAL_SECTION cs) {
    return static_cast<CsImpl *>(cs->impl);
}

// The calling thread's id, kept where it is cheapest to reach.
std::uintptr_t cs_self() {
    thread_local std::uintptr_t id = 0;
    if (id == 0)
        id = self()->id;
    return id;
}

// Takes a free section, or enters it again for its owner.
bool cs_try(CsImpl *impl, std::uintptr_t me) {
    std::uintptr_t s = impl->state.load(std::memory_order_relaxed);
    if ((s & ~kCsWaiters) == me) {
        ++impl->count;
        return true;
    }
    if (s != 0 || !impl->state.compare_exchange_strong(s, me, std::memory_order_acquire,
                                                       std::memory_order_relaxed))
        return false;
    impl->count = 1;
    return true;
}
} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->impl = new CsImpl;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete cs_impl(cs);
    cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    CsImpl *impl = cs_impl(cs);
    const std::uintptr_t me = cs_self();
    if (cs_try(impl, me))
        return;
    for (;;) {
        std::uintptr_t s = impl->state.load(std::memory_order_relaxed);
        if (s == 0) {
            // Taken after a wait, it keeps the mark: others may still sleep on it.
            if (impl->state.compare_exchange_weak(s, me | kCsWaiters, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
                impl->count = 1;
                return;
            }
            continue;
        }
        if (!(s & kCsWaiters) &&
            !impl->state.compare_exchange_weak(s, s | kCsWaiters, std::memory_order_relaxed))
            continue;
        wait_any(impl->list, INFINITE);
    }
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    return cs_try(cs_impl(cs), cs_self()) ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    CsImpl *impl = cs_impl(cs);
    const std::uintptr_t me = cs_self();
    std::uintptr_t s = impl->state.load(std::memory_order_relaxed);
    if ((s & ~kCsWaiters) != me || impl->count == 0)
        return; // leaving a section one does not hold is a caller's error; ignore it
    if (--impl->count != 0)
        return;
    if (s == me && impl->state.compare_exchange_strong(s, 0, std::memory_order_release,
                                                       std::memory_order_relaxed))
        return;
    // Someone waits, and the mark stays until this release: the event is kept alive past it, as
    // the next owner may delete the section at once.
    std::shared_ptr<EventObj> wake = impl->wake;
    impl->state.store(0, std::memory_order_release);
    std::lock_guard lk(klock());
    wake->signalled = true;
    wake_ready(wake.get());
}

DWORD TlsAlloc() {
    std::lock_guard lk(klock());
    auto &G = g();
    for (DWORD i = 0; i < TLS_MINIMUM_AVAILABLE; ++i) {
        if (!G.tls_used[i]) {
            G.tls_used[i] = true;
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    std::lock_guard lk(klock());
    if (index >= TLS_MINIMUM_AVAILABLE || !g().tls_used[index])
        return kernel_fail(ERROR_INVALID_PARAMETER);
    g().tls_used[index] = false;
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    if (index >= TLS_MINIMUM_AVAILABLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return self()->tls[index];
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    if (index >= TLS_MINIMUM_AVAILABLE)
        return kernel_fail(ERROR_INVALID_PARAMETER);
    self()->tls[index] = value;
    return TRUE;
}

LONG InterlockedIncrement(LONG volatile *t) {
    return __atomic_add_fetch(t, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile *t) {
    return __atomic_sub_fetch(t, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchange(LONG volatile *t, LONG v) {
    return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(LONG volatile *t, LONG v) {
    return __atomic_fetch_add(t, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile *t, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
LPVOID InterlockedExchangePointer(LPVOID volatile *t, LPVOID v) {
    return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LPVOID InterlockedCompareExchangePointer(LPVOID volatile *t, LPVOID exchange, LPVOID comparand) {
    __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

DWORD GetLastError() {
    return self()->last_error;
}
void SetLastError(DWORD error) {
    self()->last_error = error;
}

DWORD GetTickCount() {
    return static_cast<DWORD>(ce::clock::now_ms());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count) {
    if (!count)
        return FALSE;
    count->QuadPart = static_cast<LONGLONG>(ce::clock::now_us());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency) {
    if (!frequency)
        return FALSE;
    frequency->QuadPart = 1000000;
    return TRUE;
}

// =============================================================================================
// Clock

namespace ce::clock {

std::uint64_t now_ms() {
    auto &G = g();
    if (G.virtual_mode)
        return G.vnow;
    return real_now_us() / 1000;
}

std::uint64_t now_us() {
    auto &G = g();
    if (G.virtual_mode)
        return G.vnow * 1000;
    return real_now_us();
}

std::int64_t wall_ms() {
    auto &G = g();
    {
        std::lock_guard lk(G.kernel);
        if (G.virtual_mode)
            return G.vwall_start + static_cast<std::int64_t>(G.vnow - G.vstart);
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool is_virtual() {
    return g().virtual_mode;
}

void use_virtual(std::uint64_t start_ms, std::int64_t wall_start_ms) {
    auto &G = g();
    std::lock_guard lk(G.kernel);
    G.virtual_mode = true;
    G.vnow = start_ms;
    G.vstart = start_ms;
    G.vwall_start = wall_start_ms;
}

void use_real() {
    auto &G = g();
    std::lock_guard lk(G.kernel);
    // Waiters on the virtual clock would never time out in real mode: let them go now.
    while (!G.timed.empty())
        time_out(G.timed.front());
    G.virtual_mode = false;
}

void advance(std::uint64_t ms) {
    using namespace std::chrono;
    auto &G = g();
    std::unique_lock lk(G.kernel.native());
    if (!G.virtual_mode)
        return;
    // Lets every platform thread but the caller run until it waits again or ends. Done before the
    // clock first moves too: a thread just started, or woken by an event another thread set, and
    // held up by the host before its next wait would otherwise find the clock moved on without it,
    // and what it was to do when it was let run would happen after every deadline passed meanwhile
    // (a read's total time-out, say).
    const int mine = self()->platform_thread ? 1 : 0;
    const auto settle = [&] {
        if (!G.progress.wait_for(lk, kSettleLimit, [&] { return G.running <= mine; }))
            std::fprintf(stderr, "virtual clock: %d threads still run after %lld ms of real time\n",
                         G.running - mine, static_cast<long long>(kSettleLimit.count()));
    };
    settle();
    const std::uint64_t target = G.vnow + ms;
    for (;;) {
        // Earliest deadline that is due by the target.
        Waiter *first = nullptr;
        for (Waiter *w : G.timed)
            if (w->deadline <= target && (!first || w->deadline < first->deadline))
                first = w;
        if (!first) {
            G.vnow = target;
            return;
        }
        G.vnow = std::max<std::uint64_t>(G.vnow, first->deadline);
        const std::uint64_t due = first->deadline;
        std::vector<Waiter *> batch;
        for (Waiter *w : G.timed)
            if (w->deadline == due)
                batch.push_back(w);
        for (Waiter *w : batch)
            time_out(w);
        // Let the woken threads (and whatever they wake) run until they block again or end.
        notify_woken_locked();
        check_running_count();
        settle();
    }
}

bool all_threads_wait() {
    auto &G = g();
    std::lock_guard lk(G.kernel);
    return G.running <= (self()->platform_thread ? 1 : 0);
}

int timed_waiters() {
    std::lock_guard lk(g().kernel);
    return static_cast<int>(g().timed.size());
}

bool wait_for_timed_waiters(int n, std::uint64_t limit_ms) {
    auto &G = g();
    std::unique_lock lk(G.kernel.native());
    return G.progress.wait_for(lk, std::chrono::milliseconds(limit_ms),
                               [&] { return static_cast<int>(G.timed.size()) >= n; });
}

} // namespace ce::clock
