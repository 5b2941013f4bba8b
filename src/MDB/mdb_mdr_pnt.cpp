// The point search of a product index: points by name (section 11), within one or more
// categories. Each category entry walks its own group of section 10 (or, for one subtype, of
// section 19) with a cursor; the groups list their points in name order, so the entry nearest to
// the current point in the browsing direction supplies the next one.

#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_mdr_srch_int.h"
#include "MDB/mdb_rgn.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstring>

using namespace mdb_srch;

namespace {

// Marks an entry that walks its category's group in section 10. With any other value in `type`,
// group_rec and find_group turn to sections 19 and 18 instead.
constexpr std::uint16_t kNoType = 0xFFFF;

// The name of section-11 record n into the window.
int point_name(mdb_mdr_ctx *x, mdb_find_d_win *w, std::uint32_t n) {
    return mdb_mdr_rec_name(x, &n, MDB_MDR_K_S11, w->buf, w->head.name_size, 0) ? 1 : 0;
}

// Whether the window accepts section-11 record n (its map and its place).
int point_ok(const mdb_mdr_ctx *x, const mdb_find_d_win *w, std::uint32_t n, bool *ok) {
    *ok = false;
    mdb_mdr_s11 p{};
    if (int rc = mdb_mdr_rd_s11_rec(x, &p, n))
        return rc;
    // An empty map list accepts every map. The map is tested before the place because the place
    // tests below may have to open label lists and read names.
    if (w->map_count != 0 && !mdb_mdr_map_in_list(w->maps, w->map_count, p.map))
        return 0;
    // The kind decides what the place fields hold: for kind 1, place_first and place_last are
    // section-5 record numbers; for kinds 3 and 4, place_first is a region label; kinds 2 and 5
    // compare names instead.
    switch (w->place_kind) {
    case 0:
        *ok = true;
        return 0;
    case 1: {
        const std::uint32_t flags = x->sect[11].flags;
        if (!(flags & 0x1) || !(flags & 0x10))
            return 1;
        // The value's width in bytes is bits 2-3 of the flags plus 2, and its top bit says that
        // the rest is a section-5 record number. With those bits 0 the width is 2 and the top bit
        // 0x8000, so 0x8005 names record 5. A value without the bit never matches kind 1.
        const std::uint32_t top = 1u << (8 * (((flags >> 2) & 3) + 2) - 1);
        const std::uint32_t rec = p.value & ~top;
        *ok = (p.value & top) && rec >= w->place_first && rec <= w->place_last;
        return 0;
    }
    default:
        break;
    }
    // The other kinds go by the point's city and region, located from its city reference (a
    // section-5 record when its top bit is set). The entry points hand the search a writable
    // context; locating opens the map's label lists through it.
    auto *cx = const_cast<mdb_mdr_ctx *>(x);
    const std::uint32_t flags = x->sect[11].flags;
    std::uint32_t city = 0, region = 0, str = 0;
    // Without flag 0x1 nothing is located and both labels stay 0, which the name tests below treat
    // as an empty name.
    if (flags & 0x1) {
        const std::uint32_t top = 1u << (8 * (((flags >> 2) & 3) + 2) - 1);
        const bool by_record = (flags & 0x10) && (p.value & top);
        if (int rc = mdb_find_rec_locate(cx, p.map, by_record ? p.value & ~top : p.value, &str,
                                         &city, &region, by_record))
            return rc;
    }
    switch (w->place_kind) {
    // Labels are compared as numbers here, so no name has to be read; kind 4 leaves the city out.
    case 3:
        *ok = city == w->place && region == w->place_first;
        return 0;
    case 4:
        *ok = region == w->place_first;
        return 0;
    default:
        break;
    }
    char name[MDB_SRCH_KEY];
    // A null name in the window counts as empty, so it matches a point that has no region or city.
    // The comparison is exact, byte for byte, unlike the collated one used for prefixes.
    const auto same = [](const char *a, const char *b) { return std::strcmp(a, b ? b : "") == 0; };
    const auto label = [&](std::uint32_t ref) {
        name[0] = '\0';
        const std::uint32_t rec[2] = {p.map, ref};
        return ref == 0                                                           ? 0
               : mdb_mdr_rec_name(cx, rec, MDB_MDR_K_LABEL, name, sizeof name, 0) ? 1
                                                                                  : 0;
    };
    if (int rc = label(region))
        return rc;
    if (!same(name, w->region_name))
        return 0;
    // The region's name has already matched. Kinds 2 and 5 also need the city's name, and kind 2
    // the point's own name as well; other kinds that reach this far stop at the region.
    if (w->place_kind == 2 || w->place_kind == 5) {
        if (int rc = label(city))
            return rc;
        if (!same(name, w->city_name))
            return 0;
    }
    if (w->place_kind == 2) {
        std::uint32_t rec = n;
        if (mdb_mdr_rec_name(cx, &rec, MDB_MDR_K_S11, name, sizeof name, 0) != 0)
            return 1;
        if (!same(name, w->point_name))
            return 0;
    }
    *ok = true;
    return 0;
}

// Position `pos` of an entry's group: the point there, its run mark and its subtype.
int group_rec(const mdb_mdr_ctx *x, const mdb_find_d_ent *e, std::uint32_t pos,
              std::uint32_t *point, bool *start, std::uint8_t *subtype) {
    *point = 0;
    *start = false;
    *subtype = 0;
    std::uint32_t v = 0, top = 0;
    // Section 19 holds bare point numbers, little-endian in rec_size bytes, with the top bit as
    // the run mark. In 2-byte records 0x8003 is point 3 starting a run and 0x0004 is point 4
    // continuing it. The records carry no subtype, so it comes from the low five bits of the
    // entry's type.
    if (e->type != kNoType) {
        const mdb_mdr_sect &s = x->sect[19];
        if (!x->hdl || pos == 0 || pos > s.count || s.rec_size == 0 || s.rec_size > 4)
            return 1;
        std::uint8_t b[4];
        if (int rc =
                mdb_read_at(x->hdl, s.offset + std::uint64_t{pos - 1} * s.rec_size, b, s.rec_size))
            return rc;
        for (unsigned i = 0; i < s.rec_size; ++i)
            v |= std::uint32_t{b[i]} << (8 * i);
        top = 1u << (8 * s.rec_size - 1);
        *subtype = static_cast<std::uint8_t>(e->type & 0x1F);
    } else {
        mdb_mdr_s10 r{};
        // One byte of a section-10 record is not part of the point value, so the mark is the top
        // bit of the remaining bytes: for 4-byte records, bit 23. The limits 2 to 5 keep that
        // shift between 7 and 31.
        if (x->s10_rec_size < 2 || x->s10_rec_size > 5)
            return 1;
        if (int rc = mdb_mdr_rd_s10_rec(x, &r, pos))
            return rc;
        v = r.value;
        top = 1u << (8 * (x->s10_rec_size - 1u) - 1);
        *subtype = r.subgroup;
    }
    *start = (v & top) != 0;
    *point = v & ~top;
    // A point past section 11 is not followed.
    return *point == 0 || *point > x->sect[11].count ? 1 : 0;
}

// Whether the entry takes the point at its cursor: its subtype, its map and place.
int entry_ok(const mdb_mdr_ctx *x, const mdb_find_d_win *w, mdb_find_d_ent *e, bool *ok) {
    bool start = false;
    std::uint8_t subtype = 0;
    // The point is written straight into the entry, even when the entry is then refused. A caller
    // that wants the former point back has to restore a saved copy, as entry_step does.
    if (int rc = group_rec(x, e, e->cursor, &e->point, &start, &subtype))
        return rc;
    e->subtype = subtype;
    // Bit i of the mask admits subtype i, so 0x6 takes subtypes 1 and 2, and a mask of 0 takes
    // them all. Subtypes above 31 are refused before the shift, which a 32-bit mask could not
    // serve. Typed entries skip the test, since their group holds a single subtype.
    if (e->type == kNoType && e->mask != 0 && (subtype > 31 || !((e->mask >> subtype) & 1))) {
        *ok = false;
        return 0;
    }
    return point_ok(x, w, e->point, ok);
}

// The first and last positions (1-based) of a group's points that lie within section-11 records
// a..b (1-based): 0 with *count 0 when none.
struct SubKey {
    // Passed to sub_cmp through the search's untyped argument. `fail` carries a read error out, as
    // the comparison result has no room for the error code.
    const mdb_mdr_ctx *x;
    const mdb_find_d_ent *e;
    std::uint32_t a, b;
    int fail;
};
// Places position i against the range a..b: 2 for a point below a, 1 for one above b, 0 for one
// inside, and 3 when the record could not be read. This needs point numbers to ascend within a
// group.
int sub_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<SubKey *>(arg);
    std::uint32_t point = 0;
    bool start = false;
    std::uint8_t subtype = 0;
    if (int rc = group_rec(k->x, k->e, static_cast<std::uint32_t>(i), &point, &start, &subtype)) {
        k->fail = rc;
        return 3;
    }
    return point < k->a ? 2 : point > k->b ? 1 : 0;
}
int sub_range(const mdb_mdr_ctx *x, const mdb_find_d_ent *e, std::uint32_t a, std::uint32_t b,
              std::uint32_t *first, std::uint32_t *count) {
    SubKey k{x, e, a, b, 0};
    std::int32_t at = 0;
    // The search takes inclusive positions, hence the minus one. When no point matches, `at` still
    // matters: entry_first uses it as the position of the first point after the record it looked
    // for.
    const std::int32_t c = mdb_bsearch_range(&sub_cmp, &k, static_cast<std::int32_t>(e->base),
                                             static_cast<std::int32_t>(e->base + e->size) - 1, &at);
    // Checked before the count is used, because a search cut short by a read error says nothing
    // about the range.
    if (k.fail)
        return k.fail;
    *first = static_cast<std::uint32_t>(at);
    *count = static_cast<std::uint32_t>(std::max(c, 0));
    return 0;
}

