/*
 * Builds the bytes of a TRE subfile from the plain fields of a Tre. The header and the data behind
 * it grow as two separate buffers: a section's offset goes into the header first, then its bytes
 * are appended to the data, and at the end the two are joined. The steps have to keep this order,
 * since an offset is just the header length plus what has been appended so far.
 */
#include "mapimg/tre.h"

#include "mapimg/subhdr.h"

#include <algorithm>

namespace tessel::mapimg {

namespace {

// Shifts as unsigned, so a negative coordinate keeps its upper 24 bits: -0x00200000 is 0xFFE00000
// and is stored as 0xFFE000.
void put24(Bytes &b, std::size_t at, std::int32_t semicircles) {
    const auto v = static_cast<std::uint32_t>(semicircles) >> 8;
    put_le(b, at, 3, v);
}

// Has to agree with the bytes put_ovw writes, as build puts this size into the header: 2 for a
// plain line record, 4 for a point with a kind byte.
unsigned ovw_rec_size(unsigned kind, bool kind_byte, bool ext) {
    return 2 + ((ext || kind == kPoints) ? 1 : 0) + (kind_byte ? 1 : 0);
}

void put_ovw(Bytes &data, const std::vector<OvwRecord> &recs, unsigned kind, bool kind_byte,
             bool ext) {
    for (const auto &r : recs) {
        data.push_back(r.type);
        data.push_back(r.level);
        if (ext || kind == kPoints)
            data.push_back(r.subtype);
        if (kind_byte)
            data.push_back(r.kind);
    }
}

} // namespace

Bytes Tre::build() const {
    constexpr unsigned kFull = 188;
    // At least the full length, so that the writes at fixed positions up to 173 stay inside the
    // buffer even when a shorter header is asked for; the resize at the end cuts it.
    Bytes h(std::max<unsigned>(kFull, header_len), 0);
    put_common(h, "TRE", header_len, version, created);
    put24(h, 21, north);
    put24(h, 24, east);
    put24(h, 27, south);
    put24(h, 30, west);
    Bytes data; // behind the header; offsets are header_len + position in data
    auto here = [&] { return static_cast<std::uint32_t>(header_len + data.size()); };
    data.insert(data.end(), note.begin(), note.end());

    // Levels, most general first as the format stores them.
    put_le(h, 33, 4, here());
    put_le(h, 37, 4, static_cast<std::uint32_t>(4 * levels.size()));
    for (const auto &l : levels) {
        data.push_back(static_cast<std::uint8_t>(l.number | (l.no_objects ? 0x80 : 0)));
        data.push_back(l.bits);
        data.push_back(static_cast<std::uint8_t>(l.subdivs));
        data.push_back(static_cast<std::uint8_t>(l.subdivs >> 8));
    }

    // Subdivisions from the highest level down; the most detailed level's records lack the
    // child number.
    std::vector<TreLevel> order = levels;
    std::sort(order.begin(), order.end(),
              [](const TreLevel &a, const TreLevel &b) { return a.number > b.number; });
    const unsigned lowest = order.empty() ? 0 : order.back().number;
    put_le(h, 41, 4, here());
    const std::int32_t lat = static_cast<std::int32_t>((std::int64_t{north} + south) / 2);
    const std::int32_t lon = static_cast<std::int32_t>((std::int64_t{east} + west) / 2);
    unsigned lowest_count = 0;
    for (const auto &l : order) {
        for (unsigned i = 0; i < l.subdivs; ++i) {
            // Two levels of one subdivision each give 16 + 14 bytes, then 4 for the terminator.
            Bytes rec(l.number == lowest ? 14 : 16, 0);
            put24(rec, 4, lon);
            put24(rec, 7, lat);
            // The top bit marks the last subdivision of a level: 0xFFFF there, 0x7FFF in the ones
            // before it.
            put_le(rec, 10, 2, (i + 1 == l.subdivs ? 0x8000u : 0) | 0x7FFF);
            put_le(rec, 12, 2, 0x7FFF);
            data.insert(data.end(), rec.begin(), rec.end());
        }
        if (l.number == lowest)
            lowest_count = l.subdivs;
    }
    Bytes term(4, 0);
    put_le(term, 0, 4, rgn_end);
    data.insert(data.end(), term.begin(), term.end());

    // Map texts.
    put_le(h, 49, 4, here());
    put_le(h, 53, 4, static_cast<std::uint32_t>(3 * map_texts.size()));
    put_le(h, 57, 2, 3);
    for (auto ref : map_texts)
        for (unsigned i = 0; i < 3; ++i)
            data.push_back(static_cast<std::uint8_t>(ref >> (8 * i)));
    put_le(h, 63, 4, props);
    put_le(h, 67, 4, props2);

    static constexpr unsigned kAt[3] = {74, 88, 102};
    for (unsigned k = 0; k < 3; ++k) {
        const bool kind_byte = ext_flags & (1u << (6 + k));
        const unsigned rs = ovw_rec_size(k, kind_byte, false);
        put_le(h, kAt[k], 4, here());
        put_le(h, kAt[k] + 4, 4, static_cast<std::uint32_t>(rs * ovw[k].size()));
        put_le(h, kAt[k] + 8, 2, rs);
        h[kAt[k] + 10] = ovw_byte[k];
        put_ovw(data, ovw[k], k, kind_byte, false);
    }
    put_le(h, 116, 4, map_number);
    put_le(h, 120, 4, scale);

    if (ext_subdivs) {
        put_le(h, 124, 4, here());
        // One record more than the lowest level has subdivisions: with 1 subdivision and 12 bytes
        // a record, 24 bytes, all zero.
        put_le(h, 128, 4, static_cast<std::uint32_t>(ext_rec_size * (lowest_count + 1)));
        put_le(h, 132, 2, ext_rec_size);
        data.insert(data.end(), std::size_t{ext_rec_size} * (lowest_count + 1), 0);
    }
    put_le(h, 134, 4, ext_flags);
    {
        const bool kind_byte = ext_flags & (1u << 9);
        // The three extended overviews share one record size, offset and total length, so the
        // subtype byte is in each of them, and only the counts from 148 on tell them apart.
        const unsigned rs = ovw_rec_size(kPoints, kind_byte, true);
        put_le(h, 138, 4, here());
        std::uint32_t total = 0;
        for (unsigned k = 0; k < 3; ++k) {
            put_le(h, 148 + 2 * k, 2, static_cast<std::uint32_t>(ext_ovw[k].size()));
            total += static_cast<std::uint32_t>(ext_ovw[k].size());
            put_ovw(data, ext_ovw[k], k, kind_byte, true);
        }
        put_le(h, 142, 4, total * rs);
        put_le(h, 146, 2, rs);
    }
    put_le(h, 170, 4, scramble);

    h.resize(header_len);
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

} // namespace tessel::mapimg
