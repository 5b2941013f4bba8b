// House numbers on the roads of a map: each address of the extract (a node or building with
// "addr:housenumber" and "addr:street") is matched to the nearest road of that name within
// 200 m, projected onto it, and given to the address segment (the stretch between two routing
// nodes) and side it falls on. Each segment's side gets the range of its numbers: plain numbers
// in the main number stream, numbers with letters ("N12", "12-34") in the extension stream under
// their number form.
//
// Side 0 is the left of the road in the order of its points.
#pragma once

#include "geom.h"
#include "model.h"
#include "roadnet.h"

#include "mapimg/addr.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessel::osm2img {

// A house number read as the address search reads a typed one: the number form (kind in bits
// 0-4, sub-code in bits 5-7) and the number.
struct HouseNumber {
    std::uint8_t form = 0;
    std::uint32_t number = 0;
    bool digits_only = false; // the text fits no form: its digits stand for it ("12A")
};
// None for a text without digits.
std::optional<HouseNumber> read_house_number(std::string_view text);

// The address block of each road of the network (none for roads without numbers). Each side of a
// segment takes the postal code of its addresses, else the road's own for that side, else that of
// the postal area holding its first address in one, a position in `postcodes` (the map's sorted
// postal-code labels; none: no postal codes), and the city of its addresses, a position in
// `cities` (the map's city list; none: no cities): the city the address names ("addr:city"), else
// the city area (admin level 8) that holds the address, else the nearest place node within 10 km.
// Counts the addresses kept and dropped by reason, and those that no city holds.
std::vector<std::optional<mapimg::AddrBlock>>
road_numbers(const Model &model, const RoadNet &net, const std::vector<std::string> *postcodes,
             Counts &counts, const std::vector<std::string> *cities = nullptr);

// Puts the points of the address segments on the numbered streets' lines (before the road
// network is made): each house number, matched to its street as `road_numbers` matches it, gets
// an address segment of its own around the foot of the address on the line, kAddressSpan metres
// either side of it, so that the search, placing a segment's only number at its middle, puts the
// number where its house stands. Numbers less than kAddressSpan apart along the line share one
// segment. The points carry kAddressPoint as their node. A line that would pass kMaxAddressNodes
// points keeps its numbers on the segments between its routing nodes, counted.
void add_address_points(Model &model, Counts &counts);
inline constexpr double kAddressSpan = 1.5;

inline constexpr double kCityNodeMetres = 10000;
// The most address nodes a road's address block holds.
inline constexpr std::size_t kMaxAddressNodes = 1024;

// The city that holds a position, 1-based in `cities` (0 none): a city area (admin level 8) that
// holds it, else the nearest place within kCityNodeMetres, the model's own city points or those
// around it (a tile's neighbours).
class CityFinder {
public:
    CityFinder(const Model &model, const std::vector<std::string> &cities);
    std::uint32_t at(const Pt &p) const;
    std::uint32_t area_at(const Pt &p) const; // the city area alone
    std::uint32_t near(const Pt &p) const;    // the nearest place alone
    // The city of an address's "addr:city" text (0: none, or one the list lacks).
    std::uint32_t named(const std::string &city) const;

private:
    std::vector<std::string> labels_;
    struct Area {
        std::uint32_t number;
        RingsTest rings;
        Rect box;
    };
    struct Place {
        std::uint32_t number;
        Pt pt;
        double cos_lat; // of the place's latitude: bounds its distance east-west from below
    };
    std::vector<Area> areas_;
    std::vector<Place> nodes_;
};

// By road object of the model: the cities (1-based in the finder's list) that the addresses of its
// street name, each address on the nearest road of its street within 200 m.
std::unordered_map<std::size_t, std::set<std::uint32_t>>
named_cities_of_roads(const Model &model, const CityFinder &cities);

// The addresses of the interpolation ways: between two nodes of a way that carry plain numbers,
// each number of the scheme (odd, even or all) between them, evenly spaced along the way, with
// the way's street, postal code and city (else the first node's, else the second's). Ways of
// another scheme, with fewer than two numbered nodes, or whose ends do not fit their scheme's
// parity are dropped and counted; so are gaps of more than kMaxInterpolated numbers.
void interpolate_addresses(Kept &kept, Counts &counts);
inline constexpr std::uint32_t kMaxInterpolated = 1000;

} // namespace tessel::osm2img