// The group of an entry: its category's in section 9 and 10, or its type's in sections 18 and
// 19. 3 when the index files none.
int find_group(const mdb_mdr_ctx *x, mdb_find_d_ent *e) {
    // Cleared first, so that an entry without a group keeps size 0; entry_walk and choose then
    // pass it over.
    e->base = e->size = 0;
    if (e->type != kNoType) {
        const mdb_mdr_sect &s = x->sect[18];
        // A section-18 record is a 2-byte type followed by the group's first position in 1 to 4
        // bytes, which is why 6 bytes of buffer are enough.
        const unsigned w = (s.flags & 3) + 1;
        if (s.count == 0)
            return 3;
        if (s.rec_size < 2 + w)
            return 1;
        auto rd = [&](std::uint32_t n, std::uint16_t *type, std::uint32_t *first) {
            std::uint8_t b[6];
            if (int rc =
                    mdb_read_at(x->hdl, s.offset + std::uint64_t{n - 1} * s.rec_size, b, 2 + w))
                return rc;
            *type = static_cast<std::uint16_t>(b[0] | b[1] << 8);
            *first = 0;
            for (unsigned i = 0; i < w; ++i)
                *first |= std::uint32_t{b[2 + i]} << (8 * i);
            return 0;
        };
        // Binary search over 1-based records; it depends on the types ascending through section
        // 18.
        std::uint32_t lo = 1, hi = s.count;
        while (lo <= hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            std::uint16_t type = 0;
            std::uint32_t first = 0;
            if (int rc = rd(mid, &type, &first))
                return rc;
            if (type == e->type) {
                // A group has no stored length: it ends where the next record's group begins, or
                // after the last record of section 19. A first position of 10 followed by 25 gives
                // base 10 and size 15.
                std::uint32_t end = x->sect[19].count + 1;
                if (mid < s.count) {
                    std::uint16_t t2 = 0;
                    if (int rc = rd(mid + 1, &t2, &end))
                        return rc;
                }
                // Equal positions are an empty group and give 3 below. Positions that run
                // backwards or past the section are an error, caught before the subtraction could
                // wrap.
                if (first == 0 || end < first || end > x->sect[19].count + 1)
                    return 1;
                e->base = first;
                e->size = end - first;
                return e->size ? 0 : 3;
            }
            if (type < e->type)
                lo = mid + 1;
            else if (mid == 1)
                break;
            else
                hi = mid - 1;
        }
        return 3;
    }
    // The same search and the same rule for a group's end as for types, with section 9 ordered by
    // category and pointing into section 10.
    const std::uint32_t groups = x->sect[9].count, listed = x->sect[10].count;
    std::uint32_t lo = 1, hi = groups;
    while (lo <= hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        mdb_mdr_s9 g{};
        if (int rc = mdb_mdr_rd_s9_rec(x, &g, mid))
            return rc;
        if (g.group == e->category) {
            // The last group ends with section 10's own records.
            std::uint32_t end = listed + 1;
            if (mid < groups) {
                mdb_mdr_s9 next{};
                if (int rc = mdb_mdr_rd_s9_rec(x, &next, mid + 1))
                    return rc;
                end = next.first;
            }
            // `end` is one past the group, so listed + 1 is the largest value allowed.
            if (g.first == 0 || end < g.first || end > listed + 1)
                return 1;
            e->base = g.first;
            e->size = end - g.first;
            return e->size ? 0 : 3;
        }
        if (g.group < e->category)
            lo = mid + 1;
        else if (mid == 1)
            break;
        else
            hi = mid - 1;
    }
    return 3;
}

