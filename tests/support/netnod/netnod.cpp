/*
 * Decodes NET road records and NOD nodes, groups, restrictions, road data and boundary tables into
 * plain structs, throwing DecodeError when a check fails. The header functions come first, because
 * their section positions and shifts turn references into byte positions for the other calls. A
 * node brings its group along, and that group is what nod_restriction() needs to resolve far nodes
 * and roads. nod_reachable() repeats the node decoding over links and far tables until no new node
 * turns up. Nothing is kept between calls.
 */
#include "support/netnod/netnod.h"

#include <map>
#include <set>
#include <string>

namespace tessel::test::netnod {

namespace {

void need(bool ok, const std::string &what) {
    if (!ok)
        throw DecodeError(what);
}

// Little-endian read of up to 4 bytes. The bounds check here is what stops a cursor that was moved
// past the end by a skip: the skip itself is not checked, the next read is.
std::uint32_t le(const Bytes &b, std::size_t at, unsigned n) {
    need(at + n <= b.size(), "read past the end at " + std::to_string(at));
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= std::uint32_t{b[at + i]} << (8 * i);
    return v;
}

// Bits above `bits` are masked off first, so callers may pass a wider word. For 0xFFF with 12
// bits, the XOR with 0x800 gives 0x7FF and the subtraction gives -1. A width of 32 has its own
// mask because shifting by 32 is undefined.
std::int32_t sext(std::uint32_t v, unsigned bits) {
    const std::uint32_t m = 1u << (bits - 1);
    v &= (bits == 32 ? ~0u : (1u << bits) - 1);
    return static_cast<std::int32_t>((v ^ m) - m);
}

// A cursor over the bytes.
struct In {
    const Bytes &b;
    std::size_t at;
    std::uint32_t u(unsigned n) {
        const std::uint32_t v = le(b, at, n);
        at += n;
        return v;
    }
};

} // namespace

// The low bits of the first byte give the length: bit 0 set means one byte with 7 value bits, bit
// 1 two bytes with 14, bit 2 three with 21, none of them four with 29. Bytes 0x02 0x01 give 1 << 6
// = 64. `at` moves past the value only after its bytes were read.
std::uint32_t varint(const Bytes &b, std::size_t &at) {
    const std::uint32_t b0 = le(b, at, 1);
    if (b0 & 1) {
        at += 1;
        return b0 >> 1;
    }
    if (b0 & 2) {
        const std::uint32_t v = (b0 >> 2) | le(b, at + 1, 1) << 6;
        at += 2;
        return v;
    }
    std::uint32_t v = (b0 >> 3) | le(b, at + 1, 1) << 5 | le(b, at + 2, 1) << 13;
    if (b0 & 4) {
        at += 3;
        return v;
    }
    v |= le(b, at + 3, 1) << 21;
    at += 4;
    return v;
}

NetHeader net_header(const Bytes &net) {
    NetHeader h;
    const std::uint32_t len = le(net, 0, 2);
    need(net.size() >= 30 && std::string(net.begin() + 2, net.begin() + 12) == "MORVEX NET",
         "not a NET subfile");
    h.roads_at = le(net, 21, 4);
    h.roads_size = le(net, 25, 4);
    h.shift = le(net, 29, 1);
    if (len > 55)
        h.road_flags = le(net, 55, 4);
    // The sum is kept to 8 bits, so a stored 253 gives 2. A stored 251 gives 0, which net_road()
    // treats as no width.
    if (len > 54 && le(net, 53, 1) == 1)
        h.house_width = (le(net, 54, 1) + 5) & 0xFF;
    return h;
}

// Reads in two directions from the record's start: `in` runs forward through the labels, flags,
// length, levels and references, while `back` runs down through the optional prefix bytes stored
// before it. A non-zero addr_len is taken as the length of the address part.
NetRoad net_road(const Bytes &net, std::uint32_t ref, std::uint32_t addr_len) {
    const NetHeader h = net_header(net);
    const std::uint64_t rel = std::uint64_t{ref} << h.shift;
    need(rel < h.roads_size, "road reference outside the road section");
    const std::size_t r = h.roads_at + rel;
    NetRoad road;
    In in{net, r};
    // At most four label words: the low 22 bits are the label, bit 22 announces an index word, bit
    // 23 marks the last. `index` gets an entry for each label, empty or not, so both lists stay
    // parallel. 0x800123 is label 0x123, last, without an index.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t w = in.u(3);
        road.labels.push_back(w & 0x3FFFFF);
        if (w & 0x400000)
            road.index.push_back(in.u(3) & 0x3FFFFF);
        else
            road.index.push_back(std::nullopt);
        if (w & 0x800000)
            break;
    }
    road.flags = static_cast<std::uint8_t>(in.u(1));
    std::size_t back = r;
    // Steps down before reading, so the first call returns the byte just before the record. The
    // calls below must keep their order, as each optional byte shifts those further down.
    auto prev = [&] {
        need(back > h.roads_at, "prefix reaches before the road section");
        return net[--back];
    };
    if (!(road.flags & 4))
        road.label_use = prev();
    if (road.flags & 0x80) {
        road.extra = prev();
        // Language codes are stored for the labels before the first zero one, not for the whole
        // list.
        std::size_t n = 0;
        while (n < road.labels.size() && road.labels[n] != 0)
            ++n;
        if (road.extra & 1) {
            road.dir_codes.assign(road.labels.size(), 0);
            // The codes of labels 2 and 3 lie nearer to the record, so their byte is read before
            // that of labels 0 and 1. The lower label has the low nibble.
            if (road.labels.size() > 2) {
                const std::uint8_t b23 = prev();
                road.dir_codes[2] = b23 & 15;
                if (road.labels.size() > 3)
                    road.dir_codes[3] = b23 >> 4;
            }
            const std::uint8_t b01 = prev();
            road.dir_codes[0] = b01 & 15;
            if (road.labels.size() > 1)
                road.dir_codes[1] = b01 >> 4;
        }
        const unsigned w = 2 * (road.extra >> 2 & 3);
        if (w) {
            // Codes of 2, 4 or 6 bits are packed without gaps and rounded up to bytes: three codes
            // of 6 bits take 18 bits, so 3 bytes. `back` moves to the lowest of them and the bits
            // are then read upwards, one at a time since a code may cross bytes.
            const std::size_t bytes = (w * n + 7) / 8;
            need(back >= h.roads_at + bytes, "language codes before the road section");
            back -= bytes;
            for (std::size_t i = 0; i < n; ++i) {
                unsigned v = 0;
                for (unsigned k = 0; k < w; ++k) {
                    const std::size_t bit = i * w + k;
                    v |= (net[back + bit / 8] >> (bit % 8) & 1u) << k;
                }
                road.lang_codes.push_back(static_cast<std::uint8_t>(v));
            }
        }
    }
    road.length = in.u(3);
    std::vector<std::uint32_t> counts;
    // Flag bit 0 chooses 2-byte counts over 1-byte ones, and the top bit of a count marks the
    // last. The tenth count must carry that mark, which bounds the list on damaged data.
    for (;;) {
        if (road.flags & 1) {
            const std::uint32_t c = in.u(2);
            counts.push_back(c & 0x7FFF);
            if (c & 0x8000)
                break;
        } else {
            const std::uint32_t c = in.u(1);
            counts.push_back(c & 0x7F);
            if (c & 0x80)
                break;
        }
        need(counts.size() < 10, "level counts without a last entry");
    }
    for (auto c : counts) {
        road.levels.emplace_back();
        for (std::uint32_t i = 0; i < c; ++i) {
            const auto idx = static_cast<std::uint8_t>(in.u(1));
            road.levels.back().emplace_back(idx, static_cast<std::uint16_t>(in.u(2)));
        }
    }
    road.after_refs = static_cast<std::uint32_t>(in.at);
    if ((road.flags & 0x10) && addr_len) {
        in.at += addr_len;
    } else if ((road.flags & 0x10) && h.house_width != 0) {
        // The address part: the node word, then the postal-code, city and number parts by their
        // codings; a one-index coding's width depends on the label subfile.
        const std::uint32_t w = in.u(2);
        need((w >> 10 & 3) != 2 && (w >> 12 & 3) != 2,
             "a one-index coding needs the address length");
        // Coding 0 has a 1-byte length and coding 1 a 2-byte one. The right side of += is
        // evaluated first, so the skip starts behind the length: a length byte of 4 moves the
        // cursor by 5.
        for (const unsigned coding : {w >> 10 & 3, w >> 12 & 3, w >> 14 & 3})
            if (coding < 2)
                in.at += in.u(coding ? 2 : 1);
    }
    if (road.flags & 0x40) {
        road.routing_byte = static_cast<std::uint8_t>(in.u(1));
        // Codes 1, 2 and 3 mean a reference of 2, 3 and 4 bytes.
        const unsigned code = *road.routing_byte & 3;
        need(code != 0, "routing byte with reference size 0");
        road.data_ref = in.u(code + 1);
        // City blocks (bits 5-6) need the map's city count to be stepped over; without them an
        // extension part is its varint length and its bytes.
        if ((*road.routing_byte & 0x80) && !(*road.routing_byte & 0x60)) {
            const std::uint32_t len = varint(net, in.at);
            need(in.at + len <= h.roads_at + h.roads_size, "extension beyond the road section");
            road.extension = Bytes(net.begin() + static_cast<std::ptrdiff_t>(in.at),
                                   net.begin() + static_cast<std::ptrdiff_t>(in.at + len));
            in.at += len;
        }
    }
    road.end = static_cast<std::uint32_t>(in.at);
    return road;
}

