// The routing subfile (NOD), written from the format: node groups (their nodes, then the
// 9-byte header with the road table, the far-node table, the restriction area and the two
// counts), node records with their link lists in every length, bearing, chord and target form,
// restriction records with their conditions, the road-data records with node bits and extension,
// and the two boundary tables.
//
// Nodes are named by (group, node) and placed by the writer; sizes never depend on where a node
// lands, so the layout is found first and the records written with the final offsets. Values a
// field cannot hold throw std::invalid_argument.
#pragma once

#include "mapimg/mapimg.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessel::mapimg {

struct NodRef {
    std::uint32_t group = 0, node = 0; // indices into NodFile::groups and its nodes
    bool operator==(const NodRef &) const = default;
};

// A road-table entry of a group.
struct NodRoadEntry {
    std::uint32_t road = 0;   // NET road reference, 22 bits
    std::uint16_t access = 0; // 10 bits: bit n bars travel mode n
    std::uint8_t flags = 0;   // bits 0-2 speed class, 3 one-way, 4-6 road class, 7 toll
};

struct NodChord {
    std::uint8_t bearing = 0; // 256 per circle
    std::uint8_t ratio = 0;   // 256ths of the link's length
    // The one-byte form (bearing a multiple of 8, ratio 144..240 in steps of 16); otherwise the
    // two-byte form (ratio a multiple of 8 below 256).
    bool packed = false;
};

enum class NodLen {
    Auto,   // the shortest form that holds the units and the chord
    Short,  // one byte and W bits 3-4 (below 1024; below 768 with a chord)
    Long7,  // 7 + 8 bits, chord follows
    Long6,  // 6 + 8 bits, no chord
    Long22, // 6 + 16 bits, chord follows
};

struct NodLink {
    std::uint8_t cls = 0;       // link class, 3 bits
    std::optional<NodRef> near; // target within +-8191 node offsets
    int far = -1;               // else: index into the group's far-node table
    bool far_byte = false;      // the far index in the next byte even below 63
    std::uint8_t road = 0;      // road index in the group's road table
    bool road_byte = false;     // later links: write the road index even when it repeats
    bool direction = false;
    std::uint32_t units = 0;
    NodLen form = NodLen::Auto;
    std::optional<NodChord> chord;
    std::uint8_t bearing = 0; // ignored for a link that continues a run
    Bytes extra;              // per-link extra data of the network flags' kind
};

struct NodNode {
    std::int32_t lat = 0, lon = 0; // semicircles, multiples of 256
    std::uint8_t cls = 0;
    bool boundary = false;
    bool wide = false;     // 16-bit deltas even when 12 bits would do
    bool bearing4 = false; // 4-bit bearings (in steps of 16)
    std::vector<NodLink> links;
    std::vector<std::uint32_t> restrictions; // indices into the group's restriction list
};

// Restriction conditions: the time bounds are minutes of the day (from, to) of the form hours
// x 60 + 0..63.
struct NodCond {
    std::uint8_t kind = 0; // 0-10
    bool negate = false, relative = false;
    std::uint32_t v1 = 0;
    std::optional<std::uint32_t> v2;
    std::optional<std::uint16_t> from, to;
    Bytes skip; // bytes the reader steps over
};

// A node of a restriction record: one of the group's own nodes (which lie before its header) or
// an entry of its far-node table.
struct NodRstrNode {
    std::optional<NodRef> own;
    std::uint8_t far = 0;
};

struct NodRestriction {
    std::uint8_t kind = 5, subkind = 0;
    bool pair = false;
    std::uint16_t vehicles = 0;      // 10 bits; bits 0-7 go in a mask byte when any is set
    bool mask_byte = false;          // the mask byte even when bits 0-7 are clear
    std::vector<NodRstrNode> nodes;  // 2..14, in order of travel
    std::vector<std::uint8_t> roads; // nodes - 1 road indices of the group
    std::vector<NodCond> conditions;
    std::uint8_t high_bits = 0; // header bits 18-23, not read
};

// A far-node entry: a node of this file or a node offset as it stands.
struct NodFar {
    std::optional<NodRef> node;
    std::uint32_t offset = 0;
};

