/*
 * Checks bitmaps and device contexts from creation to deletion, and how blits carry pixels between
 * bitmaps, windows and the screen. Tests describe a bitmap with `Info`, write its pixels straight
 * into the DIB's memory, blit it through a memory context and compare the target with values
 * worked out separately. The fixture blackens the shared screen before each test and destroys the
 * windows made through it afterwards. Throughout, an object has to leave its context before it can
 * be deleted, which is why cleanup puts the old object back first.
 */
#include "ce/kernel.h"
#include "gwe/gdi.h"
#include "host/image.h"
#include "support/test_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// A BITMAPINFO with room for a full colour table or the three masks.
struct Info {
    // Aligned to 4 because the bytes are used as a BITMAPINFO with 32-bit fields. Everything
    // starts at zero, so header fields a test doesn't set are 0. The masks share the space right
    // after the header with the first three table entries.
    alignas(4) std::uint8_t bytes[sizeof(BITMAPINFOHEADER) + 256 * 4] = {};
    BITMAPINFO *get() { return reinterpret_cast<BITMAPINFO *>(bytes); }
    BITMAPINFOHEADER &h() { return get()->bmiHeader; }
    // A table entry is stored as blue, green, red and a zero: 0xFF0000 becomes the bytes 00 00 FF
    // 00.
    void color(int i, std::uint32_t rgb) {
        std::uint8_t *q = bytes + sizeof(BITMAPINFOHEADER) + 4 * i;
        q[0] = rgb & 0xFF, q[1] = (rgb >> 8) & 0xFF, q[2] = (rgb >> 16) & 0xFF, q[3] = 0;
    }
    // `i` is 0 for red, 1 for green and 2 for blue; the mask is a whole 32-bit number, not an
    // entry in blue-green-red order.
    void mask(int i, std::uint32_t m) {
        std::memcpy(bytes + sizeof(BITMAPINFOHEADER) + 4 * i, &m, 4);
    }
};

// A negative `h` asks for rows from the top down. biClrUsed stays 0, which means a full table for
// the depth; tests with shorter tables set it themselves.
Info make_info(int w, int h, int bpp, DWORD compression = BI_RGB) {
    Info info;
    info.h().biSize = sizeof(BITMAPINFOHEADER);
    info.h().biWidth = w;
    info.h().biHeight = h;
    info.h().biPlanes = 1;
    info.h().biBitCount = static_cast<WORD>(bpp);
    info.h().biCompression = compression;
    return info;
}

// Palette used by the sub-16-bit test bitmaps: entry i is a distinct colour whose RGB565 form is
// exact (multiples of 8 and 4).
std::uint32_t table_color(int i) {
    // Entry 1 is red 40, green 12 + 4 = 16 and blue 247 & 0xF8 = 240, so 0x2810F0.
    return static_cast<std::uint32_t>((i * 40) & 0xF8) << 16 |
           static_cast<std::uint32_t>((i * 12 + 4) & 0xFC) << 8 | ((255 - i * 8) & 0xF8);
}

// Keeps the top 5, 6 and 5 bits of the channels: 0x2810F0 gives 0x2800 | 0x0080 | 0x001E = 0x289E.
std::uint16_t rgb565(std::uint32_t rgb) {
    return static_cast<std::uint16_t>(((rgb >> 16) & 0xF8) << 8 | ((rgb >> 8) & 0xFC) << 3 |
                                      (rgb & 0xFF) >> 3);
}

class Gdi : public ::testing::Test {
protected:
    // The screen outlasts a single test, so pixels left by an earlier one could otherwise be
    // mistaken for this one's.
    void SetUp() override { gwe::screen_fill(0); }
    // The list may hold windows that a test has already destroyed; the result of DestroyWindow is
    // not looked at.
    void TearDown() override {
        for (HWND w : windows_)
            DestroyWindow(w);
    }
    // Use this rather than testwin::create directly, so that the window is destroyed even when an
    // ASSERT ends the test early.
    HWND window(LONG l, LONG t, LONG r, LONG b) {
        HWND w = testwin::create(RECT{l, t, r, b});
        windows_.push_back(w);
        return w;
    }
    std::vector<HWND> windows_;
};

