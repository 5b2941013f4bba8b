// RGB pictures of the screen and of surfaces, and their PNG files (the headless display's output
// and the golden images of the tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top-down

    Image() = default;
    Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint32_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Image &) const = default;
};

// Writes an 8-bit RGB PNG file. False (with the reason in `error`) when it cannot be written.
bool write_png(const std::string &path, const Image &image, std::string *error = nullptr);
// Reads any PNG file as RGB (alpha dropped). False for a missing or damaged file.
bool read_png(const std::string &path, Image *out, std::string *error = nullptr);

} // namespace host