NodHeader nod_header(const Bytes &nod) {
    NodHeader h;
    h.length = static_cast<std::uint16_t>(le(nod, 0, 2));
    need(nod.size() >= 21 && std::string(nod.begin() + 2, nod.begin() + 12) == "MORVEX NOD",
         "not a NOD subfile");
    need(le(nod, 12, 2) == 1, "NOD value 1 missing");
    // Fields are read only when the declared length reaches the step that adds them (49, 63, 71
    // bytes); a shorter header leaves the later ones at their defaults.
    if (h.length >= 49) {
        h.nodes_at = le(nod, 21, 4);
        h.nodes_size = le(nod, 25, 4);
        h.flags = le(nod, 29, 4);
        h.group_shift = le(nod, 33, 1);
        h.node_shift = le(nod, 34, 1);
        h.entry_size = static_cast<std::uint16_t>(le(nod, 35, 2));
        h.data_at = le(nod, 37, 4);
        h.data_size = le(nod, 41, 4);
    }
    if (h.length >= 63) {
        h.bnd1_at = le(nod, 49, 4);
        h.bnd1_size = le(nod, 53, 4);
        h.bnd_rec = static_cast<std::uint16_t>(le(nod, 57, 2));
    }
    if (h.length >= 71) {
        h.threshold = le(nod, 59, 1) & 7;
        h.bnd2_at = le(nod, 63, 4);
        h.bnd2_size = le(nod, 67, 4);
    }
    return h;
}

