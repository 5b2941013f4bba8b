// Attributes of point-like objects: map points with a position in their key, city records and
// city points, label objects, points found by type, points of interest with their property
// records and entrances, and regions.

#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_ext.h"
#include "MDB/mdb_find_near.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <cstring>

namespace {

// The field of a point's property record that holds its phone number.
constexpr std::uint16_t kPhoneField = 1u << 4;

// Option bit in a request's size block. mdb_attr_put_text folds the text it has written when this
// bit is set and its caller allows folding.
constexpr std::uint32_t kFoldCaps = 0x800;

// A point read by its object id; `read` false when it could not be.
struct Pt {
    // The array obj.points is aimed at by load(), so a copied Pt would still point into the one it
    // was copied from.
    utl_pos_sc pts[1];
    mdb_rgn_obj obj{};
    std::uint8_t ext[MDB_EXT_ATTR_SIZE] = {};
    bool read = false;
    // Starts as a failure, so a Pt that was never loaded counts as unread.
    int status = 1;

    // Clears the object first, because the reader takes its input from the same struct: points and
    // id must be set after the reset and before the call.
    void load(mdb_map_ctx *ctx, mdb_obj_id id) {
        obj = {};
        obj.points = pts;
        obj.id = id;
        status = mdb_rgn_obj_by_id(ctx, &obj, ext);
        read = status == 0;
    }
    // Extended (marine) attributes: a record whose kind is neither cleared nor "none".
    bool has_ext() const { return read && ext[0] != 0 && ext[0] != 1; }
};

// Answers the unserved requests from `index` on that an extended record knows.
void ext_answers(const Pt &p, mdb_map_ctx *ctx, std::uint32_t count, std::uint32_t index,
                 std::uint32_t *served, mdb_attr_req *requests) {
    // Nothing is tried for an unread point, whose ext bytes say nothing about it.
    if (!p.has_ext())
        return;
    // One entry at a time: the reader answers whatever it knows, also what was answered here.
    for (std::uint32_t i = index; i < count; ++i)
        if (!(*served >> i & 1) &&
            mdb_ext_obj_attr(p.ext, &requests[i], ctx, mdb_ext_attr_nth(requests, i)))
            mdb_attr_serve(served, i);
}

// The answers that map points and typed points share; false for another id.
bool point_common(mdb_map_ctx *ctx, Pt &p, const mdb_attr_req &r, std::uint8_t subtype) {
    // True means the id belongs here, not that a value was written: for an unread point most cases
    // leave the caller's preset alone, and the request still gets marked as served.
    switch (r.id) {
    case 25:
        if (p.read)
            mdb_attr_put_u16(r, mdb_typ_symbol(0x12, p.obj.type, subtype, nullptr));
        return true;
    case 89: {
        const mdb_attr_size *size = mdb_attr_size_of(r);
        // A zero-sized buffer is passed over, since it has no room even for the terminator.
        if (p.read && size && r.value && size->size != 0)
            mdb_obj_text(ctx, &p.obj, MDB_LBL_POINT, static_cast<char *>(r.value), size->size,
                         p.ext, size->options);
        return true;
    }
    case 90:
        mdb_attr_put_u8(r, subtype);
        return true;
    case 91:
    case 93:
        if (p.read)
            mdb_attr_put_kind(ctx, r, 0x12, p.obj.type, subtype);
        return true;
    case 92:
        // Unlike the symbol and the names, the type is written for an unread point too, as 0xFFFF.
        mdb_attr_put_u16(r, p.read ? p.obj.type : 0xFFFF);
        return true;
    default:
        return false;
    }
}

// Runs `fn` with the map of `id` open in the context, the map that was open opened again after.
template <class Fn> int with_map(mdb_map_ctx *ctx, mdb_map_id id, Fn fn) {
    // Remembered before the open, because ctx->id tells which map is open and is needed to go
    // back.
    const mdb_map_id before = ctx->id;
    // When the wanted map is already open, no open takes place. When the open fails, `fn` does not
    // run and 1 comes back, so a caller must preset its results to a failure.
    if (id != before && mdb_map_open(ctx, id) != 0) {
        if (before != MDB_NO_MAP)
            mdb_map_open(ctx, before);
        return 1;
    }
    fn();
    // If no map was open before, there is none to return to and the new one stays open.
    if (id != before && before != MDB_NO_MAP)
        mdb_map_open(ctx, before);
    return 0;
}

// A map of the current and the other locations whose summary says it holds city records; the
// open map when its own city records are marked as complete or no such map is listed.
mdb_map_id city_map(const mdb_map_ctx *ctx) {
    // The top bit of the record size is the mark for complete city records; with it set no other
    // map is searched.
    if (ctx->lbl.city.rec_size & 0x8000)
        return ctx->id;
    for (mdb_map_id id = mdb_map_next(MDB_NO_MAP, 3); id != MDB_NO_MAP; id = mdb_map_next(id, 3)) {
        std::uint8_t raw[MDB_INFO_SIZE] = {};
        // A map without a readable summary is passed over.
        if (mdb_prod_info_get(id, raw) != 0)
            continue;
        mdb_map_info info{};
        mdb_map_info_unpack(raw, &info);
        if (info.flags & 1)
            return id;
        // A following id that is not greater ends the search. With ids 2, 5 and 9 that start again
        // at 2, the test at 9 finds 2 <= 9 and stops, where the loop would otherwise go round
        // again.
        if (mdb_map_next(id, 3) <= id)
            break; // the walk wrapped around
    }
    return ctx->id;
}

// The city of a map point (type 0x05): its map and record, from the point store when the point
// was described before.
bool point_city(mdb_find_state *env, const mdb_obj_key &key, const mdb_rgn_obj &pt,
                mdb_lbl_city_obj *city, mdb_map_id *map) {
    // A store entry holds 12 bytes of packed key, the city record number at byte 12 and the map id
    // at byte 16. A hit saves the search by name, which may have to open another map.
    mdb_map_ctx *ctx = env->ctx;
    std::uint8_t packed[16];
    mdb_obj_key_pack(key, packed);
    mdb_glbl_list *store = env->glbl;
    const bool has_store = mdb_city_store_ok(store);
    if (has_store) {
        for (unsigned j = 0; j < store->cap; ++j) {
            const std::uint8_t *e = store->list + std::size_t{j} * store->entry_size;
            // A first word of zero marks a free slot. Twelve bytes are compared, the part of the
            // packed key that an entry keeps.
            if (utl_le_u32(e) == 0 || std::memcmp(e, packed, 12) != 0)
                continue;
            *map = utl_le_u16(e + 16);
            city->city = utl_le_u32(e + 12);
            // Preset to a failure, so that a map that cannot be opened reads as "city not found".
            // A hit whose record cannot be read ends here too, without a new search by name.
            int rc = 1;
            with_map(ctx, *map, [&] { rc = mdb_lbl_obj_lookup(ctx, city); });
            return rc == 0;
        }
    }
    *map = city_map(ctx);
    // Searches by the point's name, starting from the map chosen above; the map id is passed by
    // address along with the city, and both are used afterwards.
    if (mdb_city_same_name(ctx, &pt, city, map) != 0)
        return false;
    // Keeps the result under the point's key, so that the next request for this point ends in the
    // loop above.
    if (has_store)
        mdb_city_store_put(store, key, city->city, *map);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void mdb_attr_put_text(const mdb_map_ctx *ctx, const mdb_attr_req &r, const char *text, bool fold) {
    // Cuts the text to the buffer and always terminates it: with a size of 5, "Harbour" becomes
    // "Harb". Without a value, a size block or any room nothing is written.
    const mdb_attr_size *size = mdb_attr_size_of(r);
    if (!r.value || !size || size->size == 0)
        return;
    auto *out = static_cast<char *>(r.value);
    const std::size_t n = std::min<std::size_t>(std::strlen(text), size->size - 1u);
    // memmove, as the text may already lie in the caller's buffer.
    std::memmove(out, text, n);
    out[n] = '\0';
    // Folds in place, after the cut, so it works on the text the caller will see.
    if (fold && ctx && (size->options & kFoldCaps))
        mdb_lbl_cp_fold(ctx, out);
}

// Returns 0 when the label was written, 1 without a usable buffer, 3 for "no label", and otherwise
// the reader's code. In each failure with a usable buffer the text is left empty, so a half-read
// label does not show.
int mdb_attr_put_lbl(mdb_map_ctx *ctx, const mdb_attr_req &r, mdb_lbl_ref ref) {
    const mdb_attr_size *size = mdb_attr_size_of(r);
    if (!r.value || !size || size->size == 0)
        return 1;
    auto *out = static_cast<char *>(r.value);
    out[0] = '\0';
    if (ref == MDB_LBL_NONE)
        return 3;
    const int rc = mdb_obj_lbl_get(ctx, &ref, MDB_LBL_REF, out, size->size, size->options);
    if (rc != 0)
        out[0] = '\0';
    return rc;
}

// Writes eight bytes in little-endian order, latitude first and longitude at byte 4. The buffer
// must hold all eight.
void mdb_attr_put_pos(const mdb_attr_req &r, std::int32_t lat, std::int32_t lon) {
    if (!r.value)
        return;
    auto *v = static_cast<std::uint8_t *>(r.value);
    utl_le_put32(v, static_cast<std::uint32_t>(lat));
    utl_le_put32(v + 4, static_cast<std::uint32_t>(lon));
}

void mdb_attr_put_u8(const mdb_attr_req &r, std::uint8_t v) {
    if (r.value)
        *static_cast<std::uint8_t *>(r.value) = v;
}

// Copied bytewise, so the value needs no alignment. The order is the machine's own, unlike that of
// positions.
void mdb_attr_put_u16(const mdb_attr_req &r, std::uint16_t v) {
    if (r.value)
        std::memcpy(r.value, &v, sizeof v);
}

void mdb_attr_put_u32(const mdb_attr_req &r, std::uint32_t v) {
    if (r.value)
        std::memcpy(r.value, &v, sizeof v);
}

// Copies the whole key, so the value must point to a full mdb_obj_key and not just to a reference.
void mdb_attr_put_key(const mdb_attr_req &r, const mdb_obj_key &key) {
    if (r.value)
        *static_cast<mdb_obj_key *>(r.value) = key;
}

// Starts from the empty key, so the data bytes that a handler may look at hold no leftovers.
mdb_obj_key mdb_attr_key(mdb_map_key map, std::uint32_t ref, std::uint8_t type) {
    mdb_obj_key k;
    mdb_obj_key_empty(&k);
    k.map_key = map;
    k.ref = ref;
    k.type = type;
    return k;
}

void mdb_attr_put_kind(const mdb_map_ctx *ctx, const mdb_attr_req &r, std::uint8_t kind,
                       std::uint16_t type, std::uint8_t subtype) {
    // Preset to an empty string, as the result of the lookup is not checked: a type without a name
    // clears the caller's text.
    const char *text = "";
    mdb_typ_name(kind, type, subtype, &text);
    mdb_attr_put_text(ctx, r, text ? text : "", true);
}

// True tells that the id is one of the three place names, even when the city is null or lacks that
// name. Country and region treat 0 as absent as well as MDB_LBL_NONE.
bool mdb_attr_put_place(mdb_map_ctx *ctx, const mdb_attr_req &r, const mdb_lbl_city_obj *city) {
    const auto known = [](mdb_lbl_ref ref) { return ref != 0 && ref != MDB_LBL_NONE; };
    mdb_lbl_ref ref = MDB_LBL_NONE;
    switch (r.id) {
    case 5:
        ref = city ? city->label : MDB_LBL_NONE;
        break;
    case 7:
        ref = city && known(city->country) ? city->country : MDB_LBL_NONE;
        break;
    case 107:
        ref = city && known(city->region) ? city->region : MDB_LBL_NONE;
        break;
    default:
        return false;
    }
    // mdb_attr_put_lbl would empty the buffer for a missing label; skipping the call keeps the
    // caller's preset.
    if (ref != MDB_LBL_NONE)
        mdb_attr_put_lbl(ctx, r, ref);
    return true;
}

// Serves objects known by kind and place alone: name and symbol are looked up with type 0 and
// subtype 0xFF, and what is left goes to the place names. False means the id is unknown here.
bool mdb_attr_put_kind_at(mdb_map_ctx *ctx, const mdb_attr_req &r, std::uint8_t kind,
                          std::int32_t lat, std::int32_t lon, const mdb_lbl_city_obj *city) {
    switch (r.id) {
    case 93:
        mdb_attr_put_kind(ctx, r, kind, 0, 0xFF);
        return true;
    case 24:
        mdb_attr_put_pos(r, lat, lon);
        return true;
    case 25:
        mdb_attr_put_u16(r, mdb_typ_symbol(kind, 0, 0xFF, nullptr));
        return true;
    default:
        return mdb_attr_put_place(ctx, r, city);
    }
}

void mdb_attr_dir_suffix(char *text, unsigned size, std::uint8_t dir) {
    const char *d = mdb_dir_text(1, dir);
    const std::size_t len = std::strlen(text), add = std::strlen(d);
    // Space, two brackets and the terminator need four bytes beyond both texts. With 8 characters,
    // a direction of 2 and a size of 14, 8 + 2 + 3 = 13 is below 14, and the terminator lands on
    // byte 13. If it does not fit, the text stays without a suffix.
    if (add == 0 || len + add + 3 >= size)
        return;
    text[len] = ' ';
    text[len + 1] = '(';
    std::memcpy(text + len + 2, d, add);
    text[len + 2 + add] = ')';
    text[len + 3 + add] = '\0';
}

// Looks at the whole array from entry 0, so requests already served count as well. Handlers use it
// to avoid a costly lookup that no one asked for.
bool mdb_attr_asks(const mdb_attr_req *requests, std::uint32_t count, std::uint32_t id) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (requests[i].id == id)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------

std::uint32_t mdb_attr_t03(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key)
        return 0; // a broadcast: nothing kept
    mdb_map_ctx *ctx = state->ctx;
    Pt p;
    p.load(ctx, key->ref);
    // The place comes from the key, so it can be answered even when the point itself cannot be
    // read.
    utl_pos_sc at{};
    const bool placed = mdb_obj_key_pos(*key, &at);
    const std::uint8_t subtype = p.read ? p.obj.subtype : 0xFF;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        // Bit i of the mask belongs to request i, which limits the indexes to 0 to 31.
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 24:
            if (placed)
                mdb_attr_put_pos(r, at.lat, at.lon);
            break;
        default:
            // An unknown id keeps its bit clear, which leaves it for the extended record after the
            // loop.
            if (!point_common(ctx, p, r, subtype))
                continue;
        }
        mdb_attr_serve(served, i);
    }
    // Must follow the loop: it takes the requests still unserved, so the answers given above win
    // over those of the extended record.
    ext_answers(p, ctx, count, index, served, requests);
    return 0;
}

