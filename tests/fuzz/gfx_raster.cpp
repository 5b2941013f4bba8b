// Fuzzing the raster engine: random drawing operations (lines, arcs, points, polygon fills,
// rectangle erases, recolouring, blits, surface fills) on random surfaces of every depth, through
// contexts with random orientations, scales, clips, origins, pens, fill modes, colours, patterns
// and colour maps.
//
// After every operation nothing outside the clip rectangle may have changed: no pixel of the
// surface outside it, no bit of a row's padding beyond its last pixel, no byte around the surface,
// and nothing of a blit's source. Only the whole-surface fill, which ignores the clip by design,
// may change every pixel.

#include "GFX/gfx.h"

#include "support/fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr auto check = tessel::test::fuzz_check;

constexpr std::size_t kGuard = 64; // bytes around each surface

// A surface in memory of our own, with guard bytes before and after its rows.
struct Surface {
    std::vector<std::uint8_t> mem;
    gfx_buf buf{};

    void make(FuzzedDataProvider &in) {
        static constexpr std::uint8_t kDepths[] = {1, 2, 4, 8, 16, 32};
        buf = gfx_buf{};
        buf.bpp = kDepths[in.ConsumeIntegralInRange<int>(0, 5)];
        buf.width = in.ConsumeIntegralInRange<std::int16_t>(1, 48);
        buf.height = in.ConsumeIntegralInRange<std::int16_t>(1, 48);
        const unsigned words = (static_cast<unsigned>(buf.width) * buf.bpp + 31) / 32;
        buf.stride = static_cast<std::uint16_t>(4 * (words + in.ConsumeIntegralInRange<int>(0, 1)));
        mem.assign(2 * kGuard + std::size_t(buf.stride) * buf.height, 0);
        // Pixels of every value, palette indexes past the palette and transparent ones included.
        const std::uint32_t seed = in.ConsumeIntegral<std::uint32_t>();
        for (std::size_t i = 0; i < mem.size(); ++i)
            mem[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13);
        buf.bits = mem.data() + kGuard;
    }
};

std::uint32_t px(const std::uint8_t *bits, const gfx_buf &b, int row, int col) {
    const std::uint8_t *r = bits + static_cast<std::size_t>(row) * b.stride;
    const unsigned bit = static_cast<unsigned>(col) * b.bpp;
    std::uint32_t w;
    std::memcpy(&w, r + (bit / 32) * 4, 4);
    const std::uint32_t mask = b.bpp == 32 ? 0xFFFFFFFFu : (1u << b.bpp) - 1;
    return (w >> (bit % 32)) & mask;
}

// Everything of a surface that an operation confined to the clip box may not change.
void check_outside(const Surface &s, const std::vector<std::uint8_t> &before, const gfx_ctx &ctx,
                   bool whole_surface) {
    const std::size_t rows_end = kGuard + std::size_t(s.buf.stride) * s.buf.height;
    check(std::memcmp(s.mem.data(), before.data(), kGuard) == 0);
    check(std::memcmp(s.mem.data() + rows_end, before.data() + rows_end, kGuard) == 0);
    if (whole_surface)
        return;
    const gfx_buf &b = s.buf;
    const int r0 = std::max<int>(ctx.clip_row, 0), c0 = std::max<int>(ctx.clip_col, 0);
    const int r1 = std::min<int>(ctx.clip_row + ctx.clip_rows, b.height);
    const int c1 = std::min<int>(ctx.clip_col + ctx.clip_cols, b.width);
    const std::uint8_t *now = s.mem.data() + kGuard;
    const std::uint8_t *old = before.data() + kGuard;
    for (int r = 0; r < b.height; ++r) {
        for (int c = 0; c < b.width; ++c)
            if (r < r0 || r >= r1 || c < c0 || c >= c1)
                check(px(now, b, r, c) == px(old, b, r, c));
        // The row's bytes beyond its last pixel.
        const unsigned used_bits = static_cast<unsigned>(b.width) * b.bpp;
        for (unsigned bit = used_bits; bit < 8u * b.stride; ++bit) {
            const std::size_t at = static_cast<std::size_t>(r) * b.stride + bit / 8;
            check(((now[at] ^ old[at]) >> (bit % 8) & 1) == 0);
        }
    }
}

struct Drawing {
    // Exactly as long as a colour map: a read past it is a sanitizer report.
    std::uint16_t *map = new std::uint16_t[GFX_PALETTE_SIZE];
    std::uint32_t fill_pattern[32];
    std::uint32_t dash[16];
    alignas(4) std::uint8_t work[1024];
};

