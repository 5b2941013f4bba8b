// Labels of map objects: the label section of a map's LBL subfile in its four encodings, the text
// of any object's label with the display options (alternative names, shields, abbreviations,
// units, case, road labels), the type names of unlabelled objects, the label records (countries,
// regions, exit roads, point properties) and the labels of a search-index product's maps.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_rgn.h"
#include "TXT/txt.h"

#include <cstdint>

struct mdb_mdr_ctx;

// Byte offset in the label section = reference << the map's label shift (22 bits).
using mdb_lbl_ref = std::uint32_t;
inline constexpr mdb_lbl_ref MDB_LBL_EMPTY = 0;
inline constexpr mdb_lbl_ref MDB_LBL_NONE = 0xFFFFFFFF;

// What the record given to mdb_obj_lbl_get is.
enum mdb_lbl_src : std::uint8_t {
    MDB_LBL_AREA = 0,   // mdb_rgn_obj, a polygon
    MDB_LBL_EXIT = 1,   // mdb_exit_road
    MDB_LBL_LINE = 2,   // mdb_rgn_ref_obj, a polyline
    MDB_LBL_ROAD = 3,   // mdb_lbl_road
    MDB_LBL_POINT = 4,  // mdb_rgn_obj, a point
    MDB_LBL_REF = 5,    // mdb_lbl_ref
    MDB_LBL_INDEX = 6,  // std::uint32_t 1-based index-record number
    MDB_LBL_SORTED = 7, // mdb_lbl_sorted
};

// Option bits of mdb_obj_lbl_get, mdb_lbl_read and mdb_lbl_fmt.
inline constexpr std::uint32_t MDB_LBL_O_RAW = 0x1;          // keep marks and alternative names
inline constexpr std::uint32_t MDB_LBL_O_ABBR = 0x2;         // abbreviated form
inline constexpr std::uint32_t MDB_LBL_O_SHIELD = 0x4;       // a shield code becomes its prefix
inline constexpr std::uint32_t MDB_LBL_O_TYPE = 0x8;         // empty: the type name
inline constexpr std::uint32_t MDB_LBL_O_ALT = 0x10;         // the alternative name if any
inline constexpr std::uint32_t MDB_LBL_O_BEST = 0x20;        // roads: the best label
inline constexpr std::uint32_t MDB_LBL_O_RAMP = 0x40;        // empty ramps: the type name
inline constexpr std::uint32_t MDB_LBL_O_ALT_ONLY = 0x80;    // only the alternative name
inline constexpr std::uint32_t MDB_LBL_O_ELEV = 0x100;       // feet, in the elevation unit
inline constexpr std::uint32_t MDB_LBL_O_ELEV_MARKS = 0x200; // numbers after 0x1F, elevation
inline constexpr std::uint32_t MDB_LBL_O_CUT = 0x400;        // too long: cut, not shortened
inline constexpr std::uint32_t MDB_LBL_O_MIXED = 0x800;      // mixed case
inline constexpr std::uint32_t MDB_LBL_O_DEPTH = 0x1000;     // feet, in the depth unit
inline constexpr std::uint32_t MDB_LBL_O_DEPTH_MARKS = 0x2000;
inline constexpr std::uint32_t MDB_LBL_O_DIR = 0x8000;         // roads: the direction letter
inline constexpr std::uint32_t MDB_LBL_O_LANG = 0x10000;       // roads: the label language
inline constexpr std::uint32_t MDB_LBL_O_SHIELD_END = 0x20000; // mark the prefix's end by 0x1B
inline constexpr std::uint32_t MDB_LBL_O_AFTER_MARK = 0x40000; // the part after 0x1F or 0x1C
inline constexpr std::uint32_t MDB_LBL_O_HWY = 0x80000;        // shields 4-6 read "HWY "

// A road of the route search engine as the label lookup uses it.
struct mdb_lbl_road {
    std::uint32_t net_ref; // 0xFFFFFFFF: unknown
    mdb_lbl_ref label;     // 0xFFFFFFFF: unknown
    std::uint16_t type;
    std::uint8_t subtype;
};

