/*
 * Computes the identity of a built container from its directory sectors, stamps it into the stored
 * records that refer to the container, and adds minimal maps to a partition. The order is fixed by
 * the data: the maps are added first, Image::build then yields the bytes and the Layout, and
 * container_identity needs both from the same build. The record writers take the finished Identity
 * and store its crc and total at offsets that differ from one record type to the next.
 */
#include "mapimg/maplist.h"

#include "mapimg/lbl.h"

#include <stdexcept>

namespace tessel::mapimg {

// The bit shifted out of the top of crc is compared with the incoming message bit, and the
// polynomial is applied when they differ. No state is kept outside crc, so a long input may be
// split: passing one call's result to the next gives the same value as a single call.
std::uint32_t dir_crc(std::uint32_t crc, const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (bytes[i] >> bit) & 1;
            const bool out = crc >> 31;
            crc <<= 1;
            if (in != out)
                crc ^= 0x04C11DB7u;
        }
    return crc;
}

Identity container_identity(const Bytes &image, const Layout &layout, std::size_t p) {
    const Layout::Part &part = layout.parts.at(p);
    const std::uint32_t sectors = part.dir_start + part.header_entries;
    Identity id;
    std::uint32_t crc = 0xFFFFFBFE;
    for (std::uint32_t s = 0; s < sectors; ++s) {
        const std::size_t at = std::size_t{part.first_sector + s} * kSector;
        if (at + kSector > image.size())
            throw std::out_of_range("header area past the image");
        const std::uint8_t *e = image.data() + at;
        crc = dir_crc(crc, e, s == 0 ? kSector : 32);
        // Byte 17 is the entry's part number. A subfile spread over several parts is therefore
        // counted once, through part 0.
        if (s >= part.dir_start && e[0] == 1 && e[17] == 0)
            id.total += static_cast<std::uint32_t>(e[12] | e[13] << 8 | e[14] << 16 | e[15] << 24);
    }
    id.crc = ~crc;
    return id;
}

Bytes map_list_chunk(const std::vector<ListedMap> &maps, const Layout &layout, Identity id,
                     bool final_chunk, std::uint16_t product_file) {
    Bytes b = map_list_record(maps, layout, final_chunk);
    put_le(b, 4, 2, product_file);
    put_le(b, 8, 4, id.crc);
    put_le(b, 12, 4, id.total);
    return b;
}

Bytes map_set_chunk(const std::vector<ListedMap> &maps, const std::vector<bool> &enabled,
                    Identity id) {
    Bytes b = map_set_record(maps, enabled);
    put_le(b, 4, 4, id.crc);
    put_le(b, 8, 4, id.total);
    return b;
}

Bytes product_index_record(const std::vector<IndexEntry> &entries, Identity id) {
    // The header takes 12 bytes and each entry 20, so entry 1 starts at byte 32. Bytes that no
    // put_le call touches stay zero from this fill.
    Bytes b(12 + 20 * entries.size(), 0);
    put_le(b, 0, 2, static_cast<std::uint32_t>(entries.size()));
    put_le(b, 4, 4, id.crc);
    put_le(b, 8, 4, id.total);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const IndexEntry &e = entries[i];
        const std::size_t at = 12 + 20 * i;
        b[at] = e.slot;
        put_le(b, at + 2, 2, e.mdr);
        put_le(b, at + 4, 2, e.srt);
        put_le(b, at + 8, 4, e.first_key);
        put_le(b, at + 12, 4, e.flags);
        put_le(b, at + 16, 4, e.road_flags);
    }
    return b;
}

Bytes feature_record(Identity id, const std::array<std::uint8_t, 88> &block) {
    Bytes b(8, 0);
    put_le(b, 0, 4, id.crc);
    put_le(b, 4, 4, id.total);
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

void add_small_map(Partition &p, const SmallMap &m) {
    Tre t;
    t.header_len = 188;
    t.north = m.lat + 0x1000;
    t.south = m.lat - 0x1000;
    t.east = m.lon + 0x1000;
    t.west = m.lon - 0x1000;
    t.map_number = m.key;
    // The low five bits of prio go to bits 8-12 and its bit 5 goes to bit 1, so prio 0x25 gives
    // 0x502.
    t.props = static_cast<std::uint32_t>(m.prio & 0x1F) << 8 | (m.prio & 0x20 ? 2u : 0u);
    t.props2 = static_cast<std::uint32_t>(m.prod_kind & 0xFF) << 16;
    t.ovw[kPoints] = m.points;
    Lbl lbl;
    lbl.sort_id1 = m.sort_id1;
    lbl.sort_id2 = m.sort_id2;
    if (!m.texts.empty()) {
        // The summary skips the first map text, so a filler label precedes the real ones. The
        // labels have to be added before both build() calls below.
        t.map_texts.push_back(lbl.labels.add("MAP"));
        for (const std::string &text : m.texts)
            t.map_texts.push_back(lbl.labels.add(text));
    }
    p.add(m.name + ".TRE", t.build());
    p.add(m.name + ".RGN", rgn_header().build());
    p.add(m.name + ".LBL", lbl.build());
    if (m.net)
        p.add(m.name + ".NET", net_header().build());
    if (m.nod)
        p.add(m.name + ".NOD", nod_header().build());
}

} // namespace tessel::mapimg
