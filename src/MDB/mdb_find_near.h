// The nearest finders: nearest cities (0x15), nearest points of one type or of the same name as a
// point (0x17), nearest points of a type filter with an optional name (0x18), the points along a
// route (0x1b) and the meetings of two streets in one map (7), with the route corridor they share.
#pragma once

#include "MDB/mdb_find_req.h"

#include <cstdint>

// A vertex of a route corridor: its position and its distance along the route from the first.
struct mdb_cor_vtx {
    std::int32_t lat, lon;
    std::uint32_t along;
};
inline constexpr unsigned MDB_COR_MAX = 512;

// The handlers (request, results, environment): 0, or 1.
int mdb_find_t15(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t17(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t18(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t1b(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_t07(void *request, mdb_find_res *results, mdb_find_env *env);
// Code 9: the exit ahead. With a result the search record's window holds the highway's exit list
// at the exit (pos, total: the entry and the run's length; w2: the run's first exit-list entry;
// w3: MDB_FIND_EXITS_REVERSED when forward steps walk the list backwards) and its anchor the
// result.
inline constexpr std::uint32_t MDB_FIND_EXITS_REVERSED = 1u << 30;
int mdb_find_t09(void *request, mdb_find_res *results, mdb_find_env *env);
// Code 0x4017: the request of 0x17 whose key field points at one point key (object type 0x14) per
// product index of the find (map key 0: none for that index); the namesakes of each in the type's
// category and with the point's subtype, nearest first across all indexes.
int mdb_find_x17(void *request, mdb_find_res *results, mdb_find_env *env);

// The city record of the same name nearest to a map point (within about 30 km), in the map of
// *map_id (0xFFFF or a point without a name: the open map, whose id is answered there): 0, or 1
// without one. The open map stays open.
struct mdb_lbl_city_obj;
int mdb_city_same_name(mdb_map_ctx *ctx, const mdb_rgn_obj *point, mdb_lbl_city_obj *out,
                       mdb_map_id *map_id);

// The point store (list of object type 5): per entry a map point's packed key (12 bytes), the
// record of its city of the same name at byte 12 and the id of the map holding that record at 16.
// Whether a list can hold such entries, and the next entry written round robin.
bool mdb_city_store_ok(const mdb_glbl_list *store);
void mdb_city_store_put(mdb_glbl_list *store, const mdb_obj_key &point, std::uint32_t city,
                        mdb_map_id map);

// The capacity the ring finders serve: a larger request is cut to it.
inline constexpr std::uint32_t MDB_NEAR_CAP = 256;

// The corridor list: appends a vertex, simplifying a full list with growing tolerances first;
// false when the list stays full.
bool mdb_cor_add(mdb_cor_vtx *list, unsigned *count, unsigned max, const utl_pos_sc &p);
// Douglas-Peucker over the list with a tolerance in semicircles and the cosine (Q31) that scales
// longitudes; the kept vertices keep their route distances.
void mdb_cor_simplify(mdb_cor_vtx *list, unsigned *count, std::uint32_t tolerance,
                      std::int32_t cos_lat);
// Cuts the list to start at the foot of the position on the nearest segment, when that lies within
// 1000 m.
void mdb_cor_trim(mdb_cor_vtx *list, unsigned *count, unsigned max, const utl_pos_sc &pos);
// The corridor of a route's keys (at most max vertices).
void mdb_cor_build(mdb_find_env *env, const mdb_obj_key *keys, std::uint32_t n, mdb_cor_vtx *list,
                   unsigned *count, unsigned max);
// The area of a rectangle in square miles (the cosine scales its width).
float mdb_box_area_sqmi(const mdb_rect &r, std::int32_t cos_lat);
// The position a key carries (type 3) or its position attribute: false when it has none.
bool mdb_obj_key_pos(const mdb_obj_key &key, utl_pos_sc *out);
