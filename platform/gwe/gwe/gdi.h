// Graphics device interface: device contexts over DIB sections and the screen, bitmap objects and
// block transfers. The screen is one 240 x 320 RGB565 surface; a window's device context draws
// into the rectangle of the screen that the window's client area covers.
#pragma once

#include "ce/types.h"
#include "gwe/handles.h"
#include "host/image.h"

#include <cstdint>

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // positive: rows stored bottom-up; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// The header is followed by the colour table (below 16 bits per pixel) or, with BI_BITFIELDS, by
// the red, green and blue masks as three DWORDs.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

inline constexpr DWORD SRCCOPY = 0x00CC0020;

// GetDeviceCaps indexes.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;

// Device contexts
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
// Returns the new depth of the saved-state stack (1 for the first save), 0 on failure.
int SaveDC(HDC hdc);
// saved > 0 restores that state and drops the ones above it; saved < 0 goes back that many states.
BOOL RestoreDC(HDC hdc, int saved);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
int GetDeviceCaps(HDC hdc, int index);

// Objects
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO *bmi, UINT usage, void **bits, HANDLE section,
                         DWORD offset);
int GetObjectW(HGDIOBJ obj, int size, LPVOID out);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
BOOL DeleteObject(HGDIOBJ obj);

// Only SRCCOPY is supported; the source must be a memory device context.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);

namespace gwe {

// The screen's pixels (RGB565, rows top-down) for the display backends. Fills the screen with one
// value; reads one pixel.
void screen_fill(std::uint16_t value);
std::uint16_t screen_pixel(int x, int y);

// Pictures of the screen and of DIB sections as RGB images, for the headless display and tests.
host::Image screen_image();
bool bitmap_image(HBITMAP bitmap, host::Image *out);

} // namespace gwe
