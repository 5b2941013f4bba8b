// Inside "MMP main": the geometry of the matched line, the list of road lines around the vehicle,
// and exit tracking (the next exit ahead: along a named highway by the find engine's exit search,
// elsewhere the side road that branches off next).
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_rgn.h"
#include "NAV/mmp_match.h"

#include <cstdint>
#include <memory>
#include <vector>

// The matched line as the last match left it.
struct mmp_geom {
    mdb_map_key key = 0;
    mdb_obj_id line = MMP_NONE;
    std::uint32_t net_ref = MMP_NONE;
    std::uint32_t label = MMP_NONE;
    std::uint16_t type = 0;
    std::uint8_t dir = 0;
    mdb_rect bounds{};
    std::vector<utl_pos_sc> points;
};

// One road line of the area: its object and its bounds relative to the area's centre in units of
// 256 semicircles (saturated).
struct mmp_area_entry {
    mdb_obj_id line;
    std::int16_t north, east, south, west;
};

struct mmp_area {
    std::vector<mmp_area_entry> lines;
    utl_pos_sc centre{};
    mdb_rect rect{};
    mdb_map_key key = 0;
    bool loaded = false;
};

// A line met at a junction.
struct mmp_jct_line {
    mdb_obj_id line = MMP_NONE;
    std::uint32_t net_ref = MMP_NONE;
    std::uint32_t label = MMP_NONE;
    std::uint16_t type = 0;
    std::uint8_t dir = 0;
    std::uint16_t at = 0; // the index of the shared point
    utl_pos_sc before{}, after{};
};
inline constexpr std::int32_t MMP_NO_POINT = static_cast<std::int32_t>(0xBFFFFFFF);
inline constexpr unsigned MMP_JCT_MAX = 5;

struct mmp_junction {
    utl_pos_sc node{};
    unsigned count = 0; // lines[0] is the current line
    mmp_jct_line lines[MMP_JCT_MAX];
};

// Exit tracking's own state, private to "MMP main".
struct mmp_exit_state {
    bool highway = true; // the highway search is tried on highways
    bool have_label = false;
    std::uint32_t label = MMP_NONE; // of the highway searched last
    std::uint16_t type = 0;
    bool held = false; // a highway result is held
    bool backwards = false;
    mdb_find_list list{};
    mdb_find_res res{};
    mdb_obj_key branch_for{}; // the matched line the held branch exit was found for
    utl_pos_sc branch_pt{};   // and its branch point
    mdb_obj_key exit{};
    mmp_area area;
    std::unique_ptr<mdb_map_ctx> find_ctx; // the highway search's own context
};

// Reads the matched line into the cache when it changed (or its map did); clears the cache off a
// road.
void mmp_geom_refresh(mdb_map_ctx *ctx, const mmp_result &r, mmp_geom *geom);

// Loads the road lines around a point into the area list when the rectangle is not inside it.
void mmp_area_cover(mdb_map_ctx *ctx, const mdb_rect &need, const utl_pos_sc &at, mmp_area *area);

// The junction nearest ahead of p on the cached line within the search square: false without one.
bool mmp_junction_find(mdb_map_ctx *ctx, const mmp_geom &geom, const mmp_area &area,
                       const utl_pos_sc &p, const mdb_rect &square, mmp_junction *out);

// One fix of exit tracking: r is the published record advanced to now, speed in m/s (negative:
// unknown). Sets state->exit ({0, 0xFFFFFFFF, 0} without an exit); true with an exit.
bool mmp_exit_track(mdb_map_ctx *ctx, const mmp_result &r, float speed, const mmp_geom &geom,
                    mmp_exit_state *state);

// Forgets the held results (the results are cleared).
void mmp_exit_reset(mmp_exit_state *state);