// The position counts units of 1 << group_shift bytes from the start of the nodes section. The
// tables have no fixed size, so the parts must be read in order: the two counts, the roads, the
// far nodes, the area, then the optional bytes.
Group nod_group(const Bytes &nod, const NodHeader &h, std::uint32_t pos) {
    const std::uint64_t rel = std::uint64_t{pos} << h.group_shift;
    need(rel < h.nodes_size, "group header outside the nodes section");
    Group g;
    g.pos = pos;
    In in{nod, static_cast<std::size_t>(h.nodes_at + rel)};
    g.flags = static_cast<std::uint8_t>(in.u(1));
    g.base_lon = sext(in.u(3), 24) * 256;
    g.base_lat = sext(in.u(3), 23) * 256;
    const std::uint32_t r = in.u(1), f = in.u(1);
    for (std::uint32_t i = 0; i < r; ++i) {
        // Entries are copied into 5 zeroed bytes, so a shorter entry reads its absent bytes as 0,
        // and the cursor moves by entry_size, which steps over the rest of a longer one.
        Bytes e(5, 0);
        for (unsigned k = 0; k < 5 && k < h.entry_size; ++k)
            e[k] = nod.at(in.at + k);
        in.at += h.entry_size;
        const std::uint32_t v = le(e, 0, 3);
        // The top two bits of the 3-byte word extend the fifth byte to 10 bits: with both set and
        // a fifth byte of 5 the value is 5 + 768 = 773.
        g.roads.push_back(
            {v & 0x3FFFFF, static_cast<std::uint16_t>(e[4] | (v >> 22 & 3) << 8), e[3]});
    }
    for (std::uint32_t i = 0; i < f; ++i)
        g.far.push_back(in.u(3));
    // The low two flag bits are the width of the area's size, 0 meaning no area. The area is only
    // located here and then skipped; nod_restriction() reads inside it.
    const unsigned w = g.flags & 3;
    if (w) {
        g.area_size = in.u(w);
        g.area_at = static_cast<std::uint32_t>(in.at);
        in.at += g.area_size;
    }
    if (g.flags & 4)
        g.c1 = static_cast<std::uint8_t>(in.u(1));
    if (g.flags & 8)
        g.c2 = static_cast<std::uint8_t>(in.u(1));
    return g;
}

