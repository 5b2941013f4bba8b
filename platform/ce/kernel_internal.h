// Internal kernel model shared by the parts of the substitute platform: kernel objects behind
// handles, the per-thread record, and the wait machinery. Not for code above the platform.
#pragma once

#include "ce/types.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace ce::detail {

struct KObject : std::enable_shared_from_this<KObject> {
    virtual ~KObject() = default;
};

// Handle table. Handles are opaque non-null values; a closed or unknown handle resolves to null.
HANDLE handle_insert(std::shared_ptr<KObject> obj);
std::shared_ptr<KObject> handle_get(HANDLE h);
bool handle_remove(HANDLE h);

template <class T> std::shared_ptr<T> handle_get_as(HANDLE h) {
    return std::dynamic_pointer_cast<T>(handle_get(h));
}

// The kernel lock: guards every waitable object's state and every wait. A thread that is woken
// while it is held is notified once it is released, so that it does not wake only to block on
// the lock again.
class KernelLock {
public:
    void lock() { m_.lock(); }
    bool try_lock() { return m_.try_lock(); }
    void unlock(); // then notifies the threads woken meanwhile
    // The mutex itself, for waits on a condition variable: a section that wakes threads must
    // end through unlock().
    std::mutex &native() { return m_; }

private:
    std::mutex m_;
};

KernelLock &klock();

struct ThreadRec;
struct Waiter;

// A waitable object. ready() and acquire() are called under the kernel lock.
struct Waitable : KObject {
    std::list<Waiter *> waiters; // FIFO
    virtual bool ready(const ThreadRec *t) const = 0;
    // Takes the object for t. Returns true when the acquisition reports abandonment.
    virtual bool acquire(ThreadRec *t) = 0;
};

// Wakes, in FIFO order, every waiter of o that o can satisfy now. Kernel lock held.
void wake_ready(Waitable *o);

// Waits for any of objs (wait-any), ms time-out or INFINITE. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD wait_any(const std::vector<std::shared_ptr<Waitable>> &objs, DWORD ms);

// The calling thread's record (created on first use for threads not made by CreateThread).
ThreadRec *self();
DWORD thread_id(const ThreadRec *t);

// Gives the calling thread an alternate signal stack for the fault handler, and notes where its
// own stack ends so that an overflow is reported as one. Called by every platform thread when it
// starts; done once per thread.
void fault_stack_prepare();

// Called on a platform thread when its start routine has returned and before its handle is
// signalled, so that whoever waits for the thread finds what it held already given back (the
// window manager ends its windows and queue here). One hook; set once, before threads end.
void set_thread_end_hook(void (*hook)());

} // namespace ce::detail