// The last range located within a group, for the same group and prefix range of the same index.
struct GroupCache {
    bool valid;
    char index[11];
    mdb_map_id id;
    std::uint32_t serial;
    // `code` is a type in g_types and a category in g_cats; a and b are the section-11 records the
    // group was narrowed to, and first and count the resulting positions in the group's section.
    std::uint32_t code, a, b, first, count;
};
// Two slots, because a type and a category may have the same number. Each slot holds a single
// range, so in a search with several categories each newly located one replaces the last.
GroupCache g_cats{}, g_types{};
mdb_find_rng_cache g_names{};

bool cache_get(const GroupCache &c, const mdb_mdr_ctx *x, std::uint32_t code, std::uint32_t a,
               std::uint32_t b, std::uint32_t *first, std::uint32_t *count) {
    // The index must be the same one by id, serial and name, and the group and record range must
    // match exactly; a range that merely contains the wanted one is not reused.
    if (!c.valid || c.id != x->id || c.serial != x->serial ||
        std::strncmp(c.index, x->name, sizeof c.index) != 0 || c.code != code || c.a != a ||
        c.b != b)
        return false;
    *first = c.first;
    *count = c.count;
    return true;
}

void cache_put(GroupCache *c, const mdb_mdr_ctx *x, std::uint32_t code, std::uint32_t a,
               std::uint32_t b, std::uint32_t first, std::uint32_t count) {
    c->valid = false;
    std::memcpy(c->index, x->name, sizeof c->index);
    *c = {false, {}, x->id, x->serial, code, a, b, first, count};
    // The assignment above emptied the name, so it has to be copied after it. `valid` is set last,
    // once the slot is complete.
    std::memcpy(c->index, x->name, sizeof c->index);
    c->valid = true;
}

