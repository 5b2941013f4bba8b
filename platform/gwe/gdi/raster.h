// Drawing on a locked target: spans of one ink, shapes given as rows of spans, lines.
#pragma once

#include "gdi_internal.h"

#include <utility>
#include <vector>

namespace gwe::detail {

// What a span is painted with: one pixel value or a tiled pattern, mixed with the target by a
// ROP2 code.
struct Ink {
    int rop2 = R2_COPYPEN;
    std::uint32_t value = 0;
    std::vector<std::uint32_t> pattern; // pattern values in the target's format, rows top-down
    int pw = 0, ph = 0;
    POINT org{0, 0}; // where the pattern starts, in surface coordinates

    std::uint32_t at(int x, int y) const {
        if (pattern.empty())
            return value;
        const int px = ((x - org.x) % pw + pw) % pw;
        const int py = ((y - org.y) % ph + ph) % ph;
        return pattern[static_cast<std::size_t>(py) * pw + px];
    }
};

// The ink of a colour (0x00BBGGRR) and of a brush on a target; nullopt for the null brush.
Ink color_ink(const Target &t, COLORREF c, int rop2 = R2_COPYPEN);
std::optional<Ink> brush_ink(const Target &t, const BrushObj &b, int rop2 = R2_COPYPEN);

// Holds the target's lock for one drawing call and, when it ends, marks what was touched.
class Drawing {
public:
    explicit Drawing(Target &t) : t_(t), lk_(t.bitmap->lock) {}
    ~Drawing() {
        lk_.unlock();
        target_done(t_);
    }
    Drawing(const Drawing &) = delete;
    Drawing &operator=(const Drawing &) = delete;

private:
    Target &t_;
    std::unique_lock<std::mutex> lk_;
};

// The ROP2 mix of a pen value with a target value.
std::uint32_t mix2(int rop2, std::uint32_t pen, std::uint32_t dst, std::uint32_t mask);

// Paints [x0, x1) of row y (surface coordinates) inside the clip. Caller holds the lock.
void span(Target &t, int y, int x0, int x1, const Ink &ink);
// Paints a rectangle (surface coordinates).
void fill(Target &t, const RECT &r, const Ink &ink);
// A line from a to b (surface coordinates) without its end pixel, `width` pixels wide; with
// `dashed`, in dashes.
void line(Target &t, POINT a, POINT b, const Ink &ink, int width, bool dashed);

// A shape given as one inclusive span [first, second] per row from `top` (first > second: empty
// row). The fill covers the inside, the outline the pixels on its edge; either may be null.
void shape(Target &t, int top, const std::vector<std::pair<int, int>> &rows, const Ink *fill_ink,
           const Ink *outline);

// The rows of an ellipse inside [l, r) x [t, b), and of a rectangle whose corners are quarters of
// an ellipse cw x ch.
std::vector<std::pair<int, int>> round_rect_rows(int l, int t, int r, int b, int cw, int ch);

} // namespace gwe::detail
