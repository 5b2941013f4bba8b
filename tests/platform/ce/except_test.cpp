#include "ce/except.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace {

// Prints what the filter was given; the death tests match it in the dying process's output.
LONG print_filter(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *rec = info->ExceptionRecord;
    std::fprintf(stderr, "filter: code %08X params %u write %u data %llX at %s\n",
                 static_cast<unsigned>(rec->ExceptionCode),
                 static_cast<unsigned>(rec->NumberParameters),
                 static_cast<unsigned>(rec->ExceptionInformation[0]),
                 static_cast<unsigned long long>(rec->ExceptionInformation[1]),
                 rec->ExceptionAddress ? "an address" : "nowhere");
    return EXCEPTION_EXECUTE_HANDLER;
}

void write_to(std::uintptr_t address) {
    *reinterpret_cast<volatile int *>(address) = 1;
}
int read_from(std::uintptr_t address) {
    return *reinterpret_cast<volatile int *>(address);
}

volatile std::uintptr_t g_bad = 0x10;

TEST(ExceptDeathTest, FaultsReachTheFilterAndThenEndTheProcess) {
    // A fresh process for each death: forking one with running threads is not safe.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SetUnhandledExceptionFilter(print_filter);
            write_to(g_bad);
        },
        "filter: code C0000005 params 2 write 1 data 10 at an address");
    EXPECT_DEATH(
        {
            SetUnhandledExceptionFilter(print_filter);
            read_from(g_bad);
        },
        "filter: code C0000005 params 2 write 0 data 10 at an address");
    EXPECT_DEATH(
        {
            SetUnhandledExceptionFilter(print_filter);
            __builtin_trap();
        },
        "filter: code C000001D params 0");
}

} // namespace
