// Block transfers: BitBlt, StretchBlt, PatBlt and TransparentImage.
//
// The source is read through its colours into the target's format (a monochrome device bitmap
// takes the target's text and background colours instead), then mixed with the brush and the
// target by the ternary raster operation. Stretching picks the nearest source pixel. A source that
// is also the target is read from a copy taken before the transfer.

#include "raster.h"

#include "ce/kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace gwe::detail;

namespace {

BOOL blit_fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The ternary raster operation's code byte over (pattern, source, target) bits.
std::uint32_t mix3(unsigned code, std::uint32_t p, std::uint32_t s, std::uint32_t d,
                   std::uint32_t mask) {
    switch (code) {
    case 0xCC:
        return s & mask;
    case 0xF0:
        return p & mask;
    case 0x55:
        return ~d & mask;
    case 0x00:
        return 0;
    case 0xFF:
        return mask;
    default:
        break;
    }
    std::uint32_t r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!(code & (1u << i)))
            continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r & mask;
}

bool uses_source(unsigned code) {
    return (((code >> 2) ^ code) & 0x33) != 0;
}
bool uses_pattern(unsigned code) {
    return (((code >> 4) ^ code) & 0x0F) != 0;
}

struct Source {
    std::shared_ptr<BitmapObj> bitmap;
    POINT origin{0, 0};
};

// Turns source pixel values into target pixel values, remembering the last one.
class Converter {
public:
    Converter(const PixelFormat &from, const BitmapObj &src, const PixelFormat &to,
              const DcState &dst_state)
        : from_(from), to_(to), same_(from == to) {
        if (!src.dib && from.bpp == 1 && to.bpp != 1) {
            mono_ = true;
            mono_values_[0] = from_rgb(to, rgb_of(dst_state.text_color));
            mono_values_[1] = from_rgb(to, rgb_of(dst_state.bk_color));
        }
    }
    std::uint32_t operator()(std::uint32_t v) {
        if (same_)
            return v;
        if (mono_)
            return mono_values_[v & 1];
        if (!have_ || v != last_in_) {
            last_in_ = v;
            last_out_ = from_rgb(to_, to_rgb(from_, v));
            have_ = true;
        }
        return last_out_;
    }

private:
    const PixelFormat &from_;
    const PixelFormat &to_;
    bool same_;
    bool mono_ = false;
    std::uint32_t mono_values_[2] = {};
    bool have_ = false;
    std::uint32_t last_in_ = 0, last_out_ = 0;
};

