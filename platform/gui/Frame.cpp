/*
 * Keeps a stack of views, draws them into one back buffer and passes the window's mouse, wheel,
 * key and idle events on to them. Changed views are marked dirty; redrawDirty repaints their areas
 * and then asks the window to show them. An open pop-up list takes mouse and key input ahead of
 * the views; otherwise the view that handled a press receives the moves and the release. Event
 * handlers may end in the host closing the editor, so they hold a reference to the frame, and
 * close drops the link to the editor.
 */
#include "platform/gui/Frame.h"

#include <algorithm>
#include <cstdlib>

#include "platform/gui/Controls.h"

namespace {

// The pop-up list's look.
constexpr CColor kPopupBack{38, 42, 50, 255};
constexpr CColor kPopupBorder{12, 14, 18, 255};
constexpr CColor kPopupText{236, 240, 245, 255};
constexpr CColor kPopupHighlight{46, 118, 214, 255};
constexpr CColor kPopupCheck{120, 190, 255, 255};
// Distance of the text from the list's left edge: entries start 2 pixels in and drawPopup adds the
// other 20, leaving room for the check mark.
constexpr CCoord kPopupTextInset = 22;

}  // namespace

CFrame::CFrame(const CRect& r, void* systemWindow, gui::EditorLink* link)
    : CView(r), editor(link), backBuffer(r.width(), r.height()) {
    // Without a link there is no window, yet the frame can still draw into its back buffer.
    if (editor) window = editor->createWindow(systemWindow, r, *this);
}

CFrame::~CFrame() {
    // The window goes first, so that it asks nothing of views being destroyed.
    window.reset();
    // A gesture still going on (the list open, a handle held) ends here, so
    // that the host hears the end of every gesture it heard begin.
    if (popupMenu) {
        // The member is cleared before endEdit, so a call coming back into the frame finds no open
        // list.
        COptionMenu* menu = popupMenu;
        popupMenu = nullptr;
        menu->endEdit();
    }
    if (mouseCapture) {
        CView* v = mouseCapture;
        mouseCapture = nullptr;
        // A point outside the frame, so the view doesn't see the release as happening over itself.
        CPoint nowhere(-1, -1);
        v->onMouseUp(nowhere, 0);
    }
    removeAll(true);
}

// Takes no reference of its own: the caller's passes to the frame and is released by a removal
// with `withForget`. Later views lie above earlier ones.
bool CFrame::addView(CView* view) {
    if (!view) return false;
    views.push_back(view);
    view->setFrame(this);
    view->setDirty();
    return true;
}

bool CFrame::removeView(CView* view, bool withForget) {
    auto it = std::find(views.begin(), views.end(), view);
    if (it == views.end()) return false;
    views.erase(it);
    // Both pointers must go before forget, which may destroy the view they point to.
    if (mouseCapture == view) mouseCapture = nullptr;
    if (popupMenu == view) popupMenu = nullptr;
    view->setFrame(nullptr);
    if (withForget) view->forget();
    return true;
}

void CFrame::removeAll(bool withForget) {
    mouseCapture = nullptr;
    popupMenu = nullptr;
    std::vector<CView*> all;
    // Emptied before the views are released, so code run by forget sees no views and cannot
    // disturb the loop.
    all.swap(views);
    for (CView* v : all) {
        v->setFrame(nullptr);
        if (withForget) v->forget();
    }
}

CView* CFrame::getView(int32_t index) const {
    return index >= 0 && index < getNbViews() ? views[static_cast<size_t>(index)] : nullptr;
}

void CFrame::close() {
    // The window first: closed from another thread than its own, that waits
    // (a bounded time) for the window's thread to finish what it is
    // delivering, before anything here changes.
    if (window) window->close();
    // From here redrawArea does nothing, and with the link gone edits and idle ticks no longer
    // reach the editor.
    closed = true;
    editor = nullptr;
}

void CFrame::beginEdit(int32_t tag) {
    if (editor) editor->beginEdit(tag);
}

void CFrame::endEdit(int32_t tag) {
    if (editor) editor->endEdit(tag);
}

// --- Drawing -------------------------------------------------------------------

