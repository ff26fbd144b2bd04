#pragma once

// An owning picture of opaque pixels, 0x00RRGGBB, rows top to bottom. This
// is the one surface everything draws into: the frame's back buffer, the
// bitmaps, the artwork and the reports.

#include <cstdint>
#include <vector>

#include "platform/gui/Color.h"
#include "platform/gui/Geometry.h"

namespace gui {

class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(CCoord width, CCoord height, uint32_t fill = 0);

    CCoord width() const { return w; }
    CCoord height() const { return h; }
    bool empty() const { return w <= 0 || h <= 0; }
    CRect bounds() const { return CRect(0, 0, w, h); }

    uint32_t* row(CCoord y) { return data.data() + static_cast<size_t>(y) * w; }
    const uint32_t* row(CCoord y) const { return data.data() + static_cast<size_t>(y) * w; }
    uint32_t at(CCoord x, CCoord y) const { return row(y)[x]; }
    CColor color(CCoord x, CCoord y) const { return CColor::fromPixel(at(x, y)); }
    void set(CCoord x, CCoord y, uint32_t p) { row(y)[x] = p; }
    const uint32_t* pixels() const { return data.data(); }
    uint32_t* pixels() { return data.data(); }

    bool operator==(const PixelBuffer& o) const { return w == o.w && h == o.h && data == o.data; }
    bool operator!=(const PixelBuffer& o) const { return !(*this == o); }

    // The pixels of `area` (clipped to the picture) as a new picture.
    PixelBuffer crop(const CRect& area) const;

private:
    CCoord w = 0, h = 0;
    std::vector<uint32_t> data;
};

// Blends `color` over `dst` with coverage 0..255, in integers so that every
// build gives the same pixel.
inline uint32_t blendPixel(uint32_t dst, uint32_t color, uint32_t coverage) {
    if (coverage >= 255) return color;
    if (coverage == 0) return dst;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t d = (dst >> shift) & 0xff, c = (color >> shift) & 0xff;
        const int32_t v = d + ((c - d) * static_cast<int32_t>(coverage) + (c > d ? 127 : -127)) / 255;
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

// Encodes as PNG (RGB); empty when encoding fails.
std::vector<unsigned char> encodePng(const PixelBuffer& picture);
bool writePng(const PixelBuffer& picture, const char* path);

// 24-bit uncompressed Windows bitmaps: with a file header ("BM"), as files
// are stored, or without one, as the module's bitmap resources are.
std::vector<unsigned char> encodeBmp(const PixelBuffer& picture);
// False, leaving `out` empty, for anything but a well-formed 24-bit
// uncompressed bitmap that lies within `size` bytes.
bool decodeBmp(const unsigned char* bytes, size_t size, PixelBuffer& out);

}  // namespace gui
