// The place search of a product index over section 5: places by name, all of them or those a
// region or country lists, the records that stand for one place in several maps shown once.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_mdr_srch_int.h"
#include "MDB/mdb_rgn.h"

#include <algorithm>
#include <cstring>

using namespace mdb_srch;

namespace {

bool mdr_plc_listed(const mdb_find_b_win *w) {
    return w->list_first != 0xFFFFFFFF;
}

// The section-5 record at sequence position `pos` (0-based): through the restriction's list, or
// the record itself.
int record_at(const mdb_mdr_ctx *x, mdb_find_b_win *w, std::int32_t pos, std::uint32_t *rec) {
    *rec = static_cast<std::uint32_t>(pos) + 1;
    if (!mdr_plc_listed(w))
        return 0;
    const std::uint32_t at = static_cast<std::uint32_t>(pos) + 1;
    const int rc = w->selector == MDB_SRCH_REGION ? mdb_mdr_rd_s27_rec(x, at, rec)
                                                  : mdb_mdr_rd_s25_rec(x, at, rec);
    if (rc)
        return rc;
    // A list entry past section 5 is not followed.
    if (*rec == 0 || *rec > x->sect[5].count)
        return 1;
    w->list_cur = at;
    return 0;
}

// Reads section-5 record n and its name into the window.
int mdr_plc_load(mdb_mdr_ctx *x, mdb_find_b_win *w, std::uint32_t n) {
    mdb_mdr_k4 r;
    if (int rc = mdb_mdr_rd_k4(x, &r, n))
        return rc;
    w->map = r.map;
    w->local = r.local;
    w->label = r.label;
    w->city_ref = r.value;
    w->str = r.str;
    w->s20 = r.s20;
    w->rec = n;
    const std::uint32_t rec[2] = {r.map, r.label};
    return mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, w->buf, w->head.name_size, 0) ? 1 : 0;
}

int load_at(mdb_mdr_ctx *x, mdb_find_b_win *w, std::int32_t pos) {
    std::uint32_t n = 0;
    if (int rc = record_at(x, w, pos, &n))
        return rc;
    return mdr_plc_load(x, w, n);
}

std::int32_t mdr_plc_search(mdb_mdr_ctx *x, mdb_find_b_win *w, const char *key, unsigned n,
                            std::int32_t lo, std::int32_t hi, std::int32_t *first, int *fail) {
    const auto name = [&](std::int32_t pos, const char **text) {
        *text = w->buf;
        return load_at(x, w, pos);
    };
    return name_search(x, key, n, name, lo, hi, first, fail);
}

int filter(mdb_mdr_ctx *x, const mdb_find_b_win *w, std::uint32_t n, bool *ok);

// Whether the window takes its current record: its map and its filter.
int accepted(mdb_mdr_ctx *x, const mdb_find_b_win *w, bool *ok) {
    *ok = mdb_find_b_map_ok(w, w->map);
    if (!*ok)
        return 0;
    return filter(x, w, w->rec, ok);
}

// The run of one place in the product's maps from the window's record.
int set_run(mdb_mdr_ctx *x, mdb_find_b_win *w) {
    std::uint32_t first = w->rec, count = 1;
    if (int rc = mdb_find_same_place(x, w->rec, &first, &count))
        return rc;
    w->rec = first;
    w->run = count;
    return 0;
}

// The window's place as shown: the first record of its run in a map the window accepts (a
// result in a map outside the find would be wrong; the run counts from there, so that a step
// forward still leaves it behind), the names of its city and region.
int mdr_plc_finish(mdb_mdr_ctx *x, mdb_find_b_win *w) {
    const std::uint32_t own = w->rec;
    if (int rc = set_run(x, w))
        return rc;
    const std::uint32_t end = w->rec + w->run;
    for (std::uint32_t k = w->rec; k < end; ++k) {
        if (int rc = mdr_plc_load(x, w, k))
            return rc;
        if (mdb_find_b_map_ok(w, w->map) || k == own) {
            w->run = end - k;
            break;
        }
    }
    if (!mdr_plc_listed(w))
        w->head.pos = static_cast<std::int32_t>(w->rec) - 1;
    return mdb_find_b_fill(x, w);
}