std::uint32_t mdb_attr_t04(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key)
        return 0;
    mdb_map_ctx *ctx = state->ctx;
    // A type 4 key refers to a city record; with another type the reference is a map point's
    // object id. The two branches below bring both to the same name, country and region.
    const bool record = key->type == 4;
    Pt p;
    mdb_lbl_ref name = MDB_LBL_NONE;
    mdb_lbl_city_obj city{};
    bool city_known = false;
    // The map whose labels `country` and `region` refer to. It stays the open map unless
    // point_city finds the city in another one.
    mdb_map_id map = ctx->id;
    mdb_lbl_ref country = MDB_LBL_NONE, region = MDB_LBL_NONE;
    int status = 0;
    if (record) {
        city.city = key->ref;
        status = mdb_lbl_obj_lookup(ctx, &city);
        if (status == 0) {
            name = city.label;
            city_known = true;
            country = city.country;
            region = city.region;
            // A city record may have no point on the map. Its names are then still answered, while
            // position and type have no source.
            if (city.obj != 0xFFFFFFFF)
                p.load(ctx, city.obj);
        }
    } else {
        p.load(ctx, key->ref);
        status = p.status;
        if (p.read) {
            name = p.obj.label;
            mdb_poi_props props{};
            // A point without a label of its own may be named in its property record.
            if (name == MDB_LBL_NONE && p.obj.prop != 0xFFFFFFFF &&
                mdb_poi_props_read(ctx, &p.obj, &props) == 0)
                name = props.label;
        }
        // The search for the city can walk other maps and open one, so it runs just when the
        // country or the region is asked for.
        if (p.read && (mdb_attr_asks(requests, count, 7) || mdb_attr_asks(requests, count, 107))) {
            // Key bytes 3 and 4 can carry a number that leads straight to country and region in
            // the open map. Zero means there is none, and the city is then sought by the point's
            // name.
            const std::uint16_t word = utl_le_u16(key->data + 3);
            if (word != 0) {
                city_known = mdb_lbl_city_region(ctx, word, &country, &region) == 0;
            } else if (point_city(state, *key, p.obj, &city, &map)) {
                city_known = true;
                country = city.country;
                region = city.region;
            }
        }
    }
    // Set by names, country and region; it decides whether a failed read still counts as a success
    // at the end.
    bool answered = false;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 5:
        case 89:
            if (name != MDB_LBL_NONE && mdb_attr_put_lbl(ctx, r, name) == 0)
                answered = true;
            break;
        case 6:
            // Gives the key of the city's point as type 5, under the map key of the object asked
            // about.
            if (p.read)
                mdb_attr_put_key(r, mdb_attr_key(key->map_key, p.obj.id, 5));
            break;
        case 7:
        case 107:
            if (city_known) {
                const mdb_lbl_ref ref = r.id == 7 ? country : region;
                // Label references are valid in the map they were read from, so the city's map has
                // to be open while the text is fetched.
                with_map(ctx, map, [&] {
                    if (ref != 0 && mdb_attr_put_lbl(ctx, r, ref) == 0)
                        answered = true;
                });
                // A known city counts as an answer even when it has no region or its label cannot
                // be read.
                answered = true;
            }
            break;
        case 24:
            if (p.read)
                mdb_attr_put_pos(r, p.obj.lat, p.obj.lon);
            break;
        case 25:
            mdb_attr_put_u16(r, p.read ? mdb_typ_symbol(key->type, p.obj.type, 0xFF, nullptr)
                                       : mdb_typ_symbol(0x12, 0x10A, 0xFF, nullptr));
            break;
        case 91:
        case 93:
            if (p.read)
                mdb_attr_put_kind(ctx, r, key->type, p.obj.type, p.obj.subtype);
            break;
        case 92:
            mdb_attr_put_u16(r, p.read ? p.obj.type : 0xFFFF);
            break;
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    // The read status is reported when none of the names could be given. A position or type alone
    // does not turn a failure into 0.
    return answered ? 0 : static_cast<std::uint32_t>(status);
}