void setup(FuzzedDataProvider &in, gfx_ctx &ctx, gfx_buf &target, Drawing &d) {
    gfx_ctx_init(&ctx, &target, in.ConsumeIntegralInRange<std::uint16_t>(0, 3), 0);
    static constexpr std::uint16_t kScales[] = {4096, 2048, 6144, 8192, 16384, 65535, 1, 100};
    const int scales = in.ConsumeIntegralInRange<int>(0, 9);
    if (scales < 8) {
        ctx.scale_x = kScales[scales];
        ctx.scale_y = kScales[in.ConsumeIntegralInRange<int>(0, 7)];
    } else if (scales == 9) {
        ctx.scale_x = in.ConsumeIntegral<std::uint16_t>();
        ctx.scale_y = in.ConsumeIntegral<std::uint16_t>();
    }
    gfx_set_clip(&ctx, in.ConsumeIntegralInRange<int>(-10, 60),
                 in.ConsumeIntegralInRange<int>(-10, 60), in.ConsumeIntegralInRange<int>(-10, 70),
                 in.ConsumeIntegralInRange<int>(-10, 70));
    gfx_set_origin(&ctx, in.ConsumeIntegralInRange<int>(-100, 100),
                   in.ConsumeIntegralInRange<int>(-100, 100));
    ctx.pen_mode = in.ConsumeIntegralInRange<std::uint16_t>(0, 7);
    ctx.fill_mode = in.ConsumeIntegralInRange<std::uint16_t>(0, 7);
    ctx.line_width = in.ConsumeIntegralInRange<std::uint16_t>(1, 16);
    ctx.dash_phase = in.ConsumeIntegralInRange<std::uint8_t>(0, 31);
    ctx.translucency = in.ConsumeIntegral<std::uint8_t>();
    gfx_set_pen(&ctx, in.ConsumeIntegralInRange<int>(0, 9), in.ConsumeIntegralInRange<int>(0, 9));
    auto colour = [&] {
        const int c = in.ConsumeIntegralInRange<int>(0, 3);
        return c == 0  ? std::uint16_t{0xFFFF}
               : c < 3 ? in.ConsumeIntegralInRange<std::uint16_t>(0, 38)
                       : in.ConsumeIntegral<std::uint16_t>();
    };
    gfx_set_fg_color(&ctx, colour(), colour());
    gfx_set_bg_color(&ctx, colour(), colour());
    if (in.ConsumeBool())
        gfx_set_fg_rgb(&ctx, in.ConsumeIntegral<std::uint32_t>(),
                       in.ConsumeIntegral<std::uint32_t>());
    for (auto &w : d.fill_pattern)
        w = in.ConsumeIntegral<std::uint32_t>();
    for (auto &w : d.dash)
        w = in.ConsumeIntegral<std::uint32_t>();
    for (int i = 0; i < GFX_PALETTE_SIZE; ++i) {
        const std::uint16_t v = in.ConsumeIntegral<std::uint16_t>();
        d.map[i] = v % 64 < 39 ? v % 64 : 0xFFFF;
    }
    ctx.fill_pattern = in.ConsumeBool() ? d.fill_pattern : nullptr;
    ctx.dash_pattern = in.ConsumeBool() ? d.dash : nullptr;
    gfx_set_color_map(&ctx, in.ConsumeBool() ? d.map : nullptr);
}

// Mostly on or near the surfaces, now and then anywhere a 16-bit coordinate reaches.
int coord(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return in.ConsumeIntegral<std::int16_t>();
    case 1:
        return in.ConsumeIntegralInRange<int>(-200, 200);
    default:
        return in.ConsumeIntegralInRange<int>(-4, 52);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Surface target, source;
    target.make(in);
    source.make(in);
    static Drawing d;
    gfx_ctx ctx{};
    setup(in, ctx, target.buf, d);

    std::vector<std::uint8_t> before, source_before;
    const unsigned ops = in.ConsumeIntegralInRange<unsigned>(1, 12);
    for (unsigned op = 0; op < ops; ++op) {
        before = target.mem;
        source_before = source.mem;
        bool whole = false;
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            gfx_move_to(&ctx, coord(in), coord(in));
            break;
        case 1: {
            const unsigned flags = in.ConsumeIntegralInRange<unsigned>(0, 3);
            gfx_line_to(&ctx, coord(in), coord(in), flags);
            break;
        }
        case 2: {
            const int cx = coord(in), cy = coord(in);
            const int r = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 60)
                                           : in.ConsumeIntegral<std::int16_t>();
            const unsigned flags = in.ConsumeIntegralInRange<unsigned>(0, 3);
            gfx_arc_to(&ctx, cx, cy, r, flags, coord(in), coord(in));
            break;
        }
        case 3:
            gfx_plot_to(&ctx, coord(in), coord(in));
            break;
        case 4: {
            std::vector<gfx_point> pts(in.ConsumeIntegralInRange<std::size_t>(0, 16));
            for (auto &p : pts)
                p = {static_cast<std::int16_t>(coord(in)), static_cast<std::int16_t>(coord(in))};
            const int work = in.ConsumeIntegralInRange<int>(0, sizeof d.work - 3);
            const int skew = in.ConsumeIntegralInRange<int>(0, 3);
            gfx_fill_poly(&ctx, static_cast<int>(pts.size()), pts.data(), work, d.work + skew);
            break;
        }
        case 5:
            gfx_erase_rect(&ctx, coord(in), coord(in), coord(in), coord(in));
            break;
        case 6:
            gfx_remap_rect(&ctx, coord(in), coord(in), coord(in), coord(in));
            break;
        case 7:
            gfx_bitblt(&ctx, &source.buf, coord(in), coord(in), coord(in), coord(in), coord(in),
                       coord(in));
            break;
        case 8:
            // A block within the target itself.
            gfx_bitblt(&ctx, &target.buf, coord(in), coord(in), coord(in), coord(in), coord(in),
                       coord(in));
            break;
        default:
            gfx_fill_surface(&ctx);
            whole = true;
            break;
        }
        check_outside(target, before, ctx, whole);
        check(source.mem == source_before);
    }
    return 0;
}
