#include "CDP/cdp_app.h"

#include "CDP/CDP_FindTables.h"
#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_intf.h"
#include "FIL/fil.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "NAV/mmp_main.h"
#include "NAV/nav.h"
#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "VPM/vpm.h"

#include <atomic>
#include <cstdint>

namespace {

void map_list_task();

tsk_task_info g_info = {"CDP_map_list", nullptr, nullptr, 0};
const tsk_task_desc g_desc = {&map_list_task, nullptr, nullptr, 0, 0, 3, 1, &g_info};

std::atomic<TCB *> g_task{nullptr};
bool g_mode = false;
bool g_trk_was_on = false;

void map_list_task() {
    cdp_map_list_reload();
    g_task = nullptr;
}

} // namespace

void cdp_map_list_switch(bool arrived, bool in_task) {
    if (tsk_get_current() != nullptr)
        tsk_assert_fail(__FILE__, __LINE__);
    if (TCB *earlier = g_task.exchange(nullptr))
        tsk_kill(earlier);
    // Not ready until the reload has announced the new list.
    sys_busy_set(0);
    if (!arrived) {
        mdb_ctx_release();
        mmp_shutdown();
        mpm_redraw(1);
        mpm_event(3, MPM_PAGE_ALL, nullptr);
    } else {
        // Every slot is closed and opened again below: the matcher lets go of its map first.
        mmp_shutdown();
        mpm_redraw(0);
        mpm_event(4, MPM_PAGE_ALL, nullptr);
        mpm_event(7, MPM_PAGE_ALL, nullptr);
        mdb_ctx_release();
    }
    fil_open_all();
    if (arrived)
        if (TCB *nav = nav_get_task())
            tsk_evnt_set(nav, 0x8000);
    if (!in_task)
        cdp_map_list_reload();
    else
        g_task = tsk_create(&g_desc);
}

void cdp_map_list_reload() {
    // What was found available or near on the old maps does not hold for the new ones.
    cdp_find_enable_reset();
    CDP_Searcher::FreeNearCaches();
    mdb_reload();
}

void cdp_mode_enter() {
    if (g_mode)
        return;
    const cdp_app_ops &ops = cdp_app_get_ops();
    // A route with vias ahead is calculated again after the wake-up; the action it had is kept.
    if (ops.check_vias()) {
        cdp_app_save_rte_act();
        ops.recalc(false, nullptr);
    }
    ops.hub_event(192); // every module saves its settings
    g_trk_was_on = ops.trk_is_logging() != 0;
    ops.trk_log_off();
    ops.trk_stop();
    ops.mmp_clear();
    g_mode = true;
}

void cdp_mode_leave() {
    if (!g_mode)
        return;
    const cdp_app_ops &ops = cdp_app_get_ops();
    g_mode = false;
    ops.trk_init();
    if (g_trk_was_on)
        ops.trk_log_on();
    else
        ops.trk_log_off();
    ops.trk_wake();
    ops.post_ui(25);
}

bool cdp_mode_is_on() {
    return g_mode;
}
