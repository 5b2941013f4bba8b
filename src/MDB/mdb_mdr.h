// The search index of a map product (MDR subfile): the open-index context with its header's
// section descriptors, and the readers of its records.
#pragma once

#include "MDB/mdb.h"

#include <cstddef>
#include <cstdint>

struct mdb_lbl_find;

inline constexpr unsigned MDB_MDR_SECTS = 29;

// A section of the index: offset in the subfile, size, record size, flags and record count (size /
// record size; 0 without a record size). An absent section reads as all zero.
struct mdb_mdr_sect {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint16_t rec_size;
    std::uint32_t flags;
    std::uint32_t count;
};

struct mdb_mdr_ctx {
    char name[11];        // "N:NAME" without extension
    char srt_name[11];    // empty: the product has no sort table
    mdb_map_id id;        // the product index's id (location 8)
    std::uint32_t serial; // which opening of an index this is: what a search cached is its own
    fil_sub_hdl *hdl;     // null while closed
    std::uint16_t sort_id, sort_value;
    mdb_mdr_sect sect[MDB_MDR_SECTS + 1]; // by section number 1-29
    std::uint16_t s10_rec_size;
    std::uint8_t map_width; // bytes of a map number (1-4)
    std::uint8_t str_width; // bytes of a string offset (3 or 4; 0 without section 15)
    mdb_srt_ctx srt;        // the product's sort order, when it has a sort table
    mdb_map_ctx *map_ctx;   // through which the labels of the product's maps are read
    // The label subfiles of the product's maps, kept open between finds (mdb_mdr_prod_open);
    // owned by the context and closed with it.
    mdb_lbl_find *slots;
};

// The records of sections 2-4, 15 and 16 are not read. Section 10 counts the records its size
// holds; section-10 numbers beyond them, and section-11 numbers beyond section 11, are not found.

// Opens the index "name.MDR" (and, with a sort-table name, "srt_name.SRT") into the context: 0, 1
// when the subfile is missing, not an index of version 1 or has a section past its end (logged),
// or the status of the sort table or of a failed read. On failure both subfiles are closed.
int mdb_mdr_open(mdb_mdr_ctx *ctx, const char *name, const char *srt_name, mdb_map_id id);
// Closes the index, its sort table and the label subfiles of its maps.
void mdb_mdr_close(mdb_mdr_ctx *ctx);
// Product indexes that cannot be opened are logged once per map database start or reload; this
// forgets which were.
void mdb_mdr_log_reset();
// Closes the label subfiles of the product's maps the context holds (mdb_mdr_prod_open) and drops
// their table; the index stays open.
void mdb_mdr_ctx_close(mdb_mdr_ctx *ctx);

// Bytes needed for a value (1-4).
void mdb_mdr_width(std::uint32_t value, std::uint8_t *width);

// The map key of map number n (1-based) of the index: 0, 1 for 0 or beyond the count, or the read
// status; the key is 0 unless found.
int mdb_mdr_rd_idx(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *key);
// The map number of a map key (binary search over section 1): 0, or 3 with 0xFFFFFFFF.
int mdb_mdr_map_find(const mdb_mdr_ctx *ctx, std::uint32_t key, std::uint32_t *number);

// Record n of section 9: its group byte and the first section-10 record number of the group.
struct mdb_mdr_s9 {
    std::uint8_t group;
    std::uint32_t first;
};
int mdb_mdr_rd_s9_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s9 *out, std::uint32_t n);

// Records of the sections behind object kinds 4 (cities, section 5), 17 (postal codes, section 6)
// and 23 (streets, section 7), 1-based: 0, 1 for a number outside the section or a record too
// short for its fields, or the read status. Fields a record's flags leave out read as given.
struct mdb_mdr_k4 {
    std::uint32_t map;   // map number
    std::uint32_t local; // map-local number
    std::uint32_t label; // label reference
    std::uint32_t value; // 0 when absent
    std::uint32_t str;   // string offset, 0xFFFFFFFF when absent
    std::uint32_t s20;   // section-20 record number, 0 when absent
};
struct mdb_mdr_k17 {
    std::uint32_t map, local;
    std::uint32_t str; // 0xFFFFFFFF when absent
};
struct mdb_mdr_street {
    std::uint32_t map, label;
    std::uint32_t str; // 0xFFFFFFFF when absent
    std::uint8_t parts;
    std::uint32_t group_value, further;
    std::uint8_t group_start;
    std::uint32_t compact;
    std::uint8_t compact_marks;
};
int mdb_mdr_rd_k4(const mdb_mdr_ctx *ctx, mdb_mdr_k4 *out, std::uint32_t n);
int mdb_mdr_rd_k17(const mdb_mdr_ctx *ctx, mdb_mdr_k17 *out, std::uint32_t n);
int mdb_mdr_rd_k23(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n);
int mdb_mdr_rd_sub1(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n); // section 20
int mdb_mdr_rd_sub2(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n); // section 21
int mdb_mdr_rd_sub3(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n); // section 22

