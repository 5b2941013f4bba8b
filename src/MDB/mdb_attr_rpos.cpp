// Attributes of positions on a road (a routing node of a road, or a point given by its along-road
// parameter): the road's name and classes, the position, and the two measurements against a
// section of the road, with a small cache of sections and their shape tables.

#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "RTE/rte_near.h"
#include "RTE/rte_net.h"
#include "RTE/rte_road.h"
#include "RTE/rte_state.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kAttrRposNone = 0xFFFFFFFF;
constexpr std::uint16_t kAttrRposLinePoints = 600;
constexpr std::uint32_t kNoSuffix = 0x4000;

// One cached section: the key and position pair it was asked for, the nearest points of both
// ends and the road's shape table that the nearest-point search keeps.
struct Section {
    std::uint8_t key[16];
    utl_pos_sc a, b;
    mdb_road_near_rec ra, rb;
    std::vector<mdb_road_seg_ent> shape;
    // The last position measured against the section, on its piece, and its nearest point: the
    // same position asked again (every field of one fix) needs no search.
    bool has_p = false;
    utl_pos_sc p{};
    std::uint32_t piece = 0;
    mdb_road_near_rec rp{};
};

// The cache, most recently used first; the cache lock alone guards it and the last pair.
struct Cache {
    std::array<Section, 4> entries;
    std::array<unsigned, 4> order{0, 1, 2, 3};
    bool last_valid = false;
    utl_pos_sc last_a{}, last_b{};
    mdb_road_near_rec last_ra{}, last_rb{};
};
std::mutex g_lock;
Cache g_cache;

void cache_init() {
    for (unsigned i = 0; i < 4; ++i) {
        Section &s = g_cache.entries[i];
        mdb_obj_key none;
        mdb_obj_key_empty(&none);
        mdb_obj_key_pack(none, s.key);
        s.a = s.b = {static_cast<std::int32_t>(0xBFFFFFFF), 0};
        s.shape.clear();
        s.has_p = false;
        g_cache.order[i] = i;
    }
    g_cache.last_valid = false;
}

bool same(const utl_pos_sc &x, const utl_pos_sc &y) {
    return x.lat == y.lat && x.lon == y.lon;
}

// The entry of this key and pair (true), or the least recently used one (false); either becomes
// the most recently used.
bool cache_get(const std::uint8_t key[16], const utl_pos_sc &a, const utl_pos_sc &b,
               Section **out) {
    auto &o = g_cache.order;
    unsigned at = 3;
    bool hit = false;
    for (unsigned i = 0; i < 4 && !hit; ++i) {
        const Section &s = g_cache.entries[o[i]];
        if (std::memcmp(s.key, key, 16) == 0 && same(s.a, a) && same(s.b, b)) {
            at = i;
            hit = true;
        }
    }
    const unsigned e = o[at];
    std::rotate(o.begin(), o.begin() + at, o.begin() + at + 1);
    *out = &g_cache.entries[e];
    return hit;
}

std::uint32_t straight(const utl_pos_sc &p, const utl_pos_sc &q) {
    std::int32_t c = mth_sc_cos((p.lat >> 1) + (q.lat >> 1));
    return mth_q31_hypot(utl_sc_diff(p.lon, q.lon), utl_sc_diff(p.lat, q.lat), c < 1 ? 1 : c);
}

std::uint32_t gap(std::uint32_t x, std::uint32_t y) {
    return x > y ? x - y : y - x;
}

struct Road {
    mdb_map_ctx *ctx;
    std::uint32_t ref;
    std::vector<utl_pos_sc> pts; // the polyline buffer, made at the first search
    mdb_rgn_ref_obj line{};
    Road(mdb_map_ctx *c, std::uint32_t r) : ctx(c), ref(r) {}

