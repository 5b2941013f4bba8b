// Route search engine: the two search fronts of a calculation. Each front keeps its open arc
// states in one tree that is a binary search tree by key and a heap below its root, its settled
// labels in a small hash table of binary trees, and a held list that keeps entries into the base
// map back for a while. Entries and labels are blocks of two fixed-block pools in the work area.
#pragma once

#include "RTE/rte_pool.h"
#include "RTE/rte_state.h"

#include <cstdint>
#include <cstring>

struct mdb_rte_cand;

inline constexpr std::uint32_t MDB_RTE_NO_NODE = 0xFFFFFFFF;
inline constexpr std::uint32_t MDB_RTE_NO_ROAD = 0xFFFFFFFF;
inline constexpr std::uint8_t MDB_RTE_NO_LINK = 0xFF;

// Flag bits of an open entry.
inline constexpr std::uint16_t MDB_OPEN_LEVEL = 0x0007;
inline constexpr std::uint16_t MDB_OPEN_FWD = 1u << 3;
inline constexpr std::uint16_t MDB_OPEN_HELD = 1u << 4;
inline constexpr unsigned MDB_OPEN_SPEED_SHIFT = 5; // 3 bits
inline constexpr std::uint16_t MDB_OPEN_DIR = 1u << 8;
inline constexpr unsigned MDB_OPEN_TURN_SHIFT = 9;        // 4 bits: turn angle >> 4
inline constexpr std::uint16_t MDB_OPEN_SHORT = 1u << 13; // the arc's link is below 30 m
inline constexpr std::uint16_t MDB_OPEN_START = 1u << 14; // made from a route end

// One arc state of a front's open list (a block of the open-list pool).
struct mdb_rte_open_ent {
    std::uint32_t node;      // node reached
    std::uint32_t from;      // node the arc leaves
    std::uint32_t from_from; // node before `from`
    std::uint8_t link;       // road index of the arc's link at `from`
    std::uint8_t from_link;  // `link` of the entry expanded to make this one
    std::uint16_t flags;     // MDB_OPEN_...
    std::uint32_t road;
    std::uint32_t g; // cost from the front's end to `node`
    std::uint32_t h; // estimate of the rest to the front's target
    std::uint32_t k; // the share of g made of penalties and extra costs
    mdb_rte_open_ent *parent, *left, *right;
};

inline std::uint32_t mdb_rte_open_f(const mdb_rte_open_ent *e) {
    return e->g + e->h;
}

// The head of a settled label (a block of the label pool). The two child indexes follow it, each
// 16 or 32 bits wide as the label pool's width says; 0 is no child (block 0 is the bitmap).
struct mdb_rte_done_ent {
    std::uint32_t node, from, from_from;
    std::uint8_t link, from_link;
    std::uint16_t k16; // k clipped to 65535
};
inline constexpr std::uint32_t MDB_RTE_LABEL16 = sizeof(mdb_rte_done_ent) + 4;
inline constexpr std::uint32_t MDB_RTE_LABEL32 = sizeof(mdb_rte_done_ent) + 8;

// One search front.
struct mdb_rte_front {
    mdb_rte_open_ent *root;     // null: the open tree is empty
    mdb_rte_done_ent **buckets; // 2^hash_bits tree roots
    std::uint32_t bucket_mask;
    std::uint32_t entries;      // open entries owned (tree and held list)
    const mdb_rte_cand *target; // the opposite end's road candidate
    std::int16_t target_slot;
    std::uint32_t radius;  // metres reached from the front's own end
    std::uint32_t closest; // smallest h of an expanded entry
    std::uint32_t limit_a, limit_b;
    std::uint16_t upper_count;
    std::uint16_t away_count;
    std::uint8_t stage;
    std::uint8_t stage_hits[3];
    mdb_rte_open_ent **held; // remote_count places, or null
    std::uint16_t held_turns;
    std::uint16_t behind_count;
    std::uint8_t stale_count;
    std::uint8_t released;
    std::uint8_t in_base_map;
    std::uint8_t held_count;
    std::uint8_t snap_links;
};

