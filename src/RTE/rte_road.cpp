// A road's routing data: its road-data record in the routing subfile, found through the routing
// information behind its NET record. Every read stays inside the road-data section.

#include "RTE/rte_road.h"

#include "FIL/fil.h"
#include "MDB/mdb_addr.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_kept.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte.h"
#include "RTE/rte_near.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

bool nod_open(const mdb_map_ctx *ctx) {
    return ctx->nod.hdl && (ctx->nod.hdl->flags & FIL_HDL_OPEN);
}

std::uint32_t data_end(const mdb_map_ctx *ctx) {
    return ctx->nod.v37 + ctx->nod.v41;
}

// n bytes at a file offset of the road-data section, little-endian.
int data_read(const mdb_map_ctx *ctx, std::uint32_t at, unsigned n, std::uint32_t *v) {
    std::uint8_t b[4] = {};
    if (at < ctx->nod.v37 || std::uint64_t{at} + n > data_end(ctx) ||
        mdb_rte_sub_read(ctx->nod.hdl, at, b, static_cast<std::uint16_t>(n)) != 0)
        return 1;
    *v = utl_le_u32(b);
    return 0;
}

struct RoadByte {
    std::uint8_t byte = 0;
    std::uint32_t pos = 0; // of the road byte
};

int road_byte_read(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, RoadByte *out,
                   std::uint8_t *rbyte) {
    if (int rc = mdb_nod_road_ptr(ctx, rec, &out->pos, rbyte); rc != 0)
        return rc;
    std::uint32_t v;
    if (data_read(ctx, out->pos, 1, &v) != 0)
        return 1;
    out->byte = static_cast<std::uint8_t>(v);
    return 0;
}

// A road as the thread's kept tables know it: its subfiles (image index and directory position,
// which within one count of fil_img_generation no other subfile has) and the fields of its record
// that lead to its road data.
struct RoadId {
    std::uint32_t net = 0, nod = 0, road = kNone, addr = 0;
    std::uint8_t route = 0, has_addr = 0;

    static RoadId of(const mdb_map_ctx *ctx, const mdb_net_road_rec *rec) {
        return {fil_sub_key(ctx->net.hdl),
                fil_sub_key(ctx->nod.hdl),
                rec->road,
                rec->addr_offset,
                rec->has_route,
                rec->has_addr};
    }
    bool operator==(const RoadId &) const = default;
};

// The road bytes found, kept per thread: a route's legs ask a road's class and speed at each
// segment and junction it passes, and each answer reads the road's NET record (its address part
// skipped a part at a time) and then its road byte. A road is known by its RoadId and by the
// header values the read checks its offsets against; direct-mapped. Only reads that succeeded
// are kept.
struct KeptByte {
    RoadId id;
    // The header values the read goes by, as the context holds them (a caller may change them).
    std::uint32_t net_end = 0, data_at = 0, data_size = 0;
    std::uint8_t rbyte = 0; // the record's byte before its road-data reference
    RoadByte found;
};
thread_local mdb_kept_table<KeptByte, 12> t_bytes;

int road_byte(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, RoadByte *out,
              std::uint8_t *rbyte = nullptr) {
    if (!ctx || !rec || !out || !ctx->net.hdl || !nod_open(ctx))
        return road_byte_read(ctx, rec, out, rbyte);
    const std::uint32_t g = fil_img_generation();
    const RoadId id = RoadId::of(ctx, rec);
    const std::uint32_t net_end = ctx->net.road_ofs + ctx->net.road_size;
    auto &slot = t_bytes.at((id.road * 0x85EBCA77u) ^ (id.nod * 0x9E3779B1u) ^ id.net);
    KeptByte &k = slot.value;
    if (slot.holds(g) && k.id == id && k.net_end == net_end && k.data_at == ctx->nod.v37 &&
        k.data_size == ctx->nod.v41) {
        *out = k.found;
        if (rbyte)
            *rbyte = k.rbyte;
        return 0;
    }
    std::uint8_t rb = 0;
    const int rc = road_byte_read(ctx, rec, out, &rb);
    if (rbyte)
        *rbyte = rb;
    slot.keep(g, rc == 0);
    if (rc == 0)
        k = {id, net_end, ctx->nod.v37, ctx->nod.v41, rb, *out};
    return rc;
}

