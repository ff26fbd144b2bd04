// The Win32 backend: a child of the host's window, of a window class of the
// module's own, that shows the frame's pixels from a DIB section and feeds
// the mouse and the keys to the frame.
//
// The window procedure runs on the thread that made the window, the host's
// editor thread, whenever the host's message loop dispatches a message to
// it; input reaches the frame from there. Painting copies from the DIB
// section: on WM_PAINT, and at once when the frame shows new pixels (from
// effEditIdle or after an input event) on the window's own thread.
//
// A host may close the editor, or idle it, on a thread that does not own
// the window. Nothing done there waits for the owner without a bound: an
// idle is posted to the owner, which runs it when it next takes messages
// (so the frame is only ever touched on the owner's thread), and a close
// asks the owner to destroy the window (see destroyElsewhere).

#include <windows.h>
#include <windowsx.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gui/SystemWindow.h"
#include "platform/gui/View.h"
#include "platform/win32/ModuleInstance.h"

namespace gui {
namespace {

constexpr wchar_t kClassName[] = L"EnsemblixEditor";

// Sent by a thread that does not own the window: the owner destroys it.
constexpr UINT kDestroyMessage = WM_USER + 0x1e5;
// How long a close on another thread waits for the owner to do so.
constexpr DWORD kDestroyWaitMs = 500;
// Posted by an idle on another thread: the owner idles the editor.
constexpr UINT kIdleMessage = WM_USER + 0x1e6;
// The timer of tickIdle (hosts that send no idle): its WM_TIMER is an idle.
constexpr UINT_PTR kIdleTimer = 0x1e7;

HINSTANCE moduleInstance() {
    return hInstance ? static_cast<HINSTANCE>(hInstance) : GetModuleHandleW(nullptr);
}

// The window class is registered with the module's instance handle while
// any window of it exists, and unregistered with the last one, so that the
// module can be unloaded and loaded again.
class WindowClass {
public:
    static bool acquire(WNDPROC procedure) {
        std::lock_guard<std::mutex> lock(mutex());
        if (users() == 0) {
            WNDCLASSEXW c{};
            c.cbSize = sizeof(c);
            c.lpfnWndProc = procedure;
            c.hInstance = moduleInstance();
            c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));  // shared: nothing to free
            c.lpszClassName = kClassName;
            if (!RegisterClassExW(&c) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        }
        ++users();
        return true;
    }
    static void release() {
        std::lock_guard<std::mutex> lock(mutex());
        if (users() > 0 && --users() == 0) UnregisterClassW(kClassName, moduleInstance());
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
};

int32_t modifiersOf(WPARAM keys) {
    int32_t b = 0;
    if (keys & MK_SHIFT) b |= kShift;
    if (keys & MK_CONTROL) b |= kControl;
    if (GetKeyState(VK_MENU) < 0) b |= kAlt;
    return b;
}

int32_t buttonsOf(WPARAM keys) {
    int32_t b = modifiersOf(keys);
    if (keys & MK_LBUTTON) b |= kLButton;
    if (keys & MK_MBUTTON) b |= kMButton;
    if (keys & MK_RBUTTON) b |= kRButton;
    return b;
}

int32_t buttonOf(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: return kLButton;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return kMButton;
    default: return kRButton;
    }
}

int32_t keyOf(WPARAM key) {
    switch (key) {
    case VK_ESCAPE: return kKeyEscape;
    case VK_RETURN: return kKeyReturn;
    case VK_UP: return kKeyUp;
    case VK_DOWN: return kKeyDown;
    case VK_LEFT: return kKeyLeft;
    case VK_RIGHT: return kKeyRight;
    default: return kKeyNone;
    }
}

class Win32Window : public PlatformWindow {
public:
    explicit Win32Window(WindowListener& l) : listener(l) {}
    ~Win32Window() override { destroy(); }
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    bool create(HWND parent, const CRect& size) {
        if (!parent || !IsWindow(parent)) return false;
        width = size.width();
        height = size.height();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // rows top to bottom, like the frame's
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;  // 0x00RRGGBB words, like the frame's
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        memory = CreateCompatibleDC(nullptr);
        if (!bitmap || !bits || !memory) return false;
        pixels = static_cast<uint32_t*>(bits);
        previousBitmap = SelectObject(memory, bitmap);
        copyPixels(CRect(0, 0, width, height));
        if (!WindowClass::acquire(windowProcedure)) return false;
        classHeld = true;
        // The window procedure learns `this` from WM_NCCREATE on. No
        // WM_PARENTNOTIFY: sent to a parent of another thread, one that waits
        // for this thread, it would hang both at creation and destruction.
        CreateWindowExW(WS_EX_NOPARENTNOTIFY, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                        height, parent, nullptr, moduleInstance(), this);
        return window != nullptr;
    }

