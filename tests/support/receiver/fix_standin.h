// A receiver that answers a fix set by the test, installed as the active receiver interface
// without "PVT main": for tests of the modules that read the published fix (fix type, speed,
// error estimate, course over ground) and do not care how it arrived.
#pragma once

#include "PVT/pvt.h"
#include "UTL/utl.h"

#include <cstdint>
#include <vector>

namespace tessel::test {

struct ReceiverFix {
    std::uint16_t fix_type = 0; // 0 unusable, 1 no fix, 3 2-D, 4 3-D
    bool speed_valid = false;
    float speed = 0.0f; // m/s
    float epe = 1e25f;  // half the horizontal error estimate, m (what pvt_get_epe(4) answers)
    bool track_valid = false;
    float track = 0.0f; // radians
    bool alt_valid = false;
    float alt = 0.0f; // metres
    bool pos_valid = false;
    utl_pos_rad pos{};   // radians
    pvt_sat_list sats{}; // the satellite list, in the receiver's order
};

// While it lives the fix getters answer from it; "PVT main" must not run meanwhile.
class FixStandin {
public:
    FixStandin();
    ~FixStandin();
    FixStandin(const FixStandin &) = delete;
    FixStandin &operator=(const FixStandin &) = delete;

    void set(const ReceiverFix &fix);
};

} // namespace tessel::test
