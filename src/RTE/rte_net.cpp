// Road records of the NET subfile: labels with their prefix bytes, flags, length, level counts
// and the polyline references of each level. A record's bytes are read in one small window; any
// offset that would leave the road section answers 1, never a read beyond it.

#include "RTE/rte_net.h"

#include "FIL/fil.h"
#include "MDB/mdb_int.h"
#include "MDB/mdb_kept.h"
#include "MDB/mdb_lbl_int.h"
#include "RTE/rte_geo.h"
#include "RTE/rte_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Stands for an absent road, label or index word. Stored labels have 22 bits and index words 24,
// so no value read from a record can equal it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

std::vector<mdb_net_test_road> &installed() {
    static std::vector<mdb_net_test_road> roads;
    return roads;
}

// Resets everything but the road reference, which the caller sets as input and which the memset
// would otherwise wipe.
void clear_rec(const mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint8_t reverse) {
    const std::uint32_t road = rec->road;
    std::memset(rec, 0, sizeof *rec);
    rec->road = road;
    for (auto &l : rec->labels)
        l = {kNone, kNone};
    // Holds when the record stores no use byte; road_read overwrites it when flag bit 2 is clear.
    rec->lbl_use = 0xF0;
    rec->reverse = reverse;
    rec->top_level = ctx ? ctx->tre.lo_level : 0;
    // The limits of latitude (0x40000000 is 90 degrees) and longitude. They stand unless a read
    // with an object and a point cap works out real bounds.
    rec->bounds = {0x40000000, 0x7FFFFFFF, -0x40000000, static_cast<std::int32_t>(0x80000000)};
}

// The record's place: 0 with its file offset and the section's end, 3 for no road or a
// reference past the section, 1 when the map has no open NET subfile.
int locate(const mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t *at, std::uint32_t *end) {
    // Tested before the map, so the empty reference answers 3 even when no NET subfile is open.
    if (road == kNone)
        return 3;
    const mdb_net_vals &n = ctx->net;
    if (!n.hdl || !(n.hdl->flags & FIL_HDL_OPEN))
        return 1;
    // Compared in 64 bits before it is narrowed, so a large shifted reference fails the size test
    // and cannot wrap round to a small offset.
    const std::uint64_t rel = mdb_shifted(road, n.road_shift); // a damaged shift never fits
    if (rel >= n.road_size)
        return 3;
    *at = static_cast<std::uint32_t>(n.road_ofs + rel);
    *end = n.road_ofs + n.road_size;
    return 0;
}

// Reads a window of up to `want` bytes at the record, cut at the section's end.
int window(const mdb_map_ctx *ctx, std::uint32_t at, std::uint32_t end, std::uint8_t *buf,
           unsigned want, unsigned *got) {
    *got = static_cast<unsigned>(std::min<std::uint32_t>(want, end - at));
    // The offsets must come from locate, where at lies below end; otherwise end - at would wrap.
    // Whatever code a failed read gives, callers see 1.
    return mdb_rte_sub_read(ctx->net.hdl, at, buf, static_cast<std::uint16_t>(*got)) == 0 ? 0 : 1;
}

// One label entry of a window: false when the window ends inside it.
struct LabelWalk {
    const std::uint8_t *b;
    // Offset of the next unread byte. Once done is set it points at the record's flag byte, which
    // is how the callers find it.
    unsigned size, at = 0;
    bool done = false;
    // An entry is a 3-byte word: bits 0-21 the label, bit 22 says a 3-byte index word follows, bit
    // 23 marks the last entry. The word 0xC00005 is label 5 with an index word, and ends the list.
    // After a false return at may already have moved past the first word, so the walk cannot be
    // resumed.
    bool next(std::uint32_t *lbl, std::uint32_t *idx) {
        if (done || at + 3 > size)
            return false;
        std::uint32_t w = mdb_le24(b + at);
        at += 3;
        *idx = kNone;
        if (w & 0x400000) {
            if (at + 3 > size)
                return false;
            *idx = mdb_le24(b + at);
            at += 3;
        }
        done = (w & 0x800000) != 0;
        *lbl = w & 0x3FFFFF;
        return true;
    }
};

