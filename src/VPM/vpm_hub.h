// Every callee of the system event hub in one table, so that a test can put recorders in their
// place and see the reactions of each code in order.
#pragma once

#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <cstdint>

struct nav_wpt_rename;

// The tasks the hub wakes with event bits.
enum class vpm_task : std::uint8_t { pvt, mmp, nav, trk };

struct vpm_hub_callees {
    // Event bits on a task (nothing while it does not run).
    void (*signal)(vpm_task task, tsk_evnt_bits bits);
    // User-interface events and alerts.
    void (*post_ui)(std::uint16_t code, std::uintptr_t arg);
    void (*alert)(std::uint8_t n);
    void (*alert_clear)(std::uint8_t n);
    void (*say)(std::uint8_t kind);
    // The map manager: an event on all pages, a setting on all pages, queue or stop drawing.
    void (*map_event)(std::uint8_t kind, const void *data);
    void (*map_set)(std::uint8_t id, void *data);
    void (*map_redraw)(std::uint8_t kind);
    // The periodic save, in its order, and the settings store.
    void (*mdb_save)();
    void (*map_save)();
    void (*nav_save)();
    void (*trk_save)();
    void (*sys_save)();
    void (*nvm_flush)();
    void (*nvm_clear)();
    // The system state.
    void (*metric_labels)(bool on);
    void (*maps_ready)();
    void (*gps_mode_reapply)();
    void (*gps_mode_force)(std::uint8_t on);
    std::uint8_t (*gps_mode)();
    // The receiver and the clock.
    std::uint16_t (*fix_type)();
    bool (*tow)(double *out);
    bool (*clock_get)(utl_time *out);
    void (*clock_set)(utl_time t);
    // The track log, the find tables and the map database.
    void (*trk_full_stop)();
    void (*find_tables_update)();
    void (*find_tables_set_map_features)(const void *record);
    bool (*oth_loc_unflagged)();
    // Navigation.
    std::uint16_t (*dest_wpt)();
    std::uint8_t (*rte_idx)();
    std::uint8_t (*rte_kind)();
    void (*go_via)(std::uint16_t wpt);
    void (*stop_following)();
    void (*rte_resync)();
    void (*request_recalc)();
    void (*rename_wpt)(const nav_wpt_rename *rename);
    std::uint16_t (*cur_mnvr_wpt)();
    // Whether "MMP main" runs (null: it does not): then the others learn of a new fix only once
    // it is matched.
    bool (*matcher_runs)();
};

// The table of the real callees.
const vpm_hub_callees &vpm_hub_default();
// The table in use; null puts the real callees back.
void vpm_hub_set(const vpm_hub_callees *callees);
const vpm_hub_callees &vpm_hub();
