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
// Traffic keeps to the left in the entry's map.
inline bool mdb_rte_left_hand(const mdb_rte_map_ent *e) {
    return e != nullptr && (e->nod.flags & 0x100) != 0;
}
// The angle buckets of turns, made at compile time. Inline with the penalty: the search prices a
// turn for nearly every link it leaves a node by.
namespace mdb_rte_turn_detail {

struct Bucket {
    std::uint8_t minor, major;
    bool across;
};

// The buckets of each turn angle (256 per circle, 0 straight on, 64 a right turn) for traffic
// that keeps right and left, and whether the angle is a U-turn: one look-up per priced turn.
struct AngleBuckets {
    Bucket right, left;
    bool uturn;
};
struct AngleTable {
    AngleBuckets at[256];
};
constexpr AngleTable make_angle_table() {
    struct Row {
        std::uint8_t lo, hi;
        Bucket right, left;
    };
    constexpr Row kRows[] = {
        {33, 48, {1, 1, false}, {2, 2, true}},    {49, 80, {2, 2, false}, {4, 4, true}},
        {81, 96, {2, 4, false}, {4, 6, true}},    {97, 111, {4, 8, false}, {6, 10, true}},
        {145, 159, {6, 10, true}, {4, 8, false}}, {160, 175, {4, 8, true}, {2, 4, false}},
        {176, 207, {4, 4, true}, {2, 2, false}},  {208, 223, {2, 2, true}, {1, 1, false}},
    };
    AngleTable t{};
    for (unsigned a = 0; a < 256; ++a) {
        AngleBuckets &e = t.at[a];
        e = {{0, 0, false}, {0, 0, false}, false};
        if (a < 33 || a >= 224)
            continue;
        if (a >= 112 && a <= 144) {
            e = {{20, 20, false}, {20, 20, false}, true};
            continue;
        }
        for (const Row &r : kRows)
            if (a >= r.lo && a <= r.hi) {
                e.right = r.right;
                e.left = r.left;
                break;
            }
    }
    return t;
}
inline constexpr AngleTable kAngles = make_angle_table();

// The bucket of a turn angle.
inline Bucket bucket(std::uint8_t a, bool left_hand, bool *uturn) {
    const AngleBuckets &e = kAngles.at[a];
    *uturn = e.uturn;
    return left_hand ? e.left : e.right;
}

} // namespace mdb_rte_turn_detail

// The penalty of the turn `t` describes, priced by its angle bucket, the side of the road the
// traffic keeps to, the classes of the two links and the search's unit.
inline std::uint32_t mdb_rte_turn_pen(const mdb_rte_srch *s, const mdb_rte_map_ent *entry,
                                      const mdb_rte_turn_arg *t, bool *uturn) {
    const mdb_rte_prm *prm = s->prm;
    auto a = static_cast<std::uint8_t>(t->out_bearing - t->in_bearing);
    if (t->reverse)
        a = static_cast<std::uint8_t>(-a);
    const unsigned v = (unsigned{t->in_class & 7u} + (t->out_class & 7u)) / 2;
    const bool minor = v < 3 && t->in_road_class == 0 && t->out_road_class == 0;
    bool u = false;
    const mdb_rte_turn_detail::Bucket b =
        mdb_rte_turn_detail::bucket(a, mdb_rte_left_hand(entry), &u);
    if (uturn != nullptr)
        *uturn = u;
    const std::uint32_t tv = minor ? b.minor : b.major;
    if (tv == 0)
        return 0;
    if (prm->turn_factor == 0)
        return tv;
    std::uint64_t p = std::uint64_t{v} * tv * prm->turn_factor;
    if (!prm->fastest)
        p *= s->speed[v];
    if (prm->travel_mode == 6)
        p *= 4;
    if (b.across) {
        if (t->in_oneway || t->out_oneway)
            p = p * 3 / 4;
        if (p == 0)
            p = 1;
    }
    if (t->in_flag3 && t->out_flag3)
        p = 0;
    else if (t->in_flag3 || t->out_flag3)
        p /= 2;
    if (entry != nullptr && s->base != nullptr && entry->key == s->base->key)
        p /= 2;
    if (!(minor || t->in_road_class != 0))
        p = prm->fastest ? p * 3 / 4 : p / 4;
    return p > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(p);
}

