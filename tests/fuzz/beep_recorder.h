// The beeps of a fuzz target (a question's or a warning's) recorded on an output of the target's
// own, so that the target can let the recording go after each run: a run that ends holding more
// memory than it began with makes the fuzzer scan the whole heap for leaks after it.
#pragma once

#include "ce/wave.h"
#include "host/audio.h"

#include <cstdint>
#include <memory>

namespace fuzzbeep {

// The recording of the beeps, installed at the first call.
inline host::RecordAudio &beeps() {
    static host::RecordAudio *recorder = [] {
        auto r = std::make_unique<host::RecordAudio>([] { return std::uint64_t{0}; });
        host::RecordAudio *kept = r.get();
        ce::wave::use_beep_backend(std::move(r));
        return kept;
    }();
    return *recorder;
}

} // namespace fuzzbeep
