// Every road record and every routing node of both compiled maps reads the same through the
// readers as through the tests' own decoder of the formats, record by record.

#include "RTE/rte_maps.h"
#include "RTE/rte_net.h"
#include "RTE/rte_state.h"
#include "support/mapimg/place.h"
#include "support/netnod/netnod.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace {

using namespace rte_test;
namespace dec = tessel::test::netnod;

class Records : public CompiledMaps {
protected:
    // The routing nodes reachable from the roads of the open map, as the tests' decoder reads them.
    std::vector<dec::Node> reachable_nodes(const CompiledMap &m);
    // Their offsets.
    std::vector<std::uint32_t> node_offsets(const CompiledMap &m) {
        std::vector<std::uint32_t> offsets;
        for (const dec::Node &node : reachable_nodes(m))
            offsets.push_back(node.offset);
        return offsets;
    }
    void routing_nodes_read_as_decoded();
};

TEST_F(Records, RoadRecordsReadAsDecoded) {
    std::size_t roads = 0;
    for (const CompiledMap &m : maps_) {
        open(m);
        const Bytes net = subfile(m, "NET");
        // The slot of each level that has subdivisions, lowest first.
        std::vector<unsigned> levels;
        for (unsigned l = ctx_->tre.lo_level; l < MDB_LEVELS; ++l)
            if (ctx_->tre.subdivs[l])
                levels.push_back(l);
        for (const std::uint32_t ref : road_refs()) {
            SCOPED_TRACE(m.name + " road " + std::to_string(ref));
            const dec::NetRoad want = dec::net_road(net, ref);
            for (std::size_t s = 0; s < levels.size(); ++s) {
                ctx_->level = static_cast<std::uint8_t>(levels[s]);
                // Each read twice: the second answer is the record the thread kept.
                for (const std::uint8_t reverse : {0, 1, 0, 1}) {
                    mdb_net_road_rec rec{};
                    rec.road = ref;
                    ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, reverse, nullptr, 0), 0);
                    for (std::size_t i = 0; i < 4; ++i) {
                        const bool has = i < want.labels.size();
                        EXPECT_EQ(rec.labels[i].lbl, has ? want.labels[i] : 0xFFFFFFFFu) << i;
                        const bool idx = has && want.index[i].has_value();
                        EXPECT_EQ(rec.labels[i].idx_ref == 0xFFFFFFFF
                                      ? 0xFFFFFFFF
                                      : rec.labels[i].idx_ref & 0x3FFFFF,
                                  idx ? *want.index[i] : 0xFFFFFFFFu);
                        EXPECT_EQ(rec.lbl_dir[i],
                                  i < want.dir_codes.size() ? want.dir_codes[i] : 0);
                        EXPECT_EQ(rec.lbl_lang[i],
                                  i < want.lang_codes.size() ? want.lang_codes[i] : 0);
                    }
                    EXPECT_EQ(rec.one_way, want.one_way() ? 1 : 0);
                    EXPECT_EQ(rec.has_route, (want.flags >> 6) & 1);
                    EXPECT_EQ(rec.lbl_use, want.label_use);
                    EXPECT_EQ(rec.length, want.length << 8);
                    EXPECT_EQ(rec.xflag_b1, (want.extra >> 1) & 1);
                    EXPECT_EQ(rec.top_level, levels.at(want.levels.size() - 1));
                    const auto &refs = s < want.levels.size()
                                           ? want.levels[s]
                                           : std::vector<std::pair<std::uint8_t, std::uint16_t>>{};
                    ASSERT_EQ(rec.level_count, refs.size());
                    EXPECT_EQ(rec.addr_offset, want.after_refs);
                    // The references of the level, four at a time, in the record's direction.
                    std::vector<mdb_obj_id> got;
                    while (true) {
                        mdb_obj_id ids[4];
                        const int left = reverse ? rec.cursor + 1 : rec.level_count - rec.cursor;
                        const auto n = static_cast<std::uint16_t>(left < 4 ? left : 4);
                        if (n == 0)
                            break;
                        ASSERT_EQ(mdb_net_refs_read(ctx_.get(), &rec, ids, n), 0);
                        got.insert(got.end(), ids, ids + n);
                    }
                    mdb_obj_id extra;
                    EXPECT_EQ(mdb_net_refs_read(ctx_.get(), &rec, &extra, 1), 3);
                    ASSERT_EQ(got.size(), refs.size());
                    for (std::size_t i = 0; i < refs.size(); ++i) {
                        const auto &r = refs[reverse ? refs.size() - 1 - i : i];
                        EXPECT_EQ(got[i], mdb_obj_ref_to_id(r.first | r.second << 8u)) << i;
                    }
                }
            }
            ctx_->level = ctx_->tre.lo_level;
            // The label readers agree with the record.
            std::uint32_t four[4];
            std::uint16_t use = 0;
            ASSERT_EQ(mdb_net_road_lbls(ctx_.get(), ref, 0xFFFFFFFF, 4, four, &use), 0);
            EXPECT_EQ(use & 0xFF, want.label_use);
            EXPECT_EQ(use >> 8, want.extra);
            for (std::size_t i = 0; i < want.labels.size(); ++i) {
                EXPECT_EQ(four[i], want.labels[i]);
                std::uint32_t one;
                ASSERT_EQ(mdb_net_road_lbls(ctx_.get(), ref, 0xFFFFFFFF,
                                            static_cast<std::uint8_t>(i), &one, nullptr),
                          0);
                EXPECT_EQ(one, want.labels[i]);
                if (want.index[i]) {
                    ASSERT_EQ(mdb_net_road_lbls(ctx_.get(), ref, *want.index[i], 0, &one, nullptr),
                              0);
                    EXPECT_EQ(one, want.labels[i]);
                }
            }
            // The first reference of the segment list, whichever level it belongs to.
            const std::pair<std::uint8_t, std::uint16_t> *head = nullptr;
            for (const auto &l : want.levels)
                if (!head && !l.empty())
                    head = &l[0];
            ASSERT_NE(head, nullptr);
            mdb_obj_id first;
            ASSERT_EQ(mdb_net_road_poly(ctx_.get(), ref, &first), 0);
            EXPECT_EQ(first, mdb_obj_ref_to_id(head->first | head->second << 8u));
            ++roads;
        }
    }
    EXPECT_GT(roads, 3000u);
}

