// Sort order of names: the map's SRT subfile (levels of weights, levels compared backwards,
// expansions, contractions, double-byte characters) or the built-in order, and the comparison,
// length, skip and substring operations through which every search by name goes.
//
// A context without an open sort table (null, or its handle null) compares bytes, except that a
// label starting with a shield code is compared in the built-in order.
#pragma once

#include "MDB/mdb.h"

#include <cstdint>

// Opens the SRT subfile `name` of the context's map and loads the descriptor for the sort
// identifiers of its LBL header. 0 when loaded; otherwise the map compares without one (logged).
int mdb_srt_open(mdb_map_ctx *ctx, const char *name);
// Loads the first descriptor with the sort identifier and a second identifier at least the one
// asked for: 0; 1 the subfile is not open, not a sort table of version 1, or its tables do not fit
// it; 3 no such descriptor.
int mdb_srt_load(mdb_srt_ctx *srt, std::uint16_t sort_id, std::uint16_t second_id);
// Closes the subfile and empties the context.
void mdb_srt_close(mdb_srt_ctx *srt);

struct mdb_srt_id {
    std::uint16_t sort_id, second_id;
};
// The identifier pairs of the first max descriptors of an open sort table: 0 or 1.
int mdb_srt_list(fil_sub_hdl *hdl, mdb_srt_id *out, unsigned max, unsigned *count);

// -1, 0 or 1 for the first n characters of a and b, comparing levels up to max_level; texts equal
// on every level (max_level at least the number of levels) are ordered by their bytes.
int mdb_srt_cmp(const mdb_srt_ctx *srt, const char *a, const char *b, unsigned n,
                unsigned max_level);
// Collation characters of s, and (when asked) their weight sets.
unsigned mdb_srt_strlen(const mdb_srt_ctx *srt, const char *s, unsigned *elements);
unsigned mdb_srt_byte_len(const mdb_srt_ctx *srt, const char *s);
// n collation characters further, never past the terminator.
const char *mdb_srt_skip(const mdb_srt_ctx *srt, const char *s, unsigned n);
// The start of the collation character before p (start itself at the start).
const char *mdb_srt_prev_char(const mdb_srt_ctx *srt, const char *start, const char *p);
// The first position of hay where needle matches at the primary level; null when none.
const char *mdb_srt_strstr(const mdb_srt_ctx *srt, const char *hay, const char *needle);
// The first byte value from 1 upward (past 0x1E and 0x1F) with the primary weight of c.
unsigned mdb_srt_char_class(const mdb_srt_ctx *srt, unsigned c);

// The order used for maps without a sort table.
const mdb_srt_ctx *mdb_srt_builtin();
