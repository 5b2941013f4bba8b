// The address block of a road record, as far as the label choice reads it, and house numbers as
// text.

#include "MDB/mdb_addr.h"
#include "MDB/mdb_isect.h"

#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "MDB/mdb_lbl_int.h"
#include "MDB/mdb_obj.h"
#include "MDB/mdb_srt.h"
#include "RTE/rte_near.h"
#include "RTE/rte_net.h"
#include "TSK/tsk.h"
#include "UTL/utl.h"
#include "UTL/utl_le.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <tuple>

namespace {

// Decodes the address block of a road record and uses it both ways: from a place on a road to
// house numbers, and from a typed number to ranked places. mdb_net_addr_info finds the block's
// streams and sets their start state; the step functions then advance postal codes, cities,
// numbers and label masks together, one step per road segment. The streams hold runs and
// differences, so a segment is reached by stepping from segment 0. mdb_addr_find ranks candidates
// and then asks mdb_addr_at_pos_do for their coordinates. A step returns 0 also at its stream's
// end, and non-zero on failure.
constexpr std::uint32_t kAddrNone = MDB_ADDR_NONE;

// The reference width of an LBL section of `count` records.
std::uint16_t ref_width(std::uint64_t count) {
    // The count is 64 bits wide because callers shift it left by 2 or 3 for references that share
    // their bytes with tag or kind bits. With 100 cities a plain reference takes 1 byte, while a
    // tagged one (100 << 2 = 400) takes 2.
    return count < 256 ? 1 : count < 65536 ? 2 : 3;
}

// The map whose damaged address block was last logged: one line per map.
std::atomic<std::uint32_t> g_logged{0xFFFFFFFF};

// Returns 1 in every case, so a parser can log and fail in one return statement.
int addr_damaged(const mdb_map_ctx *ctx, std::uint32_t road, const char *what) {
    const std::uint32_t id = ctx->id;
    // The exchange stores the id and compares the old one in a single atomic step, so two threads
    // that hit the same map together write one line, not two.
    if (g_logged.exchange(id) != id)
        err_log("MDB: map %04X: damaged address block at road %06X (%s)\r\n", id, road, what);
    return 1;
}

// Reads bytes of the block in order, within the road section.
struct BlockRdr {
    mdb_map_ctx *ctx;
    // Offsets in the net subfile. A successful read keeps pos at or below end, which stream()
    // relies on when it subtracts.
    std::uint32_t pos, end;
    bool bytes(void *out, unsigned n) {
        // With pos past end the subtraction wraps to a huge number and the first test would let
        // the read through; the second test catches that case.
        if (n > end - pos || pos > end)
            return false;
        // A request for 0 bytes succeeds without a file read. varint() depends on this for its
        // one-byte values.
        if (n && mdb_sub_read_at(ctx->net.hdl, pos, out, static_cast<std::uint16_t>(n)) != 0)
            return false;
        pos += n;
        return true;
    }
    bool u8(std::uint32_t *v) {
        std::uint8_t b;
        if (!bytes(&b, 1))
            return false;
        *v = b;
        return true;
    }
    // n is at most 4, the size of the buffer. The lowest byte comes first.
    bool le(unsigned n, std::uint32_t *v) {
        std::uint8_t b[4] = {};
        if (!bytes(b, n))
            return false;
        *v = 0;
        for (unsigned i = 0; i < n; ++i)
            *v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
        return true;
    }
    // The lowest set bit among the first three bits of byte 0 tells the length, and the remaining
    // bits are the low part of the value. Byte 0x0B has bit 0 set, so it is one byte long and
    // gives 5. Bytes 0x06 0x01 have bit 1 as the lowest set bit, so the value is 1 | 1 << 6 = 65.
    // With none of the three set it is four bytes and 29 value bits.
    bool varint(std::uint32_t *v) {
        std::uint8_t b[4] = {};
        if (!bytes(b, 1))
            return false;
        const unsigned n = b[0] & 1 ? 1 : b[0] & 2 ? 2 : b[0] & 4 ? 3 : 4;
        if (!bytes(b + 1, n - 1))
            return false;
        *v = n == 1   ? b[0] >> 1
             : n == 2 ? (b[0] >> 2) | b[1] << 6
             : n == 3
                 ? (b[0] >> 3) | b[1] << 5 | b[2] << 13
                 : (b[0] >> 3) | b[1] << 5 | b[2] << 13 | static_cast<std::uint32_t>(b[3]) << 21;
        return true;
    }
    // A stream of n bytes here: its place, and the reader moved past it.
    bool stream(std::uint32_t n, mdb_addr_strm *out) {
        // The bytes are not read here. The check keeps the recorded stream inside the road
        // section, so that a later reader stays inside it too.
        if (n > end - pos)
            return false;
        *out = {pos, n};
        pos += n;
        return true;
    }
};

// A reference part of part A by its coding (0 u8 length, 1 u16 length, 2 one index, 3 none).
bool ref_part(BlockRdr &r, unsigned coding, std::uint16_t width, std::uint16_t nodes,
              mdb_id_run *run) {
    // Set before the coding is looked at, since mdb_id_run_next reads this many bytes for an id.
    // Coding 3 then returns with both ids still none and an empty stream, and stepping such a run
    // yields none.
    run->width = width;
    if (coding == 3)
        return true;
    std::uint32_t v = 0;
    if (coding == 2) {
        if (!r.le(width, &v))
            return false;
        // One id serves both sides of the whole road. The run is as long as the node count, so
        // stepping once per segment does not reach for the stream, which is empty here.
        run->v0 = run->v1 = v;
        run->run = nodes;
        return true;
    }
    return r.le(coding == 0 ? 1 : 2, &v) && r.stream(v, &run->strm);
}

// Sets the state a number stream has before its first record. Parity 1 means even and 2 odd (see
// mdb_num_range_fix), so side 0 starts odd and side 1 even unless swapped. The stream's own
// records may change parity, and in the extension stream also the mask.
void num_preset(mdb_num_stream *n, bool swapped, std::uint8_t labels, std::uint8_t mask,
                std::uint8_t width) {
    *n = {};
    n->parity[0] = swapped ? 1 : 2;
    n->parity[1] = swapped ? 2 : 1;
    n->labels = labels;
    n->mask = mask;
    n->n = width;
}

} // namespace

// left is the byte budget that mdb_addr_rdr_byte counts down. It keeps a decoder from running out
// of its stream into the next one of the block, which lies directly behind it in the file.
int mdb_addr_rdr_open(mdb_map_ctx *ctx, mdb_addr_rdr *rdr, const mdb_addr_strm &strm) {
    rdr->left = strm.len;
    if (!ctx || !ctx->net.hdl)
        return 1;
    return mdb_rdr_init(&rdr->rdr, ctx->net.hdl, strm.ofs, rdr->buf, sizeof rdr->buf);
}

int mdb_addr_rdr_byte(mdb_addr_rdr *rdr, std::uint8_t *out) {
    if (rdr->left == 0)
        return 1;
    if (mdb_rdr_read(&rdr->rdr, out, 1) != 0)
        return 1;
    // Taken off after the read has succeeded, so a failed read leaves the budget as it was.
    --rdr->left;
    return 0;
}

// Parses the block front to back: node word with references and numbers, routing part with city
// blocks and extension, label masks, road link. No part has a stored offset, so each must be read
// or skipped exactly for the next to be found. The output holds stream places and start states, no
// decoded numbers; those come from stepping.
int mdb_net_addr_info(mdb_map_ctx *ctx, const mdb_net_road_rec *road, mdb_addr_info *out) {
    if (!ctx || !road || !out)
        return 1;
    const mdb_net_road_rec rec = *road; // the output may overlay the road
    *out = {};
    // Both halves 0xFFFF mean that the road has no link.
    out->link_lo = out->link_hi = 0xFFFF;
    for (unsigned i = 0; i < 3; ++i) {
        out->blk[i].v0 = out->blk[i].v1 = kAddrNone;
        out->blk_tag[i] = 0xFF;
    }
    out->zip.v0 = out->zip.v1 = out->city.v0 = out->city.v1 = kAddrNone;
    // Without a mask stream all four labels count as covered.
    out->mask.value = 15;
    // A test road has no stored block. It returns with the link alone filled in, split into 16-bit
    // halves, and with 0 nodes, so callers find no segment to step.
    if (const mdb_net_test_road *r = mdb_net_test_road_find(rec.road)) {
        if (r->further != kAddrNone) {
            out->link_lo = static_cast<std::uint16_t>(r->further);
            out->link_hi = static_cast<std::uint16_t>(r->further >> 16);
        }
        return 0;
    }
    if (!ctx->net.hdl)
        return 1;
    unsigned labels = 0;
    // The labels are taken as filled from the front: the count ends at the first empty or none
    // entry, at most 4. It is also the number of mask bits a label mask uses.
    while (labels < 4 && rec.labels[labels].lbl != 0 && rec.labels[labels].lbl != kAddrNone)
        ++labels;
    out->labels = static_cast<std::uint8_t>(labels);
    // The high four bits are the label mask of the main numbers, and zero there means a mask
    // stream follows instead. Bit 3 announces the road link at the block's end.
    const std::uint8_t abyte = rec.lbl_use;
    const std::uint8_t width = ctx->net.sorted_shift;
    const bool swapped = rec.flag_b5 != 0;
    num_preset(&out->main, swapped, out->labels, static_cast<std::uint8_t>(abyte >> 4), width);
    num_preset(&out->ext, swapped, out->labels, 15, width);
    BlockRdr r{ctx, rec.addr_offset, ctx->net.road_ofs + ctx->net.road_size};
    // Both ends are tested before any read, because the reader's own check guards the end of the
    // section but not its start.
    if (r.pos < ctx->net.road_ofs || r.pos > r.end)
        return addr_damaged(ctx, rec.road, "offset");
    const mdb_lbl_vals &lbl = ctx->lbl;
    if (rec.has_addr) {
        std::uint32_t w = 0;
        if (!r.le(2, &w))
            return addr_damaged(ctx, rec.road, "node word");
        // Bits 0 to 9 hold the node count less one, then come three 2-bit codings: postal codes,
        // cities, numbers. For 0xEC04 that gives 5 nodes, coding 3 (no postal codes), coding 2
        // (one city for the whole road) and coding 3 (no numbers).
        out->nodes = static_cast<std::uint16_t>((w & 0x3FF) + 1);
        // Steps back over the node word just read, so that part_a includes its two bytes.
        const std::uint32_t start = r.pos - 2;
        // Postal codes are LBL section 8.
        if (!ref_part(r, (w >> 10) & 3, ref_width(lbl.index.count), out->nodes, &out->zip) ||
            !ref_part(r, (w >> 12) & 3, ref_width(lbl.city.count), out->nodes, &out->city))
            return addr_damaged(ctx, rec.road, "references");
        const unsigned nc = (w >> 14) & 3;
        // Codings 2 and 3 leave the main stream empty. Users of the result test main.strm.len
        // before stepping it, and its ranges then stay 0 to 0.
        if (nc < 2) {
            std::uint32_t len = 0;
            if (!r.le(nc == 0 ? 1 : 2, &len) || !r.stream(len, &out->main.strm))
                return addr_damaged(ctx, rec.road, "numbers");
        }
        out->part_a = static_cast<std::uint16_t>(r.pos - start);
    }
    if (rec.has_route) {
        std::uint32_t f = 0;
        if (!r.u8(&f))
            return addr_damaged(ctx, rec.road, "routing byte");
        // The pointer's value is not used, but its 2 to 4 bytes must be passed over for the city
        // blocks to be read from the right place.
        if (f & 3) {
            std::uint8_t ptr[4];
            if (!r.bytes(ptr, (f & 3) + 1))
                return addr_damaged(ctx, rec.road, "routing pointer");
        }
        // A two-bit count, 0 to 3, which fits the three blk entries.
        out->blocks = static_cast<std::uint8_t>((f >> 5) & 3);
        for (unsigned i = 0; i < out->blocks; ++i) {
            std::uint32_t g = 0, b = 0, len = 0;
            if (!r.u8(&g))
                return addr_damaged(ctx, rec.road, "city block");
            mdb_id_run &run = out->blk[i];
            out->blk_tag[i] = static_cast<std::uint8_t>(g & 3);
            // The kind is found by testing bits 2, 3 and 4 in this order: all set is the tagged
            // kind, bit 2 clear an inline reference, bit 3 clear a short length, and what remains
            // a longer one. The tagged kind must come first, since it shares its bits 2 and 3 with
            // the last.
            if (((g >> 2) & 7) == 7) {
                out->blk_tagged[i] = 1;
                // A tagged reference carries its tag in its two lowest bits, so the width is that
                // of a number four times as large.
                run.width = ref_width(std::uint64_t{lbl.city.count} << 2);
                if (!r.u8(&b))
                    return addr_damaged(ctx, rec.road, "city block");
                // Three bits come from the first byte and eight from the second, and the length is
                // stored less one. Bytes 0x5C 0x01 give 2 + 8 + 1 = 11.
                len = (g >> 5) + 8 * b + 1;
            } else if (!(g & 4)) {
                // Three bits of the first byte are taken by tag and kind, hence the shift by 3.
                // The first byte counts as one of the cw bytes, so at most two more are read.
                const unsigned cw = ref_width(std::uint64_t{lbl.city.count} << 3);
                std::uint32_t b1 = 0, b2 = 0;
                if ((cw > 1 && !r.u8(&b1)) || (cw > 2 && !r.u8(&b2)))
                    return addr_damaged(ctx, rec.road, "city block");
                run.width = static_cast<std::uint16_t>(cw);
                // Five bits come from the first byte, then eight from each further one, stored
                // less one. Bytes 0x10 0x01 give 2 + 32 + 1 = 35.
                run.v0 = run.v1 = (g >> 3) + 32 * b1 + 8192 * b2 + 1;
                // The one reference holds for the whole road, so the run covers all nodes. A road
                // without a node word gets the longest run instead of 0, since 0 would send the
                // first step to a stream.
                run.run = out->nodes ? out->nodes : 0xFFFF;
                // This kind has no stream, so the stream read at the loop's end must be passed by.
                continue;
            } else if (!(g & 8)) {
                run.width = ref_width(lbl.city.count);
                len = (g >> 4) + 1;
            } else {
                if (g & 16)
                    return addr_damaged(ctx, rec.road, "city block kind");
                run.width = ref_width(lbl.city.count);
                if (!r.u8(&b))
                    return addr_damaged(ctx, rec.road, "city block");
                len = (g >> 5) + 8 * b + 1;
            }
            if (!r.stream(len, &run.strm))
                return addr_damaged(ctx, rec.road, "city block stream");
        }
        if (f & 0x80) {
            std::uint32_t len = 0, e = 0;
            if (!r.varint(&len))
                return addr_damaged(ctx, rec.road, "extension");
            // The extension's length counts from here and includes its flag byte.
            const std::uint32_t start = r.pos;
            if (len > r.end - start || !r.u8(&e))
                return addr_damaged(ctx, rec.road, "extension");
            if (e & 1) {
                std::uint32_t n = 0;
                // A stream may fit the road section and still run past its own extension; the last
                // test refuses that.
                if (!r.le(e & 2 ? 2 : 1, &n) || !r.stream(n, &out->ext.strm) || r.pos > start + len)
                    return addr_damaged(ctx, rec.road, "extension stream");
                out->has_ext = 1;
            }
            // Jumps to the extension's end whatever was read of it, so that fields not parsed here
            // do not shift the parts that follow.
            r.pos = start + len;
        }
    }
    // Only an address part whose fixed mask is zero has this stream. The order matters: the masks
    // lie before the road link.
    if (rec.has_addr && (abyte >> 4) == 0) {
        std::uint32_t len = 0;
        if (!r.varint(&len) || !r.stream(len, &out->mask.strm))
            return addr_damaged(ctx, rec.road, "label masks");
        out->has_mask = 1;
    }
    if (abyte & 8) {
        std::uint32_t link = 0;
        if (!r.le(3, &link))
            return addr_damaged(ctx, rec.road, "road link");
        // The link has 24 bits, so the high half is at most 0xFF and a real link differs from the
        // 0xFFFF pair set above.
        out->link_lo = static_cast<std::uint16_t>(link);
        out->link_hi = static_cast<std::uint16_t>(link >> 16);
    }
    return 0;
}

