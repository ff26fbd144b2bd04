// The editor of the built module, opened offscreen through the host library:
// what its window shows (pixels) and what the host hears of a user's gestures.
#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cmath>
#include <cstdlib>

#include "tests/module/EditorFixture.h"

using namespace editorgeometry;

namespace {

constexpr float kVibratoDefault = static_cast<float>((30 - 10) * (1.0 / 90));
constexpr float kTimingDefault = static_cast<float>((100 - 20) * (1.0 / 180));

std::string automate(int index, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "auto %d %.6f", index, value);
    return text;
}

}  // namespace

TEST_F(EditorTest, AfterConstructionTheWindowShowsTheDefaults) {
    open();
    const gui::PixelBuffer w = window();
    ASSERT_EQ(w.width(), 450);
    ASSERT_EQ(w.height(), 365);
    EXPECT_PRED_FORMAT2(SamePicture, w.crop(kMenu), expectedMenu(" 8 voices"));
    const char* values[5] = {nullptr, "30 cents", "30 cents", "100 ms", "100 %"};
    const float positions[5] = {0, kVibratoDefault, kVibratoDefault, kTimingDefault, 1.0f};
    for (int i = 1; i <= 4; ++i) {
        EXPECT_PRED_FORMAT2(SamePicture, w.crop(kReadout[i]), expectedReadout(i, values[i])) << "read-out " << i;
        EXPECT_PRED_FORMAT2(SamePicture, w.crop(sliderRect(i)), expectedSlider(i, positions[i])) << "slider " << i;
    }
    // Everything else is the background bitmap.
    gui::PixelBuffer rest = w, background = resource(ENSEMBLIX_BITMAP_BACKGROUND);
    CDrawContext c(rest);
    c.drawPicture(background.crop(kMenu), kMenu);
    for (int i = 1; i <= 4; ++i) {
        c.drawPicture(background.crop(kReadout[i]), kReadout[i]);
        c.drawPicture(background.crop(sliderRect(i)), sliderRect(i));
    }
    EXPECT_PRED_FORMAT2(SamePicture, rest, background);
}

TEST_F(EditorTest, MonoOutputShowsTheSpreadSliderWithoutHandle) {
    plugin->dispatch(effConnectOutput, 1, 0);
    open();
    const gui::PixelBuffer w = window();
    EXPECT_PRED_FORMAT2(SamePicture, w.crop(sliderRect(4)), expectedSlider(4, 1.0f, false));
    EXPECT_PRED_FORMAT2(SamePicture, w.crop(kReadout[4]), expectedReadout(4, "n/a"));
    // It ignores clicks, the control-click reset included.
    plugin->clearCalls();
    for (int32_t buttons : {int32_t{kLButton}, int32_t{kLButton | kControl}}) {
        press(centre(handleRect(4, 1.0f)), buttons);
        move(CPoint(388, 250), buttons);
        release(CPoint(388, 250), buttons);
    }
    idle();
    EXPECT_TRUE(gestureCalls().empty());
    EXPECT_PRED_FORMAT2(SamePicture, window(), w);
}

TEST_F(EditorTest, MonoThenStereoTakesTheHandleAwayAndGivesItBack) {
    open();
    const gui::PixelBuffer stereo = window();
    plugin->dispatch(effConnectOutput, 1, 0);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(sliderRect(4)), expectedSlider(4, 1.0f, false));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[4]), expectedReadout(4, "n/a"));
    plugin->dispatch(effConnectOutput, 1, 1);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window(), stereo);
    plugin->dispatch(effConnectOutput, 1, 1);  // the same state again changes nothing
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window(), stereo);
    // And the slider responds again.
    plugin->clearCalls();
    const CPoint grip = centre(handleRect(4, 1.0f));
    press(grip);
    move(CPoint(grip.h, grip.v + 63));
    release(CPoint(grip.h, grip.v + 63));
    EXPECT_EQ(gestureCalls(), (std::vector<std::string>{"begin 4", automate(4, 0.5), "end 4"}));
}

