// Waiting for a fix to calculate from: a route calculation from the vehicle's position starts once
// the fix is good enough for it (nav_fix_good_for_calc), looking again every 5 s and allowing one
// more metre of position error for each look made on a 2-D fix. Each task that calculates from the
// vehicle keeps its own wait, which only that task touches.
#pragma once

#include "NAV/nav_int.h"

#include "PVT/pvt.h"
#include "TSK/tsk.h"

#include <cstdint>

struct nav_fix_wait {
    tsk_evnt_bits retry_bit; // the task's event bit for the next look
    std::uint32_t retries = 0;
    tsk_timer timer{};
};

inline constexpr std::uint32_t NAV_FIX_RETRY_MS = 5000;

// Times the next look.
inline void nav_fix_wait_arm(nav_fix_wait &w) {
    tsk_timr_start_once(w.retry_bit, NAV_FIX_RETRY_MS, &w.timer);
}

// A request from the vehicle: true to calculate now. Otherwise the caller waits: without a 2-D
// fix until the fix state changes, with one the looks have started.
inline bool nav_fix_wait_start(nav_fix_wait &w) {
    if (pvt_get_fix_type() < 2)
        return false;
    if (nav_fix_good_for_calc(w.retries))
        return true;
    w.retries = 1;
    nav_fix_wait_arm(w);
    return false;
}

// A look, given whether the caller still waits: true to calculate now. A caller that no longer
// waits starts the next wait afresh; one that does has the next look timed.
inline bool nav_fix_wait_look(nav_fix_wait &w, bool waiting) {
    if (!waiting) {
        w.retries = 0;
        return false;
    }
    if (nav_fix_good_for_calc(w.retries))
        return true;
    if (pvt_get_fix_type() >= 2)
        ++w.retries;
    nav_fix_wait_arm(w);
    return false;
}
