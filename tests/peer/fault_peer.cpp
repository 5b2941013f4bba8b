// The process that dies in the task layer's fault tests: a program of its own that opens the
// device folder, installs the fault reports as the program does and starts one task that faults.
// The fault ends the process; its report is in the device's error log.
//
//   fault_peer DEVICE_FOLDER write
//       "MPM main" writes to the data address 0x10
//   fault_peer DEVICE_FOLDER overflow
//       "NAV main" recurses until its stack runs out
//
// Exits 2 for wrong arguments and 3 when the task could not be started; it never ends by itself
// otherwise.

#include "TSK/tsk.h"
#include "TSK/tsk_int.h"

#include "ce/device.h"
#include "ce/kernel.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

volatile std::uintptr_t g_bad = 0x10;
volatile int g_depth = 1 << 30; // more than any stack holds; volatile so that the recursion stays

int deeper(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    return n < g_depth ? deeper(n + 1) + frame[0] : 0;
}

void write_fault() {
    *reinterpret_cast<volatile int *>(g_bad) = 1;
}

void overflow() {
    deeper(0);
}

struct Fault {
    const char *arg;
    const char *task;
    void (*proc)();
};

const Fault kFaults[] = {
    {"write", "MPM main", write_fault},
    {"overflow", "NAV main", overflow},
};

} // namespace

int main(int argc, char **argv) {
    const Fault *fault = nullptr;
    for (const Fault &f : kFaults)
        if (argc == 3 && std::string(argv[2]) == f.arg)
            fault = &f;
    if (!fault) {
        std::fprintf(stderr, "usage: fault_peer DIR write|overflow\n");
        return 2;
    }
    ce::device::open(argv[1]);
    tsk_ctrl_init();
    tsk_sem_init();
    tsk_fault_reports_install(true);
    static tsk_task_info info{fault->task, nullptr, nullptr, 0};
    static const tsk_task_desc desc{fault->proc, nullptr, nullptr, 0, 0, 3, 1, &info};
    if (!tsk_create(&desc)) {
        std::fprintf(stderr, "fault_peer: the task did not start\n");
        std::fflush(nullptr);
        _exit(3);
    }
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE); // the fault ends the process
    _exit(3);
}
