// The LBL subfile of a map, written from the format: label texts in the four encodings of the
// label section, countries, regions, cities and index records, the exit roads and their list,
// point property records, attribute records, text blocks and the extended (tide) section.
//
// References are returned as the map stores them: label references shifted right by the label
// shift, property references by the property shift, text blocks by the text-block shift, and
// positions in the extended section as plain offsets.
#pragma once

#include "mapimg/mapimg.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::mapimg {

struct LabelError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// One label in an encoding of the label section, terminator included:
//   6: 6-bit codes (capitals, digits, shield bytes 1-6, marks 0x1B-0x1F, and through the two
//      shifted tables lower case and most punctuation), four codes in three bytes;
//   7: 7-bit characters, the last one marked;
//   9, 10: the bytes as given (a 0x07 with its 2-byte value, double-byte characters), then 0.
// Throws LabelError for text the encoding cannot hold.
Bytes encode_label(std::string_view text, std::uint8_t encoding);

// A label section under construction; offset 0 holds the empty label.
class LabelSection {
public:
    explicit LabelSection(std::uint8_t encoding = 9, std::uint8_t shift = 0);
    // Appends a label at the next multiple of 1 << shift; returns its reference.
    std::uint32_t add(std::string_view text);
    // Appends bytes as they are (a damaged or unusual label); returns its reference.
    std::uint32_t add_raw(const Bytes &bytes);
    const Bytes &bytes() const { return bytes_; }
    std::uint8_t encoding() const { return encoding_; }
    std::uint8_t shift() const { return shift_; }

private:
    std::uint32_t place(const Bytes &b);
    std::uint8_t encoding_, shift_;
    Bytes bytes_;
};

// A house or phone number: packed digits ("0123456789-"), or a label reference.
struct Digits {
    std::string text;                   // packed when set
    std::optional<std::uint32_t> label; // else this label reference
};

// A property record; a field is written when set and declared by the map's property flags.
struct PropRecord {
    std::uint32_t label = 0;
    std::optional<std::uint32_t> mask;   // presence mask over the declared fields, when written
    std::optional<Digits> house;         // field 0
    std::optional<std::uint32_t> street; // field 1: a 24-bit value as stored
    std::optional<std::uint32_t> city;   // field 2
    std::optional<std::uint32_t> zip;    // field 3
    std::optional<Digits> phone;         // field 4
    struct Exit {
        std::uint32_t label = 0;
        bool flag = false;
        std::uint32_t first = 0;
        std::optional<std::uint32_t> second;
    };
    std::optional<Exit> exit; // field 5
    struct Field6 {
        std::uint32_t code = 0; // up to 3 bits per run byte
        Bytes data;             // with code bit 2, its last 3 bytes are the value
        unsigned run = 0;       // run bytes (0: as few as the length and code need)
    };
    std::optional<Field6> f6;
    struct Field7 {
        std::uint8_t flag = 0;
        std::uint32_t a = 0, b = 0, c = 0;
        std::uint8_t d = 0, e = 0;
        unsigned padding = 0; // bytes after the parts that the length still covers
    };
    std::optional<Field7> f7;
    struct Field8 {
        bool wide = false; // 9-byte entries with a label field
        struct Entry {
            std::uint32_t a = 0, b = 0; // 24 bits each, b with bit 23 as stored
            std::uint32_t label = 0;    // 24 bits as stored
        };
        std::vector<Entry> entries;
    };
    std::optional<Field8> f8;
};

// A piece of a text block, stored or prefix-coded.
struct TextPiece {
    std::uint8_t code = 0;
    Bytes text; // as stored: the plain text, or the coded bytes
    bool compressed = false;
    std::uint32_t expanded = 0;        // compressed: the expanded length
    unsigned expanded_width = 2;       // bytes of the expanded length (1-4)
    std::optional<std::uint8_t> table; // a code-table number of its own
};
// A text block: the count width byte, the piece count and the pieces.
Bytes text_block(const std::vector<TextPiece> &pieces, unsigned count_width = 1);

// A tide station of the extended section (fields written as the flags say).
struct TideStation {
    std::uint16_t flags = 0;
    std::uint32_t base[7] = {};
    std::uint32_t angle[3][2] = {}; // 12-bit values
    std::uint8_t minutes = 0;
    std::uint32_t values = 0; // value-list reference (with flag bit 10)
    std::uint8_t b13 = 0;
    std::array<std::int32_t, 8> block13{};
    std::uint8_t b14 = 0;
    std::array<std::array<std::int32_t, 11>, 4> block14{};
};