// The labels of a place's city and region in its map, from its reference (bit 14: a region
// number, else a city number; 0 none), read from the map's city and region lists.
int place_labels(mdb_mdr_ctx *x, std::uint32_t map, std::uint32_t ref, mdb_lbl_ref *city,
                 mdb_lbl_ref *region) {
    *city = *region = 0;
    if ((ref & 0x3FFF) == 0)
        return 0;
    mdb_lbl_find none{x->map_ctx, x, 0, nullptr, 0, false};
    mdb_lbl_find *f = x->slots ? x->slots : &none;
    if (!f->ctx || mdb_mdr_map_lbl_open(f, map, f == &none) != 0)
        return 1;
    int rc = 0;
    if (ref & 0x4000) {
        mdb_lbl_ref country = 0;
        rc =
            mdb_lbl_city_region(f->ctx, static_cast<std::uint16_t>(ref & 0x3FFF), &country, region);
    } else {
        mdb_lbl_city_obj c{};
        c.city = ref & 0x3FFF;
        rc = mdb_lbl_obj_lookup(f->ctx, &c);
        if (rc != 0 && c.obj != MDB_NONE && !f->whole) {
            // A city named by its point: the name is the point's, read with the whole map.
            mdb_mdr_map_lbl_close(f);
            if (mdb_mdr_map_lbl_open(f, map, true) != 0)
                return 1;
            rc = mdb_lbl_obj_lookup(f->ctx, &c);
        }
        if (rc == 0) {
            *city = c.label == 0xFFFFFFFF ? 0 : c.label;
            *region = c.region;
        }
    }
    mdb_mdr_map_lbl_close(f);
    // A reference past the map's lists is damaged: no names rather than others'.
    return rc == 0 ? 0 : 1;
}

// A place as the unmarked runs tell places apart: its name, its city's and its region's names
// (empty where it has none), and its string offset.
struct PlaceKey {
    char name[MDB_SRCH_KEY];
    char city[MDB_SRCH_KEY];
    char region[MDB_SRCH_KEY];
    std::uint32_t str;
};

// The names of label `label` of a map into out (empty for none).
int label_name(mdb_mdr_ctx *x, std::uint32_t map, mdb_lbl_ref label, char *out, unsigned size) {
    out[0] = '\0';
    if (label == 0)
        return 0;
    const std::uint32_t rec[2] = {map, label};
    return mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, out, size, 0) ? 1 : 0;
}

int place_key(mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *map, PlaceKey *k) {
    mdb_mdr_k4 r;
    if (int rc = mdb_mdr_rd_k4(x, &r, n))
        return rc;
    *map = r.map;
    k->str = r.str;
    mdb_lbl_ref city = 0, region = 0;
    if (int rc = label_name(x, r.map, r.label & 0x3FFFFF, k->name, sizeof k->name))
        return rc;
    if (int rc = place_labels(x, r.map, r.value, &city, &region))
        return rc;
    if (int rc = label_name(x, r.map, city, k->city, sizeof k->city))
        return rc;
    return label_name(x, r.map, region, k->region, sizeof k->region);
}

bool same_name(const mdb_mdr_ctx *x, const char *a, const char *b) {
    return mdb_srt_cmp(&x->srt, a, b, full_len(x, a), kLevel) == 0;
}

// Whether two records stand for one place: one name (one string where both have one), one city
// and one region.
bool same_key(const mdb_mdr_ctx *x, const PlaceKey &a, const PlaceKey &b) {
    const bool name =
        a.str != 0xFFFFFFFF && b.str != 0xFFFFFFFF ? a.str == b.str : same_name(x, a.name, b.name);
    return name && same_name(x, a.city, b.city) && same_name(x, a.region, b.region);
}

