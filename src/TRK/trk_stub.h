// Until the track-log task runs, nothing is recorded. A stand-in (the tests') may answer instead.
#pragma once

#include <cstdint>

struct trk_stub_hooks {
    std::uint8_t (*is_recording)();
};

// Null: nothing is recorded.
void trk_stub_set(const trk_stub_hooks *hooks);
