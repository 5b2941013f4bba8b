// Device contexts and bitmap objects.
//
// Handles of device contexts and of bitmaps come from one table under one lock. A memory device
// context starts with the stock 1 x 1 monochrome bitmap selected; a bitmap can be selected into one
// memory device context at a time and cannot be deleted while it is selected.

#include "ce/kernel.h"
#include "gdi_internal.h"
#include "window_internal.h"

#include <bit>
#include <map>
#include <new>
#include <variant>

namespace gwe::detail {

namespace {

// Larger DIB sections are refused as an allocation failure.
constexpr std::size_t kMaxDibBytes = 256u << 20;

using Entry = std::variant<std::shared_ptr<BitmapObj>, std::shared_ptr<DcObj>>;

struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, Entry> objects;
    std::uintptr_t next = 0x40000;
    HBITMAP stock_bitmap = nullptr;
};

std::uintptr_t key(const void *h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

std::uintptr_t insert_locked(Table &t, Entry e) {
    const std::uintptr_t id = t.next;
    t.next += 0x10;
    t.objects.emplace(id, std::move(e));
    return id;
}

Table &table() {
    static Table *t = [] {
        auto *tbl = new Table;
        auto stock = std::make_shared<BitmapObj>();
        stock->width = stock->height = 1;
        stock->stride = 4;
        stock->format.bpp = 1;
        stock->format.colors = {0x000000, 0xFFFFFF};
        stock->memory.assign(1, 0);
        stock->stock = true;
        tbl->stock_bitmap = reinterpret_cast<HBITMAP>(insert_locked(*tbl, stock));
        return tbl;
    }();
    return *t;
}

std::shared_ptr<BitmapObj> bitmap_locked(Table &t, const void *h) {
    auto it = t.objects.find(key(h));
    if (it == t.objects.end())
        return nullptr;
    auto *p = std::get_if<std::shared_ptr<BitmapObj>>(&it->second);
    return p ? *p : nullptr;
}

std::shared_ptr<DcObj> dc_locked(Table &t, const void *h) {
    auto it = t.objects.find(key(h));
    if (it == t.objects.end())
        return nullptr;
    auto *p = std::get_if<std::shared_ptr<DcObj>>(&it->second);
    return p ? *p : nullptr;
}

// Makes `bitmap` the selected bitmap of the memory device context `hdc`.
void select_locked(Table &t, HDC hdc, DcObj &dc, HBITMAP bitmap) {
    if (auto old = bitmap_locked(t, dc.bitmap); old && !old->stock)
        old->selected_in = nullptr;
    auto now = bitmap_locked(t, bitmap);
    if (!now || (!now->stock && now->selected_in != nullptr && now->selected_in != hdc)) {
        bitmap = t.stock_bitmap;
        now = bitmap_locked(t, bitmap);
    }
    if (!now->stock)
        now->selected_in = hdc;
    dc.bitmap = bitmap;
}

HDC new_dc_locked(Table &t, std::shared_ptr<DcObj> dc) {
    return reinterpret_cast<HDC>(insert_locked(t, std::move(dc)));
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool contiguous_mask(std::uint32_t m) {
    if (m == 0)
        return false;
    const std::uint32_t shifted = m >> std::countr_zero(m);
    return (shifted & (shifted + 1)) == 0;
}

} // namespace

bool blit_sides(HDC dst, HDC src, BlitSides *out) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto s = dc_locked(t, src);
    auto d = dc_locked(t, dst);
    if (!s || !d) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!s->memory) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    out->src_bitmap = bitmap_locked(t, s->bitmap);
    if (d->memory) {
        out->dst_bitmap = bitmap_locked(t, d->bitmap);
    } else {
        out->dst_bitmap = nullptr;
        out->dst_area = d->area;
    }
    return true;
}

std::shared_ptr<BitmapObj> bitmap_object(HBITMAP bitmap) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    return bitmap_locked(t, bitmap);
}

} // namespace gwe::detail

using namespace gwe::detail;