// Moves `at` past the address part of a road record: the node word, then the postal-code, city
// and number parts, each by its coding in the word's bits 10-11, 12-13 and 14-15 (0: a length
// byte and the bytes, 1: a 16-bit length and the bytes, 3: absent). A part given as one label
// index (coding 2) has the width of the label subfile's index and is not read here: 1.
int skip_address_part(mdb_map_ctx *ctx, std::uint32_t net_end, std::uint32_t *at) {
    std::uint8_t b[2] = {};
    if (std::uint64_t{*at} + 2 > net_end || mdb_rte_sub_read(ctx->net.hdl, *at, b, 2) != 0)
        return 1;
    const unsigned word = b[0] | (b[1] << 8);
    std::uint64_t pos = *at + 2;
    for (const unsigned coding : {word >> 10 & 3, word >> 12 & 3, word >> 14 & 3}) {
        if (coding == 3)
            continue;
        if (coding == 2)
            return 1;
        const unsigned width = coding == 0 ? 1 : 2;
        if (pos + width > net_end ||
            mdb_rte_sub_read(ctx->net.hdl, static_cast<std::uint32_t>(pos), b, width) != 0)
            return 1;
        pos += width + (width == 1 ? b[0] : (b[0] | (b[1] << 8)));
    }
    if (pos > net_end)
        return 1;
    *at = static_cast<std::uint32_t>(pos);
    return 0;
}

} // namespace

int mdb_nod_road_ptr(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint32_t *pos,
                     std::uint8_t *rbyte) {
    if (!ctx || !rec || !pos)
        return 1;
    if (rbyte)
        *rbyte = 0;
    if (!rec->has_route || !nod_open(ctx))
        return 3;
    const std::uint32_t net_end = ctx->net.road_ofs + ctx->net.road_size;
    std::uint32_t at = rec->addr_offset;
    if (rec->has_addr && skip_address_part(ctx, net_end, &at) != 0) {
        // A part given as one label index: the address reader knows its width and gives the
        // part's length.
        mdb_addr_info a{};
        if (mdb_net_addr_info(ctx, rec, &a) != 0 || a.part_a == 0)
            return 1;
        at = rec->addr_offset + a.part_a;
    }
    std::uint8_t b[5] = {};
    if (at >= net_end || mdb_rte_sub_read(ctx->net.hdl, at, b, 1) != 0)
        return 1;
    const unsigned size = (b[0] & 3) + 1;
    if (size == 1 || std::uint64_t{at} + 1 + size > net_end ||
        mdb_rte_sub_read(ctx->net.hdl, at + 1, b + 1, static_cast<std::uint16_t>(size)) != 0)
        return 1;
    std::uint32_t ref = 0;
    for (unsigned i = 0; i < size; ++i)
        ref |= static_cast<std::uint32_t>(b[1 + i]) << (8 * i);
    if (ref >= ctx->nod.v41)
        return 1;
    if (rbyte)
        *rbyte = b[0];
    *pos = ctx->nod.v37 + ref;
    return 0;
}

int mdb_road_line_type(mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint16_t *type) {
    const std::int16_t cursor = rec->cursor;
    const std::uint8_t level = ctx->level;
    const std::uint8_t reverse = rec->reverse;
    ctx->level = ctx->tre.lo_level;
    rec->cursor = 0;
    rec->reverse = 0;
    mdb_obj_id id;
    int rc = mdb_net_refs_read(ctx, rec, &id, 1);
    if (rc == 0) {
        utl_pos_sc pt[1];
        mdb_rgn_ref_obj obj{};
        obj.obj.id = id;
        obj.obj.points = pt;
        rc = mdb_rgn_obj_read(ctx, &obj, 1, nullptr);
        if (rc == 0)
            *type = obj.obj.type;
    }
    rec->cursor = cursor;
    rec->reverse = reverse;
    ctx->level = level;
    return rc;
}

