// The Win32 child window is yet to come: until then no system window is
// made, and effEditOpen answers that the editor did not open (the host
// keeps its own controls). Offscreen windows work as everywhere.

#include "platform/gui/SystemWindow.h"

namespace gui {

std::unique_ptr<PlatformWindow> createSystemWindow(void*, const CRect&, WindowListener&) { return nullptr; }

}  // namespace gui