std::uint32_t mdb_attr_t06(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    // The bit is set before the checks, so a refused request counts as served too. One entry is
    // handled per call, the one at `index`.
    mdb_attr_serve(served, index);
    if (!state || !state->ctx || !key || index >= count)
        return 1;
    const mdb_attr_req &r = requests[index];
    if (r.id != 7 && r.id != 89)
        return 1;
    // The key's reference is itself the label, so no record is read. A label that cannot be read
    // leaves an empty text and still returns 0.
    mdb_attr_put_lbl(state->ctx, r, key->ref);
    return 0;
}

std::uint32_t mdb_attr_t16(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key)
        return 0;
    mdb_map_ctx *ctx = state->ctx;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 89:
        case 107:
            // The key's reference is the label of the region's name, which serves both as the
            // object's text and as its region.
            mdb_attr_put_lbl(ctx, r, key->ref);
            break;
        case 7: {
            // The region's record names its country; a country number is never a region's.
            const std::uint16_t n = utl_le_u16(key->data + 1);
            mdb_lbl_ref country = MDB_LBL_NONE, region = MDB_LBL_NONE;
            // The number must lie in 1 to 0x3FFF to be looked up. Otherwise the country is not
            // written, though the request is still marked as served.
            if (n != 0 && n < 0x4000 && mdb_lbl_city_region(ctx, n, &country, &region) == 0 &&
                country != 0)
                mdb_attr_put_lbl(ctx, r, country);
            break;
        }
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}

