// Rectangle arithmetic. Rectangles leave out their right and bottom edges; an empty one has no
// width or no height.

#include "gwe/window.h"
#include "region.h"

using namespace gwe::detail;

// Checks pointers and turns results into BOOLs around the shared rectangle helpers; SubtractRect
// goes through Region instead. A null pointer yields FALSE with nothing written, except that
// IsRectEmpty counts null as empty.
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT dst, const RECT *src) {
    if (!dst || !src)
        return FALSE;
    *dst = *src;
    return TRUE;
}

// Negative amounts shrink, with no clamping: {10,10,20,20} by -6 becomes {16,16,14,14}, which
// counts as empty.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    *rect = RECT{rect->left - dx, rect->top - dy, rect->right + dx, rect->bottom + dy};
    return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    *rect = rect_offset(*rect, dx, dy);
    return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT *a, const RECT *b) {
    if (!dst || !a || !b)
        return FALSE;
    *dst = rect_intersect(*a, *b);
    return rect_empty(*dst) ? FALSE : TRUE;
}

BOOL UnionRect(LPRECT dst, const RECT *a, const RECT *b) {
    if (!dst || !a || !b)
        return FALSE;
    *dst = rect_union(*a, *b);
    // With both inputs empty, rect_union may hand back one with nonzero coordinates, so it is
    // cleared.
    if (rect_empty(*dst)) {
        *dst = RECT{};
        return FALSE;
    }
    return TRUE;
}

BOOL SubtractRect(LPRECT dst, const RECT *a, const RECT *b) {
    if (!dst || !a || !b)
        return FALSE;
    // Only a whole side cut off leaves a rectangle; otherwise a is kept.
    Region r(*a);
    r -= *b;
    const auto rects = r.rects();
    *dst = r.empty() ? RECT{} : r.bounds();
    // {0,0,10,10} minus {6,0,20,10} leaves one rectangle, {0,0,6,10}. Minus {6,0,10,5} it leaves
    // two, so a is returned whole.
    if (rects.size() > 1)
        *dst = *a;
    return rect_empty(*dst) ? FALSE : TRUE;
}

BOOL IsRectEmpty(const RECT *rect) {
    return !rect || rect_empty(*rect) ? TRUE : FALSE;
}

BOOL EqualRect(const RECT *a, const RECT *b) {
    return a && b && *a == *b ? TRUE : FALSE;
}

BOOL PtInRect(const RECT *rect, POINT p) {
    return rect && rect_contains(*rect, p.x, p.y) ? TRUE : FALSE;
}
