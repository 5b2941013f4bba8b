// Objects of the region subfile read by id: loading a subdivision from its TRE record, the table
// of its sections, and the point, polyline and polygon records of the plain and the extended
// sections. Every offset, count and length read from the map is held to the section it belongs
// to: a record that would reach past its section's end is "no such object" (3), never the bytes of
// a neighbouring section.

#include "MDB/mdb_rgn.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_kept.h"

#include "FIL/fil.h"
#include "RTE/rte.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kRgnNone = 0xFFFFFFFF;

std::int32_t sext24(std::uint32_t v) {
    return static_cast<std::int32_t>(v << 8) >> 8;
}

std::uint32_t shl(std::int32_t v, unsigned bits) {
    return static_cast<std::uint32_t>(v) << (32 - bits);
}

// Bytes of a subfile read ahead for the record readers of one open map context, so that a walk
// over a subdivision's records (or over the subdivisions' records) reads a block at a time rather
// than a record at a time. A context serves one thread at a time; the bytes are the thread's own
// and serve only the context, map and handle that read them.
struct read_ahead {
    const mdb_map_ctx *ctx;
    mdb_map_key key;
    const fil_sub_hdl *hdl;
    std::uint32_t at;
    std::uint16_t len; // 0: none
    std::uint8_t bytes[256];

    bool holds(const mdb_map_ctx *c, const fil_sub_hdl *h, std::uint32_t pos, unsigned n) const {
        return len != 0 && ctx == c && key == c->key && hdl == h && pos >= at && n <= len &&
               pos - at <= len - n;
    }
    // n bytes at pos, refilling from pos up to at most end (which holds them): 0, or 1 when the
    // read fails.
    int read(const mdb_map_ctx *c, fil_sub_hdl *h, std::uint32_t pos, unsigned n, std::uint32_t end,
             void *out) {
        if (n <= sizeof bytes && !holds(c, h, pos, n)) {
            const auto take =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(sizeof bytes, end - pos));
            len = 0;
            if (mdb_sub_read_at(h, pos, bytes, take) == 0) {
                ctx = c;
                key = c->key;
                hdl = h;
                at = pos;
                len = take;
            }
        }
        if (holds(c, h, pos, n)) {
            std::memcpy(out, bytes + (pos - at), n);
            return 0;
        }
        return mdb_sub_read_at(h, pos, out, static_cast<std::uint16_t>(n)) != 0 ? 1 : 0;
    }
    void drop(const mdb_map_ctx *c) {
        if (ctx == c)
            len = 0;
    }
};
thread_local read_ahead g_rgn_ahead{};
// Two blocks of subdivision records: a walk goes back and forth between a parent's level and its
// children's.
thread_local read_ahead g_tre_ahead[2]{};
thread_local unsigned g_tre_last = 0;

int tre_read(const mdb_map_ctx *ctx, std::uint32_t at, unsigned n, void *out) {
    fil_sub_hdl *h = ctx->tre.hdl;
    if (at > h->size || n > h->size - at)
        return 1;
    unsigned k = g_tre_ahead[0].holds(ctx, h, at, n)   ? 0
                 : g_tre_ahead[1].holds(ctx, h, at, n) ? 1
                                                       : 1 - g_tre_last;
    g_tre_last = k;
    return g_tre_ahead[k].read(ctx, h, at, n, h->size, out);
}

// A bounded cursor over the RGN subfile: reads past `end` are refused with 3. With the context
// given, reads go through the bytes read ahead, refilled up to at most `end`.
struct cursor {
    fil_sub_hdl *hdl;
    std::uint32_t pos, end;
    const mdb_map_ctx *ahead = nullptr;

    int get(void *out, unsigned n) {
        if (pos > end || n > end - pos)
            return 3;
        if (n == 0)
            return 0;
        if (ahead ? g_rgn_ahead.read(ahead, hdl, pos, n, end, out) != 0
                  : mdb_sub_read_at(hdl, pos, out, static_cast<std::uint16_t>(n)) != 0)
            return 1;
        pos += n;
        return 0;
    }
    int skip(std::uint32_t n) {
        if (pos > end || n > end - pos)
            return 3;
        pos += n;
        return 0;
    }
    int varint(std::uint32_t *v) {
        std::uint8_t b[4];
        if (int rc = get(b, 1))
            return rc;
        const unsigned n = mdb_varint_len(b[0]);
        if (int rc = get(b + 1, n - 1))
            return rc;
        *v = mdb_varint_value(b, n);
        return 0;
    }
};

