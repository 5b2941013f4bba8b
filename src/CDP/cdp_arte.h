// The route calculation glue: the route settings as the route search's parameters, the lists of
// road segments to avoid (detours of the followed route, avoided roads and areas), and the route
// requests of the user interface.
#pragma once

#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <cstddef>
#include <cstdint>

struct mdb_rte_prm;
struct mdb_obj_key;

// One avoided road segment (the layout of the user data's avoided-road items).
struct cdp_arte_seg {
    std::uint32_t map_key;
    std::uint32_t road;      // 22-bit road reference
    std::uint32_t from_node; // 0xFFFFFFFF: open at its start
    std::uint32_t to_node;   // 0xFFFFFFFF: open at its end
    std::uint32_t weight;    // 1800 shared by the records added together
    std::uint32_t partial;   // metres of the segment within the detour; 0 the whole segment
    std::uint32_t reserved;
};
static_assert(sizeof(cdp_arte_seg) == 28);

// The five lists: detours of the active route, detours of route 52, avoided roads, the combined
// list of a calculation, avoided areas.
inline constexpr std::uint8_t CDP_ARTE_DETOUR = 0, CDP_ARTE_DETOUR52 = 1, CDP_ARTE_ROADS = 2,
                              CDP_ARTE_COMBINED = 3, CDP_ARTE_AREAS = 4;
inline constexpr std::int32_t CDP_ARTE_DETOUR_MAX = 48;
inline constexpr float CDP_ARTE_NO_DIST = 1e25f;

// Engine start: the lists are forgotten without being freed.
void cdp_arte_init_lists();
// Shutdown: every list is freed.
void cdp_arte_clr_avoid();

// Fills the parameter block for one leg of a calculation into a route; false when the route
// preference is "Off Road".
bool cdp_arte_set_rte_parms(mdb_rte_prm *block, std::uint8_t route);
// Adjusts the block by the straight-line distance of the leg.
void cdp_arte_adjust_rte_parms_ext(mdb_rte_prm *block, const utl_pos_sc *start,
                                   const utl_pos_sc *dest);
void cdp_arte_adjust_rte_parms(mdb_rte_prm *block, float distance);
// The off-route recalculation setting.
std::uint8_t cdp_arte_get_rte_opt();

// Adds detour segments of the followed route (list 0) or of route 52 (list 1): from a point (1501
// the vehicle's place) up to a distance (CDP_ARTE_NO_DIST none) or a point (1501 the route's end).
// False, with a log line, when nothing can be added: no followed route, no current via, no
// distance where one is needed, a point beyond the route.
bool cdp_arte_calc_detour(float distance, std::uint16_t from, std::uint16_t to, std::uint8_t list);
void cdp_arte_free_avoid_lst(std::uint8_t list);
void cdp_arte_load_avoid_roads();
void cdp_arte_load_avoid_areas();
// Copies (replace) or appends list `from` to list `to`; with spread every record of `to` then
// shares the weight 1800. False when `from` has nothing.
bool cdp_arte_merge_list(bool replace, bool spread, std::uint8_t to, std::uint8_t from);
// The segment between two road points, with `remaining` metres of a detour left after it.
bool cdp_arte_make_seg(const mdb_obj_key *from, const mdb_obj_key *to, cdp_arte_seg *out,
                       float remaining);
// A copy of a list's records and its count (tests and the calculation's checks).
std::int32_t cdp_arte_list_count(std::uint8_t list);
bool cdp_arte_list_get(std::uint8_t list, std::int32_t n, cdp_arte_seg *out);

// Route requests from the user interface.
void cdp_arte_go_wpt_list(const std::uint16_t *waypoints, std::uint16_t count);
void cdp_arte_go_wpt(std::uint16_t waypoint, std::uint8_t ignored, bool keep_vias);
void cdp_arte_take_vias(bool clear_detours, tsk_mhndl *vias);
void cdp_arte_recalc(bool clear_detours, tsk_mhndl *vias);
// The name a question about routing to a waypoint shows: the waypoint's own or, for an unnamed
// map feature, its position in the user's position format (empty when it has neither).
void cdp_arte_dest_name(std::uint16_t waypoint, char *out, std::size_t size);
// A memory handle of the 16-byte object keys of the active route; their number.
std::uint16_t cdp_arte_get_rte_obj_keys(tsk_mhndl *handle);
