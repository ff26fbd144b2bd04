// The module's bitmap resources on platforms without a resource section:
// the files beside this one, compiled in by the build.

#include "platform/gui/Resources.h"
#include "resources/ResourceIds.h"

namespace {

const unsigned char kBackground[] = {
#include "background.bmp.inc"
};
const unsigned char kSliderBody[] = {
#include "slider-body.bmp.inc"
};
const unsigned char kSliderHandle[] = {
#include "slider-handle.bmp.inc"
};
const unsigned char kMenuBar[] = {
#include "menu-bar.bmp.inc"
};
const unsigned char kReadoutBar[] = {
#include "readout-bar.bmp.inc"
};

struct Entry {
    int32_t id;
    const unsigned char* data;
    size_t size;
};

const Entry kBitmaps[] = {
    {ENSEMBLIX_BITMAP_BACKGROUND, kBackground, sizeof(kBackground)},
    {ENSEMBLIX_BITMAP_SLIDER_BODY, kSliderBody, sizeof(kSliderBody)},
    {ENSEMBLIX_BITMAP_SLIDER_HANDLE, kSliderHandle, sizeof(kSliderHandle)},
    {ENSEMBLIX_BITMAP_MENU_BACKGROUND, kMenuBar, sizeof(kMenuBar)},
    {ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, kReadoutBar, sizeof(kReadoutBar)},
};

}  // namespace

namespace gui {

ResourceBytes findBitmapResource(int32_t id) {
    for (const Entry& e : kBitmaps)
        if (e.id == id) return ResourceBytes{e.data, e.size};
    return ResourceBytes{};
}

}  // namespace gui