void CFrame::draw(CDrawContext* context) {
    if (!context) return;
    // Serves as the area to redraw: views that don't overlap it are skipped.
    const CRect savedClip = context->getClipRect();
    if (background) {
        background->draw(context, CRect(0, 0, size.width(), size.height()));
    } else {
        context->setFillColor(backgroundColor);
        context->fillRect(CRect(0, 0, size.width(), size.height()));
    }
    for (CView* v : views) {
        if (!v->getDrawArea().rectOverlap(savedClip)) continue;
        v->draw(context);
        // Undoes a narrower clip left by the view, which would otherwise cut the next one.
        context->setClipRect(savedClip);
    }
    // Drawn last, so that the list lies above the views.
    if (popupMenu && popupArea().rectOverlap(savedClip)) drawPopup(*context);
}

void CFrame::redrawArea(const CRect& area) {
    if (closed) return;  // its views may refer to what the editor let go at the close
    const CRect a = area.intersected(backBuffer.bounds());
    if (a.isEmpty()) return;
    // A fresh context per redraw, so no colour, font or pen carries over from an earlier one; its
    // clip leaves the pixels outside the area as they were.
    CDrawContext context(backBuffer);
    context.setClipRect(a);
    draw(&context);
}

// Doesn't draw: the back buffer must already hold the new pixels, which is why callers run
// redrawArea first.
void CFrame::show(const CRect& area) {
    if (window && !area.isEmpty()) window->invalidate(area.intersected(backBuffer.bounds()));
}

void CFrame::redraw() {
    // Cleared before drawing, so a view that marks itself dirty meanwhile is picked up by the next
    // redrawDirty.
    for (CView* v : views) v->setDirty(false);
    redrawArea(backBuffer.bounds());
    show(backBuffer.bounds());
}

// Each call from outside that can reach the host holds a reference: the
// host may close the editor inside it, and the frame goes on to the end.

void CFrame::idle() {
    CReferenceHold keep(this);
    pumpEvents();
    redrawDirty();
}

void CFrame::pumpEvents() {
    CReferenceHold keep(this);
    if (window) window->pumpEvents();
}

void CFrame::redrawDirty() {
    // Grows to cover the areas of the dirty views, so the window is told once after the loop; if
    // nothing was dirty it stays empty and show ignores it.
    CRect changed;
    for (CView* v : views) {
        if (!v->isDirty()) continue;
        // Whatever lies under and over the view is drawn again with it.
        v->setDirty(false);
        const CRect area = v->getDrawArea();
        redrawArea(area);
        changed = changed.united(area.intersected(backBuffer.bounds()));
    }
    show(changed);
}

// --- Mouse and keys ------------------------------------------------------------------

void CFrame::windowMouseDown(CPoint where, int32_t buttons) {
    CReferenceHold keep(this);
    if (popupMenu) {
        // With a list open the press is used up here and doesn't reach the views: on an entry it
        // picks, outside the list it closes, on the margin it does nothing.
        const int32_t entry = popupEntryAt(where);
        if (entry >= 0)
            pickPopupEntry(entry);
        else if (!popupRect.pointInside(where))
            closePopup();
        return;
    }
    mouseCapture = nullptr;
    // The topmost view under the pointer that takes the mouse.
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        CView* v = *it;
        if (!v->getViewSize().pointInside(where)) continue;
        if (!v->getMouseEnabled()) return;  // a disabled view ignores every click
        CReferenceHold keepView(v);
        CPoint p = where;
        if (v->onMouseDown(p, buttons) == kMouseEventHandled) mouseCapture = v;
        // The search ends at the topmost view even if it declined, so views below don't get the
        // press. The handler may also have changed `views`, after which the iterator could not be
        // advanced.
        break;
    }
    // A list open at this point was opened by this very press, since an earlier one returns above;
    // the position tells a click from a drag later.
    if (popupMenu) {
        popupOpening = true;
        popupPress = where;
        popupPressMoved = false;
    }
    redrawDirty();
}

void CFrame::windowMouseMoved(CPoint where, int32_t buttons) {
    CReferenceHold keep(this);
    if (popupMenu) {
        // More than 2 pixels makes it a drag: pressed at (50, 50), a move to (52, 50) is still a
        // click, (53, 50) is not. The flag stays set if the pointer returns. Without it, releasing
        // the opening click could pick the entry under the pointer.
        if (std::abs(where.h - popupPress.h) > 2 || std::abs(where.v - popupPress.v) > 2) popupPressMoved = true;
        const int32_t entry = popupEntryAt(where);
        // Repaints on a change only; off the entries the value is -1 and the highlight disappears.
        if (entry != popupHighlight) {
            popupHighlight = entry;
            redrawArea(popupArea());
            show(popupArea());
        }
        return;
    }
    if (mouseCapture) {
        CReferenceHold keepView(mouseCapture);
        CPoint p = where;
        mouseCapture->onMouseMoved(p, buttons);
        redrawDirty();
    }
}

