// The simulator: a vehicle that moves once a second along the heading and at the speed that
// navigation sets, its record stamped with the device clock.

#include "PVT/PVT_Interface.h"

#include "DBM/dbm.h"
#include "NAV/nav.h"

#include "SYS/sys.h"
#include "ce/kernel.h"

#include <cmath>

namespace {

// The length of one simulation step; Poll waits out what is left of it.
constexpr std::int64_t kTickMs = 1000;
constexpr std::uint8_t kEtaCourse = 2; // navigation's course to steer along the route

// The device clock as GPS week and second of week; a clock that cannot be read stands at the
// default date.
utl_gps_wk clock_week() {
    utl_time t = 0;
    if (dbm_get_time(&t) == 0)
        t = dbm_default_time();
    utl_gps_wk w{};
    utl_cnvt_run(UTL_CNVT_GPS_WEEK, &w, &t, UTL_TO_DISPLAY);
    return w;
}

} // namespace

// Holds lock_ for a scope. Poll takes it and then calls SetSimHeading, which takes it again, so
// the lock must let its owner enter twice, as a critical section does.
class PVT_InterfaceSim::Lock {
public:
    explicit Lock(PVT_InterfaceSim &sim) : cs_(&sim.lock_) { tsk_crit_enter(cs_, 1); }
    ~Lock() { tsk_crit_leave(cs_, 1); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    CRITICAL_SECTION *cs_;
};

// A silent simulator ignores heading and speed, and its getters return false, though most still
// fill their output. Position and altitude can still be set.
PVT_InterfaceSim::PVT_InterfaceSim(bool silent) : silent_(silent) {
    InitializeCriticalSection(&lock_);
    rec_.fix = PVT_FIX_3D_DIFF;
    rec_.alt = 300.0f;
    LARGE_INTEGER v{};
    QueryPerformanceCounter(&v);
    last_counter_ = v.QuadPart;
    QueryPerformanceFrequency(&v);
    // Poll divides by the frequency, so it must not be 0.
    frequency_ = v.QuadPart > 0 ? v.QuadPart : 1;
}

PVT_InterfaceSim::~PVT_InterfaceSim() {
    DeleteCriticalSection(&lock_);
}

float PVT_InterfaceSim::speed() const {
    return std::sqrt(rec_.east * rec_.east + rec_.north * rec_.north);
}

// The fix is good only while the GPS mode is SYS_GPS_OFF. It is worked out when read, so GetRecord
// and GetFix call this under the lock before copying.
void PVT_InterfaceSim::update_fix() {
    rec_.fix = sys_gps_mode_get() == SYS_GPS_OFF ? PVT_FIX_3D_DIFF : PVT_FIX_UNUSABLE;
}

bool PVT_InterfaceSim::Poll(std::uint32_t) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // Milliseconds since the last step: at 1,000,000 counts a second, 400,000 counts give 400, and
    // the wait below is 600 ms.
    const std::int64_t elapsed = ((now.QuadPart - last_counter_) * 1000 + 500) / frequency_;
    if (elapsed < kTickMs)
        pvt_task_wait(static_cast<std::uint32_t>(kTickMs - elapsed));
    // Read again after the wait, so that the next step is timed from here.
    QueryPerformanceCounter(&now);
    last_counter_ = now.QuadPart;

