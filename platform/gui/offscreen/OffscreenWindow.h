#pragma once

#include "platform/gui/PlatformWindow.h"

namespace gui {

// A window without a window system: the frame's back buffer is the picture.
// It collects the areas the frame showed, for a caller that wants to know.
class OffscreenWindow : public PlatformWindow {
public:
    explicit OffscreenWindow(WindowListener& listener) : listener(listener) {}

    void invalidate(const CRect& area) override { shown = shown.united(area); }
    void pumpEvents() override {}
    void* nativeHandle() const override { return nullptr; }
    void close() override {}

    const PixelBuffer& pixels() const { return listener.windowPixels(); }
    // The union of the areas shown since the last call.
    CRect takeShownArea() {
        const CRect r = shown;
        shown = CRect();
        return r;
    }

private:
    WindowListener& listener;
    CRect shown;
};

}  // namespace gui
