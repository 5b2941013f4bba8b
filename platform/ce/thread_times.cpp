// Processor time of the calling thread: measured by the host, or charged by tests on the virtual
// clock.

#include "ce/clock.h"
#include "ce/kernel.h"
#include "filetime_internal.h"

#include <sys/resource.h>

using ce::detail::filetime_of;

namespace {

// Reports the processor time of the calling thread in 100 ns units. On the virtual clock
// GetThreadTimes returns what charge_thread_time has added up for this same thread as user time;
// otherwise it asks the host through getrusage. The sum is thread-local, so a charge made on one
// thread does not show on another.
thread_local std::uint64_t t_charged_us = 0;

// 1 s and 500000 us give 10000000 + 5000000 = 15000000 ticks.
std::uint64_t thread_times_ticks_of(const timeval &tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 10000000 +
           static_cast<std::uint64_t>(tv.tv_usec) * 10;
}

} // namespace

BOOL GetThreadTimes(HANDLE thread, FILETIME *creation, FILETIME *exit, FILETIME *kernel,
                    FILETIME *user) {
    // Both sources know only the calling thread, so a different handle is refused.
    if (thread != GetCurrentThread()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!creation || !exit || !kernel || !user) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *creation = filetime_of(0);
    *exit = filetime_of(0);
    if (ce::clock::is_virtual()) {
        *kernel = filetime_of(0);
        *user = filetime_of(t_charged_us * 10);
        return TRUE;
    }
    rusage ru{};
    if (getrusage(RUSAGE_THREAD, &ru) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *kernel = filetime_of(thread_times_ticks_of(ru.ru_stime));
    *user = filetime_of(thread_times_ticks_of(ru.ru_utime));
    return TRUE;
}

namespace ce::clock {

void charge_thread_time(std::uint64_t us) {
    t_charged_us += us;
}

} // namespace ce::clock
