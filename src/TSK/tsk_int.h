// Inside the task layer: the task control block and what its parts share.
#pragma once

#include "PLM/PLM_PtrList.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct TCB {
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
    tsk_evnt_bits pending = 0;
    HANDLE wake = nullptr; // automatic reset; set whenever bits are added
    std::uint8_t base_priority = 0;
    std::uint8_t priority = 0;
    tsk_timer *periodic = nullptr;
    tsk_timer *once = nullptr;
    tsk_task_info *info = nullptr;
    PLM_PtrList held{4};        // tracked critical sections entered and not yet left
    HANDLE terminate = nullptr; // manual reset; set by tsk_kill
    std::atomic<std::uint8_t> terminate_flag{0};
    std::uint8_t slot_size = 0;
    std::uint8_t queue_cap = 0;
    std::uint8_t queued = 0;
    std::uint8_t *queue = nullptr;

    // A thread cannot be ended from outside here. A task that does not end in time is given up
    // on (`abandoned`) and keeps its TCB until it unwinds and cleans up after itself (`exited`).
    bool cleaning = false; // its exit clean-up is running: its waits no longer unwind
    bool exited = false;   // its exit clean-up is done; the thread touches the TCB no more
    bool abandoned = false;
};

// Scoped lock of the control mutex, which guards the task set, every TCB's bits, queue and
// priority, and the stop sequence. The mutex is absent (and the lock does nothing) before
// tsk_ctrl_init and after tsk_kill_all, when there are no tasks. An interruptible lock taken by a
// task whose stop was requested leaves by the stop exception.
class TskCtrlLock {
public:
    explicit TskCtrlLock(bool interruptible);
    ~TskCtrlLock();
    TskCtrlLock(const TskCtrlLock &) = delete;
    TskCtrlLock &operator=(const TskCtrlLock &) = delete;

private:
    TSK_Mutex *m_mutex;
};

// Whether the task set holds tcb; call under the control mutex.
bool tsk_in_set(TCB *tcb);

// True when the calling task (tcb) must leave a task-layer wait by the stop exception: its stop
// was requested or its thread was given up on. Never while its clean-up runs, and never while an
// exception already unwinds it (a second one would end the process).
bool tsk_stop_due(TCB *tcb);
[[noreturn]] void tsk_raise_stop();

// Task name for the reports: the name in the record, also for a task that was given up on.
const char *tsk_task_name(TCB *tcb);

// Exception report for a task or guarded operation named `name` ("NULL" for none).
void tsk_report_exception(const EXCEPTION_RECORD *rec, const char *name, const WCHAR *context,
                          bool no_box);
// The record with which a C++ exception other than the task layer's own is reported.
inline constexpr DWORD TSK_EXC_CPP = 0xE06D7363;

// Test seam: the heap allocation behind memory handles (null restores the run-time heap).
void tsk_mem_set_allocator(void *(*alloc)(std::size_t));

// Installs (or removes) the report of hardware faults; installing is skipped when the fault
// reports were switched off with tsk_fault_reports.
void tsk_fault_reports_install(bool install);

// Number of tasks given up on whose threads have not yet ended.
int tsk_abandoned_running();