// The level of subdivision n: the lowest level number whose first number is at most n.
int level_of(const mdb_map_ctx *ctx, std::uint16_t n, unsigned *level) {
    if (n == 0 || n > ctx->tre.subdiv_total)
        return 1;
    for (unsigned l = 0; l < MDB_LEVELS; ++l) {
        const std::uint16_t f = ctx->tre.first_subdiv[l];
        if (f != 0 && f <= n) {
            *level = l;
            return 0;
        }
    }
    return 1;
}

mdb_sect_rd &sect(mdb_map_ctx *ctx, unsigned i) {
    return ctx->walk.tbl.sect[i];
}

void rewind(mdb_sect_rd &s) {
    s.next_idx = 1;
    s.next_ofs = s.start;
}

// The current subdivision's sections from its offset table and its extended offsets.
int sect_table(mdb_map_ctx *ctx) {
    const mdb_subdiv &sd = ctx->sub;
    ctx->walk.tbl.subdiv = 0;
    g_rgn_ahead.drop(ctx);
    unsigned present[5];
    unsigned k = 0;
    for (unsigned b = 0; b < 5; ++b)
        if (sd.content & (1u << b))
            present[k++] = b;
    for (unsigned i = 0; i < 4; ++i)
        sect(ctx, i) = {0, 0, 1, 0};
    std::uint32_t starts[6] = {0, 0, 0, 0, 0, 0};
    if (k > 0) {
        std::uint8_t table[8] = {};
        const unsigned n = 2 * (k - 1) > 8 ? 8 : 2 * (k - 1);
        if (n > sd.data_size)
            return 1;
        // Read ahead from the table on: the first section's records follow it.
        const std::uint32_t at = ctx->rgn.data_ofs + sd.data_ofs;
        if (n && g_rgn_ahead.read(ctx, ctx->rgn.hdl, at, n, at + sd.data_size, table) != 0)
            return 1;
        starts[0] = 2 * (k - 1);
        for (unsigned j = 1; j < k; ++j)
            starts[j] = utl_le_u16(table + 2 * (j - 1));
        starts[k] = sd.data_size;
        for (unsigned j = 0; j < k; ++j)
            if (starts[j] > starts[j + 1] || starts[j + 1] > sd.data_size)
                return 1; // a damaged table: sections out of order or beyond the data
        for (unsigned j = 0; j < k; ++j) {
            if (present[j] >= 4)
                continue; // the fifth section is never decoded
            const std::uint32_t base = ctx->rgn.data_ofs + sd.data_ofs;
            sect(ctx, present[j]) = {starts[j + 1] - starts[j], base + starts[j], 1,
                                     base + starts[j]};
        }
    }
    for (unsigned e = 0; e < 3; ++e) {
        const std::uint32_t base = ctx->rgn.ext[e][0] + sd.ext_ofs[e];
        sect(ctx, MDB_SECT_EXT + e) = {sd.ext_size[e], base, 1, base};
    }
    ctx->walk.tbl.subdiv = sd.number;
    ctx->walk.tbl.with_ext = sd.ext_loaded != 0;
    return 0;
}

// Fills the kind-independent part of a decoded object.
void put_pos(const mdb_subdiv &sd, std::int16_t dlon, std::int16_t dlat, std::int32_t *lat,
             std::int32_t *lon) {
    *lon = mdb_wrap_add(sd.lon, shl(dlon, sd.bits));
    *lat = mdb_wrap_add(sd.lat, shl(dlat, sd.bits));
}

bool refused(const mdb_map_ctx *ctx, std::uint16_t type, std::uint8_t subtype) {
    return ctx->walk.active && !mdb_type_filt_test(ctx->walk.active, type, subtype);
}

// One record of an extended section at c.pos; c.pos moves to the next record.
struct rgn_ext_rec {
    std::uint8_t type, flags;
    std::int16_t dlon, dlat;
    std::uint32_t stream_at, stream_len;
    std::uint32_t label;
    std::uint32_t attr_at, sect_end; // the attribute block (0: none) and the section's end
};

