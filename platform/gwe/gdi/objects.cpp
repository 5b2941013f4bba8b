// Graphic objects and device contexts behind handles.
//
// Every object lives in one table under one lock; handles are never reused, so a deleted object's
// handle stays bad. A memory device context starts with the stock 1 x 1 monochrome bitmap, the
// black pen, the white brush and the system font. A bitmap can be selected into one memory device
// context at a time; no object can be deleted while a device context (or a state it saved) holds
// it. Stock objects ignore deletion.

#include "ce/kernel.h"
#include "gdi_internal.h"
#include "text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <variant>

namespace gwe::detail {

namespace {

// Larger bitmaps are refused as an allocation failure.
constexpr std::size_t kMaxBitmapBytes = 256u << 20;

using Obj =
    std::variant<std::shared_ptr<BitmapObj>, std::shared_ptr<PenObj>, std::shared_ptr<BrushObj>,
                 std::shared_ptr<FontObj>, std::shared_ptr<RegionObj>, std::shared_ptr<DcObj>>;

struct Entry {
    Obj obj;
    bool stock = false;
};

struct Table {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, Entry> objects;
    std::uintptr_t next = 0x7E0000;
    HGDIOBJ stock[DEFAULT_PALETTE + 1] = {};
    HBITMAP stock_bitmap = nullptr;
    HBRUSH sys_brushes[32] = {};
    // Released window device contexts, kept in their table nodes: a window is drawn on through a
    // new device context for every frame, and taking one from here allocates nothing.
    std::vector<std::unordered_map<std::uintptr_t, Entry>::node_type> spare_window_dcs;
};

// How many released window device contexts are kept for reuse.
constexpr std::size_t kSpareWindowDcs = 8;

std::uintptr_t key(const void *h) {
    return reinterpret_cast<std::uintptr_t>(h);
}

HGDIOBJ insert_locked(Table &t, Obj o, bool stock = false) {
    const std::uintptr_t id = t.next;
    t.next += 4;
    t.objects.emplace(id, Entry{std::move(o), stock});
    return reinterpret_cast<HGDIOBJ>(id);
}

Table &table();

HGDIOBJ insert(Obj o) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    return insert_locked(t, std::move(o));
}

// The object behind a handle, valid while the table lock is held; null for a bad handle.
template <class T> T *find_locked(Table &t, const void *h) {
    auto it = t.objects.find(key(h));
    if (it == t.objects.end())
        return nullptr;
    auto *p = std::get_if<std::shared_ptr<T>>(&it->second.obj);
    return p ? p->get() : nullptr;
}

template <class T> std::shared_ptr<T> get_locked(Table &t, const void *h) {
    auto it = t.objects.find(key(h));
    if (it == t.objects.end())
        return nullptr;
    auto *p = std::get_if<std::shared_ptr<T>>(&it->second.obj);
    return p ? *p : nullptr;
}

std::shared_ptr<BrushObj> solid_brush(COLORREF c) {
    auto b = std::make_shared<BrushObj>();
    b->color = c;
    return b;
}

std::shared_ptr<PenObj> objects_pen(int style, COLORREF c) {
    auto p = std::make_shared<PenObj>();
    p->style = style;
    p->color = c;
    return p;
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
        stock->dib = false;
        tbl->stock_bitmap = insert_locked(*tbl, stock, true);
        tbl->stock[WHITE_BRUSH] = insert_locked(*tbl, solid_brush(RGB(255, 255, 255)), true);
        tbl->stock[LTGRAY_BRUSH] = insert_locked(*tbl, solid_brush(RGB(192, 192, 192)), true);
        tbl->stock[GRAY_BRUSH] = insert_locked(*tbl, solid_brush(RGB(128, 128, 128)), true);
        tbl->stock[DKGRAY_BRUSH] = insert_locked(*tbl, solid_brush(RGB(64, 64, 64)), true);
        tbl->stock[BLACK_BRUSH] = insert_locked(*tbl, solid_brush(RGB(0, 0, 0)), true);
        auto null_brush = solid_brush(0);
        null_brush->style = BS_NULL;
        tbl->stock[NULL_BRUSH] = insert_locked(*tbl, null_brush, true);
        tbl->stock[WHITE_PEN] =
            insert_locked(*tbl, objects_pen(PS_SOLID, RGB(255, 255, 255)), true);
        tbl->stock[BLACK_PEN] = insert_locked(*tbl, objects_pen(PS_SOLID, 0), true);
        tbl->stock[NULL_PEN] = insert_locked(*tbl, objects_pen(PS_NULL, 0), true);
        auto sys = std::make_shared<FontObj>();
        sys->lf.lfWeight = FW_NORMAL;
        tbl->stock[SYSTEM_FONT] = insert_locked(*tbl, sys, true);
        return tbl;
    }();
    return *t;
}

