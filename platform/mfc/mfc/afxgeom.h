// CPoint, CSize and CRect: the window manager's POINT, SIZE and RECT with the class library's
// calls. They are the structures themselves, so a CRect passes where a RECT * is asked for.
#pragma once

#include "gwe/window.h"

// Value types for window geometry: each derives from the matching plain structure and adds no
// data, so the wrappers and the raw structures convert freely. Points and sizes combine
// arithmetically, and a rectangle can be built from either and taken apart again. Rectangle work
// goes partly to the window manager's global functions and partly to direct edge arithmetic.
class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
    CSize(SIZE s) : SIZE(s) {}
    bool operator==(const SIZE &o) const { return cx == o.cx && cy == o.cy; }
    CSize operator+(SIZE o) const { return {cx + o.cx, cy + o.cy}; }
    CSize operator-(SIZE o) const { return {cx - o.cx, cy - o.cy}; }
};

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x_, int y_) : POINT{x_, y_} {}
    CPoint(POINT p) : POINT(p) {}
    // From a message's lParam: signed 16-bit x and y.
    explicit CPoint(LPARAM lparam) : POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)} {}
    void Offset(int dx, int dy) {
        x += dx;
        y += dy;
    }
    void Offset(POINT p) { Offset(p.x, p.y); }
    bool operator==(const POINT &o) const { return x == o.x && y == o.y; }
    CPoint operator+(SIZE s) const { return {x + s.cx, y + s.cy}; }
    CPoint operator-(SIZE s) const { return {x - s.cx, y - s.cy}; }
    // The difference of two points is a size, while adding or subtracting a size gives another
    // point.
    CSize operator-(POINT p) const { return {x - p.x, y - p.y}; }
    CPoint &operator+=(SIZE s) {
        Offset(s.cx, s.cy);
        return *this;
    }
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT &r) : RECT(r) {}
    // A null pointer gives the all-zero rectangle, unlike CopyRect, which then keeps the old
    // value.
    CRect(const RECT *r) : RECT(r ? *r : RECT{0, 0, 0, 0}) {}
    // Origin (10,20) with size (30,40) gives edges 10, 20, 40, 60.
    CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    CRect(POINT tl, POINT br) : RECT{tl.x, tl.y, br.x, br.y} {}

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return {Width(), Height()}; }
    CPoint TopLeft() const { return {left, top}; }
    CPoint BottomRight() const { return {right, bottom}; }
    // Integer division drops the fraction toward zero: edges 0 and 5 give 2, -5 and 0 give -2.
    CPoint CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
    BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
    // Stricter than IsRectEmpty: {5,5,5,5} has no area but is not null.
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
    void SetRect(int l, int t, int r, int b) { *this = CRect(l, t, r, b); }
    void SetRectEmpty() { *this = CRect(); }
    // The cast selects RECT's own assignment; assigning *r to *this directly would call operator=
    // below, which calls back here without end.
    void CopyRect(const RECT *r) {
        if (r)
            *static_cast<RECT *>(this) = *r;
    }
    BOOL EqualRect(const RECT *r) const { return r && ::EqualRect(this, r); }
    void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
    // Each field is the margin for its own side: {10,10,20,20} with {1,2,3,4} becomes {9,8,23,24}.
    void InflateRect(const RECT &r) {
        left -= r.left;
        top -= r.top;
        right += r.right;
        bottom += r.bottom;
    }
    void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
    // Edges are not checked for crossing, so margins wider than the rectangle leave Width or
    // Height negative.
    void DeflateRect(const RECT &r) {
        left += r.left;
        top += r.top;
        right -= r.right;
        bottom -= r.bottom;
    }
    void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
    void OffsetRect(POINT p) { ::OffsetRect(this, p.x, p.y); }
    // Swaps each axis separately: {20,5,10,15} becomes {10,5,20,15}.
    void NormalizeRect() {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }
    BOOL IntersectRect(const RECT *a, const RECT *b) { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(const RECT *a, const RECT *b) { return ::UnionRect(this, a, b); }
    BOOL SubtractRect(const RECT *a, const RECT *b) { return ::SubtractRect(this, a, b); }

    operator RECT *() { return this; }
    operator const RECT *() const { return this; }
    bool operator==(const RECT &r) const { return ::EqualRect(this, &r) != FALSE; }
    CRect &operator=(const RECT &r) {
        CopyRect(&r);
        return *this;
    }
};
