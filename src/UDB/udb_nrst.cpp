// The user waypoints nearest to a position: a box test on the semicircle coordinates first, then
// the flat-earth distance of the waypoints inside the box, keeping the 15 nearest.

#include "UDB/udb.h"
#include "UDB/udb_int.h"

#include "TSK/tsk.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr unsigned kMax = 15;
constexpr float kRadiusCap = 370397.8072449811f;
constexpr std::uint32_t kRadiusCapSc = 39696713;
constexpr float kScPerMetre = 107.17319f;
constexpr float kMetrePerSc = 0.009330692f;

std::uint32_t abs_diff(std::int32_t a, std::int32_t b) {
    const std::uint32_t d = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
    return static_cast<std::int32_t>(d) < 0 ? 0u - d : d;
}

} // namespace

void udb_nrst_wpts_smbl(const utl_pos_sc *pos, float radius_m, std::uint16_t index_list[16],
                        udb_nrst_dist *distance_list, udb_nrst_dist *bearing_list,
                        std::uint16_t symbol) {
    struct Entry {
        std::uint64_t sq;
        std::uint32_t dist;
        float metres;
        std::uint16_t slot;
        utl_pos_sc pos;
    };
    Entry list[kMax];
    unsigned count = 0;
    mth_q31 scale = 0, half_sine = 0;
    utl_sc_lat_scale(pos->lat, &scale, &half_sine);
    if (!std::isfinite(radius_m) || radius_m < 0.0f) {
        err_log("Nearest waypoints: radius %g m is no distance, nothing listed\r\n",
                static_cast<double>(radius_m));
    } else {
        const std::uint32_t radius =
            radius_m >= kRadiusCap ? kRadiusCapSc
                                   : static_cast<std::uint32_t>(radius_m * kScPerMetre + 0.5f);
        // A square beyond (radius + 1)^2 has a rounded root beyond the radius.
        const std::uint64_t radius_sq_max =
            (static_cast<std::uint64_t>(radius) + 1) * (static_cast<std::uint64_t>(radius) + 1);
        std::int32_t lat_ext = 0, lon_ext = 0;
        utl_sc_radius_extent(radius, &scale, &lat_ext, &lon_ext);
        udb_wpt_place all[UDB_WPT_MAX];
        const std::uint32_t held = udb_wpt_snapshot(all);
        for (std::uint32_t i = 0; i < held; ++i) {
            const udb_wpt_place &w = all[i];
            if (abs_diff(w.pos.lon, pos->lon) > static_cast<std::uint32_t>(lon_ext) ||
                abs_diff(w.pos.lat, pos->lat) > static_cast<std::uint32_t>(lat_ext))
                continue;
            if (symbol != UDB_ANY_SYMBOL && w.symbol != symbol)
                continue;
            // The root is taken only for a waypoint that may enter the list: its square decides
            // against the farthest entry first (a square not below that entry's cannot have a
            // smaller root).
            const std::uint64_t sq = utl_sc_dist_sq(pos, &w.pos, &scale, &half_sine);
            if (sq > radius_sq_max || (count == kMax && sq >= list[kMax - 1].sq))
                continue;
            const std::uint32_t d =
                mth_isqrt64(static_cast<std::uint32_t>(sq), static_cast<std::uint32_t>(sq >> 32));
            if (d > radius || (count == kMax && d >= list[kMax - 1].dist))
                continue;
            // Behind every entry not farther, so that equal distances keep the name order.
            unsigned at = count < kMax ? count : kMax - 1;
            while (at > 0 && list[at - 1].dist > d) {
                if (at < kMax)
                    list[at] = list[at - 1];
                --at;
            }
            list[at] = {sq, d, 0.0f, w.slot, w.pos};
            if (count < kMax)
                ++count;
        }
    }
    for (unsigned i = 0; i < count; ++i)
        list[i].metres = static_cast<float>(list[i].dist) * kMetrePerSc;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (unsigned i = 1; i < count; ++i)
            if (list[i].metres < list[i - 1].metres) {
                std::swap(list[i], list[i - 1]);
                swapped = true;
            }
    }
    index_list[0] = static_cast<std::uint16_t>(count);
    for (unsigned i = 0; i < kMax; ++i)
        index_list[1 + i] = i < count ? list[i].slot : 0xFFFF;
    if (distance_list) {
        distance_list->count = static_cast<std::uint16_t>(count);
        for (unsigned i = 0; i < kMax; ++i)
            distance_list->value[i] = i < count ? list[i].metres : 1e25f;
    }
    if (bearing_list) {
        bearing_list->count = static_cast<std::uint16_t>(count);
        for (unsigned i = 0; i < kMax; ++i)
            bearing_list->value[i] =
                i < count ? utl_sc_bearing(pos, &list[i].pos, &scale, &half_sine) : 1e25f;
    }
}

void udb_nrst_wpts(const utl_pos_sc *pos, float radius_m, std::uint16_t index_list[16],
                   udb_nrst_dist *distance_list, udb_nrst_dist *bearing_list) {
    udb_nrst_wpts_smbl(pos, radius_m, index_list, distance_list, bearing_list, UDB_ANY_SYMBOL);
}
