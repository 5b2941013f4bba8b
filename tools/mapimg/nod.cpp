/*
 * Writes the routing subfile: nodes with their links, grouped in front of a group header, then the
 * road data and two boundary tables. Records refer to nodes and headers that may come later, so
 * nodes_section runs twice: once without positions to fill a NodLayout, and once more with that
 * layout to write the final bytes. This works because no record's size depends on a position, and
 * new code has to keep it so. Road data and boundary tables come after the passes, as they need
 * the node offsets. The block writers at the end are independent of nod_build and return bytes to
 * their caller.
 */
#include "mapimg/nod.h"

#include "mapimg/net.h"
#include "mapimg/subhdr.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tessel::mapimg {

namespace {

void nod_check(bool ok, const char *what) {
    if (!ok)
        throw std::invalid_argument(std::string("NOD: ") + what);
}

// Node offsets and group positions, filled by the layout pass (zero during it: no size depends on
// them).
struct Places {
    const NodLayout *layout = nullptr;
    // The result counts units of 1 << node_shift, not bytes. Without a layout it is 0 and r is not
    // checked, so a reference to a missing node is noticed only when a layout is present.
    std::uint32_t node(const NodRef &r) const {
        if (!layout)
            return 0;
        nod_check(r.group < layout->node_offsets.size() &&
                      r.node < layout->node_offsets[r.group].size(),
                  "reference to a node that does not exist");
        return layout->node_offsets[r.group][r.node];
    }
};

// Gives the bytes per restriction offset in a node record from the size of the group's restriction
// area. The top bit of an offset is the end mark, so one byte serves offsets up to 127.
unsigned restriction_width(std::uint32_t s) {
    return s < 128 ? 1 : s < 32767 ? 2 : 3;
}

// A full hour takes one byte; otherwise bit 7 of the hour announces a minute byte. 480 minutes
// give 08, and 510 minutes (8:30) give 88 1E.
void push_time(Bytes &b, std::uint16_t minutes) {
    const unsigned h = minutes / 60, m = minutes % 60;
    nod_check(h < 32, "condition time beyond 31 hours");
    if (m == 0) {
        b.push_back(static_cast<std::uint8_t>(h));
    } else {
        b.push_back(static_cast<std::uint8_t>(h | 0x80));
        b.push_back(static_cast<std::uint8_t>(m));
    }
}

// The kind alone fixes the width, since no width is stored. Kind 0 carries no value and would fall
// into the one-byte default, so restriction_record skips the call for it.
void push_cond_value(Bytes &b, std::uint8_t kind, std::uint32_t v) {
    switch (kind) {
    case 1:
        nod_check(v < (1u << 24), "condition value beyond 24 bits");
        push_le(b, v, 3);
        break;
    case 2:
    case 5:
    case 9:
        nod_check(v < 0x10000, "condition value beyond 16 bits");
        push_le(b, v, 2);
        break;
    default:
        nod_check(v < 0x100, "condition value beyond 8 bits");
        b.push_back(static_cast<std::uint8_t>(v));
    }
}

// Serializes one restriction: a 3-byte header word, the optional vehicle byte, the nodes, the
// roads between them, and the conditions. Without a layout the own-node distances are written as 0
// in the same two bytes, so the record has its final size in the measuring pass too.
Bytes restriction_record(const NodRestriction &r, const NodGroup &g, std::uint32_t gpos,
                         unsigned gshift, unsigned nshift, const Places &at, std::uint32_t gi) {
    const std::size_t count = r.nodes.size();
    nod_check(count >= 1 && count <= 14, "a restriction names 1 to 14 nodes");
    nod_check(r.roads.size() + 1 == count, "a restriction has one road fewer than nodes");
    nod_check(r.kind < 16 && r.subkind < 16 && r.high_bits < 64,
              "restriction header field too large");
    nod_check(r.vehicles < 0x400, "vehicle mask beyond 10 bits");
    // The header word holds just bits 8 and 9 of the vehicle mask. If any lower bit is set, the
    // extra byte is written even when the caller did not ask for it.
    const bool mask_byte = r.mask_byte || (r.vehicles & 0xFF) != 0;
    // From bit 0 up: kind (4 bits), subkind (4), conditions present, vehicle bits 8-9, vehicle
    // byte present, pair, node count less one from bit 13, and high_bits from bit 18. Three nodes
    // contribute 2 << 13 = 0x4000.
    const std::uint32_t h = r.kind | r.subkind << 4 | (r.conditions.empty() ? 0 : 1u << 8) |
                            (r.vehicles >> 8 & 3) << 9 | (mask_byte ? 1u << 11 : 0) |
                            (r.pair ? 1u << 12 : 0) | static_cast<std::uint32_t>(count - 1) << 13 |
                            std::uint32_t{r.high_bits} << 18;
    Bytes b;
    push_le(b, h, 3);
    if (mask_byte)
        b.push_back(static_cast<std::uint8_t>(r.vehicles));
    for (const auto &n : r.nodes) {
        if (n.own) {
            nod_check(n.own->group == gi, "a restriction's own node lies in another group");
            std::uint32_t v = 0;
            if (at.layout) {
                // Bytes from the node back from the group header. With header unit 4 at shift 6
                // and node unit 10 at shift 3 this is 256 - 80 = 176, stored as 0x80B0. If the
                // node lay behind the header, the unsigned difference would wrap to a huge value
                // and fail the check below.
                const std::uint32_t before = (gpos << gshift) - (at.node(*n.own) << nshift);
                nod_check(before > 0 && before < 0x8000,
                          "restriction node too far before its group");
                v = before;
            }
            push_le(b, v | 0x8000, 2);
        } else {
            nod_check(n.far < g.far.size() || !at.layout,
                      "restriction far-node index out of table");
            // Far indices stay below 256 because group_header limits the table, so bit 15 is clear
            // and tells them from the own nodes above.
            push_le(b, n.far, 2);
        }
    }
    for (auto road : r.roads) {
        nod_check(road < g.roads.size(), "restriction road index out of table");
        b.push_back(road);
    }
    for (std::size_t i = 0; i < r.conditions.size(); ++i) {
        const NodCond &c = r.conditions[i];
        nod_check(c.kind <= 10, "condition kind above 10");
        nod_check(!(c.kind == 0 && c.v2), "a condition of kind 0 has no values");
        nod_check(c.skip.size() < 32, "condition skip beyond 31 bytes");
        // Bits 0-4 hold the length of skip, bits 5-8 the kind, bits 9-13 say which parts or
        // modifiers apply, and bit 15 ends the list. A last condition of kind 2 with a start time
        // and nothing else gives 0x40 | 0x400 | 0x8000 = 0x8440. The parts must follow in the
        // order of the pushes below.
        const std::uint32_t w =
            static_cast<std::uint32_t>(c.skip.size()) | c.kind << 5 | (c.v2 ? 1u << 9 : 0) |
            (c.from ? 1u << 10 : 0) | (c.to ? 1u << 11 : 0) | (c.negate ? 1u << 12 : 0) |
            (c.relative ? 1u << 13 : 0) | (i + 1 == r.conditions.size() ? 1u << 15 : 0);
        push_le(b, w, 2);
        if (c.kind != 0)
            push_cond_value(b, c.kind, c.v1);
        if (c.v2)
            push_cond_value(b, c.kind, *c.v2);
        if (c.from)
            push_time(b, *c.from);
        if (c.to)
            push_time(b, *c.to);
        b.insert(b.end(), c.skip.begin(), c.skip.end());
    }
    return b;
}

// The restriction area of a group and each record's offset in it.
Bytes restriction_area(const NodGroup &g, std::uint32_t gpos, const NodFile &f, const Places &at,
                       std::uint32_t gi, std::vector<std::uint32_t> &offsets) {
    Bytes area;
    offsets.clear();
    for (const auto &r : g.restrictions) {
        // Taken before the record is appended, so records of 7 and 9 bytes get the offsets 0 and
        // 7.
        offsets.push_back(static_cast<std::uint32_t>(area.size()));
        const Bytes rec = restriction_record(r, g, gpos, f.group_shift, f.node_shift, at, gi);
        area.insert(area.end(), rec.begin(), rec.end());
    }
    return area;
}

// Builds the header that follows a group's nodes and fills rstr_offsets, which node_record needs
// for the same group. The road and far tables come first, then the restriction area with its size,
// then the optional bytes c1 and c2.
Bytes group_header(const NodGroup &g, const NodFile &f, std::uint32_t gpos, const Places &at,
                   std::uint32_t gi, std::vector<std::uint32_t> &rstr_offsets) {
    nod_check(g.roads.size() < 256 && g.far.size() < 256,
              "a group holds at most 255 roads and far nodes");
    const Bytes area = restriction_area(g, gpos, f, at, gi, rstr_offsets);
    // Width 0 means that neither the size field nor the area is written. A nonzero size_width
    // forces the field even for a group without restrictions.
    unsigned w = 0;
    if (!g.restrictions.empty() || g.size_width)
        w = g.size_width ? g.size_width : area.size() < 256 ? 1 : 2;
    nod_check(w <= 3, "restriction-area size width beyond 3 bytes");
    // The area is held to 16 bits even when its size field is 3 bytes wide.
    nod_check(w == 0 || area.size() < (1u << std::min(8 * w, 16u)),
              "restriction area larger than its size field holds");
    // Positions are stored without their low 8 bits. Latitude spans half the range of longitude,
    // so it needs one bit less: 23 bits signed instead of 24.
    const std::int32_t lon = g.base_lon >> 8, lat = g.base_lat >> 8;
    nod_check(lon >= -(1 << 23) && lon < (1 << 23), "group longitude beyond 24 bits");
    nod_check(lat >= -(1 << 22) && lat < (1 << 22), "group latitude beyond 23 bits");
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(w | (g.c1 ? 4 : 0) | (g.c2 ? 8 : 0)));
    push_le(b, static_cast<std::uint32_t>(lon) & 0xFFFFFF, 3);
    push_le(b, static_cast<std::uint32_t>(lat) & 0x7FFFFF, 3);
    b.push_back(static_cast<std::uint8_t>(g.roads.size()));
    b.push_back(static_cast<std::uint8_t>(g.far.size()));
    for (const auto &r : g.roads) {
        nod_check(r.road < (1u << 22), "road reference beyond 22 bits");
        nod_check(r.access < 0x400, "access bits beyond 10");
        Bytes e;
        // Bits 8-9 of the access mask share the word with the road reference; the low eight follow
        // behind the flags byte. Access 0x305 puts 3 in bits 22-23 and 05 in the last of the five
        // bytes.
        push_le(e, r.road | std::uint32_t{r.access} >> 8 << 22, 3);
        e.push_back(r.flags);
        e.push_back(static_cast<std::uint8_t>(r.access));
        // Brings the entry to the stride that nod_build announces in the file header; added bytes
        // are zero.
        e.resize(f.road_entry_size, 0);
        b.insert(b.end(), e.begin(), e.end());
    }
    for (const auto &fn : g.far) {
        const std::uint32_t off = fn.node ? at.node(*fn.node) : fn.offset;
        nod_check(off < (1u << 24), "far node offset beyond 24 bits");
        push_le(b, off, 3);
    }
    if (w) {
        push_le(b, static_cast<std::uint32_t>(area.size()), w);
        b.insert(b.end(), area.begin(), area.end());
    }
    if (g.c1)
        b.push_back(*g.c1);
    if (g.c2)
        b.push_back(*g.c2);
    return b;
}

