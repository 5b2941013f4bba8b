/*
 * Serialises a tree of subdivisions and their objects into a TRE and an RGN byte image.
 * RgnMap::build flattens the tree level by level, numbers the nodes, and then walks them in number
 * order so that region data, subdivision records and extended offsets all grow in step. The put_
 * helpers append one object each, taking positions relative to the subdivision's truncated centre
 * and leaving coordinate streams to encode_stream. Offsets are collected relative to the data
 * section first and shifted by the header length once the RGN image exists. Input that the format
 * cannot hold is reported by throwing RgnError or StreamError.
 */
#include "mapimg/rgnmap.h"

#include "mapimg/subhdr.h"

#include <string>

namespace tessel::mapimg {

namespace {

// A delta from the centre in level units; it must be exact and fit 16 bits.
std::int16_t delta(std::int32_t v, std::int32_t centre, unsigned bits, const char *what) {
    // Unsigned subtraction wraps modulo 2^32, so a point just across longitude 180 from the centre
    // still gets a short signed delta instead of overflowing.
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) -
                                             static_cast<std::uint32_t>(centre));
    const unsigned shift = 32 - bits;
    // With 24 bits the shift is 8, so a difference of 0x300 gives 3 units, while 0x301 has low
    // bits left over and throws. At 32 bits there is nothing to check.
    if (shift && (d & ((1 << shift) - 1)) != 0)
        throw RgnError(std::string(what) + " lies off its level's grid");
    const std::int32_t u = d >> shift;
    if (u < -32768 || u > 32767)
        throw RgnError(std::string(what) + " lies too far from its subdivision's centre");
    return static_cast<std::int16_t>(u);
}

// Subdivision records store only the top 24 bits of a centre, so deltas have to start from that
// truncated value; using the full one would shift every object by the lost low byte. 0x12345678
// becomes 0x12345600.
std::int32_t centre24(std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & 0xFFFFFF00u);
}

// A tree node with its place in the level order. It points into the map's own tree, which
// therefore must not change while a build runs.
struct Placed {
    const Subdiv *sd;
    unsigned level; // index into the map's level lists
    std::uint16_t first_child = 0;
    bool last = false;
    std::size_t tree_index; // depth-first position
};

void put_point(Bytes &b, const RgnPoint &p, const Subdiv &sd, unsigned bits, bool indexed) {
    b.push_back(p.type);
    std::uint32_t lbl = p.label & 0x3FFFFF;
    if (p.property)
        lbl |= 1u << 22;
    // Indexed points never get the subtype flag or its byte, even when has_subtype is set, so
    // their records keep a constant 8 bytes. The flag and the trailing byte must go together, or a
    // reader would lose its place in the section.
    if (p.has_subtype && !indexed)
        lbl |= 1u << 23;
    push_le(b, lbl, 3);
    push_le(b, static_cast<std::uint16_t>(delta(p.lon, centre24(sd.lon), bits, "a point")), 2);
    push_le(b, static_cast<std::uint16_t>(delta(p.lat, centre24(sd.lat), bits, "a point")), 2);
    if (p.has_subtype && !indexed)
        b.push_back(p.subtype);
}

// Writes a polyline or polygon record: type, label, first point, stream length, stream. The stream
// is encoded first because its length decides a bit of the type byte that precedes it.
void put_line(Bytes &b, const RgnLine &l, const Subdiv &sd, unsigned bits, bool polygon) {
    if (l.points.empty())
        throw RgnError("a line needs points");
    StreamFormat fmt{bits};
    // The extra bit exists only for polylines with a net reference; the same condition sets bit 22
    // of the label below, so the flag and the stream agree.
    if (!polygon && l.net_ref && l.extra_bit)
        fmt.extra_width = 1;
    const EncodedStream s = encode_stream(l.points, fmt);
    // The stored length leaves out the leading width byte, which encode_stream writes even for a
    // single point, so this cannot go below zero.
    const std::size_t len = s.bytes.size() - 1;
    const bool two = l.long_length || len > 255;
    // Bit 7 marks a 2-byte length. Polygons keep 7 type bits, but polylines only 6, since bit 6 is
    // their direction flag.
    std::uint8_t t = polygon ? (l.type & 0x7F) : (l.type & 0x3F);
    if (two)
        t |= 0x80;
    if (!polygon && l.direction)
        t |= 0x40;
    b.push_back(t);
    std::uint32_t lbl = l.label & 0x3FFFFF;
    if (!polygon && l.net_ref)
        lbl |= 1u << 23 | (l.extra_bit ? 1u << 22 : 0);
    push_le(b, lbl, 3);
    push_le(b,
            static_cast<std::uint16_t>(
                delta(l.points[0].lon, centre24(sd.lon), bits, "a line's first point")),
            2);
    push_le(b,
            static_cast<std::uint16_t>(
                delta(l.points[0].lat, centre24(sd.lat), bits, "a line's first point")),
            2);
    push_le(b, static_cast<std::uint32_t>(len), two ? 2 : 1);
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
}

