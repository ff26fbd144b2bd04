// The toolkit without a window: raster, bitmaps, text, slider arithmetic,
// controls and the frame's gestures, checked in pixels and in call order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/gui/Controls.h"
#include "platform/gui/DragTracker.h"
#include "platform/gui/Frame.h"

namespace {

// Exercises the toolkit by drawing into pixel buffers in memory and by feeding mouse and key
// events to a frame that has no platform window. Drawing cases start from a known background and
// look for pixels that differ from it. Gesture cases add controls to a FrameHolder's frame, call
// its window methods, and compare the log in which Recorder collects what the frame and the
// controls report. Views and bitmaps are reference counted: a view added to a frame goes with the
// frame, while one used alone is released by its test with forget().
constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

// Pixels of `p` inside `r` that are not `background`.
int inkIn(const gui::PixelBuffer& p, const CRect& r, uint32_t background) {
    int n = 0;
    // Cutting the rectangle to the buffer keeps at() from being asked for pixels outside it.
    const CRect a = r.intersected(p.bounds());
    for (CCoord y = a.top; y < a.bottom; ++y)
        for (CCoord x = a.left; x < a.right; ++x) n += p.at(x, y) != background;
    return n;
}

// The smallest rectangle holding every pixel that is not `background`.
CRect inkBounds(const gui::PixelBuffer& p, uint32_t background) {
    // Starts empty and grows by one-pixel rectangles; united() has to ignore the empty start, or
    // (0, 0) would be drawn into every result. Right and bottom are exclusive: a single pixel at
    // (3, 4) gives (3, 4, 4, 5). Without ink the result stays empty.
    CRect r;
    for (CCoord y = 0; y < p.height(); ++y)
        for (CCoord x = 0; x < p.width(); ++x)
            if (p.at(x, y) != background) r = r.united(CRect(x, y, x + 1, y + 1));
    return r;
}

// The caller owns the one reference and gives it up with forget() after passing the bitmap to a
// control, which holds its own.
CBitmap* solidBitmap(CCoord w, CCoord h, uint32_t color) { return new CBitmap(gui::PixelBuffer(w, h, color)); }

// Records what a frame and a control tell their owners, in order.
struct Recorder : gui::EditorLink, CControlListener {
    // Gesture marks come from the frame and values from the controls; one shared list keeps their
    // order relative to each other.
    std::vector<std::string> events;
    void beginEdit(int32_t tag) override { events.push_back("begin " + std::to_string(tag)); }
    void endEdit(int32_t tag) override { events.push_back("end " + std::to_string(tag)); }
    // There is no window to give. The tests call the frame's window methods directly, and the
    // frame draws into its back buffer.
    std::unique_ptr<gui::PlatformWindow> createWindow(void*, const CRect&, gui::WindowListener&) override {
        return nullptr;
    }
    void valueChanged(CDrawContext*, CControl* c) override {
        char text[64];
        // Four decimals hide the rounding noise of float, so 0.6f compares as "0.6000".
        std::snprintf(text, sizeof(text), "value %d %.4f", c->getTag(), static_cast<double>(c->getValue()));
        events.push_back(text);
    }
};

// A frame (no window) that the test owns.
struct FrameHolder {
    explicit FrameHolder(CCoord w, CCoord h, gui::EditorLink* link) : frame(new CFrame(CRect(0, 0, w, h), nullptr, link)) {}
    // Releasing the frame releases its views too. The tests declare the Recorder before the
    // holder, so it is still alive when this runs.
    ~FrameHolder() { frame->forget(); }
    CFrame* operator->() const { return frame; }
    CFrame* frame;
};

}  // namespace

// --- Raster --------------------------------------------------------------------

