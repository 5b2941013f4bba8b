// The road-record and routing-subfile writers against an independent decoder: every form each
// field can take is written and read back, and values a field cannot hold are refused.

#include "mapimg/net.h"
#include "mapimg/nod.h"
#include "support/netnod/netnod.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tessel::mapimg;
namespace netdec = tessel::test::netnod;

// Without an index argument the optional stays empty, and the label must read back without an
// index entry.
NetLabel lab(std::uint32_t l, std::optional<std::uint32_t> index = std::nullopt) {
    NetLabel x;
    x.lbl = l;
    x.index = index;
    return x;
}

// A size of 0 leaves the width of the reference to the writer. Any other size asks for that many
// bytes, even where fewer would hold the value.
NetRouting routing(std::uint8_t kind, unsigned size, std::uint32_t ref) {
    NetRouting r;
    r.kind = kind;
    r.ref_size = size;
    r.data_ref = ref;
    return r;
}

// Coordinates are absolute here, but a record holds them relative to its group's base, so they
// must differ from the base by whole steps of 256.
NodNode node_at(std::int32_t lat, std::int32_t lon, std::uint8_t cls) {
    NodNode n;
    n.lat = lat;
    n.lon = lon;
    n.cls = cls;
    return n;
}

// The target is named by group and node position, and nod_build turns it into a file offset. It
// need not exist when the link is made, but building with a missing target throws.
NodLink to_node(NodRef to, std::uint8_t road, std::uint32_t units, bool dir = false,
                std::uint8_t cls = 0) {
    NodLink l;
    l.near = to;
    l.road = road;
    l.units = units;
    l.direction = dir;
    l.cls = cls;
    return l;
}

// The target is a position in the far-node table of the link's own group, which is how a link
// reaches a node of another group.
NodLink to_far(int far, std::uint8_t road, std::uint32_t units, bool far_byte = false,
               std::uint8_t cls = 0) {
    NodLink l;
    l.far = far;
    l.far_byte = far_byte;
    l.road = road;
    l.units = units;
    l.cls = cls;
    return l;
}

// The optional arguments keep an absent value apart from a zero one, since a record can leave each
// of them out.
NodCond cond(std::uint8_t kind, std::uint32_t v1, std::optional<std::uint32_t> v2,
             std::optional<std::uint16_t> from, std::optional<std::uint16_t> to) {
    NodCond c;
    c.kind = kind;
    c.v1 = v1;
    c.v2 = v2;
    c.from = from;
    c.to = to;
    return c;
}

NodRoadData road_data(std::uint8_t speed, std::uint8_t cls) {
    NodRoadData r;
    r.speed = speed;
    r.cls = cls;
    return r;
}

NodProp prop(std::uint32_t key, std::uint8_t flags) {
    NodProp p;
    p.key = key;
    p.flags = flags;
    return p;
}

NodRstrNode own(std::uint32_t group, std::uint32_t node) {
    NodRstrNode n;
    n.own = NodRef{group, node};
    return n;
}

// Unlike own(), this takes a position in the far-node table of the group that holds the
// restriction: in group 0 of two_groups(), far_node(0) means d.
NodRstrNode far_node(std::uint8_t far) {
    NodRstrNode n;
    n.far = far;
    return n;
}

// With a node, the table entry becomes that node's offset once the layout is known. With nullopt
// the given offset is written as it is, which is how 0xABCDE gets into the table below.
NodFar far_entry(std::optional<NodRef> node, std::uint32_t offset = 0) {
    NodFar f;
    f.node = node;
    f.offset = offset;
    return f;
}

NodRoadEntry entry(std::uint32_t road, std::uint16_t access, std::uint8_t flags) {
    NodRoadEntry e;
    e.road = road;
    e.access = access;
    e.flags = flags;
    return e;
}