    void invalidate(const CRect& area) override {
        const CRect a = area.intersected(CRect(0, 0, width, height));
        if (!window || a.isEmpty()) return;
        copyPixels(a);
        const RECT r{a.left, a.top, a.right, a.bottom};
        InvalidateRect(window, &r, FALSE);
        // Painted now, not when the host's loop comes round to it; but only on
        // the window's own thread: from another, UpdateWindow waits until the
        // owner paints, forever if the owner waits for this thread. There the
        // owner's loop paints the marked area.
        if (onOwnerThread()) UpdateWindow(window);
    }

    // Input arrives through the window procedure; here only what had to
    // wait for the frame, on the window's own thread (the queue is that
    // thread's).
    void pumpEvents() override {
        if (!delivering && onOwnerThread()) deliverPending();
    }

    void* nativeHandle() const override { return window; }
    void close() override { destroy(); }
    bool onWindowThread() const override { return !window || onOwnerThread(); }
    void requestIdle() override {
        // One waiting idle is enough.
        if (window && !idleRequested.exchange(true)) PostMessageW(window, kIdleMessage, 0, 0);
    }
    // The timer goes with the window.
    void tickIdle(int milliseconds) override {
        if (window && milliseconds > 0) SetTimer(window, kIdleTimer, static_cast<UINT>(milliseconds), nullptr);
    }

private:
    struct Input {
        enum Kind { kDown, kMoved, kUp, kKey, kWheel } kind;
        CPoint where;
        int32_t buttons;
        int32_t key;
        float notches;
    };