Node nod_node(const Bytes &nod, const NodHeader &h, std::uint32_t offset) {
    const std::uint64_t rel = std::uint64_t{offset} << h.node_shift;
    need(rel < h.nodes_size, "node outside the nodes section");
    Node n;
    n.offset = offset;
    In in{nod, static_cast<std::size_t>(h.nodes_at + rel)};
    n.d = static_cast<std::uint8_t>(in.u(1));
    n.flags = static_cast<std::uint8_t>(in.u(1));
    std::int32_t dlon, dlat;
    // Offsets from the group's base take 16 bits each, or 12 bits each packed in 3 bytes: 0x001FFF
    // is longitude -1 and latitude +1.
    if (n.flags & 0x20) {
        dlon = sext(in.u(2), 16);
        dlat = sext(in.u(2), 16);
    } else {
        const std::uint32_t v = in.u(3);
        dlon = sext(v, 12);
        dlat = sext(v >> 12, 12);
    }
    // The group header follows its nodes, `d` + 1 group units after the unit the node lies in.
    // With group_shift 6, rel 130 and d 0, that is unit 2 + 0 + 1 = 3, byte 192 of the section.
    const std::uint32_t gpos = static_cast<std::uint32_t>((rel >> h.group_shift) + n.d + 1);
    n.group = nod_group(nod, h, gpos);
    n.lat = n.group.base_lat + dlat * 256;
    n.lon = n.group.base_lon + dlon * 256;
    if (n.flags & 0x40) {
        const unsigned lshift = h.flags >> 5 & 7;
        const unsigned extra = h.flags >> 3 & 3;
        bool four = false;
        int pending = -1; // high nibble of the last bearing byte, for the next run start
        std::uint32_t run = 0;
        for (std::size_t i = 0;; ++i) {
            Link l;
            const std::uint32_t w = in.u(2);
            l.cls = w & 7;
            l.direction = w & 0x40;
            // Bit 7 has two meanings: on the first link it selects 4-bit bearings for the whole
            // node, on later links it announces a road index of their own.
            if (i == 0)
                four = w & 0x80;
            if (w & 0x4000) {
                l.far = true;
                // Six bits index the group's far table; 63 is an escape, and the full index then
                // follows in a byte.
                std::uint32_t idx = w >> 8 & 63;
                if (idx == 63)
                    idx = in.u(1);
                need(idx < n.group.far.size(), "far index beyond the table");
                l.target = n.group.far[idx];
            } else {
                // A near target is a signed 14-bit distance in node units, so 0x3FFE is the node
                // two units before this one.
                const std::uint32_t v = (w >> 8 & 0x3F) << 8 | in.u(1);
                l.target =
                    static_cast<std::uint32_t>(static_cast<std::int32_t>(offset) + sext(v, 14));
            }
            if (i == 0 || (w & 0x80))
                l.road_index = static_cast<std::uint8_t>(in.u(1));
            else
                l.road_index = n.links.back().road_index;
            // A link with the same road and direction as the one before it carries on along that
            // road: its units add to the running length, and no bearing is stored for it.
            l.continues = i > 0 && l.road_index == n.links.back().road_index &&
                          l.direction == n.links.back().direction;
            // Without bit 5 the length is 10 bits and has no chord. With it, `hi` below 3 still
            // gives 10 bits, while 3 moves the length to more bytes: 15 bits with a chord, 14
            // without, or 22 with. For example, bytes 0x85 0x02 are 5 + 2 * 64 = 133 units without
            // a chord.
            const unsigned hi = w >> 3 & 3;
            if (!(w & 0x20)) {
                l.units = hi * 256 + in.u(1);
            } else if (hi != 3) {
                l.units = hi * 256 + in.u(1);
                l.chord = true;
            } else {
                const std::uint32_t x = in.u(1);
                if (!(x & 0x80)) {
                    l.units = (x & 0x7F) + in.u(1) * 128;
                    l.chord = true;
                } else if ((x & 0xC0) == 0x80) {
                    l.units = (x & 0x3F) + in.u(1) * 64;
                } else {
                    l.units = (x & 0x3F) + in.u(2) * 64;
                    l.chord = true;
                }
            }
            run = l.continues ? run + l.units : l.units;
            std::uint32_t units = run;
            if (units == 0)
                units = lshift < 3 ? 1 : 1u << (lshift - 2);
            l.run_units = units;
            // Scales the shifted units by 40076594 / 2^24, about 2.389, and rounds down: 100 units
            // with lshift 0 give 238. The product needs 64 bits.
            l.metres = static_cast<std::uint32_t>(
                (std::uint64_t{static_cast<std::uint32_t>((units << lshift) << 8)} * 40076594u) >>
                32);
            if (l.continues) {
                l.bearing = n.links.back().bearing;
            } else if (!four) {
                // Bearings are a byte each, or two nibbles to a byte with the low one first: 0xA3
                // gives 0x30 now and 0xA0 to the next link that does not continue a road.
                l.bearing = static_cast<std::uint8_t>(in.u(1));
            } else if (pending >= 0) {
                l.bearing = static_cast<std::uint8_t>(pending * 16);
                pending = -1;
            } else {
                const std::uint32_t b = in.u(1);
                l.bearing = static_cast<std::uint8_t>((b & 15) * 16);
                pending = static_cast<int>(b >> 4);
            }
            l.chord_bearing = l.bearing;
            if (l.chord) {
                const std::uint32_t c = in.u(1);
                // With the top three bits clear, the ratio is in the low bits and the bearing in a
                // byte of its own. Otherwise one byte holds both: 0x45 is bearing 5 * 8 = 40 and
                // ratio (2 + 8) * 16 = 160.
                if ((c & 0xE0) == 0) {
                    l.chord_ratio = static_cast<std::uint8_t>(c * 8);
                    l.chord_bearing = static_cast<std::uint8_t>(in.u(1));
                } else {
                    l.chord_bearing = static_cast<std::uint8_t>((c & 0x1F) * 8);
                    l.chord_ratio = static_cast<std::uint8_t>(((c >> 5) + 8) * 16);
                }
            }
            // These bytes are not decoded, but must be stepped over for the next link to start at
            // the right place.
            if (extra == 1)
                in.at += 1;
            else if (extra == 2)
                in.at += 2;
            else if (extra == 3) {
                const std::uint32_t x = in.u(1);
                in.at += (x & 15) + 1;
            }
            n.links.push_back(l);
            if (w & 0x8000)
                break;
            need(i < 200, "link list without a last link");
        }
    }
    if (n.flags & 0x10) {
        const std::uint32_t s = n.group.area_size;
        // The offset width follows from the area's size, leaving the top bit free as the marker:
        // in an area of 300 bytes, 0x8010 is offset 16 and the last.
        const unsigned width = s < 128 ? 1 : s < 32767 ? 2 : 3;
        const std::uint32_t last = 0x80u << (8 * (width - 1));
        for (;;) {
            // The last value is an offset too, with the marker bit.
            const std::uint32_t v = in.u(width);
            need((v & ~last) < s, "restriction offset beyond the area");
            n.restrictions.push_back(v & ~last);
            if (v & last)
                break;
            need(n.restrictions.size() < 100, "restriction offsets without a last one");
        }
    }
    return n;
}

