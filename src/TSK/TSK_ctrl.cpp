// Task control: creation from static descriptors, the registries of running tasks, the stop
// sequence, priorities and tracked critical sections.

#include "TSK/tsk_int.h"

#include <exception>
#include <map>
#include <new>
#include <set>

namespace {

constexpr DWORD kStopWaitMs = 3000;
constexpr std::uint8_t kStopPriority = 1;
constexpr std::uint8_t kForeignPriority = 5;

// The registries live for the whole process: threads may still clean up while the program ends.
struct Registries {
    Registries() { InitializeCriticalSection(&map_cs); }
    CRITICAL_SECTION map_cs;           // guards insertions into both, lookups and removals
    std::set<TCB *> tasks;             // created and not yet killed
    std::map<DWORD, TCB *> thread_map; // thread id -> TCB until the thread's exit clean-up
};

Registries &reg() {
    static Registries *r = new Registries;
    return *r;
}

std::atomic<bool> g_started{false}; // between tsk_ctrl_init and tsk_kill_all
std::atomic<DWORD> g_tls{TLS_OUT_OF_INDEXES};
std::atomic<int> g_abandoned_running{0}; // tasks given up on whose threads still use their blocks

// Set while the calling thread runs its exit clean-up: its waits no longer unwind.
thread_local bool t_cleaning = false;

// The calling thread's own entry of the thread map, once looked up: its block, or null for a
// thread that is no task. Only the thread itself changes its entry after it has started (its
// exit clean-up removes it), and a task's thread is entered before it runs, so the copy stays
// true without the task-map lock that most callers, tasks or not, would otherwise take each time.
struct CurrentTask {
    bool known = false;
    TCB *tcb = nullptr;
};
thread_local CurrentTask t_current;

struct MapLock {
    MapLock() { EnterCriticalSection(&reg().map_cs); }
    ~MapLock() { LeaveCriticalSection(&reg().map_cs); }
};

void destroy_tcb(TCB *tcb) {
    CloseHandle(tcb->terminate);
    CloseHandle(tcb->wake);
    delete tcb;
}

// The thread-exit clean-up of the calling thread. Returns the TCB when the thread itself must
// free it (the task was given up on and removed from the task set meanwhile).
TCB *exit_cleanup(DWORD thread_id) {
    TskCtrlLock lock(false);
    TCB *tcb;
    {
        MapLock map;
        auto it = reg().thread_map.find(thread_id);
        if (it == reg().thread_map.end())
            return nullptr;
        tcb = it->second;
    }
    t_cleaning = true;
    ResetEvent(tcb->terminate);
    tcb->terminate_flag = 0;

    tsk_mem_free_task(tcb);
    tsk_sem_release_owned(tcb);
    if (const std::uint16_t n = tcb->held.GetCount(); n != 0) {
        err_log("Freeing %d critical sections locked on %s thread termination.", n,
                tsk_task_name(tcb));
        for (std::uint16_t i = 0; i < tcb->held.GetCount(); ++i)
            LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(tcb->held.GetAt(i)));
        tcb->held.RemoveAll();
    }
    {
        MapLock map;
        reg().thread_map.erase(thread_id);
    }
    t_current = CurrentTask{true, nullptr};
    t_cleaning = false;
    // The thread lets go of the block; it frees it itself only when it was given up on.
    switch (tcb->state) {
    case tsk_state::running:
        tcb->state = tsk_state::returned;
        return nullptr;
    case tsk_state::stopping:
        tcb->state = tsk_state::stopped;
        return nullptr;
    case tsk_state::abandoned:
        return tcb;
    case tsk_state::returned:
    case tsk_state::stopped:
        break;
    }
    tsk_assert_warn(__FILE__, __LINE__); // a thread cleans up once
    return nullptr;
}

DWORD trampoline(LPVOID param) {
    const auto *desc = static_cast<const tsk_task_desc *>(param);
    TCB *me = tsk_get_current();
    if (const DWORD tls = g_tls; tls != TLS_OUT_OF_INDEXES)
        TlsSetValue(tls, me);

    DWORD result = 0;
    EXCEPTION_RECORD rec{};
    try {
        desc->proc();
    } catch (const tsk_exception &e) {
        rec.ExceptionCode = e.code;
        result = 1;
    } catch (...) {
        rec.ExceptionCode = TSK_EXC_CPP;
        result = 1;
    }
    if (result != 0) {
        // The report must not end the thread before its clean-up.
        try {
            EXCEPTION_POINTERS info{&rec, nullptr};
            tsk_exception_report(&info, desc, nullptr, 0);
        } catch (...) {
        }
    }

    if (TCB *own = exit_cleanup(GetCurrentThreadId())) {
        destroy_tcb(own);
        --g_abandoned_running;
    }
    if (const DWORD tls = g_tls; tls != TLS_OUT_OF_INDEXES)
        TlsSetValue(tls, nullptr);
    return result;
}

} // namespace

