// Task layer: tasks, event bits, timers, queues, semaphores, mutexes, memory handles and
// assertions, and the error log that reports them.
#pragma once

#include "ce/except.h"
#include "ce/kernel.h"
#include "ce/types.h"

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Tasks

struct TCB; // the task control block; owned by the task layer

// What a task descriptor points to. The creator may fill in `arg` before creating the task; the
// task reads it back through tsk_get_info.
struct tsk_task_info {
    const char *name;
    void *arg;
    void *work_area;         // static area of the owner; not used by the task layer
    std::uint32_t work_size; // in 32-bit words
};

// Static descriptor from which a task is created, one per task, owned by the task's module.
struct tsk_task_desc {
    void (*proc)();
    void *queue;    // slot_size * queue_cap bytes, or null for a task without a queue
    void *work_end; // end of the work area; not used by the task layer
    std::uint8_t slot_size;
    std::uint8_t queue_cap;
    std::uint8_t priority; // the platform's level (0 highest), passed on unchanged
    std::uint8_t flag;
    tsk_task_info *info;
};

// The task layer's own exception codes. A stop request and a fatal assertion unwind the task to
// its trampoline as a tsk_exception; nothing else should catch it.
inline constexpr DWORD TSK_EXC_STOP = 0x10000;
inline constexpr DWORD TSK_EXC_ASSERT = 0x10001;
struct tsk_exception {
    DWORD code;
};

TCB *tsk_create(const tsk_task_desc *desc);
void tsk_kill(TCB *tcb);
// Asks a task to stop and lets it go without waiting: its task-layer waits unwind, and its thread
// frees the task's block when it ends. A task that has already returned is freed at once.
void tsk_stop_detach(TCB *tcb);
int tsk_check_terminate();
TCB *tsk_get_current();
bool tsk_is_task(TCB *tcb);
tsk_task_info *tsk_get_info(TCB *tcb);
const char *tsk_get_name(TCB *tcb);
std::uint8_t tsk_get_priority(TCB *tcb);
std::uint8_t tsk_set_priority(TCB *tcb, std::uint8_t priority);
void tsk_for_each(void (*fn)(TCB *));
void tsk_crit_enter(CRITICAL_SECTION *cs, int track);
void tsk_crit_leave(CRITICAL_SECTION *cs, int track);
void tsk_sleep(DWORD ms);
std::uint32_t tsk_get_tick();
void tsk_ctrl_init();
void tsk_kill_all();

// ---------------------------------------------------------------------------------------------
// Event bits, timers and message queues

using tsk_evnt_bits = std::uint32_t;
inline constexpr tsk_evnt_bits TSK_EVNT_TIMER = 1; // tick of the periodic timer
inline constexpr tsk_evnt_bits TSK_EVNT_MSG = 2;   // messages wait in the queue

// Caller-owned timer record; the task layer keeps a pointer to it while it is armed.
struct tsk_timer {
    std::uint32_t bits;
    std::uint32_t period; // period or delay in ms
    std::uint32_t start;  // tick at which the current period or delay began
};

void tsk_evnt_set(TCB *tcb, tsk_evnt_bits bits);
tsk_evnt_bits tsk_evnt_wait();
tsk_evnt_bits tsk_evnt_take();
tsk_evnt_bits tsk_evnt_peek();
// Another task's pending bits (0 for a task that no longer runs): whether it has work waiting.
tsk_evnt_bits tsk_evnt_pending(TCB *tcb);
void tsk_timr_start_once(tsk_evnt_bits bits, std::uint32_t delay, tsk_timer *timer);
void tsk_timr_start_periodic(std::uint32_t period, tsk_timer *timer);
bool tsk_timr_stop(tsk_timer *timer);
void tsk_msg_send(TCB *tcb, const void *msg);
bool tsk_msg_receive(void *buffer);
bool tsk_wait_handle(HANDLE *handle, DWORD ms);
// A task's two wake handles, on which code running in the task may wait: its event (automatic
// reset, set whenever event bits are added) and its stop handle (set when it is told to stop).
HANDLE tsk_get_event_handle(TCB *tcb);
HANDLE tsk_get_stop_handle(TCB *tcb);
int tsk_lowest_bit(std::uint32_t value);

// ---------------------------------------------------------------------------------------------
// Semaphores and mutexes

// Recursive lock whose wait a task's stop request ends (with the stop exception).
struct TSK_Mutex {
    TSK_Mutex();
    ~TSK_Mutex();
    TSK_Mutex(const TSK_Mutex &) = delete;
    TSK_Mutex &operator=(const TSK_Mutex &) = delete;

    std::atomic<std::uint32_t> count{0}; // recursion depth of the current holder
    std::atomic<TCB *> owner{nullptr};   // last task that obtained it; not cleared on unlock
    // The holder, named by its thread's end handle (a multiple of four), with the low bit set once
    // another thread has had to wait; 0 while free. An uncontended lock and unlock is one atomic
    // step each; only waiters use the kernel.
    std::atomic<std::uintptr_t> state{0};
    HANDLE mutex; // automatic-reset event on which the waiters sleep; null if it could not be made
};

// Waits for the lock (ms, or INFINITE); 1 when obtained, 0 on time-out. A task whose stop was
// requested leaves an interruptible lock by the stop exception.
int tsk_mutex_lock(TSK_Mutex *m, DWORD ms, int interruptible);
// Releases the lock. Like every release of the task layer (giving, unlocking, setting an event,
// sending, freeing), it never raises the stop: only waits do.
void tsk_mutex_unlock(TSK_Mutex *m);

