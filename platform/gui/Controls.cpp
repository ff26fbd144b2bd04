/*
 * Implements the controls' drawing and their answers to mouse and wheel. Input becomes a value
 * between vmin and vmax, and changed() reports it; the slider and the buttons put beginEdit and
 * endEdit around that. A slider drag or a held kick button keeps its gesture open from press to
 * release, while a toggle or a wheel notch completes it in one call. The menu works in two steps:
 * a click opens the frame's pop-up, and pick() later sets the value. Bitmaps kept here besides the
 * background are reference counted, with a remember() matched by a forget().
 */
#include "platform/gui/Controls.h"

#include <cstdio>
#include <cstring>

#include "platform/gui/DragTracker.h"
#include "platform/gui/Frame.h"

// --- CSlider -------------------------------------------------------------------

CSlider::CSlider(const CRect& r, CControlListener* l, int32_t t, const CPoint& handleOffset, int32_t range,
                 CBitmap* handleBitmap, CBitmap* body, const CPoint& bodyOffset, int32_t s)
    : CControl(r, l, t, body), offsetHandle(handleOffset), offset(bodyOffset), rangeHandle(range), style(s) {
    setHandle(handleBitmap);
}

CSlider::~CSlider() {
    if (handle) handle->forget();
}

void CSlider::setHandle(CBitmap* h) {
    if (h == handle) return;
    // The new bitmap is held before the old one is let go. Null only drops the old one, which
    // leaves the slider without a handle.
    if (h) h->remember();
    if (handle) handle->forget();
    handle = h;
}

// An empty or reversed range counts as 0, which also keeps the division away from zero.
double CSlider::normalized() const { return vmax > vmin ? (static_cast<double>(value) - vmin) / (vmax - vmin) : 0; }

CCoord CSlider::travel() const {
    const CCoord length = handle ? (vertical() ? handle->getHeight() : handle->getWidth()) : 0;
    // The handle's own length comes off the range: range 100 with a handle of 20 leaves 80 pixels.
    // A handle longer than the range gives 0, not a negative travel.
    return rangeHandle - length > 0 ? rangeHandle - length : 0;
}

CRect CSlider::getHandleRect() const {
    if (!handle) return CRect();
    const CCoord p = gui::handlePosition(normalized(), travel(), fromEnd());
    CCoord x = size.left + offsetHandle.h, y = size.top + offsetHandle.v;
    if (vertical())
        y += p;
    else
        x += p;
    return CRect(x, y, x + handle->getWidth(), y + handle->getHeight());
}

void CSlider::draw(CDrawContext* context) {
    if (background) background->draw(context, size, offset);
    if (handle) handle->draw(context, getHandleRect());
}

CMouseEventResult CSlider::onMouseDown(CPoint& where, int32_t buttons) {
    if (!(buttons & kLButton)) return kMouseEventNotHandled;
    // These checks come before beginEdit, so a click that ends here leaves no gesture open and
    // dragging stays false.
    if (modifierClickTaken(buttons)) return kMouseEventNotHandled;
    if (resetToDefault(buttons)) return kMouseEventNotHandled;
    const CRect grip = getHandleRect();
    if (!grip.pointInside(where)) {
        if (!freeClick || !handle) return kMouseEventNotHandled;
        // A free click puts the handle's centre under the pointer.
        const CCoord along = vertical() ? where.v - (size.top + offsetHandle.v) - handle->getHeight() / 2
                                        : where.h - (size.left + offsetHandle.h) - handle->getWidth() / 2;
        // With travel 80 and a handle 20 long, a click 30 pixels into the range gives along = 20
        // and n = 0.25; a slider that counts from its end takes 0.75. Clicks beyond either end are
        // clamped below.
        const double n = travel() > 0 ? static_cast<double>(along) / travel() : 0;
        const double v = fromEnd() ? 1 - n : n;
        beginEdit();
        setValue(static_cast<float>(vmin + (v < 0 ? 0 : (v > 1 ? 1 : v)) * (vmax - vmin)));
        changed();
    } else {
        beginEdit();
    }
    dragging = true;
    dragFine = (buttons & kShift) != 0;
    dragStart = vertical() ? where.v : where.h;
    // Read after the jump of a free click, so the drag goes on from the new value and not from the
    // one before the click.
    dragStartValue = normalized();
    return kMouseEventHandled;
}