// Every depth, both row orders: pixels written into the DIB's memory as the platform lays them
// out show up on the screen as the colours of the table or the masks.
TEST_F(Gdi, DibSectionLayoutReachesTheScreenInEveryDepth) {
    struct Case {
        int bpp;
        bool top_down;
    };
    const Case cases[] = {{1, false}, {2, true},   {4, false}, {4, true},   {8, false},
                          {8, true},  {16, false}, {16, true}, {32, false}, {32, true}};
    // Thirteen pixels don't fill whole 32-bit words at any depth below 32, so a wrong row length
    // shows up from the second row on.
    const int W = 13, H = 5;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp, top-down " << c.top_down);
        gwe::screen_fill(0);
        Info info = make_info(W, c.top_down ? -H : H, c.bpp, c.bpp == 16 ? BI_BITFIELDS : BI_RGB);
        if (c.bpp == 16) {
            info.mask(0, 0xF800), info.mask(1, 0x07E0), info.mask(2, 0x001F);
        }
        // Only depths up to 8 bits have a table, of 1 << bpp entries; at 16 bits the same bytes
        // already hold the masks.
        for (int i = 0; i < (c.bpp <= 8 ? 1 << c.bpp : 0); ++i)
            info.color(i, table_color(i));
        void *bits = nullptr;
        HBITMAP bm = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bm, nullptr);
        ASSERT_NE(bits, nullptr);
        BITMAP desc;
        ASSERT_EQ(GetObjectW(bm, sizeof desc, &desc), static_cast<int>(sizeof desc));
        // At 4 bits, 13 pixels are 52 bits, (52 + 31) / 32 = 2 words, so 8 bytes. bmHeight below
        // is positive even when the DIB was made with a negative height.
        const int stride = (W * c.bpp + 31) / 32 * 4;
        EXPECT_EQ(desc.bmWidthBytes, stride);
        EXPECT_EQ(desc.bmHeight, H);
        EXPECT_EQ(desc.bmBitsPixel, c.bpp);
        EXPECT_EQ(desc.bmBits, bits);

        // Pixel (x, y) of the picture; value chosen from its position.
        auto value = [&](int x, int y) -> std::uint32_t {
            // The factor 3 sets each row off from the one above it, so swapped rows show. The
            // remainder keeps the value within the table.
            if (c.bpp <= 8)
                return static_cast<std::uint32_t>(x + 3 * y) % (1u << c.bpp);
            const std::uint32_t rgb = table_color(x + 3 * y);
            return c.bpp == 16 ? rgb565(rgb) : rgb;
        };
        auto *mem = static_cast<std::uint8_t *>(bits);
        for (int y = 0; y < H; ++y) {
            // In a bottom-up DIB the picture's top row, y = 0, is the last one in memory.
            std::uint8_t *row = mem + (c.top_down ? y : H - 1 - y) * stride;
            for (int x = 0; x < W; ++x) {
                const std::uint32_t v = value(x, y);
                if (c.bpp < 8) {
                    // The leftmost pixel sits in the highest bits of its byte. At 2 bits, x = 5
                    // starts at bit 10: byte 1, shift 8 - 2 - 2 = 4. OR-ing it in relies on the
                    // new bitmap being all zeros.
                    const int bit = x * c.bpp, shift = 8 - c.bpp - bit % 8;
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << shift);
                } else {
                    // Low byte first. At 32 bits that is blue, green, red and a zero.
                    for (int b = 0; b < c.bpp / 8; ++b)
                        row[x * c.bpp / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
        HDC mem_dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem_dc, bm);
        ASSERT_NE(old, nullptr);
        HDC screen = GetDC(nullptr);
        ASSERT_TRUE(BitBlt(screen, 10, 20, W, H, mem_dc, 0, 0, SRCCOPY));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint32_t v = value(x, y);
                // `v` is a table index up to 8 bits, already an RGB565 value at 16, and a full
                // colour at 32; the screen holds RGB565 in every case.
                const std::uint16_t want = c.bpp <= 8    ? rgb565(table_color(static_cast<int>(v)))
                                           : c.bpp == 16 ? static_cast<std::uint16_t>(v)
                                                         : rgb565(v);
                ASSERT_EQ(gwe::screen_pixel(10 + x, 20 + y), want) << x << "," << y;
            }
        host::Image img;
        ASSERT_TRUE(gwe::bitmap_image(bm, &img));
        EXPECT_EQ(img.width, W);
        // Checks only the last pixel, which comes out right only if size, stride and row order are
        // all understood.
        EXPECT_EQ(rgb565(img.at(W - 1, H - 1)), gwe::screen_pixel(10 + W - 1, 20 + H - 1));
        ReleaseDC(nullptr, screen);
        // The bitmap has to be deselected for the deletion below to succeed.
        SelectObject(mem_dc, old);
        DeleteDC(mem_dc);
        EXPECT_TRUE(DeleteObject(bm));
    }
}