    // Nearest points of positions (with an optional piece per position), or the points at
    // along-road parameters (positions null).
    int near(unsigned n, const utl_pos_sc *pos, const std::uint32_t *targets,
             const std::uint32_t *pieces, mdb_road_near_rec *out,
             std::vector<mdb_road_seg_ent> *shape) {
        if (pts.empty()) {
            pts.resize(kAttrRposLinePoints + 1);
            line.obj.points = pts.data();
        }
        return mdb_road_near_seg(ctx, &line, kAttrRposLinePoints, ref, n, targets, pos, pieces, out,
                                 shape && !shape->empty() ? shape->data() : nullptr);
    }
};

// The position of routing node `node` of the open map.
bool node_pos(mdb_map_ctx *ctx, std::uint32_t node, utl_pos_sc *out) {
    mdb_rte_map_ent entry{};
    if (mdb_rte_map_open(ctx, &entry, false, false) != 0)
        return false;
    mdb_rte_grp_rec grp{};
    mdb_rte_node_rec rec{};
    rec.offset = node;
    if (mdb_rte_rd_nod(&entry, &grp, &rec) != 0)
        return false;
    *out = {rec.lat, rec.lon};
    return true;
}

// A shape table for the road's references, marked empty for the search to fill.
std::vector<mdb_road_seg_ent> new_shape(mdb_map_ctx *ctx, std::uint32_t road) {
    mdb_net_road_rec rec{};
    rec.road = road;
    if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) != 0 || rec.level_count == 0)
        return {};
    std::vector<mdb_road_seg_ent> t(rec.level_count);
    for (auto &e : t) {
        e.bounds = {static_cast<std::int32_t>(0xBFFFFFFF), 0, static_cast<std::int32_t>(0xBFFFFFFF),
                    0};
        e.len = 0;
        e.id = kAttrRposNone;
    }
    return t;
}

// Attribute 110 of a section A to B of the road against P.
int section_of(Road &road, const std::uint8_t key[16], const std::uint8_t *in, std::uint8_t *out) {
    const std::uint32_t piece = utl_le_u32(in);
    const auto pos = [&](unsigned k) {
        return utl_pos_sc{static_cast<std::int32_t>(utl_le_u32(in + 4 + 8 * k)),
                          static_cast<std::int32_t>(utl_le_u32(in + 8 + 8 * k))};
    };
    const utl_pos_sc p = pos(0), a = pos(1), b = pos(2);
    Section *s = nullptr;
    mdb_road_near_rec rp{};
    if (cache_get(key, a, b, &s)) {
        if (s->has_p && same(s->p, p) && s->piece == piece) {
            rp = s->rp;
        } else {
            const std::uint32_t pieces[1] = {piece};
            s->has_p = false;
            if (int rc = road.near(1, &p, nullptr, pieces, &rp, &s->shape))
                return rc;
        }
    } else {
        std::memcpy(s->key, key, 16);
        s->a = {static_cast<std::int32_t>(0xBFFFFFFF), 0};
        s->has_p = false;
        s->shape = new_shape(road.ctx, road.ref);
        const utl_pos_sc three[3] = {a, b, p};
        const std::uint32_t pieces[3] = {kAttrRposNone, kAttrRposNone, piece};
        mdb_road_near_rec r[3]{};
        if (int rc = road.near(3, three, nullptr, pieces, r, &s->shape))
            return rc;
        s->a = a;
        s->b = b;
        s->ra = r[0];
        s->rb = r[1];
        rp = r[2];
    }
    if (s->ra.dist == 0x7FFFFFFF || s->rb.dist == 0x7FFFFFFF || rp.dist == 0x7FFFFFFF)
        return 3;
    s->has_p = true;
    s->p = p;
    s->piece = piece;
    s->rp = rp;
    const bool reversed = s->ra.along > s->rb.along;
    const mdb_road_near_rec &lo = reversed ? s->rb : s->ra, &hi = reversed ? s->ra : s->rb;
    const std::uint32_t len = gap(s->ra.along_len, s->rb.along_len);
    std::uint32_t dist = rp.dist, along = gap(rp.along_len, s->ra.along_len);
    if (rp.along < lo.along) {
        dist = straight(p, lo.pos);
        along = reversed ? len : 0;
    } else if (rp.along > hi.along) {
        dist = straight(p, hi.pos);
        along = reversed ? 0 : len;
    }
    utl_le_put32(out, dist);
    utl_le_put32(out + 4, along);
    utl_le_put32(out + 8, len);
    utl_le_put32(out + 12, rp.heading + (reversed ? 0x7FFFFFFFu : 0u));
    return 0;
}

