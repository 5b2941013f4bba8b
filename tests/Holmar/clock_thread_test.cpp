// The kept clock thread the driver's fuzz targets run their calls on: every run goes to the same
// platform thread, which each run finds with no last error; the clock moves while it waits, and
// each run reports its own virtual time.

#include "ce/kernel.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

namespace tessel::test {
namespace {

TEST(ClockThread, RunsEachCallOnOneThreadAndTimesIt) {
    Device device;
    ClockThread runner;
    DWORD first = 0;
    for (const DWORD sleep_ms : {30, 0, 120, 30}) {
        DWORD id = 0;
        const std::uint64_t took = runner.run([&] {
            id = GetCurrentThreadId();
            EXPECT_EQ(GetLastError(), 0u) << "left by the run before";
            SetLastError(87);
            if (sleep_ms)
                Sleep(sleep_ms);
        });
        // The clock goes on in steps of 10 ms until the run is seen to have returned.
        EXPECT_GE(took, sleep_ms);
        EXPECT_LE(took, sleep_ms + 20) << sleep_ms << " ms asleep";
        EXPECT_NE(id, GetCurrentThreadId());
        if (first == 0)
            first = id;
        EXPECT_EQ(id, first);
    }
}

} // namespace
} // namespace tessel::test
