#pragma once

// The host's side of the editor: a parent window from the window system for
// effEditOpen, and its event pump. The editor cases use it when it can open
// one (X11 with a display on Linux, Win32 on Windows) and are skipped
// otherwise.

#include <memory>
#include <string>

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

}  // namespace validate
