// The steps of the tide prediction that its tests, its benchmark and the station tool reach
// directly: astronomical arguments and node factors of a period, the constituent table, the
// harmonic set-up and level sum, the four-constituent station and the attribute query the module
// reads stations through. Not for other modules.
#pragma once

#include "ASTRO/tide.h"
#include "TSK/tsk.h"

#include <cstdint>

// The calendar date of a program time, as the user reads it.
inline utl_date tide_date_of(utl_time t) {
    utl_date d{};
    utl_cnvt_run(UTL_CNVT_DATE, &d, &t, UTL_TO_DISPLAY);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Attributes of a tide station

inline constexpr std::uint32_t TIDE_ATTR_POSITION = 24;
inline constexpr std::uint32_t TIDE_ATTR_KIND = 90;
inline constexpr std::uint32_t TIDE_ATTR_FIRST = 112;
inline constexpr std::uint32_t TIDE_ATTR_NEXT = 113;
inline constexpr std::uint32_t TIDE_ATTR_OFFSETS = 114;
inline constexpr std::uint32_t TIDE_ATTR_DATUM = 115;
inline constexpr std::uint32_t TIDE_ATTR_FIXED = 116;
inline constexpr std::uint32_t TIDE_ATTR_MONTH_LEVEL = 117;
inline constexpr std::uint32_t TIDE_ATTR_AGE_LEVEL = 118;
inline constexpr std::uint32_t TIDE_ATTR_SEASONAL = 119;

inline constexpr std::uint32_t TIDE_CONST_SIZE = 12;   // a constituent record
inline constexpr std::uint32_t TIDE_OFFSETS_SIZE = 16; // subordinate offsets
inline constexpr std::uint32_t TIDE_DATUM_SIZE = 8;    // datum record, mean level at byte 6
inline constexpr std::uint32_t TIDE_FIXED_SIZE = 66;   // four-constituent station record

// Station kinds (attribute 90).
inline constexpr std::uint8_t TIDE_KIND_SUBORDINATE = 1;
inline constexpr std::uint8_t TIDE_KIND_FIXED = 2;
inline constexpr std::uint8_t TIDE_KIND_NONE = 3;
inline constexpr std::uint8_t TIDE_KIND_MONTHLY = 6;

// The key of a correction value (attributes 117 to 119), handed in the request's size pointer.
struct tide_corr_key {
    std::uint8_t selector; // 119: 0 M2 phase, 2 S2 phase, 4 M2 amplitude, 6 S2 amplitude
    std::uint8_t index;    // the month 1-12 (117, 119) or the phase-age day 0-7 (118)
    std::uint8_t unused[2];
    const std::uint8_t *station; // the station record (attribute 116)
};

// The attribute query the module reads stations through: mdb_obj_attr_query unless a station
// provider (tests, the station tool) is installed. Null puts the map database's back.
using tide_attr_query_fn = int (*)(const mdb_obj_key *key, std::uint32_t count,
                                   mdb_attr_req *requests);
void tide_set_attr_query(tide_attr_query_fn fn);

// ---------------------------------------------------------------------------------------------
// Astronomical arguments of one prediction period

struct tide_basic {
    float speed; // degrees per hour
    float arg;   // V + u, degrees
    float f;     // node factor
};

inline constexpr std::uint8_t TIDE_YEARLY = 0;
inline constexpr std::uint8_t TIDE_MONTHLY = 1;

// B0 to B10 of the record.
enum tide_basic_idx {
    TIDE_O1,
    TIDE_K1,
    TIDE_P1,
    TIDE_M2,
    TIDE_S2,
    TIDE_N2,
    TIDE_L2,
    TIDE_K2,
    TIDE_Q1,
    TIDE_NU2,
    TIDE_M3,
    TIDE_BASIC_COUNT
};

struct tide_astro {
    std::uint8_t method;
    float lat_sin; // monthly method
    tide_basic b[TIDE_BASIC_COUNT];
    float T, s, h, p, p1;
    float N; // yearly: the node at mid-year; monthly: N' (minus the node) at the epoch
    float xi, nu, nu1, nu2, Q, R, p_mid;           // yearly: nodal angles, p at mid-year
    float rate_T, rate_s, rate_h, rate_p, rate_p1; // monthly: degrees per day
};

// An astronomical definition: coefficients of T, s, h, p, p1, the constant (units of 3.6
// degrees), xi, nu, nu', 2nu'', Q, R, and the node-factor formula (0: f = 1).
inline constexpr int TIDE_DEF_POSITIONS = 12;
struct tide_def {
    std::int8_t c[TIDE_DEF_POSITIONS];
    std::uint8_t formula;
};

float tide_wrap360(float a);
float tide_wrap180(float a);
double tide_wrap360_d(double a);

// Sine and cosine of degrees through the fixed-point routines.
float tide_sin_deg(float degrees);
float tide_cos_deg(float degrees);

// Fills the arguments of the record's method for the period holding `t` (yearly: `t` is 1 January
// 00:00 of the year; monthly: the period is t's month), then B0 to B10. The caller sets the method
// and the latitude sine. 1, or 0 when a basic constituent fails.
int tide_basic_set(utl_time t, tide_astro *a);
float tide_def_speed(const tide_def *def, const tide_astro *a);
float tide_def_arg(const tide_def *def, const tide_astro *a);
// 0 for a formula above 13.
float tide_def_factor(const tide_def *def, const tide_astro *a);
int tide_satellite_nodal(const tide_astro *a, unsigned code, const tide_def *def, float *speed,
                         float *arg, float *f);

// Speed, V + u and f of constituent `code` (0-200) for the record's period; 0 for another code or
// a failing definition.
int tide_constituent(const tide_astro *a, unsigned code, float *speed, float *arg, float *f);

// ---------------------------------------------------------------------------------------------
// The prediction's work record

// Tide hours of a time: harmonic kinds from 1 January 00:00 of `base` (a year), 1 January
// counting as the previous year's last day; four-constituent stations from 00:00 of the date of
// `base` (a program time).
struct tide_time {
    std::uint32_t base;
    float hours;
};

struct tide_fixed_day {
    double angle[4]; // -(V + u) of M2, S2, K1, O1 at 00:00, degrees
    double f[4];
};

struct tide_fixed {
    tide_fixed_day day[3];
    float mean;
    float amp[6], phase[6];
    float m2_phase[3], s2_phase[3], m2_amp[3], s2_amp[3], level_inc[3];
    float age_level[4];
    utl_date date;
    std::uint8_t corr;
};

struct tide_work {
    tide_astro astro[2];
    tsk_mhndl handle;
    float *speed, *arg, *f; // count x periods each
    std::uint32_t count;
    std::uint8_t monthly;
    std::uint8_t boundary;
    float day_start;
    float second_epoch;
    tide_fixed fixed;
};

struct tide_extreme {
    std::uint8_t kind;
    float height;
    float time;
};
inline constexpr int TIDE_MAX_EXTREMES = 28;

void tide_time_from_program(utl_time t, tide_time *out);
utl_time tide_time_to_program(const tide_time *t, std::uint32_t offset);

int tide_harmonic_setup(const tide_station_ref *station, tide_work *w, const utl_date *base);
float tide_harmonic_sum(const tide_station_ref *station, const tide_work *w, float t, int set,
                        int rate, int *ok);
void tide_release(tide_work *w);

int tide_fixed_setup(const tide_station_ref *station, tide_work *w, const utl_date *date);
float tide_fixed_level(tide_work *w, float t);
float tide_fixed_rate(tide_work *w, float t);
// Distance in days (d) to the day `age` days after the nearest new or full moon, and its kind
// (0 before that day, 1 after it).
void tide_moon_phase_near(utl_time t, std::int16_t offset, std::uint8_t age, std::uint32_t *d,
                          std::uint8_t *kind);

float tide_level(const tide_station_ref *station, tide_work *w, int fixed, float t, int rate,
                 int *ok);
int tide_find_extremes(const tide_station_ref *station, tide_work *w, const tide_time *a,
                       tide_extreme *list, int *ok);
// Fills `count` events from the `n` extremes of `list`: the day's highest high and lowest low
// waters in turn, then empty slots (kind TIDE_NONE).
void tide_select_events(const tide_extreme *list, int n, const tide_time &a, std::uint32_t offset,
                        int fixed, tide_event *events, int count);