std::uint32_t mdb_attr_t14(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key)
        return 0;
    // Keys of type 0x15 are turned down with nothing marked, so their requests stay open.
    if (key->type == 0x15)
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    Pt p;
    p.load(ctx, key->ref);
    mdb_poi_props props{};
    // Without a property record `props` stays zeroed, and the cases below test has_props before
    // they use its fields.
    const bool has_props =
        p.read && p.obj.prop != 0xFFFFFFFF && mdb_poi_props_read(ctx, &p.obj, &props) == 0;
    mdb_lbl_city_obj city{};
    // The record number has to be in `city` before the lookup, which takes it from there; the
    // comma expression keeps that order within the condition.
    const bool city_known = has_props && props.city != 0xFFFFFFFF && props.city != 0 &&
                            ((city.city = props.city), mdb_lbl_obj_lookup(ctx, &city) == 0);
    // The low four bits count the point's sub-entries, at most 15.
    const unsigned subs = has_props ? props.f8_flag & 0x0F : 0;
    // Key byte 0 selects a sub-entry counted from 1; 0 stands for the point itself.
    const unsigned chosen = key->data[0];
    mdb_prop_entry sub{};
    bool sub_read = false;
    // With three sub-entries and a choice of 2, the first is read and the loop then steps on once.
    // A choice beyond the count, or a failed step, leaves sub_read false.
    if (chosen != 0 && chosen <= subs) {
        std::uint32_t at = 0;
        sub_read = mdb_ext_attr_first(ctx, &props, &at, &sub) == 0;
        for (unsigned k = 1; sub_read && k < chosen; ++k)
            sub_read = mdb_ext_attr_next(ctx, &props, &at, &sub) == 0;
    }
    // The parts of the address text: number, then street, then unit.
    const auto part = [&](const mdb_attr_req &r, unsigned from, unsigned len) {
        // A start past the end of the address writes nothing. The length is cut to what is left,
        // and the zeroed buffer supplies the terminator.
        const std::size_t total = std::strlen(props.address);
        if (from >= total)
            return;
        char text[151] = {};
        std::memcpy(text, props.address + from, std::min<std::size_t>(len, total - from));
        mdb_attr_put_text(ctx, r, text, true);
    };
    // Each part that is present is followed by one separator. In "12 Main Street 4B" the lengths 2
    // and 11 put the street at 2 + 1 = 3 and the unit at 3 + 11 + 1 = 15; without a number the
    // street starts at 0.
    const unsigned number_at = 0, street_at = props.number_len ? props.number_len + 1u : 0u;
    const unsigned unit_at = street_at + props.street_len + (props.street_len ? 1u : 0u);
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 5:
        case 7:
        case 107:
            mdb_attr_put_place(ctx, r, city_known ? &city : nullptr);
            break;
        case 8:
            mdb_attr_put_u32(r, utl_le_u32(key->data + 3));
            break;
        case 24:
            // A chosen sub-entry has its own position, which goes before that of the point.
            if (sub_read)
                mdb_attr_put_pos(r, static_cast<std::int32_t>(sub.a),
                                 static_cast<std::int32_t>(sub.b));
            else if (p.read)
                mdb_attr_put_pos(r, p.obj.lat, p.obj.lon);
            break;
        case 25:
            mdb_attr_put_u16(r, p.read ? mdb_typ_symbol(0x14, p.obj.type, p.obj.subtype, nullptr)
                                       : mdb_typ_symbol(0x12, 0x10A, 0xFF, nullptr));
            break;
        case 37:
            // Bits of f7_flag tell which of the f7 values are present. With 0x69, ids 37, 38, 43
            // and 39 are answered and 42 is not, as bit 0x02 is clear.
            if (has_props && (props.f7_flag & 0x40))
                mdb_attr_put_u32(r, props.f7_c);
            break;
        case 38:
            if (has_props && (props.f7_flag & 0x30))
                mdb_attr_put_u8(r, props.f7_e);
            break;
        case 43:
            if (has_props && (props.f7_flag & 0x0C))
                mdb_attr_put_u8(r, props.f7_d);
            break;
        case 39:
            if (has_props && (props.f7_flag & 0x01))
                mdb_attr_put_lbl(ctx, r, props.f7_a);
            break;
        case 42:
            if (has_props && (props.f7_flag & 0x02))
                mdb_attr_put_lbl(ctx, r, props.f7_b);
            break;
        case 40:
            // Ids 40 and 41 give the two-bit fields themselves: 0x69 yields 2 for both. Zero here
            // means that the value of id 38 or 43 is absent.
            if (has_props)
                mdb_attr_put_u8(r, static_cast<std::uint8_t>(props.f7_flag >> 4 & 3));
            break;
        case 41:
            if (has_props)
                mdb_attr_put_u8(r, static_cast<std::uint8_t>(props.f7_flag >> 2 & 3));
            break;
        case 89: {
            const mdb_attr_size *size = mdb_attr_size_of(r);
            if (p.read && size && r.value && size->size != 0)
                mdb_obj_lbl_get(ctx, &p.obj, MDB_LBL_POINT, static_cast<char *>(r.value),
                                size->size, size->options);
            break;
        }
        case 90:
            if (p.read)
                mdb_attr_put_u8(r, p.obj.subtype);
            break;
        case 92:
            if (p.read)
                mdb_attr_put_u16(r, p.obj.type);
            break;
        case 91:
            if (p.read)
                mdb_attr_put_kind(ctx, r, 0x14, p.obj.type, p.obj.subtype);
            break;
        case 93:
            // Here 93 is the category's text and 91 the name of the type, where the other point
            // handlers answer both alike.
            if (p.read) {
                const char *text = mdb_poi_cat_text(p.obj.type, p.obj.subtype);
                mdb_attr_put_text(ctx, r, text ? text : "", true);
            }
            break;
        case 94: {
            mdb_lbl_ref zip = MDB_LBL_NONE;
            // The record holds an index, which has to be turned into a label reference before the
            // text can be read.
            if (has_props && props.zip != 0xFFFFFFFF && mdb_lbl_idx_ref(ctx, props.zip, &zip) == 0)
                mdb_attr_put_lbl(ctx, r, zip);
            break;
        }
        case 95:
            mdb_attr_put_u32(r, subs);
            break;
        case 96:
            if (sub_read && sub.label != MDB_LBL_NONE)
                mdb_attr_put_lbl(ctx, r, sub.label);
            break;
        case 97: {
            // The size counts keys, not bytes, and a missing size block counts as 0.
            const unsigned n =
                std::min<unsigned>(subs, mdb_attr_size_of(r) ? mdb_attr_size_of(r)->size : 0);
            auto *out = static_cast<mdb_obj_key *>(r.value);
            std::uint32_t at = 0;
            mdb_prop_entry e{};
            bool ok = out && n > 0 && mdb_ext_attr_first(ctx, &props, &at, &e) == 0;
            // Each key is a copy of this one with its number in byte 0, so passing it back selects
            // that sub-entry. With n = 3 the numbers are 1, 2 and 3.
            for (unsigned k = 0; ok && k < n; ++k) {
                out[k] = *key;
                out[k].data[0] = static_cast<std::uint8_t>(k + 1);
                // Steps on just while another key is due, so the list is not read past the last
                // one wanted. A failed step ends the list and leaves the remaining slots
                // untouched.
                ok = k + 1 == n || mdb_ext_attr_next(ctx, &props, &at, &e) == 0;
            }
            break;
        }
        case 98:
            if (sub_read)
                mdb_attr_put_pos(r, static_cast<std::int32_t>(sub.a),
                                 static_cast<std::int32_t>(sub.b));
            break;
        case 99:
            // Gives the label reference and not its text. The point's street stands in when no
            // sub-entry was chosen; a chosen one that could not be read gives nothing.
            if (sub_read)
                mdb_attr_put_u32(r, sub.label);
            else if (has_props && chosen == 0)
                mdb_attr_put_u32(r, props.street);
            break;
        case 102:
            if (has_props && props.number_len)
                part(r, number_at, props.number_len);
            break;
        case 103:
            if (has_props && props.unit_len)
                part(r, unit_at, props.unit_len);
            break;
        case 108:
            if (has_props && props.street_len)
                part(r, street_at, props.street_len);
            break;
        case 122:
            // The digits hold the house number until a phone field is read into them: a point
            // without that field has no phone.
            if (has_props && (props.fields & kPhoneField) && props.digits[0])
                mdb_attr_put_text(ctx, r, props.digits, false);
            break;
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}

