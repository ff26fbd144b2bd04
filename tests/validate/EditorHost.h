#pragma once

// The host's side of the editor: a parent window from the window system for
// effEditOpen and its event pump (X11 with a display on Linux, Win32 on
// Windows), and an editor session per effect that opens the editor in that
// window, or, where there is none, in the effect's offscreen windows (the
// project's own test interface, asked for with effVendorSpecific). The
// editor cases use a session and are skipped when neither is available.

#include <memory>
#include <string>

#include "host/VstHost.h"
#include "platform/gui/offscreen/OffscreenAccess.h"

namespace validate {

class ParentWindow {
public:
    // Null with the reason when no window system is reachable.
    static std::unique_ptr<ParentWindow> open(int width, int height, std::string& why);
    virtual ~ParentWindow() = default;
    // What effEditOpen receives: an X11 Window id cast to a pointer, or an HWND.
    virtual void* handle() const = 0;
    // Handles pending window-system events of the host's window.
    virtual void pump() = 0;
};

// A user's gesture in an offscreen window: a wheel notch on the timing
// slider, a drag of the vibrato handle, a pick in the voice-count menu.
enum class EditorGesture { Wheel, Drag, MenuPick };
const char* gestureName(EditorGesture gesture);

class EditorSession {
public:
    // A session for `plugin`: with `parent` when given, else offscreen if the
    // effect offers it. Null with the reason when neither is possible.
    static std::unique_ptr<EditorSession> prepare(vsthost::Plugin& plugin, ParentWindow* parent, std::string& why);
    ~EditorSession();

    bool open();             // effEditOpen; true when the editor answered 1
    void idle();             // effEditIdle, then the window system's events
    void gesture(int step);  // offscreen: a drag on a slider and a click on the menu; in a real window nothing
    void perform(EditorGesture gesture);  // offscreen; in a real window nothing
    bool showing() const;    // offscreen: the window is open and has pixels
    void close();            // effEditClose
    const char* kind() const { return parent ? "a real parent window" : "an offscreen window"; }

private:
    EditorSession(vsthost::Plugin& p, ParentWindow* w) : plugin(p), parent(w) {}
    vsthost::Plugin& plugin;
    ParentWindow* parent;
    std::unique_ptr<OffscreenEditorAccess> access;
};

}  // namespace validate