// The lowest set bit tells the length. A tag of one to three bits comes first, the value sits
// above it, and the bytes are little-endian: 128 becomes 128 << 2 | 2 = 0x202, the bytes 02 02.
TEST(NetWriter, VarintsTakeTheFewestBytesOrTheWidthAsked) {
    struct Case {
        std::uint32_t value;
        // Zero lets the value decide. Otherwise the given number of bytes is used, so 64 at width
        // 2 is 64 << 2 | 2 = 0x102, though one byte would hold it.
        unsigned width;
        Bytes bytes;
    } cases[] = {
        {1, 0, {0x03}},
        {127, 0, {0xFF}},
        {128, 0, {0x02, 0x02}},
        {64, 2, {0x02, 0x01}},
        {0x4000, 0, {0x04, 0x00, 0x02}},
        {8192, 3, {0x04, 0x00, 0x01}},
        {0x1FFFFF + 1, 0, {0x00, 0x00, 0x00, 0x01}},
        {5, 3, {0x2C, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        Bytes b;
        push_varint(b, c.value, c.width);
        EXPECT_EQ(b, c.bytes) << c.value;
        // The decoder must also stop exactly at the end of what was written, or a field after the
        // varint would be read from the wrong byte.
        std::size_t at = 0;
        EXPECT_EQ(netdec::varint(b, at), c.value);
        EXPECT_EQ(at, b.size());
    }
    Bytes b;
    // One byte holds 7 bits, so 128 is too large for width 1. Four bytes hold 29 bits, because the
    // tag takes three of the 32, so 1 << 29 fits no width.
    EXPECT_THROW(push_varint(b, 128, 1), std::invalid_argument);
    EXPECT_THROW(push_varint(b, 1u << 29), std::invalid_argument);
}

// The starting point is a valid record with one label and one level of two objects, and f then
// alters it. A case therefore differs from an accepted record just in what its lambda sets.
NetRoad road_with(std::function<void(NetRoad &)> f) {
    NetRoad r;
    r.labels = {lab(0x1234)};
    r.length = 0x345;
    r.levels = {{{1, 7}, {2, 7}}};
    f(r);
    return r;
}

TEST(NetWriter, RoadRecordsOfEveryFormReadBack) {
    struct Case {
        const char *name;
        NetRoad road;
    } cases[] = {
        {"plain", road_with([](NetRoad &) {})},
        {"four labels with index entries", road_with([](NetRoad &r) {
             // Four labels are the most a record takes, and 0x3FFFFF is the largest 22-bit value,
             // used here for an index and for a label.
             r.labels = {lab(1, 0x3FFFFF), lab(2), lab(3, 7), lab(0x3FFFFF)};
         })},
        {"label use and flags", road_with([](NetRoad &r) {
             r.label_use = 0x31;
             r.one_way = r.flag_b3 = r.flag_b5 = true;
         })},
        {"direction codes, two labels", road_with([](NetRoad &r) {
             r.labels = {lab(5), lab(6)};
             r.dir_codes = {1, 8};
         })},
        {"direction and language codes, three labels", road_with([](NetRoad &r) {
             r.labels = {lab(5), lab(6), lab(7)};
             r.dir_codes = {2, 3, 4};
             // 0x3F fills the six bits, while 0x01 shows that leading zero bits survive.
             r.lang_width = 6;
             r.lang_codes = {0x3F, 0x01, 0x2A};
             r.label_use = 0x02;
         })},
        {"extra flags byte alone", road_with([](NetRoad &r) { r.xflag_b1 = true; })},
        {"wide counts over three levels", road_with([](NetRoad &r) {
             // Without wide counts a level of 128 objects is refused, so 200 needs them. The empty
             // level in the middle must keep its place, or the third would be read as the second.
             r.wide_counts = true;
             r.levels = {std::vector<NetObjRef>(200, {3, 0x1234}), {}, {{9, 0xFFFF}}};
         })},
        {"routing, 2-byte reference",
         road_with([](NetRoad &r) { r.routing = routing(2, 0, 0x1234); })},
        {"routing, 3-byte reference",
         road_with([](NetRoad &r) { r.routing = routing(4, 0, 0x12345); })},
        {"routing, 4 bytes asked", road_with([](NetRoad &r) { r.routing = routing(3, 4, 7); })},
        {"address bytes before the routing", road_with([](NetRoad &r) {
             r.address = Bytes{1, 2, 3};
             r.routing = routing(0, 0, 9);
         })},
    };
    // The same roads are written under both shifts. They share one file, so refs is needed to find
    // where each record starts.
    for (unsigned shift : {0u, 2u}) {
        NetFile f;
        f.shift = shift;
        f.road_flags = 1;
        for (const auto &c : cases)
            f.roads.push_back(c.road);
        std::vector<std::uint32_t> refs;
        const Bytes net = net_build(f, &refs);
        EXPECT_EQ(netdec::net_header(net).road_flags, 1u);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + " shift " + std::to_string(shift));
            const NetRoad &w = cases[i].road;
            // The decoder has to be told how many address bytes to step over before the routing
            // data: three in the one case that has them.
            const netdec::NetRoad r = netdec::net_road(net, refs[i], w.address ? 3 : 0);
            ASSERT_EQ(r.labels.size(), w.labels.size());
            for (std::size_t k = 0; k < w.labels.size(); ++k) {
                EXPECT_EQ(r.labels[k], w.labels[k].lbl);
                EXPECT_EQ(r.index[k], w.labels[k].index);
            }
            EXPECT_EQ(r.one_way(), w.one_way);
            EXPECT_EQ((r.flags & 8) != 0, w.flag_b3);
            EXPECT_EQ((r.flags & 0x20) != 0, w.flag_b5);
            // A road that sets no label_use is expected to read back as 0xF0, so after reading, an
            // absent value and an explicit 0xF0 look the same.
            EXPECT_EQ(r.label_use, w.label_use.value_or(0xF0));
            EXPECT_EQ((r.extra & 2) != 0, w.xflag_b1);
            EXPECT_EQ(r.dir_codes, w.dir_codes);
            EXPECT_EQ(r.lang_codes, w.lang_codes);
            EXPECT_EQ(r.length, w.length);
            ASSERT_EQ(r.levels.size(), w.levels.size());
            for (std::size_t l = 0; l < w.levels.size(); ++l) {
                ASSERT_EQ(r.levels[l].size(), w.levels[l].size());
                for (std::size_t k = 0; k < w.levels[l].size(); ++k) {
                    EXPECT_EQ(r.levels[l][k].first, w.levels[l][k].index);
                    EXPECT_EQ(r.levels[l][k].second, w.levels[l][k].subdiv);
                }
            }
            ASSERT_EQ(r.routing_byte.has_value(), w.routing.has_value());
            if (w.routing) {
                // The routing byte holds the kind above two bits of width less one: kind 3 in 4
                // bytes is 3 << 2 | 3 = 15.
                EXPECT_EQ(*r.routing_byte >> 2, w.routing->kind);
                EXPECT_EQ(r.data_ref, w.routing->data_ref);
                // Where the width was left to the writer, just the value is compared, not the
                // number of bytes chosen.
                if (w.routing->ref_size) {
                    EXPECT_EQ((*r.routing_byte & 3) + 1u, w.routing->ref_size);
                }
            }
        }
    }
}

