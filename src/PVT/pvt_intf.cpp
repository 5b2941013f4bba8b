// The published position, velocity and time: the getters that every other module reads the
// active receiver interface through, and what the interface base supplies itself.

#include "PVT/pvt.h"
#include "PVT/pvt_int.h"

#include "GEO/geo.h"
#include "TSK/tsk.h"

#include "ce/kernel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr char kPvtIntfFile[] = "PVT/pvt_intf";

constexpr double kPvtIntfPi = 3.1415926535898;
constexpr double kPvtIntfHalfPi = 1.5707963267949;
constexpr float kEquatorRadius = 6378137.0f;
constexpr float kMovingSpeed = 0.1f;
// These two bits must keep the values of kRebuild and kSettings in pvt_main.cpp, because
// pvt_task_wait uses them to notice that the interface is about to be replaced.
constexpr tsk_evnt_bits kPvtIntfRebuildBits = 0x100 | 0x200;
// Must equal kWaas in pvt_main.cpp, which handle_bits tests.
constexpr tsk_evnt_bits kWaasChanged = 0x800;

// The PVT semaphore held for a call on the active interface, which may be null. Before the
// receiver link has started (and after it stopped) there is neither semaphore nor interface.
class Active {
public:
    // Whether the semaphore existed is remembered here, so that the destructor gives back exactly
    // what was taken.
    Active() : held_(pvt_sem.lock != nullptr) {
        if (held_)
            tsk_sem_take(&pvt_sem);
    }
    ~Active() {
        if (held_)
            tsk_sem_give(&pvt_sem);
    }
    // A copy would give the semaphore back a second time.
    Active(const Active &) = delete;
    Active &operator=(const Active &) = delete;
    // Null without an interface, so callers test the object as a bool first.
    PVT_Interface *operator->() const { return pvt_active; }
    explicit operator bool() const { return pvt_active != nullptr; }

private:
    bool held_;
};

// Each getter: the interface's answer, false without an interface.
template <class F> bool ask(F f) {
    // Lives until the return is done, so f runs wholly under the semaphore and "PVT main" cannot
    // delete the interface during the call.
    Active intf;
    return intf && f(*intf.operator->());
}

