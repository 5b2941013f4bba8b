// Shared fixture of the raster-engine tests: buffers of any depth, pixels read and written by the
// row layout independently of the engine, and pictures of surfaces.
#pragma once

#include "GFX/gfx.h"
#include "TSK/tsk.h"
#include "UTL/utl_le.h"
#include "ce/files.h"
#include "host/image.h"
#include "support/device/device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gfxtest {

inline std::uint32_t get_px(const gfx_buf &b, int row, int col) {
    const std::uint8_t *p = b.bits + static_cast<std::ptrdiff_t>(row) * b.stride;
    const long bit = static_cast<long>(col) * b.bpp;
    const std::uint8_t *w = p + (bit / 32) * 4;
    const std::uint32_t word = utl_le_u32(w);
    const std::uint32_t mask = b.bpp == 32 ? 0xFFFFFFFFu : (1u << b.bpp) - 1;
    return (word >> (bit % 32)) & mask;
}

inline void set_px(gfx_buf &b, int row, int col, std::uint32_t v) {
    std::uint8_t *p = b.bits + static_cast<std::ptrdiff_t>(row) * b.stride;
    const long bit = static_cast<long>(col) * b.bpp;
    std::uint8_t *w = p + (bit / 32) * 4;
    std::uint32_t word = utl_le_u32(w);
    const std::uint32_t mask = (b.bpp == 32 ? 0xFFFFFFFFu : (1u << b.bpp) - 1) << (bit % 32);
    word = (word & ~mask) | ((v << (bit % 32)) & mask);
    utl_le_put32(w, word);
}

// The pixels of a surface (or an expected picture) as a plain grid of values.
struct Grid {
    int rows = 0, cols = 0;
    std::vector<std::uint32_t> v;
    Grid() = default;
    Grid(int r, int c, std::uint32_t fill)
        : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, fill) {}
    std::uint32_t &at(int r, int c) { return v[static_cast<std::size_t>(r) * cols + c]; }
    std::uint32_t at(int r, int c) const { return v[static_cast<std::size_t>(r) * cols + c]; }
    bool operator==(const Grid &) const = default;
};

inline Grid grid_of(const gfx_buf &b) {
    Grid g(b.height, b.width, 0);
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c)
            g.at(r, c) = get_px(b, r, c);
    return g;
}

// Describes the first differences of two grids for a failure message.
inline ::testing::AssertionResult same_grid(const Grid &want, const Grid &got) {
    if (want == got)
        return ::testing::AssertionSuccess();
    auto f = ::testing::AssertionFailure();
    int shown = 0, total = 0;
    for (int r = 0; r < want.rows; ++r)
        for (int c = 0; c < want.cols; ++c)
            if (want.at(r, c) != got.at(r, c)) {
                if (shown++ < 8)
                    f << "(row " << r << ", col " << c << ") want " << want.at(r, c) << " got "
                      << got.at(r, c) << "; ";
                ++total;
            }
    return f << total << " pixels differ";
}

// The colour of a pixel value as 0x00RRGGBB.
inline std::uint32_t rgb_of(std::uint32_t v, int bpp) {
    std::uint32_t bgr;
    if (bpp <= 8) {
        gfx_palette_rgb(&bgr, static_cast<std::uint16_t>(v));
    } else if (bpp == 16) {
        return ((v >> 8) & 0xF8) << 16 | ((v >> 3) & 0xFC) << 8 | ((v << 3) & 0xF8);
    } else {
        bgr = v;
    }
    return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

inline host::Image image_of(const gfx_buf &b) {
    host::Image img(b.width, b.height);
    for (int r = 0; r < b.height; ++r)
        for (int c = 0; c < b.width; ++c)
            img.at(c, r) = rgb_of(get_px(b, r, c), b.bpp);
    return img;
}

// Each test runs on a fresh device folder (for the error log) with the task layer's semaphores
// and the module started, and stops them afterwards.
class GfxTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = std::make_unique<tessel::test::Device>();
        ASSERT_TRUE(CreateDirectoryW(u"\\Morvex", nullptr));
        tsk_ctrl_init();
        tsk_sem_init();
        gfx_init();
    }
    void TearDown() override {
        for (auto &b : bufs_)
            gfx_buf_destroy(b.get(), nullptr);
        bufs_.clear();
        gfx_term();
        tsk_kill_all();
        tsk_sem_term();
        device_.reset();
    }
    // The error log's text.
    std::string log_text() const { return device_->read_file(u"\\Morvex\\ERRLOG.TXT"); }
    std::unique_ptr<tessel::test::Device> device_;
    // A buffer filled with `fill` in every pixel.
    gfx_buf &make(int w, int h, int bpp, std::uint32_t fill = 0) {
        auto b = std::make_unique<gfx_buf>();
        b->width = static_cast<std::int16_t>(w);
        b->height = static_cast<std::int16_t>(h);
        b->bpp = static_cast<std::uint8_t>(bpp);
        EXPECT_EQ(gfx_buf_create(b.get()), 0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                set_px(*b, r, c, fill);
        bufs_.push_back(std::move(b));
        return *bufs_.back();
    }
    void release(gfx_buf &b) {
        for (auto it = bufs_.begin(); it != bufs_.end(); ++it)
            if (it->get() == &b) {
                gfx_buf_destroy(&b, nullptr);
                bufs_.erase(it);
                return;
            }
    }
    std::vector<std::unique_ptr<gfx_buf>> bufs_;
};

inline constexpr int kDepths[] = {1, 2, 4, 8, 16, 32};

} // namespace gfxtest
