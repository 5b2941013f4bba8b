// Window-manager and graphics handle types and the small structures they share.
#pragma once

#include "ce/types.h"

#include <cstdint>

using ATOM = WORD;
using ULONG_PTR = std::uintptr_t;
using PVOID = void *;

// These structs are never defined here; each only gives its handle a distinct pointer type, so
// passing an HWND as an HDC fails to compile. The GDI aliases below share HGDIOBJ__, so mixing a
// brush and a font goes unnoticed.
struct HWND__;
struct HDC__;
struct HGDIOBJ__;
struct HMENU__;
struct HICON__;

using HWND = HWND__ *;
using HDC = HDC__ *;
using HGDIOBJ = HGDIOBJ__ *;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HRGN = HGDIOBJ;
using HMENU = HMENU__ *;
using HICON = HICON__ *;
using HCURSOR = HICON;

using COLORREF = DWORD;
// Red sits in the low byte, the reverse of 0x00RRGGBB: RGB(255, 128, 0) gives 0x000080FF. The BYTE
// casts wrap larger components, so 256 becomes 0.
#define RGB(r, g, b)                                                                               \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT *;

struct SIZE {
    LONG cx;
    LONG cy;
};
using LPSIZE = SIZE *;
using LPINT = int *;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
    // Compares coordinates, so two empty rectangles at different places are unequal.
    bool operator==(const RECT &) const = default;
};
using LPRECT = RECT *;
using LPCRECT = const RECT *;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG *;

// The DWORD step prevents sign extension into a 64-bit LPARAM when the high word is 0x8000 or
// more.
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
// The cast to short restores negative coordinates: 0xFFFB reads as -5, not 65531.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// The handheld's screen.
inline constexpr int kScreenWidth = 240;
inline constexpr int kScreenHeight = 320;