// A link's length in two pieces: w_bits is merged into the link word, while bytes is written
// later, after the target and road bytes. chord tells the caller whether chord data must follow.
struct LenCode {
    std::uint16_t w_bits = 0; // bits 3-5 of W
    std::uint8_t bytes[3] = {};
    std::uint8_t size = 0; // of `bytes`
    bool chord = false;
};

// Auto takes the shortest form that holds units. A length of 0x4000 or more without a chord ends
// up as Long22, which demands chord data, and push_chord then throws.
LenCode length_code(std::uint32_t units, NodLen form, bool chord) {
    if (form == NodLen::Auto) {
        if (units < (chord ? 768u : 1024u))
            form = NodLen::Short;
        else if (!chord && units < 0x4000)
            form = NodLen::Long6;
        else if (chord && units < 0x8000)
            form = NodLen::Long7;
        else
            form = NodLen::Long22;
    }
    LenCode c;
    switch (form) {
    case NodLen::Short:
        nod_check(units < (chord ? 768u : 1024u), "length too long for the short form");
        // Bits 3-4 take the high part of the length and bit 5 marks a chord. With a chord the high
        // part may be 0 to 2 only, since 3 would give 0x38, the mark of the long forms; hence the
        // limit of 768. A length of 700 with a chord gives 0x30 and the byte BC.
        c.w_bits = static_cast<std::uint16_t>((units >> 8) << 3 | (chord ? 0x20 : 0));
        c.bytes[0] = static_cast<std::uint8_t>(units);
        c.size = 1;
        c.chord = chord;
        break;
    // The long forms share w_bits 0x38 and are told apart by the first byte: bit 7 clear for
    // Long7, 10 in the top two bits for Long6, 11 for Long22. A length of 5000 becomes 08 27 as
    // Long7 and 88 4E as Long6.
    case NodLen::Long7:
        nod_check(units < 0x8000, "length too long for the 15-bit form");
        c.w_bits = 0x38;
        c.bytes[0] = static_cast<std::uint8_t>(units & 0x7F);
        c.bytes[1] = static_cast<std::uint8_t>(units >> 7);
        c.size = 2;
        c.chord = true;
        break;
    case NodLen::Long6:
        nod_check(units < 0x4000, "length too long for the 14-bit form");
        c.w_bits = 0x38;
        c.bytes[0] = static_cast<std::uint8_t>(0x80 | (units & 0x3F));
        c.bytes[1] = static_cast<std::uint8_t>(units >> 6);
        c.size = 2;
        c.chord = false;
        break;
    case NodLen::Long22:
    case NodLen::Auto:
        nod_check(units < (1u << 22), "length beyond 22 bits");
        c.w_bits = 0x38;
        c.bytes[0] = static_cast<std::uint8_t>(0xC0 | (units & 0x3F));
        c.bytes[1] = static_cast<std::uint8_t>(units >> 6);
        c.bytes[2] = static_cast<std::uint8_t>(units >> 14);
        c.size = 3;
        c.chord = true;
        break;
    }
    // Refuses a form that would drop the caller's chord. The opposite case, a form that needs a
    // chord the link does not have, is caught in push_chord.
    nod_check(c.chord == chord || !chord, "this length form carries no chord");
    return c;
}