void put_ext(Bytes &b, const RgnExt &o, const RgnExtSect &sect, const Subdiv &sd, unsigned bits,
             bool point) {
    if (o.points.empty())
        throw RgnError("an extended object needs a point");
    // Whether optional fields follow is decided by the section's descriptor, not by the object, so
    // each object of a section has the same 0x40 bit.
    const bool opt = !sect.opt_codes.empty();
    b.push_back(o.type);
    b.push_back(static_cast<std::uint8_t>((o.subtype & 0x1F) | (o.has_label ? 0x20 : 0) |
                                          (opt ? 0x40 : 0) | (o.attr.empty() ? 0 : 0x80)));
    push_le(b, static_cast<std::uint16_t>(delta(o.points[0].lon, centre24(sd.lon), bits, "x")), 2);
    push_le(b, static_cast<std::uint16_t>(delta(o.points[0].lat, centre24(sd.lat), bits, "x")), 2);
    if (!point) {
        StreamFormat fmt{bits, true, o.extra_width, o.extra_optional};
        const EncodedStream s = encode_stream(o.points, fmt);
        // Unlike in put_line, this length counts the width byte too.
        put_varint(b, static_cast<std::uint32_t>(s.bytes.size()));
        b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    }
    if (o.has_label)
        push_le(b, o.label, 3);
    b.insert(b.end(), o.attr.begin(), o.attr.end());
    if (opt) {
        const std::size_t n = sect.opt_codes.size();
        // Fields beyond the end of opt_present count as present, so an empty vector means that all
        // are.
        auto present = [&](std::size_t i) { return i >= o.opt_present.size() || o.opt_present[i]; };
        // The mask uses the length coding of put_varint, but its size follows from the number of
        // declared fields rather than from the mask's value. Three fields with the first and last
        // present give mask 5, stored as the single byte 0x0B. Without a mask every declared field
        // is written, whatever opt_present says.
        if (sect.presence_mask) {
            std::uint32_t mask = 0;
            for (std::size_t i = 0; i < n; ++i)
                if (present(i))
                    mask |= 1u << i;
            if (n <= 7) {
                b.push_back(static_cast<std::uint8_t>(mask << 1 | 1));
            } else if (n <= 14) {
                push_le(b, mask << 2 | 2, 2);
            } else if (n <= 21) {
                push_le(b, mask << 3 | 4, 3);
            } else {
                push_le(b, mask << 3, 4);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (sect.presence_mask && !present(i))
                continue;
            const std::uint32_t v = i < o.opt_values.size() ? o.opt_values[i] : 0;
            // Codes 0 to 2 mean 1 to 3 bytes; code 3 means a length-coded integer.
            const unsigned code = sect.opt_codes[i] & 3;
            if (code == 3)
                put_varint(b, v);
            else
                push_le(b, v, code + 1);
        }
    }
    // Each 2-bit group of the word adds 0 to 3 bytes: 0x9 has groups 1 and 2, so 3 filler bytes
    // end each object.
    unsigned fixed = 0;
    for (unsigned i = 0; i < 16; ++i)
        fixed += (sect.fixed_word >> (2 * i)) & 3;
    b.insert(b.end(), fixed, 0xA5);
}

} // namespace

// The lowest set bit tells the size: bit 0 for one byte, bit 1 for two, bit 2 for three, and none
// of them for four. That leaves 7, 14, 21 or 29 bits of value; 300 becomes 300 * 4 + 2 = 0x4B2 in
// two bytes.
void put_varint(Bytes &b, std::uint32_t v) {
    if (v < 0x80)
        push_le(b, v << 1 | 1, 1);
    else if (v < 0x4000)
        push_le(b, v << 2 | 2, 2);
    else if (v < 0x200000)
        push_le(b, v << 3 | 4, 3);
    else if (v < 0x20000000)
        push_le(b, v << 3, 4);
    else
        throw RgnError("a length-coded integer holds at most 29 bits");
}

