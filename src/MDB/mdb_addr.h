// Name and address search: the address block of a road record.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"

#include <cstdint>

struct mdb_net_road_rec;

// A stream of an address block: its offset in NET and its length in bytes (0: none).
struct mdb_addr_strm {
    std::uint32_t ofs, len;
};

// A byte reader over one stream (16-byte buffer); reads past the stream fail with 1.
struct mdb_addr_rdr {
    mdb_sub_rdr rdr;
    std::uint32_t left;
    std::uint8_t buf[16];
};
int mdb_addr_rdr_open(mdb_map_ctx *ctx, mdb_addr_rdr *rdr, const mdb_addr_strm &strm);
int mdb_addr_rdr_byte(mdb_addr_rdr *rdr, std::uint8_t *out);

inline constexpr std::uint32_t MDB_ADDR_NONE = 0xFFFFFFFF;

// The run state of a reference stream (postal codes, cities, city blocks): the values of both
// sides on the current segment (MDB_ADDR_NONE none), the segments left of the run and the width
// of a value in bytes.
struct mdb_id_run {
    std::uint32_t v1, v0;
    std::uint16_t run;
    std::uint16_t width;
    mdb_addr_strm strm;
};

// The state of a house-number stream. Widths are width bytes: bits 0-5 the bit count, bit 6
// negate, bit 7 two's complement.
struct mdb_num_stream {
    std::int32_t cur[2];
    std::int32_t first[2], last[2];
    std::int32_t prev[2];
    std::uint8_t len_w, start_w; // the header's, copied for each decode
    std::uint8_t parity[2];      // 0 none, 1 even, 2 odd, 3 both
    std::uint32_t buf;
    std::uint8_t bits;  // bits left in buf
    std::uint16_t skip; // segments still to skip after this one
    std::uint8_t form[2];
    std::uint8_t ended; // the segment's records ended (extension form)
    std::uint8_t labels;
    std::uint8_t mask;
    std::uint8_t header; // the header was read
    std::uint8_t n;      // the map's house-number width
    mdb_addr_strm strm;
};

// The label-mask stream: the current value (successive masks packed), the segments left of its
// run.
struct mdb_mask_state {
    std::uint32_t value;
    std::uint16_t run;
    mdb_addr_strm strm;
};

// The decoded address block of a road (the link to a further road that carries more of the
// road's labels comes first: both halves 0xFFFF when there is none).
struct mdb_addr_info {
    std::uint16_t link_lo, link_hi;
    std::uint16_t nodes;  // address nodes; 0 when the road has no addresses
    std::uint8_t labels;  // the road's labels, at most 4
    std::uint8_t blocks;  // city blocks, 0-3
    std::uint16_t part_a; // bytes of the address part
    mdb_id_run zip, city;
    mdb_id_run blk[3];
    std::uint8_t blk_tag[3]; // 0xFF: no block
    std::uint8_t blk_tagged[3];
    mdb_num_stream main, ext; // ext.strm.len 0: no extension stream
    std::uint8_t has_ext;
    std::uint8_t has_mask; // a label-mask stream
    mdb_mask_state mask;
};

inline std::uint32_t mdb_addr_link(const mdb_addr_info &a) {
    return static_cast<std::uint32_t>(a.link_hi) << 16 | a.link_lo;
}

// Decodes the address block of a road read by mdb_net_road_read: 0, or 1 for a block that cannot
// be read or does not fit its road section (a width beyond 32 bits, a house-number width outside
// 4-32 with a long initial number, a stream past the section): one log line per map. A road
// without a block answers 0 with no nodes. Roads a test installed in the road readers answer
// their further road only, other roads of a map without a road section 1.
int mdb_net_addr_info(mdb_map_ctx *ctx, const mdb_net_road_rec *road, mdb_addr_info *out);

// Each decoder advances its stream by one segment; the caller opens the reader on the state's
// stream once and calls the decoder for every segment in order. 0, or 1 on a failed read.
int mdb_id_run_next(mdb_id_run *run, mdb_addr_rdr *rdr);
int mdb_mask_next(mdb_mask_state *mask, mdb_addr_rdr *rdr, unsigned labels);
// form 0: the main stream's next segment; 1: the extension stream's next record of the segment
// (ended is set by the record that ends the segment).
int mdb_num_next(mdb_num_stream *num, mdb_addr_rdr *rdr, unsigned form);
// The stored range of a side: last one past the range, then the parity (0 to 0 when none is left).
void mdb_num_range_fix(std::uint8_t parity, std::int32_t *first, std::int32_t *last);

