// The search index of a map product: opening it (subfile, header with its section descriptors,
// the product's sort table) and the readers of the records the map database needs.

#include "MDB/mdb_mdr.h"

#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_rgn.h"
#include "MDB/mdb_srt.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Made up of the 29 common bytes, 26 descriptors of 14, two of 12 and one of 9: 29 + 364 + 24 + 9
// = 426. It changes with desc_width.
constexpr unsigned kHdrMax = 426; // a full header: section 29's descriptor ends here
constexpr unsigned kFixed = 29;   // the common part before the descriptors

// Descriptor widths by section: 12 for {offset, size, flags}, 9 for {offset, size, u8 flags},
// 14 for {offset, size, record size, flags}.
unsigned desc_width(unsigned s) {
    return s == 10 || s == 17 ? 12 : s == 15 ? 9 : 14;
}

// Counts whole records only. The 12- and 9-byte descriptors carry no record size, so their count
// stays 0 and mdr_record refuses every number in them; for section 10 hdr_rd fills both in later.
mdb_mdr_sect read_desc(const std::uint8_t *p, unsigned s) {
    mdb_mdr_sect d{};
    d.offset = utl_le_u32(p);
    d.size = utl_le_u32(p + 4);
    if (desc_width(s) == 14) {
        d.rec_size = utl_le_u16(p + 8);
        d.flags = utl_le_u32(p + 10);
        d.count = d.rec_size ? d.size / d.rec_size : 0;
    } else if (desc_width(s) == 12) {
        d.flags = utl_le_u32(p + 8);
    } else {
        d.flags = p[8];
    }
    return d;
}

int mdr_open_sub(mdb_mdr_ctx *ctx, fil_sub_hdl **hdl, const char *base, const char *ext) {
    char name[24];
    std::snprintf(name, sizeof name, "%s%s", base, ext);
    if (mdb_sub_open_ext(ctx->id, hdl, name) != 0) {
        *hdl = nullptr;
        return 1;
    }
    return 0;
}

