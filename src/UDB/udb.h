// User data: user waypoints, saved and active routes, saved tracks and the active track log.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t UDB_OK = 11;         // delivered
inline constexpr std::uint8_t UDB_NO_WPT = 22;     // no such user waypoint
inline constexpr std::uint8_t UDB_ACTIVE_TRK = 25; // the active track log's track index

// A header item of a track (47 point count, 50 flags byte, 51 colour, 52 bounds): UDB_OK when
// delivered.
std::uint8_t udb_trk_get_hdr(std::uint8_t item, std::uint8_t track, void *out);
// A request 17 to 27 about a user waypoint by its number: UDB_OK when delivered.
std::uint8_t udb_wpt_get(std::uint8_t request, std::uint16_t number, void *out);
// The waypoint's place in the via list of an active route; 1501 when it is none of its vias.
std::uint16_t udb_rte_find_via(std::uint16_t wpt, std::uint8_t route);
