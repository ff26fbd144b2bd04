/*
 * Rasterises lines, rectangles, pictures, text and anti-aliased shapes into a pixel buffer owned
 * by the caller. Rectangle and picture drawing intersects its area with the clip and then writes
 * rows directly, so the clip must stay within the buffer; the constructor and setClipRect see to
 * that. Round shapes and wide lines hand fillShape a function that turns a distance into coverage,
 * and it blends the pixels by that coverage. Text runs from drawString through drawStringAt to
 * cached glyphs of the font chosen by setFont. Colours, font, pen and clip persist between calls.
 */
#include "platform/gui/DrawContext.h"

#include <cmath>
#include <cstdlib>

namespace {

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Glyph edges a little fuller than linear coverage, so that small text keeps
// its weight; integers only, the same on every platform.
uint32_t textCoverage(uint32_t c) { return c + c * (255 - c) / 510; }

// Distance from (px, py) to the rounded rectangle's outline, negative inside.
double roundRectDistance(double px, double py, double l, double t, double r, double b, double radius) {
    // Symmetry folds the point into one quadrant: (hx, hy) is the half size of the rectangle
    // shrunk by the radius, (qx, qy) the offset from its corner. For the square 0..10 with radius
    // 2, hx = hy = 3; the point (5, 0) gives qx = -3, qy = 2, so 2 + 0 - 2 = 0, on the outline.
    // The centre gives 0 - 3 - 2 = -5.
    const double cx = (l + r) * 0.5, cy = (t + b) * 0.5;
    const double hx = (r - l) * 0.5 - radius, hy = (b - t) * 0.5 - radius;
    const double qx = std::fabs(px - cx) - hx, qy = std::fabs(py - cy) - hy;
    const double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
    const double outside = std::sqrt(ox * ox + oy * oy);
    // Non-zero only when both offsets are negative, that is within the shrunk rectangle, where
    // `outside` is 0.
    const double inside = std::fmin(std::fmax(qx, qy), 0.0);
    return outside + inside - radius;
}

double segmentDistance(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double len2 = dx * dx + dy * dy;
    // A segment of no length would divide by zero; t = 0 measures the distance to its single point
    // instead.
    double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0;
    // Limiting t to the segment makes points beyond an end measure to that end, which gives wide
    // lines round caps.
    t = clamp01(t);
    const double ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

}  // namespace

// Keeps a reference to the buffer, which must outlive the context. Until a clip is set, the whole
// buffer can be drawn on.
CDrawContext::CDrawContext(gui::PixelBuffer& buffer) : target(buffer), clip(buffer.bounds()) {}

// Bold comes from the face bit or from the font itself, so kSystemFont stays bold even with
// kNormalFace. A size of zero or less falls back to the standard size.
void CDrawContext::setFont(int32_t id, CCoord size, int32_t face) {
    font = id;
    fontSize = size > 0 ? size : gui::standardFontSize(id);
    bold = (face & kBoldFace) != 0 || gui::standardFontIsBold(id);
}

// Looked up afresh on each call from the current weight and size, so a setFont takes effect with
// the next text drawn or measured.
const gui::ScaledFont& CDrawContext::scaledFont() const { return gui::ScaledFont::get(bold, fontSize); }

void CDrawContext::plot(CCoord x, CCoord y, uint32_t pixel) {
    if (clip.pointInside(CPoint(x, y))) target.set(x, y, pixel);
}

void CDrawContext::lineTo(const CPoint& p) {
    // Bresenham from the pen, leaving out the end point.
    CCoord x = pen.h, y = pen.v;
    // dy is kept negative so that one error term serves both axes. From (0, 0) to (3, 1): dx = 3,
    // dy = -1, err = 2, and the pixels drawn are (0, 0), (1, 0) and (2, 1).
    const CCoord dx = std::abs(p.h - x), dy = -std::abs(p.v - y);
    const CCoord sx = x < p.h ? 1 : -1, sy = y < p.v ? 1 : -1;
    CCoord err = dx + dy;
    const uint32_t pixel = frameColor.pixel();
    while (x != p.h || y != p.v) {
        plot(x, y, pixel);
        // Doubled once before either test: the first step changes err, and the second must still
        // judge the old value for a diagonal move to come out right.
        const CCoord e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
    // The next lineTo starts by drawing this point, so joined lines paint their shared corner
    // once.
    pen = p;
}

void CDrawContext::fillRect(const CRect& r) {
    const CRect a = r.intersected(clip);
    const uint32_t pixel = fillColor.pixel();
    for (CCoord y = a.top; y < a.bottom; ++y) {
        uint32_t* row = target.row(y);
        for (CCoord x = a.left; x < a.right; ++x) row[x] = pixel;
    }
}

void CDrawContext::drawRect(const CRect& r) {
    // An empty rectangle must stop here: the strips below are one pixel thick whatever the size of
    // r, so they could land outside it.
    if (r.isEmpty()) return;
    // fillRect paints in the fill colour, so the frame colour is lent to it for the four strips
    // and the caller's colour put back afterwards.
    const CColor saved = fillColor;
    fillColor = frameColor;
    fillRect(CRect(r.left, r.top, r.right, r.top + 1));
    fillRect(CRect(r.left, r.bottom - 1, r.right, r.bottom));
    fillRect(CRect(r.left, r.top, r.left + 1, r.bottom));
    fillRect(CRect(r.right - 1, r.top, r.right, r.bottom));
    fillColor = saved;
}

void CDrawContext::drawPicture(const gui::PixelBuffer& picture, const CRect& r, const CPoint& offset) {
    // The picture's pixel (offset + i) lands on r's pixel i; nothing outside
    // r, the picture or the clip is touched.
    CRect dest = r.intersected(clip);
    // The picture's own rectangle in target coordinates, which keeps the source index in range.
    // With r.left = 10, offset.h = 4 and a picture 20 wide it spans 6..26; x = 10 reads source
    // column 4 and x = 25 reads column 19.
    dest = dest.intersected(CRect(r.left - offset.h, r.top - offset.v, r.left - offset.h + picture.width(),
                                  r.top - offset.v + picture.height()));
    for (CCoord y = dest.top; y < dest.bottom; ++y) {
        const uint32_t* src = picture.row(y - r.top + offset.v);
        uint32_t* dst = target.row(y);
        for (CCoord x = dest.left; x < dest.right; ++x) dst[x] = src[x - r.left + offset.h];
    }
}

double CDrawContext::stringWidth(const char* text) const { return scaledFont().textWidth(text); }

CCoord CDrawContext::getStringWidth(const char* text) const {
    return static_cast<CCoord>(std::lround(stringWidth(text)));
}

// The pen x stays fractional from glyph to glyph, so rounding errors don't add up along the line,
// while the baseline is rounded once to a whole row.
void CDrawContext::drawStringAt(const char* text, double x, double baseline) {
    if (!text) return;
    const gui::ScaledFont& f = scaledFont();
    const uint32_t color = fontColor.pixel();
    const CCoord base = static_cast<CCoord>(std::floor(baseline + 0.5));
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Floor, not truncation, keeps the fraction in 0..1 for a negative x too: x = -0.3 gives
        // fx = -1 and 0.7 * 4, so quarter 2.
        const double fx = std::floor(x);
        const int sub = static_cast<int>((x - fx) * 4);
        const gui::ScaledFont::Glyph& g = f.glyph(*p, sub);
        const CCoord gx = static_cast<CCoord>(fx) + g.x0, gy = base + g.y0;
        // A glyph without coverage, such as a space, gives an empty box: nothing is blended and
        // just the pen moves on.
        const CRect box = CRect(gx, gy, gx + g.width, gy + g.height).intersected(clip);
        for (CCoord y = box.top; y < box.bottom; ++y) {
            const uint8_t* cov = g.coverage.data() + static_cast<size_t>(y - gy) * g.width - gx;
            uint32_t* row = target.row(y);
            for (CCoord xx = box.left; xx < box.right; ++xx)
                if (cov[xx]) row[xx] = gui::blendPixel(row[xx], color, textCoverage(cov[xx]));
        }
        // Advance and kerning are summed as in ScaledFont::textWidth; the two must agree, or
        // centred and right-aligned text would be misplaced.
        x += f.advance(*p);
        if (p[1]) x += f.kerning(p[0], p[1]);
    }
}

void CDrawContext::drawString(const char* text, const CRect& r, bool opaque, CHoriTxtAlign align) {
    // Filled before the text is looked at, so a null or empty string still clears the area.
    if (opaque) fillRect(r);
    if (!text || !*text) return;
    const gui::ScaledFont& f = scaledFont();
    const CCoord width = getStringWidth(text);
    double x = r.left;
    // The centred start is floored to a whole pixel: in a rectangle 50 wide, text of 33 starts at
    // floor(8.5) = 8. Text of 60 starts at -5 and is cut on both sides by the clip below.
    if (align == kCenterText)
        x = r.left + std::floor((r.width() - width) / 2.0);
    else if (align == kRightText)
        x = r.right - width;
    // The line's ascent and descent centred in r; the baseline on a whole pixel.
    const double baseline = std::floor(r.top + (r.height() - (f.ascent() + f.descent())) / 2.0 + f.ascent() + 0.5);
    // drawStringAt knows only the member clip, so that is narrowed to r for the call and then
    // restored.
    const CRect saved = clip;
    clip = clip.intersected(r);
    drawStringAt(text, x, baseline);
    clip = saved;
}

// alpha is expected in 0..255 and is not clamped here; the cast would turn a negative value into a
// huge one.
void CDrawContext::blendRect(const CRect& r, const CColor& c, int alpha) {
    const CRect a = r.intersected(clip);
    const uint32_t pixel = c.pixel();
    for (CCoord y = a.top; y < a.bottom; ++y) {
        uint32_t* row = target.row(y);
        for (CCoord x = a.left; x < a.right; ++x) row[x] = gui::blendPixel(row[x], pixel, static_cast<uint32_t>(alpha));
    }
}

// Colours are computed from the position within r, not within the clipped part, so redrawing a
// small area gives the same pixels as drawing the whole. The result is opaque: the alpha of `from`
// and `to` is not used.
void CDrawContext::fillGradient(const CRect& r, const CColor& from, const CColor& to, bool vertical) {
    const CRect a = r.intersected(clip);
    const CCoord span = vertical ? r.height() : r.width();
    const auto mix = [&](uint8_t p, uint8_t q, CCoord i) {
        // Dividing by span - 1 makes the last row or column exactly `to`; a span of 1 uses n = 1
        // and shows `from`. The n / 2 rounds to nearest: from 0 to 255 over 5 rows, row 2 gives
        // (510 + 2) / 4 = 128.
        const int32_t n = span > 1 ? span - 1 : 1;
        return static_cast<uint8_t>((p * (n - i) + q * i + n / 2) / n);
    };
    for (CCoord y = a.top; y < a.bottom; ++y) {
        uint32_t* row = target.row(y);
        for (CCoord x = a.left; x < a.right; ++x) {
            const CCoord i = vertical ? y - r.top : x - r.left;
            row[x] = CColor{mix(from.red, to.red, i), mix(from.green, to.green, i), mix(from.blue, to.blue, i), 255}.pixel();
        }
    }
}

// Calls `coverage` with pixel centres and takes the result, clamped to 0..1, as the share of the
// pixel that is covered. The bounds need not be exact, but a shape reaching well beyond them is
// cut off.
template <typename Coverage>
void CDrawContext::fillShape(double left, double top, double right, double bottom, const CColor& c, int alpha,
                             Coverage coverage) {
    // One pixel wider on all sides, because a soft edge reaches half a pixel past the outline.
    const CRect box = CRect(static_cast<CCoord>(std::floor(left)) - 1, static_cast<CCoord>(std::floor(top)) - 1,
                            static_cast<CCoord>(std::ceil(right)) + 1, static_cast<CCoord>(std::ceil(bottom)) + 1)
                          .intersected(clip);
    const uint32_t pixel = c.pixel();
    for (CCoord y = box.top; y < box.bottom; ++y) {
        uint32_t* row = target.row(y);
        for (CCoord x = box.left; x < box.right; ++x) {
            const double cov = clamp01(coverage(x + 0.5, y + 0.5));
            // Coverage scales the alpha: half coverage at alpha 255 rounds to 128. Zero leaves the
            // pixel untouched.
            const uint32_t a = static_cast<uint32_t>(std::lround(cov * alpha));
            if (a) row[x] = gui::blendPixel(row[x], pixel, a);
        }
    }
}

void CDrawContext::fillRoundRect(double l, double t, double r, double b, double radius, const CColor& c, int alpha) {
    // A radius above half the shorter side would make the inner rectangle in roundRectDistance
    // negative; at the limit the ends become half circles.
    radius = std::fmin(radius, std::fmin(r - l, b - t) * 0.5);
    // A pixel centred on the outline gets 0.5, one half a pixel inside gets 1, one half a pixel
    // outside gets 0.
    fillShape(l, t, r, b, c, alpha,
              [=](double px, double py) { return 0.5 - roundRectDistance(px, py, l, t, r, b, radius); });
}

void CDrawContext::strokeRoundRect(double l, double t, double r, double b, double radius, double width, const CColor& c,
                                   int alpha) {
    radius = std::fmin(radius, std::fmin(r - l, b - t) * 0.5);
    // The stroke straddles the outline, half its width on either side. With width 2 the coverage
    // is 1.5 - |d|: full up to 0.5 from the outline, half at 1, none from 1.5. Growing the bounds
    // by the whole width is more than enough room.
    fillShape(l - width, t - width, r + width, b + width, c, alpha, [=](double px, double py) {
        return width * 0.5 + 0.5 - std::fabs(roundRectDistance(px, py, l, t, r, b, radius));
    });
}

void CDrawContext::fillCircle(double cx, double cy, double radius, const CColor& c, int alpha) {
    fillShape(cx - radius, cy - radius, cx + radius, cy + radius, c, alpha, [=](double px, double py) {
        return 0.5 - (std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)) - radius);
    });
}

// Coverage falls off as in strokeRoundRect, with `radius` running through the middle of the
// stroke.
void CDrawContext::strokeCircle(double cx, double cy, double radius, double width, const CColor& c, int alpha) {
    const double outer = radius + width;
    fillShape(cx - outer, cy - outer, cx + outer, cy + outer, c, alpha, [=](double px, double py) {
        const double d = std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy)) - radius;
        return width * 0.5 + 0.5 - std::fabs(d);
    });
}

// Covers the points within half the width of the segment, so the ends are round and equal end
// points give a dot.
void CDrawContext::strokeLine(double x0, double y0, double x1, double y1, double width, const CColor& c, int alpha) {
    const double h = width * 0.5;
    fillShape(std::fmin(x0, x1) - h, std::fmin(y0, y1) - h, std::fmax(x0, x1) + h, std::fmax(y0, y1) + h, c, alpha,
              [=](double px, double py) { return h + 0.5 - segmentDistance(px, py, x0, y0, x1, y1); });
}
