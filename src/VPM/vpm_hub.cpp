// The system event hub. It has no task and no lock of its own: every reaction runs in the
// poster's thread and the callees take their owners' locks. The callees are reached through one
// table (vpm_hub_callees), the real one unless a test put recorders in its place.

#include "VPM/vpm_hub.h"
#include "VPM/vpm.h"

#include "CDP/CDP_Searcher.h"
#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MPM/mpm.h"
#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <array>
#include <atomic>
#include <cstring>

namespace {

std::atomic<vpm_event_watch> g_watch{nullptr};
std::atomic<const vpm_hub_callees *> g_callees{nullptr};

// Event bits of the tasks.
constexpr tsk_evnt_bits kBitNewFix = 0x100;    // "MMP main", "NAV main", "TRK main"
constexpr tsk_evnt_bits kBitFixState = 0x200;  // "NAV main", "TRK main"
constexpr tsk_evnt_bits kBitRcvrReset = 0x400; // "PVT main": rebuild the receiver link

// Alerts.
constexpr std::uint8_t kAlertNoRouting = 2;
constexpr std::uint8_t kAlertNoFix = 4;
constexpr std::uint8_t kAlert188 = 13;
constexpr std::uint8_t kAlertTooManyMaps = 14;
constexpr std::uint8_t kAlertCalcRuns = 24;
constexpr std::uint8_t kAlertCalcWaits = 25;
constexpr std::uint8_t kAlert155 = 26;

// Map manager kinds (mpm_event on all pages).
constexpr std::uint8_t kMapGuideReset = 0;
constexpr std::uint8_t kMapLoaded = 6;
constexpr std::uint8_t kMapLanguage = 10;
constexpr std::uint8_t kMapRoute19 = 19;
constexpr std::uint8_t kMapRouteChanged = 21;
constexpr std::uint8_t kMapRouteDeleted = 22;
constexpr std::uint8_t kMapTrkLogOff = 23;
constexpr std::uint8_t kMapTrkLogOn = 24;
constexpr std::uint8_t kMapTrkShown = 26;
constexpr std::uint8_t kMapTrkChanged = 27;
constexpr std::uint8_t kMapUnits = 28;
constexpr std::uint8_t kMapWptAdded = 29;
constexpr std::uint8_t kMapWptChanged = 30;
constexpr std::uint8_t kMapWptDeleted = 31;

constexpr std::uint16_t kNoWpt = 0xFFFF;
constexpr std::uint8_t kFollowSavedRoute = 3;
constexpr std::uint8_t kFollowNothing = 0;
constexpr std::uint16_t kUsableFix = 2;

// ---------------------------------------------------------------------------------------------
// The real callees

TCB *task_of(vpm_task task) {
    switch (task) {
    case vpm_task::pvt:
        return pvt_get_task();
    case vpm_task::mmp:
        return mmp_get_task();
    case vpm_task::nav:
        return nav_get_task();
    case vpm_task::trk:
        return trk_get_task();
    }
    return nullptr;
}

const vpm_hub_callees kReal = {
    [](vpm_task task, tsk_evnt_bits bits) {
        if (TCB *t = task_of(task))
            tsk_evnt_set(t, bits);
    },
    [](std::uint16_t code, std::uintptr_t arg) { cdp_post_event(code, arg); },
    cdp_alert,
    cdp_alert_clear,
    [](std::uint8_t kind) { vpm_say(kind); },
    [](std::uint8_t kind, const void *data) { mpm_event(kind, MPM_PAGE_ALL, data); },
    [](std::uint8_t id, void *data) { mpm_set(id, MPM_PAGE_ALL, data); },
    mpm_redraw,
    mdb_init_save,
    mpm_save,
    nav_save,
    trk_event,
    sys_set_save,
    [] { cdp_save_user_data(); }, // a failed save is told to the user and tried again
    nvm_clear_all,
    [](bool on) { mdb_lbl_unit_m_set(on ? 1 : 0); },
    [] { sys_busy_set(1); },
    // The GPS mode applied again as it is set. Setting it anew from the effective mode would
    // store the override's mode as the user's.
    [] {
        sys_gps_mode_apply();
        sys_set_defaults();
    },
    sys_gps_mode_force,
    sys_gps_mode_get,
    pvt_get_fix_type,
    pvt_get_tow,
    [](utl_time *out) { return dbm_get_time(out) != 0; },
    [](utl_time t) { dbm_set_time(t); },
    trk_set_full_stop,
    cdp_find_tables_update,
    cdp_find_tables_set_map_features,
    mdb_oth_loc_unflagged,
    nav_get_dest_wpt,
    nav_get_rte_idx,
    nav_get_rte_kind,
    nav_rte_go_via,
    nav_stop_following,
    nav_rte_resync,
    nav_rte_request_recalc,
    nav_road_rename_wpt,
    nav_road_get_cur_mnvr_wpt,
    [] { return mmp_get_task() != nullptr; },
};

// ---------------------------------------------------------------------------------------------
// Reactions

// Codes whose reaction reads the data record and that came without one: logged once per code.
std::array<std::atomic<bool>, 256> g_no_data_logged{};

bool has_data(vpm_evt_code code, const void *data) {
    if (data)
        return true;
    if (code >= 0 && code < 256 && !g_no_data_logged[code].exchange(true))
        err_log("Engine event %d came without its data: no reaction\r\n", static_cast<int>(code));
    return false;
}

std::uint8_t data_u8(const void *data) {
    return *static_cast<const std::uint8_t *>(data);
}

// The user waypoint of a waypoint record (its first field).
std::uint16_t data_wpt(const void *data) {
    std::uint16_t wpt = 0;
    std::memcpy(&wpt, data, sizeof wpt);
    return wpt;
}

void ui(std::uint16_t code, std::uintptr_t arg = 0) {
    vpm_hub().post_ui(code, arg);
}

void map_event(std::uint8_t kind, const void *data = nullptr) {
    vpm_hub().map_event(kind, data);
}

// The guidance marker of every page: the waypoint the guidance points at, 65535 none.
void set_marker(std::uint16_t wpt) {
    mpm_cursor_item item{};
    item.kind = 0;
    item.wpt = wpt;
    vpm_hub().map_set(MPM_SET_GUIDANCE_ITEM, &item);
}

// The alert of a guidance alarm code (a clear code, or a raise code less 12).
std::uint8_t alarm_alert(vpm_evt_code clear_code) {
    switch (clear_code) {
    case 160:
        return 31; // accuracy alarm
    case 163:
        return 28; // anchor alarm
    case 164:
        return 34; // approach alert
    case 165:
        return 32;
    case 167:
        return 33; // off-course alarm
    case 168:
        return 8; // a route request cut to its last vias
    case 169:
        return 12; // a maneuver point without its waypoint
    default:
        return 35;
    }
}

// The data reactions, for codes that are not guidance codes.
void data_reactions(vpm_evt_code code, const void *data) {
    const vpm_hub_callees &h = vpm_hub();
    switch (code) {
    case VPM_EVT_MAPS_LOADED:
        h.map_redraw(0);
        map_event(kMapLoaded);
        break;
    case VPM_EVT_WPT_ADDED:
        if (has_data(code, data))
            map_event(kMapWptAdded, data);
        break;
    case VPM_EVT_WPT_CHANGED:
    case VPM_EVT_WPT_DELETED: {
        if (!has_data(code, data))
            break;
        const bool changed = code == VPM_EVT_WPT_CHANGED;
        map_event(changed ? kMapWptChanged : kMapWptDeleted, data);
        ui(CDP_EVT_WAYPOINTS);
        const std::uint16_t wpt = data_wpt(data);
        if (wpt != h.dest_wpt())
            break;
        if (changed)
            h.go_via(wpt);
        else
            h.stop_following();
        break;
    }
    case VPM_EVT_RTE_112:
        if (has_data(code, data)) {
            map_event(kMapRoute19, data);
            ui(CDP_EVT_ROUTE_CHANGED);
        }
        break;
    case VPM_EVT_RTE_CHANGED:
        if (!has_data(code, data))
            break;
        map_event(kMapRouteChanged, data);
        ui(CDP_EVT_ROUTE_CHANGED);
        if (data_u8(data) == h.rte_idx() && h.rte_kind() == kFollowSavedRoute) {
            h.rte_resync();
            if (h.rte_kind() == kFollowNothing)
                h.request_recalc();
        }
        break;
    case VPM_EVT_RTE_DELETED:
        if (!has_data(code, data))
            break;
        map_event(kMapRouteDeleted, data);
        ui(CDP_EVT_ROUTE_CHANGED);
        if (data_u8(data) == h.rte_idx())
            h.request_recalc();
        break;
    case VPM_EVT_TRK_CHANGED:
        if (has_data(code, data))
            map_event(kMapTrkChanged, data);
        break;
    case VPM_EVT_TRK_SHOWN:
        if (has_data(code, data))
            map_event(kMapTrkShown, data);
        break;
    case VPM_EVT_NIGHT:
        if (has_data(code, data)) {
            std::uint8_t night = data_u8(data) == 1 ? 1 : 0;
            h.map_set(MPM_SET_COLOR_MODE, &night);
        }
        break;
    case VPM_EVT_GPS_FORCE:
        if (has_data(code, data)) {
            std::uint32_t force = 0;
            std::memcpy(&force, data, sizeof force);
            h.gps_mode_force(force != 0 ? 1 : 0);
        }
        break;
    case VPM_EVT_MAP_FEATURES:
        if (has_data(code, data))
            h.find_tables_set_map_features(data);
        break;
    default: // 76, 117 and codes without reactions
        break;
    }
}

// The reactions of codes posted without data, after the data level.
void own_reactions(vpm_evt_code code) {
    const vpm_hub_callees &h = vpm_hub();
    switch (code) {
    case VPM_EVT_UNITS: {
        h.sys_save();
        const std::uint8_t elevation = sys_set_get().cnvt[SYS_CNVT_ELEVATION];
        h.metric_labels(elevation == UTL_CNVT_KM || elevation == UTL_CNVT_METRES);
        map_event(kMapUnits);
        ui(CDP_EVT_UNITS);
        break;
    }
    case VPM_EVT_RCVR_RESET:
        h.signal(vpm_task::pvt, kBitRcvrReset);
        break;
    case VPM_EVT_GPS_START:
        h.gps_mode_reapply();
        ui(CDP_EVT_DISPLAY);
        break;
    case VPM_EVT_FIX_LOST:
        h.alert(kAlertNoFix);
        h.say(VPM_SAY_SIGNAL_LOST);
        h.trk_full_stop();
        h.signal(vpm_task::trk, kBitFixState);
        h.signal(vpm_task::nav, kBitFixState);
        ui(CDP_EVT_FIX_STATE);
        break;
    case VPM_EVT_FIX_CHANGE:
        if (h.fix_type() < kUsableFix)
            h.trk_full_stop();
        h.signal(vpm_task::nav, kBitFixState);
        h.signal(vpm_task::trk, kBitFixState);
        h.alert_clear(kAlertNoFix);
        ui(CDP_EVT_FIX_STATE);
        break;
    case VPM_EVT_NEW_FIX:
        sys_gps_clock_fix();
        // While the matcher runs, the interface, navigation and the track log hear of the fix
        // when it is matched (218), so that each reads this fix's match, not the last one's.
        if (h.matcher_runs && h.matcher_runs()) {
            h.signal(vpm_task::mmp, kBitNewFix);
            break;
        }
        ui(CDP_EVT_NEW_FIX);
        h.signal(vpm_task::mmp, kBitNewFix);
        h.signal(vpm_task::nav, kBitNewFix);
        h.signal(vpm_task::trk, kBitNewFix);
        break;
    case VPM_EVT_MATCHED:
        if (h.matcher_runs && h.matcher_runs()) {
            ui(CDP_EVT_NEW_FIX);
            h.signal(vpm_task::nav, kBitNewFix);
            h.signal(vpm_task::trk, kBitNewFix);
        }
        break;
    case VPM_EVT_PAGE_DRAWN:
        ui(CDP_EVT_PAGE_DRAWN);
        break;
    case VPM_EVT_PAGE_CHANGED:
        ui(CDP_EVT_PAGE_SETTINGS);
        break;
    case VPM_EVT_NEAREST:
        ui(CDP_EVT_NEAREST_DONE);
        break;
    case VPM_EVT_OVERLAY:
        ui(CDP_EVT_PAGE_CONTENTS);
        break;
    case VPM_EVT_LANGUAGE:
        map_event(kMapLanguage);
        break;
    case VPM_EVT_FULL_STOP:
        map_event(kMapTrkLogOff);
        break;
    case VPM_EVT_TRK_DISPLAY:
        map_event(kMapTrkLogOn);
        break;
    case VPM_EVT_NVM_CLEAR:
    case VPM_EVT_NVM_CLEAR2:
        h.nvm_clear();
        break;
    case VPM_EVT_MAPS_LOADED:
        h.maps_ready();
        ui(CDP_EVT_MAPS_LOADED);
        h.find_tables_update();
        break;
    case 188:
        h.alert(kAlert188);
        break;
    case VPM_EVT_SAVE:
        // Each module's save only changes the store; the flush then writes the changed files.
        h.mdb_save();
        h.map_save();
        h.nav_save();
        h.trk_save();
        h.sys_save();
        h.nvm_flush();
        break;
    case VPM_EVT_TOO_MANY_MAPS:
        h.alert(kAlertTooManyMaps);
        break;
    case VPM_EVT_MAPS_CHECKED:
        if (h.oth_loc_unflagged())
            h.alert(kAlertNoRouting);
        break;
    default: // 29, 32, 33, 74, 75, 107, 193, 194, 200 and unknown codes
        break;
    }
}

void event_arg(vpm_evt_code code, const void *data) {
    if (!vpm_guid_event(code, data))
        data_reactions(code, data);
}

} // namespace