// Search events (reported only with a callback and progress_only clear).
enum : std::uint8_t {
    MDB_EVT_NEW = 0,
    MDB_EVT_SETTLED = 1,
    MDB_EVT_UPPER = 2,
    MDB_EVT_MEET = 3,
    MDB_EVT_BND_LINK = 4,
    MDB_EVT_BND_NONE = 5,
    MDB_EVT_EVICT = 6,
};
// Answers false to stop the search.
using mdb_rte_evt_fn = bool (*)(std::uint8_t kind, std::uint32_t node, std::uint32_t from,
                                void *arg);

// What the fronts share during one calculation: the decoders' state, the two pools and the two
// fronts.
struct mdb_rte_srch {
    mdb_rte_state *state; // slots, decoders, label pool; null: no link lookups
    const mdb_rte_prm *prm;
    mdb_pool open;            // open-list blocks
    std::uint32_t open_share; // most open entries one front may own
    mdb_pool *labels;         // label blocks (20 or 24 bytes)
    unsigned label_width;     // 16 or 32
    std::uint32_t node_mask;  // bits of a node key below node_bits
    mdb_rte_front fwd, bwd;
    mdb_rte_evt_fn event;
    void *event_arg;
    // Per speed class: the speed in m/s and the seconds per metre x 1024.
    std::uint32_t speed[8];
    std::uint32_t time_factor[8];
    std::uint32_t heur_factor;   // seconds per metre x 1024 of the estimate
    const mdb_rte_map_ent *base; // the base map's entry, or null
    std::int16_t base_slot;      // -1: no base map in the calculation
    // The two ends and the run's search bookkeeping (see rte_srch.h).
    const mdb_rte_cand *start, *dest;
    std::int16_t start_slot, dest_slot;
    struct mdb_rte_meet *meets; // meet_count records
    std::uint8_t meet_n, base_meets, base_done;
    std::uint16_t extra_turns;
    std::uint8_t percent, long_route;
    std::uint32_t straight; // cost of the straight line between the ends
    bool (*progress)(std::uint8_t kind, std::uint32_t a, std::uint32_t b, std::uint8_t pct,
                     void *arg);
    void *progress_arg;
    std::uint32_t expansions;
    // The run's number in this thread's table of settled marks (0: the run takes no marks), and
    // the table while mdb_rte_srch_run runs on the thread (null outside it): the expansions and
    // settles of the run read it here instead of asking the thread each time.
    std::uint32_t mark_run;
    struct mdb_rte_mark_table *mark_table;
    // The avoided areas of the calculation (prm->avoid_area_count), or null.
    const struct avoid_area_item *avoid_areas;
    mdb_rte_link_rec links[32]; // the decoded links of the node being expanded, and two more
    // The avoided roads of the calculation (prm->avoid_road_count; their work fields are filled
    // on first use), or null; the open map that the avoidances read roads in and its polyline
    // buffer (MDB_RTE_ROAD_BUF bytes), or null.
    struct avoid_road_item *avoid_roads;
    mdb_map_ctx *avoid_map;
    utl_pos_sc *avoid_buf;
    // The initial continuation: metres the forward front still goes straight on from the start
    // (0: over), and the nodes it passed.
    std::uint32_t ahead;
    std::uint32_t cont[12];
    std::uint8_t cont_n;
    // Maps beyond the loaded ones: the routing map entries of the maps whose area holds a point
    // (the calculation's maps-at-point callback, or null), and the open-map contexts for placing
    // a boundary node on another map's roads (with its road-search buffer of MDB_RTE_ROAD_BUF
    // bytes) and on the base map. Null where the calculation has none.
    std::uint16_t (*maps_at)(const utl_pos_sc *pt, mdb_rte_map_ent **known,
                             std::uint16_t known_count, mdb_rte_map_ent *out, std::uint8_t room,
                             void *arg);
    void *maps_at_arg;
    mdb_map_ctx *place_map;
    utl_pos_sc *place_buf;
    mdb_map_ctx *base_map;
};