// Moves a run to the next segment. While the run lasts the ids stay as they are; at 0 a new
// control byte is read, with the length less one in its low five bits and a code in the top three.
// Several codes change one side and leave the other as the previous run had it, so the same state
// must be carried from segment to segment.
int mdb_id_run_next(mdb_id_run *run, mdb_addr_rdr *rdr) {
    if (run->run == 0) {
        // The end of the stream is not an error: the remaining segments have no id on either side.
        if (!rdr || rdr->left == 0) {
            run->v0 = run->v1 = kAddrNone;
            return 0;
        }
        std::uint8_t b = 0;
        if (mdb_addr_rdr_byte(rdr, &b) != 0)
            return 1;
        unsigned len = (b & 31u) + 1, code = b >> 5;
        // Code 7 is a prefix: the next byte brings five higher length bits and the real code.
        // Bytes 0xE2 0x21 give a length of 2 + 1 + 32 = 35 and code 1. The longest run is 32 + 992
        // = 1024, as many segments as a node word can state.
        if (code == 7) {
            if (mdb_addr_rdr_byte(rdr, &b) != 0)
                return 1;
            len += (b & 31u) * 32;
            code = b >> 5;
        }
        std::uint32_t v[2] = {};
        // Codes 0 to 2 are followed by one id, 3 by one for each side, and the others by none.
        const unsigned k = code <= 2 ? 1 : code == 3 ? 2 : 0;
        for (unsigned i = 0; i < k; ++i)
            for (unsigned j = 0; j < run->width; ++j) {
                if (mdb_addr_rdr_byte(rdr, &b) != 0)
                    return 1;
                v[i] |= static_cast<std::uint32_t>(b) << (8 * j);
            }
        switch (code) {
        case 0:
            run->v0 = run->v1 = v[0];
            break;
        case 1:
            run->v0 = v[0];
            break;
        case 2:
            run->v1 = v[0];
            break;
        case 3:
            run->v0 = v[0];
            run->v1 = v[1];
            break;
        case 4:
            run->v0 = run->v1 = kAddrNone;
            break;
        case 5:
            run->v0 = kAddrNone;
            break;
        case 6:
            run->v1 = kAddrNone;
            break;
        // A second 7 changes neither side; the old ids go on for the new length.
        default:
            break;
        }
        run->run = static_cast<std::uint16_t>(len);
    }
    // A freshly read run is at least 1 long, so this does not wrap. The present segment counts as
    // its first.
    --run->run;
    return 0;
}

// Moves the label mask to the next segment. The control byte has the run length less one in six
// bits and the number of mask bytes, 0 to 3, in the top two.
int mdb_mask_next(mdb_mask_state *mask, mdb_addr_rdr *rdr, unsigned labels) {
    if (mask->run == 0) {
        if (!rdr || rdr->left == 0) {
            // Past the stream's end the numbers apply to all four labels.
            mask->value = 15;
            return 0;
        }
        std::uint8_t b = 0;
        if (mdb_addr_rdr_byte(rdr, &b) != 0)
            return 1;
        mask->run = static_cast<std::uint16_t>((b & 63u) + 1);
        const unsigned n = b >> 6;
        if (n > rdr->left)
            return 1;
        if (n == 0) {
            // No new bytes: the next mask is already in the value, above the bits just used. With
            // two labels and value 9 (binary 1001) the first run covers label 0, and after the
            // shift value 2 covers label 1. A shift by 32 or more is undefined in C++, hence the
            // test.
            mask->value = labels >= 32 ? 0 : mask->value >> labels;
        } else {
            mask->value = 0;
            for (unsigned i = 0; i < n; ++i) {
                if (mdb_addr_rdr_byte(rdr, &b) != 0)
                    return 1;
                mask->value |= static_cast<std::uint32_t>(b) << (8 * i);
            }
        }
    }
    --mask->run;
    return 0;
}

// Turns a raw range, whose end is one step beyond the last number, into the first and last real
// number of the side's parity (1 even, 2 odd, 3 both), keeping its direction. Raw 11 to 19 with
// odd numbers becomes 11 to 17; raw 10 to 1 with even numbers becomes 10 to 2. An unused side or
// an empty range becomes 0 to 0, which the callers read as no numbers.
void mdb_num_range_fix(std::uint8_t parity, std::int32_t *first, std::int32_t *last) {
    // Worked out in 64 bits, so stepping an end by one cannot overflow at the 32-bit limits.
    std::int64_t f = *first, l = *last;
    if (f < l)
        --l;
    else if (f > l)
        ++l;
    std::int64_t lo = std::min(f, l), hi = std::max(f, l);
    const auto odd = [](std::int64_t v) { return (v & 1) != 0; };
    if (parity == 1) {
        // The ends move inward, so the range does not gain numbers. It may become empty, with lo
        // above hi.
        lo += odd(lo);
        hi -= odd(hi);
    } else if (parity == 2) {
        lo += !odd(lo);
        hi -= !odd(hi);
    }
    if (parity == 0 || lo > hi) {
        *first = *last = 0;
        return;
    }
    // Values were read as 32-bit numbers; a range at the edge wraps as the stored numbers do.
    const bool up = f <= l;
    *first = static_cast<std::int32_t>(static_cast<std::uint32_t>(up ? lo : hi));
    *last = static_cast<std::int32_t>(static_cast<std::uint32_t>(up ? hi : lo));
}

namespace {

// Bits of a house-number stream, least significant first; past the stream zero bits with
// `out` false.
struct Bits {
    // The bit buffer lives in the stream state and not here: a record may end in the middle of a
    // byte, and the next call must go on from that bit with a new Bits object.
    mdb_num_stream *st;
    mdb_addr_rdr *rdr;
    bool fail = false; // a failed read
    // Buffered bits count as unused, padding included, so this can be false when less than one
    // command remains.
    bool used_up() const { return st->bits == 0 && (!rdr || rdr->left == 0); }
    // n up to 32; false once the stream ran out before all n bits.
    bool get(unsigned n, std::uint32_t *out) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (st->bits == 0) {
                if (!rdr || rdr->left == 0) {
                    *out = v;
                    return false;
                }
                // Refills with up to four bytes, lowest first, which is how a value crosses byte
                // borders with its low bits first.
                const unsigned k = std::min<std::uint32_t>(4, rdr->left);
                st->buf = 0;
                for (unsigned j = 0; j < k; ++j) {
                    std::uint8_t b = 0;
                    if (mdb_addr_rdr_byte(rdr, &b) != 0) {
                        // Sets fail as well as returning false, so callers can tell a read error
                        // from the plain end of the stream.
                        fail = true;
                        *out = v;
                        return false;
                    }
                    st->buf |= static_cast<std::uint32_t>(b) << (8 * j);
                }
                st->bits = static_cast<std::uint8_t>(8 * k);
            }
            v |= (st->buf & 1u) << i;
            st->buf >>= 1;
            --st->bits;
        }
        *out = v;
        return true;
    }
    // Reads a number by its width byte: the low six bits are the bit count, 0x80 says two's
    // complement, 0x40 says the number is subtracted. With 0x84 the bits 1101 are 13 and become
    // -3. Width 0 reads nothing and gives 0.
    bool value(std::uint8_t wb, std::int32_t *out) {
        const unsigned n = wb & 63u;
        std::uint32_t v = 0;
        const bool ok = get(n, &v);
        // A 32-bit value needs no sign extension, and the shift by 32 would be undefined.
        if ((wb & 0x80) && n > 0 && n < 32 && (v >> (n - 1)) & 1)
            v |= ~0u << n;
        if (wb & 0x40)
            v = 0u - v;
        *out = static_cast<std::int32_t>(v);
        return ok;
    }
};

