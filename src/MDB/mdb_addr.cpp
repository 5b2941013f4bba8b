// The address block of a road record, as far as the label choice reads it, and house numbers as
// text.

#include "MDB/mdb_addr.h"

#include "MDB/mdb_int.h"
#include "MDB/mdb_lbl.h"
#include "RTE/rte_net.h"
#include "TSK/tsk.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr std::uint32_t kNone = MDB_ADDR_NONE;

// The reference width of an LBL section of `count` records.
std::uint16_t ref_width(std::uint64_t count) {
    return count < 256 ? 1 : count < 65536 ? 2 : 3;
}

// The map whose damaged address block was last logged: one line per map.
std::atomic<std::uint32_t> g_logged{0xFFFFFFFF};

int damaged(const mdb_map_ctx *ctx, std::uint32_t road, const char *what) {
    const std::uint32_t id = ctx->id;
    if (g_logged.exchange(id) != id)
        err_log("MDB: map %04X: damaged address block at road %06X (%s)\r\n", id, road, what);
    return 1;
}

// Reads bytes of the block in order, within the road section.
struct BlockRdr {
    mdb_map_ctx *ctx;
    std::uint32_t pos, end;
    bool bytes(void *out, unsigned n) {
        if (n > end - pos || pos > end)
            return false;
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
    bool le(unsigned n, std::uint32_t *v) {
        std::uint8_t b[4] = {};
        if (!bytes(b, n))
            return false;
        *v = 0;
        for (unsigned i = 0; i < n; ++i)
            *v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
        return true;
    }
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
    run->width = width;
    if (coding == 3)
        return true;
    std::uint32_t v = 0;
    if (coding == 2) {
        if (!r.le(width, &v))
            return false;
        run->v0 = run->v1 = v;
        run->run = nodes;
        return true;
    }
    return r.le(coding == 0 ? 1 : 2, &v) && r.stream(v, &run->strm);
}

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
    --rdr->left;
    return 0;
}