// One transfer. cx, cy and cx1, cy1 may be negative (mirrored).
BOOL transfer(HDC dst, int x, int y, int cx, int cy, const Source *src, int x1, int y1, int cx1,
              int cy1, DWORD rop, std::optional<COLORREF> transparent) {
    DcView v;
    if (!dc_view(dst, &v))
        return FALSE;
    if (cx == 0 || cy == 0 || cx1 == 0 || cy1 == 0)
        return TRUE;
    const unsigned code = (rop >> 16) & 0xFF;
    const bool need_src = src != nullptr && (transparent || uses_source(code));
    if (!need_src && src == nullptr && uses_source(code))
        return blit_fail(ERROR_INVALID_PARAMETER);
    std::optional<Ink> pattern;
    if (uses_pattern(code)) {
        pattern = brush_ink(v.target, *v.brush);
        if (!pattern)
            pattern = Ink{}; // the null brush paints black
    }

    bool flip_x = false, flip_y = false;
    // A negative extent runs from pos backwards, pos included: (pos + len, pos].
    auto normalise = [](int &pos, int &len, bool &flip) {
        if (len < 0) {
            pos += len + 1;
            len = -len;
            flip = !flip;
        }
    };
    normalise(x, cx, flip_x);
    normalise(y, cy, flip_y);
    normalise(x1, cx1, flip_x);
    normalise(y1, cy1, flip_y);

    BitmapObj &d = *v.target.bitmap;
    const RECT dest = rect_offset(RECT{x, y, x + cx, y + cy}, v.target.origin.x, v.target.origin.y);
    const RECT area = rect_intersect(dest, v.target.clip.bounds());
    if (rect_empty(area))
        return TRUE;

    BitmapObj *s = need_src ? src->bitmap.get() : nullptr;
    std::unique_lock<std::mutex> src_lock, dst_lock;
    if (s && s != &d) {
        std::lock(s->lock, d.lock);
        src_lock = std::unique_lock(s->lock, std::adopt_lock);
        dst_lock = std::unique_lock(d.lock, std::adopt_lock);
    } else {
        dst_lock = std::unique_lock(d.lock);
    }
    // A source that is the target is read from a copy.
    Pixels copy;
    const std::uint8_t *src_top = nullptr;
    std::ptrdiff_t src_pitch = 0;
    if (s) {
        if (s == &d) {
            copy = s->memory;
            const auto *base = reinterpret_cast<const std::uint8_t *>(copy.data());
            src_top =
                s->top_down ? base : base + static_cast<std::ptrdiff_t>(s->height - 1) * s->stride;
        } else {
            src_top = s->top_row();
        }
        src_pitch = s->pitch();
    }
    const std::uint32_t mask = d.format.value_mask();
    const bool stretch = cx != cx1 || cy != cy1 || flip_x || flip_y;
    const bool plain_copy =
        s && code == 0xCC && !transparent && !stretch && s->format == d.format && d.format.bpp >= 8;
    std::optional<Converter> convert;
    std::uint32_t transparent_value = 0;
    if (s) {
        convert.emplace(s->format, *s, d.format, v.state);
        if (transparent)
            transparent_value = s->format.bpp <= 8 ? rgb_of(*transparent)
                                                   : from_rgb(s->format, rgb_of(*transparent));
    }
    const int sox = s ? src->origin.x : 0, soy = s ? src->origin.y : 0;

    if (plain_copy && v.target.clip.is_rect()) {
        // The area lies wholly inside the clip: the rows and columns that the source has are
        // copied row by row in one loop, and the touched rectangle grows once.
        const long long col0 = static_cast<long long>(area.left) - dest.left + x1 + sox;
        const long long row0 = static_cast<long long>(area.top) - dest.top + y1 + soy;
        const long long lo = std::max(0LL, col0);
        const long long hi = std::min<long long>(s->width, col0 + (area.right - area.left));
        const long long top = std::max(0LL, row0);
        const long long bottom = std::min<long long>(s->height, row0 + (area.bottom - area.top));
        if (lo < hi && top < bottom) {
            const int bytes = d.format.bpp / 8;
            const auto len = static_cast<std::size_t>(hi - lo) * bytes;
            const int left = static_cast<int>(area.left + (lo - col0));
            const int ty0 = static_cast<int>(area.top + (top - row0));
            const int rows = static_cast<int>(bottom - top);
            const std::uint8_t *srow = src_top + top * src_pitch + lo * bytes;
            std::uint8_t *drow = d.row(ty0) + static_cast<std::ptrdiff_t>(left) * bytes;
            const std::ptrdiff_t dst_pitch = d.pitch();
            if (src_pitch == dst_pitch && std::abs(dst_pitch) == static_cast<std::ptrdiff_t>(len)) {
                // Whole rows that follow each other on both sides: one block from the lowest row
                // in memory.
                const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(rows - 1) * dst_pitch;
                std::memcpy(dst_pitch > 0 ? drow : drow + last, src_pitch > 0 ? srow : srow + last,
                            len * static_cast<std::size_t>(rows));
            } else {
                for (int i = 0; i < rows; ++i, srow += src_pitch, drow += dst_pitch)
                    std::memcpy(drow, srow, len);
            }
            v.target.touched = rect_union(
                v.target.touched, RECT{left, ty0, left + static_cast<int>(hi - lo), ty0 + rows});
        }
        dst_lock.unlock();
        if (src_lock.owns_lock())
            src_lock.unlock();
        target_done(v.target);
        return TRUE;
    }

    for (int ty = area.top; ty < area.bottom; ++ty) {
        const int ry = ty - dest.top;
        const int my = flip_y ? cy - 1 - ry : ry;
        const int sy =
            y1 + static_cast<int>((static_cast<long long>(my) * 2 + 1) * cy1 / (2LL * cy)) + soy;
        if (s && (sy < 0 || sy >= s->height))
            continue;
        const std::uint8_t *srow = s ? src_top + sy * src_pitch : nullptr;
        std::uint8_t *drow = d.row(ty);
        v.target.clip.for_span(ty, area.left, area.right, [&](int a, int b) {
            if (plain_copy) {
                // Same format, no stretch: rows of bytes, cut to the source.
                int sa = a - dest.left + x1 + sox, sb = b - dest.left + x1 + sox;
                const int lo = std::max(0, sa), hi = std::min(s->width, sb);
                if (lo >= hi)
                    return;
                const int bytes = d.format.bpp / 8;
                std::memmove(drow + (a + lo - sa) * bytes, srow + lo * bytes,
                             static_cast<std::size_t>(hi - lo) * bytes);
                v.target.touched =
                    rect_union(v.target.touched, RECT{a + lo - sa, ty, a + hi - sa, ty + 1});
                return;
            }
            for (int tx = a; tx < b; ++tx) {
                std::uint32_t sv = 0;
                if (s) {
                    const int rx = tx - dest.left;
                    const int mx = flip_x ? cx - 1 - rx : rx;
                    const int sx =
                        x1 +
                        static_cast<int>((static_cast<long long>(mx) * 2 + 1) * cx1 / (2LL * cx)) +
                        sox;
                    if (sx < 0 || sx >= s->width)
                        continue;
                    const std::uint32_t raw = get_pixel(srow, sx, s->format.bpp);
                    if (transparent) {
                        const std::uint32_t key = s->format.bpp <= 8 ? to_rgb(s->format, raw) : raw;
                        if (key == transparent_value)
                            continue;
                    }
                    sv = (*convert)(raw);
                }
                const std::uint32_t pv = pattern ? pattern->at(tx, ty) : 0;
                const std::uint32_t dv = get_pixel(drow, tx, d.format.bpp);
                put_pixel(drow, tx, d.format.bpp, transparent ? sv : mix3(code, pv, sv, dv, mask));
            }
            v.target.touched = rect_union(v.target.touched, RECT{a, ty, b, ty + 1});
        });
    }
    dst_lock.unlock();
    if (src_lock.owns_lock())
        src_lock.unlock();
    target_done(v.target);
    return TRUE;
}

