// Routes while their stores are not loaded: no routes. A stand-in (the tests') may answer instead.

#include "UDB/udb.h"

#include <atomic>

namespace {

std::atomic<const udb_data_hooks *> g_data{nullptr};

} // namespace

void udb_data_set(const udb_data_hooks *hooks) {
    g_data = hooks;
}

std::uint16_t udb_rte_find_via(std::uint16_t wpt, std::uint8_t route) {
    const udb_data_hooks *h = g_data;
    return h && h->rte_find_via ? h->rte_find_via(wpt, route) : 1501;
}

std::uint8_t udb_rte_get(std::uint8_t request, std::uint8_t route, void *out) {
    const udb_data_hooks *h = g_data;
    return h && h->rte_get ? h->rte_get(request, route, out) : 0;
}
