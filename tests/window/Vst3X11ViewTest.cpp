// The VST 3 editor in a real X11 window: the view made by createView,
// attached to a host window on the X server named by DISPLAY (Xvfb in `make
// test`), driven only by the host's run loop (its timer and file-descriptor
// handler, as Ardour drives it), real pointer events from XTest, and the
// window's pixels compared with the VST 2.4 editor drawn offscreen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/Vst3Host.h"
#include "host/VstHost.h"
#include "platform/gui/offscreen/OffscreenAccess.h"

using namespace vst3;

namespace {

constexpr int kWidth = 450, kHeight = 365;
using Picture = std::vector<uint32_t>;

class Vst3X11ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "no X server (run through run-with-xvfb.sh)";
        int event, error, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor)) << "the server has no XTest";
        const int screen = DefaultScreen(display);
        host = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 500, 400, 0, BlackPixel(display, screen),
                                   WhitePixel(display, screen));
        XSelectInput(display, host, StructureNotifyMask);
        XMapWindow(display, host);
        for (XEvent e;;) {
            XNextEvent(display, &e);
            if (e.type == MapNotify) break;
        }
        std::string why;
        module = vst3host::Module::load(ENSEMBLIX_VST3_BUNDLE, why);
        ASSERT_TRUE(module) << why;
        instance = vst3host::Instance::create(*module, why);
        ASSERT_TRUE(instance) << why;
    }
    void TearDown() override {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        instance.reset();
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

    // The host's GUI loop: its timers and handlers, as the run loop calls them.
    void runLoop(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            XSync(display, False);
            frame.runOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Runs the loop until the host has heard nothing new for 50 ms (at most 2 s).
    void settle() {
        size_t heard = instance->handler().edits().size();
        for (int round = 0, quiet = 0; round < 400 && quiet < 10; ++round) {
            runLoop(1);
            const size_t now = instance->handler().edits().size();
            quiet = now == heard ? quiet + 1 : 0;
            heard = now;
        }
    }

    IPlugView* openView() {
        IPlugView* v = instance->controller()->createView("editor");
        EXPECT_TRUE(v);
        return v;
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

    bool shows(Window w, const Picture& expected) {
        for (int round = 0; round < 400; ++round) {
            if (screenshot(w) == expected) return true;
            runLoop(1);
        }
        return false;
    }

    // The VST 2.4 module's editor with the same values, drawn offscreen.
    Picture offscreenPicture() {
        std::string error;
        auto m = vsthost::Module::load(ENSEMBLIX_MODULE_PATH, error);
        auto other = vsthost::Plugin::create(*m, {}, error);
        OffscreenEditorAccess access{};
        access.version = ENSEMBLIX_OFFSCREEN_VERSION;
        EXPECT_EQ(other->dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, &access), 1);
        for (int i = 0; i < 5; ++i) other->setParameter(i, static_cast<float>(instance->controller()->getParamNormalized(i)));
        EXPECT_EQ(other->dispatch(effEditOpen, 0, 0, nullptr), 1);
        other->dispatch(effEditIdle);
        int32_t w = 0, h = 0;
        const uint32_t* p = access.pixels(access.context, &w, &h);
        Picture out(p, p + static_cast<size_t>(w) * h);
        other->dispatch(effEditClose);
        return out;
    }

    void pointer(int x, int y) {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        runLoop();
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        runLoop();
    }

    Display* display = nullptr;
    Window host = 0;
    std::unique_ptr<vst3host::Module> module;
    std::unique_ptr<vst3host::Instance> instance;
    vst3host::PlugFrame frame;
    IPlugView* view = nullptr;
};

}  // namespace

