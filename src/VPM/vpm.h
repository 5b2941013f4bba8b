// System event hub: engine modules tell the rest of the system what happened. Every reaction runs
// synchronously in the poster's thread; the hub has no task, queue or lock of its own.
#pragma once

#include <cstdint>

using vpm_evt_code = std::int32_t;

// Engine event codes (the posters are named by role).
inline constexpr vpm_evt_code VPM_EVT_UNITS = 11;        // a display unit or the position format
inline constexpr vpm_evt_code VPM_EVT_RCVR_RESET = 23;   // rebuild the receiver link
inline constexpr vpm_evt_code VPM_EVT_GPS_START = 24;    // the receiver task built its interface
inline constexpr vpm_evt_code VPM_EVT_FIX_LOST = 25;     // the fix fell to 1 (no fix)
inline constexpr vpm_evt_code VPM_EVT_FIX_CHANGE = 26;   // the fix type changed otherwise
inline constexpr vpm_evt_code VPM_EVT_FIX_NONE = 29;     // the fix type became 0
inline constexpr vpm_evt_code VPM_EVT_NEW_FIX = 30;      // a new fix record was published
inline constexpr vpm_evt_code VPM_EVT_DIFF_ON = 32;      // a differential fix began
inline constexpr vpm_evt_code VPM_EVT_DIFF_OFF = 33;     // the differential fix ended
inline constexpr vpm_evt_code VPM_EVT_GUIDE_RESET = 35;  // road following reset its guidance
inline constexpr vpm_evt_code VPM_EVT_PAGE_DRAWN = 36;   // a map page was rendered
inline constexpr vpm_evt_code VPM_EVT_PAGE_CHANGED = 37; // a map page changed or is being drawn
inline constexpr vpm_evt_code VPM_EVT_NEAREST = 38;      // the nearest-object search ended
inline constexpr vpm_evt_code VPM_EVT_OVERLAY = 39;      // a map page's contents changed
inline constexpr vpm_evt_code VPM_EVT_LANGUAGE = 40;     // language, position format or map set
inline constexpr vpm_evt_code VPM_EVT_FULL_STOP = 72;    // the track log marked a full stop
inline constexpr vpm_evt_code VPM_EVT_TRK_DISPLAY = 73;  // the track-log display changed
inline constexpr vpm_evt_code VPM_EVT_NVM_CLEAR = 91;    // empty the settings store (92 the same)
inline constexpr vpm_evt_code VPM_EVT_NVM_CLEAR2 = 92;
inline constexpr vpm_evt_code VPM_EVT_MAPS_LOADED = 106; // the map list was (re)loaded
inline constexpr vpm_evt_code VPM_EVT_WPT_ADDED = 109;   // data: mpm_wpt_change
inline constexpr vpm_evt_code VPM_EVT_WPT_CHANGED = 110; // data: mpm_wpt_change
inline constexpr vpm_evt_code VPM_EVT_WPT_DELETED = 111; // data: mpm_wpt_change
inline constexpr vpm_evt_code VPM_EVT_RTE_112 = 112;     // data: u8 route index
inline constexpr vpm_evt_code VPM_EVT_RTE_CHANGED = 114; // data: u8 route index
inline constexpr vpm_evt_code VPM_EVT_RTE_DELETED = 115; // data: u8 route index
inline constexpr vpm_evt_code VPM_EVT_TRK_CHANGED = 116; // data: mpm_trk_change
inline constexpr vpm_evt_code VPM_EVT_TRK_OTHER = 117;   // data: mpm_trk_change
inline constexpr vpm_evt_code VPM_EVT_TRK_SHOWN = 118;   // data: mpm_trk_change
inline constexpr vpm_evt_code VPM_EVT_NIGHT = 134;       // data: u8 (1 night colours)
inline constexpr vpm_evt_code VPM_EVT_NEW_ROUTE = 140;   // a new route is being followed
inline constexpr vpm_evt_code VPM_EVT_CALC_WAIT = 152;   // data: u8 (1 waits for a position)
inline constexpr vpm_evt_code VPM_EVT_CALC_END = 153;    // data: u8 result (5 cancelled)
inline constexpr vpm_evt_code VPM_EVT_RTE_WPT = 159;     // data: nav_wpt_rename
inline constexpr vpm_evt_code VPM_EVT_BKGD_WAIT = 186;   // data: u8, as 152
inline constexpr vpm_evt_code VPM_EVT_BKGD_END = 187;    // data: u8 result, as 153
inline constexpr vpm_evt_code VPM_EVT_SAVE = 192;        // periodic save of every module's settings
inline constexpr vpm_evt_code VPM_EVT_TOO_MANY_MAPS = 195;
inline constexpr vpm_evt_code VPM_EVT_MAPS_CHECKED = 197;
inline constexpr vpm_evt_code VPM_EVT_GPS_FORCE = 198;    // data: u32 (not 0: GPS forced off)
inline constexpr vpm_evt_code VPM_EVT_MAP_FEATURES = 199; // data: the map's feature record
inline constexpr vpm_evt_code VPM_EVT_MATCHED = 218;      // "MMP main" matched a fix

