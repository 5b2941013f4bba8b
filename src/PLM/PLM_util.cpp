#include "PLM/PLM_util.h"

#include "ce/kernel.h"

int plm_thrd_prio_raise() {
    const HANDLE me = GetCurrentThread();
    const int previous = GetThreadPriority(me);
    SetThreadPriority(me, THREAD_PRIORITY_TIME_CRITICAL);
    return previous;
}

void plm_thrd_prio_set(int priority) {
    SetThreadPriority(GetCurrentThread(), priority);
}

int dbg_printf_stub(const char *, ...) {
    return 0;
}

int ret0_stub() {
    return 0;
}

void nop_stub() {}

void nop_stub2() {}

void nop_stub3() {}

void tsk_trace_stub(std::uint32_t, std::uint32_t, ...) {}
