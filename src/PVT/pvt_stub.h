// Until the receiver task publishes fixes, the fix getters answer "no fix". A stand-in receiver
// (the tests') may answer in their place.
#pragma once

#include <cstdint>

// Any entry may be null: that getter then answers "no fix".
struct pvt_stub_hooks {
    std::uint16_t (*fix_type)();
    bool (*velocity)(float *out);
    float (*epe)(std::uint8_t kind);
    bool (*track)(float *out);
};

// Null puts the "no fix" answers back.
void pvt_stub_set(const pvt_stub_hooks *hooks);
