/*
 * Checks the handle-based memory blocks: numbering, guard bytes behind each block, resizing,
 * shrinking retries and ownership. A handle is a number; tsk_mem_lock turns it into an address,
 * and a size of 0 shows that its block is gone. Heap failures are produced by an allocator that
 * refuses large requests, and ownership is checked by killing tasks and seeing which blocks
 * survive.
 */
#include "task_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

class Memory : public TaskLayer {
protected:
    void TearDown() override {
        // The limiting allocator is global state, so it is taken out here or later tests would run
        // into its limit.
        tsk_mem_set_allocator(nullptr);
        TaskLayer::TearDown();
    }
    // Blocks above this many bytes are refused by the heap.
    static inline std::size_t s_heap_limit = 0;
    // Static so that it can be handed over as a plain function, which is why the limit is static
    // too.
    static void *limited(std::size_t n) { return n > s_heap_limit ? nullptr : std::malloc(n); }
    void limit_heap(std::size_t bytes) {
        s_heap_limit = bytes;
        tsk_mem_set_allocator(limited);
    }
};

TEST_F(Memory, NumbersGrowByOneAndAFailedAllocationUsesNone) {
    const tsk_mhndl a = tsk_mem_alloc(16, 0, nullptr);
    ASSERT_NE(a, 0u);
    limit_heap(100);
    // Starts at a value other than 0 to show that a failed allocation overwrites it.
    tsk_mhndl failed = 77;
    EXPECT_EQ(tsk_mem_alloc(1000, 0, &failed), 0u);
    EXPECT_EQ(failed, 0u);
    tsk_mhndl b = 0;
    EXPECT_EQ(tsk_mem_alloc(16, 0, &b), a + 1);
    EXPECT_EQ(b, a + 1);
}

TEST_F(Memory, OverrunFoundAtFreeLogsOneLinePerDamagedGuardByte) {
    for (std::uint32_t damaged : {0u, 1u, 4u}) {
        SCOPED_TRACE(damaged);
        write_log("");
        tsk_mhndl h = tsk_mem_alloc(10, 0, nullptr);
        auto *p = static_cast<std::uint8_t *>(tsk_mem_lock(h));
        // Writes from index 10 on, just past the 10 bytes asked for, so only guard bytes are
        // damaged.
        for (std::uint32_t i = 0; i < damaged; ++i)
            p[10 + i] = 0;
        const tsk_mhndl number = h;
        // Unlike tsk_mem_check, a free that finds damage only logs it and carries on.
        tsk_mem_free(&h);
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(tsk_mem_get_size(number), 0u) << "freed all the same";
        const std::string line =
            "\r\nUI Thread mhndl " + std::to_string(number) + " of size 10 buffer overrun!\r\n";
        EXPECT_EQ(log_count(line), static_cast<int>(damaged));
        EXPECT_EQ(log_count("\r\nERROR: Assert failed at TSK/TSK_mem.cpp : "),
                  static_cast<int>(damaged));
    }
}

TEST_F(Memory, OverrunFoundByCheckIsAFatalAssertion) {
    const tsk_mhndl h = tsk_mem_alloc(8, 0, nullptr);
    tsk_mem_check(h);
    EXPECT_EQ(log_text(), "");
    // The block has indexes 0 to 7, so 9 is its second guard byte. The log line counts from the
    // start of the block as well.
    static_cast<std::uint8_t *>(tsk_mem_lock(h))[9] = 0x55;
    EXPECT_THROW(tsk_mem_check(h), tsk_exception);
    EXPECT_EQ(log_count("\r\nBuffer " + std::to_string(h) +
                        " of size 8 owned by task UI Thread with destroy func 0x00000000 was "
                        "overrun at index 9\r\n"),
              1);
    EXPECT_EQ(log_count("ERROR: Assert failed at TSK/TSK_mem.cpp"), 1);
}

TEST_F(Memory, FreeOfNothingOnlyClearsTheNumber) {
    tsk_mhndl zero = 0;
    tsk_mem_free(&zero);
    EXPECT_EQ(zero, 0u);
    tsk_mhndl h = tsk_mem_alloc(4, 0, nullptr);
    // Keeps the number after its block is freed; freeing it again must only set it to 0.
    tsk_mhndl copy = h;
    tsk_mem_free(&h);
    tsk_mem_free(&copy);
    EXPECT_EQ(copy, 0u);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Memory, ShrinkKeepsTheBlockAndMovesTheGuardBytes) {
    tsk_mhndl h = tsk_mem_alloc(100, 0, nullptr);
    void *before = tsk_mem_lock(h);
    ASSERT_EQ(tsk_mem_realloc(h, 40), 1);
    EXPECT_EQ(tsk_mem_lock(h), before);
    EXPECT_EQ(tsk_mem_get_size(h), 40u);
    // The old guard position is now free space; the new one guards.
    static_cast<std::uint8_t *>(tsk_mem_lock(h))[40] = 0;
    tsk_mem_free(&h);
    EXPECT_EQ(log_count("buffer overrun!"), 1);

    h = tsk_mem_alloc(8, 0, nullptr);
    ASSERT_EQ(tsk_mem_realloc(h, 5000), 1);
    EXPECT_EQ(tsk_mem_get_size(h), 5000u);
    // The last byte of the grown block; writing it must not touch the guard bytes, which have
    // moved behind it.
    static_cast<std::uint8_t *>(tsk_mem_lock(h))[4999] = 1;
    tsk_mem_check(h);
    // A number with no block behind it is refused with 0.
    EXPECT_EQ(tsk_mem_realloc(12345, 10), 0);
}