// Returns 0 or 1 and leaves the handle open on failure for mdb_mdr_open to close. Expects a zeroed
// context: sections the header does not reach keep a count of 0, and reads from them are refused.
int hdr_rd(mdb_mdr_ctx *ctx) {
    if (mdr_open_sub(ctx, &ctx->hdl, ctx->name, ".MDR") != 0)
        return 1;
    fil_sub_hdl *h = ctx->hdl;
    std::uint8_t b[kHdrMax] = {};
    // The first 14 bytes are read alone, so that the signature and the word after it are checked
    // before the length is used.
    if (mdb_read_at(h, 0, b, 14) != 0)
        return 1;
    if (std::memcmp(b + 2, "MORVEX MDR", 10) != 0 || utl_le_u16(b + 12) != 1)
        return 1;
    // The length is taken as signed: 0x8000 and above turn negative, and the index then opens with
    // no sections at all.
    const int len = static_cast<std::int16_t>(utl_le_u16(b));
    if (len >= static_cast<int>(kFixed)) {
        // A longer header is read only up to the buffer's size; the loop below needs no more than
        // that.
        const unsigned n = len < static_cast<int>(kHdrMax) ? static_cast<unsigned>(len) : kHdrMax;
        if (mdb_read_at(h, 14, b + 14, n - 14) != 0)
            return 1;
        ctx->sort_id = utl_le_u16(b + 23);
        ctx->sort_value = utl_le_u16(b + 25);
    }
    // Widths differ by section, so each position follows from the sum of those before it. A
    // descriptor counts only when it lies wholly within the header: section 1 takes bytes 29 to 42
    // and needs a length of at least 43.
    unsigned end = kFixed;
    for (unsigned s = 1; s <= MDB_MDR_SECTS; ++s) {
        const unsigned at = end;
        end += desc_width(s);
        if (static_cast<int>(end) > len)
            break;
        mdb_mdr_sect d = read_desc(b + at, s);
        // Added in 64 bits, since two 32-bit values could wrap round and pass the test.
        if (static_cast<std::uint64_t>(d.offset) + d.size > h->size) {
            err_log("%s.MDR refused: section %u past the subfile", ctx->name, s);
            return 1;
        }
        if (s >= 2 && s <= 4)
            d.count &= 0xFFFF;
        ctx->sect[s] = d;
        // Map numbers in the other sections are as wide as the count of maps needs: 300 maps give
        // 2 bytes. The record readers below rely on this width.
        if (s == 1)
            mdb_mdr_width(d.count, &ctx->map_width);
        if (s == 11) {
            // One section-10 record per point; the doubled count leaves the run mark a bit. The
            // records counted are those section 10's size holds, so no read leaves the section.
            std::uint8_t w = 0;
            // Section 10 was read one round earlier, so its size is known here. With 40000 points
            // the doubled count 80000 needs 3 bytes, making records of 4; a section of 100000
            // bytes then holds 25000 records, and that smaller number becomes the count.
            mdb_mdr_width(2 * d.count, &w);
            mdb_mdr_sect &s10 = ctx->sect[10];
            ctx->s10_rec_size = static_cast<std::uint16_t>(1 + w);
            s10.rec_size = ctx->s10_rec_size;
            s10.count = std::min(d.count, s10.size / s10.rec_size);
        }
        // The width of the str fields follows from the size of section 15: 3 bytes up to 0xFFFFFF,
        // else 4. Without section 15 it stays 0 and such fields read as 0.
        if (s == 15)
            ctx->str_width = d.size > 0xFFFFFF ? 4 : 3;
    }
    // Done after the loop because sections 20 to 22 come after section 7. The bits tested are the
    // width of the packed street value that rd_sub reads; if one of the three has such a value,
    // flag 0x4000 of section 7 is cleared.
    bool streets_split = false;
    for (unsigned s : {20u, 21u, 22u})
        streets_split = streets_split || ((ctx->sect[s].flags >> 3) & 7) != 0;
    if (streets_split)
        ctx->sect[7].flags &= ~0x4000u;
    return 0;
}

// No sort table name is fine and returns 0. A named table that fails to open or load fails the
// whole index, unlike mdb_map_srt_open, which lets a map open without one.
int srt_open(mdb_mdr_ctx *ctx) {
    if (ctx->srt_name[0] == '\0')
        return 0;
    mdb_srt_close(&ctx->srt);
    if (mdr_open_sub(ctx, &ctx->srt.hdl, ctx->srt_name, ".SRT") != 0)
        return 1;
    return mdb_srt_load(&ctx->srt, ctx->sort_id, ctx->sort_value & 0x7FFF);
}

// A record's bytes: 0, 1 for a number outside 1..count, or the read status.
int mdr_record(const mdb_mdr_ctx *ctx, unsigned s, std::uint32_t n, std::uint8_t *out,
               unsigned bytes) {
    // Numbers start at 1: record 3 of 9-byte records lies 18 bytes into the section. The product
    // is formed in 64 bits so that it cannot wrap. As the count comes from the section's size, and
    // hdr_rd checked that size against the subfile, an accepted number stays inside both.
    const mdb_mdr_sect &d = ctx->sect[s];
    if (!ctx->hdl || n == 0 || n > d.count || bytes > d.rec_size)
        return 1;
    return mdb_read_at(ctx->hdl, d.offset + std::uint64_t{n - 1} * d.rec_size, out, bytes);
}

} // namespace

// The fewest whole bytes that hold the value: 255 gives 1, 256 gives 2, 65536 gives 3. Zero still
// gives 1, so a width obtained here is never 0.
void mdb_mdr_width(std::uint32_t value, std::uint8_t *width) {
    *width = value > 0xFFFFFF ? 4 : value > 0xFFFF ? 3 : value > 0xFF ? 2 : 1;
}