// One step of an entry's cursor within its group to the next point it takes: 0, 3 (the entry is
// then exhausted) or a failure. `name` is the previous point's name for mode same-name.
int entry_walk(mdb_mdr_ctx *x, mdb_find_d_win *w, mdb_find_d_ent *e, bool forward, bool wrap,
               const char *name) {
    if (e->size == 0)
        return 3;
    const std::uint32_t lo = e->base, hi = e->base + e->size - 1;
    const bool once = (w->head.flags & MDB_SRCH_RUNS_ONCE) != 0;
    // Moves to the last record of the current run, so that the loop's first step lands on the next
    // run. From cursor 7 with three records left in the run, the cursor goes to 9 and the step
    // reaches 10. The minimum of 1 covers a count of 0, which would otherwise move the cursor
    // back.
    if (forward && once)
        e->cursor += std::max<std::uint32_t>(mdb_find_d_rec(x, e), 1) - 1;
    // The cursor may lie outside the group; clamping gives the loop a valid position to start from
    // and to recognise when it has gone full circle.
    const std::uint32_t start = std::clamp(e->cursor, lo, hi);
    std::uint32_t at = start;
    // Ends in one of four ways: a point is taken, the group's end is met without wrap, the walk
    // returns to its start, or as many steps as the group has records are used up.
    for (std::uint32_t left = e->size;; --left) {
        if (left == 0)
            return 3;
        if (forward ? at >= hi : at <= lo) {
            if (!wrap)
                return 3;
            at = forward ? lo : hi;
        } else {
            at += forward ? 1 : -1;
        }
        if (at == start)
            return 3;
        e->cursor = at;
        bool ok = false;
        if (int rc = entry_ok(x, w, e, &ok))
            return rc;
        if (ok)
            break;
    }
    if (!forward && once) {
        // Back to the first record of the run it reached.
        for (;;) {
            std::uint32_t point = 0;
            bool start_mark = false;
            std::uint8_t subtype = 0;
            if (int rc = group_rec(x, e, e->cursor, &point, &start_mark, &subtype))
                return rc;
            if (start_mark || e->cursor == lo)
                break;
            --e->cursor;
        }
        // The cursor has moved since the last check, so the entry's point and subtype are read
        // again to match it.
        bool ok = false;
        if (int rc = entry_ok(x, w, e, &ok))
            return rc;
    }
    // Only the first `prefix` characters count. Callers that pass a null name skip this test.
    if ((w->head.flags & MDB_SRCH_MODE) == MDB_SRCH_SAME && name) {
        char got[MDB_SRCH_KEY];
        std::uint32_t n = e->point;
        if (mdb_mdr_rec_name(x, &n, MDB_MDR_K_S11, got, sizeof got, 0) != 0)
            return 1;
        if (mdb_srt_cmp(&x->srt, name, got, w->head.prefix, kLevel) != 0)
            return 3;
    }
    return 0;
}

