// The track-log task "TRK main". With every new fix it moves the trip statistics and, while
// logging is on, decides by the record mode whether the position becomes the next point of the
// active log; once a lost fix returns it credits the distance covered meanwhile. The settings
// (tag 0x103A) and the trip statistics (tag 0x103B) live in the main tag file.

#include "SYS/sys.h"
#include "TRK/trk.h"
#include "TRK/trk_int.h"

#include "NAV/nav.h"
#include "NVM/nvm.h"
#include "PVT/pvt.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Seconds per tick, a little over a millisecond: 1000 ticks count as 1.001 s.
constexpr float kTickSec = 0.0010009775f;
constexpr std::uint8_t kPriority = 5;
// In this GPS mode neither the trip statistics nor the log take new positions.
constexpr std::uint8_t kGpsMode2 = 2;
// Fixes counted by the statistics between two periodic writes of the trip record.
constexpr std::uint8_t kSaveEvery = 60;
constexpr double kTrkMainPi = 3.14159265358979323846;

constexpr tsk_evnt_bits kTrkMainBitStart = 0x10;
constexpr tsk_evnt_bits kTrkMainBitNewFix = 0x100;
constexpr tsk_evnt_bits kBitFixState = 0x200;

constexpr vpm_evt_code kEvtSegStart = 73;
constexpr vpm_evt_code kEvtSegMore = 74;
constexpr vpm_evt_code kEvtLogFull = 75;
constexpr vpm_evt_code kEvtDistance = 76;

constexpr float kTurnSpeed = 1.1176181f;  // 2.5 mph
constexpr float kFastSpeed = 4.4704723f;  // 10 mph
constexpr float kTurnWide = 0.34906584f;  // 20 degrees
constexpr float kTurnFast = 0.08726646f;  // 5 degrees
constexpr float kTurnEnded = 0.05235988f; // 3 degrees
constexpr float kTurnHold = 3.5f;         // s
// 1 mph; an outage crossed more slowly than this counts as standing still.
constexpr float kOutageSpeed = 0.44704726f;
// Metres per semicircle: half the WGS 84 equator, about 20 037 508 m, divided by 2^31.
constexpr double kTrkMainMetresPerUnit = 0.009330691929342825;

// The settings record, 16 bytes.
struct Cfg {
    // Indexed by the record mode, so the order must match the TRK_MODE_ values.
    float interval[3]; // metres, seconds, metres of deviation
    std::uint8_t mode;
    std::uint8_t logging;
    std::uint8_t pad[2];
};
// The record is stored as raw bytes and refused on reading if its size differs, so a changed size
// drops the user's stored settings.
static_assert(sizeof(Cfg) == 16);

// The trip record, 20 bytes.
struct Trip {
    float odometer;
    float trip;
    float threshold;
    float moving;
    float stopped;
};
static_assert(sizeof(Trip) == 20);

// Everything but the task handle is shared under sem. The handle is atomic so that it can be read
// and exchanged without the lock.
struct State {
    tsk_sem sem;
    std::atomic<TCB *> task{nullptr};
    Cfg cfg;
    Trip trip;
    // Filled by capture_point() and used up by log_point(). In the automatic mode it may wait here
    // from one fix to the next.
    udb_trk_pnt_rec pending;
    bool pending_valid;
    // Time of the last point handed to the log; a pending point with the same time is dropped.
    utl_time last_time;
    // Besides marking the next point as a segment start, this makes record() log without waiting
    // for the interval.
    std::uint8_t new_seg;
    // A count, so that suspensions can nest.
    std::uint8_t suspend;
    std::uint8_t full_reported;
    // Metres gathered since the last point: distance travelled in mode 0, deviation in mode 2. The
    // time mode does not use it.
    float acc;
    float rec_speed; // the record speed (mode 0) or the deviation sum (mode 2)
    std::uint32_t rec_tick;
    std::uint32_t stat_tick;
    float last_speed;
    double last_lat, last_lon;
    float prev_course, prev_ve, prev_vn;
    std::uint8_t turning;
    std::uint32_t turn_tick;
    // 0: statistics not started; 1: running on fixes; 2: fix lost, waiting for a position to
    // bridge the gap from loss_pos.
    std::uint8_t out_state;
    std::uint8_t fix_seen;
    utl_pos_sc loss_pos;
    // The statistics' last position is a fix's (not the stored one answered without a fix).
    bool measured;
    // The receiver's time of week of the last new fix taken; none before the first.
    double fix_tow;
    bool fix_tow_known;
    std::uint8_t countdown;
};
State trk_main_g;