// Each lambda breaks one rule of the valid record: one to four labels, at least one level, 22 bits
// for a label, 24 for the length, 4 for a direction code, 3 for the routing kind.
TEST(NetWriter, RefusesValuesItsFieldsCannotHold) {
    const std::function<void(NetRoad &)> bad[] = {
        [](NetRoad &r) { r.labels.clear(); },
        [](NetRoad &r) { r.labels.assign(5, lab(1)); },
        [](NetRoad &r) { r.labels[0].lbl = 1u << 22; },
        [](NetRoad &r) { r.length = 1u << 24; },
        [](NetRoad &r) { r.levels = {std::vector<NetObjRef>(128)}; },
        [](NetRoad &r) { r.levels.clear(); },
        [](NetRoad &r) { r.dir_codes = {16}; },
        [](NetRoad &r) {
            // The code 4 needs three bits, one more than the width chosen here.
            r.lang_width = 2;
            r.lang_codes = {4};
        },
        [](NetRoad &r) { r.routing = routing(0, 2, 0x10000); },
        [](NetRoad &r) { r.routing = routing(8, 0, 1); },
    };
    for (std::size_t i = 0; i < std::size(bad); ++i)
        EXPECT_THROW(net_road_record(road_with(bad[i])), std::invalid_argument) << "case " << i;
}

// Two groups: group 0 holds a, b, c; group 1 holds d, which group 0 reaches through its far-node
// table.
NodFile two_groups() {
    NodFile f;
    // With no flags set, links carry no extra bytes and their lengths are not shifted. Tests that
    // need either replace this value.
    f.net_flags = 0;
    NodGroup g0;
    g0.base_lat = 0x100000;
    g0.base_lon = -0x200000;
    g0.roads = {entry(0x12345, 0x3FF, 0xFF), entry(7, 0x100, 0x08), entry(9, 0, 0x40)};
    g0.far = {far_entry(NodRef{1, 0}), far_entry(std::nullopt, 0xABCDE)};
    NodGroup g1;
    g1.base_lat = -0x300000;
    g1.base_lon = 0x400000;
    g1.roads = {entry(3, 0, 0)};
    NodNode d = node_at(-0x300000 + 256 * 40, 0x400000 - 256 * 3000, 3);
    // d links to itself, so group 1 has a link whose target can be checked without a far-node
    // table of its own.
    d.links = {to_node(NodRef{1, 0}, 0, 5)};
    g1.nodes = {d};
    NodNode a = node_at(0x100000, -0x200000, 4);
    a.boundary = true;
    // 2047 and -2048 steps of 256 are the two ends of a signed 12-bit range, and b is expected to
    // be stored without wide deltas.
    NodNode b = node_at(0x100000 + 256 * 2047, -0x200000 - 256 * 2048, 2);
    // 30000 steps are far outside 12 bits but within 16, so c needs the wide form.
    NodNode c = node_at(0x100000 - 256 * 30000, -0x200000 + 256 * 5, 7);
    c.wide = true;
    g0.nodes = {a, b, c};
    f.groups = {g0, g1};
    return f;
}

const netdec::Link &link(const netdec::Node &n, std::size_t i) {
    return n.links.at(i);
}

