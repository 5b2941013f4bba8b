// Inside the track-log module: the handlers of "TRK main" (the tests drive them with their own
// tick counts) and the filter's lock.
#pragma once

#include <cstdint>

// A new fix and a change of the fix state, at the tick `now`.
void trk_on_new_fix(std::uint32_t now);
void trk_on_fix_state(std::uint32_t now);

// The filter's lock, created by trk_init.
void trk_fltr_init();