// Holds the module's lock for a scope. The functions here that take it are called after the
// caller's own scope has closed; keep it so when adding calls.
struct TrkMainHold : tsk_sem_hold {
    TrkMainHold() : tsk_sem_hold(&trk_main_g.sem) {}
};

void trk_main_task();

tsk_task_info g_trk_main_info = {"TRK main", nullptr, nullptr, 0};
const tsk_task_desc g_trk_main_desc = {&trk_main_task, nullptr, nullptr,         0, 0,
                                       kPriority,      1,       &g_trk_main_info};

float trk_main_secs(std::uint32_t now, std::uint32_t then) {
    // The unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFFB to 5 are 10
    // ticks.
    return static_cast<float>(now - then) * kTickSec;
}

float f32(std::uint32_t bits) {
    float v = 0;
    std::memcpy(&v, &bits, 4);
    return v;
}

std::uint32_t bits_of(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, 4);
    return b;
}

// Writes a record of the module; before the module is created there is nothing of it to keep.
void store(std::uint16_t tag, const void *data, std::uint32_t size) {
    if (trk_main_g.sem.lock == nullptr)
        return;
    nvm_chunk_ref ref = nullptr;
    // An existing chunk is handed to the write as its reference; null stands for a tag not stored
    // yet.
    if (nvm_get(tag, &ref) == NVM_NONE)
        ref = nullptr;
    nvm_write(tag, data, size, &ref);
}

void save_settings() {
    Cfg c{};
    {
        TrkMainHold hold;
        // Copied under the lock and written after it, so other tasks do not wait for the storage.
        c = trk_main_g.cfg;
    }
    c.pad[0] = c.pad[1] = 0;
    store(TRK_CFG_TAG, &c, sizeof c);
}

void save_trip() {
    Trip t{};
    {
        TrkMainHold hold;
        t = trk_main_g.trip;
        // Any save restarts the countdown, so the periodic write comes 60 counted fixes after the
        // latest one, whatever caused it.
        trk_main_g.countdown = kSaveEvery;
    }
    store(TRK_TRIP_TAG, &t, sizeof t);
}

// A distance a car can have covered in dt seconds: a receiver that moved farther was carried
// (or was wrong), and the statistics count no such distance.
bool reachable(float d, float dt) {
    // One second of grace is added, so 1 s allows the way of 2 s at top speed. A negative dt
    // counts as 0, and a distance that is not a number fails the test.
    return d <= PVT_MAX_SPEED * (std::max(dt, 0.0f) + 1.0f);
}

// Distances beyond the highest speed for a century were added from a faulty receiver before its
// records were refused.
constexpr float kMaxDistance = PVT_MAX_SPEED * 100.0f * 365.25f * 86400.0f;

// The stored records over the defaults; a record of another size, or with values out of range,
// keeps the defaults where it is wrong. A trip longer than the highest speed allows in its moving
// time starts again.
void read_records() {
    Cfg c{};
    nvm_chunk_ref ref = nullptr;
    std::uint32_t n = nvm_read(TRK_CFG_TAG, &c, sizeof c, &ref);
    // The read is cut at sizeof c, so its count alone would also accept a longer record; the
    // stored size has to match too.
    if (n == sizeof c && nvm_size(ref, 0xFFFF) == sizeof c) {
        for (int k = 0; k < 3; ++k)
            if (std::isfinite(c.interval[k]) && c.interval[k] >= 0.0f)
                trk_main_g.cfg.interval[k] = c.interval[k];
        if (c.mode <= TRK_MODE_AUTO)
            trk_main_g.cfg.mode = c.mode;
        trk_main_g.cfg.logging = c.logging != 0 ? 1 : 0;
    } else if (n != NVM_NONE) {
        err_log("Track log: settings record of %u bytes ignored\r\n", nvm_size(ref, 0xFFFF));
    }
    Trip t{};
    ref = nullptr;
    n = nvm_read(TRK_TRIP_TAG, &t, sizeof t, &ref);
    if (n == sizeof t && nvm_size(ref, 0xFFFF) == sizeof t) {
        float *dst[5] = {&trk_main_g.trip.odometer, &trk_main_g.trip.trip,
                         &trk_main_g.trip.threshold, &trk_main_g.trip.moving,
                         &trk_main_g.trip.stopped};
        const float src[5] = {t.odometer, t.trip, t.threshold, t.moving, t.stopped};
        // The upper limit applies to the first two values, the distances; a threshold or a time
        // need only be finite and not negative.
        for (int k = 0; k < 5; ++k)
            if (std::isfinite(src[k]) && src[k] >= 0.0f && (k > 1 || src[k] <= kMaxDistance))
                *dst[k] = src[k];
        // Judged after the merge, so a trip whose moving time was refused is compared with 0 s.
        // The odometer and stopped time are kept.
        if (!reachable(trk_main_g.trip.trip, trk_main_g.trip.moving)) {
            trk_main_g.trip.trip = 0.0f;
            trk_main_g.trip.moving = 0.0f;
        }
    } else if (n != NVM_NONE) {
        err_log("Track log: trip record of %u bytes ignored\r\n", nvm_size(ref, 0xFFFF));
    }
}

