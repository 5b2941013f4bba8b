// Image lists: images of one size kept as RGB565 pixels, transparent where they hold the key
// colour RGB(255,0,255).

#include "commctrl/commctrl.h"

#include "ce/kernel.h"
#include "gwe/gdi.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Keeps each image list as an object in a global map, with its address as the handle. Adding a
// bitmap converts it to RGB565, cuts it into images of the list's size and turns masked pixels
// into the key colour, so no separate mask is stored. Drawing copies one image out under the lock,
// puts it in a temporary bitmap and blits it with the key left out. One lock guards the map and
// the images. It is not recursive, and list_of takes it, so a function must look its list up
// before locking.
struct HIMAGELIST__ {};

namespace {

constexpr std::uint16_t kKey = 0xF81F; // RGB(255, 0, 255)

struct List : HIMAGELIST__ {
    int cx = 0;
    int cy = 0;
    int grow = 1;
    // Filled in behind an image that is drawn without ILD_TRANSPARENT; CLR_NONE means no fill.
    COLORREF background = CLR_NONE;
    std::vector<std::vector<std::uint16_t>> images; // cx * cy pixels each, rows top-down
};

std::mutex g_lock;
std::map<HIMAGELIST, std::shared_ptr<List>> g_lists;

// The shared pointer keeps the list alive for the caller even if ImageList_Destroy removes it from
// the map meanwhile. An unknown handle gives null and sets the last error.
std::shared_ptr<List> list_of(HIMAGELIST h) {
    std::lock_guard lk(g_lock);
    auto it = g_lists.find(h);
    if (it == g_lists.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Keeps the top 5, 6 and 5 bits of red, green and blue: RGB(255, 0, 255) gives 0xF800 | 0 | 0x1F,
// which is kKey.
std::uint16_t to565(COLORREF c) {
    return static_cast<std::uint16_t>((GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 |
                                      GetBValue(c) >> 3);
}

// A top-down RGB565 DIB section.
HBITMAP dib565(int w, int h, std::uint16_t **bits) {
    void *p = nullptr;
    HBITMAP b = gwe::dib_section(w, h, 16, &p);
    *bits = static_cast<std::uint16_t *>(p);
    return b;
}

int stride565(int w) {
    // Rows of a DIB are padded to 4 bytes, so an odd width gains one pixel: 5 gives 13 / 4 * 2 =
    // 6, while 4 stays 4.
    return (w * 2 + 3) / 4 * 2; // in pixels
}

// The pixels of any bitmap as RGB565, rows top-down.
bool pixels_of(HBITMAP bitmap, int *w, int *h, std::vector<std::uint16_t> *out) {
    BITMAP bm{};
    if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        return false;
    std::uint16_t *bits = nullptr;
    HBITMAP copy = dib565(bm.bmWidth, bm.bmHeight, &bits);
    if (!copy)
        return false;
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    HGDIOBJ old_src = SelectObject(src, bitmap);
    HGDIOBJ old_dst = SelectObject(dst, copy);
    // The blit does the conversion from whatever format the source has, so the loop below need
    // only read 16-bit pixels.
    BitBlt(dst, 0, 0, bm.bmWidth, bm.bmHeight, src, 0, 0, SRCCOPY);
    SelectObject(src, old_src);
    SelectObject(dst, old_dst);
    DeleteDC(src);
    DeleteDC(dst);
    const int s = stride565(bm.bmWidth);
    // The result has no padding: its rows are exactly the width apart, while the section's rows
    // are `s` apart.
    out->assign(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight, 0);
    for (int y = 0; y < bm.bmHeight; ++y)
        for (int x = 0; x < bm.bmWidth; ++x)
            (*out)[static_cast<std::size_t>(y) * bm.bmWidth + x] =
                bits[static_cast<std::size_t>(y) * s + x];
    DeleteObject(copy);
    *w = bm.bmWidth;
    *h = bm.bmHeight;
    return true;
}

// Cuts a bitmap into images of the list's size; `transparent` says which pixels become the key.
template <class F>
std::vector<std::vector<std::uint16_t>> cut(const List &l, HBITMAP image, F transparent) {
    std::vector<std::vector<std::uint16_t>> out;
    int w = 0, h = 0;
    std::vector<std::uint16_t> px;
    if (l.cx <= 0 || !pixels_of(image, &w, &h, &px))
        return out;
    // Columns left over at the right are ignored: a bitmap 50 px wide cut at 16 gives three
    // images, and its last 2 columns are unused.
    for (int n = 0; n < w / l.cx; ++n) {
        // Starts out all key, so when the bitmap is shorter than the list's images the missing
        // rows are transparent. Rows beyond the list's height are dropped.
        std::vector<std::uint16_t> img(static_cast<std::size_t>(l.cx) * l.cy, kKey);
        for (int y = 0; y < std::min(h, l.cy); ++y)
            for (int x = 0; x < l.cx; ++x) {
                const int sx = n * l.cx + x;
                const std::size_t si = static_cast<std::size_t>(y) * w + sx;
                // A source pixel that already has the key's value is transparent too, whatever the
                // test says.
                img[static_cast<std::size_t>(y) * l.cx + x] =
                    transparent(sx, y, px[si]) ? kKey : px[si];
            }
        out.push_back(std::move(img));
    }
    return out;
}

std::vector<std::vector<std::uint16_t>> cut_with_mask(const List &l, HBITMAP image, HBITMAP mask) {
    int mw = 0, mh = 0;
    std::vector<std::uint16_t> m;
    // Without a mask that can be read, the image is added with no pixels masked out.
    if (!mask || !pixels_of(mask, &mw, &mh, &m))
        return cut(l, image, [](int, int, std::uint16_t) { return false; });
    return cut(l, image, [&](int x, int y, std::uint16_t) {
        // A mask pixel other than black makes the image pixel transparent; pixels beyond the
        // mask's edges stay opaque.
        return x < mw && y < mh && m[static_cast<std::size_t>(y) * mw + x] != 0;
    });
}

// Returns the index of the first image added, with the rest following it in order, or -1 when the
// list is unknown or nothing was cut.
int append(HIMAGELIST h, std::vector<std::vector<std::uint16_t>> images) {
    auto l = list_of(h);
    if (!l || images.empty())
        return -1;
    std::lock_guard lk(g_lock);
    const int first = static_cast<int>(l->images.size());
    for (auto &img : images)
        l->images.push_back(std::move(img));
    return first;
}

// Draws pixels with the key colour left out.
BOOL draw_pixels(const List &l, const std::vector<std::uint16_t> &img, HDC dc, int x, int y,
                 COLORREF background) {
    std::uint16_t *bits = nullptr;
    HBITMAP b = dib565(l.cx, l.cy, &bits);
    if (!b)
        return FALSE;
    // The section's rows may be padded and the image's are not, so each side is indexed with its
    // own row length.
    const int s = stride565(l.cx);
    for (int yy = 0; yy < l.cy; ++yy)
        for (int xx = 0; xx < l.cx; ++xx)
            bits[static_cast<std::size_t>(yy) * s + xx] =
                img[static_cast<std::size_t>(yy) * l.cx + xx];
    // The fill must come before the image, because it shows through where the key pixels are left
    // out.
    if (background != CLR_NONE) {
        RECT r{x, y, x + l.cx, y + l.cy};
        HBRUSH br = CreateSolidBrush(background);
        FillRect(dc, &r, br);
        DeleteObject(br);
    }
    const BOOL ok = TransparentImage(dc, x, y, l.cx, l.cy, b, 0, 0, l.cx, l.cy, RGB(255, 0, 255));
    DeleteObject(b);
    return ok;
}

// Hands out a copy of the pixels, so the caller can draw or change them without holding the lock
// or touching the list.
bool image_copy(HIMAGELIST h, int index, std::shared_ptr<List> *l,
                std::vector<std::uint16_t> *img) {
    *l = list_of(h);
    if (!*l)
        return false;
    std::lock_guard lk(g_lock);
    if (index < 0 || index >= static_cast<int>((*l)->images.size()))
        return false;
    *img = (*l)->images[static_cast<std::size_t>(index)];
    return true;
}

} // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int initial, int grow) {
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto l = std::make_shared<List>();
    l->cx = cx;
    l->cy = cy;
    l->grow = grow > 0 ? grow : 1;
    // `initial` only reserves room, at most 1024 entries; the list still starts with no images.
    l->images.reserve(static_cast<std::size_t>(std::clamp(initial, 0, 1024)));
    std::lock_guard lk(g_lock);
    // The map's pointer is what keeps the list alive between calls, until ImageList_Destroy erases
    // it.
    g_lists[l.get()] = l;
    return l.get();
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    std::lock_guard lk(g_lock);
    // Frees the list at once unless another call still holds it, in which case it goes when that
    // call ends.
    if (g_lists.erase(list) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    auto l = list_of(list);
    if (!l)
        return 0;
    std::lock_guard lk(g_lock);
    return static_cast<int>(l->images.size());
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    auto l = list_of(list);
    return l ? append(list, cut_with_mask(*l, image, mask)) : -1;
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF key) {
    auto l = list_of(list);
    if (!l)
        return -1;
    // The key is compared after reduction to RGB565, so near colours match as well: RGB(248, 3,
    // 250) becomes the same value as RGB(255, 0, 255). With CLR_NONE no pixel is matched.
    const std::uint16_t k = to565(key);
    return append(
        list, cut(*l, image, [&](int, int, std::uint16_t v) { return key != CLR_NONE && v == k; }));
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
    auto l = list_of(list);
    if (!l)
        return FALSE;
    auto images = cut_with_mask(*l, image, mask);
    std::lock_guard lk(g_lock);
    // Only the first image cut from the bitmap is used, and an index outside the list changes
    // nothing.
    if (images.empty() || index < 0 || index >= static_cast<int>(l->images.size()))
        return FALSE;
    l->images[static_cast<std::size_t>(index)] = std::move(images.front());
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
    auto l = list_of(list);
    if (!l)
        return -1;
    std::uint16_t *bits = nullptr;
    HBITMAP b = dib565(l->cx, l->cy, &bits);
    if (!b)
        return -1;
    const int s = stride565(l->cx);
    // Fills the whole section with the key, padding included, so that every pixel the icon does
    // not paint stays transparent.
    for (int i = 0; i < s * l->cy; ++i)
        bits[i] = kKey;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b);
    const BOOL drawn = DrawIconEx(dc, 0, 0, icon, l->cx, l->cy, 0, nullptr, DI_NORMAL);
    SelectObject(dc, old);
    DeleteDC(dc);
    std::vector<std::uint16_t> img(static_cast<std::size_t>(l->cx) * l->cy);
    for (int y = 0; y < l->cy; ++y)
        for (int x = 0; x < l->cx; ++x)
            img[static_cast<std::size_t>(y) * l->cx + x] =
                bits[static_cast<std::size_t>(y) * s + x];
    DeleteObject(b);
    if (!drawn)
        return -1;
    std::lock_guard lk(g_lock);
    // An index of -1 appends the image and returns its new index; any other must name an image
    // already in the list.
    if (index == -1) {
        l->images.push_back(std::move(img));
        return static_cast<int>(l->images.size()) - 1;
    }
    if (index < 0 || index >= static_cast<int>(l->images.size()))
        return -1;
    l->images[static_cast<std::size_t>(index)] = std::move(img);
    return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    auto l = list_of(list);
    if (!l)
        return FALSE;
    std::lock_guard lk(g_lock);
    if (index == -1) {
        l->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(l->images.size()))
        return FALSE;
    // Later images move down by one, so indexes a caller holds beyond this one must be lowered.
    l->images.erase(l->images.begin() + index);
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
    std::shared_ptr<List> l;
    std::vector<std::uint16_t> img;
    if (!image_copy(list, index, &l, &img))
        return FALSE;
    return draw_pixels(*l, img, dc, x, y, (style & ILD_TRANSPARENT) ? CLR_NONE : l->background);
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int, int, COLORREF bk,
                      COLORREF, UINT style) {
    std::shared_ptr<List> l;
    std::vector<std::uint16_t> img;
    if (!image_copy(list, index, &l, &img))
        return FALSE;
    // ILD_TRANSPARENT wins over any colour given; after that CLR_DEFAULT stands for the list's own
    // background, and CLR_NONE again means no fill.
    const COLORREF back = (style & ILD_TRANSPARENT) ? CLR_NONE
                          : bk == CLR_DEFAULT       ? l->background
                                                    : bk;
    return draw_pixels(*l, img, dc, x, y, back);
}

BOOL commctrl::draw_image_disabled(HIMAGELIST list, int index, HDC dc, int x, int y) {
    std::shared_ptr<List> l;
    std::vector<std::uint16_t> img;
    if (!image_copy(list, index, &l, &img))
        return FALSE;
    // Every shown pixel becomes grey: dark ones 128, light ones 192.
    for (std::uint16_t &v : img) {
        if (v == kKey)
            continue;
        // Widens the channels to 8 bits and weighs red, green and blue 3, 6 and 1 in 10. White
        // gives 2504 / 10 = 250 and turns light grey; pure red gives 744 / 10 = 74 and turns dark
        // grey.
        const int luma = ((v >> 11) * 8 * 3 + ((v >> 5) & 0x3F) * 4 * 6 + (v & 0x1F) * 8) / 10;
        v = luma < 160 ? to565(RGB(128, 128, 128)) : to565(RGB(192, 192, 192));
    }
    return draw_pixels(*l, img, dc, x, y, CLR_NONE);
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int *cx, int *cy) {
    auto l = list_of(list);
    if (!l || !cx || !cy)
        return FALSE;
    *cx = l->cx;
    *cy = l->cy;
    return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy) {
    auto l = list_of(list);
    if (!l || cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096)
        return FALSE;
    std::lock_guard lk(g_lock);
    l->cx = cx;
    l->cy = cy;
    // The stored images have cx * cy pixels of the old size and would be indexed wrongly with the
    // new one, so they are all dropped, even when the size is the same.
    l->images.clear();
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
    auto l = list_of(list);
    if (!l)
        return CLR_NONE;
    std::lock_guard lk(g_lock);
    const COLORREF old = l->background;
    l->background = color;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) {
    auto l = list_of(list);
    return l ? l->background : CLR_NONE;
}

HIMAGELIST ImageList_LoadImage(HINSTANCE instance, LPCWSTR name, int cx, int grow, COLORREF key,
                               UINT type, UINT) {
    if (type != IMAGE_BITMAP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HBITMAP b = LoadBitmapW(instance, name);
    if (!b)
        return nullptr;
    BITMAP bm{};
    GetObjectW(b, sizeof bm, &bm);
    // The bitmap is taken as one strip whose height is the image height. The test on `cx` avoids a
    // division by zero; ImageList_Create then refuses such a width.
    HIMAGELIST l = ImageList_Create(cx, bm.bmHeight, ILC_COLOR16 | ILC_MASK,
                                    cx > 0 ? bm.bmWidth / cx : 0, grow);
    if (l)
        ImageList_AddMasked(l, b, key);
    // The list holds its own copy of the pixels, so the bitmap is no longer needed, whether or not
    // the list was made.
    DeleteObject(b);
    return l;
}
