#include "task_fixture.h"

#include <atomic>
#include <thread>

namespace {

using StartStop = DeviceFolder;

// Runs tsk_term and moves the virtual clock while the watchdog sleeps and tsk_term waits for it to
// end, so that the watchdog wakes and sees its stop request.
void term_with_clock() {
    std::atomic<bool> done{false};
    std::thread term([&] {
        tsk_term();
        done = true;
    });
    while (!done) {
        if (ce::clock::timed_waiters() >= 2)
            ce::clock::advance(500);
        std::this_thread::yield();
    }
    term.join();
}

std::vector<std::string> task_names() {
    static std::vector<std::string> names;
    names.clear();
    tsk_for_each([](TCB *tcb) { names.push_back(tsk_get_name(tcb)); });
    return names;
}

TEST_F(StartStop, InitStartsTheWatchdogAndTermStopsEverything) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        tsk_init();
        EXPECT_EQ(task_names(), std::vector<std::string>{"TSK_debug"});
        ce::clock::advance(2000); // the watchdog keeps sleeping and checking

        static tsk_sem sem;
        tsk_sem_create(&sem);
        const tsk_mhndl unowned = tsk_mem_alloc(32, TSK_MEM_UNOWNED, nullptr);
        TestTask worker("Worker", [] {
            for (;;)
                tsk_evnt_wait();
        });
        worker.start();
        EXPECT_EQ(task_names().size(), 2u);

        term_with_clock();
        EXPECT_FALSE(tsk_is_task(worker.tcb));
        EXPECT_EQ(tsk_mem_get_size(unowned), 0u);
        EXPECT_EQ(sem.lock, nullptr);
        EXPECT_TRUE(task_names().empty());
    }
    EXPECT_EQ(log_text(), "");
}

} // namespace
