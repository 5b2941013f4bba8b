// Task layer: tasks, event bits, timers, queues, semaphores, mutexes, memory handles and
// assertions.
#pragma once

#include "ce/types.h"

// Assertions that stay in the product. The fatal form reports, shows a message box and ends the
// failing task; the warning form only reports.
int tsk_assert_fail(const char *file, int line);
int tsk_assert_warn(const char *file, int line);
