#include "gfx_fixture.h"
#include "gwe/gdi.h"
#include "gwe/window.h"
#include "support/test_window.h"

#include <atomic>

namespace {

using namespace gfxtest;

class GfxBuf : public GfxTest {
protected:
    static bool alive(HBITMAP bm) {
        BITMAP d;
        return GetObjectW(bm, sizeof d, &d) == static_cast<int>(sizeof d);
    }
    static BITMAP describe(HBITMAP bm) {
        BITMAP d{};
        EXPECT_EQ(GetObjectW(bm, sizeof d, &d), static_cast<int>(sizeof d));
        return d;
    }
    gfx_buf create(int w, int h, int bpp) {
        gfx_buf b{};
        b.width = static_cast<std::int16_t>(w);
        b.height = static_cast<std::int16_t>(h);
        b.bpp = static_cast<std::uint8_t>(bpp);
        EXPECT_EQ(gfx_buf_create(&b), 0);
        return b;
    }
};

TEST_F(GfxBuf, DibIsWiderAndOneRowTallerThanTheBuffer) {
    struct Case {
        int w, h, bpp, dib_w, stride;
    };
    const Case cases[] = {{101, 50, 16, 104, 208}, {101, 50, 32, 104, 416}, {5, 3, 8, 8, 8},
                          {33, 2, 1, 36, 8},       {9, 9, 2, 12, 4},        {7, 1, 4, 8, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bpp << " bpp");
        gfx_buf b = create(c.w, c.h, c.bpp);
        ASSERT_NE(b.bits, nullptr);
        EXPECT_EQ(b.width, c.w);
        EXPECT_EQ(b.stride, c.stride);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.bits) % 4, 0u);
        const BITMAP d = describe(b.bitmap);
        EXPECT_EQ(d.bmWidth, c.dib_w);
        EXPECT_EQ(d.bmHeight, c.h + 1);
        EXPECT_EQ(d.bmBitsPixel, c.bpp);
        EXPECT_EQ(d.bmBits, b.bits); // top-down: the pixel pointer is the top row
        gfx_buf_destroy(&b, nullptr);
        EXPECT_EQ(b.bits, nullptr);
        EXPECT_EQ(b.bitmap, nullptr);
    }
}

TEST_F(GfxBuf, ReuseCacheKeepsTheTenMostRecentSmallBuffers) {
    HBITMAP released[11];
    for (int i = 0; i < 11; ++i) {
        gfx_buf b = create(10 + i, 10, 16);
        released[i] = b.bitmap;
        std::uint32_t slot = 77;
        gfx_buf_destroy(&b, &slot);
        EXPECT_EQ(slot, 0u);
    }
    EXPECT_FALSE(alive(released[0])); // the oldest went out
    for (int i = 1; i < 11; ++i)
        EXPECT_TRUE(alive(released[i])) << i;

    // Slot 3 holds the fourth most recent release (width 17): taken, the others move up.
    gfx_buf again = create(17, 10, 16);
    EXPECT_EQ(again.bitmap, released[7]);
    gfx_buf other_depth = create(18, 10, 8);
    EXPECT_NE(other_depth.bitmap, released[8]);
    // Two more releases: the first fills the emptied last slot, the second pushes out width 11.
    gfx_buf_destroy(&other_depth, nullptr);
    EXPECT_TRUE(alive(released[1]));
    gfx_buf big_enough = create(60, 60, 16);
    gfx_buf_destroy(&big_enough, nullptr);
    EXPECT_FALSE(alive(released[1]));
    for (int i = 2; i < 11; ++i)
        EXPECT_TRUE(alive(released[i])) << i;
    gfx_buf_destroy(&again, nullptr);
}

TEST_F(GfxBuf, LargeBuffersAreNotKept) {
    gfx_buf large = create(200, 200, 8);
    const HBITMAP bm = large.bitmap;
    gfx_buf_destroy(&large, nullptr);
    EXPECT_FALSE(alive(bm));
    gfx_buf small = create(199, 200, 8);
    const HBITMAP kept = small.bitmap;
    gfx_buf_destroy(&small, nullptr);
    EXPECT_TRUE(alive(kept));
}

TEST_F(GfxBuf, TermDeletesTheCachedSections) {
    gfx_buf b = create(20, 20, 4);
    const HBITMAP bm = b.bitmap;
    gfx_buf_destroy(&b, nullptr);
    EXPECT_TRUE(alive(bm));
    gfx_term();
    EXPECT_FALSE(alive(bm));
    gfx_init();
}

TEST_F(GfxBuf, SecondInitKeepsItsSemaphoreAndEmptiesTheCache) {
    gfx_buf b = create(20, 20, 4);
    const HBITMAP bm = b.bitmap;
    gfx_buf_destroy(&b, nullptr);
    gfx_init(); // without gfx_term: the leak checker sees a second semaphore record
    EXPECT_FALSE(alive(bm)) << "the cached section is deleted, not forgotten";
    gfx_buf again = create(20, 20, 4);
    EXPECT_NE(again.bits, nullptr);
    gfx_buf_destroy(&again, nullptr);
}

// A task whose stop was requested while it creates a buffer leaves the creation by the stop (a
// map page's render is cut off that way): nothing of the half-made buffer stays, and the leak
// check of the run finds no palette header left behind.
struct StoppedMaker {
    gfx_buf buf{};
    std::atomic<bool> returned{false};

