// Inside the task layer: the task control block and what its parts share.
#pragma once

#include "PLM/PLM_PtrList.h"
#include "TSK/tsk.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Who uses a task's control block and who frees it; changed under the control mutex only. The
// task's thread uses the block until its exit clean-up is done. Whoever lets go of it last frees
// it: tsk_kill (the first stopper only), or the thread of a task that was given up on.
enum class tsk_state : std::uint8_t {
    running,   // the thread uses the block
    returned,  // the thread has cleaned up and uses the block no more; tsk_kill frees it
    stopping,  // a stopper waits for the thread, which still uses the block
    stopped,   // a stopper waits, and the thread has cleaned up; the stopper frees the block
    abandoned, // given up on and out of the task set; its thread frees the block once cleaned up
};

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

    tsk_state state = tsk_state::running;
};

// The control mutex, which guards the task set, every TCB's bits, queue, priority and state, and
// the stop sequence. It lives for the whole process: a task that was given up on may still need
// it for its clean-up after tsk_kill_all.
TSK_Mutex &tsk_ctrl_mutex();

// Scoped lock of the control mutex. An interruptible lock taken by a task whose stop was requested
// leaves by the stop exception.
class TskCtrlLock : public tsk_mutex_guard {
public:
    explicit TskCtrlLock(bool interruptible) : tsk_mutex_guard(&tsk_ctrl_mutex(), interruptible) {}
};

// Whether the task set holds tcb; call under the control mutex.
bool tsk_in_set(TCB *tcb);

// True when the calling task (tcb) must leave a task-layer wait by the stop exception: its stop
// was requested or its thread was given up on. Never while its clean-up runs, and never while an
// exception already unwinds it (a second one would end the process).
bool tsk_stop_due(TCB *tcb);
// Whether the calling task (tcb) may leave a wait by the stop exception at all: it is a task that
// is neither in its exit clean-up nor already unwinding.
bool tsk_stop_can_unwind(TCB *tcb);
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

// Number of tasks given up on whose threads have not yet freed their blocks: while there are any,
// tsk_sem_term keeps the semaphores, and tests wait for them before they look at what the
// clean-up left.
int tsk_abandoned_running();
