// The choice of maps for finds over several maps: product search indexes and single maps ranked
// by containment, level and product kind, ordered per group of find codes and cut by storage
// location and distance.

#include "MDB/mdb_find_req.h"

#include "MDB/mdb_int.h"
#include "MDB/mdb_rgn.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Picks the maps that a find will search and leaves them, in search order, in the caller's list.
// mdb_find_in_maps offers the product indexes first, when the code can use one, and then single
// maps if no containing index heads the list or the code is 0x15 or 0xB. Both passes measure the
// position with mdb_find_map_dist and insert with mdb_find_map_ins, which keeps the list ordered
// while it fills. mdb_find_map_cut has to run after them, because it takes the storage location of
// the first entry as the one to keep. The environment's first index context is shared working
// state, opened by Chooser and closed after the index pass.
constexpr mdb_loc_sel kFindMapMaps = 3, kAllIdx = 0x43;
// Equal to the distance of an empty entry; since mdb_find_map_cut compares with a strict
// less-than, an entry that was never measured is still dropped.
constexpr std::uint32_t kNoLimit = 0x7FFFFFFF;
// As the first type this stands for a find without a real type, and mdb_find_in_maps puts it in
// place of a missing type list.
constexpr std::uint16_t kAnyType = 0x200;

// The region rectangle of the last rule.
constexpr mdb_rect kRegion = {894828544, -359919299, 291899550, -2147483647};

// Has no map and the largest distance, so a measured map compares as nearer. It also overwrites
// slots that the cut gives up.
mdb_find_map_sel empty_sel() {
    return {0, 0, 0, 0, MDB_NO_MAP, 0x7FFFFFFF};
}

// When the product record cannot be read, *info stays as the caller set it up.
bool summary_of(mdb_map_id id, mdb_map_info *info) {
    std::uint8_t raw[MDB_INFO_SIZE];
    if (mdb_prod_info_get(id, raw) != 0)
        return false;
    mdb_map_info_unpack(raw, info);
    return true;
}

// The feature flag a single map needs for a code.
bool map_flag_ok(std::uint32_t code, const mdb_map_info &info, const std::uint16_t *types) {
    // The masked bits are turned into bool on return, so a set bit of whatever position counts as
    // true.
    const std::uint32_t f = info.flags;
    switch (code) {
    case 2:
    case 3:
    case 7:
    case 0xA:
    case 0xF:
    case 0x13:
    case 0x16:
        return f & 0x4;
    case 5:
    case 6:
    case 8:
    case 9:
        return f & 0x100;
    case 0xB:
        return f & 0x1;
    case 0xD:
        return f & 0x10;
    case 0x17:
        return f & (1u << 18);
    case 0xC:
    case 0x18:
    case 0x1B:
        // These codes depend on the request and not on the map: they need a real type. types must
        // not be null here, which mdb_find_in_maps ensures.
        return types[0] != kAnyType;
    case 0x15:
        return f & (1u << 17);
    default:
        return mdb_find_map_ok(code, &info);
    }
}

// The capability bit a product search index needs (0: the code never uses an index; 0xFFFFFFFF:
// always, with the category rule).
std::uint32_t idx_bit(std::uint32_t code) {
    switch (code) {
    case 2:
    case 3:
    case 7:
    case 0xA:
    case 0xF:
        return 0x4;
    case 4:
    case 0xE:
        return 0x20;
    case 0xB:
        return 0x1;
    case 0xD:
        return 0x10;
    case 0xC:
        // A marker and not a mask: being nonzero it lets the index pass run, and idx_qualifies
        // decides code 0xC without testing it against the capabilities.
        return 0xFFFFFFFF;
    default:
        return 0;
    }
}

// The limit applies to entries that do not contain the position. The unit is about 107.17 to the
// metre, so 107173187 is 1000 km.
std::uint32_t limit_of(std::uint32_t code) {
    switch (code) {
    case 0x15:
    case 0x18:
    case 0x1A:
        return 107173187; // 1000 km
    case 0x17:
        return 10348731; // 60 statute miles
    default:
        return kNoLimit;
    }
}

