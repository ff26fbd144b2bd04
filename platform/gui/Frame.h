#pragma once

// The window's root: owns its views, draws them into its back buffer in the
// order they were added, redraws the dirty ones at idle, dispatches the
// mouse and the keys, and hosts the pop-up list of an option menu. A
// platform window (if any) only shows the back buffer and feeds input.
//
// Threads: editor thread only.

#include <memory>
#include <vector>

#include "platform/gui/PlatformWindow.h"
#include "platform/gui/View.h"

class COptionMenu;

class CFrame : public CView, public gui::WindowListener {
public:
    // Asks `editor` (if any) for a window of `size` in `systemWindow`.
    CFrame(const CRect& size, void* systemWindow, gui::EditorLink* editor);

    // The frame takes over the caller's reference to the view.
    bool addView(CView* view);
    bool removeView(CView* view, bool withForget = true);
    void removeAll(bool withForget = true);
    int32_t getNbViews() const { return static_cast<int32_t>(views.size()); }
    CView* getView(int32_t index) const;

    // Window events, then the dirty views redrawn and shown.
    void idle();
    void pumpEvents();
    void redrawDirty();
    // Everything drawn afresh.
    void redraw();
    void draw(CDrawContext* context) override;
    const gui::PixelBuffer& getBackBuffer() const { return backBuffer; }

    // Shown where no background bitmap is set.
    void setBackgroundColor(const CColor& c) { backgroundColor = c; setDirty(); }

    void beginEdit(int32_t tag);
    void endEdit(int32_t tag);
    // The editor is done with this frame: the window goes now, and the frame
    // calls the editor no more. A call into the frame still under way (the
    // host closed the editor inside a callback) finishes on the closed frame,
    // which draws nothing; it lives until that call and the last reference
    // are gone.
    void close();
    bool isClosed() const { return closed; }
    gui::EditorLink* getEditor() const { return editor; }
    gui::PlatformWindow* getPlatformWindow() const { return window.get(); }
    bool hasWindow() const { return window != nullptr; }

    // The option menu's pop-up list: opened at the menu's top left (with
    // kPopupStyle) or under it, closed by a pick, a click outside or Escape.
    void openPopup(COptionMenu* menu);
    void closePopup();
    COptionMenu* getPopupMenu() const { return popupMenu; }
    CRect getPopupRect() const { return popupRect; }
    CRect getPopupEntryRect(int32_t index) const;
    int32_t getPopupHighlight() const { return popupHighlight; }

    // gui::WindowListener: input in frame pixels.
    void windowMouseDown(CPoint where, int32_t buttons) override;
    void windowMouseMoved(CPoint where, int32_t buttons) override;
    void windowMouseUp(CPoint where, int32_t buttons) override;
    void windowKeyDown(int32_t key) override;
    void windowWheel(CPoint where, float notches, int32_t buttons) override;
    const gui::PixelBuffer& windowPixels() const override { return backBuffer; }
    void windowIdle() override;
    void beginDelivery() override { remember(); }
    void endDelivery() override { forget(); }

    static constexpr CCoord kPopupEntryHeight = 18;

protected:
    ~CFrame() override;

private:
    void redrawArea(const CRect& area);
    CRect popupArea() const;  // the list and its shadow
    void drawPopup(CDrawContext& context);
    int32_t popupEntryAt(CPoint where) const;
    void pickPopupEntry(int32_t index);
    void show(const CRect& area);

    gui::EditorLink* editor;
    std::unique_ptr<gui::PlatformWindow> window;
    std::vector<CView*> views;
    gui::PixelBuffer backBuffer;
    CColor backgroundColor = kBlackCColor;
    CView* mouseCapture = nullptr;
    COptionMenu* popupMenu = nullptr;
    CRect popupRect;
    int32_t popupHighlight = -1;
    CPoint popupPress;
    bool popupPressMoved = false;
    bool popupOpening = false;  // the press that opened the list is still down
    bool closed = false;
};
