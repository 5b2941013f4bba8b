// The stored records of the map list, written from their formats: the identity of a container
// (checksum of its directory and total size of its subfiles), map-list records of chunks of up to
// 75 maps, map-set records, product-index records and feature records.
#pragma once

#include "mapimg/mapimg.h"
#include "mapimg/subhdr.h"
#include "mapimg/tre.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tessel::mapimg {

struct Identity {
    std::uint32_t crc = 0;
    std::uint32_t total = 0;
    bool operator==(const Identity &) const = default;
};

// The directory checksum continued from crc: polynomial 0x04C11DB7, most significant bit first,
// no reflection; neither an initial value nor a final complement is applied here.
std::uint32_t dir_crc(std::uint32_t crc, const std::uint8_t *bytes, std::size_t n);

// The identity of partition p of a built image: the checksum (from 0xFFFFFBFE, complemented at
// the end) over the whole first sector of the header area and the first 32 bytes of each further
// sector of it, and the sizes of the subfiles (their first directory parts) added up.
Identity container_identity(const Bytes &image, const Layout &layout, std::size_t p = 0);

// A map-list record (format 5) of one chunk, with the container's identity and product file.
Bytes map_list_chunk(const std::vector<ListedMap> &maps, const Layout &layout, Identity id,
                     bool final_chunk = true, std::uint16_t product_file = 0xFFFF);
Bytes map_set_chunk(const std::vector<ListedMap> &maps, const std::vector<bool> &enabled,
                    Identity id);

struct IndexEntry {
    std::uint8_t slot = 0;
    std::uint16_t mdr = 0xFFFF; // directory entry of the index
    std::uint16_t srt = 0xFFFF; // of the product's sort table
    std::uint32_t first_key = 0;
    std::uint32_t flags = 0;
    std::uint32_t road_flags = 0;
};
Bytes product_index_record(const std::vector<IndexEntry> &entries, Identity id);

Bytes feature_record(Identity id, const std::array<std::uint8_t, 88> &block = {});

// A small map for containers of many maps: its TRE (bounds around a centre, the map number as its
// key, priority and product kind, point overview), LBL (with the map's texts and sort ids), RGN,
// and optionally NET and NOD.
struct SmallMap {
    std::string name; // 8 characters
    std::uint32_t key = 1;
    std::int32_t lat = 0, lon = 0;
    std::uint8_t prio = 0;
    std::uint16_t prod_kind = 0;
    std::vector<OvwRecord> points;  // point overview
    std::vector<std::string> texts; // map texts after the first (which the summary skips)
    std::uint16_t sort_id1 = 0, sort_id2 = 0;
    bool net = false, nod = false;
};
void add_small_map(Partition &p, const SmallMap &m);

} // namespace tessel::mapimg
