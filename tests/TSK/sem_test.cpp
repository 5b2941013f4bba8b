#include "task_fixture.h"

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
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1));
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

} // namespace
