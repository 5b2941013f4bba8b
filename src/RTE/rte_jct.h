// Route search engine: what the driver does at a node of the route. The junction analysis looks
// at every link of the node against the arrival and the departure; the turn classification
// turns that into a maneuver code; a few passes over the finished segments tidy the codes.
#pragma once

#include "RTE/rte_res.h"
#include "RTE/rte_state.h"

#include <cstdint>

// Maneuver codes (bits 0-4 of a segment's maneuver byte).
inline constexpr std::uint8_t MDB_MAN_CONTINUE = 0;
inline constexpr std::uint8_t MDB_MAN_BEAR_RIGHT = 1;
inline constexpr std::uint8_t MDB_MAN_RIGHT = 2;
inline constexpr std::uint8_t MDB_MAN_SHARP_RIGHT = 3;
inline constexpr std::uint8_t MDB_MAN_UTURN = 4;
inline constexpr std::uint8_t MDB_MAN_SHARP_LEFT = 5;
inline constexpr std::uint8_t MDB_MAN_LEFT = 6;
inline constexpr std::uint8_t MDB_MAN_BEAR_LEFT = 7;
inline constexpr std::uint8_t MDB_MAN_RAMP_FORK = 8;
inline constexpr std::uint8_t MDB_MAN_ONTO_RAMP = 10;
inline constexpr std::uint8_t MDB_MAN_OFF_RAMP = 11;
inline constexpr std::uint8_t MDB_MAN_FERRY_ON = 12;
inline constexpr std::uint8_t MDB_MAN_FERRY_OFF = 13;
inline constexpr std::uint8_t MDB_MAN_RBT_ENTER = 14;
inline constexpr std::uint8_t MDB_MAN_RBT_LEAVE_R = 15; // exits counted on the right
inline constexpr std::uint8_t MDB_MAN_RBT_LEAVE_L = 16; // exits counted on the left
inline constexpr std::uint8_t MDB_MAN_BASE_TURN = 17;
inline constexpr std::uint8_t MDB_MAN_RBT_LEAVE_R4 = 18;
inline constexpr std::uint8_t MDB_MAN_RBT_LEAVE_L4 = 19;
inline constexpr std::uint8_t MDB_MAN_TRANS_OUT = 20;
inline constexpr std::uint8_t MDB_MAN_TRANS_IN = 21;
inline constexpr std::uint8_t MDB_MAN_KEEP_LEFT = 24;
inline constexpr std::uint8_t MDB_MAN_KEEP_RIGHT = 25;
inline constexpr std::uint8_t MDB_MAN_ROAD_FLAG = 26;

// Road kinds.
inline constexpr std::uint8_t MDB_KIND_ROAD = 0;
inline constexpr std::uint8_t MDB_KIND_RBT = 2;
inline constexpr std::uint8_t MDB_KIND_RAMP = 3;
inline constexpr std::uint8_t MDB_KIND_FERRY = 4;

// The rough direction of a turn angle (0 straight on, 64 right, 128 back, 192 left): codes 0-7.
std::uint8_t mdb_rte_turn_bucket(std::uint8_t angle);

// The links of a node seen from the arrival and the departure.
struct mdb_rte_jct_rec {
    mdb_rte_link_rec nearest; // of the other links, the one closest to straight ahead
    mdb_rte_link_rec arrival; // back along the arriving road
    std::uint8_t arrival_found, nearest_found;
    std::uint8_t no_other; // no link besides arrival and departure
    std::uint8_t dep_nearest, dep_slight_left, dep_slight_right;
    std::uint8_t all_ramps; // the departing road and every other link's road are ramps
    std::uint8_t ties;      // further links as close to straight ahead as the nearest
    std::uint8_t hi_speed, hi_class, hi_near_class;
    std::uint8_t link_count, others, straightish;
    std::uint8_t cmp_left, cmp_right, cmp_on;
    std::uint8_t cmp_ramp_left, cmp_rbt_left, cmp_rbt_right, cmp_ramp_right, cmp_ramp_on;
    std::uint8_t competing, competing_ramps;
    std::uint8_t min_dev; // of a competing link from straight ahead; 128 when none
    std::uint8_t marked;  // a marked turn names this one
};

// The arrival and departure at a node.
struct mdb_rte_jct_way {
    std::uint8_t angle; // departure bearing minus arrival heading
    std::uint32_t in_road;
    bool in_dir;
    std::uint8_t in_kind;
    std::uint32_t out_road;
    bool out_dir;
    std::uint8_t out_kind;
    bool marked; // a marked turn of the node names this turn
};

