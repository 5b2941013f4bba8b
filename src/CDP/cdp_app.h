// User-interface actions that the screens start through the field framework: the switch of the
// map set when storage changes, the track-suspending mode around a wake-up, going to a found
// place, restarting guidance to the destination, the pending route action and the Route
// Preference dialog.
#pragma once

#include "CDP/CDP_intf.h"
#include "TSK/tsk.h"

#include <cstdint>

// User-interface thread only. `arrived`: a storage device arrived (else one went, or the desktop
// gave the map files back). With `in_task` the reload runs in the task "CDP_map_list".
void cdp_map_list_switch(bool arrived, bool in_task);
// Rebuilds the map list; the rebuilt list reaches the screens as UI event 23.
void cdp_map_list_reload();
// Entering saves every module's settings and stops the track log; leaving sets it up again.
void cdp_mode_enter();
void cdp_mode_leave();
// Whether the track-suspending mode is on.
bool cdp_mode_is_on();

// Starts guidance to a place made a waypoint; 65535 does nothing. With add_to_recent it joins the
// recently-found list; unless no_ask the Route Preference dialog may ask first; with
// reset_pointer the main map's pointer goes.
void cdp_go_to_found_item(std::uint16_t waypoint, bool add_to_recent, bool no_ask,
                          bool reset_pointer);
// Restarts guidance to the current destination.
void cdp_app_go_dest();
// Remembers the followed route's kind and destination at the start of a new route request, and
// takes it up again when the user gives the new route up (only while nothing is followed).
void cdp_app_save_rte_act();
void cdp_app_do_pend_rte_act();
// The pending action: follow kind (0 none) and destination (65535 none).
void cdp_app_get_pend_rte_act(std::uint8_t *kind, std::uint16_t *dest);
// Forgets the pending action (at the engine's start).
void cdp_app_clear_pend_rte_act();
// Runs the Route Preference dialog modally.
void cdp_app_ask_rte_pref();

// The engine operations behind the actions, in one table so that a test can record them.
struct cdp_app_ops {
    bool (*check_vias)();
    void (*recalc)(bool clear_detours, tsk_mhndl *vias);
    void (*hub_event)(std::uint32_t code);
    std::uint8_t (*trk_is_logging)();
    void (*trk_log_on)();
    void (*trk_log_off)();
    void (*trk_stop)();
    void (*trk_init)();
    void (*mmp_clear)();
    void (*trk_wake)();
    void (*post_ui)(CDP_EventCode code);
    void (*go_saved_rte)(std::uint8_t route);
    void (*rte_go_via)(std::uint16_t wpt);
    void (*road_set_route_sel)(std::uint8_t route);
    void (*go_wpt)(std::uint16_t wpt, bool keep_vias);
    void (*go_wpt_list)(std::uint16_t dest, std::uint32_t list);
    bool (*ask_rte_pref)();
};
// Null puts the engine's own operations back.
void cdp_app_set_ops(const cdp_app_ops *ops);
const cdp_app_ops &cdp_app_get_ops();