TEST(ToolkitRaster, FillsAndOutlinesStayInsideRectAndClip) {
    gui::PixelBuffer p(20, 10, 0);
    CDrawContext c(p);
    c.setFillColor(CColor::fromPixel(kRed));
    c.setClipRect(CRect(0, 0, 15, 10));
    // The fill asks for x from 10 to 30, but the clip ends at 15, which leaves (10, 2, 15, 4).
    c.fillRect(CRect(10, 2, 30, 4));
    EXPECT_EQ(inkBounds(p, 0), CRect(10, 2, 15, 4));
    c.resetClipRect();
    c.setFrameColor(CColor::fromPixel(kGreen));
    // The rectangle ends before column 6 and row 9, so the outline's last pixel is (5, 8).
    c.drawRect(CRect(1, 5, 6, 9));
    EXPECT_EQ(p.at(1, 5), kGreen);
    EXPECT_EQ(p.at(5, 8), kGreen);
    EXPECT_EQ(p.at(3, 7), 0u) << "outline only";
    EXPECT_EQ(p.at(6, 9), 0u) << "right and bottom are outside the rectangle";
}

TEST(ToolkitRaster, LinesLeaveOutTheirEndPoint) {
    gui::PixelBuffer p(10, 10, 0);
    CDrawContext c(p);
    c.setFrameColor(CColor::fromPixel(kBlue));
    c.moveTo(CPoint(2, 3));
    // Paints x = 2 to 6 and leaves the pen on the unpainted (7, 3). The next line starts by
    // painting that pixel, so joined lines cover each corner once.
    c.lineTo(CPoint(7, 3));
    EXPECT_EQ(inkBounds(p, 0), CRect(2, 3, 7, 4));
    EXPECT_EQ(c.getPenPosition(), CPoint(7, 3));
    c.lineTo(CPoint(7, 8));
    EXPECT_EQ(p.at(7, 3), kBlue);
    EXPECT_EQ(p.at(7, 7), kBlue);
    EXPECT_EQ(p.at(7, 8), 0u);
}

TEST(ToolkitRaster, PicturesAreCopiedFromTheirOffsetAndClipped) {
    gui::PixelBuffer src(4, 4);
    // Each pixel gets its own value from 1 to 16, and 0 stays free for the background, so one
    // value tells which source pixel was copied.
    for (CCoord y = 0; y < 4; ++y)
        for (CCoord x = 0; x < 4; ++x) src.set(x, y, static_cast<uint32_t>(y * 4 + x + 1));
    gui::PixelBuffer p(6, 6, 0);
    CDrawContext c(p);
    // Starting at source (1, 2), a 4 by 4 picture has 3 columns and 2 rows left. They fill (1, 1)
    // to (4, 3) although the target is larger. Target (1, 1) gets 2 * 4 + 1 + 1 = 10.
    c.drawPicture(src, CRect(1, 1, 6, 6), CPoint(1, 2));
    EXPECT_EQ(p.at(1, 1), 10u);  // source (1, 2)
    EXPECT_EQ(p.at(3, 2), 16u);  // source (3, 3)
    EXPECT_EQ(inkBounds(p, 0), CRect(1, 1, 4, 3)) << "nothing beyond the picture";
}

TEST(ToolkitRaster, BlendingIsExactAtTheEndsAndRoundsInBetween) {
    EXPECT_EQ(gui::blendPixel(0x000000, 0xffffff, 0), 0x000000u);
    EXPECT_EQ(gui::blendPixel(0x000000, 0xffffff, 255), 0xffffffu);
    // The weight is out of 255, so 128 gives 255 * 128 / 255 = 128, or 0x80. From white to black
    // 127 parts are left, or 0x7f.
    EXPECT_EQ(gui::blendPixel(0x000000, 0xff0000, 128), 0x800000u);
    EXPECT_EQ(gui::blendPixel(0xffffff, 0x000000, 128), 0x7f7f7fu);
}

// --- Bitmaps -------------------------------------------------------------------