// Section 10: a subgroup byte and a section-11 record number with the run mark in its top bit.
struct mdb_mdr_s10 {
    std::uint8_t subgroup;
    std::uint32_t value;
};
int mdb_mdr_rd_s10_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s10 *out, std::uint32_t n);
// The group and subgroup that list section-11 record m, with the section-10 record listing it: 0,
// 1 for m outside section 11, 3 when no group lists it.
int mdb_mdr_s9_find(const mdb_mdr_ctx *ctx, std::uint32_t m, std::uint8_t *group,
                    std::uint8_t *subgroup, std::uint32_t *s10);

// Section 11: points (object types 0x14 and 5). The object id is subdivision << 16 | index.
struct mdb_mdr_s11 {
    std::uint32_t map, obj, label;
    std::uint32_t value; // 0 when absent
    std::uint32_t str;   // 0xFFFFFFFF when absent
};
int mdb_mdr_rd_s11_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s11 *out, std::uint32_t n);

struct mdb_mdr_s13 {
    std::uint32_t map;
    std::uint16_t first, second;
    std::uint32_t str;
};
struct mdb_mdr_s14 {
    std::uint32_t map, value, str;
};
int mdb_mdr_rd_s13_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s13 *out, std::uint32_t n);
int mdb_mdr_rd_s14_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s14 *out, std::uint32_t n);

// Sections 23 and 24: the regions and countries of the maps, with their labels.
struct mdb_mdr_s23 {
    std::uint32_t map;
    std::uint16_t first, second;
    std::uint32_t label;
};
struct mdb_mdr_s24 {
    std::uint32_t map, value, label;
};
int mdb_mdr_rd_s23_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s23 *out, std::uint32_t n);
int mdb_mdr_rd_s24_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s24 *out, std::uint32_t n);

// Sections 25-27: one value per record (a section-26 value is a section-28 record number).
int mdb_mdr_rd_s25_rec(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *out);
int mdb_mdr_rd_s26_rec(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *out);
int mdb_mdr_rd_s27_rec(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *out);

// Section 28, the region list, and section 29, the country list (absent fields read 0).
struct mdb_mdr_s28 {
    std::uint32_t region; // section-23 record
    std::uint32_t str, s21, value, extra;
};
struct mdb_mdr_s29 {
    std::uint32_t country; // section-24 record
    std::uint32_t str, s22, value;
    std::uint32_t s26; // the first section-26 record of its regions, 0 none
    std::uint32_t extra;
};
int mdb_mdr_rd_s28_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s28 *out, std::uint32_t n);
int mdb_mdr_rd_s29_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s29 *out, std::uint32_t n);

// ---------------------------------------------------------------------------------------------
// Record names and the region and country lists

// Record kinds of mdb_mdr_rec_name: what the record given is.
inline constexpr unsigned MDB_MDR_K_S11 = 0;      // u32 section-11 record number
inline constexpr unsigned MDB_MDR_K_POINT = 1;    // mdb_mdr_s11
inline constexpr unsigned MDB_MDR_K_STREET = 2;   // mdb_mdr_street
inline constexpr unsigned MDB_MDR_K_INDEX = 3;    // {u32 map number, u32 label-index number}
inline constexpr unsigned MDB_MDR_K_LABEL = 7;    // {u32 map number, u32 label reference}
inline constexpr unsigned MDB_MDR_K_PART = 8;     // mdb_mdr_street, then its name part
inline constexpr unsigned MDB_MDR_K_REGION = 9;   // u32 section-23 record number
inline constexpr unsigned MDB_MDR_K_COUNTRY = 10; // u32 section-24 record number

// The name of an index record, read from its map's labels in the code page of the label reader:
// 0, or 1 for an unknown kind, a bad record number, a map or label that cannot be read or a name
// part that does not fit the name. Options are those of mdb_obj_lbl_get; with kind 8, 0x2 starts
// the name at its name part and 0x20000 ends it after the name part.
int mdb_mdr_rec_name(mdb_mdr_ctx *ctx, const void *record, unsigned kind, char *out, unsigned size,
                     std::uint32_t options);
// The name part of a street name, in place: its first `count` characters dropped (option 0x2), or
// the name ended `count` characters after the mark that starts the part (option 0x20000). 1 when
// the count runs beyond the name.
int mdb_lbl_name_part(char *name, unsigned count, std::uint32_t options);

// A browse of the country list (section 29), or of the region list (section 28) whole or of one
// country (`country` 1..0xFFFFFFFE; 0 and 0xFFFFFFFF: the whole list).
struct mdb_mdr_browse {
    std::uint32_t cur; // the record reached
    std::uint32_t country;
    std::uint32_t s26_cur, s26_first, s26_last;
};
// Steps through section 29: 0, 1 when it is empty or a read fails, 3 at either end (the position
// kept).
int mdb_mdr_list_first(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b);
int mdb_mdr_list_next(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b);
int mdb_mdr_list_prev(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b);
// Positions on the first region (of the country), and steps: 0, 3 when the country lists none or
// at either end, 1 for a list entry past its section.
int mdb_mdr_s28_item(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b);
int mdb_mdr_s28_next(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b);
int mdb_mdr_s28_prev(const mdb_mdr_ctx *ctx, mdb_mdr_browse *b);

