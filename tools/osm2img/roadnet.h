// The routable road network of a map: the routing nodes of its roads (where roads meet, where
// they end or leave the map, where a turn restriction passes), the links between consecutive
// nodes along each road in the directions it may be driven, and the classes the route search
// expands by.
//
// A road's class is the tag table's, lowered for a road that does not lie wholly inside the
// largest strongly connected part of the links of that class or higher: the search only
// expands links of at least its stage, so a road on an island of such links would trap it.
#pragma once

#include "model.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tessel::osm2img {

// Travel modes a road's access bits bar (bit n bars mode n).
enum : std::uint16_t {
    kBarCar = 1u << 0,
    kBarCarpool = 1u << 3, // set with any bar: the search honours bars only with it
    kBarDestination = 1u << 7,
};

struct NetNode {
    Pt pt;
    std::int64_t osm = 0;  // 0 for a point the map's edge made
    std::uint8_t cls = 0;  // the highest class of its links
    bool boundary = false; // the road leaves the map here
};

struct NetRoad {
    std::size_t object = 0, part = 0;  // the model's road object and its line
    std::vector<Pt> pts;               // in the order the road may be driven
    std::vector<std::int32_t> node_at; // per point: its routing node, kAddressNode, or -1
    std::vector<std::int64_t> ids;     // per point: its OSM node (0 for one the edge made)
    std::uint8_t tag_class = 0, cls = 0;
    bool oneway = false;
    std::uint16_t access = 0; // bars, see above
    bool toll = false;
};

// A point that begins or ends house numbers' address segments without being a routing node.
inline constexpr std::int32_t kAddressNode = -2;
// Whether a point of a road is one of its node points: a routing node or an address node.
inline bool node_point(std::int32_t node_at) {
    return node_at >= 0 || node_at == kAddressNode;
}

struct NetLink {
    std::uint32_t from = 0, to = 0; // routing nodes
    std::uint32_t road = 0;
    std::uint32_t from_pt = 0, to_pt = 0; // points of the road
    bool along = true;                    // along the road's point order
    double metres = 0;
};

// A forbidden manoeuvre: the nodes in order of travel and the road of each step between them.
struct NetTurn {
    std::int64_t relation = 0;
    std::vector<std::uint32_t> nodes;
    std::vector<std::uint32_t> roads;
    std::uint16_t vehicles = 0; // the travel modes it spares, as stored (bits 4 and 8 exchanged)
};

struct RoadNet {
    std::vector<NetNode> nodes;
    std::vector<NetRoad> roads;
    std::vector<NetLink> links; // grouped by `from`, in road order
    std::vector<NetTurn> turns;
    Counts counts;
};

// The OSM nodes of the extract's road ways, by way.
using WayNodes = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;
WayNodes way_nodes(const Extract &ex);

// The OSM node of the link's point next to its end `at` (its from_pt or to_pt), house-number
// points passed over: they are no OSM nodes.
std::int64_t osm_beside(const RoadNet &net, const NetLink &l, std::uint32_t at);

// The network of the roads of the model on the map (base: the base map's levels). With the
// ways' nodes, the turn restrictions through a node become forbidden manoeuvres.
RoadNet build_roadnet(const Model &model, bool base, const WayNodes *ways = nullptr);

// Metres along the ellipsoid between two close points.
double metres_between(const Pt &a, const Pt &b);

} // namespace tessel::osm2img
