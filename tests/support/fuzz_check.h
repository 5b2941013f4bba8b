// The result checks of the fuzz targets.
#pragma once

namespace tessel::test {

// A wrong answer is a finding like a crash: stop here, with the stack of the check that failed.
inline void fuzz_check(bool ok) {
    if (!ok)
        __builtin_trap();
}

} // namespace tessel::test
