// The routing subfiles of the map of Monaco, read back with the tests' own decoder: every node of
// the network at its place on the map's grid, every link from it to the right node in the right
// direction at its length, every road's record pointing at its road data and its first node.

#include "compile.h"
#include "osm2img_fixture.h"
#include "roadnet.h"
#include "routing.h"
#include "support/netnod/netnod.h"
#include "support/osmref/osmref.h"
#include "tagmap.h"
#include "xml_extract.h"

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace osm2img_test;
using namespace tessel::osm2img;
namespace dec = tessel::test::netnod;
namespace osmref = tessel::test::osmref;

using Spot = std::pair<std::int32_t, std::int32_t>; // latitude, longitude

// Each road's polylines on its most detailed level, in the order of the road's record, by object
// and line. Read before the road references replace the map's lines.
void each_finest_line(
    const BuiltMap &map,
    const std::function<void(std::pair<std::uint32_t, std::uint32_t>,
                             const std::vector<tessel::mapimg::StreamPoint> &)> &each) {
    std::vector<const tessel::mapimg::Subdiv *> by_dfs;
    auto walk = [&](auto &self, const tessel::mapimg::Subdiv &s) -> void {
        by_dfs.push_back(&s);
        for (const auto &c : s.children)
            self(self, c);
    };
    for (const auto &t : map.rgn_map->top)
        walk(walk, t);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> finest;
    for (const auto &rl : map.road_lines) {
        const auto key = std::pair(rl.object, rl.part);
        if (finest.emplace(key, rl.level).first->second == rl.level)
            each(key, by_dfs.at(rl.dfs)->lines.at(rl.index - 1u).points);
    }
}

// The marked points of each road's polylines on its most detailed level, by object and line.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Spot>>
marked_places(const BuiltMap &map) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Spot>> out;
    each_finest_line(map, [&](auto key, const auto &points) {
        auto &places = out[key];
        for (const auto &p : points)
            if (p.extra)
                places.emplace_back(p.lat, p.lon);
    });
    return out;
}

// The geodesic length of each road's polylines on its most detailed level, by object and line.
std::map<std::pair<std::uint32_t, std::uint32_t>, double> line_metres(const BuiltMap &map) {
    constexpr double kDeg = 180.0 / 2147483648.0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> out;
    each_finest_line(map, [&](auto key, const auto &pts) {
        double &m = out[key];
        for (std::size_t k = 1; k < pts.size(); ++k)
            m += osmref::metres({pts[k - 1].lat * kDeg, pts[k - 1].lon * kDeg},
                                {pts[k].lat * kDeg, pts[k].lon * kDeg});
    });
    return out;
}

// Each road walked as the route search walks it: from its first node, at each node the one link
// of the road that leaves it along the road, for as many nodes as its road data counts. The
// walk meets the road's marked points one by one. Returns what went wrong, one line a road.
std::vector<std::string>
walk_faults(const RoadNet &net, const RoutingFiles &files,
            const std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Spot>> &marks) {
    const dec::NodHeader h = dec::nod_header(files.nod);
    std::vector<std::string> faults;
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        const NetRoad &r = net.roads[ri];
        const std::uint32_t ref = files.road_refs[ri];
        const dec::RoadData d =
            dec::nod_road_data(files.nod, h, dec::net_road(files.net, ref).data_ref);
        const auto it =
            marks.find({static_cast<std::uint32_t>(r.object), static_cast<std::uint32_t>(r.part)});
        const std::vector<Spot> want = it == marks.end() ? std::vector<Spot>{} : it->second;
        const auto nodes = static_cast<std::size_t>(
            std::count_if(r.node_at.begin(), r.node_at.end(), [](auto n) { return n >= 0; }));
        const std::string road = "road " + std::to_string(ri) + ": ";
        if (d.node_bits.size() != nodes || want.size() != nodes) {
            faults.push_back(road + std::to_string(nodes) + " nodes, " +
                             std::to_string(d.node_bits.size()) + " node bits, " +
                             std::to_string(want.size()) + " marks");
            continue;
        }
        std::uint32_t at = d.first;
        for (std::size_t k = 0; k < want.size(); ++k) {
            const dec::Node n = dec::nod_node(files.nod, h, at);
            if (Spot(n.lat, n.lon) != want[k]) {
                faults.push_back(road + "node " + std::to_string(k) + " off its mark");
                break;
            }
            std::vector<std::uint32_t> onward;
            for (const auto &l : n.links)
                if (l.direction && n.group.roads.at(l.road_index).road == ref)
                    onward.push_back(l.target);
            if (k + 1 < want.size() && onward.size() != 1) {
                faults.push_back(road + std::to_string(onward.size()) + " links onward at node " +
                                 std::to_string(k));
                break;
            }
            if (!onward.empty())
                at = onward.front();
        }
    }
    return faults;
}

