// The street name search of a product index (section 7, or the streets of a place, region or
// country in sections 20-22), browsed by name or by street, and the lookups behind it: the runs
// of the same street, a restriction's group of records, the name buckets of section 8.

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_mdr_srch_int.h"
#include "MDB/mdb_rgn.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace mdb_srch;

namespace {

constexpr std::uint32_t kRunMark = 1u << 23;
// A street's name as the lists sort it (without its prefix part), and as it is shown.
constexpr std::uint32_t kSearchName = MDB_LBL_O_SHIELD | MDB_LBL_O_ABBR;
constexpr std::uint32_t kShownName = MDB_LBL_O_SHIELD;

unsigned section_of(unsigned list) {
    static constexpr unsigned kSections[4] = {7, 20, 21, 22};
    return kSections[list & 3];
}

bool compact(const mdb_mdr_ctx *x, unsigned list) {
    if (list == 0)
        return false;
    return (x->sect[section_of(list)].flags & (list == 1 ? 0x800u : 0x1000u)) != 0;
}

bool marks_runs(const mdb_mdr_ctx *x, unsigned list) {
    return (x->sect[section_of(list)].flags & 0x2) != 0;
}

// The list a restriction selects when the index can serve it: 0 (and the restriction dropped)
// otherwise; -1 for an unknown kind.
int select_list(const mdb_mdr_ctx *x, std::uint32_t restriction, std::uint32_t kind) {
    if (restriction == 0 || restriction == 0xFFFFFFFF)
        return 0;
    auto usable = [&](unsigned list) {
        return x->sect[section_of(list)].count > 0 && !compact(x, list);
    };
    switch (kind) {
    case MDB_SRCH_PLACE:
        return (x->sect[5].flags & 0x100) && usable(1) ? 1 : 0;
    case MDB_SRCH_REGION:
        return (x->sect[28].flags & 0x2) && usable(2) ? 2 : 0;
    case MDB_SRCH_COUNTRY:
        return (x->sect[29].flags & 0x2) && usable(3) ? 3 : 0;
    default:
        return -1;
    }
}

std::uint32_t restriction_kind(unsigned list) {
    return list == 1 ? MDB_SRCH_PLACE : list == 2 ? MDB_SRCH_REGION : MDB_SRCH_COUNTRY;
}

// Bucket n (0-based) of section 8 (over section 7) or 12 (over section 11): its prefix and the
// first record it holds.
int bucket(const mdb_mdr_ctx *x, unsigned section, std::uint32_t n, char *prefix,
           std::uint32_t *record) {
    const mdb_mdr_sect &s = x->sect[section];
    const unsigned len = (s.flags >> 8) & 0xFF;
    const std::uint32_t over = x->sect[section == 8 ? 7 : 11].count;
    *record = 0;
    prefix[0] = '\0';
    if (!x->hdl || n >= s.count || len > MDB_SRCH_KEY - 1 || s.rec_size <= len ||
        s.rec_size - len > 4)
        return 1;
    std::uint8_t b[MDB_SRCH_KEY + 4];
    if (int rc = mdb_read_at(x->hdl, s.offset + std::uint64_t{n} * s.rec_size, b, s.rec_size))
        return rc;
    std::memcpy(prefix, b, len);
    prefix[len] = '\0';
    for (unsigned i = len; i < s.rec_size; ++i)
        *record |= std::uint32_t{b[i]} << (8 * (i - len));
    return *record == 0 || *record > over ? 1 : 0;
}

struct BucketKey {
    const mdb_mdr_ctx *x;
    unsigned section;
    const char *key;
    unsigned n;
    int fail;
};

int bucket_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<BucketKey *>(arg);
    char prefix[MDB_SRCH_KEY];
    std::uint32_t record = 0;
    if (int rc = bucket(k->x, k->section, static_cast<std::uint32_t>(i), prefix, &record)) {
        k->fail = rc;
        return 3;
    }
    return order(mdb_srt_cmp(&k->x->srt, k->key, prefix, k->n, kPrimary));
}

// The records (0-based first..last) of buckets b1..b2, the last reaching the record that starts
// the bucket after b2 (or the end of the list).
int bucket_bounds(const mdb_mdr_ctx *x, unsigned section, std::uint32_t b1, std::uint32_t b2,
                  std::int32_t *first, std::int32_t *last) {
    *first = 0;
    *last = -1;
    char prefix[MDB_SRCH_KEY];
    const std::uint32_t records = x->sect[section == 8 ? 7 : 11].count;
    std::uint32_t a = 0, b = records + 1;
    if (int rc = bucket(x, section, b1, prefix, &a))
        return rc;
    if (b2 + 1 < x->sect[section].count) {
        if (int rc = bucket(x, section, b2 + 1, prefix, &b))
            return rc;
        b = std::min(b + 1, records + 1);
    }
    // Buckets out of order would give a range that ends before it starts.
    if (b <= a)
        return 1;
    *first = static_cast<std::int32_t>(a) - 1;
    *last = static_cast<std::int32_t>(b) - 2;
    return 0;
}

} // namespace