// The run of record n where the index does not mark runs: the neighbours equal to it in name,
// city and region. A place has at most one record per map, in map order, so the run lies within
// the records that maps before and after n's could hold.
int unmarked_run(mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first, std::uint32_t *count) {
    PlaceKey own{}, other{};
    std::uint32_t map = 0, m = 0;
    if (int rc = place_key(x, n, &map, &own))
        return rc;
    const std::uint32_t maps = x->sect[1].count;
    const std::uint32_t lo = n > map ? n - map : 1;
    const std::uint32_t hi =
        std::min<std::uint64_t>(x->sect[5].count, std::uint64_t{n} + (maps > map ? maps - map : 0));
    std::uint32_t a = n, b = n;
    for (; a > lo; --a) {
        if (int rc = place_key(x, a - 1, &m, &other))
            return rc;
        if (!same_key(x, own, other))
            break;
    }
    for (; b < hi; ++b) {
        if (int rc = place_key(x, b + 1, &m, &other))
            return rc;
        if (!same_key(x, own, other))
            break;
    }
    *first = a;
    *count = b - a + 1;
    return 0;
}

// Whether the window's filter takes section-5 record n: by the labels of its city and region
// (kinds 3 and 4) or by their names (5, and the other kinds the region's name alone).
int filter(mdb_mdr_ctx *x, const mdb_find_b_win *w, std::uint32_t n, bool *ok) {
    *ok = true;
    if (w->filter_kind == 0)
        return 0;
    mdb_mdr_k4 r;
    if (int rc = mdb_mdr_rd_k4(x, &r, n))
        return rc;
    mdb_lbl_ref city = 0, region = 0;
    if (int rc = place_labels(x, r.map, r.value, &city, &region))
        return rc;
    switch (w->filter_kind) {
    case 3:
        *ok = city == w->filter_city && region == w->filter_region;
        return 0;
    case 4:
        *ok = region == w->filter_region;
        return 0;
    default:
        break;
    }
    char name[MDB_SRCH_KEY];
    auto equal = [](const char *a, const char *b) { return std::strcmp(a, b ? b : "") == 0; };
    if (int rc = label_name(x, r.map, region, name, sizeof name))
        return rc;
    *ok = equal(name, w->filter_region_name);
    if (*ok && w->filter_kind == 5) {
        if (int rc = label_name(x, r.map, city, name, sizeof name))
            return rc;
        *ok = equal(name, w->filter_city_name);
    }
    return 0;
}

mdb_find_rng_cache g_mdr_plc_cache{};

} // namespace

int mdb_find_same_place(mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                        std::uint32_t *count) {
    *first = 0;
    *count = 0;
    if (!x || n == 0 || n > x->sect[5].count)
        return 1;
    if (!(x->sect[5].flags & 0x10))
        return unmarked_run(x, n, first, count);
    constexpr std::uint32_t kStart = 1u << 23;
    mdb_mdr_k4 r;
    if (int rc = mdb_mdr_rd_k4(x, &r, n))
        return rc;
    std::uint32_t at = n;
    while (!(r.label & kStart)) {
        // The section's first record always starts a run; without its mark the runs are damaged.
        if (at == 1)
            return 1;
        if (int rc = mdb_mdr_rd_k4(x, &r, --at))
            return rc;
    }
    std::uint32_t end = n + 1;
    for (; end <= x->sect[5].count; ++end) {
        if (int rc = mdb_mdr_rd_k4(x, &r, end))
            return rc;
        if (r.label & kStart)
            break;
    }
    *first = at;
    *count = end - at;
    return 0;
}

int mdb_find_b_filter(mdb_mdr_ctx *x, const mdb_find_b_win *w, std::uint32_t n, bool *ok) {
    return filter(x, w, n, ok);
}

bool mdb_find_b_map_ok(const mdb_find_b_win *w, std::uint32_t map) {
    return w->map_count == 0 || mdb_mdr_map_in_list(w->maps, w->map_count, map);
}

int mdb_find_rec_locate(mdb_mdr_ctx *x, std::uint32_t map, std::uint32_t ref, std::uint32_t *str,
                        std::uint32_t *city, std::uint32_t *region, bool by_record) {
    *str = 0xFFFFFFFF;
    *city = *region = 0;
    if (by_record) {
        mdb_mdr_k4 r;
        if (int rc = mdb_mdr_rd_k4(x, &r, ref))
            return rc;
        *str = r.str;
        ref = r.value;
    }
    return place_labels(x, map, ref, city, region);
}

