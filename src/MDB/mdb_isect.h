// Name and address search: where roads of two street names meet in one map, and the address and
// intersection finds through a product's search index built on the single-map searches.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"

#include <cstdint>

// The request: the two street names (label references), an optional place (a city, region or
// country of this map) and postal code.
struct mdb_isect_req {
    std::uint32_t road1, road2;
    std::uint32_t place;     // 0xFFFFFFFF none
    std::uint8_t place_kind; // 1 city, 2 region, 3 country
    std::uint32_t zip;       // 0xFFFFFFFF none
    std::uint8_t flags;      // bit 0: the first name is a full-name candidate; bit 1: the second
};

// One meeting; a rank of 0xFF marks an empty slot.
struct mdb_isect_match {
    std::uint8_t dir1, label_index1;
    std::uint32_t label1;
    mdb_obj_id line1;
    std::uint8_t dir2, label_index2;
    std::uint32_t label2;
    mdb_obj_id line2;
    std::uint32_t city; // the place that passed the filter, or road 1's side-0 city
    std::uint16_t region, country;
    std::uint32_t zip;
    std::int32_t lat, lon; // the low 8 bits of lat are 0
    std::uint8_t block;    // 1-3 when the place matched through that city block
    std::uint8_t side;     // 1 when the place matched through a side-1 value
    std::uint8_t rank;     // 0-15, lower is better
    std::uint8_t crossing; // 1: the lines cross between their points (crossing mode)
};

inline constexpr std::uint32_t MDB_ISECT_CROSSING = 0x80000000;

// The meetings of the roads of the two names in the open map, best ranks first, at most one per
// position; road 1 is always a road of the first name. cap: bit 31 also finds roads that cross
// between their points; the rest the results' room. mode 0 compares whole names, 1 in two steps.
// 0 (also when nothing meets or the names are equal), 3 without a sorted road list, or the
// failure of a reader (the results found so far stay).
int mdb_isect_roads(mdb_map_ctx *ctx, const mdb_isect_req *req, mdb_isect_match *results,
                    std::uint32_t cap, std::uint8_t mode);

// Brings a label's full text into the form the two-step name match compares: a road-shield code
// in front (a character below 32) moves behind the name as its letter (codes 1-6: I U S M P O,
// others a blank), and every other character below 32 becomes a blank. Works in place; the text
// keeps its length.
void mdb_name_norm(char *text);

// The rank of a meeting: bit 0 road 2's label is not the asked one (or not a full-name
// candidate), bit 1 the same for road 1, bit 2 the place, bit 3 the postal code do not match.
std::uint8_t mdb_isect_rank(mdb_map_ctx *ctx, const mdb_isect_req *req, const mdb_isect_match &m);

// The key of a meeting (object type 0x0F, or 0x1E for a crossing) in the map of map_key: road 1's
// line with the place's block and side, the point, the two label choices and the index of road 2
// among the roads meeting there.
void mdb_isect_key(mdb_obj_key *key, mdb_map_key map_key, const mdb_isect_match &m,
                   std::uint8_t type, std::uint8_t road);
