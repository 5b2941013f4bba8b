// System event hub: engine modules tell the rest of the system what happened.
#pragma once

#include <cstdint>

using vpm_evt_code = std::uint16_t;

// Engine event codes of the receiver link.
inline constexpr vpm_evt_code VPM_EVT_RCVR_RESET = 23; // rebuild the receiver link
inline constexpr vpm_evt_code VPM_EVT_GPS_START = 24;  // the receiver task built its interface
inline constexpr vpm_evt_code VPM_EVT_FIX_LOST = 25;   // the fix fell to 1 (no fix)
inline constexpr vpm_evt_code VPM_EVT_FIX_CHANGE = 26; // the fix type changed otherwise
inline constexpr vpm_evt_code VPM_EVT_FIX_NONE = 29;   // the fix type became 0
inline constexpr vpm_evt_code VPM_EVT_NEW_FIX = 30;    // a new fix record was published
inline constexpr vpm_evt_code VPM_EVT_DIFF_ON = 32;    // a differential fix began
inline constexpr vpm_evt_code VPM_EVT_DIFF_OFF = 33;   // the differential fix ended

// Engine event codes raised by the core services.
inline constexpr vpm_evt_code VPM_EVT_PAGE_DRAWN = 36;   // a map page was rendered
inline constexpr vpm_evt_code VPM_EVT_PAGE_CHANGED = 37; // a map page changed or is being drawn
inline constexpr vpm_evt_code VPM_EVT_OVERLAY = 39;      // a map page's overlay was drawn
inline constexpr vpm_evt_code VPM_EVT_LANGUAGE = 40;     // language, position format or map set
inline constexpr vpm_evt_code VPM_EVT_NVM_CLEAR = 91;    // empty the settings store (92 the same)
inline constexpr vpm_evt_code VPM_EVT_NVM_CLEAR2 = 92;
inline constexpr vpm_evt_code VPM_EVT_MAPS_LOADED = 106; // the map list was rebuilt
inline constexpr vpm_evt_code VPM_EVT_SAVE = 192;        // periodic save of every module's settings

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

// Stores the position format in the system settings and selects it; the datum of the format is
// stored only when the old or the new format works in one datum alone.
void sys_posfmt_set(std::uint8_t fmt);
// Sets up the Loran-C chain of the time-difference format.
void sys_td_chain_set(std::uint8_t gri, std::uint8_t secondary1, std::uint8_t secondary2,
                      std::uint32_t word1, std::uint32_t word2);

// The GPS-mode step that follows every GPS-mode change: the GPS time words from the clock, the
// clock-synchronisation state (so that the next fix sets the clock again), then the stored WAAS
// choice (tag 4364) handed to the receiver link.
void sys_gps_mode_apply();
// The clock from GPS time, for each new fix: the first fix after start-up or after a GPS-mode
// change and every 600th after it set the device clock (while the user lets them) from the
// receiver's time of week; the time-of-week word is kept. Nothing in simulator mode or without a
// receiver time.
void sys_gps_clock_fix();
// The WAAS choice: stored in tag 4364 (one byte) and kept; the receiver task is told.
std::uint8_t sys_waas_get();
void sys_waas_set(std::uint8_t on);

// The device's unit identity stored in tag 258, or 0xFFFFFFFF when none (of 4 bytes) is stored.
std::uint32_t sys_unit_id_load();
// Stores a unit identity that differs from the stored one, then has the map list built anew: the
// stored map lists are dropped while the map images are held closed, and the main window is asked
// to reload the maps (WM_APP + 17, wParam 0x8000).
void sys_unit_id_store(std::uint32_t id);