int tsk_abandoned_running() {
    return g_abandoned_running;
}

TSK_Mutex &tsk_ctrl_mutex() {
    static TSK_Mutex *m = new TSK_Mutex;
    return *m;
}

bool tsk_in_set(TCB *tcb) {
    return tcb && reg().tasks.count(tcb) != 0;
}

bool tsk_stop_can_unwind(TCB *tcb) {
    return tcb && !t_cleaning && std::uncaught_exceptions() == 0;
}

bool tsk_stop_due(TCB *tcb) {
    if (!tsk_stop_can_unwind(tcb))
        return false;
    return tcb->terminate_flag != 0 || ce::current_thread_abandoned();
}

void tsk_raise_stop() {
    throw tsk_exception{TSK_EXC_STOP};
}

const char *tsk_task_name(TCB *tcb) {
    return tcb && tcb->info && tcb->info->name ? tcb->info->name : "UI Thread";
}

TCB *tsk_create(const tsk_task_desc *desc) {
    if (!desc || !desc->proc || !g_started)
        tsk_assert_fail(__FILE__, __LINE__);
    DWORD thread_id = 0;
    HANDLE thread = CreateThread(nullptr, 0, trampoline, const_cast<tsk_task_desc *>(desc),
                                 CREATE_SUSPENDED, &thread_id);
    if (!thread)
        tsk_assert_fail(__FILE__, __LINE__);
    // A level outside the platform's range is refused; the thread then keeps the normal level,
    // while the task layer records the descriptor's value.
    SetThreadPriority(thread, desc->priority);

    TCB *tcb = new (std::nothrow) TCB;
    if (!tcb)
        tsk_assert_fail(__FILE__, __LINE__);
    tcb->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    tcb->terminate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    tcb->thread = thread;
    tcb->thread_id = thread_id;
    tcb->base_priority = tcb->priority = desc->priority;
    tcb->info = desc->info;
    tcb->queue = static_cast<std::uint8_t *>(desc->queue);
    tcb->slot_size = desc->slot_size;
    tcb->queue_cap = desc->queue ? desc->queue_cap : 0;
    {
        // The task set is read and changed under the control mutex everywhere else; inserting
        // under the task-map section alone would race with a task being stopped meanwhile.
        TskCtrlLock lock(false);
        MapLock map;
        reg().thread_map[thread_id] = tcb;
        reg().tasks.insert(tcb);
    }
    ResumeThread(thread);
    return tcb;
}

void tsk_kill(TCB *tcb) {
    if (!tcb)
        tsk_assert_fail(__FILE__, __LINE__);
    HANDLE thread;
    bool first;
    {
        TskCtrlLock lock(true);
        if (!tsk_in_set(tcb))
            return;
        thread = tcb->thread;
        // A second stopper only waits with the first one, which alone goes on with the block.
        first = tcb->state == tsk_state::running || tcb->state == tsk_state::returned;
        if (first) {
            tcb->state =
                tcb->state == tsk_state::running ? tsk_state::stopping : tsk_state::stopped;
            tcb->terminate_flag = 1;
            SetEvent(tcb->wake);
            SetEvent(tcb->terminate);
            tsk_set_priority(tcb, kStopPriority);
        }
    }

    // The first stopper closes the handle only once the thread has ended or was given up on; a
    // wait on a closed handle fails at once.
    WaitForSingleObject(thread, kStopWaitMs);
    if (!first)
        return;

    bool frees = true;
    {
        // Not interruptible: a stopper that is a task being stopped itself still finishes here.
        TskCtrlLock lock(false);
        reg().tasks.erase(tcb);
        if (tcb->state == tsk_state::stopping) {
            // The thread has not cleaned up and cannot be ended from here: it is given up on,
            // leaves its next task-layer wait by the stop exception and then cleans up after
            // itself, block included.
            TerminateThread(thread, 1);
            err_log("Forced termination of background thread %s.", tsk_task_name(tcb));
            tcb->state = tsk_state::abandoned;
            ++g_abandoned_running;
            frees = false;
        }
    }
    CloseHandle(thread);
    if (frees)
        destroy_tcb(tcb);
}

