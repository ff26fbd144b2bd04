#include "tools/artwork/Artwork.h"

#include <cmath>
#include <cstdio>

#include "platform/gui/DrawContext.h"

namespace artwork {
namespace {

// Palette.
constexpr CColor kPanelTop{48, 53, 61, 255};
constexpr CColor kPanelBottom{33, 36, 42, 255};
constexpr CColor kStripTop{24, 26, 31, 255};
constexpr CColor kStripBottom{16, 18, 21, 255};
constexpr CColor kGroupFill{40, 44, 51, 255};
constexpr CColor kGroupBorder{70, 77, 88, 255};
constexpr CColor kGroupHighlight{84, 92, 104, 255};
constexpr CColor kHeading{214, 221, 231, 255};
constexpr CColor kCaption{165, 174, 187, 255};
constexpr CColor kSlot{25, 27, 32, 255};
constexpr CColor kSlotEdge{58, 63, 72, 255};
constexpr CColor kTick{112, 121, 134, 255};
constexpr CColor kTickMajor{160, 169, 182, 255};
constexpr CColor kGroove{8, 9, 11, 255};
constexpr CColor kAccent{64, 150, 255, 255};
constexpr CColor kAccentDeep{30, 88, 190, 255};
constexpr CColor kWhite{255, 255, 255, 255};

// The controls' places (frame pixels), as the editor's layout puts them.
constexpr CCoord kSliderLefts[4] = {132, 207, 282, 372};
constexpr CCoord kSliderTop = 153, kSliderBottom = 306, kSliderWidth = 32;
constexpr CCoord kHandleHeight = 27;
constexpr CRect kMenu{24, 100, 99, 115};
constexpr CRect kReadouts[4] = {{112, 100, 182, 115}, {189, 100, 259, 115}, {266, 100, 336, 115}, {350, 100, 420, 115}};

constexpr CRect kVoicesGroup{12, 62, 103, 326};
constexpr CRect kVariationGroup{107, 62, 341, 326};
constexpr CRect kStereoGroup{345, 62, 438, 326};

void text(CDrawContext& c, const char* s, const CRect& r, CCoord size, bool bold, CColor color,
          CHoriTxtAlign align = kCenterText) {
    c.setFont(kNormalFont, size, bold ? kBoldFace : kNormalFace);
    c.setFontColor(color);
    c.drawString(s, r, false, align);
}

// Text with extra space between letters, centred on `cx`.
void spacedText(CDrawContext& c, const char* s, double cx, double baseline, CCoord size, bool bold, double spacing,
                CColor color) {
    c.setFont(kNormalFont, size, bold ? kBoldFace : kNormalFace);
    c.setFontColor(color);
    double width = 0;
    int n = 0;
    for (const char* p = s; *p; ++p, ++n) {
        const char one[2] = {*p, 0};
        width += c.stringWidth(one);
    }
    width += spacing * (n - 1);
    double x = cx - width / 2;
    for (const char* p = s; *p; ++p) {
        const char one[2] = {*p, 0};
        c.drawStringAt(one, std::floor(x + 0.5), baseline);
        x += c.stringWidth(one) + spacing;
    }
}

void group(CDrawContext& c, const CRect& r) {
    // A soft drop shadow, the box, a lit top edge and a hairline border.
    c.fillRoundRect(r.left + 1, r.top + 2, r.right + 1, r.bottom + 2, 7, kBlackCColor, 70);
    c.fillRoundRect(r.left, r.top, r.right, r.bottom, 7, kGroupFill);
    c.strokeRoundRect(r.left + 0.5, r.top + 0.5, r.right - 0.5, r.bottom - 0.5, 6.5, 1, kGroupBorder);
    c.strokeLine(r.left + 7, r.top + 1.5, r.right - 7, r.top + 1.5, 1, kGroupHighlight, 160);
    // Header band under the title.
    c.strokeLine(r.left + 10, r.top + 29.5, r.right - 10, r.top + 29.5, 1, kGroupBorder, 200);
}

void groupTitle(CDrawContext& c, const CRect& g, const char* title) {
    spacedText(c, title, (g.left + g.right) / 2.0, g.top + 20, 13, true, 0.6, kHeading);
}

// Two interlocking rings: the stereo mark.
void stereoSymbol(CDrawContext& c, double cx, double cy) {
    c.strokeCircle(cx - 6.5, cy, 7, 1.6, kHeading);
    c.strokeCircle(cx + 6.5, cy, 7, 1.6, kAccent);
}

// Three heads and shoulders, one behind the other: the voices mark.
void voicesSymbol(CDrawContext& c, double cx, double cy) {
    const double xs[3] = {cx - 9, cx + 9, cx};
    const CColor colors[3] = {kCaption, kCaption, kHeading};
    for (int i = 0; i < 3; ++i) {
        const double x = xs[i], y = cy + (i == 2 ? 0 : -1.5);
        c.fillRoundRect(x - 6.5, y + 1, x + 6.5, y + 9, 4, kGroupFill);
        c.fillRoundRect(x - 5.5, y + 2, x + 5.5, y + 9, 3.5, colors[i]);
        c.fillCircle(x, y - 3, 4.2, kGroupFill);
        c.fillCircle(x, y - 3, 3.3, colors[i]);
    }
}

// The travel of a slider's handle centre: value 1 at the top, 0 at the bottom.
double handleCentre(double value) {
    const double travel = (kSliderBottom - kSliderTop) - kHandleHeight;
    return kSliderTop + kHandleHeight / 2.0 + (1 - value) * travel;
}

void slot(CDrawContext& c, CCoord left) {
    const double l = left - 3, r = left + kSliderWidth + 3;
    c.fillRoundRect(l - 1, kSliderTop - 5, r + 1, kSliderBottom + 5, 5, kSlotEdge);
    c.fillRoundRect(l, kSliderTop - 4, r, kSliderBottom + 4, 4, kSlot);
    // Scale marks on both sides: eleven steps, longer at the ends and the middle.
    for (int i = 0; i <= 10; ++i) {
        const double y = std::floor(handleCentre(i / 10.0)) + 0.5;
        const bool major = i % 5 == 0;
        const double len = major ? 7 : 4;
        const CColor color = major ? kTickMajor : kTick;
        c.strokeLine(l - 4 - len, y, l - 4, y, 1, color);
        c.strokeLine(r + 4, y, r + 4 + len, y, 1, color);
    }
}

// The groove inside a slot, as the slider body shows it.
void groove(CDrawContext& c, CCoord left) {
    const double cx = left + kSliderWidth / 2.0;
    c.fillRoundRect(cx - 3, kSliderTop + 8, cx + 3, kSliderBottom - 8, 3, kGroove);
    c.strokeLine(cx - 2, kSliderBottom - 8.5, cx + 2, kSliderBottom - 8.5, 1, kSlotEdge, 180);
}

void titleStrip(CDrawContext& c) {
    c.fillGradient(CRect(0, 0, 450, 50), kStripTop, kStripBottom);
    c.strokeLine(0, 50.5, 450, 50.5, 1, kBlackCColor);
    c.strokeLine(0, 51.5, 450, 51.5, 1, kGroupHighlight, 90);
    // An accent under the name.
    c.fillGradient(CRect(30, 44, 162, 46), kAccentDeep, kAccent, false);
    // The name, and a line of fanned waves: one voice becoming many.
    spacedText(c, "Ensemblix", 96, 34, 26, true, 0.8, kWhite);
    text(c, "VOCAL ENSEMBLE", CRect(220, 18, 420, 34), 10, true, kCaption, kLeftText);
    for (int k = 0; k < 5; ++k) {
        const double spread = (k - 2) * 2.2;
        const int alpha = k == 2 ? 255 : 110;
        double px = 330, py = 26;
        for (int i = 1; i <= 48; ++i) {
            const double x = 330 + i * 2.2;
            const double y = 26 + std::sin(i * 0.42) * (3 + std::fabs(spread)) + spread * i / 24.0;
            c.strokeLine(px, py, x, y, 1.2, k == 2 ? kAccent : kCaption, alpha);
            px = x, py = y;
        }
    }
}

void logo(CDrawContext& c) {
    // A droplet-like ring with a wave through it, and the maker's name.
    const double cx = 420, cy = 345.5;
    c.fillCircle(cx, cy, 10, kAccentDeep);
    c.strokeCircle(cx, cy, 10, 1.2, kAccent);
    double px = cx - 7, py = cy;
    for (int i = 1; i <= 14; ++i) {
        const double x = cx - 7 + i;
        const double y = cy + std::sin(i * 0.45) * 3.2;
        c.strokeLine(px, py, x, y, 1.5, kWhite);
        px = x, py = y;
    }
    text(c, "BRIGHTWATER", CRect(250, 336, 404, 348), 10, true, kHeading, kRightText);
    text(c, "SOUND WORKS", CRect(250, 346, 404, 358), 9, false, kCaption, kRightText);
}

gui::PixelBuffer panel(bool withGrooves) {
    gui::PixelBuffer p(450, 365);
    CDrawContext c(p);
    c.fillGradient(p.bounds(), kPanelTop, kPanelBottom);
    // A faint brushed texture: alternate rows a touch lighter.
    for (CCoord y = 52; y < 365; y += 2) c.blendRect(CRect(0, y, 450, y + 1), kWhite, 4);
    titleStrip(c);
    group(c, kVoicesGroup);
    group(c, kVariationGroup);
    group(c, kStereoGroup);
    voicesSymbol(c, (kVoicesGroup.left + kVoicesGroup.right) / 2.0, kVoicesGroup.top + 16);
    groupTitle(c, kVariationGroup, "Variation");
    stereoSymbol(c, (kStereoGroup.left + kStereoGroup.right) / 2.0, kStereoGroup.top + 15.5);

    // Captions under the menu and the read-outs.
    const CCoord captionTop = 118, captionBottom = 133;
    text(c, "# of Voices", CRect(kVoicesGroup.left, captionTop, kVoicesGroup.right, captionBottom), 12, false, kCaption);
    const char* captions[4] = {"Vibrato", "Pitch", "Timing", "Stereo Spread"};
    for (int i = 0; i < 4; ++i) {
        CRect r(kReadouts[i].left - 6, captionTop, kReadouts[i].right + 6, captionBottom);
        if (i == 3) r = CRect(kStereoGroup.left, captionTop, kStereoGroup.right, captionBottom);
        text(c, captions[i], r, 12, false, kCaption);
    }
    // Recessed wells behind the menu and the read-outs.
    const auto well = [&](const CRect& r) {
        c.fillRoundRect(r.left - 2, r.top - 2, r.right + 2, r.bottom + 2, 4, kSlot);
        c.strokeRoundRect(r.left - 1.5, r.top - 1.5, r.right + 1.5, r.bottom + 1.5, 3.5, 1, kSlotEdge);
    };
    well(kMenu);
    for (const CRect& r : kReadouts) well(r.right == 420 ? CRect(r.left, r.top, 424, r.bottom) : r);
    for (CCoord left : kSliderLefts) {
        slot(c, left);
        if (withGrooves) groove(c, left);
    }

    // The voices column below the menu: 4, 8, 16 and 32 dots, eight to a row.
    double top = 170;
    const double cx = (kVoicesGroup.left + kVoicesGroup.right) / 2.0;
    for (int row = 0; row < 4; ++row) {
        const int count = 4 << row;
        const int perLine = count > 8 ? 8 : count;
        const int lines = count / perLine;
        for (int line = 0; line < lines; ++line)
            for (int i = 0; i < perLine; ++i) c.fillCircle(cx + (i - (perLine - 1) / 2.0) * 8, top + 2 + line * 6, 2.1, kTick);
        char label[4];
        std::snprintf(label, sizeof(label), "%d", count);
        const CCoord labelTop = static_cast<CCoord>(top) + lines * 6 + 1;
        text(c, label, CRect(kVoicesGroup.left, labelTop, kVoicesGroup.right, labelTop + 12), 9, false, kCaption);
        top = labelTop + 12 + 10;
    }
    logo(c);
    text(c, "Ensemblix 1.1.3", CRect(16, 340, 200, 352), 10, true, kTick, kLeftText);
    return p;
}

gui::PixelBuffer blueBar(gui::PixelBuffer surround, bool menu) {
    CDrawContext c(surround);
    const double w = surround.width(), h = surround.height();
    c.fillRoundRect(0, 0, w, h, 3, kBlackCColor);
    c.fillRoundRect(0.5, 0.5, w - 0.5, h - 0.5, 2.5, menu ? CColor{36, 96, 200, 255} : CColor{18, 52, 112, 255});
    CDrawContext top(surround);
    top.setClipRect(CRect(0, 0, surround.width(), surround.height() / 2));
    top.fillRoundRect(1, 1, w - 1, h - 1, 2, menu ? CColor{60, 128, 232, 255} : CColor{26, 70, 144, 255});
    if (menu) {
        // A small arrow at the right: this opens a list.
        const double ax = w - 7, ay = h / 2 + 1;
        c.strokeLine(ax - 3, ay - 1.5, ax, ay + 1.5, 1.3, kWhite, 220);
        c.strokeLine(ax, ay + 1.5, ax + 3, ay - 1.5, 1.3, kWhite, 220);
    } else {
        c.strokeLine(1.5, 1.5, w - 1.5, 1.5, 1, kBlackCColor, 90);
    }
    return surround;
}

gui::PixelBuffer handle(gui::PixelBuffer underneath) {
    CDrawContext c(underneath);
    c.fillRoundRect(1, 2, 31, 27, 4, kBlackCColor, 120);  // shadow
    c.fillRoundRect(2, 0.5, 30, 25.5, 4, CColor{20, 22, 26, 255});
    c.setClipRect(CRect(0, 0, 32, 27));
    gui::PixelBuffer cap(32, 27);
    CDrawContext cc(cap);
    cc.fillGradient(cap.bounds(), CColor{236, 239, 243, 255}, CColor{150, 157, 167, 255});
    // Ridges across the cap for grip, and the value line in the middle.
    for (int i = 0; i < 3; ++i) {
        cc.strokeLine(6, 5.5 + i * 2, 26, 5.5 + i * 2, 1, CColor{120, 127, 138, 255}, 140);
        cc.strokeLine(6, 18.5 + i * 2, 26, 18.5 + i * 2, 1, CColor{120, 127, 138, 255}, 140);
    }
    cc.fillRect(CRect());
    cc.strokeLine(4, 13, 28, 13, 2, kAccentDeep);
    // The cap's shape cut from the gradient, with an anti-aliased edge.
    gui::PixelBuffer mask(32, 27, 0);
    CDrawContext mc(mask);
    mc.fillRoundRect(3, 1.5, 29, 24.5, 3.5, kWhite);
    for (CCoord y = 0; y < 27; ++y)
        for (CCoord x = 0; x < 32; ++x) {
            const uint32_t a = mask.at(x, y) & 0xff;
            if (a) underneath.set(x, y, gui::blendPixel(underneath.at(x, y), cap.at(x, y), a));
        }
    c.strokeRoundRect(3, 1.5, 29, 24.5, 3.5, 0.8, kWhite, 90);
    return underneath;
}

}  // namespace

Bitmaps draw() {
    Bitmaps b;
    const gui::PixelBuffer withGrooves = panel(true);
    b.background = panel(false);
    // The body is the groove as the panel shows it at the first slider, so
    // that it sits seamlessly on the background at every slider.
    const CRect body(kSliderLefts[0], kSliderTop, kSliderLefts[0] + kSliderWidth, kSliderBottom);
    b.sliderBody = withGrooves.crop(body);
    // The handle is drawn over the middle of the groove.
    const CCoord mid = kSliderTop + (kSliderBottom - kSliderTop - kHandleHeight) / 2;
    b.sliderHandle = handle(withGrooves.crop(CRect(body.left, mid, body.right, mid + kHandleHeight)));
    b.menuBar = blueBar(b.background.crop(kMenu), true);
    b.readoutBar = blueBar(b.background.crop(kReadouts[0]), false);
    return b;
}

}  // namespace artwork
