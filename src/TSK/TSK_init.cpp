// Start and stop of the task layer, and its watchdog task "TSK_debug".

#include "TSK/tsk_int.h"

namespace {

constexpr DWORD kDebugPeriodMs = 500;

void debug_proc() {
    for (;;) {
        tsk_check_terminate();
        tsk_evnt_take();
        tsk_sleep(kDebugPeriodMs);
    }
}

tsk_task_info g_debug_info = {"TSK_debug", nullptr, nullptr, 0};
const tsk_task_desc g_debug_desc = {debug_proc, nullptr, nullptr, 0, 0, 1, 1, &g_debug_info};
TCB *g_debug = nullptr;

} // namespace

void tsk_debug_start() {
    g_debug = tsk_create(&g_debug_desc);
}

void tsk_debug_stop() {
    if (g_debug)
        tsk_kill(g_debug);
    g_debug = nullptr;
}

void tsk_init() {
    tsk_ctrl_init();
    tsk_sem_init();
    // The memory handles need nothing: their table and mutex exist from program start.
    tsk_fault_reports_install(true);
    tsk_debug_start();
}

void tsk_term() {
    tsk_debug_stop();
    // Tasks first, so that no task still runs while its memory handles are freed under it.
    tsk_kill_all();
    tsk_mem_free_all();
    tsk_sem_term();
    tsk_fault_reports_install(false);
}

void tsk_pwrup() {}