void push_chord(Bytes &b, const std::optional<NodChord> &chord, bool needed) {
    if (!needed)
        return;
    nod_check(chord.has_value(), "this length form needs chord data");
    const NodChord &c = *chord;
    if (c.packed) {
        nod_check(c.bearing % 8 == 0, "packed chord bearing is a multiple of 8");
        nod_check(c.ratio >= 144 && c.ratio <= 240 && c.ratio % 16 == 0,
                  "packed chord ratio is 144..240 in steps of 16");
        // The ratio range makes the top three bits 1 to 7, while in the unpacked form a ratio
        // below 256 divided by 8 leaves them clear, so the first byte shows which form it is.
        // Ratio 160 with bearing 64 gives 2 << 5 | 8 = 0x48.
        b.push_back(static_cast<std::uint8_t>((c.ratio / 16 - 8) << 5 | c.bearing / 8));
    } else {
        nod_check(c.ratio % 8 == 0, "chord ratio is a multiple of 8");
        b.push_back(static_cast<std::uint8_t>(c.ratio / 8));
        b.push_back(c.bearing);
    }
}

void check_extra(const Bytes &e, unsigned kind) {
    switch (kind) {
    case 0:
        nod_check(e.empty(), "extra link data without the network flags' kind");
        break;
    case 1:
    case 2:
        nod_check(e.size() == kind, "extra link data of the wrong size");
        break;
    default:
        // With kind 3 the data gives its own length: the low nibble of the first byte plus 2 is
        // the total size, so a first byte of 03 means 5 bytes.
        nod_check(!e.empty() && e.size() == std::size_t{(e[0] & 0x0Fu) + 2u},
                  "extra link data of the wrong size");
    }
}

