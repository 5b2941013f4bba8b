// Tide predictions: the high and low waters of one day at a tide station of the maps, and the
// water levels over that day. Every value of the station is read through the map database's
// attribute query; nothing is kept between calls.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>

// The station handed to the prediction.
struct tide_station_ref {
    const mdb_obj_key *key;     // the station's map object; its map key must be non-zero
    std::uint8_t interpolation; // non-zero: draw the level series between the extremes
};

inline constexpr std::uint8_t TIDE_LOW = 0;
inline constexpr std::uint8_t TIDE_HIGH = 1;
inline constexpr std::uint8_t TIDE_NONE = 2;

// One high or low water.
struct tide_event {
    std::uint8_t kind; // TIDE_LOW, TIDE_HIGH, TIDE_NONE for an empty slot
    utl_time time;     // program time, with the offset added back
    float height;      // metres
};

// Predicts the day that starts at `time` (the caller's reckoning) at the station: up to
// `event_count` events (the highest high waters and lowest low waters of the 24 hours from
// time - offset, empty slots TIDE_NONE) and `series_count` water levels in metres over the same 24
// hours, ends included. `offset` (seconds) is taken off the time before the prediction and added
// back to every event time. Answers 1, or 0 with the events untouched when the station cannot be
// predicted.
std::uint8_t tide_predict_events(const tide_station_ref *station, utl_time time,
                                 std::uint32_t offset, tide_event *events, std::int32_t event_count,
                                 float *series, std::int32_t series_count);
