// Avoided areas and roads: up to 50 rectangles (tag 0x116B) and 50 stretches of road (tag 0x1167)
// that route calculations keep away from, each with a name, an enabled flag and an expiry time,
// and the arrays of them that a route calculation takes.
#pragma once

#include "TSK/tsk.h"
#include "UTL/utl.h"

#include <cstdint>

inline constexpr std::uint16_t AVOID_AREA_TAG = 0x116B;
inline constexpr std::uint16_t AVOID_ROAD_TAG = 0x1167;
inline constexpr std::uint16_t AVOID_MAX = 50;
inline constexpr std::uint16_t AVOID_PIECES_MAX = 150;
inline constexpr std::uint32_t AVOID_NEVER = 0xFFFFFFFF;

// Results: 1 done, 0 list full or position out of range, 2 done but cut to 150 pieces, 3 the
// route cannot be avoided, 4 the settings store refused the record, 5 the name is taken, 6 bad
// position.
inline constexpr std::uint8_t AVOID_OK = 1;
inline constexpr std::uint8_t AVOID_CUT = 2;
inline constexpr std::uint8_t AVOID_BAD_ROUTE = 3;
inline constexpr std::uint8_t AVOID_REFUSED = 4;
inline constexpr std::uint8_t AVOID_NAME_TAKEN = 5;
inline constexpr std::uint8_t AVOID_BAD_INDEX = 6;

// A rectangle, as stored and as the area array holds it.
struct avoid_area_item {
    std::int32_t north, east, south, west;
};
// The stored area avoidance, 56 bytes.
struct avoid_area_rec {
    char name[35];
    std::uint8_t enabled;
    std::uint32_t expiry; // local program time; AVOID_NEVER
    avoid_area_item rect;
};
static_assert(sizeof(avoid_area_rec) == 56);
// The stored road avoidance: 48 bytes and n 16-byte map-object keys of its pieces in route order.
struct avoid_road_rec {
    char name[38];
    std::uint16_t pieces;
    std::uint8_t available; // the maps of all its pieces are loaded
    std::uint8_t enabled;
    std::uint8_t reserved[2];
    std::uint32_t expiry;
};
static_assert(sizeof(avoid_road_rec) == 48);
// Piece j (0 to pieces - 1) of a road avoidance, a 16-byte key after the record's first 48 bytes.
inline const std::uint8_t *avoid_road_piece(const avoid_road_rec *rec, std::uint16_t j) {
    return reinterpret_cast<const std::uint8_t *>(rec) + sizeof(avoid_road_rec) + 16u * j;
}
// One avoided stretch between two consecutive pieces, 28 bytes.
struct avoid_road_item {
    std::uint32_t map_key;
    std::uint32_t road;       // the road reference (22 bits)
    std::uint32_t start_node; // 24-bit routing node numbers
    std::uint32_t end_node;
    std::uint32_t cost; // 1800
    std::uint32_t zero;
    std::uint16_t work[2]; // set by the route calculation
};
static_assert(sizeof(avoid_road_item) == 28);

std::uint8_t avoid_area_add(const avoid_area_item *rect);
std::uint8_t avoid_road_add_rte(std::uint8_t route);
// Writes road avoidance n into a route so that it can be shown.
std::uint8_t avoid_road_build(std::uint8_t route, std::uint16_t n);
std::uint8_t avoid_area_delete(std::uint16_t n);
std::uint8_t avoid_road_delete(std::uint16_t n);
void avoid_area_clear();
void avoid_road_clear();
std::uint8_t avoid_area_enable(std::uint16_t n, std::uint8_t on);
std::uint8_t avoid_road_enable(std::uint16_t n, std::uint8_t on);
std::uint8_t avoid_area_rename(std::uint8_t no_check, std::uint16_t n, const char *name);
std::uint8_t avoid_road_rename(std::uint8_t no_check, std::uint16_t n, const char *name);
std::uint8_t avoid_area_set(std::uint16_t n, utl_time expiry);
std::uint8_t avoid_road_set(std::uint16_t n, utl_time expiry);
// The stored record (read only, valid until the avoidance changes).
std::uint8_t avoid_area_get(std::uint16_t n, const avoid_area_rec **out);
std::uint8_t avoid_road_get(std::uint16_t n, const avoid_road_rec **out);
std::uint16_t avoid_area_count();
std::uint16_t avoid_road_count();
bool avoid_area_expired(std::uint16_t n);
bool avoid_road_expired(std::uint16_t n);
// Renews the available flag and disables an expired road avoidance.
void avoid_road_check(std::uint16_t n);
void avoid_area_rebuild();
void avoid_road_rebuild();
// The count of the array and, with `copy`, a block of the caller's own with the array (a block it
// held is freed first). The area copy rebuilds its array first; the road copy does not.
void avoid_area_copy(std::uint16_t *count, tsk_mhndl *copy);
void avoid_road_copy(std::uint16_t *count, tsk_mhndl *copy);
// Empties both lists and arrays; avoid_load fills the lists from the settings store.
void avoid_init();
void avoid_load();
