// The report of programming errors found in the utilities, through the task layer's handler.

#include "UTL/utl.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

constinit std::atomic<utl_fail_fn> g_fail{nullptr};

} // namespace

void utl_set_fail_hook(utl_fail_fn fn) {
    g_fail.store(fn, std::memory_order_release);
}

void utl_fail(const char *file, int line) {
    if (utl_fail_fn fn = g_fail.load(std::memory_order_acquire))
        fn(file, line);
    // No handler, or one that returned: nothing can unwind the caller.
    std::fprintf(stderr, "Assert failed at %s : %d (no assertion handler)\n", file, line);
    std::abort();
}
