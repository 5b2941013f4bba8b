// Resource tables of the modules and the calls that load from them.

#include "gwe/res.h"

#include "ce/kernel.h"
#include "ce/library.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Keeps the resource tables that modules register and serves the load calls from them. lookup
// finds an entry by module and numeric id under one lock. The dialog, menu and toolbar finders
// return a pointer to the entry itself, strings are copied out or pointed to, bitmaps become DIB
// sections and icons become records of their own. LoadIconW hands out a handle from a counter, and
// DrawIconEx, icon_size and DestroyIcon resolve that handle in the same tables. A module has to be
// registered before its resources can be found.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
    std::vector<std::uint8_t> mask;
};

// One lock guards both maps and the counter. next_icon rises by 4 per icon, so handles run
// 0x1C000, 0x1C004 and so on; the handle of a destroyed icon is not given out again.
struct Tables {
    std::mutex lock;
    std::map<HINSTANCE, gwe::res::Module> modules;
    std::map<std::uintptr_t, Icon> icons;
    std::uintptr_t next_icon = 0x1C000;
};

// Allocated on first use and not freed, so the tables can still be reached while other static
// objects are destroyed at exit.
Tables &tables() {
    static Tables *t = new Tables;
    return *t;
}

// A null instance stands for the running program's own module. Registration and lookup both go
// through here, so null and the real handle meet at the same key.
HINSTANCE module_of(HINSTANCE instance) {
    return instance ? instance : GetModuleHandleW(nullptr);
}

