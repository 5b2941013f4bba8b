// The active routes as the user waypoints see them. Until the active-route store is loaded the
// route look-ups go through the route stand-in (no route when there is none), and dropping vias
// does nothing.

#include "UDB/udb.h"
#include "UDB/udb_int.h"

#include "TSK/tsk.h"

#include <cstring>

namespace {

constexpr std::uint8_t kFirstActive = 50;
constexpr std::uint8_t kLastActive = 52;
constexpr std::uint16_t kNoVia = 1501;

} // namespace

std::uint8_t udb_rte_find_wpt(std::uint16_t wpt) {
    for (std::uint8_t r = kFirstActive; r <= kLastActive; ++r)
        if (udb_rte_find_via(wpt, r) != kNoVia)
            return r;
    return 255;
}

udb_used_set udb_arte_used_wpts() {
    udb_used_set used;
    for (std::uint8_t r = kFirstActive; r <= kLastActive; ++r) {
        tsk_mhndl h = 0;
        if (udb_rte_get(UDB_RTE_HDR, r, &h) != UDB_OK || h == 0)
            continue;
        const auto *b = static_cast<const std::uint8_t *>(tsk_mem_lock(h));
        const std::uint32_t size = tsk_mem_get_size(h);
        if (b != nullptr && size >= 2) {
            std::uint16_t n = 0;
            std::memcpy(&n, b, 2);
            for (std::uint32_t i = 0; i < n && 2 + 2 * (i + 1) <= size; ++i) {
                std::uint16_t v = 0;
                std::memcpy(&v, b + 2 + 2 * i, 2);
                if (v < UDB_WPT_MAX)
                    used.set(v);
            }
        }
        tsk_mem_free(&h);
    }
    return used;
}

void udb_arte_drop_wpt(std::uint16_t) {}

void udb_arte_drop_user_wpts(std::uint16_t) {}