int mdb_srch::narrow(const mdb_mdr_ctx *x, const Narrowing &how, const char *key, unsigned n,
                     std::int32_t *lo, std::int32_t *hi, bool *answered) {
    *answered = false;
    if (how.table != 0) {
        mdb_mdr_pfx_desc d;
        if (int rc = mdb_mdr_pfx_table(x, how.table, how.records, &d))
            return rc;
        std::uint32_t first = 0, count = 0;
        std::int32_t entry = 0;
        const int rc = how.kind == 0
                           ? mdb_mdr_pfx_locate(x, &d, &first, &count, &entry, key, n, false)
                           : mdb_mdr_pfx_locate_in(x, &d, &first, &count, &entry, key, n, false,
                                                   how.record, how.kind);
        if (rc)
            return rc;
        if (count == 0) {
            *hi = *lo - 1;
            return 0;
        }
        const auto a = static_cast<std::int64_t>(first) - 1, b = a + count - 1;
        *lo = static_cast<std::int32_t>(std::max<std::int64_t>(*lo, a));
        *hi = static_cast<std::int32_t>(std::min<std::int64_t>(*hi, b));
        // The table's entries hold whole prefixes of this length: a text no longer needs no
        // record read.
        *answered = n <= ((d.format >> 8) & 0xFu) + 1;
        return 0;
    }
    if (how.buckets == 0 || x->sect[how.buckets].count == 0)
        return 0;
    BucketKey k{x, how.buckets, key, n, 0};
    std::int32_t at = 0;
    const std::int32_t m = mdb_bsearch_range(
        &bucket_cmp, &k, 0, static_cast<std::int32_t>(x->sect[how.buckets].count) - 1, &at);
    if (k.fail)
        return k.fail;
    // Names that start with the text may begin in the bucket before the first that matches.
    const auto b1 = static_cast<std::uint32_t>(std::max(at - 1, 0));
    const auto b2 = static_cast<std::uint32_t>(std::max(at + m - 1, 0));
    std::int32_t first = 0, last = 0;
    if (int rc = bucket_bounds(x, how.buckets, b1, std::max(b1, b2), &first, &last))
        return rc;
    *lo = std::max(*lo, first);
    *hi = std::min(*hi, last);
    return 0;
}

namespace {

int mdr_str_load(mdb_mdr_ctx *x, mdb_find_c_win *w, std::int32_t index, std::uint32_t options,
                 mdb_mdr_street *out = nullptr) {
    mdb_mdr_street r{};
    const auto n = static_cast<std::uint32_t>(index) + 1;
    if (int rc = mdb_mdr_rd_str_rec(x, &r, n, w->list))
        return rc;
    w->rec = n;
    w->map = r.map;
    w->str = r.str;
    if (out)
        *out = r;
    if (mdb_mdr_rec_name(x, &r, MDB_MDR_K_PART, w->buf, w->head.name_size, options) != 0)
        return 1;
    return 0;
}

// The records within lo..hi whose names agree with the key over n characters: their count (0:
// none, *first the insertion point), or -1 with the failure in *fail. Each probe reads one record
// and its name (without the prefix part) into the window.
std::int32_t mdr_str_search(mdb_mdr_ctx *x, mdb_find_c_win *w, const char *key, unsigned n,
                            std::int32_t lo, std::int32_t hi, std::int32_t *first, int *fail) {
    const auto name = [&](std::int32_t index, const char **text) {
        *text = w->buf;
        return mdr_str_load(x, w, index, kSearchName);
    };
    return name_search(x, key, n, name, lo, hi, first, fail);
}

// How a list narrows a typed text: its prefix table, else (all streets) the name buckets of
// section 8.
Narrowing how_of(const mdb_mdr_ctx *x, const mdb_find_c_win *w) {
    Narrowing how{};
    // A place's streets have no span of their own in a table: its group is searched instead.
    if (w->list != 1)
        how.table = mdb_find_c_ptab(x, w->list);
    how.records = x->sect[section_of(w->list)].count;
    if (w->list != 0) {
        how.record = w->restriction;
        how.kind = restriction_kind(w->list);
    }
    how.buckets = w->list == 0 ? 8 : 0;
    return how;
}

// The comparison of the same-street search around record `at` (0-based) of a list: a record
// matches by its string offset, else by its whole name; without a prefix length it must also
// share the record's. A record that does not match sends the search towards `at`: the list is
// sorted by names without their prefix part, so whole names give no order to follow.
struct RunKey {
    mdb_mdr_ctx *x;
    unsigned list;
    std::int32_t at;
    mdb_mdr_street rec;
    char name[MDB_SRCH_KEY];
    unsigned n;
    int fail;
};

int run_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<RunKey *>(arg);
    if (i == k->at)
        return 0;
    mdb_mdr_street r{};
    char name[MDB_SRCH_KEY];
    const bool cut = k->rec.parts != 0;
    int rc = mdb_mdr_rd_str_rec(k->x, &r, static_cast<std::uint32_t>(i) + 1, k->list);
    if (rc == 0 && r.str != 0xFFFFFFFF && r.str == k->rec.str && (cut || r.parts == k->rec.parts))
        return 0;
    if (rc == 0)
        rc = mdb_mdr_rec_name(k->x, &r, MDB_MDR_K_STREET, name, sizeof name, kShownName);
    if (rc) {
        k->fail = rc;
        return 3;
    }
    if (mdb_srt_cmp(&k->x->srt, k->name, name, k->n, kLevel) == 0 &&
        (cut || r.parts == k->rec.parts))
        return 0;
    return i < k->at ? 2 : 1;
}

