// Links across map boundaries: a boundary node joined to the same place in a neighbouring map of
// the same product through its boundary table, to other products' maps and the base map by
// placing the node on their nearest road, and neighbours fetched through the maps-at-point
// callback when they are not part of the calculation yet.

#include "RTE/rte.h"
#include "RTE/rte_geo.h"
#include "RTE/rte_srch.h"
#include "RTE/rte_util.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Most map entries one call of the maps-at-point callback may add.
constexpr unsigned kNewMaps = 8;

// The road line types a boundary node is placed on, and those of the base map (all roads).
constexpr std::uint16_t kBndTypes[9] = {1, 2, 3, 4, 5, 8, 9, 0x0b, 0x0c};
constexpr std::uint16_t kAllTypes[14] = {1, 2, 3, 4, 5, 6, 8, 9, 0x0b, 0x0a, 0x0c, 7, 0x16, 0x1b};
const mdb_type_filt kBndFilter{kBndTypes, 9, 1, nullptr};
const mdb_type_filt kAllFilter{kAllTypes, 14, 1, nullptr};

bool holds(const mdb_rect &r, const utl_pos_sc &p) {
    std::uint8_t inside = 0;
    mdb_rect_has_pt(&r, &p, &inside);
    return inside != 0;
}

// Where a boundary node was joined: the slot (or the new entry that still needs one), and the
// node pair: a table's node first, or the placed road's nodes A and B with the road.
struct Found {
    std::int16_t slot = -1;
    int fresh = -1; // index of a new entry of the maps-at-point callback
    std::uint32_t nodes[2] = {kNone, kNone};
    std::uint32_t road = kNone;
    bool placed = false;
};

} // namespace

int mdb_rte_map_use(const mdb_rte_map_ent *e, mdb_map_ctx *map) {
    if (map == nullptr || e == nullptr)
        return 1;
    if (map->key == 0 || map->key != e->key) {
        if (e->id == MDB_NO_MAP || mdb_map_open(map, e->id) != 0)
            return 1;
        mdb_map_level_sel(map, 24, 0);
    }
    return 0;
}

int mdb_rte_bnd_find(const mdb_rte_map_ent *e, const utl_pos_sc *pos, std::uint32_t *node,
                     unsigned stage) {
    const mdb_nod_rec &h = e->nod;
    const bool second = h.v67 != 0 && stage >= (h.v59 & 7);
    const std::uint32_t at = second ? h.v63 : h.v49, len = second ? h.v67 : h.v53;
    if (at == 0 || len == 0 || h.hdl == nullptr)
        return 3;
    if (h.v57 < 9)
        return 1;
    const std::uint32_t n = len / h.v57;
    std::uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        std::uint8_t b[9];
        std::uint8_t buf[16];
        mdb_sub_rdr rdr{};
        if (mdb_rdr_init(&rdr, h.hdl, at + mid * h.v57, buf, sizeof buf) != 0 ||
            mdb_rdr_read(&rdr, b, 9) != 0)
            return 1;
        auto s24 = [](const std::uint8_t *x) {
            const std::uint32_t v = static_cast<std::uint32_t>(x[0] | x[1] << 8 | x[2] << 16);
            return static_cast<std::int32_t>((v ^ 0x800000u) - 0x800000u);
        };
        const std::int32_t lat = s24(b), lon = s24(b + 3);
        const std::int32_t plat = pos->lat >> 8, plon = pos->lon >> 8;
        if (plat == lat && plon == lon) {
            *node = static_cast<std::uint32_t>(b[6] | b[7] << 8 | b[8] << 16);
            return 0;
        }
        if (plat < lat || (plat == lat && plon < lon))
            hi = mid;
        else
            lo = mid + 1;
    }
    return 3;
}

