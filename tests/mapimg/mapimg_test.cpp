// The map-image builder writes the container format byte for byte: checked here against the
// format's offsets, independently of the reader.

#include "mapimg/mapimg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tessel::mapimg;

// Little-endian. at() throws for an offset past the end, so a short image fails the test instead
// of giving stray bytes.
std::uint32_t u16(const Bytes &b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}
std::uint32_t u32(const Bytes &b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}
// Zero bytes are kept, as the count and not a terminator sets the length. The range up to at + n
// must lie within the image.
std::string text(const Bytes &b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + at, b.begin() + at + n);
}

TEST(MapImageBuilder, WritesHeadersDirectoryAndBlocksAtTheirOffsets) {
    Image img;
    img.signature = "DSDIMG";
    img.version_major = 2;
    img.created = DateTime{2006, 1, 2, 3, 4, 5};
    Partition &p = img.partition();
    p.block_exp = 0;
    p.description = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // An entry's block list starts at byte 32 and takes two bytes a block, so 512 bytes hold 240
    // numbers and the 241st block forces a second part.
    p.add("MAP.TRE", Bytes(241 * 512, 9)); // 241 blocks: two parts
    p.add_free_entry();
    p.add("MAP.RGN", Bytes(3, 7));
    p.trailing_free = 2;
    Layout layout;
    const Bytes b = img.build(&layout);

    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(text(b, 16, 6), "DSDIMG");
    EXPECT_EQ(u16(b, 22), 512u);
    EXPECT_EQ(u16(b, 57), 2006u);
    EXPECT_EQ(b[63], 5);
    // Entries: header, TRE part 0 and 1, a free one, RGN, two trailing free ones.
    const std::uint32_t entries = 7, header_blocks = 2 + entries;
    // Nine header blocks, 241 for the TRE data and one for the three RGN bytes make 251 blocks, or
    // 128512 bytes.
    const std::uint32_t total = header_blocks + 241 + 1;
    EXPECT_EQ(u32(b, 446 + 8), 0u);
    EXPECT_EQ(u32(b, 446 + 12), total);
    EXPECT_EQ(u32(b, 446 + 16 + 12), 0u); // one partition
    EXPECT_EQ(b.size(), total * 512);

    EXPECT_EQ(b[64], 2);
    EXPECT_EQ(text(b, 65, 8), std::string("MORVEX\0\0", 8));
    EXPECT_EQ(text(b, 73, 20), "ABCDEFGHIJKLMNOPQRST");
    // The description is split: 20 characters at 73 and the remaining six at 101, with the block
    // size and block count between them.
    EXPECT_EQ(text(b, 101, 6), "UVWXYZ");
    EXPECT_EQ(b[97], 9);
    EXPECT_EQ(b[98], 0);
    EXPECT_EQ(u16(b, 99), total);

    auto entry = [&](unsigned i) { return std::size_t(2 + i) * 512; };
    EXPECT_EQ(b[entry(0)], 1);
    EXPECT_EQ(text(b, entry(0) + 1, 11), std::string(11, ' '));
    // The first entry describes the header itself: 9 * 512 bytes in blocks 0 to 8, and the list
    // slot after them holds the filler 0xFFFF.
    EXPECT_EQ(u32(b, entry(0) + 12), (2 + entries) * 512);
    for (unsigned k = 0; k < header_blocks; ++k)
        EXPECT_EQ(u16(b, entry(0) + 32 + 2 * k), k);
    EXPECT_EQ(u16(b, entry(0) + 32 + 2 * header_blocks), 0xFFFFu);

    EXPECT_EQ(text(b, entry(1) + 1, 11), "MAP     TRE");
    EXPECT_EQ(u32(b, entry(1) + 12), 241u * 512);
    EXPECT_EQ(b[entry(1) + 17], 0);
    EXPECT_EQ(u16(b, entry(1) + 32), header_blocks);
    // Slot 239 is the last of part 0, at byte 510 of the entry. Part 1 goes on with block 9 + 240
    // = 249.
    EXPECT_EQ(u16(b, entry(1) + 32 + 2 * 239), header_blocks + 239);
    EXPECT_EQ(b[entry(2) + 17], 1);
    EXPECT_EQ(text(b, entry(2) + 1, 11), "MAP     TRE");
    EXPECT_EQ(u16(b, entry(2) + 32), header_blocks + 240);
    EXPECT_EQ(u16(b, entry(2) + 34), 0xFFFFu);
    EXPECT_EQ(b[entry(3)], 0);
    EXPECT_EQ(text(b, entry(4) + 1, 11), "MAP     RGN");
    EXPECT_EQ(u16(b, entry(4) + 32), header_blocks + 241);
    EXPECT_EQ(b[(header_blocks + 241) * 512 + 2], 7);
    EXPECT_EQ(b[entry(5)], 0);
    // RGN is entry 4, and entries start at sector 2, hence sector 6.
    EXPECT_EQ(layout.parts[0].entry_sector("MAP.RGN"), 6u);
    EXPECT_EQ(layout.parts[0].data_sector("MAP.TRE", 240 * 512), header_blocks + 240);
}

// With 0xFFFF taken as filler, 16 bits cannot number 70000 one-sector blocks. Blocks of two
// sectors bring the data down to 35000 blocks, which fit.
TEST(MapImageBuilder, ChoosesTheSmallestBlockThatNumbersEveryBlock) {
    Image img;
    img.partition().add("BIG.DAT", Bytes(70000 * 512, 1)); // too many blocks of one sector
    Layout layout;
    const Bytes b = img.build(&layout);
    EXPECT_EQ(b[98], 1);
    EXPECT_EQ(layout.parts[0].sectors_per_block, 2u);
    EXPECT_LE(u16(b, 99), 0xFFFEu);
}

} // namespace