// The run of the same street of record `at` (0-based) of the window's list within lo..hi.
int street_run(mdb_mdr_ctx *x, unsigned list, std::int32_t at, std::int32_t lo, std::int32_t hi,
               std::uint32_t *first, std::uint32_t *count) {
    if (list == 0 && !marks_runs(x, 0)) {
        RunKey k{x, list, at, {}, {}, 0, 0};
        if (int rc = mdb_mdr_rd_str_rec(x, &k.rec, static_cast<std::uint32_t>(at) + 1, list))
            return rc;
        if (mdb_mdr_rec_name(x, &k.rec, MDB_MDR_K_STREET, k.name, sizeof k.name, kShownName) != 0)
            return 1;
        k.n = full_len(x, k.name);
        std::int32_t f = 0;
        const std::int32_t c = mdb_bsearch_range(&run_cmp, &k, lo, hi, &f);
        if (k.fail)
            return k.fail;
        if (c <= 0)
            return 1;
        *first = static_cast<std::uint32_t>(f) + 1;
        *count = static_cast<std::uint32_t>(c);
        return 0;
    }
    if (!marks_runs(x, list))
        return 3;
    return mdb_find_c_run(x, static_cast<std::uint32_t>(at) + 1, list, first, count);
}

// Shows the window's record: its name as asked, its run of the same street.
int show(mdb_mdr_ctx *x, mdb_find_c_win *w, std::uint32_t options) {
    const auto at = static_cast<std::int32_t>(w->rec) - 1;
    std::uint32_t first = 0, count = 0;
    if (int rc = street_run(x, w->list, at, w->first, w->last, &first, &count))
        return rc;
    if (int rc = mdr_str_load(x, w, static_cast<std::int32_t>(first) - 1, options))
        return rc;
    w->run = count;
    w->head.pos = static_cast<std::int32_t>(first) - 1;
    return 0;
}

// Sets the window's list, restriction and range from its restriction: 0, 1 or 3.
int set_list(const mdb_mdr_ctx *x, mdb_find_c_win *w, bool fall_back) {
    const int list = select_list(x, w->restriction, w->kind);
    if (list < 0)
        return 1;
    const bool restricted = w->restriction != 0 && w->restriction != 0xFFFFFFFF;
    if (list == 0 && restricted) {
        if (!fall_back)
            return 1;
        w->restriction = 0xFFFFFFFF;
    }
    w->list = static_cast<std::uint8_t>(list);
    if (list == 0) {
        w->first = 0;
        w->last = static_cast<std::int32_t>(x->sect[7].count) - 1;
        return w->last < 0 ? 3 : 0;
    }
    return mdb_find_c_range(x, static_cast<unsigned>(list), w->restriction, &w->first, &w->last);
}

mdb_find_rng_cache g_mdr_str_cache{};

// Nothing to show: the window as it was before the step, its name buffer too.
struct Saved {
    mdb_find_c_win w;
    char name[MDB_SRCH_KEY];
    explicit Saved(const mdb_find_c_win *from) : w(*from) {
        std::memcpy(name, from->buf, std::min<unsigned>(from->head.name_size, MDB_SRCH_KEY));
    }
    int restore(mdb_find_c_win *to) const {
        *to = w;
        std::memcpy(to->buf, name, std::min<unsigned>(to->head.name_size, MDB_SRCH_KEY));
        return 3;
    }
};

} // namespace

int mdb_mdr_rd_str_rec(const mdb_mdr_ctx *x, mdb_mdr_street *out, std::uint32_t n, unsigned list) {
    switch (list) {
    case 0:
        return mdb_mdr_rd_k23(x, out, n);
    case 1:
        return mdb_mdr_rd_sub1(x, out, n);
    case 2:
        return mdb_mdr_rd_sub2(x, out, n);
    case 3:
        return mdb_mdr_rd_sub3(x, out, n);
    default:
        *out = {};
        out->str = 0xFFFFFFFF;
        return 1;
    }
}

unsigned mdb_find_c_ptab(const mdb_mdr_ctx *x, unsigned list) {
    const std::uint32_t flags = x->sect[section_of(list)].flags;
    switch (list) {
    case 0:
        return (flags >> 2) & 7;
    case 1:
        return (flags >> 12) & 7;
    default:
        return (flags >> 13) & 7;
    }
}

int mdb_find_c_run(const mdb_mdr_ctx *x, std::uint32_t n, unsigned list, std::uint32_t *first,
                   std::uint32_t *count) {
    *first = 0;
    *count = 0;
    if (!x || list > 3 || !marks_runs(x, list) || compact(x, list))
        return 1;
    mdb_mdr_street r{};
    if (int rc = mdb_mdr_rd_str_rec(x, &r, n, list))
        return rc;
    std::uint32_t at = n;
    while (!(r.label & kRunMark)) {
        // The list's first record always starts a run; without its mark the runs are damaged.
        if (at == 1)
            return 1;
        if (int rc = mdb_mdr_rd_str_rec(x, &r, --at, list))
            return rc;
    }
    const std::uint32_t records = x->sect[section_of(list)].count;
    std::uint32_t end = n + 1;
    for (; end <= records; ++end) {
        if (int rc = mdb_mdr_rd_str_rec(x, &r, end, list))
            return rc;
        if (r.label & kRunMark)
            break;
    }
    *first = at;
    *count = end - at;
    return 0;
}