int mdb_rte_snap_near(mdb_rte_srch *s, mdb_map_ctx *map, const utl_pos_sc *pos, mdb_rte_cand *cand,
                      bool forward, std::uint8_t bearing, bool bearing_known, std::uint32_t radius,
                      bool all_types, bool usable_only) {
    cand->node_a = cand->node_b = kNone;
    if (s->place_buf == nullptr || map == nullptr)
        return 1;
    const mdb_type_filt *const kept =
        static_cast<const mdb_type_filt *>(map->iter[MDB_LINES].type_filter);
    map->iter[MDB_LINES].type_filter = all_types ? &kAllFilter : &kBndFilter;
    mdb_rte_place_req req{};
    req.pos = *pos;
    req.radius = radius;
    req.label = kNone;
    req.start = forward ? 1 : 0;
    req.heading = bearing;
    req.heading_ok = bearing_known ? 1 : 0;
    req.one_way = s->prm->travel_mode == 4 || s->prm->travel_mode == 5 ? 0 : 1;
    req.wrong_pen = kNone;
    mdb_road_near road{};
    const int rc = mdb_rte_end_in_map(map, &req, s->place_buf, MDB_RTE_RD_FLAGS, &road, cand);
    if (rc == 0 && usable_only) {
        if (!(cand->flags & MDB_CAND_TO_A))
            cand->node_a = kNone;
        if (!(cand->flags & MDB_CAND_TO_B))
            cand->node_b = kNone;
    }
    map->iter[MDB_LINES].type_filter = kept;
    return rc;
}

namespace {

// Places the boundary node on a road of the map in `map` (already holding it): true with the
// placed road's usable nodes.
bool place(mdb_rte_srch *s, mdb_rte_front *f, mdb_map_ctx *map, const utl_pos_sc &at,
           std::uint8_t bearing, bool known, std::uint32_t radius, bool all_types, Found *out) {
    mdb_rte_cand c{};
    if (mdb_rte_snap_near(s, map, &at, &c, f == &s->fwd, bearing, known, radius, all_types, true) !=
            0 ||
        (c.node_a == kNone && c.node_b == kNone))
        return false;
    out->nodes[0] = c.node_a;
    out->nodes[1] = c.node_b;
    out->road = c.road;
    out->placed = true;
    return true;
}

} // namespace