int mdb_road_class(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint8_t *cls,
                   std::uint8_t *spd, std::uint8_t *kind, std::uint8_t *ends) {
    if (kind)
        *kind = 0;
    if (ends)
        *ends = 0;
    mdb_net_road_rec r = *rec;
    RoadByte rb;
    std::uint8_t routing = 0;
    int rc = road_byte(ctx, &r, &rb, &routing);
    if (rc != 0 && rc != 3)
        return rc;
    if (kind && rc == 0) {
        if (ctx->net.word55 & 1) {
            *kind = (routing >> 2) & 7;
        } else {
            std::uint16_t type = 0;
            if (mdb_road_line_type(ctx, &r, &type) == 0)
                *kind = type == 8 || type == 9 ? 3 : type == 12 ? 2 : type == 27 ? 4 : 0;
        }
    }
    if (rc == 0) {
        if (cls)
            *cls = (rb.byte >> 4) & 7;
        if (spd)
            *spd = (rb.byte >> 1) & 7;
        if (ends && (rb.byte & 1)) {
            std::uint32_t n, bits;
            if (data_read(ctx, rb.pos + 4, 2, &n) != 0 || data_read(ctx, rb.pos + 6, 1, &bits) != 0)
                return 1;
            if ((bits & 1) && n > 0) {
                const std::uint32_t last = (n - 1) & 0xFFFF;
                if (last >= 8 && data_read(ctx, rb.pos + 6 + last / 8, 1, &bits) != 0)
                    return 1;
                *ends = (bits >> (last % 8)) & 1;
            }
        }
        return 0;
    }
    // No routing data: the class and speed of the line type.
    if (!cls && !spd)
        return rc;
    std::uint16_t type = 0;
    rc = mdb_road_line_type(ctx, &r, &type);
    static constexpr std::uint8_t kClass[13] = {4, 4, 3, 2, 2, 1, 0, 0, 4, 4, 0, 4, 4};
    static constexpr std::uint8_t kSpeed[13] = {0, 6, 5, 4, 4, 3, 2, 1, 1, 5, 1, 6, 1};
    const bool listed = rc == 0 && type < 13;
    if (cls)
        *cls = listed ? kClass[type] : 4;
    if (spd)
        *spd = listed ? kSpeed[type] : 0;
    return rc;
}

// ---- Node walk ----

namespace {

int walk_step(mdb_nod_walk *w, std::uint32_t *node, mdb_map_ctx *ctx) {
    *node = kNone;
    if (w->next >= w->count)
        return 3;
    if (w->next % 8 == 0) {
        std::uint32_t v;
        if (data_read(ctx, w->pos, 1, &v) != 0)
            return 1;
        w->bits = static_cast<std::uint8_t>(v);
        ++w->pos;
    }
    if ((w->bits >> (w->next % 8)) & 1) {
        if (w->cur == kNone) {
            *node = w->first;
        } else {
            mdb_rte_link_rec links[2];
            unsigned count = 0;
            const std::uint32_t road = w->rec->road;
            const int rc =
                mdb_rte_rd_links(&w->entry, w->cur, links, 2, &count, nullptr, &road, false);
            if (rc != 0 && rc != 2)
                return rc;
            for (unsigned i = count; i-- > 0 && *node == kNone;)
                if (links[i].flags & MDB_LINK_DIR)
                    *node = links[i].target;
            if (*node == kNone)
                return 1;
        }
        w->cur = *node;
    }
    ++w->next;
    return 0;
}

} // namespace

