// A scripted route behind the turn-list queries of the guidance fields: the turn list with each
// position's turn, distance and time, the maneuver being approached, the road points' places and
// road classes, the vehicle and the receiver's fix.
#pragma once

#include "CDP/cdp_turn_list.h"

#include <cstdint>
#include <vector>

namespace turnscript {

// One position of the list. When known is false, the turn query answers false and leaves its three
// outputs untouched, while the place and road class stay readable through their own queries.
struct Turn {
    float turn = 0.5f;
    float distance = 0;
    std::uint32_t time = 0;
    bool known = true;
    utl_pos_sc pos{}; // the road point's place
    std::uint8_t road_class = 8;
};

// A kind of 0 makes the count query answer CDP_NO_TURN, however many turns are stored.
struct Script {
    std::vector<Turn> turns; // the turn list
    std::uint16_t next = 0;
    std::uint8_t kind = 4;
    bool approaching = false;
    bool has_dest_angle = true;
    float dest_angle = -0.25f;
    utl_time now = 1000000;
    bool follows_closely = false;
    utl_pos_sc vehicle{};
    std::uint16_t fix_type = 4;
};

// Every source file that includes this header shares this one object, and the callbacks read it
// anew at each query. A change therefore shows in the next query and stays until a test assigns
// over it.
inline Script g;

// Entries are positions + 100; waypoints positions + 200.
inline const cdp_turn_list_ops kScripted = {
    [] { return g.kind == 0 ? CDP_NO_TURN : static_cast<std::uint16_t>(g.turns.size()); },
    [] { return g.next; },
    [](std::uint16_t position) { return static_cast<std::uint16_t>(position + 100); },
    [](std::uint16_t p, float *turn, float *distance, std::uint32_t *time) {
        if (p >= g.turns.size() || !g.turns[p].known)
            return false;
        *turn = g.turns[p].turn;
        *distance = g.turns[p].distance;
        *time = g.turns[p].time;
        return true;
    },
    [] { return g.kind; },
    []() -> std::uint16_t { return 0; },
    [] { return g.approaching; },
    [](float *out) {
        *out = g.dest_angle;
        return g.has_dest_angle;
    },
    [](utl_time *out) {
        *out = g.now;
        return true;
    },
    [] { return g.follows_closely; },
    [](std::uint16_t entry) -> std::uint16_t {
        // The position after the entry's own: with three turns, entry 100 gives 1, but entry 102
        // gives 3, which is past the end and so CDP_NO_TURN.
        const std::uint16_t p = static_cast<std::uint16_t>(entry - 100 + 1);
        return p < g.turns.size() ? p : CDP_NO_TURN;
    },
    [](std::uint16_t p) -> std::uint16_t {
        return p < g.turns.size() ? static_cast<std::uint16_t>(p + 200) : 0xFFFF;
    },
    [](std::uint16_t wpt, utl_pos_sc *out) {
        // Waypoint 201 reads turns[1]. A number below 200 or past the list answers false without
        // writing a place.
        if (wpt < 200 || wpt - 200u >= g.turns.size())
            return false;
        *out = g.turns[wpt - 200u].pos;
        return true;
    },
    [](utl_pos_sc *out) {
        *out = g.vehicle;
        return true;
    },
    [] { return g.fix_type; },
    [](std::uint16_t, float *distance, std::uint32_t *time) {
        *distance = 1e25f;
        *time = 0x7FFFFFFF;
        return false;
    },
    [](std::uint16_t entry) -> std::uint8_t {
        // An entry below 100 wraps in sixteen bits (99 becomes 65535), so it normally falls past
        // the list and gets class 8.
        const std::uint16_t p = static_cast<std::uint16_t>(entry - 100);
        return p < g.turns.size() ? g.turns[p].road_class : 8;
    },
};

// Gives evenly growing values: index 2 has turn 0.6, distance 1200 and time 90, and the other
// fields keep their defaults. A negative n would become an enormous size in the cast.
inline std::vector<Turn> turns(int n) {
    std::vector<Turn> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Turn &t = out[static_cast<std::size_t>(i)];
        t.turn = 0.3f * static_cast<float>(i);
        t.distance = 400.0f * static_cast<float>(i + 1);
        t.time = static_cast<std::uint32_t>(30 * (i + 1));
    }
    return out;
}

} // namespace turnscript
