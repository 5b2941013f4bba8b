// The receiver task "PVT main": it builds the receiver interface from the GPS settings, polls it,
// announces each new fix and every change of the fix type, keeps the last good position and the
// highest speed in its settings record, and builds the interface anew when a setting changes,
// when the link is to be reset or when the port search has found a receiver.

#include "PVT/pvt.h"
#include "PVT/pvt_int.h"
#include "PVT/pvt_search.h"

#include "CDP/CDP_intf.h"
#include "NVM/nvm.h"
#include "SYS/sys.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"
#include "VPM/vpm.h"
#include "WCE/wce.h"

#include "ce/kernel.h"
#include "ce/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

tsk_sem pvt_sem{};
PVT_Interface *pvt_active = nullptr;
std::atomic<std::uint8_t> pvt_link_reset{0};

namespace {

constexpr char kPvtMainFile[] = "PVT/pvt_main";

// Where the next simulator that the GPS mode makes starts (the desktop's simulator option).
std::mutex g_sim_start_lock;
bool g_sim_start_due = false;
utl_pos_rad g_sim_start_pos{};
float g_sim_start_speed = 0;
float g_sim_start_heading = 0;

constexpr nvm_tag_id kOptionsTag = 4137;
constexpr nvm_tag_id kSettingsTag = 4138;
constexpr std::uint32_t kOptionsSize = 8;
constexpr std::uint32_t kSettingsSize = 32;

constexpr tsk_evnt_bits kRebuild = 0x100;  // auto-detection or GPS mode changed, receiver found
constexpr tsk_evnt_bits kSettings = 0x200; // protocol, port or baud rate changed
constexpr tsk_evnt_bits kReset = 0x400;    // reset the receiver link
constexpr tsk_evnt_bits kWaas = 0x800;     // the WAAS setting changed

constexpr CDP_EventCode kPvtMainUiLink = 5; // receiver link reset started or ended
constexpr CDP_EventCode kUiData = 6;        // receiver data without a new fix

constexpr DWORD kRetryCardMs = 2500;
constexpr DWORD kRetryPortMs = 20000;
constexpr DWORD kRetryStepMs = 100;
constexpr DWORD kRebuildJoinMs = 10000;
constexpr DWORD kStopJoinMs = 15000;
constexpr std::int32_t kMaxLatitude = 0x40000000; // 90 degrees in semicircles

// The settings record (tag 4138), kept here and stored whole.
struct cfg_rec {
    utl_pos_sc pos;  // last stored position
    float max_speed; // highest speed seen, m/s
    float alt;       // altitude of the last stored position, metres
    std::uint32_t protocol;
    std::uint32_t port; // low byte: COM number, 255 the card
    std::uint32_t baud; // 0 means 9600
    std::uint32_t autodetect;
};

// Guards the settings record, the settings copies and the options; held only while copying.
std::mutex g_cfg_lock;
cfg_rec g_cfg{};
// Set once the stop has kept the receiver's position: a poll that the task still finishes before
// it is killed must not store a later, dead-reckoned one over it.
bool g_position_kept = false;
// The options a device without their record starts from.
constexpr std::array<std::uint8_t, kOptionsSize> kOptionsDefault = {30, 0, 0, 0, 1, 0, 1, 0};
std::array<std::uint8_t, kOptionsSize> g_options = kOptionsDefault;
// The settings copies that the setters change; the record takes them at each write-back.
std::uint32_t g_protocol = PVT_PROTOCOL_BINARY;
std::uint8_t g_port = 0;
std::uint32_t g_baud = PVT_DEFAULT_BAUD;

// The task.
HANDLE g_start = nullptr;
std::atomic<TCB *> g_task{nullptr};
std::atomic<bool> g_task_ended{true};
bool g_real = false; // the active interface is a real receiver; PVT semaphore

// The task's own state.
std::uint16_t g_fix_state = PVT_FIX_NONE;
std::uint32_t g_last_tick = 0;
bool g_retry_mark = false;
bool g_link_up = false; // the last link check answered 2
bool g_retrying = false;
DWORD g_retry_end = 0;

std::atomic<pvt_intf_factory> g_factory{nullptr};

// ---------------------------------------------------------------------------------------------
// The settings records

utl_pos_sc default_position() {
    utl_pos_sc p{};
    utl_cnvt_run(UTL_CNVT_POS, &p, &PVT_DEFAULT_POSITION, UTL_TO_INTERNAL);
    return p;
}

cfg_rec default_cfg() {
    const bool card_used = (cdp_settings_get_devices() & 1) != 0;
    cfg_rec c{};
    c.pos = default_position();
    c.max_speed = 0.0f;
    c.alt = 300.0f;
    c.protocol = PVT_PROTOCOL_BINARY;
    c.port = card_used ? PVT_PORT_CARD : 0;
    c.baud = 0;
    c.autodetect = card_used ? 0 : 1;
    return c;
}

void pvt_main_encode(const cfg_rec &c, std::uint8_t *b) {
    utl_le_put32(b, static_cast<std::uint32_t>(c.pos.lat));
    utl_le_put32(b + 4, static_cast<std::uint32_t>(c.pos.lon));
    utl_le_putf32(b + 8, c.max_speed);
    utl_le_putf32(b + 12, c.alt);
    utl_le_put32(b + 16, c.protocol);
    utl_le_put32(b + 20, c.port);
    utl_le_put32(b + 24, c.baud);
    utl_le_put32(b + 28, c.autodetect);
}

cfg_rec pvt_main_decode(const std::uint8_t *b) {
    cfg_rec c{};
    c.pos.lat = static_cast<std::int32_t>(utl_le_u32(b));
    c.pos.lon = static_cast<std::int32_t>(utl_le_u32(b + 4));
    c.max_speed = utl_le_f32(b + 8);
    c.alt = utl_le_f32(b + 12);
    c.protocol = utl_le_u32(b + 16);
    c.port = utl_le_u32(b + 20);
    c.baud = utl_le_u32(b + 24);
    c.autodetect = utl_le_u32(b + 28);
    return c;
}

// Values that the program could not use take their defaults; true when one did.
bool repair(cfg_rec &c, const cfg_rec &defaults) {
    bool changed = false;
    if (c.protocol != PVT_PROTOCOL_BINARY && c.protocol != PVT_PROTOCOL_NMEA) {
        c.protocol = defaults.protocol;
        changed = true;
    }
    if (c.pos.lat > kMaxLatitude || c.pos.lat < -kMaxLatitude || c.pos.lon == UTL_POS_MISSING) {
        c.pos = defaults.pos;
        changed = true;
    }
    // A highest speed or an altitude that no receiver reports was taken from a faulty one
    // before such records were refused.
    if (!pvt_sound_speed(c.max_speed) || c.max_speed < 0) {
        c.max_speed = defaults.max_speed;
        changed = true;
    }
    if (!pvt_sound_altitude(c.alt)) {
        c.alt = defaults.alt;
        changed = true;
    }
    return changed;
}

// Replaces the tag's record (or adds it).
void store_tag(nvm_tag_id tag, const std::uint8_t *bytes, std::uint32_t size) {
    nvm_chunk_ref ref = nullptr;
    nvm_get(tag, &ref);
    nvm_write(tag, bytes, size, &ref);
}

// Reads a stored record over its defaults; true when it must be stored (missing or short).
bool load_tag(nvm_tag_id tag, std::uint8_t *bytes, std::uint32_t size) {
    const std::uint32_t n = nvm_read(tag, bytes, size, nullptr);
    return n == NVM_NONE || n < size;
}

void store_cfg() {
    std::uint8_t bytes[kSettingsSize];
    {
        std::lock_guard lk(g_cfg_lock);
        pvt_main_encode(g_cfg, bytes);
    }
    store_tag(kSettingsTag, bytes, kSettingsSize);
}

// The settings copies into the record, and the record stored.
void write_back() {
    std::uint8_t autodetect;
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        autodetect = pvt_ad_on;
    }
    {
        std::lock_guard lk(g_cfg_lock);
        g_cfg.protocol = g_protocol;
        g_cfg.port = g_port;
        g_cfg.baud = g_baud;
        g_cfg.autodetect = autodetect;
    }
    store_cfg();
}

