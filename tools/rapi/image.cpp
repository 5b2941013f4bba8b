/*
 * Works out a map image's length in bytes from its first sector: once the marks of an image header
 * are found, it takes the furthest end among the four partition entries.
 */
#include "rapi/image.h"

#include <algorithm>
#include <cstring>

namespace rapi_tool {

namespace {

std::uint32_t le(const std::uint8_t *p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

std::optional<std::uint64_t> map_image_length(const std::uint8_t *header, std::size_t size) {
    constexpr std::uint32_t kSector = 512;
    if (size < kSector)
        return std::nullopt;
    if (std::memcmp(header + 16, "DSKIMG", 6) != 0 && std::memcmp(header + 16, "DSDIMG", 6) != 0)
        return std::nullopt;
    if (le(header + 22, 2) != kSector)
        return std::nullopt;
    // The partition table at 446: four entries of 16 bytes, first sector at 8, count at 12.
    std::uint64_t end = 0;
    for (int p = 0; p < 4; ++p) {
        const std::uint8_t *entry = header + 446 + 16 * p;
        // Being 64 bits wide, this keeps the sum and product from wrapping: first sector 2048 and
        // 4096 sectors end at 6144 * 512 = 3145728.
        const std::uint64_t sectors = le(entry + 12, 4);
        if (sectors != 0)
            end = std::max(end, (le(entry + 8, 4) + sectors) * kSector);
    }
    if (end == 0)
        return std::nullopt;
    return end;
}

} // namespace rapi_tool