TEST(ToolkitBitmap, BmpRoundTripsAndMalformedDataIsRefused) {
    gui::PixelBuffer p(3, 2);
    // The product is formed first and then cut to 24 bits, since * binds tighter than &.
    for (CCoord i = 0; i < 6; ++i) p.set(i % 3, i / 3, 0x102030u * (i + 1) & 0xffffff);
    const std::vector<unsigned char> file = gui::encodeBmp(p);
    gui::PixelBuffer back;
    ASSERT_TRUE(gui::decodeBmp(file.data(), file.size(), back));
    EXPECT_EQ(back, p);
    // Without the file header, as a resource holds it.
    ASSERT_TRUE(gui::decodeBmp(file.data() + 14, file.size() - 14, back));
    EXPECT_EQ(back, p);

    // Each case spoils one byte of a valid file or passes fewer bytes than it has. Offsets count
    // from the start of the file header. Writing 'B' at offset 0 puts back what is already there,
    // so in those two cases the length alone is wrong.
    struct Case {
        const char* what;
        size_t offset;  // byte changed
        unsigned char value;
        size_t size;    // bytes given
    } cases[] = {
        {"truncated rows", 0, 'B', file.size() - 1},
        {"no header", 0, 'B', 20},
        {"8 bits per pixel", 28, 8, file.size()},
        {"compressed", 30, 1, file.size()},
        {"zero width", 18, 0, file.size()},
        {"pixels past the end", 10, 0xf0, file.size()},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = file;
        bad[c.offset] = c.value;
        // The width takes four bytes, 18 to 21, and is zero when all of them are.
        if (c.offset == 18) bad[19] = bad[20] = bad[21] = 0;
        // Starts with one pixel, so that empty() afterwards proves that a refused file clears the
        // output.
        gui::PixelBuffer out(1, 1);
        EXPECT_FALSE(gui::decodeBmp(bad.data(), c.size, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(ToolkitBitmap, UnknownIdGivesAnEmptyBitmapThatDrawsNothing) {
    CBitmap* b = new CBitmap(4242);
    EXPECT_EQ(b->getWidth(), 0);
    EXPECT_EQ(b->getHeight(), 0);
    // Any fill, black or white, would show against red.
    gui::PixelBuffer p(8, 8, kRed);
    CDrawContext c(p);
    b->draw(&c, CRect(0, 0, 8, 8));
    EXPECT_EQ(inkIn(p, p.bounds(), kRed), 0);
    b->forget();
}

TEST(ToolkitBitmap, ReferencesKeepItAlive) {
    CBitmap* b = solidBitmap(2, 2, kRed);
    b->remember();
    EXPECT_EQ(b->getNbReference(), 2);
    b->forget();
    EXPECT_EQ(b->getNbReference(), 1);
    b->forget();  // the last: gone (the sanitizer build sees a leak otherwise)
}

// --- Text ----------------------------------------------------------------------

TEST(ToolkitText, StandardFontsAreArialSizes) {
    EXPECT_EQ(gui::standardFontSize(kNormalFont), 12);
    EXPECT_EQ(gui::standardFontSize(kNormalFontSmall), 11);
    gui::PixelBuffer p(10, 10);
    CDrawContext c(p);
    c.setFont(kNormalFontSmall);
    EXPECT_EQ(c.getFontSize(), 11);
    // A size of 0 asks for the font's standard size, here 12.
    c.setFont(kNormalFont, 0);
    EXPECT_EQ(c.getFontSize(), 12);
    // Liberation Sans keeps Arial's widths: "0" is 0.556 em.
    EXPECT_NEAR(c.stringWidth("0000000000"), 10 * 0.556 * 12, 0.1);
}

TEST(ToolkitText, StringsAreAlignedAndVerticallyCentred) {
    const CRect box(10, 5, 110, 25);
    for (CHoriTxtAlign align : {kLeftText, kCenterText, kRightText}) {
        gui::PixelBuffer p(120, 30, 0);
        CDrawContext c(p);
        c.setFont(kNormalFont);
        c.setFontColor(kWhiteCColor);
        // The letters have no descenders, so the ink runs from the baseline to the top of the H.
        c.drawString("Hxxxxxxxxxxx", box, false, align);
        const CRect ink = inkBounds(p, 0);
        ASSERT_FALSE(ink.isEmpty());
        // The part inside the box equals the whole ink just when no pixel lies outside the box.
        EXPECT_TRUE(box.intersected(ink) == ink) << "clipped to its rectangle";
        // (5 + 25) / 2 = 15; the ink's middle may be up to 2.5 pixels away from it.
        const int middle = (box.top + box.bottom) / 2;
        EXPECT_NEAR((ink.top + ink.bottom) / 2.0, middle, 2.5);
        if (align == kLeftText) {
            EXPECT_LE(ink.left - box.left, 2);
        } else if (align == kRightText) {
            EXPECT_LE(box.right - ink.right, 2);
        } else {
            EXPECT_NEAR(ink.left - box.left, box.right - ink.right, 2);
        }
    }
}

TEST(ToolkitText, OpaqueFillsTheRectangleFirstAndTextIsAntiAliased) {
    gui::PixelBuffer p(60, 20, 0);
    CDrawContext c(p);
    c.setFillColor(CColor::fromPixel(kBlue));
    c.setFontColor(kWhiteCColor);
    c.drawString("Ag", CRect(0, 0, 60, 20), true, kCenterText);
    int partial = 0;
    for (CCoord y = 0; y < 20; ++y)
        for (CCoord x = 0; x < 60; ++x) {
            const uint32_t v = p.at(x, y);
            // The opaque fill has to reach every pixel. Blue, white and the blends between them
            // all differ from the starting 0.
            EXPECT_NE(v, 0u);
            // Counts pixels that are neither pure background nor pure text colour, which are the
            // blended edges.
            partial += v != kBlue && v != 0xffffff;
        }
    EXPECT_GT(partial, 10) << "edges are blended";
}

// --- Slider arithmetic ---------------------------------------------------------------

TEST(ToolkitDrag, HandlePositionsAndDragValues) {
    // The offset is the value times the travel, measured back from the far end when fromEnd is
    // set: 0.2222222 of 126 is about 28, and 126 - 28 = 98. Values beyond 0 and 1 are held at the
    // ends, and a travel of 0 gives 0.
    struct {
        double value;
        CCoord travel;
        bool fromEnd;
        CCoord expected;
    } positions[] = {{0, 126, true, 126}, {1, 126, true, 0}, {0.5, 126, true, 63}, {0.2222222f, 126, true, 98},
                     {0.25, 100, false, 25}, {-1, 50, false, 0}, {2, 50, false, 50}, {0.5, 0, true, 0}};
    for (const auto& c : positions)
        EXPECT_EQ(gui::handlePosition(c.value, c.travel, c.fromEnd), c.expected) << c.value;
    // The value moves by pixels / travel: 0.5 + 63 / 126 = 1. A result below 0 is held at 0. In
    // fine mode the step is a tenth, 12 / 120 / 10 = 0.01, and with no travel the start value
    // comes back.
    EXPECT_DOUBLE_EQ(gui::dragValue(0.5, 63, 126, false), 1.0);
    EXPECT_DOUBLE_EQ(gui::dragValue(0.5, -126, 126, false), 0.0);
    EXPECT_DOUBLE_EQ(gui::dragValue(0.5, 12, 120, true), 0.51);
    EXPECT_DOUBLE_EQ(gui::dragValue(0.3, 5, 0, false), 0.3);
}

// --- Controls in a frame ---------------------------------------------------------------

class ToolkitSlider : public ::testing::Test {
protected:
    void SetUp() override {
        CBitmap* handle = solidBitmap(20, 10, kRed);
        CBitmap* body = solidBitmap(20, 110, kBlue);
        slider = new CVerticalSlider(CRect(10, 10, 30, 120), &recorder, 7, CPoint(0, 0), 110, handle, body,
                                     CPoint(0, 0), kBottom);
        // The slider holds its own references by now, so the test gives up the ones it created.
        handle->forget();
        body->forget();
        // With free click off a plain press has to hit the handle; the case beside the handle
        // depends on this.
        slider->setFreeClick(false);
        // Differs from the value set next, so that a reset to the default is visible.
        slider->setDefaultValue(0.25f);
        slider->setValue(0.5f);
        // From here the frame owns the slider, and the fixture's pointer is good for as long as
        // the frame lives.
        frame->addView(slider);
        frame->redraw();
    }
    // Taken from the slider's current state: at 0.5 the handle is (10, 60, 30, 70) and its centre
    // (20, 65).
    CPoint handleCentre() const {
        const CRect h = slider->getHandleRect();
        return CPoint((h.left + h.right) / 2, (h.top + h.bottom) / 2);
    }
    Recorder recorder;
    // Declared after recorder so that it is destroyed first, as the frame and the slider hold
    // pointers to it.
    FrameHolder frame{40, 130, &recorder};
    CSlider* slider = nullptr;
};

TEST_F(ToolkitSlider, HandleSitsWhereTheValuePutsIt) {
    // 100 pixels of travel: 0.5 puts the handle's top 50 pixels down.
    EXPECT_EQ(slider->getHandleRect(), CRect(10, 60, 30, 70));
    const gui::PixelBuffer& p = frame->getBackBuffer();
    EXPECT_EQ(p.at(15, 60), kRed);
    EXPECT_EQ(p.at(15, 69), kRed);
    EXPECT_EQ(p.at(15, 59), kBlue);
    EXPECT_EQ(p.at(15, 70), kBlue);
}

TEST_F(ToolkitSlider, DraggingTheHandleReportsAGesture) {
    const CPoint c = handleCentre();
    frame->windowMouseDown(c, kLButton);
    frame->windowMouseMoved(CPoint(c.h, c.v - 10), kLButton);
    // The step sideways does not count. 20 pixels up from the press over 100 of travel add 0.2 to
    // 0.5, and the release at the same height adds no further value.
    frame->windowMouseMoved(CPoint(c.h + 5, c.v - 20), kLButton);
    frame->windowMouseUp(CPoint(c.h, c.v - 20), kLButton);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"begin 7", "value 7 0.6000", "value 7 0.7000", "end 7"}));
    // The frame redrew the slider: the handle is 20 pixels higher.
    EXPECT_EQ(frame->getBackBuffer().at(15, 40), kRed);
    EXPECT_EQ(frame->getBackBuffer().at(15, 60), kBlue);
}

// Each change of Shift takes the current pointer and value as a new base, so the value does not
// jump. From 0.6, 20 fine pixels add 20 / 100 / 10 = 0.02, and 10 plain ones then add 0.1. Moves
// that leave the value as it is are not reported.
TEST_F(ToolkitSlider, ShiftDragsTenTimesFinerFromWhereItIsPressed) {
    const CPoint c = handleCentre();
    frame->windowMouseDown(c, kLButton);
    frame->windowMouseMoved(CPoint(c.h, c.v - 10), kLButton);           // 0.6
    frame->windowMouseMoved(CPoint(c.h, c.v - 10), kLButton | kShift);  // stays
    frame->windowMouseMoved(CPoint(c.h, c.v - 30), kLButton | kShift);  // 0.62
    frame->windowMouseMoved(CPoint(c.h, c.v - 30), kLButton);           // Shift let go: stays
    frame->windowMouseMoved(CPoint(c.h, c.v - 40), kLButton);           // 0.72
    frame->windowMouseUp(CPoint(c.h, c.v - 40), kLButton);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin 7", "value 7 0.6000", "value 7 0.6200",
                                                         "value 7 0.7200", "end 7"}));
}

