/*
 * Checks that GetThreadTimes reports, as user time, what was charged to the calling thread on the
 * virtual clock, and that it refuses to answer for another thread.
 */
#include "ce/clock.h"
#include "ce/kernel.h"

#include <gtest/gtest.h>

namespace {

// Joins the two halves of the FILETIME into one count of 100-ns units.
std::uint64_t user_ticks() {
    FILETIME c{}, e{}, k{}, u{};
    EXPECT_TRUE(GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u));
    return (static_cast<std::uint64_t>(u.dwHighDateTime) << 32) | u.dwLowDateTime;
}

TEST(ThreadTimes, VirtualClockReportsTheChargedTimePerThread) {
    ce::clock::use_virtual();
    std::uint64_t before = user_ticks();
    ce::clock::charge_thread_time(12500);
    EXPECT_EQ(user_ticks() - before, 125000u); // 12.5 ms in 100-ns units

    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            FILETIME c{}, e{}, k{}, u{};
            GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
            return u.dwLowDateTime; // another thread has nothing charged
        },
        nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD other = 99;
    GetExitCodeThread(t, &other);
    CloseHandle(t);
    EXPECT_EQ(other, 0u);
    // Goes back to the real clock, which this test had replaced at its start.
    ce::clock::use_real();
}

TEST(ThreadTimes, OnlyTheCallingThreadCanBeAsked) {
    FILETIME c{}, e{}, k{}, u{};
    // Created suspended, so the thread still exists and has not run when it is asked about.
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr);
    EXPECT_FALSE(GetThreadTimes(t, &c, &e, &k, &u));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Without this the endless wait below would not return.
    ResumeThread(t);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

} // namespace
