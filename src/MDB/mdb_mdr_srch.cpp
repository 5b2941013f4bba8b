// The postal-code name search over section 6 of a product index. Records are never loaded as a
// whole: each probe of the equal-range search and each step reads one record and its name (from
// the map's labels) into the window, and the record last read is not read again.

#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_mdr_srch_int.h"

#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"

#include <algorithm>
#include <cstring>

namespace {

using mdb_srch::first_at;
using mdb_srch::full_len;
using mdb_srch::Key;
using mdb_srch::kLevel;
using mdb_srch::name_search;
using mdb_srch::narrowing_len;
using mdb_srch::wraps;

// Reads record index + 1 and its name into the window, unless it is the record last read.
int mdr_srch_load(mdb_mdr_ctx *x, mdb_find_s_win *w, std::int32_t index) {
    const auto n = static_cast<std::uint32_t>(index) + 1;
    if (w->rec == n && w->rec != 0)
        return 0;
    mdb_mdr_k17 r;
    w->rec = 0;
    if (int rc = mdb_mdr_rd_k17(x, &r, n))
        return rc;
    w->map = r.map;
    w->local = r.local;
    w->str = r.str;
    const std::uint32_t rec[2] = {r.map, r.local};
    if (w->buf && w->head.name_size)
        w->buf[0] = '\0';
    if (!w->buf || w->head.name_size == 0 ||
        mdb_mdr_rec_name(x, rec, MDB_MDR_K_INDEX, w->buf, w->head.name_size, 0) != 0)
        return 1;
    w->rec = n;
    return 0;
}

// The run of records within lo..hi whose names agree with the key over n collation characters:
// its size (0: none, *first the insertion point), or -1 with the reader's status in *fail.
std::int32_t locate(mdb_mdr_ctx *x, mdb_find_s_win *w, const char *key, unsigned n, std::int32_t lo,
                    std::int32_t hi, std::int32_t *first, int *fail) {
    const auto name = [&](std::int32_t index, const char **text) {
        *text = w->buf;
        return mdr_srch_load(x, w, index);
    };
    return name_search(x, key, n, name, lo, hi, first, fail);
}

// A run of equal names is one entry of the list. When its first records belong to maps the
// window does not accept, the window shows the run's first accepted record instead (a result in
// a map outside the find would be wrong), and the run counts from there, so that a step forward
// still leaves the whole run behind.
int settle(mdb_mdr_ctx *x, mdb_find_s_win *w, std::int32_t first, std::int32_t c) {
    for (std::int32_t j = std::max(w->head.pos, first); j < first + c; ++j) {
        if (int rc = mdr_srch_load(x, w, j))
            return rc;
        if (mdb_find_s_map_ok(w, w->map)) {
            w->head.pos = j;
            w->run = static_cast<std::uint32_t>(first + c - j);
            return 0;
        }
    }
    return mdr_srch_load(x, w, w->head.pos);
}

// Shows the run of equal names (within lo..hi) at the window's position: the run counts its
// records from there, so that a window on the last record of a run steps on to the next name.
int mdr_srch_finish(mdb_mdr_ctx *x, mdb_find_s_win *w, std::int32_t lo, std::int32_t hi) {
    if (int rc = mdr_srch_load(x, w, w->head.pos))
        return rc;
    Key key{};
    key.set(w->buf);
    std::int32_t first = 0;
    int fail = 0;
    const std::int32_t c = locate(x, w, key.text, full_len(x, key.text), lo, hi, &first, &fail);
    if (c < 0)
        return fail;
    if (c == 0 || w->head.pos < first || w->head.pos >= first + c) {
        w->run = 1;
        return mdr_srch_load(x, w, w->head.pos);
    }
    return settle(x, w, first, c);
}

} // namespace

bool mdb_find_s_map_ok(const mdb_find_s_win *w, std::uint32_t map) {
    return w->map_count == 0 || mdb_mdr_map_in_list(w->maps, w->map_count, map);
}

