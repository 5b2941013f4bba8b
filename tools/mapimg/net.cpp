/*
 * Serializes road records and the NET subfile around them. net_build lays the roads out through
 * net_road_section, which calls net_road_record for each road and turns the record's start into a
 * shifted road reference. Those references then go into the sorted road list and back to the
 * caller. Every check throws through net_check, so a failed call returns no bytes.
 */
#include "mapimg/net.h"

#include "mapimg/subhdr.h"

#include <stdexcept>
#include <string>

namespace tessel::mapimg {

namespace {

void net_check(bool ok, const char *what) {
    if (!ok)
        throw std::invalid_argument(std::string("NET: ") + what);
}

// An explicit ref_size wins, even over a size that would be too small; net_road_record checks that
// afterwards. The automatic choice never goes below 2 bytes: 0xFFFF takes 2 and 0x10000 takes 3.
unsigned ref_bytes(const NetRouting &r) {
    if (r.ref_size)
        return r.ref_size;
    return r.data_ref < 0x10000 ? 2 : r.data_ref < 0x1000000 ? 3 : 4;
}

} // namespace

// The low bits of the first byte tell the width: 1 for one byte, 10 for two, 100 for three and 000
// for four, which leaves 7, 14, 21 and 29 bits for the value. The value follows with its low bits
// first. For example 300 takes two bytes: (300 & 0x3F) << 2 | 2 is 0xB2, and 300 >> 6 is 0x04.
void push_varint(Bytes &b, std::uint32_t value, unsigned width) {
    if (width == 0)
        width = value < 0x80 ? 1 : value < 0x4000 ? 2 : value < 0x200000 ? 3 : 4;
    const unsigned bits = width == 1 ? 7 : width == 2 ? 14 : width == 3 ? 21 : 29;
    net_check(width >= 1 && width <= 4, "a varint is 1 to 4 bytes");
    net_check(bits == 32 || value < (1u << bits), "varint value too large for its width");
    if (width == 1) {
        b.push_back(static_cast<std::uint8_t>(value << 1 | 1));
    } else if (width == 2) {
        b.push_back(static_cast<std::uint8_t>((value & 0x3F) << 2 | 2));
        b.push_back(static_cast<std::uint8_t>(value >> 6));
    } else {
        b.push_back(static_cast<std::uint8_t>((value & 0x1F) << 3 | (width == 3 ? 4 : 0)));
        b.push_back(static_cast<std::uint8_t>(value >> 5));
        b.push_back(static_cast<std::uint8_t>(value >> 13));
        if (width == 4)
            b.push_back(static_cast<std::uint8_t>(value >> 21));
    }
}

NetRecord net_road_record(const NetRoad &road) {
    const std::size_t n = road.labels.size();
    net_check(n >= 1 && n <= 4, "a road has 1 to 4 labels");
    net_check(!road.levels.empty(), "a road has at least one level entry");
    net_check(road.length < (1u << 24), "road length beyond 24 bits");
    net_check(road.dir_codes.empty() || road.dir_codes.size() == n, "one direction code per label");
    net_check(road.lang_codes.size() == (road.lang_width ? n : 0), "one language code per label");
    net_check(road.lang_width % 2 == 0 && road.lang_width <= 6, "language width 0, 2, 4 or 6");
    const bool extra =
        road.extra_flags || road.xflag_b1 || !road.dir_codes.empty() || road.lang_width != 0;

    // The prefix is laid out in the order it has in the file, so what lies nearest to the record
    // start is pushed last: language codes, direction codes, extra-flags byte, label use.
    Bytes prefix;
    if (road.lang_width) {
        // Codes are packed without gaps from the lowest bit up. Three labels of 4 bits need 12
        // bits, thus 2 bytes, and label 2 lands in the low half of the second byte.
        Bytes packed((road.lang_width * n + 7) / 8, 0);
        for (std::size_t i = 0; i < n; ++i) {
            net_check(road.lang_codes[i] < (1u << road.lang_width), "language code too wide");
            for (unsigned k = 0; k < road.lang_width; ++k)
                if (road.lang_codes[i] >> k & 1) {
                    const std::size_t bit = i * road.lang_width + k;
                    packed[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
                }
        }
        prefix.insert(prefix.end(), packed.begin(), packed.end());
    }
    if (!road.dir_codes.empty()) {
        for (auto c : road.dir_codes)
            net_check(c < 16, "direction code beyond 4 bits");
        // The even label sits in the low nibble and the odd one above it; with an odd number of
        // labels the last high nibble is 0.
        auto pair = [&](std::size_t i) {
            const std::uint8_t hi = i + 1 < n ? road.dir_codes[i + 1] : 0;
            return static_cast<std::uint8_t>(road.dir_codes[i] | hi << 4);
        };
        prefix.push_back(pair(0)); // labels 0 and 1, farther from the record
        if (n > 2)
            prefix.push_back(pair(2));
    }
    if (extra)
        prefix.push_back(static_cast<std::uint8_t>((road.dir_codes.empty() ? 0 : 1) |
                                                   (road.xflag_b1 ? 2 : 0) |
                                                   (road.lang_width / 2) << 2));
    if (road.label_use)
        prefix.push_back(*road.label_use);

    NetRecord out;
    out.prefix = prefix.size();
    Bytes &b = out.bytes;
    b = prefix;
    for (std::size_t i = 0; i < n; ++i) {
        const NetLabel &l = road.labels[i];
        net_check(l.lbl < (1u << 22), "label reference beyond 22 bits");
        // Bit 22 says that a 3-byte road-index reference follows this label, and bit 23 marks the
        // last label. This is why the label reference itself is held to 22 bits.
        push_le(b, l.lbl | (l.index ? 1u << 22 : 0) | (i + 1 == n ? 1u << 23 : 0), 3);
        if (l.index) {
            net_check(*l.index < (1u << 22), "road-index reference beyond 22 bits");
            push_le(b, *l.index, 3);
        }
    }
    b.push_back(static_cast<std::uint8_t>((road.wide_counts ? 1 : 0) | (road.one_way ? 2 : 0) |
                                          (road.label_use ? 0 : 4) | (road.flag_b3 ? 8 : 0) |
                                          (road.address ? 0x10 : 0) | (road.flag_b5 ? 0x20 : 0) |
                                          (road.routing ? 0x40 : 0) | (extra ? 0x80 : 0)));
    push_le(b, road.length, 3);
    // The counts of all levels come before the first polyline reference, and the top bit of a
    // count marks the last level. Levels of 2 and 1 references give the bytes 02 81.
    for (std::size_t i = 0; i < road.levels.size(); ++i) {
        const bool last = i + 1 == road.levels.size();
        const std::size_t c = road.levels[i].size();
        if (road.wide_counts) {
            net_check(c < 0x8000, "level count beyond 15 bits");
            push_le(b, static_cast<std::uint32_t>(c) | (last ? 0x8000 : 0), 2);
        } else {
            net_check(c < 0x80, "level count beyond 7 bits (use wide counts)");
            b.push_back(static_cast<std::uint8_t>(c | (last ? 0x80 : 0)));
        }
    }
    for (const auto &level : road.levels)
        for (const auto &r : level) {
            b.push_back(r.index);
            push_le(b, r.subdiv, 2);
        }
    if (road.address)
        b.insert(b.end(), road.address->begin(), road.address->end());
    if (road.routing) {
        const NetRouting &r = *road.routing;
        const unsigned size = ref_bytes(r);
        net_check(size >= 2 && size <= 4, "road-data reference of 2, 3 or 4 bytes");
        // The test for size 4 comes first because a shift by 32 would be undefined for a 32-bit
        // value.
        net_check(size == 4 || r.data_ref < (1u << (8 * size)), "road-data reference too large");
        net_check(r.kind < 8, "road kind beyond 3 bits");
        // The code is the size less one, so 2, 3 and 4 bytes give 1, 2 and 3. A nonzero size_code
        // replaces the code alone; the reference below is still written with `size` bytes.
        const std::uint8_t code = r.size_code ? r.size_code : static_cast<std::uint8_t>(size - 1);
        net_check(r.high < 8, "routing byte bits 5-7 beyond 3 bits");
        b.push_back(static_cast<std::uint8_t>((code & 3) | r.kind << 2 | r.high << 5));
        push_le(b, r.data_ref, size);
        b.insert(b.end(), r.tail.begin(), r.tail.end());
    }
    b.insert(b.end(), road.trailer.begin(), road.trailer.end());
    return out;
}

NetSection net_road_section(const std::vector<NetRoad> &roads, unsigned shift) {
    net_check(shift < 16, "road shift too large");
    NetSection s;
    const std::size_t align = std::size_t{1} << shift;
    for (const auto &road : roads) {
        const NetRecord r = net_road_record(road);
        // The prefix must not reach back into the previous record.
        std::size_t start = s.bytes.size() + r.prefix;
        // The record start is aligned, not the prefix. With 5 bytes written, a prefix of 2 and
        // shift 2, start goes from 7 to 8; the resize leaves 6 bytes, the prefix fills bytes 6 and
        // 7, and the reference is 8 >> 2 = 2.
        start = (start + align - 1) / align * align;
        s.bytes.resize(start - r.prefix, 0);
        s.bytes.insert(s.bytes.end(), r.bytes.begin(), r.bytes.end());
        const std::size_t ref = start >> shift;
        net_check(ref < (1u << 22), "road reference beyond 22 bits");
        s.refs.push_back(static_cast<std::uint32_t>(ref));
    }
    return s;
}

Bytes net_build(const NetFile &net, std::vector<std::uint32_t> *refs) {
    NetSection s = net_road_section(net.roads, net.shift);
    if (refs)
        *refs = s.refs;
    SubfileHdr h = net_header(net.header_length);
    h.created = net.created;
    // Only the bytes are moved out of s; s.refs is still read for the sorted list below.
    h.section(21, std::move(s.bytes));
    h.set(29, 1, net.shift);
    if (!net.sorted.empty()) {
        Bytes list;
        for (const auto &[road, label] : net.sorted) {
            net_check(road < s.refs.size(), "sorted road list names a road that is not there");
            net_check(label < 4 && label < net.roads[road].labels.size(),
                      "sorted road list names a label the road lacks");
            // A road reference has at most 22 bits, so the label index fits in the two bits above
            // it.
            push_le(list, s.refs[road] | std::uint32_t{label} << 22, 3);
        }
        h.section(39, std::move(list), 3);
    }
    if (net.house_width) {
        h.set(53, 1, 1);
        h.set(54, 1, static_cast<std::uint8_t>(*net.house_width - 5));
    }
    // A header that ends at or before byte 55 has no such field, and road_flags is then left out.
    if (net.header_length > 55)
        h.set(55, 4, net.road_flags);
    return h.build();
}

} // namespace tessel::mapimg