int mdb_find_b_fill(mdb_mdr_ctx *x, mdb_find_b_win *w) {
    if (w->city && w->city_size)
        w->city[0] = '\0';
    if (w->region && w->region_size)
        w->region[0] = '\0';
    mdb_lbl_ref city = 0, region = 0;
    if (int rc = place_labels(x, w->map, w->city_ref, &city, &region))
        return rc;
    auto name = [&](mdb_lbl_ref label, char *out, std::uint16_t size) {
        if (label == 0 || !out || size == 0)
            return 0;
        const std::uint32_t rec[2] = {w->map, label};
        return mdb_mdr_rec_name(x, rec, MDB_MDR_K_LABEL, out, size, 0) ? 1 : 0;
    };
    if (int rc = name(city, w->city, w->city_size))
        return rc;
    return name(region, w->region, w->region_size);
}

static int mdb_find_b_step_body(mdb_mdr_ctx *x, mdb_find_b_win *w, bool forward, bool wrap,
                                std::int32_t lo, std::int32_t hi) {
    if (!x || !w || !w->buf || w->head.name_size == 0 || w->rec == 0xFFFFFFFF || hi < lo)
        return 3;
    const mdb_find_b_win saved = *w;
    char name[MDB_SRCH_KEY];
    std::memcpy(name, w->buf, std::min<unsigned>(w->head.name_size, MDB_SRCH_KEY));
    name[MDB_SRCH_KEY - 1] = '\0';
    auto nothing = [&]() {
        *w = saved;
        std::memcpy(w->buf, name, std::min<unsigned>(w->head.name_size, MDB_SRCH_KEY));
        return 3;
    };
    std::int32_t start = mdr_plc_listed(w) ? static_cast<std::int32_t>(w->list_cur) - 1
                                           : static_cast<std::int32_t>(w->rec) - 1;
    if (forward && !mdr_plc_listed(w) && w->run > 1)
        start += static_cast<std::int32_t>(w->run) - 1;
    std::int32_t i = start;
    const int walked = walk_ring(
        start, lo, hi, forward, wrap,
        [&](std::int32_t k) {
            if (int rc = load_at(x, w, k))
                return rc;
            bool ok = false;
            if (int rc = accepted(x, w, &ok))
                return rc;
            return ok ? 0 : -1;
        },
        &i);
    if (walked < 0)
        return nothing();
    if (walked > 0)
        return walked;
    if ((w->head.flags & MDB_SRCH_MODE) == MDB_SRCH_SAME &&
        mdb_srt_cmp(&x->srt, name, w->buf, w->head.prefix, kLevel) != 0)
        return nothing();
    if (mdr_plc_listed(w))
        w->head.pos = i;
    return mdr_plc_finish(x, w);
}

int mdb_find_b_next(mdb_mdr_ctx *x, mdb_find_b_win *w) {
    const std::int32_t lo = mdr_plc_listed(w) ? static_cast<std::int32_t>(w->list_first) - 1 : 0;
    const std::int32_t hi = mdr_plc_listed(w) ? static_cast<std::int32_t>(w->list_last) - 1
                                              : static_cast<std::int32_t>(x->sect[5].count) - 1;
    return mdb_find_b_step(x, w, true, false, lo, hi);
}

int mdb_find_b_prev(mdb_mdr_ctx *x, mdb_find_b_win *w) {
    const std::int32_t lo = mdr_plc_listed(w) ? static_cast<std::int32_t>(w->list_first) - 1 : 0;
    const std::int32_t hi = mdr_plc_listed(w) ? static_cast<std::int32_t>(w->list_last) - 1
                                              : static_cast<std::int32_t>(x->sect[5].count) - 1;
    return mdb_find_b_step(x, w, false, false, lo, hi);
}

