// Scenes of maps for the map pages' goldens and benchmarks: a base map of the country around a
// city, and the city's detailed map with its street classes, blocks, parks, water, points of
// interest with subtypes and coverage areas, each with the map summary of its map record.
#pragma once

#include "mapimg/mapimg.h"
#include "mapimg/rgnmap.h"
#include "mapimg/subhdr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::test {
class Device;
}

namespace tessel::scene {

// Degrees as semicircles.
constexpr std::int32_t deg(double d) {
    return static_cast<std::int32_t>(d * 2147483648.0 / 180.0);
}

struct SceneMap {
    std::string name; // 8 characters
    mapimg::RgnMap rgn;
    mapimg::ListedMap listed; // the map record's summary
};

struct CityOptions {
    std::int32_t lat = deg(47.37), lon = deg(8.54); // the centre
    int streets = 25;                               // streets each way
    int block = 48;             // between two streets, in 24-bit units (about 115 m north-south)
    std::uint32_t flags = 0xA0; // feature flags of the summary: bits 5 and 7
    bool coverage = true;       // coverage areas (type 0x4B)
    std::uint8_t prio = 24;     // draw priority
    std::uint32_t key = 0x00C17100;
    // The map's own outline: a ring of residential street (0x06) on level 1 alone, halfway
    // between the streets and the map's bounds, which the header names as the outline's line
    // type and level.
    bool outline = false;
};

// The city's detailed map: levels of 24 and 22 bits.
SceneMap city_map(const CityOptions &city = {});
// The base map around the city (about 100 km square): levels of 22 and 18 bits; both maps have
// feature flag bit 7, so that the base map is drawn under the city.
SceneMap base_map(const CityOptions &city = {});

// The built images and stored records of a loaded scene; keep it while the maps are used.
struct Loaded {
    mapimg::Bytes base_image, supp_image;
    mapimg::Bytes base_list, base_set, supp_list, supp_set;
};

// Puts the base maps into the internal store's base-map image (slot 1) and the others into its
// supplementary image (slot 2), opens both slots and links their map lists.
void load(const test::Device &device, const std::vector<SceneMap> &base,
          const std::vector<SceneMap> &supplementary, Loaded *out);

} // namespace tessel::scene
