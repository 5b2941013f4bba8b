// Map objects of the region subfile: coordinate streams of polylines and polygons, and the
// rectangle, point and search helpers that every map search shares.
#pragma once

#include "MDB/mdb.h"
#include "UTL/utl.h"

#include <cstdint>
#include <vector>

struct fil_sub_hdl;

// ---------------------------------------------------------------------------------------------
// Coordinate streams

// Where a stream's bytes come from: each call gives the next run of contiguous bytes (its length,
// and in *ptr where it lies), 0 at the end or when the bytes cannot be read.
struct mdb_strm_src {
    std::uint32_t (*next)(void *arg, const std::uint8_t **ptr);
    void *arg;
};

// Decoder modes.
inline constexpr std::uint8_t MDB_STRM_EXTRA1 = 1; // one extra bit per point (plain polylines)
inline constexpr std::uint8_t MDB_STRM_KEEP = 2;   // keep the extra values in the latitudes
inline constexpr std::uint8_t MDB_STRM_EXT = 4;    // a stream of an extended object

// One decode. The caller sets the fields up to src; the decoder fills bounds and uses the rest.
struct mdb_strm_state {
    std::uint8_t level_bits; // of the object's subdivision
    std::uint8_t mode;
    std::uint32_t length; // bytes of the stream, the width byte included
    utl_pos_sc first;     // the object's first point
    mdb_strm_src src;
    // Out: the rectangle of every decoded point (set when the result is not 0).
    mdb_rect bounds;
    // Bit reader.
    const std::uint8_t *run;
    std::uint32_t run_left;
    std::uint32_t bytes_left; // of the stream, not yet taken into the accumulator
    std::uint64_t acc;
    std::uint8_t acc_bits;
};

// Decodes the points of a stream into out (null: only measure) and returns their count; 0 when the
// stream holds more than max points or no byte of it could be read.
unsigned mdb_rgn_stream_dcd(mdb_strm_state *st, utl_pos_sc *out, unsigned max);

// The bytes that can be read contiguously at the subfile handle's position without copying, and
// where they lie; 0 and a null pointer at the end of the subfile or when the sector cannot be
// loaded. The position is not advanced.
std::uint32_t mdb_sctr_ptr(fil_sub_hdl *hdl, const std::uint8_t **ptr);

// A stream source over an open subfile from its current position.
struct mdb_sub_src {
    fil_sub_hdl *hdl;
    std::uint32_t next_ofs; // where the next run starts
    bool started;
};
mdb_strm_src mdb_sub_src_make(mdb_sub_src *src, fil_sub_hdl *hdl);

// ---------------------------------------------------------------------------------------------
// Geometry and search helpers

// 1 in *out when the point lies in the rectangle (longitudes taken eastward from west).
void mdb_rect_has_pt(const mdb_rect *rect, const utl_pos_sc *pt, std::uint8_t *out);
// True when r lies wholly inside outer.
bool mdb_rect_inside(const mdb_rect *outer, const mdb_rect *r);

// Equal-range search over the indexes lo..hi. cmp(arg, i) answers 0 when entry i matches, 1 when
// the key lies below it, 2 above it, anything else to give up. Returns the number of matching
// entries and the first of them in *first; without a match 0 and the insertion point.
using mdb_bsearch_cmp = int (*)(void *arg, std::int32_t index);
std::int32_t mdb_bsearch_range(mdb_bsearch_cmp cmp, void *arg, std::int32_t lo, std::int32_t hi,
                               std::int32_t *first);

// a x b / c rounded half up (for positive results), in 64 bits.
std::int32_t mdb_muldiv_round(std::int32_t a, std::int32_t b, std::int32_t c);

// Crossing-number test of a closed polygon (count points) with its bounds.
bool mdb_poly_has_pt(const utl_pos_sc *points, unsigned count, std::int32_t north,
                     std::int32_t east, std::int32_t south, std::int32_t west,
                     const utl_pos_sc *pt);

// Flat-earth distance in semicircles, longitudes scaled by the cosine of the mean latitude.
std::uint32_t mdb_dist_pts(const utl_pos_sc *p, const utl_pos_sc *q);
// Integer square root of a^2 - b^2 (0 when that is not positive).
std::uint32_t mdb_isqrt_diff(std::int32_t a, std::int32_t b);

