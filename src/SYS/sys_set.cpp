// The system settings record (tag 4153): unit choices, clock and time-zone settings, north
// reference and position format, read by every formatting and conversion routine; beside it the
// run-time values of the system: the GPS mode and its override, the screen size, the GPS-to-UTC
// offset, the map-list-changed flag and the software version last stored (tag 2).

#include "CDP/CDP_intf.h"
#include "DBM/dbm.h"
#include "GEO/geo.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"

#include "ce/time.h"
#include "gwe/window.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr nvm_tag_id kTag = 4153;
constexpr nvm_tag_id kVersionTag = 2;
constexpr std::uint16_t kVersionMagic = 151;
constexpr std::uint16_t kSoftwareVersion = 290; // 2.90 x 100

constexpr tsk_evnt_bits kPvtRebuild = 0x100; // "PVT main": rebuild the receiver interface
constexpr CDP_EventCode kUiGpsMode = 22;

constexpr std::uint8_t kDefaultCnvt[9] = {8, 7, 10, 51, 26, 33, 38, 40, 30};

// The conversion ids offered per quantity (the first is the default). A stored id outside its
// list is not used: a row of another kind would read or write a value of another size.
struct Offered {
    std::uint8_t ids[4];
    std::uint8_t count;
};
constexpr Offered kOffered[9] = {
    {{8, 9}, 2},      // elevation
    {{7, 9, 6}, 3},   // depth
    {{10, 9}, 2},     // distance
    {{51, 0, 52}, 3}, // direction
    {{26, 27}, 2},    // pressure
    {{33, 31}, 2},    // speed
    {{38, 37}, 2},    // temperature
    {{40}, 1},        // time of day
    {{30, 35}, 2},    // vertical speed
};

// The record, read and replaced only whole under its lock: a reload builds the new record aside, so
// that no reader ever sees the defaults it starts from.
std::mutex g_set_lock;
constinit sys_settings g_set = [] {
    sys_settings s{};
    for (int q = 0; q < 9; ++q)
        s.cnvt[q] = kDefaultCnvt[q];
    s.tz_offset = -21600;
    s.clock_12h = 1;
    s.dst_mode = SYS_DST_AUTO;
    s.north_ref = UTL_CNVT_HDG_TRUE;
    s.pos_fmt = GEO_FMT_DEG_MIN;
    s.byte80 = 25;
    return s;
}();

std::atomic<std::uint8_t> g_gps_mode{0};
std::atomic<std::uint8_t> g_gps_override{0};
std::atomic<std::uint8_t> g_map_list_changed{0};
std::int8_t g_gps_utc_offset = 0;
std::uint16_t g_screen_width = 0;
std::uint16_t g_screen_height = 0;
std::uint16_t g_stored_version = 0;

// The 88 stored bytes, field by field.
void encode(const sys_settings &s, std::uint8_t *b) {
    std::memcpy(b, s.cnvt, sizeof s.cnvt);
    std::memcpy(b + 9, s.spare9, sizeof s.spare9);
    utl_le_put32(b + 12, static_cast<std::uint32_t>(s.tz_offset));
    b[16] = s.clock_12h;
    b[17] = s.dst_mode;
    b[18] = s.north_ref;
    b[19] = s.spare19;
    utl_le_putf32(b + 20, s.user_north);
    b[24] = s.pos_fmt;
    std::memcpy(b + 25, s.spare25, sizeof s.spare25);
    for (int i = 0; i < 8; ++i) {
        utl_le_put32(b + 32 + 4 * i, s.block[i]);
    }
    std::memcpy(b + 64, s.td_chain, sizeof s.td_chain);
    b[67] = s.spare67;
    utl_le_put32(b + 68, s.td_word[0]);
    utl_le_put32(b + 72, s.td_word[1]);
    b[76] = s.byte76;
    std::memcpy(b + 77, s.spare77, sizeof s.spare77);
    b[80] = s.byte80;
    std::memcpy(b + 81, s.spare81, sizeof s.spare81);
}

