// Attributes of intersections: the streets that meet there with their directions, and the city
// and postal code of the place, kept in the intersection store so that the same intersection
// asked again needs no new search.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "RTE/rte_net.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers attribute requests for a crossing from the roads that meet at the position held in its
// key. mdb_attr_t0f looks the packed key up in the store of the find state; on a miss it searches
// the map, fills in missing labels, has place_of find the city and postal code, and stores the
// result through pack. Both paths end in one Roads record, from which repeated labels are dropped
// before the unserved entries are answered. The store is written before that dropping, so its
// entries keep the full set and each call drops repeats anew.
constexpr unsigned kRoads = 6;
constexpr std::uint32_t kAttrIsectNone = 0xFFFFFFFF;
constexpr std::uint32_t kNoSuffix = 0x4000;

// The roads of an intersection as the store keeps them.
struct Roads {
    std::uint32_t net[kRoads], label[kRoads], line[kRoads];
    std::uint8_t dir[kRoads];
    std::uint16_t type[kRoads];
    std::uint8_t first = 0, count = 0;
    std::uint32_t city = kAttrIsectNone, zip = kAttrIsectNone;
};

// The store entry: the key, then the roads' references, labels, directions, counts, map types,
// city and postal code.
void pack(const std::uint8_t key[16], const Roads &r, std::uint8_t *e) {
    // The offsets are fixed for six roads and end at 92 bytes, the least entry size store_ok
    // accepts. Road 2, for example, has its reference at 24, its label at 48, its direction at 66
    // and its type at 76. A change here must be made in unpack and store_ok too.
    std::memcpy(e, key, 16);
    for (unsigned k = 0; k < kRoads; ++k) {
        utl_le_put32(e + 16 + 4 * k, r.net[k]);
        utl_le_put32(e + 40 + 4 * k, r.label[k]);
        e[64 + k] = r.dir[k];
        utl_le_put16(e + 72 + 2 * k, r.type[k]);
    }
    e[70] = r.first;
    e[71] = r.count;
    utl_le_put32(e + 84, r.city);
    utl_le_put32(e + 88, r.zip);
}

void unpack(const std::uint8_t *e, Roads *r) {
    for (unsigned k = 0; k < kRoads; ++k) {
        r->net[k] = utl_le_u32(e + 16 + 4 * k);
        r->label[k] = utl_le_u32(e + 40 + 4 * k);
        // The entry holds no line references, so after a store hit road_name does not read the
        // road's line.
        r->line[k] = kAttrIsectNone;
        r->dir[k] = e[64 + k];
        r->type[k] = utl_le_u16(e + 72 + 2 * k);
    }
    r->first = e[70];
    r->count = std::min<std::uint8_t>(e[71], kRoads);
    r->city = utl_le_u32(e + 84);
    r->zip = utl_le_u32(e + 88);
}

bool store_ok(const mdb_glbl_list *s) {
    return s && s->list && s->count && s->cap != 0 && s->entry_size >= 92;
}

// A road's name with the direction it leaves in, unless the label carries a direction letter of
// its own or the caller asks for none.
void road_name(mdb_map_ctx *ctx, const mdb_attr_req &r, const Roads &roads, unsigned k) {
    const mdb_attr_size *size = mdb_attr_size_of(r);
    if (!size || !r.value || size->size == 0)
        return;
    auto *out = static_cast<char *>(r.value);
    // Emptied before the road is checked, so a dropped or absent road gives an empty text; callers
    // pass kRoads as `k` to ask for just that.
    out[0] = '\0';
    if (k >= roads.count || roads.label[k] == kAttrIsectNone)
        return;
    mdb_attr_put_lbl(ctx, r, roads.label[k]);
    if (size->options & kNoSuffix)
        return;
    bool lettered = false;
    if (roads.line[k] != kAttrIsectNone) {
        std::vector<utl_pos_sc> pts(2);
        mdb_rgn_ref_obj line{};
        line.obj.points = pts.data();
        line.obj.id = roads.line[k];
        if (mdb_rgn_obj_read(ctx, &line, 1, nullptr) == 0)
            lettered = mdb_lbl_road_dir(ctx, &line, out, size->size);
    }
    const std::uint16_t t = roads.type[k];
    if (lettered || t == 0x08 || t == 0x09 || t == 0x0C || roads.dir[k] < 1 || roads.dir[k] > 9)
        return;
    mdb_attr_dir_suffix(out, size->size, roads.dir[k]);
}