int mdb_nod_node_read(mdb_map_ctx *ctx, mdb_nod_walk *w, std::uint32_t *node) {
    *node = kNone;
    w->first = w->cur = kNone;
    w->next = w->count = 0;
    w->bits = 0;
    if (int rc = mdb_rte_map_open(ctx, &w->entry, false, false); rc != 0)
        return rc;
    RoadByte rb;
    if (int rc = road_byte(ctx, w->rec, &rb); rc != 0)
        return rc;
    if (!(rb.byte & 1))
        return 3;
    std::uint32_t first, n;
    if (data_read(ctx, rb.pos + 1, 3, &first) != 0 || data_read(ctx, rb.pos + 4, 2, &n) != 0)
        return 1;
    w->first = first & 0xFFFFFF;
    w->count = static_cast<std::uint16_t>(n);
    w->pos = rb.pos + 6;
    w->end = data_end(ctx);
    return walk_step(w, node, ctx);
}

int mdb_nod_arc_read(mdb_map_ctx *ctx, mdb_nod_walk *w, std::uint32_t *node) {
    return walk_step(w, node, ctx);
}

namespace {

// A road's node points as a walk from its first point reads them (the routing node at each point
// read, or kNone), until a step fails: the status of that step.
int walk_points(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::vector<std::uint32_t> *out) {
    out->clear();
    mdb_nod_walk w{};
    w.rec = rec;
    std::uint32_t got;
    int rc = mdb_nod_node_read(ctx, &w, &got);
    for (; rc == 0; rc = mdb_nod_arc_read(ctx, &w, &got))
        out->push_back(got);
    return rc;
}

// The node points of the roads whose nodes were looked up, kept per thread: a route's legs and
// ends look up two nodes of each road they pass, and each look-up walks the road's node points
// from its first. A road is known by its RoadId; direct-mapped. Only walks that reach the road's
// last point are kept.
struct KeptWalk {
    RoadId id;
    int end_rc = 0;                    // the status of the step after the last point
    std::vector<std::uint32_t> points; // as walk_points reads them
};
thread_local mdb_kept_table<KeptWalk, 12> t_walks;

// The road's node points, kept or walked now (and kept when the walk reached the last point).
const KeptWalk *kept_walk(mdb_map_ctx *ctx, const mdb_net_road_rec *rec) {
    const std::uint32_t g = fil_img_generation();
    const RoadId id = RoadId::of(ctx, rec);
    auto &slot = t_walks.at((id.road * 0x9E3779B1u) ^ (id.nod * 0x85EBCA77u) ^ id.net);
    KeptWalk &k = slot.value;
    if (slot.holds(g) && k.id == id)
        return &k;
    k.end_rc = walk_points(ctx, rec, &k.points);
    slot.keep(g, k.end_rc == 3);
    k.id = id;
    return &k;
}

// The points of a walk without subfile handles to know the road by: walked each time.
thread_local KeptWalk t_unkept;

} // namespace

int mdb_nod_road_ref(mdb_map_ctx *ctx, std::uint32_t node, const mdb_net_road_rec *rec,
                     std::uint16_t *index, std::uint16_t *nodes) {
    if (!index)
        return 1;
    *index = 0;
    if (nodes)
        *nodes = 0;
    const KeptWalk *k = &t_unkept;
    if (!ctx || !rec || !ctx->net.hdl || !ctx->nod.hdl)
        t_unkept.end_rc = walk_points(ctx, rec, &t_unkept.points);
    else
        k = kept_walk(ctx, rec);
    // As the walk from the first point to the node (or to the step that fails) counts.
    std::uint16_t met = 0;
    for (std::size_t i = 0; i < k->points.size(); ++i) {
        if (i > 0 && k->points[i] != kNone)
            ++met;
        if (k->points[i] == node) {
            *index = static_cast<std::uint16_t>(i);
            if (nodes)
                *nodes = met;
            return 0;
        }
    }
    *index = static_cast<std::uint16_t>(k->points.size());
    if (nodes)
        *nodes = met;
    return k->end_rc;
}

