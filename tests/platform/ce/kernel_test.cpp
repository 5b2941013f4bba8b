/*
 * Exercises the kernel layer's handles, waits, threads, locks and interlocked calls with time
 * moved by hand. The usual path is to spawn threads that block, wait until the clock counts them
 * as timed waiters, signal an object or advance the clock, then join and compare results. Threads
 * report through locals captured by reference, so they must be joined before those locals go out
 * of scope. Registration has to come before the signal, or a test would find an already set object
 * instead of waking a blocked thread.
 */
#include "ce/clock.h"
#include "ce/kernel.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every test runs on the virtual clock; waits that must be seen as "blocked" use a long time-out
// so that the test can wait until they are registered.
class Kernel : public ::testing::Test {
protected:
    // The clock mode is switched by free functions, not held in the fixture, so TearDown has to
    // put the real clock back for whatever runs next in the process.
    void SetUp() override { ce::clock::use_virtual(); }
    void TearDown() override { ce::clock::use_real(); }

    // Milliseconds of virtual time. It is finite so that advance(kLong) can end a wait that
    // nothing signals.
    static constexpr DWORD kLong = 1000000;

    // Runs fn on a new platform thread, started at once.
    template <class F> HANDLE spawn(F fn) {
        // The callable goes to the heap because spawn can return before the thread runs. The
        // thread entry must be a captureless lambda to convert to a function pointer, so the
        // callable travels as the void pointer and the new thread owns it.
        auto *heap = new F(std::move(fn));
        return CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto *f = static_cast<F *>(p);
                // The result is kept across the delete and becomes the thread's exit code.
                DWORD r = (*f)();
                delete f;
                return r;
            },
            heap, 0, nullptr);
    }

    // Uses up the handle: it is closed here and must not be used afterwards. The function returns
    // void because ASSERT_EQ leaves it with a plain return.
    static void join(HANDLE t) {
        ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        CloseHandle(t);
    }
};

TEST_F(Kernel, WaitAnyReturnsIndexOfSignalledObject) {
    // The second argument selects manual reset, so the first two events reset themselves when a
    // wait takes them and the third stays set until ResetEvent.
    HANDLE ev[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                    CreateEventW(nullptr, FALSE, FALSE, nullptr),
                    CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(ev[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(ev[1]); // the lowest signalled index wins
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 1);
    // the auto-reset event was consumed, the manual one stays set
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 2);

    std::atomic<DWORD> got{0};
    // The manual event is still set from above; without this reset the spawned wait would return
    // index 2 at once and never block.
    ResetEvent(ev[2]);
    HANDLE t = spawn([&]() -> DWORD {
        got = WaitForMultipleObjects(3, ev, FALSE, kLong);
        return 0;
    });
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    SetEvent(ev[1]);
    join(t);
    EXPECT_EQ(got, WAIT_OBJECT_0 + 1);
    // The time-out shows that the woken thread's wait consumed ev[1], just as a wait that does not
    // block would.
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForMultipleObjects(3, ev, TRUE, 0), WAIT_FAILED) << "wait-all is not offered";
    for (HANDLE h : ev)
        CloseHandle(h);
}

TEST_F(Kernel, AutoResetEventReleasesOneWaiterManualReleasesAll) {
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE ev = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> woken{0};
        std::vector<HANDLE> threads;
        for (int i = 0; i < 3; ++i)
            threads.push_back(spawn([&]() -> DWORD {
                // A time-out also ends the wait but is not counted, so woken holds just the
                // threads that the event released.
                if (WaitForSingleObject(ev, kLong) == WAIT_OBJECT_0)
                    ++woken;
                return 0;
            }));
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(3, tessel::test::kHang.count()));
        SetEvent(ev);
        // The clock has stood still since the waits began, so moving it by exactly kLong reaches
        // their due time. With auto-reset, one thread took the signal and the other two end here.
        ce::clock::advance(kLong); // the rest time out
        for (HANDLE t : threads)
            join(t);
        EXPECT_EQ(woken, manual ? 3 : 1) << "manual=" << manual;
        CloseHandle(ev);
    }
}

TEST_F(Kernel, PulseWakesOnlyCurrentWaiters) {
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE ev = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> woken{0};
        std::vector<HANDLE> threads;
        for (int i = 0; i < 2; ++i)
            threads.push_back(spawn([&]() -> DWORD {
                if (WaitForSingleObject(ev, kLong) == WAIT_OBJECT_0)
                    ++woken;
                return 0;
            }));
        ASSERT_TRUE(ce::clock::wait_for_timed_waiters(2, tessel::test::kHang.count()));
        PulseEvent(ev);
        for (HANDLE t : threads) {
            // A manual pulse releases both threads, and joining them before the clock moves proves
            // that no time-out did it. With auto-reset one thread is still blocked, and it is not
            // known which, so joining here could hang; those joins wait until after the advance.
            if (manual)
                join(t);
        }
        // A waiter arriving after the pulse finds the event non-signalled.
        EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
        ce::clock::advance(kLong);
        if (!manual)
            for (HANDLE t : threads)
                join(t);
        EXPECT_EQ(woken, manual ? 2 : 1) << "manual=" << manual;
        CloseHandle(ev);
    }
}