TEST_F(Gdi, InvalidBitmapDescriptionsAreRefused) {
    struct Case {
        const char *what;
        Info info;
        DWORD error;
    };
    Info bad_mask = make_info(8, 8, 16, BI_BITFIELDS);
    // 0xF00F is two separate groups of bits; a channel's mask must be one unbroken run.
    bad_mask.mask(0, 0xF00F), bad_mask.mask(1, 0x07E0), bad_mask.mask(2, 0x001F);
    Info planes = make_info(8, 8, 8);
    planes.h().biPlanes = 2;
    // The last description is well formed but needs 30000 * 30000 * 4 = 3,600,000,000 bytes, hence
    // the memory error in place of the parameter error.
    const Case cases[] = {
        {"24 bpp", make_info(8, 8, 24), ERROR_INVALID_PARAMETER},
        {"two planes", planes, ERROR_INVALID_PARAMETER},
        {"zero width", make_info(0, 8, 8), ERROR_INVALID_PARAMETER},
        {"zero height", make_info(8, 0, 8), ERROR_INVALID_PARAMETER},
        {"masks on 8 bpp", make_info(8, 8, 8, BI_BITFIELDS), ERROR_INVALID_PARAMETER},
        {"split mask", bad_mask, ERROR_INVALID_PARAMETER},
        {"too large", make_info(30000, 30000, 32), ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the cases are const and `get` is not.
        Info info = c.info;
        // Starts as something other than null, so the check below proves that a failed call clears
        // it.
        void *bits = reinterpret_cast<void *>(1);
        SetLastError(0);
        EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0),
                  nullptr);
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Gdi, SelectionSaveRestoreAndDeletion) {
    Info info = make_info(4, -4, 8);
    HBITMAP a = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, nullptr, nullptr, 0);
    HBITMAP b = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_NE(a, nullptr);
    HDC dc1 = CreateCompatibleDC(nullptr);
    HDC dc2 = CreateCompatibleDC(dc1);
    ASSERT_NE(dc2, nullptr);

    // SaveDC returns the number of the saved state, counted from 1. State 1 has the stock bitmap
    // selected.
    EXPECT_EQ(SaveDC(dc1), 1);
    const HGDIOBJ stock = SelectObject(dc1, a);
    ASSERT_NE(stock, nullptr);
    BITMAP desc;
    // The bitmap a fresh memory context starts with is a real object that can be queried: 1 x 1
    // pixel at 1 bit.
    ASSERT_EQ(GetObjectW(stock, sizeof desc, &desc), static_cast<int>(sizeof desc));
    EXPECT_EQ(desc.bmWidth, 1);
    EXPECT_EQ(desc.bmBitsPixel, 1);

    // One device context at a time; no deletion while selected.
    EXPECT_EQ(SelectObject(dc2, a), nullptr);
    EXPECT_FALSE(DeleteObject(a));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    // State 2 remembers `a` as the selected bitmap, which does not reserve it: the next lines move
    // it to the other context.
    EXPECT_EQ(SaveDC(dc1), 2);
    EXPECT_EQ(SelectObject(dc1, b), a);
    EXPECT_EQ(SelectObject(dc2, a), stock);   // a is free again
    EXPECT_TRUE(RestoreDC(dc2, -1) == FALSE); // nothing saved there
    // Only two states are saved, so 3 does not exist. The failed call must leave both of them in
    // place, as the restores below show.
    EXPECT_FALSE(RestoreDC(dc1, 3));
    // Back to state 2 (a selected): a is still in dc2, so dc1 falls back to the stock bitmap.
    EXPECT_TRUE(RestoreDC(dc1, -1));
    // dc2 still holds `a`, so the restore of dc1 did not take it away.
    EXPECT_EQ(SelectObject(dc2, stock), a);
    EXPECT_TRUE(RestoreDC(dc1, 1));
    // Restoring a state removes it together with the ones saved after it.
    EXPECT_FALSE(RestoreDC(dc1, 1)); // that state is used up
    EXPECT_TRUE(DeleteObject(a));
    EXPECT_TRUE(DeleteObject(b)); // deselected by the restore
    // A second deletion finds no object behind the handle, which is a different error from the
    // busy one above.
    EXPECT_FALSE(DeleteObject(b));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(DeleteDC(dc1));
    EXPECT_TRUE(DeleteDC(dc2));
    EXPECT_FALSE(DeleteDC(dc2));
}

