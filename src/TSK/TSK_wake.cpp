// The wake handles of a task, for code that waits on something else as well (a serial read, a
// pacing delay) and must still react to the task's event bits and to its stop.

#include "TSK/tsk_int.h"

HANDLE tsk_get_event_handle(TCB *tcb) {
    return tcb ? tcb->wake : nullptr;
}

HANDLE tsk_get_stop_handle(TCB *tcb) {
    return tcb ? tcb->terminate : nullptr;
}
