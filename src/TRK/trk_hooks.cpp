// Module hooks of the track log. The task "TRK main" is not built yet: the hooks keep the main
// frame's order and the trip statistics' threshold.

#include "TRK/trk.h"

#include <atomic>

namespace {
std::atomic<float> g_moving_speed{0.0f};
} // namespace

void trk_init() {}
void trk_start() {}
void trk_stop() {}

void trk_set_param(float moving_speed) {
    g_moving_speed = moving_speed;
}

float trk_get_param() {
    return g_moving_speed;
}
