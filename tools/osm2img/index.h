// The search lists of a map that its readers find by name: the sorted road list of the road
// records (NET), each labelled road once per label in the map's sort order.
#pragma once

#include "model.h"
#include "roadnet.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tessel::osm2img {

// {road of the network, label index} for each label of each road that has one, ordered by the
// label's text under the map's sort order; equal names keep the order of the road records.
// `labels` holds each object's label reference (0 for none).
std::vector<std::pair<std::uint32_t, std::uint8_t>>
sorted_road_list(const Model &model, const RoadNet &net, const std::vector<std::uint32_t> &labels);

} // namespace tessel::osm2img
