// Shared by the route stores: the 64-byte header of every stored route record, the stores' own
// entry points behind the route dispatch, and the helpers both use.
#pragma once

#include "UDB/udb.h"

#include "TSK/tsk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t UDB_RTE_HDR_SIZE = 64;
inline constexpr std::uint16_t UDB_SRTE_TAG = 0x1048; // saved routes, "MORVEX_SRTE.NVM"
inline constexpr std::uint16_t UDB_ARTE_TAG = 0x103F; // active slots, "MORVEX_ARTE.NVM"

// The head fields of a route as its header holds them.
struct udb_rte_hdr_type {
    char name[UDB_RTE_NAME_LEN + 1];
    std::uint8_t auto_name;
    std::uint8_t index; // the route's own index (7 bits)
    std::uint16_t count;
    std::uint8_t last_leg;
    std::int32_t bounds[4];
    std::uint32_t distance;
    std::uint32_t time;
    std::uint8_t track;
};

// Packs the head into 64 bytes. The name is written as it stands (36 characters at most, longer
// ones are cut with a log line); route 51's name is 'A' plus its track.
void udb_rte_hdr_pack(const udb_rte_hdr_type &h, std::uint8_t out[UDB_RTE_HDR_SIZE]);
// Unpacks 64 bytes. The name ends at a 0x1F character or after 36; route 51 reads "WENDLOOP" and
// its track from the stored name.
void udb_rte_hdr_unpack(const std::uint8_t in[UDB_RTE_HDR_SIZE], udb_rte_hdr_type *h);
// The stored name as it stands (route 51 too), for telling a route's records apart.
void udb_rte_hdr_raw_name(const std::uint8_t in[UDB_RTE_HDR_SIZE], char out[UDB_RTE_NAME_LEN + 1]);
// Names compared over 36 characters with a to z upper-cased, as signed 8-bit characters.
int udb_rte_hdr_cmp_name(const char *a, const char *b);

// Copies between a record's head and a header.
void udb_rte_head_to_hdr(const udb_rte_rec &r, udb_rte_hdr_type *h);
void udb_rte_hdr_to_head(const udb_rte_hdr_type &h, udb_rte_rec *r);
// The rectangle around the vias' positions {north, east, south, west}; unreadable positions are
// left out, and without any the rectangle stays as it was.
void udb_rte_bounds(const std::uint16_t *vias, std::uint32_t n, std::int32_t bounds[4]);
// A via of waypoint kind 10, a point on a road.
bool udb_rte_is_road_pt(std::uint16_t wpt);
// A caller's route name cut to 36 characters (logged when it was longer).
void udb_rte_name_cut(const char *in, char out[UDB_RTE_NAME_LEN + 1], const char *who);
// A new memory handle of a record with room for every via.
bool udb_rte_rec_alloc(std::uint32_t *h, udb_rte_rec **rec);
// Raises a route event with its u8 index.
void udb_rte_event(std::int32_t code, std::uint8_t route);

// Ends a route build: the build is emptied at task priority 3, then the caller's priority is
// restored.
template <class Route> void udb_rte_end_build(Route *build, bool *building) {
    TCB *self = tsk_get_current();
    const std::uint8_t prio = self ? tsk_get_priority(self) : 0;
    if (self)
        tsk_set_priority(self, 3);
    *build = {};
    *building = false;
    if (self)
        tsk_set_priority(self, prio);
}

// A route holds 1500 vias at the most; an insertion, and a build step unless a point on a road is
// among the vias, stops at 254.
inline constexpr std::uint16_t UDB_RTE_MAX_VIAS = 1500;
inline constexpr std::uint16_t UDB_RTE_INSERT_MAX = 254;

// Whether an edit of a route of n vias may go ahead at `pos`: an insertion before the via (op 73;
// pos n appends), or a replacement (74) or removal (75) of it. UDB_OK; UDB_RTE_FULL for an
// insertion at UDB_RTE_INSERT_MAX vias or more; UDB_RTE_NO_ROUTE for a position outside.
inline std::uint8_t udb_rte_edit_check(std::uint8_t op, std::uint16_t pos, std::size_t n) {
    if (op == 73 && n >= UDB_RTE_INSERT_MAX)
        return UDB_RTE_FULL;
    if (op == 73 ? pos > n : pos >= n)
        return UDB_RTE_NO_ROUTE;
    return UDB_OK;
}

// Whether a route being built takes another via: not at UDB_RTE_INSERT_MAX vias none of which is a
// point on a road, and not at UDB_RTE_MAX_VIAS.
template <class Via, class IsRoad>
bool udb_rte_build_room(const std::vector<Via> &vias, IsRoad is_road) {
    const std::size_t n = vias.size();
    if (n == UDB_RTE_INSERT_MAX && std::none_of(vias.begin(), vias.end(), is_road))
        return false;
    return n < UDB_RTE_MAX_VIAS;
}

// The stop list of a via list: room for count / 4 + 2 entries, the stops in order and 0xFFFF
// after them. False when the stops do not fit. Vias whose kind cannot be read count as neither.
bool udb_rte_stops(const std::vector<std::uint16_t> &vias, std::vector<std::uint16_t> *stops);

// The stores behind the dispatch.
std::uint8_t udb_srte_get(std::uint8_t op, std::uint8_t route, void *out);
std::uint8_t udb_srte_put(std::uint8_t op, std::uint8_t route, void *in);
std::uint8_t udb_srte_save(std::uint8_t op, udb_rte_rec *rec, std::uint8_t *new_route);
std::uint8_t udb_srte_build(std::uint8_t op, std::uint8_t route, const void *in);
std::uint8_t udb_srte_find_name(std::uint8_t op, const char *name, std::uint8_t *order);
void udb_srte_delete(std::uint8_t route);
void udb_srte_init();
void udb_srte_start();
void udb_srte_load();

std::uint8_t udb_arte_get(std::uint8_t op, std::uint8_t route, void *out);
std::uint8_t udb_arte_put(std::uint8_t op, std::uint8_t route, void *in);
std::uint8_t udb_arte_build(std::uint8_t op, std::uint8_t route, const void *in);
std::uint16_t udb_arte_find_via(std::uint16_t wpt, std::uint8_t route);
void udb_arte_delete(std::uint8_t route);
void udb_arte_init();
void udb_arte_start();
void udb_arte_load();
// Whether the active-route store was started (its lock exists).
bool udb_arte_ready();
bool udb_srte_ready();