TEST_F(Kernel, MutexIsRecursiveAndOwned) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    // Acquired twice by the test thread, so two releases are needed below and a third is refused.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    std::atomic<DWORD> other_wait{0};
    // Starts as TRUE, the opposite of the expected result, so the check cannot pass unless the
    // thread stored its own.
    std::atomic<BOOL> other_release{TRUE};
    std::atomic<DWORD> other_error{0};
    HANDLE t = spawn([&]() -> DWORD {
        other_wait = WaitForSingleObject(m, 0);
        other_release = ReleaseMutex(m);
        // The last error belongs to the calling thread, so it has to be read here and not after
        // the join.
        other_error = GetLastError();
        return 0;
    });
    join(t);
    EXPECT_EQ(other_wait, WAIT_TIMEOUT);
    EXPECT_FALSE(other_release) << "release by a non-owner fails";
    EXPECT_EQ(other_error, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m)) << "not owned any more";
    CloseHandle(m);
}

TEST_F(Kernel, MutexOfEndedThreadIsAcquiredAbandoned) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread takes the mutex and ends without releasing it.
    HANDLE t = spawn([&]() -> DWORD { return WaitForSingleObject(m, 0); });
    join(t);
    // An abandoned result still grants ownership, which is why the release that follows succeeds.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    // Leaves the mutex free, so that the owner thread below gets it with a zero time-out.
    ReleaseMutex(m);

    // A waiter blocked on the mutex gets it abandoned when the owner ends.
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE owner = spawn([&]() -> DWORD {
        WaitForSingleObject(m, 0);
        WaitForSingleObject(go, kLong);
        return 0;
    });
    // The owner reaches its timed wait on go only after taking the mutex, so one registered waiter
    // means the mutex is already held when the second thread starts.
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    std::atomic<DWORD> got{0};
    HANDLE waiter = spawn([&]() -> DWORD {
        got = WaitForSingleObject(m, kLong);
        if (got == WAIT_ABANDONED_0)
            ReleaseMutex(m);
        return 0;
    });
    // Both threads are blocked now: the owner on go, the other on the mutex.
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(2, tessel::test::kHang.count()));
    SetEvent(go);
    join(owner);
    join(waiter);
    EXPECT_EQ(got, WAIT_ABANDONED_0);
    CloseHandle(go);
    CloseHandle(m);
}

TEST_F(Kernel, ThreadsStartSuspendedAndReportExitCode) {
    // Static, so the captureless thread function can reach it. It is set to 0 separately because a
    // static keeps its value if the test is repeated in one process.
    static std::atomic<int> ran;
    ran = 0;
    DWORD id = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            ran = 1;
            return 42;
        },
        nullptr, CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // A thread handle is signalled only when the thread has ended, so a zero wait tells whether it
    // is still alive.
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ran, 0) << "a suspended thread does not run";
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    EXPECT_TRUE(SetThreadPriority(t, 6));
    EXPECT_FALSE(SetThreadPriority(t, 11)) << "outside 0-7 is refused";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(t), 6) << "and the thread keeps its level";

    // The return value is the suspend count before the call: 1 drops to 0 and the thread runs.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_FALSE(CloseHandle(t)) << "a closed handle is invalid";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Kernel, AbandonedThreadKeepsRunningUntilItEnds) {
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> saw_abandoned{false};
    HANDLE t = spawn([&]() -> DWORD {
        WaitForSingleObject(go, kLong);
        // Read after go is set, and so after TerminateThread has returned, which makes the result
        // independent of scheduling.
        saw_abandoned = ce::current_thread_abandoned();
        return 7;
    });
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(1, tessel::test::kHang.count()));
    // The call succeeds but only marks the thread as abandoned. The thread runs on, and the exit
    // code 1 given here is dropped in favour of the 7 it returns.
    EXPECT_TRUE(TerminateThread(t, 1));
    EXPECT_TRUE(ce::thread_abandoned(t));
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "it has not ended";
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(saw_abandoned);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u) << "it ended by itself";
    CloseHandle(t);
    CloseHandle(go);
}