std::uint32_t mdb_attr_t12(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key)
        return 0;
    mdb_map_ctx *ctx = state->ctx;
    // The next constituent of a tide station alone needs no point: its input names the record.
    if (index + 1 == count && requests[index].id == 113) {
        // A failure returns 1 and leaves the request unserved.
        if (mdb_attr_tide_next(ctx, requests[index]) != 0)
            return 1;
        mdb_attr_serve(served, index);
        return 0;
    }
    Pt p;
    p.load(ctx, key->ref);
    if (p.read) {
        const std::uint16_t t = p.obj.type;
        // These types are answered as city points. Key and state are copied, so the caller's own
        // keep their type and store, while the copy gets the store that point_city searches and
        // fills.
        if (t >= 0x01 && t <= 0x0D) {
            mdb_obj_key copy = *key;
            copy.type = 5;
            mdb_glbl_list store{};
            mdb_glbl_list_get(5, &store);
            mdb_find_state env = *state;
            env.glbl = &store;
            return mdb_attr_t04(&copy, count, index, served, requests, &env);
        }
        // These types are answered as points of interest.
        if ((t >= 0x29 && t <= 0x30) || (t >= 0x64 && t <= 0x66) || t == 0x12) {
            mdb_obj_key copy = *key;
            copy.type = 0x14;
            // The other handler reads byte 0 as the chosen sub-entry and bytes 3 to 6 as the
            // answer to id 8, so what this key holds there has to be cleared.
            copy.data[0] = 0;
            std::memset(copy.data + 3, 0, 4);
            mdb_glbl_list none{};
            mdb_find_state env = *state;
            env.glbl = &none;
            return mdb_attr_t14(&copy, count, index, served, requests, &env);
        }
    }
    mdb_ext_attr ext{};
    mdb_ext_attr_get(p.ext, &ext);
    mdb_poi_props props{};
    const bool has_props =
        p.read && p.obj.prop != 0xFFFFFFFF && mdb_poi_props_read(ctx, &p.obj, &props) == 0;
    const std::uint8_t subtype = p.read ? p.obj.subtype : 0xFF;
    std::uint32_t status = 0;
    // Runs before the loop with the same served mask, so requests it marks are skipped below. Its
    // status becomes the result of the whole call.
    if (p.read && p.obj.type == 0x1D)
        status = static_cast<std::uint32_t>(mdb_attr_tide(ctx, has_props ? &props : nullptr,
                                                          subtype, count, index, served, requests));
    // Numbers the requests with id 22: the first one unserved gets text 0, the next text 1. Their
    // order in the array therefore matters, and each call starts again at 0.
    unsigned svc = 0;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 21:
            // Written in any case, with 0 when the extended record is of another kind or the point
            // is unread.
            mdb_attr_put_u32(r, p.read && ext.kind == 10 ? ext.value1 : 0);
            break;
        case 22:
            mdb_attr_put_text(ctx, r, mdb_marine_svc_text(svc++), true);
            break;
        case 24:
            if (p.read)
                mdb_attr_put_pos(r, p.obj.lat, p.obj.lon);
            break;
        case 88:
            // For records of kind 2 the address field holds the text asked for here; other kinds
            // leave the preset.
            if (has_props && props.kind == 2)
                mdb_attr_put_text(ctx, r, props.address, true);
            break;
        case 9:
        case 12:
        case 13:
        case 23:
            // Marked as served with nothing written, which also keeps them from the extended
            // record.
            break; // exits' answers: never for these types
        default:
            if (!point_common(ctx, p, r, subtype))
                continue;
        }
        mdb_attr_serve(served, i);
    }
    ext_answers(p, ctx, count, index, served, requests);
    return status;
}

std::uint32_t mdb_attr_t20(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    // The work goes by the reference and the type of the point read, not by the key's type, so
    // these keys need no handling of their own.
    return mdb_attr_t12(key, count, index, served, requests, state);
}
