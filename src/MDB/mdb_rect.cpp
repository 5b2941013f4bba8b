// Rectangles that every search shares.

#include "MDB/mdb_int.h"

#include "UTL/utl.h"

#include <algorithm>

// Builds search rectangles around a segment or a point, widened by a margin. Latitudes are summed
// in 64 bits and clamped at the poles, 2^30 being 90 degrees, while longitudes use unsigned
// arithmetic so that they wrap without signed overflow.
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
    // The cosine is in Q31, and the test keeps the quotient below 2^30, a quarter turn. With a
    // cosine of one half, stored as 2^30, a radius of 1000 gives 2000. A zero cosine fails the
    // test for any radius from 0 up, so nothing is divided by zero.
    if (radius < ((kPole - 1) * cos_lat >> 31))
        half = mth_q31_div(radius, cos_lat);
    const auto lon = static_cast<std::uint32_t>(centre->lon);
    out->east = static_cast<std::int32_t>(lon + static_cast<std::uint32_t>(half));
    out->west = static_cast<std::int32_t>(lon - static_cast<std::uint32_t>(half));
}