// Appends the link list of `n` to `b`.
void link_list(Bytes &b, const NodNode &n, std::uint32_t self, const NodGroup &g, const NodFile &f,
               const Places &at) {
    const unsigned extra_kind = f.net_flags >> 3 & 3;
    // 4-bit bearings: the pairs of run starts share a byte, written at the first of each pair.
    const auto continues = [&](std::size_t i) {
        return i > 0 && n.links[i].road == n.links[i - 1].road &&
               n.links[i].direction == n.links[i - 1].direction;
    };
    bool pending_high = false;
    for (std::size_t i = 0; i < n.links.size(); ++i) {
        const NodLink &l = n.links[i];
        nod_check(l.cls < 8, "link class beyond 3 bits");
        nod_check(l.road < g.roads.size() || !at.layout, "link road index out of table");
        const bool first = i == 0;
        const bool road_byte = first || l.road_byte || l.road != n.links[i - 1].road;
        const LenCode len = length_code(l.units, l.form, l.chord.has_value());
        std::uint32_t w =
            l.cls | len.w_bits | (l.direction ? 0x40 : 0) | (i + 1 == n.links.size() ? 0x8000 : 0);
        // Bit 7 has two meanings. On the first link, whose road byte is always there, it announces
        // 4-bit bearings for the list; on later links it says that a road byte follows.
        if (first ? n.bearing4 : road_byte)
            w |= 0x80;
        std::uint8_t target = 0;
        bool has_target = false;
        if (l.near) {
            std::int32_t rel = 0;
            if (at.layout)
                rel = static_cast<std::int32_t>(at.node(*l.near)) - static_cast<std::int32_t>(self);
            nod_check(rel >= -8192 && rel < 8192, "near link target beyond 14 bits");
            // The signed distance in node units, cut to 14 bits: the high six go into the link
            // word and the low eight into the target byte. A distance of -3 becomes 0x3FFD, thus
            // 0x3F00 in the word and FD behind it.
            const auto v = static_cast<std::uint32_t>(rel) & 0x3FFF;
            w |= (v >> 8) << 8;
            target = static_cast<std::uint8_t>(v);
            has_target = true;
        } else {
            nod_check(l.far >= 0 && l.far < 256, "link without a target");
            nod_check(static_cast<std::size_t>(l.far) < g.far.size(), "far index out of table");
            w |= 0x4000;
            // Indices up to 62 fit in the word itself; 63 is the escape for an index in a byte of
            // its own, so index 63 needs that byte as well.
            if (l.far < 63 && !l.far_byte) {
                w |= static_cast<std::uint32_t>(l.far) << 8;
            } else {
                w |= 63u << 8;
                target = static_cast<std::uint8_t>(l.far);
                has_target = true;
            }
        }
        // The order from here on is fixed: word, target, road, length, bearing, chord, extra data.
        // Just the word and the length are there for every link.
        push_le(b, w, 2);
        if (has_target)
            b.push_back(target);
        if (road_byte)
            b.push_back(l.road);
        b.insert(b.end(), len.bytes, len.bytes + len.size);
        if (!continues(i)) {
            if (!n.bearing4) {
                b.push_back(l.bearing);
            } else if (pending_high) {
                pending_high = false; // in the high nibble of the byte written before
            } else {
                // The byte is written at the first run start of a pair, so the bearing of the next
                // one is looked up ahead and its top four bits go into the high nibble. Bearings
                // 0x40 and 0xC0 give C4. If no further run starts, the high nibble stays 0.
                std::uint8_t v = static_cast<std::uint8_t>(l.bearing >> 4);
                for (std::size_t k = i + 1; k < n.links.size(); ++k)
                    if (!continues(k)) {
                        v |= static_cast<std::uint8_t>(n.links[k].bearing >> 4 << 4);
                        pending_high = true;
                        break;
                    }
                b.push_back(v);
            }
        }
        push_chord(b, l.chord, len.chord);
        check_extra(l.extra, extra_kind);
        b.insert(b.end(), l.extra.begin(), l.extra.end());
    }
}

