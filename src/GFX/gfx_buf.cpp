// Off-screen buffers: DIB sections in memory device contexts, with a cache that hands the DIB
// section of a released small buffer to the next buffer of the same size and depth; window
// surfaces; the module's start-up and shutdown hooks.

#include "BMP/bmp.h"
#include "CDP/CDP_Searcher.h"
#include "FNT/fnt.h"
#include "GFX/gfx_int.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "ce/kernel.h"
#include "gwe/gdi.h"
#include "gwe/window.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr char kBufFile[] = "GFX/gfx_buf";
constexpr int kCacheSlots = 10;
// Buffers below this many pixels are kept for reuse: map pages and fields re-create buffers of the
// same size on every view change. Larger ones go back to the system at once.
constexpr long kCacheMaxPixels = 40000;

struct CacheSlot {
    std::int32_t width;
    std::int32_t height;
    std::uint8_t bpp;
    HBITMAP bitmap;
    std::uint8_t *bits;
};

struct Cache {
    tsk_sem *sem = nullptr;
    CacheSlot slots[kCacheSlots] = {};
};

Cache g_buf_cache;

// Empties every slot, deleting the DIB sections kept in them.
void clear_cache() {
    for (CacheSlot &s : g_buf_cache.slots) {
        if (s.bitmap != nullptr)
            DeleteObject(s.bitmap);
        s = CacheSlot{};
    }
}

// Takes the DIB section of a slot matching the buffer, moving the later slots up. False on a miss.
bool cache_take(gfx_buf *buf) {
    tsk_sem_guard hold(g_buf_cache.sem);
    for (int i = 0; i < kCacheSlots; ++i) {
        CacheSlot &s = g_buf_cache.slots[i];
        if (s.bitmap != nullptr && s.width == buf->width && s.height == buf->height &&
            s.bpp == buf->bpp) {
            buf->bitmap = s.bitmap;
            buf->bits = s.bits;
            for (int j = i; j + 1 < kCacheSlots; ++j)
                g_buf_cache.slots[j] = g_buf_cache.slots[j + 1];
            g_buf_cache.slots[kCacheSlots - 1] = CacheSlot{};
            return true;
        }
    }
    return false;
}

void cache_put(const gfx_buf *buf) {
    tsk_sem_guard hold(g_buf_cache.sem);
    if (g_buf_cache.slots[kCacheSlots - 1].bitmap != nullptr)
        DeleteObject(g_buf_cache.slots[kCacheSlots - 1].bitmap);
    for (int j = kCacheSlots - 1; j > 0; --j)
        g_buf_cache.slots[j] = g_buf_cache.slots[j - 1];
    g_buf_cache.slots[0] = CacheSlot{buf->width, buf->height, buf->bpp, buf->bitmap, buf->bits};
}

// What gfx_buf_create has made so far. A stop of the calling task can unwind the creation from
// the cache's semaphore (a map page's render is cut off that way), and a failed assertion
// unwinds it too: the palette header, the device context and the bitmap then go, and the buffer
// is left without them rather than half made.
struct BufUnderway {
    explicit BufUnderway(gfx_buf *b) : buf(b) {}
    ~BufUnderway() {
        std::free(header);
        if (made)
            return;
        if (buf->bitmap != nullptr)
            DeleteObject(buf->bitmap);
        if (buf->mem_dc != nullptr)
            DeleteDC(buf->mem_dc);
        buf->bitmap = nullptr;
        buf->bits = nullptr;
        buf->mem_dc = nullptr;
        buf->saved_dc = 0;
    }
    BufUnderway(const BufUnderway &) = delete;
    BufUnderway &operator=(const BufUnderway &) = delete;

    gfx_buf *buf;
    std::uint8_t *header = nullptr;
    bool made = false;
};

} // namespace

