/*
 * Gives views and controls their default behaviour: a view draws its background and declines
 * input, while a control adds a value whose edits are bracketed through the frame and reported to
 * the listener. A control is dirty by flag or by value, so changing the value alone is enough.
 */
#include "platform/gui/View.h"

#include "platform/gui/Frame.h"

CView::CView(const CRect& r) : size(r) {}

CView::~CView() {
    if (background) background->forget();
}

void CView::draw(CDrawContext* context) {
    if (background) background->draw(context, size);
}

CMouseEventResult CView::onMouseDown(CPoint&, int32_t) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseMoved(CPoint&, int32_t) { return kMouseEventNotHandled; }
CMouseEventResult CView::onMouseUp(CPoint&, int32_t) { return kMouseEventNotHandled; }
bool CView::onKeyDown(int32_t) { return false; }
bool CView::onWheel(const CPoint&, float, int32_t) { return false; }

void CView::setBackground(CBitmap* bitmap) {
    if (bitmap == background) return;
    // The new bitmap is held before the old one is released; null just drops the old one.
    if (bitmap) bitmap->remember();
    if (background) background->forget();
    background = bitmap;
    setDirty();
}

CControl::CControl(const CRect& r, CControlListener* l, int32_t t, CBitmap* bitmap) : CView(r), listener(l), tag(t) {
    setBackground(bitmap);
}

bool CControl::isDirty() const { return CView::isDirty() || value != oldValue; }

void CControl::setDirty(bool state) {
    CView::setDirty(state);
    // Clearing takes the current value as the drawn one: after a clear at 0.25, setValue(0.5)
    // makes the control dirty again.
    if (!state) oldValue = value;
}

void CControl::beginEdit() {
    if (frame) frame->beginEdit(tag);
}

void CControl::endEdit() {
    if (frame) frame->endEdit(tag);
}

bool CControl::modifierClickTaken(int32_t buttons) {
    if (!listener || !(buttons & (kShift | kControl | kAlt | kApple))) return false;
    return listener->controlModifierClicked(nullptr, this, buttons) != 0;
}

void CControl::changed() {
    if (listener) listener->valueChanged(nullptr, this);
}

bool CControl::resetToDefault(int32_t buttons) {
    if (!(buttons & kControl)) return false;
    beginEdit();
    // The value is set before changed() so that the listener can read the new one, still inside
    // the gesture.
    setValue(defaultValue);
    changed();
    endEdit();
    return true;
}
