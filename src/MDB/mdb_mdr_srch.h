// Name searches through a product's search index: a caller-owned window is placed on a typed
// text in a name-sorted section of fixed-size records and then stepped one name at a time, with
// the records of maps the caller does not accept skipped. The postal-code section (6) is searched
// here; the window head and the step rules are shared by the searches over the other sections.
#pragma once

#include "MDB/mdb_mdr.h"

#include <cstdint>

// The typed text and the names compared with it hold at most this many bytes with their NUL.
inline constexpr unsigned MDB_SRCH_KEY = 151;

// Window flags: the browsing mode, landing on the last record of a run of equal names, and the
// wrap control (bits 3-5: 1 wraps at the ends; 0 stops, reversing once when the filter leaves
// nothing in the browsing direction).
inline constexpr std::uint32_t MDB_SRCH_MODE = 0x3;
inline constexpr std::uint32_t MDB_SRCH_FIRST = 0, MDB_SRCH_NEXT = 1, MDB_SRCH_PREV = 2,
                               MDB_SRCH_SAME = 3;
inline constexpr std::uint32_t MDB_SRCH_LAST = 0x4;
inline constexpr std::uint32_t MDB_SRCH_WRAP = 0x8;
inline constexpr std::uint32_t MDB_SRCH_WRAP_MASK = 0x38;

// The window of the postal-code search. The caller sets the head's prefix (the typed length + 1,
// so that the end of the text takes part), name size, flags, the name buffer and the map list
// before the first window; the search fills the rest. head.pos is the current record counted from
// 0, head.total the section's record count.
struct mdb_find_s_win {
    mdb_srch_win head;
    char *buf;                 // the caller's buffer of head.name_size bytes: the current name
    std::uint32_t map;         // map number of the current record
    std::uint32_t local;       // its object (label-index) number within the map
    std::uint32_t str;         // its string offset, 0xFFFFFFFF without
    std::uint32_t rec;         // 1-based number of the record last read into the window
    const std::uint32_t *maps; // accepted map numbers; none with a count of 0
    std::uint32_t map_count;
    std::uint32_t run; // records whose name equals the current one (at least 1 after success)
};

// Status codes: 0 the window holds a record, 1 a record or name could not be read, 3 nothing
// (more) to show.

// A search's status handed back; a failure (1, a damaged index) is logged once per index until
// the map database starts or reloads again (mdb_mdr_log_reset).
int mdb_find_failed(const mdb_mdr_ctx *x, int status);
void mdb_find_failed_reset();

// Places the window on the typed text according to its mode.
int mdb_find_s_first(mdb_mdr_ctx *x, const char *typed, mdb_find_s_win *w);
// One acceptable record forward or back over the whole section, without wrapping.
int mdb_find_s_next(mdb_mdr_ctx *x, mdb_find_s_win *w);
int mdb_find_s_prev(mdb_mdr_ctx *x, mdb_find_s_win *w);
// One acceptable record from the window's record within the 0-based records lo..hi, wrapping at
// their ends when asked.
int mdb_find_s_step(mdb_mdr_ctx *x, mdb_find_s_win *w, bool forward, bool wrap, std::int32_t lo,
                    std::int32_t hi);
// True when the window's map list is empty or holds the map number.
bool mdb_find_s_map_ok(const mdb_find_s_win *w, std::uint32_t map);

// ---------------------------------------------------------------------------------------------
// Prefix tables (section 17) and the runs of postal-code, region and country records

// A prefix table: where its first entry starts, its format word (bits 1-2 record-number width - 1,
// 3-7 entry size - 2, 8-11 prefix length - 1), its entries and the records of the list it indexes.
struct mdb_mdr_pfx_desc {
    std::uint32_t start;
    std::uint16_t format;
    std::uint32_t entries;
    std::uint32_t records;
};
struct mdb_mdr_pfx_ent {
    std::uint32_t record; // 1-based first record of the names that start with the prefix
    char prefix[17];
};
inline constexpr std::int32_t MDB_MDR_NONE = -1;

// Table n (from 1) of section 17 over a list of `records` records: 0, or 1 when it lies outside
// the section, has no entries, or its entry size disagrees with its prefix length and width.
int mdb_mdr_pfx_table(const mdb_mdr_ctx *x, unsigned n, std::uint32_t records,
                      mdb_mdr_pfx_desc *out);
// Entry n (from 1): 0, or 1 for n outside the table, a record number outside the list, or the
// read status.
int mdb_mdr_pfx_entry(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, mdb_mdr_pfx_ent *out,
                      std::uint32_t n);
