// What the label, attribute and sort-table decoders share and nobody else uses.
#pragma once

#include "MDB/mdb_int.h"

#include "FIL/fil.h"

#include <cstdint>

inline constexpr std::uint32_t MDB_NONE = 0xFFFFFFFF;

// Reads n bytes at a subfile offset that may come from the map: 1 when it cannot be a file offset
// or the read fails.
inline int mdb_read_at(fil_sub_hdl *hdl, std::uint64_t offset, void *out, unsigned n) {
    if (!hdl || offset > 0x7FFFFFFF || n > 0xFFFF)
        return 1;
    return n ? mdb_sub_read(hdl, static_cast<std::int32_t>(offset), out,
                            static_cast<std::uint16_t>(n))
             : 0;
}

// A reference shifted into a byte offset, in 64 bits (a shift of 64 or more never fits).
inline std::uint64_t mdb_shifted(std::uint32_t ref, unsigned shift) {
    return shift >= 32 ? (ref ? ~std::uint64_t{0} : 0) : std::uint64_t{ref} << shift;
}

// The width (1-3 bytes) of a number that counts up to `count`.
inline unsigned mdb_count_width(std::uint32_t count) {
    return count < 0x100 ? 1 : count < 0x10000 ? 2 : 3;
}

// A bounded reader over [pos, end) of a subfile through a small buffer on the caller's stack:
// every read past the end is refused with 1 (damaged data), a failed read gives its status.
struct mdb_bnd_rdr {
    mdb_sub_rdr rdr;
    std::uint32_t pos, end;
    std::uint8_t buf[32];

    int init(fil_sub_hdl *hdl, std::uint32_t start, std::uint32_t stop) {
        pos = start;
        end = stop;
        if (!hdl || stop > hdl->size || start > stop)
            return 1;
        return mdb_rdr_init(&rdr, hdl, start, buf, sizeof buf);
    }
    int get(void *out, unsigned n) {
        if (n > end - pos)
            return 1;
        if (int rc = mdb_rdr_read(&rdr, out, n))
            return rc;
        pos += n;
        return 0;
    }
    int u8(std::uint8_t *v) { return get(v, 1); }
    int le(unsigned width, std::uint32_t *v) {
        std::uint8_t b[4] = {};
        if (width > 4)
            return 1;
        if (int rc = get(b, width))
            return rc;
        *v = utl_le_u32(b);
        return 0;
    }
    int skip(std::uint32_t n) {
        if (n > end - pos)
            return 1;
        pos += n;
        return mdb_rdr_seek(&rdr, pos);
    }
    int seek(std::uint32_t to) {
        if (to > end)
            return 1;
        pos = to;
        return mdb_rdr_seek(&rdr, pos);
    }
    int varint(std::uint32_t *v);
};