int mdb_net_addr_info(mdb_map_ctx *ctx, const mdb_net_road_rec *road, mdb_addr_info *out) {
    if (!ctx || !road || !out)
        return 1;
    const mdb_net_road_rec rec = *road; // the output may overlay the road
    *out = {};
    out->link_lo = out->link_hi = 0xFFFF;
    for (unsigned i = 0; i < 3; ++i) {
        out->blk[i].v0 = out->blk[i].v1 = kNone;
        out->blk_tag[i] = 0xFF;
    }
    out->zip.v0 = out->zip.v1 = out->city.v0 = out->city.v1 = kNone;
    out->mask.value = 15;
    if (const mdb_net_test_road *r = mdb_net_test_road_find(rec.road)) {
        if (r->further != kNone) {
            out->link_lo = static_cast<std::uint16_t>(r->further);
            out->link_hi = static_cast<std::uint16_t>(r->further >> 16);
        }
        return 0;
    }
    if (!ctx->net.hdl)
        return 1;
    unsigned labels = 0;
    while (labels < 4 && rec.labels[labels].lbl != 0 && rec.labels[labels].lbl != kNone)
        ++labels;
    out->labels = static_cast<std::uint8_t>(labels);
    const std::uint8_t abyte = rec.lbl_use;
    const std::uint8_t width = ctx->net.sorted_shift;
    const bool swapped = rec.flag_b5 != 0;
    num_preset(&out->main, swapped, out->labels, static_cast<std::uint8_t>(abyte >> 4), width);
    num_preset(&out->ext, swapped, out->labels, 15, width);
    BlockRdr r{ctx, rec.addr_offset, ctx->net.road_ofs + ctx->net.road_size};
    if (r.pos < ctx->net.road_ofs || r.pos > r.end)
        return damaged(ctx, rec.road, "offset");
    const mdb_lbl_vals &lbl = ctx->lbl;
    if (rec.has_addr) {
        std::uint32_t w = 0;
        if (!r.le(2, &w))
            return damaged(ctx, rec.road, "node word");
        out->nodes = static_cast<std::uint16_t>((w & 0x3FF) + 1);
        const std::uint32_t start = r.pos - 2;
        // Postal codes are LBL section 8.
        if (!ref_part(r, (w >> 10) & 3, ref_width(lbl.index.count), out->nodes, &out->zip) ||
            !ref_part(r, (w >> 12) & 3, ref_width(lbl.city.count), out->nodes, &out->city))
            return damaged(ctx, rec.road, "references");
        const unsigned nc = (w >> 14) & 3;
        if (nc < 2) {
            std::uint32_t len = 0;
            if (!r.le(nc == 0 ? 1 : 2, &len) || !r.stream(len, &out->main.strm))
                return damaged(ctx, rec.road, "numbers");
        }
        out->part_a = static_cast<std::uint16_t>(r.pos - start);
    }
    if (rec.has_route) {
        std::uint32_t f = 0;
        if (!r.u8(&f))
            return damaged(ctx, rec.road, "routing byte");
        if (f & 3) {
            std::uint8_t ptr[4];
            if (!r.bytes(ptr, (f & 3) + 1))
                return damaged(ctx, rec.road, "routing pointer");
        }
        out->blocks = static_cast<std::uint8_t>((f >> 5) & 3);
        for (unsigned i = 0; i < out->blocks; ++i) {
            std::uint32_t g = 0, b = 0, len = 0;
            if (!r.u8(&g))
                return damaged(ctx, rec.road, "city block");
            mdb_id_run &run = out->blk[i];
            out->blk_tag[i] = static_cast<std::uint8_t>(g & 3);
            if (((g >> 2) & 7) == 7) {
                out->blk_tagged[i] = 1;
                run.width = ref_width(std::uint64_t{lbl.city.count} << 2);
                if (!r.u8(&b))
                    return damaged(ctx, rec.road, "city block");
                len = (g >> 5) + 8 * b + 1;
            } else if (!(g & 4)) {
                const unsigned cw = ref_width(std::uint64_t{lbl.city.count} << 3);
                std::uint32_t b1 = 0, b2 = 0;
                if ((cw > 1 && !r.u8(&b1)) || (cw > 2 && !r.u8(&b2)))
                    return damaged(ctx, rec.road, "city block");
                run.width = static_cast<std::uint16_t>(cw);
                run.v0 = run.v1 = (g >> 3) + 32 * b1 + 8192 * b2 + 1;
                run.run = out->nodes ? out->nodes : 0xFFFF;
                continue;
            } else if (!(g & 8)) {
                run.width = ref_width(lbl.city.count);
                len = (g >> 4) + 1;
            } else {
                if (g & 16)
                    return damaged(ctx, rec.road, "city block kind");
                run.width = ref_width(lbl.city.count);
                if (!r.u8(&b))
                    return damaged(ctx, rec.road, "city block");
                len = (g >> 5) + 8 * b + 1;
            }
            if (!r.stream(len, &run.strm))
                return damaged(ctx, rec.road, "city block stream");
        }
        if (f & 0x80) {
            std::uint32_t len = 0, e = 0;
            if (!r.varint(&len))
                return damaged(ctx, rec.road, "extension");
            const std::uint32_t start = r.pos;
            if (len > r.end - start || !r.u8(&e))
                return damaged(ctx, rec.road, "extension");
            if (e & 1) {
                std::uint32_t n = 0;
                if (!r.le(e & 2 ? 2 : 1, &n) || !r.stream(n, &out->ext.strm) || r.pos > start + len)
                    return damaged(ctx, rec.road, "extension stream");
                out->has_ext = 1;
            }
            r.pos = start + len;
        }
    }
    if (rec.has_addr && (abyte >> 4) == 0) {
        std::uint32_t len = 0;
        if (!r.varint(&len) || !r.stream(len, &out->mask.strm))
            return damaged(ctx, rec.road, "label masks");
        out->has_mask = 1;
    }
    if (abyte & 8) {
        std::uint32_t link = 0;
        if (!r.le(3, &link))
            return damaged(ctx, rec.road, "road link");
        out->link_lo = static_cast<std::uint16_t>(link);
        out->link_hi = static_cast<std::uint16_t>(link >> 16);
    }
    return 0;
}

int mdb_id_run_next(mdb_id_run *run, mdb_addr_rdr *rdr) {
    if (run->run == 0) {
        if (!rdr || rdr->left == 0) {
            run->v0 = run->v1 = kNone;
            return 0;
        }
        std::uint8_t b = 0;
        if (mdb_addr_rdr_byte(rdr, &b) != 0)
            return 1;
        unsigned len = (b & 31u) + 1, code = b >> 5;
        if (code == 7) {
            if (mdb_addr_rdr_byte(rdr, &b) != 0)
                return 1;
            len += (b & 31u) * 32;
            code = b >> 5;
        }
        std::uint32_t v[2] = {};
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
            run->v0 = run->v1 = kNone;
            break;
        case 5:
            run->v0 = kNone;
            break;
        case 6:
            run->v1 = kNone;
            break;
        default:
            break;
        }
        run->run = static_cast<std::uint16_t>(len);
    }
    --run->run;
    return 0;
}

