// The object model of the graphics device interface, shared by its parts and by the window
// manager (window surfaces, painting). Not for code above the platform.
#pragma once

#include "gwe/gdi.h"
#include "region.h"

#include "host/zeroed.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace gwe::detail {

// How the pixel values of a surface turn into colours.
struct PixelFormat {
    int bpp = 0;
    std::vector<std::uint32_t> colors; // colour table below 16 bpp, 0x00RRGGBB
    std::uint32_t masks[3] = {};       // red, green, blue at 16 and 32 bpp

    bool operator==(const PixelFormat &) const = default;
    // The bits of a pixel value that hold colour.
    std::uint32_t value_mask() const;
};

const PixelFormat &rgb565_format();

// 0x00RRGGBB of a pixel value, and the pixel value of a colour (the exact colour-table entry when
// there is one, else the nearest).
std::uint32_t to_rgb(const PixelFormat &f, std::uint32_t v);
std::uint32_t from_rgb(const PixelFormat &f, std::uint32_t rgb);
// COLORREF (0x00BBGGRR) and 0x00RRGGBB.
constexpr std::uint32_t rgb_of(COLORREF c) {
    return (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF colorref_of(std::uint32_t rgb) {
    return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

std::uint32_t get_pixel(const std::uint8_t *row, int x, int bpp);
void put_pixel(std::uint8_t *row, int x, int bpp, std::uint32_t v);

// Pixel words. Only a new vector is zero: one made with a size alone (Pixels(n)), never a
// resize of an old one, whose new elements keep what its storage held.
using Pixels = std::vector<std::uint32_t, host::ReusedZeroedAllocator<std::uint32_t>>;

// Pixels of a bitmap, a window surface or the desktop. The lock serialises drawing with the
// screen's composition; window surfaces also carry where they are on the screen.
struct BitmapObj {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int stride = 0; // bytes per row, a multiple of 4
    PixelFormat format;
    Pixels memory;
    bool dib = true;           // a DIB section (its bits are the caller's); else a device bitmap
    bool stock = false;        // the 1 x 1 monochrome bitmap of new memory device contexts
    HDC selected_in = nullptr; // memory device context holding it, if any

    std::mutex lock;
    // Window surfaces and the desktop: shown on the screen at (screen_x, screen_y). Written under
    // the window-manager lock, read by the drawing code after it drew.
    bool screen_surface = false;
    std::atomic<int> screen_x{0};
    std::atomic<int> screen_y{0};
    std::atomic<bool> shown{false};

    std::uint8_t *top_row() {
        auto *base = reinterpret_cast<std::uint8_t *>(memory.data());
        return top_down ? base : base + static_cast<std::ptrdiff_t>(height - 1) * stride;
    }
    std::ptrdiff_t pitch() const { return top_down ? stride : -stride; }
    std::uint8_t *row(int y) { return top_row() + y * pitch(); }
};

// A new top-down RGB565 surface, filled with `fill`.
std::shared_ptr<BitmapObj> new_surface(int width, int height, std::uint16_t fill);

struct PenObj {
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct BrushObj {
    UINT style = BS_SOLID;
    COLORREF color = 0;
    std::shared_ptr<BitmapObj> pattern; // BS_PATTERN: a copy of the bitmap
};

struct FontObj {
    LOGFONTW lf{};
};

struct RegionObj {
    Region region;
};

// What a device context draws with; SaveDC keeps copies of it.
struct DcState {
    HBITMAP bitmap = nullptr; // memory device contexts
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    COLORREF text_color = 0x000000;
    COLORREF bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int poly_fill = ALTERNATE;
    UINT text_align = TA_TOP | TA_LEFT;
    POINT pos{0, 0};
    std::optional<Region> clip; // the caller's clip region, in the device context's coordinates
};

struct DcObj {
    enum class Kind { Memory, Window, Desktop };
    Kind kind = Kind::Memory;
    DcState state;
    std::vector<DcState> saved;
    // Window and desktop device contexts.
    HWND window = nullptr;
    std::shared_ptr<BitmapObj> surface;
    POINT origin{0, 0}; // where the device context's (0, 0) is on the surface
    Region visible;     // what it may touch, in surface coordinates
};

// What one drawing call works on: the target's pixels (locked for the call), the clip in surface
// coordinates, the offset from the device context's coordinates and the touched area.
struct Target {
    std::shared_ptr<BitmapObj> bitmap;
    POINT origin{0, 0};
    Region clip;
    RECT touched{};
};

// A snapshot of a device context for one drawing call. False (with the last error set) for a bad
// handle.
struct DcView {
    Target target;
    DcState state;
    std::shared_ptr<PenObj> pen;
    std::shared_ptr<BrushObj> brush;
    LOGFONTW font{};
};
bool dc_view(HDC hdc, DcView *out);
// The pixels a device context reads from and where its (0, 0) is on them, without the rest of a
// view (sources of block transfers). False (with the last error set) for a bad handle.
bool dc_surface(HDC hdc, std::shared_ptr<BitmapObj> *bitmap, POINT *origin);
// Stores the current position of a device context after a line call.
void dc_set_pos(HDC hdc, POINT pos);
// Marks what a drawing call touched on a window surface or the desktop as changed on the screen.
void target_done(Target &t);

std::shared_ptr<BitmapObj> bitmap_object(HBITMAP bitmap);
std::shared_ptr<BrushObj> brush_object(HBRUSH brush);
std::shared_ptr<RegionObj> region_object(HRGN region);

// Device contexts of windows, for the window manager: a device context on `surface` whose (0, 0)
// is at `origin` and that may touch `visible`.
HDC new_window_dc(HWND hwnd, std::shared_ptr<BitmapObj> surface, POINT origin, Region visible);
// The window of a window device context (null for others).
HWND dc_window(HDC hdc);
// Drops a window device context of `hwnd`; false when hdc is not one.
bool release_window_dc(HDC hdc, HWND hwnd);

// The desktop: what the screen shows where no window is.
std::shared_ptr<BitmapObj> desktop_surface();

// Colours of the system (0x00BBGGRR).
COLORREF sys_color(int index);

// A brush handle or a system colour index + 1 (as class brushes may be) as a colour; nullopt for
// the null brush or a bad handle.
std::optional<COLORREF> brush_color(HBRUSH brush);

} // namespace gwe::detail
