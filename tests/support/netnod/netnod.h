// A decoder of the road-record subfile (NET), the routing subfile (NOD) and the node marks of
// polylines, written from the formats for the tests alone. It shares nothing with tools/mapimg or
// the program's readers, so a fault in either shows as a disagreement here. Damaged data throws
// std::runtime_error: a test wants to see where the bytes stop making sense.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessel::test::netnod {

using Bytes = std::vector<std::uint8_t>;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- NET ----

struct NetHeader {
    std::uint32_t roads_at = 0, roads_size = 0; // subfile offsets
    unsigned shift = 0;
    std::uint32_t road_flags = 0; // u32 at 55, when the header is longer
    unsigned house_width = 0;     // N of maps with addresses (bytes 53-54), else 0
};
NetHeader net_header(const Bytes &net);

struct NetRoad {
    std::vector<std::uint32_t> labels;               // 22 bits each
    std::vector<std::optional<std::uint32_t>> index; // per label
    std::uint8_t flags = 0;                          // the flag byte
    std::uint8_t label_use = 0xF0;
    std::uint8_t extra = 0; // the extra-flags byte (0 when absent)
    std::vector<std::uint8_t> dir_codes, lang_codes;
    std::uint32_t length = 0; // units of 256 semicircles
    std::vector<std::vector<std::pair<std::uint8_t, std::uint16_t>>> levels; // (index, subdiv)
    std::uint32_t after_refs = 0; // subfile offset just past the segment list
    // Routing information, read right behind the segment list (roads without address bytes).
    std::optional<std::uint8_t> routing_byte;
    std::uint32_t data_ref = 0;
    std::uint32_t end = 0; // subfile offset just past what was read (the routing data included)
    // The extension part after the routing data (routing byte bit 7, read when the road has no
    // city blocks): its bytes after the length; `end` then lies past it.
    std::optional<Bytes> extension;
    bool one_way() const { return flags & 2; }
};
// `addr_len`: the length of the address bytes when the road has them (0: read from them).
NetRoad net_road(const Bytes &net, std::uint32_t ref, std::uint32_t addr_len = 0);

// ---- NOD ----

struct NodHeader {
    std::uint16_t length = 0;
    std::uint32_t nodes_at = 0, nodes_size = 0;
    std::uint32_t flags = 0;
    unsigned group_shift = 0, node_shift = 0;
    std::uint16_t entry_size = 0;
    std::uint32_t data_at = 0, data_size = 0;
    std::uint32_t bnd1_at = 0, bnd1_size = 0, bnd2_at = 0, bnd2_size = 0;
    std::uint16_t bnd_rec = 0;
    std::uint8_t threshold = 0;
};
NodHeader nod_header(const Bytes &nod);

struct RoadEntry {
    std::uint32_t road = 0;
    std::uint16_t access = 0;
    std::uint8_t flags = 0;
};

struct Group {
    std::uint32_t pos = 0; // G
    std::uint8_t flags = 0;
    std::int32_t base_lat = 0, base_lon = 0; // semicircles (x 256)
    std::vector<RoadEntry> roads;
    std::vector<std::uint32_t> far;
    std::uint32_t area_size = 0;
    std::uint32_t area_at = 0; // subfile offset of the restriction area
    std::optional<std::uint8_t> c1, c2;
};
Group nod_group(const Bytes &nod, const NodHeader &h, std::uint32_t pos);

struct Link {
    std::uint32_t target = 0;
    std::uint8_t cls = 0;
    std::uint8_t road_index = 0;
    bool direction = false;
    bool continues = false;
    std::uint32_t units = 0;     // this link's own units, before the length shift
    std::uint32_t run_units = 0; // the run's units up to this link (with the zero rule)
    std::uint32_t metres = 0;    // length of the run up to this link
    std::uint8_t bearing = 0;
    bool chord = false;
    std::uint8_t chord_bearing = 0, chord_ratio = 0xFF;
    bool far = false;
};

struct Node {
    std::uint32_t offset = 0;
    std::uint8_t d = 0;
    std::uint8_t flags = 0; // the whole flag byte
    std::int32_t lat = 0, lon = 0;
    Group group;
    std::vector<Link> links;
    std::vector<std::uint32_t> restrictions; // offsets in the group's restriction area
    std::uint8_t cls() const { return flags & 7; }
    bool boundary() const { return flags & 8; }
};
Node nod_node(const Bytes &nod, const NodHeader &h, std::uint32_t offset);

struct Condition {
    std::uint8_t kind = 0;
    bool negate = false, relative = false;
    std::uint32_t v1 = 0, v2 = 0;
    std::uint16_t from = 0, to = 1439;
};

struct Restriction {
    std::uint8_t kind = 0, subkind = 0;
    bool pair = false;
    std::uint16_t vehicles = 0;       // as stored: bits 4 and 8 not yet exchanged
    std::vector<std::uint32_t> nodes; // node offsets
    std::vector<std::uint32_t> roads; // road references
    std::vector<Condition> conditions;
};
Restriction nod_restriction(const Bytes &nod, const NodHeader &h, const Group &g,
                            std::uint32_t offset);

struct RoadData {
    std::uint8_t speed = 0, cls = 0;
    bool node_info = false;
    std::uint32_t first = 0;
    std::vector<bool> node_bits;
    std::optional<std::uint8_t> ext;
    Bytes info, labels; // extension blocks without their lengths
    Bytes prop;         // from the property table on (kinds 1 and 2: the entry)
};
RoadData nod_road_data(const Bytes &nod, const NodHeader &h, std::uint32_t offset);

struct BoundaryRec {
    std::int32_t lat = 0, lon = 0; // semicircles
    std::uint32_t node = 0;
};
std::vector<BoundaryRec> nod_boundaries(const Bytes &nod, const NodHeader &h, int table);

std::uint32_t varint(const Bytes &b, std::size_t &at);

// Property flags of segment `key` in a table of `kind` (at the start of `prop`); 0 unlisted.
std::uint8_t prop_flags(const Bytes &prop, unsigned kind, std::uint32_t key);

// Every node reachable from the seeds through links and far-node tables, by offset.
std::vector<Node> nod_reachable(const Bytes &nod, const NodHeader &h,
                                const std::vector<std::uint32_t> &seeds);

} // namespace tessel::test::netnod