void mdb_nod_road_release() {
    t_walks.release();
    t_bytes.release();
    mdb_net_road_release();
    t_unkept = KeptWalk{};
}

int mdb_nod_road_data(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t max_points,
                      mdb_nod_node_pos *req) {
    if (!ctx || !obj || !req || req->road == kNone || req->node == kNone)
        return 1;
    const std::uint32_t road = req->road, node = req->node;
    std::memset(req, 0, sizeof *req);
    req->road = road;
    req->node = node;
    const std::uint8_t level = ctx->level;
    ctx->level = ctx->tre.lo_level;
    mdb_net_road_rec rec{};
    rec.road = road;
    int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0);
    std::uint16_t index = 0;
    if (rc == 0)
        rc = mdb_road_class(ctx, &rec, nullptr, &req->speed, nullptr, nullptr);
    if (rc == 0)
        rc = mdb_nod_road_ref(ctx, node, &rec, &index, &req->nodes);
    req->index = index;
    std::uint32_t counted = 0;
    for (std::uint16_t poly = 0; rc == 0 && poly < rec.level_count; ++poly) {
        mdb_obj_id id;
        if ((rc = mdb_net_refs_read(ctx, &rec, &id, 1)) != 0)
            break;
        obj->obj.id = id;
        if ((rc = mdb_rte_obj_read(ctx, obj, max_points | MDB_MAX_KEEP_EXTRA)) != 0)
            break;
        req->poly = poly;
        req->obj_id = id;
        utl_pos_sc *p = obj->obj.points;
        const unsigned n = obj->obj.count;
        if (n == 0)
            continue;
        std::int32_t c = mth_sc_cos(p[0].lat / 2 + p[n - 1].lat / 2);
        if (c == 0)
            c = 1;
        for (unsigned k = 0; k < n; ++k) {
            // The node marks are bit 0 of the latitudes as read.
            if (p[k].lat & 1) {
                p[k].lat &= ~1;
                ++counted;
            }
            if (k > 0)
                req->along += mth_q31_hypot(p[k].lon - p[k - 1].lon, p[k].lat - p[k - 1].lat, c);
            if (counted == index + 1u) {
                req->pos = p[k];
                req->pt = static_cast<std::uint16_t>(k);
                ctx->level = level;
                return 0;
            }
        }
        if (counted == index && poly + 1 == rec.level_count) {
            req->pos = p[n - 1];
            req->pt = static_cast<std::uint16_t>(n - 1);
            ctx->level = level;
            return 0;
        }
    }
    ctx->level = level;
    return rc == 0 ? 3 : rc;
}

// ---- Road-data extension ----

namespace {

// Offset just past the extension byte and the byte; 3 without an extension.
int ext_of(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint32_t *pos, std::uint8_t *ext) {
    RoadByte rb;
    if (int rc = road_byte(ctx, rec, &rb); rc != 0)
        return rc;
    if (!(rb.byte & 0x80))
        return 3;
    std::uint32_t at = rb.pos + 1;
    if (rb.byte & 1) {
        std::uint32_t n;
        if (data_read(ctx, at + 3, 2, &n) != 0)
            return 1;
        at += 5 + (n + 7) / 8;
    }
    std::uint32_t v;
    if (data_read(ctx, at, 1, &v) != 0)
        return 1;
    *ext = static_cast<std::uint8_t>(v);
    *pos = at + 1;
    return 0;
}

int varint_in_data(mdb_map_ctx *ctx, std::uint32_t *pos, std::uint32_t *value) {
    if (*pos < ctx->nod.v37 || *pos >= data_end(ctx))
        return 1;
    std::uint32_t v;
    if (data_read(ctx, *pos, 1, &v) != 0)
        return 1;
    const unsigned n = mdb_varint_len(static_cast<std::uint8_t>(v));
    std::uint32_t all = 0;
    if (data_read(ctx, *pos, n, &all) != 0)
        return 1;
    std::uint8_t b[4];
    for (unsigned i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(all >> (8 * i));
    *value = mdb_varint_value(b, n);
    *pos += n;
    return 0;
}

} // namespace

int mdb_nod_road_ext(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t *pos, std::uint8_t *ext) {
    mdb_net_road_rec rec{};
    rec.road = road;
    if (int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0); rc != 0)
        return rc;
    return ext_of(ctx, &rec, pos, ext);
}

