#pragma once

// The standard controls: sliders, buttons, a level meter, a value read-out
// and a pop-up menu.

#include <string>
#include <vector>

#include "platform/gui/View.h"

enum CControlStyle : int32_t {
    kHorizontal = 1 << 0,
    kVertical = 1 << 1,
    kLeft = 1 << 3,
    kRight = 1 << 4,
    kTop = 1 << 5,
    kBottom = 1 << 6,
    kNoFrame = 1 << 7,
    kTransparentStyle = 1 << 8,
    kPopupStyle = 1 << 9,
};

// A handle moved along a body. The handle starts at `offsetHandle` from the
// view's top left and travels `rangeHandle` pixels less its own length.
// Only a grabbed handle moves (unless free click is on); a click with the
// control key resets the default value; a slider whose mouse is disabled
// ignores every click; without a handle bitmap the body is drawn alone.
class CSlider : public CControl {
public:
    CSlider(const CRect& size, CControlListener* listener, int32_t tag, const CPoint& offsetHandle, int32_t rangeHandle,
            CBitmap* handle, CBitmap* background, const CPoint& offset = CPoint(0, 0), int32_t style = kLeft | kHorizontal);

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, int32_t buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, int32_t buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, int32_t buttons) override;
    // Each notch moves the value by a twentieth of its range (Shift: a
    // two-hundredth), reported as one gesture.
    bool onWheel(const CPoint& where, float notches, int32_t buttons) override;

    void setHandle(CBitmap* handle);  // takes a reference; null for none
    CBitmap* getHandle() const { return handle; }
    void setFreeClick(bool state) { freeClick = state; }
    bool getFreeClick() const { return freeClick; }
    int32_t getStyle() const { return style; }
    // Where the handle is drawn for the present value (empty without a handle).
    CRect getHandleRect() const;

protected:
    ~CSlider() override;
    bool vertical() const { return (style & kVertical) != 0; }
    bool fromEnd() const { return vertical() ? (style & kBottom) != 0 : (style & kRight) != 0; }
    CCoord travel() const;
    double normalized() const;

    CPoint offsetHandle, offset;
    int32_t rangeHandle;
    int32_t style;
    CBitmap* handle = nullptr;
    bool freeClick = true;
    bool dragging = false;
    bool dragFine = false;
    CCoord dragStart = 0;
    double dragStartValue = 0;
};

class CVerticalSlider : public CSlider {
public:
    CVerticalSlider(const CRect& size, CControlListener* listener, int32_t tag, const CPoint& offsetHandle,
                    int32_t rangeHandle, CBitmap* handle, CBitmap* background, const CPoint& offset = CPoint(0, 0),
                    int32_t style = kBottom)
        : CSlider(size, listener, tag, offsetHandle, rangeHandle, handle, background, offset,
                  (style & ~kHorizontal) | kVertical) {}
};

class CHorizontalSlider : public CSlider {
public:
    CHorizontalSlider(const CRect& size, CControlListener* listener, int32_t tag, const CPoint& offsetHandle,
                      int32_t rangeHandle, CBitmap* handle, CBitmap* background, const CPoint& offset = CPoint(0, 0),
                      int32_t style = kLeft)
        : CSlider(size, listener, tag, offsetHandle, rangeHandle, handle, background, offset,
                  (style & ~kVertical) | kHorizontal) {}
};

// Value 1 while pressed, 0 when released; the bitmap holds both images,
// one under the other.
class CKickButton : public CControl {
public:
    CKickButton(const CRect& size, CControlListener* listener, int32_t tag, CCoord heightOfOneImage, CBitmap* background,
                const CPoint& offset = CPoint(0, 0));
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, int32_t buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, int32_t buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, int32_t buttons) override;

private:
    CCoord heightOfOneImage;
    CPoint offset;
};

