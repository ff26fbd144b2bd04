// The editor in a real X11 window: a host window on the X server named by
// DISPLAY (Xvfb in `make test`), the module's editor opened in it through
// effEditOpen, real pointer and key events from the XTest extension, and
// screenshots of the window compared with the offscreen picture.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/VstHost.h"
#include "platform/gui/offscreen/OffscreenAccess.h"
#include "tests/support/GestureLog.h"

namespace {

constexpr int kWidth = 450, kHeight = 365;

using Picture = std::vector<uint32_t>;  // 0x00RRGGBB, rows top to bottom

class X11EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "no X server (run through run-with-xvfb.sh)";
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the server has no XTest";
        const int screen = DefaultScreen(display);
        host = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 500, 400, 0,
                                   BlackPixel(display, screen), WhitePixel(display, screen));
        XSelectInput(display, host, StructureNotifyMask);
        XMapWindow(display, host);
        for (XEvent e;;) {
            XNextEvent(display, &e);
            if (e.type == MapNotify) break;
        }
        std::string error_;
        module = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error_);
        ASSERT_TRUE(module) << error_;
        plugin = vsthost::Plugin::create(*module, {}, error_);
        ASSERT_TRUE(plugin) << error_;
    }
    void TearDown() override {
        if (plugin && plugin->effect()) plugin->dispatch(effEditClose);
        plugin.reset();
        if (display) {
            XDestroyWindow(display, host);
            XCloseDisplay(display);
        }
    }

    void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(host)); }

    std::vector<Window> children() {
        Window root, up, *list = nullptr;
        unsigned n = 0;
        XQueryTree(display, host, &root, &up, &list, &n);
        std::vector<Window> out(list, list + n);
        if (list) XFree(list);
        return out;
    }

    // Lets the server and the editor catch up, as a host's idle timer does.
    void idle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            XSync(display, False);
            plugin->dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Idles until the host has heard nothing new for 50 ms (at most 2 s): the
    // events have reached the editor however busy the machine is.
    void settle() {
        size_t heard = plugin->calls().size();
        for (int round = 0, quiet = 0; round < 400 && quiet < 10; ++round) {
            idle(1);
            const size_t now = plugin->calls().size();
            quiet = now == heard ? quiet + 1 : 0;
            heard = now;
        }
    }

    // Whether the window shows `expected`, waiting up to 2 s for it to.
    bool shows(Window w, const Picture& expected) {
        for (int round = 0; round < 400; ++round) {
            if (screenshot(w) == expected) return true;
            idle(1);
        }
        return false;
    }

    // Real pointer and key events, at window coordinates of the editor.
    void pointer(int x, int y) {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        idle();
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        idle();
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
        idle();
    }

    Picture screenshot(Window w) {
        XSync(display, False);
        XImage* image = XGetImage(display, w, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        Picture out;
        if (!image) return out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
        XDestroyImage(image);
        return out;
    }

    // The same editor, with the same parameters, drawn offscreen by a second
    // instance of the module.
    Picture offscreenPicture() {
        std::string error;
        auto other = vsthost::Plugin::create(*module, {}, error);
        OffscreenEditorAccess access{};
        access.version = ENSEMBLIX_OFFSCREEN_VERSION;
        EXPECT_EQ(other->dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &access), 1);
        for (int i = 0; i < 5; ++i) other->setParameter(i, plugin->getParameter(i));
        EXPECT_EQ(other->dispatch(effEditOpen, 0, 0, nullptr), 1);
        other->dispatch(effEditIdle);
        int32_t w = 0, h = 0;
        const uint32_t* p = access.pixels(access.context, &w, &h);
        Picture out(p, p + static_cast<size_t>(w) * h);
        other->dispatch(effEditClose);
        return out;
    }

    std::vector<std::string> gestures() const {
        return testsupport::gestureLog(plugin->calls(), testsupport::AutomateText::RunsCollapsed);
    }

    Display* display = nullptr;
    Window host = 0;
    std::unique_ptr<vsthost::Module> module;
    std::unique_ptr<vsthost::Plugin> plugin;
};

}  // namespace

TEST_F(X11EditorTest, OpensAChildWindowThatShowsTheOffscreenPicture) {
    ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
    idle();
    const std::vector<Window> kids = children();
    ASSERT_EQ(kids.size(), 1u);
    XWindowAttributes a;
    XGetWindowAttributes(display, kids[0], &a);
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_TRUE(shows(kids[0], offscreenPicture())) << "the window shows exactly the offscreen pixels";

    // A second open without a close replaces the window; a close removes it.
    ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
    idle();
    EXPECT_EQ(children().size(), 1u);
    plugin->dispatch(effEditClose);
    XSync(display, False);
    EXPECT_TRUE(children().empty()) << "no stray window";
}

TEST_F(X11EditorTest, RealPointerEventsDragAndControlClick) {
    ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
    idle();
    const Window editor = children().at(0);
    plugin->clearCalls();

    // Drag the vibrato handle up by 40 pixels: its centre is at (148, 264).
    pointer(148, 264);
    button(true);
    for (int y = 254; y >= 224; y -= 10) pointer(148, y);
    button(false);
    settle();
    EXPECT_EQ(gestures(), (std::vector<std::string>{"begin 1", "auto 1", "end 1"}));
    EXPECT_NEAR(plugin->getParameter(1), 20.0 / 90 + 40.0 / 126, 1e-6);

    // Control-click the timing slider: back to its default of 100 ms.
    plugin->setParameter(3, 0.9f);
    idle();
    plugin->clearCalls();
    pointer(298, 180);
    key(XK_Control_L, true);
    button(true);
    button(false);
    key(XK_Control_L, false);
    settle();
    EXPECT_EQ(gestures(), (std::vector<std::string>{"begin 3", "auto 3", "end 3"}));
    EXPECT_EQ(plugin->getParameter(3), static_cast<float>(80 * (1.0 / 180)));

    // A turn of the wheel over the pitch slider.
    plugin->clearCalls();
    pointer(223, 200);
    XTestFakeButtonEvent(display, 4, True, CurrentTime);
    XTestFakeButtonEvent(display, 4, False, CurrentTime);
    settle();
    EXPECT_EQ(gestures(), (std::vector<std::string>{"begin 2", "auto 2", "end 2"}));
    EXPECT_NEAR(plugin->getParameter(2), 20.0 / 90 + 0.05, 1e-6);

    // Open the pop-up list and leave it with Escape.
    pointer(60, 107);
    button(true);
    button(false);
    key(XK_Escape, true);
    key(XK_Escape, false);
    pointer(440, 390);
    idle();
    EXPECT_TRUE(shows(editor, offscreenPicture())) << "the window shows exactly the offscreen pixels";
}