// A new bitmap is black in every pixel, also where a bitmap of the same size that was drawn white
// and deleted just before lay: small ones and screen-sized ones, which the system allocates
// differently.
TEST_F(Gdi, NewBitmapsStartBlackWhateverTheMemoryHeldBefore) {
    struct Case {
        const char *name;
        int w, h, bpp;
        bool dib;
    };
    const Case cases[] = {
        {"small DIB at 8 bpp", 6, 5, 8, true},
        {"screen-sized DIB at 16 bpp", 480, 640, 16, true},
        {"screen-sized DIB at 8 bpp", 480, 640, 8, true},
        {"small device bitmap", 7, 3, 16, false},
        {"screen-sized device bitmap", 480, 272, 16, false},
    };
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Info info = make_info(c.w, -c.h, c.bpp, c.bpp == 16 ? BI_BITFIELDS : BI_RGB);
        if (c.bpp == 16)
            info.mask(0, 0xF800), info.mask(1, 0x07E0), info.mask(2, 0x001F);
        else
            for (int i = 0; i < 256; ++i)
                info.color(i, table_color(i));
        // (w * bpp + 31) / 32 * 4 again: the small DIB has 6 pixels but 8 bytes to a row, so 40
        // bytes in all.
        const std::size_t stride = static_cast<std::size_t>((c.w * c.bpp + 31) / 32 * 4);
        const std::size_t bytes = stride * c.h;
        // `*bits` becomes null for a device bitmap, whose memory can't be reached directly; the
        // checks below therefore go by c.dib.
        auto make = [&](std::uint8_t **bits) {
            void *p = nullptr;
            HBITMAP b = c.dib
                            ? CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &p, nullptr, 0)
                            : CreateCompatibleBitmap(dc, c.w, c.h);
            *bits = static_cast<std::uint8_t *>(p);
            return b;
        };
        // The second round makes a bitmap of the same size right after the first was drawn white
        // and deleted, when its memory is most likely to be used again.
        for (int round = 0; round < 2; ++round) {
            std::uint8_t *bits = nullptr;
            HBITMAP b = make(&bits);
            ASSERT_NE(b, nullptr);
            const HGDIOBJ old = SelectObject(dc, b);
            if (c.dib) {
                // A DIB is checked by its bytes, padding included, and not by colour: at 8 bits
                // zero is an index, and entry 0 of this table is 0x0004F8. Counting gives one
                // message for a failure, not one for every byte.
                std::size_t nonzero = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                    nonzero += bits[i] != 0;
                EXPECT_EQ(nonzero, 0u) << "round " << round;
            } else {
                int nonblack = 0;
                // Reads about 16 rows of a tall bitmap, every 17th for 272 rows, since GetPixel
                // goes one pixel at a time. For 3 rows c.h / 16 is 0, and max keeps the loop
                // moving.
                for (int y = 0; y < c.h; y += std::max(1, c.h / 16))
                    for (int x = 0; x < c.w; ++x)
                        nonblack += GetPixel(dc, x, y) != RGB(0, 0, 0);
                EXPECT_EQ(nonblack, 0) << "round " << round;
            }
            // Drawn white all over before it goes, so that leftovers would show in the next.
            EXPECT_TRUE(PatBlt(dc, 0, 0, c.w, c.h, WHITENESS));
            if (c.dib) {
                // The last byte that belongs to a pixel: for the small DIB 40 - 8 + 6 - 1 = 37,
                // with bytes 38 and 39 as padding. It shows that the white reached the end of the
                // bitmap.
                const std::size_t last = bytes - stride + c.w * c.bpp / 8 - 1;
                EXPECT_NE(bits[last], 0);
            }
            // The same context serves every round, so the bitmap is taken out before it is
            // deleted.
            SelectObject(dc, old);
            EXPECT_TRUE(DeleteObject(b));
        }
    }
    DeleteDC(dc);
}