// A road reference shifted by a damaged header's shift of 32 or more lies past the section.
TEST_F(Records, ADamagedShiftPutsEveryRoadPastItsSection) {
    open(maps_.front());
    for (const std::uint8_t shift : {32, 63, 209}) {
        SCOPED_TRACE(int{shift});
        ctx_->net.road_shift = shift;
        mdb_net_road_rec rec{};
        rec.road = 1;
        EXPECT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 3);
    }
}

std::vector<dec::Node> Records::reachable_nodes(const CompiledMap &m) {
    const Bytes net = subfile(m, "NET"), nod = subfile(m, "NOD");
    const dec::NodHeader h = dec::nod_header(nod);
    std::vector<std::uint32_t> seeds;
    for (const std::uint32_t ref : road_refs()) {
        const dec::NetRoad r = dec::net_road(net, ref);
        if (!r.routing_byte)
            continue;
        const dec::RoadData d = dec::nod_road_data(nod, h, r.data_ref);
        if (d.node_info)
            seeds.push_back(d.first);
    }
    return seeds.empty() ? std::vector<dec::Node>{} : dec::nod_reachable(nod, h, seeds);
}

void Records::routing_nodes_read_as_decoded() {
    std::size_t nodes = 0, links = 0;
    for (const CompiledMap &m : maps_) {
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        const std::vector<dec::Node> reachable = reachable_nodes(m);
        ASSERT_FALSE(reachable.empty()) << m.name;
        for (const dec::Node &want : reachable) {
            SCOPED_TRACE(m.name + " node " + std::to_string(want.offset));
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = want.offset;
            ASSERT_EQ(mdb_rte_rd_nod(&e, &g, &n), 0);
            EXPECT_EQ(n.lat, want.lat);
            EXPECT_EQ(n.lon, want.lon);
            EXPECT_EQ(n.flags, want.flags & 0x1F);
            EXPECT_EQ(n.grp, want.group.pos);
            EXPECT_EQ(g.roads, want.group.roads.size());
            EXPECT_EQ(g.fars, want.group.far.size());
            EXPECT_EQ(g.area_size, want.group.area_size);
            EXPECT_EQ(static_cast<std::uint32_t>(g.lon) & 0xFF, want.group.c1.value_or(0));
            EXPECT_EQ(static_cast<std::uint32_t>(g.lat) & 0xFF, want.group.c2.value_or(0));
            mdb_rte_link_rec got[64];
            unsigned count = 0;
            std::uint32_t end = 0;
            ASSERT_EQ(mdb_rte_rd_links(&e, want.offset, got, 64, &count, &end, nullptr, true), 0);
            ASSERT_EQ(count, want.links.size());
            for (unsigned i = 0; i < count; ++i) {
                const dec::Link &l = want.links[i];
                EXPECT_EQ(got[i].target, l.target) << i;
                EXPECT_EQ(got[i].road_index, l.road_index) << i;
                EXPECT_EQ(got[i].road, want.group.roads.at(l.road_index).road) << i;
                EXPECT_EQ(got[i].length, l.metres) << i;
                EXPECT_EQ(got[i].bearing, l.bearing) << i;
                EXPECT_EQ(got[i].chord_bearing, l.chord_bearing) << i;
                EXPECT_EQ(got[i].chord_ratio, l.chord_ratio) << i;
                EXPECT_EQ(mdb_link_class(got[i].flags), l.cls) << i;
                EXPECT_EQ((got[i].flags & MDB_LINK_DIR) != 0, l.direction) << i;
                EXPECT_EQ((got[i].flags & MDB_LINK_RUN) != 0, l.continues) << i;
                EXPECT_EQ(mdb_link_speed(got[i].flags), want.group.roads[l.road_index].flags & 7u);
                EXPECT_EQ(mdb_link_access(got[i].flags), want.group.roads[l.road_index].access);
            }
            if (!want.restrictions.empty()) {
                std::uint32_t offs[32];
                unsigned k = 0;
                ASSERT_EQ(mdb_rte_rd_idx(&e, end, &g, offs, 32, &k), 0);
                EXPECT_EQ(std::vector<std::uint32_t>(offs, offs + k), want.restrictions);
            }
            ++nodes;
            links += count;
        }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(nodes, 2000u);
    EXPECT_GT(links, 4000u);
}

TEST_F(Records, RoutingNodesReadAsDecoded) {
    routing_nodes_read_as_decoded();
}

// The same through the sector cache that a route calculation keeps, over every map in turn: each
// map's routing subfile is opened and closed again, so sectors of the same number, and handles at
// the same address, belong to other subfiles.
TEST_F(Records, RoutingNodesReadAsDecodedThroughTheSectorCache) {
    const mdb_rte_nod_cache_scope cache;
    routing_nodes_read_as_decoded();
}

// What decoding a node and then its link list answered: the status, the links as bytes, the end
// of the list, and the node's and its group's fields.
struct NodeRead {
    int rc = 0;
    unsigned count = 0;
    std::uint32_t end = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> node;
    bool operator==(const NodeRead &) const = default;

    void take(const mdb_rte_node_rec &n, const mdb_rte_grp_rec &g, const mdb_rte_link_rec *links) {
        const auto *b = reinterpret_cast<const std::uint8_t *>(links);
        bytes.assign(b, b + count * sizeof *links);
        node = {n.lat,      n.lon, n.lat_r, n.lon_r, n.flags, n.grp,      n.dist,
                n.links_at, g.lat, g.lon,   g.roads, g.fars,  g.area_size};
    }
};

// A calculation decodes each node and its whole link list once and answers every later decode
// from what it kept; every filter a decode takes must pick the same links, in the same order, with
// the same statuses as a decode from the subfile. Each case runs twice inside the scope (the first
// pass may decode, the second answers from the kept lists).
TEST_F(Records, KeptNodesAndLinkListsFilterAsADecodeDoes) {
    struct Case {
        const char *name;
        unsigned min_class, capacity;
        bool by_target, by_road, keep_all;
    };
    const Case cases[] = {
        {"every link", 0, 64, false, false, true},
        {"the search's", 2, 30, false, false, false},
        {"top classes", 4, 30, false, false, false},
        {"to one target", 0, 1, true, true, true},
        {"along one road", 0, 2, false, true, false},
        {"room for one", 0, 1, false, false, false},
        // A kept list that every link of a least class passes is copied whole: each class on
        // either side of a list's lowest.
        {"class 1", 1, 30, false, false, false},
        {"class 3", 3, 30, false, false, false},
        {"class 5", 5, 30, false, false, false},
        {"class 7", 7, 30, false, false, false},
    };
    std::size_t compared = 0, short_lists = 0;
    for (const CompiledMap &m : maps_) {
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        const std::vector<dec::Node> nodes = reachable_nodes(m);
        const auto decode = [&](const dec::Node &node, const Case &c) {
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = node.offset;
            NodeRead got;
            got.rc = mdb_rte_rd_nod(&e, &g, &n);
            if (got.rc != 0 || node.links.empty())
                return got;
            const std::uint32_t target = node.links.back().target;
            const std::uint32_t road = node.group.roads.at(node.links.back().road_index).road;
            mdb_rte_link_rec links[64];
            got.rc = mdb_rte_dcd_links(&e, nullptr, &n, &g, c.min_class, links, c.capacity,
                                       &got.count, &got.end, c.by_target ? &target : nullptr,
                                       c.by_road ? &road : nullptr, c.keep_all);
            got.take(n, g, links);
            return got;
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(m.name + ", " + c.name);
            std::vector<NodeRead> direct;
            for (const dec::Node &node : nodes)
                direct.push_back(decode(node, c));
            const mdb_rte_nod_cache_scope scope;
            for (int pass = 0; pass < 2; ++pass)
                for (std::size_t i = 0; i < nodes.size(); ++i) {
                    ASSERT_EQ(decode(nodes[i], c), direct[i]) << "node " << nodes[i].offset;
                    ++compared;
                    short_lists += direct[i].rc == 2;
                }
        }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(compared, 10000u);
    // Lists longer than the room answer 2 with the room filled, kept or not.
    EXPECT_GT(short_lists, 0u);
}

// Expanding a node reads the node and its link list through one look into the kept nodes: the
// node, the group, the links, their count, the end of the list and the status must be those of
// the node's decode followed by the list's, outside a calculation and inside one, whether the
// node is not kept yet, kept without its list (decoded alone first) or kept with it.
TEST_F(Records, NodeWithItsLinksReadsAsTheTwoDecodes) {
    struct Case {
        const char *name;
        unsigned min_class, capacity;
    };
    const Case cases[] = {{"every class", 0, 30}, {"the search's", 2, 30}, {"room for one", 0, 1}};
    std::size_t compared = 0;
    for (const CompiledMap &m : maps_) {
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        const std::vector<dec::Node> nodes = reachable_nodes(m);
        enum How { kApart, kJoined, kInPlace };
        const auto read = [&](const dec::Node &node, const Case &c, How how) {
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = node.offset;
            mdb_rte_link_rec links[64];
            NodeRead got;
            if (how == kInPlace) {
                // Read where the list is kept (or decoded into `links`), held while it is read.
                const mdb_rte_kept_hold hold;
                const mdb_rte_link_rec *at = nullptr;
                got.rc = mdb_rte_node_links_at(&e, nullptr, &g, &n, c.min_class, links, c.capacity,
                                               &at, &got.count, &got.end);
                got.take(n, g, at);
            } else if (how == kJoined) {
                got.rc = mdb_rte_dcd_node_links(&e, nullptr, &g, &n, c.min_class, links, c.capacity,
                                                &got.count, &got.end);
            } else {
                got.rc = mdb_rte_rd_nod(&e, &g, &n);
                if (got.rc == 0)
                    got.rc = mdb_rte_dcd_links(&e, nullptr, &n, &g, c.min_class, links, c.capacity,
                                               &got.count, &got.end, nullptr, nullptr, false);
            }
            if (how != kInPlace)
                got.take(n, g, links);
            return got;
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(m.name + ", " + c.name);
            std::vector<NodeRead> direct;
            for (const dec::Node &node : nodes) {
                direct.push_back(read(node, c, kApart));
                ASSERT_EQ(read(node, c, kJoined), direct.back()) << "node " << node.offset;
                ASSERT_EQ(read(node, c, kInPlace), direct.back()) << "node " << node.offset;
            }
            for (const bool nodes_first : {false, true}) {
                const mdb_rte_nod_cache_scope scope;
                if (nodes_first)
                    for (const dec::Node &node : nodes) {
                        mdb_rte_grp_rec g{};
                        mdb_rte_node_rec n{};
                        n.offset = node.offset;
                        mdb_rte_rd_nod(&e, &g, &n);
                    }
                for (int pass = 0; pass < 2; ++pass)
                    for (std::size_t i = 0; i < nodes.size(); ++i) {
                        ASSERT_EQ(read(nodes[i], c, kJoined), direct[i])
                            << "node " << nodes[i].offset << (nodes_first ? ", kept alone" : "")
                            << ", pass " << pass;
                        ASSERT_EQ(read(nodes[i], c, kInPlace), direct[i])
                            << "node " << nodes[i].offset << ", in place, pass " << pass;
                        ++compared;
                    }
            }
        }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(compared, 10000u);
}

// A list read in place stays what it was while a hold lives, however many nodes are read after
// it: the keep, full, takes no more nodes instead of starting again over the list. Entries of the
// one map that differ in their level byte are kept apart, so that reading the map's nodes through
// a few of them fills the keep.
TEST_F(Records, KeptListsReadInPlaceStayWhileHeld) {
    const auto it =
        std::find_if(maps_.begin(), maps_.end(), [](const CompiledMap &c) { return c.detail; });
    ASSERT_NE(it, maps_.end());
    open(*it);
    mdb_rte_map_ent e{};
    ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
    const std::vector<std::uint32_t> offsets = node_offsets(*it);
    ASSERT_FALSE(offsets.empty());
    const mdb_rte_nod_cache_scope scope;
    const mdb_rte_kept_hold hold;
    const auto read = [&](const mdb_rte_map_ent &ent, std::uint32_t offset, unsigned *count,
                          mdb_rte_link_rec *room) {
        mdb_rte_grp_rec g{};
        mdb_rte_node_rec n{};
        n.offset = offset;
        const mdb_rte_link_rec *at = nullptr;
        std::uint32_t end = 0;
        EXPECT_EQ(mdb_rte_node_links_at(&ent, nullptr, &g, &n, 0, room, 30, &at, count, &end), 0);
        return at;
    };
    mdb_rte_link_rec room[30];
    unsigned count = 0;
    const mdb_rte_link_rec *held = nullptr;
    for (const std::uint32_t offset : offsets) {
        read(e, offset, &count, room);
        held = read(e, offset, &count, room);
        if (held != room && count != 0)
            break;
    }
    ASSERT_NE(held, room) << "a kept list is read in place";
    const auto *b = reinterpret_cast<const std::uint8_t *>(held);
    const std::vector<std::uint8_t> was(b, b + count * sizeof *held);
    std::size_t reads = 0;
    for (unsigned level = 1; reads < 40000; ++level) {
        mdb_rte_map_ent other = e;
        other.level_byte = static_cast<std::uint8_t>(e.level_byte + level);
        for (const std::uint32_t offset : offsets) {
            unsigned n = 0;
            read(other, offset, &n, room);
            ++reads;
        }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + count * sizeof *held), was);
    mdb_rte_nod_close(&e);
}

// A node's kept link list read in place is what a decode of every link gives: none outside a
// calculation, none for a node not kept yet (the caller decodes), and for a node kept alone (its
// list decoded into the keep now) or kept with its list the same links in the same order.
TEST_F(Records, KeptLinkListsReadInPlaceAsADecodeOfEveryLink) {
    std::size_t compared = 0;
    for (const CompiledMap &m : maps_) {
        SCOPED_TRACE(m.name);
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        const std::vector<dec::Node> nodes = reachable_nodes(m);
        std::vector<std::vector<std::uint8_t>> want;
        unsigned count = 0;
        for (const dec::Node &node : nodes) {
            mdb_rte_link_rec links[64];
            ASSERT_EQ(mdb_rte_rd_links(&e, node.offset, links, 64, &count, nullptr, nullptr, true),
                      0);
            const auto *b = reinterpret_cast<const std::uint8_t *>(links);
            want.emplace_back(b, b + count * sizeof *links);
            EXPECT_EQ(mdb_rte_kept_links(&e, nullptr, node.offset, &count), nullptr);
        }
        const mdb_rte_nod_cache_scope scope;
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const std::uint32_t at = nodes[i].offset;
                // The first pass finds a third of the nodes not kept, a third kept alone and a
                // third kept with their lists; the second finds them all kept with their lists.
                if (pass == 0 && i % 3 != 0) {
                    mdb_rte_grp_rec g{};
                    mdb_rte_node_rec n{};
                    n.offset = at;
                    mdb_rte_link_rec links[64];
                    if (i % 3 == 1)
                        ASSERT_EQ(mdb_rte_rd_nod(&e, &g, &n), 0);
                    else
                        ASSERT_EQ(
                            mdb_rte_rd_links(&e, at, links, 64, &count, nullptr, nullptr, true), 0);
                }
                const mdb_rte_link_rec *kept = mdb_rte_kept_links(&e, nullptr, at, &count);
                if (pass == 0 && i % 3 == 0) {
                    EXPECT_EQ(kept, nullptr) << "node " << at;
                    mdb_rte_link_rec links[64];
                    mdb_rte_rd_links(&e, at, links, 64, &count, nullptr, nullptr, true);
                    continue;
                }
                if (nodes[i].links.empty())
                    continue;
                ASSERT_NE(kept, nullptr) << "node " << at << ", pass " << pass;
                const auto *b = reinterpret_cast<const std::uint8_t *>(kept);
                EXPECT_EQ(std::vector<std::uint8_t>(b, b + count * sizeof *kept), want[i])
                    << "node " << at << ", pass " << pass;
                ++compared;
            }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(compared, 1000u);
}

// What an expansion keeps beside a kept list of its targets: each place read holds the status
// and position that decoding the target gives, and the target's entry that it names (asked for
// early, and noted as the node found last at its offset) is the target's own, also for another
// entry of the same map whose nodes are kept apart. The places go with the lists: a list's places
// start unread, and reading the map's nodes through many such entries without a hold starts the
// keep again empty, the places of the lists kept again unread.
TEST_F(Records, KeptTargetPlacesHoldTheDecodedNodes) {
    std::size_t compared = 0;
    for (const CompiledMap &m : maps_) {
        SCOPED_TRACE(m.name);
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        mdb_rte_map_ent apart = e;
        apart.level_byte = static_cast<std::uint8_t>(e.level_byte + 1);
        const std::vector<std::uint32_t> offsets = node_offsets(m);
        const auto decode = [](const mdb_rte_map_ent &ent, std::uint32_t offset) {
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = offset;
            const int rc = mdb_rte_dcd_node(&ent, &g, &n, nullptr);
            return std::vector<std::int64_t>{rc, n.lat, n.lon, n.lat_r, n.lon_r, n.grp};
        };
        std::map<std::uint32_t, std::vector<std::int64_t>> direct, direct_apart;
        for (const std::uint32_t offset : offsets) {
            mdb_rte_link_rec links[64];
            unsigned count = 0;
            ASSERT_EQ(mdb_rte_rd_links(&e, offset, links, 64, &count, nullptr, nullptr, true), 0);
            for (unsigned i = 0; i < count; ++i) {
                direct.emplace(links[i].target, decode(e, links[i].target));
                direct_apart.emplace(links[i].target, decode(apart, links[i].target));
            }
        }
        const mdb_rte_nod_cache_scope scope;
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 2)
                for (std::size_t reads = 0, level = 2; reads < 40000; ++level) {
                    mdb_rte_map_ent other = e;
                    other.level_byte = static_cast<std::uint8_t>(e.level_byte + level);
                    for (const std::uint32_t offset : offsets) {
                        decode(other, offset);
                        ++reads;
                    }
                }
            for (const std::uint32_t offset : offsets) {
                const mdb_rte_kept_hold hold;
                unsigned count = 0;
                decode(e, offset);
                const mdb_rte_link_rec *kept = mdb_rte_kept_links(&e, nullptr, offset, &count);
                if (kept == nullptr)
                    continue;
                mdb_rte_kept_target *places = mdb_rte_kept_targets(kept);
                for (unsigned i = 0; i < count; ++i) {
                    SCOPED_TRACE("node " + std::to_string(offset) + ", link " + std::to_string(i) +
                                 ", pass " + std::to_string(pass));
                    const std::vector<std::int64_t> &want = direct.at(kept[i].target);
                    const bool read = places[i].lat != MDB_RTE_POS_UNKNOWN;
                    if (pass != 1) {
                        EXPECT_FALSE(read);
                    }
                    if (!read) {
                        ASSERT_EQ(mdb_rte_kept_target_read(&e, kept[i].target, nullptr, &places[i]),
                                  want[0]);
                    }
                    if (want[0] != 0)
                        continue;
                    EXPECT_EQ((std::vector<std::int64_t>{places[i].lat, places[i].lon}),
                              (std::vector<std::int64_t>{want[1], want[2]}));
                    EXPECT_NE(places[i].entry, 0u);
                }
                mdb_rte_kept_prefetch(&e, kept, places, count);
                for (unsigned i = 0; i < count; ++i) {
                    ASSERT_EQ(decode(e, kept[i].target), direct.at(kept[i].target))
                        << "node " << offset << ", link " << i << ", pass " << pass;
                    ASSERT_EQ(decode(apart, kept[i].target), direct_apart.at(kept[i].target))
                        << "node " << offset << ", link " << i << ", pass " << pass;
                    ++compared;
                }
            }
        }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(compared, 1000u);
}

// The kept nodes serve from the start of the outermost scope to its end: a scope opened and closed
// inside it leaves them serving, outside every scope none is read, and the next scope finds what
// was kept before (no image came or went between).
TEST_F(Records, KeptNodesServeWhileTheOutermostScopeIsOpen) {
    const CompiledMap &m = maps_.front();
    open(m);
    mdb_rte_map_ent e{};
    ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
    std::vector<std::uint32_t> with_links;
    for (const dec::Node &node : reachable_nodes(m))
        if (!node.links.empty() && with_links.size() < 200)
            with_links.push_back(node.offset);
    ASSERT_FALSE(with_links.empty());
    const auto kept = [&] {
        std::size_t n = 0;
        unsigned count = 0;
        for (const std::uint32_t at : with_links)
            n += mdb_rte_kept_links(&e, nullptr, at, &count) != nullptr ? 1 : 0;
        return n;
    };
    std::optional<mdb_rte_nod_cache_scope> outer;
    outer.emplace();
    {
        const mdb_rte_nod_cache_scope inner;
        for (const std::uint32_t at : with_links) {
            mdb_rte_link_rec links[64];
            unsigned count = 0;
            ASSERT_EQ(mdb_rte_rd_links(&e, at, links, 64, &count, nullptr, nullptr, true), 0);
        }
    }
    EXPECT_EQ(kept(), with_links.size()) << "after the inner scope";
    outer.reset();
    EXPECT_EQ(kept(), 0u) << "outside every scope";
    const mdb_rte_nod_cache_scope again;
    EXPECT_EQ(kept(), with_links.size()) << "in the next scope";
    mdb_rte_nod_close(&e);
}

// What a calculation keeps of a map's nodes and link lists belongs to the image it was read from:
// once the image is mounted again with other bytes (here every node's position moved), each node
// reads as a decode of the new bytes, in a calculation that was under way across the mount and in
// one begun after it.
TEST_F(Records, KeptNodesGiveWayToAnImageMountedAgainWithOtherBytes) {
    const auto it =
        std::find_if(maps_.begin(), maps_.end(), [](const CompiledMap &c) { return c.detail; });
    ASSERT_NE(it, maps_.end());
    const CompiledMap m = *it;
    open(m);
    mdb_rte_map_ent e{};
    ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
    const std::vector<std::uint32_t> offsets = node_offsets(m);
    ASSERT_FALSE(offsets.empty());
    const auto read_all = [&](mdb_rte_map_ent &ent) {
        std::vector<NodeRead> got;
        for (const std::uint32_t offset : offsets) {
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = offset;
            mdb_rte_link_rec links[64];
            NodeRead r;
            r.rc = mdb_rte_dcd_node_links(&ent, nullptr, &g, &n, 0, links, 64, &r.count, &r.end);
            r.take(n, g, links);
            got.push_back(r);
        }
        return got;
    };
    const std::vector<NodeRead> before = read_all(e);

    // The same image with each node record's position bytes changed: the nodes section starts
    // at v21 of the subfile, a node at its offset shifted by v34, its position two bytes in.
    const Bytes nod = subfile(m, "NOD");
    std::ifstream in(std::string(TESSEL_MAPS_DIR) + "/" + folder_ + "/ZORMSUPP.IMG",
                     std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(in)), {});
    const auto at = std::search(image.begin(), image.end(), nod.begin(), nod.end());
    ASSERT_NE(at, image.end());
    const auto nod_at = static_cast<std::size_t>(at - image.begin());
    for (const std::uint32_t offset : offsets) {
        const std::size_t rec = nod_at + e.nod.v21 + (std::size_t{offset} << e.nod.v34);
        ASSERT_LT(rec + 3, image.size());
        image[rec + 2] ^= 0x11;
    }

    std::optional<mdb_rte_nod_cache_scope> across;
    across.emplace();
    EXPECT_EQ(read_all(e), before); // kept now
    mdb_rte_nod_close(&e);
    mdb_map_close(ctx_.get());
    tessel::mapimg::put_in_store(device_, tessel::mapimg::Kind::Supplementary, image);
    fil_open_image(2, false);
    fil_open_image(2, true);
    open(m);
    mdb_rte_map_ent again{};
    ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &again, true, false), 0);
    const std::vector<NodeRead> after = read_all(again);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        moved += after[i].rc == 0 && before[i].rc == 0 && after[i].node != before[i].node;
    EXPECT_GT(moved, offsets.size() / 2);
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(read_all(again), after) << "across the mount, pass " << pass;
    across.reset();
    const mdb_rte_nod_cache_scope scope;
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_EQ(read_all(again), after) << "after the mount, pass " << pass;
    mdb_rte_nod_close(&again);
}

