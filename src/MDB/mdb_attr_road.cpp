// Attributes of the objects on the road network: addresses (a house number on a street side),
// roads, and the two text measurements that need only a map's sort table.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_attr_int.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_smbl.h"
#include "MDB/mdb_srt.h"
#include "RTE/rte_near.h"
#include "RTE/rte_net.h"
#include "RTE/rte_road.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Points a road's polyline may have in the address worker's line record.
constexpr std::uint16_t kAttrRoadLinePoints = 600;

// The speed class of a road, 8 when it cannot be read.
std::uint8_t speed_class(mdb_map_ctx *ctx, std::uint32_t road) {
    // The result of the call can be ignored because a failure sets spd back to 8.
    std::uint8_t cls = 0, spd = 8;
    mdb_attr_road_class(ctx, road, &cls, &spd);
    return spd;
}

bool known(std::uint32_t v) {
    // Both zero and MDB_ADDR_NONE mean that the address has no such city or zip.
    return v != 0 && v != MDB_ADDR_NONE;
}

// Whether the map writes the street in front of the house number.
bool street_first(const mdb_map_ctx *ctx) {
    std::uint8_t raw[MDB_INFO_SIZE] = {};
    // When the map information cannot be read, the house number goes first.
    if (mdb_prod_info_get(ctx->id, raw) != 0)
        return false;
    mdb_map_info info{};
    mdb_map_info_unpack(raw, &info);
    return info.flags & 0x1000;
}

} // namespace

// Reads the road's record, then derives both classes from it. If either step fails, the outputs
// are reset to 0 and 8, so callers may use them without testing the result.
bool mdb_attr_road_class(mdb_map_ctx *ctx, std::uint32_t road, std::uint8_t *cls,
                         std::uint8_t *spd) {
    mdb_net_road_rec rec{};
    rec.road = road;
    *cls = 0;
    *spd = 8;
    if (mdb_net_road_read(ctx, &rec, 0, nullptr, 0) == 0 &&
        mdb_road_class(ctx, &rec, cls, spd, nullptr, nullptr) == 0)
        return true;
    *cls = 0;
    *spd = 8;
    return false;
}

