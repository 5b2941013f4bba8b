// Pixel formats: reading and writing pixel values and turning them into colours and back.
//
// Pixels are stored as the platform stores DIBs: below 8 bits per pixel the leftmost pixel of a
// byte is in its most significant bits; 16- and 32-bit pixels are little-endian values read
// through their colour masks.

#include "gdi_internal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace gwe::detail {

namespace {

// One channel of a masked pixel as 8 bits (low bits zero when the channel is narrower).
std::uint32_t channel_in(std::uint32_t v, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask);
    const std::uint32_t c = (v & mask) >> shift;
    return width >= 8 ? c >> (width - 8) : c << (8 - width);
}

std::uint32_t channel_out(std::uint32_t c8, std::uint32_t mask) {
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask);
    const std::uint32_t c = width >= 8 ? c8 << (width - 8) : c8 >> (8 - width);
    return (c << shift) & mask;
}

// Colour-table search: an exact entry, else the one with the smallest sum of channel differences;
// the first of equals.
std::uint32_t nearest_entry(const PixelFormat &f, std::uint32_t rgb) {
    std::uint32_t best = 0;
    int best_sum = 1 << 30;
    for (std::size_t i = 0; i < f.colors.size(); ++i) {
        const std::uint32_t c = f.colors[i];
        if (c == rgb)
            return static_cast<std::uint32_t>(i);
        int sum = 0;
        for (int s = 0; s <= 16; s += 8)
            sum +=
                std::abs(static_cast<int>((c >> s) & 0xFF) - static_cast<int>((rgb >> s) & 0xFF));
        if (sum < best_sum) {
            best_sum = sum;
            best = static_cast<std::uint32_t>(i);
        }
    }
    return best;
}

} // namespace

std::uint32_t PixelFormat::value_mask() const {
    if (bpp <= 8)
        return (1u << bpp) - 1;
    return masks[0] | masks[1] | masks[2];
}

const PixelFormat &rgb565_format() {
    static const PixelFormat f = [] {
        PixelFormat p;
        p.bpp = 16;
        p.masks[0] = 0xF800;
        p.masks[1] = 0x07E0;
        p.masks[2] = 0x001F;
        return p;
    }();
    return f;
}

std::uint32_t to_rgb(const PixelFormat &f, std::uint32_t v) {
    if (f.bpp <= 8)
        return v < f.colors.size() ? f.colors[v] : 0;
    return channel_in(v, f.masks[0]) << 16 | channel_in(v, f.masks[1]) << 8 |
           channel_in(v, f.masks[2]);
}

std::uint32_t from_rgb(const PixelFormat &f, std::uint32_t rgb) {
    if (f.bpp <= 8)
        return nearest_entry(f, rgb);
    return channel_out((rgb >> 16) & 0xFF, f.masks[0]) |
           channel_out((rgb >> 8) & 0xFF, f.masks[1]) | channel_out(rgb & 0xFF, f.masks[2]);
}

std::uint32_t get_pixel(const std::uint8_t *row, int x, int bpp) {
    switch (bpp) {
    case 1:
    case 2:
    case 4: {
        const int bit = x * bpp;
        const int shift = 8 - bpp - (bit & 7);
        return (row[bit >> 3] >> shift) & ((1u << bpp) - 1);
    }
    case 8:
        return row[x];
    case 16:
        return static_cast<std::uint32_t>(row[x * 2]) | static_cast<std::uint32_t>(row[x * 2 + 1])
                                                            << 8;
    default:
        return static_cast<std::uint32_t>(row[x * 4]) |
               static_cast<std::uint32_t>(row[x * 4 + 1]) << 8 |
               static_cast<std::uint32_t>(row[x * 4 + 2]) << 16 |
               static_cast<std::uint32_t>(row[x * 4 + 3]) << 24;
    }
}

void put_pixel(std::uint8_t *row, int x, int bpp, std::uint32_t v) {
    switch (bpp) {
    case 1:
    case 2:
    case 4: {
        const int bit = x * bpp;
        const int shift = 8 - bpp - (bit & 7);
        const std::uint8_t mask = static_cast<std::uint8_t>(((1u << bpp) - 1) << shift);
        row[bit >> 3] = static_cast<std::uint8_t>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
        break;
    }
    case 8:
        row[x] = static_cast<std::uint8_t>(v);
        break;
    case 16:
        row[x * 2] = static_cast<std::uint8_t>(v);
        row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
        break;
    default:
        for (int b = 0; b < 4; ++b)
            row[x * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
        break;
    }
}

std::shared_ptr<BitmapObj> new_surface(int width, int height, std::uint16_t fill) {
    auto s = std::make_shared<BitmapObj>();
    s->width = std::max(width, 1);
    s->height = std::max(height, 1);
    s->top_down = true;
    s->stride = (s->width * 2 + 3) / 4 * 4;
    s->format = rgb565_format();
    s->dib = false;
    s->screen_surface = true;
    const auto words = static_cast<std::size_t>(s->stride / 4) * s->height;
    s->memory =
        fill == 0 ? Pixels(words) : Pixels(words, static_cast<std::uint32_t>(fill) * 0x10001u);
    return s;
}

} // namespace gwe::detail
