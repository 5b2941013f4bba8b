// Extended (marine) object attributes: the attribute blocks of extended objects decoded into the
// 52-byte record beside each object, the light sectors and rhythms they point to, the attribute
// records and text blocks of the label subfile with their prefix-coded pieces, the answers to
// attribute requests, and the tide-station records.
#pragma once

#include "MDB/mdb.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_rgn.h"
#include "UTL/utl.h"

#include <cstdint>

// The fields of an extended-attribute record. The record itself is MDB_EXT_ATTR_SIZE bytes that
// callers keep beside each object (mdb_ext_attr_get and mdb_ext_attr_put convert).
//   kinds 2, 3: unit, value1 (signed); kind 13: unit, value1, value2;
//   kind 4: code, code2, code3; kind 5: code;
//   kind 6: value1 = code (10 bits), unit, a_present, b_present, va (value A), vb (value B);
//   kind 7 (a light): code, code2, code3, flag, value1, value2, va (value 3), vb (value 4, 0xFFFF
//     none), label[3], code4, code5, code6, sector, colour, rhythm_count, rhythm;
//   kind 8: code, code2, code3, flag, label[3], va (value), rhythm_count, rhythm;
//   kind 9: code, code2, code3, value1; kind 10: value1;
//   kind 11: value1 = attribute-record number; kind 12: value1 = text-block number.
// Positions (sector, colour, rhythm; 0 none) and end are offsets in the RGN subfile; end is where
// the attribute payload ends, which no later read passes.
struct mdb_ext_attr {
    std::uint8_t kind; // 0 cleared; 1 no attributes
    std::uint8_t unit; // 0 feet, 1 tenths of a foot, 2 metres, 3 decimetres, 4 fathoms
    std::uint8_t code, code2, code3, code4, code5, code6;
    std::uint8_t flag;
    std::uint8_t rhythm_count;
    std::uint8_t a_present, b_present;
    std::uint16_t va, vb;
    std::uint32_t value1, value2;
    std::uint32_t label[3];
    std::uint32_t sector, colour, rhythm;
    std::uint32_t end;
};
void mdb_ext_attr_get(const std::uint8_t *rec, mdb_ext_attr *out);
void mdb_ext_attr_put(const mdb_ext_attr &attr, std::uint8_t *rec);

// Object kinds of the attribute kind table.
inline constexpr unsigned MDB_EXT_POLYGON = 2, MDB_EXT_POLYLINE = 12, MDB_EXT_POINT = 18;

// The attribute kind of an object (decoded type and subtype); 1 when it has none.
unsigned mdb_ext_attr_kind(unsigned obj_kind, std::uint16_t type, std::uint8_t subtype);

// Decodes the attribute block at *pos of the RGN subfile (header byte first), which must lie
// before end, into rec (may be null) and moves *pos past it. 0, 1 damaged or unreadable.
int mdb_ext_attr_dcd(mdb_map_ctx *ctx, unsigned obj_kind, std::uint16_t type, std::uint8_t subtype,
                     std::uint32_t *pos, std::uint32_t end, std::uint8_t *rec);

// A depth or height in metres: 0, or 1 with 1e25 when the record has none for the attribute.
int mdb_ext_val_metres(std::uint32_t attr_id, const std::uint8_t *rec, float *out);

// ---------------------------------------------------------------------------------------------
// Light sectors

struct mdb_ext_sector {
    std::uint16_t start, end; // tenths of a degree; 3600 a full circle
    std::uint8_t colour, range;
};

// The state of a walk over a light's sectors (caller-owned).
struct mdb_ext_walk {
    std::uint32_t next;   // position of the next entry of the sector list
    std::uint32_t end;    // where the attribute payload ends
    std::uint32_t colour; // colour-list position, 0 none
    std::uint16_t first_bearing, bearing, start;
    std::uint8_t cur_colour, range, last, done;
    std::uint16_t index;
};

// The first and the next sector of a light: 0 with a sector, 3 after the last or for a record
// that is no light, 1 a failed read.
int mdb_ext_val_rec(mdb_map_ctx *ctx, const std::uint8_t *rec, mdb_ext_walk *walk,
                    mdb_ext_sector *sector);
int mdb_ext_val_get(mdb_map_ctx *ctx, mdb_ext_walk *walk, mdb_ext_sector *sector);

// The rhythm of a light or beacon: up to 20 pairs.
struct mdb_ext_rhythm {
    std::uint8_t count;
    std::uint8_t first[20], second[20];
};

// ---------------------------------------------------------------------------------------------
// Attribute records and text blocks of the label subfile

struct mdb_lbl_attr {
    std::uint32_t number; // 1-based; set by the caller
    std::uint8_t size;    // 0, 2 or 4
    std::uint8_t cls;
    std::uint8_t byte42;
    std::uint32_t label1, label2;
    std::uint32_t values[6]; // shifted left by 8
    std::uint32_t value;
    std::uint32_t label3, label4;
    utl_date date1, date2, date3;
    std::uint32_t label5; // the text-block reference
};
// 0, 3 for a number outside the section, or a failed read.
int mdb_lbl_attr_read(mdb_map_ctx *ctx, mdb_lbl_attr *rec);

