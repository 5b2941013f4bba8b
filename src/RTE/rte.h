// Route search engine: the helpers that the map decoders share with it.
#pragma once

#include <cstdint>

struct fil_sub_hdl;
struct mdb_sub_rdr;

// The length (1 to 4) of a length-coded unsigned integer from its first byte, and the value of
// its n bytes at b.
unsigned mdb_varint_len(std::uint8_t first);
std::uint32_t mdb_varint_value(const std::uint8_t *b, unsigned n);
// A length-coded unsigned integer at *pos (1 to 4 bytes, the low bits of the first byte say how
// many); the position is advanced past it. The subfile read status, 0 ok.
int mdb_varint_read(fil_sub_hdl *hdl, std::uint32_t *pos, std::uint32_t *value);
int mdb_varint_read_buf(mdb_sub_rdr *rdr, std::uint32_t *value);

// ---------------------------------------------------------------------------------------------
// Bearings along a road between route points

struct udb_rte_rec;
struct mdb_map_ctx;
// A request for the leg that ends at route point `index` (1 to count - 1): the look-ahead
// distance in semicircles, the route, and a work buffer with room for 259 points.
struct mdb_rte_bear_req {
    std::uint16_t index;
    std::uint32_t look;
    const udb_rte_rec *route;
    void *obj;
};
// The course at which the road leaves point index - 1 and arrives at point index, each measured
// over the look-ahead distance, and the leg's length: 0, or 1 when the request cannot be served.
int mdb_rte_pt_ahead(mdb_map_ctx *ctx, mdb_rte_bear_req *req, std::uint32_t *depart,
                     std::uint32_t *arrive, std::uint32_t *len);
