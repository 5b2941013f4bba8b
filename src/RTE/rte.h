// Route search engine: the helpers that the map decoders share with it, the records that cross its
// boundary and the placement of route ends on roads.
#pragma once

#include "MDB/mdb_rgn.h"
#include "RTE/rte_road.h"
#include "RTE/rte_srch.h"

#include <cstdint>

struct fil_sub_hdl;
struct mdb_sub_rdr;

// The length (1 to 4) of a length-coded unsigned integer from its first byte, and the value of
// its n bytes at b.
unsigned mdb_varint_len(std::uint8_t first);
std::uint32_t mdb_varint_value(const std::uint8_t *b, unsigned n);
// A length-coded unsigned integer at *pos (1 to 4 bytes, the low bits of the first byte say how
// many); the position is advanced past it. The subfile read status, 0 ok.
int mdb_varint_read(fil_sub_hdl *hdl, std::uint32_t *pos, std::uint32_t *value);
int mdb_varint_read_buf(mdb_sub_rdr *rdr, std::uint32_t *value);

// ---------------------------------------------------------------------------------------------
// Bearings along a road between route points

struct udb_rte_rec;
struct mdb_map_ctx;
// A request for the leg that ends at route point `index` (1 to count - 1): the look-ahead
// distance in semicircles (halved where the road piece is shorter than twice it), the route, and
// a work buffer (the operation keeps its points in a buffer of its own).
struct mdb_rte_bear_req {
    std::uint16_t index;
    std::uint32_t look;
    const udb_rte_rec *route;
    void *obj;
};
// The course at which the road leaves point index - 1 and arrives at point index, each measured
// over the look-ahead distance, and the leg's length in semicircles; off the roads (or with no
// context) the straight line between the points. 0, or 1 when the request cannot be served: fewer
// than two points, an index out of range, no course asked for, a point without a position.
int mdb_rte_pt_ahead(mdb_map_ctx *ctx, mdb_rte_bear_req *req, std::uint32_t *depart,
                     std::uint32_t *arrive, std::uint32_t *len);

// ---------------------------------------------------------------------------------------------
// Route calculation records and route ends

struct mdb_rte_res;

// One routable map as the next-map callback reports it.
struct mdb_rte_map_cand {
    std::uint8_t base; // 1: the map lies in the base-map image
    mdb_map_id id;     // MDB_NO_MAP: none
    char text[12];     // "0:????????" with the location digit
    mdb_map_info info;
    const utl_pos_sc *end_pos;         // set while the end placement sorts the list
    const std::uint16_t *pref_product; // the same
};

// The next routable map: 0 with one written to out, non-zero at the end; first = 1 starts again.
using mdb_rte_cb_maps = int (*)(std::uint8_t first, mdb_rte_map_cand *out,
                                const mdb_rect *start_box, const mdb_rect *dest_box,
                                mdb_rte_prm *prm, void *arg);
// The routing map entries of maps whose area holds the point and that no known entry names,
// opened into out (at most room): their number.
using mdb_rte_cb_at_pt = std::uint16_t (*)(const utl_pos_sc *pt, mdb_rte_map_ent **known,
                                           std::uint16_t known_count, mdb_rte_map_ent *out,
                                           std::uint8_t room, void *arg);

// A route calculation context: filled by the caller, the fields from start_map on by the driver.
struct mdb_rte_ctx {
    utl_pos_sc start_pos;
    std::uint32_t radius;      // metres, both ends; 0 is an error
    const mdb_road_near *hint; // the road the start lies on, or null
    std::uint32_t start_label; // a road label to prefer; 0 or 0xFFFFFFFF none
    std::uint8_t start_marker;
    std::uint8_t start_heading, start_heading_ok; // 256 per circle
    std::uint8_t dest_heading, dest_heading_ok;
    std::uint32_t wrong_pen; // seconds; 0xFFFFFFFF: no travel against a one-way at the ends
    mdb_map_key hint_key;    // the map of the road hint
    utl_pos_sc dest_pos;
    std::uint32_t dest_label;
    void *area;
    std::uint32_t area_size;
    mdb_rte_prm *prm;
    mdb_rte_cb_maps maps_next;
    void *maps_next_arg;
    mdb_rte_cb_at_pt maps_at;
    void *maps_at_arg;
    mdb_rte_cb_prog progress;
    void *progress_arg;
    std::uint8_t lower_heur;
    // Out.
    mdb_rte_map_ent start_map, dest_map;
    mdb_rte_cand start_cand, dest_cand;
    mdb_rte_stats stats;
    mdb_rte_res *result;
    std::uint32_t result_size;
    std::uint32_t start_dist, dest_dist; // semicircles to the accepted roads
    std::uint8_t runs;
};