// The routing slot of a node key, and the key of a node offset in a slot.
inline std::int16_t mdb_rte_key_slot(const mdb_rte_srch *s, std::uint32_t key) {
    const unsigned bits = s->prm->node_bits;
    return static_cast<std::int16_t>(bits >= 32 ? 0 : key >> bits);
}
inline std::uint32_t mdb_rte_key_make(const mdb_rte_srch *s, std::int16_t slot,
                                      std::uint32_t offset) {
    const unsigned bits = s->prm->node_bits;
    return (bits >= 32 ? 0 : static_cast<std::uint32_t>(slot) << bits) | (offset & s->node_mask);
}

// Lays the open-list pool over `open_bytes` at `open_area` (share three quarters of its blocks)
// and takes the label pool as given (its block size picks the index width). The fronts are
// cleared and get their bucket arrays from `buckets` (2 x 2^hash_bits pointers) and their held
// lists from `held` (2 x remote_count pointers, or null for none). 0, or the pool's status.
int mdb_rte_fronts_init(mdb_rte_srch *s, mdb_rte_state *state, const mdb_rte_prm *prm,
                        void *open_area, std::uint32_t open_bytes, mdb_pool *labels,
                        mdb_rte_done_ent **buckets, mdb_rte_open_ent **held);

// ---- Open lists ----

// A block of the open-list pool for the front, or null when the front owns its share or the pool
// is empty. Only the tree links are cleared: every caller writes all of the entry's other fields
// (inline, as the search takes one for each link it leaves a node by).
inline mdb_rte_open_ent *mdb_rte_open_alloc(mdb_rte_srch *s, mdb_rte_front *f) {
    if (f->entries >= s->open_share)
        return nullptr;
    auto *e = static_cast<mdb_rte_open_ent *>(mdb_pool_alloc(&s->open));
    if (e == nullptr)
        return nullptr;
    e->parent = e->left = e->right = nullptr;
    ++f->entries;
    return e;
}
void mdb_rte_open_free(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_open_ent *e);
int mdb_rte_open_cmp(const mdb_rte_open_ent *a, const mdb_rte_open_ent *b);
// Key order: node, then from, then link. Inline, as the child look-up and the label look-up
// below: each link the search leaves a node by walks a tree with them.
inline int mdb_rte_key_cmp(std::uint32_t node_a, std::uint32_t from_a, std::uint8_t link_a,
                           std::uint32_t node_b, std::uint32_t from_b, std::uint8_t link_b) {
    if (node_a != node_b)
        return node_a < node_b ? -1 : 1;
    if (from_a != from_b)
        return from_a < from_b ? -1 : 1;
    if (link_a != link_b)
        return link_a < link_b ? -1 : 1;
    return 0;
}
// Heap order: a start entry first, then the smaller f. As one 64-bit key, the start mark above
// f: every pop and every rise of an entry compares it. The flag is moved from its place to bit
// 32 rather than tested, one step less for each entry a pop passes.
static_assert(MDB_OPEN_START == 1u << 14);
inline std::uint64_t mdb_rte_open_rank(const mdb_rte_open_ent *e) {
    const unsigned later = (e->flags & MDB_OPEN_START) ^ MDB_OPEN_START;
    return std::uint64_t{later} << 18 | mdb_rte_open_f(e);
}
inline bool mdb_rte_open_before(const mdb_rte_open_ent *a, const mdb_rte_open_ent *b) {
    return mdb_rte_open_rank(a) < mdb_rte_open_rank(b);
}
// Inserts `e` into the tree under `root` (not null), or merges it into an entry of equal key (a
// cheaper g replaces the way there). With `road` given, an entry reaching the same node in the
// same direction along that road counts as equal. 1 inserted, 0 merged (the caller frees `e`).
int mdb_rte_cand_merge(mdb_rte_srch *s, mdb_rte_open_ent *root, mdb_rte_open_ent *e,
                       std::uint32_t road);
bool mdb_rte_open_same(mdb_rte_srch *s, const mdb_rte_open_ent *e, const mdb_rte_open_ent *other,
                       std::uint32_t road);
