// The fix getters while no receiver task publishes fixes: no fix, no speed, no course and no error
// estimate, unless a stand-in answers.

#include "PVT/pvt_stub.h"
#include "PVT/pvt.h"

#include "UTL/utl.h"

#include <atomic>

namespace {

std::atomic<const pvt_stub_hooks *> g_hooks{nullptr};

} // namespace

void pvt_stub_set(const pvt_stub_hooks *hooks) {
    g_hooks = hooks;
}

bool pvt_get_track(float *out) {
    const pvt_stub_hooks *h = g_hooks;
    if (h && h->track)
        return h->track(out);
    *out = 0.0f;
    return false;
}

bool pvt_get_velocity(float *out) {
    const pvt_stub_hooks *h = g_hooks;
    if (h && h->velocity)
        return h->velocity(out);
    *out = 0.0f;
    return false;
}

std::uint16_t pvt_get_fix_type() {
    const pvt_stub_hooks *h = g_hooks;
    return h && h->fix_type ? h->fix_type() : 0;
}

float pvt_get_epe(std::uint8_t kind) {
    const pvt_stub_hooks *h = g_hooks;
    return h && h->epe ? h->epe(kind) : UTL_MISSING_FLOAT;
}
