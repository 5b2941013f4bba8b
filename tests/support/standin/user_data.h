// Scripted user data while it lives: user waypoints (in the waypoint index space, with their
// display flags), routes with their vias, saved tracks and the active track log with points.
#pragma once

#include "UTL/utl.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessel::test::standin {

struct Waypoint {
    std::string name;
    utl_pos_sc pos{};
    std::uint16_t symbol = 18;
    std::uint8_t flags = 0; // display flags (request 27): bit 0 symbol, bit 1 label, bit 4 lower
};

struct TrackPoint {
    utl_pos_sc pos{};
    bool new_seg = false;
    utl_time time = 0;
};

struct Track {
    std::vector<TrackPoint> points;
    std::uint8_t flags = 0x10; // shown on the map
    std::uint8_t colour = 0;
};

class UserData {
public:
    UserData();
    ~UserData();
    UserData(const UserData &) = delete;
    UserData &operator=(const UserData &) = delete;

    // A user waypoint; answers its waypoint index (its number, class 0).
    std::uint16_t add_waypoint(const Waypoint &w);
    // A route of waypoint indexes; the flag of request 97.
    void set_route(std::uint8_t route, const std::vector<std::uint16_t> &vias, bool flag97 = false);
    void set_track(std::uint8_t track, const Track &t);
};

} // namespace tessel::test::standin
