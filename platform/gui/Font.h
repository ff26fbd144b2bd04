#pragma once

// The standard fonts and the rasterised faces behind them: Liberation Sans
// (metric-compatible with Arial), embedded in the module and drawn with
// stb_truetype, so every build draws the same text pixels without asking
// the system for a font.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gui/Geometry.h"

enum CFont {
    kSystemFont = 0,
    kNormalFontVeryBig,
    kNormalFontBig,
    kNormalFont,         // Arial 12 px
    kNormalFontSmall,    // Arial 11 px
    kNormalFontSmaller,
    kNormalFontVerySmall,
    kSymbolFont,
    kNumStandardFonts
};

enum CTxtFace { kNormalFace = 0, kBoldFace = 1, kItalicFace = 2, kUnderlineFace = 4 };

enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

namespace gui {

// Pixel size of a standard font (em height, as Windows draws Arial at a
// negative height); 12 for an identifier out of range.
CCoord standardFontSize(int32_t font);
// Whether a standard font is drawn bold of its own.
bool standardFontIsBold(int32_t font);

// One face at one pixel size. Shared, immutable after creation apart from
// its glyph cache, which is guarded: any thread may draw text.
class ScaledFont {
public:
    // The face for `bold` at `pixelSize` (1 to 200 px); never null.
    static const ScaledFont& get(bool bold, double pixelSize);

    struct Glyph {
        CCoord x0 = 0, y0 = 0;  // top left of the coverage relative to the pen on the baseline
        CCoord width = 0, height = 0;
        std::vector<uint8_t> coverage;  // width * height, 0..255
    };

    double ascent() const { return ascentPx; }    // above the baseline, positive
    double descent() const { return descentPx; }  // below the baseline, positive
    // Advance of a character and the kerning to the next, in pixels.
    double advance(unsigned char c) const;
    double kerning(unsigned char a, unsigned char b) const;
    // Width of a text line in pixels.
    double textWidth(const char* text) const;
    // The coverage of character c with the pen at a quarter pixel `subpixel` (0..3).
    const Glyph& glyph(unsigned char c, int subpixel) const;

    ScaledFont(const ScaledFont&) = delete;
    ScaledFont& operator=(const ScaledFont&) = delete;
    ~ScaledFont();

private:
    ScaledFont(bool bold, double pixelSize);
    struct Face;
    const Face& face;
    double scale;
    double ascentPx, descentPx;
    double advances[256];
    mutable std::mutex cacheMutex;
    mutable std::map<int, std::unique_ptr<Glyph>> glyphs;
};

}  // namespace gui
