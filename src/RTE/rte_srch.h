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