// Steps back before reading, so successive calls give the bytes in front of the record from the
// nearest outwards. Answers 1 at the section's start, where no byte is left.
int read_prefix_byte(const mdb_map_ctx *ctx, std::uint32_t *back, std::uint8_t *v) {
    if (*back <= ctx->net.road_ofs)
        return 1;
    --*back;
    return mdb_rte_sub_read(ctx->net.hdl, *back, v, 1) == 0 ? 0 : 1;
}

} // namespace

// Replaces the installed list with a copy. A null list empties it, whatever the count, since both
// ends of the range are then null.
void mdb_net_test_roads(const mdb_net_test_road *roads, unsigned count) {
    installed().assign(roads, roads ? roads + count : roads);
}

// The first entry wins when a road is listed twice. The pointer goes into the installed vector and
// holds until the next mdb_net_test_roads.
const mdb_net_test_road *mdb_net_test_road_find(std::uint32_t road) {
    for (const auto &r : installed())
        if (r.road == road)
            return &r;
    return nullptr;
}

namespace {

// Records read without bounds, kept per thread: a route's ends, legs and junctions read the same
// roads' records again and again, each read a window of the record, its prefix bytes backwards
// and its level counts. A record is known by its road, the subfiles it was read with (NET, and
// TRE for the levels; image index and directory position, within one count of
// fil_img_generation), the header values the read goes by (as the context holds them: a caller
// may have changed them) and the context's level that picks its level count; direct-mapped. Only
// reads that succeeded are kept.
struct RoadKey {
    // Everything road_read takes from the context for a read without bounds has to be here. A new
    // input must be added as a field, filled in mdb_net_road_read and compared below, or a kept
    // record would answer for a different context.
    std::uint32_t net = 0, tre = 0, road = kNone;
    std::uint32_t road_ofs = 0, road_size = 0;
    // sorted decides has_addr, slot picks the level count, and lo_level together with res decides
    // top_level.
    std::uint8_t road_shift = 0, sorted = 0, slot = 0, level = 0, lo_level = 0, reverse = 0;
    std::uint8_t res[MDB_LEVELS] = {};

    bool operator==(const RoadKey &o) const {
        return net == o.net && tre == o.tre && road == o.road && road_ofs == o.road_ofs &&
               road_size == o.road_size && road_shift == o.road_shift && sorted == o.sorted &&
               slot == o.slot && level == o.level && lo_level == o.lo_level &&
               reverse == o.reverse && std::equal(res, res + MDB_LEVELS, o.res);
    }
};
struct KeptRoad {
    RoadKey key;
    mdb_net_road_rec rec{};
};
// One table per thread, so lookups need no lock.
thread_local mdb_kept_table<KeptRoad, 12> t_roads;

int road_read(mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint8_t reverse, mdb_rgn_ref_obj *obj,
              std::uint16_t max_points);

} // namespace

