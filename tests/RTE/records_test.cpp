// Every road record and every routing node of both compiled maps reads the same through the
// readers as through the tests' own decoder of the formats, record by record.

#include "RTE/rte_maps.h"
#include "RTE/rte_net.h"
#include "RTE/rte_state.h"
#include "support/netnod/netnod.h"

#include <map>

namespace {

using namespace rte_test;
namespace dec = tessel::test::netnod;

class Records : public CompiledMaps {
protected:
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
                for (const std::uint8_t reverse : {0, 1}) {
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

void Records::routing_nodes_read_as_decoded() {
    std::size_t nodes = 0, links = 0;
    for (const CompiledMap &m : maps_) {
        open(m);
        const Bytes net = subfile(m, "NET"), nod = subfile(m, "NOD");
        const dec::NodHeader h = dec::nod_header(nod);
        mdb_rte_map_ent e{};
        ASSERT_EQ(mdb_rte_map_open(ctx_.get(), &e, true, false), 0);
        std::vector<std::uint32_t> seeds;
        for (const std::uint32_t ref : road_refs()) {
            const dec::NetRoad r = dec::net_road(net, ref);
            if (!r.routing_byte)
                continue;
            const dec::RoadData d = dec::nod_road_data(nod, h, r.data_ref);
            if (d.node_info)
                seeds.push_back(d.first);
        }
        ASSERT_FALSE(seeds.empty()) << m.name;
        for (const dec::Node &want : dec::nod_reachable(nod, h, seeds)) {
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

} // namespace