// A top-down RGB565 DIB section in its own memory context. Pixels are read and written through
// `at`, while GDI draws on the same memory through `dc`.
class Surface16 {
public:
    Surface16(int w, int h) {
        Info info = make_info(w, -h, 16, BI_BITFIELDS);
        info.mask(0, 0xF800), info.mask(1, 0x07E0), info.mask(2, 0x001F);
        void *bits = nullptr;
        bm = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
        px = static_cast<std::uint16_t *>(bits);
        // Counted in pixels, not bytes: for w = 3 it is (6 + 3) / 4 * 2 = 4, three pixels and one
        // of padding.
        stride = (w * 2 + 3) / 4 * 2;
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bm);
    }
    // Deselect, then delete: the bitmap can't be deleted while `dc` holds it.
    ~Surface16() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    // Returns a reference into the DIB's memory and checks no bounds. Top-down rows make y *
    // stride enough.
    std::uint16_t &at(int x, int y) { return px[y * stride + x]; }
    HBITMAP bm;
    HDC dc;
    HGDIOBJ old;
    std::uint16_t *px;
    int stride;
};

TEST_F(Gdi, MemoryBlitsClipToBothBitmapsAndHandleOverlap) {
    Surface16 src(8, 8), dst(6, 6);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            src.at(x, y) = static_cast<std::uint16_t>(100 + 10 * y + x);
    // Target (-2, -1) cuts 2 columns and 1 row from the source start; source (5, 5) + 6 reaches
    // past the source: the block ends at its edge.
    ASSERT_TRUE(BitBlt(dst.dc, -2, -1, 6, 6, src.dc, 1, 1, SRCCOPY));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // Columns end at -2 + 6 = 4 and rows at -1 + 6 = 5. Target (0, 0) gets source (1 + 2,
            // 1 + 1) = (3, 2), so 100 + 20 + 3 = 123; the rest keeps the zeros of a new bitmap.
            const bool in = x < 4 && y < 5;
            EXPECT_EQ(dst.at(x, y), in ? 100 + 10 * (y + 2) + (x + 3) : 0) << x << "," << y;
        }
    // From (5, 5) only 3 x 3 source pixels exist. Target (2, 2) gets source (7, 7), 177, while (3,
    // 3) still holds source (6, 5), 156, from the first copy.
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 6, 6, src.dc, 5, 5, SRCCOPY));
    EXPECT_EQ(dst.at(2, 2), 100 + 77);
    EXPECT_EQ(dst.at(3, 3), 100 + 56); // past the source's edge the target keeps its pixels

    // Scrolling within one bitmap, down-right and up-left.
    auto fill = [&] {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                src.at(x, y) = static_cast<std::uint16_t>(10 * y + x);
    };
    fill();
    // The target lies below and to the right of its source in the same memory. Copied from the top
    // down, rows 2 to 4 would be overwritten before they were read.
    ASSERT_TRUE(BitBlt(src.dc, 1, 2, 6, 5, src.dc, 0, 0, SRCCOPY));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(src.at(x + 1, y + 2), 10 * y + x);
    fill();
    // The opposite case: here a copy from the bottom up would destroy rows that are still needed.
    ASSERT_TRUE(BitBlt(src.dc, 0, 0, 6, 5, src.dc, 2, 3, SRCCOPY));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(src.at(x, y), 10 * (y + 3) + x + 2);
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY)); // a copy needs a source
}