// A latitude over a pole is folded back with the longitude turned half round; the longitude is
// then wrapped into [-pi, pi].
void normalise(utl_pos_rad *p) {
    // A NaN or an infinity cannot be folded and is left as it is.
    if (!std::isfinite(p->lat) || !std::isfinite(p->lon))
        return;
    if (p->lat > kPvtIntfHalfPi) {
        // For example, latitude 1.6 becomes 3.1416 - 1.6 = 1.5416, on the opposite meridian.
        p->lat = kPvtIntfPi - p->lat;
        p->lon += kPvtIntfPi;
    } else if (p->lat < -kPvtIntfHalfPi) {
        p->lat = -kPvtIntfPi - p->lat;
        p->lon += kPvtIntfPi;
    }
    // Takes off the nearest whole number of turns: 4.0 becomes 4.0 - 6.2832 = -2.2832.
    p->lon = std::remainder(p->lon, 2 * kPvtIntfPi);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// What the interface base supplies

bool pvt_sound_speed(double speed) {
    // The sign does not matter here: -10 passes, -600 does not. A caller that needs a speed of
    // zero or more checks that itself, as repair does.
    return std::isfinite(speed) && std::fabs(speed) <= PVT_MAX_SPEED;
}

bool pvt_sound_altitude(double alt) {
    return std::isfinite(alt) && alt >= PVT_MIN_ALT && alt <= PVT_MAX_ALT;
}

namespace {

// Great-circle distance in metres between two positions in radians.
double arc_metres(double lat0, double lon0, double lat1, double lon1) {
    constexpr double kEarth = 6371000.0;
    const double a = std::sin((lat1 - lat0) / 2), b = std::sin((lon1 - lon0) / 2);
    const double h = a * a + std::cos(lat0) * std::cos(lat1) * b * b;
    // Rounding can push h just above 1 for opposite points, where asin would give NaN.
    return 2 * kEarth * std::asin(std::sqrt(std::min(1.0, h)));
}

} // namespace

bool pvt_jump_guard::take(double lat, double lon, double t) {
    // A second of slack: receivers stamp a fix to the second, and a position a few metres off
    // its neighbours is never a fault.
    const auto reachable = [&](const fix_at &from) {
        // Fixes 10 s apart may lie 514.5 * 11 = 5659.5 m apart, and two of the same second 514.5
        // m. The time difference counts by its size, so a clock that steps back still gives a
        // positive reach.
        return from.known && arc_metres(from.lat, from.lon, lat, lon) <=
                                 PVT_MAX_SPEED * (std::fabs(t - from.t) + 1);
    };
    const fix_at here{true, lat, lon, t};
    // The refused fix vouches only for a later one: a record that is completed twice in one
    // epoch does not agree with itself.
    if (!taken_.known || reachable(taken_) || (reachable(refused_) && t != refused_.t)) {
        taken_ = here;
        // Forgotten once a fix is taken, so that an old wild fix cannot vouch for a later one.
        refused_ = {};
        return true;
    }
    // Only the newest refused fix is kept. After a fix at A, one 100 km off a second later is
    // refused; if the next second's is near A it is taken, and if it is near the refused one it is
    // taken too.
    refused_ = here;
    return false;
}

bool PVT_Interface::SetReceiverPower(bool) {
    return true;
}
// "PVT main" polls only at status 2, so an interface that does not override this is polled at
// every turn.
std::uint8_t PVT_Interface::GetLinkStatus(bool) {
    return 2;
}
void PVT_Interface::ResetLink() {}
// Must not stay the same between records: after_poll announces a new fix only when the tick is not
// 0 and differs from the last.
std::uint32_t PVT_Interface::GetRecordTick() {
    return GetTickCount();
}
void PVT_Interface::SetWaas(bool) {}
bool PVT_Interface::GetBattery(float *, std::uint16_t *) {
    return false;
}
bool PVT_Interface::GetAutoOn(std::uint8_t *) {
    return false;
}
bool PVT_Interface::GetAutoOff(std::uint8_t *) {
    return false;
}
bool PVT_Interface::SetAutoOn(std::uint8_t) {
    return false;
}
bool PVT_Interface::SetAutoOff(std::uint8_t) {
    return false;
}
bool PVT_Interface::FullWeek() {
    return false;
}
// With this answer the retry wait in "PVT main" is not cut short by input.
bool PVT_Interface::InputWaiting() {
    return false;
}

// Waits up to `ms` and answers true early when a rebuild is due. The bits are only peeked at, so
// the task's own tsk_evnt_take still finds them.
bool pvt_task_wait(std::uint32_t ms) {
    TCB *self = tsk_get_current();
    if (!self) {
        Sleep(ms);
        return false;
    }
    const HANDLE handles[2] = {tsk_get_event_handle(self), tsk_get_stop_handle(self)};
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const DWORD start = GetTickCount();
    for (;;) {
        tsk_check_terminate();
        if (tsk_evnt_peek() & kPvtIntfRebuildBits)
            return true;
        const DWORD waited = GetTickCount() - start;
        // Checked before the wait below, where ms - waited would otherwise wrap to a huge timeout.
        if (waited >= ms)
            return false;
        // Any other wake-up goes round again, to look at the stop and the bits and wait out the
        // rest.
        if (WaitForMultipleObjects(2, handles, FALSE, ms - waited) == WAIT_TIMEOUT)
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The getters

std::uint8_t pvt_get_status() {
    if (pvt_autodetect_on())
        return 1;
    // Answered without the PVT semaphore, which build_interface holds while it replaces the
    // interface.
    if (pvt_link_reset)
        return pvt_port_setting() == PVT_PORT_CARD ? 2 : 1;
    Active intf;
    return intf ? intf->GetLinkStatus(false) : 0;
}

bool pvt_get_position(std::uint32_t datum, utl_pos_rad *out) {
    if (datum != 0)
        tsk_assert_fail(kPvtIntfFile, __LINE__);
    // An interface without a position may leave it as it is: the caller still has one.
    *out = PVT_DEFAULT_POSITION;
    Active intf;
    return intf && intf->GetPosition(out);
}

bool pvt_get_altitude(float *out) {
    return ask([&](PVT_Interface &i) { return i.GetAltitude(out); });
}

bool pvt_get_tow(double *out) {
    return ask([&](PVT_Interface &i) { return i.GetTimeOfWeek(out); });
}

bool pvt_get_track(float *out) {
    return ask([&](PVT_Interface &i) { return i.GetTrack(out); });
}

bool pvt_get_velocity(float *out) {
    return ask([&](PVT_Interface &i) { return i.GetSpeed(out); });
}

bool pvt_get_vel_en(float out[2]) {
    return ask([&](PVT_Interface &i) {
        float speed = 0;
        const bool valid = i.GetSpeed(&speed);
        // Zeroed first, so that the velocities are 0 when no record is filled in.
        pvt_rec rec{};
        i.GetRecord(&rec);
        out[0] = rec.east;
        out[1] = rec.north;
        return valid;
    });
}

bool pvt_get_time_pos(std::uint32_t *second, utl_pos_rad *pos, float *alt) {
    // One hold of the semaphore covers all three reads, so they come from the same interface.
    return ask([&](PVT_Interface &i) {
        double tow = 0;
        const bool t = i.GetTimeOfWeek(&tow);
        *second = std::isfinite(tow) && std::fabs(tow) < 4.0e9
                      ? static_cast<std::uint32_t>(static_cast<std::int64_t>(tow))
                      : 0;
        // Each value is fetched before the answers are combined, so one that fails does not keep
        // the others from being filled in.
        const bool p = i.GetPosition(pos);
        const bool a = i.GetAltitude(alt);
        return t && p && a;
    });
}

bool pvt_get_record_tow(double *out) {
    return ask([&](PVT_Interface &i) {
        std::uint16_t fix = PVT_FIX_UNUSABLE;
        pvt_rec rec{};
        if (!i.GetFix(&fix) || fix < 2 || !i.GetRecord(&rec))
            return false;
        *out = rec.tow;
        return true;
    });
}

bool pvt_is_moving() {
    float speed = 0;
    return pvt_get_velocity(&speed) && speed >= kMovingSpeed;
}

std::uint16_t pvt_get_fix_type() {
    std::uint16_t fix = PVT_FIX_UNUSABLE;
    // The interface's answer decides: a fix type written along with a false answer is not passed
    // on.
    return ask([&](PVT_Interface &i) { return i.GetFix(&fix); }) ? fix : PVT_FIX_UNUSABLE;
}

float pvt_get_epe(std::uint8_t kind) {
    float epe = 0, eph = 0, epv = 0;
    if (!ask([&](PVT_Interface &i) { return i.GetErrorEstimates(&epe, &eph, &epv); }) ||
        pvt_get_fix_type() <= PVT_FIX_NONE)
        return UTL_MISSING_FLOAT;
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
        return 0.0f;
    case 4:
        return eph * 0.5f;
    case 5:
        return epv * 0.5f;
    case 6:
        return epe * 0.5f;
    default:
        return UTL_MISSING_FLOAT;
    }
}

bool pvt_get_pos_now(std::uint32_t, std::uint8_t to_user_datum, utl_pos_rad *out) {
    {
        // The inner block gives the semaphore back before the stored position is fetched and
        // converted.
        Active intf;
        std::uint16_t fix = PVT_FIX_UNUSABLE;
        pvt_rec rec{};
        if (intf && intf->GetFix(&fix) && fix >= 2 && intf->GetRecord(&rec)) {
            *out = utl_pos_rad{rec.lat, rec.lon};
            normalise(out);
            return true;
        }
    }
    *out = pvt_stored_position();
    if (to_user_datum == 1)
        geo_wgs84_to_datum(out, out);
    return false;
}

void pvt_earth_radii(float *meridian, float *parallel) {
    Active intf;
    pvt_rec rec{};
    // A latitude that is not finite would turn both radii into NaN.
    if (!intf || !intf->GetRecord(&rec) || !std::isfinite(rec.lat)) {
        *meridian = *parallel = kEquatorRadius;
        return;
    }
    const double s = std::sin(rec.lat);
    // WGS 84 ellipsoid: w is 1 - e² sin² of the latitude. At 45 degrees w is 0.996653 and rn about
    // 6388838 m, which gives a meridian radius of about 6367382 m and a parallel radius of about
    // 4517591 m.
    const double w = 1.0 - 0.00669437999013 * s * s;
    const double rn = 6378137.0 / std::sqrt(w);
    *meridian = static_cast<float>(rn * (1.0 / w) * 0.99330562000987);
    double c = std::cos(rec.lat);
    // Keeps the parallel radius above zero at the poles, at about 186 m, so that it can be divided
    // by.
    if (c < 2.908882668e-5)
        c = 2.908882668e-5;
    *parallel = static_cast<float>(rn * c);
}

bool pvt_get_vspeed(float *out, float *copy) {
    if (!out)
        tsk_assert_fail(kPvtIntfFile, __LINE__);
    const bool valid = ask([&](PVT_Interface &i) { return i.GetUpVelocity(out); });
    if (copy)
        *copy = *out;
    return valid;
}

std::uint8_t pvt_get_satellites(pvt_sat_list *out) {
    return ask([&](PVT_Interface &i) { return i.GetSatellites(out); }) ? 1 : 0;
}

bool pvt_get_battery(float *percent, std::uint16_t *charge_state) {
    return ask([&](PVT_Interface &i) { return i.GetBattery(percent, charge_state); });
}

bool pvt_get_auto_off(std::uint8_t *out) {
    return ask([&](PVT_Interface &i) { return i.GetAutoOff(out); });
}

bool pvt_get_auto_on(std::uint8_t *out) {
    return ask([&](PVT_Interface &i) { return i.GetAutoOn(out); });
}

bool pvt_set_auto_off(std::uint8_t on) {
    return ask([&](PVT_Interface &i) { return i.SetAutoOff(on); });
}

bool pvt_set_auto_on(std::uint8_t on) {
    return ask([&](PVT_Interface &i) { return i.SetAutoOn(on); });
}

std::uint32_t pvt_get_input_count(pvt_input kind) {
    Active intf;
    // The cast gives null for an interface that is not a serial one, and the count is then 0.
    auto *serial = intf ? dynamic_cast<PVT_InterfaceSerial *>(intf.operator->()) : nullptr;
    return serial ? serial->InputCount(kind) : 0;
}

void pvt_set_initial_pos(const utl_pos_rad *pos) {
    // The lambda's true only satisfies ask. Without an interface the position is dropped, not kept
    // for the next one.
    ask([&](PVT_Interface &i) {
        i.SetPosition(*pos);
        return true;
    });
}

void pvt_send_command(std::uint8_t follow_route, float heading) {
    ask([&](PVT_Interface &i) {
        i.SetSimHeading(heading, follow_route);
        return true;
    });
}

void pvt_sim_set_speed(float speed) {
    ask([&](PVT_Interface &i) {
        i.SetSimSpeed(speed);
        return true;
    });
}

void pvt_post_setting_change() {
    // The bit carries no value: the task reads the setting itself when it handles it, so the new
    // setting must be stored before this call. Without a task nothing is posted.
    if (TCB *task = pvt_get_task())
        tsk_evnt_set(task, kWaasChanged);
}

// Nothing to redo: pvt_get_pos_now converts the stored position at each call.
void pvt_datum_changed() {}