namespace {

// The section whose entries own the street groups of list 1-3: places, regions or countries.
unsigned owner_section(unsigned list) {
    return list == 1 ? 5 : list == 2 ? 28 : 29;
}

// Where the streets of entry n of the list's owning section start (0 none).
int group_start(const mdb_mdr_ctx *x, unsigned list, std::uint32_t n, std::uint32_t *s) {
    if (list == 1) {
        mdb_mdr_k4 r{};
        const int rc = mdb_mdr_rd_k4(x, &r, n);
        *s = r.s20;
        return rc;
    }
    ListEntry e{};
    const int rc = list_entry(x, owner_section(list), n, &e);
    *s = e.streets;
    return rc;
}

} // namespace

int mdb_find_c_owner(const mdb_mdr_ctx *x, unsigned list, std::uint32_t record,
                     std::uint32_t *owner) {
    *owner = 0;
    if (!x || list < 1 || list > 3)
        return 1;
    if (record == 0 || record > x->sect[section_of(list)].count)
        return 3;
    // The groups follow their owners' order: the last owner whose group starts at or before the
    // record holds it.
    for (std::uint32_t n = 1; n <= x->sect[owner_section(list)].count; ++n) {
        std::uint32_t s = 0;
        if (int rc = group_start(x, list, n, &s))
            return rc;
        if (s != 0 && s <= record)
            *owner = n;
    }
    return *owner != 0 ? 0 : 3;
}

int mdb_find_c_range(const mdb_mdr_ctx *x, unsigned list, std::uint32_t record, std::int32_t *first,
                     std::int32_t *last) {
    *first = 0;
    *last = -1;
    if (!x || list < 1 || list > 3)
        return 1;
    auto start_of = [&](std::uint32_t n, std::uint32_t *s) { return group_start(x, list, n, s); };
    const unsigned owner = owner_section(list);
    const std::uint32_t records = x->sect[section_of(list)].count;
    std::uint32_t s = 0;
    if (int rc = start_of(record, &s))
        return rc;
    if (s == 0 || records == 0 || s > records)
        return 3;
    // The group ends before the next start of another entry; the records of one place in several
    // maps all name the same start.
    std::uint32_t end = records + 1;
    for (std::uint32_t n = record + 1; n <= x->sect[owner].count; ++n) {
        std::uint32_t next = 0;
        if (int rc = start_of(n, &next))
            return rc;
        if (next != 0 && next != s) {
            end = next;
            break;
        }
    }
    if (end <= s || end > records + 1)
        return 3;
    *first = static_cast<std::int32_t>(s) - 1;
    *last = static_cast<std::int32_t>(end) - 2;
    return 0;
}

int mdb_mdr_s8_bounds(const mdb_mdr_ctx *x, std::uint32_t b1, std::uint32_t b2, std::int32_t *first,
                      std::int32_t *last) {
    return bucket_bounds(x, 8, b1, b2, first, last);
}

static int mdb_find_c_first_body(mdb_mdr_ctx *x, const char *typed, mdb_find_c_win *w,
                                 unsigned options) {
    if (!x || !w || !w->buf || w->head.name_size == 0)
        return 1;
    w->rec = 0xFFFFFFFF;
    const std::uint32_t flags = w->head.flags;
    const std::uint32_t mode = flags & MDB_SRCH_MODE;
    const bool last = (flags & MDB_SRCH_LAST) != 0;
    const bool wrap = wraps(flags);
    const unsigned n = w->head.prefix;
    w->head.pos = 0;
    w->head.total = 0;
    w->run = 0;
    if (int rc = set_list(x, w, true))
        return rc;
    Key key{};
    key.set(typed);
    w->head.total = static_cast<std::int32_t>(x->sect[section_of(w->list)].count);
    std::int32_t lo = w->first, hi = w->last, first = 0;
    int fail = 0;
    std::int32_t c = 0;
    if (const unsigned len = narrowing_len(mode, n); len > 0) {
        // The cache serves the whole list only: a restricted search locates its own range.
        auto found = [&](std::int32_t a, std::int32_t b, std::int32_t *f, int *failed) {
            return mdr_str_search(x, w, key.text, len, a, b, f, failed);
        };
        if (int rc = prefix_range(x, w->list == 0 ? &g_mdr_str_cache : nullptr,
                                  (options & MDB_SRCH_CACHE) != 0, how_of(x, w), key.text, len,
                                  found, &lo, &hi))
            return rc;
    } else {
        g_mdr_str_cache.valid = false;
    }
    key.drop_mark();

    c = mdr_str_search(x, w, key.text, n, lo, hi, &first, &fail);
    if (c < 0)
        return fail;
    if (c == 0 && mode != MDB_SRCH_FIRST)
        return 3;
    std::int32_t at = first_at(first, c, lo, hi, mode, wrap);
    w->head.pos = at;
    if (int rc = mdr_str_load(x, w, at, kSearchName))
        return rc;
    if ((mode == MDB_SRCH_PREV) != last) {
        key.set(w->buf);
        c = mdr_str_search(x, w, key.text, n, lo, hi, &first, &fail);
        if (c < 0)
            return fail;
        if (c > 0)
            at = last ? first + c - 1 : first;
        if (int rc = mdr_str_load(x, w, at, kSearchName))
            return rc;
    }
    return show(x, w, (options & MDB_SRCH_NO_PREFIX) ? kSearchName : kShownName);
}