// The handle is looked at before anything is cleared, so a context must be zeroed before its first
// open. Returns 0, or a failing status with the context closed again.
int mdb_mdr_open(mdb_mdr_ctx *ctx, const char *name, const char *srt_name, mdb_map_id id) {
    if (ctx->hdl)
        mdb_mdr_close(ctx);
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    std::snprintf(ctx->name, sizeof ctx->name, "%.10s", name);
    if (srt_name)
        std::snprintf(ctx->srt_name, sizeof ctx->srt_name, "%.10s", srt_name);
    ctx->id = id;
    static std::atomic<std::uint32_t> g_serial{0};
    // Every open takes a new number, so reopening a context under the same name still changes its
    // serial. The counter is atomic because contexts may be opened from several threads.
    ctx->serial = ++g_serial;
    int rc = hdr_rd(ctx);
    if (rc == 0)
        rc = srt_open(ctx);
    if (rc != 0)
        mdb_mdr_close(ctx);
    return rc;
}

// Counts and descriptors stay in the context, but the null handle makes mdr_record refuse every
// read after this.
void mdb_mdr_close(mdb_mdr_ctx *ctx) {
    mdb_mdr_ctx_close(ctx);
    if (ctx->hdl)
        fil_sub_close(&ctx->hdl);
    ctx->hdl = nullptr;
    mdb_srt_close(&ctx->srt);
}

// Reads the four-byte key of map n in section 1. The key is 0 whenever the result is not 0, and
// records shorter than four bytes give 1.
int mdb_mdr_rd_idx(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *key) {
    *key = 0;
    std::uint8_t b[4];
    if (int rc = mdr_record(ctx, 1, n, b, 4))
        return rc;
    *key = utl_le_u32(b);
    return 0;
}

// Binary search, so the keys of section 1 must rise with the record number. Returns 3 both for a
// key that is not there and for a failed read, with the number left at 0xFFFFFFFF. Among 5 maps
// with the key at 4, it tries 3, then 4.
int mdb_mdr_map_find(const mdb_mdr_ctx *ctx, std::uint32_t key, std::uint32_t *number) {
    *number = 0xFFFFFFFF;
    std::uint32_t lo = 1, hi = ctx->sect[1].count;
    while (lo <= hi) {
        // As numbers start at 1, mid is at least 1 and hi cannot fall below 0 and wrap.
        const std::uint32_t mid = lo + (hi - lo) / 2;
        std::uint32_t k = 0;
        if (mdb_mdr_rd_idx(ctx, mid, &k) != 0)
            return 3;
        if (k == key) {
            *number = mid;
            return 0;
        }
        if (key < k)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 3;
}

// One group byte followed by up to four little-endian bytes, as many as the record size leaves.
// The bytes 02 10 01 give group 2 and first 0x0110 = 272. Record sizes outside 1 to 5 are refused
// before the read.
int mdb_mdr_rd_s9_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s9 *out, std::uint32_t n) {
    *out = {};
    const unsigned size = ctx->sect[9].rec_size;
    std::uint8_t b[5] = {};
    if (size < 1 || size > sizeof b)
        return 1;
    if (int rc = mdr_record(ctx, 9, n, b, size))
        return rc;
    out->group = b[0];
    for (unsigned i = 1; i < size; ++i)
        out->first |= std::uint32_t{b[i]} << (8 * (i - 1));
    return 0;
}