// An entry of the road network's sorted-road section; the lookup fills net_ref and label.
struct mdb_lbl_sorted {
    std::uint32_t number;
    std::uint32_t net_ref;
    mdb_lbl_ref label;
};

// A road of the exit list (caller-owned); the caller sets number (1-based) and, until read, label
// and first to 0xFFFFFFFF.
struct mdb_exit_road {
    std::int32_t number;
    mdb_lbl_ref label;
    std::uint32_t first; // its range in the exit list (1-based)
    std::int16_t count;
};

// The text of an object's label in out (capacity size, always terminated): 0, 1 read error, 2 a
// damaged label, 3 no such label. With out null or size 0 only the label reference is looked up
// and written into the record.
int mdb_obj_lbl_get(mdb_map_ctx *ctx, void *record, mdb_lbl_src kind, char *out, unsigned size,
                    std::uint32_t options);

// Decodes one label and post-processes it (mdb_lbl_fmt): 0; 1 a failed read; 2 a label with more
// than two 0x07 values (the text up to there, not post-processed); 3 no such label.
int mdb_lbl_read(mdb_map_ctx *ctx, mdb_lbl_ref ref, char *out, unsigned size,
                 std::uint32_t options);

// Label references of an index record (1-based; 0 the empty label), of a point's property record
// and of a sorted-road entry (which also gives its road).
int mdb_lbl_idx_ref(mdb_map_ctx *ctx, std::uint32_t number, mdb_lbl_ref *out);
int mdb_lbl_poi_ref(mdb_map_ctx *ctx, std::uint32_t prop, mdb_lbl_ref *out);
int mdb_lbl_net_ref(mdb_map_ctx *ctx, mdb_lbl_sorted *rec);

// Mixed case for the map's code page, in place.
void mdb_lbl_cp_fold(const mdb_map_ctx *ctx, char *text);

// ---------------------------------------------------------------------------------------------
// Post-processing and road labels

// Applies the display options to a decoded label in place (size: the buffer's capacity).
void mdb_lbl_fmt(char *text, unsigned size, std::uint32_t options);
// The prefix of a shield kind (1-6, 32 the exit prefix); kinds 4-6 give " " in the short form and
// "HWY " otherwise.
const char *mdb_lbl_shield_pfx(unsigned kind, bool short_form);

// The best label of a road. *road_ref is the road on input and the road whose label was chosen on
// output; following further roads (at most 8, none twice) when asked. 0, or the status of the
// failed read with the label 0xFFFFFFFF.
int mdb_lbl_road_best(mdb_map_ctx *ctx, std::uint32_t *road_ref, mdb_lbl_ref *label_out,
                      std::uint8_t *index_out, bool follow, bool prefer_shield);
// Whether a label (its index in the road's list) may stand as the name of a road of the class.
bool mdb_lbl_prefix_match(const char *text, std::uint8_t road_class, unsigned index);
// Appends " " and the direction letter of the polyline's label; true when one was appended.
bool mdb_lbl_road_dir(mdb_map_ctx *ctx, const mdb_rgn_ref_obj *obj, char *text, unsigned size);

// A number in feet at the start of the text in the user's depth or elevation unit (read from the
// settings at each call), with the unit when asked.
void mdb_lbl_unit_ft(char *text, unsigned size, bool show_unit);
void mdb_lbl_unit_m(char *text, unsigned size, bool show_unit);

// Type names of unlabelled objects (text ids); a point type may add a prefix text (0 none).
txt_id mdb_lbl_area_txt(std::uint16_t type, std::uint8_t subtype);
txt_id mdb_lbl_line_txt(std::uint16_t type, std::uint8_t subtype);
txt_id mdb_lbl_point_txt(std::uint16_t type, std::uint8_t subtype, txt_id *prefix);

// The release text of a map product: {month 1-12, year - 1900}; empty when the month is invalid
// or the buffer cannot hold it.
void mdb_map_rel_text(const std::uint8_t date[2], char *out, unsigned size);

// ---------------------------------------------------------------------------------------------
// Label records

