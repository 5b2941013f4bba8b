// A decoder of the search data of a map, written from the formats for the tests alone: the NET
// sorted road list and the road address blocks with their reference runs, label masks and
// house-number streams; the LBL indexes of points, point types, postal codes, highways, exit
// facilities and the exit list; a product's search index (MDR) in every form its flags allow
// (string offsets, name-part counts, packed and compact street records, prefix tables). It shares
// nothing with tools/mapimg or the program's readers, so a fault in either shows as a
// disagreement here. Damaged data throws DecodeError.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::test::idxdec {

using Bytes = std::vector<std::uint8_t>;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

// ---- NET header and sorted road list ----

struct NetIndex {
    std::uint32_t roads_at = 0, roads_size = 0;
    unsigned shift = 0;
    std::uint32_t sorted_at = 0, sorted_size = 0;
    std::uint16_t sorted_rec = 0;
    unsigned house_width = 0; // N; 0: the map has no addresses
};
NetIndex net_index(const Bytes &net);

struct SortedRoad {
    std::uint32_t road = 0; // road reference (22 bits)
    unsigned label = 0;     // which of the road's labels
};
std::vector<SortedRoad> sorted_roads(const Bytes &net);

// ---- Streams ----

// A reference run stream: the side-0 and side-1 values of each segment in turn (kNone for none).
class IdRuns {
public:
    IdRuns() = default;
    IdRuns(Bytes stream, unsigned width) : bytes_(std::move(stream)), width_(width) {}
    // A direct coding: one value for both sides of `run` segments.
    static IdRuns direct(std::uint32_t value, unsigned run);
    std::array<std::uint32_t, 2> next();

private:
    Bytes bytes_;
    std::size_t at_ = 0;
    unsigned width_ = 1;
    unsigned run_ = 0;
    std::array<std::uint32_t, 2> v_{kNone, kNone}; // side 0, side 1
};

// A label-mask stream: the mask of each segment (bit i: label i).
class Masks {
public:
    explicit Masks(Bytes stream) : bytes_(std::move(stream)) {}
    std::uint8_t next(unsigned labels);

private:
    Bytes bytes_;
    std::size_t at_ = 0;
    unsigned run_ = 0;
    std::uint32_t value_ = 0;
};

// One side's numbers on a segment as the readers report them (0 to 0: none).
struct Range {
    std::int32_t first = 0, last = 0;
    std::uint8_t parity = 0, form = 0;
    bool operator==(const Range &) const = default;
};
struct SubRange {
    std::array<Range, 2> side;
    std::uint8_t mask = 15;
};

// A house-number stream in its main or extension form.
class Numbers {
public:
    // `swapped`: the road's sides-swapped flag presets side 0 even and side 1 odd.
    Numbers(Bytes stream, bool extension, unsigned house_width, unsigned labels, bool swapped);
    // Main form: the next segment's two ranges.
    std::array<Range, 2> next_segment();
    // Extension form: the sub-ranges of the next segment (a skipped segment: one empty record).
    std::vector<SubRange> next_records();

private:
    std::uint32_t bits(unsigned n);
    std::int32_t value(std::uint8_t width);
    bool used_up() const;
    bool decode(); // one decode; true when the segment's records end
    void fix(int side);

    Bytes bytes_;
    std::size_t bit_ = 0;
    bool ext_;
    unsigned n_, labels_;
    std::uint8_t start_w_ = 0, len_w_ = 0;
    std::array<std::int32_t, 2> cur_{}, prev_{}, first_{}, last_{};
    std::array<std::uint8_t, 2> parity_{}, form_{};
    std::uint8_t mask_ = 15;
    unsigned skip_ = 0;
};

// ---- Address blocks ----

struct AddrSegment {
    std::array<std::uint32_t, 2> zip{kNone, kNone}, city{kNone, kNone};
    // Each city block's values per side: tag << 30 | index, kNone for none.
    std::array<std::array<std::uint32_t, 2>, 3> blocks{};
    std::array<Range, 2> numbers;
    std::vector<SubRange> ext;
    std::uint8_t mask = 15; // the label mask of the main numbers
};

struct AddrRoad {
    std::uint8_t flags = 0, address_byte = 0xF0;
    unsigned labels = 0;
    std::vector<std::uint32_t> label_refs;
    unsigned nodes = 0; // the segments the streams describe
    unsigned zip_coding = 3, city_coding = 3, number_coding = 3;
    std::uint32_t part_a_size = 0;
    std::optional<std::uint8_t> routing_byte;
    std::uint32_t data_ref = 0;
    unsigned city_blocks = 0;
    std::array<bool, 3> block_tagged{};
    bool extension = false;
    std::optional<std::uint32_t> link;
    std::vector<AddrSegment> segments;
    std::uint32_t end = 0; // NET offset just past the record
};