TEST_F(Kernel, SleepersAndTimedWaitsWakeInTimeOrderWithoutRealSleeping) {
    // Three threads append to order, so each append takes this lock.
    std::mutex order_lock;
    std::vector<std::string> order;
    auto note = [&](std::string s) {
        std::lock_guard lk(order_lock);
        order.push_back(std::move(s));
    };
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Labels use time since start, so they do not depend on where the virtual clock begins.
    const DWORD start = GetTickCount();
    std::vector<HANDLE> threads;
    threads.push_back(spawn([&]() -> DWORD {
        Sleep(300);
        note("sleep300@" + std::to_string(GetTickCount() - start));
        return 0;
    }));
    threads.push_back(spawn([&]() -> DWORD {
        if (WaitForSingleObject(never, 100) == WAIT_TIMEOUT)
            note("wait100@" + std::to_string(GetTickCount() - start));
        Sleep(250); // due at 350, after the 300 sleeper
        note("sleep250@" + std::to_string(GetTickCount() - start));
        return 0;
    }));
    threads.push_back(spawn([&]() -> DWORD {
        Sleep(200);
        note("sleep200@" + std::to_string(GetTickCount() - start));
        return 0;
    }));
    ASSERT_TRUE(ce::clock::wait_for_timed_waiters(3, tessel::test::kHang.count()));
    // The earliest due time is 100, so at 99 all three threads are still blocked.
    ce::clock::advance(99);
    EXPECT_TRUE(order.empty()) << "nothing is due before 100 ms";
    // One large step must still stop at each due time: the threads have to read 100, 200, 300 and
    // 350, not 1099. The sleep due at 350 is only requested during this step, after the wait ends
    // at 100, so the clock must let the woken thread block again before moving on.
    ce::clock::advance(1000);
    for (HANDLE t : threads)
        join(t);
    EXPECT_EQ(order, (std::vector<std::string>{"wait100@100", "sleep200@200", "sleep300@300",
                                               "sleep250@350"}));
    EXPECT_EQ(GetTickCount() - start, 1099u);
    CloseHandle(never);
}

// A thread that runs when the clock is asked to move (just started, or woken by an event another
// thread set) and is held up by the host before it reaches its next wait does its work at the time
// it was let run: the clock waits for it rather than move past it.
TEST_F(Kernel, ClockWaitsForRunningThreadsBeforeItMoves) {
    for (const bool woken : {false, true}) {
        HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const DWORD start = GetTickCount();
        // A starting value that differs from the expected 0, so a thread that has not stored its
        // time yet is noticed.
        std::atomic<DWORD> ran{~0u};
        HANDLE t = spawn([&]() -> DWORD {
            if (woken)
                WaitForSingleObject(go, INFINITE);
            // A real delay that gives the clock the chance to run ahead. If it did, ran would be
            // 10 or still unset instead of 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // outside the kernel
            ran = GetTickCount() - start;
            return 0;
        });
        if (woken) {
            // This wait is INFINITE and has no due time, so the thread itself is watched instead
            // of the count of timed waiters.
            ASSERT_TRUE(ce::wait_until_thread_waits(t, tessel::test::kHang.count()));
            SetEvent(go);
        }
        ce::clock::advance(10);
        // Checked before the join on purpose: advance must not return until the thread has stored
        // its time.
        EXPECT_EQ(ran, 0u) << "woken=" << woken;
        join(t);
        CloseHandle(go);
    }
}

TEST_F(Kernel, TickCountWrapsAt32Bits) {
    // Starts 0x100 ms before the 32-bit limit. Adding 0x200 gives 0x100000100, whose low 32 bits
    // are 0x100, and the unsigned difference from before is still 0x200.
    ce::clock::use_virtual(0xFFFFFF00ull);
    const DWORD before = GetTickCount();
    ce::clock::advance(0x200);
    EXPECT_EQ(GetTickCount(), 0x100u);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount() - before), 0x200u);
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    // The performance counter must follow the full 64-bit time: 4294967552 ms is 4294967 whole
    // seconds, while the wrapped tick count of 256 ms would give 0.
    EXPECT_EQ(c.QuadPart / f.QuadPart, static_cast<LONGLONG>((0xFFFFFF00ull + 0x200) / 1000));
}

TEST_F(Kernel, SemaphoreCountsAndRefusesOverRelease) {
    // Starts at 1 with a maximum of 2. The first wait takes it to 0, the release of 2 reports that
    // 0 and fills it, and one more would make 3.
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG prev = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr)) << "above the maximum";
    CloseHandle(s);
}

