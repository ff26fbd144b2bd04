/*
 * Turns a static table of records into an open window and keeps the means to find its views again.
 * buildLayout runs build and catches what it throws; build makes the frame, has makeView produce
 * each view, adds it to the frame and enters it in three parallel arrays at the same index. The
 * lookups search those arrays up to controlCount, and setSliderDisabled reaches its slider through
 * them. A second build needs a close first, because entries are appended at the current count.
 */
#include "editor/LayoutEditor.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "editor/CustomControls.h"

namespace {

// A broken layout table stops the building: callers catch it.
void verify(bool condition) {
    // The thrown int is what buildLayout catches by type; another type would need its own handler
    // there.
    if (!condition) throw 0;
}

// A bitmap loaded for a factory; its own reference is released when the
// factory is done, after the view has taken one.
class LoadedBitmap {
public:
    explicit LoadedBitmap(int32_t id) : bitmap(new CBitmap(id)) {}
    ~LoadedBitmap() { bitmap->forget(); }
    // A copy would release the same single reference twice.
    LoadedBitmap(const LoadedBitmap&) = delete;
    LoadedBitmap& operator=(const LoadedBitmap&) = delete;
    CBitmap* get() const { return bitmap; }
    CBitmap* operator->() const { return bitmap; }

private:
    CBitmap* bitmap;
};

}  // namespace

LayoutEditor::LayoutEditor(AudioEffect* owner) : AEffGUIEditor(owner) {}

LayoutEditor::LayoutEditor(ParameterBridge* parameters) : AEffGUIEditor(parameters) {}

LayoutEditor::~LayoutEditor() = default;

void LayoutEditor::close() {
    AEffGUIEditor::close();
    // A count of zero is enough to make every lookup answer null; the old pointers stay in the
    // arrays but are no longer reached.
    controlCount.store(0, std::memory_order_release);
    // Read-outs hold raw pointers to these contexts, so none may draw after this.
    displayContexts.clear();
}

// The LoadedBitmap guards live only to the end of their case, so each view must take its own
// references while it is constructed. Types not handled here go to the concrete editor, and a null
// answer from it is rejected in build.
CView* LayoutEditor::makeView(const ControlSpec& s) {
    const CRect rect(s.left, s.top, s.right, s.bottom);
    switch (s.type) {
    case kSpecView: return new CView(rect);
    case kSpecKickButton: {
        LoadedBitmap body(s.bitmapId);
        return new CKickButton(rect, this, s.tag, 16, body.get(), CPoint(0, 0));
    }
    case kSpecOnOffButton: {
        LoadedBitmap body(s.bitmapId);
        return new COnOffButton(rect, this, s.tag, body.get(), 0);
    }
    case kSpecParamDisplay: {
        LoadedBitmap body(s.bitmapId);
        // Each context is allocated on its own, so the address given to the display stays valid
        // when the vector grows.
        displayContexts.push_back(std::make_unique<ParamDisplayContext>(ParamDisplayContext{bridge, s.auxValue, readoutUnit(s.auxValue)}));
        auto* display = new CParamDisplay(rect, body.get(), 0);
        display->setFont(kNormalFontSmall);
        display->setFontColor(CColor{255, 255, 255, 255});
        display->setBackColor(CColor{0, 0, 0, 255});
        display->setStringConvert(displayParameterText, displayContexts.back().get());
        return display;
    }
    case kSpecHorizontalSlider:
    case kSpecVerticalSlider: {
        LoadedBitmap handle(s.auxValue), body(s.bitmapId);
        const bool vertical = s.type == kSpecVerticalSlider;
        CSlider* slider;
        if (vertical) {
            // Centres the handle across the body: a body 30 wide and a handle 20 wide give an
            // inset of 5. The inset along the travel is 0, so the range is the record's full
            // height.
            const CPoint offsetHandle((body->getWidth() - handle->getWidth()) / 2, 0);
            const int32_t range = (s.bottom - s.top) - 2 * offsetHandle.v;
            slider = new CVerticalSlider(rect, this, s.tag, offsetHandle, range, handle.get(), body.get(), CPoint(0, 0),
                                         kBottom);
        } else {
            // The same with the axes exchanged: centred in height, with the record's full width as
            // range.
            const CPoint offsetHandle(0, (body->getHeight() - handle->getHeight()) / 2);
            const int32_t range = (s.right - s.left) - 2 * offsetHandle.h;
            slider = new CHorizontalSlider(rect, this, s.tag, offsetHandle, range, handle.get(), body.get(),
                                           CPoint(0, 0), kLeft);
        }
        slider->setFreeClick(false);
        slider->setValue(bridge ? bridge->getParameter(s.tag) : 0);
        return slider;
    }
    case kSpecVuMeter: {
        LoadedBitmap lit(s.auxValue), unlit(s.bitmapId);
        auto* meter = new CVuMeter(rect, lit.get(), unlit.get(), 14, kVertical);
        meter->setDecreaseStepValue(1.1f);
        meter->setValue(1.0f);
        return meter;
    }
    case kSpecTextLabel: {
        auto* label = new TextLabel(rect, s.text);
        label->setHoriAlign(s.bitmapId);
        label->setFont(s.auxValue);
        label->setTxtFace(kNormalFace);
        label->setFontColor(CColor{0, 0, 0, 255});
        label->setBackColor(CColor{127, 127, 127, 255});
        label->setStyle(0);
        return label;
    }
    case kSpecSunkenFrame: return new SunkenFrame(rect);
    default: return createCustomControl(s.type, rect, s.tag, s.bitmapId, s.auxValue);
    }
}

