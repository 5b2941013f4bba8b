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
    // The guidance flag: the next maneuver follows closely.
    bool (*follows_closely)();
    // The turn-list position of the shown maneuver that follows a route entry, 1501 none.
    std::uint16_t (*next_after)(std::uint16_t entry);
    // The road point's waypoint of a position, 65535 none.
    std::uint16_t (*waypoint_of)(std::uint16_t position);
    bool (*waypoint_pos)(std::uint16_t waypoint, utl_pos_sc *out);
    // The matched position when matched to a road, else the fix.
    bool (*vehicle_pos)(utl_pos_sc *out);
    std::uint16_t (*fix_type)();
    // Distance and time to the current via of a direct route.
    bool (*time_to_dest)(std::uint16_t via, float *distance, std::uint32_t *time);
    // The road speed class 0-7 at a road point's entry, 8 when the road has none.
    std::uint8_t (*road_class)(std::uint16_t entry);
};

void cdp_turn_list_set_ops(const cdp_turn_list_ops *ops); // null: the navigation's own
const cdp_turn_list_ops &cdp_turn_list();

inline constexpr std::uint16_t CDP_NO_TURN = 1501;
