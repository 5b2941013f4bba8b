/*
 * Builds subfile images and stored map records byte by byte, with explicit offsets into
 * zero-filled buffers, so bytes not written stay 0. Multi-byte values go through the little-endian
 * helpers, and the subfile builders share one routine for the first 21 bytes. Header builders
 * return a description that callers can extend before build() turns it into bytes.
 */
#include "mapimg/subhdr.h"

#include <algorithm>

namespace tessel::mapimg {

// Writes in place and never grows the buffer: at() throws std::out_of_range past the end. Width
// must not exceed 4, and higher bytes of the value are dropped, so 0x1234 at width 1 stores 0x34.
void put_le(Bytes &b, std::size_t at, unsigned width, std::uint32_t value) {
    for (unsigned i = 0; i < width; ++i)
        b.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void push_le(Bytes &b, std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t get_le(const Bytes &b, std::size_t at, unsigned width) {
    std::uint32_t v = 0;
    // Widened before the shift, since a byte promoted to int could overflow when moved to bits
    // 24-31.
    for (unsigned i = 0; i < width; ++i)
        v |= static_cast<std::uint32_t>(b.at(at + i)) << (8 * i);
    return v;
}

void put_common(Bytes &b, std::string_view type, std::uint16_t length, std::uint16_t version,
                const DateTime &created) {
    put_le(b, 0, 2, length);
    // The name field is exactly 10 bytes: 7 for the prefix and 3 for the type, padded with spaces
    // or cut to fit.
    const std::string text = "MORVEX " + std::string(type);
    for (std::size_t i = 0; i < 10; ++i)
        b.at(2 + i) = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    put_le(b, 12, 2, version);
    put_le(b, 14, 2, created.year);
    b.at(16) = created.month;
    b.at(17) = created.day;
    b.at(18) = created.hour;
    b.at(19) = created.minute;
    b.at(20) = created.second;
}

Bytes SubfileHdr::build() const {
    // Scratch space large enough for all the writes below, even those beyond the header length;
    // without it at() would throw. The resize near the end cuts the surplus.
    unsigned room = length;
    for (const auto &s : sections)
        room = std::max(room, s.at + 10);
    for (const auto &f : fields)
        room = std::max(room, f.at + f.width);
    Bytes h(room, 0);
    put_common(h, type, length, version, created);
    Bytes data;
    for (const auto &s : sections) {
        // Offsets count from the final length, not from room. In a 236-byte header a first section
        // of 1 byte gets offset 236 and the next one 237.
        put_le(h, s.at, 4, static_cast<std::uint32_t>(length + data.size()));
        put_le(h, s.at + 4, 4, static_cast<std::uint32_t>(s.data.size()));
        if (s.rec_size)
            put_le(h, s.at + 8, 2, s.rec_size);
        data.insert(data.end(), s.data.begin(), s.data.end());
    }
    // Written after the sections, so a field can override an offset or size set above.
    for (const auto &f : fields)
        put_le(h, f.at, f.width, f.value);
    h.resize(length);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

SubfileHdr rgn_header(std::uint16_t length) {
    SubfileHdr h;
    h.type = "RGN";
    h.length = length;
    // Even an empty section gets an offset, equal to the header length when it comes first, with
    // size 0.
    h.section(21, {});
    return h;
}

SubfileHdr lbl_header(std::uint16_t length) {
    SubfileHdr h;
    h.type = "LBL";
    h.length = length;
    h.section(21, Bytes(1, 0)); // label 0 is the empty text
    return h;
}

SubfileHdr net_header(std::uint16_t length) {
    SubfileHdr h;
    h.type = "NET";
    h.length = length;
    return h;
}

SubfileHdr nod_header(std::uint16_t length) {
    SubfileHdr h;
    h.type = "NOD";
    h.length = length;
    return h;
}

Bytes Dem::build() const {
    Bytes b(length, 0);
    put_common(b, "DEM", length, version, DateTime{});
    put_le(b, 21, 4, flags);
    put_le(b, 25, 2, static_cast<std::uint32_t>(levels.size()));
    put_le(b, 31, 2, rec_size);
    put_le(b, 33, 4, length);
    for (const auto &l : levels) {
        // With levels present, rec_size must be at least 56, where the last field ends; smaller
        // records make at() throw.
        Bytes r(rec_size, 0);
        r.at(0) = l.in_use ? 0 : 1;
        r.at(1) = l.tre_level;
        put_le(r, 2, 4, l.tile_w);
        put_le(r, 6, 4, l.tile_h);
        // Stored less one, so 64 becomes 63; a 0 here would wrap to 0xFFFFFFFF.
        put_le(r, 10, 4, l.last_row_h - 1);
        put_le(r, 14, 4, l.last_col_w - 1);
        put_le(r, 20, 4, l.cols - 1);
        put_le(r, 24, 4, l.rows - 1);
        put_le(r, 40, 4, static_cast<std::uint32_t>(l.west));
        put_le(r, 44, 4, static_cast<std::uint32_t>(l.north));
        put_le(r, 48, 4, static_cast<std::uint32_t>(l.lat_step));
        put_le(r, 52, 4, static_cast<std::uint32_t>(l.lon_step));
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

namespace {

std::uint16_t position(const Layout &layout, const std::string &name_dot_ext) {
    const auto &part = layout.parts.at(0);
    // Counted in sectors from the partition's start. The first entry with this name and part 0
    // wins.
    for (const auto &e : part.entries)
        if (e.name == name_dot_ext && e.part == 0)
            return static_cast<std::uint16_t>(e.sector - part.first_sector);
    return 0xFFFF;
}

} // namespace

Bytes map_list_record(const std::vector<ListedMap> &maps, const Layout &layout, bool final_chunk) {
    constexpr unsigned kRec = 72;
    Bytes b(48 + kRec * maps.size(), 0);
    b[0] = final_chunk ? 0x80 : 0;
    b[1] = 0xA0;
    put_le(b, 2, 2, static_cast<std::uint32_t>(maps.size()));
    put_le(b, 4, 2, 0xFFFF);
    put_le(b, 6, 2, 0xFFFF);
    // The order fixes which hint slot a subfile type gets.
    static const char *const kExt[7] = {"TRE", "LBL", "RGN", "NET", "NOD", "DEM", "SRT"};
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const ListedMap &m = maps[i];
        const std::size_t at = 48 + kRec * i;
        for (unsigned k = 0; k < 7; ++k)
            put_le(b, at + 2 * k, 2, position(layout, m.name + "." + kExt[k]));
        put_le(b, at + 16, 4, 0xFFFFFFFF);
        // The 44 bytes of the summary end the 72-byte record exactly. For the second map, at is
        // 120 and s is 148.
        const std::size_t s = at + 28; // the map summary
        b[s] = m.levels;
        for (unsigned k = 0; k < 9; ++k)
            b[s + 1 + k] = m.res[k];
        b[s + 10] = m.prod_code;
        b[s + 11] = m.props2_b1;
        put_le(b, s + 12, 2, m.prod_kind);
        b[s + 14] = m.scale;
        put_le(b, s + 16, 4, m.key);
        put_le(b, s + 20, 4, m.flags);
        put_le(b, s + 24, 4, static_cast<std::uint32_t>(m.north));
        put_le(b, s + 28, 4, static_cast<std::uint32_t>(m.east));
        put_le(b, s + 32, 4, static_cast<std::uint32_t>(m.south));
        put_le(b, s + 36, 4, static_cast<std::uint32_t>(m.west));
        put_le(b, s + 40, 2, m.date);
        put_le(b, s + 42, 2, m.prod_id);
    }
    return b;
}

// Keeps the low 28 bits of a key and puts the enable bit in bit 31: 0x12345678 enabled becomes
// 0x82345678. Maps beyond the end of enabled count as disabled.
Bytes map_set_record(const std::vector<ListedMap> &maps, const std::vector<bool> &enabled) {
    Bytes b(12 + 4 * maps.size(), 0);
    put_le(b, 0, 2, static_cast<std::uint32_t>(maps.size()));
    for (std::size_t i = 0; i < maps.size(); ++i)
        put_le(b, 12 + 4 * i, 4,
               (maps[i].key & 0x0FFFFFFF) | (i < enabled.size() && enabled[i] ? 0x80000000u : 0));
    return b;
}

} // namespace tessel::mapimg