// A width byte from a width and its sign mode; -1 for a width over 32 bits.
int width_byte(unsigned value, unsigned sign) {
    // A signed number takes one bit more than the stated width: width 5 with mode 2 becomes 6
    // bits, byte 0x86.
    if (sign == 2)
        ++value;
    if (value > 32)
        return -1;
    return static_cast<int>(value | (sign == 1 ? 0x40 : sign == 2 ? 0x80 : 0));
}

// Adds through unsigned numbers, so that damaged or extreme differences wrap; signed overflow
// would be undefined.
std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Start and end are differences: the start counts from where the side's previous range ended, the
// end from the new start. With cur 10, s 1 and d 8 the range is 11 to 19, and the next one counts
// from 19. prev keeps the length for records that repeat it.
void set_side(mdb_num_stream *st, int side, std::int32_t s, std::int32_t d) {
    st->first[side] = add(st->cur[side], s);
    st->cur[side] = add(st->first[side], d);
    st->last[side] = st->cur[side];
    st->prev[side] = d;
}

void no_numbers(mdb_num_stream *st) {
    // Leaves cur and prev alone, so the next range still counts from the last real one.
    st->first[0] = st->last[0] = st->first[1] = st->last[1] = 0;
}

} // namespace

// Reads one record: pending skips first, then the header once per stream, then commands until one
// yields a range or a gap. With form 0 (the main stream) each successful call covers one segment.
// With the extension form a segment may have several records, and ended tells when the last one
// was read. A stream that runs out gives no numbers and returns 0; 1 means a failed read or an
// impossible width.
int mdb_num_next(mdb_num_stream *st, mdb_addr_rdr *rdr, unsigned form) {
    const bool ext = form != 0;
    Bits b{st, rdr};
    st->ended = 0;
    // A gap of several segments was read as one command; the calls after it use it up without
    // touching the stream.
    if (st->skip > 0) {
        --st->skip;
        no_numbers(st);
        st->ended = 1;
        return 0;
    }
    // An empty stream leaves the header unread and falls into the command loop, which ends it with
    // no numbers.
    if (!st->header && !b.used_up()) {
        std::uint32_t h = 0;
        if (!b.get(ext ? 20 : 17, &h))
            return b.fail ? 1 : (no_numbers(st), st->ended = 1, 0);
        int sw, lw;
        unsigned ibits, low;
        bool long_init;
        if (ext) {
            // The extension header stores both widths directly in five bits. The main header below
            // uses four bits and adds 5 for starts and 2 for lengths.
            sw = width_byte((h >> 2) & 31, h & 3);
            lw = width_byte((h >> 9) & 31, (h >> 7) & 3);
            long_init = (h >> 14) & 1;
            // This field has two uses: the bit count of the initial value, or that value's lowest
            // bits when long_init is set.
            ibits = low = h >> 15;
        } else {
            sw = width_byte(((h >> 2) & 15) + 5, h & 3);
            lw = width_byte(((h >> 8) & 15) + 2, (h >> 6) & 3);
            long_init = (h >> 12) & 1;
            ibits = ((h >> 13) & 15) + 5;
            low = (h >> 13) & 15;
        }
        if (sw < 0 || lw < 0)
            return 1;
        std::uint32_t init = 0;
        if (long_init) {
            const unsigned lowbits = ext ? 5 : 4;
            // The remaining bit count is n less lowbits; the test keeps that subtraction from
            // wrapping and the value within 32 bits.
            if (st->n < 4 || st->n > 32 || st->n < lowbits)
                return 1;
            std::uint32_t up = 0;
            b.get(st->n - lowbits, &up);
            // With n 10 in the main form, a field of 5 and six further bits that read 2 give 5 | 2
            // << 4 = 37.
            init = low | up << lowbits;
        } else {
            b.get(ibits, &init);
        }
        if (b.fail)
            return 1;
        st->start_w = static_cast<std::uint8_t>(sw);
        st->len_w = static_cast<std::uint8_t>(lw);
        // Both sides count from the same initial number until the first ranges move them apart.
        st->cur[0] = st->cur[1] = static_cast<std::int32_t>(init);
        // Set after the whole header was read without failure, so the start values above are
        // complete whenever it is 1.
        st->header = 1;
    }
    // Local copies: a width command below holds for the record read by this call, and the next
    // call starts again from the header's widths.
    std::uint8_t sw = st->start_w, lw = st->len_w;
    for (;;) {
        std::uint32_t c = 0;
        // Three bits choose the command: bit 0 set is a range, otherwise 0 or 4 sets parities, 2
        // changes a width and 6 is a gap. Parity and width commands loop for another command,
        // while a range or a gap returns.
        if (!b.get(3, &c)) {
            if (b.fail)
                return 1;
            no_numbers(st);
            st->ended = 1;
            return 0;
        }
        if (c & 1) {
            std::int32_t s0 = 0, d0 = 0, s1 = 0, d1 = 0;
            if (st->parity[0] != 0 && st->parity[1] != 0) {
                std::uint32_t more = 0;
                if (!(c & 2)) {
                    b.get(2, &more);
                    // Brings both layouts to one set of flags: 2 shared start, 4 whose position is
                    // shared, 8 side 1 has no separate length choice, 16 no start difference, 32
                    // side 0 repeats its previous length. Without a shared start flag 4 has no
                    // use, so the third bit moves up to become flag 8.
                    c = (c & 3) | (c & 4) << 1 | more << 4;
                } else {
                    b.get(3, &more);
                    c |= more << 3;
                }
                if (c & 2) {
                    // A shared start makes both sides count from one position; flag 4 picks side
                    // 0's, otherwise side 1's is taken.
                    if (c & 4)
                        st->cur[1] = st->cur[0];
                    else
                        st->cur[0] = st->cur[1];
                }
                if (!(c & 16))
                    b.value(sw, &s0);
                if (c & 32)
                    d0 = st->prev[0];
                else
                    b.value(lw, &d0);
                set_side(st, 0, s0, d0);
                // The fields lie in the stream as start and length of side 0, the two choice bits,
                // then start and length of side 1. The reads must keep this order even though side
                // 0 is stored in between.
                std::uint32_t r0 = 1, r1 = 1;
                if (!(c & 2))
                    b.get(1, &r0);
                if (!(c & 8))
                    b.get(1, &r1);
                if (c & 2)
                    s1 = s0;
                else if (!r0)
                    b.value(sw, &s1);
                if (!r1)
                    b.value(lw, &d1);
                else
                    d1 = (!(c & 8) || (c & 32)) ? st->prev[1] : d0;
                set_side(st, 1, s1, d1);
            } else {
                // One side, or neither, has numbers. The active side's position is copied to the
                // other, and both get the same range, so that a later change to two-sided parity
                // continues from one place. In this layout flag 2 means no start difference and
                // flag 4 a repeated length.
                if (st->parity[0] == 0) {
                    st->cur[0] = st->cur[1];
                    st->prev[0] = st->prev[1];
                } else {
                    st->cur[1] = st->cur[0];
                    st->prev[1] = st->prev[0];
                }
                if (!(c & 2))
                    b.value(sw, &s0);
                if (c & 4)
                    d0 = st->prev[0];
                else
                    b.value(lw, &d0);
                set_side(st, 0, s0, d0);
                set_side(st, 1, s0, d0);
                st->cur[1] = st->cur[0];
            }
            if (b.fail)
                return 1;
            // Only first and last are trimmed to real numbers. cur keeps the raw end, because the
            // next difference counts from there.
            for (int side = 0; side < 2; ++side)
                mdb_num_range_fix(st->parity[side], &st->first[side], &st->last[side]);
            if (ext) {
                // An extension record is followed by one bit that says whether the segment is
                // finished. A used-up stream finishes it as well, which keeps callers from
                // looping.
                std::uint32_t end = 1;
                b.get(1, &end);
                st->ended = end || b.used_up();
            } else {
                st->ended = 1;
            }
            return b.fail ? 1 : 0;
        }
        if ((c & 3) == 0) {
            std::uint32_t more = 0;
            b.get(3, &more);
            const std::uint32_t v = c | more << 3;
            // Two bits per side: 0 none, 1 even, 2 odd, 3 both. Command 4 followed by bits worth 1
            // makes v 12, so side 0 gets 3 and side 1 gets 0. The setting lasts until the next
            // parity command.
            st->parity[0] = static_cast<std::uint8_t>((v >> 2) & 3);
            st->parity[1] = static_cast<std::uint8_t>((v >> 4) & 3);
            if (ext) {
                std::uint32_t f = 0, x = 0;
                b.get(3, &f);
                // Three flags say which fields follow: the number form of side 0, that of side 1,
                // and a label mask with one bit per label of the road. What is not sent stays as
                // before.
                if (f & 1) {
                    b.get(8, &x);
                    st->form[0] = static_cast<std::uint8_t>(x);
                }
                if (f & 2) {
                    b.get(8, &x);
                    st->form[1] = static_cast<std::uint8_t>(x);
                }
                if (f & 4) {
                    b.get(st->labels, &x);
                    st->mask = static_cast<std::uint8_t>(x);
                }
            }
        } else if (c == 2) {
            std::uint32_t more = 0;
            b.get(ext ? 8 : 7, &more);
            const std::uint32_t v = c | more << 3;
            const bool length = (v >> 3) & 1;
            const unsigned sign = (v >> 4) & 3;
            // The main form adds the same 5 and 2 as its header does.
            const unsigned value = ext ? (v >> 6) & 31 : ((v >> 6) & 15) + (length ? 2 : 5);
            const int w = width_byte(value, sign);
            if (w < 0)
                return 1;
            (length ? lw : sw) = static_cast<std::uint8_t>(w);
        } else { // c == 6
            std::uint32_t more = 0;
            b.get(6, &more);
            std::uint32_t v = c | more << 3;
            if (v & 8) {
                b.get(5, &more);
                v |= more << 9;
            }
            // The count is stored less one, in five bits or, with flag 8, in ten. A field of 4
            // means 5 segments: this call and the 4 left in skip.
            const unsigned count = (v & 8) ? ((v >> 4) & 0x3FF) + 1 : ((v >> 4) & 31) + 1;
            no_numbers(st);
            st->skip = static_cast<std::uint16_t>(count - 1);
            st->ended = 1;
            return b.fail ? 1 : 0;
        }
        if (b.fail)
            return 1;
    }
}