int mdb_nod_road_next(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint32_t *pos,
                      std::uint8_t *kind, std::uint8_t *has_info) {
    *kind = 0;
    if (has_info)
        *has_info = 0;
    std::uint8_t ext = 0;
    std::uint32_t at = 0;
    const int rc = ext_of(ctx, rec, &at, &ext);
    if (rc == 3)
        return 0;
    if (rc != 0)
        return rc;
    if (has_info)
        *has_info = ext & 1;
    if (((ext >> 2) & 3) == 0)
        return 0;
    for (const std::uint8_t bit : {1, 2})
        if (ext & bit) {
            std::uint32_t len;
            if (varint_in_data(ctx, &at, &len) != 0 || std::uint64_t{at} + len > data_end(ctx))
                return 1;
            at += len;
        }
    if (at >= data_end(ctx))
        return 1;
    *kind = (ext >> 2) & 3;
    *pos = at;
    return 0;
}

int mdb_nod_tbl_read(mdb_map_ctx *ctx, std::uint32_t pos, std::uint8_t kind, std::uint16_t key,
                     std::uint8_t *flags) {
    *flags = 0;
    std::uint32_t v;
    if (kind == 1) {
        if (data_read(ctx, pos, 1, &v) != 0)
            return 1;
        if ((v & 0x0F) == key)
            *flags = static_cast<std::uint8_t>((v >> 4 & 1) | (v >> 5 & 1) << 3 |
                                               (v >> 6 & 1) << 4 | (v >> 7 & 1) << 5);
        return 0;
    }
    if (kind == 2) {
        if (data_read(ctx, pos, 2, &v) != 0)
            return 1;
        if ((v & 0xFF) == key)
            *flags = static_cast<std::uint8_t>((v >> 8) & 0x3F);
        return 0;
    }
    if (kind != 3)
        return 1;
    std::uint32_t at = pos, len, h;
    if (varint_in_data(ctx, &at, &len) != 0)
        return 1;
    const std::uint32_t table_end = at + len;
    if (std::uint64_t{at} + len > data_end(ctx) || data_read(ctx, at, 2, &h) != 0)
        return 1;
    at += 2;
    const unsigned key_bits = (h & 7) + 3;
    unsigned size = ((h >> 3) & 3) + 1, e = 0;
    if (size == 4) {
        if (data_read(ctx, at++, 1, &v) != 0)
            return 1;
        size = v;
        e = 1;
    }
    // A wider entry carries its key and flags in its first 4 bytes.
    if (size == 0)
        return 1;
    const unsigned read = std::min(size, 4u);
    std::uint32_t count;
    if (h & 0x20) {
        if (data_read(ctx, at, 1, &v) != 0)
            return 1;
        if (!(v & 1)) {
            count = v >> 1;
            at += 1;
        } else {
            if (data_read(ctx, at, 2, &v) != 0)
                return 1;
            count = v >> 1;
            at += 2;
        }
    } else {
        count = len >= 2 + e ? (len - 2 - e) / size : 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::uint64_t{at} + size > table_end || data_read(ctx, at, read, &v) != 0)
            return 1;
        at += size;
        const std::uint32_t k = v & ((1u << key_bits) - 1);
        if (k > key)
            return 0;
        if (k != key)
            continue;
        unsigned bit = key_bits;
        for (unsigned b = 6; b < 12; ++b)
            if ((h >> b) & 1) {
                if ((v >> bit) & 1)
                    *flags = static_cast<std::uint8_t>(*flags | 1u << (b - 6));
                ++bit;
            }
        return 0;
    }
    return 0;
}

