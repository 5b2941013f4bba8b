// The requests of the find codes, one record per code: field n is word n of the code's request,
// pointers stay pointers. Fields the dispatcher reads or writes carry their names; the others keep
// the word number until their handlers name them. Also the chosen-map list and the routines of
// the map choice, the loaded-map finds and progress.
#pragma once

#include "MDB/mdb_obj.h"
#include "UTL/utl.h"

#include <cstdint>

// Code 0: step through a result list. The anchor is the first 16 bytes of a handle set or of a
// list record: the key of the list's current entry. Step +n, -n, 0x80000000 first, 0x7FFFFFFF
// last; *moved receives how many entries were passed.
inline constexpr std::int32_t MDB_STEP_FIRST = static_cast<std::int32_t>(0x80000000u);
inline constexpr std::int32_t MDB_STEP_LAST = 0x7FFFFFFF;
struct mdb_find_step_req {
    mdb_obj_key *anchor;
    std::int32_t step;
    std::uint32_t *moved;
};

// Codes 1 and 0x19: the maps a find code would search (code 1 with a type list).
struct mdb_find_maps_req {
    std::uint32_t code;
    std::uint32_t type_count;
    const std::uint16_t *types;
    const std::uint32_t *masks;
};

// Code 2: a house number on a street. In one map each key pointer names one key; in the indexed
// form (0x4002) it names `n` keys, one per product index, where a key of map key 0 is none and a
// null pointer none for every index.
struct mdb_find_req02 {
    const char *text;        // the typed house number
    mdb_find_res *streets;   // the street
    mdb_find_res *scopes;    // a place (object type 4 a city, 0x16 a region, 6 a country)
    mdb_find_res *zips;      // a postal code
    std::uint32_t full_name; // 1: streets only by their full name, not without the prefix part
    std::uint32_t n;         // the indexed form's index entries: must be the find's index count
    std::uint32_t cap;       // results the caller's array holds
    std::uint32_t *count;    // results given
    const utl_pos_sc *pos;   // written by the dispatcher
};

// The search window of a find that stays in one map: the entry reached and the entries the
// search goes through (progress reads them), and two words of the handler's own.
struct mdb_find_win {
    std::int32_t pos;
    std::int32_t total;
    std::uint32_t w2, w3;
    // The state of the one-map search behind the window, kept between a find and its steps
    // (its text pointer is set again on every call).
    alignas(8) std::uint8_t search[96];
};
// The list record of the finds by name and by type, created zeroed: the handle set of the indexed
// form, whose first 16 bytes are the key of the list's current entry (the anchor the steps of
// code 0 move), and beside it the window of a find in one map. A handler in one map writes only
// its window; the set's slots keep the buffers and locks of the indexed form.
struct mdb_find_list {
    mdb_find_hdl set;
    mdb_find_win win;
};

// Codes 3, 4, 5, 6, 0xa, 0xb, 0xe, 0xf: the finds by name; the anchor is the list record.
struct mdb_find_name_req {
    mdb_find_list *list;
    std::uint32_t w1, w2, w3, w4, w5, w6, w7, w8;
};

// Codes 0xb (through an index), 0xc and 0xd: finds by point type, with the type list in words 3
// to 5. In one map code 0xd takes the first type, and `masks` points at its one subtype mask (null:
// every subtype).
struct mdb_find_type_req {
    mdb_find_list *list;
    std::uint32_t flags;
    const char *text;
    std::uint32_t type_count;
    const std::uint16_t *types;
    const std::uint32_t *masks;
    std::uint8_t typed_len; // bytes of the text typed so far
};

// Codes 5 and 0xa: highways and postal codes by name.
struct mdb_find_text_req {
    mdb_find_list *list;
    std::uint32_t flags; // bits 0-1 the browsing mode
    const char *text;
    std::uint8_t typed_len;
};

// Code 3: places by name. In one map a key naming a region (object type 0x16) or country (6) of
// the open map holds the search to it; through the indexes each pointer names one key per index
// (map key 0: no scope for that index).
struct mdb_find_req03 {
    mdb_find_list *list;
    std::uint32_t flags;
    const char *text;
    const mdb_find_res *regions;
    const mdb_find_res *countries;
    std::uint8_t typed_len;
};

// Code 0xb in one map: places held to a country (first filter) or region (second filter) record
// of the map's label data, 0xFFFFFFFF for none.
struct mdb_find_req0b {
    mdb_find_list *list;
    std::uint32_t flags;
    const char *text;
    std::uint32_t w3;
    std::uint32_t region;
    std::uint32_t w5, w6, w7;
    std::uint32_t country;
    std::uint32_t w9, w10;
    std::uint8_t typed_len;
};