// The city and postal code at the intersection, from the address of the first road (or each road
// in turn) that has one there.
void place_of(mdb_map_ctx *ctx, const mdb_obj_key &key, const utl_pos_sc &at, Roads *r) {
    // When bit 13 or 14 of the key's reference is set, as in 0x2000, the road at index 0 alone is
    // tried, which need not be roads.first. Otherwise the roads are tried in order until one gives
    // a city.
    const unsigned roads = (key.ref >> 13 & 3) ? std::min<unsigned>(r->count, 1) : r->count;
    std::vector<utl_pos_sc> pts(601);
    for (unsigned k = 0; k < roads; ++k) {
        if (r->net[k] == kAttrIsectNone || r->line[k] == kAttrIsectNone)
            continue;
        mdb_rgn_ref_obj line{};
        line.obj.points = pts.data();
        line.obj.id = r->line[k];
        line.net_ref = r->net[k];
        if (mdb_rgn_obj_read(ctx, &line, 600, nullptr) != 0)
            continue;
        mdb_addr_pos a{};
        mdb_addr_pos_clear(&a);
        if (mdb_addr_at_pos(ctx, &line, 600, &at, &a) != 0)
            continue;
        const auto has = [](const mdb_addr_pos_side &s) {
            return s.city != 0 && s.city != kAttrIsectNone;
        };
        if (!has(a.side[0]) && !has(a.side[1]))
            continue;
        // Side 1 is taken when it has a city and bit 12 of the key's reference is clear, otherwise
        // side 0.
        const mdb_addr_pos_side &s = !has(a.side[1]) || (key.ref >> 12 & 1) ? a.side[0] : a.side[1];
        r->city = s.city;
        // A zero postal code is kept as none, because the answers for ids 94 and 104 compare with
        // none alone.
        r->zip = s.zip != 0 ? s.zip : kAttrIsectNone;
        return;
    }
}

} // namespace