// One step of an entry's cursor within its group to the next point it takes: 0, or 3 with the
// entry exhausted and its cursor where it was, or a failure. `name` is the previous point's name
// for mode same-name.
int entry_step(mdb_mdr_ctx *x, mdb_find_d_win *w, mdb_find_d_ent *e, bool forward, bool wrap,
               const char *name) {
    // The walk overwrites cursor, point and subtype as it goes, so the whole entry is kept. It is
    // put back only for 3; after a read failure the entry stays where the walk stopped.
    const mdb_find_d_ent saved = *e;
    const int rc = entry_walk(x, w, e, forward, wrap, name);
    if (rc == 3) {
        *e = saved;
        e->exhausted = 1;
    }
    return rc;
}

// Positions an entry within its group on the window's current record, within section-11 records
// a..b (1-based): as the first window does for each entry.
int entry_first(mdb_mdr_ctx *x, mdb_find_d_win *w, mdb_find_d_ent *e, std::uint32_t a,
                std::uint32_t b, bool cache, const char *typed) {
    const std::uint32_t mode = w->head.flags & MDB_SRCH_MODE;
    const bool forward = mode != MDB_SRCH_PREV;
    const bool wrap = wraps(w->head.flags);
    std::uint32_t sa = e->base, sc = e->size;
    // When a..b covers all of section 11 the group needs no narrowing, and neither the search nor
    // the cache is used.
    if (a > 1 || b < x->sect[11].count) {
        GroupCache &c = e->type != kNoType ? g_types : g_cats;
        const std::uint32_t code = e->type != kNoType ? e->type : e->category;
        if (!(cache && cache_get(c, x, code, a, b, &sa, &sc))) {
            if (int rc = sub_range(x, e, a, b, &sa, &sc))
                return rc;
            if (cache)
                cache_put(&c, x, code, a, b, sa, sc);
        }
    }
    if (sc == 0) {
        e->exhausted = 1;
        return 3;
    }
    const std::uint32_t sb = sa + sc - 1;
    // The cursor on the window's record or the first point after it.
    std::uint32_t at = 0, one = 0;
    // Only the copy is narrowed to the prefix range. The entry keeps its whole group, so later
    // steps can walk out of the range that the typed text selected.
    mdb_find_d_ent probe = *e;
    probe.base = sa;
    probe.size = sc;
    if (int rc = sub_range(x, &probe, w->rec, w->rec, &at, &one))
        return rc;
    // Going backwards, an absent record means the nearest point before it. With records 10, 20 and
    // 30 at positions 4 to 6 and the window on 25, the search gives 6 and this makes it 5, record
    // 20.
    if (mode == MDB_SRCH_PREV && one == 0)
        --at;
    // Nothing of this entry lies at or after the window's record. Without wrap it stays on its
    // last point, but among several entries it is marked exhausted, so that choose prefers one
    // that does have a point ahead.
    if (at > sb) {
        if (!wrap && w->ent_count > 1)
            e->exhausted = 1;
        at = wrap ? sa : sb;
    } else if (at < sa) {
        at = wrap ? sb : sa;
    }
    e->cursor = at;
    bool ok = false;
    if (int rc = entry_ok(x, w, e, &ok))
        return rc;
    if (!ok) {
        // entry_step sets `exhausted` when it finds nothing; restoring this copy clears that
        // before the opposite direction is tried. A point found that way still leaves the entry
        // exhausted, making it a last resort for choose.
        const mdb_find_d_ent saved = *e;
        int rc = entry_step(x, w, e, forward, wrap, nullptr);
        if (rc == 3 && !wrap) {
            *e = saved;
            rc = entry_step(x, w, e, !forward, false, nullptr);
            e->exhausted = 1;
            if (rc != 0) {
                // Nothing it takes either way: it shows nothing.
                e->point = 0;
                return rc;
            }
        } else if (rc != 0) {
            return rc;
        }
    }
    // The steps above were given no name, so the match with the typed text is checked here, on
    // whichever point the entry ended up with.
    if (mode == MDB_SRCH_SAME) {
        char got[MDB_SRCH_KEY];
        std::uint32_t n = e->point;
        if (mdb_mdr_rec_name(x, &n, MDB_MDR_K_S11, got, sizeof got, 0) != 0)
            return 1;
        if (mdb_srt_cmp(&x->srt, typed, got, w->head.prefix, kLevel) != 0) {
            e->exhausted = 1;
            return 3;
        }
    }
    return 0;
}

