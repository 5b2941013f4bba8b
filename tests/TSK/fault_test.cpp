#include "task_fixture.h"

#include <cstdint>

namespace {

using FaultDeathTest = TaskLayer;

volatile std::uintptr_t g_bad = 0x10;

TEST_F(FaultDeathTest, FaultInATaskIsLoggedAndEndsTheProcess) {
    EXPECT_DEATH(
        {
            tsk_fault_reports_install(true);
            TestTask task("MPM main", [] { *reinterpret_cast<volatile int *>(g_bad) = 1; });
            task.start();
            Signal never;
            never.wait(); // the fault ends the process
        },
        "");
    const std::string text = log_text();
    EXPECT_NE(
        text.find("]\r\nWrite access violation at data address 0x00000010.\nprogram address 0x"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" in background thread MPM main\r\n"), std::string::npos) << text;
}

} // namespace
