// Registered semaphores: module locks that the task layer knows, so that the holds of a task that
// ends are given back.

#include "PLM/PLM_PtrList.h"
#include "TSK/tsk_int.h"

namespace {

PLM_UniquePtrList *g_registry = nullptr;
TSK_Mutex *g_registry_mutex = nullptr;

TSK_Mutex *registry_mutex() {
    if (!g_registry_mutex)
        tsk_assert_fail(__FILE__, __LINE__); // the task layer has not been started
    return g_registry_mutex;
}

// The registry's lock is held only while the registry or a give changes; it never raises the stop.
class RegistryLock : public tsk_mutex_guard {
public:
    RegistryLock() : tsk_mutex_guard(registry_mutex(), false) {}
};

TSK_Mutex *lock_of(tsk_sem *sem) {
    if (!sem || !sem->lock)
        tsk_assert_fail(__FILE__, __LINE__); // not created
    return sem->lock;
}

} // namespace

void tsk_sem_create(tsk_sem *sem) {
    RegistryLock lock;
    if (!sem->lock || g_registry->Find(sem) == PLM_PtrList::kNotFound) {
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
    g_registry->Add(sem);
}

void tsk_sem_delete(tsk_sem *sem) {
    RegistryLock lock;
    if (!sem->lock)
        return;
    delete sem->lock;
    sem->lock = nullptr;
    g_registry->Remove(sem);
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
    RegistryLock lock;
    tsk_mutex_unlock(lock_of(sem));
}

void tsk_sem_release_owned(TCB *tcb) {
    if (!tcb || !g_registry_mutex)
        return;
    RegistryLock lock;
    for (std::uint16_t i = 0; i < g_registry->GetCount(); ++i) {
        TSK_Mutex *m = static_cast<tsk_sem *>(g_registry->GetAt(i))->lock;
        if (m->owner != tcb)
            continue;
        for (std::uint32_t n = m->count; n != 0; --n)
            tsk_mutex_unlock(m);
    }
}

void tsk_sem_init() {
    g_registry = new PLM_UniquePtrList(false);
    g_registry_mutex = new TSK_Mutex;
    if (!g_registry_mutex->mutex)
        tsk_assert_fail(__FILE__, __LINE__);
}

void tsk_sem_term() {
    if (!g_registry_mutex)
        return;
    {
        RegistryLock lock;
        while (g_registry->GetCount() != 0) {
            auto *sem = static_cast<tsk_sem *>(g_registry->GetTail());
            delete sem->lock;
            sem->lock = nullptr;
            g_registry->RemoveAt(static_cast<std::uint16_t>(g_registry->GetCount() - 1));
        }
    }
    delete g_registry;
    g_registry = nullptr;
    delete g_registry_mutex;
    g_registry_mutex = nullptr;
}
