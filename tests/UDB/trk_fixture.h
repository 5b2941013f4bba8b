// The tracks on a fresh device: the task layer, the settings store and the track stores, with
// the codes the hub raised and the track records the map was handed.
#pragma once

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trk_test {

namespace tf = tessel::test::tagfile;

// A code raised through the hub; for the track codes the map hears of, {track, mask}.
struct Raised {
    int code;
    int track = -1;
    int mask = -1;
    bool operator==(const Raised &) const = default;
};

inline std::mutex g_raised_lock;
inline std::vector<Raised> g_raised;

class Tracks : public ::testing::Test {
protected:
    void SetUp() override {
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.map_event = &heard;
        vpm_hub_set(&hub_);
        vpm_set_event_watch(&watch);
        start();
        take();
    }
    void TearDown() override {
        vpm_set_event_watch(nullptr);
        vpm_hub_set(nullptr);
    }

    virtual void start() {
        nvm_init();
        udb_trk_init();
    }
    void restart() {
        nvm_term();
        start();
    }
    // Tag files before a start: each file with these tags.
    void write_file(int file, const std::vector<tf::Tag> &tags) {
        nvm_term();
        device_.write_file(tf::path(file), tf::encode(tf::saved(tags)));
        start();
    }
    static std::vector<std::string> stored(std::uint16_t tag) {
        return tessel::test::stored_records(tag);
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    static std::vector<Raised> take() {
        std::lock_guard<std::mutex> hold(g_raised_lock);
        std::vector<Raised> r;
        r.swap(g_raised);
        return r;
    }

    static udb_trk_pnt_rec pnt(std::int32_t lat, std::int32_t lon, utl_time time = 0,
                               float alt = 1e25f, std::uint8_t seg = 0) {
        return udb_trk_pnt_rec{lat, lon, time, alt, seg};
    }
    static std::uint16_t count(std::uint8_t track) {
        std::uint16_t n = 0xFFFF;
        udb_trk_get_hdr(UDB_TRK_COUNT, track, &n);
        return n;
    }

    tessel::test::Device device_;

private:
    static void watch(vpm_evt_code code) {
        std::lock_guard<std::mutex> hold(g_raised_lock);
        g_raised.push_back({code});
    }
    // The map hears of deletions (27) and changes (26) with {track, mask}.
    static void heard(std::uint8_t kind, const void *data) {
        if ((kind != 26 && kind != 27) || data == nullptr)
            return;
        std::uint8_t r[2];
        std::memcpy(r, data, 2);
        std::lock_guard<std::mutex> hold(g_raised_lock);
        for (auto it = g_raised.rbegin(); it != g_raised.rend(); ++it)
            if (it->code == (kind == 27 ? 116 : 118) && it->track < 0) {
                it->track = r[0];
                it->mask = r[1];
                break;
            }
    }

    vpm_hub_callees hub_{};
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
};

} // namespace trk_test
