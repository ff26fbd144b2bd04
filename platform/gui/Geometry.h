#pragma once

// Points and rectangles in frame pixels: x to the right, y down. A rectangle
// covers the pixels from (left, top) up to, not including, (right, bottom).

#include <algorithm>
#include <cstdint>

using CCoord = int32_t;

struct CPoint {
    CCoord h = 0;  // x
    CCoord v = 0;  // y

    constexpr CPoint() = default;
    constexpr CPoint(CCoord x, CCoord y) : h(x), v(y) {}
    constexpr bool operator==(const CPoint& o) const { return h == o.h && v == o.v; }
    constexpr bool operator!=(const CPoint& o) const { return !(*this == o); }
};

struct CRect {
    CCoord left = 0, top = 0, right = 0, bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(CCoord l, CCoord t, CCoord r, CCoord b) : left(l), top(t), right(r), bottom(b) {}

    constexpr CCoord width() const { return right - left; }
    constexpr CCoord height() const { return bottom - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }
    constexpr bool pointInside(const CPoint& p) const {
        return p.h >= left && p.h < right && p.v >= top && p.v < bottom;
    }
    constexpr bool operator==(const CRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    constexpr bool operator!=(const CRect& o) const { return !(*this == o); }

    CRect& offset(CCoord x, CCoord y) {
        left += x, right += x, top += y, bottom += y;
        return *this;
    }
    CRect& inset(CCoord x, CCoord y) {
        left += x, right -= x, top += y, bottom -= y;
        return *this;
    }
    // The common part; an empty rectangle when there is none.
    CRect intersected(const CRect& o) const {
        CRect r(std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom));
        if (r.isEmpty()) r = CRect();
        return r;
    }
    // The smallest rectangle holding both; an empty one counts for nothing.
    CRect united(const CRect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return CRect(std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom));
    }
    bool rectOverlap(const CRect& o) const { return !intersected(o).isEmpty(); }
};