int parse_ext(mdb_map_ctx *ctx, unsigned e, cursor &c, rgn_ext_rec *r) {
    std::uint8_t h[6];
    if (int rc = c.get(h, 6))
        return rc;
    r->type = h[0];
    r->flags = h[1];
    r->dlon = static_cast<std::int16_t>(utl_le_u16(h + 2));
    r->dlat = static_cast<std::int16_t>(utl_le_u16(h + 4));
    r->stream_at = 0;
    r->stream_len = 0;
    r->label = 0;
    if (e != 2) {
        if (int rc = c.varint(&r->stream_len))
            return rc;
        r->stream_at = c.pos;
        if (int rc = c.skip(r->stream_len))
            return rc;
    }
    if (r->flags & 0x20) {
        std::uint8_t l[3];
        if (int rc = c.get(l, 3))
            return rc;
        const std::uint32_t v = mdb_le24(l);
        r->label = (v & 0xC00000) ? 0 : v;
    }
    r->attr_at = (r->flags & 0x80) ? c.pos : 0;
    r->sect_end = c.end;
    if (r->flags & 0x80) {
        // The attribute block: a header byte whose bits 5-7 give the payload length.
        std::uint8_t a;
        if (int rc = c.get(&a, 1))
            return rc;
        std::uint32_t n = 0;
        switch (a >> 5) {
        case 4:
            n = 1;
            break;
        case 5:
            n = 2;
            break;
        case 6:
            n = 3;
            break;
        case 7:
            if (int rc = c.varint(&n))
                return rc;
            break;
        default:
            break;
        }
        if (int rc = c.skip(n))
            return rc;
    }
    const std::uint32_t *d = ctx->rgn.ext[e];
    if (r->flags & 0x40) {
        const std::uint32_t declared = d[4] & 0x1FFFFFFF;
        std::uint32_t mask = 0xFFFFFFFF;
        if (d[4] & (1u << 29))
            if (int rc = c.varint(&mask))
                return rc;
        unsigned j = 0; // declared field number
        for (unsigned i = 0; i < 29; ++i) {
            if (!(declared & (1u << i)))
                continue;
            const unsigned code = (d[5 + j / 16] >> (2 * (j % 16))) & 3;
            const bool present = j < 32 && ((mask >> j) & 1);
            ++j;
            if (!present)
                continue;
            if (code == 3) {
                std::uint32_t v;
                if (int rc = c.varint(&v))
                    return rc;
            } else if (int rc = c.skip(code + 1)) {
                return rc;
            }
        }
    }
    unsigned fixed = 0;
    for (unsigned i = 0; i < 16; ++i)
        fixed += (d[3] >> (2 * i)) & 3;
    return c.skip(fixed);
}

// The attribute block of the wanted extended record, decoded into the caller's record.
int ext_attrs(mdb_map_ctx *ctx, const rgn_ext_rec &r, unsigned kind, const mdb_rgn_obj *obj,
              std::uint8_t *ext) {
    if (!ext || !r.attr_at)
        return 0;
    std::uint32_t at = r.attr_at;
    return mdb_ext_attr_dcd(ctx, kind, obj->type, obj->subtype, &at, r.sect_end, ext);
}

// Steps the reading state of section s to record idx; call(cursor at the record) parses it and
// leaves the cursor at the next record. Returns the status of the wanted record's parse.
template <typename Parse> int step_to(mdb_map_ctx *ctx, unsigned s, unsigned idx, Parse parse) {
    mdb_sect_rd &st = sect(ctx, s);
    if (idx == 0 || st.size == 0)
        return 3;
    if (st.next_idx != idx)
        rewind(st);
    const std::uint32_t end = st.start + st.size;
    for (;;) {
        if (st.next_ofs >= end)
            return 3; // past the last record
        cursor c{ctx->rgn.hdl, st.next_ofs, end, ctx};
        const bool wanted = st.next_idx == idx;
        const int rc = parse(c, wanted);
        if (rc != 0) {
            rewind(st);
            return rc;
        }
        st.next_ofs = c.pos;
        ++st.next_idx;
        if (wanted)
            return 0;
    }
}

// Makes the id's subdivision current with its section table. A table built for the subdivision
// before its extended offsets were loaded (or after they were dropped) is built again.
int make_current(mdb_map_ctx *ctx, mdb_obj_id id) {
    const std::uint16_t n = mdb_obj_subdiv(id);
    const bool ext = (id & MDB_OBJ_EXT) != 0;
    if (ctx->sub.number != n) {
        if (int rc = mdb_rgn_sub_load(ctx, n, ext))
            return rc;
    } else if (ext && !ctx->sub.ext_loaded) {
        if (int rc = mdb_rgn_ext_load(ctx, n))
            return rc;
    }
    const mdb_sect_tbl &t = ctx->walk.tbl;
    if (t.subdiv != n || t.with_ext != (ctx->sub.ext_loaded != 0))
        return sect_table(ctx);
    return 0;
}