// Holds a TSK_Mutex for a scope: locked without limit on construction (an interruptible lock may
// leave by the stop exception), unlocked on destruction.
class tsk_mutex_guard {
public:
    explicit tsk_mutex_guard(TSK_Mutex *m, bool interruptible = true)
        : m_mutex(m), m_held(tsk_mutex_lock(m, INFINITE, interruptible ? 1 : 0) != 0) {}
    ~tsk_mutex_guard() {
        if (m_held)
            tsk_mutex_unlock(m_mutex);
    }
    tsk_mutex_guard(const tsk_mutex_guard &) = delete;
    tsk_mutex_guard &operator=(const tsk_mutex_guard &) = delete;

private:
    TSK_Mutex *m_mutex;
    bool m_held;
};

// Semaphore record of a module (usually static, zero-initialised) registered with the task layer
// so that the holds of a task that ends are given back.
struct tsk_sem {
    std::uint32_t counter[2];
    TCB *creator;
    std::uint32_t word;
    std::uint32_t spare;
    TSK_Mutex *lock; // null while not created
};

void tsk_sem_create(tsk_sem *sem);
void tsk_sem_delete(tsk_sem *sem);
int tsk_sem_take(tsk_sem *sem);
int tsk_sem_take_tmo(tsk_sem *sem, DWORD ms);
int tsk_sem_try(tsk_sem *sem);
void tsk_sem_give(tsk_sem *sem);
void tsk_sem_release_owned(TCB *tcb);

// Holds a registered semaphore for a scope: taken on construction (a stopped task leaves by the
// stop exception), given back on destruction.
class tsk_sem_guard {
public:
    explicit tsk_sem_guard(tsk_sem *sem) : m_sem(sem) { tsk_sem_take(sem); }
    ~tsk_sem_guard() { tsk_sem_give(m_sem); }
    tsk_sem_guard(const tsk_sem_guard &) = delete;
    tsk_sem_guard &operator=(const tsk_sem_guard &) = delete;

private:
    tsk_sem *m_sem;
};

// Holds a semaphore for a scope when it has been created (a store not started yet has none):
// ready() says whether it was taken.
class tsk_sem_hold {
public:
    explicit tsk_sem_hold(tsk_sem *sem) : m_sem(sem->lock != nullptr ? sem : nullptr) {
        if (m_sem)
            tsk_sem_take(m_sem);
    }
    ~tsk_sem_hold() {
        if (m_sem)
            tsk_sem_give(m_sem);
    }
    tsk_sem_hold(const tsk_sem_hold &) = delete;
    tsk_sem_hold &operator=(const tsk_sem_hold &) = delete;
    bool ready() const { return m_sem != nullptr; }

private:
    tsk_sem *m_sem;
};

void tsk_sem_init();
void tsk_sem_term();

// ---------------------------------------------------------------------------------------------
// Memory handles

using tsk_mhndl = std::uint32_t;
inline constexpr unsigned TSK_MEM_UNOWNED = 1; // the handle outlives the calling task
inline constexpr unsigned TSK_MEM_SHRINK = 4;  // accept a smaller block when memory is short

tsk_mhndl tsk_mem_alloc(std::uint32_t size, unsigned flags, tsk_mhndl *out);
void *tsk_mem_lock(tsk_mhndl h);
std::uint32_t tsk_mem_get_size(tsk_mhndl h);
int tsk_mem_realloc(tsk_mhndl h, std::uint32_t size);
void tsk_mem_free(tsk_mhndl *h);
void tsk_mem_set_destroy(tsk_mhndl h, void (*destroy)(void *));
void tsk_mem_set_owner(tsk_mhndl h, TCB *owner);
void tsk_mem_give_all(TCB *target);
void tsk_msg_send_mem(TCB *tcb, const void *msg, unsigned count, const tsk_mhndl *handles);
void tsk_mem_check(tsk_mhndl h);
void tsk_mem_free_task(TCB *tcb);
void tsk_mem_free_all();

// ---------------------------------------------------------------------------------------------
// Assertions, exception reports, start and stop

// Assertions that stay in the product. The fatal form reports, shows a message box and ends the
// failing task (or the guarded operation of the user-interface thread) with TSK_EXC_ASSERT; the
// warning form only reports.
[[noreturn]] int tsk_assert_fail(const char *file, int line);
int tsk_assert_warn(const char *file, int line);
void tsk_assert_report(const char *file, int line, int fatal);

// Report of an exception that ended a task or a guarded operation; always answers 1 (handled).
// `context` names the guarded operation of the user-interface thread.
LONG tsk_exception_report(const EXCEPTION_POINTERS *info, const tsk_task_desc *desc,
                          const WCHAR *context, int no_box);
LONG tsk_exception_filter_ui(const EXCEPTION_POINTERS *info, const WCHAR *context, int no_box);

void tsk_init();
void tsk_term();
void tsk_pwrup();
void tsk_debug_start();
void tsk_debug_stop();

// Whether tsk_init installs the report of hardware faults (on by default). A fault cannot be
// resumed here: it is written to the error log and the process ends.
void tsk_fault_reports(bool on);

// ---------------------------------------------------------------------------------------------
// Error log "\Morvex\ERRLOG.TXT"

void err_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