// Runs the reactions to a code posted without data: vpm_event_arg(code, none) first, then the
// codes' own reactions.
void vpm_event(vpm_evt_code code);
// Runs the reactions to a code with the poster's data record (valid during the call only): the
// guidance reactions when vpm_guid_event handles the code, else the data reactions. A code whose
// reaction reads data, posted without data, runs no reaction (logged once per code).
void vpm_event_arg(vpm_evt_code code, const void *data);
// The guidance reactions; true when the code is one of them.
bool vpm_guid_event(vpm_evt_code code, const void *data);
// The spoken prompt and the user-interface event of a guidance code.
void vpm_guid_say(vpm_evt_code code);
void vpm_guid_post(vpm_evt_code code);

// Tests watch the events raised through the hub with this; null stops watching.
using vpm_event_watch = void (*)(vpm_evt_code code);
void vpm_set_event_watch(vpm_event_watch watch);

// ---------------------------------------------------------------------------------------------
// System-state words beside the hub

// The GPS time of the receiver's last fix as navigation keeps it: the full week, the week modulo
// 1024 that the receiver reports, and the whole second of the week.
std::uint32_t sys_gps_week_get();
void sys_gps_week_set(std::uint32_t week);
std::uint32_t sys_gps_week10_get();
void sys_gps_week10_set(std::uint32_t week);
// Whether the week of the last fix is the receiver's full week (its date was given whole) rather
// than one that may have rolled over; the clock is then set from it as it stands.
bool sys_gps_week_full_get();
void sys_gps_week_full_set(bool full);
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
// choice (tag 0x110C) handed to the receiver link.
void sys_gps_mode_apply();
// The clock from GPS time, for each new fix: the first fix after start-up or after a GPS-mode
// change and every 600th after it set the device clock (while the user lets them) from the
// receiver's time of week; the time-of-week word is kept. Nothing in simulator mode or without a
// valid receiver time (finite, within the week).
void sys_gps_clock_fix();
// The new program time from the clock's time, the receiver's 10-bit week and its time of week:
// the week taken as the one of the 1024 nearest the clock's, the second rounded half away from
// zero. False when it falls outside program time.
bool sys_gps_clock_time(std::uint32_t clock, std::uint32_t week10, double tow, std::uint32_t *out);
// The WAAS choice: stored in tag 0x110C (one byte) and kept; the receiver task is told.
std::uint8_t sys_waas_get();
void sys_waas_set(std::uint8_t on);

// The device's unit identity stored in tag 258, or 0xFFFFFFFF when none (of 4 bytes) is stored.
std::uint32_t sys_unit_id_load();
// Stores a unit identity that differs from the stored one, then has the map list built anew: the
// stored map lists are dropped while the map images are held closed, and the main window is asked
// to reload the maps (WM_APP + 17, wParam 0x8000).
void sys_unit_id_store(std::uint32_t id);

// ---------------------------------------------------------------------------------------------
// Voice prompts

// Speech kinds of vpm_say.
inline constexpr std::uint8_t VPM_SAY_NEXT_TURN = 0;
inline constexpr std::uint8_t VPM_SAY_ARRIVAL = 1;
inline constexpr std::uint8_t VPM_SAY_NOTHING = 6;
inline constexpr std::uint8_t VPM_SAY_OFF_ROUTE = 10;
inline constexpr std::uint8_t VPM_SAY_PREPARE = 11;
inline constexpr std::uint8_t VPM_SAY_RECALC = 12;
inline constexpr std::uint8_t VPM_SAY_SIGNAL_LOST = 13;
inline constexpr std::uint8_t VPM_SAY_ROUTE_START = 15;
inline constexpr std::uint8_t VPM_SAY_CONTINUE = 16;
inline constexpr std::uint8_t VPM_SAY_STATUS = 14;

// Builds and queues the phrase of a speech kind; its estimated playing time in ms.
std::uint32_t vpm_say(std::uint8_t kind);
// The voice settings' prompt mode (0 manual speak only, 1 guidance only, 2 guidance and GPS
// status) and attention tones (1 on).
std::uint8_t vpm_get_prompt_mode();
void vpm_set_prompt_mode(std::uint8_t mode);
std::uint8_t vpm_get_tones_on();
void vpm_set_tones_on(std::uint8_t on);

// Both prompt time stamps (the last status request, the last prepare prompt) to long ago.
void vpm_reset_times();

// Module hooks of the voice prompts (the main frame calls them in its fixed order): the init
// hook creates the voice semaphore and "VPM main", the start step (sys_vpm_start) finds the
// voices and repairs the settings, the stop hook stops the playback.
void vpm_init();
void vpm_term();
// Power-up hook of the voice side once the settings are loaded: the voice folders are searched,
// the voice settings repaired and the prompt times reset.
void sys_vpm_start();
