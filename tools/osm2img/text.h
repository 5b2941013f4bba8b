// Texts of the compiled maps: names taken from OpenStreetMap tags into the maps' code page 1252,
// upper case, at most 80 characters; the shield-coded route numbers of roads; house numbers and
// phone numbers in the forms the label subfile keeps them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace osmium {
class TagList;
}

namespace tessel::osm2img {

using Counts = std::map<std::string, std::uint64_t>;

inline constexpr std::size_t kMaxLabel = 80;

// Upper case of a code page 1252 character (a-z, the accented small letters, š, œ, ž, ÿ); ß and µ
// have none in the code page and stay.
unsigned char upper1252(unsigned char c);
// Upper case of a text: as above, and ß as "SS".
std::string upper1252(std::string_view text);

// UTF-8 text in code page 1252: a character the code page lacks becomes its base letter (ő o,
// ș s); nothing when a character has none either. With `unknown`, such characters become "?"
// instead and are counted in *unknown. Control characters become spaces; malformed UTF-8 counts
// as a character without a base letter.
std::optional<std::string> to_1252(std::string_view utf8, unsigned *unknown = nullptr);
// Code page 1252 back to UTF-8 (for the manifest and the tests).
std::string utf8_of_1252(std::string_view text);

// A label text from UTF-8: code page 1252, upper case, cut to 80 characters at a word. Each
// step that changed something is counted ("labels_base_letters", "labels_unknown_characters",
// "labels_cut").
std::string label_text(std::string_view utf8, Counts &counts, bool *ok = nullptr);

// The name of an object: `name`, else `name:fr`, else `name:en`; a tag whose text the code page
// cannot hold (not even by base letters) gives way to the next, and when none can, the first is
// taken with "?" for what it cannot hold. "" when the object has none of them.
std::string name_label(const osmium::TagList &tags, Counts &counts);

// Shield kinds of route numbers.
enum Shield : std::uint8_t {
    kInterstate = 1,
    kUsHighway = 2,
    kStateRoute = 3,
    kMotorway = 4,
    kOtherRoute = 5
};
// The first number of a `ref` tag, shield-coded: the shield byte and the number ("I 81" is 0x01
// "81", "US 322" 0x02 "322", "PA 230" 0x03 "230"; other numbers whole behind 0x04 on motorways,
// else 0x05). "" for an empty ref.
std::string shield_label(std::string_view ref, bool motorway, Counts &counts);
// Each number of a `ref` tag ("A 8;E 80") on its own, shield-coded, in the tag's order; empty
// ones left out.
std::vector<std::string> shield_labels(std::string_view ref, bool motorway, Counts &counts);
// The label of a road: its name, 0x1D and its shield-coded number; the name or the number alone
// when it has only one.
std::string road_label(const std::string &name, const std::string &shield);

// A house number as the property record keeps it: "12;14" becomes 12 (counted); a "-" is written
// "--" (the reader takes a single "-" as the start of a unit); `packed` when it is only digits
// and dashes, else it is a label text (upper case, "12A", "17 BIS").
struct NumberText {
    std::string text;
    bool packed = false;
};
std::optional<NumberText> house_number(std::string_view utf8, Counts &counts);
// A phone number: packed digits when it holds only digits and dashes, else a label text.
std::optional<NumberText> phone_number(std::string_view utf8, Counts &counts);

} // namespace tessel::osm2img