// The run of records whose names start with the entry that a name (name_len collation
// characters) agrees with over min(prefix length, name_len) characters: first record and count
// (matching entries instead with count_entries), the first matching entry's 0-based index or
// MDB_MDR_NONE. Without a match the count is 0 and first the insertion point's record.
int mdb_mdr_pfx_locate(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, std::uint32_t *first,
                       std::uint32_t *count, std::int32_t *entry, const char *name,
                       unsigned name_len, bool count_entries);
// As mdb_mdr_pfx_locate within the entries of a region (kind 9, a section-28 record) or country
// (kind 10, section 29): 1 for any other kind (a place's streets have no span of their own).
int mdb_mdr_pfx_locate_in(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, std::uint32_t *first,
                          std::uint32_t *count, std::int32_t *entry, const char *name,
                          unsigned name_len, bool count_entries, std::uint32_t record,
                          unsigned kind);

// The postal-code records (section 6) that share record n's name: first record and count.
int mdb_mdr_postal_range(mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                         std::uint32_t *count);
// The per-map records (section 23 or 24) of a region (section 28) or country (section 29): 0, or
// 1 when the run is empty or leaves its section.
int mdb_mdr_region_range(const mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                         std::uint32_t *count);
int mdb_mdr_country_range(const mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                          std::uint32_t *count);
// The record of one map within a run sorted by map number, kind 1 (places, section 5), 3 (postal
// codes, 6), 9 (regions, 23) or 10 (countries, 24): its index in that map, MDB_MDR_NONE when the
// map has none; 1 for another kind, or the read status.
int mdb_mdr_place_in_map(const mdb_mdr_ctx *x, std::uint32_t map, std::uint32_t first,
                         std::uint32_t count, std::int32_t *ref, unsigned kind);
bool mdb_mdr_map_in_list(const std::uint32_t *list, std::uint32_t count, std::uint32_t map);

// The list positions (1-based, first..last) of the places of a region (section-28 entry, list in
// section 27) or a country (section-29 entry, list in section 25): 0; 3 when the entry has no list
// of its own; 1 when its section carries no lists, the entry is outside it, or its list leaves
// the list section or ends before it starts.
int mdb_find_b_region_range(const mdb_mdr_ctx *x, std::uint32_t entry, std::uint32_t *first,
                            std::uint32_t *last);
int mdb_find_b_country_range(const mdb_mdr_ctx *x, std::uint32_t entry, std::uint32_t *first,
                             std::uint32_t *last);

// The run of section-5 records that stand for the same place as record n in the product's maps:
// its first record and length. Where the index marks the runs (section-5 flags bit 4: bit 23 of
// the label starts a run) by the marks, else the neighbours of n with its name, city and region
// (read from the maps' labels). 1 for a record outside the section, a run whose start is not
// marked, or names that cannot be read.
int mdb_find_same_place(mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                        std::uint32_t *count);

// The last prefix range a search located (the place, street and point searches each keep one for
// the process): which index, the typed text and its compare length, the range found.
struct mdb_find_rng_cache {
    bool valid;
    char index[11]; // the index's name, with its id and opening below: another product, or the
    mdb_map_id id;  // same product's index opened again, never takes the range
    std::uint32_t serial;
    char key[MDB_SRCH_KEY];
    unsigned len;
    std::int32_t first, count;
};
// The cached range when it is of this index and its text collates equal to the key over len
// characters (the same len): true with first and count.
bool mdb_find_rng_get(const mdb_find_rng_cache *c, const mdb_mdr_ctx *x, const char *key,
                      unsigned len, std::int32_t *first, std::int32_t *count);
void mdb_find_rng_put(mdb_find_rng_cache *c, const mdb_mdr_ctx *x, const char *key, unsigned len,
                      std::int32_t first, std::int32_t count);

// ---------------------------------------------------------------------------------------------
// Streets: section 7 (every street of the product) and the same records grouped by place (20),
// region (21) and country (22). A list selector 0-3 names the section.

// Street record n (1-based) of list `list`: 0, 1 for a list above 3 or a record that cannot be
// read.
int mdb_mdr_rd_str_rec(const mdb_mdr_ctx *x, mdb_mdr_street *out, std::uint32_t n, unsigned list);
// The number of the section-17 prefix table over a street list (0 none).
unsigned mdb_find_c_ptab(const mdb_mdr_ctx *x, unsigned list);
// The run of the same street around record n of a list, by the run marks (bit 23 of the label):
// first record and length. 1 when the list does not mark its runs or a run has no start.
int mdb_find_c_run(const mdb_mdr_ctx *x, std::uint32_t n, unsigned list, std::uint32_t *first,
                   std::uint32_t *count);