void CFrame::windowMouseUp(CPoint where, int32_t buttons) {
    CReferenceHold keep(this);
    if (popupMenu) {
        // Press, drag onto an entry, release: a pick too.
        if (popupOpening && popupPressMoved) {
            const int32_t entry = popupEntryAt(where);
            if (entry >= 0) pickPopupEntry(entry);
        }
        // After a plain click the list stays open, and later releases no longer count as the end
        // of the opening drag.
        popupOpening = false;
        return;
    }
    if (mouseCapture) {
        CView* v = mouseCapture;
        // Cleared before the call, so the handler finds the capture already ended.
        mouseCapture = nullptr;
        CReferenceHold keepView(v);
        CPoint p = where;
        v->onMouseUp(p, buttons);
        redrawDirty();
    }
}

void CFrame::windowWheel(CPoint where, float notches, int32_t buttons) {
    CReferenceHold keep(this);
    // The wheel must not change a value under an open list or in the middle of a drag.
    if (popupMenu || mouseCapture) return;
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        CView* v = *it;
        if (!v->getViewSize().pointInside(where)) continue;
        CReferenceHold keepView(v);
        // A disabled view still uses up the turn; it doesn't fall through to views beneath.
        if (v->getMouseEnabled()) v->onWheel(where, notches, buttons);
        break;
    }
    redrawDirty();
}

void CFrame::windowIdle() {
    CReferenceHold keep(this);
    if (editor) editor->idleOnWindowThread();
}

void CFrame::windowKeyDown(int32_t key) {
    CReferenceHold keep(this);
    if (!popupMenu) return;
    const int32_t count = popupMenu->getNbEntries();
    switch (key) {
    case gui::kKeyEscape: closePopup(); return;
    case gui::kKeyReturn:
        // With no entry highlighted, Return leaves the list open.
        if (popupHighlight >= 0) pickPopupEntry(popupHighlight);
        return;
    // Wraps at both ends: with 5 entries, Up from 0 or from no highlight goes to 4, and Down from
    // 4 goes to 0.
    case gui::kKeyUp: popupHighlight = popupHighlight <= 0 ? count - 1 : popupHighlight - 1; break;
    case gui::kKeyDown: popupHighlight = popupHighlight + 1 >= count ? 0 : popupHighlight + 1; break;
    default: return;
    }
    redrawArea(popupArea());
    show(popupArea());
}

// --- Pop-up list ---------------------------------------------------------------------

void CFrame::openPopup(COptionMenu* menu) {
    // One list at a time; a second request is ignored until the first is closed.
    if (!menu || popupMenu) return;
    // Used for measuring only, with the menu's font, so the widths match what drawPopup will draw.
    CDrawContext measure(backBuffer);
    measure.setFont(menu->getFont(), 0, menu->getTxtFace());
    CCoord width = menu->getViewSize().width();
    for (int32_t i = 0; i < menu->getNbEntries(); ++i)
        width = std::max(width, measure.getStringWidth(menu->getEntry(i)) + 2 * kPopupTextInset);
    // The extra 4 are the 2-pixel margins above and below that getPopupEntryRect leaves.
    const CCoord height = menu->getNbEntries() * kPopupEntryHeight + 4;
    CCoord left = menu->getViewSize().left;
    // With kPopupStyle the list covers the menu itself; otherwise it hangs below.
    CCoord top = (menu->getStyle() & kPopupStyle) ? menu->getViewSize().top : menu->getViewSize().bottom;
    // Kept inside the frame where it fits.
    left = std::max<CCoord>(0, std::min(left, size.width() - width));
    // In a frame 300 high, a list of 120 wanted at 250 moves up to 180. The outer max wins for a
    // list taller than the frame: it starts at 0 and is cut off below.
    top = std::max<CCoord>(0, std::min(top, size.height() - height));
    popupMenu = menu;
    popupRect = CRect(left, top, left + width, top + height);
    popupHighlight = menu->getCurrent();
    // Starts a gesture that closePopup, pickPopupEntry or the destructor must end with endEdit.
    menu->beginEdit();
    menu->setDirty();
    redrawArea(popupArea());
    show(popupArea());
}