// Fills a decoded exit road: 0, 3 for a number outside 1..count, or a read failure.
int mdb_lbl_exit_road_read(mdb_map_ctx *ctx, mdb_exit_road *road);
// The labels of a region word's region and country (bit 14: a country number). Number 0 gives 0
// and 0; a number above its count 3 with 0xFFFFFFFF.
int mdb_lbl_city_region(mdb_map_ctx *ctx, std::uint16_t region_word, mdb_lbl_ref *country,
                        mdb_lbl_ref *region);

// A city of the map's city list with its names: the caller sets city (1-based); the lookup fills
// the rest.
struct mdb_lbl_city_obj {
    std::uint32_t city;
    mdb_obj_id obj;      // the map point that names the city; 0xFFFFFFFF none
    mdb_lbl_ref label;   // the city's name; 0xFFFFFFFF none
    mdb_lbl_ref country; // 0 none
    mdb_lbl_ref region;  // 0 none
};
// 0, 3 for a city outside the list, or a read failure. A city named by a point takes the point's
// label, or its property record's when the point has none.
int mdb_lbl_obj_lookup(mdb_map_ctx *ctx, mdb_lbl_city_obj *rec);

// The property record of a point, decoded (caller-owned).
struct mdb_poi_props {
    std::uint32_t prop; // its reference
    mdb_lbl_ref label;
    std::uint32_t city;   // 0xFFFFFFFF none
    std::uint32_t zip;    // index-record number; 0xFFFFFFFF none
    std::uint32_t street; // label; 0xFFFFFFFF none (kind 2: the raw field with bit 22)
    char address[151];
    char digits[51]; // the phone number after a read
    std::uint8_t number_len, unit_len, street_len;
    std::uint8_t kind;    // by the point's type: 0 services, 1 exits, 2 navaids, 3 tides, 4, 5
    std::uint16_t fields; // bit i: the record carries field i
    std::uint8_t exit_flag;
    mdb_lbl_ref exit_label;
    std::uint32_t exit1, exit2;
    // Field 6.
    std::uint16_t f6_len;
    std::uint32_t f6_pos, f6_code, f6_value;
    // Field 7.
    std::uint32_t f7_a, f7_b, f7_c;
    std::uint8_t f7_flag, f7_d, f7_e;
    // Field 8.
    std::uint8_t f8_flag;
    std::uint32_t f8_pos, f8_end;
};

// 0, 1 a failed read or damaged record, 3 no property record.
int mdb_poi_props_read(mdb_map_ctx *ctx, const mdb_rgn_obj *point, mdb_poi_props *out);

// One entry of a property record's field-8 list.
struct mdb_prop_entry {
    std::uint32_t a;   // shifted left by 8
    std::uint32_t b;   // 23 bits shifted left by 8
    std::uint8_t flag; // 1 when bit 23 of the second value is clear
    mdb_lbl_ref label; // 0xFFFFFFFF none
    std::uint8_t code; // bits 22-23 of the label field
};
// Walks the field-8 list of a decoded record; *at keeps the walk. 0 with an entry, 3 at the end.
int mdb_ext_attr_first(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint32_t *at,
                       mdb_prop_entry *out);
int mdb_ext_attr_next(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint32_t *at,
                      mdb_prop_entry *out);

// ---------------------------------------------------------------------------------------------
// Labels of the maps of a search-index product

// One map's label subfile, kept open between the searches of a product.
struct mdb_lbl_slot {
    mdb_lbl_vals lbl; // its handle and header values
    mdb_map_id id;
    std::uint32_t number; // 0: free
};

// What a search-index find passes: its context, the product's index, the find kind and the slot
// table (owned by the caller).
struct mdb_lbl_find {
    mdb_map_ctx *ctx;
    const mdb_mdr_ctx *index;
    std::uint8_t kind;
    mdb_lbl_slot *slots;
    unsigned slot_count;
    bool whole; // the last open opened the whole map
};

// Makes map number n's labels readable in the find's context: 0, 1 without a context or when the
// map cannot be opened, 3 without slots.
int mdb_mdr_map_lbl_open(mdb_lbl_find *find, std::uint32_t map_number, bool whole);
void mdb_mdr_map_lbl_close(mdb_lbl_find *find);
// Opens the labels of the product's first maps into the slots; closes them all.
int mdb_mdr_maps_lbl_open(mdb_lbl_find *find);
void mdb_mdr_slots_close(mdb_lbl_find *find);