TEST(NodWriter, NodesGroupsAndTheirTablesReadBack) {
    // Six pairs of shifts are tried. The file is made anew for each pair because the body changes
    // its nodes and tables.
    for (unsigned gs : {0u, 4u})
        for (unsigned ns : {0u, 1u, 3u}) {
            SCOPED_TRACE("group shift " + std::to_string(gs) + " node shift " + std::to_string(ns));
            NodFile f = two_groups();
            f.group_shift = gs;
            f.node_shift = ns;
            f.road_entry_size = 4; // access bits 0-7 are not stored
            f.groups[0].c1 = 1;
            f.groups[0].c2 = 2;
            auto &a = f.groups[0].nodes[0];
            // The links sit on different roads and cover three kinds of target: a node of the same
            // group, a far entry that resolves to d, and a far entry with a raw offset, this one
            // with far_byte set.
            a.links = {to_node(NodRef{0, 1}, 0, 10, true, 1), to_far(0, 1, 20, false, 2),
                       to_far(1, 2, 30, true, 3)};
            NodLayout lay;
            // The layout lists offsets by group, then node. The decoder works from offsets, so a
            // node cannot be read back without it.
            const Bytes nod = nod_build(f, &lay);
            const netdec::NodHeader h = netdec::nod_header(nod);
            EXPECT_EQ(h.group_shift, gs);
            EXPECT_EQ(h.node_shift, ns);
            const netdec::Node na = netdec::nod_node(nod, h, lay.node_offsets[0][0]);
            EXPECT_EQ(na.lat, 0x100000);
            EXPECT_EQ(na.lon, -0x200000);
            EXPECT_EQ(na.cls(), 4);
            EXPECT_TRUE(na.boundary());
            // The decoder was given just the node's offset, so a matching position shows that the
            // way from the node to its group header works at this shift.
            EXPECT_EQ(na.group.pos, lay.group_positions[0]);
            ASSERT_EQ(na.group.roads.size(), 3u);
            EXPECT_EQ(na.group.roads[0].road, 0x12345u);
            EXPECT_EQ(na.group.roads[0].access, 0x300); // bits 8-9 only: entries of 4 bytes
            EXPECT_EQ(na.group.roads[0].flags, 0xFF);
            EXPECT_EQ(na.group.c1, std::optional<std::uint8_t>(1));
            EXPECT_EQ(na.group.c2, std::optional<std::uint8_t>(2));
            EXPECT_EQ(na.group.far, (std::vector<std::uint32_t>{lay.node_offsets[1][0], 0xABCDE}));
            ASSERT_EQ(na.links.size(), 3u);
            EXPECT_EQ(link(na, 0).target, lay.node_offsets[0][1]);
            EXPECT_TRUE(link(na, 0).direction);
            EXPECT_EQ(link(na, 1).target, lay.node_offsets[1][0]);
            EXPECT_EQ(link(na, 2).target, 0xABCDEu);
            EXPECT_EQ(link(na, 2).road_index, 2);
            EXPECT_EQ(link(na, 2).cls, 3);
            for (std::size_t n = 0; n < 3; ++n) {
                const netdec::Node x = netdec::nod_node(nod, h, lay.node_offsets[0][n]);
                EXPECT_EQ(x.lat, f.groups[0].nodes[n].lat) << n;
                EXPECT_EQ(x.lon, f.groups[0].nodes[n].lon) << n;
                EXPECT_EQ(x.cls(), f.groups[0].nodes[n].cls) << n;
                EXPECT_EQ((x.flags & 0x20) != 0, n == 2) << "only c needs wide deltas";
            }
            const netdec::Node nd = netdec::nod_node(nod, h, lay.node_offsets[1][0]);
            EXPECT_EQ(nd.lat, f.groups[1].nodes[0].lat);
            EXPECT_EQ(nd.lon, f.groups[1].nodes[0].lon);
            EXPECT_EQ(link(nd, 0).target, lay.node_offsets[1][0]);
        }
}

TEST(NodWriter, LinkLengthsBearingsAndChordsOfEveryForm) {
    struct Case {
        const char *name;
        std::uint32_t units;
        // Auto leaves the choice of form to the writer. A named form is used as asked, and one
        // that cannot take the chord is refused.
        NodLen form;
        std::optional<NodChord> chord;
    } cases[] = {
        {"short", 1023, NodLen::Short, std::nullopt},
        {"short with chord", 767, NodLen::Short, NodChord{0x33, 248, false}},
        {"15 bits with packed chord", 0x7FFF, NodLen::Long7, NodChord{0xF8, 144, true}},
        {"14 bits", 0x3FFF, NodLen::Long6, std::nullopt},
        {"22 bits with chord", 0x3FFFFF, NodLen::Long22, NodChord{0, 240, true}},
        {"auto long", 5000, NodLen::Auto, std::nullopt},
        {"auto with chord", 800, NodLen::Auto, NodChord{9, 8, false}},
        {"zero", 0, NodLen::Auto, std::nullopt},
    };
    for (unsigned extra_kind : {0u, 1u, 2u, 3u})
        for (bool four : {false, true}) {
            SCOPED_TRACE("extra kind " + std::to_string(extra_kind) + (four ? " 4-bit" : " 8-bit"));
            NodFile f = two_groups();
            // Bits 3 and 4 select the kind of extra bytes and the length shift starts at bit 5:
            // kind 3 with shift 2 gives 24 + 64 = 88.
            f.net_flags = extra_kind << 3 | 2u << 5; // length shift 2
            auto &a = f.groups[0].nodes[0];
            a.bearing4 = four;
            a.links.clear();
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                NodLink l;
                l.near = NodRef{0, static_cast<std::uint32_t>(i % 3)};
                // Neighbouring links never share a road, so each starts a run of its own and keeps
                // its own bearing and length. That is why continues is expected to be false
                // throughout.
                l.road = static_cast<std::uint8_t>(i % 3);
                l.units = cases[i].units;
                l.form = cases[i].form;
                l.chord = cases[i].chord;
                // The bearings go from 16 to 128 in steps of 16, which four bits hold without
                // loss, so one expectation serves both bearing widths.
                l.bearing = static_cast<std::uint8_t>(16 * i + 16);
                // The bytes must suit the kind set in net_flags: none, one or two, and for kind 3
                // four bytes that begin with 0x02.
                l.extra = extra_kind == 0   ? Bytes{}
                          : extra_kind == 1 ? Bytes{0xAA}
                          : extra_kind == 2 ? Bytes{1, 2}
                                            : Bytes{0x02, 7, 7, 7};
                a.links.push_back(l);
            }
            // net_flags applies to the whole file, so d's link needs the same extra bytes. Without
            // them nod_build throws.
            f.groups[1].nodes[0].links[0].extra = a.links[0].extra;
            NodLayout lay;
            const Bytes nod = nod_build(f, &lay);
            const netdec::NodHeader h = netdec::nod_header(nod);
            const netdec::Node n = netdec::nod_node(nod, h, lay.node_offsets[0][0]);
            ASSERT_EQ(n.links.size(), std::size(cases));
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                SCOPED_TRACE(cases[i].name);
                const auto &l = n.links[i];
                EXPECT_FALSE(l.continues);
                EXPECT_EQ(l.units, cases[i].units);
                EXPECT_EQ(l.target, lay.node_offsets[0][i % 3]);
                EXPECT_EQ(l.bearing, 16 * i + 16);
                EXPECT_EQ(l.chord, cases[i].chord.has_value());
                if (cases[i].chord) {
                    EXPECT_EQ(l.chord_bearing, cases[i].chord->bearing);
                    EXPECT_EQ(l.chord_ratio, cases[i].chord->ratio);
                }
                // metres: units << shift << 8 as 32 bits, times the circumference, high word
                const std::uint32_t u = cases[i].units ? cases[i].units : 1;
                // 5000 units become 5000 << 10 = 5120000, and the high word of the product is
                // 47775. The longest case, 0x3FFFFF << 10, still fits in 32 bits, so the cast
                // loses nothing. A length of 0 counts as one unit and gives 9 metres.
                EXPECT_EQ(l.metres, static_cast<std::uint32_t>(
                                        (std::uint64_t{static_cast<std::uint32_t>(u << 2 << 8)} *
                                         40076594u) >>
                                        32));
            }
        }
}