int mdb_mask_next(mdb_mask_state *mask, mdb_addr_rdr *rdr, unsigned labels) {
    if (mask->run == 0) {
        if (!rdr || rdr->left == 0) {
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

void mdb_num_range_fix(std::uint8_t parity, std::int32_t *first, std::int32_t *last) {
    std::int64_t f = *first, l = *last;
    if (f < l)
        --l;
    else if (f > l)
        ++l;
    std::int64_t lo = std::min(f, l), hi = std::max(f, l);
    const auto odd = [](std::int64_t v) { return (v & 1) != 0; };
    if (parity == 1) {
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
    mdb_num_stream *st;
    mdb_addr_rdr *rdr;
    bool fail = false; // a failed read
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
                const unsigned k = std::min<std::uint32_t>(4, rdr->left);
                st->buf = 0;
                for (unsigned j = 0; j < k; ++j) {
                    std::uint8_t b = 0;
                    if (mdb_addr_rdr_byte(rdr, &b) != 0) {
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
    bool value(std::uint8_t wb, std::int32_t *out) {
        const unsigned n = wb & 63u;
        std::uint32_t v = 0;
        const bool ok = get(n, &v);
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
    if (sign == 2)
        ++value;
    if (value > 32)
        return -1;
    return static_cast<int>(value | (sign == 1 ? 0x40 : sign == 2 ? 0x80 : 0));
}

std::int32_t add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

void set_side(mdb_num_stream *st, int side, std::int32_t s, std::int32_t d) {
    st->first[side] = add(st->cur[side], s);
    st->cur[side] = add(st->first[side], d);
    st->last[side] = st->cur[side];
    st->prev[side] = d;
}

void no_numbers(mdb_num_stream *st) {
    st->first[0] = st->last[0] = st->first[1] = st->last[1] = 0;
}

} // namespace

int mdb_num_next(mdb_num_stream *st, mdb_addr_rdr *rdr, unsigned form) {
    const bool ext = form != 0;
    Bits b{st, rdr};
    st->ended = 0;
    if (st->skip > 0) {
        --st->skip;
        no_numbers(st);
        st->ended = 1;
        return 0;
    }
    if (!st->header && !b.used_up()) {
        std::uint32_t h = 0;
        if (!b.get(ext ? 20 : 17, &h))
            return b.fail ? 1 : (no_numbers(st), st->ended = 1, 0);
        int sw, lw;
        unsigned ibits, low;
        bool long_init;
        if (ext) {
            sw = width_byte((h >> 2) & 31, h & 3);
            lw = width_byte((h >> 9) & 31, (h >> 7) & 3);
            long_init = (h >> 14) & 1;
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
            if (st->n < 4 || st->n > 32 || st->n < lowbits)
                return 1;
            std::uint32_t up = 0;
            b.get(st->n - lowbits, &up);
            init = low | up << lowbits;
        } else {
            b.get(ibits, &init);
        }
        if (b.fail)
            return 1;
        st->start_w = static_cast<std::uint8_t>(sw);
        st->len_w = static_cast<std::uint8_t>(lw);
        st->cur[0] = st->cur[1] = static_cast<std::int32_t>(init);
        st->header = 1;
    }
    std::uint8_t sw = st->start_w, lw = st->len_w;
    for (;;) {
        std::uint32_t c = 0;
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
                    c = (c & 3) | (c & 4) << 1 | more << 4;
                } else {
                    b.get(3, &more);
                    c |= more << 3;
                }
                if (c & 2) {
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
            for (int side = 0; side < 2; ++side)
                mdb_num_range_fix(st->parity[side], &st->first[side], &st->last[side]);
            if (ext) {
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
            st->parity[0] = static_cast<std::uint8_t>((v >> 2) & 3);
            st->parity[1] = static_cast<std::uint8_t>((v >> 4) & 3);
            if (ext) {
                std::uint32_t f = 0, x = 0;
                b.get(3, &f);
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
        std::snprintf(out, size, "%c%d", static_cast<char>('A' + (k - 1) * 8 + c), n);
    } else if (k == 5) {
        std::snprintf(out, size, "%c%d", compass, n);
    } else if (k == 6) {
        std::snprintf(out, size, "%d%c", n, c == 0 ? 'E' : c == 1 ? 'W' : ' ');
    } else if (k == 7) {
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
        std::snprintf(out, size, kFmt[k - 11], n / d, n % d);
    } else if (k == 14) {
        std::snprintf(out, size, n < 100 ? "%03d" : n < 1000 ? "%04d" : "%05d", n);
    } else {
        std::snprintf(out, size, "%d", n);
    }
}

unsigned mdb_addr_num_parse(const char *text, mdb_addr_reading *readings, unsigned size) {
    if (!readings || size == 0)
        return 0;
    constexpr std::uint64_t kMax = 0x7FFFFFFF;
    char prefix = 0, middle = 0, suffix = 0;
    std::uint64_t first = 0, second = 0;
    unsigned nfirst = 0, nsecond = 0;
    const bool lead0 = text && text[0] == '0';
    const auto add_digit = [](std::uint64_t *v, unsigned *n, char c) {
        if (*v <= kMax)
            *v = *v * 10 + static_cast<unsigned>(c - '0');
        ++*n;
    };
    for (const char *p = text; p && *p && !suffix; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c >= 'A' && c <= 'Z') && c != '-')
            continue;
        if (nfirst == 0) {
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
    if (middle && nsecond == 0) {
        suffix = middle;
        middle = 0;
    }
    unsigned n = 0;
    const auto put = [&](unsigned kind, unsigned sub, std::uint64_t number) {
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
        const unsigned idx = static_cast<unsigned>(prefix - 'A');
        put((idx >> 3) + 1, idx & 7, first);
    }
    if (compass(prefix) >= 0 && plain)
        put(5, static_cast<unsigned>(compass(prefix)), first);
    if ((suffix == 'E' || suffix == 'W') && !prefix && nsecond == 0)
        put(6, suffix == 'E' ? 0 : 1, first);
    if (compass(middle) >= 0 && !prefix && !suffix && nsecond >= 1 && nsecond <= 3)
        put(7, static_cast<unsigned>(compass(middle)), first * 1000 + second);
    const int cp = compass(prefix), cm = compass(middle);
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
    if (n == 0)
        readings[n++] = {0, first <= kMax ? static_cast<std::uint32_t>(first) : 0};
    return n;
}

void mdb_addr_match_clear(mdb_addr_match *m) {
    *m = {};
    m->number = static_cast<std::int32_t>(MDB_ADDR_NONE);
    m->label = m->city = m->zip = m->road = MDB_ADDR_NONE;
    for (auto &c : m->extra_cities)
        c = MDB_ADDR_NONE;
    m->score = MDB_ADDR_NO_MATCH;
}

std::uint32_t mdb_addr_score(const mdb_addr_parse *ps, mdb_addr_match *cand) {
    std::uint32_t best = MDB_ADDR_NO_MATCH;
    std::int64_t best_number = 0;
    const std::int64_t lo = std::min(cand->first, cand->last),
                       hi = std::max(cand->first, cand->last);
    const bool numbered = cand->parity != 0 && !(cand->first == 0 && cand->last == 0);
    for (unsigned i = 0; i < ps->count && i < 4; ++i) {
        const mdb_addr_reading &r = ps->readings[i];
        const std::int64_t num = r.number;
        std::int64_t d = 0, number = num;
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
            number = num >= 1 ? num - 1 : num;
        }
        std::uint32_t s = numbered ? static_cast<std::uint32_t>(std::min<std::int64_t>(d, 0xFFFFFF))
                                   : static_cast<std::uint32_t>(d);
        if (d != 0)
            s |= MDB_ADDR_INEXACT;
        const unsigned rf = r.form & 0xFF, sf = cand->form;
        if (rf != sf) {
            const unsigned k = rf & 31;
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
    if (best >= MDB_ADDR_NO_MATCH)
        return best;
    const mdb_addr_req *q = ps->req;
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
        if (s.score > cand.score) {
            for (unsigned j = cap - 1; j > i; --j)
                results[j] = results[j - 1];
            results[i] = cand;
            results[i].segment = segment;
            return;
        }
    }
}

std::int32_t mdb_addr_num_at(std::int32_t first, std::int32_t last, std::uint8_t parity,
                             std::uint32_t length, std::uint32_t along) {
    if (parity == 0 || parity > 3)
        return 0;
    const unsigned s = parity == 3 ? 0 : 1;
    std::int64_t lo = first, hi = last;
    std::uint64_t a = std::min(along, length);
    if (hi < lo) {
        a = length - a;
        std::swap(lo, hi);
    }
    if (length == 0)
        return static_cast<std::int32_t>(lo);
    const std::uint64_t steps = static_cast<std::uint64_t>(hi - lo) >> s;
    const std::uint64_t k = (steps * a + length / 2) / length;
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(k << s));
}