static int mdb_find_s_step_body(mdb_mdr_ctx *x, mdb_find_s_win *w, bool forward, bool wrap,
                                std::int32_t lo, std::int32_t hi) {
    if (!x || !w || !w->buf || hi < lo)
        return 3;
    const std::uint32_t mode = w->head.flags & MDB_SRCH_MODE;
    const unsigned n = w->head.prefix;
    Key key{};
    if (mode == MDB_SRCH_SAME && w->rec != 0) {
        const char *end = mdb_srt_skip(&x->srt, w->buf, n);
        const auto bytes =
            std::min<std::size_t>(static_cast<std::size_t>(end - w->buf), MDB_SRCH_KEY - 1);
        std::memcpy(key.text, w->buf, bytes);
        key.text[bytes] = '\0';
    }
    // Nothing to show that way: the window stays as it was, its name read again when a record
    // passed over took the buffer.
    const mdb_find_s_win saved = *w;
    auto nothing = [&]() {
        if (w->rec == saved.rec)
            return 3;
        *w = saved;
        w->rec = 0;
        if (saved.rec == 0)
            return 3;
        const int rc = mdr_srch_load(x, w, static_cast<std::int32_t>(saved.rec) - 1);
        return rc != 0 ? rc : 3;
    };
    std::int32_t start = static_cast<std::int32_t>(w->rec) - 1;
    if (forward && w->run > 1)
        start += static_cast<std::int32_t>(w->run) - 1;
    std::int32_t i = start;
    const int walked = mdb_srch::walk_ring(
        start, lo, hi, forward, wrap,
        [&](std::int32_t k) {
            if (int rc = mdr_srch_load(x, w, k))
                return rc;
            return mdb_find_s_map_ok(w, w->map) ? 0 : -1;
        },
        &i);
    if (walked < 0)
        return nothing();
    if (walked > 0)
        return walked;
    if (mode == MDB_SRCH_SAME && mdb_srt_cmp(&x->srt, key.text, w->buf, n, kLevel) != 0)
        return nothing();
    key.set(w->buf);
    std::int32_t first = i;
    int fail = 0;
    const std::int32_t c = locate(x, w, key.text, full_len(x, key.text), lo, hi, &first, &fail);
    if (c < 0)
        return fail;
    w->head.pos = c > 0 ? first : i;
    return mdr_srch_finish(x, w, lo, hi);
}

int mdb_find_s_next(mdb_mdr_ctx *x, mdb_find_s_win *w) {
    const auto count = static_cast<std::int32_t>(x->sect[6].count);
    return mdb_find_s_step(x, w, true, false, 0, count - 1);
}

int mdb_find_s_prev(mdb_mdr_ctx *x, mdb_find_s_win *w) {
    const auto count = static_cast<std::int32_t>(x->sect[6].count);
    return mdb_find_s_step(x, w, false, false, 0, count - 1);
}

static int mdb_find_s_first_body(mdb_mdr_ctx *x, const char *typed, mdb_find_s_win *w) {
    if (!x || !w || !w->buf || w->head.name_size == 0)
        return 1;
    const std::uint32_t flags = w->head.flags;
    const std::uint32_t mode = flags & MDB_SRCH_MODE;
    const bool last = (flags & MDB_SRCH_LAST) != 0;
    const bool wrap = wraps(flags);
    const unsigned n = w->head.prefix;
    Key key{};
    key.set(typed ? typed : "");
    w->head.pos = 0;
    w->head.total = 0;
    w->run = 0;
    w->rec = 0;
    const std::uint32_t count = x->sect[6].count;
    if (count == 0)
        return 3;
    w->head.total = static_cast<std::int32_t>(count);

    int fail = 0;
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(count) - 1, first = 0, c = 0;
    if (const unsigned len = narrowing_len(mode, n); len > 0) {
        c = locate(x, w, key.text, len, lo, hi, &first, &fail);
        if (c < 0)
            return fail;
        if (c == 0)
            return 3;
        lo = first;
        hi = first + c - 1;
    }
    key.drop_mark();

    c = locate(x, w, key.text, n, lo, hi, &first, &fail);
    if (c < 0)
        return fail;
    std::int32_t at = first_at(first, c, lo, hi, mode, wrap);
    w->head.pos = at;
    if (int rc = mdr_srch_load(x, w, at))
        return rc;

    if (!mdb_find_s_map_ok(w, w->map)) {
        const bool forward = mode != MDB_SRCH_PREV;
        const mdb_find_s_win saved = *w;
        w->run = 1;
        int rc = mdb_find_s_step(x, w, forward, wrap, lo, hi);
        if (rc == 3 && (flags & MDB_SRCH_WRAP_MASK) == 0) {
            // Nothing acceptable that way: the nearest acceptable record behind.
            *w = saved;
            w->run = 1;
            return mdb_find_s_step(x, w, !forward, false, lo, hi);
        }
        if (rc != 0)
            return rc;
    }
    if ((mode == MDB_SRCH_PREV) != last) {
        if (int rc = mdr_srch_load(x, w, w->head.pos))
            return rc;
        key.set(w->buf);
        c = locate(x, w, key.text, n, lo, hi, &first, &fail);
        if (c < 0)
            return fail;
        if (c > 0)
            w->head.pos = last ? first + c - 1 : first;
    }
    return mdr_srch_finish(x, w, lo, hi);
}

int mdb_find_s_first(mdb_mdr_ctx *x, const char *typed, mdb_find_s_win *w) {
    return mdb_find_failed(x, mdb_find_s_first_body(x, typed, w));
}

int mdb_find_s_step(mdb_mdr_ctx *x, mdb_find_s_win *w, bool forward, bool wrap, std::int32_t lo,
                    std::int32_t hi) {
    return mdb_find_failed(x, mdb_find_s_step_body(x, w, forward, wrap, lo, hi));
}
