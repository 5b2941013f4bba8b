/*
 * Builds the label subfile. Callers add texts and records to growing byte pools and keep the
 * returned references; Lbl::build then places the pools and record lists at their header offsets.
 * References into shifted pools count units of 1 << shift, so a shift must be set before the first
 * add and stay as it is. add_property also reads prop_flags and the sizes of cities, index, exits
 * and facilities to choose what it writes and how wide, so those must be final first. The free
 * tide functions return bytes and leave storing them to the caller.
 */
#include "mapimg/lbl.h"

#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <algorithm>

namespace tessel::mapimg {

namespace {

// The width follows from the count rather than the last index, so an index equal to the count
// still fits: 255 items take one byte, 256 take two.
unsigned count_width(std::size_t count) {
    return count < 0x100 ? 1 : count < 0x10000 ? 2 : 3;
}

// (table, code) of a character in the 6-bit tables; table 3 when there is none.
std::pair<unsigned, unsigned> code6(unsigned char c) {
    if (c == ' ')
        return {0, 0};
    if (c >= 'A' && c <= 'Z')
        return {0, c - 'A' + 1u};
    if (c >= 0x1D && c <= 0x1F)
        return {0, c};
    if (c >= '0' && c <= '9')
        return {0, c - '0' + 0x20u};
    if (c >= 1 && c <= 6)
        return {0, c + 0x29u};
    if (c == 0x60)
        return {1, 0};
    if (c >= 'a' && c <= 'z')
        return {1, c - 'a' + 1u};
    if (c >= 0x7B && c <= 0x7E)
        return {1, c - 0x7B + 0x1Bu};
    // In table 0 the codes 0x1B and 0x1C are the shifts that encode6 writes, so the characters
    // with these values go through table 1.
    if (c == 0x1B || c == 0x1C)
        return {1, c - 0x1B + 0x2Bu};
    if (c == 0x40)
        return {2, 0};
    if (c >= 0x21 && c <= 0x2F)
        return {2, c - 0x20u};
    if (c >= 0x3A && c <= 0x3F)
        return {2, c - 0x3A + 0x1Au};
    if (c == 0xB0)
        return {2, 0x20};
    if (c >= 0x5B && c <= 0x5F)
        return {2, c - 0x5B + 0x2Bu};
    return {3, 0};
}

Bytes encode6(std::string_view text) {
    std::vector<unsigned> codes;
    for (unsigned char c : text) {
        const auto [table, code] = code6(c);
        if (table == 3)
            throw LabelError("no 6-bit code for a character of \"" + std::string(text) + "\"");
        // A shift holds for one character, so a run of lower-case letters repeats it: "aB" gives
        // 1B 01 02 and the end code, 24 bits or 3 bytes.
        if (table)
            codes.push_back(table == 1 ? 0x1B : 0x1C);
        codes.push_back(code);
    }
    codes.push_back(0x3F); // ends the label
    Bytes out((codes.size() * 6 + 7) / 8, 0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        for (unsigned b = 0; b < 6; ++b)
            if (codes[i] & (0x20u >> b)) {
                const std::size_t bit = i * 6 + b;
                out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | (0x80u >> (bit % 8)));
            }
    return out;
}

// Bit 7 of the first byte tells two forms apart: it is clear for a label reference, whose 22 bits
// leave that byte at 0x3F or less, and set for packed digits. This is why the reference's high
// byte goes first.
Bytes digits(const Digits &d) {
    Bytes b;
    if (d.label) {
        const std::uint32_t v = *d.label & 0x3FFFFF;
        b.push_back(static_cast<std::uint8_t>(v >> 16));
        push_le(b, v & 0xFFFF, 2);
        return b;
    }
    std::string s = d.text;
    if (s.size() < 4)
        s.resize(4, '-'); // at least two bytes; trailing dashes read as nothing
    if (s.size() % 2)
        s += '-';
    for (std::size_t i = 0; i < s.size(); i += 2) {
        auto val = [](char c) {
            if (c == '-')
                return 10u;
            if (c < '0' || c > '9')
                throw LabelError("packed digits hold only 0-9 and -");
            return static_cast<unsigned>(c - '0');
        };
        // Two characters make one base-11 value of at most 120, which leaves bit 7 free to mark
        // the first and last byte. "42" is widened to "42--" and gives 0xAE, 0xF8.
        std::uint8_t v = static_cast<std::uint8_t>(val(s[i]) * 11 + val(s[i + 1]));
        if (i == 0 || i + 2 == s.size())
            v |= 0x80;
        b.push_back(v);
    }
    return b;
}

} // namespace

// The encodings end a label in different ways: 6 with a code, 7 with bit 7 on the last character,
// 9 and 10 with a zero byte. The text for 9 and 10 is not checked, so a zero inside it would end
// the label early.
Bytes encode_label(std::string_view text, std::uint8_t encoding) {
    Bytes b;
    switch (encoding) {
    case 6:
        return encode6(text);
    case 7:
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == 0 || c >= 0x80)
                throw LabelError("7-bit labels hold 1-127 only");
            b.push_back(static_cast<std::uint8_t>(c | (i + 1 == text.size() ? 0x80 : 0)));
        }
        if (b.empty())
            b.push_back(0x80);
        return b;
    case 9:
    case 10:
        b.assign(text.begin(), text.end());
        b.push_back(0);
        return b;
    default:
        throw LabelError("no such encoding");
    }
}

