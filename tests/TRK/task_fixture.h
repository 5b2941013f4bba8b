// The track-log task on a fresh device with a scripted receiver: the test moves the receiver
// along a drive, advances the virtual clock and hands each fix and fix-state change to the
// task's handlers at that tick, so that every time step is exact.
#pragma once

#include "NVM/nvm.h"
#include "PVT/PVT_Interface.h"
#include "PVT/pvt_int.h"
#include "TRK/trk.h"
#include "TRK/trk_int.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UTL/utl.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/tagfile/tagfile.h"

#include "ce/clock.h"
#include "ce/files.h"

#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trk_task_test {

namespace tf = tessel::test::tagfile;

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr std::uint32_t kWeek = 2345;

// A receiver whose fix the test sets: fix type, position (degrees), altitude, time of week,
// speed and course; the east and north velocity follow from them.
class Receiver : public PVT_Interface {
public:
    // The defaults hold a usable fix: the getters below answer true from type 2 up. A test that
    // sets type 1 loses the fix but leaves the position as it was.
    struct Fix {
        std::uint16_t type = 4;
        double lat = 43.73, lon = 7.42;
        float alt = 50.0f;
        double tow = 100000.0;
        float speed = 0.0f;
        float course_deg = 0.0f;
    };
    // The whole Fix is swapped under the lock, so a reader on another thread never sees a new
    // latitude with an old longitude.
    void set(const Fix &f) {
        std::lock_guard<std::mutex> hold(lock_);
        fix_ = f;
    }
    Fix get() const {
        std::lock_guard<std::mutex> hold(lock_);
        return fix_;
    }

    bool Poll(std::uint32_t) override { return false; }
    // Answers true whatever the fix type, so a caller learns of a lost fix from out->fix alone.
    // Angles go out in radians, and the velocity is split from speed and course: 10 m/s at course
    // 90 gives east 10 and north about 0.
    bool GetRecord(pvt_rec *out) override {
        const Fix f = get();
        *out = pvt_rec{};
        out->fix = f.type;
        out->lat = f.lat * kPi / 180.0;
        out->lon = f.lon * kPi / 180.0;
        out->alt = f.alt;
        out->tow = f.tow;
        const double c = f.course_deg * kPi / 180.0;
        out->east = static_cast<float>(f.speed * std::sin(c));
        out->north = static_cast<float>(f.speed * std::cos(c));
        out->track = static_cast<float>(c);
        return true;
    }
    void SetSimHeading(float, std::uint8_t) override {}
    void SetSimSpeed(float) override {}
    void SetPosition(utl_pos_rad) override {}
    void SetAltitude(float) override {}
    bool GetAltitude(float *out) override {
        *out = get().alt;
        return get().type >= 2;
    }
    bool GetFix(std::uint16_t *out) override {
        *out = get().type;
        return true;
    }
    // The position is written even when the answer is false, so a caller that ignores the result
    // still sees the last place set.
    bool GetPosition(utl_pos_rad *out) override {
        const Fix f = get();
        *out = utl_pos_rad{f.lat * kPi / 180.0, f.lon * kPi / 180.0};
        return f.type >= 2;
    }
    bool GetTimeOfWeek(double *out) override {
        *out = get().tow;
        return get().type >= 2;
    }
    bool GetTrack(float *out) override {
        *out = static_cast<float>(get().course_deg * kPi / 180.0);
        return get().type >= 2;
    }
    bool GetSpeed(float *out) override {
        *out = get().speed;
        return get().type >= 2;
    }
    bool GetUpVelocity(float *) override { return false; }
    bool GetErrorEstimates(float *, float *, float *) override { return false; }
    bool GetLeapAndWeekDays(std::int32_t *, std::uint32_t *) override { return false; }
    bool GetSatellites(pvt_sat_list *) override { return false; }

private:
    mutable std::mutex lock_;
    Fix fix_;
};

inline std::mutex g_codes_lock;
// At namespace scope because watch is a plain function without a fixture to reach. The list
// outlives a test, which is why SetUp ends by emptying it.
inline std::vector<int> g_codes;

class Task : public ::testing::Test {
protected:
    // The hub, the event watch and the receiver are in place before start() so that the task finds
    // them from its first call. The last codes() drops what the start itself raised, leaving each
    // test an empty list.
    void SetUp() override {
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.map_event = &heard;
        vpm_hub_set(&hub_);
        vpm_set_event_watch(&watch);
        pvt_active = &rx_;
        sys_gps_week_set(kWeek);
        txt_init(); // the month names of the placeholder names
        start();
        base_ = tsk_get_tick();
        now_ = base_;
        codes();
    }
    // The task is stopped first, while its receiver and hub still stand. The pointers to rx_ and
    // hub_ are then cleared, as both members die with the fixture.
    void TearDown() override {
        trk_stop();
        pvt_active = nullptr;
        txt_reset();
        vpm_set_event_watch(nullptr);
        vpm_hub_set(nullptr);
    }

