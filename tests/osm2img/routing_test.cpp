// The routing subfiles of the map of Monaco, read back with the tests' own decoder: every node of
// the network at its place on the map's grid, every link from it to the right node in the right
// direction at its length, every road's record pointing at its road data and its first node.

#include "compile.h"
#include "osm2img_fixture.h"
#include "roadnet.h"
#include "routing.h"
#include "support/netnod/netnod.h"
#include "tagmap.h"

#include <cmath>
#include <map>

namespace {

using namespace osm2img_test;
using namespace tessel::osm2img;
namespace dec = tessel::test::netnod;

class Routing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Input in;
        in.path = monaco_pbf().string();
        Extract ex = read_extract(in, TagMap::builtin(), {1});
        const WayNodes ways = way_nodes(ex);
        model_ = new Model(make_model(std::move(ex), {}));
        net_ = new RoadNet(build_roadnet(*model_, false, &ways));
        MapPlan plan;
        plan.name = "11000001";
        plan.number = 11000001;
        plan.priority = 24;
        plan.bits = kDetailBits;
        plan.top_bits = 16;
        const NodePoints nodes = node_points(*model_, *net_);
        plan.nodes = &nodes;
        plan.road_refs = true;
        map_ = new BuiltMap(build_map(*model_, plan));
        files_ = new RoutingFiles(build_routing(*model_, *net_, *map_, plan));
        set_road_refs(*map_, files_->line_refs);
    }
    static void TearDownTestSuite() {
        delete files_;
        delete map_;
        delete net_;
        delete model_;
    }
    static Model *model_;
    static RoadNet *net_;
    static BuiltMap *map_;
    static RoutingFiles *files_;
};
Model *Routing::model_ = nullptr;
RoadNet *Routing::net_ = nullptr;
BuiltMap *Routing::map_ = nullptr;
RoutingFiles *Routing::files_ = nullptr;

Pt on_grid(const Pt &p) {
    return snap(p, 8);
}

TEST_F(Routing, NodesLieAtTheirPlacesAndLinksRunAsTheNetworksAtTheirLengths) {
    const Bytes &nod = files_->nod, &net = files_->net;
    const dec::NodHeader h = dec::nod_header(nod);
    // Each road's record leads to its road data and so to the node it begins at.
    std::vector<std::uint32_t> first_of(net_->roads.size());
    std::map<std::uint32_t, std::size_t> road_of_ref;
    std::vector<std::uint32_t> seeds;
    for (std::size_t ri = 0; ri < net_->roads.size(); ++ri) {
        const NetRoad &r = net_->roads[ri];
        // The road's polylines carry its reference.
        const std::uint32_t ref = files_->road_refs[ri];
        for (std::size_t i = 0; i < map_->road_lines.size(); ++i)
            if (map_->road_lines[i].object == r.object && map_->road_lines[i].part == r.part) {
                EXPECT_EQ(files_->line_refs[i], ref) << "road " << ri;
            }
        road_of_ref[ref] = ri;
        const dec::NetRoad rec = dec::net_road(net, ref);
        EXPECT_EQ(rec.one_way(), r.oneway);
        ASSERT_TRUE(rec.routing_byte.has_value());
        const dec::RoadData d = dec::nod_road_data(nod, h, rec.data_ref);
        EXPECT_EQ(d.cls, r.cls);
        ASSERT_TRUE(d.node_info);
        first_of[ri] = d.first;
        seeds.push_back(d.first);
    }
    std::map<std::uint32_t, dec::Node> by_offset;
    for (auto &n : dec::nod_reachable(nod, h, seeds))
        by_offset.emplace(n.offset, std::move(n));

    // Nodes by place: each network node is a decoded node at its place on the grid.
    std::multimap<std::pair<std::int32_t, std::int32_t>, const dec::Node *> at;
    for (const auto &[off, n] : by_offset)
        at.emplace(std::pair(n.lat, n.lon), &n);
    EXPECT_EQ(by_offset.size(), net_->nodes.size());
    std::size_t links = 0;
    for (const auto &l : net_->links) {
        const Pt a = on_grid(net_->nodes[l.from].pt), b = on_grid(net_->nodes[l.to].pt);
        const auto [lo, hi] = at.equal_range({a.lat, a.lon});
        ASSERT_NE(lo, hi) << "no node at " << a.lat << "," << a.lon;
        bool found = false;
        for (auto it = lo; it != hi && !found; ++it)
            for (const auto &dl : it->second->links) {
                const dec::Node &t = by_offset.at(dl.target);
                const std::uint32_t road = it->second->group.roads.at(dl.road_index).road;
                if (t.lat != b.lat || t.lon != b.lon || road_of_ref.at(road) != l.road)
                    continue;
                found = true;
                EXPECT_EQ(dl.direction, l.along);
                EXPECT_EQ(dl.cls, net_->roads[l.road].cls);
                // Within a unit of 256 semicircles and half a percent.
                EXPECT_NEAR(dl.metres, l.metres, 2.4 + l.metres * 0.005);
            }
        EXPECT_TRUE(found) << "link " << net_->nodes[l.from].osm << " -> " << net_->nodes[l.to].osm;
        ++links;
    }
    EXPECT_GT(links, 3000u);
    // A road begins at the node of its first point.
    for (std::size_t ri = 0; ri < net_->roads.size(); ++ri) {
        const dec::Node &n = by_offset.at(first_of[ri]);
        const Pt p = on_grid(net_->roads[ri].pts.front());
        EXPECT_EQ(std::pair(n.lat, n.lon), std::pair(p.lat, p.lon)) << "road " << ri;
    }
}