// Decodes a stream at `at` into obj (max as the callers pass it).
int read_stream(mdb_map_ctx *ctx, std::uint32_t at, std::uint32_t len, std::uint8_t mode,
                mdb_rgn_obj *obj, unsigned max) {
    const unsigned m = max & 0x7FFF;
    obj->count = 0;
    if (m == 0)
        return 0;
    const utl_pos_sc first{obj->lat, obj->lon};
    if (m == 1) {
        obj->count = 1;
        if (obj->points)
            obj->points[0] = first;
        obj->bounds = {first.lat, first.lon, first.lat, first.lon};
        return 0;
    }
    if (!obj->points)
        return 2;
    if (at > static_cast<std::uint32_t>(INT32_MAX))
        return 1; // beyond what a handle's position can hold: a damaged directory entry
    ctx->rgn.hdl->position = static_cast<std::int32_t>(at);
    mdb_sub_src src{};
    mdb_strm_state st{};
    st.level_bits = ctx->sub.bits;
    st.mode = mode;
    st.length = len;
    st.first = first;
    st.src = mdb_sub_src_make(&src, ctx->rgn.hdl);
    const unsigned n = mdb_rgn_stream_dcd(&st, obj->points, m);
    if (n == 0)
        return 2;
    obj->count = static_cast<std::uint16_t>(n);
    obj->bounds = st.bounds;
    return 0;
}

// What the polylines' walks learned of each line they decoded: its bounds, its count of points
// and where its section's next record starts. A search walks the same subdivisions over and over
// (each ring of a nearest-road search, each end of each route), and most lines of a subdivision
// lie outside its rectangle; their bounds let the walk step past them without decoding them
// again. Lines are known by their subfile's image index and directory position and their id:
// within one count of fil_img_generation no other line has them. The thread's own.
struct line_ent {
    std::uint32_t sub = 0, id = 0;
    std::uint32_t next_ofs = 0;
    mdb_rect bounds{};
    std::uint16_t count = 0;
};
struct line_cache {
    mdb_kept_table<line_ent, 15> table;

    static std::uint32_t hash(std::uint32_t sub, mdb_obj_id id) {
        return (sub * 0x9E3779B1u) ^ (id * 0x85EBCA77u);
    }
    // The kept entry of the line, or null.
    const line_ent *find(std::uint32_t sub, mdb_obj_id id) {
        const auto *k = table.peek(hash(sub, id));
        return k && k->holds(fil_img_generation()) && k->value.id == id && k->value.sub == sub
                   ? &k->value
                   : nullptr;
    }
    void keep(const line_ent &e) {
        auto &k = table.at(hash(e.sub, e.id));
        k.value = e;
        k.keep(fil_img_generation());
    }
};
thread_local line_cache g_lines;

// Keeps what a decode of a polyline's points gave; next: where its section's next record starts.
void line_learn(mdb_map_ctx *ctx, const mdb_rgn_obj *obj, unsigned max, std::uint32_t next) {
    // Without points decoded the bounds are the first point's; with the extra bits kept in the
    // latitudes they may round otherwise.
    if ((max & 0x7FFF) < 2 || (max & MDB_MAX_KEEP_EXTRA) || !ctx->rgn.hdl)
        return;
    g_lines.keep({fil_sub_key(ctx->rgn.hdl), obj->id, next, obj->bounds, obj->count});
}