// Two turns in a row that make a U-turn across the oncoming traffic.
bool mdb_rte_uturn_pair(std::uint8_t turn, std::uint8_t previous, bool left_hand);
// The delay of passing `sides` side roads (1 or more), the highest of speed class `high_class`
// and of road class `high_road_class`, onto a link of `out_class` and `out_road_class`.
std::uint32_t mdb_rte_jct_price(const mdb_rte_srch *s, unsigned sides, unsigned high_class,
                                unsigned high_road_class, bool all_oneway, unsigned out_class,
                                unsigned out_road_class);

// The delay of passing side roads at a node whose decoded links are given. Most nodes have no
// side road to count: that scan stays inline at the search's link loop, the pricing is a call.
inline std::uint32_t mdb_rte_jct_count(const mdb_rte_srch *s, const mdb_rte_link_rec *links,
                                       unsigned count, std::uint8_t in_bearing,
                                       std::uint8_t out_bearing, unsigned out_class,
                                       unsigned out_road_class, bool reverse) {
    // The two bands, 48..80 and 176..208, lie half a turn apart: folded onto one another they
    // are one test.
    const auto in_band = [](std::uint8_t d) {
        return static_cast<std::uint8_t>(d - 48) % 128u <= 32;
    };
    std::uint8_t in = in_bearing, out = out_bearing;
    if (reverse) {
        in = static_cast<std::uint8_t>(out_bearing + 128);
        out = static_cast<std::uint8_t>(in_bearing + 128);
    }
    const unsigned rule = s->prm->jct_rule;
    unsigned sides = 0;
    // The highest speed class starts one below the lowest counted one.
    int h = static_cast<int>(rule) - 1;
    unsigned r = 0;
    bool all_oneway = true;
    for (unsigned i = 0; i < count; ++i) {
        const mdb_rte_link_rec &l = links[i];
        const unsigned sc = mdb_link_speed(l.flags);
        if (sc < rule || l.bearing == in || l.bearing == out)
            continue;
        if (!in_band(static_cast<std::uint8_t>(l.bearing - in)) &&
            !in_band(static_cast<std::uint8_t>(l.bearing - out)))
            continue;
        ++sides;
        if (static_cast<int>(sc) > h)
            h = static_cast<int>(sc);
        if (mdb_link_road_class(l.flags) > r)
            r = mdb_link_road_class(l.flags);
        if (!(l.flags & (MDB_LINK_ONEWAY_FWD | MDB_LINK_ONEWAY_REV)))
            all_oneway = false;
    }
    if (sides == 0)
        return 0;
    return mdb_rte_jct_price(s, sides, static_cast<unsigned>(h < 0 ? 0 : h), r, all_oneway,
                             out_class, out_road_class);
}
// The junction delays of the nodes that a run link from `node` passes along its road up to its
// target (the first step decodes the node's links of at least `stage` less the scan's class
// offset): 0 with *delay; 1 when the node has no such link along the road; or a decoder's status.
int mdb_rte_jct_scan(const mdb_rte_map_ent *entry, mdb_rte_srch *s, const mdb_rte_node_rec *node,
                     const mdb_rte_grp_rec *grp, const mdb_rte_link_rec *link, unsigned stage,
                     bool reverse, std::uint32_t *delay);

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
// The first node along `road` from `node` towards `other` (a node the road reaches from `node`,
// maybe over a run of nodes): 0; 1 when no link leads there; or a decoder's status.
int mdb_rte_link_between(const mdb_rte_map_ent *entry, mdb_rte_state *state, std::uint32_t node,
                         std::uint32_t other, std::uint32_t road, std::uint32_t *out);
// Node keys around a meeting in the order of travel, the meeting node in the middle.
inline constexpr unsigned MDB_RTE_WINDOW = 25;
// Checks the records of node w[i + d] (d one place from i towards `end`) against the window's
// nodes from w[i] on towards the end: in the records' order when `order` is set (w[i] is a
// record's last node), else reversed. *restricted when one forbids the stretch; *cost raised to
// the largest price of the others. 0, or a reader's status.
int mdb_rte_rstr_win(mdb_rte_srch *s, const std::uint32_t *window, bool order, unsigned i,
                     unsigned end, bool *restricted, std::uint32_t *cost);
