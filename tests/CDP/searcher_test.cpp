/*
 * Checks that tsk_sem_create_take returns the semaphore it was given and takes it only when the
 * low byte of its second argument is nonzero. Whether it is held is tried from a second thread.
 */
#include "CDP/CDP_Searcher.h"
#include "ce/kernel.h"

#include <gtest/gtest.h>

namespace {

class SemCreateTake : public ::testing::Test {
protected:
    void SetUp() override {
        tsk_ctrl_init();
        tsk_sem_init();
    }
    void TearDown() override {
        tsk_kill_all();
        tsk_sem_term();
    }

    // Whether another thread can take the semaphore right now (it gives it back at once).
    static bool free_elsewhere(tsk_sem *sem) {
        struct Arg {
            tsk_sem *sem;
            // Stays -1 if the thread never ran, which then does not count as free.
            int got;
        } arg{sem, -1};
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto *a = static_cast<Arg *>(p);
                a->got = tsk_sem_try(a->sem);
                if (a->got)
                    tsk_sem_give(a->sem);
                return 0;
            },
            &arg, 0, nullptr);
        // arg lives on this stack, so the thread must end before the function returns.
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        return arg.got == 1;
    }
};

TEST_F(SemCreateTake, TakesOnlyWhenTheLowByteAsks) {
    tsk_sem untaken{}, taken{}, high_only{};
    EXPECT_EQ(tsk_sem_create_take(&untaken, 0), &untaken);
    ASSERT_NE(untaken.lock, nullptr);
    EXPECT_TRUE(free_elsewhere(&untaken));

    EXPECT_EQ(tsk_sem_create_take(&taken, 1), &taken);
    EXPECT_FALSE(free_elsewhere(&taken));
    tsk_sem_give(&taken);
    EXPECT_TRUE(free_elsewhere(&taken));

    // 0x100 is nonzero but its low byte is 0: testing the whole number would take the semaphore.
    tsk_sem_create_take(&high_only, 0x100);
    EXPECT_TRUE(free_elsewhere(&high_only));
    for (tsk_sem *s : {&untaken, &taken, &high_only})
        tsk_sem_delete(s);
}

} // namespace
