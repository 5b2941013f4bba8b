/*
 * Answers the receiver link's getters from one scripted fix, copied under a lock so that a value
 * and its valid flag belong together. The constructor sets the default fix before installing the
 * hooks; the destructor removes them.
 */
#include "support/standin/receiver.h"

#include "PVT/pvt_stub.h"

#include <mutex>

namespace tessel::test::standin {

namespace {

std::mutex g_lock;
ReceiverFix g_fix;

ReceiverFix current() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_fix;
}

const pvt_stub_hooks kHooks = {
    [] { return current().fix_type; },
    [](float *out) {
        const ReceiverFix f = current();
        *out = f.speed;
        // The output is written even when the answer is false.
        return f.speed_valid;
    },
    [](std::uint8_t kind) { return kind == 4 ? current().epe : 0.0f; },
    [](float *out) {
        const ReceiverFix f = current();
        *out = f.track;
        return f.track_valid;
    },
};

} // namespace

Receiver::Receiver() {
    set({});
    pvt_stub_set(&kHooks);
}

Receiver::~Receiver() {
    pvt_stub_set(nullptr);
}

void Receiver::set(const ReceiverFix &fix) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_fix = fix;
}

} // namespace tessel::test::standin