// Record counts of the LBL sections the references point into.
struct LblCounts {
    std::uint32_t zips = 0, cities = 0;
};
// The address block of the road at `road_ref`, every stream decoded segment by segment.
AddrRoad road_addresses(const Bytes &net, std::uint32_t road_ref, const LblCounts &counts);

// ---- LBL indexes ----

struct LblIndex {
    unsigned label_shift = 0, encoding = 0;
    std::uint32_t labels_at = 0, labels_size = 0;
    struct Poi {
        std::uint32_t subdivision = 0;
        unsigned index = 0; // 1-based object index in the subdivision
        std::uint8_t subtype = 0;
    };
    std::vector<Poi> pois;
    struct PoiType {
        std::uint8_t type = 0;
        std::uint32_t first = 0, count = 0; // 1-based run in pois
    };
    std::vector<PoiType> types;
    std::vector<std::uint32_t> postcodes; // label references
    struct Highway {
        std::uint32_t label = 0, first = 0, count = 0; // run in exits (1-based)
    };
    std::vector<Highway> highways;
    struct Facility {
        std::uint32_t label = 0;
        bool last = false;
        unsigned side = 0, kind = 0, services = 0;
    };
    std::vector<Facility> facilities;
    struct ExitEntry {
        bool marker = false;
        std::uint16_t parent = 0; // markers
        std::uint32_t subdivision = 0;
        unsigned index = 0;
    };
    std::vector<ExitEntry> exits;
};
LblIndex lbl_index(const Bytes &lbl);
// A label's text in the 8-bit encodings (9 and 10), as stored.
std::string lbl_text(const Bytes &lbl, std::uint32_t ref);

// ---- Product search index (MDR) ----

struct MdrSect {
    std::uint32_t at = 0, size = 0, flags = 0, count = 0;
    std::uint16_t rec = 0;
};

struct MdrIndex {
    std::uint16_t header_len = 0, sort_id = 0, sort_value = 0;
    std::array<MdrSect, 30> sect{}; // by section number 1-29
    unsigned map_width = 0, str_width = 0, s10_rec = 0;
    std::vector<std::uint32_t> maps; // section 1: map keys
    struct Place {                   // section 5
        std::uint32_t map = 0, local = 0, label = 0;
        bool run = false;
        std::uint32_t city = kNone, str = kNone, s20 = kNone;
    };
    std::vector<Place> places;
    struct Local { // section 6
        std::uint32_t map = 0, local = 0, str = kNone;
    };
    std::vector<Local> postcodes;
    struct Street { // sections 7, 20, 21 and 22
        std::uint32_t map = 0, label = 0;
        bool run = false;
        std::uint32_t str = kNone, parts = kNone, packed = kNone;
        // The packed field split: its group mark, P and Q (when the section has one).
        bool group = false;
        std::uint32_t p = 0, q = 0;
        // The compact layout: the record's value without its marks (run and group above).
        std::uint32_t compact = kNone;
    };
    std::vector<Street> streets;
    std::array<std::vector<Street>, 3> grouped; // sections 20, 21 and 22
    struct Bucket {                             // sections 8 and 12
        std::string prefix;
        std::uint32_t first = 0;
    };
    std::vector<Bucket> street_buckets, point_buckets;
    struct Point { // section 11
        std::uint32_t map = 0, obj_ref = 0, label = 0, city = kNone, str = kNone;
    };
    struct CityName { // sections 13 (city, region) and 14 (region, none)
        std::uint32_t map = 0, first = 0, second = kNone, str = 0;
    };
    std::vector<CityName> city_names, region_names;
    struct PrefixTable { // section 17
        unsigned prefix_len = 0, width = 0;
        std::vector<Bucket> entries;
    };
    std::vector<PrefixTable> tables;
    std::vector<Point> points;
    struct Group { // sections 9 and 18
        std::uint32_t key = 0, first = 0;
    };
    std::vector<Group> categories, types;
    struct Filed { // sections 10 and 19
        std::uint8_t subtype = 0;
        std::uint32_t point = 0;
        bool run = false;
    };
    std::vector<Filed> by_category, by_type;
    struct Region { // section 23
        std::uint32_t map = 0, region = 0, country = 0, label = 0;
    };
    std::vector<Region> regions;
    struct Country { // section 24
        std::uint32_t map = 0, country = 0, label = 0;
    };
    std::vector<Country> countries;
    std::vector<std::uint32_t> s25, s26, s27;
    struct Entry { // sections 28 and 29; kNone: the field is absent
        std::uint32_t record = 0, places = kNone, regions = kNone;
        std::uint32_t str = kNone, streets = kNone, span = kNone;
    };
    std::vector<Entry> region_list, country_list;
};
// The header and every section the compiler writes, each record by its section's flags.
MdrIndex mdr_index(const Bytes &mdr);

} // namespace tessel::test::idxdec