std::uint32_t mdb_attr_t0f(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key || (key->type != 0x0F && key->type != 0x1E) ||
        index >= count || key->map_key == 0)
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    // The key holds the upper 24 bits of each coordinate, and the low 8 become zero. With data[0]
    // 0x12 and data[3] and data[4] 0x56 and 0x34, the latitude is 0x12345600. The parts are joined
    // unsigned so that a top byte of 0x80 or more reaches the sign bit without a signed shift.
    const utl_pos_sc at{static_cast<std::int32_t>(std::uint32_t{key->data[0]} << 24 |
                                                  std::uint32_t{utl_le_u16(key->data + 3)} << 8),
                        static_cast<std::int32_t>(std::uint32_t{key->data[1]} << 24 |
                                                  std::uint32_t{utl_le_u16(key->data + 5)} << 8)};
    if (count - index == 1 && requests[index].id == 24) {
        mdb_attr_put_pos(requests[index], at.lat, at.lon);
        mdb_attr_serve(served, index);
        return 0;
    }
    std::uint8_t packed[16];
    mdb_obj_key_pack(*key, packed);
    mdb_glbl_list *store = key->type == 0x0F ? state->glbl : nullptr;
    if (!store_ok(store))
        store = nullptr;
    Roads roads{};
    std::fill(std::begin(roads.line), std::end(roads.line), kAttrIsectNone);
    bool hit = false;
    // Goes through the whole capacity and not up to *count, which is the next slot to write and
    // returns to 0 when the store is full.
    for (unsigned j = 0; store && j < store->cap && !hit; ++j) {
        const std::uint8_t *e = store->list + std::size_t{j} * store->entry_size;
        if (std::memcmp(e, packed, 16) == 0) {
            unpack(e, &roads);
            hit = true;
        }
    }
    int status = 0;
    if (!hit) {
        const std::uint32_t first_line = key->ref & ~0x7000u;
        mdb_srch_rect_set(ctx, &at, 256, 0);
        mdb_map_level_sel(ctx, 24, 0);
        mdb_isect_node node{};
        status = mdb_isect_find(ctx, &at, 0x101, &node, kRoads, key->type == 0x1E ? 6 : 2);
        roads.count = static_cast<std::uint8_t>(std::min<unsigned>(node.count, kRoads));
        for (unsigned k = 0; k < roads.count; ++k) {
            const mdb_isect_road &n = node.roads[k];
            roads.net[k] = n.road;
            roads.line[k] = n.line;
            roads.label[k] = n.label;
            roads.dir[k] = n.dir;
            roads.type[k] = n.type;
            if (n.line == first_line)
                roads.first = static_cast<std::uint8_t>(k);
        }
        // An unnamed road takes a label of its road record, by the key's label choices.
        const unsigned second = key->data[2] & 0xF;
        for (unsigned k = 0; k < roads.count; ++k) {
            if (roads.label[k] != kAttrIsectNone && roads.label[k] != 0)
                continue;
            // Bits 6 and 7 of data[2] choose the label of the first road, bits 4 and 5 that of the
            // second, whose index is the low four bits. With 0x92 the first road takes choice 2,
            // road 2 takes choice 1 and the others take 0.
            const unsigned which = k == roads.first ? key->data[2] >> 6 & 3
                                   : k == second    ? key->data[2] >> 4 & 3
                                                    : 0;
            std::uint32_t label = kAttrIsectNone;
            if (roads.net[k] != kAttrIsectNone &&
                mdb_net_road_lbls(ctx, roads.net[k], kAttrIsectNone,
                                  static_cast<std::uint8_t>(which), &label, nullptr) == 0)
                roads.label[k] = label;
        }
        if (status == 0)
            place_of(ctx, *key, at, &roads);
        if (store && status == 0) {
            // Writes the slot at *count and moves on, so a full store loses its oldest entry: with
            // capacity 4, slot 3 is followed by slot 0. A failed search is not stored and will be
            // run again.
            pack(packed, roads, store->list + std::size_t{*store->count} * store->entry_size);
            if (++*store->count >= store->cap)
                *store->count = 0;
        }
    }
    // A street met in two pieces is named once, as long as two roads stay.
    unsigned left = roads.count;
    // With labels A, B, A the third road goes; with just A, A both stay. A dropped road leaves a
    // hole marked none and `count` is unchanged, so the indexes `first` and `second` still point
    // at the same roads.
    for (unsigned k = 1; k < roads.count && left > 2; ++k)
        for (unsigned j = 0; j < k; ++j)
            if (roads.label[k] != kAttrIsectNone && roads.label[k] == roads.label[j]) {
                roads.label[k] = roads.net[k] = kAttrIsectNone;
                --left;
                break;
            }
    const unsigned second = std::min<unsigned>(key->data[2] & 0xF, kRoads - 1);
    mdb_lbl_city_obj city{};
    const bool city_known = roads.city != kAttrIsectNone && roads.city != 0 &&
                            ((city.city = roads.city), mdb_lbl_obj_lookup(ctx, &city) == 0);
    unsigned named = 0, listed = 0;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 94: {
            mdb_lbl_ref zip = kAttrIsectNone;
            if (roads.zip != kAttrIsectNone && mdb_lbl_idx_ref(ctx, roads.zip, &zip) == 0)
                mdb_attr_put_lbl(ctx, r, zip);
            break;
        }
        case 104: {
            // The slots are fixed: first street, second street, city, postal code. A missing one
            // is left as the caller had it and the later ones do not move up.
            auto *out = static_cast<mdb_obj_key *>(r.value);
            const unsigned n = mdb_attr_size_of(r) ? mdb_attr_size_of(r)->size : 0;
            const auto put = [&](unsigned k, std::uint32_t ref, std::uint8_t type) {
                if (out && k < n && ref != kAttrIsectNone)
                    out[k] = mdb_attr_key(key->map_key, ref, type);
            };
            if (roads.count > 0)
                put(0, roads.label[roads.first], 0x17);
            if (second < roads.count)
                put(1, roads.label[second], 0x17);
            if (city_known)
                put(2, city.city, 4);
            put(3, roads.zip, 0x11);
            break;
        }
        case 106: {
            // The street of each named entry gives its own direction.
            const unsigned k = named == 0 ? roads.first : named == 1 ? second : kRoads;
            ++named;
            road_name(ctx, r, roads, k);
            break;
        }
        case 89:
        case 108: {
            // Steps over the holes left by dropped roads: labels A, none, B give A to the first
            // entry, B to the second and an empty text to a third.
            while (listed < roads.count && roads.label[listed] == kAttrIsectNone)
                ++listed;
            road_name(ctx, r, roads, listed < roads.count ? listed++ : kRoads);
            break;
        }
        default:
            if (!mdb_attr_put_kind_at(ctx, r, 0x0F, at.lat, at.lon, city_known ? &city : nullptr))
                continue;
        }
        mdb_attr_serve(served, i);
    }
    // A failed search does not stop the answers above; its status is handed on here, after the
    // entries have been served.
    return static_cast<std::uint32_t>(status);
}
