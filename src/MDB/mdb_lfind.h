// Name lists of one map: the sorted road list and the highway list of the label subfile browsed
// by name (each name once), the grouped exit-facility records, and the point objects nearest to a
// position under a filter.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"

#include <cstdint>

// The head of a one-map name window: the caller sets the text buffer (151 bytes), the compare
// length (collation characters of the typed text, + 1 when its end takes part) and the flags;
// the search fills the rest. pos is the current entry (from 0), total the list's length.
struct mdb_lfind_win {
    char *text;
    std::uint16_t len;
    std::uint32_t flags; // MDB_SRCH_* mode, land-on-last and wrap bits
    std::int32_t pos, total;
};

// The road-name window.
struct mdb_lfind_road_win {
    mdb_lfind_win head;
    std::uint32_t cursor; // current entry + 1; 0 before the first
    std::uint32_t label;  // the current entry's road label
};

// Places the window on the typed text: 0, 3 without a sorted road list or when nothing matches
// the narrowing prefix, or a reader's failure. The window's text then holds the current name.
int mdb_lfind_road_open(mdb_map_ctx *ctx, const char *typed, mdb_lfind_road_win *w);
// One name forward or back (a name of several roads counts once): 0, 3 at the list's end.
int mdb_lfind_road_next(mdb_map_ctx *ctx, mdb_lfind_road_win *w);
int mdb_lfind_road_prev(mdb_map_ctx *ctx, mdb_lfind_road_win *w);

// The highway-list window: each highway name with the run of its exits in the exit list.
struct mdb_lfind_city_win {
    mdb_lfind_win head;
    std::uint32_t cursor; // 1-based record
    std::uint32_t label;
    std::uint32_t first; // the run's first exit-list entry (1-based)
    std::uint16_t count; // the run's entries
    std::uint32_t same;  // consecutive records from the cursor on with this label
};
int mdb_lfind_city_first(mdb_map_ctx *ctx, const char *typed, mdb_lfind_city_win *w);
int mdb_lfind_city_next(mdb_map_ctx *ctx, mdb_lfind_city_win *w);
int mdb_lfind_city_prev(mdb_map_ctx *ctx, mdb_lfind_city_win *w);

// A record of the exit-facility section.
struct mdb_lbl_rec10 {
    std::uint32_t number; // 1-based, set by the caller
    std::uint32_t label;
    std::uint8_t v3, v5; // byte 3: bits 5-7 and bits 0-4
    std::uint16_t v8;    // byte 4 (0 for 4-byte records)
    std::uint8_t last;   // the record ends its group
};
// 0, 3 for a number of 0 or past the count, or a read failure.
int mdb_lbl_s10_read(mdb_map_ctx *ctx, mdb_lbl_rec10 *rec);
// The records from `number` up to and including the one that ends its group (a missing end
// mark counts to the section's end): 0, 3 for a number out of range.
int mdb_lbl_s10_group_len(mdb_map_ctx *ctx, std::uint32_t number, std::uint32_t *count);

// Nearest point objects.
struct mdb_exit_road;

struct mdb_near_res {
    mdb_obj_id id; // 0: an empty slot
    std::uint32_t dist;
    std::int32_t lat, lon;
};
// Filters of the nearest search, by kind.
struct mdb_near_route_pt {
    std::int32_t lat, lon;
    std::uint32_t along; // from the route's start
};
struct mdb_near_filter {
    std::uint8_t kind;               // 0 bearing, 1 properties, 2 name, 3 route; others: none
    std::int32_t bearing, tolerance; // kind 0: binary angles
    const char *place;   // kind 0: the highway the point's property record names, in search form
                         // and whole (null or empty: any)
    std::uint32_t props; // kind 1: the property-record fields wanted (bit i field i), any one
    const char *name;    // kinds 1, 2 and 3: the label must contain it (empty: any)
    const mdb_near_route_pt *route; // kind 3
    std::uint32_t route_count, corridor;
};
// The name of the highway an exit point's property record names, in search form: 0, 3 when it
// names none, or a reader's failure; road (when given) receives the highway's record.
int mdb_lfind_exit_highway(mdb_map_ctx *ctx, const mdb_rgn_obj *point, char *name, unsigned size,
                           mdb_exit_road *road);