Restriction nod_restriction(const Bytes &nod, const NodHeader &h, const Group &g,
                            std::uint32_t offset) {
    need(offset < g.area_size, "restriction offset beyond the area");
    In in{nod, g.area_at + offset};
    const std::uint32_t hd = in.u(3);
    Restriction r;
    r.kind = hd & 15;
    r.subkind = hd >> 4 & 15;
    r.pair = hd >> 12 & 1;
    // The count is stored less one, and roads join neighbouring nodes, so there is one road fewer
    // than nodes.
    const unsigned count = (hd >> 13 & 31) + 1;
    need(count <= 14, "restriction of more than 14 nodes");
    r.vehicles = static_cast<std::uint16_t>((hd >> 9 & 3) << 8);
    if (hd & 0x800)
        r.vehicles |= static_cast<std::uint16_t>(in.u(1));
    for (unsigned i = 0; i < count; ++i) {
        const std::uint32_t v = in.u(2);
        // With bit 15 set the value is a distance in bytes back from the group header: header byte
        // 192 and distance 64 give byte 128, which the shift turns into a node offset. Otherwise
        // the low byte indexes the far table.
        if (v & 0x8000) {
            const std::uint32_t before = v & 0x7FFF;
            const std::uint32_t hdr = g.pos << h.group_shift;
            need(before <= hdr, "restriction node before the section");
            r.nodes.push_back((hdr - before) >> h.node_shift);
        } else {
            need((v & 0xFF) < g.far.size(), "restriction far index beyond the table");
            r.nodes.push_back(g.far[v & 0xFF]);
        }
    }
    for (unsigned i = 0; i + 1 < count; ++i) {
        const std::uint32_t idx = in.u(1);
        need(idx < g.roads.size(), "restriction road index beyond the table");
        r.roads.push_back(g.roads[idx].road);
    }
    if (hd & 0x100) {
        // The value's width depends on the condition's kind, so a wrong kind would misplace all
        // that follows; kinds above 10 are refused before this is called.
        auto value = [&](unsigned kind) {
            if (kind == 1)
                return in.u(3);
            if (kind == 2 || kind == 5 || kind == 9)
                return in.u(2);
            return in.u(1);
        };
        // The low five bits count sixties and a second byte, present when bit 7 is set, adds up to
        // 63: 0x88 0x1E is 8 * 60 + 30 = 510.
        auto time = [&] {
            const std::uint32_t b = in.u(1);
            std::uint32_t m = (b & 31) * 60;
            if (b & 0x80)
                m += in.u(1) & 63;
            return static_cast<std::uint16_t>(m);
        };
        for (;;) {
            // The word's flags announce the parts behind it in fixed order: first value, second
            // value, from, to. Its low five bits then give a number of further bytes to skip, and
            // bit 15 marks the last condition.
            const std::uint32_t w = in.u(2);
            Condition c;
            c.kind = w >> 5 & 15;
            need(c.kind <= 10, "condition kind above 10");
            c.negate = w >> 12 & 1;
            c.relative = w >> 13 & 1;
            if (c.kind != 0)
                c.v1 = value(c.kind);
            if (w & 0x200) {
                need(c.kind != 0, "second value of a kind-0 condition");
                c.v2 = value(c.kind);
            }
            if (w & 0x400)
                c.from = time();
            if (w & 0x800)
                c.to = time();
            in.at += w & 31;
            r.conditions.push_back(c);
            if (w & 0x8000)
                break;
            need(r.conditions.size() < 12, "more than 12 conditions");
        }
    }
    return r;
}