TEST_F(Gdi, BlitsBetweenDepthsConvertThroughTheColours) {
    // 8-bit picture with a small colour table onto 16 bits, and back onto another table.
    Info info8 = make_info(4, -1, 8);
    // The table holds just four entries; left at 0, the field would stand for all 256.
    info8.h().biClrUsed = 4;
    const std::uint32_t colors[4] = {0x000000, 0xFF0000, 0x00FC00, 0x0000F8};
    for (int i = 0; i < 4; ++i)
        info8.color(i, colors[i]);
    void *bits8 = nullptr;
    HBITMAP bm8 = CreateDIBSection(nullptr, info8.get(), DIB_RGB_COLORS, &bits8, nullptr, 0);
    auto *p8 = static_cast<std::uint8_t *>(bits8);
    // Indexes in reverse order, so that the result can't be right if they are copied without
    // looking them up.
    p8[0] = 3, p8[1] = 2, p8[2] = 1, p8[3] = 0;
    HDC dc8 = CreateCompatibleDC(nullptr);
    HGDIOBJ old8 = SelectObject(dc8, bm8);

    Surface16 s16(4, 1);
    ASSERT_TRUE(BitBlt(s16.dc, 0, 0, 4, 1, dc8, 0, 0, SRCCOPY));
    EXPECT_EQ(s16.at(0, 0), 0x001F);
    EXPECT_EQ(s16.at(1, 0), 0x07E0);
    EXPECT_EQ(s16.at(2, 0), 0xF800);
    EXPECT_EQ(s16.at(3, 0), 0x0000);

    // Onto a table in another order: the nearest entry of each colour.
    Info other = make_info(4, -1, 8);
    other.h().biClrUsed = 3;
    // No entry matches exactly. Black is 16 away from 0x101010 in each channel but 240 away from
    // the blue or the red entry in one, so it must become index 2.
    other.color(0, 0x0000F0), other.color(1, 0xF00000), other.color(2, 0x101010);
    void *bitsb = nullptr;
    HBITMAP bmb = CreateDIBSection(nullptr, other.get(), DIB_RGB_COLORS, &bitsb, nullptr, 0);
    HDC dcb = CreateCompatibleDC(nullptr);
    HGDIOBJ oldb = SelectObject(dcb, bmb);
    ASSERT_TRUE(BitBlt(dcb, 0, 0, 4, 1, s16.dc, 0, 0, SRCCOPY));
    auto *pb = static_cast<std::uint8_t *>(bitsb);
    EXPECT_EQ(pb[0], 0); // blue
    EXPECT_EQ(pb[2], 1); // red
    EXPECT_EQ(pb[3], 2); // black is nearest to the dark grey
    // Both bitmaps leave their contexts before anything is deleted; `s16` cleans up after itself.
    SelectObject(dc8, old8);
    SelectObject(dcb, oldb);
    DeleteDC(dc8);
    DeleteDC(dcb);
    DeleteObject(bm8);
    DeleteObject(bmb);
}

