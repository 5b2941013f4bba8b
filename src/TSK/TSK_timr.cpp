// The two caller-owned timers of a task: one periodic, one one-shot. They are evaluated by the
// task's own tsk_evnt_wait, so only the task itself arms and disarms them.

#include "TSK/tsk_int.h"

void tsk_timr_start_once(tsk_evnt_bits bits, std::uint32_t delay, tsk_timer *timer) {
    TCB *me = tsk_get_current();
    if (bits == 0 || static_cast<std::int32_t>(delay) < 1 || !timer || !me)
        tsk_assert_fail(__FILE__, __LINE__);
    if (me->once && me->once->bits != bits)
        tsk_assert_fail(__FILE__, __LINE__);
    timer->bits = bits;
    timer->period = delay;
    timer->start = tsk_get_tick();
    me->once = timer;
}

void tsk_timr_start_periodic(std::uint32_t period, tsk_timer *timer) {
    TCB *me = tsk_get_current();
    if (period == 0 || !timer || !me)
        tsk_assert_fail(__FILE__, __LINE__);
    timer->bits = TSK_EVNT_TIMER;
    timer->period = period;
    timer->start = tsk_get_tick();
    me->periodic = timer;
}

bool tsk_timr_stop(tsk_timer *timer) {
    TCB *me = tsk_get_current();
    if (!timer || !me)
        tsk_assert_fail(__FILE__, __LINE__);
    if (me->once == timer)
        me->once = nullptr;
    return me->once == nullptr;
}