// Attribute 111: the point d along the section A to B.
int point_at(Road &road, const std::uint8_t *in, utl_pos_sc *out) {
    const auto d = static_cast<std::int32_t>(utl_le_u32(in));
    const utl_pos_sc a{static_cast<std::int32_t>(utl_le_u32(in + 4)),
                       static_cast<std::int32_t>(utl_le_u32(in + 8))};
    const utl_pos_sc b{static_cast<std::int32_t>(utl_le_u32(in + 12)),
                       static_cast<std::int32_t>(utl_le_u32(in + 16))};
    if (!g_cache.last_valid || !same(g_cache.last_a, a) || !same(g_cache.last_b, b)) {
        const utl_pos_sc two[2] = {a, b};
        mdb_road_near_rec r[2]{};
        if (int rc = road.near(2, two, nullptr, nullptr, r, nullptr))
            return rc;
        if (r[0].dist == 0x7FFFFFFF || r[1].dist == 0x7FFFFFFF)
            return 3;
        g_cache.last_valid = true;
        g_cache.last_a = a;
        g_cache.last_b = b;
        g_cache.last_ra = r[0];
        g_cache.last_rb = r[1];
    }
    const mdb_road_near_rec &ra = g_cache.last_ra, &rb = g_cache.last_rb;
    const std::uint32_t len = gap(ra.along_len, rb.along_len);
    const std::uint32_t span = gap(ra.along, rb.along);
    const auto dd = static_cast<std::uint32_t>(std::clamp<std::int64_t>(d, 0, len));
    std::uint32_t delta = 0;
    if (len != 0 && dd >= len)
        delta = span;
    else if (len != 0)
        delta = static_cast<std::uint32_t>(
            mth_q31_mul(mth_q31_div(static_cast<std::int32_t>(dd), static_cast<std::int32_t>(len)),
                        static_cast<std::int32_t>(span)));
    const std::uint32_t target = ra.along > rb.along ? ra.along - delta : ra.along + delta;
    mdb_road_near_rec r{};
    if (int rc = road.near(1, nullptr, &target, nullptr, &r, nullptr))
        return rc;
    *out = r.pos;
    return 0;
}

} // namespace