// ---- Road information and label groups ----

namespace {

// The extension's block `which` (1 road information, 2 labels): its offset and length.
int ext_block(mdb_map_ctx *ctx, std::uint32_t road, unsigned which, std::uint32_t *at,
              std::uint32_t *len) {
    std::uint32_t pos;
    std::uint8_t ext;
    if (int rc = mdb_nod_road_ext(ctx, road, &pos, &ext); rc != 0)
        return rc;
    if (!(ext & which))
        return 3;
    for (unsigned bit = 1; bit <= which; bit <<= 1) {
        if (!(ext & bit))
            continue;
        std::uint32_t l;
        if (varint_in_data(ctx, &pos, &l) != 0 || std::uint64_t{pos} + l > data_end(ctx))
            return 1;
        if (bit == which) {
            *at = pos;
            *len = l;
            return 0;
        }
        pos += l;
    }
    return 3;
}

std::uint32_t bits_of(std::uint64_t v, unsigned from, unsigned width) {
    return width == 0 ? 0 : static_cast<std::uint32_t>((v >> from) & ((1ull << width) - 1));
}

} // namespace

int mdb_net_rd_segs(mdb_map_ctx *ctx, mdb_nod_info_req *q) {
    for (;;) {
        if (q->next >= q->count)
            return 3;
        const std::uint32_t at = q->at + std::uint32_t{q->next} * q->size;
        ++q->next;
        const unsigned p = q->size - 3u;
        std::uint64_t packed = 0;
        std::uint32_t v;
        for (unsigned i = 0; i < p; ++i) {
            if (data_read(ctx, at + i, 1, &v) != 0)
                return 1;
            packed |= std::uint64_t{v} << (8 * i);
        }
        q->field1 = static_cast<std::uint16_t>(bits_of(packed, 0, q->w1));
        q->field2 = static_cast<std::uint16_t>(bits_of(packed, q->w1, q->w2));
        const std::uint32_t f3 = p == 5 ? static_cast<std::uint32_t>(packed >> 32) & 0xFF
                                        : bits_of(packed, q->w1 + q->w2, q->w3);
        if (q->field1 >= q->end)
            return 3;
        if (q->field1 < q->first)
            continue;
        if (data_read(ctx, at + p, 3, &v) != 0)
            return 1;
        q->cur_road = q->road;
        q->label = v & 0x3FFFFF;
        q->kind = static_cast<std::uint16_t>(4 * f3 + ((v >> 22) & 3));
        return 0;
    }
}

int mdb_net_rd_road(mdb_map_ctx *ctx, mdb_nod_info_req *q) {
    if (!ctx || !q || q->road == kNone)
        return 1;
    q->count = q->next = 0;
    q->size = q->w1 = q->w2 = q->w3 = 0;
    q->at = 0;
    if (q->first > q->end)
        std::swap(q->first, q->end);
    std::uint32_t at, len, f;
    if (int rc = ext_block(ctx, q->road, 1, &at, &len); rc != 0)
        return rc;
    if (len == 0 || data_read(ctx, at, 1, &f) != 0)
        return 1;
    q->w1 = static_cast<std::uint8_t>(2u << (f & 3));
    q->w2 = static_cast<std::uint8_t>(2u << ((f >> 2) & 3));
    q->w3 = (f & 0x10) ? 2 : 0;
    const unsigned p = (q->w1 + q->w2 + q->w3 + 7u) / 8u;
    q->size = static_cast<std::uint8_t>(p + 3);
    std::uint32_t rec_at = at + 1, bytes = len - 1;
    if (f & 0x20) {
        std::uint32_t b, c = 0;
        if (data_read(ctx, rec_at++, 1, &b) != 0)
            return 1;
        if ((b & 1) && data_read(ctx, rec_at++, 1, &c) != 0)
            return 1;
        bytes = (b >> 1) + 128 * c;
    }
    if (rec_at - at + std::uint64_t{bytes} > len)
        return 1;
    q->count = static_cast<std::uint16_t>(bytes / q->size);
    q->at = rec_at;
    return mdb_net_rd_segs(ctx, q);
}