// Map-record accessors: a field of the flags word; the 44-byte summary (0, or 1 for an invalid
// id); the resolutions of the least and the most detailed usable level (either may be null).
std::uint32_t mdb_prod_fld_get(mdb_map_id id, unsigned shift, unsigned width);
int mdb_prod_info_get(mdb_map_id id, std::uint8_t out[MDB_INFO_SIZE]);
int mdb_prod_lvl_get(mdb_map_id id, std::uint8_t *coarse_out, std::uint8_t *fine_out);

// The 45-degree sector of the vector (north a, east b) as a binary angle (sector << 29).
std::int32_t mdb_vec_octant(std::int32_t a, std::int32_t b);

// ---------------------------------------------------------------------------------------------
// Object ids and type filters

// Bits 16-31 subdivision number (1-based), bit 15 set for an object of an extended section, bits
// 0-11 the 1-based index within its section of that subdivision.
using mdb_obj_id = std::uint32_t;
inline constexpr mdb_obj_id MDB_OBJ_EXT = 0x8000;
inline constexpr std::uint16_t mdb_obj_subdiv(mdb_obj_id id) {
    return static_cast<std::uint16_t>(id >> 16);
}
inline constexpr unsigned mdb_obj_index(mdb_obj_id id) {
    return id & 0x0FFF;
}

// A 3-byte reference as other subfiles store it (byte 0 the index, bytes 1-2 the subdivision),
// given as its little-endian 24-bit value; it names plain objects only.
mdb_obj_id mdb_obj_ref_to_id(std::uint32_t ref);

// The find category of a point type (kind 2); 0 for types without one.
std::uint8_t mdb_obj_type_cat(std::uint16_t type, unsigned kind);

// A caller-owned type filter of one object kind.
struct mdb_type_filt {
    const std::uint16_t *types;
    std::uint16_t count;
    std::uint8_t mode;          // 0 exclude the listed types, else include only them
    const std::uint32_t *masks; // subtypes 0-31 per type, or null
};
// 1 when an object of the type and subtype passes (a null or empty filter passes everything).
int mdb_type_filt_test(const mdb_type_filt *filter, std::uint16_t type, std::uint8_t subtype);
// Whether an overview's types (each with its subtype mask) hold one that the filter lets pass:
// types below `plain_limit` (64 for lines, 128 for points and areas), and every type when the
// filter has no masks, are tested with subtype 0.
bool mdb_ovw_admits(const mdb_type_filt *filter, const std::uint16_t *types,
                    const std::uint32_t *masks, unsigned count, unsigned plain_limit);

// ---------------------------------------------------------------------------------------------
// Objects read by id

// A decoded object (caller-owned). The caller sets id before a read by id, and points to room for
// the most points it asks for.
struct mdb_rgn_obj {
    std::uint16_t type; // extended types follow the plain ones: +64 lines, +128 areas, +256 points
    std::uint8_t subtype;
    mdb_obj_id id;
    std::uint32_t label;   // 22-bit label reference; 0xFFFFFFFF when the field holds something else
    std::int32_t lat, lon; // points: the position; lines and areas: the first point
    std::uint32_t prop;    // points: property-record reference, 0xFFFFFFFF for none
    mdb_rect bounds;       // lines and areas, when points were decoded
    std::uint16_t count;
    utl_pos_sc *points;
};

// A polyline with its direction flag and road reference.
struct mdb_rgn_ref_obj {
    std::uint8_t dir;
    std::uint32_t net_ref; // 22 bits; 0xFFFFFFFF for none
    mdb_rgn_obj obj;
};

// The extended-attribute record beside an object; every read clears it.
inline constexpr unsigned MDB_EXT_ATTR_SIZE = 52;

// max: low 15 bits the most points wanted (0 header only, 1 the first point); bit 15 (plain
// polylines) keeps each point's extra bits in the low 8 bits of its latitude.
inline constexpr unsigned MDB_MAX_KEEP_EXTRA = 0x8000;

// 0 done; 1 read error or damaged data; 2 more points than max (count 0); 3 no such object (or a
// filter refused it).
int mdb_rgn_obj_by_id(mdb_map_ctx *ctx, mdb_rgn_obj *obj, std::uint8_t *ext);
int mdb_rgn_obj_read(mdb_map_ctx *ctx, mdb_rgn_ref_obj *ref, unsigned max, std::uint8_t *ext);
int mdb_rgn_obj_filt(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext);
// For the polyline iterator: 1 when line id, read with max points into a buffer (points: one was
// given), is known to lie outside the search rectangle and to fit; the subdivision is then current
// and its section stands after the line as a read would leave it. 0: the line must be read.
int mdb_rgn_line_pass(mdb_map_ctx *ctx, mdb_obj_id id, unsigned max, bool points);

