// The task layer's recursive lock: a platform mutex whose wait also ends when the waiting task's
// stop is requested.

#include "TSK/tsk_int.h"

TSK_Mutex::TSK_Mutex() : mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

TSK_Mutex::~TSK_Mutex() {
    if (mutex)
        CloseHandle(mutex);
}

int tsk_mutex_lock(TSK_Mutex *m, DWORD ms, int interruptible) {
    TCB *me = tsk_get_current();
    if (interruptible && tsk_stop_can_unwind(me)) {
        if (tsk_stop_due(me))
            tsk_raise_stop();
        const HANDLE objs[2] = {me->terminate, m->mutex};
        const DWORD r = WaitForMultipleObjects(2, objs, FALSE, ms);
        if (r == WAIT_TIMEOUT)
            return 0;
        if (r != WAIT_OBJECT_0 + 1 && r != WAIT_ABANDONED_0 + 1)
            tsk_raise_stop();
    } else {
        const DWORD r = WaitForSingleObject(m->mutex, ms);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0)
            return 0;
    }
    m->holder = GetCurrentThreadId();
    m->owner = me;
    ++m->count;
    return 1;
}

void tsk_mutex_unlock(TSK_Mutex *m) {
    // The count goes down before the release: once released, the next holder may already destroy
    // the lock.
    const bool counted = m->holder == GetCurrentThreadId() && m->count != 0;
    if (counted)
        --m->count;
    if (!ReleaseMutex(m->mutex)) {
        if (counted)
            ++m->count; // it was not ours after all
        return;
    }
    if (!counted)
        tsk_assert_warn(__FILE__, __LINE__); // a release without a matching lock
}
