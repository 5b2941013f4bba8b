// The active track log and its task.
#pragma once

#include <cstdint>

// True while track logging is on and the GPS mode is not the simulator's.
std::uint8_t trk_is_recording();
