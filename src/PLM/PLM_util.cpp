/*
 * Wraps the kernel's priority calls for the calling thread alone.
 */
#include "PLM/PLM_util.h"

#include "ce/kernel.h"

int plm_thrd_prio_raise() {
    const HANDLE me = GetCurrentThread();
    // Read first, as the next call replaces it.
    const int previous = GetThreadPriority(me);
    SetThreadPriority(me, THREAD_PRIORITY_TIME_CRITICAL);
    return previous;
}

void plm_thrd_prio_set(int priority) {
    SetThreadPriority(GetCurrentThread(), priority);
}
