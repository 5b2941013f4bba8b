// Text blocks of the label subfile: a block's pieces expanded through the RGN code tables and
// the Huffman-coded strings, into task-layer memory held for the duration of an expansion. Every
// read stays within the section it belongs to; what lies outside is damaged data (status 1).

#include "MDB/mdb_ext.h"
#include "MDB/mdb_lbl_int.h"

#include "FIL/fil.h"
#include "RTE/rte.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"

#include <cstring>

namespace {

// Delivers a text block piece by piece, with all progress kept in the caller's state between
// calls. mdb_ext_text_read opens the block on a start call, lets next_piece parse a header when no
// piece is pending, then copies plain text directly or hands compressed text to expand_piece. A
// piece larger than the buffer stays pending and resumes at the delivered count. This limit bounds
// the memory a piece's stored length can request.
constexpr std::uint32_t kMaxExpanded = 65535;

// Code table t of the RGN code-table section: [*at, *at + *len).
int code_table(mdb_map_ctx *ctx, unsigned t, std::uint32_t *at, std::uint32_t *len) {
    const mdb_rgn_vals &g = ctx->rgn;
    const std::uint64_t end = std::uint64_t{g.code_ofs} + g.code_size;
    std::uint64_t pos = g.code_ofs;
    for (unsigned i = 0;; ++i) {
        if (pos >= end)
            return 3;
        std::uint8_t b[4] = {};
        if (int rc = mdb_read_at(g.hdl, pos, b, 1))
            return rc;
        // The first byte tells how long the size prefix is, so one byte is read before the whole
        // prefix.
        const unsigned w = mdb_varint_len(b[0]);
        if (w > end - pos)
            return 3;
        if (int rc = mdb_read_at(g.hdl, pos, b, w))
            return rc;
        // The size excludes its own prefix, so the prefix is added to reach the next table. The
        // returned range therefore starts at the prefix, not after it.
        const std::uint64_t entry = w + std::uint64_t{mdb_varint_value(b, w)};
        if (entry > end - pos)
            return 3;
        if (i == t) {
            *at = static_cast<std::uint32_t>(pos);
            *len = static_cast<std::uint32_t>(entry);
            return 0;
        }
        pos += entry;
    }
}

// One block of task-layer memory for the duration of an expansion.
struct mem_block {
    tsk_mhndl h = 0;
    std::uint8_t *p = nullptr;
    // A zero size still allocates one byte, so an empty piece isn't mistaken for running out of
    // memory.
    bool get(std::uint32_t size) {
        tsk_mem_alloc(size ? size : 1, TSK_MEM_UNOWNED, &h);
        p = h ? static_cast<std::uint8_t *>(tsk_mem_lock(h)) : nullptr;
        return p != nullptr;
    }
    // Frees on every return path of expand_piece, including failed reads.
    ~mem_block() {
        if (h)
            tsk_mem_free(&h);
    }
};

// Parses one piece header. The position and read count stay unchanged on failure, so another call
// parses the same piece again.
int next_piece(mdb_map_ctx *ctx, mdb_ext_text_state *s) {
    if (s->read >= s->pieces)
        return 3;
    mdb_bnd_rdr r;
    if (r.init(ctx->lbl.hdl, s->pos, s->end))
        return 1;
    std::uint32_t len = 0, w = 0;
    if (int rc = r.varint(&len))
        return rc;
    if (len > r.end - r.pos)
        return 1;
    const std::uint32_t piece_end = r.pos + len;
    // Narrows the reader to this piece, so its header fields can't run into the next one.
    r.end = piece_end;
    if (int rc = r.le(2, &w))
        return rc;
    // Low byte: code. Bits 10-12: nonzero if compressed. Bits 13-14: bytes of the expanded length,
    // less one. Bit 15: a table number follows. So 0xA403 means code 3, compressed, a two-byte
    // length, then a table byte.
    s->code = w & 0xFF;
    s->compressed = ((w >> 10) & 7) != 0;
    s->expanded = 0;
    s->table = ctx->lbl.text_code_table;
    if (s->compressed)
        if (int rc = r.le(((w >> 13) & 3) + 1, &s->expanded))
            return rc;
    if (w & 0x8000) {
        std::uint8_t t = 0;
        if (int rc = r.u8(&t))
            return rc;
        s->table = t;
    }
    if (s->compressed && s->expanded > kMaxExpanded)
        return 1;
    s->text = r.pos;
    s->piece_end = piece_end;
    s->delivered = 0;
    s->pending = 1;
    ++s->read;
    return 0;
}

// Expands the whole piece anew on each call and copies out only the part after the delivered
// count, so no memory is held between calls. The capacity must be at least 1, which the caller
// ensures.
int expand_piece(mdb_map_ctx *ctx, mdb_ext_text_state *s, char *text, unsigned capacity,
                 mdb_ext_text_val *out) {
    std::uint32_t t_at = 0, t_len = 0;
    if (int rc = code_table(ctx, s->table, &t_at, &t_len))
        return rc;
    const std::uint32_t in_len = s->piece_end - s->text;
    mem_block table, input, expanded;
    if (!table.get(t_len) || !input.get(in_len) || !expanded.get(s->expanded))
        return 2;
    if (int rc = mdb_read_at(ctx->rgn.hdl, t_at, table.p, t_len))
        return rc;
    if (int rc = mdb_read_at(ctx->lbl.hdl, s->text, input.p, in_len))
        return rc;
    std::uint32_t written = 0;
    if (int rc = mdb_huff_dcd(expanded.p, s->expanded, table.p, t_len, input.p, in_len, &written))
        return rc;
    const std::uint32_t left = s->expanded - s->delivered;
    // One byte is kept for the terminator: 100 expanded bytes with capacity 41 arrive as 40, 40
    // and 20.
    const std::uint32_t take = left < capacity - 1 ? left : capacity - 1;
    std::memcpy(text, expanded.p + s->delivered, take);
    text[take] = '\0';
    s->delivered += take;
    if (s->delivered >= s->expanded) {
        // The block position moves on only once the piece is fully delivered.
        s->pos = s->piece_end;
        s->pending = 0;
    } else {
        out->more = 1;
    }
    return 0;
}

} // namespace