// As Ardour does it: three views made and released to probe, then the real
// one; its size before and after attaching; a child window of that size,
// showing the VST 2.4 editor's pixels; the run loop's handlers, given back
// at removed.
TEST_F(Vst3X11ViewTest, AttachesAChildWindowDrivenByTheRunLoop) {
    for (int probe = 0; probe < 3; ++probe) {
        IPlugView* v = openView();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(v->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
        v->release();
    }
    EXPECT_TRUE(children().empty()) << "no window before attached";
    view = openView();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(&frame), kResultOk);
    ViewRect size{};
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, kWidth);
    EXPECT_EQ(size.bottom - size.top, kHeight);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ(frame.timers.size(), 1u) << "a timer in the host's run loop";
    EXPECT_EQ(frame.events.size(), 1u) << "the X connection's descriptor in the host's run loop";
    runLoop();
    const std::vector<Window> kids = children();
    ASSERT_EQ(kids.size(), 1u);
    XWindowAttributes a;
    XGetWindowAttributes(display, kids[0], &a);
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    EXPECT_EQ(a.map_state, IsViewable);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.right - size.left, kWidth);
    EXPECT_TRUE(shows(kids[0], offscreenPicture())) << "the window shows exactly the VST 2.4 editor's pixels";

    // Attached again while attached, or removed twice: refused, harmless.
    EXPECT_NE(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(frame.handlerCount(), 0u) << "every handler given back";
    EXPECT_NE(view->removed(), kResultOk);
    XSync(display, False);
    EXPECT_TRUE(children().empty()) << "no stray window";
}

// A real drag reaches the host as one edit: begin, values, end, and the
// controller holds the value the editor shows.
TEST_F(Vst3X11ViewTest, ARealDragReachesTheHostAsAParameterChange) {
    view = openView();
    ASSERT_TRUE(view);
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    runLoop();
    instance->handler().clearEdits();
    // The vibrato handle's centre is at (148, 264); up by 40 pixels.
    pointer(148, 264);
    button(true);
    for (int y = 254; y >= 224; y -= 10) pointer(148, y);
    button(false);
    settle();
    const auto edits = instance->handler().edits();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, vst3host::Edit::Begin);
    EXPECT_EQ(edits.front().id, 1u);
    EXPECT_EQ(edits.back().kind, vst3host::Edit::End);
    EXPECT_EQ(edits.back().id, 1u);
    for (size_t i = 1; i + 1 < edits.size(); ++i) {
        EXPECT_EQ(edits[i].kind, vst3host::Edit::Perform);
        EXPECT_EQ(edits[i].id, 1u);
    }
    const double dragged = edits[edits.size() - 2].value;
    EXPECT_NEAR(dragged, 20.0 / 90 + 40.0 / 126, 1e-6);
    EXPECT_EQ(instance->controller()->getParamNormalized(1), dragged);
    // A value the host sets shows in the window.
    instance->controller()->setParamNormalized(3, 0.9);
    runLoop();
    EXPECT_TRUE(shows(children().at(0), offscreenPicture()));
}

// Bad hosts: attached to a window that does not exist, removed without
// attached, released while attached, attached after the host's window went.
TEST_F(Vst3X11ViewTest, BadAttachmentsDoNoHarm) {
    IPlugView* v = openView();
    ASSERT_TRUE(v);
    EXPECT_NE(v->removed(), kResultOk);
    EXPECT_NE(v->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_NE(v->attached(parent(), kPlatformTypeHWND), kResultOk);
    EXPECT_NE(v->attached(reinterpret_cast<void*>(uintptr_t{0x7fffff0}), kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(children().empty());
    // Attached, then released without removed: the window goes with it.
    v->setFrame(&frame);
    ASSERT_EQ(v->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    runLoop();
    EXPECT_EQ(children().size(), 1u);
    v->release();
    XSync(display, False);
    EXPECT_TRUE(children().empty()) << "no stray window";
    EXPECT_EQ(frame.handlerCount(), 0u);
    // The host's window destroyed under an attached view.
    view = openView();
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(parent(), kPlatformTypeX11EmbedWindowID), kResultOk);
    runLoop();
    XDestroyWindow(display, host);
    XSync(display, False);
    host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    runLoop();
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    view = nullptr;
    // The instance still processes and closes without leaks.
    EXPECT_EQ(instance->close().component, 0u);
}
