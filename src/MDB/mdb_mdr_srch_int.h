// What the name searches of a product index share inside the map database: the key a call
// compares names with, the collation level names compare on, and the rules at the ends of a range.
#pragma once

#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace mdb_srch {

// Names are compared on their first two levels: the typed text's case does not keep it from the
// names that start with it.
inline constexpr unsigned kLevel = 1;
// Prefix tables and name buckets are cut where names' first characters sort apart on the first
// level, the level on which a sorted list never turns back: they are compared on it.
inline constexpr unsigned kPrimary = 0;

// The key a call compares the records' names with.
struct Key {
    char text[MDB_SRCH_KEY];
    void set(const char *s) {
        const std::size_t n = s ? std::min<std::size_t>(std::strlen(s), MDB_SRCH_KEY - 1) : 0;
        if (n)
            std::memmove(text, s, n);
        text[n] = '\0';
    }
    // A typed text ending in 0x01 is searched without it.
    void drop_mark() {
        if (const std::size_t len = std::strlen(text); len > 0 && text[len - 1] == '\x01')
            text[len - 1] = '\0';
    }
};

// The whole name with its end, in collation characters.
inline unsigned full_len(const mdb_mdr_ctx *x, const char *s) {
    return mdb_srt_strlen(&x->srt, s, nullptr) + 1;
}

inline std::int32_t clamp(std::int32_t i, std::int32_t lo, std::int32_t hi, bool wrap) {
    if (i < lo)
        return wrap ? hi : lo;
    if (i > hi)
        return wrap ? lo : hi;
    return i;
}

// How many characters of a typed text of n narrow a first window's range before its search: none
// with nothing typed, for the list's first record, or for one character that is not looked up as
// it stands; all of them for the same text (MDB_SRCH_SAME), else all but the last.
inline unsigned narrowing_len(std::uint32_t mode, unsigned n) {
    if (n == 0 || mode == MDB_SRCH_FIRST)
        return 0;
    return mode == MDB_SRCH_SAME ? n : n - 1;
}

// The record a first window opens on, from the search's first match and its count c within
// lo..hi: the first match, the record after the matches (MDB_SRCH_NEXT) or the one before them
// (MDB_SRCH_PREV), round to the other end past an end when `wrap`, else held at it.
inline std::int32_t first_at(std::int32_t first, std::int32_t c, std::int32_t lo, std::int32_t hi,
                             std::uint32_t mode, bool wrap) {
    std::int32_t at = clamp(first, lo, hi, wrap);
    if (mode == MDB_SRCH_NEXT)
        at += c;
    else if (mode == MDB_SRCH_PREV)
        at -= 1;
    return clamp(at, lo, hi, wrap);
}

// One step of a browse: from `start`, record by record over [lo, hi] (round to the other end when
// `wrap`), each record at most once, until `take(i)` accepts one (0; *at = i). Nothing to take: -1;
// a failure `take` answers (above 0) ends the walk with it. `take` answers -1 to pass a record.
template <class Take>
int walk_ring(std::int32_t start, std::int32_t lo, std::int32_t hi, bool forward, bool wrap,
              Take &&take, std::int32_t *at) {
    std::int32_t i = start;
    for (std::int64_t left = std::int64_t{hi} - lo + 1; left > 0; --left) {
        i += forward ? 1 : -1;
        if (i < lo || i > hi) {
            if (!wrap)
                return -1;
            i = forward ? lo : hi;
        }
        if (i == start)
            return -1;
        if (const int rc = take(i); rc >= 0) {
            *at = i;
            return rc;
        }
    }
    return -1;
}

inline bool wraps(std::uint32_t flags) {
    return (flags & MDB_SRCH_WRAP_MASK) == MDB_SRCH_WRAP;
}

// The comparator's answer for a key against a name: 1 look lower, 0 equal, 2 look higher.
inline int order(int c) {
    return c < 0 ? 1 : c > 0 ? 2 : 0;
}