TEST_F(EditorTest, ClosingAndOpeningWhileMonoHoldsNoStrayHandle) {
    plugin->dispatch(effConnectOutput, 1, 0);
    for (int i = 0; i < 3; ++i) {
        open();
        EXPECT_PRED_FORMAT2(SamePicture, window().crop(sliderRect(4)), expectedSlider(4, 1.0f, false));
        plugin->dispatch(effEditClose);
    }
    // A handle still held would show as a leak in the sanitizer build.
}

TEST_F(EditorTest, PopUpListShowsTheFourEntries) {
    open();
    click(centre(kMenu));
    idle();
    const gui::PixelBuffer w = window();
    const char* entries[4] = {" 4 voices", " 8 voices", "16 voices", "32 voices"};
    for (int i = 0; i < 4; ++i) {
        // The entry's text, left-aligned after the space for the check mark.
        const CRect row(kMenu.left + 2, kMenu.top + 2 + i * 18, kMenu.left + 2 + 60, kMenu.top + 2 + (i + 1) * 18);
        const CRect textArea(row.left + 20, row.top, row.right, row.bottom);
        gui::PixelBuffer under(textArea.width(), textArea.height(), w.at(row.right, row.top + 1));
        EXPECT_PRED_FORMAT2(SamePicture, w.crop(textArea), textOver(under, entries[i], kNormalFont, CColor{236, 240, 245, 255}, kLeftText))
            << entries[i];
    }
    // Escape closes it and leaves the window as it was.
    access.keyDown(access.context, 1);
    idle();
    plugin->dispatch(effEditClose);
    open();
    const gui::PixelBuffer fresh = window();
    click(centre(kMenu));
    access.keyDown(access.context, 1);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window(), fresh);
}

TEST_F(EditorTest, DraggingTheVibratoHandleAutomatesAndTheReadoutFollows) {
    open();
    plugin->clearCalls();
    const CPoint grip = centre(handleRect(1, kVibratoDefault));
    press(grip);
    for (int dy = 10; dy <= 30; dy += 10) move(CPoint(grip.h, grip.v - dy));
    release(CPoint(grip.h, grip.v - 30));
    const std::vector<std::string> calls = gestureCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls.front(), "begin 1");
    EXPECT_EQ(calls.back(), "end 1");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(calls[k], automate(1, static_cast<float>(kVibratoDefault + 10.0 * k / kTravel)));
    idle();
    const float value = plugin->getParameter(1);
    EXPECT_NEAR(value, kVibratoDefault + 30.0 / kTravel, 1e-6);
    EXPECT_EQ(display(1), "51");
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[1]), expectedReadout(1, "51 cents"));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(sliderRect(1)), expectedSlider(1, value));
}

TEST_F(EditorTest, ClickBesideAHandleChangesNothing) {
    open();
    const gui::PixelBuffer before = window();
    plugin->clearCalls();
    const CRect h = handleRect(2, kVibratoDefault);
    for (CPoint p : {CPoint(h.left + 16, h.top - 5), CPoint(h.left + 16, h.bottom + 5), CPoint(h.left - 3, h.top + 10)}) {
        press(p);
        move(CPoint(p.h, p.v - 40));
        release(CPoint(p.h, p.v - 40));
    }
    idle();
    EXPECT_TRUE(gestureCalls().empty());
    EXPECT_FLOAT_EQ(plugin->getParameter(2), kVibratoDefault);
    EXPECT_PRED_FORMAT2(SamePicture, window(), before);
}

TEST_F(EditorTest, ControlClickOnTheTimingSliderSetsItsDefault) {
    plugin->setParameter(3, 0.9f);
    open();
    plugin->clearCalls();
    click(CPoint(298, 170), kLButton | kControl);
    EXPECT_EQ(gestureCalls(), (std::vector<std::string>{"begin 3", automate(3, kTimingDefault), "end 3"}));
    EXPECT_EQ(plugin->getParameter(3), kTimingDefault);
    idle();
    EXPECT_EQ(display(3), "100");
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[3]), expectedReadout(3, "100 ms"));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(sliderRect(3)), expectedSlider(3, kTimingDefault));
}

