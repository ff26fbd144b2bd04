/*
 * Turns the embedded TrueType data into metrics and glyph coverage at a given pixel size, using
 * stb_truetype. A Face parses one weight and maps the 256 byte values to glyph indices;
 * ScaledFont::get hands out one shared object per weight and size, and glyph rasterises on first
 * use. Both caches are locked and drop no entries, so references handed out stay valid while other
 * text is drawn. If the font data cannot be read, metrics are zero and glyphs empty, so text takes
 * no room and draws nothing.
 */
#include "platform/gui/Font.h"

#include <cmath>
#include <cstring>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

#include "platform/gui/FontData.h"

namespace gui {

namespace {

// Rows are looked up by CFont value, so the table must keep the order of that enum.
struct FontInfo {
    CCoord size;
    bool bold;
};

// The kit's font table: Arial at these sizes on every platform.
constexpr FontInfo kStandardFonts[kNumStandardFonts] = {
    {12, true},   // kSystemFont
    {18, false},  // kNormalFontVeryBig
    {14, false},  // kNormalFontBig
    {12, false},  // kNormalFont
    {11, false},  // kNormalFontSmall
    {10, false},  // kNormalFontSmaller
    {9, false},   // kNormalFontVerySmall
    {13, false},  // kSymbolFont
};

// Windows-1252 characters 0x80..0x9F as Unicode, for the bytes of a text.
constexpr uint16_t kCp1252[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                  0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes outside 0x80..0x9F have the same number in Unicode. Within it the table decides, and its
// zeros mark unassigned bytes: 0x80 becomes 0x20AC, 0x81 becomes '?'.
int codepoint(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) return kCp1252[c - 0x80] ? kCp1252[c - 0x80] : '?';
    return c;
}

}  // namespace

// The parsed font refers to the embedded bytes rather than copying them, which works because those
// are static.
struct ScaledFont::Face {
    stbtt_fontinfo info;
    int glyphIndex[256];
    int ascent, descent, lineGap;
    bool valid = false;

    explicit Face(bool bold) {
        const EmbeddedFont data = embeddedFont(bold);
        // On failure `info` is unusable and `valid` stays false; code that passes `info` to
        // stb_truetype must test `valid` first.
        if (!data.bytes || !stbtt_InitFont(&info, data.bytes, stbtt_GetFontOffsetForIndex(data.bytes, 0))) {
            std::memset(glyphIndex, 0, sizeof(glyphIndex));
            ascent = descent = lineGap = 0;
            return;
        }
        valid = true;
        // Index 0 means that the font lacks the character; glyph leaves such characters blank.
        for (int c = 0; c < 256; ++c) glyphIndex[c] = stbtt_FindGlyphIndex(&info, codepoint(static_cast<unsigned char>(c)));
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
    }

    // Both weights are parsed on the first call, whichever is asked for; initialisation of
    // function statics is thread-safe.
    static const Face& get(bool bold) {
        static const Face regular(false), boldFace(true);
        return bold ? boldFace : regular;
    }
};

CCoord standardFontSize(int32_t font) {
    return font >= 0 && font < kNumStandardFonts ? kStandardFonts[font].size : 12;
}

bool standardFontIsBold(int32_t font) { return font >= 0 && font < kNumStandardFonts && kStandardFonts[font].bold; }

const ScaledFont& ScaledFont::get(bool bold, double pixelSize) {
    // Written as a negation so that NaN also ends up as 1.
    if (!(pixelSize >= 1)) pixelSize = 1;
    if (pixelSize > 200) pixelSize = 200;
    static std::mutex mutex;
    static std::map<std::pair<bool, long>, std::unique_ptr<ScaledFont>> fonts;
    // Sizes are shared in steps of 1/64 pixel: 12.3 gives key 787. The font is built from the key,
    // not from the request, so its size doesn't depend on who asked first.
    const long key = std::lround(pixelSize * 64);
    // Held while a missing font is built, so two threads cannot create the same one twice.
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = fonts[{bold, key}];
    if (!slot) slot.reset(new ScaledFont(bold, key / 64.0));
    return *slot;
}

ScaledFont::ScaledFont(bool bold, double pixelSize) : face(Face::get(bold)) {
    // The size is that of the em square, not ascent plus descent, as the standard font sizes are
    // meant.
    scale = face.valid ? stbtt_ScaleForMappingEmToPixels(&face.info, static_cast<float>(pixelSize)) : 0;
    ascentPx = face.ascent * scale;
    // Font files give the descent as a negative number; the sign is turned to make it a positive
    // distance.
    descentPx = -face.descent * scale;
    for (int c = 0; c < 256; ++c) {
        int adv = 0, lsb = 0;
        if (face.valid) stbtt_GetGlyphHMetrics(&face.info, face.glyphIndex[c], &adv, &lsb);
        advances[c] = adv * scale;
    }
}

ScaledFont::~ScaledFont() = default;

double ScaledFont::advance(unsigned char c) const { return advances[c]; }

double ScaledFont::kerning(unsigned char a, unsigned char b) const {
    if (!face.valid) return 0;
    return stbtt_GetGlyphKernAdvance(&face.info, face.glyphIndex[a], face.glyphIndex[b]) * scale;
}

double ScaledFont::textWidth(const char* text) const {
    double x = 0;
    if (!text) return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        x += advance(*p);
        if (p[1]) x += kerning(p[0], p[1]);
    }
    return x;
}

const ScaledFont::Glyph& ScaledFont::glyph(unsigned char c, int subpixel) const {
    // Wraps the quarter into 0..3, so that the key below cannot run into the next character's: 'A'
    // (65) at quarter 2 gives 262.
    subpixel &= 3;
    const int key = c * 4 + subpixel;
    std::lock_guard<std::mutex> lock(cacheMutex);
    // The map holds pointers, so a returned Glyph stays in place as more are added.
    auto& slot = glyphs[key];
    if (slot) return *slot;
    slot.reset(new Glyph);
    Glyph& g = *slot;
    // The empty glyph stays in the cache, so the next request returns it at once.
    if (!face.valid || !face.glyphIndex[c]) return g;
    const float shift = static_cast<float>(subpixel * 0.25);
    int x0, y0, x1, y1;
    // The box has y growing downwards from the baseline, so y0 is negative for the parts above it.
    // It must use the same scale and shift as the rasterising call, or the coverage would not fit.
    stbtt_GetGlyphBitmapBoxSubpixel(&face.info, face.glyphIndex[c], static_cast<float>(scale), static_cast<float>(scale),
                                    shift, 0, &x0, &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0) return g;
    g.x0 = x0, g.y0 = y0, g.width = x1 - x0, g.height = y1 - y0;
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    stbtt_MakeGlyphBitmapSubpixel(&face.info, g.coverage.data(), g.width, g.height, g.width, static_cast<float>(scale),
                                  static_cast<float>(scale), shift, 0, face.glyphIndex[c]);
    return g;
}

}  // namespace gui
