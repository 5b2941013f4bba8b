#pragma once
// The length of a map image from its first sector, for locations that keep no length of their
// own: the card's regions hold whole flash blocks, so what they give back runs on past the image.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rapi_tool {

// The image header's first 512 bytes: the end of its last partition in bytes, or nothing when
// the bytes are no image header ("DSKIMG" or "DSDIMG", 512-byte sectors, a partition).
std::optional<std::uint64_t> map_image_length(const std::uint8_t *header, std::size_t size);

} // namespace rapi_tool