void load_records() {
    std::array<std::uint8_t, kOptionsSize> options = kOptionsDefault;
    if (load_tag(kOptionsTag, options.data(), kOptionsSize))
        store_tag(kOptionsTag, options.data(), kOptionsSize);
    const cfg_rec defaults = default_cfg();
    std::uint8_t bytes[kSettingsSize];
    pvt_main_encode(defaults, bytes);
    bool store = load_tag(kSettingsTag, bytes, kSettingsSize);
    cfg_rec c = pvt_main_decode(bytes);
    if (repair(c, defaults)) {
        err_log("Damaged GPS settings replaced by their defaults");
        store = true;
    }
    {
        std::lock_guard lk(g_cfg_lock);
        g_options = options;
        g_cfg = c;
    }
    if (store)
        store_cfg();
}

// The last stored position becomes a receiver's, when it has a sound one.
void keep_position(const utl_pos_rad *pos, const float *alt, bool last = false) {
    std::lock_guard lk(g_cfg_lock);
    if (g_position_kept)
        return;
    g_position_kept = last;
    if (pos && std::isfinite(pos->lat) && std::isfinite(pos->lon) &&
        std::fabs(pos->lat) <= 1.5707963267949) {
        utl_cnvt_run(UTL_CNVT_POS, &g_cfg.pos, pos, UTL_TO_INTERNAL);
    }
    if (alt && std::isfinite(*alt))
        g_cfg.alt = *alt;
}

