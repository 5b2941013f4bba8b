// Lookups in a product index: the prefix tables (section 17), through which a typed name is
// narrowed to the run of records starting with it before any record is read; the runs a found
// record belongs to (one postal code's records, a region's or country's per-map records, one
// place's records in the product's maps); the place lists of regions and countries; and the
// cache of the last prefix range a search located.

#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_mdr_srch.h"
#include "MDB/mdb_mdr_srch_int.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"
#include "RTE/rte.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using mdb_srch::list_entry;
using mdb_srch::ListEntry;

namespace {

// Tables are cut where names' first characters sort apart on the first level of the collation,
// the level on which the order of a sorted list never turns back: they are compared on it.
constexpr unsigned kMdrPfxPrimary = 0;
// Whole names compare on the first two levels, as the name searches compare them.
constexpr unsigned kNames = 1;

// The low 16 bits of format describe one table entry: bits 8-11 hold the prefix length less 1,
// bits 1-2 the width of the record number less 1, bits 3-7 the whole entry's size less 2. A format
// of 0x0322 gives a prefix of 4 bytes, a record number of 2 and an entry of 6.
unsigned prefix_len(const mdb_mdr_pfx_desc *d) {
    return ((d->format >> 8) & 0xF) + 1u;
}
// The result is 1 to 4 bytes, so a record number always fits the 32 bits that mdb_mdr_pfx_entry
// puts it together in.
unsigned rec_width(const mdb_mdr_pfx_desc *d) {
    return ((d->format >> 1) & 3) + 1u;
}
// The size is stored although it follows from the other two fields; mdb_mdr_pfx_table refuses a
// table where they disagree, and mdb_mdr_pfx_entry then uses it as the stride between entries.
unsigned entry_size(const mdb_mdr_pfx_desc *d) {
    return ((d->format >> 3) & 0x1F) + 2u;
}

// What pfx_cmp needs while mdb_bsearch_range runs it. The search counts from 0 within a span, and
// base shifts that to the table's own index. A read that fails leaves its status in fail, which
// must be looked at before the search's result is used.
struct PfxKey {
    const mdb_mdr_ctx *x;
    const mdb_mdr_pfx_desc *d;
    const char *name;
    unsigned n;
    std::int32_t base; // entry index of the search's 0
    int fail;
};

// Tells the search where the typed name stands against entry i: 1 if it sorts before the entry, 2
// if after, 0 if they tie over the compared length, 3 if the entry could not be read. The added 1
// is there because mdb_mdr_pfx_entry numbers entries from 1.
int pfx_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<PfxKey *>(arg);
    mdb_mdr_pfx_ent e;
    if (int rc = mdb_mdr_pfx_entry(k->x, k->d, &e, static_cast<std::uint32_t>(k->base + i) + 1)) {
        k->fail = rc;
        return 3;
    }
    const int c = mdb_srt_cmp(&k->x->srt, k->name, e.prefix, k->n, kMdrPfxPrimary);
    return c < 0 ? 1 : c > 0 ? 2 : 0;
}

// The locate over entries lo..hi (0-based, inclusive).
int locate_span(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, std::uint32_t *first,
                std::uint32_t *count, std::int32_t *entry, const char *name, unsigned name_len,
                bool count_entries, std::int32_t lo, std::int32_t hi) {
    *first = 0;
    *count = 0;
    *entry = MDB_MDR_NONE;
    // An empty span is refused here, which also covers a table without entries, where the callers
    // pass hi as -1. The outputs have been reset by then, so a failed call never leaves an older
    // range in them.
    if (!x || !d || !name || hi < lo)
        return 1;
    // Only the shorter of the prefix and the typed length is compared. With prefixes of 4, a typed
    // length of 3 can tie with several neighbouring entries, while a length of 6 is compared over
    // 4 only, so the run found may also hold names that differ further on.
    PfxKey k{x, d, name, std::min(prefix_len(d), name_len), lo, 0};
    std::int32_t i = 0;
    const std::int32_t m = mdb_bsearch_range(&pfx_cmp, &k, 0, hi - lo, &i);
    if (k.fail)
        return k.fail;
    // Brings the search's position back to the table's index and keeps it inside the span, since
    // without a match it need not point at an entry of the span.
    i = std::clamp(i + lo, lo, hi);
    mdb_mdr_pfx_ent e;
    if (int rc = mdb_mdr_pfx_entry(x, d, &e, static_cast<std::uint32_t>(i) + 1))
        return rc;
    *first = e.record;
    // Without a match the call still succeeds: first holds the record of the entry the search
    // stopped at, count stays 0 and entry stays MDB_MDR_NONE. A caller tells the two outcomes
    // apart by count or entry, not by the status.
    if (m == 0)
        return 0;
    *entry = i;
    if (count_entries) {
        *count = static_cast<std::uint32_t>(m);
        return 0;
    }
    // The number, from 1, of the entry behind the matching run; its record ends the run. With i =
    // 4 and m = 3 the run is entries 5 to 7 and after is 8; if entry 5 points to record 40 and
    // entry 8 to record 70, count is 30. A run reaching the table's last entry ends behind the
    // list's last record instead. The test is against the whole table and not hi, so the entry
    // read may belong to the next span.
    const auto after = static_cast<std::uint32_t>(i + m) + 1;
    std::uint32_t end = d->records + 1;
    if (after <= d->entries) {
        if (int rc = mdb_mdr_pfx_entry(x, d, &e, after))
            return rc;
        end = e.record;
    }
    // Entries out of order would give a run that ends before it starts.
    if (end < *first)
        return 1;
    *count = end - *first;
    return 0;
}

