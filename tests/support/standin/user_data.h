// Scripted user data while it lives: routes with their vias; user waypoints and saved tracks go
// into their stores (started by udb_wpt_init and udb_trk_init).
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
    utl_pos_sc pos{}; // held to 256 semicircles
    bool new_seg = false;
    utl_time time = 0;
};

struct Track {
    std::vector<TrackPoint> points;
    std::uint8_t display = 9; // shown on the map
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
    // A saved track ("TRACK 1", "TRACK 2", ...) of up to 1500 points, a saved track having one
    // segment; answers its track index, 255 when the store refused it.
    std::uint8_t add_track(const Track &t);
    // Points appended to the active log.
    void add_log_points(const std::vector<TrackPoint> &points);
};

// A waypoint at a position on a road of a map (the map's key, the road's reference), named as
// the map names the road there; its common waypoint index. The waypoint store must be started.
std::uint16_t road_position_waypoint(std::uint32_t map_key, std::uint32_t road,
                                     const utl_pos_sc &at, const char *name);

} // namespace tessel::test::standin
