// The reference car router of the map compiler's tests: an extract read with libosmium, the tag
// table's road rows read on their own, the car rules, and a Boost graph of the road network with
// geodesic lengths on the ellipsoid. It shares no code with tools/osm2img or src/.
#pragma once

#include <boost/graph/adjacency_list.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessel::test::refroute {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double>>;

struct CarGraph {
    Graph graph;
    std::vector<std::int64_t> osm;                          // per vertex: its OSM node
    std::vector<double> lat, lon;                           // per vertex, degrees
    std::unordered_map<std::int64_t, std::size_t> vertex;   // OSM node -> vertex
    std::unordered_map<std::int64_t, unsigned> ways_at;     // OSM node -> road ways through it
    std::unordered_map<std::int64_t, unsigned> car_ways_at; // the same, of the ways cars may use
    // The nodes of road ways barred to cars: OSM node -> latitude and longitude, degrees.
    std::unordered_map<std::int64_t, std::pair<double, double>> barred_nodes;
};

// The car graph of the extract's roads inside its header's box: a vertex per OSM node of a road,
// an arc per step of a way in each direction cars may drive it. Ways with an access that bars
// cars are left out, and so are tracks that do not open themselves to cars (a car route's last
// resort).
CarGraph car_graph(const std::string &pbf, const std::string &tag_table);

// Metres from the source to every vertex (infinity when unreachable).
std::vector<double> distances(const CarGraph &g, std::size_t source);

// A turn restriction for cars as OSM nodes in order of travel: the node before the via part,
// the via part (one node, or a via way's nodes), and the node after it.
struct Manoeuvre {
    std::vector<std::int64_t> nodes;
    bool only = false; // only_*: arriving along the via part, no other way out of its end
};
// The manoeuvres of restriction relations whose members meet end to end: "from", "via" and "to"
// as the relation gives them with the ways' nodes.
struct Relation {
    std::string kind;
    std::vector<std::int64_t> from, via_nodes, to;
    std::vector<std::vector<std::int64_t>> via_ways;
};
std::vector<Manoeuvre>
manoeuvres(const std::vector<Relation> &relations,
           const std::unordered_map<std::int64_t, std::vector<std::int64_t>> &way_nodes);

// Metres from the source to every vertex over the legal routes: no manoeuvre a restriction
// forbids (infinity when unreachable).
std::vector<double> legal_distances(const CarGraph &g, const std::vector<Manoeuvre> &turns,
                                    std::size_t source);

} // namespace tessel::test::refroute
