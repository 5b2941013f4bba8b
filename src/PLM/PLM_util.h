// Small helpers of the platform layer: short stretches at the highest thread priority, and the
// empty hooks to which disabled features resolve.
#pragma once

#include <cstdint>

// Sets the calling thread to the platform's highest priority (0) and answers the one it had.
int plm_thrd_prio_raise();
// Sets the calling thread's priority, normally back to what plm_thrd_prio_raise answered.
void plm_thrd_prio_set(int priority);

int dbg_printf_stub(const char *format, ...);
int ret0_stub();
void nop_stub();
void nop_stub2();
void nop_stub3();
void tsk_trace_stub(std::uint32_t code, std::uint32_t count, ...);