CMouseEventResult CSlider::onMouseMoved(CPoint& where, int32_t buttons) {
    if (!dragging) return kMouseEventNotHandled;
    const bool fine = (buttons & kShift) != 0;
    if (fine != dragFine) {
        // Shift pressed or let go mid-drag: go on from here, at the new speed.
        dragFine = fine;
        // Without a new starting point the whole distance since the press would be counted at the
        // new speed, and the handle would jump.
        dragStart = vertical() ? where.v : where.h;
        dragStartValue = normalized();
    }
    const CCoord moved = (vertical() ? where.v : where.h) - dragStart;
    // On a slider counted from its bottom or right end the sign turns: moving up from 80 to 60
    // gives moved = -20, which is 20 towards larger values.
    const CCoord towardsLarger = fromEnd() ? -moved : moved;
    const double n = gui::dragValue(dragStartValue, towardsLarger, travel(), fine);
    const float v = static_cast<float>(vmin + n * (vmax - vmin));
    if (v != value) {
        setValue(v);
        changed();
    }
    return kMouseEventHandled;
}

CMouseEventResult CSlider::onMouseUp(CPoint&, int32_t) {
    // Only a press that began a drag has an open gesture, so any other release must not send an
    // endEdit.
    if (!dragging) return kMouseEventNotHandled;
    dragging = false;
    endEdit();
    return kMouseEventHandled;
}

bool CSlider::onWheel(const CPoint&, float notches, int32_t buttons) {
    // Refused during a drag, whose gesture is still open and would otherwise get a second one
    // inside it.
    if (dragging || !handle) return false;
    // In a range of 0 to 1, one notch up from 0.5 gives 0.55, or 0.505 with Shift.
    double n = normalized() + notches * ((buttons & kShift) ? 0.005 : 0.05);
    n = n < 0 ? 0 : (n > 1 ? 1 : n);
    const float v = static_cast<float>(vmin + n * (vmax - vmin));
    // At the end of the range the notch still counts as handled, but no empty gesture is reported.
    if (v == value) return true;
    beginEdit();
    setValue(v);
    changed();
    endEdit();
    return true;
}

// --- CKickButton -----------------------------------------------------------------

CKickButton::CKickButton(const CRect& r, CControlListener* l, int32_t t, CCoord imageHeight, CBitmap* bitmap,
                         const CPoint& o)
    : CControl(r, l, t, bitmap), heightOfOneImage(imageHeight), offset(o) {}

void CKickButton::draw(CDrawContext* context) {
    if (background)
        background->draw(context, size, CPoint(offset.h, offset.v + (value > 0.5f ? heightOfOneImage : 0)));
}