// 0: maps that contain the position, higher rank, nearer; 1: containment, current location,
// nearer; -1: nothing is inserted.
int order_group(std::uint32_t code) {
    switch (code) {
    case 5:
    case 6:
    case 8:
    case 9:
    case 0xB:
    case 0x15:
        return 1;
    // For these codes mdb_find_map_ins returns at once, so the choice ends with an empty list.
    case 0:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x14:
        return -1;
    default:
        return 0;
    }
}

// *map is written even when the summary cannot be read, and the kind is then 0xFFFF.
std::uint16_t prod_kind_of_key(std::uint32_t key, mdb_map_id *map) {
    *map = mdb_map_id_of_key(key);
    mdb_map_info info{};
    return summary_of(*map, &info) ? info.prod_kind : 0xFFFF;
}

// Whether the index's section-9 records carry the category.
bool s9_has(const mdb_mdr_ctx *x, std::uint8_t cat) {
    // Records are numbered from 1. A record that cannot be read ends the search as "not carried".
    for (std::uint32_t n = 1; n <= x->sect[9].count; ++n) {
        mdb_mdr_s9 r{};
        if (mdb_mdr_rd_s9_rec(x, &r, n) != 0)
            return false;
        if (r.group == cat)
            return true;
    }
    return false;
}

// Holds the request of one choice, so that the index pass and the single-map pass test against the
// same position, types and masks. The pointers belong to the caller and must outlive the object.
struct Chooser {
    std::uint32_t code;
    const utl_pos_sc *pos;
    mdb_find_env *env;
    const std::uint16_t *types;
    const std::uint32_t *masks;
    std::uint32_t ntypes;
    // When set, single_maps keeps just the maps whose mdb_map_ver value equals identity;
    // mdb_find_in_maps takes that value from the map named in the list's first entry.
    bool scoped = false;
    std::uint64_t identity = 0;
    bool opened = false; // the choice opened the environment's first index context

    // Opens the index into the environment's first context.
    mdb_mdr_ctx *open_idx(mdb_map_id id) {
        // An index already in the first context is used again. opened is left as it is, so a
        // context that was open before the choice is not marked for closing.
        if (env->idx && env->idx[0].hdl && env->idx[0].id == id)
            return &env->idx[0];
        if (mdb_find_env_bufs(env) != 0 || mdb_mdr_prod_open(env, &id, 1, code) != 0)
            return nullptr;
        // Set after both calls have succeeded; mdb_find_in_maps closes the context on the strength
        // of this flag.
        opened = true;
        return &env->idx[0];
    }

    // Whether a product index qualifies by capability and category.
    bool idx_qualifies(mdb_map_id id, std::uint32_t caps) {
        const std::uint32_t bit = idx_bit(code);
        // Codes other than 0xC and 0xD are settled by the capability bit alone, without opening
        // the index.
        if (code != 0xC && code != 0xD)
            return (caps & bit) != 0;
        const std::uint16_t first = types && ntypes ? types[0] : kAnyType;
        if (first == kAnyType) {
            if (code == 0xD)
                return (caps & bit) != 0;
            // Code 0xC without a real type asks for an index with at least one section-9 record,
            // which shows only once the index is open.
            const mdb_mdr_ctx *x = open_idx(id);
            return x && x->sect[9].count > 0;
        }
        const std::uint8_t cat = mdb_obj_type_cat(first, 2);
        // Section 9 is consulted for categories 2 to 8. A first type of another category qualifies
        // here, before an index is opened.
        if (cat < 2 || cat > 8)
            return true;
        if (code == 0xD && !(caps & bit))
            return false;
        const mdb_mdr_ctx *x = open_idx(id);
        return x && s9_has(x, cat);
    }