static int mdb_find_b_first_body(mdb_mdr_ctx *x, const char *typed, mdb_find_b_win *w,
                                 unsigned options) {
    if (!x || !w || !w->buf || w->head.name_size == 0)
        return 1;
    w->rec = 0xFFFFFFFF;
    w->list_first = w->list_last = w->list_cur = 0xFFFFFFFF;
    const std::uint32_t flags = w->head.flags;
    const std::uint32_t mode = flags & MDB_SRCH_MODE;
    const bool last = (flags & MDB_SRCH_LAST) != 0;
    const bool wrap = (flags & MDB_SRCH_WRAP_MASK) == MDB_SRCH_WRAP;
    const unsigned n = w->head.prefix;
    const bool restricted = w->restriction != 0 && w->restriction != 0xFFFFFFFF;
    if (restricted) {
        if (w->selector == MDB_SRCH_REGION    ? !(x->sect[28].flags & 0x4)
            : w->selector == MDB_SRCH_COUNTRY ? !(x->sect[29].flags & 0x4)
                                              : true)
            return 1;
    }
    Key key{};
    key.set(typed);
    w->head.pos = 0;
    w->head.total = 0;
    w->run = 0;
    const std::uint32_t count = x->sect[5].count;
    if (count == 0)
        return 3;
    w->head.total = static_cast<std::int32_t>(count);
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(count) - 1, first = 0, c = 0;
    int fail = 0;
    if (restricted) {
        std::uint32_t a = 0, b = 0;
        const int rc = w->selector == MDB_SRCH_REGION
                           ? mdb_find_b_region_range(x, w->restriction, &a, &b)
                           : mdb_find_b_country_range(x, w->restriction, &a, &b);
        if (rc)
            return rc;
        w->list_first = w->list_cur = a;
        w->list_last = b;
        lo = static_cast<std::int32_t>(a) - 1;
        hi = static_cast<std::int32_t>(b) - 1;
    } else if (const unsigned len = narrowing_len(mode, n); len > 0) {
        auto found = [&](std::int32_t a, std::int32_t b, std::int32_t *f, int *failed) {
            return mdr_plc_search(x, w, key.text, len, a, b, f, failed);
        };
        const Narrowing how{(x->sect[5].flags >> 5) & 7, count, 0, 0, 0};
        if (int rc = prefix_range(x, &g_mdr_plc_cache, (options & MDB_SRCH_CACHE) != 0, how,
                                  key.text, len, found, &lo, &hi))
            return rc;
    } else {
        g_mdr_plc_cache.valid = false;
    }
    key.drop_mark();
    c = mdr_plc_search(x, w, key.text, n, lo, hi, &first, &fail);
    if (c < 0)
        return fail;
    if (c == 0 && mode != MDB_SRCH_FIRST)
        return 3;
    w->run = static_cast<std::uint32_t>(std::max(c, 1));
    std::int32_t at = first_at(first, c, lo, hi, mode, wrap);
    w->head.pos = at;
    if (int rc = load_at(x, w, at))
        return rc;
    bool ok = false;
    if (int rc = accepted(x, w, &ok))
        return rc;
    if (!ok) {
        const bool forward = mode != MDB_SRCH_PREV;
        const mdb_find_b_win saved = *w;
        w->run = 1;
        const int rc = mdb_find_b_step(x, w, forward, wrap, lo, hi);
        if (rc == 3 && (flags & MDB_SRCH_WRAP_MASK) == 0) {
            // Nothing acceptable that way: the nearest acceptable place behind.
            *w = saved;
            w->run = 1;
            return mdb_find_b_step(x, w, !forward, false, lo, hi);
        }
        return rc;
    }
    if ((mode == MDB_SRCH_PREV) != last) {
        key.set(w->buf);
        c = mdr_plc_search(x, w, key.text, n, lo, hi, &first, &fail);
        if (c < 0)
            return fail;
        if (c > 0)
            at = last ? first + c - 1 : first;
        w->head.pos = at;
        if (int rc = load_at(x, w, at))
            return rc;
        if (int rc = accepted(x, w, &ok))
            return rc;
        if (!ok) {
            // The run's end is another map's or another place's: the nearest taken record of
            // the run, going into it.
            w->run = 1;
            return mdb_find_b_step(x, w, mode == MDB_SRCH_PREV, false, lo, hi);
        }
    }
    return mdr_plc_finish(x, w);
}

int mdb_find_b_first(mdb_mdr_ctx *x, const char *typed, mdb_find_b_win *w, unsigned options) {
    return mdb_find_failed(x, mdb_find_b_first_body(x, typed, w, options));
}

int mdb_find_b_step(mdb_mdr_ctx *x, mdb_find_b_win *w, bool forward, bool wrap, std::int32_t lo,
                    std::int32_t hi) {
    return mdb_find_failed(x, mdb_find_b_step_body(x, w, forward, wrap, lo, hi));
}
