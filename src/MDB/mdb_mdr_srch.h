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
