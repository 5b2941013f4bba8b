// One compiled map from the model: its levels, the objects generalised and snapped to each
// level's grid, the subdivision tree, and the TRE, RGN and LBL subfiles.
#pragma once

#include "labels.h"
#include "model.h"

#include "mapimg/mapimg.h"
#include "mapimg/rgnmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessel::osm2img {

struct MapPlan {
    std::string name; // the subfiles' 8-character name
    std::uint32_t number = 0;
    bool base = false; // the base map (else the detailed map)
    std::uint8_t priority = 0;
    std::vector<std::uint8_t> bits; // usable levels, most detailed first
    std::uint8_t top_bits = 0;      // the empty top level
    std::string note;               // the text behind the TRE header
    MapTexts texts;                 // label texts of the map's name, attribution, ...
    const Places *places = nullptr; // the extract's places and property records (none: empty)
    // The routing nodes of the roads: by object, by line, per point of the model's line. These
    // points stay on each road's most detailed level of the map.
    const std::vector<std::vector<std::vector<bool>>> *nodes = nullptr;
    // Road polylines carry node marks (most detailed level) and their road references.
    bool road_refs = false;
    int threads = 0; // 1: the map is built in the calling thread alone
};

// Limits of a subdivision.
struct Limits {
    unsigned objects = 250;
    unsigned lines = 255, indexed = 255;
    unsigned points_per_record = 250;
    std::size_t soft_bytes = 48 * 1024; // split beyond this
    std::size_t hard_bytes = 65535;     // never reached
    std::size_t subdivisions = 65535;   // more: the map is refused
};

struct LevelStats {
    std::uint8_t number = 0, bits = 0;
    std::size_t subdivisions = 0, points = 0, indexed = 0, lines = 0, areas = 0;
    std::size_t largest_subdivision = 0; // bytes of RGN data
};

struct BuiltMap {
    mapimg::Bytes tre, rgn, lbl;
    std::vector<std::uint32_t> labels; // by object of the model: its label reference
    std::vector<std::vector<std::uint32_t>> road_labels; // by road object: its road record's
    // Label references of the label subfile's countries, regions, cities and postal codes.
    std::vector<std::uint32_t> country_labels, region_labels, city_labels, postcode_labels;
    // For each object of the model, for each usable level (most detailed first): the ids of its
    // records on that level (subdivision << 16 | index; indexed points come before points).
    std::vector<std::vector<std::vector<std::uint32_t>>> ids;
    std::vector<LevelStats> levels;
    Counts counts;
    double generalise_seconds = 0, label_seconds = 0, write_seconds = 0;
    // Each polyline of a road: its object and line, level (index, most detailed first),
    // subdivision and index there, its place along the line and its node marks. Sorted by
    // object, line, level and place.
    struct RoadLine {
        std::uint32_t object = 0, part = 0;
        std::size_t level = 0, dfs = 0;
        std::uint16_t index = 0;
        std::uint64_t at = 0;
        std::uint32_t marks = 0;
        std::uint16_t subdiv = 0;
    };
    std::vector<RoadLine> road_lines;
    std::unique_ptr<mapimg::RgnMap> rgn_map; // with road refs, until set_road_refs
    // With road refs, until set_road_refs: where each polyline's record starts in the RGN
    // subfile, by subdivision in depth-first order.
    std::vector<std::vector<std::uint32_t>> line_at;
};

// Writes the road references of the road lines (in the order of road_lines) into the map's
// polylines: in place when every line takes one, else by writing its TRE and RGN again; a line
// of a road without a record (kNoRoadRef) keeps its label.
inline constexpr std::uint32_t kNoRoadRef = 0xFFFFFFFF;
void set_road_refs(BuiltMap &m, const std::vector<std::uint32_t> &refs);

// Throws std::runtime_error when the map cannot be made (too many subdivisions).
BuiltMap build_map(const Model &model, const MapPlan &plan, const Limits &limits = {});

// The levels of the base map and of the detailed maps, most detailed first. The base map's finest
// level has the resolution of the detailed map's coarsest.
inline constexpr std::uint8_t kBaseFinestBits = 18;
inline const std::vector<std::uint8_t> kBaseBits = {kBaseFinestBits, 16, 14};
inline const std::vector<std::uint8_t> kDetailBits = {24, 22, 20, 18};

// Whether an object belongs on a level of a map (its levels and, for areas, its size).
bool on_level(const Object &o, bool base, std::uint8_t bits);
double min_area_m2(std::uint8_t bits);

mapimg::DateTime datetime(const Date &d);

} // namespace tessel::osm2img