    // Filters the maps one by one, drops repeats and returns the rest by distance. That order
    // matters later: mdb_find_map_ins puts an entry that ties with another behind it, so the order
    // here decides ties in the final list.
    std::vector<mdb_find_map_sel> single_maps() {
        std::vector<mdb_find_map_sel> out;
        std::vector<std::pair<std::uint16_t, std::uint32_t>> seen; // product kind, map key
        for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, kFindMapMaps); id != MDB_NO_MAP;
             id = mdb_map_next(id, kFindMapMaps)) {
            const mdb_map_rec *rec = mdb_map_get(id);
            mdb_map_info info{};
            // The first resolution value must be at least 14; the same value becomes the base of
            // the rank below.
            if (!rec || !summary_of(id, &info) || info.res[0] <= 13 ||
                !map_flag_ok(code, info, types))
                continue;
            if (scoped && mdb_map_ver(rec + 28) != identity)
                continue;
            if (!mdb_find_cat_match(env->ctx, id, rec, types, masks, ntypes))
                continue;
            // The pair is remembered after the other tests have passed, so a rejected copy of a
            // map does not keep out a good copy met later.
            const std::pair<std::uint16_t, std::uint32_t> ident{info.prod_kind, mdb_rec_key(rec)};
            if (std::find(seen.begin(), seen.end(), ident) != seen.end())
                continue; // the same map on another storage location
            seen.push_back(ident);
            mdb_find_map_sel c = empty_sel();
            c.id = id;
            c.prod_kind = info.prod_kind;
            c.cur_loc = mdb_map_cur_loc_on(id) ? 1 : 0;
            c.rank = info.res[0];
            // Adds to the rank set just above, so it has to come after it: a value of 24 with
            // product kind 17 gives 54.
            mdb_find_cost(&c, info.prod_kind);
            mdb_find_map_dist(pos, &c, &info, id, true);
            // For code 0xC a containing map of the current location loses its containing mark. If
            // maps were accepted before it, its distance also becomes 0x7FFFFFFE, which sorts it
            // to the end but is still one below the limit, so the cut does not drop it for
            // distance.
            if (code == 0xC && c.cur_loc && c.contains) {
                c.contains = 0;
                if (!out.empty())
                    c.dist = 0x7FFFFFFE;
            }
            out.push_back(c);
        }
        std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
            if (a.dist != b.dist)
                return a.dist < b.dist;
            if (a.contains != b.contains)
                return a.contains > b.contains;
            // The map id as last key makes the order independent of how the maps were walked.
            return a.id < b.id;
        });
        return out;
    }
};

} // namespace

// Raises the rank by an amount that depends on the product kind. The entry must already hold its
// base rank: an index starts at 25, so kind 16 gives 41. The sum is kept in 8 bits.
void mdb_find_cost(mdb_find_map_sel *entry, std::uint16_t prod_kind) {
    unsigned add = 0;
    switch (prod_kind) {
    case 12:
    case 14:
    case 19:
        add = 20;
        break;
    case 16:
        add = 16;
        break;
    case 17:
        add = 30;
        break;
    case 22:
        add = 25;
        break;
    default:
        break;
    }
    entry->rank = static_cast<std::uint8_t>(entry->rank + add);
}

// Tests the bounds in the map's own record, whereas mdb_find_map_dist starts from the bounds in
// the product summary. An unknown map or a missing position answers false.
bool mdb_area_at_pos_in_map(mdb_map_id id, const utl_pos_sc *pos) {
    const mdb_map_rec *rec = mdb_map_get(id);
    if (!rec || !pos)
        return false;
    const mdb_rect b = mdb_rec_bounds(rec);
    std::uint8_t in = 0;
    mdb_rect_has_pt(&b, pos, &in);
    return in != 0;
}