namespace {

// The fields of one record, read in file order within its size.
class Fields {
public:
    Fields(const std::uint8_t *b, unsigned size) : b_(b), size_(size) {}
    // A field that does not fit gives 0 and marks the whole record bad for good, so callers may
    // take all fields in a row and ask ok() once at the end. A width of 0 reads nothing and is no
    // error; widths above 4 do not fit the result and are refused.
    std::uint32_t take(unsigned width) {
        if (width > 4 || at_ + width > size_) {
            ok_ = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= static_cast<std::uint32_t>(b_[at_ + i]) << (8 * i);
        at_ += width;
        return v;
    }
    bool ok() const { return ok_; }

private:
    const std::uint8_t *b_;
    unsigned size_;
    unsigned at_ = 0;
    bool ok_ = true;
};

// Record n of a section, whole (record sizes above 64 bytes are read in part).
int whole_record(const mdb_mdr_ctx *ctx, unsigned s, std::uint32_t n, std::uint8_t *out,
                 unsigned *size) {
    *size = std::min<unsigned>(ctx->sect[s].rec_size, 64);
    return mdr_record(ctx, s, n, out, *size);
}

// Reads record n of section s and hands its fields to `take` (f, flags): 0, 1 for a number outside
// the section or a record too short for its fields, or the read status.
template <class Take>
int read_fields(const mdb_mdr_ctx *ctx, unsigned s, std::uint32_t n, Take take) {
    std::uint8_t b[64];
    unsigned size = 0;
    if (int rc = whole_record(ctx, s, n, b, &size))
        return rc;
    Fields f(b, size);
    // Runs only when the record was read. If a field did not fit, the caller's output is partly
    // filled already, so it counts only when the result is 0.
    take(f, ctx->sect[s].flags);
    return f.ok() ? 0 : 1;
}

std::uint8_t width_of(std::uint32_t v) {
    std::uint8_t w = 0;
    mdb_mdr_width(v, &w);
    return w;
}

// The packed value of a street record: the group-start mark, `bits` bits of a group-local value
// and the rest.
void unpack_street(std::uint32_t v, unsigned bits, mdb_mdr_street *out) {
    // The mark is the lowest bit, the group value comes next and the rest lies above. For v = 0x2B
    // and 3 bits: the mark is 1, which leaves 21, so the group value is 5 and the rest is 2.
    out->group_start = v & 1;
    v >>= 1;
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the separate case. The
    // callers mask the bit number to 31 at most.
    out->group_value = bits >= 32 ? v : v & ((1u << bits) - 1);
    out->further = bits >= 32 ? 0 : v >> bits;
}

// Sections 20-22: the full street layout, or the whole record as one value with up to two marks.
int rd_sub(const mdb_mdr_ctx *ctx, unsigned s, mdb_mdr_street *out, std::uint32_t n) {
    *out = {};
    // This value stays when the flags announce no str field, which tells it apart from a stored 0;
    // the compact layout sets 0 instead.
    out->str = 0xFFFFFFFF;
    // Sections 21 and 22 carry these three flags one bit higher than section 20 does.
    const std::uint32_t compact = s == 20 ? 0x800 : 0x1000;
    const std::uint32_t mark1 = s == 20 ? 0x8000 : 0x10000;
    const std::uint32_t mark2 = mark1 << 1;
    return read_fields(ctx, s, n, [&](Fields &f, std::uint32_t flags) {
        if (flags & compact) {
            out->str = 0;
            std::uint32_t v = f.take(std::min<unsigned>(ctx->sect[s].rec_size, 4));
            unsigned shift = 0;
            if (flags & mark1) {
                out->compact_marks |= v & 1;
                shift = 1;
            }
            if (flags & mark2) {
                out->compact_marks |= static_cast<std::uint8_t>((v & (1u << shift)) << 1);
                ++shift;
            }
            // Each mark present takes one low bit off the value: with both, 0x2E becomes 0x2E >> 2
            // = 0xB.
            out->compact = v >> shift;
            return;
        }
        out->map = f.take(ctx->map_width);
        out->label = f.take(3);
        if (flags & 0x1)
            out->str = f.take(ctx->str_width);
        if (flags & 0x4)
            out->parts = static_cast<std::uint8_t>(f.take(1));
        // Bits 3 to 5 give the packed value's width in bytes, 0 for none, and bits 6 to 10 the
        // number of bits in its group value. A width above 4 is refused by take and fails the
        // record.
        if (const unsigned k = (flags >> 3) & 7)
            unpack_street(f.take(k), (flags >> 6) & 0x1F, out);
    });
}

// The whole record is a single number, so a section with records of more than 4 bytes yields 1.
int rd_value(const mdb_mdr_ctx *ctx, unsigned s, std::uint32_t n, std::uint32_t *out) {
    *out = 0;
    return read_fields(ctx, s, n,
                       [&](Fields &f, std::uint32_t) { *out = f.take(ctx->sect[s].rec_size); });
}

} // namespace

// Reads section 5, whose flags decide which fields are present and how wide they are; the order of
// the takes is the order in the file and must not change. With flags 0x9 and widths of 2 for maps
// and 3 for str, a record takes 2 + 2 + 3 + 3 = 10 bytes.
int mdb_mdr_rd_k4(const mdb_mdr_ctx *ctx, mdb_mdr_k4 *out, std::uint32_t n) {
    *out = {0, 0, 0, 0, 0xFFFFFFFF, 0};
    std::uint8_t b[64];
    unsigned size = 0;
    if (int rc = whole_record(ctx, 5, n, b, &size))
        return rc;
    const std::uint32_t flags = ctx->sect[5].flags;
    Fields f(b, size);
    out->map = f.take(ctx->map_width);
    out->local = f.take((flags & 3) + 1);
    out->label = f.take(3);
    if (flags & 0x4)
        out->value = f.take(2);
    if (flags & 0x8)
        out->str = f.take(ctx->str_width);
    if (flags & 0x100) {
        std::uint8_t w = 0;
        // A reference into section 20 is as wide as that section's count needs, so it depends on a
        // descriptor other than the record's own.
        mdb_mdr_width(ctx->sect[20].count, &w);
        out->s20 = f.take(w);
    }
    return f.ok() ? 0 : 1;
}

// Reads section 6. The width of the local number is coded as in section 5, but there is no label,
// and flag 0x4 announces the str field here, not a two-byte value.
int mdb_mdr_rd_k17(const mdb_mdr_ctx *ctx, mdb_mdr_k17 *out, std::uint32_t n) {
    *out = {0, 0, 0xFFFFFFFF};
    std::uint8_t b[64];
    unsigned size = 0;
    if (int rc = whole_record(ctx, 6, n, b, &size))
        return rc;
    const std::uint32_t flags = ctx->sect[6].flags;
    Fields f(b, size);
    out->map = f.take(ctx->map_width);
    out->local = f.take((flags & 3) + 1);
    if (flags & 0x4)
        out->str = f.take(ctx->str_width);
    return f.ok() ? 0 : 1;
}

// Reads section 7 into the same type as rd_sub, but the flags sit elsewhere: 0x20 for the parts
// byte, bits 6 to 8 for the packed width and bits 9 to 13 for the group value's bits. The two
// decoders cannot share their masks.
int mdb_mdr_rd_k23(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n) {
    *out = {};
    out->str = 0xFFFFFFFF;
    std::uint8_t b[64];
    unsigned size = 0;
    if (int rc = whole_record(ctx, 7, n, b, &size))
        return rc;
    const std::uint32_t flags = ctx->sect[7].flags;
    Fields f(b, size);
    out->map = f.take(ctx->map_width);
    out->label = f.take(3);
    if (flags & 0x1)
        out->str = f.take(ctx->str_width);
    if (flags & 0x20)
        out->parts = static_cast<std::uint8_t>(f.take(1));
    if (const unsigned k = (flags >> 6) & 7)
        unpack_street(f.take(k), (flags >> 9) & 0x1F, out);
    return f.ok() ? 0 : 1;
}

int mdb_mdr_rd_sub1(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n) {
    return rd_sub(ctx, 20, out, n);
}
int mdb_mdr_rd_sub2(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n) {
    return rd_sub(ctx, 21, out, n);
}
int mdb_mdr_rd_sub3(const mdb_mdr_ctx *ctx, mdb_mdr_street *out, std::uint32_t n) {
    return rd_sub(ctx, 22, out, n);
}

// The value still includes the run mark in its top bit; mdb_mdr_s9_find removes it before
// comparing.
int mdb_mdr_rd_s10_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s10 *out, std::uint32_t n) {
    *out = {};
    return read_fields(ctx, 10, n, [&](Fields &f, std::uint32_t) {
        out->subgroup = static_cast<std::uint8_t>(f.take(1));
        out->value = f.take(ctx->s10_rec_size - 1u);
    });
}