TEST(NodWriter, RunsKeepTheirBearingAndSumTheirLengths) {
    NodFile f = two_groups();
    auto &a = f.groups[0].nodes[0];
    a.bearing4 = true;
    // Runs: [0, 1] on road 1 forward, [2] road 1 backward, [3, 4] road 2; the run starts 0, 2 and
    // 3 share the 4-bit bearings: 0 and 2 one byte, 3 the next.
    const struct {
        std::uint8_t road;
        bool dir;
        std::uint32_t units;
        std::uint8_t bearing;
        // Set on the last link, which continues a run: its road must still read back as 2, and the
        // run must not be broken.
        bool road_byte;
    } ls[] = {{1, true, 10, 0x20, false},
              {1, true, 5, 0, false},
              {1, false, 7, 0xF0, false},
              {2, false, 0, 0x50, false},
              {2, false, 0, 0, true}};
    for (const auto &l : ls) {
        NodLink k;
        k.near = NodRef{0, 1};
        k.road = l.road;
        k.direction = l.dir;
        k.units = l.units;
        k.bearing = l.bearing;
        k.road_byte = l.road_byte;
        a.links.push_back(k);
    }
    NodLayout lay;
    const Bytes nod = nod_build(f, &lay);
    const netdec::Node n = netdec::nod_node(nod, netdec::nod_header(nod), lay.node_offsets[0][0]);
    ASSERT_EQ(n.links.size(), 5u);
    const bool cont[] = {false, true, false, false, true};
    // The bearing given for a continuing link is not kept: the second and fifth links were given 0
    // and read back 0x20 and 0x50 from the start of their runs.
    const std::uint8_t bearing[] = {0x20, 0x20, 0xF0, 0x50, 0x50};
    // Lengths add up within a run, so the second link reads 10 + 5 = 15. The change of direction
    // at the third link starts a new sum at 7, although the road is the same.
    const std::uint32_t run[] = {10, 15, 7, 1, 1}; // a run of 0 units counts as 1 (shift 0)
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(n.links[i].continues, cont[i]) << i;
        EXPECT_EQ(n.links[i].bearing, bearing[i]) << i;
        EXPECT_EQ(n.links[i].run_units, run[i]) << i;
        EXPECT_EQ(n.links[i].road_index, ls[i].road) << i;
    }
}

