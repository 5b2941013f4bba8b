// Collation through the map's sort table. The table is checked and decoded when the map is
// opened: its character records go into the context, its expansion and contraction tables are
// copied there, so that a comparison reads no file and allocates nothing. A reference that leads
// outside its table makes that character compare by its byte value.

#include "MDB/mdb_srt.h"
#include "MDB/mdb_lbl_int.h"

#include "FIL/fil.h"
#include "TSK/tsk.h"

#include <cstring>

namespace {

constexpr unsigned kSrtHdr = 29, kDesc = 52, kIdx = 16;

bool is_shield(unsigned char c) {
    return c >= 1 && c <= 6;
}

bool dbcs_codepage(unsigned cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

// The weight at level L of the set at p.
std::uint16_t set_weight(const mdb_srt_ctx *srt, const std::uint8_t *p, unsigned level) {
    const bool wide = srt->flags & 0x100;
    if (level == 0)
        return wide ? utl_le_u16(p) : p[0];
    const unsigned pb = wide ? 2 : 1;
    if (srt->flags & 0x200)
        return p[pb + level - 1];
    const std::uint8_t b = p[(pb * 8 + (level - 1) * 4) / 8];
    return (level & 1) ? (b & 0x0F) : (b >> 4);
}

// One collation character at a position.
struct chr_at {
    unsigned len;              // bytes; 0 at the terminator
    unsigned sets;             // weight sets
    const mdb_srt_chr *one;    // one set decoded in the character record
    const std::uint8_t *table; // several sets: the first in the tables
    std::uint16_t value;       // no table: every level weighs this (byte or double-byte value)

    std::uint16_t weight(const mdb_srt_ctx *srt, unsigned set, unsigned level) const {
        if (one)
            return one->w[level];
        if (table)
            return set_weight(srt, table + set * srt->exp_rec, level);
        return value;
    }
};

const std::uint8_t *con_table(const mdb_srt_ctx *srt) {
    return srt->tables + srt->exp_size;
}

chr_at char_at(const mdb_srt_ctx *srt, const unsigned char *s) {
    chr_at c{};
    const unsigned b = s[0];
    if (b == 0)
        return c;
    c.len = 1;
    c.sets = 1;
    if (srt->dbcs && b > 0x80 && b != 0xFF && s[1] != 0) {
        c.len = 2;
        c.value = static_cast<std::uint16_t>(b << 8 | s[1]);
        return c;
    }
    const mdb_srt_chr &r = srt->chr[b];
    if (r.sets == 0) {
        c.value = static_cast<std::uint16_t>(b);
        return c;
    }
    if ((r.flags & 4) && s[1] != 0 && (srt->chr[s[1]].flags & 8)) {
        const std::uint8_t *con = con_table(srt);
        std::uint32_t at = r.contr;
        while (at < srt->con_size) {
            const std::uint8_t h = con[at];
            const unsigned chars = ((h >> 3) & 7) + 2, sets = (h & 7) + 1;
            const std::uint64_t len = 1 + chars + std::uint64_t{sets} * srt->exp_rec;
            if (len > srt->con_size - at || con[at + 1] != b)
                break;
            unsigned k = 1;
            // The terminator never matches: a damaged record must not lead past it.
            while (k < chars && s[k] != 0 && s[k] == con[at + 1 + k])
                ++k;
            if (k == chars) {
                c.len = chars;
                c.sets = sets;
                c.table = con + at + 1 + chars;
                return c;
            }
            at += static_cast<std::uint32_t>(len);
        }
    }
    c.sets = r.sets;
    if (r.sets == 1)
        c.one = &r;
    else
        c.table = srt->tables + std::uint32_t{r.exp} * srt->exp_rec;
    return c;
}

bool byte_wise(const mdb_srt_ctx *srt) {
    return !srt || !srt->hdl || (srt->exp_size == 0 && srt->con_size == 0 && !srt->dbcs);
}

// The weights of one text at one level, forward or backward.
struct walker {
    const mdb_srt_ctx *srt;
    const unsigned char *start;
    const unsigned char *pos; // forward: the next character; backward: the end of the next one
    bool back;
    unsigned level;
    chr_at cur{};
    unsigned set = 0;
    bool pending = false, done = false;

    void fetch() {
        while (!pending && !done) {
            if (back) {
                if (pos <= start) {
                    done = true;
                    return;
                }
                const auto *p = reinterpret_cast<const unsigned char *>(
                    mdb_srt_prev_char(srt, reinterpret_cast<const char *>(start),
                                      reinterpret_cast<const char *>(pos)));
                cur = char_at(srt, p);
                if (cur.len == 0 || p + cur.len > pos) { // a damaged step: take one byte
                    cur = chr_at{1, 1, nullptr, nullptr, static_cast<std::uint16_t>(pos[-1])};
                    p = pos - 1;
                }
                pos = p;
            } else {
                cur = char_at(srt, pos);
                if (cur.len == 0) {
                    done = true;
                    return;
                }
                pos += cur.len;
            }
            set = 0;
            pending = cur.weight(srt, 0, level) != 0;
        }
    }
    std::uint16_t weight() const { return cur.weight(srt, set, level); }
    void advance() {
        if (++set >= cur.sets)
            pending = false;
    }
};

int cmp_level(const mdb_srt_ctx *srt, const char *a, const char *b, unsigned n, unsigned level) {
    const bool back = srt->flags & (8u << level);
    const auto *ua = reinterpret_cast<const unsigned char *>(a);
    const auto *ub = reinterpret_cast<const unsigned char *>(b);
    walker wa{srt, ua, ua, back, level}, wb{srt, ub, ub, back, level};
    if (back) {
        wa.pos = reinterpret_cast<const unsigned char *>(mdb_srt_skip(srt, a, n));
        wb.pos = reinterpret_cast<const unsigned char *>(mdb_srt_skip(srt, b, n));
    }
    for (unsigned k = 0; k < n; ++k) {
        wa.fetch();
        wb.fetch();
        if (wa.done)
            return wb.done ? 0 : -1;
        if (wb.done)
            return 1;
        const std::uint16_t x = wa.weight(), y = wb.weight();
        if (x != y)
            return x < y ? -1 : 1;
        wa.advance();
        wb.advance();
    }
    return 0;
}

int byte_cmp(const char *a, const char *b, unsigned n) {
    const int r = std::strncmp(a, b, n);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The longest collation character in bytes (a contraction of nine).
constexpr std::size_t kLongestChar = 9;

// How many leading bytes two texts share, cut back to a place where both are at the start of a
// collation character: no character that starts before it reaches past it. Characters are made
// from the left and are at most kLongestChar bytes long, so a place is such a start when none of
// the bytes just before it may start a longer character: a double-byte lead byte, or a
// contraction's first character followed (in either text) by a character that may continue one.
// The shared characters weigh the same in both texts at every level; sorted names share long
// beginnings.
std::size_t shared_start(const mdb_srt_ctx *srt, const char *a, const char *b) {
    std::size_t q = 0;
    while (a[q] != 0 && a[q] == b[q])
        ++q;
    const auto *ua = reinterpret_cast<const unsigned char *>(a);
    const auto *ub = reinterpret_cast<const unsigned char *>(b);
    const auto may_join = [srt, ua, ub](std::size_t i) {
        const unsigned char c = ua[i];
        if (srt->dbcs && c > 0x80 && c != 0xFF)
            return true;
        return (srt->chr[c].flags & 4) &&
               ((srt->chr[ua[i + 1]].flags & 8) || (srt->chr[ub[i + 1]].flags & 8));
    };
    for (;;) {
        const std::size_t lo = q > kLongestChar - 1 ? q - (kLongestChar - 1) : 0;
        std::size_t i = q;
        while (i > lo && !may_join(i - 1))
            --i;
        if (i == lo)
            return q;
        q = i - 1;
    }
}

int collate(const mdb_srt_ctx *srt, const char *a, const char *b, unsigned n, unsigned max_level) {
    // With no limit that can bind (a set of weights per byte at most, of up to eight), the
    // levels compared forwards start after what the texts share.
    std::size_t skip = 0;
    if (n >= 0xFFFF && (std::strlen(a) + 1) * 8 <= n && (std::strlen(b) + 1) * 8 <= n)
        skip = shared_start(srt, a, b);
    for (unsigned level = 0; level < srt->levels && level <= max_level; ++level) {
        const std::size_t from = (srt->flags & (8u << level)) ? 0 : skip;
        if (int r = cmp_level(srt, a + from, b + from, n, level))
            return r;
    }
    if (max_level < srt->levels)
        return 0;
    return byte_cmp(a + skip, b + skip, n);
}

mdb_srt_ctx make_builtin() {
    mdb_srt_ctx s{};
    s.desc_ofs = 56;
    s.codepage = 1252;
    s.flags = 1;
    s.chr_ofs = 108;
    s.chr_size = 765;
    s.chr_rec = 3;
    s.exp_ofs = 873;
    s.exp_rec = 2;
    s.con_ofs = 108;
    s.idx_words[0] = 45;
    s.idx_words[1] = 11;
    s.levels = 2;
    s.set_size = 2;
    for (unsigned c = 1; c < 256; ++c) {
        mdb_srt_chr &r = s.chr[c];
        r.sets = 1;
        if (c <= 0x07) {
            r.w[1] = static_cast<std::uint16_t>(c + 1);
        } else if (c <= 0x1D) {
            // ignored at every level
        } else if (c <= 0x20) {
            r.w[0] = 32;
            r.w[1] = c == 0x1E ? 3 : c == 0x1F ? 4 : 1;
        } else {
            r.w[0] = static_cast<std::uint16_t>(c);
            r.w[1] = 1;
            if (c >= '0' && c <= '9')
                r.flags = 2;
            else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                r.flags = 1;
        }
    }
    return s;
}

const mdb_srt_ctx *choose(const mdb_srt_ctx *srt, const char *a, const char *b) {
    if (srt && srt->hdl)
        return srt;
    if (is_shield(static_cast<unsigned char>(a[0])) || is_shield(static_cast<unsigned char>(b[0])))
        return mdb_srt_builtin();
    return nullptr;
}

unsigned width_of(std::uint32_t size) {
    return size == 0 ? 0 : size < 0x100 ? 1 : size < 0x10000 ? 2 : size < 0x1000000 ? 3 : 4;
}

// Checks the descriptor's tables and decodes the character records; false when it cannot be used.
bool decode_tables(mdb_srt_ctx *s) {
    fil_sub_hdl *h = s->hdl;
    s->levels = static_cast<std::uint8_t>((s->flags & 7) + 1);
    s->dbcs = ((s->flags >> 10) & 7) && dbcs_codepage(s->codepage);
    const unsigned pb = (s->flags & 0x100) ? 2 : 1;
    if (s->flags & 0x200)
        s->set_size = static_cast<std::uint8_t>(pb + s->levels - 1);
    else
        s->set_size =
            static_cast<std::uint8_t>(s->levels > 1 ? (pb * 8 + (s->levels - 2) * 4) / 8 + 1 : pb);
    s->con_width = static_cast<std::uint8_t>(width_of(s->con_size));
    const std::uint64_t base = s->desc_ofs;
    auto inside = [&](std::uint32_t ofs, std::uint32_t size) {
        return base + ofs + size <= h->size;
    };
    if (!inside(s->chr_ofs, s->chr_size) || !inside(s->exp_ofs, s->exp_size) ||
        !inside(s->con_ofs, s->con_size))
        return false;
    if (s->chr_rec < 1u + s->con_width + s->set_size)
        return false;
    if ((s->exp_size || s->con_size) && s->exp_rec < s->set_size)
        return false;
    if (std::uint64_t{s->exp_size} + s->con_size > MDB_SRT_TABLES)
        return false;
    if (mdb_read_at(h, base + s->exp_ofs, s->tables, s->exp_size) ||
        mdb_read_at(h, base + s->con_ofs, s->tables + s->exp_size, s->con_size))
        return false;
    // A contraction is a run of characters of a text: one holding a zero byte is damage.
    const std::uint8_t *con = con_table(s);
    for (std::uint32_t at = 0; at < s->con_size;) {
        const std::uint8_t h = con[at];
        const unsigned chars = ((h >> 3) & 7) + 2, sets = (h & 7) + 1;
        const std::uint64_t len = 1 + chars + std::uint64_t{sets} * s->exp_rec;
        if (len > s->con_size - at)
            break;
        if (std::memchr(con + at + 1, 0, chars))
            return false;
        at += static_cast<std::uint32_t>(len);
    }
    const unsigned need = 1 + s->con_width + s->set_size;
    for (unsigned c = 1; c < 256; ++c) {
        mdb_srt_chr &r = s->chr[c];
        r = mdb_srt_chr{};
        const std::uint64_t at = std::uint64_t{c - 1} * s->chr_rec;
        if (at + need > s->chr_size)
            continue; // beyond the table: by byte value
        std::uint8_t b[40] = {};
        if (mdb_read_at(h, base + s->chr_ofs + at, b, need))
            return false;
        r.flags = b[0];
        std::uint32_t ref = 0;
        for (unsigned k = 0; k < s->con_width; ++k)
            ref |= std::uint32_t{b[1 + k]} << (8 * k);
        const std::uint8_t *set = b + 1 + s->con_width;
        const unsigned sets = ((r.flags >> 4) & 7) + 1;
        if ((r.flags & 4) && ref >= s->con_size)
            continue;
        r.contr = ref;
        if (sets == 1) {
            r.sets = 1;
            for (unsigned l = 0; l < s->levels; ++l)
                r.w[l] = set_weight(s, set, l);
            continue;
        }
        const std::uint32_t first = set_weight(s, set, 0);
        if (first == 0 || (std::uint64_t{first - 1} + sets) * s->exp_rec > s->exp_size)
            continue;
        r.sets = static_cast<std::uint8_t>(sets);
        r.exp = static_cast<std::uint16_t>(first - 1);
    }
    return true;
}

// The header of a sort table and the descriptor offset of its index record i.
struct srt_header {
    unsigned count;
    std::uint32_t idx_ofs;
    unsigned idx_rec;

    // 0, or 1 for an unreadable header, another type or a version other than 1.
    int read(fil_sub_hdl *h) {
        std::uint8_t hdr[kSrtHdr];
        if (mdb_read_at(h, 0, hdr, kSrtHdr) || std::memcmp(hdr + 2, "MORVEX SRT", 10) != 0 ||
            utl_le_u16(hdr + 12) != 1)
            return 1;
        count = utl_le_u16(hdr + 21);
        idx_ofs = utl_le_u32(hdr + 23);
        idx_rec = utl_le_u16(hdr + 27);
        return 0;
    }
    // The first 16 bytes of index record i (fewer when records are shorter): 0 or 1.
    int index(fil_sub_hdl *h, unsigned i, std::uint8_t idx[kIdx]) const {
        std::memset(idx, 0, kIdx);
        if (idx_rec < 12)
            return 1;
        return mdb_read_at(h, idx_ofs + std::uint64_t{i} * idx_rec, idx,
                           idx_rec < kIdx ? idx_rec : kIdx);
    }
};

} // namespace

const mdb_srt_ctx *mdb_srt_builtin() {
    static const mdb_srt_ctx s = make_builtin();
    return &s;
}

int mdb_srt_load(mdb_srt_ctx *srt, std::uint16_t sort_id, std::uint16_t second_id) {
    fil_sub_hdl *h = srt->hdl;
    srt_header hdr{};
    if (!h || hdr.read(h))
        return 1;
    for (unsigned i = 0; i < hdr.count; ++i) {
        std::uint8_t idx[kIdx];
        if (hdr.index(h, i, idx))
            return 1;
        const std::uint32_t desc = utl_le_u32(idx + 8);
        std::uint8_t d[kDesc];
        if (mdb_read_at(h, desc, d, kDesc))
            return 1;
        if (utl_le_u16(d + 2) != sort_id || utl_le_u16(d + 4) < second_id)
            continue;
        srt->idx_words[0] = utl_le_u32(idx);
        srt->idx_words[1] = utl_le_u32(idx + 4);
        srt->desc_ofs = desc;
        srt->codepage = utl_le_u16(d + 6);
        srt->flags = utl_le_u32(d + 8);
        srt->chr_ofs = utl_le_u32(d + 12);
        srt->chr_size = utl_le_u32(d + 16);
        srt->chr_rec = utl_le_u32(d + 20);
        srt->word24 = utl_le_u32(d + 24);
        srt->exp_ofs = utl_le_u32(d + 28);
        srt->exp_size = utl_le_u32(d + 32);
        srt->exp_rec = utl_le_u32(d + 36);
        srt->word40 = utl_le_u32(d + 40);
        srt->con_ofs = utl_le_u32(d + 44);
        srt->con_size = utl_le_u32(d + 48);
        return decode_tables(srt) ? 0 : 1;
    }
    return 3;
}

void mdb_srt_close(mdb_srt_ctx *srt) {
    if (srt->hdl)
        fil_sub_close(&srt->hdl);
    srt->hdl = nullptr;
    srt->levels = 0;
}

int mdb_srt_open(mdb_map_ctx *ctx, const char *name) {
    mdb_srt_close(&ctx->srt);
    if (mdb_sub_open_ext(ctx->id, &ctx->srt.hdl, name) != 0) {
        ctx->srt.hdl = nullptr;
        err_log("%s not found; names compare without it", name);
        return 1;
    }
    const int rc = mdb_srt_load(&ctx->srt, ctx->lbl.sort_id1, ctx->lbl.sort_id2 & 0x7FFF);
    if (rc != 0) {
        err_log("%s not usable (%d); names compare without it", name, rc);
        mdb_srt_close(&ctx->srt);
    }
    return rc;
}

int mdb_srt_list(fil_sub_hdl *hdl, mdb_srt_id *out, unsigned max, unsigned *count) {
    *count = 0;
    srt_header hdr{};
    if (hdr.read(hdl))
        return 1;
    for (unsigned i = 0; i < hdr.count && i < max; ++i) {
        std::uint8_t idx[kIdx], d[6];
        if (hdr.index(hdl, i, idx) || mdb_read_at(hdl, utl_le_u32(idx + 8), d, 6))
            return 1;
        out[i] = {utl_le_u16(d + 2), utl_le_u16(d + 4)};
        ++*count;
    }
    return 0;
}

int mdb_srt_cmp(const mdb_srt_ctx *srt, const char *a, const char *b, unsigned n,
                unsigned max_level) {
    if (const mdb_srt_ctx *use = choose(srt, a, b))
        return collate(use, a, b, n, max_level);
    return byte_cmp(a, b, n);
}

unsigned mdb_srt_strlen(const mdb_srt_ctx *srt, const char *s, unsigned *elements) {
    if (byte_wise(srt)) {
        const auto n = static_cast<unsigned>(std::strlen(s));
        if (elements)
            *elements = n;
        return n;
    }
    unsigned chars = 0, sets = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    for (chr_at c = char_at(srt, p); c.len; c = char_at(srt, p)) {
        ++chars;
        sets += c.sets;
        p += c.len;
    }
    if (elements)
        *elements = sets;
    return chars;
}

unsigned mdb_srt_byte_len(const mdb_srt_ctx *srt, const char *s) {
    unsigned sets = 0;
    mdb_srt_strlen(srt, s, &sets);
    return sets;
}

const char *mdb_srt_skip(const mdb_srt_ctx *srt, const char *s, unsigned n) {
    if (byte_wise(srt)) {
        const std::size_t len = std::strlen(s);
        return s + (n < len ? n : len);
    }
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    for (unsigned k = 0; k < n; ++k) {
        const chr_at c = char_at(srt, p);
        if (c.len == 0)
            break;
        p += c.len;
    }
    return reinterpret_cast<const char *>(p);
}

const char *mdb_srt_prev_char(const mdb_srt_ctx *srt, const char *start, const char *p) {
    if (p <= start)
        return start;
    if (byte_wise(srt))
        return p - 1;
    const auto *q = reinterpret_cast<const unsigned char *>(start);
    const auto *end = reinterpret_cast<const unsigned char *>(p);
    const unsigned char *last = q;
    while (q < end) {
        const chr_at c = char_at(srt, q);
        if (c.len == 0)
            break;
        last = q;
        q += c.len;
    }
    return reinterpret_cast<const char *>(last);
}

const char *mdb_srt_strstr(const mdb_srt_ctx *srt, const char *hay, const char *needle) {
    if (!srt || !srt->hdl)
        return std::strstr(hay, needle);
    const unsigned m = mdb_srt_strlen(srt, needle, nullptr);
    const unsigned h = mdb_srt_strlen(srt, hay, nullptr);
    if (m > h)
        return nullptr;
    const char *p = hay;
    for (unsigned i = 0; i <= h - m; ++i) {
        if (mdb_srt_cmp(srt, p, needle, m, 0) == 0)
            return p;
        p = mdb_srt_skip(srt, p, 1);
    }
    return nullptr;
}

unsigned mdb_srt_char_class(const mdb_srt_ctx *srt, unsigned c) {
    if (!srt || !srt->hdl || c == 0 || c > 255)
        return c;
    auto primary = [srt](unsigned v) {
        const unsigned char s[2] = {static_cast<unsigned char>(v), 0};
        return char_at(srt, s).weight(srt, 0, 0);
    };
    const std::uint16_t want = primary(c);
    for (unsigned v = 1; v < 256; ++v) {
        if (v == 0x1E || v == 0x1F)
            continue;
        if (primary(v) == want)
            return v;
    }
    return c;
}