TEST_F(ToolkitSlider, ClickBesideTheHandleChangesNothing) {
    // Inside the slider but below the handle, which spans 60 to 70. Not even an edit is opened, so
    // the log stays empty.
    frame->windowMouseDown(CPoint(20, 100), kLButton);
    frame->windowMouseMoved(CPoint(20, 90), kLButton);
    frame->windowMouseUp(CPoint(20, 90), kLButton);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FLOAT_EQ(slider->getValue(), 0.5f);
}

TEST_F(ToolkitSlider, ControlClickResetsToTheDefault) {
    // The same point beside the handle: a control-click works anywhere on the slider, not just on
    // the handle.
    frame->windowMouseDown(CPoint(20, 100), kLButton | kControl);
    frame->windowMouseUp(CPoint(20, 100), kLButton | kControl);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin 7", "value 7 0.2500", "end 7"}));
}

TEST_F(ToolkitSlider, DisabledMouseIgnoresEveryClick) {
    slider->setMouseEnabled(false);
    const CPoint c = handleCentre();
    frame->windowMouseDown(c, kLButton);
    frame->windowMouseMoved(CPoint(c.h, c.v - 10), kLButton);
    frame->windowMouseUp(c, kLButton);
    // A control-click needs no handle to hit, so it is tried separately.
    frame->windowMouseDown(c, kLButton | kControl);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ToolkitSlider, WithoutHandleTheBodyIsDrawnAlone) {
    slider->setHandle(nullptr);
    // Marks the view for the next idle(), which redraws nothing that is not dirty.
    slider->setDirty();
    frame->idle();
    EXPECT_EQ(inkIn(frame->getBackBuffer(), slider->getViewSize(), kBlue), 0);
}

