#pragma once

// The seam between the toolkit and a window system. A backend makes a child
// of the host's window, turns the window system's events into listener
// calls, copies the frame's pixels to the screen and nothing else; all
// drawing and all control behaviour stay in the toolkit.

#include <cstdint>
#include <memory>

#include "platform/gui/Geometry.h"
#include "platform/gui/PixelBuffer.h"

namespace gui {

// Keys the toolkit reacts to; backends map their key codes onto these.
enum VirtualKey : int32_t { kKeyNone = 0, kKeyEscape, kKeyReturn, kKeyUp, kKeyDown, kKeyLeft, kKeyRight };

// What a window tells its frame. Every call runs on the editor thread, one
// at a time (never one inside another): a backend delivers them from
// pumpEvents, which the frame's idle calls, or from the window procedure
// that the host's message loop runs on that thread (Win32).
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void windowMouseDown(CPoint where, int32_t buttons) = 0;
    virtual void windowMouseMoved(CPoint where, int32_t buttons) = 0;
    virtual void windowMouseUp(CPoint where, int32_t buttons) = 0;
    virtual void windowKeyDown(int32_t key) = 0;
    // A turn of the mouse wheel: positive away from the user, in notches.
    virtual void windowWheel(CPoint where, float notches, int32_t buttons) = 0;
    // The frame's current picture, which the window shows.
    virtual const PixelBuffer& windowPixels() const = 0;
    // Around a run of the calls above: the listener, and the window it owns,
    // live until the run ends, even when a call in it closed the window.
    virtual void beginDelivery() {}
    virtual void endDelivery() {}
    // The host idled the editor on a thread that is not the window's: this
    // is that idle, on the window's thread.
    virtual void windowIdle() {}
};

class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    // The frame's pixels in `area` changed: show them.
    virtual void invalidate(const CRect& area) = 0;
    // Services the window system: input to the listener, exposed areas
    // redrawn (where the window system does not do so by itself).
    virtual void pumpEvents() = 0;
    virtual void* nativeHandle() const = 0;
    // Takes the window off the screen now. The object may live on (a call
    // it delivered is still under way) but shows and delivers nothing more.
    virtual void close() = 0;
    // Whether the calling thread is the one the window's input comes on.
    // Where it is not, an idle is handed over with requestIdle, which
    // returns at once: the window calls windowIdle on its own thread.
    virtual bool onWindowThread() const { return true; }
    virtual void requestIdle() {}
    // For hosts that send no idle: the descriptor whose readability means
    // events are waiting (-1: none), and a tick the window's own messages
    // deliver as windowIdle every `milliseconds` (where the window system
    // has such messages).
    virtual int eventDescriptor() const { return -1; }
    virtual void tickIdle(int) {}
};

// What a frame needs of the editor that owns it.
class EditorLink {
public:
    virtual ~EditorLink() = default;
    virtual void beginEdit(int32_t tag) = 0;
    virtual void endEdit(int32_t tag) = 0;
    // An idle handed over to the window's thread (see requestIdle).
    virtual void idleOnWindowThread() {}
    // A window of `size` in `parent`, or null when none can be made.
    virtual std::unique_ptr<PlatformWindow> createWindow(void* parent, const CRect& size, WindowListener& listener) = 0;
};

}  // namespace gui