bool source_of_dc(HDC src, Source *out) {
    return dc_surface(src, &out->bitmap, &out->origin);
}

} // namespace

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    if (cx < 0 || cy < 0)
        return blit_fail(ERROR_INVALID_PARAMETER);
    const unsigned code = (rop >> 16) & 0xFF;
    Source s;
    if (uses_source(code) && !source_of_dc(src, &s))
        return FALSE;
    return transfer(dst, x, y, cx, cy, uses_source(code) ? &s : nullptr, x1, y1, cx, cy, rop,
                    std::nullopt);
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1,
                DWORD rop) {
    const unsigned code = (rop >> 16) & 0xFF;
    Source s;
    if (uses_source(code) && !source_of_dc(src, &s))
        return FALSE;
    return transfer(dst, x, y, cx, cy, uses_source(code) ? &s : nullptr, x1, y1, cx1, cy1, rop,
                    std::nullopt);
}

BOOL PatBlt(HDC hdc, int x, int y, int cx, int cy, DWORD rop) {
    if (uses_source((rop >> 16) & 0xFF))
        return blit_fail(ERROR_INVALID_PARAMETER);
    return transfer(hdc, x, y, cx, cy, nullptr, 0, 0, cx, cy, rop, std::nullopt);
}

BOOL TransparentImage(HDC dst, int x, int y, int cx, int cy, HANDLE src, int x1, int y1, int cx1,
                      int cy1, COLORREF transparent) {
    if (cx < 0 || cy < 0 || cx1 < 0 || cy1 < 0)
        return blit_fail(ERROR_INVALID_PARAMETER);
    Source s;
    if (!source_of_dc(static_cast<HDC>(src), &s)) {
        s.bitmap = bitmap_object(static_cast<HBITMAP>(src));
        if (!s.bitmap)
            return blit_fail(ERROR_INVALID_HANDLE);
        s.origin = POINT{0, 0};
    }
    return transfer(dst, x, y, cx, cy, &s, x1, y1, cx1, cy1, SRCCOPY, transparent & 0xFFFFFF);
}
