// Route search engine: the road records of a map's NET subfile, as the route search, the label
// choice and the map searches read them. Status 0, 3 for no road or one past its section, 1 for a
// failed read or a record whose bytes leave the section.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"

#include <cstdint>

// One label of a road: its label reference (22 bits, 0xFFFFFFFF none) and the index word stored
// with it (0xFFFFFFFF none).
struct mdb_net_lbl {
    std::uint32_t lbl;
    std::uint32_t idx_ref;
};

// A decoded road record (caller-owned); the caller sets `road` before a read.
struct mdb_net_road_rec {
    std::uint32_t road;
    mdb_net_lbl labels[4];
    std::uint32_t length; // semicircles
    std::uint8_t xflag_b1, one_way, flag_b3, has_addr, flag_b5, has_route;
    std::uint8_t top_level;
    std::uint8_t lbl_use; // low nibble: the road's class in the label choice; 0xF0 when absent
    std::uint8_t reverse;
    std::uint16_t level_count;
    std::int16_t cursor;
    std::uint32_t level_refs, addr_offset;
    mdb_rect bounds;
    std::uint8_t lbl_dir[4];  // direction code per label: 1-8, 0 none
    std::uint8_t lbl_lang[4]; // language code per label
};

// 0, 3 for a reference outside the road section, or 1 when the record cannot be read.
int mdb_net_road_read(mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint8_t reverse,
                      mdb_rgn_ref_obj *obj, std::uint16_t max_points);
// Lets go of the road records the calling thread keeps (as mdb_nod_road_release).
void mdb_net_road_release();
// Labels of a road: with idx_ref 0xFFFFFFFF and which 0-3 that label into out[0]; with which 4 or
// more all four into out[0..3] (missing ones 0xFFFFFFFF); with another idx_ref the label whose
// index word equals it. use_word (may be null) receives the label-use byte and, in its high byte,
// the extra-flags byte. Not found: 3 and out[0] 0xFFFFFFFF.
int mdb_net_road_lbls(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t idx_ref,
                      std::uint8_t which, std::uint32_t *out, std::uint16_t *use_word);
// The index words of a road's labels: with lbl given that of the entry with this label, with
// which 4 or more all four, else that of entry `which`.
int mdb_net_road_lbl_idx(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t lbl,
                         std::uint8_t which, std::uint32_t *out);
// The object id of the road's first polyline; 0xFFFFFFFF on failure.
int mdb_net_road_poly(mdb_map_ctx *ctx, std::uint32_t road, mdb_obj_id *out_id);
// The next `count` polyline ids of the record's current level from its cursor, in the record's
// direction; 3 when the run does not lie within the level's references (the cursor stays).
int mdb_net_refs_read(mdb_map_ctx *ctx, mdb_net_road_rec *rec, mdb_obj_id *out_ids,
                      std::uint16_t count);

// Roads that a test installs in place of stored road records (null or count 0 removes them); the
// readers answer for them before they read the NET subfile. The address block of such a road names
// the further road that carries more of its labels.
struct mdb_net_test_road {
    std::uint32_t road;
    mdb_net_lbl labels[4];
    std::uint8_t lbl_lang[4], lbl_dir[4];
    std::uint8_t lbl_use;
    std::uint8_t xflags;   // the extra-flags byte (bits 2-3: language codes are stored)
    std::uint32_t further; // 0xFFFFFFFF: none
    mdb_obj_id first_poly;
};
void mdb_net_test_roads(const mdb_net_test_road *roads, unsigned count);
const mdb_net_test_road *mdb_net_test_road_find(std::uint32_t road);
