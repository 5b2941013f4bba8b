// The track log while its task does not run: not recording, unless a stand-in answers.

#include "TRK/trk_stub.h"
#include "TRK/trk.h"

#include <atomic>

namespace {

std::atomic<const trk_stub_hooks *> g_hooks{nullptr};

} // namespace

void trk_stub_set(const trk_stub_hooks *hooks) {
    g_hooks = hooks;
}

std::uint8_t trk_is_recording() {
    const trk_stub_hooks *h = g_hooks;
    return h && h->is_recording ? h->is_recording() : 0;
}

// Until the track log runs there is no task to wake, no stop to mark and nothing to save.

TCB *trk_get_task() {
    return nullptr;
}

void trk_set_full_stop() {}

void trk_event() {}