// The state of a postal code search: the starting record's str and name, the length to compare, a
// buffer for the name of the record being probed, and the status of a failed read, which
// postal_cmp can only report as 3.
struct PostalKey {
    mdb_mdr_ctx *x;
    std::uint32_t str;
    const char *name;
    unsigned n;
    char buf[MDB_SRCH_KEY];
    int fail;
};

int postal_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<PostalKey *>(arg);
    mdb_mdr_k17 r;
    int rc = mdb_mdr_rd_k17(k->x, &r, static_cast<std::uint32_t>(i) + 1);
    // A record with the same str as the starting one counts as equal without its name being read.
    // 0xFFFFFFFF is kept out of this shortcut, so such records are compared by name.
    if (rc == 0 && k->str != 0xFFFFFFFF && r.str == k->str)
        return 0;
    const std::uint32_t rec[2] = {r.map, r.local};
    if (rc == 0)
        rc = mdb_mdr_rec_name(k->x, rec, MDB_MDR_K_INDEX, k->buf, sizeof k->buf, 0);
    if (rc) {
        k->fail = rc;
        return 3;
    }
    const int c = mdb_srt_cmp(&k->x->srt, k->name, k->buf, k->n, kNames);
    return c < 0 ? 1 : c > 0 ? 2 : 0;
}

// The per-map records of list entry n: from the entry's
// first record to the next entry's, the last entry's to the end of the per-map section.
int per_map_run(const mdb_mdr_ctx *x, unsigned section, std::uint32_t n, std::uint32_t *first,
                std::uint32_t *count) {
    *first = 0;
    *count = 0;
    // Section 28 entries point into section 23, those of section 29 into section 24.
    const unsigned per_map = section == 28 ? 23 : 24;
    ListEntry e{};
    if (int rc = list_entry(x, section, n, &e))
        return rc;
    const std::uint32_t at = e.record;
    // Starts one behind the last record, as end is exclusive: an entry at record 5 followed by one
    // at record 9 has the 4 records 5 to 8.
    std::uint32_t end = x->sect[per_map].count + 1;
    if (n < x->sect[section].count) {
        if (int rc = list_entry(x, section, n + 1, &e))
            return rc;
        end = e.record;
    }
    // Record numbers start at 1. An entry whose run would be empty is refused as well, so a
    // successful call gives a count of at least 1.
    if (at == 0 || at > x->sect[per_map].count || end <= at)
        return 1;
    *first = at;
    *count = end - at;
    return 0;
}

} // namespace