LabelSection::LabelSection(std::uint8_t encoding, std::uint8_t shift)
    : encoding_(encoding), shift_(shift), bytes_(1, 0) {
    // Reference 0 is the empty label, which is never decoded; a zero byte stands for it.
}

// Padding to a whole unit comes before the reference is taken, or the shift would lose the low
// bits. With shift 2 the first label moves from offset 1 to 4 and gets reference 1. A label added
// twice is stored twice.
std::uint32_t LabelSection::place(const Bytes &b) {
    const std::size_t unit = std::size_t{1} << shift_;
    bytes_.resize((bytes_.size() + unit - 1) / unit * unit, 0);
    const auto ref = static_cast<std::uint32_t>(bytes_.size() >> shift_);
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return ref;
}

std::uint32_t LabelSection::add(std::string_view text) {
    return place(encode_label(text, encoding_));
}

// The bytes go in unchanged, so they must already carry the end mark of the section's encoding.
std::uint32_t LabelSection::add_raw(const Bytes &bytes) {
    return place(bytes);
}

Bytes text_block(const std::vector<TextPiece> &pieces, unsigned count_width) {
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(count_width - 1));
    push_le(b, static_cast<std::uint32_t>(pieces.size()), count_width);
    for (const TextPiece &p : pieces) {
        Bytes body;
        std::uint32_t w = p.code;
        // Bit 10 marks compression and bits 13-14 hold the size field's width less one, so
        // expanded_width runs from 1 to 4, and code must leave bits 10 and 13-15 clear.
        if (p.compressed)
            w |= 1u << 10 | (p.expanded_width - 1) << 13;
        if (p.table)
            w |= 0x8000;
        push_le(body, w, 2);
        if (p.compressed)
            push_le(body, p.expanded, p.expanded_width);
        if (p.table)
            body.push_back(*p.table);
        body.insert(body.end(), p.text.begin(), p.text.end());
        put_varint(b, static_cast<std::uint32_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
    }
    return b;
}