int mdb_ext_text_read(mdb_map_ctx *ctx, std::uint32_t block, bool start, mdb_ext_text_state *s,
                      char *text, unsigned capacity, mdb_ext_text_val *out) {
    out->more = 0;
    // Every return goes through here, so the status in the result matches the return value.
    auto finish = [&](int rc) {
        out->code = s->code;
        out->pieces = static_cast<std::uint8_t>(s->read);
        out->status = static_cast<std::uint32_t>(rc);
        return rc;
    };
    const mdb_lbl_vals &l = ctx->lbl;
    if (start) {
        *s = mdb_ext_text_state{};
        const std::uint64_t at = mdb_shifted(block, l.text_shift);
        if (at >= l.text_size)
            return finish(3);
        s->end = l.text_ofs + l.text_size;
        mdb_bnd_rdr r;
        if (r.init(l.hdl, static_cast<std::uint32_t>(l.text_ofs + at), s->end))
            return finish(1);
        std::uint8_t c = 0;
        if (int rc = r.u8(&c))
            return finish(rc);
        // The low two bits of the first byte give the width of the piece count, less one: 1 means
        // two bytes.
        if (int rc = r.le((c & 3u) + 1, &s->pieces))
            return finish(rc);
        s->pos = r.pos;
    }
    if (text && capacity)
        text[0] = '\0';
    if (!s->pending)
        if (int rc = next_piece(ctx, s))
            return finish(rc);
    // Without a buffer the piece is skipped, yet its code is still reported. Returning here also
    // keeps capacity - 1 below from wrapping around.
    if (!text || capacity == 0) {
        s->pos = s->piece_end;
        s->pending = 0;
        return finish(0);
    }
    if (s->compressed)
        return finish(expand_piece(ctx, s, text, capacity, out));
    const std::uint32_t left = s->piece_end - s->text - s->delivered;
    const std::uint32_t take = left < capacity - 1 ? left : capacity - 1;
    if (int rc = mdb_read_at(l.hdl, s->text + s->delivered, text, take))
        return finish(rc);
    text[take] = '\0';
    s->delivered += take;
    if (s->delivered < s->piece_end - s->text) {
        out->more = 1;
    } else {
        s->pos = s->piece_end;
        s->pending = 0;
    }
    return finish(0);
}
