// Route search engine: nearest points on a road, points at distances along it, road pieces
// between two positions walked polyline by polyline, and the nearest roads of a search rectangle.
#pragma once

#include "MDB/mdb_rgn.h"
#include "RTE/rte_net.h"

#include <cstdint>

// The nearest segment of one polyline, or of its whole road.
struct mdb_road_walk_rec {
    mdb_obj_id obj_id;
    std::uint32_t road;
    std::uint32_t lbl;
    utl_pos_sc seg_a, seg_b;
    std::uint16_t pt;
    std::uint16_t type;
    std::uint8_t compass; // 10: no direction
    std::uint8_t where;   // 0 first point, 2 last point, else 1
    std::uint32_t dist;
    utl_pos_sc near;
};
int mdb_road_seg_walk(mdb_map_ctx *ctx, mdb_obj_id obj_id, const utl_pos_sc *p,
                      mdb_rgn_ref_obj *obj, std::uint16_t max_points, mdb_road_walk_rec *out);

// One query of mdb_road_near_seg.
struct mdb_road_near_rec {
    std::uint8_t off_vertex;
    std::uint8_t compass;
    std::uint16_t seg; // index of the polyline among the road's references at the level
    std::uint16_t pt;  // first point of the segment that holds the point
    mdb_obj_id obj_id;
    utl_pos_sc pos;
    std::uint32_t heading;   // binary angle, clockwise from north
    std::uint32_t dist;      // 0x7FFFFFFF: not found; 0 once a distance query is served
    std::uint32_t along;     // measured on the polylines from the road's first point
    std::uint32_t along_len; // rescaled to the road's stored length
};
// Per reference of the road (entry k describes reference count - 1 - k); id 0xFFFFFFFF in entry 0
// marks an empty cache.
struct mdb_road_seg_ent {
    mdb_rect bounds;
    std::uint32_t len;
    mdb_obj_id id;
};
inline constexpr std::uint16_t MDB_NEAR_ONE_WAY = 0x8000; // flags: the one-way order test
// Nearest points to n positions (positions given) or the points at n distances along the road
// (positions null).
int mdb_road_near_seg(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t flags,
                      std::uint32_t road, unsigned n, const std::uint32_t *targets,
                      const utl_pos_sc *positions, const std::uint32_t *filter,
                      mdb_road_near_rec *results, mdb_road_seg_ent *cache);

// ---- Road pieces ----

struct mdb_road_piece {
    std::uint16_t start_seg; // 0xFFFF: both ends on the same segment point
    std::uint16_t end_seg;
    std::uint16_t start_pt;
    std::uint16_t end_pt;
    std::uint32_t len_level; // bits 0-3 level, 4-31 length in semicircles
    mdb_rect bounds;
};
struct mdb_road_piece_item {
    std::uint8_t kind; // 1: a road piece
    utl_pos_sc start, end;
    std::uint32_t road; // 0xFFFFFFFF: a straight piece
    const mdb_road_piece *piece;
};
struct mdb_road_piece_it {
    std::uint8_t first;
    std::uint16_t next_id;
    std::uint16_t decodes;
    std::uint16_t handed;
    std::uint16_t count;
    std::uint16_t ids;
    utl_pos_sc start;
    mdb_net_road_rec rec;
    mdb_obj_id buf[4];
};
inline constexpr std::uint8_t MDB_SNAP_WHOLE = 0x80, MDB_SNAP_FORWARD = 0x40;
int mdb_road_snap(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t flags, std::uint32_t road,
                  utl_pos_sc *positions, const std::uint8_t *mode, mdb_road_piece *piece);
int mdb_road_snap_whole(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                        std::uint32_t road, const utl_pos_sc *positions, std::uint8_t backward,
                        mdb_road_piece *piece);
int mdb_road_snap_pts(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t flags,
                      std::uint32_t road, utl_pos_sc *positions, mdb_road_piece *piece);
// The walk over a piece's polylines: the object buffer must hold two points more than cap.
int mdb_road_snap_pt(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                     const mdb_road_piece_item *item, mdb_road_piece_it *it);
int mdb_road_snap_do(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                     const mdb_road_piece_item *item, mdb_road_piece_it *it);

// ---- Nearest roads ----

struct mdb_road_filter {
    std::uint32_t kind; // 1 the road with this reference, 2 roads that carry this label
    std::uint32_t value;
};
// The n nearest roads to the position inside the context's search rectangle, nearest first
// (empty entries: id, road, label and distance 0xFFFFFFFF); obj ends up holding the nearest.
int mdb_near_roads(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                   std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                   const mdb_road_filter *filter);
// mdb_near_roads without a road filter, from what the thread keeps of the map's road lines (read
// once per map image and emptied when an image is mounted or unmounted): the same candidates in
// the same order, but obj is left as it was unless the search had to go through the iterator.
int mdb_near_roads_kept(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                        std::uint16_t flags, mdb_road_near *cand, std::uint16_t n);
// mdb_rgn_obj_read of a polyline by id (no extended record, outside an iterator), answered from
// the thread's kept polylines when it was read before with the same point cap.
int mdb_rte_obj_read(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, unsigned max);
// Lets go of the polylines the calling thread keeps: kept values outlive the image they were
// read from (a mount only stamps them stale), and their stores stay until a later read takes the
// same slot again.
void mdb_rte_near_release();
