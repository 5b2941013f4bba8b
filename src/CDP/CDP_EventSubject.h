// The event subject: user-interface events posted by the engine reach every registered observer
// on the user-interface thread, in posting order.
#pragma once

#include "CDP/CDP_intf.h"
#include "PLM/PLM_PtrList.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstdint>

// Base of everything that receives user-interface events. Building one registers it with the
// subject and destroying it unregisters it, so a derived object receives events from the moment
// its observer part is built until its destructor runs.
class CDP_EventObserver {
public:
    CDP_EventObserver();
    virtual ~CDP_EventObserver();
    CDP_EventObserver(const CDP_EventObserver &) = delete;
    CDP_EventObserver &operator=(const CDP_EventObserver &) = delete;

    // One event, on the user-interface thread. It may attach and detach observers (itself too),
    // post events and run a nested message loop.
    virtual void Notify(CDP_EventCode code, std::uintptr_t arg) = 0;

    std::uint8_t m_attached = 0; // 1 while registered with the subject
};

// On the thread that builds or destroys the observer.
void cdp_observer_attach(CDP_EventObserver *observer);
void cdp_observer_detach(CDP_EventObserver *observer);

class CDP_EventSubject {
public:
    // The one subject, made on first use; it lives as long as the process.
    static CDP_EventSubject *Get();
    static void Destroy();

    void Register(CDP_EventObserver *observer);
    // Detaching an observer whose Notify runs on another thread waits until no notification runs
    // any more; on the broadcasting thread itself (inside or below its own Notify) it never waits.
    void Unregister(CDP_EventObserver *observer);

    // User-interface thread only: every registered observer, then those registered meanwhile.
    void Broadcast(CDP_EventCode code, std::uintptr_t arg);
    void NotifyOne(CDP_EventObserver *observer, CDP_EventCode code, std::uintptr_t arg);
    bool IsPendingRemoval(CDP_EventObserver *observer);

    // For tests: whether the observer is in the registered list.
    bool IsRegistered(CDP_EventObserver *observer);

private:
    CDP_EventSubject();
    ~CDP_EventSubject();

    // The subject outlives every start and stop of the task layer, so its locks are the task
    // layer's recursive mutexes of its own rather than registered semaphores.
    class Hold;
    // The start and end of one (possibly nested) broadcast.
    void Enter();
    void Leave();

    PLM_UniquePtrList m_busy{true}; // observers whose Notify runs now (nesting counts twice)
    HANDLE m_idle;                  // manual reset: set while no Notify runs
    TSK_Mutex m_busy_lock;          // the busy list and the idle event
    TSK_Mutex m_removal_lock;       // the pending removals
    PLM_UniquePtrList m_observers{false};
    std::uint32_t m_depth = 0; // broadcasts in progress
    PLM_UniquePtrList m_pending_add{false};
    PLM_UniquePtrList m_pending_remove{false};
    TSK_Mutex m_list_lock;               // the observers, the pending additions and the depth
    std::atomic<DWORD> m_broadcaster{0}; // the thread running the broadcasts, 0 when none
};
