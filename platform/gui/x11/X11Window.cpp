// The X11 backend: a child of the host's window that shows the frame's
// pixels and feeds its input to the frame. libX11 is loaded when the first
// window opens, so the module loads and processes audio on machines
// without it; there, or without a display, no window is made.
//
// The pixels live in a server-side pixmap that is the window's background:
// the X server repaints exposed parts by itself, however rarely the host
// idles. Input is read from the window's own display connection in
// pumpEvents, on the editor thread.

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <mutex>

#include "platform/gui/SystemWindow.h"
#include "platform/gui/View.h"

namespace gui {
namespace {

// The part of libX11 the backend uses, resolved at run time.
struct Xlib {
    decltype(&::XOpenDisplay) OpenDisplay;
    decltype(&::XCloseDisplay) CloseDisplay;
    decltype(&::XGetWindowAttributes) GetWindowAttributes;
    decltype(&::XCreateWindow) CreateWindow;
    decltype(&::XDestroyWindow) DestroyWindow;
    decltype(&::XMapWindow) MapWindow;
    decltype(&::XSelectInput) SelectInput;
    decltype(&::XCreatePixmap) CreatePixmap;
    decltype(&::XFreePixmap) FreePixmap;
    decltype(&::XCreateGC) CreateGC;
    decltype(&::XFreeGC) FreeGC;
    decltype(&::XCreateImage) CreateImage;
    decltype(&::XPutImage) PutImage;
    decltype(&::XClearArea) ClearArea;
    decltype(&::XSetWindowBackgroundPixmap) SetWindowBackgroundPixmap;
    decltype(&::XFlush) Flush;
    decltype(&::XSync) Sync;
    decltype(&::XPending) Pending;
    decltype(&::XNextEvent) NextEvent;
    decltype(&::XLookupKeysym) LookupKeysym;
    decltype(&::XSetErrorHandler) SetErrorHandler;
    decltype(&::XSetInputFocus) SetInputFocus;
    bool loaded = false;
};

const Xlib& xlib() {
    static Xlib x;
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded for the process's life: the host may use it too.
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        bool all = true;
        const auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            all = all && fn;
        };
        get(x.OpenDisplay, "XOpenDisplay");
        get(x.CloseDisplay, "XCloseDisplay");
        get(x.GetWindowAttributes, "XGetWindowAttributes");
        get(x.CreateWindow, "XCreateWindow");
        get(x.DestroyWindow, "XDestroyWindow");
        get(x.MapWindow, "XMapWindow");
        get(x.SelectInput, "XSelectInput");
        get(x.CreatePixmap, "XCreatePixmap");
        get(x.FreePixmap, "XFreePixmap");
        get(x.CreateGC, "XCreateGC");
        get(x.FreeGC, "XFreeGC");
        get(x.CreateImage, "XCreateImage");
        get(x.PutImage, "XPutImage");
        get(x.ClearArea, "XClearArea");
        get(x.SetWindowBackgroundPixmap, "XSetWindowBackgroundPixmap");
        get(x.Flush, "XFlush");
        get(x.Sync, "XSync");
        get(x.Pending, "XPending");
        get(x.NextEvent, "XNextEvent");
        get(x.LookupKeysym, "XLookupKeysym");
        get(x.SetErrorHandler, "XSetErrorHandler");
        get(x.SetInputFocus, "XSetInputFocus");
        x.loaded = all;
    });
    return x;
}