// An extract compiled into one detailed map with its routing subfiles.
struct Small {
    // From an .osm text.
    explicit Small(const std::string &xml)
        : Small([&] {
              Input in;
              in.data = xml.data();
              in.size = xml.size();
              return in;
          }()) {}
    explicit Small(const Input &in) {
        Extract ex = read_extract(in, TagMap::builtin(), {1});
        const WayNodes ways = way_nodes(ex);
        model = make_model(std::move(ex), {});
        net = build_roadnet(model, false, &ways);
        MapPlan plan;
        plan.name = "11000001";
        plan.number = 11000001;
        plan.priority = 24;
        plan.bits = kDetailBits;
        plan.top_bits = 16;
        const NodePoints points = node_points(model, net);
        plan.nodes = &points;
        plan.road_refs = true;
        map = build_map(model, plan);
        files = build_routing(model, net, map, plan);
        marks = marked_places(map);
        lengths = line_metres(map);
    }
    Model model;
    RoadNet net;
    BuiltMap map;
    RoutingFiles files;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Spot>> marks;
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> lengths;
};

// Each extract compiled into one detailed map with its routing subfiles, once for all its tests.
class Routing : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        auto &m = made_[GetParam()];
        if (!m) {
            Input in;
            in.path = (source_dir() / "data" / "osm" / GetParam()).string();
            m = std::make_unique<Small>(in);
            set_road_refs(m->map, m->files.line_refs);
        }
        model_ = &m->model;
        net_ = &m->net;
        map_ = &m->map;
        files_ = &m->files;
        marks_ = &m->marks;
        lengths_ = &m->lengths;
    }
    static void TearDownTestSuite() { made_.clear(); }
    static inline std::map<std::string, std::unique_ptr<Small>> made_;
    const Model *model_ = nullptr;
    const RoadNet *net_ = nullptr;
    const BuiltMap *map_ = nullptr;
    const RoutingFiles *files_ = nullptr;
    const std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Spot>> *marks_ = nullptr;
    const std::map<std::pair<std::uint32_t, std::uint32_t>, double> *lengths_ = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Extracts, Routing,
                         ::testing::Values("monaco.osm.pbf", "harrisburg.osm.pbf"),
                         [](const auto &info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

Pt on_grid(const Pt &p) {
    return snap(p, 8);
}

TEST_P(Routing, NodesLieAtTheirPlacesAndLinksRunAsTheNetworksAtTheirLengths) {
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
                // Links are told by direction: two nodes may share a place, and a one-way road
                // is also written at the node it leads to, barred, in the other direction (a
                // closed one-way road of two nodes has both at each node).
                if (t.lat != b.lat || t.lon != b.lon || road_of_ref.at(road) != l.road ||
                    dl.direction != l.along)
                    continue;
                found = true;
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

// A road record's length is the length of the lines it names on the most detailed level, as the
// route search and the road measures take it: within what the grid makes of short steps (three
// units of 256 semicircles and 5 %).
TEST_P(Routing, RoadRecordsMeasureTheLinesTheyName) {
    constexpr double kUnitMetres = 256 * 40076594.0 / 4294967296.0;
    for (std::size_t ri = 0; ri < net_->roads.size(); ++ri) {
        const NetRoad &r = net_->roads[ri];
        const auto it = lengths_->find(
            {static_cast<std::uint32_t>(r.object), static_cast<std::uint32_t>(r.part)});
        if (it == lengths_->end())
            continue; // a road without a line of its own
        const dec::NetRoad rec = dec::net_road(files_->net, files_->road_refs[ri]);
        EXPECT_NEAR(rec.length * kUnitMetres, it->second, 3 * kUnitMetres + it->second * 0.05)
            << "road " << ri;
    }
}

TEST_P(Routing, EachRoadsWalkMeetsItsMarkedPoints) {
    EXPECT_EQ(walk_faults(*net_, *files_, *marks_), std::vector<std::string>{});
    EXPECT_EQ(files_->counts.count("net_roads_marks_merged"), 0u);
}

TEST_P(Routing, EachTurnRestrictionIsListedAtItsNodesAsTheManoeuvreItForbids) {
    const Bytes &nod = files_->nod;
    const dec::NodHeader h = dec::nod_header(nod);
    EXPECT_TRUE(h.flags & 2); // the map has restrictions
    ASSERT_FALSE(net_->turns.empty());
    std::vector<std::uint32_t> seeds;
    for (const auto ref : files_->road_refs)
        seeds.push_back(dec::nod_road_data(nod, h, dec::net_road(files_->net, ref).data_ref).first);
    // By offset every node; by place the first of the nodes at one place.
    const std::vector<dec::Node> reached = dec::nod_reachable(nod, h, seeds);
    std::map<std::pair<std::int32_t, std::int32_t>, const dec::Node *> place;
    std::map<std::uint32_t, const dec::Node *> by_offset;
    for (const auto &n : reached) {
        place.emplace(std::pair(n.lat, n.lon), &n);
        by_offset[n.offset] = &n;
    }
    for (const auto &t : net_->turns) {
        std::vector<std::pair<std::int32_t, std::int32_t>> want;
        for (const auto n : t.nodes) {
            const Pt p = on_grid(net_->nodes[n].pt);
            want.emplace_back(p.lat, p.lon);
        }
        for (const auto &listed : {want[1], want[want.size() - 2]}) {
            const dec::Node &n = *place.at(listed);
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

// The road kind of each road record: roundabouts 2, link roads 3, ferries 4, other roads 0.
TEST(RoutingKinds, RoundaboutsLinkRoadsAndFerriesAreMarkedInTheirRoadRecords) {
    const std::string xml = R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6' generator='test'>
 <bounds minlat='43.70' minlon='7.40' maxlat='43.72' maxlon='7.43'/>
 <node id='1' version='1' lat='43.705' lon='7.405'/>
 <node id='2' version='1' lat='43.705' lon='7.410'/>
 <node id='3' version='1' lat='43.706' lon='7.411'/>
 <node id='4' version='1' lat='43.705' lon='7.412'/>
 <node id='5' version='1' lat='43.705' lon='7.420'/>
 <node id='6' version='1' lat='43.710' lon='7.420'/>
 <node id='7' version='1' lat='43.704' lon='7.411'/>
 <node id='8' version='1' lat='43.712' lon='7.425'/>
 <way id='1' version='1'><nd ref='1'/><nd ref='2'/><tag k='highway' v='primary'/><tag k='name' v='Plain'/></way>
 <way id='2' version='1'><nd ref='2'/><nd ref='3'/><nd ref='4'/><nd ref='7'/><nd ref='2'/><tag k='highway' v='primary'/><tag k='junction' v='roundabout'/><tag k='name' v='Ring'/></way>
 <way id='3' version='1'><nd ref='4'/><nd ref='5'/><tag k='highway' v='motorway_link'/><tag k='name' v='Ramp'/></way>
 <way id='4' version='1'><nd ref='5'/><nd ref='6'/><tag k='highway' v='motorway'/><tag k='name' v='Fast'/></way>
 <way id='5' version='1'><nd ref='6'/><nd ref='8'/><tag k='route' v='ferry'/><tag k='name' v='Boat'/></way>
 <way id='6' version='1'><nd ref='8'/><nd ref='1'/><tag k='route' v='ferry'/><tag k='motorcar' v='yes'/><tag k='name' v='Car boat'/></way>
</osm>
)";
    Extract ex = xml_extract(xml);
    const WayNodes ways = way_nodes(ex);
    const Model model = make_model(std::move(ex), {});
    const RoadNet net = build_roadnet(model, false, &ways);
    MapPlan plan;
    plan.name = "11000001";
    plan.number = 11000001;
    plan.priority = 24;
    plan.bits = kDetailBits;
    plan.top_bits = 16;
    const BuiltMap map = build_map(model, plan);
    const RoutingFiles files = build_routing(model, net, map, plan);
    EXPECT_EQ(dec::net_header(files.net).road_flags & 1, 1u);
    const std::map<std::string, unsigned> kind = {{"Plain", 0}, {"Ring", 2}, {"Ramp", 3},
                                                  {"Fast", 0},  {"Boat", 4}, {"Car boat", 4}};
    std::set<std::string> seen;
    for (std::size_t ri = 0; ri < net.roads.size(); ++ri) {
        const std::string &name = model.objects[net.roads[ri].object].name;
        const dec::NetRoad r = dec::net_road(files.net, files.road_refs[ri]);
        ASSERT_TRUE(r.routing_byte.has_value());
        EXPECT_EQ(*r.routing_byte >> 2 & 7, kind.at(name)) << name;
        // Ferries take cars only where they say so.
        EXPECT_EQ(net.roads[ri].access & 1, name == "Boat" ? 1 : 0) << name;
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), kind.size());
}

// Roads that come back to their own nodes, nodes closer than the map's grid, a road shorter than
// two grid steps: each road's walk still meets its marked points.
TEST(RoutingWalks, RoadsWalkToTheirMarkedPointsInAwkwardShapes) {
    struct Case {
        const char *name, *nodes, *ways;
    };
    const Case cases[] = {
        {"a road passing one of its nodes again",
         "1 43.7050 7.4050|2 43.7050 7.4060|3 43.7060 7.4070|4 43.7060 7.4050|5 43.7040 7.4070|"
         "6 43.7030 7.4080",
         "1 2 3 4 2 5|5 6"},
        {"a ring closed by a step between two nodes",
         "1 43.7050 7.4050|2 43.7050 7.4060|3 43.7060 7.4060|4 43.7060 7.4050|5 43.7070 7.4040|"
         "6 43.7040 7.4040",
         "1 2 3 4 1|4 5|1 6"},
        {"two junctions closer than the grid",
         "1 43.7050 7.4050|2 43.7050 7.4060|3 43.705004 7.406002|4 43.7050 7.4070|"
         "5 43.7060 7.4060|6 43.7040 7.4060",
         "1 2 3 4|2 5|3 6"},
        {"a road of two grid steps at most",
         "1 43.7050 7.4050|2 43.70501 7.40502|3 43.7060 7.4040|4 43.7040 7.4070", "1 2|3 1|2 4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version='0.6'>\n"
                          " <bounds minlat='43.70' minlon='7.40' maxlat='43.72' maxlon='7.43'/>\n";
        std::istringstream nodes(std::string(c.nodes) + "|"), ways(std::string(c.ways) + "|");
        for (std::string n; std::getline(nodes, n, '|');) {
            std::istringstream f(n);
            std::string id, lat, lon;
            f >> id >> lat >> lon;
            xml += " <node id='" + id + "' version='1' lat='" + lat + "' lon='" + lon + "'/>\n";
        }
        int way = 0;
        for (std::string w; std::getline(ways, w, '|');) {
            xml += " <way id='" + std::to_string(++way) + "' version='1'>";
            std::istringstream f(w);
            for (std::string id; f >> id;)
                xml += "<nd ref='" + id + "'/>";
            xml += "<tag k='highway' v='residential'/><tag k='name' v='W" + std::to_string(way) +
                   "'/></way>\n";
        }
        xml += "</osm>\n";
        const Small m(xml);
        EXPECT_EQ(walk_faults(m.net, m.files, m.marks), std::vector<std::string>{});
        EXPECT_EQ(m.net.counts.count("net_dropped_repeated_steps"), 0u);
    }
}

// A link longer than the forms without a chord (a long ferry, a road without junctions) carries
// the straight line to its target: north along a straight meridian, nearly all of the length.
TEST(RoutingLinks, ALinkBeyondTheChordlessLengthsCarriesItsChord) {
    const Small m(R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6' generator='test'>
 <bounds minlat='43.70' minlon='7.40' maxlat='44.30' maxlon='7.43'/>
 <node id='1' version='1' lat='43.705' lon='7.405'/>
 <node id='2' version='1' lat='44.250' lon='7.405'/>
 <way id='1' version='1'><nd ref='1'/><nd ref='2'/><tag k='route' v='ferry'/><tag k='motorcar' v='yes'/><tag k='name' v='Long boat'/></way>
</osm>
)");
    EXPECT_EQ(walk_faults(m.net, m.files, m.marks), std::vector<std::string>{});
    const dec::NodHeader h = dec::nod_header(m.files.nod);
    const dec::RoadData d = dec::nod_road_data(
        m.files.nod, h, dec::net_road(m.files.net, m.files.road_refs[0]).data_ref);
    const dec::Node start = dec::nod_node(m.files.nod, h, d.first);
    ASSERT_EQ(start.links.size(), 1u);
    const dec::Link &l = start.links[0];
    EXPECT_GE(l.units, 0x4000u);
    EXPECT_TRUE(l.chord);
    EXPECT_EQ(l.chord_bearing, 0);
    EXPECT_EQ(l.chord_ratio, 248);
}

// The travel modes a road bars, from its tags, in its road entries; the vehicles a turn
// restriction spares, from its `except`, in its records.
TEST(RoutingAccess, RoadsBarTheirModesAndRestrictionsSpareTheirVehicles) {
    constexpr unsigned kCar = 1, kBus = 2, kTaxi = 4, kCarpool = 8, kFoot = 0x10, kBike = 0x20,
                       kTruck = 0x40, kDest = 0x80, kDelivery = 0x100, kEmergency = 0x200;
    constexpr unsigned kMotor = kCar | kBus | kTaxi | kTruck | kDelivery | kEmergency;
    struct Case {
        const char *tags;
        unsigned access;
    };
    const Case cases[] = {
        {"", 0},
        {"<tag k='access' v='no'/>", kMotor | kFoot | kBike | kCarpool},
        {"<tag k='access' v='no'/><tag k='foot' v='yes'/>", kMotor | kBike | kCarpool},
        {"<tag k='motor_vehicle' v='private'/>", kMotor | kCarpool},
        {"<tag k='motorcar' v='no'/>", kCar | kCarpool},
        {"<tag k='hgv' v='no'/>", kTruck | kCarpool},
        {"<tag k='psv' v='no'/>", kBus | kTaxi | kCarpool},
        {"<tag k='bicycle' v='no'/>", kBike | kCarpool},
        {"<tag k='access' v='destination'/>", kDest},
        {"<tag k='highway' v='motorway'/>", kFoot | kBike | kCarpool},
    };
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version='0.6'>\n"
                      " <bounds minlat='43.70' minlon='7.40' maxlat='43.72' maxlon='7.43'/>\n";
    // Roads side by side from west to east, each from its own node 100 + i to 200 + i; the
    // first three meet at node 200 for two restrictions.
    const std::size_t n = std::size(cases);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string lon = std::to_string(7.401 + 0.002 * double(i));
        xml += " <node id='" + std::to_string(100 + i) + "' version='1' lat='43.705' lon='" + lon +
               "'/>\n";
        if (i >= 3)
            xml += " <node id='" + std::to_string(200 + i) + "' version='1' lat='43.708' lon='" +
                   lon + "'/>\n";
    }
    xml += " <node id='200' version='1' lat='43.708' lon='7.403'/>\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t end = i < 3 ? 200 : 200 + i;
        xml += " <way id='" + std::to_string(i + 1) + "' version='1'><nd ref='" +
               std::to_string(100 + i) + "'/><nd ref='" + std::to_string(end) + "'/>" +
               cases[i].tags + "<tag k='highway' v='residential'/><tag k='name' v='R" +
               std::to_string(i) + "'/></way>\n";
    }
    xml += " <relation id='1' version='1'><member type='way' ref='1' role='from'/>"
           "<member type='node' ref='200' role='via'/><member type='way' ref='2' role='to'/>"
           "<tag k='type' v='restriction'/><tag k='restriction' v='no_left_turn'/>"
           "<tag k='except' v='psv;bicycle'/></relation>\n"
           " <relation id='2' version='1'><member type='way' ref='2' role='from'/>"
           "<member type='node' ref='200' role='via'/><member type='way' ref='3' role='to'/>"
           "<tag k='type' v='restriction'/><tag k='restriction' v='no_right_turn'/>"
           "<tag k='except' v='delivery'/></relation>\n</osm>\n";
    const Small m(xml);
    const dec::NodHeader h = dec::nod_header(m.files.nod);
    std::map<std::uint32_t, unsigned> access; // by road reference
    std::set<unsigned> spared;
    std::vector<std::uint32_t> seeds;
    for (const auto ref : m.files.road_refs)
        seeds.push_back(
            dec::nod_road_data(m.files.nod, h, dec::net_road(m.files.net, ref).data_ref).first);
    for (const auto &node : dec::nod_reachable(m.files.nod, h, seeds)) {
        for (const auto &e : node.group.roads)
            access[e.road] = e.access;
        for (const auto off : node.restrictions)
            spared.insert(dec::nod_restriction(m.files.nod, h, node.group, off).vehicles);
    }
    ASSERT_EQ(m.net.roads.size(), n);
    for (std::size_t ri = 0; ri < n; ++ri) {
        const std::string &name = m.model.objects[m.net.roads[ri].object].name;
        const auto i = static_cast<std::size_t>(std::stoi(name.substr(1)));
        EXPECT_EQ(access.at(m.files.road_refs[ri]), cases[i].access) << cases[i].tags;
    }
    // Stored with bits 4 (foot) and 8 (delivery) exchanged, and bit 3.
    EXPECT_EQ(spared, (std::set<unsigned>{kBus | kTaxi | kBike | kCarpool, kFoot | kCarpool}));
}

// A road's record names it by its label (its name with its first number, as the map draws it),
// then by each of its numbers shield-coded, so that a road is found by any of its numbers; a
// number the label already is is not named twice, and a record names at most four.
TEST(RoutingLabels, RoadRecordsNameEachRouteNumberAsAShield) {
    struct Road {
        const char *name, *ref;
    };
    const Road roads[] = {
        {"Market", "I 81;US 22"}, // 0: its label, then I 81 and US 22
        {"", "I 81"},             // 1: the shield alone is its label
        {"", "US 22"},            // 2
        {"", "I 81;US 22"},       // 3: I 81 is its label, then US 22
        {"Long", "1;2;3;4;5"},    // 4: its label, then three numbers
        {"Plain", ""},            // 5: its name alone
    };
    std::string xml = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version='0.6'>\n"
                      " <bounds minlat='43.70' minlon='7.40' maxlat='43.72' maxlon='7.43'/>\n";
    const std::size_t n = std::size(roads);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string lon = std::to_string(7.401 + 0.002 * double(i));
        for (const int k : {1, 2})
            xml += " <node id='" + std::to_string(k * 100 + i) + "' version='1' lat='" +
                   (k == 1 ? "43.705" : "43.708") + "' lon='" + lon + "'/>\n";
    }
    for (std::size_t i = 0; i < n; ++i) {
        xml += " <way id='" + std::to_string(i + 1) + "' version='1'><nd ref='" +
               std::to_string(100 + i) + "'/><nd ref='" + std::to_string(200 + i) +
               "'/><tag k='highway' v='primary'/>";
        if (*roads[i].name)
            xml += std::string("<tag k='name' v='") + roads[i].name + "'/>";
        if (*roads[i].ref)
            xml += std::string("<tag k='ref' v='") + roads[i].ref + "'/>";
        xml += "</way>\n";
    }
    xml += "</osm>\n";
    const Small m(xml);
    ASSERT_EQ(m.net.roads.size(), n);
    std::vector<std::uint32_t> label(n), refs(n);
    for (std::size_t ri = 0; ri < n; ++ri) {
        const std::size_t obj = m.net.roads[ri].object;
        const auto i =
            static_cast<std::size_t>(std::stoi(m.model.objects[obj].osm.at(0).substr(1)) - 1);
        label[i] = m.map.labels.at(obj);
        refs[i] = m.files.road_refs[ri];
    }
    auto named = [&](std::size_t i) { return dec::net_road(m.files.net, refs[i]).labels; };
    using L = std::vector<std::uint32_t>;
    EXPECT_EQ(named(0), (L{label[0], label[1], label[2]}));
    EXPECT_EQ(named(1), (L{label[1]}));
    EXPECT_EQ(named(2), (L{label[2]}));
    EXPECT_EQ(named(3), (L{label[1], label[2]}));
    const L four = named(4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[0], label[4]);
    EXPECT_EQ(std::set<std::uint32_t>(four.begin(), four.end()).size(), 4u);
    EXPECT_EQ(named(5), (L{label[5]}));
    // The unnamed road's label is its first number alone, as the other road's with that number.
    EXPECT_EQ(label[3], label[1]);
    EXPECT_EQ(std::set<std::uint32_t>(label.begin(), label.end()).size(), n - 1);
}

namespace tiles {

using Pos = std::pair<std::int32_t, std::int32_t>; // latitude, longitude on the map's grid

struct Link {
    Pos from, to;
    bool to_boundary = false;
    std::uint32_t metres = 0;
};

// A decoded map's network by place: its links by the place they leave (those leaving a boundary
// node apart), and its nodes.
struct Decoded {
    std::multimap<Pos, Link> links, from_boundary;
    std::multimap<Pos, const dec::Node *> nodes; // close OSM nodes may share a place
    std::vector<dec::Node> all;
    std::vector<dec::BoundaryRec> table1;
};

// Every road record of a compiled map's NET in turn (records without prefixes, each with its
// road-data reference), and from their first nodes the whole network.
Decoded decode(const Bytes &net, const Bytes &nod) {
    Decoded d;
    const dec::NetHeader nh = dec::net_header(net);
    const dec::NodHeader h = dec::nod_header(nod);
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t at = nh.roads_at; at < nh.roads_at + nh.roads_size;) {
        const dec::NetRoad r = dec::net_road(net, (at - nh.roads_at) >> nh.shift);
        EXPECT_TRUE(r.routing_byte.has_value());
        if (!r.routing_byte)
            break;
        seeds.push_back(dec::nod_road_data(nod, h, r.data_ref).first);
        const std::uint32_t end = r.end - nh.roads_at;
        const std::uint32_t align = (1u << nh.shift) - 1;
        at = nh.roads_at + ((end + align) & ~align);
    }
    d.all = dec::nod_reachable(nod, h, seeds);
    std::map<std::uint32_t, const dec::Node *> by_offset;
    for (const auto &n : d.all) {
        by_offset[n.offset] = &n;
        d.nodes.emplace(Pos(n.lat, n.lon), &n);
    }
    for (const auto &n : d.all)
        for (const auto &l : n.links) {
            const dec::Node &t = *by_offset.at(l.target);
            const Link k{Pos(n.lat, n.lon), Pos(t.lat, t.lon), t.boundary(), l.metres};
            (n.boundary() ? d.from_boundary : d.links).emplace(k.from, k);
        }
    d.table1 = dec::nod_boundaries(nod, h, 1);
    return d;
}

} // namespace tiles

