#include "task_fixture.h"

#include "support/wait_until.h"

#include <atomic>
#include <thread>

namespace {

using Ctrl = TaskLayer;

// Sets a flag when the scope it lives in is left, also by unwinding.
struct Unwound {
    std::atomic<bool> &flag;
    ~Unwound() { flag = true; }
};

struct WaitCase {
    const char *what;
    void (*wait)(tsk_sem *held_sem, TSK_Mutex *held_mutex);
};

const WaitCase kWaits[] = {
    {"event wait", [](tsk_sem *, TSK_Mutex *) { tsk_evnt_wait(); }},
    {"event wait with an armed timer",
     [](tsk_sem *, TSK_Mutex *) {
         static tsk_timer timer;
         tsk_timr_start_once(0x40, 100000, &timer);
         tsk_evnt_wait();
     }},
    {"semaphore take", [](tsk_sem *sem, TSK_Mutex *) { tsk_sem_take(sem); }},
    {"semaphore take with time-out",
     [](tsk_sem *sem, TSK_Mutex *) { tsk_sem_take_tmo(sem, 100000); }},
    {"mutex lock", [](tsk_sem *, TSK_Mutex *m) { tsk_mutex_lock(m, INFINITE, 1); }},
    {"termination checks",
     [](tsk_sem *, TSK_Mutex *) {
         for (;;) {
             tsk_check_terminate();
             std::this_thread::yield();
         }
     }},
};

TEST_F(Ctrl, StopEndsATaskInEveryKindOfWaitByUnwinding) {
    for (const WaitCase &c : kWaits) {
        SCOPED_TRACE(c.what);
        // The semaphore and the mutex are held by this (user-interface) thread throughout.
        tsk_sem sem{};
        tsk_sem_create(&sem);
        ASSERT_EQ(tsk_sem_take(&sem), 1);
        TSK_Mutex mutex;
        ASSERT_EQ(tsk_mutex_lock(&mutex, INFINITE, 1), 1);

        Signal reached;
        std::atomic<bool> unwound{false}, went_on{false};
        TestTask task("Waiter", [&] {
            Unwound guard{unwound};
            reached.set();
            c.wait(&sem, &mutex);
            went_on = true;
        });
        task.start();
        reached.wait();
        tsk_kill(task.tcb);

        EXPECT_TRUE(unwound);
        EXPECT_FALSE(went_on) << "no task code runs after the wait";
        EXPECT_FALSE(tsk_is_task(task.tcb));
        EXPECT_EQ(tsk_sem_try(&sem), 1) << "the holder keeps its semaphore";
        tsk_sem_give(&sem);
        tsk_sem_give(&sem);
        tsk_mutex_unlock(&mutex);
        tsk_sem_delete(&sem);
    }
    EXPECT_EQ(log_text(), "") << "a stop request is not reported";
}

Signal *g_freed = nullptr;

TEST_F(Ctrl, TaskThatNeverWaitsIsGivenUpOnAfter3000msAndCleansUpWhenItUnwinds) {
    Signal blocked, release, freed;
    g_freed = &freed;
    tsk_mhndl handle = 0;
    std::atomic<bool> went_on{false};
    TestTask task("Stuck", [&] {
        tsk_mem_alloc(64, 0, &handle);
        tsk_mem_set_destroy(handle, [](void *) { g_freed->set(); });
        blocked.set();
        WaitForSingleObject(release.h, INFINITE); // not a wait of the task layer
        tsk_evnt_wait();
        went_on = true;
    });
    task.start();
    blocked.wait();

    std::thread killer([&] { tsk_kill(task.tcb); });
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    ce::clock::advance(2999);
    EXPECT_EQ(log_count("Forced termination"), 0);
    ce::clock::advance(1);
    killer.join();

    EXPECT_EQ(log_count("\r\nForced termination of background thread Stuck.\r\n"), 1);
    EXPECT_FALSE(tsk_is_task(task.tcb));
    EXPECT_EQ(tsk_mem_get_size(handle), 64u) << "nothing is freed while the thread still runs";

    release.set();
    freed.wait();
    wait_abandoned_ended();
    EXPECT_EQ(tsk_mem_get_size(handle), 0u) << "freed by the task's own clean-up";
    EXPECT_FALSE(went_on) << "its next task-layer wait unwinds at once";
}

TEST_F(Ctrl, KillingAReturnedTaskFreesItsTcbAndAgainDoesNothing) {
    Signal done;
    TestTask task("Quick", [&] { done.set(); });
    task.start();
    done.wait();
    EXPECT_TRUE(tsk_is_task(task.tcb)) << "a returned task stays registered until killed";
    tsk_kill(task.tcb);
    EXPECT_FALSE(tsk_is_task(task.tcb));
    // The freed block is not touched again (the address checker would see it).
    tsk_kill(task.tcb);
    tsk_evnt_set(task.tcb, 0x10);
    const std::uint8_t msg[4] = {};
    tsk_msg_send(task.tcb, msg);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Ctrl, TrackedCriticalSectionsHeldAtTheEndAreLeftWithALogLine) {
    CRITICAL_SECTION a, b, untracked;
    InitializeCriticalSection(&a);
    InitializeCriticalSection(&b);
    InitializeCriticalSection(&untracked);
    TestTask task("Holder", [&] {
        tsk_crit_enter(&a, 1);
        tsk_crit_enter(&b, 1);
        tsk_crit_enter(&untracked, 0);
        tsk_crit_enter(&b, 1); // entered twice, left once
        tsk_crit_leave(&b, 1);
    });
    task.start();
    tsk_kill(task.tcb);

    EXPECT_EQ(log_count("\r\nFreeing 2 critical sections locked on Holder thread termination.\r\n"),
              1);
    EXPECT_TRUE(TryEnterCriticalSection(&a));
    EXPECT_TRUE(TryEnterCriticalSection(&b));
    EXPECT_FALSE(TryEnterCriticalSection(&untracked)) << "untracked sections stay held";
    LeaveCriticalSection(&a);
    LeaveCriticalSection(&b);
    DeleteCriticalSection(&a);
    DeleteCriticalSection(&b);
    DeleteCriticalSection(&untracked);
}

TEST_F(Ctrl, NamesAndPriorities) {
    Signal started;
    TestTask task(
        "NAV_bkgd",
        [&] {
            started.set();
            tsk_evnt_wait();
        },
        11);
    task.start();
    started.wait();

    int foreign = 0;
    EXPECT_STREQ(tsk_get_name(nullptr), "UI Thread");
    EXPECT_STREQ(tsk_get_name(reinterpret_cast<TCB *>(&foreign)), "UI Thread");
    EXPECT_STREQ(tsk_get_name(task.tcb), "NAV_bkgd");
    EXPECT_EQ(tsk_get_priority(reinterpret_cast<TCB *>(&foreign)), 5);

    // A level outside the platform's range is recorded as given.
    EXPECT_EQ(tsk_get_priority(task.tcb), 11);
    const std::uint8_t previous = tsk_set_priority(task.tcb, 2);
    EXPECT_EQ(previous, 11);
    EXPECT_EQ(tsk_get_priority(task.tcb), 2);
    tsk_set_priority(task.tcb, previous);
    EXPECT_EQ(tsk_get_priority(task.tcb), 11);

    // The user-interface thread's own priority.
    const std::uint8_t ui = tsk_set_priority(nullptr, 1);
    EXPECT_EQ(tsk_get_priority(nullptr), 1);
    tsk_set_priority(nullptr, ui);
    EXPECT_EQ(tsk_get_priority(nullptr), ui);
}

TEST_F(Ctrl, EveryThreadKnowsWhetherItIsATaskAcrossTheTasksComingAndGoing) {
    EXPECT_EQ(tsk_get_current(), nullptr); // this thread asks before any task exists
    TCB *seen[2] = {};
    TCB *other_thread = reinterpret_cast<TCB *>(1);
    Signal asked;
    TestTask task("Asker", [&] {
        seen[0] = tsk_get_current();
        tsk_evnt_wait();
        seen[1] = tsk_get_current();
        asked.set();
        tsk_evnt_wait();
    });
    task.start();
    std::thread([&] { other_thread = tsk_get_current(); }).join();
    tsk_evnt_set(task.tcb, 0x10);
    asked.wait();
    tsk_kill(task.tcb);
    EXPECT_EQ(seen[0], task.tcb);
    EXPECT_EQ(seen[1], task.tcb);
    EXPECT_EQ(other_thread, nullptr);
    EXPECT_EQ(tsk_get_current(), nullptr);

    TCB *next_seen = nullptr;
    TestTask next("Next", [&] { next_seen = tsk_get_current(); });
    next.start();
    tsk_kill(next.tcb);
    EXPECT_EQ(next_seen, next.tcb);
}

TEST_F(Ctrl, OnlyTheFirstOfTwoStoppersFreesTheTaskAndNotTheNextOneMadeInItsPlace) {
    // The first stopper makes a new task as soon as its stop returns, as the map manager's restart
    // does; the heap tends to hand the new block the old one's address. The second stopper, still
    // in its own stop of the old task, must leave the new one alone.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Signal blocked, release;
        TestTask old_task("Old", [&] {
            blocked.set();
            WaitForSingleObject(release.h, INFINITE); // not a wait of the task layer
            tsk_evnt_wait();
        });
        TestTask new_task("New", [] { tsk_evnt_wait(); });
        old_task.start();
        blocked.wait();

        std::thread first([&] {
            tsk_kill(old_task.tcb);
            new_task.start();
        });
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        std::thread second([&] { tsk_kill(old_task.tcb); });
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(2, tessel::test::kHang.count()))
            << "both wait for the thread to end";
        release.set();
        first.join();
        second.join();