// Writes a number in the style of its form: the low five bits are the kind, the top three a
// variant such as a letter or compass point. mdb_addr_num_parse makes the same form bytes from
// text, so kinds, variants and the pair table must stay alike in both. An unlisted kind is written
// as a plain number.
void mdb_addr_num_fmt(char *out, unsigned size, std::int32_t number, std::uint8_t form) {
    if (out == nullptr || size == 0)
        return;
    const unsigned k = form & 0x1F, c = form >> 5;
    const int n = number;
    static const char kCompass[4] = {'N', 'S', 'E', 'W'};
    static const char kPairs[8][2] = {{'N', 'W'}, {'N', 'E'}, {'S', 'W'}, {'S', 'E'},
                                      {'E', 'S'}, {'E', 'N'}, {'W', 'N'}, {'W', 'S'}};
    const char compass = c < 4 ? kCompass[c] : ' ';
    const char *pair = kPairs[c];
    if (k >= 1 && k <= 4) {
        // The kind picks a group of eight letters and the variant one of them: kind 2, variant 3
        // is 'A' + 8 + 3 = 'L', so 12 is written L12.
        std::snprintf(out, size, "%c%d", static_cast<char>('A' + (k - 1) * 8 + c), n);
    } else if (k == 5) {
        std::snprintf(out, size, "%c%d", compass, n);
    } else if (k == 6) {
        std::snprintf(out, size, "%d%c", n, c == 0 ? 'E' : c == 1 ? 'W' : ' ');
    } else if (k == 7) {
        // The number is split at the thousands and the rest padded to three digits: 12345 with N
        // becomes 12N345. Without the padding 12005 would look like 125 split in two.
        std::snprintf(out, size, "%d%c%03d", n / 1000, compass, n % 1000);
    } else if (k == 8) {
        std::snprintf(out, size, "%c%d%c%03d", pair[0], n / 1000, pair[1], n % 1000);
    } else if (k == 9) {
        std::snprintf(out, size, "%c%d%c%04d", pair[0], n / 10000, pair[1], n % 10000);
    } else if (k == 10) {
        std::snprintf(out, size, "%c%d%c%05d", pair[0], n / 100000, pair[1], n % 100000);
    } else if (k >= 11 && k <= 13) {
        static const int kDiv[3] = {100, 1000, 10000};
        static const char *const kFmt[3] = {"%d-%02d", "%d-%03d", "%d-%04d"};
        const int d = kDiv[k - 11];
        // The kind sets the digits after the dash: 1234 is 12-34 with kind 11 and 1-234 with kind
        // 12.
        std::snprintf(out, size, kFmt[k - 11], n / d, n % d);
    } else if (k == 14) {
        // Keeps at least one leading zero up to 9999: 42 becomes 042, 123 becomes 0123 and 1234
        // becomes 01234.
        std::snprintf(out, size, n < 100 ? "%03d" : n < 1000 ? "%04d" : "%05d", n);
    } else {
        std::snprintf(out, size, "%d", n);
    }
}

// Splits the text into prefix letter, first digits, middle character, second digits and suffix,
// then adds a reading for each form these parts fit. One text may have several: N12 is both the
// letter form and the compass form. mdb_addr_score tries them against a range. With a usable
// buffer at least one reading comes back, 0 for empty or null text.
unsigned mdb_addr_num_parse(const char *text, mdb_addr_reading *readings, unsigned size) {
    if (!readings || size == 0)
        return 0;
    constexpr std::uint64_t kMax = 0x7FFFFFFF;
    char prefix = 0, middle = 0, suffix = 0;
    std::uint64_t first = 0, second = 0;
    unsigned nfirst = 0, nsecond = 0;
    const bool lead0 = text && text[0] == '0';
    const auto add_digit = [](std::uint64_t *v, unsigned *n, char c) {
        // Once past the limit the value stops growing, so long digit strings cannot overflow 64
        // bits and still stand out as too large for put(). The digit count goes on, since the
        // split forms depend on it.
        if (*v <= kMax)
            *v = *v * 10 + static_cast<unsigned>(c - '0');
        ++*n;
    };
    for (const char *p = text; p && *p && !suffix; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        const bool digit = c >= '0' && c <= '9';
        // Spaces and other signs are passed over, so "12 - 34" reads like "12-34".
        if (!digit && !(c >= 'A' && c <= 'Z') && c != '-')
            continue;
        if (nfirst == 0) {
            // A letter or dash before the first digit replaces the one before it, so the character
            // nearest the number counts.
            if (digit)
                add_digit(&first, &nfirst, c);
            else
                prefix = c;
        } else if (!middle) {
            if (digit)
                add_digit(&first, &nfirst, c);
            else
                middle = c;
        } else if (nsecond == 0) {
            if (digit)
                add_digit(&second, &nsecond, c);
            else
                middle = c;
        } else if (digit) {
            add_digit(&second, &nsecond, c);
        } else {
            suffix = c;
        }
    }
    // A letter with no digits behind it was the end of the number: 12E has suffix E and no middle.
    if (middle && nsecond == 0) {
        suffix = middle;
        middle = 0;
    }
    unsigned n = 0;
    const auto put = [&](unsigned kind, unsigned sub, std::uint64_t number) {
        // Readings beyond the caller's buffer or above the 31-bit limit are dropped without a
        // sign.
        if (n < size && number <= kMax)
            readings[n++] = {static_cast<std::uint16_t>(kind | sub << 5),
                             static_cast<std::uint32_t>(number)};
    };
    const auto compass = [](char c) -> int {
        return c == 'N' ? 0 : c == 'S' ? 1 : c == 'E' ? 2 : c == 'W' ? 3 : -1;
    };
    const bool plain = !suffix && nsecond == 0;
    if (!prefix && plain && nfirst > 0) {
        put(0, 0, first);
        if (lead0)
            put(14, 0, first);
    }
    if (prefix >= 'A' && prefix <= 'Z' && plain) {
        // The reverse of the letter form in mdb_addr_num_fmt: L is index 11, which gives kind 2
        // and variant 3.
        const unsigned idx = static_cast<unsigned>(prefix - 'A');
        put((idx >> 3) + 1, idx & 7, first);
    }
    if (compass(prefix) >= 0 && plain)
        put(5, static_cast<unsigned>(compass(prefix)), first);
    if ((suffix == 'E' || suffix == 'W') && !prefix && nsecond == 0)
        put(6, suffix == 'E' ? 0 : 1, first);
    // Up to three digits after the letter fit this form; 12N345 gives 12 * 1000 + 345 = 12345.
    if (compass(middle) >= 0 && !prefix && !suffix && nsecond >= 1 && nsecond <= 3)
        put(7, static_cast<unsigned>(compass(middle)), first * 1000 + second);
    const int cp = compass(prefix), cm = compass(middle);
    // The two compass letters must be of different axes, one of N and S and one of E and W, since
    // the table has no other pairs.
    if (cp >= 0 && cm >= 0 && (cp < 2) != (cm < 2) && !suffix && nsecond <= 5) {
        // NW NE SW SE ES EN WN WS
        static const char kPairs[8][2] = {{'N', 'W'}, {'N', 'E'}, {'S', 'W'}, {'S', 'E'},
                                          {'E', 'S'}, {'E', 'N'}, {'W', 'N'}, {'W', 'S'}};
        unsigned sub = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (kPairs[i][0] == prefix && kPairs[i][1] == middle)
                sub = i;
        std::uint64_t scale = 1000;
        for (unsigned w = 3; w <= 5; ++w, scale *= 10)
            if (w >= nsecond)
                put(w + 5, sub, first * scale + second);
    }
    if (middle == '-' && !prefix && !suffix && nsecond <= 4) {
        std::uint64_t scale = 100;
        for (unsigned w = 2; w <= 4; ++w, scale *= 10)
            if (w >= nsecond)
                put(w + 9, 0, first * scale + second);
    }
    // Callers can count on one reading; a number too large for the form is replaced by 0.
    if (n == 0)
        readings[n++] = {0, first <= kMax ? static_cast<std::uint32_t>(first) : 0};
    return n;
}

void mdb_addr_match_clear(mdb_addr_match *m) {
    *m = {};
    // A number of none marks a free result slot. mdb_addr_insert and the position loop of
    // mdb_addr_find test for it.
    m->number = static_cast<std::int32_t>(MDB_ADDR_NONE);
    m->label = m->city = m->zip = m->road = MDB_ADDR_NONE;
    for (auto &c : m->extra_cities)
        c = MDB_ADDR_NONE;
    m->score = MDB_ADDR_NO_MATCH;
}

// Gives a candidate range its score, lower being better: the distance to the nearest number, with
// flags for an inexact number, another form, label, place or postal code. It takes the best of the
// readings, the earlier one on a tie, and stores the chosen number and the invented mark in the
// candidate. The range must already be trimmed by mdb_num_range_fix.
std::uint32_t mdb_addr_score(const mdb_addr_parse *ps, mdb_addr_match *cand) {
    std::uint32_t best = MDB_ADDR_NO_MATCH;
    std::int64_t best_number = 0;
    // A range may run downward, so its ends are ordered before comparing.
    const std::int64_t lo = std::min(cand->first, cand->last),
                       hi = std::max(cand->first, cand->last);
    const bool numbered = cand->parity != 0 && !(cand->first == 0 && cand->last == 0);
    for (unsigned i = 0; i < ps->count && i < 4; ++i) {
        const mdb_addr_reading &r = ps->readings[i];
        const std::int64_t num = r.number;
        std::int64_t d = 0, number = num;
        // A segment without numbers gets one fixed distance and number 0. The distance is not 0,
        // so it counts as inexact.
        if (!numbered) {
            d = 0x4FFFFFF;
            number = 0;
        } else if (num < lo) {
            d = lo - num;
            number = lo;
        } else if (num > hi) {
            d = num - hi;
            number = hi;
        } else if (cand->parity == 3 || (cand->parity == 1) == (num % 2 == 0)) {
            d = 0;
        } else {
            d = 1;
            // In the range but on the wrong parity: the number below is taken. Typing 7 on a side
            // with 2 to 20 gives 6 at distance 1.
            number = num >= 1 ? num - 1 : num;
        }
        std::uint32_t s = numbered ? static_cast<std::uint32_t>(std::min<std::int64_t>(d, 0xFFFFFF))
                                   : static_cast<std::uint32_t>(d);
        if (d != 0)
            s |= MDB_ADDR_INEXACT;
        const unsigned rf = r.form & 0xFF, sf = cand->form;
        if (rf != sf) {
            const unsigned k = rf & 31;
            // Forms of the same kind whose variants differ in the lowest bit alone count as near:
            // N and S, or E and W, in the single-letter kinds.
            if (k == (sf & 31) && k >= 5 && k <= 10 && ((rf ^ sf) >> 5) == 1)
                s |= MDB_ADDR_FORM_NEAR;
            else
                s |= MDB_ADDR_FORM_OTHER;
        }
        if (s < best) {
            best = s;
            best_number = number;
        }
    }
    cand->number = static_cast<std::int32_t>(best_number);
    // An exact number strictly between the ends is known to the map just by its range, so it ranks
    // behind one that is an end.
    cand->invented = !(best & MDB_ADDR_INEXACT) && best_number > lo && best_number < hi ? 1 : 0;
    if (best >= MDB_ADDR_NO_MATCH)
        return best;
    const mdb_addr_req *q = ps->req;
    // Without a label check the flag is set on each candidate alike, which leaves their order
    // unchanged.
    if (!q->label_check || cand->label != q->street)
        best |= MDB_ADDR_OTHER_LABEL;
    if (q->place_kind != 0 && q->place != MDB_ADDR_NONE) {
        const bool ok = (q->place_kind == 1 && cand->city == q->place) ||
                        (q->place_kind == 2 && cand->region == q->place) ||
                        (q->place_kind == 3 && cand->country == q->place);
        if (!ok)
            best |= MDB_ADDR_OTHER_PLACE;
    }
    if (q->zip == MDB_ADDR_NONE || cand->zip != q->zip)
        best |= MDB_ADDR_OTHER_ZIP;
    return best;
}

bool mdb_addr_before(const mdb_addr_match &a, const mdb_addr_match &b) {
    const auto key = [](const mdb_addr_match &m) {
        // Compared from left to right: exact before inexact, then a range's end before a number
        // inside it, then the score. Equal keys are not before one another, so the result that
        // came first keeps its place.
        return std::tuple((m.score & MDB_ADDR_INEXACT) != 0, m.invented, m.score);
    };
    return key(a) < key(b);
}

// Keeps the results sorted best first and drops the last when a better one comes in. Pass 0 takes
// exact numbers alone; pass 1 takes the rest, unless an exact result for the same label, city and
// postal code is already ahead of the insertion point.
void mdb_addr_insert(mdb_addr_match *results, unsigned cap, const mdb_addr_match &cand,
                     std::uint16_t segment, unsigned pass) {
    if (!results || cap == 0 || (pass == 0 && (cand.score & MDB_ADDR_INEXACT)))
        return;
    for (unsigned i = 0; i < cap; ++i) {
        const mdb_addr_match &s = results[i];
        if (pass == 1 && s.number != static_cast<std::int32_t>(MDB_ADDR_NONE) &&
            !(s.score & MDB_ADDR_INEXACT) && s.label == cand.label && s.city == cand.city &&
            s.zip == cand.zip)
            return;
        if (mdb_addr_before(cand, s)) {
            // Moves from the back, so that no slot is overwritten before it has been copied.
            for (unsigned j = cap - 1; j > i; --j)
                results[j] = results[j - 1];
            results[i] = cand;
            results[i].segment = segment;
            return;
        }
    }
}