// Finds table n, counted from 1, by stepping over the ones before it: the tables of section 17 lie
// one behind the other, each led by its length as a varint, and there is no directory to jump by.
// The records argument is the length of the list the table belongs to; it is stored as the bound
// for every record number read from the table later.
int mdb_mdr_pfx_table(const mdb_mdr_ctx *x, unsigned n, std::uint32_t records,
                      mdb_mdr_pfx_desc *out) {
    *out = {};
    if (!x || !x->hdl || n == 0)
        return 1;
    const mdb_mdr_sect &s = x->sect[17];
    // Kept in 64 bits, so that offset plus size cannot wrap and the bounds checks below hold.
    const std::uint64_t end = std::uint64_t{s.offset} + s.size;
    std::uint32_t pos = s.offset;
    std::uint32_t len = 0;
    for (unsigned t = 1; t <= n; ++t) {
        if (pos >= end)
            return 1;
        if (int rc = mdb_varint_read(x->hdl, &pos, &len))
            return rc;
        if (std::uint64_t{pos} + len > end)
            return 1;
        // The last pass leaves pos at the start of the wanted table's body, which is read from
        // there.
        if (t < n)
            pos += len;
    }
    // The body starts with the two bytes of the format word, low byte first; the entries follow
    // it.
    if (len < 2)
        return 1;
    std::uint8_t b[2];
    if (int rc = mdb_read_at(x->hdl, pos, b, 2))
        return rc;
    out->format = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    out->start = pos + 2;
    out->records = records;
    // The reader takes prefix and record number as one piece and steps by the entry size, so the
    // two must agree. On refusal entries is still 0, and mdb_mdr_pfx_entry accepts no number for
    // such a descriptor.
    if (entry_size(out) != prefix_len(out) + rec_width(out))
        return 1;
    // Bytes left over that do not fill an entry are ignored: a body of 63 bytes with entries of 6
    // gives 61 / 6 = 10 entries.
    out->entries = (len - 2) / entry_size(out);
    return out->entries == 0 ? 1 : 0;
}

// Reads entry n, counted from 1. The record number is stored low byte first, so the bytes 34 12
// (hex) give record 0x1234.
int mdb_mdr_pfx_entry(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, mdb_mdr_pfx_ent *out,
                      std::uint32_t n) {
    *out = {};
    if (!x || !x->hdl || !d || n == 0 || n > d->entries)
        return 1;
    // Room for the largest entry the format word can describe: a prefix of 16 bytes and a record
    // number of 4.
    std::uint8_t b[16 + 4];
    const unsigned p = prefix_len(d), w = rec_width(d);
    if (int rc = mdb_read_at(x->hdl, d->start + std::uint64_t{n - 1} * entry_size(d), b, p + w))
        return rc;
    std::memcpy(out->prefix, b, p);
    out->prefix[p] = '\0';
    for (unsigned i = 0; i < w; ++i)
        out->record |= std::uint32_t{b[p + i]} << (8 * i);
    // An entry that points past its list is not followed.
    return out->record == 0 || out->record > d->records ? 1 : 0;
}

// Searches the whole table. For a null d, hi becomes -1 and locate_span refuses the call after
// resetting the outputs.
int mdb_mdr_pfx_locate(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, std::uint32_t *first,
                       std::uint32_t *count, std::int32_t *entry, const char *name,
                       unsigned name_len, bool count_entries) {
    const auto hi = d ? static_cast<std::int32_t>(d->entries) - 1 : -1;
    return locate_span(x, d, first, count, entry, name, name_len, count_entries, 0, hi);
}

// The same search limited to the part of the table that belongs to one region (kind 9) or country
// (kind 10), given by its record number in section 28 or 29.
int mdb_mdr_pfx_locate_in(const mdb_mdr_ctx *x, const mdb_mdr_pfx_desc *d, std::uint32_t *first,
                          std::uint32_t *count, std::int32_t *entry, const char *name,
                          unsigned name_len, bool count_entries, std::uint32_t record,
                          unsigned kind) {
    *first = 0;
    *count = 0;
    *entry = MDB_MDR_NONE;
    if (!x || !d || (kind != 9 && kind != 10))
        return 1;
    const unsigned s = kind == 9 ? 28 : 29;
    const std::uint32_t records = x->sect[s].count;
    // A two-bit field of the section's flags, at bit 3 for section 28 and bit 4 for section 29.
    // Zero means that entries carry no span; then the table can only be used when the list has a
    // single record, which owns all of it.
    const unsigned mode = (x->sect[s].flags >> (kind == 9 ? 3 : 4)) & 3;
    if (records == 0 || record == 0 || record > records)
        return 1;
    auto span_of = [&](std::uint32_t n, std::uint32_t *span) {
        ListEntry e{};
        const int rc = list_entry(x, s, n, &e);
        *span = e.span;
        return rc;
    };
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(d->entries) - 1;
    if (mode == 0) {
        if (records != 1)
            return 1;
    } else {
        std::uint32_t span = 0;
        if (int rc = span_of(record, &span))
            return rc;
        if (span == 0 || span > d->entries)
            return 1;
        lo = static_cast<std::int32_t>(span) - 1;
        // A span gives only its first entry, from 1, so its end comes from the next record that
        // has one; records with span 0 are passed over. Span 5 followed by span 9 gives lo = 4 and
        // hi = 7, that is entries 5 to 8. If no later record has a span, hi stays at the table's
        // last entry. Two equal spans give hi below lo, which locate_span refuses.
        for (std::uint32_t n = record + 1; n <= records; ++n) {
            std::uint32_t next = 0;
            if (int rc = span_of(n, &next))
                return rc;
            if (next != 0) {
                if (next < span || next > d->entries + 1)
                    return 1;
                hi = static_cast<std::int32_t>(next) - 2;
                break;
            }
        }
    }
    return locate_span(x, d, first, count, entry, name, name_len, count_entries, lo, hi);
}