CMouseEventResult CKickButton::onMouseDown(CPoint&, int32_t buttons) {
    if (!(buttons & kLButton) || modifierClickTaken(buttons)) return kMouseEventNotHandled;
    // This gesture stays open until onMouseUp, which ends it wherever the pointer is by then.
    beginEdit();
    value = vmax;
    changed();
    return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseMoved(CPoint& where, int32_t) {
    // Leaving the button releases it and coming back presses it again, all within the one gesture.
    const float v = size.pointInside(where) ? vmax : vmin;
    if (v != value) {
        value = v;
        changed();
    }
    return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseUp(CPoint&, int32_t) {
    // After a release outside the button the value is already vmin, so only the gesture's end
    // remains to be sent.
    if (value != vmin) {
        value = vmin;
        changed();
    }
    endEdit();
    return kMouseEventHandled;
}

// --- COnOffButton ------------------------------------------------------------------

COnOffButton::COnOffButton(const CRect& r, CControlListener* l, int32_t t, CBitmap* bitmap, int32_t s)
    : CControl(r, l, t, bitmap), style(s) {}

void COnOffButton::draw(CDrawContext* context) {
    // The second image starts one view height down, so each image must be exactly as high as the
    // view.
    if (background) background->draw(context, size, CPoint(0, value > 0.5f ? size.height() : 0));
}

CMouseEventResult COnOffButton::onMouseDown(CPoint&, int32_t buttons) {
    if (!(buttons & kLButton) || modifierClickTaken(buttons)) return kMouseEventNotHandled;
    beginEdit();
    value = value > 0.5f ? vmin : vmax;
    changed();
    endEdit();
    return kMouseEventNotHandled;
}

// --- CVuMeter ----------------------------------------------------------------------

CVuMeter::CVuMeter(const CRect& r, CBitmap* on, CBitmap* off, int32_t leds, int32_t s)
    : CControl(r, nullptr, 0, off), onBitmap(on), nbLed(leds > 0 ? leds : 1), style(s) {
    if (onBitmap) onBitmap->remember();
}

CVuMeter::~CVuMeter() {
    if (onBitmap) onBitmap->forget();
}

// With a step of 0.1, a meter at 0.8 that is given 0.2 goes to 0.7; given 0.75 it goes straight
// there.
void CVuMeter::setValue(float v) {
    // Rises at once, falls by at most the decrease step per value.
    value = v >= value ? v : (value - v > decreaseValue ? value - decreaseValue : v);
}

void CVuMeter::draw(CDrawContext* context) {
    double n = vmax > vmin ? (static_cast<double>(value) - vmin) / (vmax - vmin) : 0;
    n = n < 0 ? 0 : (n > 1 ? 1 : n);
    // Rounded to the nearest segment: with 10 segments 0.44 lights 4 and 0.46 lights 5, while 0.04
    // lights none.
    const int32_t lit = static_cast<int32_t>(n * nbLed + 0.5);
    if (background) background->draw(context, size);
    if (!onBitmap || lit == 0) return;
    CRect part = size;
    if (style & kHorizontal)
        part.right = size.left + size.width() * lit / nbLed;
    else
        part.top = size.bottom - size.height() * lit / nbLed;
    // The offset equals the part's distance from the view's corner, so lit segments fall exactly
    // on the unlit ones. For a height of 100 with 3 of 10 lit, the lowest 30 rows are drawn from
    // picture row 70.
    onBitmap->draw(context, part, CPoint(part.left - size.left, part.top - size.top));
}

// --- CParamDisplay -------------------------------------------------------------------

CParamDisplay::CParamDisplay(const CRect& r, CBitmap* bitmap, int32_t s) : CControl(r, nullptr, -1, bitmap), style(s) {}

void CParamDisplay::setStringConvert(StringConvert c, void* userData) {
    convert = c;
    convertData = userData;
    setDirty();
}

std::string CParamDisplay::text() const {
    char buffer[kTextCapacity] = {0};
    if (convert)
        convert(value, buffer, convertData);
    else
        std::snprintf(buffer, sizeof(buffer), "%2.2f", static_cast<double>(value));
    // Ends the text even if the converter left no terminator. The converter is not told the
    // capacity, so it must keep within kTextCapacity by itself.
    buffer[kTextCapacity - 1] = 0;
    return buffer;
}

void CParamDisplay::drawText(CDrawContext* context, const char* string) {
    // A background bitmap takes the place of both box and frame, and the transparent style leaves
    // out both, whatever kNoFrame says.
    if (background) {
        background->draw(context, size);
    } else if (!(style & kTransparentStyle)) {
        context->setFillColor(backColor);
        context->fillRect(size);
        if (!(style & kNoFrame)) {
            context->setFrameColor(frameColor);
            context->drawRect(size);
        }
    }
    context->setFont(fontId, 0, txtFace);
    context->setFontColor(fontColor);
    context->drawString(string, size, false, horiAlign);
}

// The temporary string lives until drawText returns, so the pointer holds for the whole call.
void CParamDisplay::draw(CDrawContext* context) { drawText(context, text().c_str()); }

// --- COptionMenu ---------------------------------------------------------------------

COptionMenu::COptionMenu(const CRect& r, CControlListener* l, int32_t t, CBitmap* bitmap, CBitmap* clicked, int32_t s)
    : CParamDisplay(r, bitmap, 0), menuStyle(s), bgWhenClick(clicked) {
    // The read-out's constructor passes on no listener and a tag of -1, so the menu puts in its
    // own here.
    listener = l;
    tag = t;
    fontId = kNormalFont;
    if (bgWhenClick) bgWhenClick->remember();
}

COptionMenu::~COptionMenu() {
    if (bgWhenClick) bgWhenClick->forget();
}

bool COptionMenu::addEntry(const char* text, int32_t index) {
    if (!text) return false;
    if (index < 0 || index >= getNbEntries())
        entries.emplace_back(text);
    else
        entries.insert(entries.begin() + index, text);
    return true;
}

const char* COptionMenu::getEntry(int32_t index) const {
    return index >= 0 && index < getNbEntries() ? entries[static_cast<size_t>(index)].c_str() : nullptr;
}

void COptionMenu::setValue(float v) {
    // Tested before the cast, because converting a float outside the integer's range is undefined.
    // A value of 2.7 selects entry 2, while `value` keeps 2.7.
    if (!(v >= -1) || !(v < 2147483647.0f)) return;  // no index for NaN or huge values
    const int32_t index = static_cast<int32_t>(v);    // truncated toward zero
    if (index < 0 || index >= getNbEntries()) return;
    current = index;
    value = v;
    setDirty();
}

void COptionMenu::draw(CDrawContext* context) {
    const bool open = frame && frame->getPopupMenu() == this;
    CBitmap* saved = background;
    // Swapped only for this drawing, since drawText reads the member; no reference changes hands,
    // so it must be put back afterwards.
    if (open && bgWhenClick) background = bgWhenClick;
    drawText(context, current >= 0 ? entries[static_cast<size_t>(current)].c_str() : "");
    background = saved;
}

CMouseEventResult COptionMenu::onMouseDown(CPoint&, int32_t buttons) {
    if (!(buttons & kLButton) || modifierClickTaken(buttons) || !frame || entries.empty()) return kMouseEventNotHandled;
    frame->openPopup(this);
    return kMouseEventNotHandled;
}

void COptionMenu::pick(int32_t index) {
    // Unlike setValue alone, a pick also calls changed(), even when the entry was already the
    // current one.
    setValue(static_cast<float>(index));
    changed();
}