void tsk_stop_detach(TCB *tcb) {
    if (!tcb)
        tsk_assert_fail(__FILE__, __LINE__);
    HANDLE thread = nullptr;
    bool frees = false;
    {
        TskCtrlLock lock(true);
        if (!tsk_in_set(tcb))
            return;
        switch (tcb->state) {
        case tsk_state::running:
            // The thread's exit clean-up sees it given up on and frees the block itself.
            reg().tasks.erase(tcb);
            tcb->terminate_flag = 1;
            SetEvent(tcb->wake);
            SetEvent(tcb->terminate);
            tcb->state = tsk_state::abandoned;
            ++g_abandoned_running;
            break;
        case tsk_state::returned:
            reg().tasks.erase(tcb);
            frees = true;
            break;
        default:
            // Another caller is stopping it already and frees it.
            return;
        }
        thread = tcb->thread;
    }
    CloseHandle(thread);
    if (frees)
        destroy_tcb(tcb);
}

int tsk_check_terminate() {
    if (tsk_stop_due(tsk_get_current()))
        tsk_raise_stop();
    return 0;
}

TCB *tsk_get_current() {
    if (!t_current.known) {
        MapLock map;
        auto it = reg().thread_map.find(GetCurrentThreadId());
        t_current = CurrentTask{true, it == reg().thread_map.end() ? nullptr : it->second};
    }
    return t_current.tcb;
}

bool tsk_is_task(TCB *tcb) {
    TskCtrlLock lock(false);
    return tsk_in_set(tcb);
}

tsk_task_info *tsk_get_info(TCB *tcb) {
    return tcb ? tcb->info : nullptr;
}

const char *tsk_get_name(TCB *tcb) {
    return tsk_is_task(tcb) ? tsk_task_name(tcb) : "UI Thread";
}

std::uint8_t tsk_get_priority(TCB *tcb) {
    TskCtrlLock lock(false);
    if (tsk_in_set(tcb))
        return tcb->priority;
    if (!tcb && !tsk_get_current())
        return static_cast<std::uint8_t>(GetThreadPriority(GetCurrentThread()));
    return kForeignPriority;
}

std::uint8_t tsk_set_priority(TCB *tcb, std::uint8_t priority) {
    TskCtrlLock lock(false); // restores a priority in scopes that a stop unwinds
    if (tsk_in_set(tcb)) {
        const std::uint8_t previous = tcb->priority;
        SetThreadPriority(tcb->thread, priority);
        tcb->priority = priority;
        return previous;
    }
    if (!tcb && !tsk_get_current()) {
        const int previous = GetThreadPriority(GetCurrentThread());
        SetThreadPriority(GetCurrentThread(), priority);
        return static_cast<std::uint8_t>(previous);
    }
    return kForeignPriority;
}

void tsk_for_each(void (*fn)(TCB *)) {
    TskCtrlLock lock(false);
    for (TCB *tcb : reg().tasks)
        fn(tcb);
}

void tsk_crit_enter(CRITICAL_SECTION *cs, int track) {
    EnterCriticalSection(cs);
    if (track)
        if (TCB *me = tsk_get_current())
            me->held.Add(cs);
}

void tsk_crit_leave(CRITICAL_SECTION *cs, int track) {
    if (track)
        if (TCB *me = tsk_get_current())
            me->held.Remove(cs);
    LeaveCriticalSection(cs);
}

void tsk_sleep(DWORD ms) {
    Sleep(ms);
}

std::uint32_t tsk_get_tick() {
    return GetTickCount();
}

void tsk_ctrl_init() {
    g_tls = TlsAlloc();
    if (g_tls == TLS_OUT_OF_INDEXES || !tsk_ctrl_mutex().mutex)
        tsk_assert_fail(__FILE__, __LINE__);
    g_started = true;
}

void tsk_kill_all() {
    for (;;) {
        TCB *first;
        {
            TskCtrlLock lock(true);
            if (reg().tasks.empty())
                break;
            first = *reg().tasks.begin();
        }
        tsk_kill(first);
    }
    g_started = false;
    const DWORD tls = g_tls.exchange(TLS_OUT_OF_INDEXES);
    if (tls != TLS_OUT_OF_INDEXES)
        TlsFree(tls);
}