// Reads the polyline (e = 1) or polygon (e = 0) named by obj->id.
int read_poly(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext, unsigned e,
              std::uint8_t *dir, std::uint32_t *net_ref) {
    if (ext)
        std::memset(ext, 0, MDB_EXT_ATTR_SIZE);
    if (dir)
        *dir = 0;
    if (net_ref)
        *net_ref = kRgnNone;
    if (int rc = make_current(ctx, obj->id))
        return rc;
    const unsigned idx = mdb_obj_index(obj->id);
    const bool line = e == 1;
    if (obj->id & MDB_OBJ_EXT) {
        rgn_ext_rec r{};
        const int rc = step_to(ctx, MDB_SECT_EXT + e, idx, [&](cursor &c, bool wanted) {
            const int st = parse_ext(ctx, e, c, &r);
            (void)wanted;
            return st;
        });
        if (rc)
            return rc;
        obj->type = static_cast<std::uint16_t>(r.type + (line ? 64 : 128));
        obj->subtype = r.flags & 0x1F;
        obj->label = r.label;
        put_pos(ctx->sub, r.dlon, r.dlat, &obj->lat, &obj->lon);
        if (refused(ctx, obj->type, obj->subtype))
            return 3;
        if (int rc = ext_attrs(ctx, r, line ? MDB_EXT_POLYLINE : MDB_EXT_POLYGON, obj, ext))
            return rc;
        const std::uint32_t next = sect(ctx, MDB_SECT_EXT + e).next_ofs;
        const int st = read_stream(ctx, r.stream_at, r.stream_len, MDB_STRM_EXT, obj, max);
        if (st == 0 && line)
            line_learn(ctx, obj, max, next);
        return st;
    }
    std::uint8_t h[10] = {};
    std::uint32_t len = 0, hdr = 0;
    const int rc = step_to(ctx, line ? MDB_SECT_LINES : MDB_SECT_AREAS, idx, [&](cursor &c, bool) {
        if (int st = c.get(h, 9))
            return st;
        hdr = 9;
        len = h[8];
        if (h[0] & 0x80) {
            if (int st = c.get(h + 9, 1))
                return st;
            hdr = 10;
            len = utl_le_u16(h + 8);
        }
        return c.skip(len + 1);
    });
    if (rc)
        return rc;
    const std::uint32_t lbl = mdb_le24(h + 1);
    std::uint8_t mode = 0;
    if (line) {
        obj->type = h[0] & 0x3F;
        if (dir)
            *dir = (h[0] >> 6) & 1;
        if (lbl & 0x800000) {
            if (net_ref)
                *net_ref = lbl & 0x3FFFFF;
            obj->label = kRgnNone;
            if (lbl & 0x400000)
                mode |= MDB_STRM_EXTRA1;
        } else {
            obj->label = lbl & 0x3FFFFF;
        }
        if ((max & 0x8000) && (mode & MDB_STRM_EXTRA1))
            mode |= MDB_STRM_KEEP;
    } else {
        obj->type = h[0] & 0x7F;
        obj->label = lbl & 0x3FFFFF;
    }
    obj->subtype = 0;
    put_pos(ctx->sub, static_cast<std::int16_t>(utl_le_u16(h + 4)),
            static_cast<std::int16_t>(utl_le_u16(h + 6)), &obj->lat, &obj->lon);
    if (refused(ctx, obj->type, obj->subtype))
        return 3;
    const std::uint32_t next = sect(ctx, line ? MDB_SECT_LINES : MDB_SECT_AREAS).next_ofs;
    const std::uint32_t at = next - len - 1;
    (void)hdr;
    const int st = read_stream(ctx, at, len + 1, mode, obj, max);
    if (st == 0 && line)
        line_learn(ctx, obj, max, next);
    return st;
}

} // namespace