BOOL objects_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool contiguous_mask(std::uint32_t m) {
    if (m == 0)
        return false;
    const std::uint32_t shifted = m >> std::countr_zero(m);
    return (shifted & (shifted + 1)) == 0;
}

// A new device context's state.
DcState initial_state(Table &t) {
    DcState s;
    s.bitmap = t.stock_bitmap;
    s.pen = t.stock[BLACK_PEN];
    s.brush = t.stock[WHITE_BRUSH];
    s.font = t.stock[SYSTEM_FONT];
    return s;
}

// True when some device context (or a state it saved) holds the object.
bool in_use_locked(Table &t, const void *h) {
    for (auto &[k, e] : t.objects) {
        auto *dc = std::get_if<std::shared_ptr<DcObj>>(&e.obj);
        if (!dc)
            continue;
        auto holds = [&](const DcState &s) {
            return s.bitmap == h || s.pen == h || s.brush == h || s.font == h;
        };
        if (holds((*dc)->state) || std::any_of((*dc)->saved.begin(), (*dc)->saved.end(), holds))
            return true;
    }
    return false;
}

// Makes `bitmap` the selected bitmap of the memory device context `hdc`.
void select_bitmap_locked(Table &t, HDC hdc, DcObj &dc, HBITMAP bitmap) {
    if (auto old = get_locked<BitmapObj>(t, dc.state.bitmap); old && !old->stock)
        old->selected_in = nullptr;
    auto now = get_locked<BitmapObj>(t, bitmap);
    if (!now || (!now->stock && now->selected_in != nullptr && now->selected_in != hdc)) {
        bitmap = t.stock_bitmap;
        now = get_locked<BitmapObj>(t, bitmap);
    }
    if (!now->stock)
        now->selected_in = hdc;
    dc.state.bitmap = bitmap;
}

// The clip of a device context in surface coordinates, or nullopt for a bad target.
Region target_clip(Table &t, const DcObj &dc, std::shared_ptr<BitmapObj> *bitmap, POINT *origin) {
    Region clip;
    if (dc.kind == DcObj::Kind::Memory) {
        *bitmap = get_locked<BitmapObj>(t, dc.state.bitmap);
        *origin = POINT{0, 0};
        if (*bitmap)
            clip = Region(RECT{0, 0, (*bitmap)->width, (*bitmap)->height});
    } else {
        *bitmap = dc.surface;
        *origin = dc.origin;
        clip = dc.visible;
    }
    if (dc.state.clip) {
        Region c = *dc.state.clip;
        c.offset(origin->x, origin->y);
        clip &= c;
    }
    return clip;
}

// The clip as the caller sees it (device coordinates).
Region device_clip(Table &t, const DcObj &dc) {
    std::shared_ptr<BitmapObj> b;
    POINT o{};
    Region r = target_clip(t, dc, &b, &o);
    r.offset(-o.x, -o.y);
    return r;
}

int complexity(const Region &r) {
    return r.empty() ? NULLREGION : r.is_rect() ? SIMPLEREGION : COMPLEXREGION;
}

HBITMAP new_bitmap(std::shared_ptr<BitmapObj> bm, void **bits) {
    if (bits)
        *bits = bm->memory.data();
    return insert(std::move(bm));
}

// Allocates the pixels of a bitmap whose size and format are set; false when too large.
bool allocate(BitmapObj &bm) {
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(bm.width) * bm.format.bpp + 31) / 32 * 4;
    const std::uint64_t bytes = stride * static_cast<std::uint64_t>(bm.height);
    if (bytes > kMaxBitmapBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    try {
        bm.memory = Pixels(bytes / 4);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bm.stride = static_cast<int>(stride);
    return true;
}

} // namespace