int mdb_rte_bnd_link(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_link_rec *links,
                     const mdb_rte_node_rec *node, unsigned *count, std::int16_t *slot,
                     std::uint8_t bearing, bool bearing_known) {
    mdb_rte_state *st = s->state;
    const mdb_rte_prm *p = s->prm;
    const std::int16_t own = mdb_rte_key_slot(s, f->root->node);
    const mdb_rte_map_ent *m = mdb_rte_map_at(st, own, false);
    if (m == nullptr)
        return 1;
    const mdb_map_key own_key = m->key;
    const std::uint16_t own_product = m->product;
    const unsigned level = f->root->flags & MDB_OPEN_LEVEL;
    const utl_pos_sc pos{node->lat, node->lon};
    const utl_pos_sc target{f->target->lat, f->target->lon};
    const mdb_rte_front *other = f == &s->fwd ? &s->bwd : &s->fwd;
    Found found;

    // Loaded maps of the same product: their boundary tables.
    for (std::int16_t i = 0; i < st->slot_count && found.slot < 0; ++i) {
        const mdb_rte_map_ent *o = mdb_rte_map_at(st, i, true);
        if (i == s->base_slot || o == nullptr || o->key == own_key || o->product != own_product ||
            !holds(o->bounds, pos))
            continue;
        std::uint32_t n = kNone;
        const int rc = mdb_rte_bnd_find(o, &pos, &n, f->stage);
        if (rc == 1)
            return 1;
        if (rc == 0) {
            found.slot = i;
            found.nodes[0] = n;
        }
    }

    // Maps that hold the place and are not part of the calculation yet. Without a callback to
    // ask, the calculation cannot learn them: a context that lacks one is refused here.
    if (found.slot < 0 && s->maps_at == nullptr && st->slot_count < p->map_count)
        return 1;
    mdb_rte_map_ent fresh[kNewMaps];
    unsigned nfresh = 0;
    if (found.slot < 0 && s->maps_at != nullptr && st->slot_count < p->map_count) {
        const std::uint64_t budget =
            std::uint64_t{st->labels.free_count} * st->labels.block / MDB_RTE_ENT_ROOM;
        const std::uint64_t room = std::min<std::uint64_t>(
            {budget, std::uint64_t{p->map_count} - st->slot_count, p->map_entry_count, kNewMaps});
        if (room != 0)
            nfresh = s->maps_at(&pos, st->slots, static_cast<std::uint16_t>(st->slot_count), fresh,
                                static_cast<std::uint8_t>(room), s->maps_at_arg);
        nfresh = std::min<unsigned>(nfresh, static_cast<unsigned>(room));
    }
    // A new map that holds the front's target is left to the other front while that one starts
    // in the base map.
    const auto skip_fresh = [&](const mdb_rte_map_ent &e) {
        return other->in_base_map && holds(e.bounds, target);
    };
    for (unsigned k = 0; k < nfresh && found.slot < 0 && found.fresh < 0; ++k) {
        if (skip_fresh(fresh[k]) || fresh[k].product != own_product)
            continue;
        std::uint32_t n = kNone;
        if (mdb_rte_bnd_find(&fresh[k], &pos, &n, f->stage) == 0) {
            found.fresh = static_cast<int>(k);
            found.nodes[0] = n;
        }
    }

    // Other products: the node placed on their nearest road, a little beyond the node along the
    // arrival when it is known. Level-0 nodes are placed so at most three times per front.
    utl_pos_sc probe = pos;
    if (found.slot < 0 && found.fresh < 0 && bearing_known && s->place_map != nullptr)
        mdb_rte_pos_at(st, &pos, bearing, 10, &probe);
    const bool may_place = level != 0 || f->snap_links < 3;
    if (found.slot < 0 && found.fresh < 0 && may_place && s->place_map != nullptr) {
        for (std::int16_t i = 0; i < st->slot_count && found.slot < 0; ++i) {
            const mdb_rte_map_ent *o = mdb_rte_map_at(st, i, false);
            if (i == s->base_slot || o == nullptr || o->product == own_product ||
                !holds(o->bounds, probe) || mdb_rte_map_use(o, s->place_map) != 0)
                continue;
            if (place(s, f, s->place_map, pos, bearing, bearing_known, 100, level == 0, &found)) {
                found.slot = i;
                if (level == 0)
                    ++f->snap_links;
            }
        }
        for (unsigned k = 0; k < nfresh && found.slot < 0 && found.fresh < 0; ++k) {
            if (skip_fresh(fresh[k]) || fresh[k].product == own_product ||
                mdb_rte_map_use(&fresh[k], s->place_map) != 0)
                continue;
            if (place(s, f, s->place_map, pos, bearing, bearing_known, 100, level == 0, &found)) {
                found.fresh = static_cast<int>(k);
                if (level == 0)
                    ++f->snap_links;
            }
        }
    }
    if (found.fresh >= 0) {
        // A map that finds no room among the slots (or whose copy does not fit above the labels)
        // is not joined; its subfile is closed with the others.
        std::int16_t n = -1;
        if (mdb_rte_slot_get(st, &fresh[found.fresh], &n, true) == 0) {
            found.slot = n;
        } else {
            found = Found{};
        }
    }
    for (unsigned k = 0; k < nfresh; ++k)
        if (static_cast<int>(k) != found.fresh)
            mdb_rte_nod_close(&fresh[k]);

    // The base map.
    if (found.slot < 0 && s->base_slot >= 0 && s->base_map != nullptr &&
        level >= p->boundary_rule && !s->base_done &&
        place(s, f, s->base_map, pos, bearing, bearing_known, p->base_rule, false, &found))
        found.slot = s->base_slot;
    if (found.slot < 0)
        return 3;

    const mdb_rte_map_ent *there = mdb_rte_map_at(st, found.slot, true);
    if (there == nullptr)
        return 1;
    unsigned made = 0;
    for (unsigned k = 0; k < 2; ++k) {
        if (found.nodes[k] == kNone)
            continue;
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = found.nodes[k];
        if (int st2 = mdb_rte_dcd_node(there, &g, &n, st); st2 != 0)
            return st2;
        if ((n.flags & 7u) < f->stage)
            continue;
        mdb_rte_link_rec &l = links[(*count)++];
        std::memset(&l, 0, sizeof l);
        l.target = found.nodes[k];
        l.road = found.placed ? found.road : kNone;
        const utl_pos_sc at{n.lat, n.lon};
        l.length = mdb_rte_dist(st, &pos, &at);
        if (p->fastest && l.length != 0)
            l.length = mdb_rte_scale(l.length, s->heur_factor);
        l.flags = std::uint32_t{n.flags & 7u} << 11 | std::uint32_t{n.flags & 7u} << 28;
        if (found.placed && k == 1)
            l.flags |= MDB_LINK_DIR;
        l.road_index = MDB_RTE_NO_LINK;
        l.bearing = mdb_rte_bearing(&pos, &at);
        l.chord_bearing = l.bearing;
        l.chord_ratio = 0xFF;
        l.run_first = found.nodes[k];
        ++made;
    }
    *slot = found.slot;
    return made == 0 ? 3 : 0;
}