// Finds the section-10 record that names point m and the group it belongs to. Groups are tried one
// after another with a binary search in each, so values must rise within a group but need not
// across groups. Returns 1 for a number outside section 11 and 3 when m is not listed or a read
// fails; the outputs are then 0.
int mdb_mdr_s9_find(const mdb_mdr_ctx *ctx, std::uint32_t m, std::uint8_t *group,
                    std::uint8_t *subgroup, std::uint32_t *s10) {
    *group = *subgroup = 0;
    *s10 = 0;
    if (m == 0 || m > ctx->sect[11].count)
        return 1;
    const std::uint32_t groups = ctx->sect[9].count, listed = ctx->sect[10].count;
    if (groups == 0 || ctx->s10_rec_size < 2)
        return 3;
    // The mark is the top bit of the value: with 3-byte records the value has 2 bytes and the mark
    // is 0x8000. Since the width was chosen for twice the count, no point number reaches that bit.
    const std::uint32_t mark = 1u << (8 * (ctx->s10_rec_size - 1u) - 1);
    mdb_mdr_s9 g{};
    if (mdb_mdr_rd_s9_rec(ctx, &g, 1) != 0)
        return 3;
    for (std::uint32_t i = 1; i <= groups; ++i) {
        // The group's section-10 records, 1-based: from its own start to the next group's.
        mdb_mdr_s9 next{};
        std::uint32_t last = listed;
        if (i < groups) {
            if (mdb_mdr_rd_s9_rec(ctx, &next, i + 1) != 0)
                return 3;
            // A group ends just before the next one starts: starts of 1 and 5 give records 1 to 4.
            // The cap keeps the search within the records section 10 holds.
            last = std::min(listed, next.first - 1);
        }
        std::uint32_t lo = std::max<std::uint32_t>(g.first, 1), hi = last;
        while (lo <= hi && hi != 0) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            mdb_mdr_s10 r{};
            if (mdb_mdr_rd_s10_rec(ctx, &r, mid) != 0)
                return 3;
            // With the mark left in, marked records would compare as larger than their neighbours
            // and mislead the search.
            const std::uint32_t v = r.value & ~mark;
            if (v == m) {
                *group = g.group;
                *subgroup = r.subgroup;
                *s10 = mid;
                return 0;
            }
            if (m < v)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        // The record read to find this group's end is the start of the next, so each section-9
        // record is read only once.
        g = next;
    }
    return 3;
}