// The kind of a link's road (only links that might compete are asked), and the bearing from the
// node to a link's target.
using mdb_rte_link_kind_fn = std::uint8_t (*)(const mdb_rte_link_rec *link, void *arg);
using mdb_rte_link_aim_fn = std::uint8_t (*)(const mdb_rte_link_rec *link, void *arg);

// Tells apart the first two links of equal bearing by one unit, towards their targets' side.
void mdb_rte_jct_split_bearings(mdb_rte_link_rec *links, unsigned count, mdb_rte_link_aim_fn aim,
                                void *arg);
// Fills the junction record from a node's decoded links (their bearings already told apart).
// *in_ends / *out_starts: exactly one link of the node lies on the arriving / departing road.
void mdb_rte_jct_links(const mdb_rte_link_rec *links, unsigned count, const mdb_rte_jct_way *way,
                       mdb_rte_link_kind_fn kind, void *arg, mdb_rte_jct_rec *out, bool *in_ends,
                       bool *out_starts);

// The roads on both sides of a node as the classification needs them.
struct mdb_rte_turn_in {
    std::uint8_t angle;
    std::uint8_t in_kind, out_kind;
    std::uint32_t in_name, out_name;  // first label references; 0 and 0xFFFFFFFF: none
    std::uint8_t in_speed, out_speed; // speed classes
    std::uint8_t in_class, out_class; // road classes
    bool in_flag, out_flag; // the road's stretch next to the node has property flag 0x01 or 0x10
    bool base;              // the node lies in the base map
    std::uint8_t prev_code;
    std::uint32_t prev_len;
};
std::uint8_t mdb_rte_turn_classify(const mdb_rte_turn_in *t, const mdb_rte_jct_rec *j);

// The code of leaving a roundabout (15 or 16) with the exits passed on the right and on the
// left: the whole maneuver byte (code and passed exits in bits 6-7).
std::uint8_t mdb_rte_rbt_code(std::uint8_t code, unsigned right, unsigned left);

// Drops a keep right (left) that a right (left) turn follows within 60 m over straight segments.
void mdb_rte_keep_drop(mdb_rte_res *res);
// Two short side turns that add up to about half a circle become one U-turn at the first node.
// flag_b1: the segment's road may be turned on; side_right: the segment's map has the side turn
// to the right (traffic on the left).
using mdb_rte_seg_test_fn = bool (*)(const mdb_rte_seg *seg, void *arg);
void mdb_rte_uturn_join(mdb_rte_res *res, mdb_rte_seg_test_fn flag_b1,
                        mdb_rte_seg_test_fn side_right, void *arg);

// ---- Junctions and roads read from the map ----

struct mdb_net_road_rec;

// Links of a node the junction analysis looks at (the rest of a larger node is not judged).
inline constexpr unsigned MDB_RTE_JCT_LINKS = 30;

// The kind of a road (0 ordinary, 2 roundabout, 3 ramp, 4 ferry) from its record: 0, 3 no road,
// or a reader's status.
int mdb_rte_road_kind(mdb_map_ctx *map, std::uint32_t road, std::uint8_t *kind);

// The junction at a routing node of the entry's map (open in `map` for the roads' kinds): its
// rounded position, its links (MDB_RTE_JCT_LINKS room, bearings told apart) and the junction
// record; way->marked is set when a marked turn of the node names this turn (looked for only
// when the arriving road is of a kind other than 0). 0 or a decoder's status.
int mdb_rte_jct_analyse(mdb_rte_state *st, const mdb_rte_map_ent *e, mdb_map_ctx *map,
                        std::uint32_t node, utl_pos_sc *pos, mdb_rte_jct_way *way,
                        mdb_rte_link_rec *links, unsigned *count, mdb_rte_jct_rec *out,
                        bool *in_ends, bool *out_starts);

// A stretch of one road between two of its routing nodes.
struct mdb_rte_stretch {
    std::uint16_t index_a, index_b; // node-point indexes, the smaller first
    bool flag_a;   // the road's segment that leaves node a has a property flag of the mask
    bool flag_b;   // the road's segment that reaches node b has one
    bool has_info; // a road-information record lies on the stretch
};
// 0, or a reader's status; nothing is set for a road without property table and information.
int mdb_rte_road_stretch(mdb_map_ctx *map, const mdb_net_road_rec *rec, std::uint32_t a,
                         std::uint32_t b, std::uint8_t mask, mdb_rte_stretch *out);
