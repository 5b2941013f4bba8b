// The kernel object behind a process handle, shared by process starts and process queries.
#pragma once

#include "kernel_internal.h"

namespace ce::detail {

// A process of the device: one this process started (signalled when it ends, with its exit code)
// or one opened by its id (never signalled here).
struct ProcessObj : Waitable {
    DWORD pid = 0;
    bool ended = false;
    DWORD exit_code = STILL_ACTIVE;
    bool ready(const ThreadRec *) const override { return ended; }
    bool acquire(ThreadRec *) override { return false; }
};

} // namespace ce::detail
