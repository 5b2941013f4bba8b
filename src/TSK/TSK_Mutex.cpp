// The task layer's recursive lock, whose wait also ends when the waiting task's stop is requested.
//
// The lock is one atomic word naming its holder, so that taking and giving it without contention
// never enters the kernel. A thread names itself by its end handle: a waiter sleeps on the lock's
// event and on the holder's end handle at once, so that a hold left by a thread that ended without
// giving it back (a task that ended without its clean-up) passes to a waiter, as a kernel mutex
// is handed on when its owner ends.

#include "TSK/tsk_int.h"

namespace {

// Set in the state while a thread may sleep for the lock: its release must then wake one.
constexpr std::uintptr_t kContended = 1;

// The calling thread's name in the state.
std::uintptr_t self_token() {
    thread_local std::uintptr_t token = 0;
    if (token == 0)
        token = reinterpret_cast<std::uintptr_t>(ce::thread_end_handle());
    return token;
}

int obtained(TSK_Mutex *m, TCB *me) {
    m->count.store(1, std::memory_order_relaxed);
    m->owner.store(me, std::memory_order_relaxed);
    return 1;
}

// Whether the thread named by token has ended (its end handle is signalled or already closed).
bool holder_ended(std::uintptr_t token) {
    const DWORD error = GetLastError(); // a closed handle is no error of the caller's
    const bool ended = WaitForSingleObject(reinterpret_cast<HANDLE>(token), 0) != WAIT_TIMEOUT;
    SetLastError(error);
    return ended;
}

// The lock is held by another thread (or was left by one that ended).
int lock_contended(TSK_Mutex *m, TCB *me, std::uintptr_t self, DWORD ms, bool unwind) {
    const DWORD start = GetTickCount();
    std::uintptr_t ended = 0; // a holder seen to have ended
    for (;;) {
        std::uintptr_t s = m->state.load(std::memory_order_relaxed);
        const std::uintptr_t holder = s & ~kContended;
        // Whoever takes it after a wait marks it contended: other threads may still sleep on it.
        if (holder == 0 || holder == ended) {
            if (m->state.compare_exchange_weak(s, self | kContended, std::memory_order_acquire,
                                               std::memory_order_relaxed))
                return obtained(m, me);
            continue;
        }
        if (ms == 0) {
            // A try takes a hold that was left behind but neither waits nor takes the wake-up
            // that belongs to a waiter.
            if (!holder_ended(holder))
                return 0;
            ended = holder;
            continue;
        }
        if (!(s & kContended) &&
            !m->state.compare_exchange_weak(s, s | kContended, std::memory_order_relaxed))
            continue;
        DWORD left = INFINITE;
        if (ms != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            left = spent >= ms ? 0 : ms - spent;
        }
        HANDLE objs[3];
        DWORD n = 0;
        if (unwind)
            objs[n++] = me->terminate;
        const DWORD wake = n;
        objs[n++] = m->mutex;
        objs[n++] = reinterpret_cast<HANDLE>(holder);
        const DWORD error = GetLastError();
        const DWORD r = WaitForMultipleObjects(n, objs, FALSE, left);
        SetLastError(error);
        if (r == WAIT_TIMEOUT)
            return 0;
        if (unwind && r == WAIT_OBJECT_0)
            tsk_raise_stop();
        // The holder's end handle fails the wait once the holder is gone and the handle closed.
        if (r != WAIT_OBJECT_0 + wake)
            ended = holder;
    }
}

} // namespace

TSK_Mutex::TSK_Mutex() : mutex(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TSK_Mutex::~TSK_Mutex() {
    if (mutex)
        CloseHandle(mutex);
}

int tsk_mutex_lock(TSK_Mutex *m, DWORD ms, int interruptible) {
    TCB *me = tsk_get_current();
    const bool unwind = interruptible && tsk_stop_can_unwind(me);
    if (unwind && tsk_stop_due(me))
        tsk_raise_stop();
    const std::uintptr_t self = self_token();
    std::uintptr_t s = m->state.load(std::memory_order_relaxed);
    if ((s & ~kContended) == self) {
        m->count.store(m->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m->owner.store(me, std::memory_order_relaxed);
        return 1;
    }
    if (s == 0 && m->state.compare_exchange_strong(s, self, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
        return obtained(m, me);
    return lock_contended(m, me, self, ms, unwind);
}

void tsk_mutex_unlock(TSK_Mutex *m) {
    const std::uintptr_t s = m->state.load(std::memory_order_relaxed);
    if ((s & ~kContended) != self_token())
        return; // a thread that does not hold it changes nothing
    const std::uint32_t n = m->count.load(std::memory_order_relaxed);
    if (n > 1) {
        m->count.store(n - 1, std::memory_order_relaxed);
        return;
    }
    m->count.store(0, std::memory_order_relaxed);
    // The event is read before the release: once released, the next holder may already destroy
    // the lock (a wake through a closed handle then fails harmlessly).
    const HANDLE wake = m->mutex;
    if (m->state.exchange(0, std::memory_order_release) & kContended)
        SetEvent(wake);
}