// The caller sets rec->road. Test roads answer first, then the thread's table, then the NET
// subfile. The record is meant for use only on 0, as a failed read can leave it partly filled.
int mdb_net_road_read(mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint8_t reverse,
                      mdb_rgn_ref_obj *obj, std::uint16_t max_points) {
    clear_rec(ctx, rec, reverse);
    if (rec->road == kNone)
        return 3;
    // Needs no map, so ctx may be null here. Length, level counts and reference offsets stay zero
    // for such a road.
    if (const mdb_net_test_road *r = mdb_net_test_road_find(rec->road)) {
        for (unsigned i = 0; i < 4; ++i) {
            rec->labels[i] = r->labels[i];
            rec->lbl_lang[i] = r->lbl_lang[i];
            rec->lbl_dir[i] = r->lbl_dir[i];
        }
        rec->lbl_use = r->lbl_use;
        rec->has_addr = r->further != kNone;
        return 0;
    }
    // Bounds read polylines: those reads are not kept here.
    if ((obj != nullptr && max_points != 0) || ctx == nullptr || ctx->net.hdl == nullptr ||
        !(ctx->net.hdl->flags & FIL_HDL_OPEN) || ctx->tre.hdl == nullptr)
        return road_read(ctx, rec, reverse, obj, max_points);
    // Taken before the read, so an image mounted meanwhile leaves the entry stamped with the older
    // count.
    const std::uint32_t g = fil_img_generation();
    RoadKey key;
    key.net = fil_sub_key(ctx->net.hdl);
    key.tre = fil_sub_key(ctx->tre.hdl);
    key.road = rec->road;
    key.road_ofs = ctx->net.road_ofs;
    key.road_size = ctx->net.road_size;
    key.road_shift = ctx->net.road_shift;
    key.sorted = ctx->net.sorted_shift != 0 ? 1 : 0;
    // The same out-of-range rule as in road_read; the two must agree for the key to describe the
    // read.
    key.slot = ctx->level < MDB_LEVELS ? ctx->net.level_idx[ctx->level] : 0xFF;
    key.level = ctx->level;
    key.lo_level = ctx->tre.lo_level;
    key.reverse = reverse;
    std::copy(ctx->tre.res, ctx->tre.res + MDB_LEVELS, key.res);
    // The multipliers only spread the keys over the table. Two roads that meet in one slot replace
    // each other, and the full key comparison decides a hit, so the hash may leave out the header
    // values.
    auto &slot = t_roads.at((key.road * 0x9E3779B1u) ^ (key.tre * 0x85EBCA77u) ^ key.net ^
                            (std::uint32_t{key.level} << 8 | reverse) * 0xC2B2AE3Du);
    KeptRoad &k = slot.value;
    if (slot.holds(g) && k.key == key) {
        *rec = k.rec;
        return 0;
    }
    const int rc = road_read(ctx, rec, reverse, obj, max_points);
    slot.keep(g, rc == 0);
    if (rc == 0) {
        k.key = key;
        k.rec = *rec;
    }
    return rc;
}

// Empties the calling thread's table; those of other threads are untouched.
void mdb_net_road_release() {
    t_roads.release();
}

