// Route search engine: routing map entries, routing slots with their subfile cache, and the
// decoded records of the routing subfile (nodes, node groups, road-table entries, links).
#pragma once

#include "MDB/mdb.h"
#include "RTE/rte_pool.h"
#include "RTE/rte_prm.h"

#include <cstdint>

// A routable map as the search reaches it: the map's name and identity with its routing subfile.
struct mdb_rte_map_ent {
    char text[11]; // "0:NAME" with the location digit
    mdb_map_id id;
    mdb_nod_rec nod; // the routing subfile's handle and header values
    mdb_map_key key;
    mdb_rect bounds;
    std::uint16_t product;
    std::uint8_t level_byte; // resolution bits of the map's most detailed level
    std::uint8_t flags;      // MDB_RTE_SLOTTED, MDB_RTE_OWNS; 0: empty
};
inline constexpr std::uint8_t MDB_RTE_SLOTTED = 1; // the slots may close and reopen its subfile
inline constexpr std::uint8_t MDB_RTE_OWNS = 2;    // it opened its subfile and closes it
// Room an entry copy takes from the top of the label pool.
inline constexpr std::uint32_t MDB_RTE_ENT_ROOM = (sizeof(mdb_rte_map_ent) + 7) & ~7u;

// A node group's header (also the node-group cache entry; map key 0: empty).
struct mdb_rte_grp_rec {
    std::uint32_t pos; // G (in)
    mdb_map_key key;
    std::int32_t lat; // base x 256, C2 in the low byte
    std::int32_t lon; // base x 256, C1 in the low byte
    std::uint16_t area_size;
    std::uint8_t roads, fars; // R, F
};

// A road-table entry (also the road-reference cache entry; map key 0: empty).
struct mdb_rte_road_rec {
    mdb_map_key key;   // in
    std::uint32_t pos; // G (in)
    std::uint32_t road;
    std::uint16_t access; // 10 bits
    std::uint8_t flags;   // speed class, one-way, road class, toll
    std::uint8_t index;   // in
};

// A decoded node.
struct mdb_rte_node_rec {
    std::uint32_t offset; // N (in)
    std::int32_t lat, lon;
    std::int32_t lat_r, lon_r; // rounded to the map's resolution
    std::uint8_t flags;        // bits 0-2 class, 3 boundary, 4 restrictions follow, 6 links
    std::uint32_t grp;         // G
    std::uint8_t dist;         // d
    std::uint8_t links_at;     // record length before the link list; 0: no links
};

// A decoded link.
struct mdb_rte_link_rec {
    std::uint32_t target;
    std::uint32_t road;
    std::uint32_t length; // metres of the run up to this link
    std::uint32_t flags;  // MDB_LINK_...
    std::uint8_t road_index;
    std::uint8_t bearing;
    std::uint8_t chord_bearing;
    std::uint8_t chord_ratio; // 0xFF: no chord data
    std::uint32_t run_first;  // target of the run's first link
};
inline constexpr std::uint32_t MDB_LINK_ONEWAY_FWD = 1u << 0; // one-way, direction bit set
inline constexpr std::uint32_t MDB_LINK_ONEWAY_REV = 1u << 1; // one-way, direction bit clear
inline constexpr std::uint32_t MDB_LINK_DIR = 1u << 2;
inline constexpr std::uint32_t MDB_LINK_C1 = 1u << 3;
inline constexpr std::uint32_t MDB_LINK_C2 = 1u << 4;
inline constexpr std::uint32_t MDB_LINK_RUN = 1u << 5;
inline constexpr std::uint32_t MDB_LINK_CHORD = 1u << 31;
inline constexpr unsigned mdb_link_class(std::uint32_t f) {
    return (f >> 11) & 7;
}
inline constexpr unsigned mdb_link_speed(std::uint32_t f) {
    return (f >> 14) & 7;
}
inline constexpr unsigned mdb_link_access(std::uint32_t f) {
    return (f >> 17) & 0x3FF;
}
inline constexpr unsigned mdb_link_road_class(std::uint32_t f) {
    return (f >> 28) & 7;
}

