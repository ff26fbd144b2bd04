#pragma once

// The software raster: everything the toolkit shows is drawn through this
// class into one pixel buffer, clipped to a rectangle. No window system is
// involved, so a picture drawn here is exactly what a window shows.

#include "platform/gui/Color.h"
#include "platform/gui/Font.h"
#include "platform/gui/Geometry.h"
#include "platform/gui/PixelBuffer.h"

class CBitmap;

class CDrawContext {
public:
    explicit CDrawContext(gui::PixelBuffer& target);

    // --- State -------------------------------------------------------------
    // size 0 takes the font's standard size.
    void setFont(int32_t font, CCoord size = 0, int32_t face = kNormalFace);
    int32_t getFont() const { return font; }
    CCoord getFontSize() const { return fontSize; }
    void setFontColor(const CColor& c) { fontColor = c; }
    CColor getFontColor() const { return fontColor; }
    void setFillColor(const CColor& c) { fillColor = c; }
    CColor getFillColor() const { return fillColor; }
    void setFrameColor(const CColor& c) { frameColor = c; }  // the colour of lines
    CColor getFrameColor() const { return frameColor; }
    void setClipRect(const CRect& r) { clip = r.intersected(target.bounds()); }
    CRect getClipRect() const { return clip; }
    void resetClipRect() { clip = target.bounds(); }

    // --- The kit's drawing -------------------------------------------------
    void moveTo(const CPoint& p) { pen = p; }
    CPoint getPenPosition() const { return pen; }
    // A one-pixel line in the frame colour from the pen up to, not
    // including, p; the pen moves to p.
    void lineTo(const CPoint& p);
    void fillRect(const CRect& r);  // fill colour
    void drawRect(const CRect& r);  // one-pixel outline inside r, frame colour
    // One line of text, vertically centred in r and placed by `align`;
    // `opaque` fills r with the fill colour first. Clipped to r.
    void drawString(const char* text, const CRect& r, bool opaque = false, CHoriTxtAlign align = kCenterText);
    CCoord getStringWidth(const char* text) const;
    void drawPicture(const gui::PixelBuffer& picture, const CRect& r, const CPoint& offset = CPoint(0, 0));

    // --- Shapes for artwork (anti-aliased, coordinates in pixels) ----------
    void blendRect(const CRect& r, const CColor& c, int alpha);
    void fillGradient(const CRect& r, const CColor& from, const CColor& to, bool vertical = true);
    void fillRoundRect(double left, double top, double right, double bottom, double radius, const CColor& c,
                       int alpha = 255);
    void strokeRoundRect(double left, double top, double right, double bottom, double radius, double width,
                         const CColor& c, int alpha = 255);
    void fillCircle(double cx, double cy, double radius, const CColor& c, int alpha = 255);
    void strokeCircle(double cx, double cy, double radius, double width, const CColor& c, int alpha = 255);
    void strokeLine(double x0, double y0, double x1, double y1, double width, const CColor& c, int alpha = 255);
    // Text with its baseline's left end at (x, baseline).
    void drawStringAt(const char* text, double x, double baseline);
    double stringWidth(const char* text) const;
    const gui::ScaledFont& scaledFont() const;

    gui::PixelBuffer& getTarget() { return target; }

private:
    void plot(CCoord x, CCoord y, uint32_t pixel);
    template <typename Coverage>
    void fillShape(double left, double top, double right, double bottom, const CColor& c, int alpha, Coverage coverage);

    gui::PixelBuffer& target;
    CRect clip;
    CPoint pen;
    int32_t font = kNormalFont;
    CCoord fontSize = 12;
    bool bold = false;
    CColor fontColor = kBlackCColor, fillColor = kWhiteCColor, frameColor = kBlackCColor;
};
