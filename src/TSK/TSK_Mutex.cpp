// The task layer's recursive lock. Taking a free lock or taking it again is one atomic step of
// the calling thread; only a thread that finds it held by another waits, on an event that the
// last release sets, and that wait also ends when the waiting task's stop is requested.

#include "TSK/tsk_int.h"

TSK_Mutex::TSK_Mutex() : mutex(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

TSK_Mutex::~TSK_Mutex() {
    if (mutex)
        CloseHandle(mutex);
}

namespace {

constexpr std::uint64_t kWaiters = 0xFFFFFFFFu;

DWORD holder_of(std::uint64_t word) {
    return static_cast<DWORD>(word >> 32);
}

// Takes the lock for the calling thread when it is free or already the thread's own.
bool try_take(TSK_Mutex *m, DWORD tid) {
    std::uint64_t word = m->state.load();
    if (holder_of(word) == tid)
        return true;
    while (holder_of(word) == 0) {
        if (m->state.compare_exchange_weak(word, word | (std::uint64_t{tid} << 32)))
            return true;
    }
    return false;
}

// Waits until the lock is taken (1), the time is up (0), or the task's stop ends the wait.
int take_contended(TSK_Mutex *m, DWORD tid, DWORD ms, HANDLE terminate) {
    const DWORD start = ms == INFINITE ? 0 : GetTickCount();
    // Counted as a waiter before the next try, so that a release after that try sets the event.
    m->state.fetch_add(1);
    for (;;) {
        if (try_take(m, tid)) {
            m->state.fetch_sub(1);
            return 1;
        }
        DWORD left = INFINITE;
        if (ms != INFINITE) {
            const DWORD spent = GetTickCount() - start;
            left = spent >= ms ? 0 : ms - spent;
        }
        DWORD r;
        if (terminate) {
            const HANDLE objs[2] = {terminate, m->mutex};
            r = WaitForMultipleObjects(2, objs, FALSE, left);
            if (r == WAIT_OBJECT_0) {
                m->state.fetch_sub(1);
                tsk_raise_stop();
            }
        } else {
            r = WaitForSingleObject(m->mutex, left);
        }
        if (r == WAIT_TIMEOUT || r == WAIT_FAILED) {
            m->state.fetch_sub(1);
            // A release that came with the time-out leaves the lock free.
            return try_take(m, tid) ? 1 : 0;
        }
    }
}

} // namespace

int tsk_mutex_lock(TSK_Mutex *m, DWORD ms, int interruptible) {
    TCB *me = tsk_get_current();
    const DWORD tid = GetCurrentThreadId();
    HANDLE terminate = nullptr;
    if (interruptible && tsk_stop_can_unwind(me)) {
        if (tsk_stop_due(me))
            tsk_raise_stop();
        terminate = me->terminate;
    }
    if (!try_take(m, tid) && (ms == 0 || !take_contended(m, tid, ms, terminate)))
        return 0;
    m->holder = tid;
    m->owner = me;
    ++m->count;
    return 1;
}

void tsk_mutex_unlock(TSK_Mutex *m) {
    // A release by a thread that does not hold the lock changes nothing.
    if (holder_of(m->state.load()) != GetCurrentThreadId() || m->count == 0)
        return;
    if (--m->count != 0)
        return;
    // Once free, the next holder may already destroy the lock: the event is read before, and the
    // release and the count of waiters it must wake are one atomic step.
    const HANDLE wake = m->mutex;
    if ((m->state.fetch_and(kWaiters) & kWaiters) != 0)
        SetEvent(wake);
}
