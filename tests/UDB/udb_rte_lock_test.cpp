// The followed route under two threads: waypoints of it deleted on one while navigation reads the
// route under its route lock on the other, the lock the handler of a replaced via takes.

#include "udb_rte_fixture.h"

#include "support/wait_until.h"

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>

namespace udb_rte_test {
namespace {

using RouteLocks = Routes;

TEST_F(RouteLocks, DeletingViasOfTheFollowedRouteWhileNavigationReadsIt) {
    constexpr std::uint16_t kCount = 40;
    std::vector<std::uint16_t> slots(kCount);
    std::iota(slots.begin(), slots.end(), std::uint16_t{0});
    // Slot 50 holds the user waypoints themselves (as when no copies could be made).
    write_files(
        {{tf::kActiveRouteFile,
          {tf::Tag{tf::kActiveRouteTag, {tf::active_route({"", false, 50, kCount}, slots)}}}}});
    for (std::uint16_t i = 0; i < kCount; ++i)
        ASSERT_EQ(user_wpt(std::string("W").append(std::to_string(i)).c_str(), {i * 256, 0}), i);
    followed() = 50;

    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [&] {
        int reads = 0;
        while (!done || reads == 0) {
            std::lock_guard<std::mutex> hold(nav_route_lock());
            const auto r = read(50);
            EXPECT_TRUE(r != nullptr);
            ++reads;
        }
        return reads;
    });
    auto deleter = std::async(std::launch::async, [&] {
        for (std::uint16_t i = 0; i < kCount; ++i)
            udb_wpt_delete(i);
        done = true;
    });
    ASSERT_EQ(deleter.wait_for(tessel::test::kHang), std::future_status::ready)
        << "the deleting thread waits for the route lock while it holds the route store";
    ASSERT_EQ(reader.wait_for(tessel::test::kHang), std::future_status::ready);
    EXPECT_GT(reader.get(), 0);

    const auto r = read(50);
    ASSERT_EQ(r->count, kCount);
    int renames = 0;
    for (const RouteEvent &e : take_events())
        renames += e.code == 159;
    EXPECT_EQ(renames, kCount);
    for (std::uint16_t i = 0; i < kCount; ++i)
        EXPECT_EQ(dbm_wpt_class(r->vias[i]), 2) << i;
}

} // namespace
} // namespace udb_rte_test