// Finds the number at a distance along a segment by spreading the range evenly over its length, in
// steps of 2 on an even or odd side. For 1 to 9 odd, length 100 and 50 along, there are 4 steps, k
// is (4 * 50 + 50) / 100 = 2 and the number is 5. The ends must already have the side's parity, as
// the steps count from the lower one.
std::int32_t mdb_addr_num_at(std::int32_t first, std::int32_t last, std::uint8_t parity,
                             std::uint32_t length, std::uint32_t along) {
    if (parity == 0 || parity > 3)
        return 0;
    const unsigned s = parity == 3 ? 0 : 1;
    std::int64_t lo = first, hi = last;
    std::uint64_t a = std::min(along, length);
    if (hi < lo) {
        // For a falling range the distance is mirrored, so the rest can count upward from the
        // lower number.
        a = length - a;
        std::swap(lo, hi);
    }
    if (length == 0)
        return static_cast<std::int32_t>(lo);
    const std::uint64_t steps = static_cast<std::uint64_t>(hi - lo) >> s;
    const std::uint64_t k = (steps * a + length / 2) / length;
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(k << s));
}

void mdb_addr_pos_clear(mdb_addr_pos *out) {
    *out = {};
    out->label = MDB_ADDR_NONE;
    for (auto &s : out->side)
        s.city = s.zip = MDB_ADDR_NONE;
}

void mdb_addr_pos_key(mdb_map_key map, std::uint32_t road, const mdb_addr_pos &addr, unsigned side,
                      mdb_obj_key *out) {
    // Starts zeroed, so the fields not set here are the same for equal positions.
    mdb_obj_desc d{};
    d.map_key = map;
    d.ref = road;
    d.lat = addr.lat;
    d.lon = addr.lon;
    d.a.addr[0] = addr.label_index;
    d.a.addr[3] = static_cast<std::uint8_t>(side);
    d.b.addr16 = addr.segment;
    d.addr28 = addr.along;
    mdb_obj_key_make(1, out, &d);
}

namespace {

std::int32_t heading_of(std::int32_t dlat, std::int32_t dlon, std::int32_t cosv) {
    // The longitude difference is scaled by the cosine, a fraction of 31 bits, so that both
    // differences measure the same length before the angle is taken.
    const auto x = static_cast<std::int32_t>(-((std::int64_t{dlon} * cosv) >> 31));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mth_sc_atan2(x, dlat)) -
                                     0x40000000u);
}

// The point `back` short of the step's end, of a step of length d.
utl_pos_sc back_along(const utl_pos_sc &from, const utl_pos_sc &to, std::uint32_t d,
                      std::uint32_t back) {
    // Both early returns keep the division away: a zero step has no direction, and going back the
    // whole step or more stays at its start.
    if (d == 0)
        return to;
    if (back >= d)
        return from;
    const std::int64_t dlat = utl_sc_diff(to.lat, from.lat), dlon = utl_sc_diff(to.lon, from.lon);
    // Rounds to the nearest unit in the same way for both signs, by dividing the positive amount
    // and putting the sign back.
    const auto share = [&](std::int64_t diff) {
        const std::int64_t v = diff * static_cast<std::int64_t>(back);
        const std::int64_t half = d / 2;
        return static_cast<std::int32_t>(v >= 0 ? (v + half) / d : -((-v + half) / d));
    };
    return {utl_sc_diff(to.lat, share(dlat)), utl_sc_diff(to.lon, share(dlon))};
}

// Steps the streams of a decoded block through segments 0 to seg; the extension stream stops in
// segment seg after `records` records (at least one).
struct SideStreams {
    // One reader for each stream: postal codes, cities, main numbers, extension numbers, masks and
    // up to three city blocks. Each has its own buffer and byte budget, so the streams can advance
    // side by side.
    mdb_addr_rdr zr, cr, nr, er, mr, br[3];
};

// The result is left in the states inside a: ids, ranges and mask as they stand at segment seg.
// The block must be freshly parsed, since the readers start at the beginning of the streams.
int step_block(mdb_map_ctx *ctx, mdb_addr_info *a, unsigned seg, unsigned records, unsigned block) {
    SideStreams s{};
    if (mdb_addr_rdr_open(ctx, &s.zr, a->zip.strm) || mdb_addr_rdr_open(ctx, &s.cr, a->city.strm) ||
        mdb_addr_rdr_open(ctx, &s.nr, a->main.strm) || mdb_addr_rdr_open(ctx, &s.er, a->ext.strm) ||
        mdb_addr_rdr_open(ctx, &s.mr, a->mask.strm))
        return 1;
    // The city block is numbered from 1, and 0 or a number too high means none. No other block is
    // stepped, so the ids of the others stay at their start values.
    if (block >= 1 && block <= a->blocks &&
        mdb_addr_rdr_open(ctx, &s.br[block - 1], a->blk[block - 1].strm))
        return 1;
    for (unsigned i = 0; i <= seg; ++i) {
        if (mdb_id_run_next(&a->zip, &s.zr) || mdb_id_run_next(&a->city, &s.cr))
            return 1;
        if (block >= 1 && block <= a->blocks &&
            mdb_id_run_next(&a->blk[block - 1], &s.br[block - 1]))
            return 1;
        if (a->main.strm.len && mdb_num_next(&a->main, &s.nr, 0))
            return 1;
        if (a->has_mask && mdb_mask_next(&a->mask, &s.mr, a->labels))
            return 1;
        if (a->has_ext) {
            unsigned k = 0;
            // Earlier segments must be read to their last extension record, or the stream would
            // fall out of step. In the wanted segment the loop stops early to leave the chosen
            // record in place. The 0x10000 limit bounds the loop.
            do {
                if (mdb_num_next(&a->ext, &s.er, 1))
                    return 1;
                ++k;
            } while (!a->ext.ended && !(i == seg && k >= std::max(records, 1u)) && k < 0x10000);
        }
    }
    return 0;
}

// Reads a road's record at the most detailed level that holds its lines, which the open level is
// set to. That is the map's lowest level for most roads; a base map leaves its lowest level to the
// detailed maps and keeps a road (with its address nodes) from the next level up.
int road_read_finest(mdb_map_ctx *ctx, mdb_net_road_rec *rec) {
    // Goes up level by level until the road has lines there or its top level is reached.
    // ctx->level stays at the level found, so the caller can read the lines from it and must
    // restore the level itself.
    for (;;) {
        if (int rc = mdb_net_road_read(ctx, rec, 0, nullptr, 0))
            return rc;
        if (rec->level_count != 0 || ctx->level >= rec->top_level)
            return 0;
        // An index of 0xFF marks a level to be passed over.
        do
            ++ctx->level;
        while (ctx->level < rec->top_level && ctx->net.level_idx[ctx->level] == 0xFF);
    }
}

} // namespace