// Appends the record of `n` to `b`.
void node_record(Bytes &b, const NodNode &n, std::uint32_t self, std::uint32_t gpos,
                 const NodGroup &g, const NodFile &f, const Places &at,
                 const std::vector<std::uint32_t> &rstr_offsets, std::uint32_t area_size) {
    nod_check(n.cls < 8, "node class beyond 3 bits");
    nod_check(n.lat % 256 == 0 && n.lon % 256 == 0, "node position off the 256-semicircle grid");
    const std::int32_t dlon = (n.lon >> 8) - (g.base_lon >> 8);
    const std::int32_t dlat = (n.lat >> 8) - (g.base_lat >> 8);
    // Narrow offsets are two signed 12-bit numbers in 3 bytes, wide ones two signed 16-bit numbers
    // in 4. For dlon -1 and dlat 2 the narrow word is 0x2FFF, written FF 2F 00.
    const bool narrow = !n.wide && dlon >= -2048 && dlon < 2048 && dlat >= -2048 && dlat < 2048;
    nod_check(narrow || (dlon >= -32768 && dlon < 32768 && dlat >= -32768 && dlat < 32768),
              "node too far from its group's base");
    std::uint32_t d = 0;
    if (at.layout) {
        // The group unit in which the node starts. The stored distance counts from the unit after
        // it: node unit 10 at shift 3 is byte 80, in unit 1 at group shift 6, so a header at unit
        // 4 gives 4 - 1 - 1 = 2.
        const std::uint32_t here = (self << f.node_shift) >> f.group_shift;
        nod_check(gpos > here && gpos - here - 1 < 256, "group header too far behind its node");
        d = gpos - here - 1;
    }
    b.push_back(static_cast<std::uint8_t>(d));
    b.push_back(static_cast<std::uint8_t>(n.cls | (n.boundary ? 8 : 0) |
                                          (n.restrictions.empty() ? 0 : 0x10) |
                                          (narrow ? 0 : 0x20) | (n.links.empty() ? 0 : 0x40)));
    if (narrow) {
        push_le(b,
                (static_cast<std::uint32_t>(dlon) & 0xFFF) |
                    (static_cast<std::uint32_t>(dlat) & 0xFFF) << 12,
                3);
    } else {
        push_le(b, static_cast<std::uint32_t>(dlon) & 0xFFFF, 2);
        push_le(b, static_cast<std::uint32_t>(dlat) & 0xFFFF, 2);
    }
    link_list(b, n, self, g, f, at);
    if (!n.restrictions.empty()) {
        const unsigned width = restriction_width(area_size);
        // The top bit of the chosen width, set on the node's last offset: 0x80 for one byte,
        // 0x8000 for two. Offsets 5 and 12 in one-byte form are written 05 8C.
        const std::uint32_t last = 0x80u << (8 * (width - 1));
        for (std::size_t i = 0; i < n.restrictions.size(); ++i) {
            nod_check(n.restrictions[i] < g.restrictions.size(), "restriction index out of list");
            const std::uint32_t off = rstr_offsets[n.restrictions[i]];
            nod_check(off < last, "restriction offset too large for its width");
            push_le(b, off | (i + 1 == n.restrictions.size() ? last : 0), width);
        }
    }
}

// Rounds v up to a multiple of 1 << shift; a value already on the boundary stays as it is.
std::size_t align_up(std::size_t v, unsigned shift) {
    const std::size_t a = std::size_t{1} << shift;
    return (v + a - 1) / a * a;
}

// One pass over the groups: with a layout the records carry the final offsets, without it the
// pass only measures (and fills `out` with the places).
Bytes nodes_section(const NodFile &f, const Places &at, NodLayout *out) {
    Bytes s;
    for (std::uint32_t gi = 0; gi < f.groups.size(); ++gi) {
        const NodGroup &g = f.groups[gi];
        const std::uint32_t gpos = at.layout ? at.layout->group_positions[gi] : 0;
        std::vector<std::uint32_t> rstr_offsets;
        // The header is measured first: the restriction offsets' width comes from its area.
        const Bytes header = group_header(g, f, gpos, at, gi, rstr_offsets);
        // The same length as the area inside the header, added up record by record. It selects the
        // width of the offsets in the node records, so it has to agree between the passes.
        std::uint32_t area = 0;
        for (const auto &r : g.restrictions)
            area += static_cast<std::uint32_t>(
                restriction_record(r, g, gpos, f.group_shift, f.node_shift, at, gi).size());
        // A group without nodes gets an empty list too, which keeps the index here equal to the
        // index in f.groups.
        if (out)
            out->node_offsets.emplace_back();
        for (std::uint32_t ni = 0; ni < g.nodes.size(); ++ni) {
            s.resize(align_up(s.size(), f.node_shift), 0);
            if (at.layout)
                s.resize(std::size_t{at.layout->node_offsets[gi][ni]} << f.node_shift, 0);
            // Measured after the padding, so that no bits are lost in the shift.
            const std::uint32_t self = static_cast<std::uint32_t>(s.size() >> f.node_shift);
            nod_check(self < (1u << 24), "node offset beyond 24 bits");
            if (out)
                out->node_offsets.back().push_back(self);
            node_record(s, g.nodes[ni], self, gpos, g, f, at, rstr_offsets, area);
        }
        // The group distance counts from the unit after the one a node starts in, so the header
        // never shares the last node's first unit.
        s.resize(align_up(s.size(), f.group_shift), 0);
        if (out && !g.nodes.empty()) {
            const std::size_t last = out->node_offsets.back().back();
            const std::size_t after = (((last << f.node_shift) >> f.group_shift) + 1)
                                      << f.group_shift;
            s.resize(std::max(s.size(), after), 0);
        }
        // Places the header where the first pass recorded it, as the node records just written
        // already hold distances to that position.
        if (at.layout)
            s.resize(std::size_t{gpos} << f.group_shift, 0);
        if (out) {
            const auto at_group = static_cast<std::uint32_t>(s.size() >> f.group_shift);
            out->group_positions.push_back(at_group);
            // The distance every record of the group gives to its header, checked as the records
            // nod_check it: shifts too small for it are refused before any record is written.
            for (const std::uint32_t self : out->node_offsets.back()) {
                const std::uint32_t here = (self << f.node_shift) >> f.group_shift;
                nod_check(at_group > here && at_group - here - 1 < 256,
                          "group header too far behind its node");
            }
        }
        s.insert(s.end(), header.begin(), header.end());
    }
    return s;
}

