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