TEST(NodWriter, RestrictionsWithConditionsReadBackAtTheirNodes) {
    // The padding takes the restriction area past 256 bytes, so that both size widths get written.
    for (std::size_t pad : {0u, 300u}) {
        SCOPED_TRACE("area padding " + std::to_string(pad));
        NodFile f = two_groups();
        f.group_shift = 2;
        f.node_shift = 1;
        auto &g = f.groups[0];
        NodRestriction r;
        r.kind = 5;
        r.vehicles = 0x310; // bits 4, 8, 9: a mask byte and the two header bits
        // The path goes from b over a to d, the last one through the far-node table. Roads lie
        // between nodes, so there is one road fewer than nodes.
        r.nodes = {own(0, 1), own(0, 0), far_node(0)};
        r.roads = {1, 2};
        NodRestriction c;
        c.kind = 3;
        c.subkind = 2;
        c.pair = true;
        c.nodes = {own(0, 2), own(0, 0)};
        c.roads = {0};
        c.high_bits = 0x3F;
        // Times are minutes of the day: 8:30 is 510 and 17:00 is 1020. The conditions cover a pair
        // of values with both times, a single value with just an end time, and a bare kind 0.
        c.conditions = {cond(1, 0x7D5C0F, 0x7D6000, 8 * 60 + 30, 17 * 60),
                        cond(10, 0x3E, std::nullopt, std::nullopt, 23 * 60 + 59),
                        cond(0, 0, std::nullopt, std::nullopt, std::nullopt)};
        c.conditions[1].negate = c.conditions[1].relative = true;
        // The decoder must step over these bytes, or the third condition would be read from the
        // wrong place.
        c.conditions[1].skip = {9, 9};
        g.restrictions = {r, c};
        if (pad) {
            NodRestriction big;
            // Fourteen nodes with thirteen roads are still accepted, while fifteen nodes are
            // refused.
            big.nodes.assign(14, far_node(1));
            big.roads.assign(13, 0);
            big.conditions.assign(1, cond(2, 1, 2, std::nullopt, std::nullopt));
            big.conditions[0].skip.assign(31, 0);
            // With a padding of 300, i runs from 0 to 7 and adds eight records, each with 31 skip
            // bytes and 14 nodes. They are appended, so r and c keep positions 0 and 1.
            for (std::size_t i = 0; i * 40 < pad; ++i)
                g.restrictions.push_back(big);
        }
        // The node's own order is kept, not the group's: a names c first, so restrictions[0]
        // decodes to c and restrictions[1] to r.
        g.nodes[0].restrictions = {1, 0};
        g.nodes[0].links = {to_node(NodRef{0, 1}, 1, 3)};
        g.nodes[1].restrictions = {0};
        NodLayout lay;
        const Bytes nod = nod_build(f, &lay);
        const netdec::NodHeader h = netdec::nod_header(nod);
        const netdec::Node a = netdec::nod_node(nod, h, lay.node_offsets[0][0]);
        EXPECT_EQ(a.group.flags & 3, pad ? 2 : 1) << "size width: 1 byte below 256, else 2";
        ASSERT_EQ(a.restrictions.size(), 2u);
        const netdec::Restriction rc = netdec::nod_restriction(nod, h, a.group, a.restrictions[0]);
        const netdec::Restriction rr = netdec::nod_restriction(nod, h, a.group, a.restrictions[1]);
        EXPECT_EQ(rr.kind, 5);
        EXPECT_EQ(rr.vehicles, 0x310);
        EXPECT_EQ(rr.nodes,
                  (std::vector<std::uint32_t>{lay.node_offsets[0][1], lay.node_offsets[0][0],
                                              lay.node_offsets[1][0]}));
        // A restriction names its roads by position in the group's road table. Positions 1 and 2
        // there are roads 7 and 9, and the decoder gives back the road numbers.
        EXPECT_EQ(rr.roads, (std::vector<std::uint32_t>{7, 9}));
        EXPECT_TRUE(rr.conditions.empty());
        EXPECT_EQ(rc.kind, 3);
        EXPECT_EQ(rc.subkind, 2);
        EXPECT_TRUE(rc.pair);
        EXPECT_EQ(rc.nodes,
                  (std::vector<std::uint32_t>{lay.node_offsets[0][2], lay.node_offsets[0][0]}));
        ASSERT_EQ(rc.conditions.size(), 3u);
        EXPECT_EQ(rc.conditions[0].v1, 0x7D5C0Fu);
        EXPECT_EQ(rc.conditions[0].v2, 0x7D6000u);
        EXPECT_EQ(rc.conditions[0].from, 8 * 60 + 30);
        EXPECT_EQ(rc.conditions[0].to, 17 * 60);
        EXPECT_TRUE(rc.conditions[1].negate);
        EXPECT_TRUE(rc.conditions[1].relative);
        EXPECT_EQ(rc.conditions[1].v1, 0x3Eu);
        // A start time left out beside an end time reads back as 0, the start of the day.
        EXPECT_EQ(rc.conditions[1].from, 0);
        EXPECT_EQ(rc.conditions[1].to, 23 * 60 + 59);
        EXPECT_EQ(rc.conditions[2].kind, 0);
        const netdec::Node b = netdec::nod_node(nod, h, lay.node_offsets[0][1]);
        // a and b name the same restriction, so both must hold the same reference to one stored
        // record.
        EXPECT_EQ(b.restrictions, std::vector<std::uint32_t>{a.restrictions[1]});
    }
}