// Toggles between 0 and 1 on each click; off above, on below in the bitmap.
class COnOffButton : public CControl {
public:
    COnOffButton(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background, int32_t style = 0);
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, int32_t buttons) override;

private:
    int32_t style;
};

// A segmented level: the lit bitmap over the unlit one, up to the value.
class CVuMeter : public CControl {
public:
    CVuMeter(const CRect& size, CBitmap* onBitmap, CBitmap* offBitmap, int32_t nbLed, int32_t style = kVertical);
    void setDecreaseStepValue(float step) { decreaseValue = step; }
    float getDecreaseStepValue() const { return decreaseValue; }
    void setValue(float v) override;
    void draw(CDrawContext* context) override;

protected:
    ~CVuMeter() override;

private:
    CBitmap* onBitmap;
    int32_t nbLed;
    int32_t style;
    float decreaseValue = 0.1f;
};

// Shows a value as text, over its background bitmap or a filled box.
class CParamDisplay : public CControl {
public:
    using StringConvert = void (*)(float value, char* text, void* userData);
    static constexpr int kTextCapacity = 256;

    CParamDisplay(const CRect& size, CBitmap* background = nullptr, int32_t style = 0);

    void draw(CDrawContext* context) override;

    void setFont(int32_t font) { fontId = font; setDirty(); }
    int32_t getFont() const { return fontId; }
    void setTxtFace(int32_t face) { txtFace = face; setDirty(); }
    int32_t getTxtFace() const { return txtFace; }
    void setFontColor(const CColor& c) { fontColor = c; setDirty(); }
    CColor getFontColor() const { return fontColor; }
    void setBackColor(const CColor& c) { backColor = c; setDirty(); }
    CColor getBackColor() const { return backColor; }
    void setFrameColor(const CColor& c) { frameColor = c; setDirty(); }
    CColor getFrameColor() const { return frameColor; }
    void setHoriAlign(int32_t align) { horiAlign = static_cast<CHoriTxtAlign>(align); setDirty(); }
    CHoriTxtAlign getHoriAlign() const { return horiAlign; }
    void setStyle(int32_t s) { style = s; setDirty(); }
    int32_t getStyle() const { return style; }
    // Called each time the read-out is drawn; without one the value shows as "%2.2f".
    void setStringConvert(StringConvert convert, void* userData = nullptr);
    void* getStringConvertData() const { return convertData; }
    // The text the read-out shows now.
    std::string text() const;

protected:
    void drawText(CDrawContext* context, const char* text);

    int32_t fontId = kNormalFontSmall;
    int32_t txtFace = kNormalFace;
    CColor fontColor = kWhiteCColor, backColor = kBlackCColor, frameColor = kBlackCColor;
    CHoriTxtAlign horiAlign = kCenterText;
    int32_t style;
    StringConvert convert = nullptr;
    void* convertData = nullptr;
};

// A menu of text entries that shows the current one; a click opens its
// pop-up list (drawn by the frame, over the views), a pick sets the entry's
// index as the value and tells the listener.
class COptionMenu : public CParamDisplay {
public:
    COptionMenu(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background = nullptr,
                CBitmap* bgWhenClick = nullptr, int32_t style = 0);

    // The entry index is v truncated; an index outside the entries changes nothing.
    void setValue(float v) override;
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, int32_t buttons) override;

    // Appends at index -1 (or past the end), else inserts before `index`.
    bool addEntry(const char* text, int32_t index = -1);
    int32_t getNbEntries() const { return static_cast<int32_t>(entries.size()); }
    const char* getEntry(int32_t index) const;
    int32_t getCurrent() const { return current; }
    int32_t getStyle() const { return menuStyle; }
    // The list's entry was picked (by the frame's pop-up).
    void pick(int32_t index);

protected:
    ~COptionMenu() override;

private:
    std::vector<std::string> entries;
    int32_t current = -1;
    int32_t menuStyle;
    CBitmap* bgWhenClick;
};
