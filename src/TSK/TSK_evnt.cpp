// Event bits, the wait with its timers, and the fixed-slot message queues. Only the wait leaves by
// the stop exception; setting, taking, peeking, sending and receiving never do.

#include "TSK/tsk_int.h"

#include <bit>
#include <cstring>

namespace {

// Remaining time of a timer, negative or zero once it is due; the tick count may wrap.
std::int32_t remaining(const tsk_timer *t, std::uint32_t now) {
    return static_cast<std::int32_t>(t->period - (now - t->start));
}

// Adds bits to a task's pending bits and wakes it; under the control mutex.
void add_bits(TCB *tcb, tsk_evnt_bits bits) {
    tcb->pending |= bits;
    SetEvent(tcb->wake);
}

// Takes and clears a task's pending bits.
tsk_evnt_bits take_bits(TCB *tcb) {
    TskCtrlLock lock(false);
    const tsk_evnt_bits bits = tcb->pending;
    tcb->pending = 0;
    ResetEvent(tcb->wake);
    return bits;
}

} // namespace

void tsk_evnt_set(TCB *tcb, tsk_evnt_bits bits) {
    TskCtrlLock lock(false);
    if (tsk_in_set(tcb))
        add_bits(tcb, bits);
}

tsk_evnt_bits tsk_evnt_wait() {
    TCB *me = tsk_get_current();
    if (!me)
        return 0;
    if (tsk_stop_due(me))
        tsk_raise_stop();

    const std::uint32_t now = tsk_get_tick();
    DWORD timeout = INFINITE;
    tsk_timer *chosen = nullptr;
    {
        TskCtrlLock lock(true);
        if (tsk_timer *t = me->once) {
            const std::int32_t left = remaining(t, now);
            if (left >= 1) {
                timeout = static_cast<DWORD>(left);
                chosen = t;
            } else {
                add_bits(me, t->bits);
                me->once = nullptr;
                t->start = now;
            }
        }
        if (tsk_timer *t = me->periodic) {
            const std::int32_t left = remaining(t, now);
            if (left < 1) {
                add_bits(me, t->bits);
                t->start = now; // missed periods are not made up
            } else if (!chosen || static_cast<DWORD>(left) < timeout) {
                timeout = static_cast<DWORD>(left);
                chosen = t;
            }
        }
    }

    const HANDLE objs[2] = {me->terminate, me->wake};
    const DWORD r = WaitForMultipleObjects(2, objs, FALSE, timeout);
    // A stop requested meanwhile ends the wait, whichever object woke it.
    if (tsk_stop_due(me))
        tsk_raise_stop();
    if (r == WAIT_TIMEOUT) {
        TskCtrlLock lock(true);
        if (!chosen || (chosen != me->once && chosen != me->periodic))
            tsk_assert_fail(__FILE__, __LINE__);
        add_bits(me, chosen->bits);
        chosen->start = tsk_get_tick();
        if (chosen == me->once)
            me->once = nullptr;
    } else if (r != WAIT_OBJECT_0 + 1) {
        // A wait that failed, or the terminate event of a task that is cleaning up.
        if (r != WAIT_OBJECT_0)
            tsk_assert_fail(__FILE__, __LINE__);
        return 0;
    }

    return take_bits(me);
}

tsk_evnt_bits tsk_evnt_take() {
    TCB *me = tsk_get_current();
    return me ? take_bits(me) : 0;
}

tsk_evnt_bits tsk_evnt_peek() {
    TCB *me = tsk_get_current();
    if (!me)
        return 0;
    TskCtrlLock lock(false);
    return me->pending;
}

tsk_evnt_bits tsk_evnt_pending(TCB *tcb) {
    TskCtrlLock lock(false);
    return tsk_in_set(tcb) ? tcb->pending : 0;
}

void tsk_msg_send(TCB *tcb, const void *msg) {
    TskCtrlLock lock(false);
    if (!tsk_in_set(tcb) || !tcb->queue || tcb->queued >= tcb->queue_cap)
        return; // dropped: the sender is not told
    std::memcpy(tcb->queue + std::size_t{tcb->queued} * tcb->slot_size, msg, tcb->slot_size);
    if (tcb->queued++ == 0)
        add_bits(tcb, TSK_EVNT_MSG);
}

bool tsk_msg_receive(void *buffer) {
    TCB *me = tsk_get_current();
    if (!me)
        return false;
    TskCtrlLock lock(false);
    if (!me->queue)
        return false;
    const bool got = me->queued != 0;
    if (got) {
        std::memcpy(buffer, me->queue, me->slot_size);
        --me->queued;
        std::memmove(me->queue, me->queue + me->slot_size, std::size_t{me->queued} * me->slot_size);
    }
    if (me->queued == 0) {
        me->pending &= ~TSK_EVNT_MSG;
        if (me->pending == 0)
            ResetEvent(me->wake);
    }
    return got;
}

bool tsk_wait_handle(HANDLE *handle, DWORD ms) {
    return handle && WaitForSingleObject(*handle, ms) == WAIT_OBJECT_0;
}

int tsk_lowest_bit(std::uint32_t value) {
    return std::countr_zero(value); // 32 for 0
}
