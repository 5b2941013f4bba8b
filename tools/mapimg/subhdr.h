// Map subfiles written from the format: the common subfile header, the RGN, LBL, NET
// and NOD headers at chosen lengths with their sections behind them, the DEM header with its
// level records, and the stored map-list record that lists maps of a built container.
#pragma once

#include "mapimg/mapimg.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessel::mapimg {

// Little-endian value of `width` bytes at `at`. The writers keep their own byte order helpers:
// nothing here may share a fault with the readers it is checked against.
void put_le(Bytes &b, std::size_t at, unsigned width, std::uint32_t value);
std::uint32_t get_le(const Bytes &b, std::size_t at, unsigned width);
// Appends a little-endian value of `width` bytes.
void push_le(Bytes &b, std::uint32_t value, unsigned width);
// Length, "MORVEX <type>", version and creation date (the first 21 bytes).
void put_common(Bytes &b, std::string_view type, std::uint16_t length, std::uint16_t version,
                const DateTime &created);

// A subfile that is a header followed by sections. Fields and sections that end beyond the
// header length are cut off with it, as a shorter header of the format would lack them.
struct SubfileHdr {
    std::string type; // "RGN", "LBL", "NET", "NOD"
    std::uint16_t length = 21;
    std::uint16_t version = 1;
    DateTime created;

    // Laid out behind the header in the order given: the header gets the offset at `at`, the
    // size at at + 4 and, when rec_size is not 0, the record size at at + 8.
    struct Section {
        unsigned at;
        Bytes data;
        std::uint16_t rec_size;
    };
    struct Field {
        unsigned at, width;
        std::uint32_t value;
    };
    std::vector<Section> sections;
    std::vector<Field> fields;

    SubfileHdr &section(unsigned at, Bytes data, std::uint16_t rec_size = 0) {
        sections.push_back({at, std::move(data), rec_size});
        return *this;
    }
    // A section of `count` records of `rec_size` bytes (contents zero).
    SubfileHdr &records(unsigned at, std::uint32_t count, std::uint16_t rec_size) {
        return section(at, Bytes(std::size_t{count} * rec_size, 0), rec_size);
    }
    SubfileHdr &set(unsigned at, unsigned width, std::uint32_t value) {
        fields.push_back({at, width, value});
        return *this;
    }
    Bytes build() const;
};

// Headers of the given length with their always-present sections empty.
SubfileHdr rgn_header(std::uint16_t length = 125);
SubfileHdr lbl_header(std::uint16_t length = 236);
SubfileHdr net_header(std::uint16_t length = 67);
SubfileHdr nod_header(std::uint16_t length = 71);

struct DemLevel {
    bool in_use = true;
    std::uint8_t tre_level = 0;
    std::uint32_t tile_w = 64, tile_h = 64;
    std::uint32_t last_row_h = 64, last_col_w = 64; // written less one
    std::uint32_t cols = 1, rows = 1;               // written less one
    std::int32_t west = 0, north = 0x100000;
    std::int32_t lat_step = 1, lon_step = 1;
};

struct Dem {
    std::uint16_t length = 41;
    std::uint16_t version = 1;
    std::uint32_t flags = 0; // bits 0-1: elevation unit
    std::uint16_t rec_size = 60;
    std::vector<DemLevel> levels;
    Bytes build() const;
};

// One map of a map-list record: its subfiles found by name in the container's first partition.
struct ListedMap {
    std::string name; // 8 characters
    std::uint32_t key = 0;
    std::uint32_t flags = 0;
    std::int32_t north = 0, east = 0, south = 0, west = 0;
    std::uint8_t prod_code = 0; // the draw priority
    std::uint16_t prod_kind = 0, prod_id = 0;
    // The rest of the 44-byte map summary: level count and resolutions (finest first), the second
    // properties byte, scale code and date.
    std::uint8_t levels = 0;
    std::array<std::uint8_t, 9> res{};
    std::uint8_t props2_b1 = 0, scale = 0;
    std::uint16_t date = 0;
};

// A stored map-list record (format 5) of up to 75 maps; the hints are the directory positions of
// the maps' subfiles in the layout's first partition, 0xFFFF where a subfile is missing.
Bytes map_list_record(const std::vector<ListedMap> &maps, const Layout &layout,
                      bool final_chunk = true);
// A stored map-set record with the given enable bits.
Bytes map_set_record(const std::vector<ListedMap> &maps, const std::vector<bool> &enabled);

} // namespace tessel::mapimg
