// Route search engine: the parameter block of a route calculation and the strategy table of the
// staged search.
#pragma once

#include <cstdint>

// One calculation's parameters. mdb_rte_prm_dflt fills every field; the route settings, the
// navigation and the driver then overwrite single fields.
struct mdb_rte_prm {
    std::uint8_t avoid_highways;
    std::uint8_t avoid_carpool;
    std::uint8_t toll_factor;
    std::uint8_t unpaved_factor;
    std::uint8_t uturns_ok;
    std::uint8_t fastest; // 1 seconds, 0 metres
    std::uint8_t minor_pen_on;
    std::uint8_t no_time_restr;
    std::uint8_t travel_mode;
    std::uint32_t pen_kind2;
    std::uint32_t pen_kind3;
    std::uint32_t pen_kind56;
    std::uint32_t pen_kind45; // 0xFFFFFFFF forbids
    std::uint32_t pen_meet_road;
    std::uint32_t pen_season;        // 0xFFFFFFFF forbids
    const std::uint8_t *date;        // month byte first; null: none
    const std::uint8_t *time_of_day; // hour, minute; null: none
    std::uint16_t route_speed[8];    // 0.1 m/s per speed class; 0 takes the class's default
    std::uint16_t time_speed[8];     // 0 keeps the routing speed
    std::uint16_t meet_expansions;
    std::uint8_t profile;   // 0-4: the row group of the strategy table
    std::uint8_t max_stage; // below 6
    std::uint8_t turn_expansions;
    std::uint8_t heur_speed; // m/s, at least 1
    std::uint8_t meet_count;
    std::uint8_t boundary_rule;
    std::uint8_t remote_count;
    std::uint8_t front_limit;
    std::uint16_t front_expansions;
    std::uint32_t base_rule;
    std::uint8_t base_cost_8ths;
    std::uint8_t progress_limit_a;
    std::uint8_t progress_limit_b;
    std::uint8_t label_stop_pct;
    std::uint8_t node_cache_count; // 0: no node-group cache
    std::uint8_t road_cache_count; // 0: no road-reference cache
    std::uint8_t hash_bits;        // below 9
    std::uint8_t node_bits;        // bits of the node offset in a node key
    std::uint8_t map_entry_count;
    std::uint16_t map_count;      // slots of a calculation
    std::uint16_t open_nod_count; // routing subfiles open at one time; not 0
    std::uint8_t mixed_products;
    std::uint8_t progress_only;
    std::uint16_t class_drop_pen;
    std::uint8_t slow_retry;
    std::uint8_t jct_rule;
    std::uint32_t jct_unit;
    std::uint32_t turn_factor;
    const std::uint8_t *start_heading;
    std::uint32_t dist_ahead;
    std::uint32_t avoid_roads; // memory handle
    std::uint16_t avoid_road_count;
    std::uint32_t avoid_area_pen;
    std::uint32_t avoid_areas; // memory handle
    std::uint16_t avoid_area_count;
    std::uint8_t open_pool_pct;
    std::uint8_t jct_scan;
    std::uint8_t short_route;
};

void mdb_rte_prm_dflt(mdb_rte_prm *block);

// The routing speed of a speed class in 0.1 m/s: the block's, or the class's default for 0.
std::uint16_t mdb_rte_class_speed(const mdb_rte_prm *block, unsigned speed_class);

// One stage of one profile of the staged search (16 bytes of constant data).
struct mdb_rte_stage_row {
    std::uint8_t rule[3][2]; // minimum of higher-level links at a node, number of such nodes
    std::uint8_t pad[2];
    std::uint32_t distance; // metres from the front's end before the stage may change
    std::uint8_t forced_pct;
    std::uint8_t min_pct;
    std::uint8_t keep_count;
    std::uint8_t keep_margin; // 1/256
};
inline constexpr unsigned MDB_RTE_PROFILES = 5, MDB_RTE_STAGES = 5;
extern const mdb_rte_stage_row mdb_rte_stage[MDB_RTE_PROFILES][MDB_RTE_STAGES];
// The raise of a remaining-distance estimate in 1/256 per profile (shortest-distance mode).
extern const std::uint8_t mdb_rte_profile_est[MDB_RTE_PROFILES];