TEST(NodWriter, RoadDataWithNodeBitsAndExtensionsReadBack) {
    NodFile f = two_groups();
    NodRoadData plain = road_data(3, 2);
    NodRoadData nodes = road_data(5, 4);
    nodes.first = NodRef{0, 2};
    // Nine flags do not fit in one byte. The last one is set, so losing the second byte or
    // miscounting the flags would show.
    nodes.node_bits = {true, false, false, false, false, false, false, false, true};
    NodRoadData ext = nodes;
    NodExt e;
    NodInfoRec i1, i2;
    i1.field1 = 5;
    i1.field2 = 0xFFFF;
    i1.field3 = 200;
    i1.label = 0x3FFFFF;
    i1.kind_low = 3;
    i2.field1 = 9;
    i2.label = 1;
    e.info = nod_info_block(3, 3, true, true, {i1, i2});
    NodLabelItem item;
    item.groups = {{1, 2}, {3}};
    // 5 has two bits set, bits 0 and 2, matching the two groups given.
    item.present = 5;
    NodLabelKey k2, k7;
    k2.key = 2;
    k2.items = {item};
    k7.key = 7;
    e.labels = nod_label_block(1, 1, false, {k2, k7});
    e.prop_kind = 3;
    // Key 600 does not fit in one byte, and the gap between keys 1 and 4 leaves a missing key to
    // ask for.
    e.prop = nod_prop_table(3, {prop(1, 0x01), prop(4, 0x21), prop(600, 0x20)}, 10, 0x21, true);
    ext.ext = e;
    NodRoadData kind1 = road_data(0, 0), kind2 = road_data(0, 0);
    // The optional must hold a value before its members are set through the arrow, as using an
    // empty one is undefined behaviour.
    kind1.ext = NodExt{};
    kind1.ext->prop_kind = 1;
    kind1.ext->prop = nod_prop_table(1, {prop(5, 0x09)});
    kind2.ext = NodExt{};
    kind2.ext->prop_kind = 2;
    kind2.ext->prop = nod_prop_table(2, {prop(200, 0x3F)});
    // lay.road_data follows this order, and the indices 0 to 4 used below depend on it.
    f.roads = {plain, nodes, ext, kind1, kind2};
    NodLayout lay;
    const Bytes nod = nod_build(f, &lay);
    const netdec::NodHeader h = netdec::nod_header(nod);
    const netdec::RoadData p = netdec::nod_road_data(nod, h, lay.road_data[0]);
    EXPECT_FALSE(p.node_info);
    EXPECT_EQ(p.speed, 3);
    EXPECT_EQ(p.cls, 2);
    for (std::size_t i : {1u, 2u}) {
        const netdec::RoadData n = netdec::nod_road_data(nod, h, lay.road_data[i]);
        EXPECT_TRUE(n.node_info);
        EXPECT_EQ(n.first, lay.node_offsets[0][2]);
        EXPECT_EQ(n.node_bits, nodes.node_bits);
    }
    const netdec::RoadData x = netdec::nod_road_data(nod, h, lay.road_data[2]);
    ASSERT_TRUE(x.ext);
    // Bit 0 stands for the information block, bit 1 for the labels, and bits 2 and 3 hold the
    // property kind, so the byte is 15.
    EXPECT_EQ(*x.ext, 1 | 2 | 3 << 2);
    EXPECT_EQ(x.info, *e.info);
    EXPECT_EQ(x.labels, *e.labels);
    EXPECT_EQ(netdec::prop_flags(x.prop, 3, 4), 0x21);
    EXPECT_EQ(netdec::prop_flags(x.prop, 3, 600), 0x20);
    // Key 2 is not in the table, and a missing key must give no flags instead of those of a
    // neighbour.
    EXPECT_EQ(netdec::prop_flags(x.prop, 3, 2), 0);
    const netdec::RoadData k1 = netdec::nod_road_data(nod, h, lay.road_data[3]);
    // The low four bits hold the key, 5, and the 0x30 above them stands for the two flags.
    EXPECT_EQ(k1.prop.at(0), 0x35); // key 5, flags 1 and 8
    EXPECT_EQ(netdec::prop_flags(k1.prop, 1, 5), 0x09);
    EXPECT_EQ(netdec::prop_flags(k1.prop, 1, 4), 0);
    EXPECT_EQ(netdec::prop_flags(netdec::nod_road_data(nod, h, lay.road_data[4]).prop, 2, 200),
              0x3F);
    // The information records: format byte, the length byte, then 5 + 3 bytes each.
    EXPECT_EQ(e.info->at(0), 0x3F);
    EXPECT_EQ(e.info->at(1), 16 << 1);
    EXPECT_EQ(e.info->at(2 + 4), 200) << "with five packed bytes field 3 is the fifth byte";
}

