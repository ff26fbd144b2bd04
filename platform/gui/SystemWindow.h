#pragma once

// The window system's child window, made by the platform's backend (X11 on
// Linux, Win32 on Windows): the one backend function the editor calls.

#include <memory>

#include "platform/gui/PlatformWindow.h"

namespace gui {

// A child of the host's window `parent` showing `size` of the frame; null
// when the window system is not there or refuses.
std::unique_ptr<PlatformWindow> createSystemWindow(void* parent, const CRect& size, WindowListener& listener);

}  // namespace gui