// Widens record n to the run of records around it that share its postal code, by searching the
// list for that record's own name. The list has to be in the order postal_cmp compares by.
int mdb_mdr_postal_range(mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                         std::uint32_t *count) {
    *first = 0;
    *count = 0;
    if (!x)
        return 1;
    mdb_mdr_k17 r;
    if (int rc = mdb_mdr_rd_k17(x, &r, n))
        return rc;
    char name[MDB_SRCH_KEY];
    const std::uint32_t rec[2] = {r.map, r.local};
    if (int rc = mdb_mdr_rec_name(x, rec, MDB_MDR_K_INDEX, name, sizeof name, 0))
        return rc;
    // The 1 added to the length takes the end of the name into the comparison, so a longer code
    // that merely begins with this one does not match.
    PostalKey k{x, r.str, name, mdb_srt_strlen(&x->srt, name, nullptr) + 1, {}, 0};
    std::int32_t at = 0;
    const std::int32_t c =
        mdb_bsearch_range(&postal_cmp, &k, 0, static_cast<std::int32_t>(x->sect[6].count) - 1, &at);
    if (k.fail)
        return k.fail;
    // The starting record should match itself, so finding nothing is an error here and not an
    // empty range.
    if (c <= 0)
        return 1;
    *first = static_cast<std::uint32_t>(at) + 1;
    *count = static_cast<std::uint32_t>(c);
    return 0;
}

int mdb_mdr_region_range(const mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                         std::uint32_t *count) {
    return per_map_run(x, 28, n, first, count);
}

int mdb_mdr_country_range(const mdb_mdr_ctx *x, std::uint32_t n, std::uint32_t *first,
                          std::uint32_t *count) {
    return per_map_run(x, 29, n, first, count);
}

