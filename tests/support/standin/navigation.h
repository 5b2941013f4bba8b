// Scripted map matching and navigation behind their getters while it lives: the matched position,
// heading and status, the route followed with its course, and the coming maneuver with its
// distance and time. Calls of the matched position from one task can be held, so that a test can
// stop that task in the middle of its work.
#pragma once

#include "NAV/nav.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::test::standin {

struct MatchedFix {
    std::uint8_t status = MMP_NO_FIX; // answer of mmp_get_position
    mmp_pos_rec rec{};
    std::uint8_t heading_status = MMP_NO_FIX; // answer of mmp_get_heading
    std::int32_t heading = 0;                 // semicircles
    std::uint16_t line_type = 0;              // mmp_get_status
};

// A fix off the roads at a position, heading in degrees clockwise from north.
MatchedFix off_road(utl_pos_sc pos, double heading_deg);

struct Route {
    std::uint8_t index = NAV_NO_ROUTE;
    std::uint8_t kind = 0;
    std::uint16_t dest_wpt = 0xFFFF;
    std::uint16_t cur_via = NAV_NONE;
    std::uint16_t last_mnvr = NAV_NONE;
    bool course_valid = false;
    float course = 0.0f; // radians
    // The bearing to the target relative to the course (radians), when set.
    bool bearing_valid = false;
    float bearing = 0.0f;
    // The maneuver being approached (ordinal and list entry) and what is left to drive to it.
    std::uint16_t next_via = NAV_NONE;
    std::uint16_t mnvr = NAV_NONE;
    bool mnvr_valid = false;
    float distance = 1e25f;
    std::uint32_t time = 0x7FFFFFFF;
    // The go-to target and the direct leg's target, when set.
    bool goto_valid = false, direct_valid = false;
    utl_pos_sc goto_pos{}, direct_pos{};
    // The maneuver list that route walks read: the waypoint of each entry.
    std::vector<std::uint16_t> entries;
};

class Navigation {
public:
    Navigation();
    ~Navigation();
    Navigation(const Navigation &) = delete;
    Navigation &operator=(const Navigation &) = delete;

    void set_fix(const MatchedFix &fix);
    void set_route(const Route &route);

    // From now on a call of the matched position made by the named task blocks until it is let
    // go; stopping that task ends the wait.
    void hold(const std::string &task);
    // Waits (in real time) until one more call than before has been held.
    void wait_held();
    // Lets one held call go on; the next one is held again.
    void step();
    // Lets every call go on.
    void release();

private:
    int waited_ = 0;
};

} // namespace tessel::test::standin
