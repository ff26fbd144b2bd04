/*
 * Hosts an effect's editor either in a real parent window or in offscreen windows reached through
 * a table of callbacks. ParentWindow::open uses the window system chosen at build time, and
 * EditorSession::prepare takes the resulting parent or, given none, asks the effect to fill the
 * table. That choice steers the later calls: open, idle and close go through the dispatcher in
 * both cases, while gesture, perform and showing need the table. A session borrows the plug-in and
 * the parent, so both must outlive it.
 */
#include "tests/validate/EditorHost.h"

#include "platform/gui/offscreen/OffscreenAccess.h"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#elif defined(VALIDATE_HAVE_X11)
#include <X11/Xlib.h>
#endif

namespace validate {

namespace {

#if defined(_WIN32)
class Win32Parent : public ParentWindow {
public:
    explicit Win32Parent(HWND w) : window(w) {}
    ~Win32Parent() override { DestroyWindow(window); }
    void* handle() const override { return window; }
    void pump() override {
        MSG message;
        // The null window filter takes messages for every window of this thread, so child windows
        // the editor creates on it are served too. PeekMessageW returns at once when the queue is
        // empty.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

private:
    HWND window;
};
#elif defined(VALIDATE_HAVE_X11)
class X11Parent : public ParentWindow {
public:
    X11Parent(Display* d, Window w) : display(d), window(w) {}
    ~X11Parent() override {
        // The window goes first, since destroying it needs the connection that XCloseDisplay ends.
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    void* handle() const override { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }
    void pump() override {
        // XNextEvent blocks on an empty queue, so XPending is asked before each call. The events
        // are taken off the queue and dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

private:
    Display* display;
    Window window;
};
#endif

}  // namespace

std::unique_ptr<ParentWindow> ParentWindow::open(int width, int height, std::string& why) {
#if defined(_WIN32)
    static const wchar_t* kClass = L"EnsemblixValidateHost";
    static bool registered = false;
    // The class has to be registered only once per process, so success is remembered; after a
    // failure the next call tries again.
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        registered = RegisterClassW(&wc) != 0;
    }
    HWND w = CreateWindowExW(0, kClass, L"validate", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!w) {
        why = "cannot create a Win32 window";
        return nullptr;
    }
    return std::unique_ptr<ParentWindow>(new Win32Parent(w));
#elif defined(VALIDATE_HAVE_X11)
    if (!std::getenv("DISPLAY")) {
        why = "no X display (DISPLAY unset)";
        return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why = "cannot open the X display";
        return nullptr;
    }
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(display, w);
    // Waits until the server has handled the requests, so the window exists before its id reaches
    // an effect that may use a connection of its own.
    XSync(display, False);
    return std::unique_ptr<ParentWindow>(new X11Parent(display, w));
#else
    (void)width;
    (void)height;
    why = "built without a window system";
    return nullptr;
#endif
}

std::unique_ptr<EditorSession> EditorSession::prepare(vsthost::Plugin& plugin, ParentWindow* parent, std::string& why) {
    std::unique_ptr<EditorSession> session(new EditorSession(plugin, parent));
    if (parent) return session;
    session->access.reset(new OffscreenEditorAccess());
    session->access->version = ENSEMBLIX_OFFSCREEN_VERSION;
    if (plugin.dispatch(effVendorSpecific, kOffscreenEditorSelector, 0, session->access.get()) != 1) {
        // Appended, not assigned, so that a reason left by ParentWindow::open stays in front, as
        // in "no X display (DISPLAY unset); the effect offers no offscreen editor".
        why += (why.empty() ? "" : "; ") + std::string("the effect offers no offscreen editor");
        return nullptr;
    }
    return session;
}

// Sends no effEditClose, so call close() before dropping a session whose editor is open.
EditorSession::~EditorSession() = default;

bool EditorSession::open() { return plugin.dispatch(effEditOpen, 0, 0, parent ? parent->handle() : nullptr) == 1; }

void EditorSession::idle() {
    plugin.dispatch(effEditIdle);
    if (parent) parent->pump();
}

// The step varies the input: step 25 presses at y 235 and releases at 225, and the start height
// repeats every 20 steps. The menu is used on steps 0, 3, 6 and so on.
void EditorSession::gesture(int step) {
    if (!access || !access->mouseDown) return;
    // A drag on the second slider, then the voice-count menu opened and a choice made.
    access->mouseDown(access->context, 148, 240 - step % 20, 1);
    access->mouseMoved(access->context, 148, 230 - step % 20, 1);
    access->mouseUp(access->context, 148, 230 - step % 20, 1);
    if (step % 3 == 0) {
        access->mouseDown(access->context, 60, 107, 1);
        access->mouseDown(access->context, 60, 147, 1);
    }
}

void EditorSession::perform(EditorGesture gesture) {
    if (!access || !access->mouseDown) return;
    void* context = access->context;
    switch (gesture) {
    case EditorGesture::Wheel: access->wheel(context, 298, 200, 1.0f, 0); break;
    case EditorGesture::Drag:
        // The vibrato handle at its default, up by 20 pixels.
        access->mouseDown(context, 148, 264, 1);
        access->mouseMoved(context, 148, 254, 1);
        access->mouseMoved(context, 148, 244, 1);
        access->mouseUp(context, 148, 244, 1);
        break;
    case EditorGesture::MenuPick:
        // The list opened, "16 voices" picked.
        access->mouseDown(context, 60, 107, 1);
        access->mouseUp(context, 60, 107, 1);
        access->mouseDown(context, 60, 147, 1);
        access->mouseUp(context, 60, 147, 1);
        break;
    }
}

// With a parent window there is no callback table, so this is false even while the editor is open.
bool EditorSession::showing() const {
    return access && access->pixels && access->pixels(access->context, nullptr, nullptr) != nullptr;
}

const char* gestureName(EditorGesture gesture) {
    switch (gesture) {
    case EditorGesture::Wheel: return "wheel";
    case EditorGesture::Drag: return "drag";
    case EditorGesture::MenuPick: return "menu";
    }
    return "?";
}

void EditorSession::close() { plugin.dispatch(effEditClose); }

}  // namespace validate