TEST_F(Memory, GrowingGoesThroughTheSameHeapAndAFailureKeepsTheBlock) {
    tsk_mhndl h = tsk_mem_alloc(8, 0, nullptr);
    std::memcpy(tsk_mem_lock(h), "contents", 8);
    limit_heap(100);
    // The block must survive the refusal at its old size, since the caller still holds its number.
    // The next request, for 90 bytes, fits under the limit of 100.
    EXPECT_EQ(tsk_mem_realloc(h, 200), 0) << "refused by the heap in force";
    EXPECT_EQ(tsk_mem_get_size(h), 8u);
    ASSERT_EQ(tsk_mem_realloc(h, 90), 1);
    EXPECT_EQ(std::memcmp(tsk_mem_lock(h), "contents", 8), 0) << "the contents move with it";
    tsk_mem_check(h);
    EXPECT_EQ(log_text(), "");
}

TEST_F(Memory, ShrinkingRetryTakesTheFirstSizeThatFits) {
    limit_heap(40 * 1024 + 4);
    tsk_mhndl h = tsk_mem_alloc(64 * 1024, TSK_MEM_SHRINK, nullptr);
    ASSERT_NE(h, 0u);
    // Each retry asks for 4092 bytes less. Six steps give 40984, still above the limit of 40964;
    // the seventh gives 36892, which fits.
    EXPECT_EQ(tsk_mem_get_size(h), 64u * 1024 - 7 * 4092);

    // Without the flag nothing smaller is taken; a request too small to shrink gives up.
    EXPECT_EQ(tsk_mem_alloc(64 * 1024, 0, nullptr), 0u);
    limit_heap(10);
    EXPECT_EQ(tsk_mem_alloc(64, TSK_MEM_SHRINK, nullptr), 0u);
    // Never below a quarter of the request.
    limit_heap(64 * 1024 / 4 - 8000);
    // The heap would grant up to 8384 bytes, and further steps would get there, but the retries
    // end at a quarter of the request, 16384.
    EXPECT_EQ(tsk_mem_alloc(64 * 1024, TSK_MEM_SHRINK, nullptr), 0u);
}

TEST_F(Memory, TaskHandlesAreFreedWithTheTaskUnlessGivenAway) {
    Signal ready, gave;
    tsk_mhndl owned = 0, unowned = 0, given = 0, kept = 0;
    TestTask task("Owner", [&] {
        tsk_mem_alloc(8, 0, &owned);
        tsk_mem_alloc(8, TSK_MEM_UNOWNED, &unowned);
        tsk_mem_alloc(8, 0, &given);
        ready.set();
        tsk_evnt_wait();
    });
    TestTask other("Other", [&] {
        tsk_mem_alloc(8, 0, &kept);
        // Called inside the task with a null receiver: its blocks lose their owner and so outlive
        // it.
        tsk_mem_give_all(nullptr);
        gave.set();
        tsk_evnt_wait();
    });
    task.start();
    ready.wait();
    // Waits for the signal first, because the task itself fills in these numbers.
    tsk_mem_set_owner(given, nullptr);
    other.start();
    gave.wait();
    tsk_kill(task.tcb);
    tsk_kill(other.tcb);
    EXPECT_EQ(tsk_mem_get_size(owned), 0u);
    EXPECT_EQ(tsk_mem_get_size(unowned), 8u);
    EXPECT_EQ(tsk_mem_get_size(given), 8u);
    EXPECT_EQ(tsk_mem_get_size(kept), 8u);
}

TEST_F(Memory, HandlesSentWithAMessageBelongToTheReceiverAlsoWhenTheQueueIsFull) {
    // The receiver never reads its queue and stays until killed: a body that returned on the
    // first message would end the task before the second one is sent.
    TestTask receiver(
        "Receiver",
        [] {
            for (;;)
                tsk_evnt_wait();
        },
        3, 1, 4);
    receiver.start();
    const std::uint32_t msg = 1;
    // Allocated by the test's thread, so killing the receiver frees them only if sending has moved
    // the ownership.
    tsk_mhndl a = tsk_mem_alloc(8, 0, nullptr), b = tsk_mem_alloc(8, 0, nullptr);
    tsk_msg_send_mem(receiver.tcb, &msg, 1, &a);
    // The message is dropped, yet its handle still changes owner; otherwise the block would be
    // left over after the kill.
    tsk_msg_send_mem(receiver.tcb, &msg, 1, &b); // the queue of one slot is full
    tsk_kill(receiver.tcb);
    EXPECT_EQ(tsk_mem_get_size(a), 0u);
    EXPECT_EQ(tsk_mem_get_size(b), 0u);
}

TEST_F(Memory, DestroyCallbackRunsBeforeTheBlockIsFreed) {
    static void *seen = nullptr;
    tsk_mhndl h = tsk_mem_alloc(8, 0, nullptr);
    void *block = tsk_mem_lock(h);
    // The callback captures nothing, so it passes the address out through a static variable. It
    // receives the block's address, not its number.
    tsk_mem_set_destroy(h, [](void *p) { seen = p; });
    tsk_mem_free_all();
    EXPECT_EQ(seen, block);
    EXPECT_EQ(tsk_mem_get_size(h), 0u);
}

} // namespace