// The three-byte object reference is turned into an id on the way out. Flags of 0x5 announce a
// value of 1 + 2 = 3 bytes and no str, which then stays 0xFFFFFFFF.
int mdb_mdr_rd_s11_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s11 *out, std::uint32_t n) {
    *out = {0, 0, 0, 0, 0xFFFFFFFF};
    return read_fields(ctx, 11, n, [&](Fields &f, std::uint32_t flags) {
        out->map = f.take(ctx->map_width);
        out->obj = mdb_obj_ref_to_id(f.take(3));
        out->label = f.take(3);
        if (flags & 0x1)
            out->value = f.take(((flags >> 2) & 3) + 2);
        if (flags & 0x2)
            out->str = f.take(ctx->str_width);
    });
}

// No flags are consulted: all four fields must be there, so with widths of 1 for maps and 3 for
// str a record shorter than 1 + 2 + 2 + 3 = 8 bytes gives 1. Bytes beyond them are ignored.
int mdb_mdr_rd_s13_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s13 *out, std::uint32_t n) {
    *out = {};
    return read_fields(ctx, 13, n, [&](Fields &f, std::uint32_t) {
        out->map = f.take(ctx->map_width);
        out->first = static_cast<std::uint16_t>(f.take(2));
        out->second = static_cast<std::uint16_t>(f.take(2));
        out->str = f.take(ctx->str_width);
    });
}