// Monaco in two tiles cut at a meridian: each road the meridian cuts ends in a boundary node on it
// in both tiles, listed at the same place in both tiles' boundary tables, and the two networks
// joined there are the network of the map in one piece.
TEST(RoutingTiles, TwoTilesJoinAtTheirMeridianIntoTheWholeMap) {
    using tiles::Pos;
    Options o;
    o.input.path = monaco_pbf().string();
    o.poly = monaco_poly().string();
    o.name = "Monaco";
    o.road_refs = true;
    o.threads = 2;
    const auto whole_files = container_subfiles(compile(o).detail);
    o.tiles_x = 2;
    const auto tile_files = container_subfiles(compile(o).detail);
    const tiles::Decoded whole =
        tiles::decode(whole_files.at("11000001.NET"), whole_files.at("11000001.NOD"));
    std::array<tiles::Decoded, 2> tile = {
        tiles::decode(tile_files.at("11000001.NET"), tile_files.at("11000001.NOD")),
        tiles::decode(tile_files.at("11000002.NET"), tile_files.at("11000002.NOD"))};
    EXPECT_TRUE(whole.table1.empty());

    // The boundary nodes: all on one meridian, each in its tile's table at its place, and the
    // other tile's table has a node at the same place.
    std::set<std::int32_t> meridian;
    std::set<Pos> cut;
    for (int k = 0; k < 2; ++k) {
        std::set<Pos> listed;
        for (const auto &b : tile[k].table1) {
            listed.insert({b.lat, b.lon});
            // The table names the boundary node at its place.
            bool named = false;
            for (auto [a, z] = tile[k].nodes.equal_range({b.lat, b.lon}); a != z; ++a)
                named |= a->second->offset == b.node && a->second->boundary();
            EXPECT_TRUE(named) << b.lat << "," << b.lon;
        }
        EXPECT_EQ(listed.size(), tile[k].table1.size()) << "one record a place";
        std::set<Pos> boundary;
        for (const auto &n : tile[k].all)
            if (n.boundary()) {
                boundary.insert({n.lat, n.lon});
                meridian.insert(n.lon);
            }
        EXPECT_EQ(listed, boundary) << "tile " << k + 1;
        if (k == 0)
            cut = boundary;
        else
            EXPECT_EQ(cut, boundary) << "the tiles' boundary nodes lie at the same places";
    }
    EXPECT_GT(cut.size(), 10u);
    EXPECT_EQ(meridian.size(), 1u);

    // Joined: every link of the tiles, a run through boundary nodes (a road may cross the
    // meridian more than once) taken as one link.
    std::multimap<std::pair<Pos, Pos>, std::uint32_t> joined;
    std::function<void(int, const Pos &, const tiles::Link &, std::uint32_t, int)> on =
        [&](int k, const Pos &start, const tiles::Link &l, std::uint32_t metres, int depth) {
            if (!l.to_boundary) {
                joined.emplace(std::pair(start, l.to), metres + l.metres);
                return;
            }
            ASSERT_LT(depth, 8);
            const auto [lo, hi] = tile[1 - k].from_boundary.equal_range(l.to);
            for (auto it = lo; it != hi; ++it)
                if (it->second.to != l.from) // not straight back
                    on(1 - k, start, it->second, metres + l.metres, depth + 1);
        };
    for (int k = 0; k < 2; ++k)
        for (const auto &[from, l] : tile[k].links)
            on(k, from, l, 0, 0);
    std::size_t missing = 0;
    for (const auto &[from, l] : whole.links) {
        const auto ends = std::pair(l.from, l.to);
        const std::uint32_t metres = l.metres;
        const auto [lo, hi] = joined.equal_range(ends);
        bool found = false;
        for (auto it = lo; it != hi && !found; ++it)
            found = std::abs(static_cast<double>(it->second) - metres) <= 5 + metres * 0.01;
        if (!found && ++missing < 10)
            ADD_FAILURE() << "link " << ends.first.first << "," << ends.first.second << " -> "
                          << ends.second.first << "," << ends.second.second << " of " << metres
                          << " m";
    }
    EXPECT_EQ(missing, 0u);
    // And nothing more: each joined link is one of the whole map's.
    std::set<std::pair<Pos, Pos>> ends;
    for (const auto &[from, l] : whole.links)
        ends.insert({l.from, l.to});
    for (const auto &[e, metres] : joined)
        EXPECT_TRUE(ends.count(e)) << e.first.first << "," << e.first.second << " -> "
                                   << e.second.first << "," << e.second.second;
}