// Sorts a copy, so the caller's list keeps its order. Records hold latitude, longitude and node
// offset in 3 bytes each and are then filled with zeros up to `size`.
Bytes boundary_table(const std::vector<NodBoundary> &recs, std::uint16_t size, const Places &at) {
    nod_check(size >= 9, "boundary records hold at least 9 bytes");
    std::vector<NodBoundary> sorted = recs;
    // Compares the values as they are written, without the low 8 bits. Records that differ only in
    // those bits count as equal, and the stable sort leaves them in the caller's order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return (a.lat >> 8) != (b.lat >> 8) ? (a.lat >> 8) < (b.lat >> 8)
                                            : (a.lon >> 8) < (b.lon >> 8);
    });
    Bytes b;
    for (const auto &r : sorted) {
        Bytes rec;
        push_le(rec, static_cast<std::uint32_t>(r.lat >> 8) & 0xFFFFFF, 3);
        push_le(rec, static_cast<std::uint32_t>(r.lon >> 8) & 0xFFFFFF, 3);
        push_le(rec, at.node(r.node), 3);
        rec.resize(size, 0);
        b.insert(b.end(), rec.begin(), rec.end());
    }
    return b;
}

} // namespace

// Writes one record per road and notes where each starts; these are the offsets a NET road's
// data_ref stands for. With a null layout a first node given as a reference is written as 0.
Bytes nod_road_data(const NodFile &nod, std::vector<std::uint32_t> *offsets,
                    const NodLayout *layout) {
    const Places at{layout};
    Bytes s;
    if (offsets)
        offsets->clear();
    for (const auto &r : nod.roads) {
        if (offsets)
            offsets->push_back(static_cast<std::uint32_t>(s.size()));
        nod_check(r.speed < 8 && r.cls < 8, "speed or road class beyond 3 bits");
        // Any one of these fields brings in the whole node part, with zeros for whatever is
        // absent.
        const bool info = r.node_info || r.first || r.first_offset || !r.node_bits.empty();
        // Bit 0 announces the node part, bits 1-3 hold the speed, bits 4-6 the class, and bit 7
        // announces the extension. Speed 3 and class 2 with a node part give 0x27.
        s.push_back(static_cast<std::uint8_t>((info ? 1 : 0) | r.speed << 1 | r.cls << 4 |
                                              (r.ext ? 0x80 : 0)));
        if (info) {
            const std::uint32_t first = r.first ? at.node(*r.first) : r.first_offset.value_or(0);
            nod_check(first < (1u << 24), "first node beyond 24 bits");
            nod_check(r.node_bits.size() < 0x10000, "more than 65535 node points");
            push_le(s, first, 3);
            push_le(s, static_cast<std::uint32_t>(r.node_bits.size()), 2);
            // One bit per node point, lowest bit first: 10 points take 2 bytes, and point 9 is bit
            // 1 of the second.
            Bytes bits((r.node_bits.size() + 7) / 8, 0);
            for (std::size_t i = 0; i < r.node_bits.size(); ++i)
                if (r.node_bits[i])
                    bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            s.insert(s.end(), bits.begin(), bits.end());
        }
        if (r.ext) {
            const NodExt &e = *r.ext;
            nod_check(e.prop_kind < 4, "property table kind beyond 3");
            s.push_back(static_cast<std::uint8_t>((e.info ? 1 : 0) | (e.labels ? 2 : 0) |
                                                  e.prop_kind << 2));
            // Information comes before labels, each behind its length as a varint. The property
            // bytes get no length here: nod_prop_table puts one in front of kind 3, and kinds 1
            // and 2 have a fixed size.
            for (const auto *blk : {&e.info, &e.labels})
                if (*blk) {
                    push_varint(s, static_cast<std::uint32_t>((*blk)->size()));
                    s.insert(s.end(), (*blk)->begin(), (*blk)->end());
                }
            if (e.prop_kind)
                s.insert(s.end(), e.prop.begin(), e.prop.end());
        }
    }
    return s;
}

