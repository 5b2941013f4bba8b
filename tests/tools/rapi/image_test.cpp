// The length of a map image read back from a location that returns whole flash blocks.

#include "rapi/image.h"

#include "mapimg/mapimg.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tessel::mapimg::Bytes;

// One file in each partition, 3000, 3700 and 4400 bytes long for three, so that no two partitions
// hold the same amount.
Bytes built(int partitions) {
    tessel::mapimg::Image image;
    image.partitions.resize(partitions);
    for (int p = 0; p < partitions; ++p)
        image.partition(p).add("MAP" + std::to_string(p) + ".TRE", Bytes(3000 + 700 * p, 0x5A));
    return image.build();
}

TEST(MapImageLength, TheLastPartitionsEndIsTheImagesLength) {
    for (int partitions : {1, 3}) {
        Bytes image = built(partitions);
        const std::size_t length = image.size();
        // Adds 1 to 16384 bytes; a length already on a block boundary gains a whole block, so the
        // size passed in is never the answer.
        image.resize(length + 16384 - length % 16384, 0xFF); // the rest of the flash block
        EXPECT_EQ(rapi_tool::map_image_length(image.data(), image.size()), length) << partitions;
    }
}

TEST(MapImageLength, BytesThatAreNoImageHeaderGiveNone) {
    const Bytes good = built(1);
    struct Case {
        const char *what;
        std::size_t at, count;
        std::uint8_t value;
    };
    // Each case overwrites count bytes of a fresh copy of the good image, so one change alone must
    // cause the refusal.
    for (const Case &c : {Case{"erased region", 0, 512, 0xFF}, Case{"signature", 16, 1, 'X'},
                          Case{"sector size", 23, 1, 4}, Case{"no partition", 446 + 12, 4, 0}}) {
        Bytes bytes = good;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(c.at), c.count, c.value);
        EXPECT_EQ(rapi_tool::map_image_length(bytes.data(), bytes.size()), std::nullopt) << c.what;
    }
    // The bytes are good; only the length, one short of a 512-byte sector, is at fault.
    EXPECT_EQ(rapi_tool::map_image_length(good.data(), 511), std::nullopt) << "short";
}

} // namespace
