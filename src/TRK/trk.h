// The active track log and its task.
#pragma once

#include <cstdint>

// True while track logging is on and the GPS mode is not the simulator's.
std::uint8_t trk_is_recording();

struct TCB;
// The task "TRK main"; null while it does not run.
TCB *trk_get_task();
// Marks a full stop for the track log.
void trk_set_full_stop();
// The track log's step of the periodic save.
void trk_event();
