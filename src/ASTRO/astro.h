// Sun and moon: where the Sun and the Moon stand, when they rise and set, where the local day
// begins, the Moon's phases and the hunting and fishing times of a day.
// Every entry is a pure computation on its arguments (and the current receiver position where
// asked); nothing is kept between calls.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

// No sunrise or sunset that day (polar day or night).
inline constexpr std::uint32_t ASTRO_NO_SUN_TIME = 0x7FFFFFFF;
// A program time that is none.
inline constexpr utl_time ASTRO_NO_TIME = 0xFFFFFFFF;

// The program time (UTC) at which the local day holding t begins, local as the displayed times
// are (the system settings' time-of-day conversion); ASTRO_NO_TIME passes through.
utl_time astro_local_midnight(utl_time t);

// The Sun's azimuth (from north through east, 0..2 pi) and elevation (-pi/2..pi/2) in radians at
// a position and time.
void astro_sun_az_el(const utl_pos_sc *pos, utl_time t, float *azimuth, float *elevation);

// Sunrise and sunset of the local day holding t at the position (none: the current receiver
// position), as seconds of the local day 0..86399; ASTRO_NO_SUN_TIME for both when the Sun
// neither rises nor sets that day.
void astro_sun_rise_set(const utl_pos_sc *pos, utl_time t, std::uint32_t *sunrise,
                        std::uint32_t *sunset);

// ---------------------------------------------------------------------------------------------
// The Moon, in double precision by the low-precision lunar theory (mean elements of 1900 January
// 0.5 and the largest periodic terms). No parallax, refraction or semidiameter is applied: rise
// and set are the instants at which the Moon's centre crosses altitude 0 as seen from the Earth's
// centre.

// Days since 2000 January 1.5 (J2000.0) of a program time.
double astro_day_number(utl_time t);

// Reduces an angle to 0..2 pi and answers 1; answers 0 and sets the angle to 0 when its number of
// turns does not fit a 32-bit integer (or it is not a number).
int astro_norm_2pi(double *angle);

// The Moon's geocentric ecliptic longitude (0..2 pi) and latitude in radians at day number d.
void astro_moon_position(double d, double *longitude, double *latitude);

// Ecliptic to equatorial coordinates with the mean obliquity of day number d: right ascension
// 0..2 pi and declination.
void astro_ecl_to_equ(double d, double longitude, double latitude, double *right_ascension,
                      double *declination);

// The local mean sidereal angle (0..2 pi) at 0h UT of t's UTC day, and at t itself.
double astro_sidereal_0h(const utl_pos_rad *pos, utl_time t);
double astro_sidereal(const utl_pos_rad *pos, utl_time t);

// The Moon's azimuth (from north through east, 0..2 pi) and elevation in radians; both
// UTL_MISSING_FLOAT when they cannot be had.
void astro_moon_az_el(const utl_pos_sc *pos, utl_time t, float *azimuth, float *elevation);

inline constexpr int ASTRO_MOON_RISE = 0;
inline constexpr int ASTRO_MOON_SET = 1;
// The moonrise or moonset nearest the day of `start` (UTC, rounded to the minute), or
// ASTRO_NO_TIME when the Moon stays up or down or the search does not settle.
utl_time astro_moon_event(const utl_pos_rad *pos, utl_time start, int event);

// Moonrise and moonset (UTC program times, whole minutes) within the local day holding t; each
// ASTRO_NO_TIME when the Moon does not rise (set) that day.
void astro_moon_rise_set(const utl_pos_sc *pos, utl_time t, utl_time *moonrise, utl_time *moonset);

// ---------------------------------------------------------------------------------------------
// Moon phases, hunting and fishing times

struct astro_phase {
    float cosine;      // of the Moon's elongation from the Sun: 1 new moon, -1 full moon
    std::int32_t sign; // +1 waning (elongation above pi), -1 waxing
};

// The Moon's phase at t; answers the cosine, also stored in the record.
float astro_moon_phase(utl_time t, astro_phase *phase);

// The instant (Julian day, universal time) of the new moon of lunation k (integral k, 0 = the new
// moon of 2000 January 6) or the full moon of lunation k - 0.5 (k + 0.5 integral); `year` chooses
// the difference between dynamical and universal time.
double astro_phase_jde(double k, int year);

inline constexpr int ASTRO_NEXT_NEW = 0;
inline constexpr int ASTRO_NEXT_FULL = 1;
inline constexpr int ASTRO_PREV_NEW = 2;
inline constexpr int ASTRO_PREV_FULL = 3;
// Whole days from t to the start of the day of the next new or full moon, or since the start of
// the day of the previous one (kinds above); `offset` (minutes) moves the day boundary of the
// phase backwards.
std::uint32_t astro_moon_phase_date(utl_time t, int kind, std::int16_t offset);

// The hunting and fishing rating of the day holding a local time: 0 excellent (new and full
// moon), 1 good, 2 average, 3 poor.
std::uint8_t utl_hunt_fish_rating(utl_time local);

// The best times of the local day starting at `day_start` (local program time): seconds of the
// day of the first and second major period (start, end), then of the first and second minor
// period; ASTRO_NO_TIME for none.
void utl_hunt_fish_times(const utl_pos_sc *pos, utl_time day_start, std::uint32_t times[8]);

// Module hooks of the tides (the main frame calls them in its fixed order). The tide prediction
// (ASTRO/tide.h) keeps no state: they do nothing.
void tide_init();
void tide_start();
