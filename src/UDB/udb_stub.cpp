// User data while its stores are not loaded: no waypoints, no routes, no tracks, and nothing
// can be added. A stand-in (the tests') may answer the waypoint calls instead.

#include "UDB/udb.h"

#include <atomic>

namespace {

std::atomic<const udb_stub_hooks *> g_hooks{nullptr};

} // namespace

void udb_stub_set(const udb_stub_hooks *hooks) {
    g_hooks = hooks;
}

std::uint8_t udb_trk_get_hdr(std::uint8_t, std::uint8_t, void *) {
    return 0;
}

std::uint8_t udb_wpt_get(std::uint8_t, std::uint16_t, void *) {
    return UDB_NO_WPT;
}

std::uint16_t udb_rte_find_via(std::uint16_t, std::uint8_t) {
    return 1501;
}

std::uint8_t udb_wpt_next_name(std::uint8_t, const char *name, std::uint16_t *order) {
    const udb_stub_hooks *h = g_hooks;
    return h && h->next_name ? h->next_name(name, order) : UDB_NOT_FOUND;
}

std::uint16_t udb_wpt_by_order(std::uint16_t order) {
    const udb_stub_hooks *h = g_hooks;
    return h && h->by_order ? h->by_order(order) : 0xFFFF;
}

std::uint8_t udb_wpt_update(std::uint8_t, std::uint16_t index, const utl_pos_sc *pos) {
    const udb_stub_hooks *h = g_hooks;
    return h && h->update ? h->update(index, pos) : UDB_NO_WPT;
}

std::uint8_t udb_wpt_add(std::uint8_t, const udb_wpt_new *wpt, std::uint16_t *index) {
    const udb_stub_hooks *h = g_hooks;
    if (h && h->add)
        return h->add(wpt, index);
    *index = 0xFFFF;
    return 0; // no store to add to
}