// Shows the entry whose point lies nearest after (before) the window's record: 0, 3 none. With
// `exhausted`, entries that ran out still show their point when no other is left.
int choose(mdb_mdr_ctx *x, mdb_find_d_win *w, bool forward, bool exhausted = false) {
    // The number of section-11 records in the search range. A point on the wrong side of the
    // window's record has a negative distance and gets one span added, as if reached by wrapping.
    // With range 0 to 99 and the window on 90, going forward, point 95 is at distance 5 and point
    // 3 at 13, so 95 wins.
    const std::int64_t span = std::int64_t{w->last} - w->first + 1;
    std::int64_t best = -1;
    unsigned which = 0;
    for (unsigned i = 0; i < w->ent_count; ++i) {
        const mdb_find_d_ent &e = w->ents[i];
        if (e.size == 0 || e.point == 0 || (e.exhausted && !exhausted))
            continue;
        std::int64_t d = forward ? std::int64_t{e.point} - w->rec : std::int64_t{w->rec} - e.point;
        if (d < 0)
            d += span;
        // Strictly less, so a point listed by two entries is credited to the one that comes first.
        if (best < 0 || d < best) {
            best = d;
            which = i;
        }
    }
    if (best < 0)
        return 3;
    w->chosen = static_cast<std::uint8_t>(which);
    w->rec = w->ents[which].point;
    return point_name(x, w, w->rec);
}

// One acceptable section-11 record forward or back (no wrap).
int s11_step(mdb_mdr_ctx *x, mdb_find_d_win *w, bool forward) {
    const std::uint32_t count = x->sect[11].count;
    Key old{};
    const bool same = (w->head.flags & MDB_SRCH_MODE) == MDB_SRCH_SAME;
    // The current name is copied into `old` before stepping, because the candidates are compared
    // with it.
    if (same) {
        if (int rc = point_name(x, w, w->rec))
            return rc;
        old.set(w->buf);
    }
    std::uint32_t n = w->rec;
    for (;;) {
        if (forward ? n >= count : n <= 1)
            return 3;
        n += forward ? 1 : -1;
        bool ok = false;
        if (int rc = point_ok(x, w, n, &ok))
            return rc;
        if (ok)
            break;
    }
    // The candidate's name goes into a local buffer, and rec and pos change only after the check,
    // so a step that finds nothing leaves the window on its record with that record's name.
    char got[MDB_SRCH_KEY];
    if (mdb_mdr_rec_name(x, &n, MDB_MDR_K_S11, got, sizeof got, 0) != 0)
        return 1;
    if (same && mdb_srt_cmp(&x->srt, old.text, got, w->head.prefix, kLevel) != 0)
        return 3;
    w->rec = n;
    w->head.pos = static_cast<std::int32_t>(n) - 1;
    return point_name(x, w, n);
}

// The location of the typed text among the names of section 11.
std::int32_t mdr_pnt_search(mdb_mdr_ctx *x, const char *key, unsigned n, std::int32_t lo,
                            std::int32_t hi, std::int32_t *first, int *fail) {
    char buf[MDB_SRCH_KEY];
    // Search positions are 0-based and section-11 records 1-based. The local buffer keeps the
    // search from overwriting the window's name.
    const auto name = [&](std::int32_t i, const char **text) {
        auto rec = static_cast<std::uint32_t>(i) + 1;
        *text = buf;
        return mdb_mdr_rec_name(x, &rec, MDB_MDR_K_S11, buf, sizeof buf, 0);
    };
    return name_search(x, key, n, name, lo, hi, first, fail);
}