TEST_F(Routing, EachTurnRestrictionIsListedAtItsNodesAsTheManoeuvreItForbids) {
    const Bytes &nod = files_->nod;
    const dec::NodHeader h = dec::nod_header(nod);
    EXPECT_TRUE(h.flags & 2); // the map has restrictions
    ASSERT_FALSE(net_->turns.empty());
    std::vector<std::uint32_t> seeds;
    for (const auto ref : files_->road_refs)
        seeds.push_back(dec::nod_road_data(nod, h, dec::net_road(files_->net, ref).data_ref).first);
    std::map<std::pair<std::int32_t, std::int32_t>, dec::Node> at;
    for (auto &n : dec::nod_reachable(nod, h, seeds))
        at.emplace(std::pair(n.lat, n.lon), std::move(n));
    std::map<std::uint32_t, const dec::Node *> by_offset;
    for (const auto &[p, n] : at)
        by_offset[n.offset] = &n;
    for (const auto &t : net_->turns) {
        std::vector<std::pair<std::int32_t, std::int32_t>> want;
        for (const auto n : t.nodes) {
            const Pt p = on_grid(net_->nodes[n].pt);
            want.emplace_back(p.lat, p.lon);
        }
        for (const auto &listed : {want[1], want[want.size() - 2]}) {
            const dec::Node &n = at.at(listed);
            bool found = false;
            for (const auto off : n.restrictions) {
                const dec::Restriction r = dec::nod_restriction(nod, h, n.group, off);
                std::vector<std::pair<std::int32_t, std::int32_t>> got;
                for (const auto o : r.nodes)
                    got.emplace_back(by_offset.at(o)->lat, by_offset.at(o)->lon);
                found |= got == want && r.kind == 5 && r.conditions.empty();
            }
            EXPECT_TRUE(found) << "relation " << t.relation;
        }
    }
}

TEST(RoutingCompile, EveryMapHasItsRoutingSubfilesAndThreadsMakeNoDifference) {
    Options o;
    o.input.path = monaco_pbf().string();
    o.poly = monaco_poly().string();
    o.name = "Monaco";
    o.road_refs = true;
    o.threads = 1;
    const Output one = compile(o);
    o.threads = 8;
    const Output eight = compile(o);
    EXPECT_TRUE(one.base == eight.base);
    EXPECT_TRUE(one.detail == eight.detail);
    for (const char *n : {"ZORMBMAP.IMG/11000000", "ZORMSUPP.IMG/11000001"})
        for (const char *ext : {".NET", ".NOD"}) {
            const auto it = one.subfile_bytes.find(std::string(n) + ext);
            ASSERT_NE(it, one.subfile_bytes.end()) << n << ext;
            EXPECT_GT(it->second, 0u);
        }
    const json m = json::parse(one.manifest);
    for (const auto &map : m["extracts"][0]["maps"]) {
        EXPECT_GT(map["network"]["net_nodes"].get<int>(), 0) << map["name"];
        EXPECT_GT(map["subfiles"]["NOD"].get<int>(), 0) << map["name"];
    }
}

} // namespace