namespace {

// The record read from NET into rec (cleared already, its road not the empty one).
int road_read(mdb_map_ctx *ctx, mdb_net_road_rec *rec, std::uint8_t reverse, mdb_rgn_ref_obj *obj,
              std::uint16_t max_points) {
    // From at onwards lie up to four label entries, the flag byte, three length bytes, the level
    // counts and then the 3-byte references of all levels in turn. The prefix bytes lie before at.
    std::uint32_t at, end;
    if (int rc = locate(ctx, rec->road, &at, &end); rc != 0)
        return rc;
    // Four full entries, the flag byte and the length take 24 + 1 + 3 = 28 bytes, which leaves 18
    // for the level counts, or nine counts of two bytes.
    std::uint8_t b[46];
    unsigned size;
    if (window(ctx, at, end, b, sizeof b, &size) != 0)
        return 1;
    // Labels.
    LabelWalk lw{b, size};
    unsigned entries = 0;
    // Stops after four entries even if none is marked last; the flag byte is then taken right
    // behind the fourth.
    for (; entries < 4 && !lw.done; ++entries) {
        std::uint32_t lbl, idx;
        if (!lw.next(&lbl, &idx))
            return 1;
        rec->labels[entries] = {lbl, idx};
    }
    // Counts the labels before the first zero one, since language codes are stored for those
    // alone: labels 5, 0, 7 give 1.
    unsigned n = 0;
    while (n < entries && rec->labels[n].lbl != 0 && rec->labels[n].lbl != kNone)
        ++n;
    unsigned p = lw.at;
    if (p + 4 > size)
        return 1;
    // Bit 0 makes the level counts two bytes wide, bit 2 says the use byte is left out, and bit 7
    // announces a further prefix byte.
    const std::uint8_t flags = b[p++];
    rec->one_way = (flags >> 1) & 1;
    rec->flag_b3 = (flags >> 3) & 1;
    rec->has_addr = ((flags >> 4) & 1) && ctx->net.sorted_shift != 0;
    rec->flag_b5 = (flags >> 5) & 1;
    rec->has_route = (flags >> 6) & 1;
    // The prefix, backwards from the record's start.
    std::uint32_t back = at;
    // Each read moves back, so the order is fixed: use byte, extra flags, directions of labels 3
    // and 4, directions of labels 1 and 2, language codes. Skipping one that is stored would shift
    // all that follow.
    if (!(flags & 4) && read_prefix_byte(ctx, &back, &rec->lbl_use) != 0)
        return 1;
    if (flags & 0x80) {
        std::uint8_t x;
        if (read_prefix_byte(ctx, &back, &x) != 0)
            return 1;
        rec->xflag_b1 = (x >> 1) & 1;
        if (x & 1) {
            std::uint8_t d;
            // Two labels share a byte, the earlier one in the low half. With three entries the
            // high half is ignored and the fourth direction stays 0.
            if (entries > 2) {
                if (read_prefix_byte(ctx, &back, &d) != 0)
                    return 1;
                rec->lbl_dir[2] = d & 15;
                rec->lbl_dir[3] = entries > 3 ? d >> 4 : 0;
            }
            if (read_prefix_byte(ctx, &back, &d) != 0)
                return 1;
            rec->lbl_dir[0] = d & 15;
            rec->lbl_dir[1] = entries > 1 ? d >> 4 : 0;
        }
        // Width of one language code in bits: 0, 2, 4 or 6, where 0 means none are stored.
        const unsigned w = 2 * ((x >> 2) & 3);
        if (w != 0 && n != 0) {
            // Rounded up to whole bytes: three codes of 6 bits take 18 bits, so 3 bytes. The
            // largest case, four codes of 6 bits, is also 3 and just fills codes.
            const unsigned bytes = (w * n + 7) / 8;
            // Compared before the subtraction, which is unsigned and would wrap near the start of
            // the file.
            if (back < ctx->net.road_ofs + bytes)
                return 1;
            back -= bytes;
            std::uint8_t codes[3];
            if (mdb_rte_sub_read(ctx->net.hdl, back, codes, static_cast<std::uint16_t>(bytes)) != 0)
                return 1;
            for (unsigned i = 0; i < n; ++i) {
                unsigned v = 0;
                for (unsigned k = 0; k < w; ++k) {
                    // Codes are packed from the lowest bit and may cross a byte. With 6-bit codes
                    // the second takes bits 6-11: the top two of byte 0 and the low four of byte
                    // 1.
                    const unsigned bit = i * w + k;
                    v |= ((codes[bit / 8] >> (bit % 8)) & 1u) << k;
                }
                rec->lbl_lang[i] = static_cast<std::uint8_t>(v);
            }
        }
    }
    // The stored 24 bits become the upper bits of a 32-bit length, so 0x10 reads as 0x1000.
    rec->length = mdb_le24(b + p) << 8;
    p += 3;
    // Level counts.
    const unsigned slot = ctx->level < MDB_LEVELS ? ctx->net.level_idx[ctx->level] : 0xFF;
    std::uint32_t skip = 0, total = 0, first_count = 0;
    unsigned level = ctx->tre.lo_level;
    // The top bit of a count marks the last one. With one-byte counts 03 82 and slot 1, skip is 3,
    // level_count 2 and total 5, so level_refs is refs + 9 and addr_offset refs + 15.
    for (unsigned e = 0;; ++e) {
        const unsigned width = (flags & 1) ? 2 : 1;
        if (p + width > size)
            return 1;
        const std::uint32_t v = width == 2 ? utl_le_u16(b + p) : b[p];
        p += width;
        const std::uint32_t count = v & (width == 2 ? 0x7FFFu : 0x7Fu);
        if (e > 0) {
            // Counts are stored for levels with a resolution only. With lo_level 0 and res 24, 0,
            // 22 the second count belongs to level 2. A record with more counts than such levels
            // is refused.
            do
                ++level;
            while (level < MDB_LEVELS && ctx->tre.res[level] == 0);
            if (level >= MDB_LEVELS)
                return 1;
        }
        if (e == 0)
            first_count = count;
        if (e < slot)
            skip += count;
        else if (e == slot)
            rec->level_count = static_cast<std::uint16_t>(count);
        total += count;
        if (v & (width == 2 ? 0x8000u : 0x80u))
            break;
    }
    rec->top_level = static_cast<std::uint8_t>(level);
    const std::uint32_t refs = at + p;
    // Summed in 64 bits so that a damaged count cannot wrap past the test. Once it passes, all
    // references lie inside the road section.
    if (std::uint64_t{refs} + 3ull * total > end)
        return 1;
    rec->level_refs = refs + 3 * skip;
    rec->addr_offset = refs + 3 * total;
    // In reverse the walk starts at the last reference, or at -1 when the level has none, which
    // mdb_net_refs_read answers with 3. Counts are at most 0x7FFF, so the cursor's 16 bits
    // suffice.
    rec->cursor = static_cast<std::int16_t>(reverse ? rec->level_count - 1 : 0);
    if (!obj || max_points == 0 || total == 0)
        return 0;
    // Bounds from the first level's end polylines.
    std::uint8_t r3[3];
    if (mdb_rte_sub_read(ctx->net.hdl, refs, r3, 3) != 0)
        return 1;
    obj->obj.id = mdb_obj_ref_to_id(mdb_le24(r3));
    mdb_rect box;
    // One polyline, so its own box serves. A first count of 0 also comes here; the first reference
    // then belongs to a later level.
    if (first_count <= 1) {
        if (int rc = mdb_rgn_obj_read(ctx, obj, max_points, nullptr); rc != 0)
            return rc;
        box = obj->obj.bounds;
    } else {
        // A cap of one point is enough, as only the start position is used. It is copied out
        // before the next read reuses obj.
        if (int rc = mdb_rgn_obj_read(ctx, obj, 1, nullptr); rc != 0)
            return rc;
        const utl_pos_sc a{obj->obj.lat, obj->obj.lon};
        if (mdb_rte_sub_read(ctx->net.hdl, refs + 3 * (first_count - 1), r3, 3) != 0)
            return 1;
        obj->obj.id = mdb_obj_ref_to_id(mdb_le24(r3));
        if (int rc = mdb_rgn_obj_read(ctx, obj, max_points, nullptr); rc != 0)
            return rc;
        // Without this check an empty polyline would index the point before the array.
        if (obj->obj.count == 0)
            return 1;
        const utl_pos_sc z = obj->obj.points[obj->obj.count - 1];
        mdb_seg_bbox(&a, &z, rec->length, &box);
    }
    const unsigned res = ctx->level < MDB_LEVELS ? ctx->tre.res[ctx->level] : 24;
    // One grid step at the level's resolution: 24 bits give 1 << 8 = 256. Resolutions outside 1-31
    // fall back to 1, which also avoids a shift by 32 or more.
    const std::uint32_t g = res >= 1 && res <= 31 ? 1u << (32 - res) : 1;
    // Clears the bits below the grid step, which rounds down for negative values too. The sums are
    // unsigned so that passing the 32-bit limit is well defined.
    auto down = [g](std::uint32_t v) { return static_cast<std::int32_t>(v & ~(g - 1)); };
    // Each side moves out by one step before rounding down, so the box cannot shrink: with step
    // 0x100 a north of 0x1234 becomes 0x1300 and a south of 0x1234 becomes 0x1100.
    box.north = down(static_cast<std::uint32_t>(box.north) + g);
    box.east = down(static_cast<std::uint32_t>(box.east) + g);
    box.south = down(static_cast<std::uint32_t>(box.south) - g);
    box.west = down(static_cast<std::uint32_t>(box.west) - g);
    rec->bounds = box;
    return 0;
}

} // namespace

