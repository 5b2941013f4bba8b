// Highway exits of an extract: each motorway junction on a motorway or trunk, the highway names
// it lies on (the name and each route number), the region that holds it, and the fuel, food and
// lodging points near it as its facilities.
#pragma once

#include "geom.h"
#include "model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::osm2img {

inline constexpr std::uint16_t kExitType = 0x20;         // an exit without services
inline constexpr std::uint16_t kServicedExitType = 0x21; // with services (subtype: which)
inline constexpr double kFacilityMetres = 800;
inline constexpr std::size_t kMaxFacilities = 16;

// Facility kinds and the sides of the road as the map's label data numbers them.
enum FacilityKind : std::uint8_t { kFacilityFuel = 2, kFacilityFood = 3, kFacilityLodging = 4 };
enum RoadSide : std::uint8_t { kNorth = 0, kSouth = 1, kEast = 2, kWest = 3 };
// Service bits of a serviced exit's subtype.
inline constexpr std::uint8_t kServiceFood = 1, kServiceFuel = 2, kServiceLodging = 4;

struct ExitInfo {
    // Label texts, each a highway of the map's list; the first is the exit's own highway.
    std::vector<std::string> highways;
    std::uint16_t parent = 0; // region number, or country number | 0x4000; 0 none
    struct Facility {
        std::string label;
        std::uint8_t kind = 0, side = 0;
    };
    std::vector<Facility> facilities; // nearest first
    std::uint8_t services = 0;
};

// The exits of the model's junction points (type kExitType), by object: a junction on a
// highway gets its ExitInfo; one on no motorway or trunk none (counted "exits_off_highway").
// `parent_at` gives the region word of a position.
std::vector<std::shared_ptr<const ExitInfo>>
find_exits(const Model &model, const std::function<std::uint16_t(const Pt &)> &parent_at,
           Counts &counts);

// An exit with facilities becomes the serviced type, its service bits its subtype.
void set_exit_types(Model &model, const std::vector<std::shared_ptr<const ExitInfo>> &exits);

} // namespace tessel::osm2img
