/*
 * Fills a picture from decoded resource bytes or from given pixels and leaves its drawing to the
 * context; a null context draws nothing.
 */
#include "platform/gui/Bitmap.h"

#include "platform/gui/DrawContext.h"
#include "platform/gui/Resources.h"

CBitmap::CBitmap(int32_t id) : resourceId(id) {
    const gui::ResourceBytes bytes = gui::findBitmapResource(id);
    if (bytes.data) gui::decodeBmp(bytes.data, bytes.size, picture);
}

CBitmap::CBitmap(gui::PixelBuffer pixels) : picture(std::move(pixels)) {}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset) {
    if (context) context->drawPicture(picture, rect, offset);
}