namespace {

// The label walk both label readers share; `want_idx` hands out index words instead of labels.
int road_labels(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t key, bool key_is_idx,
                std::uint8_t which, std::uint32_t *out, std::uint16_t *use_word, bool want_idx,
                unsigned big) {
    // out needs room for four values when which is 4 or more and no key is given, otherwise for
    // one. A key takes precedence over which.
    out[0] = kNone;
    if (use_word)
        *use_word = 0;
    std::uint32_t at, end;
    if (int rc = locate(ctx, road, &at, &end); rc != 0)
        return rc;
    std::uint8_t b[25];
    unsigned size;
    // Entries take at most 6 bytes, so entry 1 ends within the first 12. Searches and full lists
    // read the larger window.
    const unsigned want = key == kNone && which < 4 ? (which + 1u) * 6u : big;
    if (window(ctx, at, end, b, want, &size) != 0)
        return 1;
    LabelWalk lw{b, size};
    unsigned stored = 0;
    bool found = false;
    for (unsigned e = 0; e < 4 && !found; ++e) {
        std::uint32_t lbl, idx;
        if (!lw.next(&lbl, &idx))
            break;
        // An entry without an index word counts as 0x3FFFFF, so a key with those low 22 bits finds
        // the first such entry.
        idx = idx == kNone ? 0x3FFFFF : idx & 0x3FFFFF;
        const std::uint32_t give = want_idx ? idx : lbl;
        if (key != kNone) {
            if ((key_is_idx ? idx : lbl) == (key & 0x3FFFFF)) {
                out[0] = give;
                found = true;
            }
        } else if (which >= 4) {
            out[stored++] = give;
            // Ends the loop at the last entry; the outcome is settled below from the number
            // stored.
            found = lw.done;
        } else if (e == which) {
            out[0] = give;
            found = true;
        }
        if (lw.done)
            break;
    }
    if (which >= 4 && key == kNone) {
        for (unsigned i = stored; i < 4; ++i)
            out[i] = kNone;
        // A list cut short by the window still succeeds if at least one entry was read.
        found = stored > 0;
    }
    if (!found) {
        if (which < 4 || key != kNone) {
            out[0] = kNone;
            return 3;
        }
        return 3;
    }
    if (use_word) {
        std::uint8_t flags = 0;
        if (lw.at >= size)
            return 0;
        // The flag byte follows the last entry; the walk may have stopped before it.
        LabelWalk all{b, size};
        std::uint32_t l, i;
        for (unsigned e = 0; e < 4 && !all.done; ++e)
            if (!all.next(&l, &i))
                return 0;
        if (all.at >= size)
            return 0;
        flags = b[all.at];
        // The same backward order as in road_read: the use byte first, then the extra flags.
        std::uint32_t back = at;
        // The use byte fills the low half of the word and the extra flags the high half: 0x21 and
        // 0x05 give 0x0521.
        std::uint8_t use = 0xF0, x = 0;
        if (!(flags & 4) && read_prefix_byte(ctx, &back, &use) != 0)
            return 1;
        if ((flags & 0x80) && read_prefix_byte(ctx, &back, &x) != 0)
            return 1;
        *use_word = static_cast<std::uint16_t>(use | x << 8);
    }
    return 0;
}

} // namespace

