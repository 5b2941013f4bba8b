/*
 * Answers the recording question from one atomic flag, cleared before the hooks go in, so that a
 * new object starts out not recording.
 */
#include "support/standin/track_log.h"

#include "TRK/trk_stub.h"

#include <atomic>

namespace tessel::test::standin {

namespace {

std::atomic<bool> g_recording{false};

const trk_stub_hooks kHooks = {[]() -> std::uint8_t { return g_recording ? 1 : 0; }};

} // namespace

TrackLog::TrackLog() {
    g_recording = false;
    trk_stub_set(&kHooks);
}

TrackLog::~TrackLog() {
    trk_stub_set(nullptr);
}

void TrackLog::set_recording(bool on) {
    g_recording = on;
}

} // namespace tessel::test::standin
