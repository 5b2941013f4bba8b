// The product's search index (the MDR subfile beside the product's sort table): the places,
// postal codes, streets (all of them, and those of each place, region and country), points (by
// name, by category and by type), regions and countries of every detailed map of a product,
// each record pointing back into one map by its map number and label reference, each list in
// the maps' sort order; prefix tables over the places, streets and points. The index holds no
// names of its own (no string section): the readers take them from the maps' labels.
#pragma once

#include "labels.h"
#include "mapbuild.h"
#include "model.h"

#include "mapimg/mapimg.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::osm2img {

// What one map gives the index, taken when the map is built (a tile's model is not kept).
struct MapIndex {
    std::uint32_t key = 0;
    struct Name {
        std::uint32_t number = 0; // 1-based city or postal-code index; points: the object ref
        std::uint32_t label = 0;  // label reference in the map
        std::string text;         // the label's text
    };
    // The cities and postal codes the map holds (by a city point, an object's address, or a
    // street lying in the city).
    std::vector<Name> cities, postcodes;
    std::vector<Name> streets; // one per distinct label of its roads
    // By street: the 1-based cities its roads lie in (the city areas holding their points; where
    // a line's ends or middle lie in none, the nearest place within 10 km), in ascending order.
    std::vector<std::vector<std::uint32_t>> street_cities;
    struct Point {
        Name name; // number: the object reference (index, subdivision << 8)
        std::uint8_t type = 0, subtype = 0;
        std::uint16_t city = 0; // 1-based city index, 0 none
    };
    std::vector<Point> points;
    // Label references of every country, region, city and postal code of the label subfile.
    std::vector<std::uint32_t> country_labels, region_labels, city_labels, postcode_labels;
    Counts counts;
};

// The category of a point type under which the index files it (0: none).
std::uint8_t point_category(std::uint16_t type);

// `places` is the map's (its property records by object of `model`).
MapIndex map_index(const Model &model, const BuiltMap &built, const Places &places,
                   std::uint32_t key);

// The index of a product's maps (at least one); throws std::runtime_error when a value does
// not fit its field.
mapimg::Bytes product_index(const std::vector<MapIndex> &maps, const Places &places,
                            const mapimg::DateTime &created, Counts &counts);

} // namespace tessel::osm2img