// Measures from the position to the map's bounds: zero inside, the latitude difference when the
// map lies due north or south, otherwise the distance to the nearer east or west edge.
void mdb_find_map_dist(const utl_pos_sc *pos, mdb_find_map_sel *entry, const mdb_map_info *info,
                       mdb_map_id id, bool precise) {
    const mdb_rect &b = info->bounds;
    std::uint8_t in = 0;
    mdb_rect_has_pt(&b, pos, &in);
    if (in) {
        // Without precise, contains is left untouched and the caller has to settle it. With
        // precise, an entry can have distance 0 and still not contain the position, because the
        // two tests use different bounds.
        entry->dist = 0;
        if (precise)
            entry->contains = mdb_area_at_pos_in_map(id, pos) ? 1 : 0;
        return;
    }
    entry->contains = 0;
    // std::clamp needs its lower bound not to exceed the upper one; the inner max keeps that true
    // for bounds whose north is below their south.
    utl_pos_sc p{std::clamp(pos->lat, b.south, std::max(b.south, b.north)), pos->lon};
    mdb_rect_has_pt(&b, &p, &in);
    if (in) {
        entry->dist =
            static_cast<std::uint32_t>(std::llabs(static_cast<std::int64_t>(pos->lat) - p.lat));
        return;
    }
    // The unsigned subtraction wraps, so the signed result is the short way round across the 180
    // degree meridian: 0x7FFFFFF0 minus 0x80000010 gives -32.
    const std::int32_t dw = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos->lon) -
                                                      static_cast<std::uint32_t>(b.west));
    const std::int32_t de = static_cast<std::int32_t>(static_cast<std::uint32_t>(pos->lon) -
                                                      static_cast<std::uint32_t>(b.east));
    // p keeps the clamped latitude from above, so the distance runs to the nearest point of that
    // edge. A tie takes the east edge.
    p.lon = std::llabs(dw) < std::llabs(de) ? b.west : b.east;
    entry->dist = mdb_dist_pts(pos, &p);
}

// Inserts from the tail upwards: the candidate passes entries it beats and stops at the first it
// does not. In group 0, a containing map of rank 54 goes ahead of a containing one of rank 24, and
// equal ones stay in the order they came.
void mdb_find_map_ins(std::uint32_t code, const mdb_find_map_sel *cand, mdb_find_map_sel *list,
                      std::uint32_t *count, std::uint32_t room) {
    const int group = order_group(code);
    if (group < 0)
        return;
    std::uint32_t i = *count;
    while (i > 0) {
        const mdb_find_map_sel &e = list[i - 1];
        bool passes = (cand->contains && !e.contains) || cand->dist < e.dist;
        if (cand->contains && e.contains)
            passes = passes || (group == 0 ? cand->rank > e.rank : cand->cur_loc && !e.cur_loc);
        if (!passes)
            break;
        --i;
    }
    // A candidate that beats nothing in a full list is dropped.
    if (i >= room)
        return;
    // In a full list the last entry is pushed out: with three entries and room for three, an
    // insert at 0 moves entries 0 and 1 down and overwrites entry 2.
    const std::uint32_t last = std::min(*count, room - 1);
    for (std::uint32_t k = last; k > i; --k)
        list[k] = list[k - 1];
    list[i] = *cand;
    *count = std::min(*count + 1, room);
}

void mdb_find_map_cut(std::uint32_t code, mdb_find_map_sel *list, std::uint32_t *count) {
    if (*count == 0)
        return;
    // The best entry decides the storage location; entries of the other kind go, however near they
    // are.
    const std::uint8_t cur = list[0].cur_loc;
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < *count; ++i)
        if (list[i].cur_loc == cur)
            list[n++] = list[i];
    const std::uint32_t limit = limit_of(code);
    std::uint32_t keep = 0;
    // Stops at the first entry that fails, and what follows it goes too. For code 0x17, distances
    // 5000000 and 12000000 leave one entry, as the limit is 10348731.
    while (keep < n && (list[keep].contains || list[keep].dist < limit))
        ++keep;
    // Runs up to the old count, so slots freed by either step are emptied.
    for (std::uint32_t i = keep; i < *count; ++i)
        list[i] = empty_sel();
    *count = keep;
}

