#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

// The plug-in's own small views: the voice-count menu, a fixed text label
// and a sunken one-pixel frame.

#include "platform/gui/Controls.h"

// The four voice counts as a pop-up menu. Values below 1 are the effect's
// normalized voice count (0, 0.25, 0.5, 0.75) and are taken times four;
// values of 1 and above are entry indices, as the pop-up list sets them.
class VoiceCountMenu : public COptionMenu {
public:
    VoiceCountMenu(const CRect& size, CControlListener* listener, int32_t tag, CBitmap* background,
                   CBitmap* bgWhenClick, int32_t style);

    void setValue(float v) override;
    float getValue() const override;

protected:
    ~VoiceCountMenu() override = default;
};

// A read-out that shows a fixed text in its font, colour and alignment,
// with no background, fill or border.
class TextLabel : public CParamDisplay {
public:
    static constexpr int kMaxLabelLength = 127;

    // A null text shows nothing; a longer one is cut to 127 characters.
    TextLabel(const CRect& size, const char* text);
    void draw(CDrawContext* context) override;
    const char* getLabelText() const { return labelText; }

protected:
    ~TextLabel() override = default;

private:
    char labelText[kMaxLabelLength + 1];
};

// A one-pixel sunken border: dark on the left and top, light on the right
// and bottom edges.
class SunkenFrame : public CView {
public:
    explicit SunkenFrame(const CRect& size) : CView(size) {}
    void draw(CDrawContext* context) override;
    // The light edges lie on the rectangle's right and bottom coordinates.
    CRect getDrawArea() const override { return CRect(size.left, size.top, size.right + 1, size.bottom + 1); }

protected:
    ~SunkenFrame() override = default;
};