// Figures of the last search run of a calculation.
struct mdb_rte_stats {
    // The open-list pool: the most blocks in use, the fewest free, the most bytes in use, its
    // size in bytes.
    std::uint32_t open_peak, open_low_free, open_peak_bytes, open_bytes;
    // The label pool at the end of the search: blocks in use, blocks free, bytes in use.
    std::uint32_t label_used, label_free, label_bytes;
    std::uint32_t carved; // bytes of the state and the tables
    std::uint32_t slots;  // routing slots used (maps explored)
    std::uint16_t meets, meet_used;
    std::uint8_t top_stage; // the highest stage either front reached
    std::uint32_t search_ms, legs_ms;
    // Milliseconds spent joining boundary nodes to neighbouring maps, and where the initial
    // continuation ended: the node it left last, the node it reached, that entry's cost and the
    // metres it went.
    std::uint32_t bnd_ms;
    std::uint32_t cont_node, cont_next, cont_cost, cont_metres;
    // The engine's own: the open-list pool, the labels and the tables in bytes together (how much
    // of the work area the run needed), and the hits and reads of the two caches.
    std::uint32_t run_bytes;
    std::uint32_t grp_hits, grp_reads, road_hits, road_reads;
};

// A node as a search event names it (16 bytes): the map key of its slot, no object reference,
// the node offset in 24 bits.
struct mdb_rte_node_ref {
    mdb_map_key key;
    std::uint16_t obj;   // 0xFFFF
    std::uint8_t obj_hi; // 0xFF
    std::uint8_t spare;
    std::uint16_t node_lo;
    std::uint8_t node_hi;
    std::uint8_t zero;
    std::uint32_t word;
};

// The progress callback: kind 7 reports the percent with both nodes null; kinds 0-6 are search
// events naming their nodes. False stops the calculation.
using mdb_rte_cb_prog = bool (*)(std::uint8_t kind, const mdb_rte_node_ref *first,
                                 const mdb_rte_node_ref *second, std::uint8_t percent, void *arg);

// The part of the search state that the slots, the caches and the decoders use.
struct mdb_rte_state {
    const mdb_rte_prm *prm;
    mdb_rte_map_ent **slots; // capacity prm->map_count
    std::int16_t slot_count;
    mdb_rte_map_ent *copies; // the lowest entry copy, stacked down from the label pool's end
    std::int16_t copy_count;
    std::uint16_t *open; // slots with an open routing subfile, most recent first
    std::int16_t open_count;
    mdb_rte_grp_rec *grp_cache;   // prm->node_cache_count entries, or null
    mdb_rte_road_rec *road_cache; // prm->road_cache_count entries, or null
    mdb_pool labels;              // the label pool
    mdb_rte_stats stats;
    std::int32_t cos_mid;  // cosine of the mean latitude of the ends (Q31)
    std::uint64_t cos_inv; // 2^62 / cos_mid: semicircles of longitude per Q31 unit east
    // East and north factors (Q31 sine and cosine) of the bearings 0, 4, ..., 64.
    std::int32_t dirs[17][2];
    mdb_rte_cb_prog progress;
    void *progress_arg;
    std::uint8_t percent;
};

// Lays the slot table, the open list and the caches out at the start of the buffer and the label
// pool (blocks of label_block bytes) over the rest: 0, 2 when the buffer is too small, 1 for
// parameters the slots cannot work with (open_nod_count 0).
int mdb_rte_state_init(mdb_rte_state *state, const mdb_rte_prm *prm, void *buffer,
                       std::uint32_t size, std::uint32_t label_block);

// Fills the direction table.
void mdb_rte_trig_init(mdb_rte_state *state);
// Sets the cosine of the mean latitude of two ends and its reciprocal.
void mdb_rte_mid_lat(mdb_rte_state *state, std::int32_t lat1, std::int32_t lat2);

