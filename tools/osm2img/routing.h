// The routing subfiles of one map: a road record (NET) per routable road with its polylines on
// every level of the map, and the routing subfile (NOD) with the network's nodes in groups, their
// links, the turn restrictions, a road-data record per road and the boundary nodes' table.
#pragma once

#include "mapbuild.h"
#include "roadnet.h"

#include "mapimg/mapimg.h"

#include <cstdint>
#include <vector>

namespace tessel::osm2img {

// Per object, per line, per point of the model's line: whether the point is a routing node.
using NodePoints = std::vector<std::vector<std::vector<bool>>>;
NodePoints node_points(const Model &model, const RoadNet &net);

struct RoutingFiles {
    mapimg::Bytes net, nod;
    // The road reference of each of the map's road lines (in BuiltMap::road_lines order).
    std::vector<std::uint32_t> line_refs;
    std::vector<std::uint32_t> road_refs; // of each road of the network
    Counts counts;
};

// Throws std::runtime_error when the network does not fit the formats.
RoutingFiles build_routing(const Model &model, const RoadNet &net, const BuiltMap &map,
                           const MapPlan &plan);

} // namespace tessel::osm2img
