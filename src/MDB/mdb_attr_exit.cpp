// Attributes of the objects of a map's label data and indexes: highway exits, highway records,
// exit facilities, postal codes and streets.

#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_lfind.h"
#include "MDB/mdb_mdr.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "UTL/utl_le.h"

#include <cstring>
#include <string>

namespace {

// Answers attribute requests for five object types, one handler for each, writing into the
// destinations the requests carry. Every handler puts its key and index through key_ok first and
// returns 1 when that refuses. Types 0x17 and 0x11 answer the single entry at `index`; types 0x08,
// 0x0A and 0x09 walk on from `index` to the end, pass over entries whose bit in `served` is set,
// and set the bit of those they answer. An object that cannot be read leaves the status at 0, with
// empty or default values.
constexpr std::uint32_t kAttrExitNone = 0xFFFFFFFF;

// The exit point types, as a point filter.
constexpr std::uint16_t kExitTypes[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
// The 8 is the number of entries in kExitTypes and has to follow that array. mdb_attr_t09 puts the
// filter's address into the map context, so it must not be a local.
const mdb_type_filt kExitFilter{kExitTypes, 8, 1, nullptr};

// Tests the pointers in the order they are followed. `requests` and `served` are not tested: the
// walking handlers read *served directly, so they need it non-null, although mdb_attr_serve itself
// accepts null.
bool key_ok(const mdb_obj_key *key, std::uint8_t type, std::uint32_t count, std::uint32_t index,
            const mdb_find_state *state) {
    return state && state->ctx && key && key->type == type && index < count && key->map_key != 0;
}

// A label of a label source into the destination with the request's options; empty when it
// cannot be read.
void put_src(mdb_map_ctx *ctx, const mdb_attr_req &r, void *record, mdb_lbl_src src) {
    const mdb_attr_size *size = mdb_attr_size_of(r);
    if (!r.value || !size || size->size == 0)
        return;
    auto *out = static_cast<char *>(r.value);
    if (mdb_obj_lbl_get(ctx, record, src, out, size->size, size->options) != 0)
        out[0] = '\0';
}

// The name of a highway record (label source 1).
void put_highway(mdb_map_ctx *ctx, const mdb_attr_req &r, std::uint32_t number) {
    mdb_exit_road road{static_cast<std::int32_t>(number), kAttrExitNone, kAttrExitNone, 0};
    put_src(ctx, r, &road, MDB_LBL_EXIT);
}

} // namespace

// Reads the label into a local buffer, passes it with key->data[0] through mdb_lbl_name_part and
// cuts the result to the destination last. Cutting earlier could lose text that mdb_lbl_name_part
// still needs.
std::uint32_t mdb_attr_t17(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!key_ok(key, 0x17, count, index, state))
        return 1;
    mdb_attr_serve(served, index);
    const mdb_attr_req &r = requests[index];
    if (r.id != 108 && r.id != 89)
        return 1;
    char name[151] = {};
    // The label reference is the low 22 bits; a key reference of 0xC01234 gives label 0x1234.
    mdb_lbl_ref ref = key->ref & 0x3FFFFF;
    const std::uint32_t options = mdb_attr_options(r);
    if (mdb_obj_lbl_get(state->ctx, &ref, MDB_LBL_REF, name, sizeof name, options) != 0 ||
        mdb_lbl_name_part(name, key->data[0], options) != 0)
        name[0] = '\0';
    mdb_attr_put_text(state->ctx, r, name, false);
    return 0;
}

std::uint32_t mdb_attr_t11(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!key_ok(key, 0x11, count, index, state))
        return 1;
    mdb_attr_serve(served, index);
    const mdb_attr_req &r = requests[index];
    if (r.id != 94 && r.id != 89)
        return 1;
    std::uint32_t number = key->ref;
    put_src(state->ctx, r, &number, MDB_LBL_INDEX);
    return 0;
}