// Makes subdivision n current (with its parts of the extended sections when asked).
int mdb_rgn_sub_load(mdb_map_ctx *ctx, std::uint16_t n, bool with_ext);
int mdb_rgn_ext_load(mdb_map_ctx *ctx, std::uint16_t n);

// ---------------------------------------------------------------------------------------------
// Iterators over the objects of the context's level inside its search rectangle (and outside its
// inner rectangle, for points), through the kind's type filter (ctx->iter[kind].type_filter, an
// mdb_type_filt). 0 with the next object, 3 at the end, or another status of the reads by id.
// One iteration runs per context at a time: a first call restarts the walk.
int mdb_rgn_pnt_first(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext);
int mdb_rgn_pnt_next(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext);
int mdb_rgn_line_first(mdb_map_ctx *ctx, mdb_rgn_ref_obj *ref, unsigned max, std::uint8_t *ext);
int mdb_rgn_line_next(mdb_map_ctx *ctx, mdb_rgn_ref_obj *ref, unsigned max, std::uint8_t *ext);
int mdb_rgn_first(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext);
int mdb_rgn_next(mdb_map_ctx *ctx, mdb_rgn_obj *obj, unsigned max, std::uint8_t *ext);

// For searches that choose their own order of subdivisions: the subdivisions of the context's
// level that the point iterator's walk would visit, nearest to a centre first. A subdivision's
// children are read only when its turn comes and it still meets the search rectangle as it stands
// then (a search that shrinks its rectangle never reads the far ones). path orders equal gaps as
// the walk would: the subdivision numbers from the top level down.
struct mdb_near_sub {
    // The least squared distance a point of the rectangle can have from the centre, as
    // mth_q31_hypot_sq measures it with the cosine of the centre's and the point's mean latitude.
    std::uint64_t gap_sq;
    std::uint16_t path[MDB_LEVELS];
    mdb_subdiv sub;
};
struct mdb_near_walk {
    utl_pos_sc centre;
    std::vector<mdb_near_sub> heap;
    unsigned level; // the walk level (MDB_LEVELS: none)
    bool started;
    // A subdivision whose gap_sq exceeds this is not visited, nor any after it: the search lowers
    // it as its answer fills; the start sets none.
    std::uint64_t beyond_sq;
    // Subdivision records of the map kept from earlier walks, by number (a record whose number is
    // 0 is not kept yet), or null: the walk takes the records it finds there and keeps there the
    // ones it loads. The caller keeps them for one map only.
    std::vector<mdb_subdiv> *kept;
};
// The least cosine (Q31) of the mean latitude of `lat` and a latitude from south to north, less a
// margin for the rounding of the cosine's series, so that no latitude of the span gives a smaller
// one; 0 in place of a negative one.
std::uint32_t mdb_near_cos_least(std::int32_t lat, std::int32_t south, std::int32_t north);
// Starts the walk (the iterators' walk restarts): 0.
int mdb_rgn_near_first(mdb_map_ctx *ctx, const utl_pos_sc *centre, mdb_near_walk *w);
// The next subdivision of the walk level: 0 with it in *out, 3 at the end, or a read status.
int mdb_rgn_near_next(mdb_map_ctx *ctx, mdb_near_walk *w, mdb_near_sub *out);
// The points of one of them in the plain or the extended phase as the iterator gives them (with
// the search rectangle as it stands at each call).
int mdb_rgn_sub_pnt_first(mdb_map_ctx *ctx, const mdb_subdiv *sub, bool ext, mdb_rgn_obj *obj);
int mdb_rgn_sub_pnt_next(mdb_map_ctx *ctx, mdb_rgn_obj *obj);
// Every point of one of them in a phase, in the iterator's order, whatever the search rectangles
// and the type filter say (points the filter would refuse included, with their type): 0, or the
// status that ended the iterator early (the points read until then are not all of them).
int mdb_rgn_sub_pnt_all(mdb_map_ctx *ctx, const mdb_subdiv *sub, bool ext,
                        std::vector<mdb_rgn_obj> *out);

// The rectangle of subdivision n.
int mdb_rgn_sub_bounds(mdb_map_ctx *ctx, mdb_rect *out, std::uint16_t n);

// Frees the overview caches (closing a map).
void mdb_rgn_close(mdb_map_ctx *ctx);

// ---------------------------------------------------------------------------------------------
// Areas at a point and the best map at a position

