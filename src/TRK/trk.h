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

// Module hooks (the main frame calls them in its fixed order). Until the track-log task is
// built they keep only the moving-speed threshold of the trip statistics.
void trk_init();
void trk_start();
void trk_stop();
// The trip statistics' moving-speed threshold, m/s.
void trk_set_param(float moving_speed);
float trk_get_param();