// ---------------------------------------------------------------------------------------------
// The merge of the name lists of several product indexes into one list

struct mdb_srt_ctx;
struct mdb_find_hdl;

inline constexpr unsigned MDB_MRG_NAME = 151; // a name buffer; 302 with a second name behind it

// The head of a search window over one index's list; the search that moves it keeps its own state
// behind the head. Progress reads `pos` and `total` of the first window at bytes 12 and 16.
struct mdb_srch_win {
    std::uint32_t name; // 1 + the number of the window's name buffer; 0 when taken (the entry
                        // belongs to the row delivered last)
    std::uint8_t prefix;
    std::uint8_t state; // MDB_WIN_*
    std::uint16_t name_size;
    std::uint32_t flags;
    std::int32_t pos, total; // the entry's place in its own list and the list's length
};
inline constexpr std::uint8_t MDB_WIN_FWD = 0, MDB_WIN_BACK = 1, MDB_WIN_DONE = 4,
                              MDB_WIN_HELD_FWD = 5, MDB_WIN_HELD_BACK = 6;

// What a list gives the merge: the operations on one window (i its index), and the windows'
// stride (head and search state).
struct mdb_mrg_list {
    void *list;
    std::size_t stride;
    bool points; // a points list: equal names are rows of their own, ordered by kind
    // One entry forward or backward: 0, or a failure (the end of the list).
    int (*move)(void *list, mdb_srch_win *w, unsigned i, bool backward);
    // The name of the window's entry (and, in 302-byte buffers, its second name behind it).
    int (*name)(void *list, mdb_srch_win *w, unsigned i, char *buf, unsigned size);
    // Result i for the window's entry, with the map number its key is read by.
    int (*build)(void *list, const mdb_srch_win *w, unsigned i, mdb_obj_key *res,
                 std::uint32_t *map);
    // Points lists: the category and 5-bit subtype of the window's current type row.
    void (*kind)(void *list, const mdb_srch_win *w, unsigned i, std::uint8_t *category,
                 std::uint8_t *subtype);
    // Where the window stands in its list (null: the head's own counters).
    void (*progress)(void *list, const mdb_srch_win *w, unsigned i, std::int32_t *pos,
                     std::int32_t *total);
};

// The sort order all names of a merge are compared in: that of the index with the greatest sort
// value (the first of equals).
const mdb_srt_ctx *mdb_mrg_coll(const mdb_mdr_ctx *contexts, unsigned n);
// True when the window takes no part in the step (exhausted), or already lies beyond the
// reference in the step's direction (it is then marked as moved that way).
bool mdb_mrg_skip(const mdb_srt_ctx *coll, mdb_srch_win *w, const char *name, const char *ref,
                  bool backward);
// Compares the best name so far with `name` (-1, 0, 1) and takes it as best (mask its bit alone)
// when it lies ahead, or adds its bit when equal.
int mdb_mrg_mark(const mdb_srt_ctx *coll, const char *name, const char **best, unsigned i,
                 std::uint32_t *mask, bool forward, bool second);
// Offers window i's name as a candidate of the row (status 0), else marks the window exhausted.
int mdb_mrg_add(const mdb_srt_ctx *coll, mdb_srch_win *w, const char *name, const char **best,
                unsigned i, std::uint32_t *mask, int status, bool forward, bool second);
// The next name beyond `current` over the n buffers of `size` bytes (the mask holds the exhausted
// windows on entry and the windows holding the name on return): 0, or 1 when there is none.
int mdb_mrg_next(std::uint32_t *mask, const char *buffers, unsigned n, const mdb_srt_ctx *coll,
                 char *current, unsigned size, bool forward);
// One step of the merged list; `copy` takes one window (stride bytes).
int mdb_mrg_walk(const mdb_srt_ctx *coll, const mdb_mrg_list *ops, void *windows, unsigned n,
                 bool backward, void *copy, char *buffers, unsigned size, char *current,
                 std::uint32_t *mask);
// Points lists: keeps in the mask the windows of the best kind, holding the others back.
void mdb_mrg_kind(const mdb_mrg_list *ops, void *windows, unsigned n, std::uint32_t *mask,
                  bool backward);
// Writes the row (results of the windows in the mask, the others cleared) and the set's progress:
// 0, or the status of a map key that cannot be read.
int mdb_mrg_write(std::uint32_t mask, const mdb_mrg_list *ops, void *windows, mdb_find_hdl *set,
                  mdb_obj_key *results, unsigned n, const mdb_mdr_ctx *contexts);
void mdb_mrg_clear(unsigned n, mdb_obj_key *results, mdb_obj_key *current);
// 16384 p / t to the nearest integer within 0..16384 (t below 1 counts as 1).
std::uint16_t mdb_mrg_pos(std::int32_t p, std::int32_t t);
// The kind code of a point category (0xFFE0 for the categories without one).
std::uint16_t mdb_find_kind_code(std::uint8_t category);