bool recording_now() {
    return trk_is_recording() != 0;
}

void capture_point() {
    std::uint32_t second = 0;
    utl_pos_rad pos{};
    float alt = 0;
    bool valid = pvt_get_time_pos(&second, &pos, &alt);
    mmp_pos_rec m{};
    const std::uint8_t status = mmp_get_position(&m, false);
    utl_time t = 0;
    if (valid) {
        std::int64_t week = sys_gps_week_get();
        // Moving the time back may cross into the previous week: second 3 less 5 gives -2, which
        // becomes second 604798 of the week before.
        std::int64_t s = static_cast<std::int64_t>(second) - sys_flag_get();
        if (s < 0) {
            s += 604800;
            --week;
        }
        const utl_gps_wk w{static_cast<std::int32_t>(week), static_cast<std::uint32_t>(s)};
        valid = utl_cnv_gps_week(&t, &w, UTL_CNVT_GPS_WEEK, UTL_TO_INTERNAL) != 0;
    }
    utl_pos_sc sc{};
    // On a detailed road the matched road position is logged in place of the receiver's own.
    if (m.on_road && status == MMP_ON_DETAIL_ROAD)
        sc = m.road;
    else
        utl_semi_to_rad(&sc, &pos, 0, UTL_TO_INTERNAL);
    TrkMainHold hold;
    // Without a valid time the point is still put here but marked invalid, which also replaces an
    // older pending point; log_point() then appends nothing.
    trk_main_g.pending = {sc.lat, sc.lon, t, alt, trk_main_g.new_seg};
    trk_main_g.pending_valid = valid;
}

void log_point() {
    std::uint8_t result = 0;
    std::uint8_t seg = 0;
    {
        TrkMainHold hold;
        // The points skipped leave a gap, so the next one logged must not be joined to the last
        // one before it.
        if (trk_main_g.suspend > 0) {
            trk_main_g.new_seg = 1;
            return;
        }
        // Covers a pending point already used as well as a second capture within the same time; a
        // wanted new segment stays wanted.
        if (!trk_main_g.pending_valid || trk_main_g.pending.time == trk_main_g.last_time)
            return;
        trk_main_g.last_time = trk_main_g.pending.time;
        seg = trk_main_g.pending.new_seg;
        // Appended under the lock that trk_suspend() takes: once that returns, no append is under
        // way, and the filter can rely on its slot numbers.
        result = udb_trk_append(UDB_TRK_ADD, UDB_ACTIVE_TRK, &trk_main_g.pending);
        trk_main_g.new_seg = 0;
        trk_main_g.pending_valid = false;
        if (result == UDB_OK)
            trk_main_g.full_reported = 0;
    }
    // Events and the settings write come after the lock is released.
    if (result == UDB_OK) {
        vpm_event(seg ? kEvtSegStart : kEvtSegMore);
    } else if (result == UDB_TRK_FULL) {
        bool report = false;
        {
            TrkMainHold hold;
            // A full log is reported and logging switched off once; the flag is cleared by the
            // next append that succeeds.
            if (!trk_main_g.full_reported) {
                trk_main_g.full_reported = 1;
                trk_main_g.cfg.logging = 0;
                report = true;
            }
        }
        if (report) {
            vpm_event(kEvtLogFull);
            save_settings();
        }
    }
}

