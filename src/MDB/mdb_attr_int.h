// What the attribute handlers share: writing a value into a request's destination the way every
// caller expects (texts cut to the destination and terminated, folded when asked, keys, codes and
// positions) and marking the request served.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_obj.h"

#include <cstdint>

// The request's size record (null when it has none).
inline const mdb_attr_size *mdb_attr_size_of(const mdb_attr_req &r) {
    return static_cast<const mdb_attr_size *>(r.size);
}
inline std::uint32_t mdb_attr_options(const mdb_attr_req &r) {
    return r.size ? mdb_attr_size_of(r)->options : 0;
}
inline void mdb_attr_serve(std::uint32_t *served, std::uint32_t i) {
    if (served && i < MDB_ATTR_MAX)
        *served |= 1u << i;
}

// A text cut to the destination's size less one and terminated; folded for the map's code page
// when the request's options ask capitals (0x800) and `fold` is set. Nothing without a size
// record, a destination or room.
void mdb_attr_put_text(const mdb_map_ctx *ctx, const mdb_attr_req &r, const char *text, bool fold);
// The label (label source 5) read into the destination with the request's options; an empty text
// when it cannot be read. 0, or the reader's status.
int mdb_attr_put_lbl(mdb_map_ctx *ctx, const mdb_attr_req &r, mdb_lbl_ref ref);
void mdb_attr_put_pos(const mdb_attr_req &r, std::int32_t lat, std::int32_t lon);
void mdb_attr_put_u8(const mdb_attr_req &r, std::uint8_t v);
void mdb_attr_put_u16(const mdb_attr_req &r, std::uint16_t v);
void mdb_attr_put_u32(const mdb_attr_req &r, std::uint32_t v);
void mdb_attr_put_key(const mdb_attr_req &r, const mdb_obj_key &key);
// An object of the same map as a described one: the empty key with map key, reference and type.
mdb_obj_key mdb_attr_key(mdb_map_key map, std::uint32_t ref, std::uint8_t type);
// A road's record read and its classes: true with the road and speed classes, false (classes 0
// and 8) when either cannot be read.
bool mdb_attr_road_class(mdb_map_ctx *ctx, std::uint32_t road, std::uint8_t *cls,
                         std::uint8_t *spd);

// A kind name of mdb_typ_name, folded when asked.
void mdb_attr_put_kind(const mdb_map_ctx *ctx, const mdb_attr_req &r, std::uint8_t kind,
                       std::uint16_t type, std::uint8_t subtype);
// Attributes 5, 7 and 107 (city, country, region) of a looked-up city (null: unknown, nothing
// written); false for another id.
bool mdb_attr_put_place(mdb_map_ctx *ctx, const mdb_attr_req &r, const mdb_lbl_city_obj *city);
// The answers of an object of one kind with no type of its own, shown at a position: its kind
// name (93), the place of its city (5, 7, 107; null: unknown, nothing written), the position (24)
// and the kind's symbol (25). False for another id.
bool mdb_attr_put_kind_at(mdb_map_ctx *ctx, const mdb_attr_req &r, std::uint8_t kind,
                          std::int32_t lat, std::int32_t lon, const mdb_lbl_city_obj *city);
// Appends " (X)", the short text of a direction code, when it has one and the text stays below
// size.
void mdb_attr_dir_suffix(char *text, unsigned size, std::uint8_t dir);

// Whether any entry of the array asks the id.
bool mdb_attr_asks(const mdb_attr_req *requests, std::uint32_t count, std::uint32_t id);

// Handlers of addresses, roads and the text measurements (object types 0x01, 0x0e, 0x1c, 0x1d).
std::uint32_t mdb_attr_t01(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
// Exits, highways, exit facilities, postal codes and streets (0x08, 0x09, 0x0a, 0x11, 0x17).
std::uint32_t mdb_attr_t08(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t09(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t0a(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t11(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t17(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);

// Map products (0x18, 0x19 and their indexed forms).
std::uint32_t mdb_prod_obj_attr(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                                std::uint32_t *served, mdb_attr_req *requests,
                                mdb_find_state *state);

// Positions on a road (0x1f at a routing node, 0x21 by the along-road parameter).
std::uint32_t mdb_attr_t1f(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);

// Intersections (0x0f, and crossings 0x1e alike).
std::uint32_t mdb_attr_t0f(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t0e(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t1c(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t1d(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);

// Tide stations (typed points of map type 0x1D): attributes 112 to 119 from the station's property
// record (null: none) for the unserved entries from `index` on; 0, or 1 when an asked record
// cannot be read or an input is missing.
int mdb_attr_tide(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint8_t subtype,
                  std::uint32_t count, std::uint32_t index, std::uint32_t *served,
                  mdb_attr_req *requests);
// Attribute 113: the constituent after the one whose 12-byte record the size pointer holds; 0, or
// 1 after the last one, without input or when it cannot be read.
int mdb_attr_tide_next(mdb_map_ctx *ctx, const mdb_attr_req &r);

// Handlers of points, cities, label objects and regions (object types 0x03 to 0x06, 0x12, 0x14,
// 0x16 and 0x20).
std::uint32_t mdb_attr_t03(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t04(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t06(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t12(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t14(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t16(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
std::uint32_t mdb_attr_t20(mdb_obj_key *key, std::uint32_t count, std::uint32_t index,
                           std::uint32_t *served, mdb_attr_req *requests, mdb_find_state *state);
