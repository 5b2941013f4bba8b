// Small helpers of the platform layer: short stretches at the highest thread priority.
#pragma once

// Sets the calling thread to the platform's highest priority (0) and answers the one it had.
int plm_thrd_prio_raise();
// Sets the calling thread's priority, normally back to what plm_thrd_prio_raise answered.
void plm_thrd_prio_set(int priority);