static int mdb_find_c_step_body(mdb_mdr_ctx *x, mdb_find_c_win *w, bool forward, bool wrap,
                                std::int32_t first, std::int32_t last) {
    if (!x || !w || !w->buf || w->head.name_size == 0 || w->rec == 0 || w->rec == 0xFFFFFFFF ||
        last < first)
        return 3;
    const Saved saved(w);
    const std::uint32_t mode = w->head.flags & MDB_SRCH_MODE;
    const bool restricted = w->restriction != 0 && w->restriction != 0xFFFFFFFF;
    std::int32_t start = static_cast<std::int32_t>(w->rec) - 1;
    if (forward && w->run > 1)
        start += static_cast<std::int32_t>(w->run) - 1;
    Key old{};
    if (mode == MDB_SRCH_SAME) {
        if (int rc = mdr_str_load(x, w, static_cast<std::int32_t>(saved.w.rec) - 1, kSearchName))
            return rc;
        old.set(w->buf);
    }
    std::int32_t i = start;
    const int walked = walk_ring(
        start, first, last, forward, wrap,
        [&](std::int32_t k) {
            if (int rc = mdr_str_load(x, w, k, kSearchName))
                return rc;
            return restricted || w->map_count == 0 ||
                           mdb_mdr_map_in_list(w->maps, w->map_count, w->map)
                       ? 0
                       : -1;
        },
        &i);
    if (walked < 0)
        return saved.restore(w);
    if (walked > 0)
        return walked;
    if (mode == MDB_SRCH_SAME && w->head.prefix > 0 &&
        mdb_srt_cmp(&x->srt, old.text, w->buf, w->head.prefix, kLevel) != 0)
        return saved.restore(w);
    const int rc = show(x, w, kShownName);
    return rc == 3 ? saved.restore(w) : rc;
}

int mdb_find_c_next(mdb_mdr_ctx *x, mdb_find_c_win *w) {
    return mdb_find_c_step(x, w, true, false, w->first, w->last);
}

int mdb_find_c_prev(mdb_mdr_ctx *x, mdb_find_c_win *w) {
    return mdb_find_c_step(x, w, false, false, w->first, w->last);
}

static int mdb_find_c_street_step_body(mdb_mdr_ctx *x, mdb_find_c_win *w, bool forward, bool wrap) {
    if (!x || !w || !w->buf || w->head.name_size == 0)
        return 1;
    if (w->rec == 0 || w->rec == 0xFFFFFFFF)
        return 3;
    const Saved saved(w);
    if (int rc = set_list(x, w, false)) {
        saved.restore(w);
        return rc;
    }
    const std::uint32_t flags = x->sect[section_of(w->list)].flags;
    const unsigned packed = w->list == 0 ? (flags >> 6) & 7 : (flags >> 3) & 7;
    if (packed == 0 || (w->list == 0 && (flags & 0x4000))) {
        saved.restore(w);
        return 1;
    }
    const std::int32_t lo = w->first, hi = w->last;
    const std::int32_t start = static_cast<std::int32_t>(saved.w.rec) - 1;
    std::int32_t i = start;
    const int walked = walk_ring(
        start, lo, hi, forward, wrap,
        [&](std::int32_t k) {
            mdb_mdr_street r{};
            if (int rc = mdb_mdr_rd_str_rec(x, &r, static_cast<std::uint32_t>(k) + 1, w->list))
                return rc;
            return r.group_start &&
                           (w->map_count == 0 || mdb_mdr_map_in_list(w->maps, w->map_count, r.map))
                       ? 0
                       : -1;
        },
        &i);
    if (walked < 0)
        return saved.restore(w);
    if (walked > 0)
        return walked;
    if (int rc = mdr_str_load(x, w, i, kSearchName))
        return rc;
    w->head.pos = i;
    std::uint32_t f = 0, c = 0;
    w->run = street_run(x, w->list, i, lo, hi, &f, &c) == 0 && f == w->rec ? c : 1;
    return 0;
}

int mdb_find_c_next_street(mdb_mdr_ctx *x, mdb_find_c_win *w) {
    return mdb_find_c_street_step(x, w, true, false);
}

int mdb_find_c_prev_street(mdb_mdr_ctx *x, mdb_find_c_win *w) {
    return mdb_find_c_street_step(x, w, false, false);
}

// ---------------------------------------------------------------------------------------------
// The runs and road candidates of a street record

namespace {

// The comparison of a name run: a record matches at once by the string offset of the street
// looked for (when it has no prefix part), else by its name without prefix part, whole.
struct NameRunKey {
    mdb_mdr_ctx *x;
    unsigned list;
    std::uint32_t str;
    char name[MDB_SRCH_KEY];
    unsigned n;
    int fail;
};

int name_run_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<NameRunKey *>(arg);
    mdb_mdr_street r{};
    char name[MDB_SRCH_KEY];
    int rc = mdb_mdr_rd_str_rec(k->x, &r, static_cast<std::uint32_t>(i) + 1, k->list);
    if (rc == 0 && r.str != 0xFFFFFFFF && r.str == k->str && r.parts == 0)
        return 0;
    if (rc == 0)
        rc = mdb_mdr_rec_name(k->x, &r, MDB_MDR_K_PART, name, sizeof name, kSearchName);
    if (rc) {
        k->fail = rc;
        return 3;
    }
    return order(mdb_srt_cmp(&k->x->srt, k->name, name, k->n, kLevel));
}