struct mdb_rte_meet;
// Checks the way through a meeting (root r of the current front, label l of the other) against
// the restriction records along it, runs split into single nodes: *restricted when a record
// forbids it, else *cost the largest restriction price met. Also fills the other side's node and
// road index of the meeting record. 0, or a reader's status.
int mdb_rte_meet_rstr(mdb_rte_srch *s, mdb_rte_meet *m, const mdb_rte_open_ent *r,
                      const mdb_rte_done_ent *l, bool forward, bool *restricted,
                      std::uint32_t *cost);

// ---- Route ends ----

// Where a route end lies on its road, between the road's routing nodes A and B.
struct mdb_rte_cand {
    std::int32_t lat, lon;
    std::uint32_t node_a, node_b; // routing-node offsets; 0xFFFFFFFF none
    std::uint16_t ord_a, ord_b;
    std::uint32_t dist_a, dist_b; // semicircles along the road
    std::uint8_t bearing_a, bearing_b;
    std::uint8_t wrong_a, wrong_b; // wrong-way penalty towards A and B (seconds)
    std::uint16_t flags;           // MDB_CAND_...
    std::uint16_t obj_type;
    std::uint32_t label;
    std::uint32_t road; // 0xFFFFFFFF none
    std::uint32_t obj_ref;
    std::uint16_t poly_index, seg_index;
    std::int32_t seg_lat, seg_lon;
    std::uint32_t along;
    mdb_map_key key;
    std::uint32_t dist_road, accepted_dist;
};
inline constexpr std::uint16_t MDB_CAND_ONEWAY = 1u << 0;
inline constexpr std::uint16_t MDB_CAND_TO_A = 1u << 1;
inline constexpr std::uint16_t MDB_CAND_TO_B = 1u << 2;
inline constexpr unsigned mdb_cand_speed(std::uint16_t f) {
    return (f >> 3) & 7;
}
inline constexpr unsigned mdb_cand_road_class(std::uint16_t f) {
    return (f >> 9) & 7;
}

// ---- The search ----

// A place where the two fronts met.
struct mdb_rte_meet {
    std::uint32_t fwd_from, node, bwd_from;
    std::uint32_t cost;
    std::uint32_t fwd_road, bwd_road;
    std::uint8_t fwd_link, bwd_link;
    std::uint8_t fwd_dir, bwd_dir;
};

// The penalties of a link on top of its arc cost c: avoided highways, toll and unpaved roads and
// links of access bit 7. Inline: the search prices every link it leaves a node by.
inline std::uint32_t mdb_rte_link_pen(const mdb_rte_srch *s, const mdb_rte_link_rec *l,
                                      std::uint32_t c) {
    const mdb_rte_prm *p = s->prm;
    std::uint64_t pen = 0;
    const unsigned sc = mdb_link_speed(l->flags);
    if (p->avoid_highways && sc >= 4)
        pen = std::uint64_t{c} * (sc - 3);
    if (p->toll_factor > 1 && (l->flags & (1u << 27)))
        pen += std::uint64_t{p->toll_factor - 1u} * c;
    if (p->unpaved_factor > 1 && (l->flags & MDB_LINK_C2))
        pen += std::uint64_t{p->unpaved_factor - 1u} * c;
    if ((l->flags & (1u << 24)) && p->travel_mode != 4 && p->travel_mode != 5)
        pen += c;
    return pen >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(pen);
}
std::uint8_t mdb_rte_link_level(const mdb_rte_link_rec *link);
bool mdb_rte_done_test(mdb_rte_srch *s, const mdb_rte_front *f, std::uint32_t key,
                       std::uint32_t from, std::uint8_t link, std::uint32_t road, bool direction);
// The link that goes on straight from the arrival link at a node (the initial continuation):
// true with its index, false when none or more than one could be meant.
bool mdb_rte_cont_pick(mdb_rte_srch *s, const mdb_rte_map_ent *entry, const mdb_rte_link_rec *links,
                       unsigned count, unsigned arrival, unsigned *choice);
// Whether the road goes on in the node's own map: a decoded link other than the arrival leaves
// nearly straight ahead of the arrival bearing (within 32 of 256 either side) or along the
// arrival's road. A boundary node then keeps no links into the base map.
bool mdb_rte_goes_on(const mdb_rte_link_rec *links, unsigned count, unsigned arrival,
                     std::uint8_t in_bearing);