// Reading a text block, piece by piece (caller-owned; requests 120 and 121 carry it).
struct mdb_ext_text_state {
    std::uint32_t pos; // the next byte of the block
    std::uint32_t end; // of the text-block section
    std::uint32_t pieces, read;
    std::uint32_t piece_end, text;
    std::uint32_t expanded, delivered;
    std::uint8_t code, table, compressed, pending;
};
// What the size pointer of requests 120 and 121 points to, and their value buffer.
struct mdb_ext_text_req {
    std::uint16_t capacity;
    mdb_ext_text_state *state;
};
struct mdb_ext_text_val {
    char *text;
    std::uint8_t more; // the piece has text not yet delivered
    std::uint8_t code;
    std::uint8_t pieces;
    std::uint32_t status; // 0, 2 out of memory, 3 no more pieces, or a failed read
};
// What the size pointer of requests 44 and 45 points to; their value is an mdb_ext_sector.
struct mdb_ext_sector_req {
    mdb_ext_walk *walk;
    std::uint32_t status;
};

// Starts (start true) or continues reading text block `block`; text has room for capacity bytes.
int mdb_ext_text_read(mdb_map_ctx *ctx, std::uint32_t block, bool start, mdb_ext_text_state *state,
                      char *text, unsigned capacity, mdb_ext_text_val *out);

// Expands prefix-coded input (in_len bytes) with a code table (table_len bytes) into out, whose
// capacity size is the expanded length. 0 with *written = size; 1 for a damaged table or input
// that ends before the output is full.
int mdb_huff_dcd(std::uint8_t *out, std::uint32_t size, const std::uint8_t *table,
                 std::uint32_t table_len, const std::uint8_t *input, std::uint32_t in_len,
                 std::uint32_t *written);

// Answers requests first..count-1 from an extended-attribute record: bit i of *served is set for
// each request answered and cleared for the others. 0, or 1 for more than 32 requests.
int mdb_ext_obj_attrs(const std::uint8_t *rec, mdb_attr_req *requests, mdb_map_ctx *ctx,
                      unsigned count, unsigned first, std::uint32_t *served);
// Answers one request, the nth of its attribute in the query (the flash sequence gives one pair
// per request in turn); whether it was answered.
bool mdb_ext_obj_attr(const std::uint8_t *rec, mdb_attr_req *request, mdb_map_ctx *ctx,
                      unsigned nth);
// How many requests before request i ask for the same attribute.
unsigned mdb_ext_attr_nth(const mdb_attr_req *requests, unsigned i);

// ---------------------------------------------------------------------------------------------
// Tide stations (records of the label subfile's extended section)

struct mdb_tide_station {
    std::uint32_t pos; // the record's position in the section; set by the caller
    std::uint16_t flags;
    std::int32_t offset; // minutes
    std::uint32_t base[7];
    std::uint32_t angle[3][2]; // value << 20
    std::uint32_t values;      // the value-list reference, 0xFFFFFFFF none
    std::uint8_t b13, b14;
    std::uint32_t block13, block14; // positions relative to the record, 0 none
};

struct mdb_tide_sub {
    std::uint32_t station; // the reference station
    std::int32_t time1;    // minutes
    std::int32_t corr2, corr3;
    std::int32_t ratio1, ratio2, offset1, offset2;
};

struct mdb_tide_offset {
    std::uint32_t pos;
    std::uint8_t kind; // 3, or 4 with minutes
    std::int32_t offset;
    std::uint16_t value;
};

struct mdb_tide_item {
    std::uint32_t next;  // position of the next entry; set to the list's start for the first
    std::uint32_t value; // shifted left by 20
    std::uint8_t byte;
    std::uint32_t third;
    std::uint8_t last;
};

int mdb_ext_attr_parse(mdb_map_ctx *ctx, mdb_tide_station *station);
int mdb_ext_depth_val(mdb_map_ctx *ctx, const mdb_tide_station *station, unsigned index,
                      std::int32_t *value, std::int32_t *divisor);
int mdb_ext_attr_float(mdb_map_ctx *ctx, const mdb_tide_station *station, unsigned n,
                       unsigned series, std::int32_t *divisor, std::int32_t *value);
int mdb_ext_attr_count(mdb_map_ctx *ctx, std::uint32_t reference, unsigned n, std::int32_t *value,
                       std::int32_t *divisor);
int mdb_ext_attr_text(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint16_t type,
                      unsigned kind, mdb_tide_sub *out);
int mdb_ext_attr_list(mdb_map_ctx *ctx, const mdb_poi_props *props, std::uint16_t type,
                      unsigned kind, mdb_tide_sub *out);
int mdb_ext_attr_ref(mdb_map_ctx *ctx, mdb_tide_offset *record);
int mdb_ext_lbl_item(mdb_map_ctx *ctx, std::uint32_t item, mdb_tide_item *record);
int mdb_ext_lbl_rec(mdb_map_ctx *ctx, mdb_tide_item *record);