// The list a place selection picks when the index lists streets under it, else 0.
unsigned place_list(const mdb_mdr_ctx *x, const mdb_mdr_place_sel *place) {
    if (!place || place->record <= 0)
        return 0;
    const unsigned list = place->kind;
    if (list < 1 || list > 3 || x->sect[section_of(list)].count == 0 || compact(x, list))
        return 0;
    return list;
}

} // namespace

int mdb_mdr_street_runs(mdb_mdr_ctx *x, std::uint32_t r, unsigned list, std::int32_t restriction,
                        std::uint32_t *name_first, std::uint32_t *name_count,
                        std::uint32_t *street_first, std::uint32_t *street_count, bool cut) {
    *name_first = *street_first = 0;
    *name_count = *street_count = 0;
    if (!x || list > 3)
        return 1;
    mdb_mdr_street rec{};
    if (int rc = mdb_mdr_rd_str_rec(x, &rec, r, list))
        return rc;
    NameRunKey k{x, list, rec.str, {}, 0, 0};
    const int rc =
        cut ? mdb_mdr_rec_name(x, &rec, MDB_MDR_K_PART, k.name, sizeof k.name, kSearchName)
            : mdb_mdr_rec_name(x, &rec, MDB_MDR_K_STREET, k.name, sizeof k.name, kSearchName);
    if (rc)
        return 1;
    k.n = full_len(x, k.name);
    // Where the name run can lie: the restriction's group, narrowed as the search narrows.
    mdb_find_c_win w{};
    w.list = static_cast<std::uint8_t>(list);
    w.restriction = restriction <= 0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(restriction);
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(x->sect[section_of(list)].count) - 1;
    if (list != 0)
        if (int rc2 = mdb_find_c_range(x, list, w.restriction, &lo, &hi))
            return rc2 == 3 ? 1 : rc2;
    bool answered = false;
    std::int32_t a = lo, b = hi;
    if (int rc2 = narrow(x, how_of(x, &w), k.name, k.n - 1, &a, &b, &answered))
        return rc2;
    const auto at = static_cast<std::int32_t>(r) - 1;
    // A record outside its own narrowing would be a damaged table: search the whole range.
    if (b < a || at < a || at > b) {
        a = lo;
        b = hi;
    }
    std::int32_t first = 0;
    const std::int32_t c = mdb_bsearch_range(&name_run_cmp, &k, a, b, &first);
    if (k.fail)
        return k.fail;
    if (c > 0) {
        *name_first = static_cast<std::uint32_t>(first) + 1;
        *name_count = static_cast<std::uint32_t>(c);
    }
    // The run of the same street, by the list's marks or within the name run.
    std::int32_t rlo = c > 0 ? first : at, rhi = c > 0 ? first + c - 1 : at;
    if (at < rlo || at > rhi)
        rlo = rhi = at;
    if (marks_runs(x, list) && rec.parts == 0)
        return mdb_find_c_run(x, r, list, street_first, street_count);
    RunKey rk{x, list, at, rec, {}, 0, 0};
    if (mdb_mdr_rec_name(x, &rec, MDB_MDR_K_STREET, rk.name, sizeof rk.name, kShownName) != 0)
        return 1;
    rk.n = full_len(x, rk.name);
    std::int32_t sf = 0;
    const std::int32_t sc = mdb_bsearch_range(&run_cmp, &rk, rlo, rhi, &sf);
    if (rk.fail)
        return rk.fail;
    if (sc <= 0)
        return 1;
    *street_first = static_cast<std::uint32_t>(sf) + 1;
    *street_count = static_cast<std::uint32_t>(sc);
    return 0;
}

int mdb_mdr_road_cand_cnt(mdb_mdr_ctx *x, std::uint32_t r, const mdb_mdr_place_sel *place,
                          bool full, std::uint32_t *room) {
    *room = x ? x->sect[1].count : 0;
    if (!x)
        return 1;
    if (full || !(x->sect[7].flags & 0x20) || !(x->srt.flags & 0x08000000))
        return 0;
    const unsigned list = place_list(x, place);
    std::uint32_t nf = 0, nc = 0, sf = 0, sc = 0;
    if (int rc = mdb_mdr_street_runs(x, r, list, list ? place->record : MDB_MDR_NONE, &nf, &nc, &sf,
                                     &sc, true))
        return rc;
    for (std::uint32_t n = nf; n < nf + nc; ++n) {
        mdb_mdr_street s{};
        if (int rc = mdb_mdr_rd_str_rec(x, &s, n, list))
            return rc;
        if (s.parts != 0)
            ++*room;
    }
    return 0;
}