// Finds a place on a road and the numbers on both sides of it. Mode 1 starts from a line, the
// index of a step on it and a position; other modes start from a segment and a distance along it.
// It walks the road's lines, measuring the current segment, then steps the address block to that
// segment and interpolates. Returns 1 for bad arguments and 3 without a road. In mode 1 req->road
// may be changed to the road that carries the better label.
int mdb_addr_at_pos_do(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap, unsigned mode,
                       mdb_addr_pos_req *req, mdb_addr_pos *out) {
    if (out)
        mdb_addr_pos_clear(out);
    if (!ctx || !obj || !obj->obj.points || !req || !out || cap < 2)
        return 1;
    if (req->road == MDB_ADDR_NONE)
        return 3;
    const bool by_pos = mode == 1;
    const std::uint8_t level = ctx->level;
    ctx->level = ctx->tre.lo_level;
    // Puts the caller's level back on each return below, failures included.
    struct Restore {
        mdb_map_ctx *c;
        std::uint8_t l;
        ~Restore() { c->level = l; }
    } restore{ctx, level};
    mdb_net_road_rec rec{};
    rec.road = req->road;
    if (int rc = road_read_finest(ctx, &rec))
        return rc;
    if (!by_pos) {
        out->label_index = req->label_index & 3;
        out->label = rec.labels[out->label_index].lbl;
    } else {
        std::uint32_t road = req->road;
        mdb_lbl_ref lbl = MDB_LBL_NONE;
        std::uint8_t idx = 0;
        if (mdb_lbl_road_best(ctx, &road, &lbl, &idx, true, false) == 0) {
            if (road != req->road) {
                mdb_net_road_rec other{};
                other.road = road;
                const std::uint8_t own_level = ctx->level;
                // The better label may belong to another road. That road is taken if its record
                // can be read and the change does not lose the addresses; ctx->level then stays at
                // the level of its lines.
                if (road_read_finest(ctx, &other) == 0 && (other.has_addr || !rec.has_addr)) {
                    rec = other;
                    req->road = road;
                } else {
                    // Reading the other road moved the level, and the lines to be walked are still
                    // those of the first road.
                    ctx->level = own_level;
                    road = req->road;
                    if (mdb_lbl_road_best(ctx, &road, &lbl, &idx, false, false) != 0)
                        lbl = rec.labels[0].lbl, idx = 0;
                }
            }
            out->label = lbl;
            out->label_index = idx & 3;
        } else {
            out->label = rec.labels[0].lbl;
        }
    }
    // The walk over the road's lines, address nodes counted where the road has addresses.
    const bool has = rec.has_addr != 0;
    // Asks the object reader to keep the extra point bit that marks address nodes; without
    // addresses it is not needed.
    const unsigned extra = has ? MDB_MAX_KEEP_EXTRA : 0;
    // count is the segment being walked and len the distance walked in it. seg_len and along
    // describe the segment where the place was found.
    std::uint32_t count = 0, len = 0, seg_len = 0, along = 0;
    bool found = false, ended = false, want_heading = false, first_of_road = true, prev_end = false,
         seg_done = false, last_marked = false;
    bool drawn = false; // a line of the road read: else there is no place to answer
    utl_pos_sc last_pt{}, at{};
    std::int32_t heading = 0;
    rec.cursor = 0;
    rec.reverse = 0;
    for (unsigned done = 0; done < rec.level_count && !ended;) {
        mdb_obj_id ids[4];
        // References are fetched four at a time, as rec.cursor was reset and the record carries
        // the place in the list from call to call.
        const unsigned k = std::min(4u, rec.level_count - done);
        if (int rc = mdb_net_refs_read(ctx, &rec, ids, static_cast<std::uint16_t>(k)))
            return rc;
        done += k;
        for (unsigned l = 0; l < k && !ended; ++l) {
            obj->obj.id = ids[l];
            if (int rc = mdb_rgn_obj_read(ctx, obj, (cap & 0x7FFFu) | extra, nullptr))
                return rc;
            utl_pos_sc *pts = obj->obj.points;
            const unsigned n = obj->obj.count;
            if (n == 0)
                continue;
            drawn = true;
            const std::int32_t cosv = [&] {
                // The latitudes are halved before they are added, so the sum cannot overflow. One
                // cosine then serves the whole line.
                const std::int32_t c = mth_sc_cos((pts[0].lat >> 1) + (pts[n - 1].lat >> 1));
                return c == 0 ? 1 : c;
            }();
            for (unsigned j = 0; j < n && !ended; ++j) {
                const bool marked = has && (pts[j].lat & 1);
                last_marked = marked;
                // The low bit is a mark and not part of the coordinate; it is cleared after being
                // noted and before any distance is measured.
                pts[j].lat &= ~1;
                // The first point of a line is a node if the road starts there or the previous
                // line ended on a marked point.
                const bool node = has && ((j == 0 && (first_of_road || prev_end)) || marked);
                if (j > 0) {
                    const utl_pos_sc &from = pts[j - 1], &to = pts[j];
                    const std::int32_t dlat = utl_sc_diff(to.lat, from.lat),
                                       dlon = utl_sc_diff(to.lon, from.lon);
                    const std::uint32_t d = mth_q31_hypot(dlon, dlat, cosv);
                    // The place fell on a step without length, which has no direction, so the
                    // heading is taken from the next step that has one.
                    if (want_heading && d != 0) {
                        heading = heading_of(dlat, dlon, cosv);
                        want_heading = false;
                    }
                    if (!found) {
                        if (!by_pos && count == req->segment &&
                            std::uint64_t{len} + d >= req->along) {
                            found = true;
                            along = req->along;
                            at = req->along == 0 && len == 0
                                     ? from
                                     : back_along(from, to, d,
                                                  static_cast<std::uint32_t>(len + d - req->along));
                        } else if (by_pos && obj->obj.id == req->line && j - 1 == req->point) {
                            found = true;
                            at = req->pos;
                            // The distance of a given position is the length walked plus the part
                            // from the step's start to the position.
                            along = len + mth_q31_hypot(utl_sc_diff(at.lon, from.lon),
                                                        utl_sc_diff(at.lat, from.lat), cosv);
                        }
                        if (found) {
                            out->segment = static_cast<std::uint16_t>(count);
                            heading = heading_of(dlat, dlon, cosv);
                            want_heading = d == 0;
                        } else {
                            // Kept for the case that the road ends before the place is found: the
                            // last step's heading is then the answer.
                            heading = heading_of(dlat, dlon, cosv);
                        }
                    }
                    len += d;
                    last_pt = to;
                } else if (first_of_road) {
                    last_pt = pts[0];
                }
                // A node closes the current segment. The road's first point opens segment 0 and
                // closes nothing, and a node at a line's last point waits for the first point of
                // the next line, so a node shared by two lines counts once.
                if (node && j + 1 != n && !(first_of_road && j == 0)) {
                    if (found) {
                        if (!seg_done)
                            seg_len = len;
                        // If the walk goes on just to find a heading, later nodes must not change
                        // the segment's length.
                        seg_done = true;
                        ended = !want_heading;
                        if (ended)
                            break;
                    }
                    if (!by_pos && !found && count == req->segment) {
                        // Past the segment's end: its last node.
                        found = ended = true;
                        at = pts[j];
                        along = seg_len = len;
                        out->segment = static_cast<std::uint16_t>(count);
                        break;
                    }
                    // The next segment starts at this node, so distances are measured from here.
                    ++count;
                    len = 0;
                }
            }
            prev_end = last_marked;
            first_of_road = false;
        }
    }
    if (!drawn)
        return addr_damaged(ctx, req->road, "road without lines");
    // The road's last segment is closed by the end of the lines and not by a counted node.
    if (found && !seg_done)
        seg_len = len;
    // The place lies beyond the road's end: the last point and the last segment are the answer.
    if (!found) {
        at = last_pt;
        along = len;
        seg_len = len;
        out->segment = static_cast<std::uint16_t>(count);
    }
    out->lat = at.lat;
    out->lon = at.lon;
    out->along = along;
    out->heading = heading;
    // Without an address part the result is complete with position, distance, heading and label.
    if (!has)
        return 0;
    mdb_addr_info a{};
    if (int rc = mdb_net_addr_info(ctx, &rec, &a))
        return rc;
    // The lines may show more segments than the block states; there is nothing to step to, and the
    // position alone is returned.
    if (a.nodes == 0 || out->segment >= a.nodes)
        return 0;
    if (int rc = step_block(ctx, &a, out->segment, req->sub_range, req->city_block))
        return rc;
    const unsigned li = out->label_index;
    const unsigned main_mask = a.has_mask ? (a.mask.value & 15) : a.main.mask;
    for (int s = 0; s < 2; ++s) {
        const bool main_zero = a.main.first[s] == 0 && a.main.last[s] == 0;
        const bool ext_zero = !a.has_ext || (a.ext.first[s] == 0 && a.ext.last[s] == 0);
        // Without a chosen extension record the main numbers are used if the extension has none
        // here, or if the main range exists and either covers the label or the extension does not
        // cover it. A chosen sub_range leaves the extension as the source.
        const bool use_main =
            req->sub_range == 0 &&
            (!a.has_ext || ext_zero ||
             (!main_zero && (((main_mask >> li) & 1) || !((a.ext.mask >> li) & 1))));
        const mdb_num_stream &st = use_main ? a.main : a.ext;
        out->side[s].number = static_cast<std::uint32_t>(
            mdb_addr_num_at(st.first[s], st.last[s], st.parity[s], seg_len, along));
        out->side[s].form = use_main ? 0 : st.form[s];
        const unsigned mask = use_main ? main_mask : a.ext.mask;
        // The chosen numbers do not belong to the label, so the first label they do belong to is
        // shown. Side 0 decides this for both sides, while li keeps the earlier index for choosing
        // side 1's numbers.
        if (s == 0 && req->sub_range == 0 && !((mask >> li) & 1)) {
            for (unsigned i = 0; i < a.labels; ++i)
                if ((mask >> i) & 1) {
                    out->label = rec.labels[i].lbl;
                    out->label_index = static_cast<std::uint8_t>(i);
                    break;
                }
        }
        const unsigned b = req->city_block;
        if (b >= 1 && b <= a.blocks) {
            const std::uint32_t v = s == 0 ? a.blk[b - 1].v0 : a.blk[b - 1].v1;
            // None is tested before the shift, which would turn it into an ordinary number. A
            // tagged value has its id above two tag bits: 23 is city 5 with tag 3.
            out->side[s].city = v == MDB_ADDR_NONE ? v : a.blk_tagged[b - 1] ? v >> 2 : v;
        } else {
            out->side[s].city = s == 0 ? a.city.v0 : a.city.v1;
        }
        out->side[s].zip = s == 0 ? a.zip.v0 : a.zip.v1;
    }
    return 0;
}

// Finds the line and step nearest to the position first, at the lowest level, then hands them to
// mdb_addr_at_pos_do in mode 1. The level is restored in between, because that function saves and
// restores the level on its own.
int mdb_addr_at_pos(mdb_map_ctx *ctx, mdb_rgn_ref_obj *obj, std::uint16_t cap,
                    const utl_pos_sc *pos, mdb_addr_pos *out) {
    if (out)
        mdb_addr_pos_clear(out);
    if (!ctx || !obj || !pos || !out)
        return 1;
    const std::uint8_t level = ctx->level;
    ctx->level = ctx->tre.lo_level;
    mdb_road_walk_rec w{};
    const int rc = mdb_road_seg_walk(ctx, obj->obj.id, pos, obj, cap, &w);
    ctx->level = level;
    if (rc != 0)
        return rc;
    mdb_addr_pos_req req{};
    req.road = obj->net_ref;
    req.pos = w.near;
    // An id of 0 from the walk means that the place lies on the object the caller passed.
    req.line = w.obj_id ? w.obj_id : obj->obj.id;
    req.point = w.pt;
    return mdb_addr_at_pos_do(ctx, obj, cap, 1, &req, out);
}

int mdb_near_road_addr(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                       std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                       mdb_addr_pos *out) {
    return mdb_near_road_addr_of(ctx, pos, obj, flags, cand, n, nullptr, 0, out);
}

// Searches the roads near a position and describes the first candidate. Without an output the
// candidates alone are the result. Returns 3 when the first candidate has no distance, meaning
// nothing was found.
int mdb_near_road_addr_of(mdb_map_ctx *ctx, const utl_pos_sc *pos, mdb_rgn_ref_obj *obj,
                          std::uint16_t flags, mdb_road_near *cand, std::uint16_t n,
                          const mdb_road_filter *filter, std::uint8_t sub_range,
                          mdb_addr_pos *out) {
    if (out)
        mdb_addr_pos_clear(out);
    if (!ctx || !pos || !obj || !cand || n == 0)
        return 1;
    if (int rc = mdb_near_roads(ctx, pos, obj, flags, cand, n, filter))
        return rc;
    if (cand[0].dist == 0xFFFFFFFF)
        return 3;
    if (!out)
        return 0;
    mdb_addr_pos_req req{};
    req.road = cand[0].net_ref;
    req.pos = cand[0].nearest;
    req.line = cand[0].id;
    req.point = cand[0].seg;
    req.sub_range = sub_range;
    // The point capacity of the caller's record is the search's.
    return mdb_addr_at_pos_do(ctx, obj, static_cast<std::uint16_t>(flags & 0x7FFF), 1, &req, out);
}

// Looks up the region and country of a city. A city hangs on a region, whose record names the
// country, or directly on a country, and then region stays 0. Returns 3 if the city does not exist
// and 1 on a failed read.
int mdb_city_parents(mdb_map_ctx *ctx, std::uint32_t city, std::uint16_t *region,
                     std::uint16_t *country) {
    *region = *country = 0;
    const mdb_sect &cs = ctx->lbl.city;
    if (!ctx->lbl.hdl || city == 0 || city > cs.count || cs.rec_size < 5)
        return 3;
    std::uint8_t b[5];
    // City and region numbers start at 1, so record 0 belongs to number 1.
    if (mdb_read_at(ctx->lbl.hdl, cs.offset + std::uint64_t{city - 1} * cs.rec_size, b, 5))
        return 1;
    const std::uint16_t v = utl_le_u16(b + 3);
    const std::uint16_t parent = v & 0x3FFF;
    // The flag says what the low 14 bits are: 0x4007 is country 7, while 0x0012 is region 18.
    if (v & 0x4000) {
        *country = parent;
        return 0;
    }
    const mdb_sect &rs = ctx->lbl.region;
    if (parent == 0 || parent > rs.count || rs.rec_size < 2)
        return 0; // a region outside its section counts as none
    std::uint8_t r[2];
    if (mdb_read_at(ctx->lbl.hdl, rs.offset + std::uint64_t{parent - 1u} * rs.rec_size, r, 2))
        return 1;
    *region = parent;
    *country = utl_le_u16(r);
    return 0;
}

// Tests a city against a place of kind 1 city, 2 region or 3 country. A failed lookup counts as no
// match, so callers do not see read errors from here.
bool mdb_place_test(mdb_map_ctx *ctx, std::uint32_t city, std::uint32_t place, std::uint8_t kind) {
    if (city == 0 || city == MDB_ADDR_NONE)
        return false;
    if (kind == 1)
        return city == place;
    if (kind != 2 && kind != 3)
        return false;
    std::uint16_t region = 0, country = 0;
    if (mdb_city_parents(ctx, city, &region, &country) != 0)
        return false;
    return kind == 2 ? region != 0 && region == place : country != 0 && country == place;
}