// Looks in a run of records for the one lying in the given map and returns its map-local index.
// The run must be sorted by ascending map number. A map that is not in the run is no failure: the
// status is 0 and ref stays MDB_MDR_NONE, so callers have to check ref. If several records of the
// run share the map, the one the halving meets first is taken.
int mdb_mdr_place_in_map(const mdb_mdr_ctx *x, std::uint32_t map, std::uint32_t first,
                         std::uint32_t count, std::int32_t *ref, unsigned kind) {
    *ref = MDB_MDR_NONE;
    if (kind != 1 && kind != 3 && kind != 9 && kind != 10)
        return 1;
    // Map number and map-local index of record n of the run's section.
    auto read = [&](std::uint32_t n, std::uint32_t *m, std::uint32_t *local) {
        switch (kind) {
        case 1: {
            mdb_mdr_k4 r;
            const int rc = mdb_mdr_rd_k4(x, &r, n);
            *m = r.map;
            *local = r.local;
            return rc;
        }
        case 3: {
            mdb_mdr_k17 r;
            const int rc = mdb_mdr_rd_k17(x, &r, n);
            *m = r.map;
            *local = r.local;
            return rc;
        }
        case 9: {
            mdb_mdr_s23 r;
            const int rc = mdb_mdr_rd_s23_rec(x, &r, n);
            *m = r.map;
            *local = r.first;
            return rc;
        }
        // Kind 10, the only one left after the check above. Just the low 16 bits of value are the
        // index: 0x00030012 gives 18.
        default: {
            mdb_mdr_s24 r;
            const int rc = mdb_mdr_rd_s24_rec(x, &r, n);
            *m = r.map;
            *local = r.value & 0xFFFF;
            return rc;
        }
        }
    };
    // Signed 64-bit bounds let an empty run work: with first and count both 0, hi is -1 and the
    // loop is not entered, where unsigned arithmetic would wrap.
    std::int64_t lo = first, hi = std::int64_t{first} + count - 1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        std::uint32_t m = 0, local = 0;
        if (int rc = read(static_cast<std::uint32_t>(mid), &m, &local))
            return rc;
        if (m == map) {
            *ref = static_cast<std::int32_t>(local);
            return 0;
        }
        if (m < map)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

bool mdb_mdr_map_in_list(const std::uint32_t *list, std::uint32_t count, std::uint32_t map) {
    return list && std::find(list, list + count, map) != list + count;
}

namespace {

// An entry's list runs to the position before the next entry with a list of its own, the last
// one's to the end of the list section.
int list_range(const mdb_mdr_ctx *x, unsigned section, std::uint32_t entry, std::uint32_t *first,
               std::uint32_t *last) {
    *first = 0;
    *last = 0;
    // Bit 2 of the section's flags must be set for the entries' places to be used at all.
    if (!x || !(x->sect[section].flags & 0x4))
        return 1;
    const unsigned list = section == 28 ? 27 : 25;
    ListEntry e{};
    if (int rc = list_entry(x, section, entry, &e))
        return rc;
    const std::uint32_t at = e.places;
    // Status 3 means that the entry has no list of its own, as distinct from 1 for data that does
    // not fit together.
    if (at == 0)
        return 3;
    const std::uint32_t positions = x->sect[list].count;
    if (at > positions)
        return 1;
    // The range is inclusive at both ends, unlike the runs given as first and count. An entry at
    // position 10 whose next neighbour with a list starts at 25 has positions 10 to 24.
    std::uint32_t end = positions;
    for (std::uint32_t n = entry + 1; n <= x->sect[section].count; ++n) {
        if (int rc = list_entry(x, section, n, &e))
            return rc;
        const std::uint32_t next = e.places;
        if (next != 0) {
            // Lists must follow one another in entry order and hold at least one position. A start
            // of positions + 1 is still accepted and makes this list end at the last position.
            if (next <= at || next > positions + 1)
                return 1;
            end = next - 1;
            break;
        }
    }
    *first = at;
    *last = end;
    return 0;
}

} // namespace

int mdb_find_b_region_range(const mdb_mdr_ctx *x, std::uint32_t entry, std::uint32_t *first,
                            std::uint32_t *last) {
    return list_range(x, 28, entry, first, last);
}

int mdb_find_b_country_range(const mdb_mdr_ctx *x, std::uint32_t entry, std::uint32_t *first,
                             std::uint32_t *last) {
    return list_range(x, 29, entry, first, last);
}

// A stored range is used only if index name, id, serial and key length all agree and the keys tie
// over that length on the levels of kNames. On a miss first and count are left untouched.
bool mdb_find_rng_get(const mdb_find_rng_cache *c, const mdb_mdr_ctx *x, const char *key,
                      unsigned len, std::int32_t *first, std::int32_t *count) {
    if (!c->valid || c->len != len || c->id != x->id || c->serial != x->serial ||
        std::strncmp(c->index, x->name, sizeof c->index) != 0 ||
        mdb_srt_cmp(&x->srt, c->key, key, len, kNames) != 0)
        return false;
    *first = c->first;
    *count = c->count;
    return true;
}

void mdb_find_rng_put(mdb_find_rng_cache *c, const mdb_mdr_ctx *x, const char *key, unsigned len,
                      std::int32_t first, std::int32_t count) {
    // Cleared while written: a range is never taken half stored.
    c->valid = false;
    std::memcpy(c->index, x->name, sizeof c->index);
    c->id = x->id;
    c->serial = x->serial;
    // The key is cut to fit the buffer with its terminator, while len is stored as given.
    const std::size_t n = std::min<std::size_t>(std::strlen(key), MDB_SRCH_KEY - 1);
    std::memcpy(c->key, key, n);
    c->key[n] = '\0';
    c->len = len;
    c->first = first;
    c->count = count;
    c->valid = true;
}

namespace {

// The indexes whose searches failed, by product index id (0x8000-0x81FF), each logged once.
std::atomic<std::uint32_t> g_failed[16];

} // namespace

// Passes the status through unchanged, so a search can return its result by way of this call. Only
// status 1 is logged.
int mdb_find_failed(const mdb_mdr_ctx *x, int status) {
    if (status != 1 || !x)
        return status;
    // The low 9 bits of the id choose the flag: the upper 4 of them the word, the lower 5 the bit.
    // Id 0x8025 uses bit 5 of word 1.
    const std::uint32_t bit = 1u << (x->id & 31);
    // fetch_or returns the word as it was before, so of several threads failing on the same index
    // only the one that sets the bit writes the message.
    if (!(g_failed[(x->id & 0x1FF) >> 5].fetch_or(bit) & bit))
        err_log("MDB: product index %s (%04X): a name search met a record it cannot read\r\n",
                x->name, static_cast<unsigned>(x->id));
    return status;
}

// After this, each index may log its next failure again. The words are cleared one at a time, so a
// failure reported meanwhile may keep or lose its flag.
void mdb_find_failed_reset() {
    for (auto &w : g_failed)
        w = 0;
}