int mdb_net_rd_info(mdb_map_ctx *ctx, const mdb_nod_lbl_req *q, std::uint32_t *out,
                    std::uint8_t max, std::uint8_t *count) {
    *count = 0;
    std::uint32_t at, len, g, v;
    if (int rc = ext_block(ctx, q->road, 2, &at, &len); rc != 0)
        return rc;
    const std::uint32_t end = at + len;
    if (data_read(ctx, at++, 1, &g) != 0)
        return 1;
    const unsigned wa = 2u << (g & 3), wb = 2u << ((g >> 2) & 3);
    const unsigned size = (wa + wb + 7) / 8;
    std::uint32_t entries;
    if (data_read(ctx, at, (g & 0x10) ? 2 : 1, &entries) != 0)
        return 1;
    at += (g & 0x10) ? 2 : 1;
    const std::uint32_t table_end = at + entries * size;
    if (table_end > end)
        return 1;
    std::uint32_t items = kNone;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint64_t e = 0;
        for (unsigned k = 0; k < size; ++k) {
            if (data_read(ctx, at + i * size + k, 1, &v) != 0)
                return 1;
            e |= std::uint64_t{v} << (8 * k);
        }
        const std::uint32_t key = bits_of(e, 0, wa);
        if (key > q->key)
            return 3;
        if (key == q->key) {
            items = table_end + bits_of(e, wa, wb);
            break;
        }
    }
    if (items == kNone || items >= end)
        return 3;
    std::uint32_t pos = items;
    for (unsigned i = 0; i < q->item; ++i) {
        std::uint32_t l;
        if (varint_in_data(ctx, &pos, &l) != 0 || std::uint64_t{pos} + l > end)
            return 1;
        pos += l;
    }
    std::uint32_t l, h;
    if (varint_in_data(ctx, &pos, &l) != 0 || data_read(ctx, pos++, 1, &h) != 0)
        return 1;
    for (unsigned group = 0; group < 3; ++group) {
        if (!((h >> group) & 1))
            continue;
        for (;;) {
            if (*count >= max)
                return 0;
            if (pos + 3 > end || data_read(ctx, pos, 3, &v) != 0)
                return 1;
            pos += 3;
            const std::uint32_t tag = 2 * group + ((v >> 22) & 1);
            out[(*count)++] = (v & 0x3FFFFF) | tag << 23;
            if (v & 0x800000)
                break;
        }
    }
    return 0;
}

int mdb_net_lbl_text(mdb_map_ctx *ctx, std::uint32_t tagged, char *buf, std::uint16_t len) {
    if (len == 0)
        return 1;
    std::memset(buf, 0, len);
    const unsigned tag = (tagged >> 23) & 7;
    std::uint32_t value = tagged & 0x3FFFFF;
    const bool zero = value == 0;
    if (tag == 0) {
        char digits[8];
        unsigned n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 15];
            value >>= 4;
        } while (value != 0);
        // "0" needs two bytes; a buffer of one stays empty for it.
        if (n >= len)
            return zero ? 0 : 2;
        for (unsigned i = 0; i < n; ++i)
            buf[i] = digits[n - 1 - i];
        return 0;
    }
    mdb_lbl_ref ref = value;
    return mdb_obj_lbl_get(ctx, &ref, MDB_LBL_REF, buf, len, tag == 1 ? 76 : 2124);
}
