// Name and address search: the address block of a road record.
#pragma once

#include "MDB/mdb.h"

#include <cstdint>

struct mdb_net_road_rec;

// The decoded address block of a road. The label choice needs only the link to a further road
// that carries more of the road's labels (both halves 0xFFFF when there is none).
struct mdb_addr_info {
    std::uint16_t link_lo, link_hi;
};

inline std::uint32_t mdb_addr_link(const mdb_addr_info &a) {
    return static_cast<std::uint32_t>(a.link_hi) << 16 | a.link_lo;
}

// 0, or the failure of the read. The address blocks are decoded with the address search; until
// then only the roads that a test installed in the road readers have one, every other road 1.
int mdb_net_addr_info(mdb_map_ctx *ctx, const mdb_net_road_rec *road, mdb_addr_info *out);

// A house number as text in its number form (kind in bits 0-4, sub-code in bits 5-7): at most
// size - 1 characters, always terminated.
void mdb_addr_num_fmt(char *out, unsigned size, std::int32_t number, std::uint8_t form);