namespace {

constexpr unsigned kText = 151;

// The entries a search of the sorted road list meets at its first steps: every search of the list
// probes them, so their names are kept once read, and a search reads the file only for its last
// steps. They are kept per thread (a map context serves one thread at a time) for the list that
// was searched last (so the context's size, and the pools it is carved from, stay as they are).
constexpr unsigned kTopSteps = 8;
// The steps form a binary tree: 8 levels have 1 + 2 + ... + 128 = 255 nodes, one slot for each
// entry the first 8 steps can meet.
constexpr unsigned kTop = (1u << kTopSteps) - 1;
constexpr unsigned kTopText = 64; // a longer name is read each time

struct RoadTop {
    struct Slot {
        std::uint32_t lbl;
        bool kept; // the name below is the entry's
        char text[kTopText];
    };
    // The list the slots were placed for: its context, map, subfiles (a handle opened again on
    // another subfile is another subfile) and sections.
    struct Id {
        const mdb_map_ctx *ctx;
        mdb_map_key key;
        const fil_sub_hdl *net, *lbl;
        std::uint16_t net_dir, lbl_dir;
        std::uint8_t net_image, lbl_image;
        std::uint32_t sorted_ofs, sorted_count, road_size, lbl_ofs, lbl_size;
        // Compares all members, so any change of list, handle or section drops the kept names.
        bool operator==(const Id &) const = default;
    } id;
    std::int32_t at[kTop]; // the slots' entries of the list as the search meets them: the
                           // steps after slot k are slots 2k + 1 (before it) and 2k + 2; -1 none
    Slot slot[kTop];
};

// Places the slots at the entries the search's first steps probe (the halving of
// mdb_bsearch_range over the whole list).
void top_place(RoadTop *t, std::int32_t l, std::int32_t r, unsigned k, unsigned step) {
    if (l > r || step >= kTopSteps)
        return;
    // Must halve as the search does, or the slots will not meet the probed entries. With 1000
    // entries slot 0 is entry 499, slot 1 entry 249 and slot 2 entry 749.
    const std::int32_t mid = l + (r - l) / 2;
    t->at[k] = mid;
    t->slot[k].lbl = MDB_ADDR_NONE;
    t->slot[k].kept = false;
    t->slot[k].text[0] = '\0';
    top_place(t, l, mid - 1, 2 * k + 1, step + 1);
    top_place(t, mid + 1, r, 2 * k + 2, step + 1);
}

// The kept names of the context's list; null without an open list or without memory for them
// (searches then read every name).
RoadTop *road_top(const mdb_map_ctx *ctx) {
    const mdb_net_vals &n = ctx->net;
    if (n.sorted_count == 0 || ctx->key == 0)
        return nullptr;
    thread_local std::unique_ptr<RoadTop> top;
    if (!top) {
        top.reset(new (std::nothrow) RoadTop{});
        if (!top)
            return nullptr;
    }
    // The sorted list may have a handle of its own; otherwise it is read through the net handle,
    // as in mdb_addr_road_entry.
    const fil_sub_hdl *net = n.hdl_sorted ? n.hdl_sorted : n.hdl, *lbl = ctx->lbl.hdl;
    const RoadTop::Id id{ctx,
                         ctx->key,
                         net,
                         lbl,
                         net ? net->dir_pos : std::uint16_t{0},
                         lbl ? lbl->dir_pos : std::uint16_t{0},
                         net ? net->image : std::uint8_t{0},
                         lbl ? lbl->image : std::uint8_t{0},
                         n.sorted_ofs,
                         n.sorted_count,
                         n.road_size,
                         ctx->lbl.lbl_ofs,
                         ctx->lbl.lbl_size};
    RoadTop *t = top.get();
    if (!(t->id == id)) {
        t->id = id;
        // Unused slots get -1, which no probed entry equals, so text left in them from an earlier
        // list is not used.
        std::fill(std::begin(t->at), std::end(t->at), -1);
        top_place(t, 0, static_cast<std::int32_t>(n.sorted_count) - 1, 0, 0);
    }
    return t;
}

// The street's road set: entries of the sorted road list whose label matches the key.
struct RoadKey {
    mdb_map_ctx *ctx;
    // key is the name as the list is searched by; full is null unless the full names must match as
    // well.
    const char *key, *full;
    unsigned n, full_n;
    char buf[kText];
    // The compare function can stop the search but not explain why, so the error is kept here for
    // mdb_addr_road_set.
    int fail;
    RoadTop *top;
    unsigned step; // the slot of the search's next step while it is among the kept ones
    bool norm;     // full forms compared normalised
};

} // namespace

// Reads an entry of the sorted road list: 22 bits of road and, above them, 2 bits telling which of
// the road's labels the entry stands for. 0x800123 is road 0x123 with label 2.
int mdb_addr_road_entry(mdb_map_ctx *ctx, std::int32_t i, std::uint32_t *road,
                        std::uint8_t *which) {
    const mdb_net_vals &n = ctx->net;
    if (i < 0 || static_cast<std::uint32_t>(i) >= n.sorted_count || n.sorted_rec_size < 3)
        return 1;
    fil_sub_hdl *h = n.hdl_sorted ? n.hdl_sorted : n.hdl;
    const std::uint64_t at = n.sorted_ofs + std::uint64_t(i) * n.sorted_rec_size;
    // Taken from the sector the handle holds: a search's later probes lie in the sector of the
    // earlier ones and so cost no file-layer read (nor a wait for its lock).
    std::uint8_t b[3];
    const std::uint8_t *p = nullptr;
    if (h && at <= 0x7FFFFFFF) {
        h->position = static_cast<std::int32_t>(at);
        // Fewer than three bytes before the sector's end would cut the entry, so it is then read
        // in the ordinary way.
        if (mdb_sctr_ptr(h, &p) < 3)
            p = nullptr;
    }
    if (p)
        std::memcpy(b, p, 3);
    else if (mdb_read_at(h, at, b, 3))
        return 1;
    const std::uint32_t v = mdb_le24(b);
    *road = v & 0x3FFFFF;
    *which = static_cast<std::uint8_t>((v >> 22) & 3);
    return 0;
}

namespace {

// Compares the searched name with entry i: 0 equal, 1 the name comes before it, 2 after it, 3 a
// failed read, which is kept in fail.
int road_key_cmp(void *arg, std::int32_t i) {
    auto *k = static_cast<RoadKey *>(arg);
    // The search's first steps go down the kept slots; a probe elsewhere reads the file.
    RoadTop::Slot *slot =
        k->top && k->step < kTop && k->top->at[k->step] == i ? &k->top->slot[k->step] : nullptr;
    std::uint32_t lbl = MDB_ADDR_NONE;
    const char *name = k->buf;
    if (slot && slot->kept) {
        lbl = slot->lbl;
        name = slot->text;
    } else {
        std::uint32_t road = 0;
        std::uint8_t which = 0;
        if (int rc = mdb_addr_road_entry(k->ctx, i, &road, &which)) {
            k->fail = rc;
            return 3;
        }
        // Emptied first, so a name that cannot be read compares as empty and not as the previous
        // entry's name.
        k->buf[0] = '\0';
        // Only a stored name read whole is kept (a test's stand-in road is not); a failed read
        // is tried again by the next search.
        if (mdb_net_road_lbls(k->ctx, road, MDB_ADDR_NONE, which, &lbl, nullptr) == 0 &&
            mdb_lbl_read(k->ctx, lbl, k->buf, kText, MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD) == 0 &&
            slot && !mdb_net_test_road_find(road)) {
            const std::size_t len = std::strlen(k->buf);
            if (len < kTopText) {
                std::memcpy(slot->text, k->buf, len + 1);
                slot->lbl = lbl;
                slot->kept = true;
            }
        }
    }
    int c = mdb_srt_cmp(&k->ctx->srt, k->key, name, k->n, 1);
    // Entries that agree in the first comparison are separated by their full names, read from the
    // same label. These are not kept between searches.
    if (c == 0 && k->full) {
        char full[kText] = {};
        mdb_lbl_read(k->ctx, lbl, full, kText, 0);
        if (k->norm)
            mdb_name_norm(full);
        c = mdb_srt_cmp(&k->ctx->srt, k->full, full, k->full_n, 1);
    }
    if (slot)
        k->step = c < 0 ? 2 * k->step + 1 : c > 0 ? 2 * k->step + 2 : kTop;
    return c < 0 ? 1 : c > 0 ? 2 : 0;
}

// Fills a side of a candidate from the streams' state and scores it.
void fill_side(const mdb_addr_parse *ps, const mdb_num_stream &st, int side, mdb_addr_match *m) {
    m->first = st.first[side];
    m->last = st.last[side];
    m->parity = st.parity[side];
    m->form = st.form[side];
    m->side = static_cast<std::uint8_t>(side);
    // Comes last, because the score reads the fields just set and adds the number and the invented
    // mark to the candidate.
    m->score = mdb_addr_score(ps, m);
}

// The place filter on a side: the first of its city and extra cities that passes.
bool place_match(mdb_map_ctx *ctx, const mdb_addr_req *q, mdb_addr_match *m) {
    if (mdb_place_test(ctx, m->city, q->place, q->place_kind))
        return true;
    for (const std::uint32_t c : m->extra_cities)
        if (c != MDB_ADDR_NONE && mdb_place_test(ctx, c & 0x3FFFFFFF, q->place, q->place_kind)) {
            // The matching extra city becomes the candidate's city, without the tag in the top two
            // bits. Region and country still belong to the old city, so the caller must look them
            // up again.
            m->city = c & 0x3FFFFFFF;
            return true;
        }
    return false;
}

} // namespace

// Tells whether some segment of the road meets the request's place and postal code together. It
// spares mdb_addr_find the numbers of roads that cannot match. Without either condition the road
// passes; with one, a road without addresses does not.
int mdb_addr_road_filter(mdb_map_ctx *ctx, const mdb_net_road_rec *road, const mdb_addr_req *req,
                         bool *pass) {
    *pass = true;
    const bool place = req->place_kind != 0 && req->place != MDB_ADDR_NONE;
    const bool zip = req->zip != MDB_ADDR_NONE;
    if (!place && !zip)
        return 0;
    *pass = false;
    if (!road->has_addr)
        return 0;
    mdb_addr_info a{};
    if (int rc = mdb_net_addr_info(ctx, road, &a))
        return rc;
    mdb_addr_rdr zr{}, cr{}, br[3]{};
    if (mdb_addr_rdr_open(ctx, &zr, a.zip.strm) || mdb_addr_rdr_open(ctx, &cr, a.city.strm))
        return 1;
    for (unsigned b = 0; b < a.blocks; ++b)
        if (mdb_addr_rdr_open(ctx, &br[b], a.blk[b].strm))
            return 1;
    const auto test = [&](std::uint32_t city) {
        return mdb_place_test(ctx, city, req->place, req->place_kind);
    };
    for (unsigned seg = 0; seg < a.nodes; ++seg) {
        bool ok = !place;
        if (place) {
            if (mdb_id_run_next(&a.city, &cr))
                return 1;
            // City ids are compared directly; a region or country needs file reads, so the second
            // side is tested just when its city differs.
            ok = req->place_kind == 1
                     ? a.city.v0 == req->place || a.city.v1 == req->place
                     : test(a.city.v0) || (a.city.v1 != a.city.v0 && test(a.city.v1));
        }
        // The blocks may go unstepped only when the city matched and no postal code is asked, as
        // the function then returns in this round. In other cases skipping them would leave them
        // behind the segment.
        if (place && (!ok || zip)) {
            for (unsigned b = 0; b < a.blocks; ++b) {
                if (mdb_id_run_next(&a.blk[b], &br[b]))
                    return 1;
                for (const std::uint32_t v : {a.blk[b].v0, a.blk[b].v1}) {
                    if (ok || v == MDB_ADDR_NONE)
                        continue;
                    // The id of a tagged value lies above two bits, so values below 4 have id 0,
                    // which is no city.
                    if (a.blk_tagged[b] ? v >= 4 && test(v >> 2) : v != 0 && test(v))
                        ok = true;
                }
            }
        }
        if (zip) {
            if (mdb_id_run_next(&a.zip, &zr))
                return 1;
            ok = ok && (a.zip.v0 == req->zip || a.zip.v1 == req->zip);
        }
        if (ok) {
            *pass = true;
            return 0;
        }
    }
    return 0;
}