// ---- Routing map entries ----

// Fills the entry from an open map: with open_sub the map's routing subfile is opened anew into
// the entry, else the context's is shared. An entry that cannot be filled is left empty.
int mdb_rte_map_open(mdb_map_ctx *map, mdb_rte_map_ent *entry, bool open_sub, bool slotted);
// Closes the subfile the entry opened itself; the entry is empty afterwards.
int mdb_rte_nod_close(mdb_rte_map_ent *entry);
mdb_rte_map_ent *mdb_rte_slot_use(mdb_rte_state *state, std::int16_t slot);
// The slot's entry, or null for a slot not in use; with `load` its routing subfile opened and the
// slot moved to the front of the open list when that list is full. Inline: the search asks for
// the entry of a node's map at every expansion and every link lookup, and nearly always the
// subfile is open and the list has room, so that nothing is to be done.
// The entry sits in a slot and opened its routing subfile itself.
inline bool mdb_rte_map_owned(const mdb_rte_map_ent *e) {
    constexpr auto kOwned = MDB_RTE_SLOTTED | MDB_RTE_OWNS;
    return (e->flags & kOwned) == kOwned;
}
inline mdb_rte_map_ent *mdb_rte_map_at(mdb_rte_state *state, std::int16_t slot, bool load) {
    if (slot < 0 || slot >= state->slot_count)
        return nullptr;
    mdb_rte_map_ent *e = state->slots[slot];
    if (!load || !mdb_rte_map_owned(e) ||
        (e->nod.hdl != nullptr &&
         state->open_count < static_cast<std::int16_t>(state->prm->open_nod_count)))
        return e;
    return mdb_rte_slot_use(state, slot);
}
mdb_rte_map_ent *mdb_rte_map_by_key(mdb_rte_state *state, mdb_map_key key, bool load);
// Opens the routing subfile of the map text "0:NAME" into the block and reads its header: 0, 1
// when it cannot be read or is not a routing subfile.
int mdb_rte_nod_hdr_rd(mdb_nod_rec *block, const char *map_text, mdb_map_id id);

// ---- Routing slots ----

int mdb_rte_slot_get(mdb_rte_state *state, mdb_rte_map_ent *entry, std::int16_t *slot, bool copy);
int mdb_rte_nod_open(mdb_rte_state *state, std::int16_t slot);
// Closes the routing subfiles of the slots; with keys given, those of maps listed there stay.
void mdb_rte_slots_purge(mdb_rte_state *state, const mdb_map_key *keep, unsigned keep_count);

// ---- Nodes and links ----

using mdb_rte_node_key = std::uint32_t;

int mdb_rte_dcd_node(const mdb_rte_map_ent *entry, mdb_rte_grp_rec *grp, mdb_rte_node_rec *node,
                     mdb_rte_state *state);
// The node's position, as mdb_rte_dcd_node gives it, without copying out its record and group.
int mdb_rte_node_pos(const mdb_rte_map_ent *entry, std::uint32_t offset, mdb_rte_state *state,
                     utl_pos_sc *pos);
// The node's flags, as mdb_rte_dcd_node gives them, without copying out its record and group.
int mdb_rte_node_flags(const mdb_rte_map_ent *entry, std::uint32_t offset, mdb_rte_state *state,
                       std::uint8_t *flags);
int mdb_rte_rd_grp(const mdb_rte_map_ent *entry, mdb_rte_grp_rec *grp, mdb_rte_state *state);
int mdb_rte_rd_road_ref(const mdb_rte_map_ent *entry, mdb_rte_state *state, mdb_rte_road_rec *road);
int mdb_rte_rd_far_node(mdb_rte_state *state, const mdb_rte_map_ent *entry, mdb_rte_grp_rec *grp,
                        unsigned index, std::uint32_t *node);