// Code 0xf: streets by name. `scopes` names one key per index (a place, region or country);
// `variant` 0-3 picks the street list of an index find (2 and 3: the streets of the entries that
// `entries` names) and in one map refuses the find when non-zero.
struct mdb_find_req0f {
    mdb_find_list *list;
    std::uint32_t flags;
    const char *text;
    const mdb_find_res *scopes;
    const mdb_find_res *entries;
    std::uint8_t variant;
    std::uint8_t typed_len;
};

// Code 6: the facilities of a highway exit (object type 8).
struct mdb_find_req06 {
    mdb_find_list *list;
    mdb_find_res exit;
};

// Code 0 on a point list of one map (object types 8 and 0x14): the step with the point filter.
struct mdb_find_step_pt_req {
    mdb_obj_key *anchor;
    std::int32_t step;
    std::uint32_t *moved;     // the signed count of places moved
    std::uint32_t type_count; // low 16 bits
    const std::uint16_t *types;
    const std::uint32_t *masks; // type 0x14 only; null: every subtype
};

// Code 7: the meetings of two streets, keys as for code 2; bit 31 of `cap` asks for the crossing
// form of the results and is no count.
struct mdb_find_req07 {
    mdb_find_res *first, *second;
    mdb_find_res *scopes;
    mdb_find_res *zips;
    std::uint32_t full_name;
    std::uint32_t n;
    std::uint32_t cap;
    std::uint32_t *count;
    const utl_pos_sc *pos; // written by the dispatcher
};

// Code 8: the exit of given point types nearest to the reference position on a highway found by
// code 5 (object type 9).
struct mdb_find_req08 {
    mdb_find_list *list;
    std::uint32_t type_count; // low 16 bits
    const std::uint16_t *types;
    mdb_find_res highway;
    const utl_pos_sc *pos;
};

// The nearest road with its address (mdb_near_road_addr).
struct mdb_rgn_ref_obj;
struct mdb_road_near;
struct mdb_addr_pos;
using mdb_road_addr_fn = int (*)(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                                 std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                                 mdb_addr_pos *out);

// Code 9: the exit ahead, of the requested point types, for the road driven (map key 0: none;
// object type 0x18: a highway, whose exits ahead of the heading are wanted).
struct mdb_find_req09 {
    mdb_find_list *list;
    std::uint32_t type_count;
    const std::uint16_t *types;
    mdb_obj_key road;
    std::int32_t heading; // binary angle, 0 north
    const utl_pos_sc *pos;
    mdb_road_addr_fn road_addr; // the road-address look-up, put in by the find entry
};

// Chosen-map list entry, best first; an empty entry has map id 0xFFFF and distance 0x7FFFFFFF.
struct mdb_find_map_sel {
    std::uint8_t rank;
    std::uint8_t contains;
    std::uint8_t cur_loc;
    std::uint16_t prod_kind;
    mdb_map_id id;
    std::uint32_t dist;
};

// Codes 0x13 and 0x16.
struct mdb_find_req13 {
    mdb_find_map_sel *list;
    const utl_pos_sc *pos;
    std::uint32_t w2, w3;
    std::uint32_t count; // code 0x13: the list's entries
};
struct mdb_find_req16 {
    mdb_find_map_sel *list;
    const utl_pos_sc *pos;
    std::uint32_t w2, w3;
    std::uint32_t *given; // results given
    std::uint32_t want;   // results asked for
    std::uint32_t count;  // the list's entries
};

// Code 0x14: the loaded maps as map-product objects; the anchor is a map list record.
struct mdb_find_maplist {
    mdb_obj_key cur; // the entry reached
    std::uint32_t magic;
    std::uint32_t w5, w6;
    std::int32_t pos;
    std::int32_t last;
    std::uint8_t mode; // 0 all maps, 1 the current storage location's, 2 the others'
    std::int16_t offset;
    mdb_map_id cur_id;
};
inline constexpr std::uint32_t MDB_LIST_MAGIC = 0xEDBCA978;
struct mdb_find_req14 {
    mdb_find_maplist *list;
    std::uint32_t mode;
};

// Codes 0x15 and 0x1a: the nearest cities or points around the find block's position.
struct mdb_find_req15 {
    std::uint32_t want;
    std::uint32_t *given;
    const utl_pos_sc *pos;
    mdb_find_map_sel *list;
    std::uint32_t count;
};