TEST_F(EditorTest, Picking16VoicesSendsAHalf) {
    open();
    plugin->clearCalls();
    click(centre(kMenu));
    click(CPoint(kMenu.left + 30, kMenu.top + 2 + 2 * 18 + 9));
    EXPECT_EQ(gestureCalls(), (std::vector<std::string>{"begin 0", automate(0, 0.5), "end 0"}));
    EXPECT_EQ(plugin->getParameter(0), 0.5f);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kMenu), expectedMenu("16 voices"));
}

TEST_F(EditorTest, HostChangesReachTheWindowAtIdle) {
    open();
    plugin->setParameter(0, 1.0f);
    plugin->setParameter(2, 1.0f);
    EXPECT_EQ(plugin->getParameter(0), 0.75f);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kMenu), expectedMenu("32 voices"));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(sliderRect(2)), expectedSlider(2, 1.0f));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[2]), expectedReadout(2, "100 cents"));
    // A program change moves everything back.
    plugin->dispatch(effSetProgram, 0, 1);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kMenu), expectedMenu(" 8 voices"));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[2]), expectedReadout(2, "30 cents"));
}

TEST_F(EditorTest, ChangesWhileClosedShowAtTheNextOpen) {
    open();
    plugin->dispatch(effEditClose);
    plugin->setParameter(2, 0.5f);
    idle();
    open();
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(sliderRect(2)), expectedSlider(2, 0.5f));
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[2]), expectedReadout(2, "55 cents"));
}

TEST_F(EditorTest, OpenCloseAndIdleInAnyOrder) {
    plugin->dispatch(effEditClose);  // close without open
    idle();                          // idle while closed
    EXPECT_EQ(access.pixels(access.context, nullptr, nullptr), nullptr);
    open();
    const gui::PixelBuffer first = window();
    EXPECT_EQ(plugin->dispatch(effEditOpen, 0, 0, nullptr), 1);  // twice without a close
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window(), first);
    plugin->dispatch(effEditClose);
    plugin->dispatch(effEditClose);
    idle();
    EXPECT_EQ(access.pixels(access.context, nullptr, nullptr), nullptr);
}

TEST_F(EditorTest, ClosingTheEffectWithTheWindowOpen) {
    open();
    plugin->close();  // effClose: the editor closes its window on its way out
}

TEST_F(EditorTest, OpeningAndClosingAHundredTimesLeaksNothing) {
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, nullptr), 1);
        idle();
        if (i % 10 == 0) click(centre(kMenu));  // sometimes with the pop-up list open
        plugin->dispatch(effEditClose);
    }
    // Checked for leaks by the AddressSanitizer build (LeakSanitizer).
}

#if !defined(_WIN32)
TEST_F(EditorTest, WithoutAWindowSystemTheEditorDoesNotOpen) {
    // A fresh effect, not switched to offscreen windows, with no display to
    // open on: the host hears that nothing opened, and nothing breaks.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    auto p = create();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x1234})), 0);
    p->dispatch(effEditIdle);
    p->dispatch(effEditClose);
    p->start(44100, 64);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// Run by without-libx11.sh with libX11 hidden: the library really cannot
// be loaded, the editor answers that it did not open, audio goes on.
TEST(NoLibX11, EditorOpensNothingAndAudioGoesOn) {
    if (!std::getenv("ENSEMBLIX_LIBX11_HIDDEN")) GTEST_SKIP() << "run by without-libx11.sh";
    EXPECT_EQ(dlopen("libX11.so.6", RTLD_NOW), nullptr) << "libX11 is hidden";
    std::string error;
    auto module = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
    ASSERT_TRUE(module) << error;
    auto plugin = vsthost::Plugin::create(*module, {}, error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_EQ(plugin->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x400001})), 0);
    plugin->dispatch(effEditIdle);
    plugin->dispatch(effEditClose);
    plugin->start(48000, 256);
    std::vector<float> l(256, 0.25f), r(256, 0.25f);
    float* io[2] = {l.data(), r.data()};
    for (int i = 0; i < 20; ++i) plugin->processReplacing(io, io, 256);
    for (float v : l) EXPECT_TRUE(std::isfinite(v));
}
#endif

