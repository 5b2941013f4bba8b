// The tag table (tools/osm2img/tagmap): what OpenStreetMap objects become in the compiled maps.
// The compiler and its tests read the same table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace osmium {
class TagList;
}

namespace tessel::osm2img {

enum class Kind : std::uint8_t { Road, Line, Area, Point, City, Coast, Border, Retype, Ignore };

// Kinds as a set, a bit for each.
using KindSet = std::uint16_t;
constexpr KindSet kind_bit(Kind k) {
    return static_cast<KindSet>(1u << static_cast<unsigned>(k));
}

struct Row {
    std::vector<std::pair<std::string, std::string>> conditions; // value "*": any value
    Kind kind = Kind::Ignore;
    std::uint16_t type = 0;
    int subtype = -1;             // -1: none
    std::uint8_t detail_bits = 0; // coarsest level of the detailed map; 0: not in it
    std::uint8_t base_bits = 0;   // the same for the base map
    std::uint8_t road_class = 0;
    std::uint16_t speed_kmh = 0;
    int line = 0; // in the table's text
};

class TagMap {
public:
    // Nothing, with the reason and line in *error, when the text is not a valid table.
    static std::optional<TagMap> parse(std::string_view text, std::string *error);
    // The table built into the compiler.
    static const TagMap &builtin();
    static std::string_view builtin_text();

    // The first row of one of the kinds whose conditions all hold for the tags, or null; with
    // `keyed`, also what `keyed` below gives, found on the way.
    const Row *match(const osmium::TagList &tags, std::initializer_list<Kind> kinds,
                     KindSet *keyed = nullptr) const;
    // Whether any row holds for the tags.
    bool known(const osmium::TagList &tags) const;
    // The kinds of the rows whose first key is one of the tags' keys (to pick out candidate
    // objects quickly).
    KindSet keyed(const osmium::TagList &tags) const;

    const std::vector<Row> &rows() const { return rows_; }

private:
    const Row *first(const osmium::TagList &tags, std::initializer_list<Kind> kinds, bool any_kind,
                     KindSet *keyed) const;

    std::vector<Row> rows_;
    // Rows by their first key, and the kinds of those rows: looked up for every tag of every
    // object read.
    struct Keyed {
        std::vector<std::size_t> rows;
        KindSet kinds = 0;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view k) const {
            return std::hash<std::string_view>{}(k);
        }
    };
    std::unordered_map<std::string, Keyed, KeyHash, std::equal_to<>> by_key_;
};

} // namespace tessel::osm2img
