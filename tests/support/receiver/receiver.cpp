/*
 * Plays a test's queued steps through the receiver interface that the program polls. The script
 * installs a factory, which logs each request and either builds a scripted receiver or returns
 * null. Each receiver keeps its own current record, replaced by the steps its poll takes, while
 * queue, counters and logs live in the script under one mutex. Queuing a step signals an event
 * that wakes a blocked poll, and a condition variable tells the test when the script's state has
 * moved on.
 */
#include "support/receiver/receiver.h"

#include "ce/kernel.h"
#include "support/wait_until.h"

#include <chrono>
#include <cmath>

namespace tessel::test {

namespace {

// The factory is a static function without a context argument, so it finds the script here; one
// script can be installed at a time.
ReceiverScript *g_script = nullptr;

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

} // namespace

pvt_rec receiver_record(std::uint16_t fix, double lat_deg, double lon_deg, float speed,
                        float heading_deg) {
    pvt_rec r{};
    r.fix = fix;
    r.lat = lat_deg * kDegToRad;
    r.lon = lon_deg * kDegToRad;
    r.alt = 250.0f;
    r.epe = 12.0f;
    r.eph = 8.0f;
    r.epv = 10.0f;
    r.tow = 302400.5;
    r.wn_days = (2000 - 521) * 7; // GPS week 2000
    // Heading is clockwise from north, hence sine for east: 90 degrees at 10 m/s gives east 10 and
    // north about 0.
    const float h = static_cast<float>(heading_deg * kDegToRad);
    r.east = speed * std::sin(h);
    r.north = speed * std::cos(h);
    r.track = h;
    return r;
}

// A receiver interface that plays the script. Its getters answer as a real receiver's do: true
// only while the record's fix is 2 or more, except the fix and the record themselves.
class ScriptedReceiver : public PVT_Interface {
public:
    // The card has no port of its own here and is logged as 255. The silent flag counts for the
    // simulator only.
    ScriptedReceiver(ReceiverScript &s, const pvt_intf_req &req)
        : s_(s), port_(req.kind == pvt_intf_kind::card ? 255 : req.port),
          silent_(req.kind == pvt_intf_kind::sim && req.silent) {
        std::lock_guard lk(s_.lock_);
        // The link status is copied once, so a later set_link does not reach this receiver.
        // Numbers start at 1, which leaves 0 to mean that no receiver is waiting.
        link_ = s_.link_;
        id_ = ++s_.made_;
        ++s_.alive_;
    }
    ~ScriptedReceiver() override {
        std::lock_guard lk(s_.lock_);
        --s_.alive_;
        s_.changed_.notify_all();
    }

    std::uint8_t GetLinkStatus(bool probe) override {
        std::unique_lock lk(s_.lock_);
        // A thread without a task is taken for the port search. Its probe is logged before it
        // blocks, so a test can see it while probes are held.
        if (tsk_get_current() == nullptr && probe) { // a probe of the port search
            s_.probes_.push_back({port_, GetTickCount()});
            // A kernel wait, so the virtual clock knows this thread is blocked and not busy.
            lk.unlock();
            WaitForSingleObject(s_.probes_free_, INFINITE);
            lk.lock();
            // Looked up after the wait, so a port added by answer_on while the probe was held
            // still answers.
            return s_.answering_.count(port_) ? 2 : 0;
        }
        if (probe)
            ++s_.link_checks_;
        return link_;
    }

