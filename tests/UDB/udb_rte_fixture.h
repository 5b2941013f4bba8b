// The route stores on a fresh device: the task layer, the settings store and the user data
// started as at power-up, a recorder of the route events (114 changed, 115 deleted, 159 a via
// replaced) in the order the hub sees them, and the route navigation follows.
#pragma once

#include "DBM/dbm.h"
#include "MDB/mdb.h"
#include "MDB/mdb_obj.h"
#include "NAV/nav.h"
#include "NAV/nav_stub.h"
#include "NVM/nvm.h"
#include "TSK/tsk.h"
#include "TXT/txt.h"
#include "UDB/udb.h"
#include "UDB/udb_avoid.h"
#include "VPM/vpm.h"
#include "VPM/vpm_hub.h"
#include "support/device/device.h"
#include "support/engine/engine.h"
#include "support/tagfile/tagfile.h"

#include "ce/files.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace udb_rte_test {

namespace tf = tessel::test::tagfile;

// A route event: the code, the route, and for 159 the old and the new waypoint.
struct RouteEvent {
    int code;
    std::uint8_t route;
    // These stay 0 for events 114 and 115, so a test can write such an event as just a code and a
    // route and still compare it whole.
    std::uint16_t old_wpt = 0, new_wpt = 0;
    bool operator==(const RouteEvent &) const = default;
};

// Lets a failed comparison print readable events. The route is cast to int because a std::uint8_t
// would be printed as a character.
inline std::ostream &operator<<(std::ostream &out, const RouteEvent &e) {
    return out << "{" << e.code << ", route " << int(e.route) << ", " << e.old_wpt << " -> "
               << e.new_wpt << "}";
}

// Base of the route tests. The hub and navigation hooks are lambdas without captures and cannot
// reach the test object, so the state they share with a test lives in function-local statics.
// Those outlive a single test, which is why SetUp resets the followed route and empties the event
// list.
class Routes : public ::testing::Test {
protected:
    void SetUp() override {
        txt_init();
        // 255 means that no route is followed. A test assigns through followed() to change that,
        // and the hub and the navigation stub both see it at once.
        followed() = 255;
        nav_stub_set(&kNav);
        hub_ = vpm_hub_default();
        hub_.post_ui = [](std::uint16_t, std::uintptr_t) {};
        hub_.dest_wpt = [] { return std::uint16_t{0xFFFF}; };
        hub_.rte_idx = [] { return followed(); };
        hub_.rte_kind = [] { return std::uint8_t{0}; };
        hub_.map_event = [](std::uint8_t kind, const void *data) {
            // Kind 21 is noted as 114 and kind 22 as 115, with the route in the first byte of the
            // data. Other kinds are ignored.
            if ((kind == 21 || kind == 22) && data != nullptr)
                note({kind == 21 ? 114 : 115, *static_cast<const std::uint8_t *>(data)});
        };
        // Because this takes the route lock, a store that reports a replaced via while a thread
        // holding that lock waits for the store would hang. The lock is not recursive either, so a
        // test must not hold it on the thread that causes the replacement.
        hub_.rename_wpt = [](const nav_wpt_rename *r) {
            // Navigation renames under its route lock.
            std::lock_guard<std::mutex> hold(nav_route_lock());
            note({159, r->route, r->old_wpt, r->new_wpt});
        };
        vpm_hub_set(&hub_);
        start();
        // Events raised by the start itself are thrown away, so a test begins with an empty list.
        take_events();
    }
    // The hub was given a pointer to the member hub_, so it must let go of it before the object is
    // destroyed.
    void TearDown() override {
        vpm_hub_set(nullptr);
        nav_stub_set(nullptr);
    }

    // The settings store and the user data, loaded from the files and started.
    static void start() {
        // The settings store comes first, because the stores started after it load their records
        // from it.
        nvm_init();
        dbm_init();
        udb_rte_start();
        avoid_load();
    }
    // Unlike write_files, this keeps the events raised during the start, so a test can look at
    // them.
    static void restart() {
        nvm_term();
        start();
    }
    // Tag files written before a start.
    void write_files(const std::vector<std::pair<int, std::vector<tf::Tag>>> &files) {
        // The shutdown comes before the writing. Done later, it could write the old contents over
        // the files prepared here.
        nvm_term();
        for (const auto &[file, tags] : files)
            device_.write_file(tf::path(file), tf::encode(tf::saved(tags)));
        start();
        take_events();
    }
    static std::vector<std::string> stored(std::uint16_t tag) {
        return tessel::test::stored_records(tag);
    }
    std::string log() const { return device_.read_file(u"\\Morvex\\ERRLOG.TXT"); }