// Unpacks the address from the key, locates it on the road once, and answers all requests from
// that result. A failed lookup does not stop the loop: attributes that need no position are still
// answered, and the lookup's status is returned at the end.
std::uint32_t mdb_attr_t01(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key || key->type != 1 || index >= count || key->map_key == 0)
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    mdb_map_level_sel(ctx, 24, 0);
    // data[0] holds the label index in bits 0 to 4, the city block in bits 5 and 6 and the street
    // side in bit 7: 0xA3 is label 3, block 1, side 1. The word at byte 3 holds the along-road
    // value in its low 28 bits and the sub-range in bits 28 to 30, so 0x30001000 is 0x1000 and 3.
    const std::uint32_t w = utl_le_u32(key->data + 3);
    mdb_addr_pos_req req{};
    req.road = key->ref;
    req.along = w & 0x0FFFFFFF;
    req.segment = utl_le_u16(key->data + 1);
    req.label_index = key->data[0] & 0x1F;
    req.city_block = key->data[0] >> 5 & 3;
    req.sub_range = static_cast<std::uint8_t>(w >> 28 & 7);
    std::vector<utl_pos_sc> pts(kAttrRoadLinePoints + 1);
    mdb_rgn_ref_obj line{};
    // The line record points into pts, so the vector must neither be resized nor go away while
    // line is in use.
    line.obj.points = pts.data();
    mdb_addr_pos at{};
    mdb_addr_pos_clear(&at);
    const int status = mdb_addr_at_pos_do(ctx, &line, kAttrRoadLinePoints, 0, &req, &at);
    const bool read = status == 0;
    const mdb_addr_pos_side &side = at.side[key->data[0] >> 7];
    // These starting values are what the default case passes on when the lookup fails.
    utl_pos_sc shown{static_cast<std::int32_t>(0xBFFFFFFF), 0};
    mdb_lbl_city_obj city{};
    bool city_known = false;
    char number[25] = {};
    if (read) {
        // Off the road's centre line by about 5 m, to the side the number lies on.
        const auto angle =
            static_cast<mth_binary_angle>(static_cast<std::uint32_t>(at.heading) +
                                          (key->data[0] & 0x80 ? 0x40000000u : 0xC0000000u));
        // The angle is the heading plus or minus a quarter turn, with unsigned wrap-around at a
        // full turn. On a road heading north, side 1 moves the point east and side 0 moves it
        // west.
        shown = {at.lat + mth_q31_mul(0x200, mth_sc_cos(angle)),
                 at.lon + mth_q31_mul(0x200, mth_sc_sin(angle))};
        // The city is looked up once, and city_known guards its later uses, because city.label
        // means nothing until the lookup succeeds.
        if (known(side.city)) {
            city.city = side.city;
            city_known = mdb_lbl_obj_lookup(ctx, &city) == 0;
        }
        // An unknown number leaves the buffer empty, which attribute 89 takes as a street without
        // a number and attribute 102 returns as empty text.
        if (side.number != 0 && side.number != MDB_ADDR_NONE)
            mdb_addr_num_fmt(number, sizeof number, static_cast<std::int32_t>(side.number),
                             side.form);
    }
    const mdb_lbl_ref street = read ? at.label : MDB_LBL_NONE;
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 29:
            mdb_attr_put_u8(r, speed_class(ctx, key->ref));
            break;
        case 89: {
            const mdb_attr_size *size = mdb_attr_size_of(r);
            if (!size || !r.value || size->size == 0 || !read)
                break;
            // The street label is first fetched into a buffer of the caller's size, through a
            // local request that shares the caller's size record. Cutting at the first NUL then
            // removes the padding, so the number can be joined to it.
            std::string name(size->size, '\0');
            mdb_attr_req sr{108, r.size, name.data()};
            mdb_attr_put_lbl(ctx, sr, street);
            name.resize(std::strlen(name.c_str()));
            std::string full = name;
            if (number[0] != '\0') {
                const std::string num = number;
                // The street leads only if name, blank, number and NUL all fit. With a size of 20
                // and a 3-character number, a 15-character name fits (19 < 20), but one of 16 does
                // not, and the number then goes first.
                if (street_first(ctx) && name.size() + 1 + num.size() < size->size)
                    full = name + " " + num;
                else
                    full = num + (num.size() < 24 ? " " : "") + name;
            }
            mdb_attr_put_text(ctx, r, full.c_str(), false);
            break;
        }
        case 94:
            if (read && known(side.zip)) {
                mdb_lbl_ref zip = MDB_LBL_NONE;
                // The address holds a zip index, which must be turned into a label reference
                // before it can be written. If that fails the value is left alone, yet the request
                // is still marked as served.
                if (mdb_lbl_idx_ref(ctx, side.zip, &zip) == 0)
                    mdb_attr_put_lbl(ctx, r, zip);
            }
            break;
        case 99:
            mdb_attr_put_u32(r, key->ref);
            break;
        case 102:
            mdb_attr_put_text(ctx, r, number, false);
            break;
        case 104: {
            const mdb_attr_size *size = mdb_attr_size_of(r);
            auto *out = static_cast<mdb_obj_key *>(r.value);
            const unsigned n = size ? size->size : 0;
            if (!out || !read)
                break;
            // The order is fixed as road, city, zip. A missing city or zip gets a filler key with
            // reference 0xFFFFFFFF, so the others keep their places.
            const mdb_obj_key rel[3] = {mdb_attr_key(key->map_key, key->ref, 0x17),
                                        city_known && city.label != MDB_LBL_NONE
                                            ? mdb_attr_key(key->map_key, city.city, 4)
                                            : mdb_attr_key(0, 0xFFFFFFFF, 0),
                                        known(side.zip) ? mdb_attr_key(key->map_key, side.zip, 0x11)
                                                        : mdb_attr_key(0, 0xFFFFFFFF, 0)};
            // Here size counts keys, not bytes, and at most three are written.
            for (unsigned k = 0; k < n && k < 3; ++k)
                out[k] = rel[k];
            break;
        }
        case 108:
            if (read)
                mdb_attr_put_lbl(ctx, r, street);
            break;
        default:
            // The shared helper gets the shifted position and, if found, the city. When it returns
            // false the request stays unserved.
            if (!mdb_attr_put_kind_at(ctx, r, 1, shown.lat, shown.lon,
                                      city_known ? &city : nullptr))
                continue;
        }
        mdb_attr_serve(served, i);
    }
    return static_cast<std::uint32_t>(status);
}