std::uint32_t mdb_rte_grp_road(mdb_rte_state *state, const mdb_rte_map_ent *entry,
                               std::uint32_t grp_pos, std::uint8_t road_index);
std::uint32_t mdb_rte_link_road(mdb_rte_state *state, const mdb_rte_map_ent *entry,
                                std::uint32_t node, std::uint8_t road_index,
                                std::uint8_t first_byte, bool first_known);
int mdb_rte_dcd_links(const mdb_rte_map_ent *entry, mdb_rte_state *state,
                      const mdb_rte_node_rec *node, const mdb_rte_grp_rec *grp, unsigned min_class,
                      mdb_rte_link_rec *out, unsigned capacity, unsigned *count,
                      std::uint32_t *end_pos, const std::uint32_t *target,
                      const std::uint32_t *road, bool keep_all);
// mdb_rte_dcd_node and then mdb_rte_dcd_links of that node (without target or road filter, runs
// counted once) in one: the node's cached entry is looked up once for both.
int mdb_rte_dcd_node_links(const mdb_rte_map_ent *entry, mdb_rte_state *state, mdb_rte_grp_rec *grp,
                           mdb_rte_node_rec *node, unsigned min_class, mdb_rte_link_rec *out,
                           unsigned capacity, unsigned *count, std::uint32_t *end_pos);
// mdb_rte_dcd_node_links for a caller that only reads the links: *links points at the node's
// list where this thread keeps it and the filter takes it whole, read in place (valid while an
// mdb_rte_kept_hold lives), else at `out`, which the links were decoded into.
int mdb_rte_node_links_at(const mdb_rte_map_ent *entry, mdb_rte_state *state, mdb_rte_grp_rec *grp,
                          mdb_rte_node_rec *node, unsigned min_class, mdb_rte_link_rec *out,
                          unsigned capacity, const mdb_rte_link_rec **links, unsigned *count,
                          std::uint32_t *end_pos);
// While one lives on a thread, the kept link lists stay where they are: a full table of kept nodes
// takes no further nodes instead of starting again empty.
class mdb_rte_kept_hold {
public:
    mdb_rte_kept_hold();
    ~mdb_rte_kept_hold();
    mdb_rte_kept_hold(const mdb_rte_kept_hold &) = delete;
    mdb_rte_kept_hold &operator=(const mdb_rte_kept_hold &) = delete;
};
// The node's whole link list (every link kept, as mdb_rte_dcd_links with keep_all lists it) where
// this thread keeps it, read in place: its first link with *count, valid until the thread's next
// decoding; null when it is not kept (the caller decodes as usual).
const mdb_rte_link_rec *mdb_rte_kept_links(const mdb_rte_map_ent *entry, mdb_rte_state *state,
                                           std::uint32_t node, unsigned *count);
// What a search learns of a kept link's target node, kept beside the link (see
// mdb_rte_kept_targets): its position in the list's map as mdb_rte_node_pos gives it (lat
// MDB_RTE_POS_UNKNOWN: not read yet), and where the thread keeps the node's decoded entry.
inline constexpr std::int32_t MDB_RTE_POS_UNKNOWN = INT32_MIN;
struct mdb_rte_kept_target {
    std::int32_t lat, lon;
    std::uint32_t entry; // the entry's place plus one; 0: not known
};
// The places beside a kept list that mdb_rte_node_links_at gave in place (not one copied out):
// place i belongs to link i, valid as the list is. They go with the list when the thread's kept
// nodes are emptied.
mdb_rte_kept_target *mdb_rte_kept_targets(const mdb_rte_link_rec *kept);
// mdb_rte_node_pos for the target of a kept link, which fills the link's place: 0, or the
// decoder's status (the place is then left as it was).
int mdb_rte_kept_target_read(const mdb_rte_map_ent *entry, std::uint32_t offset,
                             mdb_rte_state *state, mdb_rte_kept_target *place);