// The turn test of the automatic mode.
bool turn_test(std::uint32_t now) {
    float speed = 0, course = 0;
    const bool valid = pvt_get_velocity(&speed);
    TrkMainHold hold;
    // Written as a negated comparison so that a speed that is not a number also ends the turn. The
    // previous course is left alone at such speeds.
    if (!valid || !(speed > kTurnSpeed)) {
        trk_main_g.turning = 0;
        return false;
    }
    pvt_get_track(&course);
    float diff = course - trk_main_g.prev_course;
    // Wrapping keeps a pass through north small: from 6.2 to 0.1 rad the difference is -6.1, which
    // becomes about 0.18.
    const float d = std::fabs(mth_wrap_pi_f(&diff));
    trk_main_g.prev_course = course;
    if (!trk_main_g.turning) {
        // True at the start of a turn. A change of 8 degrees between fixes starts one at 5 m/s,
        // but not at 3 m/s, where 20 degrees are needed.
        if (d > kTurnWide || (d > kTurnFast && speed > kFastSpeed)) {
            trk_main_g.turning = 1;
            trk_main_g.turn_tick = now;
            return true;
        }
        return false;
    }
    if (d < kTurnEnded) {
        trk_main_g.turning = 0;
        // The course has steadied. The end of the turn deserves a point only if the turn lasted
        // more than 3.5 s.
        return trk_main_secs(now, trk_main_g.turn_tick) > kTurnHold;
    }
    return false;
}

void record(std::uint32_t now) {
    std::uint8_t mode = 0;
    float interval = 0, dt = 0;
    {
        TrkMainHold hold;
        // An index beyond the interval table is ruled out here.
        mode = trk_main_g.cfg.mode <= TRK_MODE_AUTO ? trk_main_g.cfg.mode : TRK_MODE_AUTO;
        interval = trk_main_g.cfg.interval[mode];
        dt = trk_main_secs(now, trk_main_g.rec_tick);
    }
    if (mode == TRK_MODE_DISTANCE) {
        float speed = 0;
        if (!pvt_get_velocity(&speed))
            speed = 0;
        {
            TrkMainHold hold;
            const float old = trk_main_g.rec_speed;
            trk_main_g.rec_speed = speed;
            // The mean of the old and new speed times the time between: 10 and 14 m/s over 1 s add
            // 12 m.
            trk_main_g.acc += dt * (trk_main_g.rec_speed + old) / 2.0f;
            if (trk_main_g.acc <= interval && !trk_main_g.new_seg) {
                trk_main_g.rec_tick = now;
                return;
            }
        }
        capture_point();
        log_point();
        TrkMainHold hold;
        trk_main_g.rec_tick = now;
        trk_main_g.acc = 0;
        return;
    }
    if (mode == TRK_MODE_TIME) {
        {
            TrkMainHold hold;
            // Half a second of tolerance: with 30 s the point is due once more than 29.5 s have
            // passed. rec_tick stays put until then, so dt keeps growing.
            if (dt + 0.5f <= interval && !trk_main_g.new_seg)
                return;
        }
        capture_point();
        log_point();
        TrkMainHold hold;
        trk_main_g.rec_tick = now;
        return;
    }
    float v[2] = {0, 0};
    if (!pvt_get_vel_en(v))
        v[0] = v[1] = 0;
    {
        TrkMainHold hold;
        const float old = trk_main_g.rec_speed;
        // Each change of the velocity vector is added up, then integrated to metres. If the east
        // speed goes from 0 to 2 m/s within 1 s, acc gains 1 m, and 2 m in each further second of
        // steady travel.
        trk_main_g.rec_speed += std::hypot(v[0] - trk_main_g.prev_ve, v[1] - trk_main_g.prev_vn);
        trk_main_g.prev_ve = v[0];
        trk_main_g.prev_vn = v[1];
        trk_main_g.acc += dt * (trk_main_g.rec_speed + old) / 2.0f;
    }
    // When a turn is noticed no new position is captured: log_point() then takes the one still
    // pending from the fix before. If that one was already logged, nothing is appended, but the
    // sums start again.
    if (!turn_test(now)) {
        capture_point();
        {
            TrkMainHold hold;
            // The captured point stays pending here, ready for a turn noticed at the next fix.
            if (trk_main_g.acc <= interval && !trk_main_g.new_seg) {
                trk_main_g.rec_tick = now;
                return;
            }
        }
    }
    log_point();
    TrkMainHold hold;
    trk_main_g.rec_speed = 0;
    trk_main_g.acc = 0;
    trk_main_g.rec_tick = now;
}

