// User data while its stores are not loaded: no waypoints, no routes, no tracks.

#include "UDB/udb.h"

std::uint8_t udb_trk_get_hdr(std::uint8_t, std::uint8_t, void *) {
    return 0;
}

std::uint8_t udb_wpt_get(std::uint8_t, std::uint16_t, void *) {
    return UDB_NO_WPT;
}

std::uint16_t udb_rte_find_via(std::uint16_t, std::uint8_t) {
    return 1501;
}
