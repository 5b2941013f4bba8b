// Block transfers between bitmaps and onto the screen, and pictures of both.
//
// Pixels are stored as the platform stores DIBs: below 8 bits per pixel the leftmost pixel of a
// byte is in its most significant bits; 16- and 32-bit pixels are little-endian values read through
// their colour masks. Transfers between equal formats copy the bits; others go through RGB.

#include "ce/kernel.h"
#include "gdi_internal.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace gwe::detail {

namespace {

struct Screen {
    std::mutex lock;
    std::uint16_t pixels[kScreenWidth * kScreenHeight] = {};
};

Screen &screen() {
    static Screen *s = new Screen;
    return *s;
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

std::uint32_t to_rgb(const PixelFormat &f, std::uint32_t v) {
    if (f.bpp <= 8)
        return v < f.colors.size() ? f.colors[v] : 0;
    return channel_in(v, f.masks[0]) << 16 | channel_in(v, f.masks[1]) << 8 |
           channel_in(v, f.masks[2]);
}

// Colour-table search: the entry with the smallest sum of channel differences, the first of equals.
std::uint32_t nearest_entry(const PixelFormat &f, std::uint32_t rgb) {
    std::uint32_t best = 0;
    int best_sum = 1 << 30;
    for (std::size_t i = 0; i < f.colors.size(); ++i) {
        const std::uint32_t c = f.colors[i];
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

std::uint32_t from_rgb(const PixelFormat &f, std::uint32_t rgb) {
    if (f.bpp <= 8)
        return nearest_entry(f, rgb);
    return channel_out((rgb >> 16) & 0xFF, f.masks[0]) |
           channel_out((rgb >> 8) & 0xFF, f.masks[1]) | channel_out(rgb & 0xFF, f.masks[2]);
}

Surface bitmap_surface(BitmapObj &b) {
    return Surface{b.top_row(), b.pitch(), b.width, b.height, &b.format};
}

Surface screen_surface() {
    return Surface{reinterpret_cast<std::uint8_t *>(screen().pixels), kScreenWidth * 2,
                   kScreenWidth, kScreenHeight, &screen_format()};
}

// Copies a cx x cy block; both blocks lie inside their surfaces.
void copy_block(const Surface &d, int dx, int dy, const Surface &s, int sx, int sy, int cx,
                int cy) {
    const int dbpp = d.format->bpp;
    const int sbpp = s.format->bpp;
    // Rows go bottom-up when the target rows overlap later source rows of the same memory.
    const std::uint8_t *src_first = s.top + sy * s.pitch;
    std::uint8_t *dst_first = d.top + dy * d.pitch;
    const bool upward = src_first < dst_first;
    const bool same = *d.format == *s.format;
    if (same && dbpp >= 8 && dx == 0 && sx == 0 && d.pitch == s.pitch &&
        d.pitch == static_cast<std::ptrdiff_t>(cx) * (dbpp / 8)) {
        // Whole rows without padding on both sides: one block of bytes.
        const std::uint8_t *from = d.pitch > 0 ? src_first : src_first + (cy - 1) * s.pitch;
        std::uint8_t *to = d.pitch > 0 ? dst_first : dst_first + (cy - 1) * d.pitch;
        std::memmove(to, from, static_cast<std::size_t>(cx) * (dbpp / 8) * cy);
        return;
    }
    for (int i = 0; i < cy; ++i) {
        const int r = upward ? cy - 1 - i : i;
        const std::uint8_t *srow = s.top + (sy + r) * s.pitch;
        std::uint8_t *drow = d.top + (dy + r) * d.pitch;
        if (same && dbpp >= 8) {
            const int bytes = dbpp / 8;
            std::memmove(drow + dx * bytes, srow + sx * bytes,
                         static_cast<std::size_t>(cx) * bytes);
        } else if (same) {
            // Sub-byte pixels: right to left when the block moves right within a row.
            const bool backwards = srow == drow && sx < dx;
            for (int j = 0; j < cx; ++j) {
                const int c = backwards ? cx - 1 - j : j;
                put_pixel(drow, dx + c, dbpp, get_pixel(srow, sx + c, sbpp));
            }
        } else {
            std::uint32_t last_in = 0, last_out = 0;
            bool have_last = false;
            for (int c = 0; c < cx; ++c) {
                const std::uint32_t v = get_pixel(srow, sx + c, sbpp);
                if (!have_last || v != last_in) {
                    last_in = v;
                    last_out = from_rgb(*d.format, to_rgb(*s.format, v));
                    have_last = true;
                }
                put_pixel(drow, dx + c, dbpp, last_out);
            }
        }
    }
}

host::Image surface_image(const Surface &s) {
    host::Image img(s.width, s.height);
    for (int y = 0; y < s.height; ++y) {
        const std::uint8_t *row = s.top + y * s.pitch;
        for (int x = 0; x < s.width; ++x)
            img.at(x, y) = to_rgb(*s.format, get_pixel(row, x, s.format->bpp));
    }
    return img;
}

} // namespace

const PixelFormat &screen_format() {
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

std::uint16_t *screen_pixels() {
    return screen().pixels;
}
std::mutex &screen_lock() {
    return screen().lock;
}

} // namespace gwe::detail

using namespace gwe::detail;

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    if (rop != SRCCOPY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    BlitSides sides;
    if (!blit_sides(dst, src, &sides))
        return FALSE;
    if (cx <= 0 || cy <= 0 || !sides.src_bitmap)
        return TRUE;

    const Surface s = bitmap_surface(*sides.src_bitmap);
    Surface d;
    // Bounds of the target in the target surface's pixels, and where the caller's (0, 0) lies.
    long bx0 = 0, by0 = 0, bx1 = 0, by1 = 0, ox = 0, oy = 0;
    if (sides.dst_bitmap) {
        d = bitmap_surface(*sides.dst_bitmap);
        bx1 = d.width;
        by1 = d.height;
    } else {
        d = screen_surface();
        const RECT &a = sides.dst_area;
        ox = a.left;
        oy = a.top;
        bx0 = std::max<long>(a.left, 0);
        by0 = std::max<long>(a.top, 0);
        bx1 = std::min<long>(a.right, kScreenWidth);
        by1 = std::min<long>(a.bottom, kScreenHeight);
    }

    long dx = x + ox, dy = y + oy, sx = x1, sy = y1, w = cx, h = cy;
    auto cut_start = [](long &dpos, long &spos, long &len, long dmin) {
        if (dpos < dmin) {
            spos += dmin - dpos;
            len -= dmin - dpos;
            dpos = dmin;
        }
        if (spos < 0) {
            dpos -= spos;
            len += spos;
            spos = 0;
        }
    };
    cut_start(dx, sx, w, bx0);
    cut_start(dy, sy, h, by0);
    w = std::min({w, bx1 - dx, static_cast<long>(s.width) - sx});
    h = std::min({h, by1 - dy, static_cast<long>(s.height) - sy});
    if (w <= 0 || h <= 0)
        return TRUE;

    if (sides.dst_bitmap) {
        copy_block(d, static_cast<int>(dx), static_cast<int>(dy), s, static_cast<int>(sx),
                   static_cast<int>(sy), static_cast<int>(w), static_cast<int>(h));
    } else {
        std::lock_guard lk(screen_lock());
        copy_block(d, static_cast<int>(dx), static_cast<int>(dy), s, static_cast<int>(sx),
                   static_cast<int>(sy), static_cast<int>(w), static_cast<int>(h));
    }
    return TRUE;
}

namespace gwe {

void screen_fill(std::uint16_t value) {
    std::lock_guard lk(screen_lock());
    std::fill_n(screen_pixels(), kScreenWidth * kScreenHeight, value);
}

std::uint16_t screen_pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight)
        return 0;
    std::lock_guard lk(screen_lock());
    return screen_pixels()[y * kScreenWidth + x];
}

host::Image screen_image() {
    std::lock_guard lk(screen_lock());
    return surface_image(screen_surface());
}

bool bitmap_image(HBITMAP bitmap, host::Image *out) {
    auto b = detail::bitmap_object(bitmap);
    if (!b)
        return false;
    *out = surface_image(bitmap_surface(*b));
    return true;
}

} // namespace gwe
