// A scripted receiver behind the fix getters of the receiver link (fix type, speed, error
// estimate, course over ground) while it lives.
#pragma once

#include <cstdint>

namespace tessel::test::standin {

struct ReceiverFix {
    std::uint16_t fix_type = 0; // 0 unusable, 1 no fix, 2 and above a position
    bool speed_valid = false;
    float speed = 0.0f; // m/s
    float epe = 1e25f;  // half the horizontal error estimate, m (kind 4)
    bool track_valid = false;
    float track = 0.0f; // radians
};

class Receiver {
public:
    Receiver();
    ~Receiver();
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;

    void set(const ReceiverFix &fix);
};

} // namespace tessel::test::standin