// Bytes of the road-search buffer that end placement reads polylines into, and the reader flags
// it is used with (at most 257 points).
inline constexpr std::uint32_t MDB_RTE_ROAD_BUF = 2096;
inline constexpr std::uint16_t MDB_RTE_RD_FLAGS = 0x101;

// What one end asks of the placement.
struct mdb_rte_place_req {
    utl_pos_sc pos;
    std::uint32_t radius;      // metres
    const mdb_road_near *hint; // the only road to try, or null
    std::uint32_t label;       // 0 or 0xFFFFFFFF: none
    std::uint8_t start;        // 1 start side, 0 destination side
    std::uint8_t heading, heading_ok;
    std::uint8_t one_way; // one-way roads are respected
    std::uint32_t wrong_pen;
    // With `open_first` a road whose access bars the travel (by the travel mode and whether bars
    // hold without the carpool bit) takes the end only when no other lies within the radius.
    std::uint8_t open_first, travel_mode, avoid_carpool;
};

// The placement block of a calculation: carved by the driver with its road-search buffer.
struct mdb_rte_place {
    mdb_rect dest_box, start_box;
    utl_pos_sc *buf; // MDB_RTE_ROAD_BUF bytes
    mdb_road_near best;
    mdb_road_near cur;
    mdb_rte_cand cand;
    mdb_rte_place_req req;
    mdb_rte_map_ent entry; // the retry form's map entry
    mdb_rte_cand saved;
    std::uint32_t saved_dist;
};

// Places one end over the candidate maps (sorted here) opened in turn into `map`: true when a road
// was found. The normal form fills the context's map entry and candidate of the end; the retry
// form (base map alone) fills the block's own and leaves the context as it is; the block's entry
// is filled anew, so a caller that keeps an earlier one (with its open subfile) copies it out
// first. The end's box in the block must be set; it shrinks to the accepted road's distance.
bool mdb_rte_end_place(mdb_rte_ctx *ctx, mdb_rte_place *block, mdb_rte_map_cand *maps,
                       std::uint16_t count, mdb_map_ctx *map, bool start, bool retry);
// Places the end on a road of one open map: 0 placed, 3 no usable road, or a reader's status.
int mdb_rte_end_in_map(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf,
                       std::uint16_t flags, mdb_road_near *road, mdb_rte_cand *cand);
// Up to `room` nearest roads around the request's position in growing rings: 0, 3 none for sure
// within the radius, or a reader's status.
int mdb_rte_near_roads(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf,
                       std::uint16_t flags, mdb_road_near *list, std::uint16_t room);
// The end on one road: 0; 1 the point is not on the road's polylines; 3 no direction left; or a
// reader's status.
int mdb_rte_end_on_road(mdb_map_ctx *map, const mdb_rte_place_req *req, utl_pos_sc *buf,
                        std::uint16_t flags, const mdb_road_near *road, mdb_rte_cand *cand);
// Nodes A and B around the point, which follows `points` node points of the road.
int mdb_rte_end_nodes(mdb_map_ctx *map, const mdb_net_road_rec *road, std::uint16_t points,
                      mdb_rte_cand *cand);
// A node of the end's road: the bearing of arriving there from the end (left alone when the node
// lies at the end's point) and its place along the road.
int mdb_rte_end_node_dir(mdb_map_ctx *map, std::uint32_t node, const mdb_net_road_rec *road,
                         const mdb_rte_cand *cand, utl_pos_sc *buf, std::uint16_t flags,
                         std::uint8_t *bearing, mdb_nod_node_pos *pos);
// The rectangle of `radius` semicircles around the point, east-west widened for its latitude.
void mdb_rte_box(const utl_pos_sc *pt, std::uint32_t radius, mdb_rect *out);
// Bearing from one point to another, 256 per circle, 0 north, 64 east; 0 for the same point.
std::uint8_t mdb_rte_bearing(const utl_pos_sc *from, const utl_pos_sc *to);
// Orders for qsort: map candidates as the placement tries them; road candidates by distance.
int mdb_rte_map_cand_cmp(const void *a, const void *b);
int mdb_rte_road_cand_cmp(const void *a, const void *b);