bool one_bit(std::uint32_t v) {
    // v & (v - 1) clears the lowest set bit: 0x8 leaves 0 and passes, 0xC leaves 0x8 and fails.
    // Zero would leave 0 too, so it is excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

int mdb_find_cat_type(const mdb_find_d_win *w, unsigned i, std::uint16_t *out) {
    *out = 0;
    if (!w || i >= w->ent_count)
        return 3;
    const std::uint16_t code = mdb_find_kind_code(w->ents[i].category);
    // This code stands for a category without a type; the first search then stays with the
    // category's own group.
    if (code == 0xFFE0)
        return 3;
    *out = code;
    return 0;
}

std::uint32_t mdb_find_d_rec(const mdb_mdr_ctx *x, const mdb_find_d_ent *e) {
    std::uint32_t n = 0;
    // Counts from the cursor up to the next run mark or the group's end. The mark at the cursor
    // itself is ignored, so the count also works from inside a run: with marks at 5 and 8, cursor
    // 5 gives 3 and cursor 6 gives 2. An unreadable record ends the count.
    for (std::uint32_t pos = e->cursor; pos < e->base + e->size; ++pos) {
        std::uint32_t point = 0;
        bool start = false;
        std::uint8_t subtype = 0;
        if (group_rec(x, e, pos, &point, &start, &subtype) != 0 || (start && pos != e->cursor))
            break;
        ++n;
    }
    return n;
}

static int mdb_find_d_first_body(mdb_mdr_ctx *x, const char *typed, mdb_find_d_win *w,
                                 unsigned options) {
    if (!x || !w || !w->buf || w->head.name_size == 0 || (w->ent_count && !w->ents))
        return 1;
    const std::uint32_t flags = w->head.flags;
    const std::uint32_t mode = flags & MDB_SRCH_MODE;
    const bool wrap = wraps(flags);
    const unsigned n = w->head.prefix;
    const bool cache = (options & MDB_SRCH_CACHE) != 0;
    // Results are reset before anything can fail. With rec at 0, a later step returns 3 instead of
    // walking from a stale record.
    w->head.pos = 0;
    w->head.total = 0;
    w->rec = 0;
    w->matches = 0;
    w->chosen = 0;
    if (w->place_kind == 1) {
        if (int rc = mdb_find_same_place(x, w->place, &w->place_first, &w->place_last))
            return rc;
        // The call put the run's length into place_last; this turns it into the last record. First
        // record 12 and length 3 give 14, the inclusive end that point_ok tests against.
        w->place_last += w->place_first - 1;
    }
    const std::uint32_t count = x->sect[11].count;
    if (count == 0)
        return 3;
    w->head.total = static_cast<std::int32_t>(count);
    Key key{};
    key.set(typed);
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(count) - 1, first = 0, c = 0;
    int fail = 0;
    // Narrowing finds the records sharing a leading part of the typed text, from the cache if
    // allowed. Otherwise lo and hi keep the whole section and the cached name range is dropped.
    if (const unsigned len = narrowing_len(mode, n); len > 0) {
        auto found = [&](std::int32_t a, std::int32_t b, std::int32_t *f, int *failed) {
            return mdr_pnt_search(x, key.text, len, a, b, f, failed);
        };
        const Narrowing how{(x->sect[11].flags >> 5) & 7, count, 0, 0, 12};
        if (int rc = prefix_range(x, &g_names, cache, how, key.text, len, found, &lo, &hi))
            return rc;
    } else {
        g_names.valid = false;
    }
    w->first = lo;
    w->last = hi;
    key.drop_mark();
    c = mdr_pnt_search(x, key.text, n, lo, hi, &first, &fail);
    if (c < 0)
        return fail;
    // Only the mode MDB_SRCH_FIRST goes on without a match, from the position that first_at picks.
    if (c == 0 && mode != MDB_SRCH_FIRST)
        return 3;
    w->matches = static_cast<std::uint32_t>(c);
    std::int32_t at = first_at(first, c, lo, hi, mode, wrap);
    w->head.pos = at;
    w->rec = static_cast<std::uint32_t>(at) + 1;
    // Each entry starts as a category entry without a group, so nothing from an earlier search can
    // reach choose.
    for (unsigned i = 0; i < w->ent_count; ++i) {
        w->ents[i].exhausted = 0;
        w->ents[i].type = kNoType;
        w->ents[i].cursor = w->ents[i].point = 0;
        w->ents[i].base = w->ents[i].size = 0;
    }

    // Without categories the window walks section 11 directly. A refused record leads to the next
    // accepted one in the mode's direction, with no second try the other way.
    if (w->ent_count == 0) {
        bool ok = false;
        if (int rc = point_ok(x, w, w->rec, &ok))
            return rc;
        if (!ok)
            if (int rc = s11_step(x, w, mode != MDB_SRCH_PREV))
                return rc;
        return point_name(x, w, w->rec);
    }
    const auto a = static_cast<std::uint32_t>(lo) + 1, b = static_cast<std::uint32_t>(hi) + 1;
    // A single category with a single subtype can use the type's own group, where no other
    // subtypes have to be skipped.
    if (w->ent_count == 1 && one_bit(w->ents[0].mask)) {
        mdb_find_d_ent &e = w->ents[0];
        std::uint16_t code = 0;
        if (mdb_find_cat_type(w, 0, &code) == 0) {
            // The type is the category's code plus the subtype's number: code 0x2A00 with only bit
            // 3 of the mask set gives 0x2A03, whose low five bits group_rec later reads back as
            // subtype 3.
            e.type = static_cast<std::uint16_t>(code + tsk_lowest_bit(e.mask));
            const int rc = find_group(x, &e);
            if (rc == 1)
                return rc;
            // The index files no such type, so the entry becomes a category entry again and the
            // loop below filters section 10 by its mask.
            if (rc == 3)
                e.type = kNoType;
        }
        if (e.type != kNoType) {
            // A type the index files: its own group of section 19. Nothing there is nothing to
            // show, whatever the window held before.
            if (int rc = entry_first(x, w, &e, a, b, cache, key.text))
                return rc;
            w->chosen = 0;
            w->rec = e.point;
            return point_name(x, w, w->rec);
        }
    }
    for (unsigned i = 0; i < w->ent_count; ++i) {
        mdb_find_d_ent &e = w->ents[i];
        if (int rc = find_group(x, &e)) {
            if (rc != 3)
                return rc;
            e.exhausted = 1;
            continue;
        }
        const int rc = entry_first(x, w, &e, a, b, cache, key.text);
        if (rc == 3)
            e.exhausted = 1;
        else if (rc != 0)
            return rc;
    }
    // Entries with a point in the wanted direction compete first. If there are none, the exhausted
    // ones may show theirs, except in mode same-name, where exhausted may mean that the name did
    // not match.
    const int rc = choose(x, w, mode != MDB_SRCH_PREV);
    if (rc == 3 && mode != MDB_SRCH_SAME)
        return choose(x, w, mode != MDB_SRCH_PREV, true);
    return rc;
}

namespace {

int d_step_body(mdb_mdr_ctx *x, mdb_find_d_win *w, bool forward) {
    if (!x || !w || !w->buf || w->head.name_size == 0 || w->rec == 0)
        return 3;
    if (w->ent_count == 0)
        return s11_step(x, w, forward);
    if (w->chosen >= w->ent_count)
        return 1;
    // Taken before any step, since showing the next point overwrites the window's buffer.
    char name[MDB_SRCH_KEY];
    std::memcpy(name, w->buf, std::min<unsigned>(w->head.name_size, MDB_SRCH_KEY));
    name[MDB_SRCH_KEY - 1] = '\0';
    mdb_find_d_ent &chosen = w->ents[w->chosen];
    if (chosen.type != kNoType) {
        // The entry is put back complete when the step finds nothing, which also undoes the
        // exhausted mark set by entry_step. With one entry there is nothing to choose between, so
        // choose is not called.
        const mdb_find_d_ent saved = chosen;
        if (int rc = entry_step(x, w, &chosen, forward, false, name)) {
            if (rc == 3)
                chosen = saved;
            return rc;
        }
        w->rec = chosen.point;
        return point_name(x, w, w->rec);
    }
    // Every entry positioned in its group takes part again, whichever way it ran out before;
    // the others then pass the chosen point, and the chosen one steps.
    for (unsigned i = 0; i < w->ent_count; ++i) {
        mdb_find_d_ent &e = w->ents[i];
        if (e.size != 0 && e.cursor >= e.base && e.cursor < e.base + e.size && e.point != 0)
            e.exhausted = 0;
    }
    for (unsigned i = 0; i < w->ent_count; ++i) {
        mdb_find_d_ent &e = w->ents[i];
        if (i == w->chosen || e.size == 0)
            continue;
        // Going forward with the chosen point at 40, an entry at 25 steps on through 38 to 52 and
        // stops there. An equal point is passed too, so that one listed in two categories is not
        // shown twice. An entry that runs out is marked exhausted, which ends its loop.
        while (!e.exhausted && (forward ? e.point <= chosen.point : e.point >= chosen.point)) {
            const int rc = entry_step(x, w, &e, forward, false, nullptr);
            if (rc != 0 && rc != 3)
                return rc;
        }
    }
    // The chosen entry steps last because its old point is the limit for the loop above. If it
    // runs out, choose leaves it aside and another entry can supply the point.
    const int rc = entry_step(x, w, &chosen, forward, false, name);
    if (rc != 0 && rc != 3)
        return rc;
    const std::uint32_t from = w->rec;
    // Distances are measured from w->rec, which still holds the record shown before this step.
    // Arriving at that same record again counts as having found nothing.
    const int c = choose(x, w, forward);
    if (c == 0 && w->rec == from)
        return 3;
    return c;
}

// Steps do not wrap, whatever the window's flags say: d_step_body passes false for wrap, and
// s11_step stops at the section's ends.
int d_step(mdb_mdr_ctx *x, mdb_find_d_win *w, bool forward) {
    return mdb_find_failed(x, d_step_body(x, w, forward));
}

} // namespace

int mdb_find_d_next(mdb_mdr_ctx *x, mdb_find_d_win *w) {
    return d_step(x, w, true);
}

int mdb_find_d_prev(mdb_mdr_ctx *x, mdb_find_d_win *w) {
    return d_step(x, w, false);
}

// Has to run before mdb_find_d_next or mdb_find_d_prev, which continue from the record, groups and
// cursors it leaves in the window.
int mdb_find_d_first(mdb_mdr_ctx *x, const char *typed, mdb_find_d_win *w, unsigned options) {
    return mdb_find_failed(x, mdb_find_d_first_body(x, typed, w, options));
}
