// Map-image containers written from the container format, for the tests and the map compiler.
//
// An Image is a description in C++: header values and up to four partitions, each a list of
// subfiles (name, extension, bytes) with free directory entries where the test wants them.
// build() lays it out: the image header with the partition table in sector 0, in each partition
// its header, the directory (the header-area entry first, then one entry per part of each
// subfile, 240 block numbers per part) and the data blocks. The subfile writers (TRE, RGN, LBL,
// ...) produce the bytes that Partition::add takes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::mapimg {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kSector = 512;
inline constexpr std::uint32_t kBlocksPerPart = 240;

struct Subfile {
    std::string name; // at most 8 characters; blank-padded in the directory
    std::string ext;  // at most 3 characters
    Bytes data;
    std::uint8_t flags = 0; // the directory entry's flags byte
    // Where the blocks lie: logical block k is stored in physical block first + block_order[k],
    // first being the subfile's first block. Empty: in order (which keeps the image contiguous).
    std::vector<std::uint32_t> block_order;
    // The parts after part 0 are listed at the end of the directory instead of right behind it.
    bool parts_at_end = false;
};

struct Partition {
    std::string description;        // at most 50 characters (20 in the first part, 30 after)
    int block_exp = -1;             // sectors per block = 1 << block_exp; -1: the builder chooses
    std::uint8_t dir_start = 2;     // sector of the first directory entry; 0 stands for 256
    std::uint32_t spare_blocks = 0; // free blocks counted in the total behind the data
    unsigned trailing_free = 0;     // free entries behind the last used one

    // Adds a subfile named "NAME.EXT".
    Subfile &add(std::string_view name_dot_ext, Bytes data);
    // A free directory entry at this point of the directory; with a name it looks like a deleted
    // subfile (byte 0 is 0, the rest of the entry filled in).
    void add_free_entry(std::string_view name_dot_ext = "");

    struct Item {
        bool free = false;
        std::size_t file = 0;  // index in files (used entries)
        std::string free_name; // "NAME.EXT" of a free entry
    };
    std::vector<Subfile> files;
    std::vector<Item> items; // directory order
};

struct DateTime {
    std::uint16_t year = 2005;
    std::uint8_t month = 6, day = 15, hour = 12, minute = 30, second = 45;
};

// Where build() put things, for tests that damage or inspect an image.
struct Layout {
    struct Entry {
        std::string name; // "NAME.EXT"; "" for the header area, "-" for a free entry
        std::uint8_t part = 0;
        std::uint32_t sector = 0; // absolute sector of the directory entry in the image
    };
    struct Part {
        std::uint32_t first_sector = 0;
        std::uint32_t sectors = 0;
        std::uint32_t sectors_per_block = 1;
        std::uint32_t dir_start = 0;      // in sectors from the partition's first sector
        std::uint32_t header_entries = 0; // directory entries the header area counts
        std::uint16_t total_blocks = 0;
        std::vector<Entry> entries; // directory order
        // Sector (absolute) that holds byte `offset` of the subfile "NAME.EXT".
        std::uint32_t data_sector(std::string_view name_dot_ext, std::uint32_t offset) const;
        // Absolute sector of the directory entry of "NAME.EXT" (part p).
        std::uint32_t entry_sector(std::string_view name_dot_ext, std::uint8_t p = 0) const;

        struct Placed {
            std::string name;
            std::uint32_t first_block = 0;
            std::vector<std::uint32_t> blocks; // physical block of each logical block
        };
        std::vector<Placed> placed;
    };
    std::vector<Part> parts;
};

struct Image {
    std::string signature = "DSKIMG"; // or "DSDIMG"
    std::uint8_t version_major = 1, version_minor = 0;
    std::uint8_t update_month = 6, update_year = 105;
    std::uint8_t byte14 = 0;
    std::array<std::uint8_t, 9> bytes48{};
    DateTime created;
    std::vector<Partition> partitions = std::vector<Partition>(1);

    Partition &partition(std::size_t i = 0) { return partitions.at(i); }

    // The whole image; layout (when given) receives where everything went.
    Bytes build(Layout *layout = nullptr) const;
    // The same into `out`, whose storage is reused (for callers that build thousands of images).
    void build(Bytes &out, Layout *layout = nullptr) const;
};

// The image files' names and where they lie on the device.
enum class Kind { Base, Supplementary }; // "ZORMBMAP.IMG", "ZORMSUPP.IMG"
// "\Morvex\<file>" in the internal store, or "\<card>\Morvex\<file>" on a storage card.
std::u16string image_path(Kind kind, std::string_view card = {});

// Writes bytes to a host file, creating its folders.
void write_file(const std::filesystem::path &path, const Bytes &bytes);

} // namespace tessel::mapimg