void LayoutEditor::build(const ControlSpec* table, int32_t backgroundBitmapId) {
    {
        // The frame takes its size from the background image, not from the table. The inner scope
        // releases the local reference once the frame has the bitmap.
        LoadedBitmap background(backgroundBitmapId);
        frame = new CFrame(CRect(0, 0, background->getWidth(), background->getHeight()), systemWindow, this);
        frame->setBackground(background.get());
    }
    // A null table gives an empty frame. Since null text ends the table, records that show no text
    // still need a non-null pointer.
    for (const ControlSpec* s = table; s && s->text; ++s) {
        CView* view = makeView(*s);
        // Checked before addView, so a null never reaches the frame or the registry.
        verify(view != nullptr);
        frame->addView(view);
        const int32_t n = controlCount.load(std::memory_order_relaxed);
        controlIds[n] = s->id;
        controlTags[n] = s->tag;
        controls[n] = view;
        // Stored after the three entries, with release, so that a lookup which reads n + 1 with
        // acquire also sees entry n filled in.
        controlCount.store(n + 1, std::memory_order_release);
        // The view is already in the frame and the registry here, so it stays in the window even
        // if the check below fails.
        if (s->tag >= 0) {
            // Only a control carries a value: a view of another kind under a
            // tag is a broken record.
            auto* control = dynamic_cast<CControl*>(view);
            verify(control != nullptr);
            control->setValue(bridge ? bridge->getParameter(s->tag) : 0);
            control->setDefaultValue(getDefaultValue(s->tag));
        }
        // Keeps the next index inside the arrays. With n = 99 the last slot has just been filled
        // and the check fails, so a table of 100 records keeps its 100 views but counts as
        // incomplete.
        verify(n + 1 < kMaxControls);
    }
}

void LayoutEditor::buildLayout(const ControlSpec* table, int32_t backgroundBitmapId) {
    // A broken layout stops the building and goes no further than here: the
    // window opens with the views made so far.
    layoutComplete = true;
    try {
        build(table, backgroundBitmapId);
    } catch (int) {
        layoutComplete = false;
    } catch (const std::bad_alloc&) {
        layoutComplete = false;
    }
}

// The first match in table order wins, so views that share an id, such as the four blanks, are not
// told apart.
CView* LayoutEditor::findControlById(int32_t id) const {
    const int32_t n = controlCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i)
        if (controlIds[i] == id) return controls[i];
    return nullptr;
}

CView* LayoutEditor::findControlByTag(int32_t tag) const {
    const int32_t n = controlCount.load(std::memory_order_acquire);
    for (int32_t i = 0; i < n; ++i)
        if (controlTags[i] == tag) return controls[i];
    return nullptr;
}

// The caller must keep the result and pass it in next time: it is the saved handle while the
// slider is off, and null once it is on again.
CBitmap* LayoutEditor::setSliderDisabled(bool disable, int32_t tag, CBitmap* savedHandle) {
    // Anything but a slider under the tag is left alone.
    auto* slider = dynamic_cast<CSlider*>(findControlByTag(tag));
    if (!slider) return savedHandle;
    // Already in the wanted state: the saved handle goes back unchanged, so disabling twice
    // neither loses it nor takes a second reference.
    if (disable == !slider->getMouseEnabled()) return savedHandle;
    if (disable) {
        slider->setMouseEnabled(false);
        CBitmap* handle = slider->getHandle();
        // Taken before setHandle(nullptr), which may drop the slider's own reference and with it
        // the bitmap.
        if (handle) handle->remember();
        slider->setHandle(nullptr);
        return handle;
    }
    slider->setMouseEnabled(true);
    slider->setHandle(savedHandle);
    // Given up only after the slider has been handed the bitmap; the other order could release the
    // last reference too early.
    if (savedHandle) savedHandle->forget();
    return nullptr;
}

// Ignores the value passed in: the text comes from the bridge under the context's parameter index.
void LayoutEditor::displayParameterText(float, char* text, void* context) {
    auto* c = static_cast<ParamDisplayContext*>(context);
    if (!c || !c->bridge) {
        text[0] = 0;
        return;
    }
    c->bridge->getParameterDisplay(c->index, text);
    const char* first = text;
    while (*first == ' ') ++first;
    // Only the first character after the blanks decides: with the unit "ms", "  20" becomes "  20
    // ms", while a word such as "Off" stays as it is.
    const bool number = (*first >= '0' && *first <= '9') || *first == '-';
    if (c->unit && number) {
        const size_t length = std::strlen(text);
        // Bounded by the room left in the buffer, so a long unit is cut short and the text stays
        // terminated.
        std::snprintf(text + length, CParamDisplay::kTextCapacity - length, " %s", c->unit);
    }
}