    // Takes one queued step, or blocks until there is one. The queue is looked at before the stop
    // and event checks, so steps already queued are delivered first.
    bool Poll(std::uint32_t) override {
        TCB *self = tsk_get_current();
        const HANDLE handles[3] = {s_.pushed_, tsk_get_event_handle(self),
                                   tsk_get_stop_handle(self)};
        for (;;) {
            {
                std::lock_guard lk(s_.lock_);
                if (!s_.steps_.empty()) {
                    const ReceiverStep step = s_.steps_.front();
                    s_.steps_.pop_front();
                    ++s_.polls_;
                    s_.changed_.notify_all();
                    // A failed step leaves the tick as it was, even when it publishes a record.
                    if (!step.ok) {
                        if (step.publish)
                            rec_ = step.rec;
                        return false;
                    }
                    rec_ = step.rec;
                    tick_ = step.tick ? step.tick : GetTickCount();
                    return true;
                }
            }
            tsk_check_terminate();
            // Either of these event bits ends the poll as failed without using up a step.
            if (tsk_evnt_peek() & 0x300)
                return false;
            {
                std::lock_guard lk(s_.lock_);
                // Announced before blocking, since wait_idle relies on it. A push that slips in
                // before the wait is not lost: the event stays set until a wait consumes it.
                s_.waiting_id_ = id_;
                s_.changed_.notify_all();
            }
            // Without a task only the push event is waited for.
            WaitForMultipleObjects(self ? 3 : 1, handles, FALSE, INFINITE);
            std::lock_guard lk(s_.lock_);
            // Cleared on every wake-up, then the loop looks at the queue again, so a wake-up
            // without a step does no harm.
            s_.waiting_id_ = 0;
        }
    }

    void ResetLink() override {
        std::lock_guard lk(s_.lock_);
        ++s_.resets_;
    }
    void SetWaas(bool on) override {
        std::lock_guard lk(s_.lock_);
        s_.waas_.push_back(on);
    }
    // The record belongs to this receiver and not to the script, so the getters and setters take
    // no lock.
    bool GetRecord(pvt_rec *out) override {
        *out = rec_;
        return !silent_;
    }
    std::uint32_t GetRecordTick() override { return tick_; }
    // Turns the velocity and keeps its size: 10 m/s east turned to heading 0 becomes 10 m/s north.
    // The next published record overwrites it.
    void SetSimHeading(float heading, std::uint8_t) override {
        const float s = speed();
        rec_.track = heading;
        rec_.east = s * std::sin(heading);
        rec_.north = s * std::cos(heading);
    }
    // Uses the stored track and not the velocity, so the direction survives a speed of 0.
    void SetSimSpeed(float speed) override {
        rec_.east = speed * std::sin(rec_.track);
        rec_.north = speed * std::cos(rec_.track);
    }
    void SetPosition(utl_pos_rad pos) override {
        rec_.lat = pos.lat;
        rec_.lon = pos.lon;
    }
    void SetAltitude(float alt) override { rec_.alt = alt; }
    bool GetAltitude(float *out) override {
        *out = rec_.alt;
        return valid();
    }
    // Reports fixes below 2 as well, so a caller can tell a lost fix from a silent receiver.
    bool GetFix(std::uint16_t *out) override {
        *out = rec_.fix;
        return !silent_;
    }
    bool GetPosition(utl_pos_rad *out) override {
        *out = {rec_.lat, rec_.lon};
        return valid();
    }
    bool GetTimeOfWeek(double *out) override {
        *out = rec_.tow;
        return valid();
    }
    bool GetTrack(float *out) override {
        *out = rec_.track;
        return valid();
    }
    bool GetSpeed(float *out) override {
        *out = speed();
        return valid();
    }
    bool GetUpVelocity(float *out) override {
        *out = rec_.up;
        return valid();
    }
    bool GetErrorEstimates(float *epe, float *eph, float *epv) override {
        *epe = rec_.epe;
        *eph = rec_.eph;
        *epv = rec_.epv;
        return valid();
    }
    bool GetLeapAndWeekDays(std::int32_t *leap, std::uint32_t *wn_days) override {
        *leap = rec_.leap_scnds;
        *wn_days = rec_.wn_days;
        return valid();
    }
    bool GetSatellites(pvt_sat_list *) override { return false; }

private:
    bool valid() const { return !silent_ && rec_.fix >= 2; }
    // Horizontal speed only; the up velocity is left out.
    float speed() const { return std::sqrt(rec_.east * rec_.east + rec_.north * rec_.north); }

    // A reference, so the script must outlive each receiver made from it.
    ReceiverScript &s_;
    std::uint8_t port_;
    bool silent_;
    std::uint8_t link_ = 2;
    unsigned id_ = 0;
    pvt_rec rec_{};
    std::uint32_t tick_ = 0;
};

// The probe event starts set, so probes pass at once until hold_probes(true).
ReceiverScript::ReceiverScript()
    : pushed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      probes_free_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    g_script = this;
    pvt_set_intf_factory(&ReceiverScript::make);
}