int mdb_find_in_maps(std::uint32_t code, const utl_pos_sc *pos, mdb_find_env *env,
                     mdb_find_map_sel *list, std::uint32_t *count, const std::uint16_t *types,
                     const std::uint32_t *masks, std::uint32_t type_count) {
    static constexpr std::uint16_t kAny = kAnyType;
    static constexpr std::uint32_t kAll = 0xFFFFFFFF;
    if (!count || !list || !env || !pos) {
        if (count)
            *count = 0;
        return 1;
    }
    // On entry *count is the room in the list, on return the number of entries used.
    const std::uint32_t room = *count;
    *count = 0;
    if (room == 0)
        return 0;
    if (!types || type_count == 0) {
        types = &kAny;
        masks = &kAll;
        type_count = 1;
    }
    // The choice works with a single context. Each return from here on must put the old number
    // back.
    const std::uint8_t saved_n = env->n;
    env->n = 1;
    Chooser ch{code, pos, env, types, masks, type_count};
    // Must be read before the list is emptied below, since the first entry carries the caller's
    // map. If that map's record cannot be read, the choice runs without the restriction.
    if (list[0].id != MDB_NO_MAP) {
        mdb_map_info info{};
        std::uint8_t raw[MDB_INFO_SIZE];
        if (mdb_prod_info_get(list[0].id, raw) == 0) {
            mdb_map_info_unpack(raw, &info);
            ch.scoped = true;
            ch.identity = mdb_map_ver(raw);
        }
    }
    for (std::uint32_t i = 0; i < room; ++i)
        list[i] = empty_sel();
    if (!env->work) {
        env->n = saved_n;
        return 1;
    }

    // Product search indexes, walked backwards from the end.
    std::vector<mdb_map_id> idx;
    for (mdb_map_id id = mdb_map_prev(MDB_NO_MAP, kAllIdx); id != MDB_NO_MAP && mdb_map_is_idx(id);
         id = mdb_map_prev(id, kAllIdx))
        idx.push_back(id);
    // True when two indexes have the same product kind. The kind then cannot tell whose maps are
    // whose, so the maps are read from each index itself.
    bool shared = false;
    if (idx.size() > 1) {
        std::vector<std::uint16_t> kinds;
        for (mdb_map_id id : idx) {
            const mdb_idx_rec *r = mdb_idx_get(id);
            mdb_map_id m = MDB_NO_MAP;
            const std::uint16_t k = r ? prod_kind_of_key(utl_le_u32(r + 8), &m) : 0xFFFF;
            if (std::find(kinds.begin(), kinds.end(), k) != kinds.end())
                shared = true;
            kinds.push_back(k);
        }
    }
    if (idx_bit(code) != 0) {
        bool inside_found = false;         // some product already contains the position
        std::uint32_t first_slot = 0xFFFF; // the list entry of the first containing product
        mdb_map_id first_map = MDB_NO_MAP;
        bool remeasured = false;
        for (mdb_map_id id : idx) {
            const mdb_idx_rec *r = mdb_idx_get(id);
            if (!r)
                continue;
            if (shared && !ch.open_idx(id))
                continue;
            if (!ch.idx_qualifies(id, utl_le_u32(r + 12)))
                continue;
            mdb_find_map_sel c = empty_sel();
            c.rank = 25;
            c.id = id;
            bool found = false;
            mdb_map_id inside_map = MDB_NO_MAP;
            if (shared) {
                const mdb_mdr_ctx *x = ch.open_idx(id);
                // Entries are numbered from 1. The loop ends at the first containing map or at the
                // first number that cannot be read; maps that are not present are passed over.
                for (std::uint32_t n = 1; x && !c.contains; ++n) {
                    std::uint32_t key = 0;
                    if (mdb_mdr_rd_idx(x, n, &key) != 0)
                        break;
                    const mdb_map_id m = mdb_map_id_of_key(key);
                    mdb_map_info info{};
                    if (m == MDB_NO_MAP || !summary_of(m, &info))
                        continue;
                    mdb_find_map_sel e = empty_sel();
                    mdb_find_map_dist(pos, &e, &info, m, true);
                    if (!found || e.dist < c.dist || (e.contains && !c.contains)) {
                        c.dist = e.dist;
                        c.contains = e.contains;
                        c.prod_kind = info.prod_kind;
                    }
                    found = true;
                }
            } else {
                mdb_map_id own = MDB_NO_MAP;
                const std::uint16_t kind = prod_kind_of_key(utl_le_u32(r + 8), &own);
                if (own != MDB_NO_MAP) {
                    // The top four bits of a map id are its storage location: starting from 0x2005
                    // the walk ends when it reaches an id such as 0x3000.
                    const unsigned loc = own >> 12;
                    for (mdb_map_id m = own; m != MDB_NO_MAP && (m >> 12) == loc;
                         m = mdb_map_next(m, kFindMapMaps)) {
                        mdb_map_info info{};
                        if (!summary_of(m, &info) || info.prod_kind != kind)
                            continue;
                        mdb_find_map_sel e = empty_sel();
                        // The exact test is skipped until some product contains the position. The
                        // first such product is accepted on its summary bounds, and measured
                        // exactly once a second one turns up.
                        mdb_find_map_dist(pos, &e, &info, m, inside_found);
                        if (!found || e.dist < c.dist) {
                            c.dist = e.dist;
                            c.prod_kind = kind;
                            if (e.dist == 0)
                                inside_map = m;
                        }
                        found = true;
                    }
                }
                if (found && c.dist == 0) {
                    if (!inside_found) {
                        c.contains = 1;
                        inside_found = true;
                        first_map = inside_map;
                    } else {
                        c.contains = mdb_area_at_pos_in_map(inside_map, pos) ? 1 : 0;
                        if (!remeasured && first_slot != 0xFFFF) {
                            remeasured = true;
                            // Looked up by id, because later inserts may have moved the entry.
                            for (std::uint32_t i = 0; i < *count; ++i)
                                if (list[i].id == idx[first_slot]) {
                                    list[i].contains = 0;
                                    list[i].contains =
                                        mdb_area_at_pos_in_map(first_map, pos) ? 1 : 0;
                                }
                        }
                    }
                }
            }
            if (!found)
                continue;
            mdb_find_cost(&c, c.prod_kind);
            mdb_find_map_ins(code, &c, list, count, room);
            // This is a position in idx and not in the list, so inserts do not make it stale.
            if (c.contains && first_slot == 0xFFFF && !shared)
                first_slot =
                    static_cast<std::uint32_t>(std::find(idx.begin(), idx.end(), id) - idx.begin());
        }
    }
    if (ch.opened && env->idx) {
        mdb_mdr_close(&env->idx[0]);
        ch.opened = false;
    }

    // Single maps.
    if (*count == 0 || !list[0].contains || code == 0x15 || code == 0xB) {
        const bool real_type = types[0] != kAnyType;
        bool take = true;
        // Codes 0xC and 0xD with two or more real types are answered from indexes alone.
        if ((code == 0xC || code == 0xD) && real_type && type_count >= 2)
            take = false;
        if (take) {
            for (const mdb_find_map_sel &c : ch.single_maps()) {
                // Single maps fill free slots; once the list is full, no entry is displaced by
                // them.
                if (*count >= room)
                    break;
                if (code == 0xC && real_type) {
                    const mdb_map_rec *rec = mdb_map_get(c.id);
                    if (!rec || !(mdb_rec_flags(rec) & 0x11))
                        continue;
                }
                mdb_find_map_ins(code, &c, list, count, room);
            }
        }
    }
    mdb_find_map_cut(code, list, count);

    // A map of the current location ahead of one that contains a position outside the region.
    if ((code == 0x15 || code == 0xB) && *count >= 2 && list[0].cur_loc && list[1].contains) {
        std::uint8_t in = 0;
        mdb_rect_has_pt(&kRegion, pos, &in);
        // Outside the region the leading entry gives way: the others move up by one, the last slot
        // is emptied, and the cut runs on the shorter list.
        if (!in) {
            for (std::uint32_t i = 1; i < *count; ++i)
                list[i - 1] = list[i];
            list[*count - 1] = empty_sel();
            std::uint32_t n = *count - 1;
            mdb_find_map_cut(code, list, &n);
            *count = n;
        }
    }
    env->n = saved_n;
    return 0;
}
