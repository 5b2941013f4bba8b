// The merge of several product indexes' name lists into the one list the user sees: each name
// once, with a result for every index holding it. Every index has a search window; a step moves
// only the windows that delivered the last row or last moved the other way, picks the next name
// over all of them in one sort order, and marks the indexes holding it in a 32-bit mask.

#include "MDB/mdb_mdr.h"

#include "MDB/mdb_obj.h"
#include "MDB/mdb_srt.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

static_assert(offsetof(mdb_srch_win, pos) == 12 && offsetof(mdb_srch_win, total) == 16,
              "progress reads a window's counters at bytes 12 and 16");

namespace {

constexpr unsigned kFull = 0xFF; // every level, then the bytes
constexpr unsigned kMdrMrgPrimary = 0;

std::uint32_t mdr_mrg_bit(unsigned i) {
    return i < 32 ? 1u << i : 0u;
}

mdb_srch_win *win_at(const mdb_mrg_list *ops, void *windows, unsigned i) {
    return reinterpret_cast<mdb_srch_win *>(static_cast<std::uint8_t *>(windows) + i * ops->stride);
}

bool with_second(unsigned size) {
    return size >= 2 * MDB_MRG_NAME;
}

// Names compared over the collation characters of `a` and its end.
int cmp_over(const mdb_srt_ctx *coll, const char *a, const char *b, unsigned level) {
    return mdb_srt_cmp(coll, a, b, mdb_srt_strlen(coll, a, nullptr) + 1, level);
}

// Whole names (and second names) at full strength: whether they differ.
bool differ(const mdb_srt_ctx *coll, const char *a, const char *b, bool second) {
    if (cmp_over(coll, a, b, kFull) != 0)
        return true;
    return second && cmp_over(coll, a + MDB_MRG_NAME, b + MDB_MRG_NAME, kFull) != 0;
}

// The kind table of the points lists: the code of each category from 2 to 14. Categories 8 and
// 9 share one code, so that their entries tie with each other.
constexpr std::uint16_t kKinds[] = {0x4540, 0x4560, 0x4580, 0x45A0, 0x45C0, 0x45E0, 0x4600,
                                    0x4600, 0x4B20, 0x4C80, 0x4CA0, 0x4CC0, 0x4240};

} // namespace

std::uint16_t mdb_find_kind_code(std::uint8_t category) {
    // Categories without a row share one code, so their entries tie with each other.
    if (category < 2 || category > 14)
        return 0xFFE0;
    return kKinds[category - 2];
}

const mdb_srt_ctx *mdb_mrg_coll(const mdb_mdr_ctx *contexts, unsigned n) {
    if (!contexts || n == 0)
        return nullptr;
    unsigned best = 0;
    for (unsigned i = 1; i < n; ++i)
        if (contexts[i].sort_value > contexts[best].sort_value)
            best = i;
    return &contexts[best].srt;
}

bool mdb_mrg_skip(const mdb_srt_ctx *coll, mdb_srch_win *w, const char *name, const char *ref,
                  bool backward) {
    if (w->state == MDB_WIN_DONE)
        return true;
    const std::uint8_t d = backward ? MDB_WIN_BACK : MDB_WIN_FWD;
    if (w->name != 0 && w->state != d) {
        // One character more than the reference holds: a name that merely begins with the
        // reference lies beyond it.
        const int r =
            mdb_srt_cmp(coll, name, ref, mdb_srt_strlen(coll, ref, nullptr) + 1, kMdrMrgPrimary);
        if ((!backward && r > 0) || (backward && r < 0)) {
            w->state = d;
            return true;
        }
    }
    return false;
}

int mdb_mrg_mark(const mdb_srt_ctx *coll, const char *name, const char **best, unsigned i,
                 std::uint32_t *mask, bool forward, bool second) {
    int r = cmp_over(coll, *best, name, kFull);
    if (r == 0 && second)
        r = cmp_over(coll, *best + MDB_MRG_NAME, name + MDB_MRG_NAME, kFull);
    if ((forward && r > 0) || (!forward && r < 0)) {
        *best = name;
        *mask = mdr_mrg_bit(i);
    } else if (r == 0) {
        *mask |= mdr_mrg_bit(i);
    }
    return r;
}

