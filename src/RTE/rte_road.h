// Route search engine: a road's class, speed class and routing data (its road-data record in the
// routing subfile), the walk over its routing nodes, and the road-data extension.
#pragma once

#include "RTE/rte_net.h"
#include "RTE/rte_state.h"

#include <cstdint>

// Road class 0-4, speed class 0-7, road kind (0 none, 2 roundabout, 3 ramp, 4 ferry) and whether
// both ends are routing nodes; each output may be null. A road without routing data takes its
// class and speed from its line type.
int mdb_road_class(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint8_t *cls,
                   std::uint8_t *spd, std::uint8_t *kind, std::uint8_t *ends);
// File offset of the road's road-data record and the routing byte of its NET record.
int mdb_nod_road_ptr(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint32_t *pos,
                     std::uint8_t *rbyte);
// Line type of the road's first polyline at the level the record was read at.
int mdb_road_line_type(mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint16_t *type);

// A walk over the node points of one road.
struct mdb_nod_walk {
    const mdb_net_road_rec *rec;
    mdb_rte_map_ent entry;
    std::uint32_t first; // 0xFFFFFFFF before the start
    std::uint32_t cur;   // 0xFFFFFFFF while no routing node was met
    std::uint16_t next, count;
    std::uint8_t bits;
    std::uint32_t pos; // file offset of the next byte of node bits
    std::uint32_t end; // the road-data section's end
};
// The first node point (walk->rec set by the caller) and the following ones: *node the routing
// node at the point or 0xFFFFFFFF; 3 after the last.
int mdb_nod_node_read(mdb_map_ctx *ctx, mdb_nod_walk *walk, std::uint32_t *node);
int mdb_nod_arc_read(mdb_map_ctx *ctx, mdb_nod_walk *walk, std::uint32_t *node);
// Node-point index of routing node `node` along the road and the routing nodes met on the way.
int mdb_nod_road_ref(mdb_map_ctx *ctx, std::uint32_t node, const mdb_net_road_rec *rec,
                     std::uint16_t *index, std::uint16_t *nodes);
// Lets go of the node points, road bytes and road records the calling thread keeps of the roads
// it looked up (as mdb_rte_near_release for polylines).
void mdb_nod_road_release();

struct mdb_nod_node_pos {
    std::uint32_t road; // in
    std::uint32_t node; // in
    std::uint32_t obj_id;
    std::uint16_t poly;
    utl_pos_sc pos;
    std::uint16_t pt;
    std::uint16_t index;
    std::uint16_t nodes;
    std::uint8_t speed;
    std::uint32_t along; // semicircles from the road's first point
};
int mdb_nod_road_data(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t max_points,
                      mdb_nod_node_pos *req);

// ---- Road-data extension ----

int mdb_nod_road_ext(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t *pos, std::uint8_t *ext);
int mdb_nod_road_next(mdb_map_ctx *ctx, const mdb_net_road_rec *rec, std::uint32_t *pos,
                      std::uint8_t *kind, std::uint8_t *has_info);
int mdb_nod_tbl_read(mdb_map_ctx *ctx, std::uint32_t pos, std::uint8_t kind, std::uint16_t key,
                     std::uint8_t *flags);

// Road information records of a range of node points [first, end).
struct mdb_nod_info_req {
    std::uint16_t first, end; // in; swapped when given in the wrong order
    std::uint32_t road;       // in
    std::uint16_t count, next;
    std::uint8_t size, w1, w2, w3;
    std::uint32_t at; // file offset of the first record
    std::uint32_t cur_road;
    std::uint32_t label;
    std::uint16_t field1, field2;
    std::uint16_t kind;
};
int mdb_net_rd_road(mdb_map_ctx *ctx, mdb_nod_info_req *req);
int mdb_net_rd_segs(mdb_map_ctx *ctx, mdb_nod_info_req *req);

struct mdb_nod_lbl_req {
    std::uint32_t unused0;
    std::uint32_t road;
    std::uint16_t unused1;
    std::uint16_t key;
    std::uint16_t item;
};
// The label words of one item of the label block, each a 22-bit label reference with its tag in
// bits 23-25; *count the number stored (at most max).
int mdb_net_rd_info(mdb_map_ctx *ctx, const mdb_nod_lbl_req *req, std::uint32_t *out,
                    std::uint8_t max, std::uint8_t *count);
// The text of a tagged label word (tag 0: the value in hexadecimal); 2 when the buffer is full.
int mdb_net_lbl_text(mdb_map_ctx *ctx, std::uint32_t tagged, char *buf, std::uint16_t len);
