/*
 * Serialises sort orders into one byte image: a header, a descriptor index, then for each order a
 * 52-byte descriptor with its tables behind it. An order's tables are built first, because the
 * descriptor records their sizes. Contractions are encoded before characters, since a character
 * record points into them and sizes that pointer by the whole table. Index offsets count from the
 * start of the image, table offsets from their own descriptor.
 */
#include "mapimg/srt.h"

#include "mapimg/subhdr.h"

#include <algorithm>
#include <stdexcept>

namespace tessel::mapimg {

namespace {

// Bytes needed to hold an offset into a table of this size. An empty table gives 0, so the records
// then have no reference field; 300 bytes give 2.
unsigned width_of(std::size_t size) {
    return size == 0 ? 0 : size < 0x100 ? 1 : size < 0x10000 ? 2 : size < 0x1000000 ? 3 : 4;
}

unsigned set_size(const SortOrder &o) {
    const unsigned pb = o.wide_primary ? 2 : 1;
    if (o.byte_levels)
        return pb + o.levels - 1;
    // Two 4-bit levels share a byte after the primary. With an 8-bit primary, 3 levels take (8 +
    // 4) / 8 + 1 = 2 bytes, as do 2 levels, and 4 levels take 3.
    return o.levels > 1 ? (pb * 8 + (o.levels - 2) * 4) / 8 + 1 : pb;
}

// One weight set as stored; the primary field may carry an expansion index instead.
Bytes weight_set(const SortOrder &o, const WeightSet &w, std::uint32_t primary, unsigned size) {
    Bytes b(size, 0);
    const unsigned pb = o.wide_primary ? 2 : 1;
    if (primary >= (pb == 2 ? 0x10000u : 0x100u))
        throw std::invalid_argument("primary weight too wide for its field");
    put_le(b, 0, pb, primary);
    for (unsigned l = 1; l < o.levels; ++l) {
        if (o.byte_levels) {
            if (w[l] > 0xFF)
                throw std::invalid_argument("weight too wide for 8 bits");
            b[pb + l - 1] = static_cast<std::uint8_t>(w[l]);
        } else {
            if (w[l] > 0x0F)
                throw std::invalid_argument("weight too wide for 4 bits");
            const unsigned at = (pb * 8 + (l - 1) * 4) / 8;
            // Odd levels fill the low nibble, even ones the high nibble of the same byte; the OR
            // keeps the half already written.
            b[at] = static_cast<std::uint8_t>(b[at] | ((l & 1) ? w[l] : w[l] << 4));
        }
    }
    return b;
}

struct Tables {
    Bytes chars, exp, con;
    std::uint32_t char_rec = 0, exp_rec = 0;
};

Tables tables(const SortOrder &o) {
    Tables t;
    const unsigned ss = set_size(o);
    t.exp_rec = o.exp_rec ? o.exp_rec : ss;
    // Contractions grouped by their first byte, longest first so that the longest match wins.
    std::vector<SortContraction> cons = o.contractions;
    // The casts put bytes above 0x7F last even where char is signed. An empty text compares by its
    // terminating zero and is refused in the loop below.
    std::stable_sort(cons.begin(), cons.end(), [](const auto &a, const auto &b) {
        if (a.chars[0] != b.chars[0])
            return static_cast<unsigned char>(a.chars[0]) < static_cast<unsigned char>(b.chars[0]);
        return a.chars.size() > b.chars.size();
    });
    std::array<std::int64_t, 256> con_at;
    con_at.fill(-1);
    std::array<bool, 256> second{};
    for (const auto &c : cons) {
        if (c.chars.size() < 2 || c.chars.size() > 9 || c.sets.empty() || c.sets.size() > 8)
            throw std::invalid_argument("a contraction has 2-9 characters and 1-8 sets");
        const auto first = static_cast<unsigned char>(c.chars[0]);
        if (con_at[first] < 0)
            con_at[first] = static_cast<std::int64_t>(t.con.size());
        for (std::size_t i = 1; i < c.chars.size(); ++i)
            second[static_cast<unsigned char>(c.chars[i])] = true;
        // Set count less one in bits 0-2, length less two in bits 3-5, hence the limits checked
        // above: 3 characters with 2 sets give 1 | 1 << 3 = 9.
        t.con.push_back(static_cast<std::uint8_t>((c.sets.size() - 1) | (c.chars.size() - 2) << 3));
        t.con.insert(t.con.end(), c.chars.begin(), c.chars.end());
        for (const WeightSet &w : c.sets) {
            Bytes s = weight_set(o, w, w[0], ss);
            s.resize(t.exp_rec, 0);
            t.con.insert(t.con.end(), s.begin(), s.end());
        }
    }
    const unsigned ref = width_of(t.con.size());
    t.char_rec = o.char_rec ? o.char_rec : 1 + ref + ss;
    for (unsigned c = 1; c <= o.chars_written && c < 256; ++c) {
        const SortChar &sc = o.chars[c];
        Bytes r;
        const std::size_t sets = sc.sets.empty() ? 1 : sc.sets.size();
        if (sets > 8)
            throw std::invalid_argument("at most 8 weight sets");
        // Bits 4-6 take the set count less one. A letter with 2 sets that also starts a
        // contraction ends up as 1 | 0x10 | 4 = 0x15.
        std::uint8_t flags = static_cast<std::uint8_t>((sc.flags & 3) | (sets - 1) << 4);
        if (con_at[c] >= 0)
            flags |= 4;
        if (second[c])
            flags |= 8;
        r.push_back(flags);
        // 0 is also the offset of the first contraction, so flag bit 2 decides whether this
        // reference means anything.
        push_le(r, con_at[c] >= 0 ? static_cast<std::uint32_t>(con_at[c]) : 0, ref);
        WeightSet zero{};
        if (sets == 1) {
            const WeightSet &w = sc.sets.empty() ? zero : sc.sets[0];
            const Bytes s = weight_set(o, w, w[0], ss);
            r.insert(r.end(), s.begin(), s.end());
        } else {
            const auto index = static_cast<std::uint32_t>(t.exp.size() / t.exp_rec);
            // The primary field holds the 1-based number of the first expansion record, and the
            // set count in the flags tells how many follow. The index must be taken before this
            // character's sets are appended. With 8-bit primaries a number above 255 throws.
            const Bytes s = weight_set(o, zero, index + 1, ss);
            r.insert(r.end(), s.begin(), s.end());
            for (const WeightSet &w : sc.sets) {
                Bytes e = weight_set(o, w, w[0], ss);
                e.resize(t.exp_rec, 0);
                t.exp.insert(t.exp.end(), e.begin(), e.end());
            }
        }
        r.resize(t.char_rec, 0);
        t.chars.insert(t.chars.end(), r.begin(), r.end());
    }
    return t;
}

} // namespace

Bytes Srt::build() const {
    constexpr unsigned kDesc = 52;
    // The fixed fields end at byte 28, so a shorter header_len still gets 29 bytes and the index
    // starts behind them.
    Bytes b(std::max<unsigned>(header_len, 29), 0);
    put_common(b, "SRT", header_len, version, DateTime{});
    put_le(b, 21, 2, static_cast<std::uint32_t>(orders.size()));
    const auto index_at = static_cast<std::uint32_t>(b.size());
    put_le(b, 23, 4, index_at);
    put_le(b, 27, 2, index_rec);
    b.resize(index_at + orders.size() * index_rec, 0);
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const SortOrder &o = orders[i];
        const Tables t = tables(o);
        const auto desc_at = static_cast<std::uint32_t>(b.size());
        if (index_rec >= 12) {
            put_le(b, index_at + i * index_rec, 4, static_cast<std::uint32_t>(i));
            put_le(b, index_at + i * index_rec + 4, 4, 0);
            put_le(b, index_at + i * index_rec + 8, 4, desc_at);
        }
        Bytes d(kDesc, 0);
        put_le(d, 2, 2, o.sort_id);
        put_le(d, 4, 2, o.second_id);
        put_le(d, 6, 2, o.codepage);
        // Three levels with wide primaries and byte weights, nothing else set, give 2 | 0x100 |
        // 0x200 = 0x302.
        const std::uint32_t flags = (o.levels - 1) | std::uint32_t{o.backward} << 3 |
                                    (o.wide_primary ? 0x100u : 0) | (o.byte_levels ? 0x200u : 0) |
                                    std::uint32_t{o.dbcs & 7u} << 10;
        put_le(d, 8, 4, flags);
        // Runs through the tables in the order they are appended below; both orders must stay the
        // same. 255 character records of 5 bytes put the expansions at 52 + 1275 = 1327.
        std::uint32_t at = kDesc;
        put_le(d, 12, 4, at);
        put_le(d, 16, 4, static_cast<std::uint32_t>(t.chars.size()));
        put_le(d, 20, 4, t.char_rec);
        at += static_cast<std::uint32_t>(t.chars.size());
        put_le(d, 28, 4, at);
        put_le(d, 32, 4, static_cast<std::uint32_t>(t.exp.size()));
        put_le(d, 36, 4, t.exp_rec);
        at += static_cast<std::uint32_t>(t.exp.size());
        put_le(d, 44, 4, at);
        put_le(d, 48, 4, static_cast<std::uint32_t>(t.con.size()));
        b.insert(b.end(), d.begin(), d.end());
        b.insert(b.end(), t.chars.begin(), t.chars.end());
        b.insert(b.end(), t.exp.begin(), t.exp.end());
        b.insert(b.end(), t.con.begin(), t.con.end());
    }
    return b;
}

SortOrder builtin_like_order() {
    SortOrder o;
    o.levels = 2;
    o.wide_primary = false;
    o.byte_levels = false;
    for (unsigned c = 1; c < 256; ++c) {
        SortChar &s = o.chars[c];
        WeightSet w{};
        // No primary weight, so these differ on the second level alone, with weights 2 to 8.
        if (c <= 7) {
            w[1] = static_cast<std::uint16_t>(c + 1);
        } else if (c <= 0x1D) {
        } else if (c <= 0x20) {
            // These three tie on the first level; the second puts 0x20 before 0x1E and 0x1F.
            w[0] = 32;
            w[1] = c == 0x1E ? 3 : c == 0x1F ? 4 : 1;
        } else {
            w[0] = static_cast<std::uint16_t>(c);
            w[1] = 1;
            s.flags = (c >= '0' && c <= '9') ? 2 : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? 1 : 0;
        }
        s.sets = {w};
    }
    return o;
}

} // namespace tessel::mapimg
