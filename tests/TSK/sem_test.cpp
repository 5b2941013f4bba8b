#include "task_fixture.h"

#include "support/wait_until.h"

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using Semaphores = TaskLayer;

TEST_F(Semaphores, HoldsOfATaskThatEndsAreGivenBackToTheNextWaiter) {
    static tsk_sem sem; // module records are static: they outlive the tasks
    tsk_sem_create(&sem);
    Signal held, got;
    TestTask holder("Holder", [&] {
        tsk_sem_take(&sem);
        tsk_sem_take(&sem);
        tsk_sem_take(&sem);
        held.set();
        tsk_evnt_wait();
    });
    TestTask waiter("Waiter", [&] {
        tsk_sem_take(&sem);
        got.set();
        tsk_evnt_wait();
    });
    holder.start();
    held.wait();
    waiter.start();
    EXPECT_FALSE(got.is_set());
    tsk_kill(holder.tcb);
    got.wait();
    EXPECT_EQ(tsk_sem_try(&sem), 0) << "the waiter holds it now";
}

TEST_F(Semaphores, TryIsRefusedWhileAnotherThreadHoldsAndRecursesForTheHolder) {
    static tsk_sem sem;
    tsk_sem_create(&sem);
    Signal held, tried, release;
    int tried_result = -1;
    TestTask holder("Holder", [&] {
        tsk_sem_take(&sem);
        held.set();
        release.wait();
        tried_result = tsk_sem_try(&sem);
        tried.set();
        tsk_evnt_wait();
    });
    holder.start();
    held.wait();
    EXPECT_EQ(tsk_sem_try(&sem), 0);
    EXPECT_EQ(tsk_sem_take_tmo(&sem, 0), 0);
    release.set();
    tried.wait();
    EXPECT_EQ(tried_result, 1);
    EXPECT_EQ(sem.lock->count, 2u);
    EXPECT_EQ(sem.lock->owner, holder.tcb);
}

TEST_F(Semaphores, TakeWithTimeOutGivesUpOnTheVirtualClock) {
    static tsk_sem sem;
    tsk_sem_create(&sem);
    ASSERT_EQ(tsk_sem_take(&sem), 1);
    Signal done;
    int result = -1;
    TestTask task("Patient", [&] {
        result = tsk_sem_take_tmo(&sem, 250);
        done.set();
        tsk_evnt_wait();
    });
    task.start();
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    ce::clock::advance(250);
    done.wait();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sem.lock->count, 1u) << "a time-out leaves count and owner alone";
    EXPECT_EQ(sem.lock->owner, nullptr);
    tsk_sem_give(&sem);
}

TEST_F(Semaphores, CreatingTwiceKeepsTheFirstLock) {
    static tsk_sem sem;
    tsk_sem_create(&sem);
    TSK_Mutex *first = sem.lock;
    tsk_sem_create(&sem);
    EXPECT_EQ(sem.lock, first);
    tsk_sem_delete(&sem);
    EXPECT_EQ(sem.lock, nullptr);
    tsk_sem_delete(&sem);
}

TEST_F(Semaphores, TermDeletesEveryRegisteredSemaphore) {
    static tsk_sem a, b;
    tsk_sem_create(&a);
    tsk_sem_create(&b);
    tsk_sem_term();
    EXPECT_EQ(a.lock, nullptr);
    EXPECT_EQ(b.lock, nullptr);
    tsk_sem_init(); // for the fixture's own stop
}

TEST_F(Semaphores, UnlockByAThreadThatDoesNotHoldChangesNothing) {
    TSK_Mutex m;
    Signal held, release;
    TestTask holder("Holder", [&] {
        tsk_mutex_lock(&m, INFINITE, 1);
        held.set();
        release.wait();
        tsk_mutex_unlock(&m);
        tsk_evnt_wait();
    });
    holder.start();
    held.wait();
    tsk_mutex_unlock(&m);
    EXPECT_EQ(m.count, 1u);
    EXPECT_EQ(tsk_mutex_lock(&m, 0, 1), 0);
    release.set();
    EXPECT_EQ(tsk_mutex_lock(&m, INFINITE, 1), 1);
    EXPECT_EQ(m.count, 1u);
    tsk_mutex_unlock(&m);
    EXPECT_EQ(log_text(), "");
}

// A thread that ends while it holds the lock (nothing gives it back) passes it on: to a thread
// already asleep on it, and to one that comes after that thread has ended too.
TEST_F(Semaphores, AHoldLeftByAThreadThatEndedPassesOn) {
    struct Shared {
        TSK_Mutex m;
        Signal held, release;
        std::uint32_t got_count = 0;
    } sh;
    auto leaver = [](LPVOID p) -> DWORD {
        auto *s = static_cast<Shared *>(p);
        tsk_mutex_lock(&s->m, INFINITE, 1);
        tsk_mutex_lock(&s->m, INFINITE, 1);
        s->held.set();
        s->release.wait();
        return 0;
    };
    auto waiter = [](LPVOID p) -> DWORD {
        auto *s = static_cast<Shared *>(p);
        if (tsk_mutex_lock(&s->m, INFINITE, 1) == 1)
            s->got_count = s->m.count;
        return 0; // and leaves it held in turn
    };
    HANDLE first = CreateThread(nullptr, 0, leaver, &sh, 0, nullptr);
    sh.held.wait();
    HANDLE second = CreateThread(nullptr, 0, waiter, &sh, 0, nullptr);
    while (ce::object_waiters() < 2) // the leaver on its release, the waiter on the lock
        Sleep(0);
    EXPECT_EQ(tsk_mutex_lock(&sh.m, 0, 1), 0) << "the leaver still lives";
    sh.release.set();
    ASSERT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(sh.got_count, 1u) << "the waiter's own hold, not the leaver's depth";
    EXPECT_EQ(tsk_mutex_lock(&sh.m, 0, 1), 1) << "a try after the waiter ended";
    EXPECT_EQ(sh.m.count, 1u);
    tsk_mutex_unlock(&sh.m);
    EXPECT_EQ(tsk_mutex_lock(&sh.m, 0, 1), 1) << "given back";
    tsk_mutex_unlock(&sh.m);
    WaitForSingleObject(first, INFINITE);
    CloseHandle(first);
    CloseHandle(second);
}