Bytes nod_build(const NodFile &nod, NodLayout *layout) {
    nod_check(nod.group_shift < 16 && nod.node_shift < 16, "shift too large");
    NodLayout places;
    // Measuring pass: the bytes are thrown away and only places is kept.
    nodes_section(nod, Places{}, &places);
    const Bytes nodes = nodes_section(nod, Places{&places}, nullptr);
    const Places at{&places};
    // places is read for node offsets and receives the road-data offsets in the same call. That
    // works because the two are separate members.
    Bytes data = nod_road_data(nod, &places.road_data, &places);
    SubfileHdr h = nod_header(nod.header_length);
    h.created = nod.created;
    h.section(21, nodes);
    h.set(29, 4, nod.net_flags);
    h.set(33, 1, nod.group_shift);
    h.set(34, 1, nod.node_shift);
    h.set(35, 2, nod.road_entry_size);
    h.section(37, std::move(data));
    h.section(49, boundary_table(nod.table1, nod.bnd_rec_size, at), nod.bnd_rec_size);
    h.set(59, 1, nod.bnd_threshold);
    h.section(63, boundary_table(nod.table2, nod.bnd_rec_size, at));
    // Has to stay behind the boundary tables, since `at` points into places until they are
    // written.
    if (layout)
        *layout = std::move(places);
    return h.build();
}

// Width codes 0 to 3 stand for fields of 2, 4, 8 and 16 bits. Each record holds the packed fields
// in p bytes, then a 3-byte word with the label and kind_low in its top two bits.
Bytes nod_info_block(unsigned f1, unsigned f2, bool field3, bool with_length,
                     const std::vector<NodInfoRec> &records) {
    nod_check(f1 < 4 && f2 < 4, "field width codes are 2 bits");
    const unsigned w1 = 2u << f1, w2 = 2u << f2, w3 = field3 ? 2 : 0;
    const unsigned p = (w1 + w2 + w3 + 7) / 8;
    Bytes recs;
    for (const auto &r : records) {
        nod_check(r.field1 < (1u << w1) && r.field2 < (1u << w2),
                  "road information field too wide");
        nod_check(r.label < (1u << 22) && r.kind_low < 4,
                  "road information label or kind too wide");
        Bytes packed(p, 0);
        std::uint64_t v = r.field1 | std::uint64_t{r.field2} << w1;
        // Five bytes arise only from two 16-bit fields together with field 3, which then gets the
        // fifth byte to itself. In the other cases it is packed above the first two: widths 4 and
        // 2 with the values 5, 1 and field 3 = 2 give 5 | 1 << 4 | 2 << 6 = 0x95.
        if (p == 5) {
            nod_check(r.field3 < 256, "field 3 beyond a byte");
            packed[4] = static_cast<std::uint8_t>(r.field3);
        } else {
            nod_check(r.field3 < (1u << w3) || (w3 == 0 && r.field3 == 0), "field 3 too wide");
            v |= std::uint64_t{r.field3} << (w1 + w2);
        }
        for (unsigned i = 0; i < std::min(p, 4u); ++i)
            packed[i] = static_cast<std::uint8_t>(v >> (8 * i));
        recs.insert(recs.end(), packed.begin(), packed.end());
        push_le(recs, r.label | std::uint32_t{r.kind_low} << 22, 3);
    }
    Bytes b;
    b.push_back(
        static_cast<std::uint8_t>(f1 | f2 << 2 | (field3 ? 0x10 : 0) | (with_length ? 0x20 : 0)));
    if (with_length) {
        const std::size_t n = recs.size();
        nod_check(n < 128 * 256, "road information records too long");
        // Bit 0 says whether a second length byte follows. 300 bytes give 44 << 1 | 1 = 0x59 and
        // then 300 / 128 = 0x02.
        if (n < 128) {
            b.push_back(static_cast<std::uint8_t>(n << 1));
        } else {
            b.push_back(static_cast<std::uint8_t>((n % 128) << 1 | 1));
            b.push_back(static_cast<std::uint8_t>(n / 128));
        }
    }
    b.insert(b.end(), recs.begin(), recs.end());
    return b;
}