RoadData nod_road_data(const Bytes &nod, const NodHeader &h, std::uint32_t offset) {
    // The offset counts bytes and takes no shift, unlike node and group positions.
    need(offset < h.data_size, "road-data reference beyond the section");
    In in{nod, h.data_at + offset};
    RoadData d;
    const std::uint32_t rb = in.u(1);
    d.node_info = rb & 1;
    d.speed = rb >> 1 & 7;
    d.cls = rb >> 4 & 7;
    if (d.node_info) {
        d.first = in.u(3);
        const std::uint32_t n = in.u(2);
        // One bit per node, lowest bit first, rounded up to whole bytes: 10 nodes read two bytes
        // and use only bits 0 and 1 of the second.
        for (std::uint32_t i = 0; i < n; i += 8) {
            const std::uint32_t byte = in.u(1);
            for (std::uint32_t k = 0; k < 8 && i + k < n; ++k)
                d.node_bits.push_back(byte >> k & 1);
        }
    }
    if (rb & 0x80) {
        d.ext = static_cast<std::uint8_t>(in.u(1));
        if (*d.ext & 1) {
            const std::uint32_t len = varint(nod, in.at);
            d.info.assign(nod.begin() + in.at, nod.begin() + in.at + len);
            in.at += len;
        }
        if (*d.ext & 2) {
            const std::uint32_t len = varint(nod, in.at);
            d.labels.assign(nod.begin() + in.at, nod.begin() + in.at + len);
            in.at += len;
        }
        // The property part's length is not worked out here: up to 64 bytes from the cursor are
        // kept, fewer at the end of the subfile, for prop_flags() to decode.
        if (*d.ext >> 2 & 3)
            d.prop.assign(nod.begin() + in.at,
                          nod.begin() + std::min<std::size_t>(nod.size(), in.at + 64));
    }
    return d;
}