bool dc_view(HDC hdc, DcView *out) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    const DcObj *dc = find_locked<DcObj>(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    out->state = dc->state;
    out->target.clip = target_clip(t, *dc, &out->target.bitmap, &out->target.origin);
    out->target.touched = RECT{};
    if (!out->target.bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    out->pen = get_locked<PenObj>(t, dc->state.pen);
    if (!out->pen)
        out->pen = get_locked<PenObj>(t, t.stock[BLACK_PEN]);
    out->brush = get_locked<BrushObj>(t, dc->state.brush);
    if (!out->brush)
        out->brush = get_locked<BrushObj>(t, t.stock[WHITE_BRUSH]);
    const FontObj *font = find_locked<FontObj>(t, dc->state.font);
    out->font = font ? font->lf : LOGFONTW{};
    return true;
}

bool dc_surface(HDC hdc, std::shared_ptr<BitmapObj> *bitmap, POINT *origin) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    const DcObj *dc = find_locked<DcObj>(t, hdc);
    if (dc && dc->kind == DcObj::Kind::Memory) {
        *bitmap = get_locked<BitmapObj>(t, dc->state.bitmap);
        *origin = POINT{0, 0};
    } else if (dc) {
        *bitmap = dc->surface;
        *origin = dc->origin;
    }
    if (!dc || !*bitmap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

void dc_set_pos(HDC hdc, POINT pos) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (auto dc = get_locked<DcObj>(t, hdc))
        dc->state.pos = pos;
}

std::shared_ptr<BitmapObj> bitmap_object(HBITMAP bitmap) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    return get_locked<BitmapObj>(t, bitmap);
}

std::shared_ptr<BrushObj> brush_object(HBRUSH brush) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    return get_locked<BrushObj>(t, brush);
}

std::shared_ptr<RegionObj> region_object(HRGN region) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    return get_locked<RegionObj>(t, region);
}

HDC new_window_dc(HWND hwnd, std::shared_ptr<BitmapObj> surface, POINT origin, Region visible) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (!t.spare_window_dcs.empty()) {
        auto node = std::move(t.spare_window_dcs.back());
        t.spare_window_dcs.pop_back();
        DcObj &dc = *std::get<std::shared_ptr<DcObj>>(node.mapped().obj);
        dc.kind = hwnd ? DcObj::Kind::Window : DcObj::Kind::Desktop;
        dc.state = initial_state(t);
        dc.state.bitmap = nullptr;
        dc.window = hwnd;
        dc.surface = std::move(surface);
        dc.origin = origin;
        dc.visible = std::move(visible);
        const std::uintptr_t id = t.next;
        t.next += 4;
        node.key() = id;
        t.objects.insert(std::move(node));
        return reinterpret_cast<HDC>(id);
    }
    auto dc = std::make_shared<DcObj>();
    dc->kind = hwnd ? DcObj::Kind::Window : DcObj::Kind::Desktop;
    dc->state = initial_state(t);
    dc->state.bitmap = nullptr;
    dc->window = hwnd;
    dc->surface = std::move(surface);
    dc->origin = origin;
    dc->visible = std::move(visible);
    return reinterpret_cast<HDC>(insert_locked(t, std::move(dc)));
}

HWND dc_window(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    return dc ? dc->window : nullptr;
}

COLORREF sys_color(int index) {
    switch (index) {
    case COLOR_SCROLLBAR:
        return RGB(232, 232, 232);
    case COLOR_BACKGROUND:
        return RGB(64, 64, 64);
    case COLOR_ACTIVECAPTION:
    case COLOR_HIGHLIGHT:
        return RGB(0, 51, 153);
    case COLOR_INACTIVECAPTION:
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT:
        return RGB(128, 128, 128);
    case COLOR_MENU:
    case COLOR_BTNFACE:
    case COLOR_3DLIGHT:
        return RGB(212, 208, 200);
    case COLOR_WINDOWFRAME:
    case COLOR_MENUTEXT:
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT:
    case COLOR_3DDKSHADOW:
    case COLOR_STATICTEXT:
        return RGB(0, 0, 0);
    default:
        return RGB(255, 255, 255);
    }
}