// Writes a label word, an optional mask and then the fields in the bit order of prop_flags. The
// record is put together in a buffer, so a missing field throws before any part of it reaches
// props; just the alignment padding stays behind.
std::uint32_t Lbl::add_property(const PropRecord &r) {
    const std::size_t unit = std::size_t{1} << prop_shift;
    props.resize((props.size() + unit - 1) / unit * unit, 0);
    const auto ref = static_cast<std::uint32_t>(props.size() >> prop_shift);
    Bytes b;
    push_le(b, (r.label & 0x3FFFFF) | (r.mask ? 0x800000u : 0), 3);
    unsigned declared = 0;
    for (unsigned i = 0; i < 9; ++i)
        declared += (prop_flags >> i) & 1;
    if (r.mask) {
        // Seven mask bits go in a byte, with bit 7 on the last one. Nine declared fields give (9 +
        // 6) / 7 = 2 bytes, and none still gives one, so that the end mark exists.
        const unsigned groups = std::max(1u, (declared + 6) / 7);
        for (unsigned g = 0; g < groups; ++g)
            b.push_back(static_cast<std::uint8_t>(((*r.mask >> (7 * g)) & 0x7F) |
                                                  (g + 1 == groups ? 0x80 : 0)));
    }
    unsigned bit = 0;
    for (unsigned f = 0; f < 9; ++f) {
        if (!(prop_flags & (1u << f)))
            continue;
        // Mask bits number the declared fields, not all nine: with prop_flags 0b101, field 2 is
        // mask bit 1. Without a mask, each declared field must be set.
        const bool present = !r.mask || ((*r.mask >> bit) & 1);
        ++bit;
        if (!present)
            continue;
        auto need = [f](bool has) {
            if (!has)
                throw LabelError("property field " + std::to_string(f) + " is present but not set");
        };
        switch (f) {
        case 0: {
            need(r.house.has_value());
            const Bytes d = digits(*r.house);
            b.insert(b.end(), d.begin(), d.end());
            break;
        }
        case 1:
            need(r.street.has_value());
            push_le(b, *r.street, 3);
            break;
        case 2:
            need(r.city.has_value());
            // The width comes from the number of cities at this moment; cities added later could
            // call for another width than the one written.
            push_le(b, *r.city, count_width(cities.size()));
            break;
        case 3:
            need(r.zip.has_value());
            push_le(b, *r.zip, count_width(index.size()));
            break;
        case 4: {
            need(r.phone.has_value());
            const Bytes d = digits(*r.phone);
            b.insert(b.end(), d.begin(), d.end());
            break;
        }
        case 5:
            need(r.exit.has_value());
            push_le(b,
                    (r.exit->label & 0x3FFFFF) | (r.exit->flag ? 0x400000u : 0) |
                        (r.exit->second ? 0x800000u : 0),
                    3);
            push_le(b, r.exit->first, count_width(exits.size()));
            // build() fills section 142 from facilities or from exit2_count, so the width covers
            // the larger of the two.
            if (r.exit->second)
                push_le(b, *r.exit->second,
                        count_width(std::max<std::size_t>(facilities.size(), exit2_count)));
            break;
        case 6: {
            need(r.f6.has_value());
            const auto len = static_cast<std::uint32_t>(r.f6->data.size());
            unsigned k = 1;
            // Length and code share the bytes, 4 and 3 bits in each, low parts first, bit 7 on the
            // last. Length 20 with code 9 needs two: 0x14, 0x91. A nonzero run forces the number
            // of bytes and must be large enough for both.
            while ((len >> (4 * k)) || (r.f6->code >> (3 * k)))
                ++k;
            if (r.f6->run)
                k = r.f6->run;
            for (unsigned i = 0; i < k; ++i)
                b.push_back(static_cast<std::uint8_t>(((len >> (4 * i)) & 0x0F) |
                                                      ((r.f6->code >> (3 * i)) & 7) << 4 |
                                                      (i + 1 == k ? 0x80 : 0)));
            b.insert(b.end(), r.f6->data.begin(), r.f6->data.end());
            break;
        }
        case 7: {
            need(r.f7.has_value());
            const auto &x = *r.f7;
            // The flag byte decides which members are written, with c after d and e. The padding
            // counts towards the length in front.
            Bytes body{x.flag};
            if (x.flag & 0x01)
                push_le(body, x.a, 3);
            if (x.flag & 0x02)
                push_le(body, x.b, 3);
            if (x.flag & 0x0C)
                body.push_back(x.d);
            if (x.flag & 0x30)
                body.push_back(x.e);
            if (x.flag & 0x40)
                push_le(body, x.c, 4);
            body.resize(body.size() + x.padding, 0);
            put_varint(b, static_cast<std::uint32_t>(body.size()));
            b.insert(b.end(), body.begin(), body.end());
            break;
        }
        case 8: {
            need(r.f8.has_value());
            const auto &x = *r.f8;
            Bytes body{static_cast<std::uint8_t>((x.entries.size() & 0x0F) | (x.wide ? 0x10 : 0))};
            for (const auto &e : x.entries) {
                push_le(body, e.a, 3);
                push_le(body, e.b, 3);
                if (x.wide)
                    push_le(body, e.label, 3);
            }
            put_varint(b, static_cast<std::uint32_t>(body.size()));
            b.insert(b.end(), body.begin(), body.end());
            break;
        }
        default:
            break;
        }
    }
    props.insert(props.end(), b.begin(), b.end());
    return ref;
}

// Unlike the shifted pools, xrec is not aligned, and the result is a plain byte offset.
std::uint32_t Lbl::add_xrec(const Bytes &b) {
    const auto at = static_cast<std::uint32_t>(xrec.size());
    xrec.insert(xrec.end(), b.begin(), b.end());
    return at;
}

