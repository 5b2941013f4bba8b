/*
 * Checks the debug timers, which add up processor time and wall time under a label. The tests
 * create the timers on the heap, charge time by hand on the virtual clock, stop or delete the
 * timers and read the totals back by label. The totals outlive the timer objects, so they can
 * still be read after the delete.
 */
#include "TSK/tsk_dbg_timer.h"
#include "UTL/utl.h"

#include "ce/clock.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

namespace {

utl_dbg_timer_stats stats(const char *label) {
    utl_dbg_timer_stats s{};
    utl_dbg_timer_get_stats(label, &s);
    return s;
}

// Processor time is charged to the test's thread on the virtual clock.
class DebugTimer : public ::testing::Test {
protected:
    tessel::test::Device device_;
};

TEST_F(DebugTimer, StopRoundsUserTimeToMilliseconds) {
    auto *t = new UTL_DebugTimer("round", nullptr, true);
    ce::clock::charge_thread_time(12500);
    ce::clock::advance(40);
    // Charges are in microseconds: 12500 is 12.5 ms and rounds up to 13, while 12400 below rounds
    // down to 12. The stored total keeps the unrounded sum.
    EXPECT_EQ(t->Stop(), 13u);
    t->Start();
    ce::clock::charge_thread_time(12400);
    EXPECT_EQ(t->Stop(), 12u);
    delete t;
    utl_dbg_timer_stats s = stats("round");
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.user_time, 249000u); // 24.9 ms in 100-ns units
    EXPECT_EQ(s.wall_ticks, 40000u); // 40 ms of the microsecond counter
}

TEST_F(DebugTimer, StoppingAStoppedTimerChangesNothing) {
    UTL_DebugTimer *t = new UTL_DebugTimer("twice", nullptr, true);
    ce::clock::charge_thread_time(3000);
    EXPECT_EQ(t->Stop(), 3u);
    ce::clock::charge_thread_time(3000);
    EXPECT_EQ(t->Stop(), 0u);
    delete t; // a stopped timer is not stopped again
    EXPECT_EQ(stats("twice").count, 1u);
    EXPECT_EQ(stats("twice").user_time, 30000u);
}

TEST_F(DebugTimer, AChildRunsOnlyInsideItsParent) {
    // No "parent" timer runs yet, so this child never starts, although it is asked to.
    auto *orphan = new UTL_DebugTimer("child", "parent", true);
    ce::clock::charge_thread_time(5000);
    EXPECT_EQ(orphan->Stop(), 0u);
    delete orphan;
    utl_dbg_timer_stats none{};
    EXPECT_FALSE(utl_dbg_timer_get_stats("child", &none)); // never ran

    auto *parent = new UTL_DebugTimer("parent", nullptr, true);
    auto *child = new UTL_DebugTimer("child", "parent", true);
    ce::clock::charge_thread_time(5000);
    EXPECT_EQ(child->Stop(), 5u);
    // The same 5 ms count for both timers; the child's share is not taken off the parent.
    EXPECT_EQ(parent->Stop(), 5u);
    delete child;
    delete parent;
    EXPECT_EQ(stats("child").count, 1u);
}

TEST_F(DebugTimer, FreeAllDeletesTheTimersLeft) {
    new UTL_DebugTimer("left", nullptr, true);
    // Created without being started, so its count stays 0.
    new UTL_DebugTimer("left too", nullptr, false);
    utl_dbg_timer_free_all(nullptr); // deletes both; the running one is stopped first
    EXPECT_EQ(stats("left").count, 1u);
    EXPECT_EQ(stats("left too").count, 0u);
    utl_dbg_timer_free_all(nullptr); // nothing left
}

} // namespace