std::uint32_t mdb_attr_t08(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!key_ok(key, 8, count, index, state))
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    utl_pos_sc pts[1];
    mdb_rgn_obj pt{};
    pt.points = pts;
    pt.id = key->ref;
    const bool read = mdb_rgn_obj_by_id(ctx, &pt, nullptr) == 0;
    mdb_poi_props props{};
    // pt.prop counts after a good read alone, and a point may have no property record, so `has`
    // implies `read` but not the reverse.
    const bool has = read && pt.prop != kAttrExitNone && mdb_poi_props_read(ctx, &pt, &props) == 0;
    std::uint8_t subtype = read ? pt.subtype : 0;
    // A subtype of 0x05 becomes 0x85 with the flag set; ids 12 and 13 both work with this combined
    // value.
    if (has && props.exit_flag == 1)
        subtype |= 0x80;
    // Numbers the entries of id 13, so three of them get the texts for 0, 1 and 2 in request
    // order. It advances also when there is no text to give.
    unsigned svc = 0;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        // Tests bit i of the mask. A 32-bit value can be shifted by at most 31, so `count` must
        // not go beyond 32.
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 23:
            if (has)
                put_highway(ctx, r, props.exit1);
            else
                mdb_attr_put_text(ctx, r, "", false);
            break;
        case 9:
            if (has)
                mdb_attr_put_lbl(ctx, r, props.exit_label);
            else
                mdb_attr_put_text(ctx, r, "", false);
            break;
        case 11:
            mdb_attr_put_u8(r, (ctx->lbl.exit2_word & 4) ? 1 : 0);
            break;
        case 12:
            mdb_attr_put_u8(r, has ? subtype : 0);
            break;
        case 13:
            mdb_attr_put_text(ctx, r, has ? mdb_exit_svc_text(svc, subtype) : "", false);
            ++svc;
            break;
        case 15: {
            mdb_obj_key k;
            mdb_obj_key_empty(&k);
            mdb_attr_put_key(r, has ? mdb_attr_key(key->map_key, props.exit1, 9) : k);
            break;
        }
        case 24:
            if (read)
                mdb_attr_put_pos(r, pt.lat, pt.lon);
            else
                mdb_attr_put_pos(r, static_cast<std::int32_t>(0xBFFFFFFF), 0);
            break;
        case 25:
            mdb_attr_put_u16(r, read ? mdb_typ_symbol(8, pt.type, 0xFF, nullptr)
                                     : mdb_typ_symbol(0x12, 0x10A, 0xFF, nullptr));
            break;
        case 89: {
            const mdb_attr_size *size = mdb_attr_size_of(r);
            if (!r.value || !size || size->size == 0)
                break;
            auto *out = static_cast<char *>(r.value);
            out[0] = '\0';
            if (!read ||
                mdb_obj_lbl_get(ctx, &pt, MDB_LBL_POINT, out, size->size, size->options) != 0) {
                out[0] = '\0';
                break;
            }
            // Capitals asked without the short form: the part after the first word short.
            const std::uint32_t o = size->options;
            if ((o & MDB_LBL_O_MIXED) && !(o & MDB_LBL_O_ABBR)) {
                // The first word of the full reading stays, and a second reading in the short form
                // goes right behind the space. With a destination of 20 bytes and the space at
                // offset 4, `used` is 5 and the second reading gets 15 bytes. If it fails, the
                // text ends after the space.
                if (char *space = std::strchr(out, ' ')) {
                    const auto used = static_cast<unsigned>(space + 1 - out);
                    if (used < size->size &&
                        mdb_obj_lbl_get(ctx, &pt, MDB_LBL_POINT, space + 1, size->size - used,
                                        (o & ~MDB_LBL_O_MIXED) | MDB_LBL_O_ABBR) != 0)
                        space[1] = '\0';
                }
            }
            break;
        }
        case 92:
            mdb_attr_put_u16(r, read ? pt.type : 0xFFFF);
            break;
        default:
            // Skips the serve call below, so the bit of an id not handled here stays clear; a
            // `break` above reaches that call even when nothing was written.
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}

