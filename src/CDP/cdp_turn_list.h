// The navigation's turn list as the guidance fields read it: positions in the list of shown
// maneuvers, their route entries and measures. One table of queries so that a test can script
// the route; null entries of a test's table are not allowed.
#pragma once

#include "UTL/utl.h"

#include <cstdint>

struct cdp_turn_list_ops {
    // The turn-list length, 1501 while nothing is navigated.
    std::uint16_t (*length)();
    // The position of the maneuver being approached, 1501 none.
    std::uint16_t (*next)();
    // The route entry of a position (what the instruction field takes).
    std::uint16_t (*entry_of)(std::uint16_t position);
    // Turn angle (radians), distance (m) and time (s) to a position; false when unknown.
    bool (*measures)(std::uint16_t position, float *turn, float *distance, std::uint32_t *time);
    // Follow kind, 0 none.
    std::uint8_t (*rte_kind)();
    std::uint16_t (*cur_via)();
    // The destination approach flag.
    bool (*approaching)();
    // The bearing to the destination less the vehicle's heading (radians); false when either
    // cannot be had.
    bool (*dest_angle)(float *out);
    // The current time (program seconds); false when unknown.
    bool (*now)(utl_time *out);
};

void cdp_turn_list_set_ops(const cdp_turn_list_ops *ops); // null: the navigation's own
const cdp_turn_list_ops &cdp_turn_list();

inline constexpr std::uint16_t CDP_NO_TURN = 1501;