    bool follow = false;
    {
        // The lock covers only the copy of the flag; other tasks can still read the record while
        // navigation works out the course.
        Lock lock(*this);
        follow = follow_route_ != 0;
    }
    if (follow) {
        float course = 0;
        // Without a course the vehicle keeps its last heading.
        if (nav_get_eta_info(kEtaCourse, &course)) {
            Lock lock(*this);
            // The 1 keeps route following on; a 0 would end it after one step.
            SetSimHeading(course, 1);
        }
    }
    Lock lock(*this);
    const float s = speed();
    // A standing vehicle skips the conversion to internal units and back, so its position stays
    // exactly as set.
    if (s > 0) {
        utl_pos_sc here{};
        const utl_pos_rad rad{rec_.lat, rec_.lon};
        utl_cnvt_run(UTL_CNVT_POS, &here, &rad, UTL_TO_INTERNAL);
        utl_pos_sc there{};
        // The speed serves as the distance because a step stands for one second, however late the
        // poll comes: speed 20 moves it 20.
        nav_geo_offset(&here, s, rec_.track, &there);
        utl_pos_rad moved{};
        utl_cnvt_run(UTL_CNVT_POS, &moved, &there, UTL_TO_DISPLAY);
        rec_.lat = moved.lat;
        rec_.lon = moved.lon;
    }
    const utl_gps_wk w = clock_week();
    rec_.tow = w.second;
    // Days from week 521 to the start of the current week: week 2000 gives 1479 * 7 = 10353.
    rec_.wn_days = static_cast<std::uint32_t>((w.week - 521) * 7);
    return true;
}

bool PVT_InterfaceSim::GetRecord(pvt_rec *out) {
    Lock lock(*this);
    update_fix();
    *out = rec_;
    return !silent_;
}

void PVT_InterfaceSim::SetSimHeading(float heading, std::uint8_t follow_route) {
    Lock lock(*this);
    if (silent_)
        return;
    // Taken before the components change, so that a turn keeps the speed: at speed 10, heading 0
    // is north 10, and a quarter turn (pi / 2) is east 10.
    const float s = speed();
    rec_.track = heading;
    rec_.east = s * std::sin(heading);
    rec_.north = s * std::cos(heading);
    follow_route_ = follow_route;
}

void PVT_InterfaceSim::SetSimSpeed(float speed) {
    Lock lock(*this);
    if (silent_)
        return;
    // The direction comes from the stored track, not from the old components, so a vehicle stopped
    // with speed 0 sets off again on the same heading.
    rec_.east = speed * std::sin(rec_.track);
    rec_.north = speed * std::cos(rec_.track);
}

void PVT_InterfaceSim::SetPosition(utl_pos_rad pos) {
    Lock lock(*this);
    rec_.lat = pos.lat;
    rec_.lon = pos.lon;
}

void PVT_InterfaceSim::SetAltitude(float alt) {
    Lock lock(*this);
    rec_.alt = alt;
}

bool PVT_InterfaceSim::GetAltitude(float *out) {
    Lock lock(*this);
    *out = rec_.alt;
    return !silent_;
}

bool PVT_InterfaceSim::GetFix(std::uint16_t *out) {
    Lock lock(*this);
    update_fix();
    *out = rec_.fix;
    return !silent_;
}

bool PVT_InterfaceSim::GetPosition(utl_pos_rad *out) {
    Lock lock(*this);
    *out = utl_pos_rad{rec_.lat, rec_.lon};
    return !silent_;
}

// Reads the clock afresh, so the time runs on between polls, unlike the tow in the record. When
// silent, the output is left untouched.
bool PVT_InterfaceSim::GetTimeOfWeek(double *out) {
    Lock lock(*this);
    if (silent_)
        return false;
    *out = clock_week().second;
    return true;
}

bool PVT_InterfaceSim::GetTrack(float *out) {
    Lock lock(*this);
    *out = rec_.track;
    return !silent_;
}

bool PVT_InterfaceSim::GetSpeed(float *out) {
    Lock lock(*this);
    *out = speed();
    return !silent_;
}

// Needs no lock: the simulated vehicle never climbs, and silent_ is set only at construction.
bool PVT_InterfaceSim::GetUpVelocity(float *out) {
    *out = 0.0f;
    return !silent_;
}

bool PVT_InterfaceSim::GetErrorEstimates(float *epe, float *eph, float *epv) {
    *epe = *eph = *epv = 0.0f;
    return !silent_;
}

// The outputs are left untouched; the week days are available through GetRecord.
bool PVT_InterfaceSim::GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) {
    return false;
}

bool PVT_InterfaceSim::GetSatellites(pvt_sat_list *) {
    return false;
}
