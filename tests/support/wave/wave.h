// RIFF WAVE files for the clip tests, written from the format description: the header, chunks in
// any order and number, and sizes that lie, so that every malformed case can be laid out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test::wave {

struct Format {
    std::uint16_t tag = 1; // PCM
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint32_t byte_rate = 8000;
    std::uint16_t block_align = 1;
    std::uint16_t bits = 8;
};

// An 8-bit mono PCM format at a sample rate.
Format pcm8(std::uint32_t rate);

struct Chunk {
    std::string id;   // four characters
    std::string body; // the bytes that follow the header
    // The size written in the header when it is not the body's.
    std::optional<std::uint32_t> declared = std::nullopt;
    // Writes a pad byte after an odd body, as some writers do.
    bool pad = false;
};

// The format chunk: 16 bytes, or 18 with cbSize and the extra bytes when `extra` is given.
Chunk fmt(const Format &f, std::optional<std::string_view> extra = std::nullopt);
Chunk data(std::string_view samples);

// "RIFF", the size of what follows, "WAVE" and the chunks.
std::string riff(const std::vector<Chunk> &chunks);
// A plain clip: format and samples.
std::string clip(const Format &f, std::string_view samples);
// n samples of one value (8-bit: 0x80 is silence).
std::string samples(std::size_t n, std::uint8_t value);

} // namespace tessel::test::wave
