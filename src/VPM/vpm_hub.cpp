// The system event hub. It has no task and no lock of its own: every reaction runs in the
// poster's thread and the callees take their owners' locks. Only the reactions of the modules
// that exist so far are wired; the others join as their modules arrive.

#include "VPM/vpm.h"

#include "CDP/CDP_intf.h"
#include "MPM/mpm.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <atomic>

namespace {

std::atomic<vpm_event_watch> g_watch{nullptr};

constexpr tsk_evnt_bits kPvtReset = 0x400; // "PVT main": reset the receiver link
constexpr std::uint8_t kAlertNoFix = 4;
constexpr CDP_EventCode kUiNewFix = 3;
constexpr CDP_EventCode kUiFixState = 4;
constexpr CDP_EventCode kUiDisplay = 7;

} // namespace

void vpm_set_event_watch(vpm_event_watch watch) {
    g_watch = watch;
}

void vpm_event(vpm_evt_code code) {
    if (const vpm_event_watch watch = g_watch)
        watch(code);
    switch (code) {
    case VPM_EVT_RCVR_RESET:
        if (TCB *pvt = pvt_get_task())
            tsk_evnt_set(pvt, kPvtReset);
        break;
    case VPM_EVT_GPS_START:
        // The GPS mode is applied again as it is set. Setting it anew from the effective mode
        // would store the override's mode as the user's.
        sys_gps_mode_apply();
        sys_set_defaults();
        cdp_post_event_code(kUiDisplay);
        break;
    case VPM_EVT_FIX_LOST:
        cdp_alert(kAlertNoFix);
        cdp_post_event_code(kUiFixState);
        break;
    case VPM_EVT_FIX_CHANGE:
        cdp_alert_clear(kAlertNoFix);
        cdp_post_event_code(kUiFixState);
        break;
    case VPM_EVT_NEW_FIX:
        sys_gps_clock_fix();
        cdp_post_event_code(kUiNewFix);
        break;
    case VPM_EVT_PAGE_DRAWN:
        cdp_post_event_code(0);
        break;
    case VPM_EVT_PAGE_CHANGED:
        cdp_post_event_code(1);
        break;
    case VPM_EVT_OVERLAY:
        cdp_post_event_code(2);
        break;
    case VPM_EVT_LANGUAGE:
        mpm_event(10, MPM_PAGE_ALL, nullptr);
        break;
    case VPM_EVT_MAPS_LOADED:
        mpm_redraw(0);
        mpm_event(6, MPM_PAGE_ALL, nullptr);
        break;
    case VPM_EVT_NVM_CLEAR:
    case VPM_EVT_NVM_CLEAR2:
        nvm_clear_all();
        break;
    case VPM_EVT_SAVE:
        // The modules' own settings saves come first, then every changed tag file is written.
        // A save of unchanged settings marks no file changed, so nothing is rewritten then.
        sys_set_save();
        mpm_save();
        nvm_flush();
        break;
    default:
        break;
    }
}