int mdb_net_road_lbls(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t idx_ref,
                      std::uint8_t which, std::uint32_t *out, std::uint16_t *use_word) {
    out[0] = kNone;
    if (use_word)
        *use_word = 0;
    if (road == kNone)
        return 3;
    if (const mdb_net_test_road *r = mdb_net_test_road_find(road)) {
        int rc = 3;
        if (idx_ref != kNone) {
            // Entries without an index word are passed over first, because the masked empty value
            // would otherwise equal a key of 0x3FFFFF.
            for (const auto &l : r->labels)
                if (l.idx_ref != kNone && (l.idx_ref & 0x3FFFFF) == (idx_ref & 0x3FFFFF)) {
                    out[0] = l.lbl;
                    rc = 0;
                    break;
                }
        } else if (which >= 4) {
            for (unsigned i = 0; i < 4; ++i)
                out[i] = r->labels[i].lbl;
            rc = 0;
        } else if (r->labels[which].lbl != kNone) {
            out[0] = r->labels[which].lbl;
            rc = 0;
        }
        if (rc == 0 && use_word)
            *use_word = static_cast<std::uint16_t>(r->lbl_use | r->xflags << 8);
        return rc;
    }
    // 25 bytes hold four full entries and the flag byte that the use word depends on.
    return road_labels(ctx, road, idx_ref, true, which, out, use_word, false, 25);
}

