/*
 * Checks event bits, timers and message queues as a task sees them. The test thread sets bits,
 * sends messages or moves the virtual clock, and the task notes what it receives. Signals put the
 * two threads in a fixed order, so that each result is complete before the test thread compares
 * it.
 */
#include "task_fixture.h"

#include "support/wait_until.h"

#include <cstring>
#include <mutex>

namespace {

// A task that waits for its events in a loop and records every result of tsk_evnt_wait with the
// tick at which it came. `before_each` runs before each wait (to arm timers and so on).
class Recorder {
public:
    // The callback is captured by value because the parameter is gone by the time the task runs.
    explicit Recorder(std::function<void(int)> before_each = {}, std::uint8_t queue_cap = 0,
                      std::uint8_t slot_size = 0)
        : m_task(
              "Recorder",
              [this, before_each] {
                  // The loop has no exit of its own; it is left when the task is stopped and
                  // tsk_evnt_wait unwinds.
                  for (int round = 0;; ++round) {
                      if (before_each)
                          before_each(round);
                      // Set before the wait, so it tells only that the task is about to wait. From
                      // the second round on it also tells that the previous result is stored.
                      ready.set();
                      const tsk_evnt_bits bits = tsk_evnt_wait();
                      std::lock_guard lock(m_mutex);
                      m_results.push_back({bits, tsk_get_tick()});
                  }
              },
              3, queue_cap, slot_size) {}

    struct Result {
        tsk_evnt_bits bits;
        std::uint32_t tick;
    };

    TCB *start() {
        TCB *tcb = m_task.start();
        ready.wait();
        return tcb;
    }
    // Returns a copy made under the lock, because the task may add a result at any moment.
    std::vector<Result> results() {
        std::lock_guard lock(m_mutex);
        return m_results;
    }