TEST(NodWriter, BoundaryTablesAreSortedByLatitudeThenLongitude) {
    NodFile f = two_groups();
    f.bnd_rec_size = 11;
    f.bnd_threshold = 3;
    // The lowest latitude is given second, and the two points at 0x100000 differ just in
    // longitude, which has to decide between them. Each node reference must move along with its
    // point.
    f.table1 = {{0x100000, 5 * 256, {0, 1}}, {-0x100000, -256, {0, 0}}, {0x100000, -256, {1, 0}}};
    // In steps of 256, -(1 << 30) is -4194304, the lowest signed 23-bit number.
    f.table2 = {{1 << 29, -(1 << 30), {0, 2}}};
    NodLayout lay;
    const Bytes nod = nod_build(f, &lay);
    const netdec::NodHeader h = netdec::nod_header(nod);
    EXPECT_EQ(h.threshold, 3);
    EXPECT_EQ(h.bnd_rec, 11);
    const auto t1 = netdec::nod_boundaries(nod, h, 1);
    ASSERT_EQ(t1.size(), 3u);
    EXPECT_EQ(t1[0].lat, -0x100000);
    EXPECT_EQ(t1[0].node, lay.node_offsets[0][0]);
    EXPECT_EQ(t1[1].lon, -256);
    EXPECT_EQ(t1[1].node, lay.node_offsets[1][0]);
    EXPECT_EQ(t1[2].lon, 5 * 256);
    const auto t2 = netdec::nod_boundaries(nod, h, 2);
    ASSERT_EQ(t2.size(), 1u);
    EXPECT_EQ(t2[0].lat, 1 << 29);
    EXPECT_EQ(t2[0].lon, -(1 << 30)); // -90 degrees still fits the 23 bits read
}

TEST(NodWriter, RefusesValuesItsFieldsCannotHold) {
    // The first two cases move a by less than a step of 256, then by 40000 steps, more than the
    // 32767 a signed 16-bit delta can hold.
    const std::function<void(NodFile &)> bad[] = {
        [](NodFile &f) { f.groups[0].nodes[0].lat += 1; },           // off grid
        [](NodFile &f) { f.groups[0].nodes[0].lat += 256 * 40000; }, // too far
        [](NodFile &f) { f.groups[0].nodes[0].cls = 8; },
        [](NodFile &f) { f.groups[0].nodes[0].links = {to_far(5, 0, 1)}; }, // far index
        [](NodFile &f) {
            // The longest form has 22 bits, at most 4194303 units, and this is one more.
            f.groups[0].nodes[0].links = {to_node(NodRef{0, 1}, 0, 1u << 22)};
        },
        [](NodFile &f) {
            NodLink l = to_node(NodRef{0, 1}, 0, 1);
            // This form has no place for a chord, so the two together are refused, even with a
            // length that fits.
            l.form = NodLen::Long6;
            l.chord = NodChord{};
            f.groups[0].nodes[0].links = {l};
        },
        [](NodFile &f) {
            NodLink l = to_node(NodRef{0, 1}, 0, 1);
            l.chord = NodChord{8, 150, true};
            f.groups[0].nodes[0].links = {l};
        },
        [](NodFile &f) {
            // The file has groups 0 and 1, so a reference to group 5 has no offset to resolve to.
            f.groups[0].nodes[0].links = {to_node(NodRef{5, 0}, 0, 1)};
        },
        [](NodFile &f) {
            NodRestriction r;
            r.nodes.assign(15, far_node(0));
            r.roads.assign(14, 0);
            f.groups[0].restrictions = {r};
        },
        [](NodFile &f) { f.groups[0].roads[0].road = 1u << 22; },
        [](NodFile &f) {
            f.net_flags = 1 << 3; // one extra byte per link, which the link lacks
            f.groups[0].nodes[0].links = {to_node(NodRef{0, 1}, 0, 1)};
        },
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        // Each case starts from a new file, so a bad value left by one case cannot make the next
        // one throw.
        NodFile f = two_groups();
        bad[i](f);
        EXPECT_THROW(nod_build(f), std::invalid_argument) << "case " << i;
    }
}

} // namespace

// A group whose records lie more than 255 units of the group shift before its header is refused
// at that shift, with nothing written, and written at a shift that brings them within reach:
// the compiler tries the shifts upwards until one holds.
TEST(NodWriter, AGroupHeaderOutOfItsNodesReachIsRefused) {
    NodFile f = two_groups();
    const NodNode plain = node_at(0x100000, -0x200000, 1); // five bytes, no links
    // Eighty records of five bytes put the first one at least 400 bytes before the header. At
    // shift 0, 255 units reach 255 bytes, at shift 2 they reach 1020. No link or table entry
    // refers to a node of group 0 by position, so inserting at the front leaves the references
    // valid.
    f.groups[0].nodes.insert(f.groups[0].nodes.begin(), 80, plain);
    EXPECT_THROW(nod_build(f), std::invalid_argument);
    f.group_shift = 2;
    NodLayout lay;
    const Bytes nod = nod_build(f, &lay);
    const netdec::NodHeader h = netdec::nod_header(nod);
    EXPECT_EQ(h.group_shift, 2u);
    ASSERT_EQ(lay.node_offsets.size(), 2u);
    ASSERT_EQ(lay.node_offsets[0].size(), 83u);
    // The first node is the farthest from the header and the last, c, the nearest. If both find
    // it, the nodes between them are within reach too.
    for (const std::size_t n : {std::size_t{0}, std::size_t{82}}) {
        const netdec::Node x = netdec::nod_node(nod, h, lay.node_offsets[0][n]);
        EXPECT_EQ(x.group.pos, lay.group_positions[0]) << n;
        EXPECT_EQ(x.lat, f.groups[0].nodes[n].lat) << n;
    }
}
