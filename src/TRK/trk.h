// The track-log task "TRK main": the trip statistics moved with every fix, the points of the
// active track log chosen by the record mode, and the filter that saves a span of the log as a
// saved track.
#pragma once

#include <cstdint>

struct TCB;

inline constexpr std::uint16_t TRK_CFG_TAG = 0x103A;  // trk_cfg_rec, 16 bytes
inline constexpr std::uint16_t TRK_TRIP_TAG = 0x103B; // trk_trip_rec, 20 bytes

// Record modes.
inline constexpr std::uint8_t TRK_MODE_DISTANCE = 0;
inline constexpr std::uint8_t TRK_MODE_TIME = 1;
inline constexpr std::uint8_t TRK_MODE_AUTO = 2;

// Module hooks (the main frame calls them in its fixed order): init creates the task and the
// filter's lock, start wakes the task to restore logging, stop logs a last point, writes the trip
// record and ends the task.
void trk_init();
// The moving-speed threshold of the trip statistics, m/s; the trip record is written.
void trk_set_param(float moving_speed);
void trk_start();
void trk_stop();
// The task "TRK main"; null while it does not run.
TCB *trk_get_task();
// The periodic save: a point when recording, then the trip record.
void trk_event();

void trk_log_on();
void trk_log_off();
std::uint8_t trk_is_logging();
// True while track logging is on and the GPS mode is not 2.
std::uint8_t trk_is_recording();
std::uint8_t trk_get_rec_mode();
void trk_set_rec_mode(std::uint8_t mode);
std::uint32_t trk_get_interval(std::uint8_t mode); // f32 bits
void trk_set_interval(std::uint8_t mode, std::uint32_t value);
// Kind 1 clears the odometer; kind 2 the trip odometer, moving and stopped time.
void trk_reset(std::uint8_t kind);
std::uint32_t trk_get_odometer(std::uint8_t kind); // f32 bits; 0 odometer, 1 trip odometer
// Whole seconds: 0 moving, 1 stopped, 2 both.
std::uint32_t trk_get_trip_time(std::uint8_t kind);
std::uint32_t trk_get_avg_speed(std::uint8_t kind); // f32 bits, m/s; 0 moving, 1 overall
// The next logged point starts a new segment (engine event 72).
void trk_set_full_stop();
// While suspended nothing is appended and the next point starts a new segment.
void trk_suspend();
void trk_resume();

// Saves a span of the active log (ring slots *first to *last; range 0: the whole log) as a new
// saved track of at most 1500 points under a dated name. UDB_OK with *track, else the failure
// with *track 255.
std::uint8_t trk_fltr_save(const std::uint16_t *first, const std::uint16_t *last,
                           std::uint8_t range, std::uint8_t *track);
