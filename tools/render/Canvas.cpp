/*
 * Draws by opening a short-lived CDrawContext on the picture in each call, so no colour or font
 * setting carries over to the next. Text is measured and drawn from the same cleaned string and
 * the same rounded font size, which keeps textWidth() and fitted() in step with text().
 */
#include "tools/render/Canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/gui/DrawContext.h"

namespace render {
namespace {

// Liberation Sans capitals are 1409/2048 of the em.
constexpr double kCapitalHeight = 1409.0 / 2048;

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out.push_back(c >= 32 && c < 127 ? c : '?');
    return out;
}

CColor color(Rgb c) { return CColor{c.r, c.g, c.b, 255}; }

// Scale 1 gives 7 / 0.688 = 10.17, which callers round to 10.
double emSize(int scale) { return 7.0 * scale / kCapitalHeight; }

}  // namespace

Canvas::Canvas(int width, int height, Rgb background) : picture(width, height, color(background).pixel()) {}

void Canvas::fill(int x, int y, int width, int height, Rgb c) {
    CDrawContext context(picture);
    context.setFillColor(color(c));
    // CRect takes edges, not sizes: x 10 and width 5 end at 15.
    context.fillRect(CRect(x, y, x + width, y + height));
}

void Canvas::blend(int x, int y, int width, int height, Rgb c, float alpha) {
    CDrawContext context(picture);
    const int a = static_cast<int>(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255));
    context.blendRect(CRect(x, y, x + width, y + height), color(c), a);
}

void Canvas::text(int x, int y, const std::string& text, Rgb c, int scale) {
    CDrawContext context(picture);
    context.setFont(kNormalFont, static_cast<CCoord>(std::lround(emSize(scale))), kBoldFace);
    context.setFontColor(color(c));
    // Moves down by the height of the capitals, from the top of the text to its baseline.
    context.drawStringAt(printable(text).c_str(), x, y + 7.0 * scale);
}

int Canvas::textWidth(const std::string& text, int scale) {
    const gui::ScaledFont& font = gui::ScaledFont::get(true, std::lround(emSize(scale)));
    return static_cast<int>(std::ceil(font.textWidth(printable(text).c_str())));
}

std::string Canvas::fitted(const std::string& text, int width, int scale) {
    if (textWidth(text, scale) <= width) return text;
    // Drops one more byte each round: "Hello" is tried as "Hell...", then "Hel...", down to "..."
    // alone. If even that is too wide, the result is empty.
    for (size_t n = text.size(); n > 0; --n) {
        const std::string cut = text.substr(0, n - 1) + "...";
        if (textWidth(cut, scale) <= width) return cut;
    }
    return "";
}

std::vector<unsigned char> Canvas::png() const { return gui::encodePng(picture); }

}  // namespace render