// A house number as text in its number form (kind in bits 0-4, sub-code in bits 5-7): at most
// size - 1 characters, always terminated.
void mdb_addr_num_fmt(char *out, unsigned size, std::int32_t number, std::uint8_t form);

// ---------------------------------------------------------------------------------------------
// House-number search in one map

// One reading of a typed house number: its number form (kind bits 0-4, sub-code bits 5-7) and
// number.
struct mdb_addr_reading {
    std::uint16_t form;
    std::uint32_t number;
};
// Reads typed text into at most `size` readings and returns their number (at least 1 when size
// is not 0). Only digits, letters and "-" count; a-z read as A-Z; a reading whose number would
// exceed 2^31 - 1 is not made.
unsigned mdb_addr_num_parse(const char *text, mdb_addr_reading *readings, unsigned size);

inline constexpr std::uint32_t MDB_ADDR_NO_MATCH = 0x3FFFFFFF;
inline constexpr std::uint32_t MDB_ADDR_FORM_NEAR = 0x1000000, MDB_ADDR_OTHER_LABEL = 0x2000000,
                               MDB_ADDR_FORM_OTHER = 0x4000000, MDB_ADDR_INEXACT = 0x8000000,
                               MDB_ADDR_OTHER_PLACE = 0x10000000, MDB_ADDR_OTHER_ZIP = 0x20000000;

// The request of an address search.
struct mdb_addr_req {
    const char *text;
    std::uint32_t street;       // label reference; MDB_ADDR_NONE: the roads of `roads`
    std::uint32_t place;        // MDB_ADDR_NONE: none
    std::uint8_t place_kind;    // 1 city, 2 region, 3 country, 0 none
    std::uint32_t zip;          // MDB_ADDR_NONE: none
    const std::uint32_t *roads; // bits 0-23 road, bits 29-31 label index
    std::uint8_t road_count;
    std::uint8_t label_check;
};

// One result of an address search; number MDB_ADDR_NONE marks an empty slot and ends the list.
struct mdb_addr_match {
    std::int32_t number;
    std::uint32_t label;
    std::uint32_t city;
    std::uint16_t region, country;
    std::uint32_t extra_cities[3]; // bits 30-31 a tag, bits 0-29 the index
    std::uint32_t zip;
    std::int32_t lat, lon;
    std::int32_t first, last;
    std::uint32_t road;
    std::uint32_t along;
    std::uint16_t segment;
    std::uint8_t label_index;
    std::uint8_t sub_range;
    std::uint8_t side;
    std::uint8_t parity;
    std::uint8_t form;
    std::uint8_t
        invented; // the number lies strictly inside its side's range: no house stands for it
    std::uint32_t score;
};
void mdb_addr_match_clear(mdb_addr_match *m);
// Whether `a` is listed before `b`: exact numbers first, of them those at a range's end (a house
// of the map's own) before those made up between two; then by score.
bool mdb_addr_before(const mdb_addr_match &a, const mdb_addr_match &b);

// The request with its readings.
struct mdb_addr_parse {
    const mdb_addr_req *req;
    mdb_addr_reading readings[4];
    unsigned count;
};
// The score of a candidate side (lower is better, MDB_ADDR_NO_MATCH none); the best number of the
// winning reading goes into the candidate. Distances beyond 24 bits count as the largest.
std::uint32_t mdb_addr_score(const mdb_addr_parse *ps, mdb_addr_match *cand);
// Inserts a candidate of a segment in the order of mdb_addr_before (pass 0 keeps exact numbers
// only; pass 1 drops a candidate behind an exact result of the same label, city and postal code).
void mdb_addr_insert(mdb_addr_match *results, unsigned cap, const mdb_addr_match &cand,
                     std::uint16_t segment, unsigned pass);

// The number at `along` of a segment of `length` on a side numbered first to last.
std::int32_t mdb_addr_num_at(std::int32_t first, std::int32_t last, std::uint8_t parity,
                             std::uint32_t length, std::uint32_t along);

// ---------------------------------------------------------------------------------------------
// Reverse address