const vpm_hub_callees &vpm_hub_default() {
    return kReal;
}

void vpm_hub_set(const vpm_hub_callees *callees) {
    g_callees = callees;
}

const vpm_hub_callees &vpm_hub() {
    const vpm_hub_callees *h = g_callees;
    return h ? *h : kReal;
}

void vpm_set_event_watch(vpm_event_watch watch) {
    g_watch = watch;
}

void vpm_event(vpm_evt_code code) {
    if (const vpm_event_watch watch = g_watch)
        watch(code);
    event_arg(code, nullptr);
    own_reactions(code);
}

void vpm_event_arg(vpm_evt_code code, const void *data) {
    if (const vpm_event_watch watch = g_watch)
        watch(code);
    event_arg(code, data);
}

bool vpm_guid_event(vpm_evt_code code, const void *data) {
    const vpm_hub_callees &h = vpm_hub();
    switch (code) {
    case VPM_EVT_GUIDE_RESET:
        set_marker(kNoWpt);
        map_event(kMapGuideReset);
        return true;
    case VPM_EVT_NEW_ROUTE:
        map_event(kMapLanguage);
        ui(CDP_EVT_ROUTE_CHANGED);
        ui(CDP_EVT_ROUTE_CHANGED);
        return true;
    case 145: // the end of a road route
        set_marker(h.cur_mnvr_wpt());
        vpm_guid_say(code);
        vpm_guid_post(code);
        return true;
    case 141:
    case 143:
    case 144:
    case 147:
    case 148:
    case 149:
    case 150:
    case 151:
    case 154:
    case 155:
    case 156:
    case 157:
        vpm_guid_say(code);
        vpm_guid_post(code);
        return true;
    case 146:
    case 184:
    case 185:
        return true;
    case VPM_EVT_CALC_WAIT:
    case VPM_EVT_BKGD_WAIT:
        if (!has_data(code, data))
            return true;
        if (data_u8(data) != 0) {
            h.alert_clear(kAlertCalcRuns);
            h.alert(kAlertCalcWaits);
        } else {
            h.alert_clear(kAlertCalcWaits);
            h.alert(kAlertCalcRuns);
        }
        set_marker(kNoWpt);
        return true;
    case VPM_EVT_CALC_END:
    case VPM_EVT_BKGD_END:
        if (!has_data(code, data))
            return true;
        h.alert_clear(kAlertCalcWaits);
        h.alert_clear(kAlertCalcRuns);
        ui(CDP_EVT_CALC_DONE, data_u8(data));
        return true;
    case VPM_EVT_RTE_WPT:
        if (has_data(code, data))
            h.rename_wpt(static_cast<const nav_wpt_rename *>(data));
        return true;
    default:
        break;
    }
    if (code >= 160 && code <= 171) {
        h.alert_clear(alarm_alert(code));
        return true;
    }
    if (code >= 172 && code <= 183) {
        h.alert(alarm_alert(code - 12));
        return true;
    }
    return false; // 142, 158 and every other code
}

