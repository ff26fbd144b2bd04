#pragma once

#include <cstdint>

// A colour in the order red, green, blue, alpha. Pixels in the raster are
// opaque; alpha is kept for the callers that carry it and plays no part in
// drawing.
struct CColor {
    uint8_t red = 0, green = 0, blue = 0, alpha = 255;

    constexpr bool operator==(const CColor& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    constexpr bool operator!=(const CColor& o) const { return !(*this == o); }
    // The raster's pixel: 0x00RRGGBB.
    constexpr uint32_t pixel() const {
        return (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
    }
    static constexpr CColor fromPixel(uint32_t p) {
        return CColor{uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255};
    }
};

constexpr CColor kBlackCColor{0, 0, 0, 255};
constexpr CColor kWhiteCColor{255, 255, 255, 255};
constexpr CColor kGreyCColor{127, 127, 127, 255};
constexpr CColor kRedCColor{255, 0, 0, 255};
constexpr CColor kBlueCColor{0, 0, 255, 255};