// The key table stands in front of the item lists but holds offsets into them, so the lists are
// built first. The offsets count from the start of the lists, not of the block, and a key's items
// lie one after another from there.
Bytes nod_label_block(unsigned fa, unsigned fb, bool wide_count,
                      const std::vector<NodLabelKey> &keys) {
    nod_check(fa < 4 && fb < 4, "field width codes are 2 bits");
    const unsigned wa = 2u << fa, wb = 2u << fb, size = (wa + wb + 7) / 8;
    Bytes lists;
    std::vector<std::uint32_t> at;
    for (const auto &k : keys) {
        at.push_back(static_cast<std::uint32_t>(lists.size()));
        for (const auto &item : k.items) {
            Bytes it;
            it.push_back(item.present);
            // Groups are stored densely, without slots for absent ones: with present = 5, bit 0
            // takes groups[0] and bit 2 takes groups[1].
            std::size_t gi = 0;
            for (unsigned bit = 0; bit < 3; ++bit) {
                if (!(item.present >> bit & 1))
                    continue;
                nod_check(gi < item.groups.size() && !item.groups[gi].empty(),
                          "a present label group holds at least one word");
                const auto &words = item.groups[gi++];
                for (std::size_t w = 0; w < words.size(); ++w) {
                    nod_check(words[w] < (1u << 23), "label word beyond 23 bits");
                    // Bit 23 marks the last word of a group. No count is stored, which is why an
                    // empty group is refused above.
                    push_le(it, words[w] | (w + 1 == words.size() ? 1u << 23 : 0), 3);
                }
            }
            push_varint(lists, static_cast<std::uint32_t>(it.size()));
            lists.insert(lists.end(), it.begin(), it.end());
        }
    }
    Bytes b;
    b.push_back(static_cast<std::uint8_t>(fa | fb << 2 | (wide_count ? 0x10 : 0)));
    nod_check(keys.size() < (wide_count ? 0x10000u : 0x100u), "too many label keys");
    push_le(b, static_cast<std::uint32_t>(keys.size()), wide_count ? 2 : 1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        nod_check(wa >= 32 || keys[i].key < (1u << wa), "label key too wide");
        nod_check(wb >= 32 || at[i] < (1u << wb), "label item offset too wide");
        // The key is in the low bits and the offset right above it. With widths 8 and 4, key 0x21
        // and offset 3 give 0x321, written as 21 03.
        const std::uint64_t v = keys[i].key | std::uint64_t{at[i]} << wa;
        for (unsigned k = 0; k < size; ++k)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
    b.insert(b.end(), lists.begin(), lists.end());
    return b;
}

// Kinds 1 and 2 return a single packed entry of 1 or 2 bytes and ignore the remaining parameters.
// Kind 3 returns a table behind its varint length: a header word, the entry size if it is not
// coded there, the count if wanted, and the entries.
Bytes nod_prop_table(unsigned kind, const std::vector<NodProp> &entries, unsigned key_bits,
                     std::uint8_t carried, bool counted, unsigned entry_size) {
    Bytes b;
    if (kind == 1 || kind == 2) {
        nod_check(entries.size() == 1, "a one-entry property table holds one entry");
        const NodProp &e = entries[0];
        if (kind == 1) {
            nod_check(e.key < 16 && (e.flags & ~0x39) == 0,
                      "kind 1 holds a 4-bit key and flags 1, 8, 16, 32");
            // Flag 1 moves to bit 4 and flags 8, 16 and 32 to bits 5-7, so key 5 with flags 9
            // gives 0x35.
            b.push_back(
                static_cast<std::uint8_t>(e.key | (e.flags & 1) << 4 | (e.flags >> 3 & 7) << 5));
        } else {
            nod_check(e.key < 256 && e.flags < 64, "kind 2 holds an 8-bit key and six flags");
            push_le(b, e.key | std::uint32_t{e.flags} << 8, 2);
        }
        return b;
    }
    nod_check(kind == 3, "property table kind 1 to 3");
    nod_check(key_bits >= 3 && key_bits <= 10 && carried < 64, "key width 3..10 and six flags");
    unsigned bits = key_bits;
    for (unsigned f = 0; f < 6; ++f)
        bits += carried >> f & 1;
    nod_check(entry_size < 256, "an entry size fits a byte");
    // entry_size can widen an entry beyond what its bits need but never narrow it. Key width 8
    // with two carried flags makes 10 bits, so entries take 2 bytes even when entry_size is 1.
    const unsigned size = std::max((bits + 7) / 8, entry_size);
    // Entry sizes of 1 to 3 bytes are coded in the header; 4 says a byte with the size follows.
    Bytes body;
    push_le(body,
            (key_bits - 3) | (size <= 3 ? size - 1 : 3u) << 3 | (counted ? 0x20u : 0) |
                std::uint32_t{carried} << 6,
            2);
    if (size > 3)
        body.push_back(static_cast<std::uint8_t>(size));
    if (counted) {
        nod_check(entries.size() < 0x8000, "too many property entries");
        // Bit 0 of the count selects its length: below 128 one byte is enough, while 200 becomes
        // 200 << 1 | 1 = 0x191, written as 91 01.
        if (entries.size() < 128)
            body.push_back(static_cast<std::uint8_t>(entries.size() << 1));
        else
            push_le(body, static_cast<std::uint32_t>(entries.size() << 1 | 1), 2);
    }
    std::uint32_t prev = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const NodProp &e = entries[i];
        nod_check(e.key < (1u << key_bits), "property key too wide");
        // Keys must rise strictly, so a duplicate throws as well. The entries are not sorted here;
        // that is the caller's task.
        nod_check(i == 0 || e.key > prev, "property keys ascend");
        prev = e.key;
        std::uint32_t v = e.key;
        // Carried flags are packed right above the key without gaps. With key width 8 and carried
        // = 5, flag bit 0 lands in bit 8 and flag bit 2 in bit 9.
        unsigned at = key_bits;
        for (unsigned f = 0; f < 6; ++f)
            if (carried >> f & 1)
                v |= std::uint32_t{(e.flags >> f) & 1u} << at++;
            else
                nod_check(!(e.flags >> f & 1), "a flag the table does not carry");
        // Key and flags take at most 16 bits, so four bytes hold the value at any size; the rest
        // of a wider entry is zero.
        push_le(body, v, std::min(size, 4u));
        body.insert(body.end(), size - std::min(size, 4u), std::uint8_t{0});
    }
    push_varint(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

} // namespace tessel::mapimg