void vpm_guid_say(vpm_evt_code code) {
    std::uint8_t kind = 0;
    switch (code) {
    case 143:
        kind = VPM_SAY_NEXT_TURN;
        break;
    case 144:
        kind = VPM_SAY_NOTHING;
        break;
    case 145:
        kind = VPM_SAY_ARRIVAL;
        break;
    case 147:
        kind = VPM_SAY_OFF_ROUTE;
        break;
    case 148:
        kind = VPM_SAY_PREPARE;
        break;
    case 149:
        kind = VPM_SAY_RECALC;
        break;
    case 150:
        kind = VPM_SAY_ROUTE_START;
        break;
    case 151:
        kind = VPM_SAY_CONTINUE;
        break;
    default:
        return; // no speech
    }
    vpm_hub().say(kind);
}

void vpm_guid_post(vpm_evt_code code) {
    switch (code) {
    case 141:
        ui(CDP_EVT_TURN_MSG);
        break;
    case 143:
    case 144:
        ui(CDP_EVT_ANNOUNCE);
        break;
    case 147:
        ui(CDP_EVT_OFF_ROUTE);
        break;
    case 148:
        ui(CDP_EVT_PREPARE);
        break;
    case 150:
        ui(CDP_EVT_ROUTE_START);
        break;
    case 155:
        vpm_hub().alert(kAlert155);
        break;
    default:
        break; // no user-interface event
    }
}
