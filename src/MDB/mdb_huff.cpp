// Expansion of prefix-coded text pieces with a canonical code table: a lookup table on the first
// L bits where the table has one, else a binary search over the groups of equal code length.
// The table is checked before use and every symbol index against the symbol table; the input is
// read byte by byte, so that nothing before or after the caller's bytes is touched.

#include "MDB/mdb_ext.h"

#include "RTE/rte.h"
#include "UTL/utl_le.h"

namespace {

// Decodes a bit stream until exactly `size` output bytes are filled. parse lays a table_view over
// the caller's table bytes without copying them, so those bytes must outlive the view, and it
// checks the fields that the decode loop later relies on. The loop keeps an M-bit window of input,
// finds the code at its top, drops that code's bits and appends the symbol's S bits to the output.
// A rejected table, a code without a symbol or input that runs out returns 1 with *written left at
// 0.
struct table_view {
    unsigned L, M, N, S;
    bool packed;
    unsigned sym_bytes; // ceil(S / 8)
    unsigned cb, gw, grec;
    const std::uint8_t *groups, *lookup, *syms;
    std::uint32_t nsyms;

    // A group record holds its lowest code, left-aligned in M bits, then the length byte and the
    // symbol index: with M = 12 and gw = 1 these are bytes 0-1, 2 and 3.
    std::uint32_t first(unsigned g) const { return utl_le_uint(groups + g * grec, cb); }
    unsigned len(unsigned g) const { return groups[g * grec + cb]; }
    std::uint32_t index(unsigned g) const { return utl_le_uint(groups + g * grec + cb + 1, gw); }
    std::uint32_t symbol(std::uint32_t i) const {
        if (!packed)
            return utl_le_uint(syms + i * sym_bytes, sym_bytes);
        std::uint32_t v = 0;
        // Packed symbols may straddle bytes: with S = 5, symbol 3 starts at bit 15, the top bit of
        // byte 1, and takes its other four bits from byte 2.
        const std::uint64_t bit = std::uint64_t{i} * S;
        for (unsigned k = 0; k < S; ++k) {
            const std::uint64_t b = bit + k;
            v |= ((syms[b >> 3] >> (b & 7)) & 1u) << k;
        }
        return v;
    }
};

bool parse(const std::uint8_t *t, std::uint32_t len, table_view *v) {
    const std::uint8_t *end = t + len;
    const std::uint8_t *p = t;
    if (p >= end || mdb_varint_len(*p) > static_cast<std::uint32_t>(end - p))
        return false;
    p += mdb_varint_len(*p);
    // Four fixed bytes plus the first byte of a variable-length number, whose length becomes gw;
    // its value is not used.
    if (end - p < 5)
        return false;
    const std::uint8_t b0 = *p++;
    v->L = b0 & 0x0F;
    v->packed = b0 & 0x10;
    v->M = *p++;
    v->N = *p++;
    v->S = *p++;
    if (v->M < 1 || v->M > 32 || v->S < 1 || v->S > 32 || v->N < 1)
        return false;
    // The lookup index is the window shifted right by M - L, so L must not exceed M.
    if (v->L > (v->M < 16 ? v->M : 16))
        return false;
    v->gw = mdb_varint_len(*p);
    if (v->gw > static_cast<std::uint32_t>(end - p))
        return false;
    p += v->gw;
    v->cb = (v->M + 7) / 8;
    v->grec = v->gw + v->cb + 1;
    v->sym_bytes = (v->S + 7) / 8;
    if (static_cast<std::uint64_t>(end - p) < std::uint64_t{v->N} * v->grec)
        return false;
    v->groups = p;
    p += v->N * v->grec;
    const std::uint64_t lookup = v->L ? (std::uint64_t{1} << v->L) * (1 + v->sym_bytes) : 0;
    if (static_cast<std::uint64_t>(end - p) < lookup)
        return false;
    v->lookup = p;
    p += lookup;
    v->syms = p;
    const auto rest = static_cast<std::uint64_t>(end - p);
    v->nsyms = static_cast<std::uint32_t>(v->packed ? rest * 8 / v->S : rest / v->sym_bytes);

    const std::uint64_t limit = std::uint64_t{1} << v->M;
    // The binary search needs strictly rising first codes. The index test covers just a group's
    // first symbol; the later ones are tested while decoding.
    for (unsigned g = 0; g < v->N; ++g) {
        const unsigned l = v->len(g);
        if (l < 1 || l > v->M || v->first(g) >= limit || v->index(g) >= v->nsyms)
            return false;
        if (g > 0 && v->first(g) <= v->first(g - 1))
            return false;
    }
    for (std::uint32_t i = 0; v->L && i < (1u << v->L); ++i) {
        const std::uint8_t *e = v->lookup + i * (1 + v->sym_bytes);
        const unsigned code = (e[0] >> 1) & 0x1F;
        if (e[0] & 1) {
            // Only L bits select the entry, so a direct code cannot be longer than L.
            if (code < 1 || code > v->L)
                return false;
        } else if (code > e[1] || e[1] >= v->N) {
            return false;
        }
    }
    return true;
}

} // namespace