void mdb_rte_open_up(mdb_rte_srch *s, mdb_rte_open_ent *e);
// Removes the root from its tree: the new root, or null when the tree is empty. A root with a
// parent (a damaged tree) changes nothing and answers null.
mdb_rte_open_ent *mdb_rte_open_pop(mdb_rte_srch *s, mdb_rte_open_ent *root);
// Frees the front's worst leaf (lowest level, then largest f): true when one was freed.
bool mdb_rte_open_evict(mdb_rte_srch *s, mdb_rte_front *f, bool forward);
// Inserts an entry into a front's tree, making it the root of an empty one: 1 inserted, 0 merged
// (freed here), 2 the event callback asked to stop.
int mdb_rte_front_put(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_open_ent *e, std::uint32_t road);

// ---- Held list ----

int mdb_rte_held_add(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_open_ent *e);
int mdb_rte_held_flush(mdb_rte_srch *s, mdb_rte_front *f);

// ---- Settled labels ----

// Turns the root into a label: 0; 2 when the label pool is empty; 1 when the root has a parent
// or the event callback asked to stop.
int mdb_rte_settle(mdb_rte_srch *s, mdb_rte_front *f);
void mdb_rte_done_add(mdb_rte_srch *s, mdb_rte_front *f, mdb_rte_done_ent *label);
mdb_rte_done_ent *mdb_rte_front_find(mdb_rte_srch *s, const mdb_rte_front *f, std::uint32_t node,
                                     std::uint32_t from, std::uint8_t link);
// The first label of a node its bucket's tree meets, or null.
inline mdb_rte_done_ent *mdb_rte_done_node(mdb_rte_srch *s, const mdb_rte_front *f,
                                           std::uint32_t node);
unsigned mdb_rte_done_list(mdb_rte_srch *s, const mdb_rte_front *f, std::uint32_t node,
                           mdb_rte_done_ent **out, unsigned n);
// The labels of a node from its first label (as mdb_rte_done_node finds it; null: none) on: that
// label and those of its children that belong to the same node, at most n.
unsigned mdb_rte_done_from(mdb_rte_srch *s, mdb_rte_done_ent *first, mdb_rte_done_ent **out,
                           unsigned n);
// Child `side` (0 lower, 1 higher) of a label, or null.
inline mdb_rte_done_ent *mdb_rte_done_child(const mdb_pool *pool, const mdb_rte_done_ent *label,
                                            unsigned width, unsigned side) {
    const auto *at = reinterpret_cast<const std::uint8_t *>(label) + sizeof(mdb_rte_done_ent);
    std::uint32_t i;
    if (width == 16) {
        std::uint16_t v;
        std::memcpy(&v, at + 2 * side, 2);
        i = v;
    } else {
        std::memcpy(&i, at + 4 * side, 4);
    }
    if (i == 0 || i >= pool->blocks)
        return nullptr;
    return reinterpret_cast<mdb_rte_done_ent *>(pool->base + std::size_t{i} * pool->block);
}
void mdb_rte_done_link(const mdb_pool *pool, mdb_rte_done_ent *child, mdb_rte_done_ent *label,
                       unsigned width, unsigned side);

// ---- Settled marks ----

