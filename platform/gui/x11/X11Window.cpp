#include "platform/gui/SystemWindow.h"

namespace gui {

std::unique_ptr<PlatformWindow> createSystemWindow(void*, const CRect&, WindowListener&) { return nullptr; }

}  // namespace gui
