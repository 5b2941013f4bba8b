// The settings steps that the system event hub owns: the GPS time words of the last fix and the
// position-format step of the system settings.

#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "FIL/fil.h"
#include "GEO/geo.h"
#include "MDB/mdb.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"

#include "gwe/window.h"

#include <atomic>
#include <cmath>

namespace {

// "PVT main" writes the time words for every fix, the time-zone load and the GPS-mode change
// write them from the clock; the current-time source and the track log read them from any task.
std::atomic<std::uint32_t> g_week{0};
std::atomic<std::uint32_t> g_week10{0};
std::atomic<std::uint32_t> g_tow{0};
std::atomic<bool> g_week_full{false};

constexpr nvm_tag_id kWaasTag = 0x110C;
std::atomic<std::uint8_t> g_waas{0};

constexpr nvm_tag_id kUnitIdTag = 258;

// The clock from GPS time. The state is 1 until the clock was set from GPS since the last
// GPS-mode change, 2 in simulator mode and 3 once set; the countdown counts the fixes until it
// is set again. Written by "PVT main" (new fixes) and by whoever changes the GPS mode.
constexpr std::int16_t kClockFixes = 600;
constexpr std::int64_t kWeek = 604800;
constexpr double kTowSlack = 60; // event 30 follows its record at once
std::atomic<std::int32_t> g_clock_state{0};
std::atomic<std::int16_t> g_clock_countdown{0};

} // namespace

std::uint32_t sys_gps_week_get() {
    return g_week.load();
}
void sys_gps_week_set(std::uint32_t week) {
    g_week.store(week);
}
std::uint32_t sys_gps_week10_get() {
    return g_week10.load();
}
void sys_gps_week10_set(std::uint32_t week) {
    g_week10.store(week);
}
bool sys_gps_week_full_get() {
    return g_week_full.load();
}
void sys_gps_week_full_set(bool full) {
    g_week_full.store(full);
}
std::uint32_t sys_gps_tow_get() {
    return g_tow.load();
}
void sys_gps_tow_set(std::uint32_t second) {
    g_tow.store(second);
}

void sys_posfmt_set(std::uint8_t fmt) {
    sys_settings set = sys_set_get();
    bool rechosen = geo_fmt_get_props(fmt) == 0 || geo_fmt_get_props(set.pos_fmt) == 0;
    set.pos_fmt = fmt;
    sys_set_put(set);
    geo_fmt_select(fmt);
    if (rechosen) {
        geo_fmt_set(fmt);
    }
    if (fmt == 25) { // Loran-C time differences
        sys_td_chain_set(set.td_chain[0], set.td_chain[1], set.td_chain[2], set.td_word[0],
                         set.td_word[1]);
    }
}

// No Loran-C time differences are computed in this program: nothing reads the chain.
void sys_td_chain_set(std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t, std::uint32_t) {}

void sys_gps_mode_apply() {
    utl_time now = 0;
    if (dbm_get_time(&now) != 0) {
        utl_gps_wk w{};
        utl_cnvt_run(UTL_CNVT_GPS_WEEK, &w, &now, UTL_TO_DISPLAY);
        sys_gps_week_set(static_cast<std::uint32_t>(w.week));
        sys_gps_week10_set(static_cast<std::uint32_t>(w.week) & 0x3FF);
        sys_gps_tow_set(w.second);
    }
    g_clock_state = sys_gps_mode_get() == SYS_GPS_OFF ? 2 : 1;
    std::uint8_t waas = 0;
    if (nvm_read(kWaasTag, &waas, 1, nullptr) != 1) {
        waas = 0;
    }
    sys_waas_set(waas);
}

std::uint8_t sys_waas_get() {
    return g_waas;
}

void sys_waas_set(std::uint8_t on) {
    nvm_chunk_ref ref = nullptr;
    nvm_get(kWaasTag, &ref);
    nvm_write(kWaasTag, &on, 1, &ref);
    g_waas = on;
    pvt_post_setting_change();
}

bool sys_gps_clock_time(std::uint32_t clock, std::uint32_t week10, double tow, std::uint32_t *out) {
    utl_gps_wk w{};
    utl_cnvt_run(UTL_CNVT_GPS_WEEK10, &w, &clock, UTL_TO_DISPLAY);
    const std::int64_t weeks = utl_diff_mod1024(static_cast<std::int32_t>(week10 & 0x3FF), w.week);
    const std::int64_t t =
        std::int64_t{clock} + weeks * kWeek - std::int64_t{w.second} + mth_round(tow);
    if (t < 0 || t > std::int64_t{0xFFFFFFFF})
        return false;
    *out = static_cast<std::uint32_t>(t);
    return true;
}

void sys_gps_clock_fix() {
    const vpm_hub_callees &h = vpm_hub();
    double tow = 0;
    // The time of week of the last record plus the moment since it came: a value outside the
    // week (or not a number) is a receiver fault, not a time to set the clock by.
    if (!h.tow(&tow) || !std::isfinite(tow) || tow < 0 || tow > kWeek + kTowSlack ||
        h.gps_mode() == SYS_GPS_OFF) {
        return;
    }
    if (g_clock_state != 3) {
        g_clock_state = 3;
        g_clock_countdown = 1;
    }
    if (--g_clock_countdown <= 0) {
        g_clock_countdown = kClockFixes;
        // A clock that cannot be read (never set) is taken as the default date: a receiver's
        // 10-bit week is placed in the 1024 weeks around it.
        utl_time now = 0;
        if (!h.clock_get(&now)) {
            now = dbm_default_time();
        }
        utl_time t = 0;
        if (sys_gps_week_full_get()) {
            // A receiver that gave its full date: its time as it stands, whatever the clock.
            const std::int64_t full =
                (std::int64_t{sys_gps_week_get()} - 521) * kWeek + mth_round(tow);
            if (full >= 0 && full < std::int64_t{UTL_TIME_MISSING}) {
                h.clock_set(static_cast<utl_time>(full));
            }
        } else if (sys_gps_clock_time(now, sys_gps_week10_get(), tow, &t)) {
            h.clock_set(t);
        }
    }
    sys_gps_tow_set(static_cast<std::uint32_t>(tow));
}

std::uint32_t sys_unit_id_load() {
    nvm_chunk_ref ref = nullptr;
    std::uint8_t bytes[4];
    if (nvm_get(kUnitIdTag, &ref) != sizeof bytes ||
        nvm_read(kUnitIdTag, bytes, sizeof bytes, nullptr) != sizeof bytes) {
        return 0xFFFFFFFF;
    }
    return utl_le_u32(bytes);
}

void sys_unit_id_store(std::uint32_t id) {
    nvm_chunk_ref ref = nullptr;
    const std::uint32_t size = nvm_get(kUnitIdTag, &ref);
    if (size == 4 && sys_unit_id_load() == id) {
        return;
    }
    std::uint8_t bytes[4];
    utl_le_put32(bytes, id);
    nvm_write(kUnitIdTag, bytes, sizeof bytes, size == NVM_NONE ? nullptr : &ref);
    fil_set_images_released(true);
    mdb_bld_nvm_clr();
    fil_set_images_released(false);
    if (HWND main = cdp_get_main_wnd()) {
        PostMessageW(main, WM_APP + 17, 0x8000, 0);
    }
}