void wake_task(tsk_evnt_bits bits) {
    if (TCB *task = g_task)
        tsk_evnt_set(task, bits);
}

// A setter of a settings copy: a new value wakes the task to build the interface anew.
template <class T> void set_copy(T &copy, T value) {
    {
        std::lock_guard lk(g_cfg_lock);
        if (copy == value)
            return;
        copy = value;
    }
    wake_task(kSettings);
}

// ---------------------------------------------------------------------------------------------
// Building the interface

// Builds the receiver interface anew from the settings, the port search's find or the simulator,
// and seeds it with the position of the old one (a real receiver's) or the stored one.
void build_interface() {
    bool stopped = false;
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        stopped = pvt_search_exists() && (sys_gps_mode_get() == SYS_GPS_OFF || !pvt_ad_on);
    }
    // A search that is to end is stopped before the PVT semaphore is taken, so that no getter
    // waits for it.
    if (stopped)
        stopped = pvt_search_stop(kRebuildJoinMs);

    utl_pos_rad seed{};
    float seed_alt = 0;
    bool made_sim = false;
    {
        tsk_sem_hold pvt(&pvt_sem);
        pvt_link_reset = 1;
        cdp_post_event_code(kPvtMainUiLink);

        seed = pvt_stored_position();
        {
            std::lock_guard lk(g_cfg_lock);
            seed_alt = g_cfg.alt;
        }
        if (pvt_active && g_real) {
            utl_pos_rad p{};
            float a = 0;
            if (pvt_active->GetPosition(&p))
                seed = p;
            if (pvt_active->GetAltitude(&a))
                seed_alt = a;
        }
        delete pvt_active;
        pvt_active = nullptr;
        g_real = false;

        PVT_Interface *found = nullptr;
        bool autodetect;
        {
            tsk_sem_hold ad(&pvt_ad_sem);
            autodetect = pvt_ad_on != 0;
            if (autodetect && !pvt_search_runs()) {
                pvt_search_start(pvt_get_protocol());
                write_back();
            } else if (stopped) {
                write_back();
            }
            found = pvt_ad_found;
            pvt_ad_found = nullptr;
        }
        const bool sim_mode = sys_gps_mode_get() == SYS_GPS_OFF;
        if (found) {
            pvt_active = found;
            g_real = true;
            write_back();
        } else if (!sim_mode && !autodetect) {
            pvt_intf_req req{};
            {
                std::lock_guard lk(g_cfg_lock);
                if (g_protocol == PVT_PROTOCOL_NMEA && g_port == PVT_PORT_CARD)
                    g_protocol = PVT_PROTOCOL_BINARY; // the card speaks the binary protocol
                req.port = g_port;
                req.baud = g_baud;
                req.kind = g_protocol == PVT_PROTOCOL_NMEA ? pvt_intf_kind::nmea
                           : g_port == PVT_PORT_CARD       ? pvt_intf_kind::card
                                                           : pvt_intf_kind::bluetooth;
            }
            if (req.kind == pvt_intf_kind::card)
                cdp_settings_set_devices(cdp_settings_get_devices() | 1);
            pvt_active = pvt_make_interface(req);
            g_real = true;
            write_back();
        } else {
            // Silent only while the port search runs; in simulator mode the search does not run.
            pvt_active = pvt_make_interface({pvt_intf_kind::sim, 0, 0, autodetect && !sim_mode});
            made_sim = sim_mode;
        }

        // Seeded before the lock goes: a stop reads the new interface's position under it.
        if (PVT_Interface *intf = pvt_active) {
            intf->SetPosition(seed);
            intf->SetAltitude(seed_alt);
            intf->SetSimHeading(0.0f, 0);
            intf->SetSimSpeed(0.0f);
            // The desktop's simulator option: the first simulator of GPS mode 2 starts there.
            std::lock_guard start(g_sim_start_lock);
            if (made_sim && g_sim_start_due) {
                g_sim_start_due = false;
                intf->SetPosition(g_sim_start_pos);
                intf->SetSimSpeed(g_sim_start_speed);
                intf->SetSimHeading(g_sim_start_heading, 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The task

std::uint8_t current_port() {
    std::lock_guard lk(g_cfg_lock);
    return g_port;
}

void rebuild() {
    build_interface();
    g_link_up = false;
    if (g_fix_state != PVT_FIX_NONE) {
        g_fix_state = PVT_FIX_NONE;
        vpm_event(VPM_EVT_FIX_CHANGE);
    }
    g_retrying = false;
}

void handle_bits(tsk_evnt_bits bits) {
    if (bits & kRebuild)
        rebuild();
    if (bits & kSettings)
        rebuild();
    if (bits & kReset) {
        pvt_link_reset = 1;
        cdp_post_event_code(kPvtMainUiLink);
        g_retrying = false;
        if (pvt_active)
            pvt_active->ResetLink();
    }
    if ((bits & kWaas) && pvt_active)
        pvt_active->SetWaas(sys_waas_get() != 0);
}

void announce_fix_type(std::uint16_t fix) {
    const std::uint16_t old = g_fix_state;
    if (fix == PVT_FIX_UNUSABLE) {
        if (old != PVT_FIX_UNUSABLE)
            vpm_event(VPM_EVT_FIX_NONE);
    } else if (fix == PVT_FIX_NONE && old >= 2) {
        vpm_event(VPM_EVT_FIX_LOST);
    } else if (fix != old) {
        vpm_event(VPM_EVT_FIX_CHANGE);
        if (fix >= PVT_FIX_2D_DIFF && old < PVT_FIX_2D_DIFF)
            vpm_event(VPM_EVT_DIFF_ON);
        else if (old >= PVT_FIX_2D_DIFF && fix < PVT_FIX_2D_DIFF)
            vpm_event(VPM_EVT_DIFF_OFF);
    }
    g_fix_state = fix;
}

void after_poll(PVT_Interface &intf) {
    g_retry_mark = false;
    if (pvt_link_reset.exchange(0))
        cdp_post_event_code(kPvtMainUiLink);
    pvt_rec rec{};
    if (!intf.GetRecord(&rec))
        return;
    const std::uint32_t week = rec.wn_days / 7 + 521;
    sys_gps_week10_set(week & 0x3FF);
    sys_gps_week_set(week);
    sys_gps_week_full_set(intf.FullWeek());
    sys_gps_tow_set(std::isfinite(rec.tow) && std::fabs(rec.tow) < 4.0e9
                        ? static_cast<std::uint32_t>(static_cast<std::int64_t>(rec.tow))
                        : 0);
    if (g_real) {
        float speed = 0;
        if (intf.GetSpeed(&speed) && std::isfinite(speed)) {
            std::lock_guard lk(g_cfg_lock);
            g_cfg.max_speed = std::max(g_cfg.max_speed, speed);
        }
    }
    announce_fix_type(rec.fix);
    if (rec.fix >= 2 && g_real) {
        // The stored record follows every good fix, so that a crash loses nothing of it.
        const utl_pos_rad pos{rec.lat, rec.lon};
        float alt = 0;
        keep_position(&pos, intf.GetAltitude(&alt) ? &alt : nullptr);
        store_cfg();
    }
    const std::uint32_t tick = intf.GetRecordTick();
    if (rec.fix >= 2 && tick != 0 && tick != g_last_tick) {
        g_last_tick = tick;
        vpm_event(VPM_EVT_NEW_FIX);
    } else {
        cdp_post_event_code(kUiData);
    }
}

// A fix that the interface dropped while its link failed is announced.
void announce_dropped_fix() {
    if (pvt_get_fix_type() == PVT_FIX_NONE && g_fix_state > PVT_FIX_NONE) {
        g_fix_state = PVT_FIX_NONE;
        vpm_event(VPM_EVT_FIX_CHANGE);
    }
}

void after_failure() {
    announce_dropped_fix();
    if (!g_retry_mark) {
        g_retry_mark = true;
        return;
    }
    pvt_link_reset = 0;
    cdp_post_event_code(kPvtMainUiLink);
    g_retrying = true;
    g_retry_end = GetTickCount() + (current_port() == PVT_PORT_CARD ? kRetryCardMs : kRetryPortMs);
}

// The task's end, also by unwinding: its interface goes with it.
struct TaskEnd {
    ~TaskEnd() {
        tsk_sem_take(&pvt_sem);
        delete pvt_active;
        pvt_active = nullptr;
        g_real = false;
        tsk_sem_give(&pvt_sem);
        g_task_ended = true;
    }
};

void pvt_main() {
    TaskEnd end;
    {
        // The first getters wait for the first interface.
        tsk_sem_hold pvt(&pvt_sem);
        SetEvent(g_start);
        std::uint8_t autodetect;
        {
            std::lock_guard lk(g_cfg_lock);
            g_protocol = g_cfg.protocol;
            g_port = static_cast<std::uint8_t>(g_cfg.port);
            g_baud = g_cfg.baud != 0 ? g_cfg.baud : PVT_DEFAULT_BAUD;
            autodetect = (g_cfg.autodetect & 0xFF) == 1 ? 1 : 0;
        }
        {
            tsk_sem_hold ad(&pvt_ad_sem);
            pvt_ad_on = autodetect;
        }
        g_fix_state = PVT_FIX_NONE;
        g_last_tick = 0;
        g_retry_mark = g_retrying = g_link_up = false;
        build_interface();
    }
    vpm_event(VPM_EVT_GPS_START);

    for (;;) {
        tsk_check_terminate();
        handle_bits(tsk_evnt_take());
        while (g_retrying) {
            const auto left = static_cast<std::int32_t>(g_retry_end - GetTickCount());
            if (left <= 0) {
                g_retrying = false;
                break;
            }
            pvt_task_wait(std::min<DWORD>(kRetryStepMs, static_cast<DWORD>(left)));
            handle_bits(tsk_evnt_take());
            // A receiver that sends again (plugged in, switched on) ends the wait.
            if (g_retrying && pvt_active && pvt_active->InputWaiting())
                g_retrying = false;
            announce_dropped_fix();
        }
        PVT_Interface *intf = pvt_active;
        const bool link = intf && intf->GetLinkStatus(true) == 2;
        if (link && !g_link_up)
            g_retry_mark = false; // a link that has come up counts its failures anew
        g_link_up = link;
        if (link && intf->Poll(0xFFFFFFFF))
            after_poll(*intf);
        else
            after_failure();
    }
}

tsk_task_info g_info = {"PVT main", nullptr, nullptr, 0};
const tsk_task_desc g_desc = {pvt_main, nullptr, nullptr, 0, 0, 3, 1, &g_info};

} // namespace

// The port search found a receiver on `port`: it speaks the binary protocol at the default rate.
void pvt_search_found(std::uint8_t port) {
    {
        std::lock_guard lk(g_cfg_lock);
        g_protocol = PVT_PROTOCOL_BINARY;
        g_port = port;
        g_baud = PVT_DEFAULT_BAUD;
    }
    pvt_link_reset = 0;
    wake_task(kRebuild);
}

// ---------------------------------------------------------------------------------------------

PVT_Interface *pvt_make_interface(const pvt_intf_req &req) {
    if (pvt_intf_factory f = g_factory)
        if (PVT_Interface *intf = f(req))
            return intf;
    switch (req.kind) {
    case pvt_intf_kind::sim:
        return new (std::nothrow) PVT_InterfaceSim(req.silent);
    case pvt_intf_kind::nmea:
        return new (std::nothrow) PVT_InterfaceNMEA(req.port, req.baud);
    case pvt_intf_kind::card:
        return new (std::nothrow) PVT_InterfaceWithMorvex(PVT_PORT_CARD, req.baud);
    case pvt_intf_kind::bluetooth:
        return new (std::nothrow) PVT_InterfaceWithBlueTooth(req.port, req.baud);
    }
    return nullptr;
}

void pvt_set_intf_factory(pvt_intf_factory factory) {
    g_factory = factory;
}

std::uint8_t pvt_port_setting() {
    return current_port();
}

bool pvt_autodetect_on() {
    tsk_sem_hold ad(&pvt_ad_sem);
    return pvt_ad_on != 0;
}

utl_pos_rad pvt_stored_position() {
    utl_pos_sc sc;
    {
        std::lock_guard lk(g_cfg_lock);
        sc = g_cfg.pos;
    }
    utl_pos_rad r{};
    utl_cnvt_run(UTL_CNVT_POS, &r, &sc, UTL_TO_DISPLAY);
    return r;
}

void pvt_init() {
    load_records();
    pvt_start();
}

void pvt_start() {
    tsk_sem_create(&pvt_sem);
    tsk_sem_create(&pvt_ad_sem);
    g_start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_start)
        tsk_assert_fail(kPvtMainFile, __LINE__);
    g_task_ended = false;
    {
        std::lock_guard lk(g_cfg_lock);
        g_position_kept = false;
    }
    g_task = tsk_create(&g_desc);
    pvt_link_reset = 1;
    WaitForSingleObject(g_start, INFINITE);
}

void pvt_power_up() {}

void pvt_stop() {
    TCB *task = g_task.exchange(nullptr);
    if (!task)
        return;
    {
        tsk_sem_hold pvt(&pvt_sem);
        if (pvt_active && g_real) {
            // Only a position the receiver has: a stop without a fix keeps the last good one.
            utl_pos_rad pos{};
            float alt = 0;
            const bool has_pos = pvt_active->GetPosition(&pos);
            const bool has_alt = pvt_active->GetAltitude(&alt);
            keep_position(has_pos ? &pos : nullptr, has_alt ? &alt : nullptr, true);
        }
    }
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        pvt_search_tell_end(); // before the task goes, so that nothing is handed to it
    }
    tsk_kill(task);
    pvt_search_stop(kStopJoinMs);
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        delete pvt_ad_found;
        pvt_ad_found = nullptr;
    }
    // Settings changed just before the stop, which the task had no time to build a receiver
    // for, are kept all the same.
    write_back();
    if (g_task_ended) {
        tsk_sem_take(&pvt_sem);
        delete pvt_active;
        pvt_active = nullptr;
        tsk_sem_give(&pvt_sem);
        tsk_sem_delete(&pvt_sem);
    }
    // A search or task given up on still uses its semaphore when it ends.
    if (!pvt_search_threads_left())
        tsk_sem_delete(&pvt_ad_sem);
    CloseHandle(g_start);
    g_start = nullptr;
}