std::optional<COLORREF> brush_color(HBRUSH brush) {
    const auto v = reinterpret_cast<std::uintptr_t>(brush);
    if (v >= 1 && v <= 32)
        return sys_color(static_cast<int>(v - 1));
    auto b = brush_object(brush);
    if (!b || b->style == BS_NULL)
        return std::nullopt;
    return b->color;
}

} // namespace gwe::detail

using namespace gwe::detail;

// ---------------------------------------------------------------------------------------------
// Device contexts

HDC CreateCompatibleDC(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (hdc != nullptr && !get_locked<DcObj>(t, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<DcObj>();
    dc->state = initial_state(t);
    return reinterpret_cast<HDC>(insert_locked(t, std::move(dc)));
}

BOOL DeleteDC(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc || dc->kind != DcObj::Kind::Memory)
        return objects_fail(ERROR_INVALID_HANDLE);
    if (auto b = get_locked<BitmapObj>(t, dc->state.bitmap); b && !b->stock)
        b->selected_in = nullptr;
    t.objects.erase(key(hdc));
    return TRUE;
}

// Window device contexts go back through ReleaseDC (window manager); this drops the object.
namespace gwe::detail {
bool release_window_dc(HDC hdc, HWND hwnd) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto it = t.objects.find(key(hdc));
    if (it == t.objects.end())
        return false;
    auto *p = std::get_if<std::shared_ptr<DcObj>>(&it->second.obj);
    if (!p || (*p)->kind == DcObj::Kind::Memory || (*p)->window != hwnd)
        return false;
    auto node = t.objects.extract(it);
    if (t.spare_window_dcs.size() < kSpareWindowDcs) {
        // Kept without what it held: the surface goes back to its window, and the handle stays
        // bad like every released one.
        DcObj &dc = *std::get<std::shared_ptr<DcObj>>(node.mapped().obj);
        dc.state = DcState{};
        dc.saved.clear();
        dc.window = nullptr;
        dc.surface.reset();
        t.spare_window_dcs.push_back(std::move(node));
    }
    return true;
}
} // namespace gwe::detail

