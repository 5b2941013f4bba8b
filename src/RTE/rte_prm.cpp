// Route parameters: the defaults of a calculation and the stage rules of the staged search.

#include "RTE/rte_prm.h"

#include <cstring>

namespace {

constexpr std::uint16_t kSpeeds[8] = {22, 58, 111, 156, 201, 259, 299, 357};

} // namespace

// Profile by profile, stage by stage: the three rules, the stage distance, the forced-change and
// minimum percentages of the label pool, and the lower-level entries kept at a change.
const mdb_rte_stage_row mdb_rte_stage[MDB_RTE_PROFILES][MDB_RTE_STAGES] = {
    {{{{1, 5}, {2, 1}, {3, 0}}, {0, 0}, 500, 10, 0, 1, 16},
     {{{1, 5}, {2, 1}, {3, 0}}, {0, 0}, 2000, 20, 0, 1, 8},
     {{{1, 10}, {3, 5}, {4, 0}}, {0, 0}, 7500, 35, 5, 0, 4},
     {{{1, 10}, {3, 5}, {4, 0}}, {0, 0}, 50000, 45, 10, 0, 0},
     {{{1, 10}, {3, 5}, {4, 0}}, {0, 0}, 100000, 60, 20, 0, 0}},
    {{{{1, 7}, {2, 3}, {3, 0}}, {0, 0}, 1000, 25, 0, 5, 16},
     {{{1, 7}, {2, 3}, {3, 0}}, {0, 0}, 8000, 45, 0, 2, 16},
     {{{1, 15}, {4, 8}, {6, 0}}, {0, 0}, 15000, 65, 10, 1, 8},
     {{{1, 15}, {4, 8}, {6, 0}}, {0, 0}, 125000, 75, 30, 1, 8},
     {{{1, 15}, {4, 8}, {6, 0}}, {0, 0}, 250000, 85, 75, 0, 0}},
    {{{{1, 15}, {2, 7}, {4, 0}}, {0, 0}, 2000, 30, 2, 10, 32},
     {{{1, 25}, {2, 15}, {8, 0}}, {0, 0}, 20000, 60, 5, 3, 32},
     {{{1, 25}, {4, 10}, {12, 0}}, {0, 0}, 50000, 75, 20, 2, 16},
     {{{1, 25}, {4, 10}, {12, 0}}, {0, 0}, 300000, 85, 40, 1, 16},
     {{{1, 25}, {4, 10}, {12, 0}}, {0, 0}, 500000, 90, 80, 0, 0}},
    {{{{1, 25}, {2, 15}, {6, 0}}, {0, 0}, 3000, 35, 3, 17, 64},
     {{{1, 40}, {2, 25}, {6, 0}}, {0, 0}, 25000, 60, 10, 8, 24},
     {{{1, 50}, {4, 30}, {16, 0}}, {0, 0}, 100000, 77, 25, 5, 16},
     {{{1, 65}, {6, 40}, {16, 0}}, {0, 0}, 400000, 88, 70, 2, 16},
     {{{1, 65}, {6, 40}, {16, 0}}, {0, 0}, 800000, 90, 85, 0, 0}},
    {{{{1, 50}, {4, 50}, {10, 0}}, {0, 0}, 5000, 40, 5, 25, 96},
     {{{1, 50}, {4, 50}, {10, 0}}, {0, 0}, 45000, 65, 15, 15, 32},
     {{{1, 90}, {8, 50}, {20, 0}}, {0, 0}, 200000, 80, 40, 8, 16},
     {{{1, 90}, {8, 50}, {20, 0}}, {0, 0}, 500000, 90, 75, 3, 8},
     {{{1, 90}, {8, 50}, {20, 0}}, {0, 0}, 900000, 95, 85, 0, 0}},
};

const std::uint8_t mdb_rte_profile_est[MDB_RTE_PROFILES] = {128, 89, 51, 25, 0};

void mdb_rte_prm_dflt(mdb_rte_prm *p) {
    std::memset(p, 0, sizeof *p);
    p->avoid_carpool = 1;
    p->toll_factor = 1;
    p->unpaved_factor = 1;
    p->fastest = 1;
    // Off: a fifth more on every minor road's length made shortest routes go round by the
    // larger roads, up to a tenth longer than the shortest legal way.
    p->minor_pen_on = 0;
    p->no_time_restr = 1;
    p->pen_kind2 = 600;
    p->pen_kind3 = 30;
    p->pen_kind56 = 600;
    p->pen_kind45 = 0xFFFFFFFF;
    p->pen_meet_road = 2;
    p->pen_season = 0xFFFFFFFF;
    std::memcpy(p->route_speed, kSpeeds, sizeof kSpeeds);
    std::memcpy(p->time_speed, kSpeeds, sizeof kSpeeds);
    p->meet_expansions = 384;
    p->profile = 2;
    p->max_stage = 4;
    p->turn_expansions = 20;
    p->heur_speed = 25;
    p->meet_count = 6;
    p->boundary_rule = 2;
    p->remote_count = 15;
    p->front_limit = 250;
    p->front_expansions = 1024;
    p->base_rule = 1000;
    p->base_cost_8ths = 10;
    p->progress_limit_a = 50;
    p->progress_limit_b = 75;
    p->label_stop_pct = 75;
    p->node_cache_count = 25;
    p->road_cache_count = 32;
    p->hash_bits = 6;
    p->node_bits = 24;
    p->map_entry_count = 4;
    p->map_count = 48;
    p->open_nod_count = 16;
    p->progress_only = 1;
    p->class_drop_pen = 50;
    p->jct_rule = 2;
    p->jct_unit = 5;
    p->turn_factor = 3;
    p->avoid_area_pen = 0xFFFFFFFF;
    p->open_pool_pct = 12;
    p->jct_scan = 2;
}

std::uint16_t mdb_rte_class_speed(const mdb_rte_prm *p, unsigned speed_class) {
    speed_class &= 7;
    const std::uint16_t v = p ? p->route_speed[speed_class] : 0;
    return v != 0 ? v : kSpeeds[speed_class];
}
