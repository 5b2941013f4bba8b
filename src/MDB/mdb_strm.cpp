// Coordinate streams of polylines and polygons: after the first point, the deltas of every further
// point, with widths and sign modes chosen per object, read least significant bit first.

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include "FIL/fil.h"

namespace {

constexpr std::uint8_t kBaseWidth[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 23};
constexpr std::uint32_t kSector = 512;

// How one coordinate's deltas are stored.
struct width_desc {
    std::uint8_t width;
    bool same_sign;
    bool negative;
};

// Keeps at least n bits in the accumulator when the stream still has them; false at its end.
bool fill(mdb_strm_state *st, unsigned n) {
    while (st->acc_bits < n) {
        if (st->bytes_left == 0)
            return false;
        if (st->run_left == 0) {
            st->run_left = st->src.next(st->src.arg, &st->run);
            if (st->run_left == 0 || !st->run) {
                st->run_left = 0;
                st->bytes_left = 0; // unreadable: the stream ends here
                return false;
            }
        }
        st->acc |= std::uint64_t(*st->run++) << st->acc_bits;
        st->acc_bits = static_cast<std::uint8_t>(st->acc_bits + 8);
        --st->run_left;
        --st->bytes_left;
    }
    return true;
}

// Reads n bits (at most 32); false when fewer remain.
bool strm_read_bits(mdb_strm_state *st, unsigned n, std::uint32_t *v) {
    if (!fill(st, n))
        return false;
    *v = n == 0 ? 0 : static_cast<std::uint32_t>(st->acc & ((std::uint64_t(1) << n) - 1));
    st->acc >>= n;
    st->acc_bits = static_cast<std::uint8_t>(st->acc_bits - n);
    return true;
}

bool read_desc(mdb_strm_state *st, unsigned index, width_desc *d) {
    std::uint32_t same = 0, neg = 0;
    if (!strm_read_bits(st, 1, &same))
        return false;
    d->same_sign = same != 0;
    d->negative = false;
    d->width = kBaseWidth[index & 15];
    if (d->same_sign) {
        if (!strm_read_bits(st, 1, &neg))
            return false;
        d->negative = neg != 0;
    } else {
        ++d->width;
    }
    return true;
}

// One delta in stream units; false at the end of the stream.
bool read_delta(mdb_strm_state *st, const width_desc &d, std::int32_t *delta) {
    std::uint32_t u = 0;
    if (!strm_read_bits(st, d.width, &u))
        return false;
    if (d.same_sign) {
        *delta = d.negative ? -static_cast<std::int32_t>(u) : static_cast<std::int32_t>(u);
        return true;
    }
    // Two's complement of `width` bits; its most negative value escapes to a larger magnitude.
    const std::uint32_t sign = std::uint32_t(1) << (d.width - 1);
    const std::uint32_t step = sign - 1;
    std::uint32_t total = 0;
    for (;;) {
        const std::int64_t v =
            static_cast<std::int64_t>(u ^ sign) - static_cast<std::int64_t>(sign);
        if (u != sign) {
            const std::int64_t r = v < 0 ? v - total : v + total;
            *delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(r));
            return true;
        }
        total += step;
        if (!strm_read_bits(st, d.width, &u))
            return false;
    }
}

std::int32_t scale(std::int32_t delta, unsigned shift) {
    if (shift >= 32)
        return 0; // no level has 0 bits; a caller's mistake must not shift out of range
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(delta) << shift);
}

std::uint32_t sub_next(void *arg, const std::uint8_t **ptr) {
    auto *s = static_cast<mdb_sub_src *>(arg);
    if (!s->hdl)
        return 0;
    if (s->started) {
        if (s->next_ofs > static_cast<std::uint32_t>(INT32_MAX))
            return 0;
        s->hdl->position = static_cast<std::int32_t>(s->next_ofs);
    }
    s->started = true;
    if (s->hdl->position < 0)
        return 0;
    const std::uint32_t n = mdb_sctr_ptr(s->hdl, ptr);
    s->next_ofs = static_cast<std::uint32_t>(s->hdl->position) + n;
    return n;
}

} // namespace

