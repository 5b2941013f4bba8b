// The GPS time words of the last fix. "PVT main" writes them for every fix, the time-zone load and
// the GPS-mode change write them from the clock; the current-time source and the track log read
// them from any task, so each is an atomic word.

#include "VPM/vpm.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> g_week{0};
std::atomic<std::uint32_t> g_week10{0};
std::atomic<std::uint32_t> g_tow{0};

} // namespace

std::uint32_t sys_gps_week_get() {
    return g_week.load();
}
void sys_gps_week_set(std::uint32_t week) {
    g_week.store(week);
}
std::uint32_t sys_gps_week10_get() {
    return g_week10.load();
}
void sys_gps_week10_set(std::uint32_t week) {
    g_week10.store(week);
}
std::uint32_t sys_gps_tow_get() {
    return g_tow.load();
}
void sys_gps_tow_set(std::uint32_t second) {
    g_tow.store(second);
}