// The equal-range search of the key over n collation characters among the names of records lo..hi
// (0-based), each read by `name(i, &text)`, which answers 0 or the reader's status: the count of
// matches (0: none, *first the insertion point), or -1 with a reader's status in *fail.
template <class Name>
std::int32_t name_search(const mdb_mdr_ctx *x, const char *key, unsigned n, Name &&name,
                         std::int32_t lo, std::int32_t hi, std::int32_t *first, int *fail) {
    struct Probe {
        const mdb_mdr_ctx *x;
        const char *key;
        unsigned n;
        std::remove_reference_t<Name> *name;
        int fail;
    };
    Probe p{x, key, n, &name, 0};
    const mdb_bsearch_cmp cmp = [](void *arg, std::int32_t i) {
        auto *p = static_cast<Probe *>(arg);
        const char *text = nullptr;
        if (int rc = (*p->name)(i, &text)) {
            p->fail = rc;
            return 3;
        }
        return order(mdb_srt_cmp(&p->x->srt, p->key, text, p->n, kLevel));
    };
    const std::int32_t c = mdb_bsearch_range(cmp, &p, lo, hi, first);
    if (p.fail) {
        *fail = p.fail;
        return -1;
    }
    return c;
}

// How a list narrows a typed text before its records are read: through prefix table `table` of
// section 17 (over `records` records; within the span of a region or country record when `kind`
// is 9 or 10), else through the name buckets of section `buckets` (8 or 12; 0 none).
struct Narrowing {
    unsigned table;
    std::uint32_t records;
    std::uint32_t record;
    unsigned kind;
    unsigned buckets;
};
// Narrows lo..hi (0-based records) to those that can start with the key over n characters; true
// in *answered when a table's run is the answer itself. 0, else the status of a read.
int narrow(const mdb_mdr_ctx *x, const Narrowing &how, const char *key, unsigned n,
           std::int32_t *lo, std::int32_t *hi, bool *answered);

// The range of records (lo..hi, narrowed in place) whose names start with the key over len
// characters, for a first window: from the cache when `use_cache` and it holds the range, else
// narrowed as `how` says and searched with search(a, b, &first, &fail) (which returns the count,
// or -1 with the failure), then stored in the cache (none: not cached). 0, 3 when no name starts
// with the key, or a failure.
template <class Search>
int prefix_range(const mdb_mdr_ctx *x, mdb_find_rng_cache *cache, bool use_cache,
                 const Narrowing &how, const char *key, unsigned len, Search &&search,
                 std::int32_t *lo, std::int32_t *hi) {
    std::int32_t first = 0, c = 0;
    if (!(cache && use_cache && mdb_find_rng_get(cache, x, key, len, &first, &c))) {
        bool answered = false;
        std::int32_t a = *lo, b = *hi;
        if (int rc = narrow(x, how, key, len, &a, &b, &answered))
            return rc;
        if (b < a) {
            c = 0;
        } else if (answered) {
            first = a;
            c = b - a + 1;
        } else {
            int fail = 0;
            if ((c = search(a, b, &first, &fail)) < 0)
                return fail;
        }
        if (cache)
            mdb_find_rng_put(cache, x, key, len, first, c);
    }
    if (c == 0)
        return 3;
    *lo = std::max(*lo, first);
    *hi = std::min(*hi, first + c - 1);
    return *hi < *lo ? 3 : 0;
}

// Entry n of the region (section 28) or country (29) list: its first per-map record (section 23
// or 24), the first position of its place list (section 27 or 25), the first entry of its span in
// a prefix table (0 none) and its first street (section 21 or 22, 0 none).
struct ListEntry {
    std::uint32_t record, places, span, streets;
};
inline int list_entry(const mdb_mdr_ctx *x, unsigned section, std::uint32_t n, ListEntry *out) {
    if (section == 28) {
        mdb_mdr_s28 r;
        const int rc = mdb_mdr_rd_s28_rec(x, &r, n);
        *out = {r.region, r.value, r.extra, r.s21};
        return rc;
    }
    mdb_mdr_s29 r;
    const int rc = mdb_mdr_rd_s29_rec(x, &r, n);
    *out = {r.country, r.value, r.extra, r.s22};
    return rc;
}

} // namespace mdb_srch
