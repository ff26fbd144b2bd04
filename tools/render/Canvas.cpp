#include "tools/render/Canvas.h"

#include <algorithm>
#include <cmath>

#include <stb_image_write.h>

// The font: quads from the public-domain stb_easy_font, drawn as rectangles.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

namespace render {
namespace {

std::vector<char> printable(const std::string& text) {
    std::vector<char> out;
    out.reserve(text.size() + 1);
    for (char c : text) out.push_back(c >= 32 && c < 127 ? c : '?');
    out.push_back(0);
    return out;
}

}  // namespace

Canvas::Canvas(int width, int height, Rgb background)
    : w(width), h(height), pixels(static_cast<size_t>(width) * height * 3) {
    fill(0, 0, width, height, background);
}

void Canvas::fill(int x, int y, int width, int height, Rgb c) { blend(x, y, width, height, c, 1.0f); }

void Canvas::blend(int x, int y, int width, int height, Rgb c, float alpha) {
    const int x0 = std::max(0, x), x1 = std::min(w, x + width);
    const int y0 = std::max(0, y), y1 = std::min(h, y + height);
    const float keep = 1.0f - alpha;
    for (int row = y0; row < y1; ++row) {
        uint8_t* p = &pixels[(static_cast<size_t>(row) * w + x0) * 3];
        for (int col = x0; col < x1; ++col, p += 3) {
            if (alpha >= 1.0f) {
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            } else {
                p[0] = static_cast<uint8_t>(std::lround(p[0] * keep + c.r * alpha));
                p[1] = static_cast<uint8_t>(std::lround(p[1] * keep + c.g * alpha));
                p[2] = static_cast<uint8_t>(std::lround(p[2] * keep + c.b * alpha));
            }
        }
    }
}

void Canvas::text(int x, int y, const std::string& text, Rgb color, int scale) {
    std::vector<char> chars = printable(text);
    struct Vertex {
        float x, y, z;
        unsigned char color[4];
    };
    std::vector<Vertex> quads(chars.size() * 80);  // far more than a glyph's segments
    const int count =
        stb_easy_font_print(0, 0, chars.data(), nullptr, quads.data(), static_cast<int>(quads.size() * sizeof(Vertex)));
    for (int q = 0; q < count; ++q) {
        const Vertex* v = &quads[static_cast<size_t>(q) * 4];
        float left = v[0].x, right = v[0].x, top = v[0].y, bottom = v[0].y;
        for (int i = 1; i < 4; ++i) {
            left = std::min(left, v[i].x), right = std::max(right, v[i].x);
            top = std::min(top, v[i].y), bottom = std::max(bottom, v[i].y);
        }
        const int px = x + static_cast<int>(std::lround(left * scale));
        const int py = y + static_cast<int>(std::lround(top * scale));
        fill(px, py, static_cast<int>(std::lround((right - left) * scale)),
             static_cast<int>(std::lround((bottom - top) * scale)), color);
    }
}

int Canvas::textWidth(const std::string& text, int scale) {
    std::vector<char> chars = printable(text);
    return stb_easy_font_width(chars.data()) * scale;
}

std::string Canvas::fitted(const std::string& text, int width, int scale) {
    if (textWidth(text, scale) <= width) return text;
    for (size_t n = text.size(); n > 0; --n) {
        const std::string cut = text.substr(0, n - 1) + "...";
        if (textWidth(cut, scale) <= width) return cut;
    }
    return "";
}

std::vector<unsigned char> Canvas::png() const {
    std::vector<unsigned char> bytes;
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(context);
        const auto* begin = static_cast<const unsigned char*>(data);
        out->insert(out->end(), begin, begin + size);
    };
    if (!stbi_write_png_to_func(append, &bytes, w, h, 3, pixels.data(), w * 3)) bytes.clear();
    return bytes;
}

}  // namespace render
