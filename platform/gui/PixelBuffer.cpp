/*
 * Holds the pixel picture's storage, encodes it as PNG or BMP bytes and decodes BMP bytes back
 * into a picture. A pixel is a 32-bit word in memory but three bytes once encoded, red first for
 * PNG and blue first for BMP. encodePng builds its result in memory through rgbBytes and
 * appendBytes, and writePng puts that result on disk. encodeBmp and decodeBmp share the
 * little-endian helpers and the rule that a row fills a multiple of four bytes.
 */
#include "platform/gui/PixelBuffer.h"

#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace gui {

// One dimension of zero or less makes both zero, so 5 by -1 gives an empty picture. The length of
// data is computed from w and h, which must stay declared before it in the class.
PixelBuffer::PixelBuffer(CCoord width, CCoord height, uint32_t fill)
    : w(width > 0 && height > 0 ? width : 0),
      h(width > 0 && height > 0 ? height : 0),
      data(static_cast<size_t>(w) * h, fill) {}

PixelBuffer PixelBuffer::crop(const CRect& area) const {
    // An area outside the picture becomes a zero-sized rectangle and nothing is copied; on a 10 by
    // 10 picture, (8, 8, 12, 12) gives the 2 by 2 corner.
    const CRect r = area.intersected(bounds());
    PixelBuffer out(r.width(), r.height());
    for (CCoord y = 0; y < out.height(); ++y)
        std::memcpy(out.row(y), row(r.top + y) + r.left, sizeof(uint32_t) * out.width());
    return out;
}

namespace {

std::vector<unsigned char> rgbBytes(const PixelBuffer& p) {
    std::vector<unsigned char> rgb(static_cast<size_t>(p.width()) * p.height() * 3);
    unsigned char* o = rgb.data();
    for (CCoord y = 0; y < p.height(); ++y)
        for (CCoord x = 0; x < p.width(); ++x) {
            const uint32_t v = p.at(x, y);
            *o++ = static_cast<unsigned char>(v >> 16);
            *o++ = static_cast<unsigned char>(v >> 8);
            *o++ = static_cast<unsigned char>(v);
        }
    return rgb;
}

// The PNG encoder may deliver its output in several pieces, so each is appended to the vector
// passed as context.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// The top byte is made unsigned before the shift, since 128 or more moved up by 24 would reach an
// int's sign bit.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
void put16(std::vector<unsigned char>& v, uint16_t x) {
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}

}  // namespace

std::vector<unsigned char> encodePng(const PixelBuffer& p) {
    std::vector<unsigned char> out;
    if (p.empty()) return out;
    const std::vector<unsigned char> rgb = rgbBytes(p);
    // Clearing on failure keeps partial output from passing for a picture, as writePng knows
    // failure by an empty result.
    if (!stbi_write_png_to_func(appendBytes, &out, p.width(), p.height(), 3, rgb.data(), p.width() * 3)) out.clear();
    return out;
}

bool writePng(const PixelBuffer& p, const char* path) {
    const std::vector<unsigned char> png = encodePng(p);
    if (png.empty()) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first so that the file is closed even after a short write; it also flushes
    // buffered bytes, so its failure counts as a failed write.
    const bool ok = std::fclose(f) == 0 && written;
    if (!ok) std::remove(path);  // no half-written picture stays behind
    return ok;
}

std::vector<unsigned char> encodeBmp(const PixelBuffer& p) {
    // Rounds a row up to a multiple of four bytes: a width of 5 needs 15 and takes 16.
    const uint32_t stride = (static_cast<uint32_t>(p.width()) * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * static_cast<uint32_t>(p.height());
    std::vector<unsigned char> v;
    v.reserve(54 + imageSize);
    v.push_back('B'), v.push_back('M');
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
    // first pixel row.
    put32(v, 54 + imageSize);
    put32(v, 0);
    put32(v, 54);
    put32(v, 40);
    put32(v, static_cast<uint32_t>(p.width()));
    put32(v, static_cast<uint32_t>(p.height()));  // positive: bottom-up rows
    put16(v, 1);
    put16(v, 24);
    put32(v, 0);  // BI_RGB
    put32(v, imageSize);
    put32(v, 2835), put32(v, 2835);  // 72 dpi
    put32(v, 0), put32(v, 0);
    for (CCoord y = p.height() - 1; y >= 0; --y) {
        const size_t start = v.size();
        for (CCoord x = 0; x < p.width(); ++x) {
            const uint32_t c = p.at(x, y);
            v.push_back(static_cast<unsigned char>(c));
            v.push_back(static_cast<unsigned char>(c >> 8));
            v.push_back(static_cast<unsigned char>(c >> 16));
        }
        while (v.size() - start < stride) v.push_back(0);
    }
    return v;
}

bool decodeBmp(const unsigned char* bytes, size_t size, PixelBuffer& out) {
    out = PixelBuffer();
    if (!bytes) return false;
    size_t info = 0, pixelsAt = 0;
    if (size >= 14 && bytes[0] == 'B' && bytes[1] == 'M') {
        info = 14;
        pixelsAt = le32(bytes + 10);
    }
    if (size < info + 40) return false;
    const uint32_t headerSize = le32(bytes + info);
    // The size check above keeps size - info from wrapping. Headers longer than 40 bytes pass,
    // because the fields read below lie within the first 40.
    if (headerSize < 40 || headerSize > size - info) return false;
    const int32_t width = static_cast<int32_t>(le32(bytes + info + 4));
    const int32_t rawHeight = static_cast<int32_t>(le32(bytes + info + 8));
    const uint16_t planes = le16(bytes + info + 12), bits = le16(bytes + info + 14);
    const uint32_t compression = le32(bytes + info + 16);
    if (planes != 1 || bits != 24 || compression != 0) return false;
    // These bounds also make it possible to negate the height without overflow.
    if (width <= 0 || width > 16384 || rawHeight == 0 || rawHeight < -16384 || rawHeight > 16384) return false;
    const bool topDown = rawHeight < 0;
    const int32_t height = topDown ? -rawHeight : rawHeight;
    if (info == 0) pixelsAt = headerSize;  // a resource: the rows follow the header
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    // The offset is compared with size before the subtraction, which could otherwise wrap.
    // Dividing the remainder by the stride counts whole rows: 40 bytes at stride 16 hold 2, so a
    // height of 3 is refused.
    if (pixelsAt < info + headerSize || pixelsAt > size || (size - pixelsAt) / stride < static_cast<size_t>(height))
        return false;
    PixelBuffer p(width, height);
    for (int32_t y = 0; y < height; ++y) {
        // For a bottom-up bitmap of height 4, picture row 0 is read from stored row 3.
        const unsigned char* src = bytes + pixelsAt + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
        uint32_t* dst = p.row(y);
        for (int32_t x = 0; x < width; ++x, src += 3) dst[x] = (uint32_t(src[2]) << 16) | (uint32_t(src[1]) << 8) | src[0];
    }
    out = std::move(p);
    return true;
}

}  // namespace gui
