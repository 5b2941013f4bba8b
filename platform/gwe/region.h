// Regions: sets of pixels made of horizontal bands, each band a sorted list of disjoint x ranges.
// Bands never overlap, are sorted top-down, and neighbouring bands with the same ranges are
// merged, so that two equal sets of pixels always have the same representation. A region that is
// one rectangle keeps it without bands: such regions are made, copied and dropped for every
// drawing call and need no memory of their own.
#pragma once

#include "gwe/handles.h"

#include <utility>
#include <vector>

namespace gwe::detail {

class Region {
public:
    struct Band {
        int top = 0;
        int bottom = 0;
        std::vector<std::pair<int, int>> xs; // [left, right)
        bool operator==(const Band &) const = default;
    };
    enum class Op { And, Or, Xor, Diff };

    Region() = default;
    explicit Region(const RECT &r);

    bool empty() const { return bands_.empty() && !one_; }
    // The smallest rectangle around the region; all zero when it is empty.
    RECT bounds() const;
    bool contains(int x, int y) const;
    bool intersects(const RECT &r) const;
    // True when every pixel of r is in the region (always for an empty r).
    bool covers(const RECT &r) const;
    bool is_rect() const { return one_; }
    std::vector<RECT> rects() const;

    void offset(int dx, int dy);
    static Region combine(const Region &a, const Region &b, Op op);
    Region &operator&=(const Region &o) { return *this = combine(*this, o, Op::And); }
    Region &operator|=(const Region &o) { return *this = combine(*this, o, Op::Or); }
    Region &operator-=(const Region &o) { return *this = combine(*this, o, Op::Diff); }
    Region &operator&=(const RECT &r) { return *this &= Region(r); }
    Region &operator|=(const RECT &r) { return *this |= Region(r); }
    Region &operator-=(const RECT &r) { return *this -= Region(r); }
    bool operator==(const Region &o) const {
        return one_ == o.one_ && bands_ == o.bands_ &&
               (!one_ || (rect_.left == o.rect_.left && rect_.top == o.rect_.top &&
                          rect_.right == o.rect_.right && rect_.bottom == o.rect_.bottom));
    }

    // The band holding row y, or null (also for a one-rectangle region).
    const Band *band_at(int y) const;
    // Calls f(x0, x1) for each part of the row span [x0, x1) at y inside the region.
    template <class F> void for_span(int y, int x0, int x1, F &&f) const {
        if (one_) {
            if (y >= rect_.top && y < rect_.bottom && rect_.left < x1 && rect_.right > x0)
                f(rect_.left > x0 ? static_cast<int>(rect_.left) : x0,
                  rect_.right < x1 ? static_cast<int>(rect_.right) : x1);
            return;
        }
        const Band *b = band_at(y);
        if (!b)
            return;
        for (const auto &[l, r] : b->xs) {
            if (r <= x0)
                continue;
            if (l >= x1)
                break;
            f(l > x0 ? l : x0, r < x1 ? r : x1);
        }
    }

private:
    // The bands of a region of any shape; one rectangle is kept in rect_ instead.
    std::vector<Band> bands_;
    bool one_ = false;
    RECT rect_{};

    // The bands, made for a one-rectangle region.
    std::vector<Band> band_list() const;
    // Turns a single band of one range into the rectangle form.
    void settle();
};

bool rect_empty(const RECT &r);
RECT rect_intersect(const RECT &a, const RECT &b);
RECT rect_union(const RECT &a, const RECT &b);
RECT rect_offset(const RECT &r, int dx, int dy);
bool rect_contains(const RECT &r, int x, int y);

} // namespace gwe::detail