// A node's position for the search's estimate is the position its decode gives, with the status
// of that decode, outside a calculation and inside one (the first pass decodes and keeps the node,
// the second answers from it); an offset past the nodes fails as the decode does.
TEST_F(Records, NodePositionIsTheDecodedNodes) {
    std::size_t compared = 0;
    for (const CompiledMap &m : maps_) {
        SCOPED_TRACE(m.name);
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        std::vector<std::uint32_t> offsets = node_offsets(m);
        offsets.push_back(0xFFFFFF);
        const auto read = [&](std::uint32_t offset, bool by_pos) {
            mdb_rte_grp_rec g{};
            mdb_rte_node_rec n{};
            n.offset = offset;
            utl_pos_sc p{};
            const int rc = by_pos ? mdb_rte_node_pos(&e, offset, nullptr, &p)
                                  : mdb_rte_dcd_node(&e, &g, &n, nullptr);
            return by_pos ? std::vector<std::int64_t>{rc, rc == 0 ? p.lat : 0, rc == 0 ? p.lon : 0}
                          : std::vector<std::int64_t>{rc, rc == 0 ? n.lat : 0, rc == 0 ? n.lon : 0};
        };
        std::vector<std::vector<std::int64_t>> direct;
        for (const std::uint32_t offset : offsets) {
            direct.push_back(read(offset, false));
            ASSERT_EQ(read(offset, true), direct.back()) << "node " << offset;
        }
        EXPECT_NE(direct.back()[0], 0);
        const mdb_rte_nod_cache_scope scope;
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                ASSERT_EQ(read(offsets[i], true), direct[i])
                    << "node " << offsets[i] << ", pass " << pass;
                ++compared;
            }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(compared, 4000u);
}