// A linear scan: with duplicate ids the first entry wins. The result points into the storage
// behind the span.
template <class T> const T *find(std::span<const T> list, UINT id) {
    for (const T &e : list)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The module's tables, or null (with the last error set).
const gwe::res::Module *module_locked(Tables &t, HINSTANCE instance) {
    // The caller holds t.lock, since the map may change under a registering thread.
    auto it = t.modules.find(module_of(instance));
    if (it == t.modules.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return &it->second;
}

// pick selects one table of the module. find can deduce T from nothing but a std::span, so the
// result points at the registered data and not at a copy, and it stays usable after the lock is
// released for as long as that data lives.
template <class T, class Pick> const T *lookup(HINSTANCE instance, UINT id, Pick pick) {
    Tables &t = tables();
    std::lock_guard lk(t.lock);
    const gwe::res::Module *m = module_locked(t, instance);
    if (!m)
        return nullptr;
    const T *r = find(pick(*m), id);
    if (!r)
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return r;
}

// Resources are known by number alone: a null or textual name fails here as not found, before a
// table is searched.
bool id_of(LPCWSTR name, UINT *id) {
    if (!name || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    *id = static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
    return true;
}

// A top-down DIB section of the given depth, filled by `fill` with its bits.
template <class Fill>
HBITMAP make_dib(int width, int height, int bpp, std::span<const std::uint32_t> palette,
                 Fill fill) {
    void *bits = nullptr;
    HBITMAP b = gwe::dib_section(width, height, bpp, &bits, palette);
    // Without a bitmap there are no bits to write, so fill is skipped and null goes back to the
    // caller.
    if (b)
        fill(static_cast<std::uint8_t *>(bits), gwe::dib_stride(width, bpp));
    return b;
}

// Accepts sides from 1 to 4096 with at least w * h elements behind them. The cap keeps the product
// at or below 16,777,216, and the sign tests run first because a negative side would turn huge in
// the cast to size_t.
bool res_sized(int w, int h, std::size_t have) {
    return w > 0 && h > 0 && w <= 4096 && h <= 4096 &&
           have >= static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

} // namespace

namespace gwe::res {

// Registering the same module again replaces its tables. The Module is copied, but its lists are
// spans, so the arrays behind them must outlive their use.
void register_module(HINSTANCE instance, const Module &m) {
    Tables &t = tables();
    std::lock_guard lk(t.lock);
    t.modules[module_of(instance)] = m;
}

const DialogTemplate *find_dialog(HINSTANCE instance, UINT id) {
    return lookup<DialogTemplate>(instance, id, [](const Module &m) { return m.dialogs; });
}
const MenuTemplate *find_menu(HINSTANCE instance, UINT id) {
    return lookup<MenuTemplate>(instance, id, [](const Module &m) { return m.menus; });
}
const ToolBarTemplate *find_toolbar(HINSTANCE instance, UINT id) {
    return lookup<ToolBarTemplate>(instance, id, [](const Module &m) { return m.toolbars; });
}
const MenuBarTemplate *find_menubar(HINSTANCE instance, UINT id) {
    return lookup<MenuBarTemplate>(instance, id, [](const Module &m) { return m.menubars; });
}

bool icon_size(HICON icon, SIZE *size) {
    Tables &t = tables();
    std::lock_guard lk(t.lock);
    auto it = t.icons.find(reinterpret_cast<std::uintptr_t>(icon));
    if (it == t.icons.end())
        return false;
    *size = SIZE{it->second.width, it->second.height};
    return true;
}

} // namespace gwe::res

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int max_count) {
    if (!buffer || max_count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto *s = lookup<gwe::res::StringEntry>(
        instance, id, [](const gwe::res::Module &m) { return m.strings; });
    if (!s || !s->text)
        return 0;
    const std::u16string_view text(s->text);
    // With a count of zero, buffer is taken as the place for a pointer: it receives the address of
    // the stored text, nothing is copied, and the full length is returned.
    if (max_count == 0) {
        *reinterpret_cast<const char16_t **>(buffer) = s->text;
        return static_cast<int>(text.size());
    }
    // One place is kept for the terminator: "Hello" with max_count 4 gives "Hel" and returns 3,
    // and max_count 1 gives an empty string.
    const int n = std::min<int>(static_cast<int>(text.size()), max_count - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = 0;
    return n;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    UINT id = 0;
    if (!id_of(name, &id))
        return nullptr;
    // The 16-bit table is asked first, so it wins when an id is in both bitmap tables.
    if (const auto *b = lookup<gwe::res::Bitmap565>(
            instance, id, [](const gwe::res::Module &m) { return m.bitmaps565; })) {
        if (!res_sized(b->width, b->height, b->pixels.size())) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return make_dib(b->width, b->height, 16, {}, [&](std::uint8_t *bits, int stride) {
            for (int y = 0; y < b->height; ++y)
                for (int x = 0; x < b->width; ++x) {
                    const std::uint16_t v = b->pixels[static_cast<std::size_t>(y) * b->width + x];
                    // The low byte goes first: 0xF81F is stored as 0x1F, 0xF8. Rows start at
                    // multiples of stride because DIB rows are padded to four bytes, while the
                    // source pixels are packed.
                    bits[y * stride + x * 2] = static_cast<std::uint8_t>(v);
                    bits[y * stride + x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
                }
        });
    }
    if (const auto *b = lookup<gwe::res::Bitmap8>(
            instance, id, [](const gwe::res::Module &m) { return m.bitmaps8; })) {
        // An 8-bit bitmap is no use without colours, so an empty palette is refused like a bad
        // size.
        if (!res_sized(b->width, b->height, b->pixels.size()) || b->palette.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return make_dib(b->width, b->height, 8, b->palette, [&](std::uint8_t *bits, int stride) {
            for (int y = 0; y < b->height; ++y)
                std::memcpy(bits + y * stride,
                            b->pixels.data() + static_cast<std::size_t>(y) * b->width,
                            static_cast<std::size_t>(b->width));
        });
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    UINT id = 0;
    if (!id_of(name, &id))
        return nullptr;
    const auto *i =
        lookup<gwe::res::IconData>(instance, id, [](const gwe::res::Module &m) { return m.icons; });
    if (!i)
        return nullptr;
    // The mask is optional, but one that is present must cover all the pixels, because n entries
    // are read from it below.
    if (!res_sized(i->width, i->height, i->pixels.size()) ||
        (!i->mask.empty() && i->mask.size() < i->pixels.size())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Icon icon;
    icon.width = i->width;
    icon.height = i->height;
    const std::size_t n = static_cast<std::size_t>(i->width) * i->height;
    icon.pixels.assign(i->pixels.begin(), i->pixels.begin() + static_cast<std::ptrdiff_t>(n));
    // An icon without a mask gets one of zeros, which DrawIconEx reads as fully opaque.
    icon.mask.assign(n, 0);
    if (!i->mask.empty())
        std::copy_n(i->mask.begin(), n, icon.mask.begin());
    // lookup has already released this lock. std::mutex is not recursive, so it must not be held
    // across that call.
    Tables &t = tables();
    std::lock_guard lk(t.lock);
    const std::uintptr_t h = t.next_icon;
    t.next_icon += 4;
    t.icons.emplace(h, std::move(icon));
    return reinterpret_cast<HICON>(h);
}

// The requested size and the load flags are ignored; the image keeps the size of its resource.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT) {
    if (type == IMAGE_BITMAP)
        return LoadBitmapW(instance, name);
    if (type == IMAGE_ICON)
        return LoadIconW(instance, name);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    // The icon is copied under the lock and drawn from the copy, so another thread may destroy it
    // meanwhile and no drawing call runs with the tables locked.
    Icon copy;
    {
        Tables &t = tables();
        std::lock_guard lk(t.lock);
        auto it = t.icons.find(reinterpret_cast<std::uintptr_t>(icon));
        if (it == t.icons.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        copy = it->second;
    }
    // The mask becomes the key colour of a transparent copy.
    constexpr std::uint16_t kKey = 0xF81F; // RGB(255, 0, 255)
    HBITMAP b = make_dib(copy.width, copy.height, 16, {}, [&](std::uint8_t *bits, int stride) {
        for (int yy = 0; yy < copy.height; ++yy)
            for (int xx = 0; xx < copy.width; ++xx) {
                const std::size_t i = static_cast<std::size_t>(yy) * copy.width + xx;
                // A nonzero mask entry means transparent: the pixel is replaced by the key, which
                // TransparentImage then leaves out.
                const std::uint16_t v = copy.mask[i] ? kKey : copy.pixels[i];
                bits[yy * stride + xx * 2] = static_cast<std::uint8_t>(v);
                bits[yy * stride + xx * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
            }
    });
    if (!b)
        return FALSE;
    // A size of zero or less means the icon's own, for width and height separately; DrawIcon
    // relies on this by passing 0, 0.
    const BOOL ok = TransparentImage(hdc, x, y, cx > 0 ? cx : copy.width, cy > 0 ? cy : copy.height,
                                     b, 0, 0, copy.width, copy.height, RGB(255, 0, 255));
    DeleteObject(b);
    return ok;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

BOOL DestroyIcon(HICON icon) {
    Tables &t = tables();
    std::lock_guard lk(t.lock);
    if (t.icons.erase(reinterpret_cast<std::uintptr_t>(icon)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