// Threads that take the lock in every way at once (waiting without limit, with a time-out that
// is never reached, trying in a loop) each hold it alone and are never left asleep on a free
// lock.
TEST_F(Semaphores, ContendedTakesOfEveryKindGetThroughOneAtATime) {
    constexpr int kRounds = 300;
    struct Shared {
        TSK_Mutex m;
        int total = 0; // changed under the lock only
    } sh;
    static constexpr DWORD kTimes[] = {INFINITE, INFINITE, 100000, 0};
    struct Arg {
        Shared *sh;
        DWORD ms;
    };
    std::vector<Arg> args;
    for (DWORD ms : kTimes)
        args.push_back({&sh, ms});
    std::vector<HANDLE> threads;
    for (Arg &a : args) {
        threads.push_back(CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                const Arg &a = *static_cast<Arg *>(p);
                for (int i = 0; i < kRounds; ++i) {
                    while (tsk_mutex_lock(&a.sh->m, a.ms, 1) == 0)
                        Sleep(0);
                    tsk_mutex_lock(&a.sh->m, 0, 1); // recursion
                    ++a.sh->total;
                    tsk_mutex_unlock(&a.sh->m);
                    tsk_mutex_unlock(&a.sh->m);
                }
                return 0;
            },
            &a, 0, nullptr));
    }
    for (HANDLE t : threads) {
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        CloseHandle(t);
    }
    EXPECT_EQ(sh.total, kRounds * static_cast<int>(std::size(kTimes)));
    EXPECT_EQ(tsk_mutex_lock(&sh.m, 0, 1), 1) << "free at the end";
    tsk_mutex_unlock(&sh.m);
}

// A task given up on at the stop ends whenever its peer lets it, which may be after the whole task
// layer has stopped: it may still hold a semaphore then (taken in its work, or in the clean-up
// that runs as the stop unwinds it, as the receiver task's end does), or take one only then. Each
// goes through, and the program goes on.
TEST_F(Semaphores, ATaskGivenUpOnUsesItsSemaphoresAfterTheTaskLayerStopped) {
    enum class Use { held_in_work, held_in_clean_up, taken_after_the_stop };
    const Use uses[] = {Use::held_in_work, Use::held_in_clean_up, Use::taken_after_the_stop};
    for (int run = 0; run < 3; ++run) {
        const Use use = uses[run];
        SCOPED_TRACE(run);
        static tsk_sem sem;
        static HANDLE s_peer;
        tsk_sem_create(&sem);
        Signal waiting, peer;
        s_peer = peer.h;
        std::atomic<bool> ended{false};
        // Waits for the peer outside the task layer, as a read of a slow receiver does.
        struct CleanUp {
            Use use;
            std::atomic<bool> &ended;
            ~CleanUp() {
                if (use == Use::held_in_clean_up) {
                    tsk_sem_guard g(&sem);
                    WaitForSingleObject(s_peer, INFINITE);
                } else if (use == Use::taken_after_the_stop) {
                    WaitForSingleObject(s_peer, INFINITE);
                    tsk_sem_guard g(&sem);
                }
                ended = true;
            }
        };
        TestTask task("Slow", [&] {
            CleanUp clean_up{use, ended};
            if (use == Use::held_in_work) {
                tsk_sem_guard g(&sem);
                waiting.set();
                WaitForSingleObject(peer.h, INFINITE);
                tsk_evnt_wait();
            }
            waiting.set();
            tsk_evnt_wait();
        });
        task.start();
        waiting.wait();

        std::thread stop([&] {
            tsk_kill_all();
            tsk_mem_free_all();
            tsk_sem_term();
        });
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
        ce::clock::advance(3000);
        stop.join();
        EXPECT_EQ(log_count("Forced termination of background thread Slow."), run + 1);
        task.tcb = nullptr; // its thread frees its block

        peer.set();
        wait_abandoned_ended();
        EXPECT_TRUE(ended);
        EXPECT_EQ(log_count("Assert"), 0) << log_text();

        // Started again, the layer finds the semaphore free, and its next stop deletes it.
        tsk_ctrl_init();
        tsk_sem_init();
        tsk_sem_create(&sem);
        EXPECT_EQ(tsk_sem_try(&sem), 1);
        tsk_sem_give(&sem);
        tsk_sem_term();
        EXPECT_EQ(sem.lock, nullptr);
        tsk_sem_init();
    }
}

} // namespace
