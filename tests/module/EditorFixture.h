#pragma once

// The built module's editor opened offscreen through the host library, and
// what its window must show, drawn independently with the toolkit over the
// module's own bitmaps.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gui/Bitmap.h"
#include "platform/gui/View.h"
#include "platform/gui/DrawContext.h"
#include "platform/gui/offscreen/OffscreenAccess.h"
#include "resources/ResourceIds.h"
#include "tests/module/ModuleFixture.h"
#include "tests/support/GestureLog.h"

namespace editorgeometry {

// The panel as the editor's layout places it.
constexpr CRect kMenu{24, 100, 99, 115};
constexpr CCoord kSliderLeft[5] = {0, 132, 207, 282, 372};
constexpr CCoord kSliderTop = 153, kSliderBottom = 306;
constexpr CRect kReadout[5] = {{}, {112, 100, 182, 115}, {189, 100, 259, 115}, {266, 100, 336, 115}, {350, 100, 424, 115}};
constexpr CCoord kHandleHeight = 27, kTravel = 153 - 27;

inline CRect sliderRect(int index) { return CRect(kSliderLeft[index], kSliderTop, kSliderLeft[index] + 32, kSliderBottom); }

// Where the handle of a vertical slider from the bottom sits for a value.
inline CRect handleRect(int index, float value) {
    const CCoord top = kSliderTop + kTravel - static_cast<CCoord>(std::lround(static_cast<double>(value) * kTravel));
    return CRect(kSliderLeft[index], top, kSliderLeft[index] + 32, top + kHandleHeight);
}
inline CPoint centre(const CRect& r) { return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

}  // namespace editorgeometry

// The editor's default picture hashes to this on every platform (Linux and
// both Windows DLLs, offscreen and in a real window). Redrawn artwork
// changes it: a failure prints the new value.
constexpr uint64_t kDefaultPictureHash = 0x926e7eb785584aeeull;

// FNV-1a over the red, green and blue bytes of every pixel.
inline uint64_t pictureHash(const gui::PixelBuffer& picture) {
    uint64_t hash = 1469598103934665603ull;
    for (CCoord y = 0; y < picture.height(); ++y)
        for (CCoord x = 0; x < picture.width(); ++x) {
            const uint32_t p = picture.at(x, y);
            for (int shift = 0; shift < 24; shift += 8) hash = (hash ^ ((p >> shift) & 0xff)) * 1099511628211ull;
        }
    return hash;
}

// Two pictures are the same, pixel for pixel. On a difference both are
// written as PNGs (named in the failure) for a look.
inline ::testing::AssertionResult SamePicture(const char* actualText, const char* expectedText,
                                              const gui::PixelBuffer& actual, const gui::PixelBuffer& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    static int serial = 0;
    const char* dir = std::getenv("TMPDIR");
    const std::string stem = std::string(dir && *dir ? dir : "/tmp") + "/ensemblix-picture-" + std::to_string(++serial);
    gui::writePng(actual, (stem + "-actual.png").c_str());
    gui::writePng(expected, (stem + "-expected.png").c_str());
    int differ = 0;
    if (actual.width() == expected.width() && actual.height() == expected.height())
        for (CCoord y = 0; y < actual.height(); ++y)
            for (CCoord x = 0; x < actual.width(); ++x) differ += actual.at(x, y) != expected.at(x, y);
    return ::testing::AssertionFailure() << actualText << " differs from " << expectedText << " (" << actual.width()
                                         << " x " << actual.height() << " against " << expected.width() << " x "
                                         << expected.height() << ", " << differ << " pixels differ); see " << stem
                                         << "-actual.png and -expected.png";
}

class EditorTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_TRUE(plugin);
        enableOffscreen(*plugin, access);
    }
    void TearDown() override {
        if (plugin && plugin->effect()) plugin->dispatch(effEditClose);
    }

    static void enableOffscreen(vsthost::Plugin& p, OffscreenEditorAccess& a) {
        a = OffscreenEditorAccess{};
        a.version = ENSEMBLIX_OFFSCREEN_VERSION;
        ASSERT_EQ(p.dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &a), 1);
    }

    void open() {
        ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, nullptr), 1);
        idle();
    }
    void idle() { plugin->dispatch(effEditIdle); }

    gui::PixelBuffer window() const {
        int32_t w = 0, h = 0;
        const uint32_t* p = access.pixels(access.context, &w, &h);
        gui::PixelBuffer out(w, h);
        if (p) std::memcpy(out.pixels(), p, sizeof(uint32_t) * static_cast<size_t>(w) * h);
        return out;
    }

    void press(CPoint p, int32_t buttons = kLButton) { access.mouseDown(access.context, p.h, p.v, buttons); }
    void move(CPoint p, int32_t buttons = kLButton) { access.mouseMoved(access.context, p.h, p.v, buttons); }
    void release(CPoint p, int32_t buttons = kLButton) { access.mouseUp(access.context, p.h, p.v, buttons); }
    void click(CPoint p, int32_t buttons = kLButton) {
        press(p, buttons);
        release(p, buttons);
    }

    // The calls of a gesture, as "begin i", "auto i v", "end i".
    std::vector<std::string> gestureCalls() const {
        return testsupport::gestureLog(plugin->calls(), testsupport::AutomateText::WithValue);
    }

    // --- What the window must show, drawn here -------------------------------

    static gui::PixelBuffer resource(int32_t id) {
        CBitmap* b = new CBitmap(id);
        gui::PixelBuffer p = b->pixels();
        b->forget();
        return p;
    }

    // `text` centred in `area` over the picture `under`, as a control draws it.
    static gui::PixelBuffer textOver(gui::PixelBuffer under, const char* text, int32_t font, CColor color = kWhiteCColor,
                                     CHoriTxtAlign align = kCenterText) {
        CDrawContext c(under);
        c.setFont(font);
        c.setFontColor(color);
        c.drawString(text, under.bounds(), false, align);
        return under;
    }

    static gui::PixelBuffer expectedMenu(const char* entry) { return textOver(resource(ENSEMBLIX_BITMAP_MENU_BACKGROUND), entry, kNormalFont); }

    static gui::PixelBuffer expectedReadout(int index, const char* text) {
        const CRect r = editorgeometry::kReadout[index];
        gui::PixelBuffer under = resource(ENSEMBLIX_BITMAP_BACKGROUND).crop(r);
        CDrawContext c(under);
        c.drawPicture(resource(ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND), CRect(0, 0, r.width(), r.height()));
        return textOver(under, text, kNormalFontSmall);
    }

    // The slider's column: the body, with the handle where `value` puts it, or none.
    static gui::PixelBuffer expectedSlider(int index, float value, bool withHandle = true) {
        gui::PixelBuffer column = resource(ENSEMBLIX_BITMAP_SLIDER_BODY);
        if (withHandle) {
            CDrawContext c(column);
            CRect h = editorgeometry::handleRect(index, value);
            h.offset(-editorgeometry::kSliderLeft[index], -editorgeometry::kSliderTop);
            c.drawPicture(resource(ENSEMBLIX_BITMAP_SLIDER_HANDLE), h);
        }
        return column;
    }

    std::string display(int index) { return plugin->parameterDisplay(index); }

    OffscreenEditorAccess access{};
};
