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
// distance in semicircles (halved where the road piece is shorter than twice it), the route, and
// a work buffer (the operation keeps its points in a buffer of its own).
struct mdb_rte_bear_req {
    std::uint16_t index;
    std::uint32_t look;
    const udb_rte_rec *route;
    void *obj;
};
// The course at which the road leaves point index - 1 and arrives at point index, each measured
// over the look-ahead distance, and the leg's length in semicircles; off the roads (or with no
// context) the straight line between the points. 0, or 1 when the request cannot be served: fewer
// than two points, an index out of range, no course asked for, a point without a position.
int mdb_rte_pt_ahead(mdb_map_ctx *ctx, mdb_rte_bear_req *req, std::uint32_t *depart,
                     std::uint32_t *arrive, std::uint32_t *len);
