// Route search engine: the route result that the navigation reads, its segments and its
// map-transition records.
#pragma once

#include "MDB/mdb.h"

#include <cstdint>

inline constexpr std::uint32_t MDB_RTE_NONE24 = 0xFFFFFF; // no road, no node

// One stretch of the route along one road, in driving order; it runs from its node to the next
// segment's node (the last one to the destination).
struct mdb_rte_seg {
    mdb_map_key key;
    std::uint16_t road_lo;
    std::uint8_t road_hi;
    std::uint8_t man; // bits 0-4 maneuver code, 5-7 code-dependent bits
    std::uint16_t node_lo;
    std::uint8_t node_hi;
    std::uint8_t turn;     // bits 0-5 turn angle / 4, bit 6 direction, bit 7 road ends here
    std::uint32_t length;  // metres
    std::uint32_t time;    // seconds
    std::int32_t lat, lon; // the node's position
};
inline std::uint32_t mdb_rte_seg_road(const mdb_rte_seg *s) {
    return s->road_lo | static_cast<std::uint32_t>(s->road_hi) << 16;
}
inline void mdb_rte_seg_set_road(mdb_rte_seg *s, std::uint32_t road) {
    s->road_lo = static_cast<std::uint16_t>(road);
    s->road_hi = static_cast<std::uint8_t>(road >> 16);
}
inline std::uint32_t mdb_rte_seg_node(const mdb_rte_seg *s) {
    return s->node_lo | static_cast<std::uint32_t>(s->node_hi) << 16;
}
inline void mdb_rte_seg_set_node(mdb_rte_seg *s, std::uint32_t node) {
    s->node_lo = static_cast<std::uint16_t>(node);
    s->node_hi = static_cast<std::uint8_t>(node >> 16);
}
// The turn angle at the segment's node, 256 per circle.
inline std::uint8_t mdb_rte_seg_angle(const mdb_rte_seg *s) {
    return static_cast<std::uint8_t>((s->turn & 0x3F) << 2);
}

// Where the route passes from one map into another.
struct mdb_rte_trans_pt {
    std::int32_t lat, lon;
    std::uint32_t piece; // road-piece reference of the snapped road
    std::uint16_t index; // the piece's index along its road, plus one through the far end
    std::uint8_t turn;   // bits 0-5 the turn / 4, bit 6 leaves through the far end
    std::uint8_t zero;
};

// The result: the header, the transition records, then the segments, in one block.
struct mdb_rte_res {
    std::uint32_t seg_count;
    std::uint16_t trans_count;
    std::uint32_t cost; // metres or seconds, the search's unit
    std::uint32_t dist; // metres, both partial links included
    std::uint32_t time; // seconds
    std::uint32_t first_dist, first_time;
    mdb_rte_trans_pt *trans; // null when there is none
    mdb_rte_seg *segs;
};
