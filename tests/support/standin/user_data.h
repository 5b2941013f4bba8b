// Scripted user data while it lives: routes with their vias, saved tracks and the active track
// log with points; user waypoints go into the user waypoint store.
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

    // A user waypoint in the store (started by udb_wpt_init); answers its waypoint index (its
    // slot, class 0), 0xFFFF when the store refused it.
    std::uint16_t add_waypoint(const Waypoint &w);
    // A route of waypoint indexes; the flag of request 97.
    void set_route(std::uint8_t route, const std::vector<std::uint16_t> &vias, bool flag97 = false);
    void set_track(std::uint8_t track, const Track &t);
};

} // namespace tessel::test::standin
