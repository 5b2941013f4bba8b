#include "ce/device.h"
#include "task_fixture.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using FaultDeathTest = TaskLayer;

volatile std::uintptr_t g_bad = 0x10;
volatile int g_depth = 1 << 30; // more than any stack holds; volatile so that the recursion stays

int deeper(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    return n < g_depth ? deeper(n + 1) + frame[0] : 0;
}

struct FaultCase {
    const char *task;
    void (*body)();
    const char *report; // the report's text up to the program address
};

const FaultCase kFaults[] = {
    {"MPM main", [] { *reinterpret_cast<volatile int *>(g_bad) = 1; },
     "]\r\nWrite access violation at data address 0x00000010.\nprogram address 0x"},
    {"NAV main", [] { deeper(0); }, "]\r\nStack overflow at program address 0x"},
};

TEST_F(FaultDeathTest, FaultInATaskIsLoggedWithItsNameAndEndsTheProcess) {
    // The dying process is a fresh run of this test (forking a process with running threads is not
    // safe). It inherits the path of this test's device folder and writes its log there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("TESSEL_FAULT_TEST_DEVICE", device->folder().c_str(), 0);
#if defined(__SANITIZE_THREAD__)
    // The report is written from inside the fault's signal handler on purpose: the process ends
    // right after it. ThreadSanitizer would stop the dying process at the first call it deems
    // unsafe.
    const char *tsan = std::getenv("TSAN_OPTIONS");
    setenv("TSAN_OPTIONS", (std::string(tsan ? tsan : "") + ":report_signal_unsafe=0").c_str(), 1);
#endif
    const std::string folder = std::getenv("TESSEL_FAULT_TEST_DEVICE");
    for (const FaultCase &c : kFaults) {
        SCOPED_TRACE(c.task);
        write_log("");
        EXPECT_DEATH(
            {
                std::filesystem::remove_all(device->folder()); // this process's own, unused
                ce::device::open(folder);
                tsk_fault_reports_install(true);
                TestTask task(c.task, c.body);
                task.start();
                Signal never;
                never.wait(); // the fault ends the process
            },
            "");
        const std::string text = log_text();
        EXPECT_NE(text.find(c.report), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(" in background thread ") + c.task + "\r\n"),
                  std::string::npos)
            << text;
    }
    unsetenv("TESSEL_FAULT_TEST_DEVICE");
}

} // namespace
