/*
 * Adapts the toolkit's controls to the plug-in's editor. The menu works in entry indices inside
 * but reports normalized values, which the editor's valueChanged hands to the bridge; the other
 * two views only draw.
 */
#include "editor/CustomControls.h"

#include <cstring>

namespace {

// Order matters: an entry's position is the index that setValue selects and getValue scales.
constexpr const char* kVoiceEntries[] = {" 4 voices", " 8 voices", "16 voices", "32 voices"};
constexpr CColor kSunkenLight{220, 220, 220, 0};
constexpr CColor kSunkenDark{0, 0, 0, 255};

}  // namespace

VoiceCountMenu::VoiceCountMenu(const CRect& r, CControlListener* l, int32_t t, CBitmap* bitmap, CBitmap* clicked,
                               int32_t s)
    : COptionMenu(r, l, t, bitmap, clicked, s) {
    setFont(kNormalFont);
    setFontColor(CColor{255, 255, 255, 255});
    setBackColor(CColor{255, 0, 0, 255});
    setFrameColor(CColor{255, 255, 255, 255});
    setHoriAlign(kCenterText);
    for (const char* entry : kVoiceEntries) addEntry(entry, -1);
}

void VoiceCountMenu::setValue(float v) {
    // 0.5 becomes 2, "16 voices"; 0 means the first entry under either reading.
    if (static_cast<double>(v) < 1) v = v * 4.0f;  // NaN fails the test and selects nothing below
    COptionMenu::setValue(v);
}

// Index 3 gives 0.75, which setValue turns back into 3.
float VoiceCountMenu::getValue() const { return value * 0.25f; }

TextLabel::TextLabel(const CRect& r, const char* text) : CParamDisplay(r, nullptr, 0) {
    const size_t n = text ? strnlen(text, kMaxLabelLength) : 0;
    if (n) std::memcpy(labelText, text, n);
    // n never exceeds kMaxLabelLength, so the terminator fits even after a cut.
    labelText[n] = 0;
    setDirty(true);
}

void TextLabel::draw(CDrawContext* context) {
    context->setFont(fontId, 0, txtFace);
    context->setFontColor(fontColor);
    context->setFillColor(backColor);
    context->drawString(labelText, size, false, horiAlign);
}

void SunkenFrame::draw(CDrawContext* context) {
    context->setFrameColor(kSunkenLight);
    context->moveTo(CPoint(size.right, size.top));
    context->lineTo(CPoint(size.right, size.bottom));
    context->lineTo(CPoint(size.left, size.bottom));
    // The path continues from the bottom left corner, so only the colour changes here.
    context->setFrameColor(kSunkenDark);
    context->lineTo(CPoint(size.left, size.top));
    context->lineTo(CPoint(size.right, size.top));
    CView::draw(context);
}
