// The files of a map product, written from the format: the product file (MPS) with its records,
// and the product's search index (MDR) with its header, section descriptors and sections.
#pragma once

#include "mapimg/mapimg.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessel::mapimg {

// One record of a product file: {u8 type, u16 length, data}.
struct MpsRecord {
    std::uint8_t type = 'L';
    Bytes data;
};

// The data of an 'L' record: the product id at 2, three texts from 8, then (with a key list) the
// keys of the product's maps ended by a 0 key, and four bytes at the end.
struct ProductMaps {
    std::uint16_t product_id = 0;
    std::array<std::string, 3> texts;
    bool key_list = true;
    std::vector<std::uint32_t> keys;
    std::uint16_t family_id = 0; // at 0: with the product id the u32 a family record repeats
};
Bytes product_maps(const ProductMaps &p);
// The data of an 'F' record: the u32 of the products' 'L' records (family id, product id) and
// the family's name.
Bytes product_family(std::uint16_t family_id, std::uint16_t product_id, const std::string &name);

Bytes mps_file(const std::vector<MpsRecord> &records);

// A section of a search index; the descriptor gives its offset, size, record size and flags
// (sections 10 and 17 have no record size, section 15 one flag byte).
struct MdrSection {
    Bytes data;
    std::uint16_t rec_size = 0;
    std::uint32_t flags = 0;
};

// Bytes needed for a value: 1 for 0, else up to its highest non-zero byte (1-4).
unsigned mdr_width(std::uint32_t v);

// Records of the sections an index's searches read. Map numbers are 1-based numbers of section 1's
// records; label references are 22-bit offsets in the map's label subfile. String offsets point
// into section 15 and are written only where a section's form asks for them.
struct MdrPlace { // section 5
    std::uint32_t map = 1, local = 0, label = 0;
    bool run_start = true;      // the first record of a place listed by several maps
    std::uint16_t city_ref = 0; // bits 0-13 an index, bit 14 a region; 0 none
    std::uint32_t str = 0;
    std::uint32_t streets = 0; // first section-20 record of the place's streets, 0 none
};
// What the records of section 5 carry beyond map, number and label (the section's flags).
struct MdrPlaceForm {
    bool city_refs = true, strings = false;
    bool runs = true;   // bit 23 of the label marks the first record of a place's run
    unsigned table = 0; // the section-17 prefix table over the section (0 none, 1-7)
    bool streets = false;
};
struct MdrLocal { // section 6
    std::uint32_t map = 1, local = 0;
    std::uint32_t str = 0;
};
// A street of section 7, 20, 21 or 22.
struct MdrStreet {
    std::uint32_t map = 1, label = 0;
    bool run_start = true; // the first record of a run of the same street
    std::uint32_t str = 0;
    std::uint8_t parts = 0;     // the name-part count: leading characters of the prefix part
    bool group_start = true;    // the first record of the street's variant group
    std::uint32_t p = 0, q = 0; // the form's two values in the packed field
    std::uint32_t compact = 0;  // the value of a record in the compact layout
};
struct MdrStreetForm {
    bool strings = false, parts = false;
    bool runs = true;         // bit 23 of the label marks the runs of the same street
    unsigned packed = 0;      // bytes of the packed field (0 none, 1-4): group start, P, Q
    unsigned p_bits = 0;      // bits of P in it; Q takes the rest
    unsigned table = 0;       // the section-17 prefix table over the section (0 none, 1-7)
    bool no_variants = false; // section 7: the packed field is not for variant lists
    // Sections 20-22: each record one value, the marks in its low bits when asked for.
    bool compact = false, compact_run = false, compact_group = false;
};
struct MdrPoint { // section 11
    std::uint32_t map = 1;
    std::uint32_t obj_ref = 0; // index in byte 0, subdivision in bytes 1-2
    std::uint32_t label = 0;
    std::uint32_t city_ref = 0; // a city or region reference, or top bit | a section-5 record
    std::uint32_t str = 0;
};
struct MdrPointForm {
    unsigned city_width = 2; // bytes of the city reference (0 none, 2-4)
    bool strings = false;
    bool place_records = false; // city references may be section-5 record numbers
    unsigned table = 0;         // the section-17 prefix table over the section (0 none, 1-7)
};
struct MdrFiled {            // a point filed in a group (sections 10 and 19)
    std::uint32_t point = 0; // 1-based record of section 11
    bool run_start = true;
};
struct MdrCityName { // section 13
    std::uint32_t map = 1;
    std::uint16_t city = 0, region = 0;
    std::uint32_t str = 0;
};
struct MdrRegionName { // section 14
    std::uint32_t map = 1;
    std::uint16_t region = 0;
    std::uint32_t str = 0;
};
struct MdrRegion { // section 23
    std::uint32_t map = 1;
    std::uint16_t region = 0, country = 0; // 1-based indexes of the map's label subfile
    std::uint32_t label = 0;
};
struct MdrCountry { // section 24
    std::uint32_t map = 1;
    std::uint16_t country = 0;
    std::uint32_t label = 0;
};
struct MdrListEntry {          // sections 28 and 29: an entry and where its lists start (0 none)
    std::uint32_t record = 0;  // of section 23 (regions) or 24 (countries)
    std::uint32_t places = 0;  // first position in section 27 (regions) or 25 (countries)
    std::uint32_t regions = 0; // countries: first position in section 26
    std::uint32_t str = 0;
    std::uint32_t streets = 0; // first record in section 21 (regions) or 22 (countries), 0 none
    std::uint32_t span = 0;    // first entry of its span in a prefix table
};
struct MdrListForm {
    bool strings = false, streets = false;
    unsigned span_bytes = 0; // 0 none, 1-3
};
// A prefix table of section 17: for each prefix of the names of a sorted list, in that order, the
// 1-based record at which the names beginning with it start.
struct MdrPrefixTable {
    unsigned prefix_len = 3;   // 1-16 bytes
    std::uint32_t records = 0; // of the list it indexes: its record numbers take the bytes needed
    std::vector<std::pair<std::string, std::uint32_t>> entries;
};