// `at` is the position of the record's type byte, as Built::line_at gives it. Only the size of the
// buffer is checked, so another position would overwrite unrelated bytes.
void set_line_label(Bytes &rgn, std::uint32_t at, std::uint32_t label) {
    if (std::size_t(at) + 4 > rgn.size())
        throw RgnError("no polyline record there");
    // The type byte, then the label's 22 bits below the record's two flags.
    const std::uint32_t old = get_le(rgn, at + 1, 3);
    // The kept bits 22 and 23 describe the stream and the label's kind; losing bit 22 would change
    // how the points are read.
    put_le(rgn, at + 1, 3, (old & 0xC00000u) | (label & 0x3FFFFFu));
}

RgnMap::Built RgnMap::build() const {
    if (level_numbers.size() != level_bits.size() || level_numbers.empty())
        throw RgnError("one resolution per level");
    // Level by level, most general first: the numbering of the subdivisions.
    std::vector<std::vector<Placed>> by_level(level_numbers.size());
    // Depth-first positions, so that tests can name subdivisions in the order they wrote them.
    std::vector<const Subdiv *> dfs;
    auto visit = [&](auto &&self, const Subdiv &s) -> void {
        dfs.push_back(&s);
        for (const auto &c : s.children)
            self(self, c);
    };
    for (const auto &s : top)
        visit(visit, s);
    // Finds nodes by address, so subdivisions with equal contents stay distinct.
    auto dfs_index = [&](const Subdiv *s) {
        for (std::size_t i = 0; i < dfs.size(); ++i)
            if (dfs[i] == s)
                return i;
        return dfs.size();
    };
    for (std::size_t i = 0; i < top.size(); ++i)
        by_level[0].push_back({&top[i], 0, 0, i + 1 == top.size(), dfs_index(&top[i])});
    for (std::size_t l = 0; l + 1 < by_level.size(); ++l)
        for (auto &p : by_level[l])
            for (std::size_t i = 0; i < p.sd->children.size(); ++i)
                by_level[l + 1].push_back({&p.sd->children[i], static_cast<unsigned>(l + 1), 0,
                                           i + 1 == p.sd->children.size(),
                                           dfs_index(&p.sd->children[i])});
    // Nodes below the last level would appear in the depth-first list but never get a number or a
    // record.
    for (const auto &p : by_level.back())
        if (!p.sd->children.empty())
            throw RgnError("the most detailed level has no children");
    // Numbers start at 1 because 0 in a record's child field means no children.
    std::uint16_t next = 1;
    std::vector<std::vector<std::uint16_t>> numbers(by_level.size());
    for (std::size_t l = 0; l < by_level.size(); ++l)
        for (std::size_t i = 0; i < by_level[l].size(); ++i)
            numbers[l].push_back(next++);
    // First children: the children of level l lie on level l + 1 in parent order.
    for (std::size_t l = 0; l + 1 < by_level.size(); ++l) {
        // Runs over the next level's numbers. If three parents have 2, 0 and 1 children and the
        // next level starts at 4, their first children are 4, 0 and 6.
        std::size_t child = 0;
        for (auto &p : by_level[l]) {
            p.first_child = p.sd->children.empty() ? 0 : numbers[l + 1][child];
            child += p.sd->children.size();
        }
    }

    Built out;
    out.numbers.assign(dfs.size(), 0);
    out.data_at.assign(dfs.size(), 0);
    out.line_at.assign(dfs.size(), {});

    // Region data and extended sections, subdivision by subdivision in number order.
    Bytes data;
    // These buffers are shared by all subdivisions, unlike the sections inside `data`; only the
    // offsets in ext_offsets tell whose objects are whose.
    std::array<Bytes, 3> ext;
    std::vector<Bytes> records;
    std::vector<std::array<std::uint32_t, 3>> ext_offsets;
    std::vector<std::uint32_t> ext_kinds;
    for (std::size_t l = 0; l < by_level.size(); ++l) {
        const unsigned bits = level_bits[l];
        for (std::size_t i = 0; i < by_level[l].size(); ++i) {
            const Placed &p = by_level[l][i];
            const Subdiv &sd = *p.sd;
            out.numbers[p.tree_index] = numbers[l][i];
            const std::uint32_t start = static_cast<std::uint32_t>(data.size());
            // Empty kinds get no section and leave their flag clear. The order of the pushes is
            // part of the format, since the offset table does not say which kind an entry belongs
            // to.
            std::vector<Bytes> sects;
            std::uint8_t flags = 0;
            if (!sd.points.empty()) {
                flags |= 1;
                sects.emplace_back();
                for (const auto &pt : sd.points)
                    put_point(sects.back(), pt, sd, bits, false);
            }
            if (!sd.indexed.empty()) {
                flags |= 2;
                sects.emplace_back();
                for (const auto &pt : sd.indexed)
                    put_point(sects.back(), pt, sd, bits, true);
            }
            // Where each polyline's record starts in its section, made absolute below.
            std::vector<std::uint32_t> &line_at = out.line_at[p.tree_index];
            // Matches no section index, so without polylines the fix-up below never runs.
            std::size_t lines_sect = SIZE_MAX;
            if (!sd.lines.empty()) {
                flags |= 4;
                lines_sect = sects.size();
                sects.emplace_back();
                line_at.reserve(sd.lines.size());
                for (const auto &ln : sd.lines) {
                    line_at.push_back(static_cast<std::uint32_t>(sects.back().size()));
                    put_line(sects.back(), ln, sd, bits, false);
                }
            }
            if (!sd.areas.empty()) {
                flags |= 8;
                sects.emplace_back();
                for (const auto &a : sd.areas)
                    put_line(sects.back(), a, sd, bits, true);
            }
            if (sd.fifth)
                sects.push_back(Bytes{0x5A});
            // Table of k - 1 offsets: entry j gives the start of the (j + 2)-th section.
            std::uint32_t at =
                static_cast<std::uint32_t>(2 * (sects.empty() ? 0 : sects.size() - 1));
            Bytes table;
            // Offsets count from the start of the table itself. Sections of 10, 20 and 30 bytes
            // need a 4-byte table holding 14 and 34; the first section needs no entry, as it
            // follows the table directly.
            for (std::size_t j = 0; j < sects.size(); ++j) {
                if (j > 0)
                    push_le(table, at, 2);
                at += static_cast<std::uint32_t>(sects[j].size());
            }
            data.insert(data.end(), table.begin(), table.end());
            for (std::size_t j = 0; j < sects.size(); ++j) {
                // This must come before the insert, while data.size() is still the start of the
                // polyline section.
                if (j == lines_sect)
                    for (auto &a : line_at)
                        a += static_cast<std::uint32_t>(data.size());
                data.insert(data.end(), sects[j].begin(), sects[j].end());
            }
            out.data_at[p.tree_index] = start; // made absolute below

            // Records of the most detailed level lack the 2-byte child number and are 14 bytes
            // long instead of 16.
            Bytes rec(l + 1 == by_level.size() ? 14 : 16, 0);
            // The offset has 28 bits, with the four content flags above it. A fifth section has no
            // flag here; the top bit of the half height announces it.
            put_le(rec, 0, 4, (start & 0x0FFFFFFF) | std::uint32_t(flags & 0xF) << 28);
            put_le(rec, 4, 3, static_cast<std::uint32_t>(sd.lon) >> 8);
            put_le(rec, 7, 3, static_cast<std::uint32_t>(sd.lat) >> 8);
            // The top bit closes a chain of siblings, which is how a reader starting at
            // first_child knows where to stop.
            put_le(rec, 10, 2, (sd.half_w & 0x7FFF) | (p.last ? 0x8000u : 0));
            put_le(rec, 12, 2, (sd.half_h & 0x7FFF) | (sd.fifth ? 0x8000u : 0));
            if (rec.size() == 16)
                put_le(rec, 14, 2, p.first_child);
            records.push_back(rec);

            std::array<std::uint32_t, 3> offs{};
            static constexpr bool kPoint[3] = {false, false, true};
            for (unsigned k = 0; k < 3; ++k) {
                // Taken before the objects are appended, so a subdivision without any has the same
                // offset as its successor, which reads as an empty range.
                offs[k] = static_cast<std::uint32_t>(ext[k].size());
                for (const auto &o : sd.ext[k])
                    put_ext(ext[k], o, ext_sect[k], sd, bits, kPoint[k]);
            }
            ext_offsets.push_back(offs);
            // A writer sums up the kinds below a subdivision in its own mask, so that a walk
            // looking for some kinds can skip whole subtrees.
            auto kinds = [](auto &&self, const Subdiv &x) -> std::uint32_t {
                std::uint32_t k = x.ext_kinds;
                for (const auto &c : x.children)
                    k |= self(self, c);
                return k;
            };
            ext_kinds.push_back(kinds(kinds, sd));
        }
    }
    // One closing entry holds the total sizes, because a subdivision's range ends where the next
    // entry's begins.
    ext_offsets.push_back({static_cast<std::uint32_t>(ext[0].size()),
                           static_cast<std::uint32_t>(ext[1].size()),
                           static_cast<std::uint32_t>(ext[2].size())});
    ext_kinds.push_back(0);

    // TRE: levels with their counts, then the records put in place of the builder's plain ones.
    Tre t = tre;
    t.levels.clear();
    for (std::size_t l = 0; l < by_level.size(); ++l) {
        TreLevel tl;
        tl.number = level_numbers[l];
        tl.bits = level_bits[l];
        tl.subdivs = static_cast<std::uint16_t>(by_level[l].size());
        tl.no_objects = l < no_objects.size() && no_objects[l];
        t.levels.push_back(tl);
    }
    t.rgn_end = static_cast<std::uint32_t>(data.size());
    t.ext_subdivs = true;
    t.ext_rec_size = ext_rec_size;
    // Clears the bits that describe the extended record layout before setting this map's own, so
    // stale ones from `tre` cannot contradict the table written below.
    t.ext_flags = (t.ext_flags & ~0x437u) | ext_flags;
    out.tre = t.build();
    const std::uint32_t sub_at = get_le(out.tre, 41, 4);
    std::uint32_t at = sub_at;
    // The records were collected in number order, so they can be laid over the built ones back to
    // back. The levels given to the builder must yield the same total size.
    for (const auto &r : records) {
        std::copy(r.begin(), r.end(), out.tre.begin() + at);
        at += static_cast<std::uint32_t>(r.size());
    }
    // The extended subdivision table covers every subdivision; it goes behind everything else.
    const auto ext_at = static_cast<std::uint32_t>(out.tre.size());
    out.tre.resize(out.tre.size() + ext_offsets.size() * ext_rec_size, 0);
    put_le(out.tre, 124, 4, ext_at);
    put_le(out.tre, 128, 4, static_cast<std::uint32_t>(ext_offsets.size() * ext_rec_size));
    // Flags 0x7 give three 4-byte offsets, 12 bytes; 0x407 adds one byte of kinds and needs
    // ext_rec_size of at least 13. Shorter records keep the zeros from the resize as padding.
    for (std::size_t i = 0; i < ext_offsets.size(); ++i) {
        Bytes rec;
        for (unsigned k = 0; k < 3; ++k)
            if (ext_flags & (1u << k))
                push_le(rec, ext_offsets[i][k], 4);
        if (ext_flags & 0x400)
            push_le(rec, ext_kinds[i], ((ext_flags >> 4) & 3) + 1);
        if (rec.size() > ext_rec_size)
            throw RgnError("extended subdivision records too small");
        std::copy(rec.begin(), rec.end(), out.tre.begin() + ext_at + i * ext_rec_size);
    }

    // RGN: the data section and the three extended sections with their descriptors.
    SubfileHdr h = rgn_header(rgn_header_len);
    h.created = tre.created;
    h.sections.clear();
    h.section(21, data);
    for (unsigned k = 0; k < 3; ++k) {
        // The descriptors start at 29, 57 and 85.
        const unsigned d = 29 + 28 * k;
        h.section(d, ext[k]);
        h.set(d + 12, 4, ext_sect[k].fixed_word);
        std::uint32_t opt = 0;
        std::uint32_t codes[2] = {0, 0};
        // Bit i declares field i, and its 2-bit size code goes into one of two words of 16 codes:
        // field 17 uses bits 2 and 3 of the second. Bit 29 is the presence-mask flag, so field
        // indices have to stay below 29.
        for (std::size_t i = 0; i < ext_sect[k].opt_codes.size(); ++i) {
            opt |= 1u << i;
            codes[i / 16] |= std::uint32_t(ext_sect[k].opt_codes[i] & 3) << (2 * (i % 16));
        }
        if (ext_sect[k].presence_mask)
            opt |= 1u << 29;
        h.set(d + 16, 4, opt);
        h.set(d + 20, 4, codes[0]);
        h.set(d + 24, 4, codes[1]);
    }
    if (!code_tables.empty())
        h.section(113, code_tables);
    out.rgn = h.build();
    // The positions below rely on the sections following the header without gaps, in the order
    // they were added: data first, then the three extended ones.
    const std::uint32_t data_at = rgn_header_len;
    for (auto &d : out.data_at)
        d += data_at;
    for (auto &lines : out.line_at)
        for (auto &a : lines)
            a += data_at;
    std::uint32_t sect_at = data_at + static_cast<std::uint32_t>(data.size());
    for (unsigned k = 0; k < 3; ++k) {
        out.ext_at[k] = sect_at;
        sect_at += static_cast<std::uint32_t>(ext[k].size());
    }
    return out;
}

// With the default levels the general subdivision becomes number 1 at 22 bits and the copy of
// `detail` number 2 at 24 bits. `detail` must have no children, or build throws.
RgnMap two_level_map(const Subdiv &detail) {
    RgnMap m;
    Subdiv top;
    top.lat = detail.lat;
    top.lon = detail.lon;
    top.children.push_back(detail);
    m.top.push_back(top);
    return m;
}

} // namespace tessel::mapimg
