// Registered semaphores: module locks that the task layer knows, so that the holds of a task that
// ends are given back.

#include "PLM/PLM_PtrList.h"
#include "TSK/tsk_int.h"

#include <atomic>

namespace {

// The registry and its lock live for the whole process, like the control mutex: a task that was
// given up on at the stop may still give or take a semaphore when it ends, after tsk_sem_term.
struct SemRegistry {
    PLM_UniquePtrList sems{false};
    TSK_Mutex lock;
};

SemRegistry &sem_registry() {
    static SemRegistry *r = new SemRegistry;
    return *r;
}

std::atomic<bool> g_sem_started{false}; // between tsk_sem_init and tsk_sem_term

// The registry's lock is held only while the registry or a give changes; it never raises the stop.
class SemRegistryLock : public tsk_mutex_guard {
public:
    SemRegistryLock() : tsk_mutex_guard(&sem_registry().lock, false) {}
};

TSK_Mutex *lock_of(tsk_sem *sem) {
    if (!sem || !sem->lock)
        tsk_assert_fail(__FILE__, __LINE__); // not created
    return sem->lock;
}

} // namespace

void tsk_sem_create(tsk_sem *sem) {
    if (!g_sem_started)
        tsk_assert_fail(__FILE__, __LINE__); // the task layer has not been started
    SemRegistryLock lock;
    PLM_UniquePtrList &sems = sem_registry().sems;
    if (!sem->lock || sems.Find(sem) == PLM_PtrList::kNotFound) {
        sem->counter[0] = sem->counter[1] = 0;
        sem->word = 0;
        sem->creator = tsk_get_current();
        auto *m = new TSK_Mutex;
        if (!m->mutex) {
            delete m;
            tsk_assert_fail(__FILE__, __LINE__);
        }
        sem->lock = m;
    }
    sems.Add(sem);
}

void tsk_sem_delete(tsk_sem *sem) {
    SemRegistryLock lock;
    if (!sem->lock)
        return;
    delete sem->lock;
    sem->lock = nullptr;
    sem_registry().sems.Remove(sem);
}

int tsk_sem_take(tsk_sem *sem) {
    return tsk_mutex_lock(lock_of(sem), INFINITE, 1);
}

int tsk_sem_take_tmo(tsk_sem *sem, DWORD ms) {
    return tsk_mutex_lock(lock_of(sem), ms, 1);
}

int tsk_sem_try(tsk_sem *sem) {
    return tsk_mutex_lock(lock_of(sem), 0, 1);
}

void tsk_sem_give(tsk_sem *sem) {
    SemRegistryLock lock;
    tsk_mutex_unlock(lock_of(sem));
}

void tsk_sem_release_owned(TCB *tcb) {
    if (!tcb)
        return;
    SemRegistryLock lock;
    const PLM_UniquePtrList &sems = sem_registry().sems;
    for (std::uint16_t i = 0; i < sems.GetCount(); ++i) {
        TSK_Mutex *m = static_cast<tsk_sem *>(sems.GetAt(i))->lock;
        if (m->owner != tcb)
            continue;
        for (std::uint32_t n = m->count; n != 0; --n)
            tsk_mutex_unlock(m);
    }
}

void tsk_sem_init() {
    if (!sem_registry().lock.mutex)
        tsk_assert_fail(__FILE__, __LINE__);
    g_sem_started = true;
}

void tsk_sem_term() {
    g_sem_started = false;
    // A task given up on may still hold any of them, or take one as it ends: they stay, still
    // registered, so that the next start keeps using them, and the first stop after the last such
    // task has ended deletes them.
    if (tsk_abandoned_running() != 0)
        return;
    SemRegistryLock lock;
    PLM_UniquePtrList &sems = sem_registry().sems;
    while (sems.GetCount() != 0) {
        auto *sem = static_cast<tsk_sem *>(sems.GetTail());
        delete sem->lock;
        sem->lock = nullptr;
        sems.RemoveAt(static_cast<std::uint16_t>(sems.GetCount() - 1));
    }
}