TCB *pvt_get_task() {
    return g_task;
}

std::uint32_t pvt_get_protocol() {
    std::lock_guard lk(g_cfg_lock);
    return g_protocol;
}

void pvt_set_protocol(std::uint32_t protocol) {
    set_copy(g_protocol, protocol);
}

std::uint8_t pvt_get_port() {
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        if (pvt_ad_on)
            return pvt_ad_port_tried;
    }
    return current_port();
}

void pvt_set_port(std::uint8_t port) {
    set_copy(g_port, port);
}

std::uint32_t pvt_get_baud() {
    std::lock_guard lk(g_cfg_lock);
    return g_baud;
}

void pvt_set_baud(std::uint32_t baud) {
    set_copy(g_baud, baud);
}

void pvt_set_link(std::uint32_t protocol, std::uint8_t port, std::uint32_t baud) {
    if (baud == 0)
        baud = PVT_DEFAULT_BAUD;
    bool changed = false;
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        std::lock_guard lk(g_cfg_lock);
        changed = pvt_ad_on != 0 || g_protocol != protocol || g_port != port || g_baud != baud;
        pvt_ad_on = 0;
        g_protocol = protocol;
        g_port = port;
        g_baud = baud;
    }
    if (changed)
        wake_task(kRebuild);
}