// The editor's pixels do not depend on the platform or the build: the same
// hash on Linux and on both Windows DLLs.
TEST_F(EditorTest, ThePictureIsTheSameOnEveryPlatform) {
    open();
    const uint64_t hash = pictureHash(window());
    EXPECT_EQ(hash, kDefaultPictureHash) << std::hex << "0x" << hash;
}

TEST_F(EditorTest, ClosingInTheMiddleOfAGestureEndsIt) {
    open();
    plugin->clearCalls();
    const CPoint grip = centre(handleRect(1, kVibratoDefault));
    press(grip);
    move(CPoint(grip.h, grip.v - 12));
    plugin->dispatch(effEditClose);  // the handle still held
    open();
    click(centre(kMenu));  // the list open
    plugin->dispatch(effEditClose);
    const std::vector<std::string> calls = gestureCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "begin 1");
    EXPECT_EQ(calls[2], "end 1");
    EXPECT_EQ(calls[3], "begin 0");
    EXPECT_EQ(calls[4], "end 0");
}

TEST_F(EditorTest, TheWheelMovesASliderAsOneGestureEach) {
    open();
    plugin->clearCalls();
    access.wheel(access.context, 298, 200, 1.0f, 0);
    access.wheel(access.context, 298, 200, -1.0f, kShift);
    access.wheel(access.context, 60, 107, 1.0f, 0);  // the menu takes no wheel
    EXPECT_EQ(gestureCalls(), (std::vector<std::string>{"begin 3", automate(3, kTimingDefault + 0.05), "end 3", "begin 3",
                                                        automate(3, static_cast<float>(kTimingDefault + 0.05) - 0.005),
                                                        "end 3"}));
    plugin->dispatch(effConnectOutput, 1, 0);
    idle();
    plugin->clearCalls();
    access.wheel(access.context, 388, 200, 1.0f, 0);  // the disabled spread slider
    EXPECT_TRUE(gestureCalls().empty());
}

namespace {

// A gesture of the user's, through the offscreen window: a wheel notch on
// the timing slider, a drag of the vibrato handle, a pick in the voice menu.
enum class Source { Wheel, Drag, Menu };
const char* sourceName(Source s) { return s == Source::Wheel ? "wheel" : s == Source::Drag ? "drag" : "menu"; }

void perform(const OffscreenEditorAccess& a, Source s) {
    using namespace editorgeometry;
    switch (s) {
    case Source::Wheel: a.wheel(a.context, 298, 200, 1.0f, 0); break;
    case Source::Drag: {
        const CPoint grip = centre(handleRect(1, kVibratoDefault));
        a.mouseDown(a.context, grip.h, grip.v, kLButton);
        a.mouseMoved(a.context, grip.h, grip.v - 10, kLButton);
        a.mouseMoved(a.context, grip.h, grip.v - 20, kLButton);
        a.mouseUp(a.context, grip.h, grip.v - 20, kLButton);
        break;
    }
    case Source::Menu: {
        const CPoint menu = centre(kMenu);
        a.mouseDown(a.context, menu.h, menu.v, kLButton);
        a.mouseUp(a.context, menu.h, menu.v, kLButton);
        const CCoord row = kMenu.top + 2 + 2 * 18 + 9;
        a.mouseDown(a.context, menu.h, row, kLButton);
        a.mouseUp(a.context, menu.h, row, kLButton);
        break;
    }
    }
}

const char* opcodeName(VstInt32 opcode) {
    return opcode == audioMasterAutomate ? "automate" : opcode == audioMasterBeginEdit ? "beginEdit" : "endEdit";
}

}  // namespace