TEST_F(X11EditorTest, AWindowIdThatIsNoWindowOpensNothing) {
    EXPECT_EQ(plugin->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(uintptr_t{0x7fffff0})), 0);
    plugin->dispatch(effEditIdle);
    plugin->dispatch(effEditClose);
    EXPECT_TRUE(children().empty());
}

TEST_F(X11EditorTest, TheHostDestroyingItsWindowFirstBreaksNothing) {
    ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
    idle();
    XDestroyWindow(display, host);
    XSync(display, False);
    host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    idle();
    plugin->dispatch(effEditClose);
    plugin->close();  // closing the effect with the editor's window already gone
    plugin.reset();
}

TEST_F(X11EditorTest, ClosingTheEffectWithTheWindowOpenRemovesTheWindow) {
    ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
    idle();
    ASSERT_EQ(children().size(), 1u);
    plugin->close();  // effClose without effEditClose
    plugin.reset();
    XSync(display, False);
    EXPECT_TRUE(children().empty()) << "no stray window";
}

TEST_F(X11EditorTest, TwoInstancesOpenAtOnceKeepToThemselves) {
    const int screen = DefaultScreen(display);
    const Window secondHost = XCreateSimpleWindow(display, RootWindow(display, screen), 600, 0, 460, 380, 0,
                                                  BlackPixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, secondHost);
    XSync(display, False);
    std::string error;
    auto second = vsthost::Plugin::create(*module, {}, error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
    ASSERT_EQ(second->dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(secondHost))), 1);
    const auto both = [&] {
        XSync(display, False);
        for (int i = 0; i < 3; ++i) {
            plugin->dispatch(effEditIdle);
            second->dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    both();
    plugin->clearCalls();
    // Drag the second instance's timing handle (its centre at 298, 236) down by 30.
    XTestFakeMotionEvent(display, screen, 600 + 298, 236, CurrentTime);
    both();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    both();
    XTestFakeMotionEvent(display, screen, 600 + 298, 266, CurrentTime);
    both();
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    for (int round = 0; round < 400 && second->getParameter(3) == static_cast<float>(80 * (1.0 / 180)); ++round) both();
    for (int round = 0; round < 10; ++round) both();
    EXPECT_NEAR(second->getParameter(3), 80.0 / 180 - 30.0 / 126, 1e-6);
    EXPECT_FLOAT_EQ(plugin->getParameter(3), static_cast<float>(80 * (1.0 / 180)));
    EXPECT_TRUE(gestures().empty()) << "the first instance heard nothing";
    second->dispatch(effEditClose);
    second.reset();
    XDestroyWindow(display, secondHost);
}

// A host that closes the editor inside a gesture's callback, which comes
// from the editor's event loop (effEditIdle reading the X events): the
// loop goes on with a closed window, safely; the window is gone, the host
// heard the end of every gesture it heard begin, and the editor opens again.
TEST_F(X11EditorTest, ClosingTheEditorInsideACallbackFromItsEventLoop) {
    for (VstInt32 opcode : {audioMasterAutomate, audioMasterBeginEdit, audioMasterEndEdit})
        for (bool wheel : {true, false}) {
            SCOPED_TRACE(std::string(wheel ? "a wheel notch" : "a pick in the voice menu") + ", closed inside " +
                         (opcode == audioMasterAutomate ? "automate" : opcode == audioMasterBeginEdit ? "beginEdit" : "endEdit"));
            bool armed = true;
            size_t closedAt = 0;
            vsthost::HostAnswers answers;
            answers.onCall = [&](const vsthost::HostCall& call) {
                if (!armed || call.opcode != opcode) return;
                armed = false;
                closedAt = plugin->calls().size() - 1;
                plugin->dispatch(effEditClose);
            };
            std::string error;
            plugin = vsthost::Plugin::create(*module, answers, error);
            ASSERT_TRUE(plugin) << error;
            ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
            idle();
            plugin->clearCalls();
            if (wheel) {
                pointer(298, 200);
                XTestFakeButtonEvent(display, 4, True, CurrentTime);
                XTestFakeButtonEvent(display, 4, False, CurrentTime);
            } else {
                pointer(60, 107);
                button(true);
                button(false);
                pointer(60, 147);  // "16 voices"
                button(true);
                button(false);
            }
            settle();
            ASSERT_FALSE(armed) << "the host was called";
            EXPECT_EQ(testsupport::gestureFault(plugin->calls(), 0, closedAt), "");
            XSync(display, False);
            EXPECT_TRUE(children().empty()) << "the window went with the close";
            ASSERT_EQ(plugin->dispatch(effEditOpen, 0, 0, parent()), 1);
            idle();
            EXPECT_EQ(children().size(), 1u);
            plugin->dispatch(effEditClose);
            plugin->close();
        }
}
