// Rectangles that every search shares.

#include "MDB/mdb_int.h"

#include "UTL/utl.h"

#include <algorithm>

namespace {

std::uint32_t span(const mdb_rect &r) {
    return static_cast<std::uint32_t>(r.east) - static_cast<std::uint32_t>(r.west);
}

} // namespace

void mdb_obj_bbox_ovl(const mdb_rect *a, const mdb_rect *b, std::uint8_t *out) {
    *out = 0;
    if (a->south > b->north || b->south > a->north)
        return;
    // Longitudes as distances eastward from the wider rectangle's west edge, so that spans
    // across the date line compare like any other.
    const mdb_rect &wide = span(*a) >= span(*b) ? *a : *b;
    const mdb_rect &narrow = &wide == a ? *b : *a;
    const std::uint32_t w = static_cast<std::uint32_t>(wide.west);
    const std::uint32_t reach = span(wide);
    const std::uint32_t west = static_cast<std::uint32_t>(narrow.west) - w;
    const std::uint32_t east = static_cast<std::uint32_t>(narrow.east) - w;
    *out = west <= reach || east <= reach ? 1 : 0;
}

void mdb_seg_bbox(const utl_pos_sc *a, const utl_pos_sc *b, std::uint32_t width, mdb_rect *out) {
    constexpr std::int64_t kPole = std::int64_t{1} << 30;
    const std::int64_t wd = width;
    out->north =
        static_cast<std::int32_t>(std::min<std::int64_t>(std::max(a->lat, b->lat) + wd, kPole));
    out->south =
        static_cast<std::int32_t>(std::max<std::int64_t>(std::min(a->lat, b->lat) - wd, -kPole));
    // Longitudes wrap around the date line.
    out->east =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(a->lon, b->lon)) + width);
    out->west =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(std::min(a->lon, b->lon)) - width);
}

void mdb_pt_bbox(const utl_pos_sc *centre, std::int32_t radius, std::int32_t cos_lat,
                 mdb_rect *out) {
    constexpr std::int64_t kPole = std::int64_t{1} << 30;
    out->north = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{centre->lat} + radius, kPole));
    out->south = static_cast<std::int32_t>(
        std::max<std::int64_t>(std::int64_t{centre->lat} - radius, -kPole));
    // Longitudes shrink with the cosine; near the poles the radius itself is used.
    std::int32_t half = radius;
    if (radius < ((kPole - 1) * cos_lat >> 31))
        half = mth_q31_div(radius, cos_lat);
    const auto lon = static_cast<std::uint32_t>(centre->lon);
    out->east = static_cast<std::int32_t>(lon + static_cast<std::uint32_t>(half));
    out->west = static_cast<std::int32_t>(lon - static_cast<std::uint32_t>(half));
}
