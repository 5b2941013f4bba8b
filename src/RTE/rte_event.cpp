// Small services of the search state: the direction table and the longitude scale of a
// calculation, positions at a bearing and distance, and the report of search events.

#include "RTE/rte_state.h"

#include "UTL/utl.h"

#include <cstring>

namespace {

constexpr std::int32_t kSemicirclesPerMetre = 107;

std::int32_t wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

void fill_ref(const mdb_rte_state *s, mdb_rte_node_key key, mdb_rte_node_ref *r) {
    const unsigned bits = s->prm && s->prm->node_bits < 32 ? s->prm->node_bits : 24;
    const std::uint32_t slot = key >> bits;
    const std::uint32_t offset = key & ((1u << bits) - 1);
    // A key naming no slot of the calculation reports map key 0.
    r->key = 0;
    if (s->slots && slot < static_cast<std::uint32_t>(s->slot_count > 0 ? s->slot_count : 0) &&
        s->slots[slot])
        r->key = s->slots[slot]->key;
    r->obj = 0xFFFF;
    r->obj_hi = 0xFF;
    r->node_lo = static_cast<std::uint16_t>(offset);
    r->node_hi = static_cast<std::uint8_t>(offset >> 16);
}

} // namespace

void mdb_rte_trig_init(mdb_rte_state *s) {
    // Entry k holds the cosine and sine of bearing 64 - 4k: the sine and cosine of bearing 4k.
    for (int k = 0; k <= 16; ++k) {
        const auto a = static_cast<mth_binary_angle>(static_cast<std::uint32_t>(64 - 4 * k) << 24);
        s->dirs[k][0] = mth_sc_cos(a);
        s->dirs[k][1] = mth_sc_sin(a);
    }
}

void mdb_rte_mid_lat(mdb_rte_state *s, std::int32_t lat1, std::int32_t lat2) {
    std::int32_t c = mth_sc_cos(lat1 / 2 + lat2 / 2);
    if (c <= 0)
        c = 1;
    s->cos_mid = c;
    // Kept in 64 bits: beyond 60 degrees of latitude the reciprocal passes 2^32.
    s->cos_inv = (std::uint64_t{1} << 62) / static_cast<std::uint64_t>(c);
}

void mdb_rte_pos_at(const mdb_rte_state *s, const utl_pos_sc *from, std::uint8_t bearing,
                    std::uint32_t metres, utl_pos_sc *out) {
    unsigned b = bearing;
    bool neg_lat = false, neg_lon = false;
    if (b > 192) {
        b = 256 - b;
        neg_lon = true;
    } else if (b > 128) {
        b -= 128;
        neg_lat = neg_lon = true;
    } else if (b > 64) {
        b = 128 - b;
        neg_lat = true;
    }
    const std::int32_t east = s->dirs[b >> 2][0], north = s->dirs[b >> 2][1];
    // Distances up to 2^31 m; products in 64 bits, so that only the final step wraps.
    const auto d = static_cast<std::int32_t>(metres > 0x7FFFFFFFu ? 0x7FFFFFFFu : metres);
    std::int64_t lat_step = std::int64_t{mth_q31_mul(d, north)} * kSemicirclesPerMetre;
    const std::int64_t e = std::int64_t{mth_q31_mul(d, east)} * kSemicirclesPerMetre;
    const auto half = static_cast<__int128>(s->cos_inv / 2);
    std::int64_t lon_step = static_cast<std::int64_t>((e * half) >> 31) * 2;
    if (neg_lat)
        lat_step = -lat_step;
    if (neg_lon)
        lon_step = -lon_step;
    out->lat = wrap32(std::int64_t{from->lat} + lat_step);
    out->lon = wrap32(std::int64_t{from->lon} + lon_step);
}

int mdb_rte_cb_node(const mdb_rte_state *s, std::uint8_t kind, mdb_rte_node_key node,
                    const mdb_rte_node_key *second) {
    if (s == nullptr || s->progress == nullptr || s->prm == nullptr || s->prm->progress_only)
        return 0;
    mdb_rte_node_ref a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    fill_ref(s, node, &a);
    if (second) {
        fill_ref(s, *second, &b);
    } else {
        b.obj = 0xFFFF;
        b.obj_hi = 0xFF;
        b.node_lo = 0xFFFF;
        b.node_hi = 0xFF;
    }
    return s->progress(kind, &a, &b, s->percent, s->progress_arg) ? 0 : 1;
}
