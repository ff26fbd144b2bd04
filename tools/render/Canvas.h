#pragma once

// An RGB picture to draw the report into: rectangles, blended pixels, text
// and PNG encoding, on the toolkit's raster and fonts (the editor's too).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/PixelBuffer.h"

namespace render {

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height, Rgb background);

    int width() const { return picture.width(); }
    int height() const { return picture.height(); }

    // Everything is clipped to the picture.
    void fill(int x, int y, int width, int height, Rgb color);
    void blend(int x, int y, int width, int height, Rgb color, float alpha);
    void set(int x, int y, Rgb color) { fill(x, y, 1, 1, color); }

    // Text with its top left corner at (x, y): `scale` sets the size, capitals
    // being 7 * scale pixels high. Characters outside printable ASCII show as '?'.
    void text(int x, int y, const std::string& text, Rgb color, int scale);
    static int textWidth(const std::string& text, int scale);
    // The longest start of `text` (with "..." when cut) that fits in `width` pixels.
    static std::string fitted(const std::string& text, int width, int scale);

    std::vector<unsigned char> png() const;
    const gui::PixelBuffer& pixels() const { return picture; }

private:
    gui::PixelBuffer picture;
};

}  // namespace render