TEST_F(ToolkitSlider, OnlyDirtyViewsAreRedrawn) {
    // Paint over the slider behind the frame's back: a clean slider stays so.
    gui::PixelBuffer& p = const_cast<gui::PixelBuffer&>(frame->getBackBuffer());
    p.set(15, 20, kGreen);
    frame->idle();
    EXPECT_EQ(p.at(15, 20), kGreen);
    // At 0.9 the handle's top is at 10 + 0.1 * 100 = 20, which puts the handle over the green
    // pixel.
    slider->setValue(0.9f);  // a new value makes it dirty
    frame->idle();
    EXPECT_EQ(p.at(15, 20), kRed);
}

TEST(ToolkitMenu, PopUpOpensOverTheMenuAndPicksOrCloses) {
    Recorder recorder;
    FrameHolder frame(200, 200, &recorder);
    auto* menu = new COptionMenu(CRect(20, 30, 95, 45), &recorder, 3, nullptr, nullptr, kPopupStyle);
    for (const char* e : {"one", "two", "three"}) menu->addEntry(e);
    menu->setValue(1);
    frame->addView(menu);
    frame->redraw();
    // A copy and not a reference, because it is compared with the buffer after the list has been
    // opened and closed.
    const gui::PixelBuffer closed = frame->getBackBuffer();

    frame->windowMouseDown(CPoint(50, 37), kLButton);
    // Letting go of the click that opened the list must not close it.
    frame->windowMouseUp(CPoint(50, 37), kLButton);
    ASSERT_EQ(frame->getPopupMenu(), menu);
    EXPECT_EQ(frame->getPopupRect().left, 20);
    EXPECT_EQ(frame->getPopupRect().top, 30);
    // The pixel at the entry's top right corner serves as its background colour; anything else in
    // the row is its text.
    EXPECT_GT(inkIn(frame->getBackBuffer(), frame->getPopupEntryRect(2), frame->getBackBuffer().at(
                                                                              frame->getPopupEntryRect(2).right - 1,
                                                                              frame->getPopupEntryRect(2).top)),
              0);
    const CRect third = frame->getPopupEntryRect(2);
    frame->windowMouseDown(CPoint(third.left + 5, third.top + 5), kLButton);
    EXPECT_EQ(frame->getPopupMenu(), nullptr);
    EXPECT_EQ(menu->getCurrent(), 2);
    // One gesture spans the whole time the list is open. Closing it without a choice, as below,
    // therefore still gives a begin and an end, with no value between them.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin 3", "value 3 2.0000", "end 3"}));

    // Escape and a click outside close it without a change.
    recorder.events.clear();
    frame->windowMouseDown(CPoint(50, 37), kLButton);
    frame->windowKeyDown(gui::kKeyEscape);
    EXPECT_EQ(frame->getPopupMenu(), nullptr);
    frame->windowMouseDown(CPoint(50, 37), kLButton);
    frame->windowMouseDown(CPoint(190, 190), kLButton);
    EXPECT_EQ(frame->getPopupMenu(), nullptr);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin 3", "end 3", "begin 3", "end 3"}));
    EXPECT_EQ(menu->getCurrent(), 2);

    // Closed again, the list leaves no trace; the menu shows its new entry.
    menu->setValue(1);
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer(), closed);
}

