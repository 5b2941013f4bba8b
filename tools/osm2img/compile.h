// The map compiler: OpenStreetMap extracts in; a base map of each in "ZORMBMAP.IMG", the detailed
// maps of each (one map, or tiles) as one product in "ZORMSUPP.IMG" with the product file that
// names them, each container with its sort table; and the manifest of what went into them
// ("manifest.json") out.
#pragma once

#include "mapbuild.h"
#include "model.h"

#include "mapimg/mapimg.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessel::osm2img {

struct Options {
    Input input;
    std::string poly;                // the detailed map's coverage (an Osmosis polygon file), or ""
    std::vector<Ring> coverage;      // or given as rings
    int threads = 0;                 // reader threads; 0: as many as the machine has
    std::uint32_t number = 11000000; // the base map's number; the detailed map gets the next
    std::string name;                // the extract's name in the container description
    const TagMap *tags = nullptr;    // the built-in table when null
    Limits limits;
    PlaceOptions places;               // names of the country and region the extract lacks
    unsigned tiles_x = 1, tiles_y = 1; // the detailed map cut into columns and rows
    // Road polylines carry their road references and node marks (for the road-record readers).
    bool road_refs = false;
};

struct Timings {
    double read = 0, model = 0, generalise = 0, labels = 0, write = 0;
    double index = 0; // the product's search index
};

struct Output {
    mapimg::Bytes base, detail; // the two containers
    std::string manifest;       // JSON
    Timings timings;
    // Bytes of each subfile, "ZORMSUPP.IMG/11000001.RGN".
    std::map<std::string, std::size_t> subfile_bytes;
};

inline constexpr const char *kBaseFile = "ZORMBMAP.IMG";
inline constexpr const char *kDetailFile = "ZORMSUPP.IMG";
inline constexpr const char *kManifestFile = "manifest.json";

// Compiles in memory; throws std::exception with a message for the user on bad input.
Output compile(const Options &options);
// Several extracts into the same two containers. Map numbers run on from the first extract's
// number over every map of every extract; each extract's detailed maps are product i + 1.
Output compile(const std::vector<Options> &extracts);

// Writes the three files into the folder (created when missing): each goes to a temporary file
// first and is renamed into place only when all three were written, so that no half-written
// image is ever left. Throws std::runtime_error when they cannot be written.
void write_output(const Output &out, const std::string &folder);

// The rings of an Osmosis polygon file (outer rings and holes alike; nesting decides).
std::vector<Ring> read_poly(const std::string &path);

} // namespace tessel::osm2img
