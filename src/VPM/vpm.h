// System event hub: engine modules tell the rest of the system what happened.
#pragma once

#include <cstdint>

using vpm_evt_code = std::int32_t;

// Engine event codes raised by the core services.
inline constexpr vpm_evt_code VPM_EVT_LANGUAGE = 40;  // language, position format or map set
inline constexpr vpm_evt_code VPM_EVT_NVM_CLEAR = 91; // empty the settings store (92 the same)
inline constexpr vpm_evt_code VPM_EVT_NVM_CLEAR2 = 92;
inline constexpr vpm_evt_code VPM_EVT_SAVE = 192; // periodic save of every module's settings

// Runs the reactions to `code` synchronously in the caller's thread.
void vpm_event(vpm_evt_code code);

// Tests watch the events raised through the hub with this; null stops watching.
using vpm_event_watch = void (*)(vpm_evt_code code);
void vpm_set_event_watch(vpm_event_watch watch);

// The GPS time of the receiver's last fix as navigation keeps it: the full week, the week modulo
// 1024 that the receiver reports, and the whole second of the week.
std::uint32_t sys_gps_week_get();
void sys_gps_week_set(std::uint32_t week);
std::uint32_t sys_gps_week10_get();
void sys_gps_week10_set(std::uint32_t week);
std::uint32_t sys_gps_tow_get();
void sys_gps_tow_set(std::uint32_t second);