TEST(ToolkitMenu, ValuesOutsideTheEntriesChangeNothing) {
    auto* menu = new COptionMenu(CRect(0, 0, 10, 10), nullptr, 0);
    menu->addEntry("a");
    menu->addEntry("c");
    // The second argument is the position to insert at, so the order becomes a, b, c.
    menu->addEntry("b", 1);
    EXPECT_STREQ(menu->getEntry(1), "b");
    // The fraction is dropped to find the entry, 2.7 giving 2, but the value itself is kept as it
    // was set.
    menu->setValue(2.7f);
    EXPECT_EQ(menu->getCurrent(), 2);
    // 3.0 is the first index past the three entries. NaN and 1e30 do not fit an integer, so the
    // range has to be checked before the value is converted.
    for (float v : {3.0f, -1.5f, std::nanf(""), 1e30f}) {
        menu->setValue(v);
        EXPECT_EQ(menu->getCurrent(), 2) << v;
        EXPECT_FLOAT_EQ(menu->getValue(), 2.7f) << v;
    }
    menu->forget();
}

TEST(ToolkitButtons, KickAndOnOffReportGestures) {
    Recorder recorder;
    FrameHolder frame(100, 100, &recorder);
    auto* kick = new CKickButton(CRect(0, 0, 20, 16), &recorder, 1, 16, nullptr);
    auto* toggle = new COnOffButton(CRect(30, 0, 50, 16), &recorder, 2, nullptr);
    frame->addView(kick);
    frame->addView(toggle);
    frame->windowMouseDown(CPoint(5, 5), kLButton);
    frame->windowMouseUp(CPoint(5, 5), kLButton);
    frame->windowMouseDown(CPoint(35, 5), kLButton);
    frame->windowMouseUp(CPoint(35, 5), kLButton);
    // The kick button returns to 0 within its own gesture, while the toggle stays at 1 after the
    // release.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin 1", "value 1 1.0000", "value 1 0.0000", "end 1",
                                                         "begin 2", "value 2 1.0000", "end 2"}));
}