// The address at a place on a road; preset by mdb_addr_pos_clear.
struct mdb_addr_pos_side {
    std::uint32_t number; // 0: the side has no numbers
    std::uint32_t city, zip;
    std::uint8_t form;
};
struct mdb_addr_pos {
    std::uint32_t label; // MDB_ADDR_NONE none
    std::uint32_t along; // from the segment's first address node
    std::int32_t lat, lon;
    std::int32_t heading; // binary angle, 0 north, 0x40000000 east
    std::uint16_t segment;
    std::uint8_t label_index;
    mdb_addr_pos_side side[2];
};
void mdb_addr_pos_clear(mdb_addr_pos *out);
// The address key (type 1) of one side (0 left, 1 right of the road's direction) of an address
// found on a road of a map.
void mdb_addr_pos_key(mdb_map_key map, std::uint32_t road, const mdb_addr_pos &addr, unsigned side,
                      mdb_obj_key *out);

// The request of mdb_addr_at_pos_do: position mode gives the position on the step from point
// `point` to the next of line `line`; distance mode the distance along `segment`.
struct mdb_addr_pos_req {
    std::uint32_t road; // MDB_ADDR_NONE: status 3
    std::uint32_t along;
    utl_pos_sc pos;
    mdb_obj_id line;
    std::uint16_t point;
    std::uint16_t segment;
    std::uint8_t label_index;
    std::uint8_t city_block; // 0 the run cities, 1-3 that city block's
    std::uint8_t sub_range;  // 0: choose
};
// mode 1 position, 0 distance. obj is the caller's line work record (its points buffer holds
// cap points). 0, 3 for no road, or the failure of a reader.
int mdb_addr_at_pos_do(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap, unsigned mode,
                       mdb_addr_pos_req *req, mdb_addr_pos *out);
// The address at the nearest point of a road line to a position (obj names the line and its
// road): the walk to the point, then the worker in position mode.
int mdb_addr_at_pos(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                    const utl_pos_sc *pos, mdb_addr_pos *out);
// The nearest road to a position in the context's search rectangle (mdb_near_roads without
// filter), read into obj, and with out given the address at its nearest point: 0 when a road was
// found.
int mdb_near_road_addr(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                       std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                       mdb_addr_pos *out);

// The same among the roads the filter names (null: all), read in the extension stream's
// sub-range `sub_range` (0: chosen) where the road has one.
struct mdb_road_filter;
int mdb_near_road_addr_of(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                          std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                          const mdb_road_filter *filter, std::uint8_t sub_range, mdb_addr_pos *out);

// ---------------------------------------------------------------------------------------------
// Address search in one map

// The region and country of a city (1-based index of LBL section 4): 0, or 3 for an index outside
// the section (both 0 then).
int mdb_city_parents(mdb_map_ctx *ctx, std::uint32_t city, std::uint16_t *region,
                     std::uint16_t *country);
// Whether a city passes the place filter (kind 1 the city, 2 its region, 3 its country); a city
// or region outside its section never does.
bool mdb_place_test(mdb_map_ctx *ctx, std::uint32_t city, std::uint32_t place, std::uint8_t kind);

// Whether some segment of a road (read by mdb_net_road_read) can pass the request's place and
// postal-code filters (always without filters): 0 with *pass, or a decoder's failure.
int mdb_addr_road_filter(mdb_map_ctx *ctx, const mdb_net_road_rec *road, const mdb_addr_req *req,
                         bool *pass);

// The street's road set: the run of the sorted road list whose labels match the name of label
// `street` (mode 0 whole names, 1 in two steps): 0 with its first entry and count, or the failure
// of a reader (count 0). With norm the second step compares the full forms as mdb_name_norm
// leaves them, so that a shield-coded name matches by its letter.
int mdb_addr_road_set(mdb_map_ctx *ctx, std::uint32_t street, std::uint8_t mode,
                      std::int32_t *first, std::int32_t *count, bool norm = false);

// Entry i (0-based) of the sorted road list: its road and the index of the label it stands for;
// 1 outside the list or when it cannot be read.
int mdb_addr_road_entry(mdb_map_ctx *ctx, std::int32_t i, std::uint32_t *road, std::uint8_t *which);

// Finds the typed number on the request's street (or roads) in the open map: 0, 3 without a
// sorted road list, or the first failure of a reader. results[0..cap) are cleared first; on a
// failure the slots not yet positioned are emptied. mode 0 compares whole names, 1 in two steps.
int mdb_addr_find(mdb_map_ctx *ctx, const mdb_addr_req *req, mdb_rgn_ref_obj *obj,
                  std::uint16_t points, mdb_addr_match *results, std::uint16_t cap,
                  std::uint8_t mode);