int mdb_rgn_sub_load(mdb_map_ctx *ctx, std::uint16_t n, bool with_ext) {
    mdb_subdiv &sd = ctx->sub;
    if (sd.number == 0) {
        // Nothing loaded since the map was opened.
        g_tre_ahead[0].drop(ctx);
        g_tre_ahead[1].drop(ctx);
    }
    sd.number = 0;
    sd.ext_loaded = 0;
    unsigned level = 0;
    if (!ctx->tre.hdl || level_of(ctx, n, &level) != 0)
        return 1;
    const std::uint16_t f = ctx->tre.first_subdiv[level];
    const bool lowest = level == ctx->tre.lo_level;
    const std::uint32_t at = ctx->tre.subdiv_ofs + (n - 1u) * 16u - (lowest ? (n - f) * 2u : 0u);
    const unsigned rec = lowest ? 14 : 16;
    std::uint8_t b[20] = {};
    // The walks load subdivisions of a level mostly in the order of their records.
    if (tre_read(ctx, at, rec + 4, b) != 0)
        return 1;
    const std::uint32_t w = utl_le_u32(b);
    const std::uint32_t end = utl_le_u32(b + rec) & 0x0FFFFFFF;
    sd.data_ofs = w & 0x0FFFFFFF;
    // The data must lie within the RGN data section.
    if (end < sd.data_ofs || end > ctx->rgn.data_size)
        return 1;
    sd.data_size = end - sd.data_ofs;
    sd.content = static_cast<std::uint8_t>(w >> 28);
    sd.level = static_cast<std::uint8_t>(level);
    sd.bits = ctx->tre.res[level];
    if (sd.bits == 0 || sd.bits > 32)
        return 1;
    sd.lon = sext24(mdb_le24(b + 4)) * 256;
    sd.lat = sext24(mdb_le24(b + 7)) * 256;
    const std::uint16_t hw = utl_le_u16(b + 10), hh = utl_le_u16(b + 12);
    sd.last = hw >> 15;
    if (hh & 0x8000)
        sd.content |= 16;
    sd.first_child = rec == 16 ? utl_le_u16(b + 14) : 0;
    const std::uint64_t w_sc = std::uint64_t((hw & 0x7FFF) ? (hw & 0x7FFF) : 0x8000)
                               << (32 - sd.bits);
    const std::uint64_t h_sc = std::uint64_t((hh & 0x7FFF) ? (hh & 0x7FFF) : 0x8000)
                               << (32 - sd.bits);
    const auto hw32 = static_cast<std::uint32_t>(w_sc >= 0x80000000u ? 0x80000000u : w_sc);
    const auto hh32 = static_cast<std::uint32_t>(h_sc >= 0x80000000u ? 0x80000000u : h_sc);
    sd.rect.north = mdb_wrap_add(sd.lat, hh32);
    sd.rect.south = mdb_wrap_add(sd.lat, 0u - hh32);
    sd.rect.west = mdb_wrap_add(sd.lon, 0u - hw32);
    sd.rect.east = mdb_wrap_add(sd.lon, hw32 - (hw32 == 0x80000000u ? 1u : 0u));
    for (unsigned e = 0; e < 3; ++e)
        sd.ext_ofs[e] = sd.ext_size[e] = 0;
    sd.ext_kinds = 0;
    if (with_ext) {
        if (int rc = mdb_rgn_ext_load(ctx, n))
            return rc;
    }
    sd.number = n;
    return 0;
}

int mdb_rgn_ext_load(mdb_map_ctx *ctx, std::uint16_t n) {
    mdb_subdiv &sd = ctx->sub;
    sd.ext_loaded = 1;
    for (unsigned e = 0; e < 3; ++e)
        sd.ext_ofs[e] = sd.ext_size[e] = 0;
    sd.ext_kinds = 0;
    const mdb_tre_vals &t = ctx->tre;
    if (t.ext_rec_size == 0 || t.ext_count == 0 || n < t.ext_first)
        return 0; // no extended objects
    if (n >= t.ext_first + t.ext_count)
        return 1;
    const unsigned r = t.ext_rec_size;
    std::uint8_t a[16] = {}, b[16] = {};
    const unsigned take = r < 16 ? r : 16;
    const std::uint32_t at = t.ext_ofs + (n - t.ext_first) * r;
    if (mdb_sub_read_at(t.hdl, at, a, static_cast<std::uint16_t>(take)) ||
        mdb_sub_read_at(t.hdl, at + r, b, static_cast<std::uint16_t>(take)))
        return 1;
    unsigned p = 0;
    for (unsigned e = 0; e < 3; ++e) {
        if (!(t.ext_flags & (1u << e)))
            continue;
        if (p + 4 > take)
            return 1;
        const std::uint32_t o = utl_le_u32(a + p), next = utl_le_u32(b + p);
        p += 4;
        // Bounded by the section that the RGN header describes.
        if (next < o || next > ctx->rgn.ext[e][1])
            return 1;
        sd.ext_ofs[e] = o;
        sd.ext_size[e] = next - o;
    }
    if (t.ext_flags & 0x400) {
        const unsigned nb = ((t.ext_flags >> 4) & 3) + 1;
        if (p + nb > take)
            return 1;
        for (unsigned i = 0; i < nb; ++i)
            sd.ext_kinds |= std::uint32_t(a[p + i]) << (8 * i);
    }
    return 0;
}

