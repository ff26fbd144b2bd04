#pragma once

#include "platform/gui/PixelBuffer.h"
#include "platform/gui/ReferenceCounter.h"

class CDrawContext;

// A picture loaded from the module's bitmap resources by id. An id that
// does not exist, or data that is no well-formed bitmap, gives a bitmap of
// 0 x 0 pixels that draws nothing.
class CBitmap : public CReferenceCounter {
public:
    explicit CBitmap(int32_t resourceId);
    // A bitmap of given pixels (the artwork tool and the tests make these).
    explicit CBitmap(gui::PixelBuffer pixels);

    CCoord getWidth() const { return picture.width(); }
    CCoord getHeight() const { return picture.height(); }
    int32_t getResourceId() const { return resourceId; }
    const gui::PixelBuffer& pixels() const { return picture; }

    // Draws the part of the bitmap that starts at `offset` into `rect`.
    void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0));

private:
    ~CBitmap() override = default;
    int32_t resourceId = 0;
    gui::PixelBuffer picture;
};