// Code 0x17: nearest points by type; `key` may name a product search index.
struct mdb_find_req17 {
    std::uint32_t type_count;
    const std::uint16_t *types;
    const std::uint32_t *masks;
    std::uint32_t want;
    std::uint32_t *given;
    const utl_pos_sc *pos;
    const mdb_obj_key *key;
    std::uint32_t w7;
    mdb_find_map_sel *list;
    std::uint32_t count;
};

// Codes 0x18 and 0x1b: nearest points along or around; byte 40 (`one_map`) asks for one map.
struct mdb_cor_vtx;
struct mdb_find_req18 {
    std::uint32_t type_count;
    const std::uint16_t *types;
    const std::uint32_t *masks;
    std::uint32_t want;
    std::uint32_t *given;
    const utl_pos_sc *pos;
    mdb_find_map_sel *list;
    const char *name; // a text the points' names hold, or null
    std::uint32_t count;
    std::uint32_t w9;
    std::uint8_t one_map; // byte 40
    std::uint8_t b41, b42, b43;
    // The corridor of a route (zeroed by the dispatcher for code 0x18; code 0x1b sets it for each
    // group of the route it searches): its vertices, the group's search rectangle and the
    // previous group's, which is not searched again.
    const mdb_cor_vtx *cor;
    std::uint32_t cor_count;
    const mdb_rect *rect, *prev;
    std::uint32_t width;     // the corridor's half width in metres
    const mdb_obj_key *keys; // code 0x1b: the route's object keys
    std::uint32_t key_count;
};

// Code 0x12: a text of the inner find; the inner request follows.
struct mdb_find_req12 {
    std::uint32_t code;
    void *request;
};

// ---------------------------------------------------------------------------------------------
// Routines of the dispatcher's own finds

int mdb_find_none(void *, mdb_find_res *, mdb_find_env *);
// The index of an object type in a step table (0 single map, 1 search index); the end entry when
// absent.
unsigned mdb_find_sub_tbl_idx(std::uint8_t type, unsigned table);
// Puts a handler into a step table's entry of an object type (null: back to the built-in one);
// false when the table has no entry for the type.
bool mdb_find_step_set(unsigned table, std::uint8_t type, mdb_find_fn fn);

// Progress of a running find (codes 0x10 and 0x4010): request = the list record, result = u16 in
// units of 1/16384. An indexed find counts through its set's window array, a find in one map
// through the record's window.
int mdb_find_progress(void *set, mdb_find_res *result, mdb_find_env *env);

// Index contexts and window tables of the environment, taken at the first opening of a product
// index: 0, or 1 when the code has none or memory is exhausted.
int mdb_find_env_bufs(mdb_find_env *env);
// Opens the product indexes of ids[0..n) into the environment's index contexts (index subfile and
// sort table only): 0, or 1 (every context the call opened closed again).
int mdb_mdr_prod_open(mdb_find_env *env, const mdb_map_id *ids, unsigned n, std::uint32_t kind);

// ---------------------------------------------------------------------------------------------
// Map choice

// Chooses the maps for a find code around a position: 0, or 1 without a work buffer. *count is the
// list's room on entry and its entries on return; list[0].id may carry a scope map on entry.
int mdb_find_in_maps(std::uint32_t code, const utl_pos_sc *pos, mdb_find_env *env,
                     mdb_find_map_sel *list, std::uint32_t *count, const std::uint16_t *types,
                     const std::uint32_t *masks, std::uint32_t type_count);
void mdb_find_map_dist(const utl_pos_sc *pos, mdb_find_map_sel *entry, const mdb_map_info *info,
                       mdb_map_id id, bool precise);
void mdb_find_map_ins(std::uint32_t code, const mdb_find_map_sel *cand, mdb_find_map_sel *list,
                      std::uint32_t *count, std::uint32_t room);
void mdb_find_map_cut(std::uint32_t code, mdb_find_map_sel *list, std::uint32_t *count);
void mdb_find_cost(mdb_find_map_sel *entry, std::uint16_t prod_kind);
// True when the position lies in the map's bounds (its coverage).
bool mdb_area_at_pos_in_map(mdb_map_id id, const utl_pos_sc *pos);

// ---------------------------------------------------------------------------------------------
// Loaded-map finds

int mdb_find_t14(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_in_t18(void *request, mdb_find_res *results, mdb_find_env *env);
// Writes the map-product object (type 0x19) of the map or product index open in the environment
// into *out (the find block's scope key, or the result).
int mdb_find_t19(void *request, mdb_find_res *out, mdb_find_env *env);