    // The settings store comes first, since trk_init loads its settings and trip record from it.
    void start() {
        nvm_init();
        udb_trk_init();
        trk_init();
        trk_set_param(0.22352363f);
    }
    // Closing the store between stop and start makes the task load what it saved, as after
    // switching off and on. The clock, the receiver's fix and the codes gathered so far carry on.
    void restart() {
        trk_stop();
        nvm_term();
        start();
    }

    // The receiver at its current fix, moved `metres` along the course, one fix `ms` ticks
    // later, handed to the task.
    void step(double metres, std::uint32_t ms = 1000) {
        Receiver::Fix f = rx_.get();
        double lat = 0, lon = 0;
        GeographicLib::Geodesic::WGS84().Direct(f.lat, f.lon, f.course_deg, metres, lat, lon);
        f.lat = lat;
        f.lon = lon;
        // The time of week moves one second whatever ms is, so a step with another ms makes the
        // tick and the receiver's clock run apart. A test that needs another gap sets tow itself.
        f.tow += 1.0;
        rx_.set(f);
        // The clock moves before the handler is called, so now_ is the tick at which this fix
        // arrives.
        tick(ms);
        trk_on_new_fix(now_);
    }
    // n fixes a second apart at the receiver's speed.
    void drive(int n) {
        for (int i = 0; i < n; ++i)
            step(rx_.get().speed * 1.0009775);
    }
    // Changes the receiver alone; the task hears of it at the next step or fix_state.
    void set(float speed, float course_deg) {
        Receiver::Fix f = rx_.get();
        f.speed = speed;
        f.course_deg = course_deg;
        rx_.set(f);
    }
    // Position and time of week stay as they were, and only the fix-state handler is called. With
    // ms 0 the change falls on the current tick.
    void fix_state(std::uint16_t type, std::uint32_t ms = 0) {
        Receiver::Fix f = rx_.get();
        f.type = type;
        rx_.set(f);
        tick(ms);
        trk_on_fix_state(now_);
    }

    void tick(std::uint32_t ms) {
        ce::clock::advance(ms);
        now_ = tsk_get_tick();
    }
    // The task's getters return floats as raw bits in a 32-bit integer, so they are copied byte
    // for byte; a cast would convert the number instead.
    static float f32(std::uint32_t bits) {
        float v = 0;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    static float odometer(std::uint8_t kind = 0) { return f32(trk_get_odometer(kind)); }

    // The times of the log's points (seconds after the first) and their segment flags.
    static std::vector<std::pair<std::uint32_t, int>> logged() {
        std::vector<std::pair<std::uint32_t, int>> out;
        std::uint16_t cur = 0;
        udb_trk_get_pnt(UDB_TRK_FIRST, UDB_ACTIVE_TRK, &cur, nullptr);
        udb_trk_pnt run[30];
        std::uint16_t got = 0;
        utl_time first = 0;
        // Reads up to 30 points a round and relies on the read to move cur on. An empty log gives
        // an empty list.
        while (udb_trk_read_pnts(UDB_ACTIVE_TRK, &cur, 30, run, &got) == UDB_OK && got > 0)
            for (std::uint16_t k = 0; k < got; ++k) {
                // The first point sets the zero: points at 500 and 530 come out as 0 and 30.
                if (out.empty())
                    first = run[k].time;
                out.emplace_back(run[k].time - first, run[k].new_seg);
            }
        return out;
    }
    // The codes but the trip distance's (76).
    static std::vector<int> log_codes() {
        std::vector<int> c = codes();
        std::erase(c, 76);
        return c;
    }
    // Takes the list and leaves it empty, so a second call returns just what was raised since the
    // first.
    static std::vector<int> codes() {
        std::lock_guard<std::mutex> hold(g_codes_lock);
        std::vector<int> c;
        c.swap(g_codes);
        return c;
    }

    // Declared before engine_, so the device is built before the engine starts and is destroyed
    // after it.
    tessel::test::Device device_;
    Receiver rx_;
    std::uint32_t base_ = 0, now_ = 0;

private:
    static void watch(vpm_evt_code code) {
        std::lock_guard<std::mutex> hold(g_codes_lock);
        if (code >= 72 && code <= 76)
            g_codes.push_back(code);
    }
    static void heard(std::uint8_t, const void *) {}

    vpm_hub_callees hub_{};
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
};

} // namespace trk_task_test