int mdb_rgn_obj_by_id(mdb_map_ctx *ctx, mdb_rgn_obj *obj, std::uint8_t *ext) {
    if (ext)
        std::memset(ext, 0, MDB_EXT_ATTR_SIZE);
    obj->count = 0;
    obj->prop = kRgnNone;
    if (int rc = make_current(ctx, obj->id))
        return rc;
    const unsigned idx = mdb_obj_index(obj->id);
    if (obj->id & MDB_OBJ_EXT) {
        rgn_ext_rec r{};
        if (int rc = step_to(ctx, MDB_SECT_EXT + 2, idx,
                             [&](cursor &c, bool) { return parse_ext(ctx, 2, c, &r); }))
            return rc;
        obj->type = static_cast<std::uint16_t>(r.type + 256);
        obj->subtype = r.flags & 0x1F;
        obj->label = r.label;
        put_pos(ctx->sub, r.dlon, r.dlat, &obj->lat, &obj->lon);
        if (refused(ctx, obj->type, obj->subtype))
            return 3;
        return ext_attrs(ctx, r, MDB_EXT_POINT, obj, ext);
    }
    mdb_sect_rd &pts = sect(ctx, MDB_SECT_POINTS);
    const mdb_sect_rd &ix = sect(ctx, MDB_SECT_INDEXED);
    if (pts.size == 0 && ix.size == 0)
        return 3;
    const unsigned n_ix = ix.size / 8;
    std::uint8_t b[9] = {};
    if (idx == 0)
        return 3;
    if (idx <= n_ix) {
        cursor c{ctx->rgn.hdl, ix.start + (idx - 1) * 8, ix.start + ix.size, ctx};
        if (int rc = c.get(b, 8))
            return rc;
        if (idx == 1)
            rewind(pts);
        obj->type = b[0];
        obj->subtype = 0;
        obj->label = mdb_le24(b + 1) & 0x3FFFFF;
    } else {
        if (int rc = step_to(ctx, MDB_SECT_POINTS, idx - n_ix, [&](cursor &c, bool) {
                if (int st = c.get(b, 8))
                    return st;
                return (b[3] & 0x80) ? c.get(b + 8, 1) : 0;
            }))
            return rc;
        const std::uint32_t lbl = mdb_le24(b + 1);
        obj->type = b[0];
        obj->subtype = (lbl & 0x800000) ? (b[8] & 0x3F) : 0;
        if (lbl & 0x400000) {
            obj->label = kRgnNone;
            obj->prop = lbl & 0x3FFFFF;
        } else {
            obj->label = lbl & 0x3FFFFF;
        }
    }
    put_pos(ctx->sub, static_cast<std::int16_t>(utl_le_u16(b + 4)),
            static_cast<std::int16_t>(utl_le_u16(b + 6)), &obj->lat, &obj->lon);
    return refused(ctx, obj->type, obj->subtype) ? 3 : 0;
}

int mdb_rgn_obj_read(mdb_map_ctx *ctx, mdb_rgn_ref_obj *ref, unsigned max, std::uint8_t *ext) {
    return read_poly(ctx, &ref->obj, max, ext, 1, &ref->dir, &ref->net_ref);
}

int mdb_rgn_obj_filt(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext) {
    return read_poly(ctx, obj, max, ext, 0, nullptr, nullptr);
}

int mdb_rgn_line_pass(mdb_map_ctx *ctx, mdb_obj_id id, unsigned max, bool points) {
    const unsigned m = max & 0x7FFF;
    if (m < 2 || (max & MDB_MAX_KEEP_EXTRA) || !points || !ctx->rgn.hdl)
        return 0;
    const line_ent *e = g_lines.find(fil_sub_key(ctx->rgn.hdl), id);
    // A line whose points would not fit must still be decoded: its read answers 2.
    if (!e || e->count > m)
        return 0;
    std::uint8_t ovl = 0;
    mdb_obj_bbox_ovl(&e->bounds, &ctx->search, &ovl);
    if (ovl || make_current(ctx, id) != 0)
        return 0;
    // Only from the record before it: the section's state then stands where a read leaves it.
    mdb_sect_rd &st = sect(ctx, (id & MDB_OBJ_EXT) ? MDB_SECT_EXT + 1 : MDB_SECT_LINES);
    const unsigned idx = mdb_obj_index(id);
    if (idx == 0 || st.next_idx != idx || e->next_ofs <= st.next_ofs ||
        e->next_ofs > st.start + st.size)
        return 0;
    st.next_ofs = e->next_ofs;
    ++st.next_idx;
    return 1;
}
