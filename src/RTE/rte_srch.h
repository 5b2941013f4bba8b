// Route search engine: pricing of turns and junctions, restriction records with their time
// conditions, node expansion and the staged bidirectional search over the two fronts.
#pragma once

#include "RTE/rte_front.h"
#include "RTE/rte_state.h"

#include <cstdint>

// ---- Turns and junctions ----

// The penalty of turning from a link arriving with `in_bearing` onto one leaving with
// `out_bearing` (reverse: the backward front, the turn is walked the other way), in the
// calculation's unit. *uturn is set for a turn of about half a circle.
struct mdb_rte_turn_arg {
    std::uint8_t in_class, out_class;           // speed classes 0-7
    std::uint8_t in_road_class, out_road_class; // 0-4
    std::uint8_t in_bearing, out_bearing;
    bool in_oneway, out_oneway;
    bool in_flag3, out_flag3; // link flag bit 3
    bool reverse;
};
std::uint32_t mdb_rte_turn_pen(const mdb_rte_srch *s, const mdb_rte_map_ent *entry,
                               const mdb_rte_turn_arg *t, bool *uturn);
// Two turns in a row that make a U-turn across the oncoming traffic.
bool mdb_rte_uturn_pair(std::uint8_t turn, std::uint8_t previous, bool left_hand);
// The delay of passing side roads at a node whose decoded links are given.
std::uint32_t mdb_rte_jct_count(const mdb_rte_srch *s, const mdb_rte_link_rec *links,
                                unsigned count, std::uint8_t in_bearing, std::uint8_t out_bearing,
                                unsigned out_class, unsigned out_road_class, bool reverse);
// Traffic keeps to the left in the entry's map.
inline bool mdb_rte_left_hand(const mdb_rte_map_ent *e) {
    return e != nullptr && (e->nod.flags & 0x100) != 0;
}

// ---- Restrictions ----

inline constexpr unsigned MDB_RSTR_NODES = 14;
inline constexpr unsigned MDB_RSTR_CONDS = 12;
inline constexpr unsigned MDB_RSTR_OFFSETS = 20;

// A restriction record of a node group, decoded.
struct mdb_rte_rstr_rec {
    std::uint8_t kind;
    std::uint8_t subkind;
    std::uint16_t pair;     // 1: pair form
    std::uint16_t vehicles; // one bit per travel mode
    std::uint32_t cond_pos; // subfile position of the condition records; 0: none
    std::uint8_t count;
    std::uint32_t nodes[MDB_RSTR_NODES]; // node offsets in the order of travel
    std::uint32_t roads[MDB_RSTR_NODES - 1];
    std::uint32_t area_end; // subfile position just past the group's restriction area
};

// A condition on the date and the time of day.
struct mdb_rte_cond_rec {
    std::uint8_t kind;
    std::uint8_t negate;
    std::uint8_t relative;
    std::uint8_t pad;
    std::uint32_t v1, v2;
    std::uint16_t from_minute, to_minute;
};

// Subfile position of the group's restriction area.
std::uint32_t mdb_rte_rstr_base(const mdb_rte_map_ent *entry, const mdb_rte_grp_rec *grp);
// Reads the record at `offset` of the group's restriction area: 0; 1 when the offset, a node
// reference or a road index leads outside the area or the subfile, or the record runs past the
// area; 2 when it names more than 14 nodes; or a reader's status.
int mdb_rte_rd_rstr(const mdb_rte_map_ent *entry, std::uint32_t grp_pos, mdb_rte_rstr_rec *out,
                    std::uint32_t offset, mdb_rte_state *state);
// Reads conditions from `pos` up to the last one (at most capacity), never past `end`: 0, or 1
// for a condition kind above 10, a second value of kind 0, or a run past `end`.
int mdb_rte_rd_cond(const mdb_rte_map_ent *entry, std::uint32_t pos, std::uint32_t end,
                    mdb_rte_cond_rec *out, unsigned capacity, unsigned *count);
// The travel date is a record (u8 month, u8 day, u16 year); the time (u8 hour, u8 minute).
bool mdb_rte_cond_eval(const std::uint8_t *date, const std::uint8_t *time,
                       const mdb_rte_cond_rec *conds, unsigned count);
// Cost of a record in the calculation's unit: 0 none, 0xFFFFFFFF forbidden.
std::uint32_t mdb_rte_rstr_cost(const mdb_rte_srch *s, const mdb_rte_rstr_rec *r);
// The record does not apply to this vehicle or kind.
bool mdb_rte_rstr_skip(const mdb_rte_srch *s, const mdb_rte_rstr_rec *r,
                       const mdb_rte_link_rec *link);
// The largest restriction cost of the arc from front f's root over `link` (0xFFFFFFFF
// forbidden). A record of the rewriting kind changes the link's one-way bars instead.
// `prev` is the first node of the arrival link's run (a node key), `offsets` the node's
// restriction offsets.
int mdb_rte_rstr_arc(mdb_rte_srch *s, const mdb_rte_front *f, mdb_rte_link_rec *link,
                     const mdb_rte_node_rec *node, std::uint32_t prev, const std::uint32_t *offsets,
                     unsigned count, std::uint32_t *cost);