int mdb_huff_dcd(std::uint8_t *out, std::uint32_t size, const std::uint8_t *table,
                 std::uint32_t table_len, const std::uint8_t *input, std::uint32_t in_len,
                 std::uint32_t *written) {
    *written = 0;
    table_view t{};
    if (!parse(table, table_len, &t))
        return 1;
    const std::uint64_t out_bits = std::uint64_t{size} * 8;
    std::uint64_t obit = 0;
    std::uint64_t acc = 0; // input bits, most significant first, in the low `have` bits
    unsigned have = 0;
    std::uint32_t next = 0;                         // next input byte
    std::uint64_t real = std::uint64_t{in_len} * 8; // input bits not yet consumed
    const std::uint32_t window_mask = t.M == 32 ? 0xFFFFFFFFu : (1u << t.M) - 1;
    for (std::uint32_t i = 0; i < size; ++i)
        out[i] = 0;
    while (obit < out_bits) {
        // Refilling stops at M to M + 7 bits, at most 39, so acc has room to spare.
        while (have < t.M) { // past the input the window is filled with zero bits
            acc = acc << 8 | (next < in_len ? input[next] : 0);
            ++next;
            have += 8;
        }
        const std::uint32_t v = static_cast<std::uint32_t>(acc >> (have - t.M)) & window_mask;
        unsigned len = 0;
        std::uint32_t sym = 0;
        unsigned lo = 0, hi = t.N - 1;
        bool direct = false;
        if (t.L) {
            const std::uint8_t *e = t.lookup + (v >> (t.M - t.L)) * (1 + t.sym_bytes);
            if (e[0] & 1) {
                direct = true;
                len = (e[0] >> 1) & 0x1F;
                sym = utl_le_uint(e + 1, t.sym_bytes);
            } else {
                lo = (e[0] >> 1) & 0x1F;
                hi = e[1];
            }
        }
        if (!direct) {
            while (lo < hi) {
                // Rounding up makes `lo = mid` advance: with lo = 2 and hi = 3, rounding down
                // would give 2 again and loop forever.
                const unsigned mid = (lo + hi + 1) / 2;
                if (t.first(mid) > v)
                    hi = mid - 1;
                else
                    lo = mid;
            }
            if (t.first(lo) > v)
                return 1;
            len = t.len(lo);
            // Codes of one length are 2^(M - len) apart in the window. With M = 8, first 0x40, len
            // 3 and index 5, v = 0x6A gives 5 + (0x2A >> 5) = 6.
            const std::uint64_t idx = t.index(lo) + (std::uint64_t{v - t.first(lo)} >> (t.M - len));
            if (idx >= t.nsyms)
                return 1;
            sym = t.symbol(static_cast<std::uint32_t>(idx));
        }
        if (len > real)
            return 1; // the input ends inside this code
        real -= len;
        have -= len;
        // Clears the consumed bits; the case of have = 0 is apart because a shift by 64 is
        // undefined.
        acc &= have ? (~std::uint64_t{0} >> (64 - have)) : 0;
        // Symbol bits go out lowest first into the zeroed buffer, and a last symbol that overruns
        // the output is cut off.
        for (unsigned k = 0; k < t.S && obit < out_bits; ++k, ++obit)
            out[obit >> 3] =
                static_cast<std::uint8_t>(out[obit >> 3] | ((sym >> k) & 1u) << (obit & 7));
    }
    *written = size;
    return 0;
}
