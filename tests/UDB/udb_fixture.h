// The user waypoint store on a fresh device: the task layer, the settings store and the store
// itself, a recorder of the hub events the store raises, and a scripted set of active routes
// behind the route seam.
#pragma once

#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "UDB/udb.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/tagfile/tagfile.h"
#include "support/wait_until.h"

#include "ce/files.h"

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace udb_test {

namespace tf = tessel::test::tagfile;

// A hub event as the hub and the map manager read it: the code and {u16 index, u8 flags}.
struct Event {
    int code;
    std::uint16_t wpt;
    std::uint8_t flags;
    bool store_free; // the store's lock was free while the event ran
    bool operator==(const Event &) const = default;
};

// Whether another thread gets the store's lock now (a store call on this thread would not tell:
// the lock may be taken again by its holder).
inline bool store_free_elsewhere() {
    static std::mutex g_stuck_lock;
    static std::vector<std::future<void>> g_stuck; // calls that were still waiting are kept
    auto f = std::async(std::launch::async, [] { udb_wpt_count(); });
    if (f.wait_for(tessel::test::kHang) == std::future_status::ready)
        return true;
    std::lock_guard<std::mutex> hold(g_stuck_lock);
    g_stuck.push_back(std::move(f));
    return false;
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        start();
        hub_ = vpm_hub_default();
        hub_.map_event = &record;
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.dest_wpt = [] { return std::uint16_t{0xFFFF}; };
        vpm_hub_set(&hub_);
        events().clear();
        checks() = 0;
        routes().clear();
        udb_data_set(&kRoutes);
    }
    void TearDown() override {
        udb_data_set(nullptr);
        vpm_hub_set(nullptr);
    }

    // The settings store and the waypoint store, loaded from the files.
    static void start() {
        nvm_init();
        udb_wpt_init();
    }
    // Shut down (the files written) and started again.
    static void restart() {
        nvm_term();
        start();
    }
    // Tag files before the start: the waypoint file with these records.
    void write_waypoints(const std::vector<std::string> &records) {
        nvm_term();
        device_.write_file(tf::path(tf::kWaypointFile),
                           tf::encode(tf::saved({tf::Tag{tf::kWaypointTag, records}})));
        start();
    }
    static std::vector<std::string> stored() { return tessel::test::stored_records(UDB_WPT_TAG); }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    static udb_wpt_rec wpt(const char *name, utl_pos_sc pos = {0, 0}, std::uint16_t symbol = 18,
                           const char *comment = "") {
        udb_wpt_rec w{};
        w.symbol = symbol;
        w.altitude = 1e25f;
        w.pos = pos;
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::snprintf(w.comment, sizeof w.comment, "%s", comment);
        return w;
    }
    static std::uint16_t add(const char *name, utl_pos_sc pos = {0, 0}) {
        const udb_wpt_rec w = wpt(name, pos);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK) << name;
        return slot;
    }
    static std::vector<std::string> names_in_order() {
        std::vector<std::string> out;
        for (std::uint16_t i = 0; i < udb_wpt_count(); ++i) {
            char n[25] = {};
            udb_wpt_get(22, udb_wpt_by_order(i), n);
            out.emplace_back(n);
        }
        return out;
    }

    static std::vector<Event> &events() {
        static std::vector<Event> e;
        return e;
    }
    static std::map<std::uint8_t, std::vector<std::uint16_t>> &routes() {
        static std::map<std::uint8_t, std::vector<std::uint16_t>> r;
        return r;
    }
    static int &checks() {
        static int n = 0;
        return n;
    }
    static std::vector<Event> take_events() {
        std::vector<Event> e;
        e.swap(events());
        return e;
    }

    tessel::test::Device device_;

private:
    static void record(std::uint8_t kind, const void *data) {
        // The map manager's change kinds of an added, changed and deleted waypoint.
        static const std::map<std::uint8_t, int> kCodes = {{29, 109}, {30, 110}, {31, 111}};
        const auto it = kCodes.find(kind);
        if (it == kCodes.end() || data == nullptr)
            return;
        // The lock is looked at for the first events of a test only: each look takes a thread.
        Event e{it->second, 0, 0xEE, ++checks() > 40 || store_free_elsewhere()};
        std::memcpy(&e.wpt, data, 2);
        std::memcpy(&e.flags, static_cast<const std::uint8_t *>(data) + 2, 1);
        events().push_back(e);
    }

    static std::uint8_t route_get(std::uint8_t request, std::uint8_t route, void *out) {
        const auto it = routes().find(route);
        if (request != UDB_RTE_HDR || it == routes().end())
            return 0;
        const std::vector<std::uint16_t> &v = it->second;
        tsk_mhndl h = 0;
        tsk_mem_alloc(sizeof(udb_rte_rec), TSK_MEM_UNOWNED, &h);
        auto *rec = static_cast<udb_rte_rec *>(h ? tsk_mem_lock(h) : nullptr);
        if (rec == nullptr)
            return 0;
        std::memset(static_cast<void *>(rec), 0, sizeof *rec);
        rec->count = static_cast<std::uint16_t>(v.size());
        std::memcpy(rec->vias, v.data(), 2 * v.size());
        *static_cast<tsk_mhndl *>(out) = h;
        return UDB_OK;
    }
    static std::uint16_t route_find(std::uint16_t wpt, std::uint8_t route) {
        const auto it = routes().find(route);
        if (it == routes().end())
            return 1501;
        for (std::size_t i = 0; i < it->second.size(); ++i)
            if (it->second[i] == wpt)
                return static_cast<std::uint16_t>(i);
        return 1501;
    }
    static constexpr udb_data_hooks kRoutes = {&route_get, &route_find};

    vpm_hub_callees hub_{};
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
};

} // namespace udb_test