TEST_F(Kernel, CriticalSectionIsRecursiveAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<BOOL> other{TRUE};
    HANDLE t = spawn([&]() -> DWORD {
        // Tried from another thread because the owner would simply enter again. The section is
        // held twice, then once, then not at all over the three attempts.
        other = TryEnterCriticalSection(&cs);
        return 0;
    });
    join(t);
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    t = spawn([&]() -> DWORD {
        other = TryEnterCriticalSection(&cs);
        return 0;
    });
    join(t);
    EXPECT_FALSE(other) << "still held once";
    LeaveCriticalSection(&cs);
    t = spawn([&]() -> DWORD {
        other = TryEnterCriticalSection(&cs);
        // The thread that entered has to leave, so that the section is free when it is deleted.
        if (other)
            LeaveCriticalSection(&cs);
        return 0;
    });
    join(t);
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

// Threads that enter at once, again while they hold it, or by trying in a loop, each hold the
// section alone, and none is left asleep on a free section.
TEST_F(Kernel, ContendedCriticalSectionAdmitsOneThreadAtATime) {
    constexpr int kRounds = 300;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    int total = 0; // changed inside the section only
    std::vector<HANDLE> threads;
    for (const bool trying : {false, false, false, true}) {
        // The flag is captured by value because the loop variable ends with each pass, while cs
        // and total live until the joins.
        threads.push_back(spawn([&cs, &total, trying]() -> DWORD {
            for (int i = 0; i < kRounds; ++i) {
                if (trying) {
                    while (!TryEnterCriticalSection(&cs))
                        Sleep(0);
                } else {
                    EnterCriticalSection(&cs);
                }
                // A nested enter by the holder, so each round needs both leaves before another
                // thread can get in.
                EnterCriticalSection(&cs);
                // A plain int, so two threads inside at once could lose an update and leave the
                // total below 4 * 300 = 1200.
                ++total;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
            return 0;
        }));
    }
    for (HANDLE t : threads)
        join(t);
    EXPECT_EQ(total, 4 * kRounds);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "free at the end";
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST_F(Kernel, ThreadLocalStorageAndLastErrorArePerThread) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    TlsSetValue(slot, &mine);
    SetLastError(ERROR_DISK_FULL);
    // Both results start with values the thread should not see, so nullptr and 0 must come from
    // the thread itself.
    std::atomic<void *> seen{&mine};
    std::atomic<DWORD> their_error{1};
    HANDLE t = spawn([&]() -> DWORD {
        seen = TlsGetValue(slot);
        their_error = GetLastError();
        TlsSetValue(slot, &theirs);
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    });
    join(t);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(their_error, 0u);
    // The other thread has written its own error and slot value by now. This also relies on spawn
    // and join leaving the last error alone when they succeed.
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_TRUE(TlsFree(slot));
}

TEST_F(Kernel, InterlockedOperationsLoseNoUpdateBetweenThreads) {
    // Four threads change shared counters at once, each way of the interlocked calls; the last
    // one builds an increment from compare-exchange and retries when another thread came first.
    constexpr int kThreads = 4, kRounds = 20000;
    LONG counter = 0, sum = 0, cas = 0;
    LPVOID slot = nullptr;
    std::atomic<int> pointer_swaps{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(spawn([&]() -> DWORD {
            for (int r = 0; r < kRounds; ++r) {
                // Two increments and one decrement add 1 per round, giving 4 * 20000 = 80000 in
                // the end.
                InterlockedIncrement(&counter);
                InterlockedIncrement(&counter);
                InterlockedDecrement(&counter);
                InterlockedExchangeAdd(&sum, 3);
                for (LONG seen = 0;;) { // any first guess; a miss answers the value
                    // With cas at 5 and seen at 0, the call changes nothing and returns 5; the
                    // next try with 5 stores 6 and returns 5, which ends the loop.
                    const LONG was = InterlockedCompareExchange(&cas, seen + 1, seen);
                    if (was == seen)
                        break;
                    seen = was;
                }
                // The slot works as a try-lock: the thread that changes null to &counter is the
                // only one that can clear it, so its exchange must return &counter. Threads that
                // find it taken skip the step, so the number of swaps varies and is only checked
                // to be above 0.
                if (InterlockedCompareExchangePointer(&slot, &counter, nullptr) == nullptr)
                    pointer_swaps += InterlockedExchangePointer(&slot, nullptr) == &counter;
            }
            return 0;
        }));
    for (HANDLE t : threads)
        join(t);
    EXPECT_EQ(counter, kThreads * kRounds);
    EXPECT_EQ(sum, 3 * kThreads * kRounds);
    EXPECT_EQ(cas, kThreads * kRounds);
    EXPECT_GT(pointer_swaps, 0);
    EXPECT_EQ(slot, nullptr) << "every taken slot was given back";
    // Returns the old 80000 and stores 7, which the failed compare-exchange below must leave in
    // place.
    EXPECT_EQ(InterlockedExchange(&counter, 7), kThreads * kRounds);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 1, 0), 7) << "no exchange when different";
    EXPECT_EQ(counter, 7);
}

} // namespace
