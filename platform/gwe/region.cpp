// Region arithmetic: both operands are cut at every band edge of either; on each resulting strip
// the x ranges are combined like two sorted lists of intervals.

#include "region.h"

#include <algorithm>

namespace gwe::detail {

// Keeps a set of pixels either as one rectangle or as a list of bands, and answers questions about
// it. Bands run top to bottom without overlapping, and the ranges in each run left to right with
// gaps between them; the queries rely on that order. Region::combine builds the lists and ends
// with settle, which turns a list that is really one rectangle back into the short form.
bool rect_empty(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT rect_intersect(const RECT &a, const RECT &b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Inputs that miss each other would give a reversed rectangle, such as {20,0,10,10}; every
    // empty result becomes all zeros instead.
    return rect_empty(r) ? RECT{} : r;
}

// Empty inputs are left out, since their coordinates would stretch the result: zeros joined with
// {50,50,60,60} would reach back to the origin.
RECT rect_union(const RECT &a, const RECT &b) {
    if (rect_empty(a))
        return b;
    if (rect_empty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT rect_offset(const RECT &r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool rect_contains(const RECT &r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// An empty rectangle sets nothing, which leaves an empty region.
Region::Region(const RECT &r) {
    if (!rect_empty(r)) {
        one_ = true;
        rect_ = r;
    }
}

std::vector<Region::Band> Region::band_list() const {
    if (one_)
        return {Band{rect_.top, rect_.bottom, {{rect_.left, rect_.right}}}};
    return bands_;
}

void Region::settle() {
    if (bands_.size() == 1 && bands_[0].xs.size() == 1) {
        const Band &b = bands_[0];
        rect_ = RECT{b.xs[0].first, b.top, b.xs[0].second, b.bottom};
        one_ = true;
        // Cleared last, because b refers into this list.
        bands_.clear();
    }
}

RECT Region::bounds() const {
    if (one_)
        return rect_;
    if (bands_.empty())
        return RECT{};
    // Top and bottom follow from the band order, but left and right may lie in any band, so the
    // loop checks them all.
    RECT r{bands_.front().xs.front().first, bands_.front().top, bands_.front().xs.back().second,
           bands_.back().bottom};
    for (const Band &b : bands_) {
        r.left = std::min<LONG>(r.left, b.xs.front().first);
        r.right = std::max<LONG>(r.right, b.xs.back().second);
    }
    return r;
}

// Finds the first band ending below y, then checks that it has begun. With bands 0 to 10 and 20 to
// 30, y = 10 finds the second, which starts too late, so the answer is null. Rectangles in the
// short form are handled by the caller.
const Region::Band *Region::band_at(int y) const {
    auto it = std::upper_bound(bands_.begin(), bands_.end(), y,
                               [](int v, const Band &b) { return v < b.bottom; });
    if (it == bands_.end() || y < it->top)
        return nullptr;
    return &*it;
}

bool Region::contains(int x, int y) const {
    if (one_)
        return rect_contains(rect_, x, y);
    const Band *b = band_at(y);
    if (!b)
        return false;
    for (const auto &[l, r] : b->xs)
        if (x >= l && x < r)
            return true;
    return false;
}

bool Region::intersects(const RECT &r) const {
    if (rect_empty(r))
        return false;
    if (one_)
        return !rect_empty(rect_intersect(rect_, r));
    for (const Band &b : bands_) {
        // Bottom edges are left out, so bands that merely touch r do not count.
        if (b.bottom <= r.top || b.top >= r.bottom)
            continue;
        for (const auto &[l, rr] : b.xs)
            if (rr > r.left && l < r.right)
                return true;
    }
    return false;
}

bool Region::covers(const RECT &r) const {
    // An empty rectangle is covered by any region, even an empty one.
    if (rect_empty(r))
        return true;
    if (one_)
        return r.left >= rect_.left && r.top >= rect_.top && r.right <= rect_.right &&
               r.bottom <= rect_.bottom;
    // Ranges of a band are merged, so one of them holds all of r's columns; the bands must follow
    // each other without a gap from r's top to its bottom.
    int y = r.top;
    for (const Band &b : bands_) {
        if (b.bottom <= y)
            continue;
        if (b.top > y)
            return false;
        if (std::none_of(b.xs.begin(), b.xs.end(),
                         [&](const auto &x) { return x.first <= r.left && x.second >= r.right; }))
            return false;
        // y is the first row not yet shown to be covered; bands 0 to 10 and 10 to 20 carry it from
        // 0 to 20.
        y = b.bottom;
        if (y >= r.bottom)
            return true;
    }
    return false;
}

std::vector<RECT> Region::rects() const {
    if (one_)
        return {rect_};
    std::vector<RECT> out;
    for (const Band &b : bands_)
        for (const auto &[l, r] : b.xs)
            out.push_back(RECT{l, b.top, r, b.bottom});
    return out;
}

void Region::offset(int dx, int dy) {
    if (one_)
        rect_ = rect_offset(rect_, dx, dy);
    // Moving every band by the same amount keeps their order and gaps, so nothing is rebuilt.
    for (Band &b : bands_) {
        b.top += dy;
        b.bottom += dy;
        for (auto &x : b.xs) {
            x.first += dx;
            x.second += dx;
        }
    }
}

namespace {

using Spans = std::vector<std::pair<int, int>>;

bool inside(Region::Op op, bool a, bool b) {
    switch (op) {
    case Region::Op::And:
        return a && b;
    case Region::Op::Or:
        return a || b;
    case Region::Op::Xor:
        return a != b;
    case Region::Op::Diff:
        return a && !b;
    }
    return false;
}

// Walks the edges of both interval lists in order and keeps the stretches where op holds.
Spans combine_spans(const Spans &a, const Spans &b, Region::Op op) {
    std::vector<int> edges;
    edges.reserve((a.size() + b.size()) * 2);
    for (const auto &[l, r] : a) {
        edges.push_back(l);
        edges.push_back(r);
    }
    for (const auto &[l, r] : b) {
        edges.push_back(l);
        edges.push_back(r);
    }
    std::sort(edges.begin(), edges.end());
    // Without duplicates, every pair of neighbouring edges encloses a stretch of nonzero width.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    Spans out;
    std::size_t ia = 0, ib = 0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const int x0 = edges[i], x1 = edges[i + 1];
        while (ia < a.size() && a[ia].second <= x0)
            ++ia;
        while (ib < b.size() && b[ib].second <= x0)
            ++ib;
        // Both lists are cut at all their edges, so a stretch is wholly inside or outside each one
        // and testing its left end is enough.
        const bool in_a = ia < a.size() && a[ia].first <= x0;
        const bool in_b = ib < b.size() && b[ib].first <= x0;
        if (!inside(op, in_a, in_b))
            continue;
        // Touching stretches are joined to keep ranges merged. For 0 to 10 and 5 to 15, Or gives 0
        // to 15, Xor gives 0 to 5 and 10 to 15, and Diff gives 0 to 5.
        if (!out.empty() && out.back().second == x0)
            out.back().second = x1;
        else
            out.emplace_back(x0, x1);
    }
    return out;
}

} // namespace

Region Region::combine(const Region &a, const Region &b, Op op) {
    // Quick answers that keep the common cases cheap.
    if (op == Op::And && (a.empty() || b.empty()))
        return Region();
    if ((op == Op::Diff || op == Op::Or || op == Op::Xor) && b.empty())
        return a;
    if ((op == Op::Or || op == Op::Xor) && a.empty())
        return b;
    if (op == Op::Diff && a.empty())
        return Region();
    if (op == Op::And && a.one_ && b.one_)
        return Region(rect_intersect(a.rect_, b.rect_));

    // Only an operand in the short form is expanded into a temporary list; a band list is used in
    // place without copying.
    const std::vector<Band> a_bands = a.one_ ? a.band_list() : std::vector<Band>();
    const std::vector<Band> b_bands = b.one_ ? b.band_list() : std::vector<Band>();
    const std::vector<Band> &ab = a.one_ ? a_bands : a.bands_;
    const std::vector<Band> &bb = b.one_ ? b_bands : b.bands_;

    std::vector<int> ys;
    for (const Band &x : ab) {
        ys.push_back(x.top);
        ys.push_back(x.bottom);
    }
    for (const Band &x : bb) {
        ys.push_back(x.top);
        ys.push_back(x.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    // Stands in for an operand with no band on a strip, so the references below have something
    // lasting to bind to.
    static const Spans none;
    Region out;
    std::size_t ia = 0, ib = 0;
    for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
        // {0,0,10,10} minus {0,4,5,6} is cut at 0, 4, 6 and 10. The middle strip keeps 5 to 10 and
        // the others 0 to 10, giving three bands.
        const int y0 = ys[i], y1 = ys[i + 1];
        while (ia < ab.size() && ab[ia].bottom <= y0)
            ++ia;
        while (ib < bb.size() && bb[ib].bottom <= y0)
            ++ib;
        const Spans &sa = ia < ab.size() && ab[ia].top <= y0 ? ab[ia].xs : none;
        const Spans &sb = ib < bb.size() && bb[ib].top <= y0 ? bb[ib].xs : none;
        Spans xs = combine_spans(sa, sb, op);
        if (xs.empty())
            continue;
        // Strips join only if they touch and have equal ranges. {0,0,10,5} or {0,5,10,9} thus
        // becomes one band from 0 to 9, which settle turns into a rectangle.
        if (!out.bands_.empty() && out.bands_.back().bottom == y0 && out.bands_.back().xs == xs)
            out.bands_.back().bottom = y1;
        else
            out.bands_.push_back(Band{y0, y1, std::move(xs)});
    }
    out.settle();
    return out;
}

} // namespace gwe::detail