// Looking a link up by its target and road (or road-table index), and a link's road by its index,
// inside a calculation answers from the node's kept link list once it is there: every answer,
// status and link must be those of a lookup that decodes. Each lookup runs twice inside the scope
// (the first pass decodes and keeps the lists, the second answers from them); a road that is not
// the index's own answers 3, an index no link of the node has and a node without links answer
// through a decode as before.
TEST_F(Records, KeptLinkListsAnswerLinkLookupsAsADecodeDoes) {
    struct Got {
        int rc;
        std::vector<std::uint8_t> link;
        bool operator==(const Got &) const = default;
    };
    std::size_t compared = 0;
    for (const CompiledMap &m : maps_) {
        SCOPED_TRACE(m.name);
        open(m);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        const std::vector<dec::Node> nodes = reachable_nodes(m);
        // Every lookup of a node's links, as words: status and link bytes of each.
        const auto lookups = [&](const dec::Node &node) {
            std::vector<Got> out;
            const auto keep = [&](int rc, const mdb_rte_link_rec &l) {
                const auto *b = reinterpret_cast<const std::uint8_t *>(&l);
                out.push_back({rc, rc == 0 || rc == 2 ? std::vector<std::uint8_t>(b, b + sizeof l)
                                                      : std::vector<std::uint8_t>{}});
            };
            for (const dec::Link &want : node.links) {
                const std::uint32_t road = node.group.roads.at(want.road_index).road;
                mdb_rte_link_rec l{};
                keep(mdb_rte_find_link(nullptr, &e, node.offset, want.target, road, false, &l), l);
                l = {};
                keep(mdb_rte_find_link(nullptr, &e, node.offset, want.target, want.road_index, true,
                                       &l),
                     l);
                l = {};
                keep(mdb_rte_find_link_on(nullptr, &e, node.offset, want.target, want.road_index,
                                          road, &l),
                     l);
                l = {};
                keep(mdb_rte_find_link_on(nullptr, &e, node.offset, want.target, want.road_index,
                                          road + 1, &l),
                     l);
                out.push_back({static_cast<int>(mdb_rte_link_road(nullptr, &e, node.offset,
                                                                  want.road_index, 0, false)),
                               {}});
            }
            // An index past the node's links.
            out.push_back(
                {static_cast<int>(mdb_rte_link_road(nullptr, &e, node.offset, 0xFE, 0, false)),
                 {}});
            return out;
        };
        std::vector<std::vector<Got>> direct;
        for (const dec::Node &node : nodes)
            direct.push_back(lookups(node));
        const mdb_rte_nod_cache_scope scope;
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                ASSERT_EQ(lookups(nodes[i]), direct[i]) << "node " << nodes[i].offset;
                ++compared;
            }
        mdb_rte_nod_close(&e);
    }
    EXPECT_GT(compared, 4000u);
}

} // namespace