void decode(const std::uint8_t *b, sys_settings *s) {
    std::memcpy(s->cnvt, b, sizeof s->cnvt);
    std::memcpy(s->spare9, b + 9, sizeof s->spare9);
    s->tz_offset = static_cast<std::int32_t>(utl_le_u32(b + 12));
    s->clock_12h = b[16];
    s->dst_mode = b[17];
    s->north_ref = b[18];
    s->spare19 = b[19];
    s->user_north = utl_le_f32(b + 20);
    s->pos_fmt = b[24];
    std::memcpy(s->spare25, b + 25, sizeof s->spare25);
    for (int i = 0; i < 8; ++i) {
        s->block[i] = utl_le_u32(b + 32 + 4 * i);
    }
    std::memcpy(s->td_chain, b + 64, sizeof s->td_chain);
    s->spare67 = b[67];
    s->td_word[0] = utl_le_u32(b + 68);
    s->td_word[1] = utl_le_u32(b + 72);
    s->byte76 = b[76];
    std::memcpy(s->spare77, b + 77, sizeof s->spare77);
    s->byte80 = b[80];
    std::memcpy(s->spare81, b + 81, sizeof s->spare81);
}

// Records written when byte 3 held the north reference: move it to byte 18.
bool migrate(sys_settings *s) {
    std::uint8_t old = s->cnvt[SYS_CNVT_DIRECTION];
    if (old != UTL_CNVT_HDG_TRUE && old != UTL_CNVT_HDG_MAG && old != UTL_CNVT_HDG_GRID) {
        return false;
    }
    if (old == UTL_CNVT_HDG_MAG) {
        static constexpr std::uint8_t kByMode[3] = {UTL_CNVT_HDG_TRUE, UTL_CNVT_HDG_MAG,
                                                    UTL_CNVT_HDG_USER};
        if (s->north_ref < 3) {
            s->north_ref = kByMode[s->north_ref];
        }
    } else {
        s->north_ref = old;
    }
    s->cnvt[SYS_CNVT_DIRECTION] = UTL_CNVT_CARDINAL;
    return true;
}

// Stored values that index a table are checked: one out of range is replaced by its default.
bool repair(sys_settings *s) {
    bool changed = false;
    for (int q = 0; q < 9; ++q) {
        const Offered &o = kOffered[q];
        bool ok = false;
        for (int i = 0; i < o.count; ++i) {
            ok = ok || s->cnvt[q] == o.ids[i];
        }
        if (!ok) {
            s->cnvt[q] = kDefaultCnvt[q];
            changed = true;
        }
    }
    if (s->dst_mode > SYS_DST_AUTO) {
        s->dst_mode = SYS_DST_AUTO;
        changed = true;
    }
    std::uint8_t n = s->north_ref;
    if (n != UTL_CNVT_HDG_TRUE && n != UTL_CNVT_HDG_MAG && n != UTL_CNVT_HDG_GRID &&
        n != UTL_CNVT_HDG_USER) {
        s->north_ref = UTL_CNVT_HDG_TRUE;
        changed = true;
    }
    if (!geo_fmt_known(s->pos_fmt)) {
        s->pos_fmt = GEO_FMT_DEG_MIN;
        changed = true;
    }
    return changed;
}

void announce_gps_mode() {
    if (TCB *pvt = pvt_get_task()) {
        tsk_evnt_set(pvt, kPvtRebuild);
    }
    cdp_post_event_code(kUiGpsMode);
}

} // namespace

// The conversion table's rows that read this record, the receiver or the datum, registered as
// the program starts: every conversion reaches them through the table. Every program that
// links this module links this file (src/CMakeLists.txt names the flag to the linker).
extern "C" const bool tessel_sys_rows_registered = [] {
    utl_cnvt_set_op(UTL_CNVT_DATUM, geo_cnvt);
    utl_cnvt_set_op(UTL_CNVT_HDG_MAG, utl_cnv_hdg_mag);
    utl_cnvt_set_op(UTL_CNVT_HDG_GRID, utl_cnv_hdg_grid);
    utl_cnvt_set_op(UTL_CNVT_LOCAL, utl_cnv_time);
    utl_cnvt_set_op(UTL_CNVT_HDG_USER, utl_cnv_hdg_user);
    utl_cnvt_set_op(UTL_CNVT_TZ, utl_cnv_tz);
    return true;
}();

sys_settings sys_set_get() {
    std::lock_guard hold(g_set_lock);
    return g_set;
}

void sys_set_put(const sys_settings &set) {
    std::lock_guard hold(g_set_lock);
    g_set = set;
}

