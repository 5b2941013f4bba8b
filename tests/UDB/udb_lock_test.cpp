// Merging adds beside an active route that reads waypoints under its own lock: the route is
// never looked up while the waypoint store is locked, so the two locks never meet the wrong way.

#include "udb_fixture.h"

#include "DBM/dbm.h"

#include <atomic>
#include <thread>

namespace {

using namespace udb_test;

std::mutex g_route_lock; // the active route's lock
std::vector<std::uint16_t> g_vias;
std::atomic<int> g_lookups{0}, g_inside{0};

std::uint8_t scripted_get(std::uint8_t request, std::uint8_t route, void *out) {
    if (request != UDB_RTE_HDR || route != 51)
        return 0;
    ++g_lookups;
    if (g_inside > 0 || !store_free_elsewhere()) {
        ++g_inside; // looked up inside the waypoint store's lock: answer without the route lock
        return 0;
    }
    std::lock_guard<std::mutex> hold(g_route_lock);
    tsk_mhndl h = 0;
    tsk_mem_alloc(sizeof(udb_rte_rec), TSK_MEM_UNOWNED, &h);
    auto *rec = static_cast<udb_rte_rec *>(tsk_mem_lock(h));
    std::memset(static_cast<void *>(rec), 0, sizeof *rec);
    rec->count = static_cast<std::uint16_t>(g_vias.size());
    std::memcpy(rec->vias, g_vias.data(), 2u * rec->count);
    *static_cast<tsk_mhndl *>(out) = h;
    return UDB_OK;
}

std::uint16_t scripted_find(std::uint16_t wpt, std::uint8_t route) {
    if (route != 51)
        return 1501;
    ++g_lookups;
    if (g_inside > 0 || !store_free_elsewhere()) {
        ++g_inside;
        return 1501;
    }
    std::lock_guard<std::mutex> hold(g_route_lock);
    for (std::size_t i = 0; i < g_vias.size(); ++i)
        if (g_vias[i] == wpt)
            return static_cast<std::uint16_t>(i);
    return 1501;
}

constexpr udb_data_hooks kScripted = {&scripted_get, &scripted_find};

TEST_F(Store, MergingAddsBesideAnActiveRouteReadingItsWaypoints) {
    const std::uint16_t camp = add("Camp", {0x1000000, 0x1000000});
    const std::uint16_t dock = add("Dock", {0x1001000, 0x1000000});
    g_vias = {camp, dock};
    g_lookups = 0;
    g_inside = 0;
    udb_data_set(&kScripted);

    constexpr int kRounds = 60;
    std::atomic<bool> done{false};
    std::thread route([&] {
        // The active route reads its vias' places while it holds its own lock.
        while (!done) {
            std::lock_guard<std::mutex> hold(g_route_lock);
            for (const std::uint16_t v : g_vias) {
                utl_pos_sc p{};
                dbm_wpt_get(11, v, &p);
            }
        }
    });
    std::thread desktop([&] {
        for (int i = 0; i < kRounds; ++i) {
            const udb_wpt_rec w = wpt(i % 2 ? "Camp" : "Dock", {0x2000000 + i * 4096, 0x1000000});
            std::uint16_t slot = 0;
            EXPECT_EQ(udb_wpt_add(1, &w, &slot), UDB_OK) << i;
        }
    });
    desktop.join();
    done = true;
    route.join();
    EXPECT_GT(g_lookups.load(), 0);
    EXPECT_EQ(g_inside.load(), 0) << "route look-ups inside the waypoint store's lock";
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"Camp", "Camp 1", "Dock", "Dock 1"}))
        << "the route's vias kept, the others rewritten";
}

} // namespace