// Xlib's default error handler ends the process. While the backend talks to
// the server it installs its own, which counts the errors of its display
// (a host window that is gone, say) and passes every other one on.
class ErrorTrap {
public:
    // Traps nest: a window's event handling shows pixels on the same
    // display; only the outermost trap installs and removes the handler.
    explicit ErrorTrap(Display* d) : outermost(depth() == 0) {
        if (outermost) {
            mutex().lock();
            display() = d;
            errors() = 0;
            previous() = xlib().SetErrorHandler(handler);
        }
        ++depth();
    }
    ~ErrorTrap() {
        if (--depth() > 0) return;
        xlib().Sync(display(), False);
        xlib().SetErrorHandler(previous());
        display() = nullptr;
        mutex().unlock();
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Errors so far (waits for the server's answers first).
    int count() {
        xlib().Sync(display(), False);
        return errors();
    }

private:
    static int handler(Display* d, XErrorEvent* e) {
        if (d == display()) {
            ++errors();
            return 0;
        }
        return previous() ? previous()(d, e) : 0;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& depth() {
        thread_local int n = 0;
        return n;
    }
    static Display*& display() {
        static Display* d = nullptr;
        return d;
    }
    static int& errors() {
        static int n = 0;
        return n;
    }
    using Handler = int (*)(Display*, XErrorEvent*);
    static Handler& previous() {
        static Handler h = nullptr;
        return h;
    }
    bool outermost;
};

int32_t buttonsOf(unsigned int state) {
    int32_t b = 0;
    if (state & Button1Mask) b |= kLButton;
    if (state & Button2Mask) b |= kMButton;
    if (state & Button3Mask) b |= kRButton;
    if (state & ShiftMask) b |= kShift;
    if (state & ControlMask) b |= kControl;
    if (state & Mod1Mask) b |= kAlt;
    return b;
}

int32_t buttonOf(unsigned int button) {
    switch (button) {
    case Button1: return kLButton;
    case Button2: return kMButton;
    case Button3: return kRButton;
    default: return 0;  // wheel and others
    }
}

class X11Window : public PlatformWindow {
public:
    static constexpr int kMaxEvents = 256;  // per idle; the rest wait for the next
    X11Window(WindowListener& l) : listener(l) {}
    ~X11Window() override { destroy(); }

    bool create(::Window parent, const CRect& size) {
        const Xlib& x = xlib();
        display = x.OpenDisplay(nullptr);
        if (!display) return false;
        width = static_cast<unsigned>(size.width());
        height = static_cast<unsigned>(size.height());
        ErrorTrap trap(display);
        XWindowAttributes parentAttributes{};
        if (!parent || !x.GetWindowAttributes(display, parent, &parentAttributes) || trap.count()) return false;
        Visual* visual = parentAttributes.visual;
        const int depth = parentAttributes.depth;
        // The raster's pixels are 0x00RRGGBB words: a true-colour visual of
        // 24 or 32 bits with these masks takes them as they are.
        if (!visual || (depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
            visual->blue_mask != 0xff)
            return false;
        XSetWindowAttributes attributes{};
        attributes.border_pixel = 0;
        attributes.colormap = parentAttributes.colormap;
        attributes.event_mask =
            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask;
        window = x.CreateWindow(display, parent, 0, 0, width, height, 0, depth, InputOutput, visual,
                                CWBorderPixel | CWColormap | CWEventMask, &attributes);
        pixmap = x.CreatePixmap(display, window, width, height, static_cast<unsigned>(depth));
        gc = x.CreateGC(display, pixmap, 0, nullptr);
        image = x.CreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, width, height, 32,
                              static_cast<int>(width * 4));
        if (!window || !pixmap || !gc || !image || trap.count()) return false;
        image->byte_order = LSBFirst;  // the words as this machine stores them
        putPixels(CRect(0, 0, size.width(), size.height()));
        x.SetWindowBackgroundPixmap(display, window, pixmap);
        x.MapWindow(display, window);
        return trap.count() == 0;
    }

    void invalidate(const CRect& area) override {
        if (broken || !display) return;
        ErrorTrap trap(display);
        putPixels(area);
        xlib().ClearArea(display, window, area.left, area.top, static_cast<unsigned>(area.width()),
                         static_cast<unsigned>(area.height()), False);
        if (trap.count()) broken = true;
    }

    // The window's own connection: readable when its events wait.
    int eventDescriptor() const override { return display && !broken ? ConnectionNumber(display) : -1; }

    void pumpEvents() override {
        if (broken || !display) return;
        const Xlib& x = xlib();
        // The events are read under the error trap and handled after it, so
        // that no lock is held while the frame calls the editor and the host.
        XEvent events[kMaxEvents];
        int count = 0;
        {
            ErrorTrap trap(display);
            while (count < kMaxEvents && x.Pending(display) > 0) {
                XEvent& e = events[count];
                x.NextEvent(display, &e);
                // Only the latest of a run of moves matters.
                if (count > 0 && e.type == MotionNotify && events[count - 1].type == MotionNotify) {
                    events[count - 1] = e;
                    continue;
                }
                ++count;
            }
            if (trap.count()) broken = true;
        }
        // A call may close the window (the host closes the editor inside a
        // callback): the events after it are dropped.
        listener.beginDelivery();
        for (int i = 0; i < count && !broken && display; ++i) handle(events[i]);
        listener.endDelivery();
    }

    void* nativeHandle() const override { return reinterpret_cast<void*>(window); }
    void close() override { destroy(); }

private:
    void handle(const XEvent& e) {
        switch (e.type) {
        case ButtonPress: {
            if (e.xbutton.button == Button4 || e.xbutton.button == Button5) {
                listener.windowWheel(CPoint(e.xbutton.x, e.xbutton.y), e.xbutton.button == Button4 ? 1.0f : -1.0f,
                                     buttonsOf(e.xbutton.state));
                break;
            }
            const int32_t b = buttonOf(e.xbutton.button);
            if (!b) break;
            {
                ErrorTrap trap(display);
                xlib().SetInputFocus(display, window, RevertToParent, CurrentTime);  // keys for the pop-up list
            }
            listener.windowMouseDown(CPoint(e.xbutton.x, e.xbutton.y), (buttonsOf(e.xbutton.state) & ~kLButton) | b);
            break;
        }
        case ButtonRelease: {
            const int32_t b = buttonOf(e.xbutton.button);
            if (b) listener.windowMouseUp(CPoint(e.xbutton.x, e.xbutton.y), buttonsOf(e.xbutton.state));
            break;
        }
        case MotionNotify:
            listener.windowMouseMoved(CPoint(e.xmotion.x, e.xmotion.y), buttonsOf(e.xmotion.state));
            break;
        case KeyPress: {
            XKeyEvent key = e.xkey;
            switch (xlib().LookupKeysym(&key, 0)) {
            case XK_Escape: listener.windowKeyDown(kKeyEscape); break;
            case XK_Return:
            case XK_KP_Enter: listener.windowKeyDown(kKeyReturn); break;
            case XK_Up: listener.windowKeyDown(kKeyUp); break;
            case XK_Down: listener.windowKeyDown(kKeyDown); break;
            default: break;
            }
            break;
        }
        case DestroyNotify:
            if (e.xdestroywindow.window == window) broken = true;  // the host destroyed its window with ours
            break;
        default: break;
        }
    }

    // Copies the frame's pixels of `area` into the pixmap.
    void putPixels(const CRect& area) {
        const PixelBuffer& p = listener.windowPixels();
        const CRect a = area.intersected(p.bounds());
        if (a.isEmpty() || p.width() != static_cast<CCoord>(width)) return;
        image->data = reinterpret_cast<char*>(const_cast<uint32_t*>(p.pixels()));
        xlib().PutImage(display, pixmap, gc, image, a.left, a.top, a.left, a.top, static_cast<unsigned>(a.width()),
                        static_cast<unsigned>(a.height()));
        image->data = nullptr;
    }

    void destroy() {
        if (!display) return;
        const Xlib& x = xlib();
        {
            ErrorTrap trap(display);
            if (image) {
                image->data = nullptr;
                XDestroyImage(image);
            }
            if (gc) x.FreeGC(display, gc);
            if (pixmap) x.FreePixmap(display, pixmap);
            if (window && !broken) x.DestroyWindow(display, window);
        }
        x.CloseDisplay(display);
        display = nullptr;
    }

    WindowListener& listener;
    Display* display = nullptr;
    ::Window window = 0;
    Pixmap pixmap = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    unsigned width = 0, height = 0;
    bool broken = false;
};

}  // namespace

std::unique_ptr<PlatformWindow> createSystemWindow(void* parent, const CRect& size, WindowListener& listener) {
    if (!xlib().loaded || size.isEmpty()) return nullptr;
    auto window = std::make_unique<X11Window>(listener);
    if (!window->create(static_cast<::Window>(reinterpret_cast<uintptr_t>(parent)), size)) return nullptr;
    return window;
}

}  // namespace gui