// The records (0-based first..last) of the streets of a place (list 1: a section-5 record), region
// (2: section 28) or country (3: section 29): 0; 3 when it has none; 1 for a read failure.
int mdb_find_c_range(const mdb_mdr_ctx *x, unsigned list, std::uint32_t record, std::int32_t *first,
                     std::int32_t *last);
// The place, region or country (an entry of section 5, 28 or 29) whose street group in list 1-3
// holds a record of the list: 0; 3 when no group holds it; 1 for a read failure.
int mdb_find_c_owner(const mdb_mdr_ctx *x, unsigned list, std::uint32_t record,
                     std::uint32_t *owner);
// The section-7 records (0-based first..last) of the section-8 buckets b1..b2 (0-based), the last
// reaching the record that starts the bucket after b2 (or the end of section 7).
int mdb_mdr_s8_bounds(const mdb_mdr_ctx *x, std::uint32_t b1, std::uint32_t b2, std::int32_t *first,
                      std::int32_t *last);

// Restriction kinds of the street searches.
inline constexpr std::uint32_t MDB_SRCH_PLACE = 1, MDB_SRCH_REGION = 9, MDB_SRCH_COUNTRY = 10;

// The street search's window. The caller sets the head as for the postal codes, the name buffer,
// the map list and the restriction (a section-5 place, section-28 region or section-29 country
// record with its kind; 0 or 0xFFFFFFFF none) before the first window; the search fills the rest.
struct mdb_find_c_win {
    mdb_srch_win head;
    char *buf;
    std::uint32_t rec; // 1-based record of the selected list, 0xFFFFFFFF before the first read
    std::uint32_t str; // its string offset, 0xFFFFFFFF without
    std::uint32_t run; // records in its run of the same street
    std::uint32_t map;
    const std::uint32_t *maps;
    std::uint32_t map_count;
    std::uint32_t restriction;
    std::int32_t first, last; // the records (0-based) of the list the steps may visit
    std::uint32_t kind;
    std::uint8_t list;
};

// Options of mdb_find_c_first: the range cache may be used; the name is shown without its prefix
// part.
inline constexpr unsigned MDB_SRCH_CACHE = 0x1, MDB_SRCH_NO_PREFIX = 0x2;

// Places the window on the typed text: 0, 1 for a read failure or an unknown restriction kind, 3
// nothing to show.
int mdb_find_c_first(mdb_mdr_ctx *x, const char *typed, mdb_find_c_win *w, unsigned options);
// One street name forward or back (every run of equal names once).
int mdb_find_c_step(mdb_mdr_ctx *x, mdb_find_c_win *w, bool forward, bool wrap, std::int32_t first,
                    std::int32_t last);
int mdb_find_c_next(mdb_mdr_ctx *x, mdb_find_c_win *w);
int mdb_find_c_prev(mdb_mdr_ctx *x, mdb_find_c_win *w);
// One street forward or back: the first record of each variant group only.
int mdb_find_c_street_step(mdb_mdr_ctx *x, mdb_find_c_win *w, bool forward, bool wrap);
int mdb_find_c_next_street(mdb_mdr_ctx *x, mdb_find_c_win *w);
int mdb_find_c_prev_street(mdb_mdr_ctx *x, mdb_find_c_win *w);

// ---------------------------------------------------------------------------------------------
// The runs and road candidates of a street record, for the searches across a product's maps

// A place selection: a record (-1 none) of kind 1 (a section-5 place), 2 (a section-28 region)
// or 3 (a section-29 country).
struct mdb_mdr_place_sel {
    std::int32_t record;
    std::uint8_t kind;
};
// A street of one map that a street record stands for: its map and label, whether it comes from
// the run of the same street under a whole-name search, and whether the record has a prefix part.
struct mdb_mdr_road_cand {
    std::uint32_t map;
    std::uint32_t label;
    std::uint8_t street_run;
    std::uint8_t prefix;
    std::uint8_t prefix_copy;
    std::uint8_t spare;
};

// The runs of street record r of list `list` (within a restriction record of a place, region or
// country, or MDB_MDR_NONE): the records named as r without its prefix part (with `cut`; else as
// r whole) and, within them, r's run of the same street, each as 1-based first and count.
int mdb_mdr_street_runs(mdb_mdr_ctx *x, std::uint32_t r, unsigned list, std::int32_t restriction,
                        std::uint32_t *name_first, std::uint32_t *name_count,
                        std::uint32_t *street_first, std::uint32_t *street_count, bool cut);