struct NodGroup {
    std::int32_t base_lat = 0, base_lon = 0; // semicircles; the low 8 bits are not stored
    std::vector<NodRoadEntry> roads;
    std::vector<NodFar> far;
    std::vector<NodRestriction> restrictions;
    unsigned size_width = 0; // width of the restriction-area size; 0: 1 below 256, else 2
    std::optional<std::uint8_t> c1, c2;
    std::vector<NodNode> nodes;
};

// Extension of a road-data record.
struct NodExt {
    std::optional<Bytes> info;   // the road information block (without its length)
    std::optional<Bytes> labels; // the label block (without its length)
    std::uint8_t prop_kind = 0;  // 0 none, 1-3
    Bytes prop;                  // the property table as laid out for its kind
};

struct NodRoadData {
    std::uint8_t speed = 0, cls = 0;
    // Node information: the road's first routing node and one bit per node point.
    std::optional<NodRef> first;
    std::optional<std::uint32_t> first_offset; // instead of `first`: an offset as it stands
    std::vector<bool> node_bits;
    bool node_info = false; // written when first, first_offset or node_bits are given, or this
    std::optional<NodExt> ext;
};

struct NodBoundary {
    std::int32_t lat = 0, lon = 0; // semicircles; stored / 256
    NodRef node;
};

struct NodFile {
    std::uint16_t header_length = 71;
    DateTime created;
    std::uint32_t net_flags = 0; // bits 3-4 extra-data kind, 5-7 length shift, 8, 9, 1
    unsigned group_shift = 0, node_shift = 0;
    std::uint16_t road_entry_size = 5;
    std::vector<NodGroup> groups;
    std::vector<NodRoadData> roads;
    std::vector<NodBoundary> table1, table2;
    std::uint16_t bnd_rec_size = 9;
    std::uint8_t bnd_threshold = 0;
};

// Where the writer put things.
struct NodLayout {
    std::vector<std::vector<std::uint32_t>> node_offsets; // [group][node]
    std::vector<std::uint32_t> group_positions;
    std::vector<std::uint32_t> road_data; // offsets in the road-data section, per road
};

// The road-data section alone (its offsets depend on nothing else), for a NET written first.
Bytes nod_road_data(const NodFile &nod, std::vector<std::uint32_t> *offsets,
                    const NodLayout *layout = nullptr);

Bytes nod_build(const NodFile &nod, NodLayout *layout = nullptr);

// Extension blocks from their records.
struct NodInfoRec {
    std::uint32_t field1 = 0, field2 = 0, field3 = 0;
    std::uint32_t label = 0;   // 22 bits
    std::uint8_t kind_low = 0; // bits 22-23 of the word
};
// Format byte: w1 = 2 << f1, w2 = 2 << f2, field 3 present (2 bits); with_length writes the
// length byte(s) of the records.
Bytes nod_info_block(unsigned f1, unsigned f2, bool field3, bool with_length,
                     const std::vector<NodInfoRec> &records);
struct NodLabelItem {
    std::vector<std::vector<std::uint32_t>> groups; // up to 3; each a list of 24-bit words
    std::uint8_t present = 0;                       // bits 0-2: which groups
};
struct NodLabelKey {
    std::uint32_t key = 0;
    std::vector<NodLabelItem> items;
};
Bytes nod_label_block(unsigned fa, unsigned fb, bool wide_count,
                      const std::vector<NodLabelKey> &keys);
struct NodProp {
    std::uint32_t key = 0;
    std::uint8_t flags = 0; // six flags
};
// Kind 1 or 2: one entry; kind 3: the table of entries with the flags named in `carried`
// (six bits), an explicit count when `counted`; `entry_size` bytes per entry when it is larger
// than the entries need (the bytes past the key and flags are zero).
Bytes nod_prop_table(unsigned kind, const std::vector<NodProp> &entries, unsigned key_bits = 8,
                     std::uint8_t carried = 0x3F, bool counted = false, unsigned entry_size = 0);

} // namespace tessel::mapimg
