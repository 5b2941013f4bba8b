// Route search engine: one search run over a work area (tables, fronts, the shortcut between
// ends on one road piece, the best meeting's path, its annotation) and the driver's map callbacks.
#pragma once

#include "RTE/rte.h"
#include "RTE/rte_res.h"
#include "RTE/rte_srch.h"

#include <cstdint>

// One search run between two placed ends: 0 with the result (mdb_rte_res) at the start of the
// (8-aligned) area; 1 bad input, a stop or an inconsistent search; 2 the area ran out; 3 no
// route; or a reader's status. `prm` null: the engine's defaults. With a base map context whose
// routing subfile is open, the base map takes part in the search.
int mdb_rte_calc(mdb_rte_map_ent *start_map, const mdb_rte_cand *start, mdb_rte_map_ent *dest_map,
                 const mdb_rte_cand *dest, mdb_map_ctx *base, void *area, std::uint32_t size,
                 const mdb_rte_prm *prm, mdb_rte_stats *stats, mdb_rte_cb_at_pt maps_at,
                 void *maps_at_arg, mdb_rte_cb_prog progress, void *progress_arg);

// Bytes of a result with its transition records and segments laid out behind its header.
std::uint32_t mdb_rte_res_size(const mdb_rte_res *res);
// Moves a result (its records and segments wherever they lie behind `to`) to `to` (8-aligned),
// laid out as its size counts it, and sets its pointers: the moved result.
mdb_rte_res *mdb_rte_res_move(const mdb_rte_res *res, std::uint8_t *to);

// Lays the open-list pool and the label pool over the `size` bytes left after the tables and
// sets up both fronts (their bucket arrays and held lists given): 0, or the pool's status.
int mdb_rte_pools_init(mdb_rte_srch *s, mdb_rte_state *state, void *area, std::uint32_t size,
                       mdb_rte_done_ent **buckets, mdb_rte_open_ent **held);

// The way between two ends that needs no search: on one road piece with the way between them
// allowed (the result's header filled, no segment), or on two pieces of the start's map (`map`)
// that meet at a plain node the start can only go to and the destination only be reached from
// (the header and one segment at that node in *seg). True when it applies.
bool mdb_rte_adjacent(const mdb_rte_srch *s, const mdb_rte_map_ent *map, const mdb_rte_cand *start,
                      const mdb_rte_cand *dest, mdb_rte_res *res, mdb_rte_seg *seg);

// Annotates the segments of a result (room for `capacity` segments behind res->segs): node
// positions, segment times, maneuver codes, merged continuations and the transition records
// (res->trans, res->trans_count of them, already reserved). 0; 1 a segment's node or map is
// inconsistent; 2 no room for a segment the pass must add; or a reader's status.
int mdb_rte_bld_legs(mdb_rte_srch *s, mdb_rte_res *res, std::uint32_t capacity,
                     const mdb_rte_cand *start, const mdb_rte_cand *dest, std::uint32_t meet_node);

// The bearing of travel (256 a circle) at segment i's node: leaving along its own road, or
// arriving along the previous segment's road; at the route's first node (arriving) and last node
// (leaving) the end's road gives it. 0; 1 a node that is not the end's or lies in no slot; 3 no
// link of the road at the node.
int mdb_rte_seg_bearing(mdb_rte_srch *s, const mdb_rte_res *res, std::uint32_t i, bool leaving,
                        std::uint8_t *out);

// Map changes along the result that get a transition record: a change to or from the base map,
// or between maps of different products.
std::uint16_t mdb_rte_trans_count(mdb_rte_srch *s, const mdb_rte_res *res);

// The engine's map callbacks for a calculation context. The next routable, shown map of the
// program's map list (arg: the u16 cursor): 0 with it written, 1 at the end.
int mdb_rte_maps_next(std::uint8_t first, mdb_rte_map_cand *out, const mdb_rect *start_box,
                      const mdb_rect *dest_box, mdb_rte_prm *prm, void *arg);
// The routing map entries of routable, shown detailed maps holding the point that no known entry
// names, their routing subfiles opened: their number.
std::uint16_t mdb_rte_maps_at_pt(const utl_pos_sc *pt, mdb_rte_map_ent **known,
                                 std::uint16_t known_count, mdb_rte_map_ent *out, std::uint8_t room,
                                 void *arg);

// The calculation context between two positions as the navigation fills it for the engine's own
// map callbacks over the program's map list: the work area, the parameters, a radius of 200 m,
// no label preference, 45 s against a one-way at the ends; the other fields cleared.
void mdb_rte_ctx_fill(mdb_rte_ctx *ctx, const utl_pos_sc &start, const utl_pos_sc &dest, void *area,
                      std::uint32_t size, mdb_rte_prm *prm, std::uint16_t *cursor);