int mdb_mdr_road_cands(mdb_mdr_ctx *x, std::uint32_t r, mdb_mdr_road_cand *cands,
                       std::uint32_t *count, std::uint32_t room, const std::uint32_t *maps,
                       std::uint32_t map_count, const mdb_mdr_place_sel *place, bool full) {
    *count = 0;
    if (!x || !cands)
        return 1;
    const unsigned list = place_list(x, place);
    std::uint32_t nf = 0, nc = 0, sf = 0, sc = 0;
    if (int rc = mdb_mdr_street_runs(x, r, list, list ? place->record : MDB_MDR_NONE, &nf, &nc, &sf,
                                     &sc, !full))
        return rc;
    // The run of the same street, then the name run before it and after it.
    const std::uint32_t passes[3][2] = {
        {sf, sf + sc}, {nf, nc ? std::min(sf, nf + nc) : nf}, {std::max(sf + sc, nf), nf + nc}};
    for (unsigned p = 0; p < 3; ++p) {
        for (std::uint32_t n = passes[p][0]; n < passes[p][1]; ++n) {
            mdb_mdr_street s{};
            if (int rc = mdb_mdr_rd_str_rec(x, &s, n, list))
                return rc;
            if (s.parts != 0 && full)
                continue;
            if (s.parts == 0 && ((map_count > 0 && !mdb_mdr_map_in_list(maps, map_count, s.map)) ||
                                 mdb_mdr_cand_has_map(cands, *count, s.map)))
                continue;
            if (*count >= room)
                return 2;
            const auto prefixed = static_cast<std::uint8_t>(s.parts != 0);
            cands[(*count)++] = {
                s.map,    s.label & 0x3FFFFF, static_cast<std::uint8_t>(p == 0 && full),
                prefixed, prefixed,           0};
        }
    }
    return 0;
}

