// Scripted guidance behind the voice phrases while it lives: the route kind, the receiver, the
// matched heading, the bearing to the destination and a list of maneuvers (ordinal = index) with
// their types, flags, turn angles and distances.
#pragma once

#include "VPM/vpm_voice.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessel::test::standin {

struct Maneuver {
    std::uint8_t info = 0; // 0 road point, 1 via, 2 destination, 4 no waypoint
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    float turn = 0;          // radians, > 0 to the right
    float distance = 0;      // metres to go
    bool readable = true;    // its measures can be read
    std::int16_t depart = 0; // departure angle, binary
};

struct GuidanceState {
    bool calculating = false;
    std::uint8_t rte_kind = 4;
    std::uint16_t fix_type = 3;
    std::uint8_t link_status = 0;
    std::uint8_t gps_mode = 0;
    std::optional<float> heading;      // radians
    std::optional<float> dest_bearing; // radians
    bool approach = false;
    bool at_last = false;
    bool was_on_route = false;
    bool close_follow = false; // the guidance flag: the next maneuver follows closely
    std::uint8_t off_route = 2;
    std::uint8_t distance_unit = 9; // metric
    std::uint16_t next = 0;         // ordinal being approached
    std::vector<Maneuver> maneuvers;
};

class Guidance {
public:
    Guidance();
    ~Guidance();
    Guidance(const Guidance &) = delete;
    Guidance &operator=(const Guidance &) = delete;

    GuidanceState &state();
    // How often the navigation lock was taken.
    int locks() const;
};

} // namespace tessel::test::standin
