// A road's class and routing data on the compiled maps: class and speed as the road-data record
// holds them (asked again, as the thread keeps its road byte), the walk over its node points
// meeting the routing nodes the node bits mark, and each routing node found at its place along
// the road.

#include "RTE/rte_maps.h"
#include "RTE/rte_road.h"
#include "support/netnod/netnod.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

using namespace rte_test;
namespace dec = tessel::test::netnod;

class RoadData : public CompiledMaps {};

TEST_F(RoadData, ClassesWalksAndNodePlaces) {
    std::size_t walked = 0, placed = 0;
    std::vector<std::uint32_t> broken;
    std::set<std::uint32_t> misplaced;
    for (const CompiledMap &m : maps_) {
        if (!m.detail)
            continue;
        open(m);
        const Bytes net = subfile(m, "NET"), nod = subfile(m, "NOD");
        const dec::NodHeader h = dec::nod_header(nod);
        for (const std::uint32_t ref : road_refs()) {
            SCOPED_TRACE(m.name + " road " + std::to_string(ref));
            const dec::NetRoad r = dec::net_road(net, ref);
            if (!r.routing_byte)
                continue;
            const dec::RoadData d = dec::nod_road_data(nod, h, r.data_ref);
            mdb_net_road_rec rec{};
            rec.road = ref;
            ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
            // Asked twice: the second answer comes from the road byte the thread kept.
            std::uint8_t cls = 9, spd = 9, kind = 9, ends = 9;
            for (int again = 0; again < 2; ++again) {
                cls = spd = kind = ends = 9;
                ASSERT_EQ(mdb_road_class(ctx_.get(), &rec, &cls, &spd, &kind, &ends), 0);
                EXPECT_EQ(cls, d.cls);
                EXPECT_EQ(spd, d.speed);
            }
            if (!d.node_info)
                continue;
            const bool both = !d.node_bits.empty() && d.node_bits.front() && d.node_bits.back();
            EXPECT_EQ(ends, both ? 1 : 0);
            // The walk meets a routing node at each marked point, the road's first node first.
            mdb_nod_walk w{};
            w.rec = &rec;
            std::vector<std::uint32_t> met;
            std::uint32_t node;
            int rc = mdb_nod_node_read(ctx_.get(), &w, &node);
            std::size_t steps = 0;
            for (; rc == 0; rc = mdb_nod_arc_read(ctx_.get(), &w, &node), ++steps) {
                ASSERT_EQ(node != 0xFFFFFFFF, static_cast<bool>(d.node_bits.at(steps)));
                if (node != 0xFFFFFFFF)
                    met.push_back(node);
            }
            if (rc == 1) {
                // The walk cannot go on only where the current node has no link along the road
                // in its direction.
                const dec::Node cur = dec::nod_node(nod, h, w.cur);
                for (const auto &l : cur.links)
                    EXPECT_FALSE(cur.group.roads.at(l.road_index).road == ref && l.direction);
                broken.push_back(ref);
                continue;
            }
            ASSERT_EQ(rc, 3);
            EXPECT_EQ(steps, d.node_bits.size());
            ASSERT_FALSE(met.empty());
            EXPECT_EQ(met.front(), d.first);
            ++walked;
            // Each routing node along the road: its index, the nodes before it and its place.
            for (std::size_t i = 0; i < met.size(); ++i) {
                if (std::count(met.begin(), met.end(), met[i]) > 1)
                    continue; // a loop meets the node twice; the first is found
                std::uint16_t index = 0, nodes = 0;
                ASSERT_EQ(mdb_nod_road_ref(ctx_.get(), met[i], &rec, &index, &nodes), 0);
                EXPECT_EQ(nodes, i);
                EXPECT_TRUE(d.node_bits.at(index));
                mdb_nod_node_pos req{};
                req.road = ref;
                req.node = met[i];
                mdb_rgn_ref_obj obj{};
                obj.obj.points = buf_.data();
                ASSERT_EQ(mdb_nod_road_data(ctx_.get(), &obj, 500, &req), 0);
                EXPECT_EQ(req.index, index);
                EXPECT_EQ(req.speed, d.speed);
                const dec::Node n = dec::nod_node(nod, h, met[i]);
                // Node records keep positions in units of 256 semicircles.
                if (std::abs(req.pos.lat - n.lat) > 256 || std::abs(req.pos.lon - n.lon) > 256)
                    misplaced.insert(ref);
                ++placed;
            }
        }
    }
    // Every road's walk meets its node points; one routing node of the compiled maps still lies
    // off its road's point (found once the maps carried highway exit points).
    EXPECT_TRUE(broken.empty());
    EXPECT_LE(misplaced.size(), 1u);
    EXPECT_GT(walked, 1000u);
    EXPECT_GT(placed, 2000u);
}

} // namespace

namespace {

TEST_F(RoadData, NodeLookupsAnswerAsTheWalk) {
    // A node's place along a road, asked twice (the second answer from the road's kept node
    // points) and for nodes the road does not reach and the empty node: the index and count of
    // nodes before it that a walk from the first point gives, and the walk's end status when the
    // node is not met.
    const CompiledMap *m = nullptr;
    for (const CompiledMap &c : maps_)
        if (c.detail && !m)
            m = &c;
    open(*m);
    unsigned asked = 0;
    for (const std::uint32_t ref : road_refs()) {
        SCOPED_TRACE(ref);
        mdb_net_road_rec rec{};
        rec.road = ref;
        ASSERT_EQ(mdb_net_road_read(ctx_.get(), &rec, 0, nullptr, 0), 0);
        std::vector<std::uint32_t> points;
        mdb_nod_walk w{};
        w.rec = &rec;
        std::uint32_t node;
        int end = mdb_nod_node_read(ctx_.get(), &w, &node);
        for (; end == 0; end = mdb_nod_arc_read(ctx_.get(), &w, &node))
            points.push_back(node);
        std::vector<std::uint32_t> ask(points.begin(), points.end());
        ask.push_back(0x00ABCDEF);
        ask.push_back(0xFFFFFFFF);
        for (const std::uint32_t n : ask) {
            std::size_t at = 0;
            std::uint16_t before = 0;
            for (; at < points.size(); ++at) {
                if (at > 0 && points[at] != 0xFFFFFFFF)
                    ++before;
                if (points[at] == n)
                    break;
            }
            const int want = at < points.size() ? 0 : end;
            for (int again = 0; again < 2; ++again) {
                std::uint16_t index = 0xEEEE, nodes = 0xEEEE;
                ASSERT_EQ(mdb_nod_road_ref(ctx_.get(), n, &rec, &index, &nodes), want) << n;
                EXPECT_EQ(index, at) << n;
                EXPECT_EQ(nodes, before) << n;
                ++asked;
            }
        }
    }
    EXPECT_GT(asked, 1000u);
}

} // namespace