// Expands the root of front f and settles it: 0, or the status that ends the search.
int mdb_rte_expand(mdb_rte_srch *s, mdb_rte_front *f);
// The first open entry of front f for one end node of its own end: 0; 1 not an end node; 2 no
// open-list block; or a decoder's status.
int mdb_rte_end_chk(mdb_rte_srch *s, mdb_rte_front *f, std::uint32_t node, mdb_rte_open_ent **out);
// Seeds both fronts from the two ends (each allowed end node): 0, or a status.
int mdb_rte_seed(mdb_rte_srch *s);
void mdb_rte_stage_lim(mdb_rte_srch *s, mdb_rte_front *f);
bool mdb_rte_stage_test(mdb_rte_srch *s, const mdb_rte_front *f);
int mdb_rte_stage_next(mdb_rte_srch *s, mdb_rte_front *f);
int mdb_rte_meet_add(mdb_rte_srch *s, bool forward);
// The staged bidirectional search: 0 the fronts met; 1 stopped or inconsistent; 2 out of labels
// before a meeting; 3 no route.
int mdb_rte_srch_run(mdb_rte_srch *s);

// ---- Map boundaries ----

// Looks a position up in the entry's boundary table for the stage: 0 found (*node), 3 no table
// or not there, 1 a record size that cannot be read.
int mdb_rte_bnd_find(const mdb_rte_map_ent *entry, const utl_pos_sc *pos, std::uint32_t *node,
                     unsigned stage);
// Links of the root's boundary node into a neighbouring map, appended at links + count (at most
// two) with the neighbour's slot: a loaded map of the same product by its boundary table, then
// one the maps-at-point callback adds, then other products' roads and the base map's by placing
// the node (a little beyond it along the arrival bearing when known). 0 with at least one, 3
// none, or a status.
int mdb_rte_bnd_link(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_link_rec *links,
                     const mdb_rte_node_rec *node, unsigned *count, std::int16_t *slot,
                     std::uint8_t bearing, bool bearing_known);
struct mdb_rte_cand;
// Places a position on the nearest usable road of the map the context holds (the 9 road types of
// boundary joins, or all 14), heading along the bearing when known, leaving as the forward front
// or arriving as the backward one: 0 with the candidate (with usable_only its nodes whose
// direction is barred are cleared), 1 without a placement buffer, or the placement's status.
int mdb_rte_snap_near(mdb_rte_srch *s, mdb_map_ctx *map, const utl_pos_sc *pos, mdb_rte_cand *cand,
                      bool forward, std::uint8_t bearing, bool bearing_known, std::uint32_t radius,
                      bool all_types, bool usable_only);

// Makes the shared open-map context hold the entry's map (its most detailed level chosen): 0, or
// 1 when it cannot be opened.
int mdb_rte_map_use(const mdb_rte_map_ent *entry, mdb_map_ctx *map);

// ---- Avoided areas ----

// The segment touches the rectangle: an end inside (*end_inside set) or an edge crossed.
bool mdb_rte_seg_rect(const utl_pos_sc *p1, const utl_pos_sc *p2, const mdb_rect *rect,
                      bool *end_inside);
// The price of the arc from `node` (at node_pos) over `link` to its target (estimated at
// `target`, the target's map entry given) through the avoided areas: 0 none, 0xFFFFFFFF
// forbidden, else the area penalty in the calculation's unit.
std::uint32_t mdb_rte_avoid_cost(mdb_rte_srch *s, const mdb_rte_map_ent *entry, std::uint32_t node,
                                 const mdb_rte_link_rec *link, const utl_pos_sc *target,
                                 const utl_pos_sc *node_pos);
// Node-point indexes along a road of the entry's map of routing nodes a and b (0xFFFFFFFF: not
// given; with one given the other is made from it), read in the avoidances' open map: 0 or a
// reader's status (the outputs stay 0xFFFF).
int mdb_rte_road_pos(mdb_rte_srch *s, const mdb_rte_map_ent *entry, std::uint32_t road,
                     std::uint32_t a, std::uint32_t b, std::uint16_t *index_a,
                     std::uint16_t *index_b);
// The road of the link between the two positions touches the rectangle; a piece of road that
// cannot be made counts as touching.
bool mdb_rte_area_hit(mdb_rte_srch *s, const mdb_rte_map_ent *entry, const mdb_rte_link_rec *link,
                      const utl_pos_sc *node_pos, const utl_pos_sc *target_pos,
                      const mdb_rect *rect);