// mdb_rte_node_prefetch for a kept list with its places: a target whose entry is known is asked
// for directly, and noted as the node found last at its offset, as reading its position would.
void mdb_rte_kept_prefetch(const mdb_rte_map_ent *entry, const mdb_rte_link_rec *links,
                           const mdb_rte_kept_target *places, unsigned count);
// Asks the memory system early for what looking up the links' target nodes of the entry's map
// will read in the decoded-node cache, so that those misses overlap; changes nothing else.
void mdb_rte_node_prefetch(const mdb_rte_map_ent *entry, const mdb_rte_link_rec *links,
                           unsigned count);
// The same for one node of the entry's map.
void mdb_rte_node_prefetch_at(const mdb_rte_map_ent *entry, std::uint32_t offset);
int mdb_rte_rd_nod(const mdb_rte_map_ent *entry, mdb_rte_grp_rec *grp, mdb_rte_node_rec *node);
int mdb_rte_rd_links(const mdb_rte_map_ent *entry, std::uint32_t node, mdb_rte_link_rec *out,
                     unsigned capacity, unsigned *count, std::uint32_t *end_pos,
                     const std::uint32_t *road, bool keep_all);
int mdb_rte_find_link(mdb_rte_state *state, const mdb_rte_map_ent *entry, std::uint32_t node,
                      std::uint32_t target, std::uint32_t road, bool road_is_index,
                      mdb_rte_link_rec *out);
// The link from the node to the target whose road-table index is `index`, when that index names
// `road`: 0, 3 when the index names another road or no such link is listed, else the decoders'
// status.
int mdb_rte_find_link_on(mdb_rte_state *state, const mdb_rte_map_ent *entry, std::uint32_t node,
                         std::uint32_t target, std::uint8_t index, std::uint32_t road,
                         mdb_rte_link_rec *out);
int mdb_rte_find_link_dir(mdb_rte_state *state, const mdb_rte_map_ent *entry, std::uint32_t node,
                          std::uint32_t road, bool direction, mdb_rte_link_rec *out);
int mdb_rte_rd_idx(const mdb_rte_map_ent *entry, std::uint32_t pos, const mdb_rte_grp_rec *grp,
                   std::uint32_t *out, unsigned capacity, unsigned *count);

// While one lives on a thread, the bytes of routing subfiles that the thread reads are kept in a
// per-thread cache of sectors: a route calculation reads the same node groups, nodes and link
// lists again and again, and every read of a subfile takes the file system's lock. Scopes nest.
// What the cache holds stays for the thread's next calculations over the same maps; it empties
// itself once an image has been mounted or unmounted since (see fil_img_generation).
class mdb_rte_nod_cache_scope {
public:
    mdb_rte_nod_cache_scope();
    ~mdb_rte_nod_cache_scope();
    mdb_rte_nod_cache_scope(const mdb_rte_nod_cache_scope &) = delete;
    mdb_rte_nod_cache_scope &operator=(const mdb_rte_nod_cache_scope &) = delete;
};

// n bytes at an offset of a map's subfile: inside a mdb_rte_nod_cache_scope through the scope's
// cache of sectors, else as mdb_sub_read_at reads them. 0, or 1 when they cannot be read.
int mdb_rte_sub_read(fil_sub_hdl *hdl, std::uint32_t offset, void *buffer, std::uint16_t n);

// ---- Search services ----

// The position at a bearing (256 per circle, 0 north, clockwise) and a distance in metres from a
// point.
void mdb_rte_pos_at(const mdb_rte_state *state, const utl_pos_sc *from, std::uint8_t bearing,
                    std::uint32_t metres, utl_pos_sc *out);
// Reports a search event of the kind about a node (and a second one, or null) to the progress
// callback: 1 when the callback asks to stop, else 0 (also without a callback or while the
// parameters report progress only).
int mdb_rte_cb_node(const mdb_rte_state *state, std::uint8_t kind, mdb_rte_node_key node,
                    const mdb_rte_node_key *second);
