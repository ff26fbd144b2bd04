// The LV2 editor as a host loads it: the UI the bundle declares, from its
// own module, on a host window under Xvfb; its size through ui:resize, port
// events shown, and a real drag (XTest) reaching the host as port writes
// inside touch gestures.
#include <gtest/gtest.h>
// After gtest: X11's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lv2/Lv2Ports.h"

namespace {

// What the editor tells the host, collected by the three record functions below, which get a
// pointer to it as their opaque handle. The write entries in `events` carry only the port; the
// newest value of each port is in `last`.
struct HostLog {
    int width = 0, height = 0;
    std::vector<std::string> events;  // "touch I 1|0", "write I VALUE"
    float last[kParameterCount] = {};
};

// Keeps only the latest size asked for; 0 tells the UI that the host accepted it.
int recordResize(LV2UI_Feature_Handle h, int w, int hgt) {
    auto* log = static_cast<HostLog*>(h);
    log->width = w;
    log->height = hgt;
    return 0;
}

void recordTouch(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
    static_cast<HostLog*>(h)->events.push_back("touch " + std::to_string(port) + (grabbed ? " 1" : " 0"));
}

// Accepts only a plain float (format 0, four bytes) for a port below kParameterCount, so `last` is
// never indexed past its end. Anything else leaves "bad write", which fails the exact comparisons
// of the log.
void recordWrite(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* log = static_cast<HostLog*>(c);
    if (format != 0 || size != sizeof(float) || port >= kParameterCount) {
        log->events.push_back("bad write");
        return;
    }
    log->last[port] = *static_cast<const float*>(buffer);
    // Writes in a row to one port make a single entry, since the number of writes in a drag
    // depends on how motion events arrive. A touch in between starts a new entry.
    if (log->events.empty() || log->events.back().rfind("write " + std::to_string(port), 0) != 0)
        log->events.push_back("write " + std::to_string(port));
}

class Lv2UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        if (!display) GTEST_SKIP() << "no X server (run through run-with-xvfb.sh)";
        const int screen = DefaultScreen(display);
        host = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 500, 400, 0, BlackPixel(display, screen),
                                   WhitePixel(display, screen));
        // Must come before the mapping: without this mask no MapNotify arrives and the loop below
        // waits forever.
        XSelectInput(display, host, StructureNotifyMask);
        XMapWindow(display, host);
        for (XEvent e;;) {
            XNextEvent(display, &e);
            if (e.type == MapNotify) break;
        }
        // The UI the bundle declares for the stereo plug-in, and its module.
        world = lilv_world_new();
        lilv_world_load_specifications(world);
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, ENSEMBLIX_LV2_BUNDLE "/");
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, lv2ports::kLayouts[0].uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_TRUE(plugin);
        LilvUIs* uis = lilv_plugin_get_uis(plugin);
        ASSERT_EQ(lilv_uis_size(uis), 1u);
        const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
        LilvNode* x11 = lilv_new_uri(world, LV2_UI__X11UI);
        EXPECT_TRUE(lilv_ui_is_a(ui, x11));
        lilv_node_free(x11);
        // The parsed path is a string of its own, to be freed with lilv_free; `ui` belongs to
        // `uis`, so the list is freed only after this.
        char* path = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        lilv_free(path);
        lilv_uis_free(uis);
        ASSERT_TRUE(library) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_TRUE(entry);
        descriptor = entry(0);
        ASSERT_TRUE(descriptor);
        EXPECT_STREQ(descriptor->URI, ENSEMBLIX_LV2_URI ":ui");
        // A null descriptor ends the enumeration: the module offers exactly one UI.
        EXPECT_FALSE(entry(1));
    }
    // Runs after a skipped or half-finished SetUp too, hence the null checks. The UI is cleaned up
    // first, while its code is still loaded and its parent window still exists.
    void TearDown() override {
        if (handle) descriptor->cleanup(handle);
        if (library) dlclose(library);
        if (world) lilv_world_free(world);
        if (display) {
            XDestroyWindow(display, host);
            XCloseDisplay(display);
        }
    }

    void open(bool withTouch = true) {
        // The feature's data is the window id itself cast to a pointer, not the address of one.
        LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(host))};
        LV2_Feature resize{LV2_UI__resize, &resizeFeature};
        LV2_Feature touch{LV2_UI__touch, &touchFeature};
        // Without touch the third entry is null and ends the list early, so the UI sees only
        // parent and resize.
        const LV2_Feature* features[] = {&parent, &resize, withTouch ? &touch : nullptr, nullptr};
        handle = descriptor->instantiate(descriptor, lv2ports::kLayouts[0].uri, ENSEMBLIX_LV2_BUNDLE "/", recordWrite, &log,
                                         &widget, features);
        ASSERT_TRUE(handle);
        idleInterface = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_TRUE(idleInterface);
        idle();
    }

    // XSync makes the server process the faked input before the UI looks for events; the pause
    // leaves time for delivery. A result other than 0 would mean that the UI has closed.
    void idle(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            XSync(display, False);
            EXPECT_EQ(idleInterface->idle(handle), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Idles until ten rounds in a row add no entry to the log, and gives up after 400 rounds so
    // that a UI that never falls silent can't hang the test.
    void settle() {
        size_t heard = log.events.size();
        for (int round = 0, quiet = 0; round < 400 && quiet < 10; ++round) {
            idle(1);
            quiet = log.events.size() == heard ? quiet + 1 : 0;
            heard = log.events.size();
        }
    }
    // Takes screen coordinates. They equal the editor's own because the host window is created at
    // 0, 0 without a border.
    void pointer(int x, int y) {
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
        idle();
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        idle();
    }

    Display* display = nullptr;
    Window host = 0;
    LilvWorld* world = nullptr;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    HostLog log;
    // These two are members, not locals of open(), because the UI calls through them long after
    // instantiate has returned.
    LV2UI_Resize resizeFeature{&log, recordResize};
    LV2UI_Touch touchFeature{&log, recordTouch};
};

TEST_F(Lv2UiTest, OpensA450By365ChildOfTheHostWindowAndAsksForThatSize) {
    open();
    EXPECT_EQ(log.width, 450);
    EXPECT_EQ(log.height, 365);
    Window root, up, *list = nullptr;
    unsigned n = 0;
    XQueryTree(display, host, &root, &up, &list, &n);
    // Also guards list[0] below, as the list is null when there are no children.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(widget), list[0]);
    XWindowAttributes a;
    XGetWindowAttributes(display, list[0], &a);
    XFree(list);
    EXPECT_EQ(a.width, 450);
    EXPECT_EQ(a.height, 365);
    // Viewable requires every ancestor to be mapped as well, which SetUp waited for.
    EXPECT_EQ(a.map_state, IsViewable);
}

TEST_F(Lv2UiTest, ARealDragIsATouchGestureOfPortWritesInHostUnits) {
    open();
    // The host's port values first: the editor shows them and writes none back.
    const float vibrato = 30;
    // Format 0 is a plain float, in the port's own unit: 30 cents, not a fraction from 0 to 1.
    descriptor->port_event(handle, kParamVibratoVar, sizeof vibrato, 0, &vibrato);
    const float voices = 16;
    descriptor->port_event(handle, kParamVoices, sizeof voices, 0, &voices);
    settle();
    EXPECT_TRUE(log.events.empty());
    // Drag the vibrato handle up by 40 pixels: its centre is at (148, 264).
    pointer(148, 264);
    button(true);
    // Four steps, 254 to 224, end 40 pixels above the press at 264.
    for (int y = 254; y >= 224; y -= 10) pointer(148, y);
    button(false);
    settle();
    EXPECT_EQ(log.events, (std::vector<std::string>{"touch 1 1", "write 1", "touch 1 0"}));
    // The handle travels 126 pixels for a range of 90 cents, so 40 pixels add about 28.57 and the
    // port ends near 58.57.
    EXPECT_NEAR(log.last[kParamVibratoVar], 30 + 90 * 40.0 / 126, 1e-4);
}

TEST_F(Lv2UiTest, WithoutTouchTheDragStillWritesThePort) {
    open(false);
    // No port value is sent here: the vibrato default is 30 cents too, so the handle is at the
    // same place.
    pointer(148, 264);
    button(true);
    for (int y = 254; y >= 224; y -= 10) pointer(148, y);
    button(false);
    settle();
    EXPECT_EQ(log.events, (std::vector<std::string>{"write 1"}));
}

TEST_F(Lv2UiTest, NoParentWindowMakesNoUi) {
    // Only the terminator: the host offers no features. `handle` stays null, so TearDown has no UI
    // to clean up.
    const LV2_Feature* features[] = {nullptr};
    EXPECT_FALSE(descriptor->instantiate(descriptor, lv2ports::kLayouts[0].uri, ENSEMBLIX_LV2_BUNDLE "/", recordWrite, &log,
                                         &widget, features));
    EXPECT_FALSE(descriptor->instantiate(descriptor, "urn:another:plugin", ENSEMBLIX_LV2_BUNDLE "/", recordWrite, &log,
                                         &widget, features));
}

}  // namespace