HDC CreateCompatibleDC(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (hdc != nullptr && !dc_locked(t, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<DcObj>();
    dc->bitmap = t.stock_bitmap;
    return new_dc_locked(t, std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = dc_locked(t, hdc);
    if (!dc)
        return fail(ERROR_INVALID_HANDLE);
    if (auto b = bitmap_locked(t, dc->bitmap); b && !b->stock)
        b->selected_in = nullptr;
    t.objects.erase(key(hdc));
    return TRUE;
}

int SaveDC(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = dc_locked(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    dc->saved.push_back(dc->bitmap);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = dc_locked(t, hdc);
    if (!dc)
        return fail(ERROR_INVALID_HANDLE);
    const int depth = static_cast<int>(dc->saved.size());
    const int state = saved < 0 ? depth + saved + 1 : saved;
    if (saved == 0 || state < 1 || state > depth)
        return fail(ERROR_INVALID_PARAMETER);
    const HBITMAP bitmap = dc->saved[state - 1];
    dc->saved.resize(state - 1);
    if (dc->memory)
        select_locked(t, hdc, *dc, bitmap);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    RECT area{0, 0, kScreenWidth, kScreenHeight};
    if (hwnd != nullptr && !window_screen_rect(hwnd, &area)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = std::make_shared<DcObj>();
    dc->memory = false;
    dc->window = hwnd;
    dc->area = area;
    return new_dc_locked(t, std::move(dc));
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = dc_locked(t, hdc);
    if (!dc || dc->memory || dc->window != hwnd)
        return 0;
    t.objects.erase(key(hdc));
    return 1;
}

int GetDeviceCaps(HDC hdc, int index) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (!dc_locked(t, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (index) {
    case BITSPIXEL:
        return 16;
    case PLANES:
        return 1;
    case HORZRES:
        return kScreenWidth;
    case VERTRES:
        return kScreenHeight;
    default:
        return 0;
    }
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO *bmi, UINT usage, void **bits, HANDLE section,
                         DWORD offset) {
    (void)offset;
    if (bits)
        *bits = nullptr;
    if (bmi == nullptr || usage != DIB_RGB_COLORS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (section != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const BITMAPINFOHEADER &h = bmi->bmiHeader;
    const int bpp = h.biBitCount;
    const bool depth_ok = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 32;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN || h.biPlanes != 1 || !depth_ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    auto bm = std::make_shared<BitmapObj>();
    bm->width = h.biWidth;
    bm->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    bm->top_down = h.biHeight < 0;
    bm->format.bpp = bpp;
    // The colour table or the masks follow the header as it is declared, whatever its size.
    const auto *after = reinterpret_cast<const std::uint8_t *>(bmi) + h.biSize;
    if (bpp <= 8) {
        if (h.biCompression != BI_RGB) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const DWORD max_colors = 1u << bpp;
        const DWORD n = h.biClrUsed == 0 || h.biClrUsed > max_colors ? max_colors : h.biClrUsed;
        for (DWORD i = 0; i < n; ++i) {
            const std::uint8_t *q = after + i * 4;
            bm->format.colors.push_back(static_cast<std::uint32_t>(q[2]) << 16 |
                                        static_cast<std::uint32_t>(q[1]) << 8 | q[0]);
        }
    } else if (h.biCompression == BI_BITFIELDS) {
        for (int i = 0; i < 3; ++i) {
            std::uint32_t m = 0;
            for (int b = 0; b < 4; ++b)
                m |= static_cast<std::uint32_t>(after[i * 4 + b]) << (8 * b);
            if (!contiguous_mask(m) || (bpp == 16 && m > 0xFFFF)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            bm->format.masks[i] = m;
        }
    } else if (h.biCompression == BI_RGB) {
        const std::uint32_t rgb555[3] = {0x7C00, 0x03E0, 0x001F};
        const std::uint32_t rgb888[3] = {0xFF0000, 0x00FF00, 0x0000FF};
        for (int i = 0; i < 3; ++i)
            bm->format.masks[i] = bpp == 16 ? rgb555[i] : rgb888[i];
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    const std::uint64_t stride = (static_cast<std::uint64_t>(bm->width) * bpp + 31) / 32 * 4;
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(bm->height);
    if (bytes > kMaxDibBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        bm->memory.assign(bytes / 4, 0);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    bm->stride = static_cast<int>(stride);

    Table &t = table();
    std::lock_guard lk(t.lock);
    if (hdc != nullptr && !dc_locked(t, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *pixels = bm->memory.data();
    const auto id = insert_locked(t, std::move(bm));
    if (bits)
        *bits = pixels;
    return reinterpret_cast<HBITMAP>(id);
}

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto bm = bitmap_locked(t, obj);
    if (!bm) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (out == nullptr)
        return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAP b{};
    b.bmWidth = bm->width;
    b.bmHeight = bm->height;
    b.bmWidthBytes = bm->stride;
    b.bmPlanes = 1;
    b.bmBitsPixel = static_cast<WORD>(bm->format.bpp);
    b.bmBits = bm->stock ? nullptr : bm->memory.data();
    *static_cast<BITMAP *>(out) = b;
    return sizeof(BITMAP);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = dc_locked(t, hdc);
    auto bm = bitmap_locked(t, obj);
    if (!dc || !bm) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!dc->memory || (!bm->stock && bm->selected_in != nullptr && bm->selected_in != hdc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const HBITMAP old = dc->bitmap;
    select_locked(t, hdc, *dc, obj);
    return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto bm = bitmap_locked(t, obj);
    if (!bm)
        return fail(ERROR_INVALID_HANDLE);
    if (bm->stock)
        return TRUE;
    if (bm->selected_in != nullptr)
        return fail(ERROR_BUSY);
    t.objects.erase(key(obj));
    return TRUE;
}