void trk_main_task() {
    tsk_evnt_bits bits = tsk_evnt_take();
    for (;;) {
        if (bits & kTrkMainBitStart) {
            // Applies the stored logging state through the public calls, so that a restart with
            // logging on begins a new segment and resets the sums.
            if (trk_is_logging())
                trk_log_on();
            else
                trk_log_off();
            TrkMainHold hold;
            trk_main_g.out_state = 0;
        }
        // Handled before a new fix of the same wake-up, so that a gap is bridged from the loss
        // before the fix moves the last position and its tick.
        if (bits & kBitFixState)
            trk_on_fix_state(tsk_get_tick());
        if (bits & kTrkMainBitNewFix)
            trk_on_new_fix(tsk_get_tick());
        bits = tsk_evnt_wait();
        // No bits means the wait ended without an event, and the task returns.
        if (bits == 0)
            return;
    }
}

void trk_main_create() {
    // Made once; a repeated init reuses the lock and sets the rest of the state again.
    if (trk_main_g.sem.lock == nullptr)
        tsk_sem_create(&trk_main_g.sem);
    {
        TrkMainHold hold;
        // Defaults: 100 m, 30 s or 25 m of deviation, automatic mode, logging on. They must be in
        // place before read_records(), which replaces just the values it accepts.
        trk_main_g.cfg = Cfg{{100.0f, 30.0f, 25.0f}, TRK_MODE_AUTO, 1, {0, 0}};
        trk_main_g.trip = Trip{};
        read_records();
        trk_main_g.pending = udb_trk_pnt_rec{};
        trk_main_g.pending_valid = false;
        trk_main_g.last_time = 0;
        trk_main_g.new_seg = trk_main_g.suspend = trk_main_g.full_reported = 0;
        trk_main_g.acc = trk_main_g.rec_speed = 0;
        trk_main_g.rec_tick = trk_main_g.stat_tick = 0;
        trk_main_g.last_speed = 0;
        trk_main_g.last_lat = trk_main_g.last_lon = 0;
        trk_main_g.prev_course = trk_main_g.prev_ve = trk_main_g.prev_vn = 0;
        trk_main_g.turning = 0;
        trk_main_g.turn_tick = 0;
        trk_main_g.out_state = trk_main_g.fix_seen = 0;
        trk_main_g.loss_pos = utl_pos_sc{};
        trk_main_g.measured = false;
        trk_main_g.fix_tow = 0;
        trk_main_g.fix_tow_known = false;
        trk_main_g.countdown = kSaveEvery;
    }
    // A task left from an earlier init is ended before the new one is created, so two never work
    // on the same state.
    if (TCB *old = trk_main_g.task.exchange(nullptr))
        tsk_kill(old);
    trk_main_g.task = tsk_create(&g_trk_main_desc);
}