// The flag word is written as given and also chooses the widths and optional parts below, so it
// must agree with the members that are set. ref is the byte width of s.values.
std::uint32_t Lbl::add_station(const TideStation &s, unsigned ref) {
    const std::uint16_t w = s.flags;
    Bytes b;
    push_le(b, w, 2);
    push_le(b, s.base[0], (w & 0x80) ? 2 : 1);
    auto pair = [&](const std::uint32_t a[2]) {
        // Two 12-bit angles make three bytes: 0x123 and 0x456 give 23 61 45.
        push_le(b, (a[0] & 0xFFF) | (a[1] & 0xFFF) << 12, 3);
    };
    pair(s.angle[0]);
    pair(s.angle[1]);
    for (unsigned k = 1; k <= 4; ++k)
        push_le(b, s.base[k], (w & 0x200) ? 2 : 1);
    if (const unsigned c = (w >> 11) & 3) {
        pair(s.angle[2]);
        push_le(b, s.base[5], c >= 2 ? 2 : 1);
        push_le(b, s.base[6], c >= 3 ? 2 : 1);
    }
    if (w & 0x20)
        b.push_back(s.minutes);
    if (w & 0x400)
        push_le(b, s.values, ref);
    if (w & 0x2000) {
        b.push_back(s.b13);
        for (std::int32_t v : s.block13)
            push_le(b, static_cast<std::uint32_t>(v), (s.b13 & 0x10) ? 2 : 1);
    }
    if (w & 0x4000) {
        b.push_back(s.b14);
        for (unsigned k = 0; k < 4; ++k) {
            // Two bits for each list: 0 leaves it out, 1 takes one byte a value, 2 and 3 take two.
            const unsigned code = (s.b14 >> (2 * k)) & 3;
            if (code == 0)
                continue;
            for (std::int32_t v : s.block14[k])
                push_le(b, static_cast<std::uint32_t>(v), code == 1 ? 1 : 2);
        }
    }
    return add_xrec(b);
}

Bytes tide_values(int base, unsigned bits, bool hundredths, const std::array<int, 12> &values) {
    unsigned code = 0;
    // Widths of 2, 4, 8 and 16 bits become codes 0 to 3; bits must be one of these.
    while ((2u << code) < bits)
        ++code;
    Bytes b{static_cast<std::uint8_t>(code | (hundredths ? 4 : 0) | (base & 0x1F) << 3)};
    // Handled apart because 8 / bits would be 0 below and then a divisor.
    if (bits == 16) {
        for (int v : values)
            push_le(b, static_cast<std::uint32_t>(v), 2);
        return b;
    }
    const unsigned per = 8 / bits;
    for (unsigned i = 0; i < 12; ++i) {
        if (i % per == 0)
            b.push_back(0);
        // The mask keeps a negative value from spilling into its neighbours; the first value takes
        // the lowest bits. At 4 bits the 12 values fill 6 bytes.
        b.back() = static_cast<std::uint8_t>(b.back() |
                                             (static_cast<unsigned>(values[i]) & ((1u << bits) - 1))
                                                 << (bits * (i % per)));
    }
    return b;
}

Bytes tide_offset(int minutes, std::uint16_t value, bool with_minutes) {
    const unsigned m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
    // Sign and magnitude: -90 minutes gives 0x31 and 30. Hours have the 4 bits below the sign, and
    // without the minutes byte the remainder is not kept.
    Bytes b{
        static_cast<std::uint8_t>((m / 60) | (minutes < 0 ? 0x10 : 0) | (with_minutes ? 0x20 : 0))};
    if (with_minutes)
        b.push_back(static_cast<std::uint8_t>(m % 60));
    push_le(b, value, 2);
    return b;
}

Bytes tide_items(const std::vector<TideItem> &items) {
    Bytes b;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TideItem &t = items[i];
        // The narrow form has 10 bits for third, 2 here and 8 in a byte; the wide one has 15, 2
        // here and 13 in a word whose top three bits count the filler bytes after it.
        const std::uint32_t hi = t.wide ? t.third >> 13 : t.third >> 8;
        push_le(b,
                (t.value & 0xFFFu) | (hi & 3) << 12 | (t.wide ? 0x4000u : 0) |
                    (i + 1 == items.size() ? 0x8000u : 0),
                2);
        b.push_back(t.byte);
        if (!t.wide) {
            b.push_back(static_cast<std::uint8_t>(t.third));
        } else {
            push_le(b, (t.third & 0x1FFF) | (t.skipped & 7) << 13, 2);
            b.resize(b.size() + (t.skipped & 7), 0xEE);
        }
    }
    return b;
}