    // Returns the slot, or 0xFFFF with a failed expectation if the add does not fill it in. The
    // default altitude of 1e25 is the same filler that the searches use for no value.
    static std::uint16_t user_wpt(const char *name, utl_pos_sc pos, float alt = 1e25f) {
        udb_wpt_rec w{};
        w.symbol = 18;
        w.altitude = alt;
        w.pos = pos;
        std::snprintf(w.name, sizeof w.name, "%s", name);
        std::uint16_t slot = 0xFFFF;
        EXPECT_EQ(udb_wpt_add(0, &w, &slot), UDB_OK) << name;
        return slot;
    }
    // A map waypoint of a point object with a name; `type` 33 makes a point on a road.
    static std::uint16_t map_wpt(const char *name, utl_pos_sc pos, std::uint8_t type = 3) {
        // Counts on through the whole run, so each map waypoint gets its own reference (0x1001,
        // 0x1002 and so on) even when name and type repeat.
        static std::uint32_t serial = 0;
        mdb_obj_desc d{};
        d.map_key = 0x80020000;
        d.lat = pos.lat;
        d.lon = pos.lon;
        d.ref = 0x1000 + ++serial;
        d.a.lat = pos.lat;
        mdb_obj_key key{};
        mdb_obj_key_make(type, &key, &d);
        // For types other than 3 the reference and the first data byte are put into the key by
        // hand, after the key has been made.
        if (type != 3) {
            key.ref = d.ref;
            key.data[0] = 0x01;
        }
        std::uint8_t packed[16];
        mdb_obj_key_pack(key, packed);
        std::uint16_t idx = 0xFFFF;
        EXPECT_EQ(dbm_wpt_create(3, packed, &idx), 1) << name;
        std::uint16_t local = 0xFFFF;
        // The description below is filed under the local index, not under the one dbm_wpt_create
        // gave. The caller still gets the latter, which is what routes hold as a via.
        dbm_wpt_call(&local, &idx, 2, 0);
        auto desc = std::make_unique<mdb_wpt_desc>();
        desc->lat = pos.lat;
        desc->lon = pos.lon;
        std::snprintf(desc->text1, sizeof desc->text1, "%s", name);
        // Success is 0 here, while dbm_wpt_create above reports it as 1.
        EXPECT_EQ(mdb_wpt_obj(11, local, desc.get()), 0) << name;
        return idx;
    }
    static std::unique_ptr<udb_rte_rec> record(const std::vector<std::uint16_t> &vias,
                                               const char *name = "", bool auto_name = false) {
        auto r = std::make_unique<udb_rte_rec>();
        std::snprintf(r->name, sizeof r->name, "%s", name);
        r->auto_name = auto_name ? 1 : 0;
        r->track = 255;
        r->count = static_cast<std::uint16_t>(vias.size());
        // The vias are copied without a limit, so callers must pass no more than UDB_RTE_VIAS of
        // them.
        std::copy(vias.begin(), vias.end(), r->vias);
        return r;
    }
    // The route as request 84 hands it out.
    static std::unique_ptr<udb_rte_rec> read(std::uint8_t route, std::uint8_t *rc = nullptr) {
        // The store hands out a memory handle that the caller must free, so the record is copied
        // out and the handle released before returning. On failure the result is null, and the
        // code is still passed on through rc.
        tsk_mhndl h = 0;
        const std::uint8_t r = udb_rte_get(UDB_RTE_HDR, route, &h);
        if (rc != nullptr)
            *rc = r;
        if (r != UDB_OK)
            return nullptr;
        auto out = std::make_unique<udb_rte_rec>();
        std::memcpy(static_cast<void *>(out.get()), tsk_mem_lock(h), sizeof *out);
        tsk_mem_free(&h);
        return out;
    }
    static std::vector<std::uint16_t> vias(const udb_rte_rec &r) {
        // The count is capped at the size of the array, so a record with a larger count is not
        // read past its end.
        return {r.vias, r.vias + std::min<unsigned>(r.count, UDB_RTE_VIAS)};
    }
    static std::string name_of(std::uint8_t route) {
        char n[37] = {};
        EXPECT_EQ(udb_rte_get(85, route, n), UDB_OK);
        return n;
    }
    static std::string wpt_name(std::uint16_t wpt) {
        char n[26] = {};
        dbm_wpt_get(10, wpt, n);
        return n;
    }
    static utl_pos_sc wpt_pos(std::uint16_t wpt) {
        utl_pos_sc p{};
        dbm_wpt_get(11, wpt, &p);
        return p;
    }

    // The lock navigation holds while it reads the route it follows.
    static std::mutex &nav_route_lock() {
        static std::mutex m;
        return m;
    }
    static std::uint8_t &followed() {
        static std::uint8_t r = 255;
        return r;
    }
    // Swapping under the lock returns the events so far and empties the list in one step, so an
    // event noted by another thread lands either in this batch or in the next.
    static std::vector<RouteEvent> take_events() {
        std::lock_guard<std::mutex> hold(events_lock());
        std::vector<RouteEvent> e;
        e.swap(events());
        return e;
    }

    tessel::test::Device device_;

private:
    static std::mutex &events_lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<RouteEvent> &events() {
        static std::vector<RouteEvent> e;
        return e;
    }
    static void note(const RouteEvent &e) {
        std::lock_guard<std::mutex> hold(events_lock());
        events().push_back(e);
    }
    // Only the fourth hook is filled. It answers with followed(), as the hub's rte_idx does, so
    // navigation and hub agree on the route.
    static constexpr nav_stub_hooks kNav = {nullptr, nullptr, nullptr, [] { return followed(); },
                                            nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr};

    vpm_hub_callees hub_{};
    // Declared last, so it is destroyed first, while the hub callees and the device still exist.
    // The stores are left to start() because SetUp has to install the hooks before they load.
    tessel::test::EngineStart engine_{tessel::test::EngineStart::Store::Later};
};

} // namespace udb_rte_test