bool mdb_mdr_cand_has_map(const mdb_mdr_road_cand *cands, std::uint32_t count, std::uint32_t map) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (cands[i].map == map && cands[i].prefix_copy == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The forms of one street

namespace {

// The packed field of the window's list: bytes and bits of P; 1 when the list has none usable for
// forms (or does not mark its runs).
int packed_field(const mdb_mdr_ctx *x, unsigned list, unsigned *bytes, unsigned *p_bits) {
    const std::uint32_t flags = x->sect[section_of(list)].flags;
    *bytes = list == 0 ? (flags >> 6) & 7 : (flags >> 3) & 7;
    *p_bits = list == 0 ? (flags >> 9) & 0x1F : (flags >> 6) & 0x1F;
    if (*bytes == 0 || !(flags & 0x2) || compact(x, list) || (list == 0 && (flags & 0x4000)) ||
        *p_bits + 1 > 8 * *bytes)
        return 1;
    return 0;
}

std::uint32_t form_options(bool by_p) {
    return MDB_LBL_O_SHIELD | (by_p ? MDB_LBL_O_SHIELD_END : MDB_LBL_O_AFTER_MARK);
}

// Shows form record n: the window's record and its name cut by the key's option word.
int show_form(mdb_mdr_ctx *x, mdb_find_v_win *w, std::uint32_t n, bool by_p) {
    mdb_mdr_street r{};
    if (int rc = mdb_mdr_rd_str_rec(x, &r, n, w->list))
        return rc;
    w->cur = n;
    return mdb_mdr_rec_name(x, &r, MDB_MDR_K_PART, w->buf, w->head.name_size, form_options(by_p))
               ? 1
               : 0;
}

} // namespace

bool mdb_find_v_map_ok(std::uint32_t map, const std::uint32_t *maps, std::uint32_t count) {
    return count == 0 || mdb_mdr_map_in_list(maps, count, map);
}

void mdb_find_variants_free(mdb_find_v_win *w) {
    if (w && w->handle) {
        tsk_mhndl h = w->handle;
        tsk_mem_free(&h);
    }
    if (w) {
        w->handle = 0;
        w->table = nullptr;
        w->count = 0;
    }
}

static int mdb_find_street_variants_body(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w,
                                         bool by_p) {
    if (!x || !w || rec == 0xFFFFFFFF || !w->buf || w->head.name_size == 0)
        return 1;
    if (((x->sect[7].flags >> 9) & 0x1F) == 0)
        return 1;
    const int list = select_list(x, w->restriction, w->kind);
    if (list < 0)
        return 1;
    if (list == 0)
        w->restriction = 0xFFFFFFFF;
    w->list = static_cast<std::uint8_t>(list);
    unsigned bytes = 0, p_bits = 0;
    if (packed_field(x, w->list, &bytes, &p_bits))
        return 1;
    const unsigned key_bits = by_p ? p_bits : 8 * bytes - p_bits - 1;
    if (key_bits > 32)
        return 1;
    // The records the group may take: the restriction's streets, or the whole list.
    std::uint32_t lo = 1, hi = x->sect[section_of(w->list)].count;
    if (w->list != 0) {
        std::int32_t first = 0, last = 0;
        if (mdb_find_c_range(x, w->list, w->restriction, &first, &last) != 0)
            return 1;
        lo = static_cast<std::uint32_t>(first) + 1;
        hi = static_cast<std::uint32_t>(last) + 1;
    }
    if (rec < lo || rec > hi)
        return 1;
    mdb_mdr_street street{};
    if (int rc = mdb_mdr_rd_str_rec(x, &street, rec, w->list))
        return rc;
    // The group: back to the record that starts it, on to the next start.
    std::uint32_t first = rec;
    mdb_mdr_street r = street;
    while (!r.group_start) {
        if (first == lo)
            return 1;
        if (int rc = mdb_mdr_rd_str_rec(x, &r, --first, w->list))
            return rc;
    }
    std::uint32_t last = rec;
    while (last < hi) {
        if (int rc = mdb_mdr_rd_str_rec(x, &r, last + 1, w->list))
            return rc;
        if (r.group_start)
            break;
        ++last;
    }
    // One form per distinct key, the first in record order, in key order.
    struct Form {
        std::uint32_t key, record;
    };
    std::vector<Form> forms;
    const bool same_other = (w->head.flags & MDB_SRCH_SAME_OTHER) != 0;
    for (std::uint32_t n = first; n <= last; ++n) {
        if (int rc = mdb_mdr_rd_str_rec(x, &r, n, w->list))
            return rc;
        const std::uint32_t key = by_p ? r.group_value : r.further;
        const std::uint32_t other = by_p ? r.further : r.group_value;
        const std::uint32_t own = by_p ? street.further : street.group_value;
        if (!mdb_find_v_map_ok(r.map, w->maps, w->map_count) || (same_other && other != own))
            continue;
        forms.push_back({key, n});
    }
    if (forms.empty())
        return 1;
    std::stable_sort(forms.begin(), forms.end(),
                     [](const Form &a, const Form &b) { return a.key < b.key; });
    forms.erase(std::unique(forms.begin(), forms.end(),
                            [](const Form &a, const Form &b) { return a.key == b.key; }),
                forms.end());
    mdb_find_variants_free(w);
    tsk_mhndl h = 0;
    const auto size = static_cast<std::uint32_t>(forms.size() * sizeof(std::uint32_t));
    if (tsk_mem_alloc(size, TSK_MEM_UNOWNED, &h) == 0 || h == 0)
        return 1;
    auto *table = static_cast<std::uint32_t *>(tsk_mem_lock(h));
    if (!table) {
        tsk_mem_free(&h);
        return 1;
    }
    for (std::size_t i = 0; i < forms.size(); ++i)
        table[i] = forms[i].record;
    w->handle = h;
    w->table = table;
    w->count = static_cast<std::uint32_t>(forms.size());
    w->group_first = first;
    w->group_last = last;
    return show_form(x, w, table[0], by_p);
}

int mdb_find_variants_p(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w) {
    return mdb_find_street_variants(x, rec, w, true);
}

int mdb_find_variants_q(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w) {
    return mdb_find_street_variants(x, rec, w, false);
}

static int mdb_find_variant_step_body(mdb_mdr_ctx *x, mdb_find_v_win *w, bool forward, bool by_p) {
    if (!x || !w || !w->buf || w->head.name_size == 0 || !w->table || w->count == 0)
        return 1;
    unsigned bytes = 0, p_bits = 0;
    if (w->list > 3 || packed_field(x, w->list, &bytes, &p_bits))
        return 1;
    const std::uint32_t *end = w->table + w->count;
    const std::uint32_t *at = std::find(w->table, end, w->cur);
    if (at == end)
        return 1;
    std::size_t i = static_cast<std::size_t>(at - w->table);
    if (forward ? i + 1 == w->count : i == 0) {
        if (!wraps(w->head.flags))
            return 3;
        i = forward ? 0 : w->count - 1;
    } else {
        i = forward ? i + 1 : i - 1;
    }
    return show_form(x, w, w->table[i], by_p);
}

int mdb_find_variant_next_p(mdb_mdr_ctx *x, mdb_find_v_win *w) {
    return mdb_find_variant_step(x, w, true, true);
}
int mdb_find_variant_next_q(mdb_mdr_ctx *x, mdb_find_v_win *w) {
    return mdb_find_variant_step(x, w, true, false);
}
int mdb_find_variant_prev_p(mdb_mdr_ctx *x, mdb_find_v_win *w) {
    return mdb_find_variant_step(x, w, false, true);
}
int mdb_find_variant_prev_q(mdb_mdr_ctx *x, mdb_find_v_win *w) {
    return mdb_find_variant_step(x, w, false, false);
}

int mdb_find_c_first(mdb_mdr_ctx *x, const char *typed, mdb_find_c_win *w, unsigned options) {
    return mdb_find_failed(x, mdb_find_c_first_body(x, typed, w, options));
}

int mdb_find_c_step(mdb_mdr_ctx *x, mdb_find_c_win *w, bool forward, bool wrap, std::int32_t first,
                    std::int32_t last) {
    return mdb_find_failed(x, mdb_find_c_step_body(x, w, forward, wrap, first, last));
}

int mdb_find_c_street_step(mdb_mdr_ctx *x, mdb_find_c_win *w, bool forward, bool wrap) {
    return mdb_find_failed(x, mdb_find_c_street_step_body(x, w, forward, wrap));
}

int mdb_find_street_variants(mdb_mdr_ctx *x, std::uint32_t rec, mdb_find_v_win *w, bool by_p) {
    return mdb_find_failed(x, mdb_find_street_variants_body(x, rec, w, by_p));
}

int mdb_find_variant_step(mdb_mdr_ctx *x, mdb_find_v_win *w, bool forward, bool by_p) {
    return mdb_find_failed(x, mdb_find_variant_step_body(x, w, forward, by_p));
}