// "Out" runs from the junction with "In" to node 2 and on to node 99, which the data lacks: the
// road leaves the data at 2, a boundary node listed in the boundary table as at the map's edge
// (another product that holds the road's way on joins there); the plain end of "In" is none.
TEST(RoutingTiles, ARoadGoingOnBeyondTheDataEndsInABoundaryNode) {
    const Small s(R"(<?xml version='1.0' encoding='UTF-8'?>
<osm version='0.6' generator='test'>
 <bounds minlat='43.70' minlon='7.40' maxlat='43.72' maxlon='7.43'/>
 <node id='1' version='1' lat='43.705' lon='7.405'/>
 <node id='2' version='1' lat='43.705' lon='7.410'/>
 <node id='3' version='1' lat='43.710' lon='7.405'/>
 <way id='1' version='1'><nd ref='1'/><nd ref='2'/><nd ref='99'/><tag k='highway' v='primary'/><tag k='name' v='Out'/></way>
 <way id='2' version='1'><nd ref='3'/><nd ref='1'/><tag k='highway' v='primary'/><tag k='name' v='In'/></way>
</osm>
)");
    EXPECT_EQ(s.model.counts.at("road_ways_beyond_the_data"), 1u);
    std::map<std::int64_t, bool> boundary;
    for (const auto &n : s.net.nodes)
        boundary[n.osm] = n.boundary;
    EXPECT_EQ(boundary, (std::map<std::int64_t, bool>{{1, false}, {2, true}, {3, false}}));
    const tiles::Decoded d = tiles::decode(s.files.net, s.files.nod);
    ASSERT_EQ(d.table1.size(), 1u);
    unsigned listed = 0;
    for (const auto &n : d.all)
        if (n.boundary()) {
            ++listed;
            EXPECT_EQ(n.offset, d.table1[0].node);
            EXPECT_EQ(n.links.size(), 1u);
        }
    EXPECT_EQ(listed, 1u);
}

} // namespace