int mdb_net_road_lbl_idx(mdb_map_ctx *ctx, std::uint32_t road, std::uint32_t lbl,
                         std::uint8_t which, std::uint32_t *out) {
    // No use word is asked for, so the 24 bytes of four full entries are enough.
    return road_labels(ctx, road, lbl, false, which, out, nullptr, true, 24);
}

int mdb_net_road_poly(mdb_map_ctx *ctx, std::uint32_t road, mdb_obj_id *out_id) {
    *out_id = kNone;
    if (road == kNone)
        return 3;
    if (const mdb_net_test_road *r = mdb_net_test_road_find(road)) {
        *out_id = r->first_poly;
        return 0;
    }
    // At the lowest level no level is skipped: the level's references start the segment list.
    mdb_net_road_rec rec{};
    rec.road = road;
    // The level is changed in the caller's context for the one read and must be put back before
    // any return, or later reads would pick the wrong level count.
    const std::uint8_t saved = ctx->level;
    ctx->level = ctx->tre.lo_level;
    const int rc = mdb_net_road_read(ctx, &rec, 0, nullptr, 0);
    ctx->level = saved;
    if (rc != 0)
        return rc;
    // Equal offsets mean that no references follow the one to be read.
    if (rec.addr_offset == rec.level_refs)
        return 3;
    std::uint8_t r3[3];
    if (mdb_rte_sub_read(ctx->net.hdl, rec.level_refs, r3, 3) != 0)
        return 1;
    *out_id = mdb_obj_ref_to_id(mdb_le24(r3));
    return 0;
}

// Hands out the next count references in walking direction, all or none: asking for more than are
// left answers 3. The cursor moves only on success.
int mdb_net_refs_read(mdb_map_ctx *ctx, mdb_net_road_rec *rec, mdb_obj_id *out_ids,
                      std::uint16_t count) {
    // Written even when count is 0, so the array needs at least one entry.
    out_ids[0] = kNone;
    // In reverse the cursor names the highest reference of the batch: cursor 4 and count 3 read
    // references 2 to 4, hand them out as 4, 3, 2 and leave the cursor at 1.
    const std::int32_t first =
        rec->reverse ? rec->cursor + 1 - std::int32_t{count} : std::int32_t{rec->cursor};
    if (rec->road == kNone || count == 0 || first < 0 || first >= rec->level_count ||
        first + count > rec->level_count)
        return 3;
    // The 3-byte references go into the tail of the id array and are widened front to back.
    auto *raw = reinterpret_cast<std::uint8_t *>(out_ids) + count * (sizeof(mdb_obj_id) - 3);
    const std::uint32_t bytes = 3u * count;
    for (std::uint32_t done = 0; done < bytes;) {
        // The reader takes a 16-bit length, while up to 3 * 0x7FFF bytes may be wanted, so a long
        // list needs two reads.
        const auto n = static_cast<std::uint16_t>(std::min<std::uint32_t>(bytes - done, 0xFFFF));
        if (mdb_rte_sub_read(ctx->net.hdl, rec->level_refs + 3u * first + done, raw + done, n) != 0)
            return 1;
        done += n;
    }
    // With four-byte ids, id i ends at byte 4i + 4 and the next unread reference starts at count +
    // 3i + 3. That is no lower while i is below count, so widening in this direction overwrites
    // nothing still needed.
    for (unsigned i = 0; i < count; ++i)
        out_ids[i] = mdb_obj_ref_to_id(mdb_le24(raw + 3 * i));
    if (rec->reverse) {
        std::reverse(out_ids, out_ids + count);
        rec->cursor = static_cast<std::int16_t>(rec->cursor - count);
    } else {
        rec->cursor = static_cast<std::int16_t>(rec->cursor + count);
    }
    return 0;
}
