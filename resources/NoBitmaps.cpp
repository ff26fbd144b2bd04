// For programs that draw with the toolkit but load no bitmap resources
// (the artwork generator): every id is missing.

#include "platform/gui/Resources.h"

namespace gui {

ResourceBytes findBitmapResource(int32_t) { return ResourceBytes{}; }

}  // namespace gui
