/*
 * Encodes object attributes as compact byte blocks. The writers pack small fields into the low
 * header bits and the rest into a payload, then hand both to attr_block, which chooses how the
 * length is written. Optional parts are announced by flag bits or by the codes themselves, so
 * those bits and the writing order must change together. No state is kept between calls.
 */
#include "mapimg/attr.h"

#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <stdexcept>

namespace tessel::mapimg {

namespace {

// Zero takes no bytes at all, and the largest answer is 3, so the result fits the two-bit counts
// in Light::build.
unsigned bytes_for(std::uint32_t v) {
    return v == 0 ? 0 : v < 0x100 ? 1 : v < 0x10000 ? 2 : 3;
}

std::uint8_t u8(unsigned v) {
    return static_cast<std::uint8_t>(v);
}

// 63 works as an escape: 100 becomes 63, 37, and 63 itself becomes 63, 0. The second list follows
// the first without a separator.
void rhythm_lists(Bytes &b, const std::vector<std::uint8_t> &first,
                  const std::vector<std::uint8_t> &second) {
    for (const auto *list : {&first, &second})
        for (std::uint8_t v : *list) {
            if (v < 63) {
                b.push_back(v);
            } else {
                b.push_back(63);
                b.push_back(u8(v - 63));
            }
        }
}

} // namespace

Bytes attr_block(std::uint8_t low, const Bytes &payload, bool extended) {
    Bytes b;
    // Without a payload, low may run into bits 5 and 6, since length codes 0-3 all mean none. With
    // one, those bits belong to the length: 2 bytes give (2 + 3) << 5 = 0xA0.
    if (!extended && payload.empty()) {
        if (low >= 0x80)
            throw std::invalid_argument("a block without payload keeps bit 7 clear");
        b.push_back(low);
        return b;
    }
    if (low >= 0x20)
        throw std::invalid_argument("a block with a payload has 5 low bits");
    if (!extended && payload.size() <= 3) {
        b.push_back(u8(low | (payload.size() + 3) << 5));
    } else {
        b.push_back(u8(low | 0xE0));
        put_varint(b, static_cast<std::uint32_t>(payload.size()));
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes attr_value(unsigned unit, std::int32_t value) {
    // One byte suffices for 0-63 in units 0 and 2, with bit 6 telling them apart: 10 in unit 2
    // gives 0x4A.
    if ((unit == 0 || unit == 2) && value >= 0 && value < 64)
        return attr_block(u8((unit == 2 ? 0x40 : 0) | value), {});
    if (value >= 0 && value < 0x800)
        return attr_block(u8(unit << 3 | value >> 8), {u8(value)});
    for (unsigned n = 2; n <= 3; ++n) {
        // Two's complement of 8n + 2 bits, the top two in the header. Negative values start here:
        // -5 gives payload FB FF and header bits 3.
        const std::int32_t lim = 1 << (8 * n + 1);
        if (value >= -lim && value < lim) {
            const auto raw = static_cast<std::uint32_t>(value);
            Bytes p;
            push_le(p, raw, n);
            return attr_block(u8(unit << 3 | ((raw >> (8 * n)) & 3)), p);
        }
    }
    throw std::invalid_argument("value too large for an attribute block");
}

Bytes attr_values(unsigned unit, std::uint32_t first, std::uint32_t second) {
    for (unsigned n = 2; n <= 3; ++n) {
        const unsigned half = 4 * n;
        // Both values get half + 1 bits, their top bits going to the header. 300 and 20 fit 9 bits
        // and give payload 2C 14 with header bit 0 set; bit 2 marks this packed pair.
        if (first < (2u << half) && second < (2u << half)) {
            const std::uint32_t lo = (1u << half) - 1;
            Bytes p;
            push_le(p, (first & lo) | (second & lo) << half, n);
            return attr_block(
                u8(unit << 3 | 4 | ((second >> half) & 1) << 1 | ((first >> half) & 1)), p);
        }
    }
    const bool wide = first > 0xFFFF || second > 0xFFFF;
    Bytes p;
    push_le(p, first, wide ? 3 : 2);
    push_le(p, second, wide ? 3 : 2);
    return attr_block(u8(unit << 3 | (wide ? 1 : 0)), p, true);
}

Bytes attr_codes(unsigned first, unsigned second, std::optional<unsigned> third) {
    if (!third)
        return attr_block(u8((first & 0x0F) | (second & 7) << 4), {});
    return attr_block(u8(first & 0x0F), {u8((second & 7) | (*third & 3) << 3)});
}

Bytes attr_code(unsigned code) {
    return attr_block(u8(code & 0x0F), {});
}

Bytes attr_kind6(unsigned code, unsigned unit, std::optional<std::uint16_t> a,
                 std::optional<std::uint16_t> b, bool extended) {
    const std::uint8_t b0 = u8(code);
    const std::uint8_t low = u8((unit & 3) | ((code >> 8) & 3) << 2);
    // Bit 0 says whether a high byte follows, which leaves no room for bit 7 of the value: 0x305
    // gives 0B 03, and 0x80 is refused.
    auto value_a = [](Bytes &p, std::uint16_t v) {
        if (v < 0x80) {
            p.push_back(u8(v << 1));
        } else {
            if (v & 0x80)
                throw std::invalid_argument("value A holds 7 low bits and a high byte");
            p.push_back(u8((v & 0x7F) << 1 | 1));
            p.push_back(u8(v >> 8));
        }
    };
    Bytes p{b0};
    if (!extended) {
        // The code itself tells which value follows, with B tested before A, so no presence byte
        // is needed. A value the code does not call for is ignored.
        if (b0 & 0x0E) {
            if (!b)
                throw std::invalid_argument("this code is followed by value B");
            push_le(p, *b, 2);
        } else if (b0 & 0x70) {
            if (!a)
                throw std::invalid_argument("this code is followed by value A");
            value_a(p, *a);
        }
        return attr_block(low, p);
    }
    p.push_back(u8((a ? 1 : 0) | (b ? 2 : 0)));
    if (a)
        value_a(p, *a);
    if (b)
        push_le(p, *b, 2);
    return attr_block(low, p, true);
}

Bytes attr_kind9(unsigned code, unsigned code2, unsigned code3,
                 std::optional<std::uint32_t> value) {
    if (!value)
        return attr_block(u8((code & 7) | (code2 & 7) << 3), {});
    Bytes p;
    unsigned low_code = code;
    if (code >= 7) {
        p.push_back(u8(code & 7));
        low_code = 7;
    }
    // A zero still needs one byte, or the block would look like the form without a value. When a
    // code byte comes first, the value has two bytes left.
    push_le(p, *value, bytes_for(*value) ? bytes_for(*value) : 1);
    if (p.size() > 3)
        throw std::invalid_argument("value too large for kind 9");
    return attr_block(u8(low_code | (code3 & 3) << 3), p);
}

Bytes attr_number(unsigned kind, std::uint32_t number) {
    if (number < 0x80)
        return attr_block(u8(number), {});
    Bytes p;
    switch (kind) {
    case 10:
        // Kind 10 keeps the low 5 bits in the header, unlike the others: 1000 gives low bits 8 and
        // payload 0x1F.
        push_le(p, number >> 5, (number >> 5) < 0x100 ? 1 : 2);
        return attr_block(u8(number & 0x1F), p);
    case 11:
        return attr_block(u8((number >> 8) & 0x1F), {u8(number)});
    default: {
        // Finds the smallest payload that leaves at most 5 bits for the header: one byte up to
        // 0x1FFF, two up to 0x1FFFFF.
        unsigned n = 1;
        while (n < 3 && (number >> (8 * n)) > 0x1F)
            ++n;
        push_le(p, number, n);
        return attr_block(u8((number >> (8 * n)) & 0x1F), p);
    }
    }
}

Bytes Light::build() const {
    std::uint8_t low = flag ? 1 : 0;
    for (unsigned k = 0; k < 3; ++k)
        if (label[k])
            low = u8(low | 2u << k);
    std::uint32_t w = code & 0x3F;
    // Bit 7 marks the one-byte form with the ninth bit in bit 6, while bit 6 alone marks two
    // bytes: 300 gives 0xC0 here and 0x2C later.
    if (value3)
        w |= value3_wide ? 0x40 : 0x80 | ((*value3 >> 8) & 1) << 6;
    if (rhythm_byte)
        w |= 0x100;
    if (value4)
        w |= 0x200;
    if (code4)
        w |= 0x400;
    if (!sectors.empty())
        w |= 0x800;
    if (colour_byte)
        w |= 0x8000;
    Bytes p;
    push_le(p, w, 2);
    const unsigned n1 = bytes_for(value1), n2 = bytes_for(value2);
    p.push_back(u8((code2 & 3) << 4 | (code3 & 3) | n2 << 2 | n1 << 6));
    push_le(p, value1, n1);
    push_le(p, value2, n2);
    if (value3)
        push_le(p, *value3, value3_wide ? 2 : 1);
    for (unsigned k = 0; k < 3; ++k)
        if (label[k])
            push_le(p, *label[k], 3);
    if (value4)
        push_le(p, *value4, 2);
    if (code4)
        p.push_back(*code4);
    if (sectors.empty()) {
        // 31 is an escape: code6 40 is written as 31, then 9.
        p.push_back(u8(code5 << 5 | (code6 < 31 ? code6 : 31)));
        if (code6 >= 31)
            p.push_back(u8(code6 - 31));
    } else {
        for (std::size_t i = 0; i < sectors.size(); ++i) {
            const LightSector &s = sectors[i];
            push_le(p,
                    (s.bearing & 0xFFFu) | (s.colour & 7u) << 12 |
                        (i + 1 == sectors.size() ? 0x8000u : 0),
                    2);
            if (s.colour & 7)
                p.push_back(s.range);
        }
    }
    const bool list = !rhythm_first.empty();
    if (rhythm_byte) {
        // The count covers the first list; bit 7 says that values follow.
        p.push_back(u8((rhythm_first.size() & 0x7F) | (list ? 0x80 : 0)));
        if (list)
            rhythm_lists(p, rhythm_first, rhythm_second);
    }
    if (colour_byte) {
        p.push_back(colours.empty() ? 0 : 1);
        for (std::size_t i = 0; i < colours.size(); i += 2)
            p.push_back(u8((colours[i] & 0x0F) |
                           (i + 1 < colours.size() ? (colours[i + 1] & 0x0F) << 4 : 0)));
    }
    return attr_block(low, p, true);
}

Bytes Beacon::build() const {
    std::uint8_t low = flag ? 1 : 0;
    for (unsigned k = 0; k < 3; ++k)
        if (label[k])
            low = u8(low | 2u << k);
    std::uint32_t w = (code & 0x3Fu) | (code2 & 0x0Fu) << 10;
    if (rhythm_byte)
        w |= 0x200;
    Bytes p;
    push_le(p, w, 2);
    for (unsigned k = 0; k < 3; ++k)
        if (label[k])
            push_le(p, *label[k], 3);
    // A nonzero code2 in w announces this part, so code3 and value are dropped when it is 0.
    if (code2) {
        std::uint8_t c = code3 & 0x3F;
        if (value) {
            if (*value < 0x200) {
                p.push_back(u8(c | 0x80 | ((*value >> 8) & 1) << 6));
                p.push_back(u8(*value));
            } else {
                p.push_back(u8(c | 0x40));
                push_le(p, *value, 2);
            }
        } else {
            p.push_back(c);
        }
    }
    if (rhythm_byte) {
        const bool list = !rhythm_first.empty();
        p.push_back(u8((rhythm_first.size() & 0x7F) | (list ? 0x80 : 0)));
        if (list)
            rhythm_lists(p, rhythm_first, rhythm_second);
    }
    return attr_block(low, p, true);
}

Bytes attr_beacon_code(unsigned code, bool flag) {
    // The shifted code and the flag reach 0x7F at most, which keeps bit 7 clear for attr_block.
    return attr_block(u8((flag ? 1 : 0) | (code & 0x3F) << 1), {});
}

} // namespace tessel::mapimg