        EXPECT_TRUE(tsk_is_task(new_task.tcb));
        EXPECT_STREQ(tsk_get_name(new_task.tcb), "New");
        tsk_kill(new_task.tcb);
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(Ctrl, ReleasesAfterTheStopRequestDoNotRaiseItTheNextWaitDoes) {
    // Scoped guards give back what a task holds when their scope ends normally, also after the
    // task's stop was requested: a stop raised there would leave a destructor and end the process.
    tsk_sem sem{};
    tsk_sem_create(&sem);
    TSK_Mutex mutex;
    Signal held, release;
    std::atomic<bool> released{false}, went_on{false};
    TestTask other("Other", [] { tsk_evnt_wait(); });
    other.start();
    TestTask task("Holder", [&] {
        {
            tsk_sem_guard hold_sem(&sem);
            tsk_mutex_guard hold_mutex(&mutex);
            tsk_mhndl h = tsk_mem_alloc(16, 0, nullptr);
            held.set();
            WaitForSingleObject(release.h, INFINITE); // not a wait of the task layer
            tsk_mem_free(&h);
            tsk_evnt_set(other.tcb, 0x10);
            tsk_set_priority(nullptr, tsk_get_priority(nullptr));
        }
        released = true;
        tsk_evnt_wait();
        went_on = true;
    });
    task.start();
    held.wait();

    std::thread killer([&] { tsk_kill(task.tcb); });
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    release.set();
    killer.join();

    EXPECT_TRUE(released);
    EXPECT_FALSE(went_on);
    EXPECT_EQ(tsk_sem_try(&sem), 1) << "given back";
    tsk_sem_give(&sem);
    EXPECT_EQ(tsk_mutex_lock(&mutex, 0, 1), 1) << "unlocked";
    tsk_mutex_unlock(&mutex);
    EXPECT_EQ(log_text(), "");
    tsk_sem_delete(&sem);
}

TEST_F(Ctrl, TasksAreCreatedAndStoppedFromSeveralThreadsAtOnce) {
    auto churn = [] {
        for (int i = 0; i < 100; ++i) {
            TestTask task("Churn", [] {});
            task.start();
            tsk_kill(task.tcb);
        }
    };
    std::thread a(churn), b(churn), c(churn);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(log_text(), "");
}

} // namespace

namespace {

// A stop without waiting: the caller goes on at once, even while the task does not reach a
// task-layer wait; the task unwinds at its next one and frees its block itself, and nothing is
// forced.
TEST_F(Ctrl, StopWithoutWaitingLetsTheTaskUnwindAndFreeItself) {
    for (const bool returned : {false, true}) {
        SCOPED_TRACE(returned ? "returned" : "running");
        Signal reached, release;
        std::atomic<bool> unwound{false}, went_on{false};
        TestTask task("Detached", [&] {
            Unwound guard{unwound};
            reached.set();
            if (returned)
                return;
            WaitForSingleObject(release.h, INFINITE); // not a wait of the task layer
            tsk_evnt_wait();
            went_on = true;
        });
        task.start();
        reached.wait();
        tsk_stop_detach(task.tcb);
        EXPECT_FALSE(tsk_is_task(task.tcb));
        task.tcb = nullptr; // the thread frees the block
        release.set();
        wait_abandoned_ended();
        EXPECT_TRUE(unwound);
        EXPECT_FALSE(went_on);
    }
    EXPECT_EQ(log_count("Forced termination"), 0);
}

} // namespace