std::vector<BoundaryRec> nod_boundaries(const Bytes &nod, const NodHeader &h, int table) {
    const std::uint32_t at = table == 1 ? h.bnd1_at : h.bnd2_at;
    const std::uint32_t size = table == 1 ? h.bnd1_size : h.bnd2_size;
    std::vector<BoundaryRec> out;
    if (size == 0)
        return out;
    // A record size below 9 would make records overlap, and 0 would never end the loop. An empty
    // table returns before this check.
    need(h.bnd_rec >= 9, "boundary records shorter than 9 bytes");
    // A partial record at the end is left out: 20 bytes of 9-byte records give two.
    for (std::uint32_t p = 0; p + h.bnd_rec <= size; p += h.bnd_rec) {
        BoundaryRec r;
        r.lat = sext(le(nod, at + p, 3), 24) * 256;
        r.lon = sext(le(nod, at + p + 3, 3), 23) * 256;
        r.node = le(nod, at + p + 6, 3);
        out.push_back(r);
    }
    return out;
}

std::uint8_t prop_flags(const Bytes &prop, unsigned kind, std::uint32_t key) {
    // Kind 1 is a single byte: the key in the low four bits, bit 4 as flag 0, bits 5 to 7 as flags
    // 3 to 5. 0xB2 has key 2 and flags 1 | 5 << 3 = 41.
    if (kind == 1) {
        const std::uint32_t v = le(prop, 0, 1);
        if ((v & 15) != key)
            return 0;
        return static_cast<std::uint8_t>((v >> 4 & 1) | (v >> 5 & 7) << 3);
    }
    if (kind == 2) {
        const std::uint32_t v = le(prop, 0, 2);
        return (v & 0xFF) == key ? static_cast<std::uint8_t>(v >> 8 & 0x3F) : 0;
    }
    std::size_t at = 0;
    const std::uint32_t len = varint(prop, at);
    const std::size_t body = at;
    const std::uint32_t hd = le(prop, at, 2);
    at += 2;
    const unsigned key_bits = (hd & 7) + 3;
    // Sizes 1 to 3 fit the header word; 4 means that the size is in a byte of its own, which `e`
    // takes off when the count is derived from the length.
    unsigned size = (hd >> 3 & 3) + 1;
    unsigned e = 0;
    if (size == 4) {
        size = le(prop, at, 1);
        at += 1;
        e = 1;
    }
    need(size >= 1, "property entries of size 0");
    std::uint32_t count;
    if (hd & 0x20) {
        const std::uint32_t c = le(prop, at, 1);
        if (c & 1) {
            count = le(prop, at, 2) >> 1;
            at += 2;
        } else {
            count = c >> 1;
            at += 1;
        }
    } else {
        count = (len - 2 - e) / size;
    }
    (void)body;
    for (std::uint32_t i = 0; i < count; ++i, at += size) {
        const std::uint32_t v = le(prop, at, std::min(size, 4u));
        const std::uint32_t k = v & ((1u << key_bits) - 1);
        // Entries are expected in ascending key order, so a larger key means that this one is
        // absent.
        if (k > key)
            return 0;
        if (k == key) {
            std::uint8_t flags = 0;
            // Only the flags named in header bits 6 to 11 are stored, packed right behind the key,
            // so `bit` moves on for those alone. With a 3-bit key and header bits 6 and 8 set,
            // entry bit 3 is flag 0 and entry bit 4 is flag 2.
            unsigned bit = key_bits;
            for (unsigned b = 6; b <= 11; ++b)
                if (hd >> b & 1)
                    flags |= static_cast<std::uint8_t>((v >> bit++ & 1) << (b - 6));
            return flags;
        }
    }
    return 0;
}

std::vector<Node> nod_reachable(const Bytes &nod, const NodHeader &h,
                                const std::vector<std::uint32_t> &seeds) {
    // The map stops the walk on cycles, as an offset may be queued many times but is decoded once,
    // and it puts the result in ascending offset order. A node that does not decode ends the whole
    // walk with its exception.
    std::map<std::uint32_t, Node> seen;
    std::vector<std::uint32_t> todo = seeds;
    while (!todo.empty()) {
        const std::uint32_t o = todo.back();
        todo.pop_back();
        if (seen.count(o))
            continue;
        Node n = nod_node(nod, h, o);
        for (const auto &l : n.links)
            todo.push_back(l.target);
        // Far nodes of the group are followed too, even when no link of this node uses them.
        for (auto f : n.group.far)
            todo.push_back(f);
        seen.emplace(o, std::move(n));
    }
    std::vector<Node> out;
    for (auto &[o, n] : seen)
        out.push_back(std::move(n));
    return out;
}

} // namespace tessel::test::netnod