    bool onOwnerThread() const { return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

    static LRESULT CALLBACK windowProcedure(HWND h, UINT message, WPARAM w, LPARAM l) {
        if (message == kDestroyMessage) {
            // The window's object is gone already (closed on another thread).
            DestroyWindow(h);
            return 0;
        }
        if (message == WM_NCCREATE) {
            auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
            self->window = h;
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (!self) return DefWindowProcW(h, message, w, l);
        if (message == WM_NCDESTROY) {
            // The host destroyed its window, and ours with it.
            SetWindowLongPtrW(h, GWLP_USERDATA, 0);
            self->window = nullptr;
            self->pending.clear();
            return DefWindowProcW(h, message, w, l);
        }
        return self->handle(message, w, l);
    }

    LRESULT handle(UINT message, WPARAM w, LPARAM l) {
        switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            if (HDC dc = BeginPaint(window, &ps)) {
                const RECT& r = ps.rcPaint;
                BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, r.left, r.top, SRCCOPY);
            }
            EndPaint(window, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            BitBlt(reinterpret_cast<HDC>(w), 0, 0, width, height, memory, 0, 0, SRCCOPY);
            return 0;
        case WM_ERASEBKGND: return 1;  // every pixel is painted
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
            SetFocus(window);  // keys for the pop-up list
            if (GetCapture() != window) SetCapture(window);  // the drag goes on outside the window
            dragging = true;
            post({Input::kDown, pointOf(l), modifiersOf(w) | buttonOf(message), 0, 0});
            return 0;
        case WM_MOUSEMOVE: post({Input::kMoved, pointOf(l), buttonsOf(w), 0, 0}); return 0;
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP:
            if (!(w & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON))) {
                dragging = false;
                if (GetCapture() == window) ReleaseCapture();
            }
            post({Input::kUp, pointOf(l), buttonsOf(w) | buttonOf(message), 0, 0});
            return 0;
        case WM_CAPTURECHANGED:
            // Someone else took the mouse in the middle of a drag (the host, a
            // system dialog): the drag ends there, so that its gesture ends too.
            if (dragging && reinterpret_cast<HWND>(l) != window) {
                dragging = false;
                post({Input::kUp, last, modifiersOf(0), 0, 0});
            }
            return 0;
        case WM_MOUSEWHEEL: {
            POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};  // screen coordinates
            ScreenToClient(window, &p);
            if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) break;  // to the parent
            post({Input::kWheel, CPoint(p.x, p.y), modifiersOf(GET_KEYSTATE_WPARAM(w)), 0,
                  static_cast<float>(GET_WHEEL_DELTA_WPARAM(w)) / WHEEL_DELTA});
            return 0;
        }
        case kIdleMessage:
            idleRequested = false;
            listener.windowIdle();  // may close the window: nothing after it
            return 0;
        case WM_TIMER:
            if (w != kIdleTimer) break;
            listener.windowIdle();  // may close the window: nothing after it
            return 0;
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS;  // Escape and Return stay ours in a dialog host
        case WM_KEYDOWN:
            if (const int32_t key = keyOf(w)) {
                post({Input::kKey, last, 0, key, 0});
                return 0;
            }
            break;
        default: break;
        }
        return DefWindowProcW(window, message, w, l);
    }

    CPoint pointOf(LPARAM l) {
        last = CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        return last;
    }

    // Input goes to the frame one event at a time. An event that arrives
    // while the frame is still handling one (something under it ran a
    // message loop) waits until that call has returned.
    void post(const Input& e) {
        if (e.kind == Input::kMoved && !pending.empty() && pending.back().kind == Input::kMoved)
            pending.back() = e;  // only the latest of a run of moves matters
        else
            pending.push_back(e);
        if (!delivering) deliverPending();
    }

    void deliverPending() {
        // A call may close the window (the host closes the editor inside a
        // callback): the input after it is dropped, and the frame, which owns
        // this object, lives until the loop is done.
        listener.beginDelivery();
        delivering = true;
        for (size_t i = 0; i < pending.size() && window; ++i) {
            const Input e = pending[i];
            switch (e.kind) {
            case Input::kDown: listener.windowMouseDown(e.where, e.buttons); break;
            case Input::kMoved: listener.windowMouseMoved(e.where, e.buttons); break;
            case Input::kUp: listener.windowMouseUp(e.where, e.buttons); break;
            case Input::kKey: listener.windowKeyDown(e.key); break;
            case Input::kWheel: listener.windowWheel(e.where, e.notches, e.buttons); break;
            }
        }
        pending.clear();
        delivering = false;
        listener.endDelivery();
    }

    // The frame's pixels of `area` into the DIB section.
    void copyPixels(const CRect& area) {
        const PixelBuffer& p = listener.windowPixels();
        if (!pixels || p.width() != width || p.height() != height) return;
        GdiFlush();  // GDI is done with the section before it is written
        for (CCoord y = area.top; y < area.bottom; ++y)
            std::memcpy(pixels + static_cast<size_t>(y) * width + area.left, p.row(y) + area.left,
                        sizeof(uint32_t) * static_cast<size_t>(area.width()));
    }

    void destroy() {
        if (window) {
            // No message of the dying window reaches the frame (which is
            // being destroyed too, and ends any gesture itself).
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            if (onOwnerThread())
                DestroyWindow(window);
            else
                destroyElsewhere(window);
            window = nullptr;
        }
        if (classHeld) WindowClass::release();
        classHeld = false;
        if (memory) {
            if (previousBitmap) SelectObject(memory, previousBitmap);
            DeleteDC(memory);
        }
        if (bitmap) DeleteObject(bitmap);
        memory = nullptr;
        bitmap = nullptr;
        pixels = nullptr;
    }

    // DestroyWindow works only on the window's own thread. From another, the
    // owner is asked to destroy it, whenever it next takes messages in any
    // way, and waited for a while; messages sent to this thread meanwhile are
    // taken (the owner's destruction may need this thread, its parent's).
    // A window still there after the wait (the owner busy, or waiting for
    // this thread) goes when its owner takes messages again, through the
    // module's window procedure: so the module is then kept loaded for the
    // rest of the process, and that procedure can never outlive it.
    static void destroyElsewhere(HWND w) {
        if (!SendNotifyMessageW(w, kDestroyMessage, 0, 0) && !IsWindow(w)) return;
        const DWORD start = GetTickCount();
        while (IsWindow(w) && GetTickCount() - start < kDestroyWaitMs) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_SENDMESSAGE);
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        if (!IsWindow(w)) return;
        HMODULE pinned = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&windowProcedure)), &pinned);
    }

    WindowListener& listener;
    HWND window = nullptr;
    HBITMAP bitmap = nullptr;
    HDC memory = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    uint32_t* pixels = nullptr;
    CCoord width = 0, height = 0;
    bool classHeld = false;
    bool dragging = false;
    CPoint last;
    std::vector<Input> pending;
    bool delivering = false;
    std::atomic<bool> idleRequested{false};
};

}  // namespace

std::unique_ptr<PlatformWindow> createSystemWindow(void* parent, const CRect& size, WindowListener& listener) {
    if (size.isEmpty()) return nullptr;
    auto window = std::make_unique<Win32Window>(listener);
    if (!window->create(static_cast<HWND>(parent), size)) return nullptr;
    return window;
}

}  // namespace gui
