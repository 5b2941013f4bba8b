// The road-record subfile (NET), written from the format: one road record per road with its
// prefix bytes (label use, extra flags, direction and language codes) before the record's start,
// its labels, flags, length, level counts, polyline references, address bytes and the reference
// of its road-data record in the routing subfile.
//
// Values a field cannot hold throw std::invalid_argument: a writer that silently cut a value would
// hand the readers' tests a map other than the one they describe.
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tessel::mapimg {

struct NetLabel {
    std::uint32_t lbl = 0;              // 22 bits
    std::optional<std::uint32_t> index; // 22 bits: entry of the road-index section
};

// A polyline as the NET stores it: the object's index in its subdivision and the subdivision.
struct NetObjRef {
    std::uint8_t index = 1;
    std::uint16_t subdiv = 1;
};

struct NetRouting {
    std::uint8_t kind = 0;      // 3 bits: 0 none, 2 roundabout, 3 link road, 4 ferry
    unsigned ref_size = 0;      // 2, 3 or 4 bytes; 0 chooses the smallest that holds data_ref
    std::uint32_t data_ref = 0; // offset of the road-data record in the road-data section
    std::uint8_t size_code = 0; // written as is when nonzero (a damaged size code for tests)
    std::uint8_t high = 0;      // bits 5-7 of the routing byte: city blocks and extension flag
    Bytes tail;                 // after the data reference: city blocks and the extension part
};

struct NetRoad {
    std::vector<NetLabel> labels; // 1 to 4
    bool one_way = false;         // flag bit 1
    bool flag_b3 = false, flag_b5 = false;
    std::optional<std::uint8_t> label_use; // absent: flag bit 2 set, read as 0xF0
    // Extra-flags byte (flag bit 7) with its bits 0 and 2-3 set from the codes below.
    bool extra_flags = false;
    bool xflag_b1 = false;
    std::vector<std::uint8_t> dir_codes;  // one 4-bit code per label (extra bit 0)
    unsigned lang_width = 0;              // 0, 2, 4 or 6 bits per label
    std::vector<std::uint8_t> lang_codes; // one per label
    std::uint32_t length = 0;             // 24 bits, in units of 256 semicircles
    bool wide_counts = false;             // 16-bit level counts
    // Per level that has subdivisions, lowest first, up to the road's highest level.
    std::vector<std::vector<NetObjRef>> levels;
    std::optional<Bytes> address; // flag bit 4 and its bytes
    std::optional<NetRouting> routing;
    Bytes trailer; // after the routing part: the label-mask part and the road link
};

// One record: `prefix` bytes lie before the record start, so the record itself begins at
// bytes[prefix].
struct NetRecord {
    Bytes bytes;
    std::size_t prefix = 0;
};
NetRecord net_road_record(const NetRoad &road);

// The road section: records laid out one after another, each record start on a multiple of
// 2^shift. refs[i] is road i's road reference (offset >> shift, at most 22 bits).
struct NetSection {
    Bytes bytes;
    std::vector<std::uint32_t> refs;
};
NetSection net_road_section(const std::vector<NetRoad> &roads, unsigned shift);

struct NetFile {
    std::vector<NetRoad> roads;
    unsigned shift = 0;
    std::uint32_t road_flags = 0; // u32 at 55: bit 0 the road kind is in the routing byte
    std::uint16_t header_length = 67;
    DateTime created;
    // The sorted road list: {road, label index} in the order of the labels' names.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> sorted;
    // The house-number width N of maps with addresses (header bytes 53-54: 1, N - 5).
    std::optional<std::uint8_t> house_width;
};
// The NET subfile; refs (when given) receives the road references.
Bytes net_build(const NetFile &net, std::vector<std::uint32_t> *refs = nullptr);

// The variable-length integer of 1 to 4 bytes (at most 29 bits); width 0 takes the fewest bytes.
void push_varint(Bytes &b, std::uint32_t value, unsigned width = 0);

} // namespace tessel::mapimg