// A value list: a base (-16..15), 12 values of 2, 4, 8 or 16 bits, tenths or hundredths.
Bytes tide_values(int base, unsigned bits, bool hundredths, const std::array<int, 12> &values);
// A time-offset record: minutes (whole hours plus 0-63 minutes, either sign) and a value.
Bytes tide_offset(int minutes, std::uint16_t value, bool with_minutes);
// An item list.
struct TideItem {
    std::uint16_t value = 0; // 12 bits
    std::uint8_t byte = 0;
    std::uint32_t third = 0; // up to 1023, or 32767 in the wide form
    bool wide = false;
    unsigned skipped = 0; // wide form: bytes after it that are skipped (0-7)
};
Bytes tide_items(const std::vector<TideItem> &items);
// A subordinate station, as the field-6 data of a tide station's property record.
struct TideSub {
    std::uint32_t station = 0; // a reference of ref_width bytes
    int time1 = 0;             // minutes: hours 0-7 and 0-63 minutes, either sign
    int corr2 = 0, corr3 = 0;  // 7 bits signed, or 11 with wide
    bool wide = false;
    unsigned form = 0; // 0 one ratio, 1 ratio and offset, 2 two ratios, 3 two offsets
    int ratio1 = 100, ratio2 = 100, offset1 = 0, offset2 = 0;
};
Bytes tide_subordinate(const TideSub &s, unsigned ref_width);

// A map's label subfile.
struct Lbl {
    std::uint16_t header_len = 236;
    DateTime created;
    LabelSection labels{9, 0};
    std::uint16_t codepage = 1252, sort_id1 = 0, sort_id2 = 0;

    std::vector<std::uint32_t> countries; // labels
    std::uint16_t country_rec = 3;
    struct Region {
        std::uint16_t country;
        std::uint32_t label;
    };
    std::vector<Region> regions;
    std::uint16_t region_rec = 5;
    struct City {
        std::uint32_t label;       // with kCityByPoint: the 3-byte reference of its point
        std::uint16_t region_word; // bit 14: a country number
    };
    static constexpr std::uint16_t kCityByPoint = 0x8000;
    std::vector<City> cities;
    std::uint16_t city_rec = 5;
    bool city_index = true;
    std::vector<std::uint32_t> index; // index records: a label each
    std::uint16_t index_rec = 3;
    // Points of interest (the section at 73): by point type, then by name within a type.
    struct Poi {
        std::uint32_t ref = 0; // 3-byte object reference: index, subdivision << 8
        std::uint8_t subtype = 0;
    };
    std::vector<Poi> pois;
    // Point types (the section at 100): the 1-based first point of each type's run, by type.
    struct PoiType {
        std::uint8_t type = 0;
        std::uint32_t first = 1;
    };
    std::vector<PoiType> poi_types;
    // Highways (the section at 128): a label and the first entry of its run in the exit list.
    struct ExitRoad {
        std::uint32_t label, first;
    };
    std::vector<ExitRoad> exits; // the section at 128
    std::uint16_t exit_rec = 6;
    // Exit facilities (the section at 142), in groups; the last record of a group is marked.
    struct Facility {
        std::uint32_t label = 0;
        bool last = false;
        std::uint8_t side = 0;     // 3 bits: the side of the road
        std::uint8_t kind = 0;     // 5 bits: the facility kind
        std::uint8_t services = 0; // 5-byte records only
    };
    std::vector<Facility> facilities;
    bool short_facilities = false; // 4-byte records (flag bit 1)
    std::uint32_t exit2_count = 0; // records of the section at 142 when there are no facilities
    // The exit list (the section at 156): object references, and markers (kExitMarker | the
    // parent word of the exits that follow).
    static constexpr std::uint32_t kExitMarker = 0x1000000;
    std::vector<std::uint32_t> exit_list;
    std::uint32_t exit_list_count = 0; // entries of the list at 156 when it is empty

    std::uint8_t prop_shift = 0;
    std::uint32_t prop_flags = 0;
    Bytes props;
    // Appends a property record (its field widths from the counts above, which must be final).
    std::uint32_t add_property(const PropRecord &rec);

    Bytes xrec; // the extended section; positions are offsets in it
    std::uint32_t xrec_word = 0;
    // A station whose value-list reference takes ref_width bytes (the width that the section's
    // final size gives: 1 up to 256 bytes, 2 up to 64 KiB, 3 beyond).
    std::uint32_t add_station(const TideStation &s, unsigned ref_width = 2);
    std::uint32_t add_xrec(const Bytes &b);

    std::vector<Bytes> attr_records; // each cut or padded to attr_rec_size
    std::uint16_t attr_rec_size = 46;
    std::uint32_t attr_flags = 0;

    Bytes text_blocks;
    std::uint8_t text_shift = 0;
    std::uint8_t text_table = 0; // the default code-table number
    std::uint32_t add_text_block(const Bytes &block);

    Bytes build() const;
};

// An attribute record (46 bytes) from its fields.
struct AttrRecord {
    std::uint8_t cls = 0, size_code = 0;
    std::uint32_t label1 = 0, label2 = 0, label3 = 0, label4 = 0, label5 = 0;
    std::uint32_t values[6] = {}; // 24 bits each
    std::uint32_t value = 0;
    std::uint16_t date1 = 0, date2 = 0, date3 = 0; // year in bits 0-11, month in 12-15
    std::uint8_t day3 = 0, byte42 = 0;
    Bytes build() const;
};
inline std::uint16_t attr_date(unsigned year, unsigned month) {
    return static_cast<std::uint16_t>((year & 0xFFF) | (month & 0xF) << 12);
}

} // namespace tessel::mapimg