Bytes tide_subordinate(const TideSub &s, unsigned ref_width) {
    Bytes b;
    push_le(b, s.station, ref_width);
    const unsigned m = static_cast<unsigned>(s.time1 < 0 ? -s.time1 : s.time1);
    auto u = [](int v, unsigned bits) {
        return static_cast<std::uint32_t>(v) & ((1u << bits) - 1);
    };
    const unsigned low = s.wide ? 8 : 4;
    // corr2 and corr3 are split: their top three bits go in bits 0-5 and the rest in the bytes
    // below. A narrow -5 is 0x7B in 7 bits, so 7 goes here and 0xB below. Bit 10 announces the
    // minutes byte, which 120 minutes does without.
    std::uint32_t v = (m / 60 & 7) << 6 | (s.time1 < 0 ? 0x200u : 0) | (m % 60 ? 0x400u : 0) |
                      (s.wide ? 0x800u : 0) | (u(s.corr2, low + 3) >> low) |
                      (u(s.corr3, low + 3) >> low) << 3 | (s.form & 3u) << 14;
    // Bit 12 takes ratio1's ninth bit and, in form 1, bit 13 takes that of offset1, as their own
    // bytes hold eight.
    if (s.form == 0 || s.form == 1)
        v |= (u(s.ratio1, 9) >> 8) << 12;
    if (s.form == 1)
        v |= (u(s.offset1, 9) >> 8) << 13;
    push_le(b, v, 2);
    if (m % 60)
        b.push_back(static_cast<std::uint8_t>(m % 60));
    if (s.wide) {
        b.push_back(static_cast<std::uint8_t>(s.corr2));
        b.push_back(static_cast<std::uint8_t>(s.corr3));
    } else {
        b.push_back(static_cast<std::uint8_t>(u(s.corr2, 4) | u(s.corr3, 4) << 4));
    }
    switch (s.form & 3) {
    case 0:
        b.push_back(static_cast<std::uint8_t>(s.ratio1));
        break;
    case 1:
        b.push_back(static_cast<std::uint8_t>(s.ratio1));
        b.push_back(static_cast<std::uint8_t>(s.offset1));
        break;
    case 2:
        b.push_back(static_cast<std::uint8_t>(s.ratio1));
        b.push_back(static_cast<std::uint8_t>(s.ratio2));
        break;
    default:
        b.push_back(static_cast<std::uint8_t>(s.offset1));
        b.push_back(static_cast<std::uint8_t>(s.offset2));
        break;
    }
    return b;
}

// Same alignment scheme as LabelSection::place, but a block added to an empty pool gets reference
// 0.
std::uint32_t Lbl::add_text_block(const Bytes &block) {
    const std::size_t unit = std::size_t{1} << text_shift;
    text_blocks.resize((text_blocks.size() + unit - 1) / unit * unit, 0);
    const auto ref = static_cast<std::uint32_t>(text_blocks.size() >> text_shift);
    text_blocks.insert(text_blocks.end(), block.begin(), block.end());
    return ref;
}

// The fields fill the 46 bytes without a gap, the six values taking 7 to 24. Lbl::build resizes
// what is in attr_records to attr_rec_size, so a smaller size would cut the tail.
Bytes AttrRecord::build() const {
    Bytes b(46, 0);
    b[0] = static_cast<std::uint8_t>((cls & 3) | (size_code & 3) << 2);
    put_le(b, 1, 3, label1);
    put_le(b, 4, 3, label2);
    for (unsigned k = 0; k < 6; ++k)
        put_le(b, 7 + 3 * k, 3, values[k]);
    put_le(b, 25, 4, value);
    put_le(b, 29, 3, label3);
    put_le(b, 32, 3, label4);
    put_le(b, 35, 2, date1);
    put_le(b, 37, 2, date2);
    put_le(b, 39, 2, date3);
    b[41] = day3;
    b[42] = byte42;
    put_le(b, 43, 3, label5);
    return b;
}

