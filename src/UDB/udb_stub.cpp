// Routes and tracks while their stores are not loaded: no routes and no tracks. A stand-in (the
// tests') may answer instead.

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

std::uint8_t udb_trk_get_hdr(std::uint8_t item, std::uint8_t track, void *out) {
    const udb_data_hooks *h = g_data;
    return h && h->trk_get_hdr ? h->trk_get_hdr(item, track, out) : 0;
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
