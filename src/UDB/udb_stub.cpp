// A stand-in (the tests') that answers route reads in place of the route stores.

#include "UDB/udb.h"

#include <atomic>

namespace {

std::atomic<const udb_data_hooks *> g_data{nullptr};

} // namespace

void udb_data_set(const udb_data_hooks *hooks) {
    g_data = hooks;
}

const udb_data_hooks *udb_data_get() {
    return g_data;
}
