// The label subfile of a compiled map: the labels of its objects (encoding 9, code page 1252,
// each text once), the countries, regions and cities of the extract, the postal codes, the
// property records of points with an address or a phone, and the map's texts; and the sort
// order (made from ICU's collation) by which its lists are sorted and which its SRT subfile
// holds.
#pragma once

#include "exits.h"
#include "model.h"
#include "text.h"

#include "mapimg/lbl.h"
#include "mapimg/mapimg.h"
#include "mapimg/srt.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::osm2img {

inline constexpr std::uint16_t kSortId = 1, kSortSecond = 0;

// ICU's root collation for code page 1252 (letters, accents, case; Æ, Œ and ß expand), with the
// shield bytes 0x01-0x06 ignored on the first level and first on the second.
const mapimg::SortOrder &map_sort_order();

// Sort keys of texts under a sort order, compared as the maps' readers compare: level by level,
// then by unsigned bytes.
class Collation {
public:
    explicit Collation(const mapimg::SortOrder &order);
    std::vector<std::uint16_t> key(std::string_view text) const;
    bool less(std::string_view a, std::string_view b) const { return key(a) < key(b); }

private:
    const mapimg::SortOrder &order_;
    std::size_t longest_ = 0; // longest contraction
};

struct PlaceOptions {
    std::string country, region; // names of the areas the extract lacks (UTF-8)
    int region_level = 6;        // admin level of regions
};

// The countries, regions and cities of an extract, each list sorted by its labels.
struct Places {
    std::vector<std::string> countries;
    struct Region {
        std::string label;
        std::uint16_t country = 0; // 1-based, 0 none
    };
    std::vector<Region> regions;
    struct City {
        std::string label;
        std::uint16_t region_word = 0; // a region number, or a country number | 0x4000
    };
    std::vector<City> cities;
    std::vector<std::string> city_labels; // of `cities`, in their order
    std::vector<std::string> postcodes;   // sorted
    // For each object of the model, what its property record holds (none when it has none;
    // shared with the places of the tiles).
    struct Props {
        std::optional<NumberText> house, phone;
        std::string street;                   // label text, "" none
        std::uint32_t city = 0;               // 1-based, 0 none
        std::uint32_t postcode = 0;           // 1-based, 0 none
        std::shared_ptr<const ExitInfo> exit; // a highway exit
    };
    std::vector<std::shared_ptr<const Props>> props;
};

Places make_places(const Model &model, const PlaceOptions &options, Counts &counts);

// The four map texts: the map's name, the attribution, the licence, the extract and its date.
using MapTexts = std::array<std::string, 4>;

struct MapLabels {
    mapimg::Bytes lbl;
    std::vector<std::uint32_t> label; // by object: its label reference (0 none)
    // By object: the labels of its road record (roads only, else empty): its label, then each of
    // its route numbers shield-coded that the label is not already, at most four in all.
    std::vector<std::vector<std::uint32_t>> road_labels;
    std::vector<std::optional<std::uint32_t>> prop; // by object: its property record
    std::vector<std::uint32_t> texts;               // the map texts' label references
    mapimg::Lbl data;                               // the subfile's description
    // The exit list (the section at 156) as objects of the model, and markers
    // (mapimg::Lbl::kExitMarker | parent word): its object references follow the map's objects.
    std::vector<std::uint64_t> exit_objects;
};

// Marks a marker among MapLabels::exit_objects (the parent word in the low 16 bits).
inline constexpr std::uint64_t kExitMarkerBit = std::uint64_t{1} << 40;

// The label subfile of a map holding the objects marked in `on_map`.
MapLabels make_labels(const Model &model, const std::vector<bool> &on_map, const Places &places,
                      const MapTexts &texts, const mapimg::DateTime &created);

// The exits with facilities become serviced exits (exits.h).
void apply_exits(Model &model, const Places &places);

// The label subfile once the map's objects have their references (`ref_of`: the 3-byte object
// reference of an object on the map's most detailed level, none when it has none or its index
// does not fit a byte): its points of interest by type and name, and its exit list.
mapimg::Bytes finish_labels(MapLabels &ml, const Model &model, const std::vector<bool> &on_map,
                            const std::function<std::optional<std::uint32_t>(std::size_t)> &ref_of,
                            Counts &counts);

} // namespace tessel::osm2img
