// Pictures of the screen and of surfaces: RGB images and their PNG files (the headless display's
// output and the golden images of the tests), and RGB565 frames as the displays show them.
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

// A frame in the screen's own format: RGB565 values, rows top-down.
struct Image565 {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;

    Image565() = default;
    Image565(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
    std::uint16_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint16_t &at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    bool operator==(const Image565 &) const = default;
};

// RGB565 to 0x00RRGGBB, each channel widened with zero low bits (31 -> 248), as the graphics
// device interface reads 16-bit pixels.
constexpr std::uint32_t rgb_of_565(std::uint16_t v) {
    return static_cast<std::uint32_t>(v & 0xF800) << 8 |
           static_cast<std::uint32_t>(v & 0x07E0) << 5 |
           static_cast<std::uint32_t>(v & 0x001F) << 3;
}
constexpr std::uint16_t rgb565_of(std::uint32_t rgb) {
    return static_cast<std::uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) |
                                      ((rgb >> 3) & 0x001F));
}
Image to_rgb(const Image565 &frame);

// Writes an 8-bit RGB PNG file. False (with the reason in `error`) when it cannot be written.
bool write_png(const std::string &path, const Image &image, std::string *error = nullptr);
// Reads any PNG file as RGB (alpha dropped). False for a missing or damaged file.
bool read_png(const std::string &path, Image *out, std::string *error = nullptr);

} // namespace host