std::uint32_t mdb_attr_t1f(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (requests && index < count && !state &&
        (requests[index].id == 0 || requests[index].id == 1)) {
        if (requests[index].id == 0) {
            std::lock_guard<std::mutex> lk(g_lock);
            cache_init();
        }
        return 0;
    }
    if (!state || !state->ctx || !key || (key->type != 0x1F && key->type != 0x21) ||
        index >= count || key->map_key == 0)
        return 1;
    std::lock_guard<std::mutex> lk(g_lock);
    mdb_map_ctx *ctx = state->ctx;
    mdb_map_level_sel(ctx, 24, 0);
    Road road(ctx, key->ref & 0x3FFFFF);
    std::uint8_t packed[16];
    mdb_obj_key_pack(*key, packed);
    std::uint32_t status = 0;
    // What the asked ids need: the polyline (name, type, symbol), the position and its direction,
    // the road record and classes. A section measurement alone reads nothing here, so that a
    // cached section costs no more than its own lookup.
    bool want_geom = false, want_pos = false, want_dir = false, want_cls = false;
    for (std::uint32_t i = index; i < count; ++i) {
        if (*served >> i & 1)
            continue;
        switch (requests[i].id) {
        case 25:
        case 92:
        case 93:
            want_geom = true;
            break;
        case 89:
            want_geom = true;
            want_dir = want_dir || !(mdb_attr_options(requests[i]) & kNoSuffix);
            break;
        case 24:
            want_pos = true;
            break;
        case 28:
        case 29:
            want_cls = true;
            break;
        default:
            break;
        }
    }
    std::uint8_t cls = 0, spd = 8;
    const bool read = want_cls && mdb_attr_road_class(ctx, road.ref, &cls, &spd);
    mdb_obj_id poly = kAttrRposNone;
    utl_pos_sc first[2];
    mdb_rgn_ref_obj line{};
    line.obj.points = first;
    const bool shaped = want_geom && mdb_net_road_poly(ctx, road.ref, &poly) == 0 &&
                        poly != kAttrRposNone &&
                        ((line.obj.id = poly), mdb_rgn_obj_read(ctx, &line, 1, nullptr) == 0);
    // The position (a point of the road at the key's parameter, or the routing node) and the
    // direction of the road there.
    utl_pos_sc at{static_cast<std::int32_t>(0xBFFFFFFF), 0};
    std::uint8_t dir = 10;
    bool placed = false;
    if (want_pos || want_dir) {
        const std::uint32_t mid =
            std::uint32_t{key->data[1]} << 16 | std::uint32_t{utl_le_u16(key->data + 3)};
        mdb_road_near_rec r{};
        if (key->type == 0x21) {
            const std::uint32_t target = mid << 8;
            if (road.near(1, nullptr, &target, nullptr, &r, nullptr) == 0 && r.dist != 0x7FFFFFFF) {
                at = r.pos;
                dir = r.compass;
                placed = true;
            }
        } else {
            placed = node_pos(ctx, mid, &at);
            if (placed && want_dir && road.near(1, &at, nullptr, nullptr, &r, nullptr) == 0 &&
                r.dist != 0x7FFFFFFF)
                dir = r.compass;
        }
    }
    const auto fail = [&](bool ok) {
        if (!ok)
            status = 1;
    };
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 24:
            fail(placed);
            if (placed)
                mdb_attr_put_pos(r, at.lat, at.lon);
            break;
        case 25:
            mdb_attr_put_u16(r,
                             mdb_typ_symbol(key->type, shaped ? line.obj.type : 0, 0xFF, nullptr));
            break;
        case 27:
            mdb_attr_put_key(r, mdb_attr_key(key->map_key, road.ref, 0x0E));
            break;
        case 28:
            fail(read);
            mdb_attr_put_u8(r, read ? cls : 0);
            break;
        case 29:
            fail(read);
            mdb_attr_put_u8(r, read ? spd : 8);
            break;
        case 89: {
            fail(shaped);
            const mdb_attr_size *size = mdb_attr_size_of(r);
            if (!shaped || !size || !r.value || size->size == 0)
                break;
            auto *out = static_cast<char *>(r.value);
            if (mdb_obj_lbl_get(ctx, &line, MDB_LBL_LINE, out, size->size,
                                size->options | MDB_LBL_O_BEST) != 0)
                out[0] = '\0';
            const std::uint16_t t = line.obj.type;
            if ((size->options & kNoSuffix) || t == 0x08 || t == 0x09 || t == 0x0C || dir >= 10 ||
                mdb_lbl_road_dir(ctx, &line, out, size->size))
                break;
            mdb_attr_dir_suffix(out, size->size, dir);
            break;
        }
        case 92:
            fail(shaped);
            mdb_attr_put_u16(r, shaped ? line.obj.type : 0xFFFF);
            break;
        case 93:
            fail(shaped);
            if (shaped)
                mdb_attr_put_kind(ctx, r, 13, line.obj.type, 0xFF);
            break;
        case 101:
            mdb_attr_put_u8(r, key->data[0]);
            break;
        case 110: {
            const auto *in = static_cast<const std::uint8_t *>(r.size);
            fail(in && r.value &&
                 section_of(road, packed, in, static_cast<std::uint8_t *>(r.value)) == 0);
            break;
        }
        case 111: {
            const auto *in = static_cast<const std::uint8_t *>(r.size);
            utl_pos_sc p{};
            const bool ok = in && r.value && point_at(road, in, &p) == 0;
            fail(ok);
            if (ok)
                mdb_attr_put_pos(r, p.lat, p.lon);
            break;
        }
        default:
            status = 1;
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return status;
}