int mdb_mrg_add(const mdb_srt_ctx *coll, mdb_srch_win *w, const char *name, const char **best,
                unsigned i, std::uint32_t *mask, int status, bool forward, bool second) {
    if (status == 0 && w->state != MDB_WIN_DONE) {
        if (*mask == 0) {
            *best = name;
            *mask = mdr_mrg_bit(i);
        } else {
            mdb_mrg_mark(coll, name, best, i, mask, forward, second);
        }
        return 0;
    }
    w->state = MDB_WIN_DONE;
    return 0;
}

int mdb_mrg_next(std::uint32_t *mask, const char *buffers, unsigned n, const mdb_srt_ctx *coll,
                 char *current, unsigned size, bool forward) {
    const bool second = with_second(size);
    const std::uint32_t done = *mask;
    std::uint32_t behind = 0;
    int cand = -1;
    const char *best = current;
    for (unsigned i = 0; i < n; ++i) {
        if (done & mdr_mrg_bit(i))
            continue;
        const char *name = buffers + std::size_t{i} * size;
        const char *b = current;
        std::uint32_t m = 0;
        const int r = mdb_mrg_mark(coll, name, &b, i, &m, forward, second);
        // The name lies at or behind the current one.
        if (r == 0 || (forward && r > 0) || (!forward && r < 0)) {
            behind |= mdr_mrg_bit(i);
        } else if (cand < 0) {
            cand = static_cast<int>(i);
            best = name;
        }
    }
    *mask = cand >= 0 ? mdr_mrg_bit(static_cast<unsigned>(cand)) : mdr_mrg_bit(n);
    for (unsigned i = cand >= 0 ? static_cast<unsigned>(cand) + 1 : n; i < n; ++i)
        if (!((behind | done) & mdr_mrg_bit(i)))
            mdb_mrg_mark(coll, buffers + std::size_t{i} * size, &best, i, mask, forward, second);
    for (unsigned i = 0; i < n; ++i) {
        if (!(*mask & mdr_mrg_bit(i)))
            continue;
        const char *name = buffers + std::size_t{i} * size;
        if (differ(coll, name, current, second)) {
            std::memcpy(current, name, size);
            return 0;
        }
    }
    return 1;
}

void mdb_mrg_kind(const mdb_mrg_list *ops, void *windows, unsigned n, std::uint32_t *mask,
                  bool backward) {
    if (!ops->kind)
        return;
    const std::uint8_t held = backward ? MDB_WIN_HELD_BACK : MDB_WIN_HELD_FWD;
    bool first = true;
    std::uint16_t ref = 0;
    for (unsigned i = 0; i < n && i < 32; ++i) {
        if (!(*mask & mdr_mrg_bit(i)))
            continue;
        mdb_srch_win *w = win_at(ops, windows, i);
        std::uint8_t category = 0, subtype = 0;
        ops->kind(ops->list, w, i, &category, &subtype);
        const std::uint16_t key =
            static_cast<std::uint16_t>((mdb_find_kind_code(category) & 0xFFE0) | (subtype & 0x1F));
        if (first) {
            ref = key;
            first = false;
        } else if ((!backward && key < ref) || (backward && key > ref)) {
            // A better kind: the windows before it wait for the following steps.
            ref = key;
            for (unsigned j = 0; j < i; ++j)
                if (*mask & mdr_mrg_bit(j))
                    win_at(ops, windows, j)->state = held;
            *mask &= ~(mdr_mrg_bit(i) - 1);
        } else if (key != ref) {
            w->state = held;
            *mask &= ~mdr_mrg_bit(i);
        }
    }
}

