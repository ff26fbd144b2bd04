#pragma once

// Views and controls. Coordinates are frame pixels. Views belong to the
// editor thread: drawing, mouse and key handling and value changes happen
// there (the plug-in hands other threads' changes over at idle).

#include <atomic>

#include "platform/gui/Bitmap.h"
#include "platform/gui/DrawContext.h"
#include "platform/gui/ReferenceCounter.h"

class CFrame;
class CControl;

// Mouse buttons and modifier keys, as one bit set.
enum CButton : int32_t {
    kLButton = 1 << 0,
    kMButton = 1 << 1,
    kRButton = 1 << 2,
    kShift = 1 << 3,
    kControl = 1 << 4,
    kAlt = 1 << 5,
    kApple = 1 << 6,
};

enum CMouseEventResult {
    kMouseEventNotHandled = 0,
    kMouseEventHandled,  // the view takes the moves and the release that follow
};

class CView : public CReferenceCounter {
public:
    explicit CView(const CRect& size);

    virtual void draw(CDrawContext* context);  // the background bitmap, if any
    virtual CMouseEventResult onMouseDown(CPoint& where, int32_t buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, int32_t buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, int32_t buttons);
    virtual bool onKeyDown(int32_t key);
    // True when the view used the wheel.
    virtual bool onWheel(const CPoint& where, float notches, int32_t buttons);

    virtual bool isDirty() const { return dirty.load(std::memory_order_relaxed); }
    virtual void setDirty(bool state = true) { dirty.store(state, std::memory_order_relaxed); }
    virtual void setMouseEnabled(bool state) { mouseEnabled = state; }
    bool getMouseEnabled() const { return mouseEnabled; }

    const CRect& getViewSize() const { return size; }
    void setViewSize(const CRect& r) { size = r; setDirty(); }
    // The area the view paints when drawn (its rectangle unless it says more).
    virtual CRect getDrawArea() const { return size; }

    void setBackground(CBitmap* bitmap);  // takes a reference
    CBitmap* getBackground() const { return background; }

    CFrame* getFrame() const { return frame; }
    void setFrame(CFrame* f) { frame = f; }

protected:
    ~CView() override;

    CRect size;
    CBitmap* background = nullptr;
    CFrame* frame = nullptr;
    bool mouseEnabled = true;

private:
    std::atomic<bool> dirty{false};
};

class CControlListener {
public:
    virtual ~CControlListener() = default;
    // The control's value changed by the user. `context` may be null.
    virtual void valueChanged(CDrawContext* context, CControl* control) = 0;
    // A click with a modifier held; non-zero stops the control's own handling.
    virtual int32_t controlModifierClicked(CDrawContext*, CControl*, int32_t) { return 0; }
};

class CControl : public CView {
public:
    CControl(const CRect& size, CControlListener* listener = nullptr, int32_t tag = 0, CBitmap* background = nullptr);

    virtual void setValue(float v) { value = v; }
    virtual float getValue() const { return value; }
    void setDefaultValue(float v) { defaultValue = v; }
    float getDefaultValue() const { return defaultValue; }
    void setMin(float v) { vmin = v; }
    float getMin() const { return vmin; }
    void setMax(float v) { vmax = v; }
    float getMax() const { return vmax; }
    int32_t getTag() const { return tag; }
    void setTag(int32_t t) { tag = t; }
    CControlListener* getListener() const { return listener; }

    // Dirty when marked so or when the value moved since it was last drawn.
    bool isDirty() const override;
    void setDirty(bool state = true) override;

    // The frame's gesture brackets for this control's tag.
    void beginEdit();
    void endEdit();

protected:
    // A modifier click offered to the listener first; true when it took it.
    bool modifierClickTaken(int32_t buttons);
    // Tells the listener.
    void changed();
    // A click with the control key: the default value, reported as a gesture.
    bool resetToDefault(int32_t buttons);

    CControlListener* listener;
    int32_t tag;
    float value = 0, oldValue = 1, defaultValue = 0.5f, vmin = 0, vmax = 1;
};
