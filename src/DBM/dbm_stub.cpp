// The waypoint index space while the waypoint stores are not loaded: the classes and their index
// conversions, and no waypoint to answer for.

#include "DBM/dbm.h"

namespace {

constexpr dbm_wpt_idx kFirst[] = {0x0000, 0x1000, 0x2000, 0x3000};

} // namespace

std::uint8_t dbm_wpt_class(dbm_wpt_idx idx) {
    std::uint8_t cls = 0;
    for (std::uint8_t i = 1; i < 4; ++i)
        if (kFirst[i] <= idx)
            cls = i;
    return cls;
}

void dbm_wpt_call(std::uint16_t *out, const std::uint16_t *in, std::uint8_t cls,
                  std::uint8_t mode) {
    if (mode > 1)
        return;
    const std::uint16_t v = *in;
    switch (cls) {
    case 0:
        *out = v;
        break;
    case 1: // local 255 and global 0xFFFF stand for none
        if (mode == 0)
            *out = v == 0xFFFF ? 255 : static_cast<std::uint16_t>(v - kFirst[1]);
        else
            *out = v == 255 ? 0xFFFF : static_cast<std::uint16_t>(v + kFirst[1]);
        break;
    case 2:
        if (v == 0xFFFF)
            *out = 0xFFFF;
        else
            *out = static_cast<std::uint16_t>(mode == 0 ? v - kFirst[2] : v + kFirst[2]);
        break;
    default:
        *out = 0xFFFF;
        break;
    }
}

std::uint8_t dbm_wpt_get(std::uint8_t, dbm_wpt_idx, void *) {
    return 0;
}