void sys_set_defaults() {
    // Built aside from the record in force; the bytes the defaults do not set keep its values.
    sys_settings set = sys_set_get();
    std::memcpy(set.cnvt, kDefaultCnvt, sizeof kDefaultCnvt);
    set.tz_offset = -21600;
    set.clock_12h = 1;
    set.dst_mode = SYS_DST_AUTO;
    set.north_ref = UTL_CNVT_HDG_TRUE;
    set.user_north = 0.0f;
    set.pos_fmt = GEO_FMT_DEG_MIN;
    set.byte76 = 0;
    set.byte80 = 25;
    // Position format 1 and the default chain selected, as sys_posfmt_set would for the record.
    geo_fmt_select(GEO_FMT_DEG_MIN);
    sys_td_chain_set(0, 1, 3, 0, 0);

    // The stored record over the defaults; a shorter one leaves the rest as it is.
    std::uint8_t bytes[SYS_SETTINGS_SIZE];
    encode(set, bytes);
    bool changed = false;
    if (nvm_read(kTag, bytes, sizeof bytes, nullptr) != NVM_NONE) {
        decode(bytes, &set);
        const bool migrated = migrate(&set);
        const bool repaired = repair(&set);
        changed = migrated || repaired;
    }
    sys_set_put(set);
    if (changed) {
        sys_set_save();
    }
}

void sys_set_save() {
    std::uint8_t bytes[SYS_SETTINGS_SIZE];
    encode(sys_set_get(), bytes);
    nvm_chunk_ref ref = nullptr;
    nvm_get(kTag, &ref);
    nvm_write(kTag, bytes, sizeof bytes, &ref);
}

void sys_tz_load() {
    TIME_ZONE_INFORMATION tz{};
    DWORD state = GetTimeZoneInformation(&tz);
    {
        std::lock_guard hold(g_set_lock);
        if (state == TIME_ZONE_ID_UNKNOWN || state == TIME_ZONE_ID_STANDARD) {
            g_set.dst_mode = SYS_DST_NEVER;
        } else if (state == TIME_ZONE_ID_DAYLIGHT) {
            g_set.dst_mode = SYS_DST_ALWAYS;
        }
        g_set.tz_offset = -60 * tz.Bias;
    }
    sys_set_save();

    utl_time now = 0;
    if (dbm_get_time(&now) == 0) {
        return; // a clock out of range leaves the GPS time words as they are
    }
    utl_gps_wk w{};
    utl_cnvt_run(UTL_CNVT_GPS_WEEK, &w, &now, UTL_TO_DISPLAY);
    sys_gps_week10_set(static_cast<std::uint32_t>(w.week) & 0x3FF);
    sys_gps_week_set(static_cast<std::uint32_t>(w.week));
    sys_gps_tow_set(w.second);
}

void sys_set_init() {
    sys_set_defaults();
    sys_tz_load();
    g_screen_width = static_cast<std::uint16_t>(GetSystemMetrics(SM_CXSCREEN));
    g_screen_height = static_cast<std::uint16_t>(GetSystemMetrics(SM_CYSCREEN));
    std::uint8_t version[4];
    g_stored_version = nvm_read(kVersionTag, version, sizeof version, nullptr) == sizeof version
                           ? utl_le_u16(version + 2)
                           : 0;
    g_map_list_changed = 0;
    g_gps_override = 0;
}

void sys_nvm2_get() {
    std::uint8_t version[4];
    utl_le_put16(version, kVersionMagic);
    utl_le_put16(version + 2, kSoftwareVersion);
    nvm_chunk_ref ref = nullptr;
    nvm_get(kVersionTag, &ref);
    nvm_write(kVersionTag, version, sizeof version, &ref);
    g_stored_version = kSoftwareVersion;
}

std::uint16_t sys_stored_version_get() {
    return g_stored_version;
}

std::uint8_t sys_gps_mode_get() {
    return g_gps_override != 0 ? SYS_GPS_OFF : g_gps_mode.load();
}

void sys_gps_mode_set(std::uint8_t mode) {
    std::uint8_t before = g_gps_mode.exchange(mode);
    sys_gps_mode_apply();
    sys_set_defaults();
    if (mode != before) {
        announce_gps_mode();
    }
}

void sys_gps_mode_reset() {
    g_gps_mode = SYS_GPS_ON;
    g_gps_override = 0;
}

void sys_gps_mode_force(std::uint8_t flag) {
    std::uint8_t before = sys_gps_mode_get();
    g_gps_override = flag != 0 ? 1 : 0;
    if (sys_gps_mode_get() != before) {
        announce_gps_mode();
    }
}

std::int8_t sys_flag_get() {
    return g_gps_utc_offset;
}

std::uint8_t sys_busy_get() {
    return g_map_list_changed;
}

void sys_busy_set(std::uint8_t changed) {
    g_map_list_changed = changed;
}

void sys_screen_size_get(std::uint16_t *width, std::uint16_t *height) {
    *width = g_screen_width;
    *height = g_screen_height;
}