// Finds the range of sorted list entries that carry the street's name, as the first index and a
// count. In mode 1 the full names must agree too. A read error during the search gives a count of
// 0 and that error.
int mdb_addr_road_set(mdb_map_ctx *ctx, std::uint32_t street, std::uint8_t mode,
                      std::int32_t *first, std::int32_t *count, bool norm) {
    *first = *count = 0;
    char key[kText] = {}, full[kText] = {};
    if (int rc = mdb_lbl_read(ctx, street, key, kText, MDB_LBL_O_ABBR | MDB_LBL_O_SHIELD))
        return rc;
    // One more than the length takes the end of the string into the comparison, so a longer name
    // that merely begins like the street does not match.
    RoadKey k{ctx,           key, nullptr, mdb_srt_strlen(&ctx->srt, key, nullptr) + 1, 0, {}, 0,
              road_top(ctx), 0,   norm};
    if (mode == 1) {
        if (int rc = mdb_lbl_read(ctx, street, full, kText, 0))
            return rc;
        if (norm)
            mdb_name_norm(full);
        // In mode 1 the first comparison covers the beginning alone, and the full name compared
        // after it includes its end.
        k.n = mdb_srt_strlen(&ctx->srt, key, nullptr);
        k.full = full;
        k.full_n = mdb_srt_strlen(&ctx->srt, full, nullptr) + 1;
    }
    *count = mdb_bsearch_range(&road_key_cmp, &k, 0,
                               static_cast<std::int32_t>(ctx->net.sorted_count) - 1, first);
    if (k.fail) {
        *count = 0;
        return k.fail;
    }
    return 0;
}

// Ranks the house numbers of a street, or of a given list of roads, against the typed number and
// fills results best first, free slots at the end. Candidates are collected from each segment of
// each road; positions are worked out afterwards for the winners alone. Returns 3 without a sorted
// list. A failure while collecting leaves all results cleared.
int mdb_addr_find(mdb_map_ctx *ctx, const mdb_addr_req *req, mdb_rgn_ref_obj *obj,
                  std::uint16_t points, mdb_addr_match *results, std::uint16_t cap,
                  std::uint8_t mode) {
    if (!results || cap == 0)
        return 1;
    // Done before the other arguments are checked, so the caller finds free slots also after those
    // early returns.
    for (unsigned i = 0; i < cap; ++i)
        mdb_addr_match_clear(&results[i]);
    if (!ctx || !req || !obj)
        return 1;
    if (ctx->net.sorted_count == 0 || !ctx->net.hdl)
        return 3;
    mdb_addr_parse ps{req, {}, 0};
    ps.count = mdb_addr_num_parse(req->text, ps.readings, 4);
    const bool place = req->place_kind != 0 && req->place != MDB_ADDR_NONE;
    const bool zip = req->zip != MDB_ADDR_NONE;
    std::int32_t first = 0, count = 0;
    unsigned passes = 1;
    if (req->street != MDB_ADDR_NONE) {
        if (int rc = mdb_addr_road_set(ctx, req->street, mode, &first, &count))
            return rc;
        // A street is gone through twice, exact numbers first and then the others, so that inexact
        // ones can be held back where an exact one exists. A given road list gets the first pass
        // alone.
        passes = 2;
    } else {
        count = req->roads ? req->road_count : 0;
    }
    int status = 0;
    for (unsigned pass = 0; pass < passes && status == 0; ++pass) {
        for (std::int32_t e = 0; e < count && status == 0; ++e) {
            std::uint32_t road = 0;
            std::uint8_t which = 0;
            if (req->street != MDB_ADDR_NONE) {
                if ((status = mdb_addr_road_entry(ctx, first + e, &road, &which)) != 0)
                    break;
            } else {
                // A listed road has its number in the low 24 bits and its label index in bits 29
                // and 30.
                road = req->roads[e] & 0xFFFFFF;
                which = static_cast<std::uint8_t>((req->roads[e] >> 29) & 3);
            }
            mdb_net_road_rec rec{};
            rec.road = road;
            if ((status = mdb_net_road_read(ctx, &rec, 0, nullptr, 0)) != 0)
                break;
            mdb_addr_match tpl;
            mdb_addr_match_clear(&tpl);
            tpl.label = rec.labels[which].lbl;
            tpl.road = road;
            tpl.label_index = which;
            // A reference, so it shows the worst kept result as it is after each insertion.
            // Candidates not better than it are dropped without a call.
            mdb_addr_match &last = results[cap - 1];
            if (!rec.has_addr) {
                if (place || zip)
                    continue;
                // A road without addresses can still answer for its name. Its score is inexact, so
                // mdb_addr_insert accepts it in the second pass only.
                mdb_addr_match c = tpl;
                c.first = c.last = 0;
                c.parity = 0;
                c.score = mdb_addr_score(&ps, &c);
                if (mdb_addr_before(c, last))
                    mdb_addr_insert(results, cap, c, 0, pass);
                continue;
            }
            if (place || zip) {
                // Hides the pass number inside this block; the insertion further down uses the
                // outer one again.
                bool pass = false;
                if ((status = mdb_addr_road_filter(ctx, &rec, req, &pass)) != 0)
                    break;
                if (!pass)
                    continue;
            }
            mdb_addr_info a{};
            if ((status = mdb_net_addr_info(ctx, &rec, &a)) != 0)
                break;
            SideStreams s{};
            if (mdb_addr_rdr_open(ctx, &s.zr, a.zip.strm) ||
                mdb_addr_rdr_open(ctx, &s.cr, a.city.strm) ||
                mdb_addr_rdr_open(ctx, &s.nr, a.main.strm) ||
                mdb_addr_rdr_open(ctx, &s.er, a.ext.strm) ||
                mdb_addr_rdr_open(ctx, &s.mr, a.mask.strm)) {
                status = 1;
                break;
            }
            for (unsigned b = 0; b < a.blocks; ++b)
                if (mdb_addr_rdr_open(ctx, &s.br[b], a.blk[b].strm))
                    status = 1;
            // Each stream must move one step per segment before a candidate is given up. The
            // continue statements therefore come after the last step.
            for (unsigned seg = 0; seg < a.nodes && status == 0; ++seg) {
                mdb_addr_match side[2] = {tpl, tpl};
                if (mdb_id_run_next(&a.zip, &s.zr) || mdb_id_run_next(&a.city, &s.cr)) {
                    status = 1;
                    break;
                }
                for (unsigned b = 0; b < a.blocks; ++b) {
                    if (mdb_id_run_next(&a.blk[b], &s.br[b])) {
                        status = 1;
                        break;
                    }
                    for (int d = 0; d < 2; ++d) {
                        const std::uint32_t v = d == 0 ? a.blk[b].v0 : a.blk[b].v1;
                        std::uint32_t ref = MDB_ADDR_NONE;
                        if (a.blk_tagged[b] && v != MDB_ADDR_NONE && v >= 4)
                            ref = (v & 3) << 30 | ((v >> 2) & 0x3FFFFFFF);
                        else if (!a.blk_tagged[b] && v != MDB_ADDR_NONE && v != 0)
                            ref = std::uint32_t{a.blk_tag[b]} << 30 | (v & 0x3FFFFFFF);
                        side[d].extra_cities[b] = ref;
                    }
                }
                for (int d = 0; d < 2; ++d) {
                    side[d].zip = d == 0 ? a.zip.v0 : a.zip.v1;
                    side[d].city = d == 0 ? a.city.v0 : a.city.v1;
                    if (side[d].city != 0 && side[d].city != MDB_ADDR_NONE)
                        mdb_city_parents(ctx, side[d].city, &side[d].region, &side[d].country);
                }
                if (a.main.strm.len && mdb_num_next(&a.main, &s.nr, 0)) {
                    status = 1;
                    break;
                }
                if (a.has_mask && mdb_mask_next(&a.mask, &s.mr, a.labels)) {
                    status = 1;
                    break;
                }
                const unsigned main_mask = a.has_mask ? (a.mask.value & 15) : a.main.mask;
                // The better side of a stream state; side 0 on a tie.
                const auto pick = [&](const mdb_num_stream &st, mdb_addr_match *out) {
                    mdb_addr_match c[2] = {side[0], side[1]};
                    for (int d = 0; d < 2; ++d) {
                        // If an extra city matched, region and country are looked up again before
                        // scoring, which compares them with the requested place.
                        if (place && place_match(ctx, req, &c[d]) && c[d].city != side[d].city)
                            mdb_city_parents(ctx, c[d].city, &c[d].region, &c[d].country);
                        fill_side(&ps, st, d, &c[d]);
                    }
                    *out = mdb_addr_before(c[1], c[0]) ? c[1] : c[0];
                };
                mdb_addr_match kept;
                pick(a.main, &kept);
                // The main numbers do not belong to this label. The score is cleared, but the
                // candidate stays, so that an extension record can still replace it.
                if (!((main_mask >> which) & 1))
                    kept.score = MDB_ADDR_NO_MATCH;
                if (a.has_ext) {
                    unsigned k = 0;
                    do {
                        if (mdb_num_next(&a.ext, &s.er, 1)) {
                            status = 1;
                            break;
                        }
                        ++k;
                        mdb_addr_match c;
                        pick(a.ext, &c);
                        if (mdb_addr_before(c, kept) && ((a.ext.mask >> which) & 1)) {
                            kept = c;
                            // Counts records from 1, the same count by which mdb_addr_at_pos_do
                            // stops the extension stream; 0 stands for the main numbers.
                            kept.sub_range = static_cast<std::uint8_t>(k);
                        }
                    } while (!a.ext.ended && k < 0x10000);
                    if (status)
                        break;
                }
                if (kept.score >= MDB_ADDR_NO_MATCH)
                    continue;
                // The road filter showed that some segment matches, not that this one does, so the
                // chosen candidate is tested itself.
                if (place) {
                    bool any = mdb_place_test(ctx, kept.city, req->place, req->place_kind);
                    for (const std::uint32_t c : kept.extra_cities)
                        any = any ||
                              (c != MDB_ADDR_NONE &&
                               mdb_place_test(ctx, c & 0x3FFFFFFF, req->place, req->place_kind));
                    if (!any)
                        continue;
                }
                if (zip && kept.zip != req->zip)
                    continue;
                if (mdb_addr_before(kept, last))
                    mdb_addr_insert(results, cap, kept, static_cast<std::uint16_t>(seg), pass);
            }
        }
    }
    if (status != 0) {
        for (unsigned i = 0; i < cap; ++i)
            mdb_addr_match_clear(&results[i]);
        return status;
    }
    // Positions along the roads.
    for (unsigned i = 0; i < cap; ++i) {
        mdb_addr_match &m = results[i];
        // Results are filled from the front, so the first free slot ends the list.
        if (m.number == static_cast<std::int32_t>(MDB_ADDR_NONE))
            break;
        mdb_addr_pos_req q{};
        q.road = m.road;
        q.segment = m.segment;
        q.label_index = m.label_index;
        // A distance beyond any segment makes the first call stop at the segment's end, and the
        // distance it returns is the segment's length. The second call then places the number.
        q.along = 0xFFFFFFFF;
        mdb_addr_pos at{};
        int rc = mdb_addr_at_pos_do(ctx, obj, points, 0, &q, &at);
        if (rc == 0) {
            const std::uint32_t length = at.along;
            // The number's share of the range, rounded; number lies within first to last.
            const std::uint64_t num =
                std::uint64_t{length} *
                static_cast<std::uint64_t>(std::llabs(std::int64_t{m.number} - m.first));
            const std::uint64_t den =
                static_cast<std::uint64_t>(std::llabs(std::int64_t{m.last} - m.first));
            // Number 5 in 1 to 9 on a length of 200 gives (800 + 4) / 8 = 100. Measuring from
            // first works for falling ranges too. A range of a single number, or none, is placed
            // in the middle.
            q.along = den == 0 ? length / 2
                               : static_cast<std::uint32_t>(
                                     std::min<std::uint64_t>((num + den / 2) / den, length));
            rc = mdb_addr_at_pos_do(ctx, obj, points, 0, &q, &at);
        }
        if (rc != 0) {
            // The results before this one have their positions and stay; this one and those after
            // it are cleared.
            for (unsigned j = i; j < cap; ++j)
                mdb_addr_match_clear(&results[j]);
            return rc;
        }
        m.along = q.along;
        m.lat = at.lat;
        m.lon = at.lon;
    }
    return 0;
}
