// The files of a map product, written from the format: the product file (MPS) with its records,
// and the product's search index (MDR) with its header, section descriptors and sections.
#pragma once

#include "mapimg/mapimg.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessel::mapimg {

// One record of a product file: {u8 type, u16 length, data}.
struct MpsRecord {
    std::uint8_t type = 'L';
    Bytes data;
};

// The data of an 'L' record: the product id at 2, three texts from 8, then (with a key list) the
// keys of the product's maps ended by a 0 key, and four bytes at the end.
struct ProductMaps {
    std::uint16_t product_id = 0;
    std::array<std::string, 3> texts;
    bool key_list = true;
    std::vector<std::uint32_t> keys;
    std::uint16_t family_id = 0; // at 0: with the product id the u32 a family record repeats
};
Bytes product_maps(const ProductMaps &p);
// The data of an 'F' record: the u32 of the products' 'L' records (family id, product id) and
// the family's name.
Bytes product_family(std::uint16_t family_id, std::uint16_t product_id, const std::string &name);

Bytes mps_file(const std::vector<MpsRecord> &records);

// A section of a search index; the descriptor gives its offset, size, record size and flags
// (sections 10 and 17 have no record size, section 15 one flag byte).
struct MdrSection {
    Bytes data;
    std::uint16_t rec_size = 0;
    std::uint32_t flags = 0;
};

struct Mdr {
    std::uint16_t header_len = 426; // descriptors that end beyond it are left out
    std::uint16_t version = 1;
    DateTime created;
    std::uint16_t sort_id = 0, sort_value = 0;
    std::array<MdrSection, 30> sections{}; // by section number 1-29

    // Section 1: the product's maps, by key in ascending order (records of 4 bytes).
    Mdr &maps(std::vector<std::uint32_t> keys);
    // Section 4: the point types the index holds, {u16 type, u8 subtype} per record.
    Mdr &types(const std::vector<std::pair<std::uint16_t, std::uint8_t>> &types);
    // A section of `count` records of `rec_size` bytes; each record starts with the byte given.
    Mdr &records(unsigned section, std::vector<std::uint8_t> first_bytes, std::uint16_t rec_size,
                 std::uint32_t flags = 0);
    Bytes build() const;
};

} // namespace tessel::mapimg