// The point objects of the context's search rectangle nearest to the centre, in distance order
// (along the route for a route filter), at most cap: 0 with at least one, 3 for none or a centre
// outside the rectangle, or a reader's failure. obj is the iterator's work record. The points and
// subdivision records read stay with the calling thread for its later searches on the same map.
int mdb_lfind_nearest(mdb_map_ctx *ctx, const utl_pos_sc *centre, mdb_rgn_obj *obj,
                      mdb_near_res *results, std::uint16_t cap, const mdb_near_filter *filter);

// The postal-code window (search F): each record of the postal-code list, equal texts included.
struct mdb_lfind_f_win {
    mdb_lfind_win head;
    std::uint32_t cursor; // 1-based record
    std::uint32_t label;
};
int mdb_lfind_f_first(mdb_map_ctx *ctx, const char *typed, mdb_lfind_f_win *w);
int mdb_lfind_f_next(mdb_map_ctx *ctx, mdb_lfind_f_win *w);
int mdb_lfind_f_prev(mdb_map_ctx *ctx, mdb_lfind_f_win *w);

// The city window (search G), optionally held to a country or a region (0xFFFFFFFF none) and to
// cities named by a map point.
struct mdb_lfind_g_win {
    mdb_lfind_win head;
    std::uint8_t point_only;
    std::uint32_t country, region;
    std::uint32_t cursor; // 1-based city
    std::uint32_t label;
    mdb_obj_id obj; // the point that names the city, 0xFFFFFFFF none
};
int mdb_lfind_g_first(mdb_map_ctx *ctx, const char *typed, std::uint8_t point_only,
                      std::uint32_t country, std::uint32_t region, mdb_lfind_g_win *w);
int mdb_lfind_g_next(mdb_map_ctx *ctx, mdb_lfind_g_win *w);
int mdb_lfind_g_prev(mdb_map_ctx *ctx, mdb_lfind_g_win *w);
// Loads city k when it passes the window's filters: 0, else 3.
int mdb_lfind_g_item(mdb_map_ctx *ctx, mdb_lfind_g_win *w, std::uint32_t k);

// The points of one type by name (search E), with a subtype mask (bit s passes subtype s).
struct mdb_lfind_e_win {
    mdb_lfind_win head;
    std::uint16_t type;
    std::uint32_t mask;
    std::uint32_t first, count; // the type's run in the point list (first 1-based)
    std::uint32_t cursor;       // the current point list record (1-based)
    mdb_obj_id obj;
    std::uint32_t label;
    // With MDB_LFIND_GROUP in the flags: the run of records around the current one with its
    // name (first record, length) and how many of them pass the mask; the window stands on the
    // run's first passing record and steps run by run.
    std::uint32_t run_first, run_len, run_pass;
};
inline constexpr std::uint32_t MDB_LFIND_GROUP = 0x20000000;
int mdb_lfind_e_first(mdb_map_ctx *ctx, const char *typed, std::uint16_t type, std::uint32_t mask,
                      mdb_lfind_e_win *w);
int mdb_lfind_e_next(mdb_map_ctx *ctx, mdb_lfind_e_win *w);
int mdb_lfind_e_prev(mdb_map_ctx *ctx, mdb_lfind_e_win *w);

// The objects of one run of the exit list (a highway's exits), with the region and country of the
// marker before each (labels; 0xFFFFFFFF none). The caller sets first (1-based) and count.
struct mdb_lfind_run {
    std::uint32_t first;
    std::uint16_t count;
    std::uint32_t at; // the current entry (1-based)
    mdb_obj_id obj;
    std::uint32_t region, country;
};
// The first object of the run that is `id` (0xFFFFFFFF: any object the context's point filter
// passes), the next and the previous one: 0, 3 past the run's ends, or a reader's failure.
int mdb_lfind_pnt_first(mdb_map_ctx *ctx, mdb_obj_id id, mdb_lfind_run *run);
int mdb_lfind_pnt_next(mdb_map_ctx *ctx, mdb_lfind_run *run);
int mdb_lfind_pnt_prev(mdb_map_ctx *ctx, mdb_lfind_run *run);
