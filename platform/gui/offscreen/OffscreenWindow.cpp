#include "platform/gui/offscreen/OffscreenWindow.h"
