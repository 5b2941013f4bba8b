// The settings steps that the system event hub owns: the GPS time words of the last fix and the
// position-format step of the system settings.

#include "DBM/dbm.h"
#include "GEO/geo.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"

#include <atomic>

namespace {

// "PVT main" writes the time words for every fix, the time-zone load and the GPS-mode change
// write them from the clock; the current-time source and the track log read them from any task.
std::atomic<std::uint32_t> g_week{0};
std::atomic<std::uint32_t> g_week10{0};
std::atomic<std::uint32_t> g_tow{0};

constexpr nvm_tag_id kWaasTag = 0x110C;
std::atomic<std::uint8_t> g_waas{0};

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