int gfx_buf_create(gfx_buf *buf) {
    if (buf->width < 1) {
        tsk_assert_fail(kBufFile, 136);
        return 0;
    }
    if (buf->height < 1) {
        tsk_assert_fail(kBufFile, 137);
        return 0;
    }
    buf->bits = nullptr;
    buf->stride = 0;
    buf->window = nullptr;
    buf->bitmap = nullptr;
    BufUnderway underway(buf);
    buf->mem_dc = CreateCompatibleDC(nullptr);
    if (buf->mem_dc == nullptr) {
        tsk_assert_fail(kBufFile, 147);
        return 0;
    }
    buf->saved_dc = SaveDC(buf->mem_dc);
    if (buf->saved_dc == 0) {
        tsk_assert_fail(kBufFile, 151);
        return 0;
    }

    const bool deep = buf->bpp >= 16;
    const std::size_t size =
        sizeof(BITMAPINFOHEADER) + (deep ? 3 * sizeof(DWORD) : GFX_PALETTE_SIZE * sizeof(RGBQUAD));
    auto *raw = static_cast<std::uint8_t *>(std::calloc(1, size));
    underway.header = raw;
    if (raw == nullptr) {
        tsk_assert_fail(kBufFile, 168);
        return 0;
    }
    auto *info = new (raw) BITMAPINFO{};
    BITMAPINFOHEADER &h = info->bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = (buf->width + 3) & ~3;
    h.biHeight = -buf->height; // top-down rows
    h.biPlanes = 1;
    h.biBitCount = buf->bpp;
    std::uint8_t *after = raw + sizeof(BITMAPINFOHEADER);
    if (deep) {
        h.biCompression = BI_BITFIELDS;
        // The 32-bit colour form keeps red in the low byte, so its masks say so.
        const std::uint32_t masks16[3] = {0xF800, 0x07E0, 0x001F};
        const std::uint32_t masks32[3] = {0x0000FF, 0x00FF00, 0xFF0000};
        for (int i = 0; i < 3; ++i)
            utl_le_put32(after + 4 * i, buf->bpp == 16 ? masks16[i] : masks32[i]);
    } else {
        h.biCompression = BI_RGB;
        h.biClrUsed = GFX_PALETTE_SIZE;
        for (int i = 0; i < GFX_PALETTE_SIZE; ++i) {
            std::uint32_t rgb;
            gfx_palette_rgb(&rgb, static_cast<std::uint16_t>(i));
            after[4 * i] = static_cast<std::uint8_t>(rgb >> 16);    // blue
            after[4 * i + 1] = static_cast<std::uint8_t>(rgb >> 8); // green
            after[4 * i + 2] = static_cast<std::uint8_t>(rgb);      // red
            after[4 * i + 3] = 0;
        }
    }

    // Every DIB section has one spare row below the buffer's last row.
    h.biHeight = -buf->height - 1;
    if (!cache_take(buf)) {
        void *bits = nullptr;
        buf->bitmap = CreateDIBSection(buf->mem_dc, info, DIB_RGB_COLORS, &bits, nullptr, 0);
        buf->bits = static_cast<std::uint8_t *>(bits);
    }

    if (buf->bitmap == nullptr || buf->bits == nullptr) {
        err_log("Failure %d allocating bitmap of size (%d,%d) %d bpp",
                static_cast<int>(GetLastError()), buf->width, buf->height, buf->bpp);
        tsk_assert_fail(kBufFile, buf->bitmap == nullptr ? 277 : 278);
        return 0;
    }
    BITMAP bm;
    if (GetObjectW(buf->bitmap, sizeof bm, &bm) != static_cast<int>(sizeof(BITMAP))) {
        tsk_assert_fail(kBufFile, 282);
        return 0;
    }
    buf->stride = static_cast<std::uint16_t>(bm.bmWidthBytes);
    SelectObject(buf->mem_dc, buf->bitmap);
    underway.made = true;
    return 0;
}

void gfx_buf_init_wnd(gfx_buf *buf, HWND window) {
    if (window == nullptr) {
        tsk_assert_fail(kBufFile, 320);
        return;
    }
    buf->window = window;
    buf->bits = nullptr;
    buf->pack_flags = 0;
    buf->stride = 0;
    buf->saved_dc = 0;
    buf->mem_dc = nullptr;
    buf->bitmap = nullptr;
    HDC dc = GetDC(window);
    if (dc == nullptr) {
        tsk_assert_fail(kBufFile, 333);
        return;
    }
    buf->bpp = static_cast<std::uint8_t>(GetDeviceCaps(dc, BITSPIXEL));
    ReleaseDC(window, dc);
    if (buf->width == 0 && buf->height == 0) {
        RECT r;
        if (!GetClientRect(window, &r)) {
            tsk_assert_fail(kBufFile, 340);
            return;
        }
        buf->width = static_cast<std::int16_t>(r.right - r.left);
        buf->height = static_cast<std::int16_t>(r.bottom - r.top);
    }
}

void gfx_buf_destroy(gfx_buf *buf, std::uint32_t *hndl_slot) {
    if (buf->mem_dc != nullptr) {
        RestoreDC(buf->mem_dc, buf->saved_dc);
        DeleteDC(buf->mem_dc);
        buf->mem_dc = nullptr;
    }
    if (buf->bitmap != nullptr) {
        if (static_cast<long>(buf->width) * buf->height < kCacheMaxPixels)
            cache_put(buf);
        else
            DeleteObject(buf->bitmap);
    }
    buf->bitmap = nullptr;
    buf->bits = nullptr;
    if (hndl_slot != nullptr)
        *hndl_slot = 0;
}

void gfx_init() {
    fnt_init();
    bmp_init();
    // A second start without a shutdown between keeps the semaphore it made the first time.
    if (g_buf_cache.sem == nullptr) {
        auto *sem = new (std::nothrow) tsk_sem{};
        if (sem == nullptr) {
            tsk_assert_fail(kBufFile, 505);
            return;
        }
        g_buf_cache.sem = tsk_sem_create_take(sem, 0);
    }
    tsk_sem_guard hold(g_buf_cache.sem);
    clear_cache();
}

void gfx_start() {}

void gfx_term() {
    if (g_buf_cache.sem == nullptr)
        return;
    clear_cache();
    tsk_sem_delete(g_buf_cache.sem);
    delete g_buf_cache.sem;
    g_buf_cache.sem = nullptr;
}