// The room road candidates of street record r need: one per map, and with `full` clear, where the
// records carry prefix lengths and the sort table counts characters, one per prefixed record of
// the name run.
int mdb_mdr_road_cand_cnt(mdb_mdr_ctx *x, std::uint32_t r, const mdb_mdr_place_sel *place,
                          bool full, std::uint32_t *room);
// The road candidates of street record r: the run of the same street first, then the rest of the
// name run before and after it; one record without prefix part per map. 0, 2 when the room is
// full, else the status of a read.
int mdb_mdr_road_cands(mdb_mdr_ctx *x, std::uint32_t r, mdb_mdr_road_cand *cands,
                       std::uint32_t *count, std::uint32_t room, const std::uint32_t *maps,
                       std::uint32_t map_count, const mdb_mdr_place_sel *place, bool full);
// True when a candidate of the map without prefix part is among the first `count`.
bool mdb_mdr_cand_has_map(const mdb_mdr_road_cand *cands, std::uint32_t count, std::uint32_t map);

// ---------------------------------------------------------------------------------------------
// The forms of one street (its variant group), listed by either of their two keys

// The variant window. The caller sets the head, the name buffer, the map list and the restriction
// (as for the street search) before the list is built; the search keeps the list of forms (a
// memory handle it frees when it builds the next; mdb_find_variants_free frees the last).
struct mdb_find_v_win {
    mdb_srch_win head;
    char *buf;
    std::uint32_t restriction;
    std::uint32_t map_count;
    const std::uint32_t *maps;
    std::uint32_t cur;                     // 1-based record shown
    std::uint32_t group_first, group_last; // 1-based records of the street's variant group
    std::uint32_t kind;
    std::uint8_t list;
    const std::uint32_t *table; // records of the listed forms, in key order
    std::uint32_t handle;       // the task memory handle that holds the table
    std::uint32_t count;
};
// Window flags bit 28: list only the forms that share the street's other key.
inline constexpr std::uint32_t MDB_SRCH_SAME_OTHER = 1u << 28;

// Lists the forms of street record `rec` (of the list its restriction selects), one per distinct
// key (P, else Q) in key order, and shows the first: 0, 1 for an index or group that cannot serve
// it or a read failure.
int mdb_find_street_variants(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w, bool by_p);
int mdb_find_variants_p(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w);
int mdb_find_variants_q(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w);
// The next or previous form of the list: 0, 3 at an end without wrap, 1 as above.
int mdb_find_variant_step(mdb_mdr_ctx *x, mdb_find_v_win *w, bool forward, bool by_p);
int mdb_find_variant_next_p(mdb_mdr_ctx *x, mdb_find_v_win *w);
int mdb_find_variant_next_q(mdb_mdr_ctx *x, mdb_find_v_win *w);
int mdb_find_variant_prev_p(mdb_mdr_ctx *x, mdb_find_v_win *w);
int mdb_find_variant_prev_q(mdb_mdr_ctx *x, mdb_find_v_win *w);
bool mdb_find_v_map_ok(std::uint32_t map, const std::uint32_t *maps, std::uint32_t count);
// Frees the window's list.
void mdb_find_variants_free(mdb_find_v_win *w);

// ---------------------------------------------------------------------------------------------
// Points by category and name: section 11 by name, each category's points (sections 9 and 10)
// and each type's (sections 18 and 19) in name order

// A category entry of the point window: its own cursor over its group of section 10 (or 19 when
// its type is resolved).
struct mdb_find_d_ent {
    std::uint32_t cursor; // 1-based position in section 10 or 19
    std::uint32_t point;  // section-11 record there
    std::uint32_t base;   // 1-based first position of the group
    std::uint32_t size;
    std::uint8_t category;
    std::uint32_t mask; // accepted subtypes, a bit each; 0 all
    std::uint16_t type; // the type code served through section 19, 0xFFFF none
    std::uint8_t subtype;
    std::uint8_t exhausted;
};