std::uint8_t pvt_get_autodetect() {
    tsk_sem_hold ad(&pvt_ad_sem);
    return pvt_ad_on;
}

void pvt_set_autodetect(std::uint8_t on) {
    {
        tsk_sem_hold ad(&pvt_ad_sem);
        if (pvt_ad_on == on)
            return;
        pvt_ad_on = on;
    }
    wake_task(kRebuild);
}

std::uint32_t pvt_get_max_speed() {
    float speed;
    {
        std::lock_guard lk(g_cfg_lock);
        speed = g_cfg.max_speed;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &speed, sizeof bits);
    return bits;
}

void pvt_reset_max_speed() {
    std::lock_guard lk(g_cfg_lock);
    g_cfg.max_speed = 0.0f;
}

std::uint16_t pvt_get_option(std::uint8_t field) {
    if (field > 5)
        tsk_assert_fail(kPvtMainFile, __LINE__);
    std::lock_guard lk(g_cfg_lock);
    return field == 0 ? utl_le_u16(g_options.data()) : g_options[field + 1];
}

void pvt_set_option(std::uint8_t field, std::uint16_t value) {
    if (field > 5)
        tsk_assert_fail(kPvtMainFile, __LINE__);
    std::array<std::uint8_t, kOptionsSize> bytes;
    {
        std::lock_guard lk(g_cfg_lock);
        if (field == 0)
            utl_le_put16(g_options.data(), value);
        else
            g_options[field + 1] = static_cast<std::uint8_t>(value);
        bytes = g_options;
    }
    store_tag(kOptionsTag, bytes.data(), kOptionsSize);
}

void pvt_sim_set_start(const utl_pos_rad &pos, float speed, float heading) {
    std::lock_guard lock(g_sim_start_lock);
    g_sim_start_due = true;
    g_sim_start_pos = pos;
    g_sim_start_speed = speed;
    g_sim_start_heading = heading;
}
