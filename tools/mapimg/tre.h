// The TRE subfile of a map for tests, written from the format: the header at a chosen length,
// the level section, the subdivision table with its terminating record, the overviews, the
// extended subdivision table and extended overviews, and the map-text section.
//
// Version 2 writes one subdivision record per subdivision that the levels count, each covering
// the whole map; a later version describes the subdivision tree itself.
#pragma once

#include "mapimg/mapimg.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessel::mapimg {

struct TreLevel {
    std::uint8_t number = 0;   // 0 most detailed ... 8
    std::uint8_t bits = 24;    // resolution
    std::uint16_t subdivs = 1; // subdivisions on this level
    bool no_objects = false;   // bit 7 of the entry: the level has no objects of its own
};

// One record of an overview: the type and the highest level at which it occurs; subtype and kind
// are written where the overview has those bytes.
struct OvwRecord {
    std::uint8_t type = 0, level = 0, subtype = 0, kind = 0;
};

enum OvwKind { kLines = 0, kAreas = 1, kPoints = 2 };

struct Tre {
    std::uint16_t header_len = 188;
    std::uint16_t version = 1;
    DateTime created;
    // Semicircles; the header keeps their top 24 bits.
    std::int32_t north = 0x00200000, east = 0x00200000, south = -0x00200000, west = -0x00200000;
    std::vector<TreLevel> levels = {{0, 24, 1}, {1, 22, 1}};
    std::uint32_t rgn_end = 0; // the data offset of the terminating subdivision record
    std::uint32_t props = 0;   // map-properties word (63)
    std::uint32_t props2 = 0;  // second properties word (67)
    std::uint32_t map_number = 0;
    std::uint32_t scale = 0;
    std::vector<std::uint32_t> map_texts; // 3-byte label references
    std::array<std::vector<OvwRecord>, 3> ovw;
    std::array<std::uint8_t, 3> ovw_byte{};
    // Extended tables (read from headers created after 2000 only).
    bool ext_subdivs = false;        // one record per subdivision of the lowest level, plus one
    std::uint16_t ext_rec_size = 12; // at least 12
    std::uint32_t ext_flags = 0;     // bits 6-8: plain overviews carry a kind byte; 9: extended
    std::array<std::vector<OvwRecord>, 3> ext_ovw;
    std::uint32_t scramble = 0; // the value at 170
    std::string note;           // a text right behind the header (a copyright notice)

    Bytes build() const;
};

} // namespace tessel::mapimg