TEST_F(Gdi, WindowDeviceContextsDrawOnlyInsideTheirClientArea) {
    // A window partly off the left edge of the screen.
    HWND w = window(-3, 100, 7, 104);
    RECT client;
    ASSERT_TRUE(GetClientRect(w, &client));
    // The client area keeps its full width of 10, although its first three columns are off the
    // screen.
    EXPECT_EQ(client.right, 10);
    EXPECT_EQ(client.bottom, 4);

    HDC wdc = GetDC(w);
    ASSERT_NE(wdc, nullptr);
    EXPECT_EQ(GetDeviceCaps(wdc, BITSPIXEL), 16);
    EXPECT_EQ(GetDeviceCaps(wdc, PLANES), 1);
    // The display's size, not the window's: a window's context reports the device it draws on.
    EXPECT_EQ(GetDeviceCaps(wdc, HORZRES), 240);
    EXPECT_EQ(GetDeviceCaps(wdc, VERTRES), 320);

    Surface16 src(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            src.at(x, y) = 0xFFFF;
    // The block covers client columns and rows -5 to 14 and so reaches past the 10 x 4 client area
    // on all four sides.
    ASSERT_TRUE(BitBlt(wdc, -5, -5, 20, 20, src.dc, 0, 0, SRCCOPY));
    int lit = 0;
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
            if (gwe::screen_pixel(x, y) == 0xFFFF) {
                ++lit;
                // No lit pixel may lie outside the visible part, and the count below must be 7 * 4
                // = 28, so together they prove that exactly this part was drawn.
                EXPECT_TRUE(x < 7 && y >= 100 && y < 104) << x << "," << y;
            }
    EXPECT_EQ(lit, 7 * 4);

    HWND other = window(0, 0, 10, 10);
    // A context can be released only through the window it came from. The failed call must leave
    // it valid, since the next one succeeds.
    EXPECT_EQ(ReleaseDC(other, wdc), 0);
    EXPECT_EQ(ReleaseDC(w, wdc), 1);
    EXPECT_EQ(ReleaseDC(w, wdc), 0);

    // The fixture's list still holds this window and TearDown will try it once more.
    DestroyWindow(other);
    SetLastError(0);
    EXPECT_EQ(GetDC(other), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(GetClientRect(other, &client));
}

// Device contexts of windows come and go with every frame; a released one stays bad, and the next
// one starts from the defaults whatever the last one was left with.
TEST_F(Gdi, WindowDeviceContextsStartAfreshAfterARelease) {
    HWND w = window(20, 20, 30, 30);
    HDC first = GetDC(w);
    ASSERT_NE(first, nullptr);
    // Changes one thing of each kind: colour, mode, brush, clip and a saved state. Each is looked
    // for again in the next context.
    SetTextColor(first, RGB(255, 0, 0));
    SetBkMode(first, TRANSPARENT);
    SelectObject(first, GetStockObject(BLACK_BRUSH));
    ASSERT_NE(ExcludeClipRect(first, 0, 0, 5, 10), ERROR);
    ASSERT_EQ(SaveDC(first), 1);
    ASSERT_EQ(ReleaseDC(w, first), 1);

    HDC next = GetDC(w);
    ASSERT_NE(next, nullptr);
    // The handle value must be new, or code that kept the old one would draw through somebody
    // else's context.
    EXPECT_NE(next, first);
    SetLastError(0);
    // 0xFFFFFFFF is what GetTextColor returns for a failure; no real colour has this value.
    EXPECT_EQ(GetTextColor(first), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReleaseDC(w, first), 0);

    EXPECT_EQ(GetTextColor(next), RGB(0, 0, 0));
    EXPECT_EQ(GetBkMode(next), OPAQUE);
    // The state saved in the first context must not be reachable from here.
    EXPECT_FALSE(RestoreDC(next, 1));
    RECT clip{};
    // SIMPLEREGION means a single rectangle, so the part cut out of the first context's clip is
    // back.
    EXPECT_EQ(GetClipBox(next, &clip), SIMPLEREGION);
    EXPECT_EQ(clip.left, 0);
    EXPECT_EQ(clip.right, 10);
    // The white stock brush, over all of the client area.
    PatBlt(next, 0, 0, 10, 10, PATCOPY);
    // The window starts at (20, 20), so these are client pixels (0, 0) and (9, 9). The first lies
    // in the part that had been excluded.
    EXPECT_EQ(gwe::screen_pixel(20, 20), 0xFFFF);
    EXPECT_EQ(gwe::screen_pixel(29, 29), 0xFFFF);
    EXPECT_EQ(ReleaseDC(w, next), 1);
}

// Everything drawn between two composes reaches the screen, also where a later drawing lies
// wholly or partly inside an earlier one.
TEST_F(Gdi, EveryDrawingBetweenTwoComposesReachesTheScreen) {
    // The second rectangle lies wholly inside the first, others overlap in part, and two touch the
    // screen's edges.
    struct Fill {
        RECT r;
        std::uint16_t v;
    } fills[] = {
        {{2, 2, 10, 10}, 0xF800},  {{4, 4, 8, 8}, 0x07E0},   {{8, 8, 14, 12}, 0x001F},
        {{0, 14, 3, 16}, 0xFFFF},  {{1, 9, 13, 15}, 0xFFE0}, {{3, 3, 5, 5}, 0x07FF},
        {{12, 0, 16, 16}, 0xF81F},
    };
    // Zero like the screen after SetUp; the same rectangles are painted here in the same order,
    // later ones over earlier ones.
    std::uint16_t want[16][16] = {};
    (void)gwe::screen_pixel(0, 0); // composes: nothing is waiting
    // One context serves all the fills and no pixel is read between them, since reading would
    // compose and hide a lost update.
    HDC desk = GetDC(nullptr);
    for (const Fill &f : fills) {
        Surface16 src(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                src.at(x, y) = f.v;
        ASSERT_TRUE(BitBlt(desk, f.r.left, f.r.top, f.r.right - f.r.left, f.r.bottom - f.r.top,
                           src.dc, 0, 0, SRCCOPY));
        for (LONG y = f.r.top; y < f.r.bottom; ++y)
            for (LONG x = f.r.left; x < f.r.right; ++x)
                want[y][x] = f.v;
    }
    ReleaseDC(nullptr, desk);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(gwe::screen_pixel(x, y), want[y][x]) << x << "," << y;
}

TEST_F(Gdi, ScreenPicturesRoundTripThroughPngFiles) {
    HDC screen = GetDC(nullptr);
    Surface16 src(3, 2);
    src.at(0, 0) = 0xF800, src.at(1, 0) = 0x07E0, src.at(2, 0) = 0x001F;
    src.at(0, 1) = 0xFFFF, src.at(1, 1) = 0x8410, src.at(2, 1) = 0x0000;
    // Only columns 238 and 239 exist on a screen 240 wide, so the third column of the picture is
    // cut off.
    ASSERT_TRUE(BitBlt(screen, 238, 318, 3, 2, src.dc, 0, 0, SRCCOPY));
    ReleaseDC(nullptr, screen);
    const host::Image img = gwe::screen_image();
    EXPECT_EQ(img.width, 240);
    EXPECT_EQ(img.height, 320);
    // Widening to 8 bits fills the low bits with zeros: 6 bits of green give 0xFC, not 0xFF, and
    // 0x8410 gives 0x808080.
    EXPECT_EQ(img.at(238, 318), 0xF80000u);
    EXPECT_EQ(img.at(239, 318), 0x00FC00u);
    EXPECT_EQ(img.at(239, 319), 0x808080u);

    const auto dir = std::filesystem::temp_directory_path() / "tessel_gdi_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "screen.png").string();
    ASSERT_TRUE(host::write_png(path, img));
    host::Image back;
    ASSERT_TRUE(host::read_png(path, &back));
    // The whole picture must come back unchanged, size included, as PNG loses nothing.
    EXPECT_EQ(back, img);

    // A damaged file is refused, not read.
    std::FILE *f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Offset 40 is past PNG's 8-byte signature and its 25-byte header chunk. The file still looks
    // like a PNG at the start, and the damage shows only in what follows.
    std::fseek(f, 40, SEEK_SET);
    std::fputs("garbage garbage garbage", f);
    std::fclose(f);
    std::string error;
    // Refusal has two parts: the result is false and `error` says something.
    EXPECT_FALSE(host::read_png(path, &back, &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove_all(dir);
}

} // namespace