// A longitude difference folded into one half turn either way.
double lon_diff(double a, double b) {
    // Across the date line, 3.14 less -3.14 gives 6.28, folded to about -0.003 rad instead of a
    // trip around the globe.
    double d = a - b;
    if (d > kTrkMainPi)
        d -= 2 * kTrkMainPi;
    else if (d < -kTrkMainPi)
        d += 2 * kTrkMainPi;
    return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The handlers

void trk_on_new_fix(std::uint32_t now) {
    // An NMEA link announces every poll while it holds a fix, also when it only dead-reckons its
    // last record along the last course and turn (through a gap and for 10 s after the receiver
    // reported no fix). Such positions were never measured: counted, a turn held through a
    // tunnel added a loop to the odometer and the log. A new fix counts only when it brings a
    // record of its own, told by the record's time of week.
    {
        double tow = 0;
        const bool known = pvt_get_record_tow(&tow);
        TrkMainHold hold;
        // Leaving here also skips record(), so a repeated record adds neither distance nor a
        // point. Without a known time of week the fix is taken as new.
        if (known && trk_main_g.fix_tow_known && tow == trk_main_g.fix_tow)
            return;
        trk_main_g.fix_tow = tow;
        trk_main_g.fix_tow_known = known;
    }
    utl_pos_rad pos{};
    float speed = 0;
    if (sys_gps_mode_get() != kGpsMode2 && pvt_get_pos_now(now, 0, &pos) &&
        pvt_get_velocity(&speed)) {
        float meridian = 0, parallel = 0, course = 0;
        pvt_earth_radii(&meridian, &parallel);
        pvt_get_track(&course);
        float d = 0;
        bool save = false;
        {
            TrkMainHold hold;
            if (trk_main_g.out_state == 0 || !trk_main_g.measured) {
                // The statistics start at the first fix seen, not at a position stored before
                // the device was switched off and maybe carried elsewhere.
                trk_main_g.out_state = 1;
            } else {
                const float v = (speed + trk_main_g.last_speed) / 2.0f;
                const double dn = (pos.lat - trk_main_g.last_lat) * meridian;
                const double de = lon_diff(pos.lon, trk_main_g.last_lon) * parallel;
                const float dt = trk_main_secs(now, trk_main_g.stat_tick);
                // The part of the displacement that lies along the course. Heading north, 10 m
                // north and 3 m east count as 10 m; a step backwards comes out negative and is set
                // to 0.
                d = static_cast<float>(std::sin(course) * de + std::cos(course) * dn);
                if (!(d > 0.0f) || !std::isfinite(d) || !reachable(d, dt))
                    d = 0.0f;
                // The mean speed decides, not the distance. At or below the threshold the time
                // counts as stopped and the distance is left out of both odometers.
                if (v > trk_main_g.trip.threshold) {
                    trk_main_g.trip.moving += dt;
                    trk_main_g.trip.trip += d;
                    trk_main_g.trip.odometer += d;
                } else {
                    trk_main_g.trip.stopped += dt;
                }
                save = --trk_main_g.countdown == 0;
            }
            trk_main_g.fix_seen = 1;
            trk_main_g.measured = true;
            trk_main_g.last_lat = pos.lat;
            trk_main_g.last_lon = pos.lon;
            trk_main_g.last_speed = speed;
            trk_main_g.stat_tick = now;
        }
        // Sent after the lock is released, and also for a distance the threshold kept out of the
        // odometers.
        if (d > 0.0f)
            vpm_event_arg(kEvtDistance, &d);
        if (save)
            save_trip();
    }
    if (recording_now())
        record(now);
}

void trk_on_fix_state(std::uint32_t now) {
    if (sys_gps_mode_get() == kGpsMode2) {
        TrkMainHold hold;
        trk_main_g.out_state = 0;
        return;
    }
    utl_pos_rad pos{};
    float speed = 0;
    std::uint8_t state = 0;
    {
        TrkMainHold hold;
        state = trk_main_g.out_state;
    }
    // The first report after a start sets the baseline. Without a position measured stays false,
    // and the first fix then replaces this baseline uncounted.
    if (state == 0) {
        const bool have = pvt_get_pos_now(now, 0, &pos);
        pvt_get_velocity(&speed);
        TrkMainHold hold;
        trk_main_g.measured = have;
        trk_main_g.stat_tick = now;
        trk_main_g.last_speed = speed;
        trk_main_g.last_lat = pos.lat;
        trk_main_g.last_lon = pos.lon;
        trk_main_g.fix_seen = 0;
        trk_main_g.out_state = 1;
        return;
    }
    if (state == 1) {
        // Still a usable fix, so the statistics go on and no gap is opened.
        if (pvt_get_fix_type() >= 2) {
            TrkMainHold hold;
            trk_main_g.fix_seen = 1;
            return;
        }
        // The distance bridged runs from the last fix the statistics took, and so does its time:
        // without a fix the receiver answers only a stored position, and what the link
        // dead-reckoned between that fix and the loss was not measured.
        TrkMainHold hold;
        pos = utl_pos_rad{trk_main_g.last_lat, trk_main_g.last_lon};
        utl_pos_sc sc{};
        utl_semi_to_rad(&sc, &pos, 0, UTL_TO_INTERNAL);
        trk_main_g.loss_pos = sc;
        // Converted back so that last_lat and last_lon name exactly the rounded position kept in
        // loss_pos.
        utl_semi_to_rad(&pos, &sc, 0, UTL_TO_DISPLAY);
        trk_main_g.last_lat = pos.lat;
        trk_main_g.last_lon = pos.lon;
        trk_main_g.out_state = 2;
        return;
    }
    // Until a position is available again the state stays 2, and the time of the gap keeps running
    // from stat_tick.
    if (!pvt_get_pos_now(now, 0, &pos))
        return;
    pvt_get_velocity(&speed);
    utl_pos_sc cur{};
    utl_semi_to_rad(&cur, &pos, 0, UTL_TO_INTERNAL);
    TrkMainHold hold;
    mth_q31 scale = 0, half_sine = 0;
    // The latitudes are halved before adding: two near 90 degrees are about 2^30 each, and their
    // sum would overflow 32 bits.
    utl_sc_lat_scale((trk_main_g.loss_pos.lat >> 1) + (cur.lat >> 1), &scale, &half_sine);
    const auto d = static_cast<float>(utl_sc_dist(&trk_main_g.loss_pos, &cur, &scale, &half_sine) *
                                      kTrkMainMetresPerUnit);
    const float dt = trk_main_secs(now, trk_main_g.stat_tick);
    const float v = dt > 0.0f ? d / dt : 0.0f;
    if (trk_main_g.fix_seen && trk_main_g.measured) {
        // A gap is credited whole or not at all: 600 m in 60 s is 10 m/s and adds both to the trip
        // if that exceeds the threshold; otherwise the 60 s count as stopped.
        if (v > kOutageSpeed && v > trk_main_g.trip.threshold && reachable(d, dt)) {
            trk_main_g.trip.moving += dt;
            trk_main_g.trip.trip += d;
            trk_main_g.trip.odometer += d;
        } else {
            trk_main_g.trip.stopped += dt;
        }
    } else {
        // No fix was counted before the loss, so there is no measured start to bridge from; this
        // position becomes the new baseline.
        trk_main_g.fix_seen = 1;
    }
    trk_main_g.measured = true;
    trk_main_g.last_lat = pos.lat;
    trk_main_g.last_lon = pos.lon;
    trk_main_g.stat_tick = now;
    trk_main_g.last_speed = speed;
    trk_main_g.out_state = 1;
}

// ---------------------------------------------------------------------------------------------
// Interfaces

void trk_init() {
    trk_main_create();
    trk_fltr_init();
}

void trk_set_param(float moving_speed) {
    {
        TrkMainHold hold;
        trk_main_g.trip.threshold = moving_speed;
    }
    save_trip();
}

void trk_start() {
    // Returns at once; the work is done later in the task. With no task running nothing happens.
    if (TCB *t = trk_main_g.task)
        tsk_evnt_set(t, kTrkMainBitStart);
}

void trk_stop() {
    // The last point and the trip record are written while the task still exists.
    trk_event();
    // Exchanged first, so trk_get_task() already answers null while the task is being ended, and a
    // second stop kills nothing.
    if (TCB *t = trk_main_g.task.exchange(nullptr))
        tsk_kill(t);
}

TCB *trk_get_task() {
    return trk_main_g.task;
}

void trk_event() {
    if (recording_now()) {
        capture_point();
        log_point();
    }
    save_trip();
}

void trk_log_on() {
    float speed = 0;
    float v[2] = {0, 0};
    if (!pvt_get_velocity(&speed))
        speed = 0;
    if (!pvt_get_vel_en(v))
        v[0] = v[1] = 0;
    {
        TrkMainHold hold;
        // Set before recording_now() below, which would otherwise still see logging off and skip
        // the first point.
        trk_main_g.cfg.logging = 1;
        // The sums mean different things in each mode, so they restart to suit the current one; in
        // the automatic mode the present velocity becomes the reference for later changes.
        if (trk_main_g.cfg.mode == TRK_MODE_DISTANCE) {
            trk_main_g.acc = 0;
            trk_main_g.rec_speed = speed;
        } else if (trk_main_g.cfg.mode == TRK_MODE_AUTO) {
            trk_main_g.acc = 0;
            trk_main_g.rec_speed = 0;
            trk_main_g.prev_ve = v[0];
            trk_main_g.prev_vn = v[1];
        }
        trk_main_g.new_seg = 1;
    }
    if (recording_now()) {
        capture_point();
        log_point();
    }
    {
        TrkMainHold hold;
        trk_main_g.rec_tick = tsk_get_tick();
    }
    save_settings();
}

void trk_log_off() {
    // The closing point has to be taken before the flag is cleared.
    if (recording_now()) {
        capture_point();
        log_point();
    }
    {
        TrkMainHold hold;
        trk_main_g.cfg.logging = 0;
    }
    save_settings();
}

std::uint8_t trk_is_logging() {
    TrkMainHold hold;
    return trk_main_g.cfg.logging;
}

std::uint8_t trk_is_recording() {
    return trk_is_logging() && sys_gps_mode_get() != kGpsMode2 ? 1 : 0;
}

std::uint8_t trk_get_rec_mode() {
    TrkMainHold hold;
    return trk_main_g.cfg.mode;
}

void trk_set_rec_mode(std::uint8_t mode) {
    if (mode > TRK_MODE_AUTO)
        return;
    {
        TrkMainHold hold;
        trk_main_g.cfg.mode = mode;
    }
    // Restarts the sums for the new mode, which also begins a new segment and logs a point at
    // once.
    if (recording_now())
        trk_log_on();
    save_settings();
}

std::uint32_t trk_get_interval(std::uint8_t mode) {
    TrkMainHold hold;
    return mode <= TRK_MODE_AUTO ? bits_of(trk_main_g.cfg.interval[mode]) : 0;
}

void trk_set_interval(std::uint8_t mode, std::uint32_t value) {
    if (mode > TRK_MODE_AUTO)
        return;
    {
        TrkMainHold hold;
        // The value arrives as the bits of a float, the form trk_get_interval() answers.
        trk_main_g.cfg.interval[mode] = f32(value);
    }
    save_settings();
}

void trk_reset(std::uint8_t kind) {
    {
        TrkMainHold hold;
        if (kind == 1) {
            trk_main_g.trip.odometer = 0;
        } else if (kind == 2) {
            trk_main_g.trip.trip = 0;
            trk_main_g.trip.moving = 0;
            trk_main_g.trip.stopped = 0;
        }
    }
    save_trip();
}

std::uint32_t trk_get_odometer(std::uint8_t kind) {
    TrkMainHold hold;
    return bits_of(kind == 0 ? trk_main_g.trip.odometer : trk_main_g.trip.trip);
}

std::uint32_t trk_get_trip_time(std::uint8_t kind) {
    TrkMainHold hold;
    const float t = kind == 0   ? trk_main_g.trip.moving
                    : kind == 1 ? trk_main_g.trip.stopped
                                : trk_main_g.trip.moving + trk_main_g.trip.stopped;
    // Rounded to the nearest second after adding: 10.4 s moving and 5.3 s stopped answer 10 and 5,
    // but 16 together.
    return static_cast<std::uint32_t>(t + 0.5f);
}

std::uint32_t trk_get_avg_speed(std::uint8_t kind) {
    TrkMainHold hold;
    const float t =
        kind == 0 ? trk_main_g.trip.moving : trk_main_g.trip.moving + trk_main_g.trip.stopped;
    const auto x = static_cast<std::uint32_t>(t + 0.5f);
    // Divides by the rounded seconds that trk_get_trip_time() shows. Under half a second they are
    // 0, and the speed is 0 instead of a division by zero.
    return bits_of(x == 0 ? 0.0f : trk_main_g.trip.trip / static_cast<float>(x));
}

void trk_set_full_stop() {
    {
        TrkMainHold hold;
        trk_main_g.new_seg = 1;
    }
    vpm_event(VPM_EVT_FULL_STOP);
}

void trk_suspend() {
    TrkMainHold hold;
    ++trk_main_g.suspend;
}

void trk_resume() {
    TrkMainHold hold;
    // A resume without a matching suspend is ignored; the count would otherwise wrap to 255 and
    // block the log.
    if (trk_main_g.suspend > 0)
        --trk_main_g.suspend;
}