void CFrame::closePopup() {
    if (!popupMenu) return;
    COptionMenu* menu = popupMenu;
    // Taken before popupRect is reset, after which popupArea would be empty and the list would
    // stay on screen.
    const CRect area = popupArea();
    // Must be null before the redraw, or draw would paint the list again.
    popupMenu = nullptr;
    popupRect = CRect();
    popupHighlight = -1;
    popupOpening = false;
    menu->setDirty();
    redrawArea(area);
    show(area);
    // Last, because it can reach the host, which may close the editor.
    menu->endEdit();
}

// Needs an open list and an index valid for it; callers take the index from popupEntryAt or the
// highlight.
void CFrame::pickPopupEntry(int32_t index) {
    COptionMenu* menu = popupMenu;
    const CRect area = popupArea();
    popupMenu = nullptr;
    popupRect = CRect();
    popupHighlight = -1;
    popupOpening = false;
    // Comes before endEdit, so the pick falls within the gesture begun by openPopup.
    menu->pick(index);
    menu->setDirty();
    redrawArea(area);
    show(area);
    menu->endEdit();
    // Repaints the menu and whatever other views the pick marked dirty.
    redrawDirty();
}

// Includes the 3-pixel shadow to the right and below; it must grow with the shadow in drawPopup,
// or remains would stay on screen after closing.
CRect CFrame::popupArea() const {
    return popupRect.isEmpty() ? CRect() : CRect(popupRect.left, popupRect.top, popupRect.right + 3, popupRect.bottom + 3);
}

// Used for both drawing and hit testing, so the highlighted row and the clickable one coincide. An
// invalid index gives an empty rectangle.
CRect CFrame::getPopupEntryRect(int32_t index) const {
    if (!popupMenu || index < 0 || index >= popupMenu->getNbEntries()) return CRect();
    const CCoord top = popupRect.top + 2 + index * kPopupEntryHeight;
    return CRect(popupRect.left + 2, top, popupRect.right - 2, top + kPopupEntryHeight);
}

int32_t CFrame::popupEntryAt(CPoint where) const {
    if (!popupMenu) return -1;
    for (int32_t i = 0; i < popupMenu->getNbEntries(); ++i)
        if (getPopupEntryRect(i).pointInside(where)) return i;
    return -1;
}

void CFrame::drawPopup(CDrawContext& context) {
    const CRect r = popupRect;
    // A soft shadow, the panel and its border.
    context.blendRect(CRect(r.left + 3, r.bottom, r.right + 3, r.bottom + 3), kBlackCColor, 60);
    // Ends where the bottom strip begins; an overlap would be blended twice and make the corner
    // darker.
    context.blendRect(CRect(r.right, r.top + 3, r.right + 3, r.bottom), kBlackCColor, 60);
    context.setFillColor(kPopupBack);
    context.fillRect(r);
    context.setFrameColor(kPopupBorder);
    context.drawRect(r);
    context.setFont(popupMenu->getFont(), 0, popupMenu->getTxtFace());
    for (int32_t i = 0; i < popupMenu->getNbEntries(); ++i) {
        const CRect e = getPopupEntryRect(i);
        if (i == popupHighlight) {
            context.setFillColor(kPopupHighlight);
            context.fillRect(e);
        }
        if (i == popupMenu->getCurrent()) {
            // A check mark before the current entry.
            const double cx = e.left + 10, cy = e.top + e.height() / 2.0;
            const CColor check = i == popupHighlight ? kPopupText : kPopupCheck;
            // Two strokes meeting at (cx - 1.5, cy + 3), the low point of the mark.
            context.strokeLine(cx - 4, cy, cx - 1.5, cy + 3, 1.6, check);
            context.strokeLine(cx - 1.5, cy + 3, cx + 4, cy - 3.5, 1.6, check);
        }
        context.setFontColor(kPopupText);
        CRect textRect = e;
        textRect.left += kPopupTextInset - 2;
        context.drawString(popupMenu->getEntry(i), textRect, false, kLeftText);
    }
}