std::uint32_t mdb_sctr_ptr(fil_sub_hdl *hdl, const std::uint8_t **ptr) {
    *ptr = nullptr;
    if (!hdl || !(hdl->flags & FIL_HDL_OPEN) || hdl->position < 0)
        return 0;
    const std::uint32_t pos = static_cast<std::uint32_t>(hdl->position);
    if (pos >= hdl->size)
        return 0;
    const std::uint32_t sector = pos / kSector;
    if ((hdl->sector != sector || !hdl->data) &&
        (fil_sub_sctr_load(hdl, sector) != FIL_OK || !hdl->data))
        return 0;
    // The handle keeps its sector until it loads another one, so the bytes stay where they are
    // while the caller reads them.
    const std::uint32_t off = pos % kSector;
    std::uint32_t run = kSector - off;
    if (run > hdl->size - pos)
        run = hdl->size - pos;
    *ptr = hdl->data + off;
    return run;
}

mdb_strm_src mdb_sub_src_make(mdb_sub_src *src, fil_sub_hdl *hdl) {
    src->hdl = hdl;
    src->next_ofs = 0;
    src->started = false;
    return mdb_strm_src{sub_next, src};
}

unsigned mdb_rgn_stream_dcd(mdb_strm_state *st, utl_pos_sc *out, unsigned max) {
    st->run = nullptr;
    st->run_left = 0;
    st->bytes_left = st->length;
    st->acc = 0;
    st->acc_bits = 0;

    utl_pos_sc cur = st->first;
    std::int32_t north = cur.lat, south = cur.lat;
    std::int32_t rel_east = 0, rel_west = 0, rel_lon = 0;

    std::uint32_t widths = 0;
    if (!strm_read_bits(st, 8, &widths))
        return 0;
    width_desc lon_d{}, lat_d{};
    // A stream too short for its sign descriptions holds only the first point.
    bool more = read_desc(st, widths & 15, &lon_d) && read_desc(st, widths >> 4, &lat_d);

    unsigned extra_width = 0;
    bool extra_optional = false;
    if (more && (st->mode & MDB_STRM_EXT)) {
        std::uint32_t has = 0, hdr = 0;
        more = strm_read_bits(st, 1, &has);
        if (more && has) {
            more = strm_read_bits(st, 4, &hdr);
            extra_optional = hdr & 1;
            extra_width = (hdr >> 1) + 1;
        }
    } else if (st->mode & MDB_STRM_EXTRA1) {
        extra_width = 1;
    }
    const bool keep = (st->mode & MDB_STRM_KEEP) != 0;

    // Reads one extra value: 0 when its presence bit says there is none.
    auto read_extra = [&](std::uint32_t *v) {
        *v = 0;
        if (extra_optional) {
            std::uint32_t present = 0;
            if (!strm_read_bits(st, 1, &present))
                return false;
            if (!present)
                return true;
        }
        return strm_read_bits(st, extra_width, v);
    };

    if (more && extra_width) {
        std::uint32_t x = 0;
        more = read_extra(&x);
        if (more && keep)
            cur.lat = mdb_wrap_add(cur.lat, static_cast<std::int32_t>(x));
    }

    const unsigned shift = 32u - (st->level_bits > 32 ? 32u : st->level_bits);
    unsigned count = 0;
    for (;;) {
        if (out) {
            // Only a point beyond the caller's room makes the decode fail.
            if (count >= max)
                return 0;
            out[count] = cur;
        }
        ++count;
        if (!more)
            break;
        std::int32_t dlon = 0, dlat = 0;
        if (!read_delta(st, lon_d, &dlon) || !read_delta(st, lat_d, &dlat))
            break;
        std::uint32_t x = 0;
        if (extra_width && !read_extra(&x))
            break;
        dlon = scale(dlon, shift);
        cur.lon = mdb_wrap_add(cur.lon, dlon);
        rel_lon = mdb_wrap_add(rel_lon, dlon);
        cur.lat = mdb_wrap_add(cur.lat, scale(dlat, shift));
        if (extra_width)
            cur.lat = static_cast<std::int32_t>(static_cast<std::uint32_t>(cur.lat) & ~0xFFu);
        if (cur.lat > north)
            north = cur.lat;
        if (cur.lat < south)
            south = cur.lat;
        if (rel_lon > rel_east)
            rel_east = rel_lon;
        if (rel_lon < rel_west)
            rel_west = rel_lon;
        if (keep && extra_width)
            cur.lat = static_cast<std::int32_t>(static_cast<std::uint32_t>(cur.lat) | x);
    }
    st->bounds.north = north;
    st->bounds.south = south;
    st->bounds.east = mdb_wrap_add(rel_east, st->first.lon);
    st->bounds.west = mdb_wrap_add(rel_west, st->first.lon);
    return count;
}