// Most links the search leaves a node by lead to a node the front has not settled, and walking
// the node's bucket tree to learn that visits a dozen labels. Each thread keeps a table of marks
// outside the work area, hashed by node key and front: a label that enters a front's tree writes
// the run's number at its node's place, so a place without it means the front holds no label of
// the node. A place serves several nodes (a mark then only sends the test on to the tree), and
// the table serves the run that took it last on the thread: a run whose table a later run took,
// or that took none, walks the trees as before.
inline constexpr unsigned MDB_RTE_MARK_BITS = 14;
// Beside the marks, the table notes for each label the road and direction of the arc it arrived
// by, at the place of its block's index: whether another arc into the node goes the same way in
// then needs no look-up of the label's link for most labels. A note names its run and block, so
// a place that another block or run wrote last answers nothing.
inline constexpr unsigned MDB_RTE_ARC_BITS = 13;
struct mdb_rte_arc_note {
    std::uint32_t run;   // 0: none
    std::uint32_t label; // the block's index times two, plus one for the arc's direction
    std::uint32_t road;
};
struct mdb_rte_mark_table {
    std::uint32_t owner; // the run the marks are of
    std::uint32_t at[1u << MDB_RTE_MARK_BITS];
    mdb_rte_arc_note arc[1u << MDB_RTE_ARC_BITS];
};
// The marks a run reads: its table and number, or a null table.
struct mdb_rte_marks {
    const mdb_rte_mark_table *table;
    std::uint32_t run;
};
// Gives the run a new number and the thread's table (mdb_rte_fronts_init does).
void mdb_rte_marks_take(mdb_rte_srch *s);
// The run's marks. The table stays where it is while the thread lives and each test asks whether
// the run still owns it, so a view taken once holds across callbacks that start other runs.
mdb_rte_marks mdb_rte_marks_of(const mdb_rte_srch *s);
// The run's marks as mdb_rte_srch_run holds them: a null table outside it.
inline mdb_rte_marks mdb_rte_marks_held(const mdb_rte_srch *s) {
    return {s->mark_table, s->mark_run};
}
// Holds the thread's table in s->mark_table for the life of one mdb_rte_srch_run.
class mdb_rte_marks_hold {
public:
    explicit mdb_rte_marks_hold(mdb_rte_srch *s);
    ~mdb_rte_marks_hold() { s_->mark_table = nullptr; }
    mdb_rte_marks_hold(const mdb_rte_marks_hold &) = delete;
    mdb_rte_marks_hold &operator=(const mdb_rte_marks_hold &) = delete;

private:
    mdb_rte_srch *s_;
};
inline unsigned mdb_rte_mark_place(const mdb_rte_srch *s, const mdb_rte_front *f,
                                   std::uint32_t node) {
    const std::uint32_t side = f == &s->bwd ? 0x5BD1E995u : 0;
    return ((node ^ side) * 0x9E3779B1u) >> (32 - MDB_RTE_MARK_BITS);
}
// The front holds no label of the node, for certain; false when it may (the tree answers).
inline bool mdb_rte_unmarked(const mdb_rte_marks &m, const mdb_rte_srch *s, const mdb_rte_front *f,
                             std::uint32_t node) {
    return m.table != nullptr && m.table->owner == m.run &&
           m.table->at[mdb_rte_mark_place(s, f, node)] != m.run;
}

// The road and direction of the arc the label arrived by, as its settle noted them: false when the
// run holds no note of it (a label made from a route end, a table another run took).
inline bool mdb_rte_label_arc(const mdb_rte_marks &m, const mdb_rte_srch *s,
                              const mdb_rte_done_ent *label, std::uint32_t *road, bool *direction) {
    if (m.table == nullptr || m.table->owner != m.run)
        return false;
    const auto i = static_cast<std::uint32_t>(
        (reinterpret_cast<const std::uint8_t *>(label) - s->labels->base) / s->labels->block);
    const mdb_rte_arc_note &a = m.table->arc[i & ((1u << MDB_RTE_ARC_BITS) - 1)];
    if (a.run != m.run || a.label >> 1 != i)
        return false;
    *road = a.road;
    *direction = (a.label & 1) != 0;
    return true;
}

// The hash bucket of a node's settled labels.
inline mdb_rte_done_ent **mdb_rte_bucket_of(const mdb_rte_srch *s, const mdb_rte_front *f,
                                            std::uint32_t node) {
    return &f->buckets[(node & s->node_mask) & f->bucket_mask];
}

inline mdb_rte_done_ent *mdb_rte_done_node(mdb_rte_srch *s, const mdb_rte_front *f,
                                           std::uint32_t node) {
    mdb_rte_done_ent *at = *mdb_rte_bucket_of(s, f, node);
    while (at != nullptr && at->node != node)
        at = mdb_rte_done_child(s->labels, at, s->label_width, node < at->node ? 0 : 1);
    return at;
}