    static void run() {
        TCB *me = tsk_get_current();
        auto *self = static_cast<StoppedMaker *>(tsk_get_info(me)->arg);
        WaitForSingleObject(tsk_get_stop_handle(me), INFINITE);
        gfx_buf_create(&self->buf);
        self->returned = true;
    }
};

TEST_F(GfxBuf, AStopDuringTheCreationLeavesNoHalfMadeBuffer) {
    StoppedMaker maker;
    maker.buf.width = 14;
    maker.buf.height = 14;
    maker.buf.bpp = 8;
    tsk_task_info info{"Buffer maker", &maker, nullptr, 0};
    const tsk_task_desc desc{&StoppedMaker::run, nullptr, nullptr, 0, 0, 3, 1, &info};
    tsk_kill(tsk_create(&desc)); // returns once the task has ended
    EXPECT_FALSE(maker.returned);
    EXPECT_EQ(maker.buf.mem_dc, nullptr);
    EXPECT_EQ(maker.buf.bitmap, nullptr);
    EXPECT_EQ(maker.buf.bits, nullptr);
}

TEST_F(GfxBuf, WindowSurfaceTakesDepthAndClientSize) {
    HWND w = testwin::create(RECT{10, 20, 110, 70});
    gfx_buf win{};
    gfx_buf_init_wnd(&win, w);
    EXPECT_EQ(win.window, w);
    EXPECT_EQ(win.bits, nullptr);
    EXPECT_EQ(win.mem_dc, nullptr);
    EXPECT_EQ(win.bpp, 16);
    EXPECT_EQ(win.width, 100);
    EXPECT_EQ(win.height, 50);
    gfx_buf sized{};
    sized.width = 30;
    sized.height = 0;
    gfx_buf_init_wnd(&sized, w);
    EXPECT_EQ(sized.width, 30); // only a 0 x 0 record takes the client size
    EXPECT_EQ(sized.height, 0);
    DestroyWindow(w);
}

} // namespace

namespace {

using namespace gfxtest;

class GfxFaults : public GfxTest {
protected:
    bool logged(const std::string &piece) const {
        return log_text().find(piece) != std::string::npos;
    }
};

// Resource failures and misuse are fatal assertions naming the source and line; a failed
// allocation is logged with its error code first.
TEST_F(GfxFaults, BufferFailuresAreFatalAssertions) {
    gfx_buf empty{};
    empty.width = 0;
    empty.height = 5;
    empty.bpp = 8;
    EXPECT_THROW(gfx_buf_create(&empty), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_buf : 136"));
    empty.width = 5;
    empty.height = -1;
    EXPECT_THROW(gfx_buf_create(&empty), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_buf : 137"));

    gfx_buf huge{};
    huge.width = 30000;
    huge.height = 30000;
    huge.bpp = 32;
    EXPECT_THROW(gfx_buf_create(&huge), tsk_exception);
    EXPECT_TRUE(logged("Failure 8 allocating bitmap of size (30000,30000) 32 bpp\r\n"));
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_buf : 277"));
    EXPECT_EQ(huge.mem_dc, nullptr); // the failed creation let go of its device context
    gfx_buf_destroy(&huge, nullptr);

    gfx_buf win{};
    EXPECT_THROW(gfx_buf_init_wnd(&win, nullptr), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_buf : 320"));
    EXPECT_THROW(gfx_buf_init_wnd(&win, reinterpret_cast<HWND>(0x1234)), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_buf : 333"));
}

TEST_F(GfxFaults, BlitsWithoutPixelsAreFatalAndPackedSourcesAreReported) {
    HWND w = testwin::create(RECT{0, 0, 20, 20});
    gfx_buf win{};
    gfx_buf_init_wnd(&win, w);
    gfx_buf &page = make(20, 20, 16, 0x1111);
    gfx_ctx ctx{};
    gfx_ctx_init(&ctx, &page, 0, 0);
    EXPECT_THROW(gfx_bitblt(&ctx, &win, 0, 0, 0, 0, 5, 5), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_bitblt_prj : 316"));
    std::uint16_t map[39] = {};
    gfx_set_color_map(&ctx, map);
    EXPECT_THROW(gfx_bitblt(&ctx, &win, 0, 0, 0, 0, 5, 5), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_bitblt_prj : 199"));
    gfx_set_color_map(&ctx, nullptr);

    // A packed source is reported and then read as it is (a stored picture: pixels only, so the
    // engine copies it itself).
    gfx_buf &stored = make(20, 20, 16, 0x2222);
    gfx_buf packed = stored;
    packed.mem_dc = nullptr;
    packed.pack_flags = 0x40;
    gfx_bitblt(&ctx, &packed, 0, 0, 0, 0, 5, 5);
    EXPECT_TRUE(logged("Assert failed at GFX/GFX_unpack : 101"));
    EXPECT_EQ(get_px(page, 4, 4), 0x2222u);
    EXPECT_EQ(get_px(page, 5, 5), 0x1111u);

    // A window that has gone away cannot give its device context.
    gfx_ctx wctx{};
    gfx_ctx_init(&wctx, &win, 0, 0);
    DestroyWindow(w);
    EXPECT_THROW(gfx_bitblt(&wctx, &page, 0, 0, 0, 0, 5, 5), tsk_exception);
    EXPECT_TRUE(logged("Assert failed at GFX/gfx_bitblt_prj : 230"));
}

} // namespace