std::uint32_t mdb_attr_t0a(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!key_ok(key, 0x0A, count, index, state))
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    mdb_lbl_rec10 rec{};
    rec.number = key->ref;
    const bool read = mdb_lbl_s10_read(ctx, &rec) == 0;
    const unsigned kind = read ? rec.v5 : 14;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 17: {
            const mdb_attr_size *size = mdb_attr_size_of(r);
            // A one-byte destination gets the code, since a text there would have room for nothing
            // but its terminator. A request without a size record takes the other branch, where
            // mdb_attr_put_text writes nothing.
            if (size && size->size == 1) {
                mdb_attr_put_u8(r, read ? rec.v5 : 0);
            } else {
                const char *text = read ? mdb_exit_fac_text(kind) : nullptr;
                mdb_attr_put_text(ctx, r, text ? text : "", true);
            }
            break;
        }
        case 18: {
            const char *text = read ? mdb_road_side_text(rec.v3) : nullptr;
            mdb_attr_put_text(ctx, r, text ? text : "", true);
            break;
        }
        case 19:
            mdb_attr_put_u16(r, read ? rec.v8 : 0);
            break;
        case 20:
        case 89:
            if (read)
                mdb_attr_put_lbl(ctx, r, rec.label);
            else
                mdb_attr_put_text(ctx, r, "", false);
            break;
        case 25:
            mdb_attr_put_u16(r, *mdb_exit_fac_symbol(kind));
            break;
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}

std::uint32_t mdb_attr_t09(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!key_ok(key, 9, count, index, state))
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    // The number of consecutive highway records that start at key->ref, kept little-endian in data
    // bytes 3 to 6; the bytes 03 00 00 00 mean 3.
    const std::uint32_t group = utl_le_u32(key->data + 3);
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 8:
            mdb_attr_put_u32(r, group);
            break;
        case 14: {
            // Emptied first so that each early `break` below leaves a valid empty text.
            mdb_attr_put_text(ctx, r, "", false);
            mdb_exit_road road{static_cast<std::int32_t>(key->ref), kAttrExitNone, kAttrExitNone,
                               0};
            if (mdb_lbl_exit_road_read(ctx, &road) != 0 || road.count <= 0)
                break;
            ctx->iter[MDB_POINTS].type_filter = &kExitFilter;
            mdb_lfind_run run{
                road.first,   static_cast<std::uint16_t>(road.count), 0, 0, kAttrExitNone,
                kAttrExitNone};
            if (mdb_lfind_pnt_first(ctx, kAttrExitNone, &run) != 0)
                break;
            utl_pos_sc pts[1];
            mdb_rgn_obj pt{};
            pt.points = pts;
            pt.id = run.obj;
            if (mdb_rgn_obj_by_id(ctx, &pt, nullptr) == 0)
                put_src(ctx, r, &pt, MDB_LBL_POINT);
            break;
        }
        case 16: {
            const mdb_attr_size *size = mdb_attr_size_of(r);
            auto *out = static_cast<mdb_obj_key *>(r.value);
            if (!size || !out)
                break;
            // Gives a page of the group: with group 5, first 3 and size 4, k runs over 3 and 4,
            // filling out[0] and out[1] and leaving the last two slots alone. Comparing k - first
            // with size avoids the overflow that first + size could have.
            for (std::uint32_t k = size->first; k < group && k - size->first < size->size; ++k) {
                mdb_obj_key &e = out[k - size->first];
                e = mdb_attr_key(key->map_key, key->ref + k, 9);
                std::memset(e.data, 0, sizeof e.data);
                // A listed key stands for one record, so asking it for id 8 gives 1 and for id 16
                // just itself. The offset must match the one `group` is read from.
                utl_le_put32(e.data + 3, 1);
            }
            break;
        }
        case 23:
        case 89:
            put_highway(ctx, r, key->ref);
            break;
        case 25:
            mdb_attr_put_u16(r, mdb_typ_symbol(9, 0, 0, nullptr));
            break;
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}
