// Settings tag files for tests, written and read from the format alone: little-endian, u16
// version, u16 number of tags, then per tag u32 tag number, u32 number of chunks and the chunks,
// each a u16 size and that many bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test::tagfile {

// The seven tag files by file number, as platform paths ("\Morvex\MORVEX.NVM", ...).
inline constexpr int kFileCount = 7;
std::u16string path(int file);
// The same name with another extension (".BAD", ".TMP").
std::u16string path(int file, std::u16string_view extension);

struct Tag {
    std::uint32_t number = 0;
    std::vector<std::string> chunks;
    bool operator==(const Tag &) const = default;
};

struct File {
    std::uint16_t version = 0;
    std::optional<std::uint16_t> count; // the header's tag count; the number of tags when unset
    std::vector<Tag> tags;
    bool operator==(const File &) const = default;
};

std::string encode(const File &file);

// A file as the store must write it: version 0 and the header counting exactly its tags.
File saved(std::vector<Tag> tags);

// Reads a whole file; nullopt when it is short, has bytes left over or a count that does not
// match its tags.
std::optional<File> decode(std::string_view bytes);

std::ostream &operator<<(std::ostream &out, const Tag &tag);
std::ostream &operator<<(std::ostream &out, const File &file);

} // namespace tessel::test::tagfile