int mdb_mdr_rd_s14_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s14 *out, std::uint32_t n) {
    *out = {};
    return read_fields(ctx, 14, n, [&](Fields &f, std::uint32_t) {
        out->map = f.take(ctx->map_width);
        out->value = f.take(2);
        out->str = f.take(ctx->str_width);
    });
}

// Laid out like section 13, except that a three-byte label takes the place of the str field.
int mdb_mdr_rd_s23_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s23 *out, std::uint32_t n) {
    *out = {};
    return read_fields(ctx, 23, n, [&](Fields &f, std::uint32_t) {
        out->map = f.take(ctx->map_width);
        out->first = static_cast<std::uint16_t>(f.take(2));
        out->second = static_cast<std::uint16_t>(f.take(2));
        out->label = f.take(3);
    });
}

int mdb_mdr_rd_s24_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s24 *out, std::uint32_t n) {
    *out = {};
    // Differs from section 14 in the same way: a fixed three-byte label ends the record.
    return read_fields(ctx, 24, n, [&](Fields &f, std::uint32_t) {
        out->map = f.take(ctx->map_width);
        out->value = f.take(2);
        out->label = f.take(3);
    });
}

int mdb_mdr_rd_s25_rec(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *out) {
    return rd_value(ctx, 25, n, out);
}
int mdb_mdr_rd_s26_rec(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *out) {
    return rd_value(ctx, 26, n, out);
}
int mdb_mdr_rd_s27_rec(const mdb_mdr_ctx *ctx, std::uint32_t n, std::uint32_t *out) {
    return rd_value(ctx, 27, n, out);
}

// Field widths come from other sections: the region from the count of section 23, s21 from that of
// section 21, and the value from the record size of section 27. Flags of 0xB give region, str, s21
// and one extra byte.
int mdb_mdr_rd_s28_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s28 *out, std::uint32_t n) {
    *out = {};
    return read_fields(ctx, 28, n, [&](Fields &f, std::uint32_t flags) {
        out->region = f.take(width_of(ctx->sect[23].count));
        if (flags & 0x1)
            out->str = f.take(ctx->str_width);
        if (flags & 0x2)
            out->s21 = f.take(width_of(ctx->sect[21].count));
        if (flags & 0x4)
            out->value = f.take(ctx->sect[27].rec_size);
        if (const unsigned k = (flags >> 3) & 3)
            out->extra = f.take(k);
    });
}

// Works like the section 28 reader with other sources: sections 24 and 22 set widths by their
// counts, 25 and 26 by their record sizes. The added flag 0x8 moves the width of the extra field
// up to bits 4 and 5, so flags of 0x28 give country, s26 and two extra bytes.
int mdb_mdr_rd_s29_rec(const mdb_mdr_ctx *ctx, mdb_mdr_s29 *out, std::uint32_t n) {
    *out = {};
    return read_fields(ctx, 29, n, [&](Fields &f, std::uint32_t flags) {
        out->country = f.take(width_of(ctx->sect[24].count));
        if (flags & 0x1)
            out->str = f.take(ctx->str_width);
        if (flags & 0x2)
            out->s22 = f.take(width_of(ctx->sect[22].count));
        if (flags & 0x4)
            out->value = f.take(ctx->sect[25].rec_size);
        if (flags & 0x8)
            out->s26 = f.take(ctx->sect[26].rec_size);
        if (const unsigned k = (flags >> 4) & 3)
            out->extra = f.take(k);
    });
}
