// The one clock behind tick counts, the performance counter, sleeps, wait time-outs and timers.
// Real time by default; tests switch to a virtual clock that moves only when they advance it.
#pragma once

#include <cstdint>

namespace ce::clock {

// Milliseconds on the monotonic clock (virtual or real).
std::uint64_t now_ms();
// Microseconds on the monotonic clock, for the performance counter.
std::uint64_t now_us();
// Host UTC wall time in milliseconds since 1970-01-01, or the virtual wall time in virtual mode.
std::int64_t wall_ms();

bool is_virtual();

// Switch to the virtual clock. The monotonic clock starts at start_ms and the wall clock at
// wall_start_ms (UTC milliseconds since 1970). Must be called while no thread waits with a
// time-out.
void use_virtual(std::uint64_t start_ms = 1000, std::int64_t wall_start_ms = 1262304000000);
// Back to real time.
void use_real();

// Moves the virtual clock forward by ms. Platform threads that still run when it is called are
// first given time to reach their next wait or end, so that no thread finds the clock moved past
// the time it was let run. Then every sleeper, timed wait and timer that falls due is woken in time
// order; after each wake-up the woken threads are given time to run until they wait again or end,
// so that what they do happens in time order too.
void advance(std::uint64_t ms);

// Charges processor time to the calling thread: on the virtual clock GetThreadTimes reports the
// charged total as the thread's user time.
void charge_thread_time(std::uint64_t us);

// Whether no platform thread but the caller can run: each one waits (on an object, a time-out or
// the clock) or has ended. What still has to happen then waits for the clock to move.
bool all_threads_wait();

// Number of threads currently blocked in a timed wait on the virtual clock (for tests that must
// know that a thread has reached its wait before advancing).
int timed_waiters();
// Blocks (in real time, at most limit_ms) until at least n threads are in a timed wait.
bool wait_for_timed_waiters(int n, std::uint64_t limit_ms = 5000);

} // namespace ce::clock