// The polygons of the context's level that contain pt, read into obj (max points): their ids
// into ids_out (the rest 0xFFFFFFFF) and extended records (52 bytes each; byte 0 of the rest
// 0xFF), at most count. 0 when at least one was found, else 3.
int mdb_area_at_pt(mdb_map_ctx *ctx, const utl_pos_sc *pt, mdb_rgn_obj *obj, unsigned max,
                   std::uint32_t *ids_out, std::uint8_t *ext_out, unsigned count);
int mdb_area_at_pt1(mdb_map_ctx *ctx, const utl_pos_sc *pt, mdb_rgn_obj *obj, unsigned max,
                    std::uint32_t *id_out, std::uint8_t *ext_out);

// Mode 0: maps with a routing network (shown or not); 1: shown maps with road data; other: all
// shown maps. obj and max serve the coverage-area test.
struct mdb_pos_req {
    int mode;
    mdb_rgn_obj *obj;
    unsigned max;
};
// The map that should answer at the position for resolution r, or 0xFFFF; finest (when given)
// receives the finest resolution of the maps compared. The context keeps the last map opened.
mdb_map_id mdb_find_at_pos(mdb_map_ctx *ctx, const utl_pos_sc *pos, const mdb_pos_req *req,
                           std::uint8_t r, std::uint8_t *finest);

// ---------------------------------------------------------------------------------------------
// Nearest segments of roads

// Grows rect to hold the box of radius (semicircles) around pt, longitudes widened by the Q31
// cosine; unchanged when the radius reaches a pole's worth.
void mdb_rect_grow(mdb_rect *rect, const utl_pos_sc *pt, std::int32_t cos_lat, std::int32_t radius);

// The nearest segment of a polyline to a position (caller-owned).
struct mdb_road_near {
    mdb_obj_id id;
    std::uint32_t net_ref, label;
    utl_pos_sc start, end; // of the nearest segment
    std::uint16_t seg;     // 0: between points 0 and 1
    std::uint16_t type;
    std::uint8_t subtype;
    std::uint8_t side;     // 1 right of the segment's direction or on its line
    std::uint8_t dir;      // 10 two-way; one-way: compass sector 2-9 (by rectangle), 1 (by heading)
    std::uint8_t end_flag; // 0 the first point, 2 the last point, else 1
    std::uint32_t dist;    // 0xFFFFFFFF when nothing was found
    utl_pos_sc nearest;
};

// Considering only segments whose bounds overlap rect (all when null); true when one was found.
bool mdb_road_near_rect(const utl_pos_sc *pt, std::int32_t cos_lat, const mdb_rect *rect,
                        const mdb_rgn_ref_obj *line, mdb_road_near *out);

// The roads meeting nearest to a position: the meeting point, its distance in map units and per
// line met there its label, line type, direction code (for a one-way line the compass code of its
// way into the point, or out of it at its first point; 10 for a two-way line), line and road. The
// first entry is the reference line: the road line nearest to the position.
struct mdb_isect_road {
    std::uint32_t label;
    std::uint16_t type;
    std::uint8_t dir;
    mdb_obj_id line;
    std::uint32_t road; // 0xFFFFFFFF none
};
struct mdb_isect_node {
    utl_pos_sc pos;
    std::uint32_t ref;
    std::uint32_t dist;
    std::uint16_t count;
    mdb_isect_road roads[8];
};
// Mode 2 looks for the meeting in the context's search rectangle; other modes in the reference
// line's bounds. Mode bit 2 also counts lines that cross between their points; mode 1 reads no
// labels (0xFFFFFFFF). count: the entries wanted (at most 8). 0 when a meeting with another road
// was found, 3 for none (or a count below 2), or a reader's failure. The context's search
// rectangle is left as it was.
int mdb_isect_find(mdb_map_ctx *ctx, const utl_pos_sc *pt, std::uint32_t flags, mdb_isect_node *out,
                   unsigned count, unsigned mode);

// Within max_dist of pt, preferring for a one-way line the nearest segment whose direction lies
// within 135 degrees of the heading (a binary angle); true when one was found.
bool mdb_road_near_dir(const utl_pos_sc *pt, std::int32_t heading, std::int32_t cos_lat,
                       std::uint32_t max_dist, mdb_road_near *out, const mdb_rgn_ref_obj *line);

// The context's search rectangle: the box of radius around the centre; the inner rectangle (already
// searched) the box of inner_radius, or none when that is not positive.
void mdb_srch_rect_set(mdb_map_ctx *ctx, const utl_pos_sc *centre, std::int32_t radius,
                       std::int32_t inner_radius);
