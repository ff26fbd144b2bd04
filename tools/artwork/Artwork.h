#pragma once

// The editor's five bitmaps, drawn with the toolkit's raster and fonts.

#include "platform/gui/PixelBuffer.h"

namespace artwork {

struct Bitmaps {
    gui::PixelBuffer background;    // 450 x 365
    gui::PixelBuffer sliderBody;    // 32 x 153
    gui::PixelBuffer sliderHandle;  // 32 x 27
    gui::PixelBuffer menuBar;       // 75 x 15
    gui::PixelBuffer readoutBar;    // 70 x 15
};

Bitmaps draw();

}  // namespace artwork
