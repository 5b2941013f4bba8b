// User data while its stores are not loaded: no waypoints, no routes, no tracks, and nothing
// can be added. A stand-in (the tests') may answer the waypoint calls instead.

#include "UDB/udb.h"

#include <atomic>

namespace {

std::atomic<const udb_stub_hooks *> g_hooks{nullptr};
std::atomic<const udb_data_hooks *> g_data{nullptr};

} // namespace

void udb_stub_set(const udb_stub_hooks *hooks) {
    g_hooks = hooks;
}

void udb_data_set(const udb_data_hooks *hooks) {
    g_data = hooks;
}

std::uint8_t udb_trk_get_hdr(std::uint8_t item, std::uint8_t track, void *out) {
    const udb_data_hooks *h = g_data;
    return h && h->trk_get_hdr ? h->trk_get_hdr(item, track, out) : 0;
}

std::uint8_t udb_wpt_get(std::uint8_t request, std::uint16_t number, void *out) {
    const udb_data_hooks *h = g_data;
    return h && h->wpt_get ? h->wpt_get(request, number, out) : UDB_NO_WPT;
}

std::uint16_t udb_rte_find_via(std::uint16_t wpt, std::uint8_t route) {
    const udb_data_hooks *h = g_data;
    return h && h->rte_find_via ? h->rte_find_via(wpt, route) : 1501;
}

std::uint16_t udb_wpt_count() {
    const udb_data_hooks *h = g_data;
    return h && h->wpt_count ? h->wpt_count() : 0;
}

std::uint8_t udb_rte_get(std::uint8_t request, std::uint8_t route, void *out) {
    const udb_data_hooks *h = g_data;
    return h && h->rte_get ? h->rte_get(request, route, out) : 0;
}

std::uint8_t udb_strk_count() {
    const udb_data_hooks *h = g_data;
    return h && h->strk_count ? h->strk_count() : 0;
}

std::uint8_t udb_strk_by_order(std::uint8_t n) {
    const udb_data_hooks *h = g_data;
    return h && h->strk_by_order ? h->strk_by_order(n) : 0xFF;
}

std::uint8_t udb_trk_read_pnts(std::uint8_t track, std::uint16_t *cursor, std::uint16_t max,
                               udb_trk_pnt *out, std::uint16_t *count) {
    const udb_data_hooks *h = g_data;
    *count = 0;
    return h && h->trk_read_pnts ? h->trk_read_pnts(track, cursor, max, out, count) : 0;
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
