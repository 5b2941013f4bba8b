// The system settings record and the run-time values of the system beside it, and the
// conversions that read them: local time and the daylight-saving rule, the current-time source
// and the north references. They read the stored tags, the receiver link, the card and the voice
// side, so they sit above those modules; the conversion table reaches its rows here through the
// operations this module registers with it at program start-up.
#pragma once

#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// System settings record (tag 4153)

// Indexes of the conversion ids chosen per displayed quantity.
enum sys_cnvt_qty : std::uint8_t {
    SYS_CNVT_ELEVATION = 0,
    SYS_CNVT_DEPTH = 1,
    SYS_CNVT_DISTANCE = 2,
    SYS_CNVT_DIRECTION = 3,
    SYS_CNVT_PRESSURE = 4,
    SYS_CNVT_SPEED = 5,
    SYS_CNVT_TEMPERATURE = 6,
    SYS_CNVT_TIME_OF_DAY = 7,
    SYS_CNVT_VSPEED = 8,
};

inline constexpr std::uint8_t SYS_DST_NEVER = 0;
inline constexpr std::uint8_t SYS_DST_ALWAYS = 1;
inline constexpr std::uint8_t SYS_DST_AUTO = 2;

inline constexpr std::size_t SYS_SETTINGS_SIZE = 88;

// The record as the program uses it. It is stored as 88 bytes, each field at its offset (given
// below) and written field by field; the spare bytes are kept as stored.
struct sys_settings {
    std::uint8_t cnvt[9];     // 0: conversion id per quantity (sys_cnvt_qty)
    std::uint8_t spare9[3];   // 9
    std::int32_t tz_offset;   // 12: seconds east of UTC
    std::uint8_t clock_12h;   // 16: 1: 12-hour clock with AM/PM
    std::uint8_t dst_mode;    // 17: SYS_DST_*
    std::uint8_t north_ref;   // 18: conversion id 17, 18, 19 or 57
    std::uint8_t spare19;     // 19
    float user_north;         // 20: radians
    std::uint8_t pos_fmt;     // 24: position format
    std::uint8_t spare25[7];  // 25
    std::uint32_t block[8];   // 32: kept as a whole for its owner
    std::uint8_t td_chain[3]; // 64: Loran-C chain and secondaries
    std::uint8_t spare67;     // 67
    std::uint32_t td_word[2]; // 68: Loran-C chain words
    std::uint8_t byte76;      // 76: kept for its owner
    std::uint8_t spare77[3];  // 77
    std::uint8_t byte80;      // 80: kept for its owner
    std::uint8_t spare81[7];  // 81
};

// A copy of the record, taken under its lock: every formatting and conversion reads it so, from
// any thread.
sys_settings sys_set_get();
// Replaces the record whole, under its lock (the user-interface thread, before sys_set_save).
void sys_set_put(const sys_settings &set);

// Engine initialisation: the record with the stored values over the defaults, the platform's
// time zone, the screen size and the software version last stored.
void sys_set_init();
// The defaults, then the stored record over them (migrated and checked).
void sys_set_defaults();
// Writes the record into tag 4153.
void sys_set_save();
// Takes the platform's time zone and daylight state into the record and the GPS time words from
// the clock. Also called when the platform's time zone changes.
void sys_tz_load();
// Power-up: stores the software version (tag 2).
void sys_nvm2_get();
// The version word found in tag 2 before sys_nvm2_get (0 when none).
std::uint16_t sys_stored_version_get();

inline constexpr std::uint8_t SYS_GPS_ON = 0;
inline constexpr std::uint8_t SYS_GPS_OFF = 2;
// The effective GPS mode: off while the override is set.
std::uint8_t sys_gps_mode_get();
void sys_gps_mode_set(std::uint8_t mode);
void sys_gps_mode_force(std::uint8_t flag);
// Back to the mode a run starts in (on, not forced off), without telling anyone: the receiver's
// task reads the mode as it starts, before the settings are loaded, and must not find an earlier
// run's simulator mode there.
void sys_gps_mode_reset();

// The device's unit identity: read from the card when it gives one (and then stored), else the
// stored one (0xFFFFFFFF when none).
std::uint32_t sys_unit_id_get();

// GPS-to-UTC offset in seconds.
std::int8_t sys_flag_get();
// The map-list-changed flag.
std::uint8_t sys_busy_get();
void sys_busy_set(std::uint8_t changed);
void sys_screen_size_get(std::uint16_t *width, std::uint16_t *height);

// ---------------------------------------------------------------------------------------------
// Conversions that read the settings record or the receiver (rows 18, 19, 40, 57, 67)

std::uint8_t utl_cnv_time(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_tz(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_hdg_mag(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_hdg_grid(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);
std::uint8_t utl_cnv_hdg_user(void *dst, const void *src, std::uint8_t id, std::uint8_t dir);

// The current UTC time: from the receiver when it has a time, else from the device clock.
// Answers 0 only when neither gives a time in range (the result is then UTL_TIME_MISSING).
std::uint8_t utl_get_gps_time(utl_time *out);
// The current UTC time from the receiver only; 0 while the receiver gives none.
std::uint8_t utl_get_receiver_time(utl_time *out);
// Daylight-saving offset (0 or 3600) in force at a local standard time (UTC plus the zone).
std::int32_t utl_dst_offset(utl_time local);
// Direction 1: adds the daylight-saving offset in force at the standard time `in`; otherwise
// subtracts the one in force at the wall-clock time `in`.
std::uint8_t utl_dst_apply(utl_time *out, const utl_time *in, std::uint8_t dir);
std::uint8_t utl_tz_apply(utl_time *out, const utl_time *in, std::uint8_t dir);
// Correction of the chosen north reference at a position (the receiver's when null).
float utl_true_north(const utl_pos_sc *pos);
