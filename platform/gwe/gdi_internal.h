// The object model shared by the device-context, bitmap and transfer code of the graphics device
// interface. Not for code above the platform.
#pragma once

#include "gwe/gdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace gwe::detail {

// How the pixel values of a surface turn into colours.
struct PixelFormat {
    int bpp = 0;
    std::vector<std::uint32_t> colors; // colour table below 16 bpp, 0x00RRGGBB
    std::uint32_t masks[3] = {};       // red, green, blue at 16 and 32 bpp

    bool operator==(const PixelFormat &) const = default;
};

const PixelFormat &screen_format();

struct BitmapObj {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int stride = 0; // bytes per row, a multiple of 4
    PixelFormat format;
    std::vector<std::uint32_t> memory;
    HDC selected_in = nullptr; // memory device context holding it, if any
    bool stock = false;

    // First byte of the row shown at the top.
    std::uint8_t *top_row() {
        auto *base = reinterpret_cast<std::uint8_t *>(memory.data());
        return top_down ? base : base + static_cast<std::ptrdiff_t>(height - 1) * stride;
    }
    std::ptrdiff_t pitch() const { return top_down ? stride : -stride; }
};

struct DcObj {
    bool memory = true;         // a memory device context; otherwise a window's or the screen's
    HBITMAP bitmap = nullptr;   // memory device contexts: the selected bitmap
    HWND window = nullptr;      // window device contexts (null for the whole screen)
    RECT area = {};             // window device contexts: the area of the screen they draw on
    std::vector<HBITMAP> saved; // SaveDC states
};

// A rectangle of pixels that a transfer reads or writes.
struct Surface {
    std::uint8_t *top = nullptr; // first byte of the top row
    std::ptrdiff_t pitch = 0;    // bytes from a row to the one below it
    int width = 0;
    int height = 0;
    const PixelFormat *format = nullptr;
};

// Looks up the surfaces behind device contexts for a transfer. The shared pointers keep the
// bitmaps alive while the transfer runs outside the table lock.
struct BlitSides {
    std::shared_ptr<BitmapObj> src_bitmap;
    std::shared_ptr<BitmapObj> dst_bitmap; // null when the target is the screen
    RECT dst_area = {};                    // the screen area of a window target
};
// False (with the last error set) when either device context cannot take part in a transfer.
bool blit_sides(HDC dst, HDC src, BlitSides *out);
// The bitmap behind a handle, or null.
std::shared_ptr<BitmapObj> bitmap_object(HBITMAP bitmap);

// The screen's pixels and their lock.
std::uint16_t *screen_pixels();
std::mutex &screen_lock();

} // namespace gwe::detail