ReceiverScript::~ReceiverScript() {
    // The factory goes first, so no new request arrives while the events are being closed.
    pvt_set_intf_factory(nullptr);
    g_script = nullptr;
    CloseHandle(pushed_);
    CloseHandle(probes_free_);
}

PVT_Interface *ReceiverScript::make(const pvt_intf_req &req) {
    ReceiverScript *s = g_script;
    if (!s)
        return nullptr;
    {
        std::lock_guard lk(s->lock_);
        // Logged before the decision, so requests answered with null count towards built() and
        // wait_idle too.
        s->built_.push_back({req.kind, req.port, req.baud, req.silent});
        s->changed_.notify_all();
        if ((req.kind == pvt_intf_kind::sim && !s->take_sim_) || s->left_.count(req.kind))
            return nullptr;
    }
    // Built after the lock is released, because the constructor takes the same non-recursive
    // mutex. The caller owns the result.
    return new ScriptedReceiver(*s, req);
}

void ReceiverScript::take_simulator(bool take) {
    std::lock_guard lk(lock_);
    take_sim_ = take;
}

void ReceiverScript::leave_to_program(pvt_intf_kind kind) {
    std::lock_guard lk(lock_);
    left_.insert(kind);
}

void ReceiverScript::push(const ReceiverStep &step) {
    {
        std::lock_guard lk(lock_);
        steps_.push_back(step);
    }
    // Signalled after the step is in the queue, so the woken poll finds it. Several pushes may
    // merge into one signal; later polls find the rest without waiting.
    SetEvent(pushed_);
}

void ReceiverScript::push_record(const pvt_rec &rec, std::uint32_t tick) {
    push({true, rec, tick, false});
}

void ReceiverScript::push_failure() {
    push({false, {}, 0, false});
}

void ReceiverScript::push_failure(const pvt_rec &published) {
    push({false, published, 0, true});
}

bool ReceiverScript::wait_idle(std::size_t built) {
    std::unique_lock lk(lock_);
    return changed_.wait_for(lk, tessel::test::kHang, [&] {
        // Comparing with made_ rules out an older receiver still blocked in its poll. The test for
        // 0 matters before the first receiver is made, when both numbers are 0.
        return built_.size() >= built && steps_.empty() && waiting_id_ != 0 && waiting_id_ == made_;
    });
}

void ReceiverScript::set_link(std::uint8_t status) {
    std::lock_guard lk(lock_);
    link_ = status;
}

void ReceiverScript::answer_on(std::uint8_t port) {
    std::lock_guard lk(lock_);
    answering_.insert(port);
}

void ReceiverScript::hold_probes(bool hold) {
    // A manual-reset event, so releasing it lets through all held probes together and later ones
    // too.
    if (hold)
        ResetEvent(probes_free_);
    else
        SetEvent(probes_free_);
}

std::vector<ReceiverScript::Built> ReceiverScript::built() const {
    // Hands out a copy made under the lock, so the test can walk it while the program goes on
    // building.
    std::lock_guard lk(lock_);
    return built_;
}

std::vector<ReceiverScript::Probe> ReceiverScript::probes() const {
    std::lock_guard lk(lock_);
    return probes_;
}

int ReceiverScript::alive() const {
    std::lock_guard lk(lock_);
    return alive_;
}

unsigned ReceiverScript::polls() const {
    // Failed steps count as well; a poll ended by a task event does not.
    std::lock_guard lk(lock_);
    return polls_;
}

unsigned ReceiverScript::resets() const {
    std::lock_guard lk(lock_);
    return resets_;
}

std::vector<bool> ReceiverScript::waas() const {
    std::lock_guard lk(lock_);
    return waas_;
}

unsigned ReceiverScript::link_checks() const {
    // Counts only requests with the probe flag from a thread that has a task; those of the port
    // search are in probes().
    std::lock_guard lk(lock_);
    return link_checks_;
}

} // namespace tessel::test
