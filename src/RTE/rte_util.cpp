// Small readers of the route search engine that the map decoders share.

#include "RTE/rte.h"

#include "MDB/mdb.h"

// The lowest set bit among the first three gives the length in bytes; with all three clear it is
// 4.
unsigned mdb_varint_len(std::uint8_t first) {
    return (first & 1) ? 1 : (first & 2) ? 2 : (first & 4) ? 3 : 4;
}

// Joins the bytes lowest first and shifts the length bits out. Bytes 06 01 give 0x0106 = 262, and
// 262 >> 2 = 65. Four bytes carry only three length bits, hence the separate shift.
std::uint32_t mdb_varint_value(const std::uint8_t *b, unsigned n) {
    std::uint32_t raw = 0;
    for (unsigned i = 0; i < n; ++i)
        raw |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return n == 4 ? raw >> 3 : raw >> n;
}

// `pos` and `value` change only when every byte was read.
int mdb_varint_read(fil_sub_hdl *hdl, std::uint32_t *pos, std::uint32_t *value) {
    std::uint8_t b[4];
    if (int rc = mdb_sub_read_at(hdl, *pos, b, 1); rc != 0)
        return rc;
    const unsigned n = mdb_varint_len(b[0]);
    // The rest is read from the current position, where the first read ended.
    if (n > 1)
        if (int rc = mdb_sub_read(hdl, MDB_POS_CUR, b + 1, static_cast<std::uint16_t>(n - 1));
            rc != 0)
            return rc;
    *value = mdb_varint_value(b, n);
    *pos += n;
    return 0;
}

int mdb_varint_read_buf(mdb_sub_rdr *rdr, std::uint32_t *value) {
    std::uint8_t b[4];
    if (int rc = mdb_rdr_read(rdr, b, 1); rc != 0)
        return rc;
    const unsigned n = mdb_varint_len(b[0]);
    if (n > 1)
        if (int rc = mdb_rdr_read(rdr, b + 1, n - 1); rc != 0)
            return rc;
    *value = mdb_varint_value(b, n);
    return 0;
}