// A host that runs its own event loop inside a callback may close the
// editor there (and open it again). The code that called back goes on with
// a closed window: nothing of it may be used after it is freed (the
// sanitizer build checks), the host hears the end of every gesture it heard
// begin and nothing else from the closed window, and the editor opens and
// works again.
TEST_F(EditorTest, ClosingTheEditorInsideAGestureCallbackIsSafe) {
    for (VstInt32 opcode : {audioMasterAutomate, audioMasterBeginEdit, audioMasterEndEdit})
        for (Source source : {Source::Wheel, Source::Drag, Source::Menu})
            for (bool reopen : {false, true}) {
                SCOPED_TRACE(std::string("close inside ") + opcodeName(opcode) + " from the " + sourceName(source) +
                             (reopen ? ", opened again there" : ""));
                bool armed = true;
                size_t closedAt = 0;
                vsthost::HostAnswers answers;
                answers.onCall = [&](const vsthost::HostCall& call) {
                    if (!armed || call.opcode != opcode) return;
                    armed = false;
                    closedAt = plugin->calls().size() - 1;
                    plugin->dispatch(effEditClose);
                    if (reopen) plugin->dispatch(effEditOpen, 0, 0, nullptr);
                };
                plugin = create(answers);
                ASSERT_TRUE(plugin);
                enableOffscreen(*plugin, access);
                open();
                plugin->clearCalls();
                perform(access, source);
                idle();
                ASSERT_FALSE(armed) << "the host was called";
                EXPECT_EQ(testsupport::gestureFault(plugin->calls(), 0, closedAt), "");
                EXPECT_EQ(access.pixels(access.context, nullptr, nullptr) != nullptr, reopen);
                // The editor works again: a wheel notch on the pitch slider is one gesture.
                if (!reopen) open();
                plugin->clearCalls();
                access.wheel(access.context, 223, 200, 1.0f, 0);
                EXPECT_EQ(testsupport::gestureLog(plugin->calls(), testsupport::AutomateText::RunsCollapsed),
                          (std::vector<std::string>{"begin 2", "auto 2", "end 2"}));
                plugin->dispatch(effEditClose);
                plugin->close();
            }
}

// effClose without effEditClose in the middle of a gesture: the host hears
// its end before the effect goes.
TEST_F(EditorTest, ClosingTheEffectInTheMiddleOfAGestureEndsIt) {
    for (bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "the voice list open" : "a handle held");
        plugin = create();
        ASSERT_TRUE(plugin);
        enableOffscreen(*plugin, access);
        open();
        plugin->clearCalls();
        if (menu) {
            click(centre(kMenu));
        } else {
            const CPoint grip = centre(handleRect(1, kVibratoDefault));
            press(grip);
            move(CPoint(grip.h, grip.v - 12));
        }
        plugin->close();
        const std::vector<std::string> calls = gestureCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), menu ? "begin 0" : "begin 1");
        EXPECT_EQ(testsupport::gestureFault(plugin->calls()), "");
    }
}

// The host opens the editor again inside the end of a gesture that a close
// (itself inside a callback) sends: the new window is whole and works.
TEST_F(EditorTest, OpeningTheEditorInsideTheEndThatACloseSends) {
    int stage = 0;
    vsthost::HostAnswers answers;
    answers.onCall = [&](const vsthost::HostCall& call) {
        if (stage == 0 && call.opcode == audioMasterAutomate) {
            stage = 1;
            plugin->dispatch(effEditClose);  // mid-drag: the close ends the gesture
        } else if (stage == 1 && call.opcode == audioMasterEndEdit) {
            stage = 2;
            plugin->dispatch(effEditOpen, 0, 0, nullptr);
        }
    };
    plugin = create(answers);
    ASSERT_TRUE(plugin);
    enableOffscreen(*plugin, access);
    open();
    perform(access, Source::Drag);
    idle();
    EXPECT_EQ(stage, 2);
    EXPECT_EQ(testsupport::gestureFault(plugin->calls()), "");
    ASSERT_NE(access.pixels(access.context, nullptr, nullptr), nullptr);
    // Every read-out draws (their texts come from the editor), and a wheel
    // notch on the pitch slider is one gesture.
    plugin->setParameter(1, 1.0f);
    plugin->setParameter(3, 1.0f);
    idle();
    EXPECT_PRED_FORMAT2(SamePicture, window().crop(kReadout[1]), expectedReadout(1, "100 cents"));
    plugin->clearCalls();
    access.wheel(access.context, 223, 200, 1.0f, 0);
    EXPECT_EQ(testsupport::gestureLog(plugin->calls(), testsupport::AutomateText::RunsCollapsed),
              (std::vector<std::string>{"begin 2", "auto 2", "end 2"}));
}
