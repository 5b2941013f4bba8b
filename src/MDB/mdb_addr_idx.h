// Address and intersection finds through the search indexes of map products: the street made
// known in every index (by its key, else located by name), the per-index searches, and the merge
// of their lists into one ranked list.
#pragma once

#include "MDB/mdb_addr.h"
#include "MDB/mdb_find_req.h"
#include "MDB/mdb_obj.h"
#include "UTL/utl.h"

#include <cstdint>

// One index's address candidate (76 bytes): the distance from the reference position, the map
// number of the index's map that gave it, and the match of the search in that map (its number,
// the third word, is negative for an empty slot; its score's bit 27 marks an inexact number).
struct mdb_idx_addr_cand {
    std::uint32_t dist;
    std::uint32_t map;
    mdb_addr_match match;
};
static_assert(sizeof(mdb_idx_addr_cand) == 76, "an address candidate is 76 bytes");

// One index's intersection candidate (56 bytes): the distance first, the rank at byte 54 (lower
// is better, 0xFF empty).
struct mdb_idx_isect_cand {
    std::uint32_t dist;
    std::uint8_t data[50];
    std::uint8_t rank;
    std::uint8_t spare;
};
static_assert(sizeof(mdb_idx_isect_cand) == 56, "an intersection candidate is 56 bytes");

inline constexpr unsigned MDB_IDX_ADDR_PER = 50, MDB_IDX_ISECT_PER = 25;

// A street record of an index with its map key and its name in search form.
struct mdb_idx_street {
    mdb_map_key map_key;
    std::uint32_t label;
    std::uint8_t parts; // name parts
    char name[151];
};

// The street window through which a street is located by name: the name, the prefix that must
// match (bytes under the index's collation + 1) and the scope (kind 1 a city, 9 a region, 10 a
// country; 0 none, value 0xFFFFFFFF).
struct mdb_idx_street_win {
    const char *name;
    unsigned prefix;
    std::uint8_t scope_kind;
    std::uint32_t scope;
};

// The searches these finds run in an index. The street records are read and located by name in
// the index. Tests put their own in.
struct mdb_idx_find_fns {
    // The house number on index i's street: fills up to 50 results and candidates and stores their
    // count in *req->count; 0, 3 nothing found, else a failure.
    int (*addr_find)(mdb_find_req02 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                     mdb_idx_addr_cand *cands);
    // The meetings of the two streets in index i: up to 25; as above.
    int (*isect_find)(mdb_find_req07 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                      mdb_idx_isect_cand *cands);
    // Street record `rec` of street list `list` in index i with its name: 0, else a failure.
    int (*street_rec)(mdb_find_env *env, unsigned i, std::uint32_t rec, std::uint8_t list,
                      mdb_idx_street *out);
    // The first street of the window in index i: 0 with its record number and list.
    int (*street_first)(mdb_find_env *env, unsigned i, const mdb_idx_street_win *win,
                        std::uint32_t *rec, std::uint8_t *list);
};
// The map database's own per-index searches: the street's road candidates in the index's maps,
// narrowed by the request's place and postal code, each searched in its map; the results merged
// by score (rank), cut after exact numbers and ordered by distance within equal classes. 3 when
// the place does not fit the street's list. A request with bit 31 of its capacity finds crossings
// too in every map; only crossings are keyed 0x1E.
int mdb_mdr_addr_find(mdb_find_req02 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                      mdb_idx_addr_cand *cands);
int mdb_mdr_isect_find(mdb_find_req07 *req, mdb_find_res *results, mdb_find_env *env, unsigned i,
                       mdb_idx_isect_cand *cands);

// Puts the searches in; a null member (or a null set) leaves the map database's own.
void mdb_idx_find_set(const mdb_idx_find_fns *fns);

// Fields of a street key (object type 0x17).
inline constexpr std::uint8_t MDB_OBJ_STREET = 0x17;
inline std::uint32_t mdb_street_key_rec(const mdb_find_res &k) {
    return static_cast<std::uint32_t>(k.data[3] | k.data[4] << 8 | k.data[5] << 16 |
                                      static_cast<std::uint32_t>(k.data[6]) << 24);
}
inline std::uint8_t mdb_street_key_list(const mdb_find_res &k) {
    return k.data[2];
}
void mdb_street_key_make(mdb_find_res *key, mdb_map_key map_key, std::uint32_t label,
                         std::uint8_t parts, std::uint8_t list, std::uint32_t rec);

// Locates a street by name in index i (within the scope key, when given): true with the key and
// the found name in `found`.
bool mdb_find_x07_street(mdb_find_env *env, unsigned i, const char *name, char *found,
                         unsigned size, mdb_find_res *key, const mdb_find_res *scope);

// The handlers of codes 0x4002 and 0x4007: 1 when the request's index count is not the find's;
// else 0 when any index gave results or none failed, otherwise the status of the last failing
// index (each failure is logged and the other indexes searched).
int mdb_find_x02(void *request, mdb_find_res *results, mdb_find_env *env);
int mdb_find_x07(void *request, mdb_find_res *results, mdb_find_env *env);