Bytes Lbl::build() const {
    SubfileHdr h = lbl_header(header_len);
    h.created = created;
    h.sections.clear();
    h.section(21, labels.bytes());
    h.set(29, 1, labels.shift());
    h.set(30, 1, labels.encoding());
    // A section of fixed-size records, each written by `write` and padded to the record size.
    auto records = [&h](unsigned at, const auto &items, std::uint16_t size, auto write) {
        Bytes out;
        for (const auto &item : items) {
            Bytes r;
            write(r, item);
            // Resizing cuts as well as pads, so size must cover what write produces.
            r.resize(size, 0);
            out.insert(out.end(), r.begin(), r.end());
        }
        h.section(at, out, size);
    };
    records(31, countries, country_rec, [](Bytes &r, std::uint32_t c) { push_le(r, c, 3); });
    records(45, regions, region_rec, [](Bytes &r, const Region &g) {
        push_le(r, g.country, 2);
        push_le(r, g.label, 3);
    });
    records(59, cities, city_rec, [](Bytes &r, const City &c) {
        push_le(r, c.label, 3);
        push_le(r, c.region_word, 2);
    });
    h.set(71, 2, city_index ? 0 : 0x8000);
    // A value that must fit `bits` bits.
    auto fits = [](std::uint32_t v, unsigned bits, const char *what) {
        if (v >> bits)
            throw LabelError(std::string(what) + " " + std::to_string(v) + " does not fit " +
                             std::to_string(bits) + " bits");
        return v;
    };
    records(73, pois, 4, [&](Bytes &r, const Poi &p) {
        push_le(r, fits(p.ref, 24, "an object reference"), 3);
        r.push_back(p.subtype);
    });
    h.section(87, props);
    h.set(95, 1, prop_shift);
    h.set(96, 4, prop_flags);
    records(100, poi_types, 4, [&](Bytes &r, const PoiType &t) {
        r.push_back(t.type);
        push_le(r, fits(t.first, 24, "a first point"), 3);
    });
    records(114, index, index_rec, [](Bytes &r, std::uint32_t l) { push_le(r, l, 3); });
    records(128, exits, exit_rec, [&](Bytes &r, const ExitRoad &e) {
        push_le(r, fits(e.label, 22, "a highway label"), 3);
        push_le(r, fits(e.first, 22, "a first exit"), 3);
    });
    if (facilities.empty()) {
        // With no facility records, exit2_count zero bytes keep the section's count, at one byte a
        // record.
        h.section(142, Bytes(exit2_count, 0), exit2_count ? 1 : 0);
    } else {
        const std::uint16_t size = short_facilities ? 4 : 5;
        records(142, facilities, size, [&](Bytes &r, const Facility &f) {
            // The label's 22 bits leave bit 23 free for the last mark; side and kind share the
            // next byte.
            push_le(r, fits(f.label, 22, "a facility label") | (f.last ? 0x800000u : 0), 3);
            r.push_back(static_cast<std::uint8_t>(fits(f.side, 3, "a road side") << 5 |
                                                  fits(f.kind, 5, "a facility kind")));
            if (!short_facilities)
                r.push_back(f.services);
        });
        h.set(152, 4, short_facilities ? 2 : 0);
    }
    if (exit_list.empty()) {
        h.section(156, Bytes(std::size_t{exit_list_count} * 3, 0), 3);
    } else {
        records(156, exit_list, 3, [&](Bytes &r, std::uint32_t e) {
            // A first byte of 0 announces a marker. References are written low byte first, so one
            // whose low byte is 0 would read as a marker and is refused.
            if (e & kExitMarker) {
                r.push_back(0);
                push_le(r, fits(e & ~kExitMarker, 15, "a parent word"), 2);
            } else {
                if ((e & 0xFF) == 0)
                    throw LabelError("an exit reference with object index 0");
                push_le(r, fits(e, 24, "an exit reference"), 3);
            }
        });
    }
    h.set(170, 2, codepage);
    h.set(172, 2, sort_id1);
    h.set(174, 2, sort_id2);
    h.section(196, xrec);
    h.set(204, 4, xrec_word);
    records(208, attr_records, attr_rec_size, [](Bytes &r, const Bytes &b) { r = b; });
    h.set(218, 4, attr_flags);
    h.section(222, text_blocks);
    // Must be the shift that add_text_block used, as its references count in these units.
    h.set(234, 1, text_shift);
    h.set(235, 1, text_table);
    return h.build();
}

} // namespace tessel::mapimg