int mdb_mrg_walk(const mdb_srt_ctx *coll, const mdb_mrg_list *ops, void *windows, unsigned n,
                 bool backward, void *copy, char *buffers, unsigned size, char *current,
                 std::uint32_t *mask) {
    const std::uint8_t d = backward ? MDB_WIN_BACK : MDB_WIN_FWD;
    std::uint32_t again = 0; // points lists: the windows holding the current name again
    if (ops->points) {
        const std::uint8_t held = backward ? MDB_WIN_HELD_BACK : MDB_WIN_HELD_FWD;
        for (unsigned i = 0; i < n; ++i) {
            mdb_srch_win *w = win_at(ops, windows, i);
            if (w->state == held) {
                w->state = d;
                again |= mdr_mrg_bit(i);
            } else if (w->state == MDB_WIN_HELD_FWD || w->state == MDB_WIN_HELD_BACK) {
                w->state = w->state == MDB_WIN_HELD_FWD ? MDB_WIN_FWD : MDB_WIN_BACK;
            }
        }
    }
    *mask = 0;
    int status = 0;
    for (unsigned i = 0; i < n && status == 0; ++i) {
        mdb_srch_win *w = win_at(ops, windows, i);
        char *name = buffers + std::size_t{i} * size;
        if (w->state == MDB_WIN_DONE)
            *mask |= mdr_mrg_bit(i);
        if (mdb_mrg_skip(coll, w, name, current, backward))
            continue;
        if (w->name == 0 || w->state != d) {
            w->name = i + 1;
            w->state = d;
            std::memcpy(copy, w, ops->stride);
            if (ops->move(ops->list, w, i, backward) != 0) {
                std::memcpy(static_cast<void *>(w), copy, ops->stride);
            } else if (!ops->points) {
                // An index listing the current name again: its window passes over the repeats,
                // which would otherwise hold it at the current name and end the list there.
                while (ops->name(ops->list, w, i, name, size) == 0 &&
                       !differ(coll, name, current, with_second(size))) {
                    std::memcpy(copy, w, ops->stride);
                    if (ops->move(ops->list, w, i, backward) != 0) {
                        std::memcpy(static_cast<void *>(w), copy, ops->stride);
                        break;
                    }
                }
            } else if (mdb_srt_cmp(coll, name, current, mdb_srt_strlen(coll, current, nullptr) + 1,
                                   kMdrMrgPrimary) == 0) {
                again |= mdr_mrg_bit(i);
            }
        }
        if (w->state != MDB_WIN_DONE) {
            status = ops->name(ops->list, w, i, name, size);
            if (status != 0)
                *mask |= mdr_mrg_bit(i); // its buffer holds no name this step
        }
    }
    if (again != 0) {
        *mask = again;
    } else {
        status = mdb_mrg_next(mask, buffers, n, coll, current, size, !backward);
        if (status == 0 && ops->points)
            mdb_mrg_kind(ops, windows, n, mask, backward);
    }
    if (status == 0)
        for (unsigned i = 0; i < n; ++i)
            if (*mask & mdr_mrg_bit(i))
                win_at(ops, windows, i)->name = 0;
    return status;
}

int mdb_mrg_write(std::uint32_t mask, const mdb_mrg_list *ops, void *windows, mdb_find_hdl *set,
                  mdb_obj_key *results, unsigned n, const mdb_mdr_ctx *contexts) {
    std::int64_t positions = 0, totals = 0;
    int status = 0;
    for (unsigned i = 0; i < n && status == 0; ++i) {
        mdb_srch_win *w = win_at(ops, windows, i);
        std::int32_t pos = w->pos, total = w->total;
        if (ops->progress)
            ops->progress(ops->list, w, i, &pos, &total);
        positions += pos;
        totals += total;
        mdb_obj_key &res = results[i];
        if (!(mask & mdr_mrg_bit(i))) {
            mdb_mrg_clear(1, &res, nullptr);
            continue;
        }
        std::uint32_t map = 0;
        status = ops->build(ops->list, w, i, &res, &map);
        std::uint32_t key = 0;
        if (status == 0)
            status = mdb_mdr_rd_idx(&contexts[i], map, &key);
        if (status != 0)
            break;
        res.map_key = key;
        w->name = 0;
        if (set)
            set->anchor = res;
    }
    const auto clamp = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    if (set)
        set->slot[11] = mdb_mrg_pos(clamp(positions), clamp(totals));
    return status;
}

void mdb_mrg_clear(unsigned n, mdb_obj_key *results, mdb_obj_key *current) {
    auto clear = [](mdb_obj_key &k) {
        k.map_key = 0;
        k.ref = 0xFFFFFFFF;
        k.type = 0;
    };
    for (unsigned i = 0; results && i < n; ++i)
        clear(results[i]);
    if (current)
        clear(*current);
}

std::uint16_t mdb_mrg_pos(std::int32_t p, std::int32_t t) {
    if (t < 1)
        t = 1;
    // p / 2t as a Q31 fraction, saturated; rounded to 1/16384.
    const std::int64_t q = std::clamp<std::int64_t>((std::int64_t{p} << 31) / (2 * std::int64_t{t}),
                                                    INT32_MIN, INT32_MAX);
    const std::int64_t v = (q + 0x8000) >> 16;
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 16384));
}
