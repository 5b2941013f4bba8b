/*
 * One file-wide object implements the receiver interface and answers from a fix held under a
 * mutex. Constructing a FixStandin resets that fix and points pvt_active at the object; set
 * replaces the fix, and destruction clears the pointer. Every FixStandin shares the object, so
 * only one should live at a time.
 */
#include "support/receiver/fix_standin.h"

#include "PVT/PVT_Interface.h"
#include "PVT/pvt_int.h"

#include <mutex>

namespace tessel::test {

namespace {

class FixedReceiver : public PVT_Interface {
public:
    void set(const ReceiverFix &fix) {
        std::lock_guard<std::mutex> hold(lock_);
        fix_ = fix;
    }

    bool Poll(std::uint32_t) override { return false; }
    bool GetRecord(pvt_rec *) override { return false; }
    void SetSimHeading(float, std::uint8_t) override {}
    void SetSimSpeed(float) override {}
    void SetPosition(utl_pos_rad) override {}
    void SetAltitude(float) override {}
    bool GetAltitude(float *out) override {
        const ReceiverFix f = get();
        *out = f.alt;
        return f.alt_valid;
    }
    // Succeeds even for type 0, so an unusable fix is reported through the value and not through
    // the result.
    bool GetFix(std::uint16_t *out) override {
        *out = get().fix_type;
        return true;
    }
    bool GetPosition(utl_pos_rad *out) override {
        const ReceiverFix f = get();
        *out = f.pos;
        return f.pos_valid;
    }
    bool GetTimeOfWeek(double *) override { return false; }
    bool GetTrack(float *out) override {
        const ReceiverFix f = get();
        *out = f.track;
        return f.track_valid;
    }
    bool GetSpeed(float *out) override {
        const ReceiverFix f = get();
        *out = f.speed;
        return f.speed_valid;
    }
    bool GetUpVelocity(float *) override { return false; }
    bool GetErrorEstimates(float *epe, float *eph, float *epv) override {
        // pvt_get_epe(4) answers half the horizontal estimate.
        *eph = get().epe * 2.0f;
        *epe = *eph;
        *epv = *eph;
        return true;
    }
    bool GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) override { return false; }
    // The output is overwritten even when the list is empty and the result is false.
    bool GetSatellites(pvt_sat_list *out) override {
        *out = get().sats;
        return !out->empty();
    }

private:
    // Returns a copy taken under the lock, so a value and its valid flag come from the same fix
    // even if set runs in between.
    ReceiverFix get() const {
        std::lock_guard<std::mutex> hold(lock_);
        return fix_;
    }

    mutable std::mutex lock_;
    ReceiverFix fix_;
};

FixedReceiver g_receiver;

} // namespace

FixStandin::FixStandin() {
    set({});
    // Installed after the reset, so readers do not meet the fix of an earlier test.
    pvt_active = &g_receiver;
}

FixStandin::~FixStandin() {
    pvt_active = nullptr;
}

void FixStandin::set(const ReceiverFix &fix) {
    g_receiver.set(fix);
}

} // namespace tessel::test
