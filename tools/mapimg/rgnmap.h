// Maps with objects for tests, written from the format: the subdivision tree over the TRE levels
// (records with centres, half sizes, content flags, chains of children), the region subfile with
// each subdivision's sections of points, indexed points, polylines and polygons, and the three
// extended sections with their descriptors, optional fields and the extended subdivision table.
//
// Objects are given in semicircles; the builder turns them into deltas from their subdivision's
// centre in the units of its level and throws when a point lies off the level's grid or too far
// from the centre.
#pragma once

#include "mapimg/mapimg.h"
#include "mapimg/rgn_stream.h"
#include "mapimg/tre.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessel::mapimg {

struct RgnPoint {
    std::uint8_t type = 0;
    std::int32_t lat = 0, lon = 0;
    std::uint32_t label = 0;  // 22 bits
    bool property = false;    // the label field is a property-record reference
    bool has_subtype = false; // a subtype byte follows the record
    std::uint8_t subtype = 0;
};

struct RgnLine {
    std::uint8_t type = 0; // 6 bits for polylines, 7 for polygons
    std::vector<StreamPoint> points;
    std::uint32_t label = 0;  // 22 bits; with net_ref the road reference
    bool net_ref = false;     // polylines: bit 23
    bool extra_bit = false;   // polylines with net_ref: one extra bit per point (bit 22)
    bool direction = false;   // polylines: bit 6 of the type byte
    bool long_length = false; // a 2-byte length even when 1 byte would do
};

// An object of an extended section.
struct RgnExt {
    std::uint8_t type = 0;
    std::uint8_t subtype = 0;        // 5 bits
    std::vector<StreamPoint> points; // one for a point
    bool has_label = false;
    std::uint32_t label = 0;  // 24 bits as stored
    unsigned extra_width = 0; // stream extra bits (0 none)
    bool extra_optional = false;
    Bytes attr; // an attribute block, written as given (header byte and payload)
    // Optional fields: one value per declared field (see RgnExtSect); present where set.
    std::vector<std::uint32_t> opt_values;
    std::vector<bool> opt_present;
};

// Descriptor of one extended section.
struct RgnExtSect {
    std::uint32_t fixed_word = 0;        // 2-bit groups: fixed trailing bytes per object
    std::vector<std::uint8_t> opt_codes; // size code of each declared field (0-3)
    bool presence_mask = false;          // each object carries a presence mask
};

struct Subdiv {
    std::int32_t lat = 0, lon = 0; // centre in semicircles (the record keeps the top 24 bits)
    std::uint16_t half_w = 0x100, half_h = 0x100; // in level units; 0 stands for 32768
    std::vector<RgnPoint> points, indexed;
    std::vector<RgnLine> lines, areas;
    std::array<std::vector<RgnExt>, 3> ext; // polygons, polylines, points
    std::uint32_t ext_kinds = 0;            // kind mask in the extended subdivision table
    bool fifth = false;                     // a fifth section (1 byte, never decoded)
    std::vector<Subdiv> children;           // on the next more detailed level
};

// A map's levels (most general first or in any order) and the tree of subdivisions below the
// most general level, which `top` lists.
struct RgnMap {
    Tre tre; // header values, overviews; levels' counts are filled in
    std::vector<std::uint8_t> level_numbers = {1, 0}; // most general first
    std::vector<std::uint8_t> level_bits = {22, 24};
    // Levels (in the order above) marked as having no objects of their own; missing: false.
    std::vector<bool> no_objects;
    std::vector<Subdiv> top;
    std::array<RgnExtSect, 3> ext_sect;
    std::uint32_t ext_flags = 0x7; // extended subdivision table: which offsets it holds
    std::uint16_t ext_rec_size = 12;
    std::uint16_t rgn_header_len = 125;
    Bytes code_tables; // the code-table section of prefix-coded text pieces (code_table_section)

    struct Built {
        Bytes tre, rgn;
        // Subdivision numbers of the tree in the order the tree lists them (depth first).
        std::vector<std::uint16_t> numbers;
        // Where each subdivision's data starts in the RGN subfile.
        std::vector<std::uint32_t> data_at;
        // Where each of a subdivision's polylines starts in the RGN subfile, by subdivision in
        // the order of `numbers`.
        std::vector<std::vector<std::uint32_t>> line_at;
        std::uint32_t ext_at[3] = {0, 0, 0}; // extended sections in the RGN subfile
    };
    Built build() const;
};

// Gives the polyline whose record starts at `at` of a built RGN subfile another label (22 bits);
// the record's flags and size stay.
void set_line_label(Bytes &rgn, std::uint32_t at, std::uint32_t label);

struct RgnError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Two levels: one general subdivision with the detailed one's centre over the detailed one.
RgnMap two_level_map(const Subdiv &detail);

// The length-coded unsigned integer of the map subfiles.
void put_varint(Bytes &b, std::uint32_t v);

// Semicircles of a delta in units of a level.
inline std::int32_t units(std::int64_t v, unsigned bits) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (32 - bits));
}

} // namespace tessel::mapimg
