// The search index of a map product (MDR subfile): the open-index context with its header's
// section descriptors, and the readers of its records.
#pragma once

#include "MDB/mdb.h"

#include <cstdint>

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
    char name[11];     // "N:NAME" without extension
    char srt_name[11]; // empty: the product has no sort table
    mdb_map_id id;     // the product index's id (location 8)
    fil_sub_hdl *hdl;  // null while closed
    std::uint16_t sort_id, sort_value;
    mdb_mdr_sect sect[MDB_MDR_SECTS + 1]; // by section number 1-29
    std::uint16_t s10_rec_size;
    std::uint8_t map_width; // bytes of a map number (1-4)
    std::uint8_t str_width; // bytes of a string offset (3 or 4; 0 without section 15)
    mdb_srt_ctx srt;        // the product's sort order, when it has a sort table
    mdb_map_ctx *map_ctx;   // through which the labels of the product's maps are read
    void *slots;            // the product's per-map slot table
};

// Opens the index "name.MDR" (and, with a sort-table name, "srt_name.SRT") into the context: 0, 1
// when the subfile is missing, not an index of version 1 or has a section past its end (logged),
// or the status of the sort table or of a failed read. On failure both subfiles are closed.
int mdb_mdr_open(mdb_mdr_ctx *ctx, const char *name, const char *srt_name, mdb_map_id id);
void mdb_mdr_close(mdb_mdr_ctx *ctx);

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