// Reads the road's classes once for all requests. An unreadable road still returns 0 and answers
// attributes 28 and 29 with 0 and 8.
std::uint32_t mdb_attr_t0e(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (!state || !state->ctx || !key || key->type != 0x0E || index >= count || key->map_key == 0)
        return 1;
    mdb_map_ctx *ctx = state->ctx;
    mdb_map_level_sel(ctx, 24, 0);
    std::uint8_t cls = 0, spd = 8;
    mdb_attr_road_class(ctx, key->ref, &cls, &spd);
    for (std::uint32_t i = index; i < count; ++i) {
        const mdb_attr_req &r = requests[i];
        if (*served >> i & 1)
            continue;
        switch (r.id) {
        case 26: {
            // For this attribute the size pointer carries the position to measure from, not a size
            // record.
            const auto *pos = static_cast<const utl_pos_sc *>(r.size);
            if (!pos)
                break; // the search reads the road itself and fails when it cannot
            std::vector<utl_pos_sc> pts(kAttrRoadLinePoints + 1);
            mdb_rgn_ref_obj line{};
            line.obj.points = pts.data();
            mdb_road_near_rec near{};
            if (mdb_road_near_seg(ctx, &line, kAttrRoadLinePoints, key->ref, 1, nullptr, pos,
                                  nullptr, &near, nullptr) == 0 &&
                near.dist != 0x7FFFFFFF)
                mdb_attr_put_u32(r, near.along_len);
            break;
        }
        case 28:
            mdb_attr_put_u8(r, cls);
            break;
        case 29:
            mdb_attr_put_u8(r, spd);
            break;
        default:
            continue;
        }
        mdb_attr_serve(served, i);
    }
    return 0;
}

// Turns a count into a byte offset from text. Mode 0 counts characters, backwards when negative;
// other modes take a byte count and round it down to whole characters, so 5 bytes of two-byte
// characters give 4.
std::int16_t mdb_text_byte_pos(const mdb_map_ctx *ctx, const mdb_text_pos_req *req) {
    if (!req || !req->text)
        return 0;
    const mdb_srt_ctx *srt = ctx ? &ctx->srt : nullptr;
    const char *text = req->text;
    const char *at = text;
    if (req->mode == 0) {
        if (req->count >= 1) {
            at = mdb_srt_skip(srt, text, static_cast<unsigned>(req->count));
        } else {
            // Stepping back stops at lower, which may lie before text and so give a negative
            // offset. Without lower the limit is text itself, and a negative count gives 0.
            const char *limit = req->lower ? req->lower : text;
            for (int k = req->count; k < 0 && at > limit; ++k)
                at = mdb_srt_prev_char(srt, limit, at);
        }
    } else if (req->count > 0) {
        // Whole characters only, as many as the byte count holds.
        for (const char *next = mdb_srt_skip(srt, at, 1); next != at && next - text <= req->count;
             next = mdb_srt_skip(srt, at, 1))
            at = next;
    }
    return static_cast<std::int16_t>(at - text);
}

std::uint32_t mdb_attr_t1c(mdb_obj_key *, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (index >= count || !requests)
        return 0;
    // Only the request at index is handled, and it is marked before its id is checked, so an id
    // other than 100 is marked too.
    mdb_attr_serve(served, index);
    const mdb_attr_req &r = requests[index];
    if (r.id == 100 && r.value)
        mdb_attr_put_u16(
            r, static_cast<std::uint16_t>(mdb_text_byte_pos(
                   state ? state->ctx : nullptr, static_cast<const mdb_text_pos_req *>(r.size))));
    return 0;
}

std::uint32_t mdb_attr_t1d(mdb_obj_key *, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state) {
    if (index >= count || !requests)
        return 0;
    mdb_attr_serve(served, index);
    const mdb_attr_req &r = requests[index];
    const auto *text = static_cast<const char *>(r.size);
    // The text arrives through the size pointer, and the value must have room for 8 bytes.
    if (r.id != 109 || !r.value || !text)
        return 0;
    // Without a state or context, the length is measured with a null sort table.
    const mdb_srt_ctx *srt = state && state->ctx ? &state->ctx->srt : nullptr;
    auto *v = static_cast<std::uint8_t *>(r.value);
    // The sort-table length goes in the first four bytes and the plain byte length in the next
    // four; they can differ when characters take more than one byte.
    utl_le_put32(v, mdb_srt_strlen(srt, text, nullptr));
    utl_le_put32(v + 4, static_cast<std::uint32_t>(std::strlen(text)));
    return 0;
}