// The point window. The caller sets the head, the name buffer, the entries (none: section 11
// alone), the map list and the place filter before the first window: kind 0 none; 1 the points of
// a section-5 place (`place`) and its run; 3 the city and region labels `place` and
// `place_first`; 4 the region label `place_first`; 2, 5 and the others by name: the region's,
// with kinds 2 and 5 the city's, with kind 2 the point's own.
struct mdb_find_d_win {
    mdb_srch_win head;
    char *buf;
    std::uint32_t rec;     // section-11 record of the current point
    std::uint32_t matches; // records that matched the typed text
    mdb_find_d_ent *ents;
    std::uint32_t ent_count;
    std::uint8_t chosen;
    std::int32_t first, last; // the prefix range of section 11 (0-based)
    const std::uint32_t *maps;
    std::uint32_t map_count;
    std::uint8_t place_kind;
    std::uint32_t place, place_first, place_last;
    // The names the named kinds compare with (null: empty): the point's own, its city's and its
    // region's.
    const char *point_name, *city_name, *region_name;
};
// Window flags bit 29: each run of a point's records is shown once.
inline constexpr std::uint32_t MDB_SRCH_RUNS_ONCE = 1u << 29;

// Places the window on the typed text: 0, 1 for a read failure or a filter the index cannot
// serve, 3 nothing to show. Options: MDB_SRCH_CACHE.
int mdb_find_d_first(mdb_mdr_ctx *x, const char *typed, mdb_find_d_win *w, unsigned options);
int mdb_find_d_next(mdb_mdr_ctx *x, mdb_find_d_win *w);
int mdb_find_d_prev(mdb_mdr_ctx *x, mdb_find_d_win *w);
// The type code of entry i's category (subtype bits 0): 0, or 3 for a category without one.
int mdb_find_cat_type(const mdb_find_d_win *w, unsigned i, std::uint16_t *out);
// The records of the run at the entry's cursor.
std::uint32_t mdb_find_d_rec(const mdb_mdr_ctx *x, const mdb_find_d_ent *e);

// ---------------------------------------------------------------------------------------------
// Places (section 5), the records of one place in several maps shown once

// The place window. The caller sets the head, the name buffer, the city and region name buffers,
// the map list, the filter (kind 0: none) and the restriction (a section-28 region, selector 9, or
// section-29 country, selector 10; 0xFFFFFFFF none) before the first window.
struct mdb_find_b_win {
    mdb_srch_win head;
    char *buf;
    std::uint32_t map, local, label, city_ref, str, s20;
    std::uint32_t rec; // 1-based record of section 5, 0xFFFFFFFF before the first read
    char *city;
    std::uint16_t city_size;
    char *region;
    std::uint16_t region_size;
    const std::uint32_t *maps;
    std::uint32_t map_count;
    std::uint32_t run; // records of the current place's run
    // The filter: 0 none; 3 city and region, 4 region by label; 5 city and region, any other
    // kind region alone by name (exact bytes).
    std::uint8_t filter_kind;
    std::uint32_t filter_city, filter_region; // labels in the record's map (kinds 3 and 4)
    const char *filter_city_name, *filter_region_name;
    std::uint32_t restriction, selector;
    std::uint32_t list_first, list_last, list_cur; // 1-based list positions, 0xFFFFFFFF none
};

// Places the window on the typed text: 0, 1 for a read failure or a restriction the index cannot
// serve, 3 nothing to show. Options: MDB_SRCH_CACHE.
int mdb_find_b_first(mdb_mdr_ctx *x, const char *typed, mdb_find_b_win *w, unsigned options);
int mdb_find_b_next(mdb_mdr_ctx *x, mdb_find_b_win *w);
int mdb_find_b_prev(mdb_mdr_ctx *x, mdb_find_b_win *w);
// One place forward or back within positions lo..hi (0-based; list positions under a
// restriction).
int mdb_find_b_step(mdb_mdr_ctx *x, mdb_find_b_win *w, bool forward, bool wrap, std::int32_t lo,
                    std::int32_t hi);
bool mdb_find_b_map_ok(const mdb_find_b_win *w, std::uint32_t map);
// Whether the window's filter takes section-5 record n (*ok): 0, or 1 when its city and region
// cannot be read.
int mdb_find_b_filter(mdb_mdr_ctx *x, const mdb_find_b_win *w, std::uint32_t n, bool *ok);
// Writes the current place's city and region names (empty where it has none), read from its
// map's city and region lists: 0, or 1 when they cannot be read.
int mdb_find_b_fill(mdb_mdr_ctx *x, mdb_find_b_win *w);
// The labels of the city and region of a place in its map: by record, `ref` is a section-5
// record number (its string offset too, 0xFFFFFFFF without); otherwise a city or region reference
// (bit 14: a region number). Labels 0 where there is none; 0, or 1 when they cannot be read.
int mdb_find_rec_locate(mdb_mdr_ctx *x, std::uint32_t map, std::uint32_t ref, std::uint32_t *str,
                        std::uint32_t *city, std::uint32_t *region, bool by_record);