TEST(ToolkitMeter, LitPartFollowsTheValue) {
    CBitmap* on = solidBitmap(10, 14, kGreen);
    CBitmap* off = solidBitmap(10, 14, kBlue);
    auto* meter = new CVuMeter(CRect(0, 0, 10, 14), on, off, 14, kVertical);
    on->forget();
    off->forget();
    meter->setDecreaseStepValue(1.1f);
    // Half of 14 steps on 14 pixels lights the lower 7 rows, 7 to 13; row 6 is the last one drawn
    // from the off bitmap.
    meter->setValue(0.5f);
    gui::PixelBuffer p(10, 14, 0);
    CDrawContext c(p);
    meter->draw(&c);
    EXPECT_EQ(p.at(5, 6), kBlue);
    EXPECT_EQ(p.at(5, 7), kGreen);
    meter->forget();
}

TEST(ToolkitReadout, TextComesFromTheConversionEachTimeItIsDrawn) {
    auto* display = new CParamDisplay(CRect(0, 0, 40, 15));
    int calls = 0;
    struct Ctx {
        int* calls;
    } ctx{&calls};
    // The display keeps a pointer to ctx, a local, so it must not draw after this test returns; it
    // is released before that.
    display->setStringConvert(
        [](float v, char* text, void* d) {
            ++*static_cast<Ctx*>(d)->calls;
            std::snprintf(text, 16, "v%.0f", static_cast<double>(v * 10));
        },
        &ctx);
    display->setValue(0.3f);
    EXPECT_EQ(display->text(), "v3");
    gui::PixelBuffer p(40, 15, 0);
    CDrawContext c(p);
    display->draw(&c);
    // One call comes from text() and one from draw(), so the string is not kept between them.
    EXPECT_EQ(calls, 2);
    EXPECT_GT(inkIn(p, CRect(1, 1, 39, 14), 0), 0);
    display->forget();
}