int SaveDC(HDC hdc) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc)
        return objects_fail(ERROR_INVALID_HANDLE);
    const int depth = static_cast<int>(dc->saved.size());
    const int state = saved < 0 ? depth + saved + 1 : saved;
    if (saved == 0 || state < 1 || state > depth)
        return objects_fail(ERROR_INVALID_PARAMETER);
    DcState s = std::move(dc->saved[state - 1]);
    dc->saved.resize(state - 1);
    const HBITMAP bitmap = s.bitmap;
    s.bitmap = dc->state.bitmap;
    dc->state = std::move(s);
    if (dc->kind == DcObj::Kind::Memory)
        select_bitmap_locked(t, hdc, *dc, bitmap);
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (!get_locked<DcObj>(t, hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    switch (index) {
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case HORZSIZE:
        return kScreenWidth * 254 / 960; // millimetres at 96 dpi
    case VERTSIZE:
        return kScreenHeight * 254 / 960;
    case BITSPIXEL:
        return 16;
    case PLANES:
        return 1;
    case HORZRES:
        return kScreenWidth;
    case VERTRES:
        return kScreenHeight;
    case NUMCOLORS:
        return -1;
    case RASTERCAPS:
        return RC_BITBLT | RC_STRETCHBLT;
    case LOGPIXELSX:
    case LOGPIXELSY:
        return 96;
    default:
        return 0;
    }
}

HWND WindowFromDC(HDC hdc) {
    return dc_window(hdc);
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO *bmi, UINT usage, void **bits, HANDLE section,
                         DWORD) {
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
    {
        Table &t = table();
        std::lock_guard lk(t.lock);
        if (hdc != nullptr && !get_locked<DcObj>(t, hdc)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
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
    if (!allocate(*bm))
        return nullptr;
    return new_bitmap(std::move(bm), bits);
}

HBITMAP gwe::dib_section(int w, int h, int bpp, void **bits, std::span<const std::uint32_t> palette,
                         bool bottom_up) {
    struct {
        BITMAPINFOHEADER h;
        DWORD extra[256];
    } bmi{};
    bmi.h.biSize = sizeof(BITMAPINFOHEADER);
    bmi.h.biWidth = w;
    bmi.h.biHeight = bottom_up ? h : -h;
    bmi.h.biPlanes = 1;
    bmi.h.biBitCount = static_cast<WORD>(bpp);
    if (bpp == 16) {
        bmi.h.biCompression = BI_BITFIELDS;
        bmi.extra[0] = 0xF800;
        bmi.extra[1] = 0x07E0;
        bmi.extra[2] = 0x001F;
    } else {
        bmi.h.biCompression = BI_RGB;
        bmi.h.biClrUsed = static_cast<DWORD>(std::min<std::size_t>(palette.size(), 256));
        for (std::size_t i = 0; i < bmi.h.biClrUsed; ++i)
            bmi.extra[i] = palette[i];
    }
    return CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO *>(&bmi), DIB_RGB_COLORS,
                            bits, nullptr, 0);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    PixelFormat format = rgb565_format();
    {
        Table &t = table();
        std::lock_guard lk(t.lock);
        auto dc = get_locked<DcObj>(t, hdc);
        if (!dc) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // A memory device context makes bitmaps like the one it holds.
        if (dc->kind == DcObj::Kind::Memory)
            if (auto b = get_locked<BitmapObj>(t, dc->state.bitmap))
                format = b->format;
    }
    if (width <= 0 || height <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = std::make_shared<BitmapObj>();
    bm->width = width;
    bm->height = height;
    bm->top_down = true;
    bm->format = std::move(format);
    bm->dib = false;
    if (!allocate(*bm))
        return nullptr;
    return new_bitmap(std::move(bm), nullptr);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void *bits) {
    if (width <= 0 || height <= 0 || planes != 1 ||
        (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = std::make_shared<BitmapObj>();
    bm->width = width;
    bm->height = height;
    bm->top_down = true;
    bm->dib = false;
    bm->format.bpp = static_cast<int>(bpp);
    if (bpp == 1) {
        bm->format.colors = {0x000000, 0xFFFFFF};
    } else if (bpp < 16) {
        for (UINT i = 0; i < (1u << bpp); ++i) {
            const std::uint32_t g = i * 255 / ((1u << bpp) - 1);
            bm->format.colors.push_back(g << 16 | g << 8 | g);
        }
    } else {
        bm->format = rgb565_format();
        if (bpp == 32) {
            bm->format.bpp = 32;
            bm->format.masks[0] = 0xFF0000;
            bm->format.masks[1] = 0x00FF00;
            bm->format.masks[2] = 0x0000FF;
        }
    }
    if (!allocate(*bm))
        return nullptr;
    if (bits) {
        // The caller's rows are padded to 16 bits.
        const int src_stride = (width * static_cast<int>(bpp) + 15) / 16 * 2;
        const auto *src = static_cast<const std::uint8_t *>(bits);
        for (int y = 0; y < height; ++y)
            std::memcpy(bm->row(y), src + static_cast<std::ptrdiff_t>(y) * src_stride,
                        static_cast<std::size_t>(std::min(src_stride, bm->stride)));
    }
    return new_bitmap(std::move(bm), nullptr);
}

UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD *colors) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    auto bm = dc ? get_locked<BitmapObj>(t, dc->state.bitmap) : nullptr;
    if (!bm || bm->stock || !colors)
        return 0;
    UINT n = 0;
    for (UINT i = start; i < bm->format.colors.size() && n < count; ++i, ++n) {
        const std::uint32_t c = bm->format.colors[i];
        colors[n] =
            RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
    }
    return n;
}

UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD *colors) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    auto bm = dc ? get_locked<BitmapObj>(t, dc->state.bitmap) : nullptr;
    if (!bm || bm->stock || !colors)
        return 0;
    std::lock_guard bl(bm->lock);
    UINT n = 0;
    for (UINT i = start; i < bm->format.colors.size() && n < count; ++i, ++n)
        bm->format.colors[i] = static_cast<std::uint32_t>(colors[n].rgbRed) << 16 |
                               static_cast<std::uint32_t>(colors[n].rgbGreen) << 8 |
                               colors[n].rgbBlue;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Pens, brushes, fonts

HPEN CreatePen(int style, int width, COLORREF color) {
    if (style != PS_SOLID && style != PS_DASH && style != PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<PenObj>();
    p->style = style;
    p->width = std::clamp(width, 1, 64);
    p->color = color & 0xFFFFFF;
    return insert(std::move(p));
}

HPEN CreatePenIndirect(const LOGPEN *lp) {
    if (!lp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    return insert(solid_brush(color & 0xFFFFFF));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    auto src = bitmap_object(bitmap);
    if (!src || src->stock) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto copy = std::make_shared<BitmapObj>();
    {
        std::lock_guard bl(src->lock);
        copy->width = src->width;
        copy->height = src->height;
        copy->top_down = src->top_down;
        copy->stride = src->stride;
        copy->format = src->format;
        copy->memory = src->memory;
    }
    auto b = std::make_shared<BrushObj>();
    b->style = BS_PATTERN;
    b->pattern = std::move(copy);
    return insert(std::move(b));
}

HFONT CreateFontIndirectW(const LOGFONTW *lf) {
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<FontObj>();
    f->lf = *lf;
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return insert(std::move(f));
}

HGDIOBJ GetStockObject(int index) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (index < 0 || index > DEFAULT_PALETTE || !t.stock[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return t.stock[index];
}

DWORD GetSysColor(int index) {
    return sys_color(index);
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= 32)
        return nullptr;
    Table &t = table();
    std::lock_guard lk(t.lock);
    if (!t.sys_brushes[index])
        t.sys_brushes[index] = insert_locked(t, solid_brush(sys_color(index)), true);
    return t.sys_brushes[index];
}

// ---------------------------------------------------------------------------------------------
// Any object

int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto fits = [&](std::size_t n) {
        if (out == nullptr)
            return false;
        if (size < static_cast<int>(n)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return true;
    };
    if (auto bm = get_locked<BitmapObj>(t, obj)) {
        BITMAP b{};
        b.bmWidth = bm->width;
        b.bmHeight = bm->height;
        b.bmWidthBytes = bm->stride;
        b.bmPlanes = 1;
        b.bmBitsPixel = static_cast<WORD>(bm->format.bpp);
        b.bmBits = bm->stock || !bm->dib ? nullptr : bm->memory.data();
        if (out == nullptr)
            return bm->dib ? sizeof(DIBSECTION) : sizeof(BITMAP);
        if (bm->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
            DIBSECTION ds{};
            ds.dsBm = b;
            ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
            ds.dsBmih.biWidth = bm->width;
            ds.dsBmih.biHeight = bm->top_down ? -bm->height : bm->height;
            ds.dsBmih.biPlanes = 1;
            ds.dsBmih.biBitCount = b.bmBitsPixel;
            ds.dsBmih.biCompression = bm->format.bpp > 8 ? BI_BITFIELDS : BI_RGB;
            ds.dsBmih.biSizeImage = static_cast<DWORD>(bm->stride * bm->height);
            ds.dsBmih.biClrUsed = static_cast<DWORD>(bm->format.colors.size());
            for (int i = 0; i < 3; ++i)
                ds.dsBitfields[i] = bm->format.masks[i];
            std::memcpy(out, &ds, sizeof ds);
            return sizeof(DIBSECTION);
        }
        if (!fits(sizeof(BITMAP)))
            return 0;
        std::memcpy(out, &b, sizeof b);
        return sizeof(BITMAP);
    }
    if (auto p = get_locked<PenObj>(t, obj)) {
        if (out == nullptr)
            return sizeof(LOGPEN);
        if (!fits(sizeof(LOGPEN)))
            return 0;
        const LOGPEN lp{static_cast<UINT>(p->style), POINT{p->width, 0}, p->color};
        std::memcpy(out, &lp, sizeof lp);
        return sizeof(LOGPEN);
    }
    if (auto b = get_locked<BrushObj>(t, obj)) {
        if (out == nullptr)
            return sizeof(LOGBRUSH);
        if (!fits(sizeof(LOGBRUSH)))
            return 0;
        const LOGBRUSH lb{b->style, b->color, 0};
        std::memcpy(out, &lb, sizeof lb);
        return sizeof(LOGBRUSH);
    }
    if (auto f = get_locked<FontObj>(t, obj)) {
        if (out == nullptr)
            return sizeof(LOGFONTW);
        if (!fits(sizeof(LOGFONTW)))
            return 0;
        std::memcpy(out, &f->lf, sizeof f->lf);
        return sizeof(LOGFONTW);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

DWORD GetObjectType(HGDIOBJ obj) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto it = t.objects.find(key(obj));
    if (it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    static constexpr DWORD types[] = {OBJ_BITMAP, OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_REGION, OBJ_DC};
    DWORD type = types[it->second.obj.index()];
    if (type == OBJ_DC &&
        std::get<std::shared_ptr<DcObj>>(it->second.obj)->kind == DcObj::Kind::Memory)
        type = OBJ_MEMDC;
    return type;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    switch (type) {
    case OBJ_PEN:
        return dc->state.pen;
    case OBJ_BRUSH:
        return dc->state.brush;
    case OBJ_FONT:
        return dc->state.font;
    case OBJ_BITMAP:
        return dc->state.bitmap;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    auto it = t.objects.find(key(obj));
    if (!dc || it == t.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Obj &o = it->second.obj;
    HGDIOBJ old = nullptr;
    if (auto *bm = std::get_if<std::shared_ptr<BitmapObj>>(&o)) {
        if (dc->kind != DcObj::Kind::Memory ||
            (!(*bm)->stock && (*bm)->selected_in != nullptr && (*bm)->selected_in != hdc)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        old = dc->state.bitmap;
        select_bitmap_locked(t, hdc, *dc, obj);
    } else if (std::holds_alternative<std::shared_ptr<PenObj>>(o)) {
        old = dc->state.pen;
        dc->state.pen = obj;
    } else if (std::holds_alternative<std::shared_ptr<BrushObj>>(o)) {
        old = dc->state.brush;
        dc->state.brush = obj;
    } else if (std::holds_alternative<std::shared_ptr<FontObj>>(o)) {
        old = dc->state.font;
        dc->state.font = obj;
    } else if (auto *r = std::get_if<std::shared_ptr<RegionObj>>(&o)) {
        dc->state.clip = (*r)->region;
        return reinterpret_cast<HGDIOBJ>(
            static_cast<std::uintptr_t>(complexity(device_clip(t, *dc))));
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto it = t.objects.find(key(obj));
    if (it == t.objects.end() || std::holds_alternative<std::shared_ptr<DcObj>>(it->second.obj))
        return objects_fail(ERROR_INVALID_HANDLE);
    if (it->second.stock)
        return TRUE;
    if (auto *bm = std::get_if<std::shared_ptr<BitmapObj>>(&it->second.obj);
        bm && (*bm)->selected_in != nullptr)
        return objects_fail(ERROR_BUSY);
    if (in_use_locked(t, obj))
        return objects_fail(ERROR_BUSY);
    t.objects.erase(it);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Attributes

namespace {
template <class T, class F> T with_dc(HDC hdc, T on_error, F f) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return on_error;
    }
    return f(*dc);
}
} // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return with_dc<COLORREF>(hdc, 0xFFFFFFFF, [&](DcObj &dc) {
        return std::exchange(dc.state.text_color, color & 0xFFFFFF);
    });
}
COLORREF GetTextColor(HDC hdc) {
    return with_dc<COLORREF>(hdc, 0xFFFFFFFF, [](DcObj &dc) { return dc.state.text_color; });
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return with_dc<COLORREF>(hdc, 0xFFFFFFFF, [&](DcObj &dc) {
        return std::exchange(dc.state.bk_color, color & 0xFFFFFF);
    });
}
COLORREF GetBkColor(HDC hdc) {
    return with_dc<COLORREF>(hdc, 0xFFFFFFFF, [](DcObj &dc) { return dc.state.bk_color; });
}
int SetBkMode(HDC hdc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return with_dc<int>(hdc, 0, [&](DcObj &dc) { return std::exchange(dc.state.bk_mode, mode); });
}
int GetBkMode(HDC hdc) {
    return with_dc<int>(hdc, 0, [](DcObj &dc) { return dc.state.bk_mode; });
}
int SetROP2(HDC hdc, int mode) {
    if (mode < R2_BLACK || mode > R2_WHITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return with_dc<int>(hdc, 0, [&](DcObj &dc) { return std::exchange(dc.state.rop2, mode); });
}
int GetROP2(HDC hdc) {
    return with_dc<int>(hdc, 0, [](DcObj &dc) { return dc.state.rop2; });
}
int SetPolyFillMode(HDC hdc, int mode) {
    if (mode != ALTERNATE && mode != WINDING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return with_dc<int>(hdc, 0, [&](DcObj &dc) { return std::exchange(dc.state.poly_fill, mode); });
}
UINT SetTextAlign(HDC hdc, UINT align) {
    return with_dc<UINT>(hdc, GDI_ERROR,
                         [&](DcObj &dc) { return std::exchange(dc.state.text_align, align); });
}
UINT GetTextAlign(HDC hdc) {
    return with_dc<UINT>(hdc, GDI_ERROR, [](DcObj &dc) { return dc.state.text_align; });
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    return with_dc<BOOL>(hdc, FALSE, [&](DcObj &dc) {
        if (old)
            *old = dc.state.pos;
        dc.state.pos = POINT{x, y};
        return TRUE;
    });
}

// ---------------------------------------------------------------------------------------------
// Regions and clipping

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto r = std::make_shared<RegionObj>();
    r->region = Region(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                            std::max(top, bottom)});
    return insert(std::move(r));
}

HRGN CreateRectRgnIndirect(const RECT *rect) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto d = get_locked<RegionObj>(t, dst);
    auto ra = get_locked<RegionObj>(t, a);
    auto rb = mode == RGN_COPY ? ra : get_locked<RegionObj>(t, b);
    if (!d || !ra || !rb || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    static constexpr Region::Op ops[] = {Region::Op::And, Region::Op::Or, Region::Op::Xor,
                                         Region::Op::Diff};
    d->region = mode == RGN_COPY ? ra->region
                                 : Region::combine(ra->region, rb->region, ops[mode - RGN_AND]);
    return complexity(d->region);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    auto r = region_object(region);
    if (!r)
        return objects_fail(ERROR_INVALID_HANDLE);
    Table &t = table();
    std::lock_guard lk(t.lock);
    r->region = Region(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                            std::max(top, bottom)});
    return TRUE;
}

int OffsetRgn(HRGN region, int dx, int dy) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto r = get_locked<RegionObj>(t, region);
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    r->region.offset(dx, dy);
    return complexity(r->region);
}

int GetRgnBox(HRGN region, LPRECT rect) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto r = get_locked<RegionObj>(t, region);
    if (!r || !rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    *rect = r->region.bounds();
    return complexity(r->region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto r = get_locked<RegionObj>(t, region);
    return r && r->region.contains(x, y) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT *rect) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto r = get_locked<RegionObj>(t, region);
    return r && rect && r->region.intersects(*rect) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto ra = get_locked<RegionObj>(t, a);
    auto rb = get_locked<RegionObj>(t, b);
    if (!ra || !rb) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    return ra->region == rb->region ? TRUE : FALSE;
}

int SelectClipRgn(HDC hdc, HRGN region) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    if (region == nullptr) {
        dc->state.clip.reset();
    } else {
        auto r = get_locked<RegionObj>(t, region);
        if (!r) {
            SetLastError(ERROR_INVALID_HANDLE);
            return ERROR;
        }
        dc->state.clip = r->region;
    }
    return complexity(device_clip(t, *dc));
}

int GetClipBox(HDC hdc, LPRECT rect) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc || !rect) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    const Region r = device_clip(t, *dc);
    *rect = r.bounds();
    return complexity(r);
}

int GetClipRgn(HDC hdc, HRGN region) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    auto r = get_locked<RegionObj>(t, region);
    if (!dc || !r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!dc->state.clip)
        return 0;
    r->region = *dc->state.clip;
    return 1;
}

namespace {
int change_clip(HDC hdc, const RECT &rect, Region::Op op) {
    Table &t = table();
    std::lock_guard lk(t.lock);
    auto dc = get_locked<DcObj>(t, hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    // Without a clip region of its own a device context clips to all it can touch.
    Region base = dc->state.clip ? *dc->state.clip : device_clip(t, *dc);
    dc->state.clip = Region::combine(base, Region(rect), op);
    return complexity(device_clip(t, *dc));
}
} // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return change_clip(hdc, RECT{left, top, right, bottom}, Region::Op::And);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    return change_clip(hdc, RECT{left, top, right, bottom}, Region::Op::Diff);
}
