// The other process of the cross-process tests of the kernel layer: a program of its own that
// opens the device folder and reports what it met, for a test that holds a port or a file.
//
//   ce_peer port DEVICE_FOLDER
//       opens COM5:; exits 0 when it is refused as in use (ERROR_ACCESS_DENIED), else 1
//   ce_peer share DEVICE_FOLDER OUT_FD IN_FD
//       tries a write open of \Morvex\shared.bin, then a read open that denies writing; writes
//       both errors (0 for an open that worked) as two DWORDs to OUT_FD, holds its opens until a
//       byte comes on IN_FD, exits 0 when both transfers worked
//   ce_peer fault write|read|trap
//       installs an unhandled-exception filter that prints what it was given to the standard
//       output, then writes to or reads from the data address 0x10, or runs an invalid
//       instruction; the fault ends the process (exits 2 only when it did not)

#include "ce/device.h"
#include "ce/except.h"
#include "ce/files.h"
#include "ce/kernel.h"
#include "ce/serial.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

int port(const char *folder) {
    ce::device::open(folder);
    ce::serial::load_ports();
    HANDLE h =
        CreateFileW(u"COM5:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return error == ERROR_ACCESS_DENIED ? 0 : 1;
}

int share(const char *folder, int to_parent, int to_child) {
    ce::device::open(folder);
    const char16_t *path = u"\\Morvex\\shared.bin";
    DWORD report[2];
    HANDLE w = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    report[0] = w == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    HANDLE r = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    report[1] = r == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    char go = 0;
    const bool ok =
        ::write(to_parent, report, sizeof report) == sizeof report && ::read(to_child, &go, 1) == 1;
    return ok ? 0 : 1;
}

// Prints what the filter was given, for the test to match in this process's output.
LONG print_filter(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *rec = info->ExceptionRecord;
    std::printf("filter: code %08X params %u write %u data %llX at %s\n",
                static_cast<unsigned>(rec->ExceptionCode),
                static_cast<unsigned>(rec->NumberParameters),
                static_cast<unsigned>(rec->ExceptionInformation[0]),
                static_cast<unsigned long long>(rec->ExceptionInformation[1]),
                rec->ExceptionAddress ? "an address" : "nowhere");
    std::fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

volatile std::uintptr_t g_bad = 0x10;
volatile int g_read = 0;

int fault(const std::string &kind) {
    SetUnhandledExceptionFilter(print_filter);
    if (kind == "write")
        *reinterpret_cast<volatile int *>(g_bad) = 1;
    else if (kind == "read")
        g_read = *reinterpret_cast<volatile int *>(g_bad);
    else if (kind == "trap")
        __builtin_trap();
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    int status = 2;
    if (what == "port" && argc == 3)
        status = port(argv[2]);
    else if (what == "share" && argc == 5)
        status = share(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    else if (what == "fault" && argc == 3)
        status = fault(argv[2]);
    else
        std::fprintf(stderr, "usage: ce_peer port DIR | ce_peer share DIR OUT_FD IN_FD | "
                             "ce_peer fault write|read|trap\n");
    // The device's threads are not ended: the process ends here.
    std::fflush(nullptr);
    _exit(status);
}