TEST(ToolkitSliderStyles, HandleRunsFromTheStylesEnd) {
    // The handle travels the slider's length less its own: 100 - 10 = 90 across and 100 - 8 = 92
    // down. The style names the end where the value is 0, so kTop at 0.5 puts the top at 46.
    struct {
        bool vertical;
        int32_t style;
        float value;
        CRect handle;
    } cases[] = {
        {false, kLeft, 0, CRect(0, 0, 10, 8)},     {false, kLeft, 1, CRect(90, 0, 100, 8)},
        {false, kRight, 0, CRect(90, 0, 100, 8)},  {true, kBottom, 0, CRect(0, 92, 10, 100)},
        {true, kTop, 0, CRect(0, 0, 10, 8)},       {true, kTop, 0.5f, CRect(0, 46, 10, 54)},
    };
    for (const auto& c : cases) {
        CBitmap* handle = solidBitmap(10, 8, kRed);
        CSlider* s = c.vertical ? static_cast<CSlider*>(new CVerticalSlider(CRect(0, 0, 10, 100), nullptr, 0, CPoint(0, 0),
                                                                             100, handle, nullptr, CPoint(0, 0), c.style))
                                : new CHorizontalSlider(CRect(0, 0, 100, 8), nullptr, 0, CPoint(0, 0), 100, handle,
                                                        nullptr, CPoint(0, 0), c.style);
        handle->forget();
        // The cases pass just the end; the orientation bit is added by the slider's class.
        EXPECT_EQ(s->getStyle() & (kVertical | kHorizontal), c.vertical ? kVertical : kHorizontal);
        s->setValue(c.value);
        EXPECT_EQ(s->getHandleRect(), c.handle) << c.style << " " << c.value;
        s->forget();
    }
}

TEST(ToolkitSliderStyles, FreeClickPutsTheHandleUnderThePointer) {
    Recorder recorder;
    FrameHolder frame(20, 110, &recorder);
    CBitmap* handle = solidBitmap(20, 10, kRed);
    // Free click is not set here, so this relies on its being on for a new slider.
    auto* s = new CVerticalSlider(CRect(0, 0, 20, 110), &recorder, 2, CPoint(0, 0), 110, handle, nullptr);
    handle->forget();
    s->setValue(0);
    frame->addView(s);
    // The handle is centred on the pointer, so its top goes to 55 - 5 = 50, half of the 100 pixels
    // of travel. The release at the same point adds no second value.
    frame->windowMouseDown(CPoint(10, 55), kLButton);
    frame->windowMouseUp(CPoint(10, 55), kLButton);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"begin 2", "value 2 0.5000", "end 2"}));
}