struct Mdr {
    std::uint16_t header_len = 426; // descriptors that end beyond it are left out
    std::uint16_t version = 1;
    DateTime created;
    std::uint16_t sort_id = 0, sort_value = 0;
    std::array<MdrSection, 30> sections{}; // by section number 1-29

    // Section 1: the product's maps, by key in ascending order (records of 4 bytes).
    Mdr &maps(std::vector<std::uint32_t> keys);
    // Section 4: the point types the index holds, {u16 type, u8 subtype} per record.
    Mdr &types(const std::vector<std::pair<std::uint16_t, std::uint8_t>> &types);
    // A section of `count` records of `rec_size` bytes; each record starts with the byte given.
    Mdr &records(unsigned section, std::vector<std::uint8_t> first_bytes, std::uint16_t rec_size,
                 std::uint32_t flags = 0);

    // The record writers below take their field widths from the sections already written
    // (section 1 for map numbers, and the sections named), so they follow them; each throws
    // std::out_of_range for a value its field cannot hold.
    //
    // Section 15, the strings that string offsets point into (before any record with one).
    Mdr &strings(Bytes text);
    // Section 5, places in name order; `local_width` bytes (1-4) for the map-local numbers. With
    // `form.streets`, after section 20.
    Mdr &places(const std::vector<MdrPlace> &places, unsigned local_width,
                const MdrPlaceForm &form = {});
    // Section 6, postal codes in name order.
    Mdr &postcodes(const std::vector<MdrLocal> &codes, unsigned local_width, bool strings = false);
    // Section 7, streets in name order, runs of the same street marked.
    Mdr &streets(const std::vector<MdrStreet> &streets, const MdrStreetForm &form = {});
    // Section 20, 21 or 22: the streets of each place, region or country, group after group.
    Mdr &street_groups(unsigned section, const std::vector<MdrStreet> &streets,
                       const MdrStreetForm &form = {});
    // Section 8 (over section 7) or 12 (over section 11): name buckets of `prefix_len` bytes,
    // {prefix, 1-based first record}, in name order.
    Mdr &buckets(unsigned section, const std::vector<std::pair<std::string, std::uint32_t>> &b,
                 unsigned prefix_len);
    // Section 11, points in name order, with their city references.
    Mdr &points(const std::vector<MdrPoint> &points, const MdrPointForm &form = {});
    // Sections 9 and 10 (after section 11): by category byte in ascending order, the subtype and
    // point of each point filed under it.
    struct CategoryGroup {
        std::uint8_t category = 0;
        std::vector<std::pair<std::uint8_t, MdrFiled>> points; // {subtype, point}
    };
    Mdr &categories(const std::vector<CategoryGroup> &groups);
    // Sections 18 and 19 (after section 11): by 16-bit type key in ascending order.
    struct TypeGroup {
        std::uint16_t key = 0;
        std::vector<MdrFiled> points;
    };
    Mdr &type_groups(const std::vector<TypeGroup> &groups);
    Mdr &city_names(const std::vector<MdrCityName> &names);     // section 13
    Mdr &region_names(const std::vector<MdrRegionName> &names); // section 14
    // Section 17, the prefix tables, numbered from 1 in this order.
    Mdr &prefix_tables(const std::vector<MdrPrefixTable> &tables);
    Mdr &regions(const std::vector<MdrRegion> &regions);      // section 23
    Mdr &countries(const std::vector<MdrCountry> &countries); // section 24
    // Section 25, 26 or 27: one record number per record, as wide as the largest needs.
    Mdr &list(unsigned section, const std::vector<std::uint32_t> &values);
    // Section 28 (after 23, 27 and, with `form.streets`, 21), the regions in name order.
    Mdr &region_list(const std::vector<MdrListEntry> &entries, const MdrListForm &form = {});
    // Section 29 (after 24, 25, 26 and, with `form.streets`, 22), the countries in name order.
    Mdr &country_list(const std::vector<MdrListEntry> &entries, const MdrListForm &form = {});

    Bytes build() const;

private:
    unsigned map_width() const;
    unsigned str_width() const;
    void str_field(Bytes &b, std::uint32_t offset) const;
    std::uint32_t count(unsigned section) const;
};

} // namespace tessel::mapimg