    Signal ready;

private:
    TestTask m_task;
    std::mutex m_mutex;
    std::vector<Result> m_results;
};

using Events = TaskLayer;

TEST_F(Events, BitsSetBeforeTheTaskTakesThemAreSeenOnceTogether) {
    // The bits are set while the task does not wait.
    std::vector<tsk_evnt_bits> seen;
    Signal go, done;
    TestTask checker("Checker", [&] {
        // Holds the task back until all three calls have set their bits, which merge to 0x100 |
        // 0x200 = 0x300. Peek leaves them in place, the first take clears them, and the second
        // take finds 0.
        go.wait();
        seen.push_back(tsk_evnt_peek());
        seen.push_back(tsk_evnt_take());
        seen.push_back(tsk_evnt_take());
        done.set();
        tsk_evnt_wait();
    });
    checker.start();
    tsk_evnt_set(checker.tcb, 0x100);
    tsk_evnt_set(checker.tcb, 0x200);
    tsk_evnt_set(checker.tcb, 0x100);
    go.set();
    done.wait();
    EXPECT_EQ(seen, (std::vector<tsk_evnt_bits>{0x300, 0x300, 0}));
}

TEST_F(Events, BitsWakeAWaitingTask) {
    Recorder rec;
    TCB *tcb = rec.start();
    ResetEvent(rec.ready.h); // set again by the next round
    tsk_evnt_set(tcb, 0x10);
    // The task stores its result before it sets this signal in the next round, so exactly one
    // result is there afterwards.
    rec.ready.wait();
    ASSERT_EQ(rec.results().size(), 1u);
    EXPECT_EQ(rec.results()[0].bits, 0x10u);
}

TEST_F(Events, OneShotTimerFiresOnceAfterItsDelay) {
    static tsk_timer timer;
    Recorder rec([](int round) {
        if (round == 0)
            tsk_timr_start_once(0x400, 5000, &timer);
    });
    rec.start();
    const std::uint32_t t0 = tsk_get_tick();
    // The clock may move only once the task is really in its timed wait; the ready signal comes a
    // little earlier.
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    ce::clock::advance(4999);
    EXPECT_TRUE(rec.results().empty());
    // The results are read straight after this call, so the test counts on it not returning before
    // the woken task has stored its result.
    ce::clock::advance(1);
    ASSERT_EQ(rec.results().size(), 1u);
    EXPECT_EQ(rec.results()[0].bits, 0x400u);
    EXPECT_EQ(rec.results()[0].tick - t0, 5000u);

    // Disarmed: the next wait has no time limit.
    EXPECT_EQ(ce::clock::timed_waiters(), 0);
    ce::clock::advance(100000);
    EXPECT_EQ(rec.results().size(), 1u);
}

TEST_F(Events, OneShotTimerThatHasExpiredDeliversAtOnce) {
    static tsk_timer timer;
    Signal armed, go;
    std::vector<tsk_evnt_bits> seen;
    TestTask task("Late", [&] {
        tsk_timr_start_once(0x800, 10, &timer);
        armed.set();
        go.wait(); // the delay passes meanwhile
        seen.push_back(tsk_evnt_wait());
        seen.push_back(tsk_evnt_peek());
        armed.set();
        tsk_evnt_wait();
    });
    task.start();
    armed.wait();
    // The signal is used twice; without the reset the second wait below would return on the first
    // setting.
    ResetEvent(armed.h);
    // The timer was due after 10 ms, so it is 40 ms late when the task begins to wait. The wait
    // returns its bit at once and consumes it, hence the 0 from the peek.
    ce::clock::advance(50);
    go.set();
    armed.wait();
    EXPECT_EQ(seen, (std::vector<tsk_evnt_bits>{0x800, 0}));
}

TEST_F(Events, PeriodicTimerTicksOncePerPeriodAlsoWhenDueWithTheOneShot) {
    static tsk_timer periodic, once;
    Recorder rec([](int round) {
        if (round == 0) {
            tsk_timr_start_periodic(1000, &periodic);
            tsk_timr_start_once(0x20, 1000, &once);
        }
    });
    rec.start();
    const std::uint32_t t0 = tsk_get_tick();
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    // Both are due at 1000: the wait times out on the one-shot timer, and the periodic tick
    // follows with the next wait.
    ce::clock::advance(1000);
    ASSERT_EQ(rec.results().size(), 2u);
    EXPECT_EQ(rec.results()[0].bits, 0x20u);
    EXPECT_EQ(rec.results()[1].bits, TSK_EVNT_TIMER);
    EXPECT_EQ(rec.results()[1].tick - t0, 1000u);

    // From then on the periodic timer alone, once per period.
    const std::size_t before = rec.results().size();
    // One step of 3000 must still wake the task at each due time on the way, not just once at the
    // end.
    ce::clock::advance(3000);
    const auto results = rec.results();
    ASSERT_EQ(results.size(), before + 3);
    for (std::size_t i = before; i < results.size(); ++i) {
        EXPECT_EQ(results[i].bits, TSK_EVNT_TIMER);
        // The tick at 1000 is already recorded, so the first one here (i == before) belongs to
        // 2000, followed by 3000 and 4000.
        EXPECT_EQ(results[i].tick - t0, 1000u * (i - before + 2));
    }
}

TEST_F(Events, FullQueueDropsTheNewMessage) {
    constexpr std::uint8_t kSlots = 10;
    Signal go, done;
    std::vector<std::uint32_t> received;
    tsk_evnt_bits bits_after_last = 0xFFFFFFFF;
    TestTask task(
        "Queue",
        [&] {
            // Nothing is read until all 11 messages are sent, so the 10 slots are full when the
            // last one arrives and it is dropped.
            go.wait();
            std::uint32_t msg[2];
            while (tsk_msg_receive(msg))
                received.push_back(msg[0]);
            bits_after_last = tsk_evnt_peek();
            done.set();
            tsk_evnt_wait();
        },
        3, kSlots, 8);
    task.start();
    for (std::uint32_t i = 1; i <= kSlots + 1; ++i) {
        const std::uint32_t msg[2] = {i, ~i};
        tsk_msg_send(task.tcb, msg);
    }
    go.set();
    done.wait();
    EXPECT_EQ(received, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(bits_after_last, 0u) << "receiving the last message clears bit 2";
}

TEST_F(Events, AfterOneReceiveANewMessageQueuesBehindTheOlderOnes) {
    Signal take_one, took, drain, done;
    std::vector<std::uint8_t> received;
    TestTask task(
        "Queue",
        [&] {
            std::uint8_t msg;
            take_one.wait();
            tsk_msg_receive(&msg);
            received.push_back(msg);
            took.set();
            drain.wait();
            while (tsk_msg_receive(&msg))
                received.push_back(msg);
            done.set();
            tsk_evnt_wait();
        },
        3, 3, 1);
    task.start();
    // The queue has three slots, so 4 is dropped. Taking 1 then frees one slot, which 5 fills
    // behind 2 and 3, and 6 is dropped in turn.
    for (std::uint8_t m : {1, 2, 3, 4})
        tsk_msg_send(task.tcb, &m);
    take_one.set();
    took.wait();
    for (std::uint8_t m : {5, 6})
        tsk_msg_send(task.tcb, &m);
    drain.set();
    done.wait();
    EXPECT_EQ(received, (std::vector<std::uint8_t>{1, 2, 3, 5}));
}

TEST_F(Events, LowestBit) {
    const struct {
        // Zero has no lowest bit and gives 32, one past the highest bit number. 0x0C00 has bits 10
        // and 11 set and gives 10.
        std::uint32_t value;
        int bit;
    } cases[] = {{0, 32}, {1, 0}, {0x80000000, 31}, {0x0C00, 10}};
    for (const auto &c : cases)
        EXPECT_EQ(tsk_lowest_bit(c.value), c.bit) << c.value;
}

TEST_F(Events, CallsOutsideTasksDoNothing) {
    // The test's own thread is not a task, so the wait must return at once with no bits instead of
    // blocking.
    EXPECT_EQ(tsk_evnt_wait(), 0u);
    EXPECT_EQ(tsk_evnt_take(), 0u);
    std::uint8_t buf[8];
    EXPECT_FALSE(tsk_msg_receive(buf));
}

} // namespace
