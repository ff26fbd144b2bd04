#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

// An editor window built from a static table: one frame over a background
// bitmap and one view per record, connected to the effect's parameters and
// entered in a registry that finds them again by parameter or by id. The
// parameters are the parameter bridge's (see AEffGUIEditor).

#include <atomic>
#include <memory>
#include <vector>

#include "platform/gui/AEffGUIEditor.h"

enum ControlSpecKind : int32_t {
    kSpecView = 1,
    kSpecKickButton = 6,
    kSpecOnOffButton = 11,
    kSpecParamDisplay = 12,
    kSpecHorizontalSlider = 16,
    kSpecVerticalSlider = 17,
    kSpecVuMeter = 21,
    kSpecTextLabel = 22,
    kSpecSunkenFrame = 23,
};

// One view of a layout table. A table ends at the first record whose text
// is null.
struct ControlSpec {
    int16_t left, top, right, bottom;
    int32_t type;
    int32_t id;        // four-character code; four blanks for none
    int32_t tag;       // parameter index, -1 for none
    int32_t bitmapId;  // main image; a text label's alignment
    int32_t auxValue;  // slider handle, meter's lit image, read-out's parameter, label's font
    const char* text;
};

constexpr int32_t kNoControlId = 0x20202020;  // four blanks

// What a read-out's text conversion needs: the bridge and the parameter.
struct ParamDisplayContext {
    ParameterBridge* bridge;
    int32_t index;
    const char* unit;  // shown after a number, or null
};

// Threads: buildLayout, close, the factories, the lookups and
// setSliderDisabled run on the editor thread. The registry's count is read
// atomically, so a lookup from elsewhere sees a consistent count, but views
// it returns live only while the window is open; the concrete editor keeps
// other threads away from them.
class LayoutEditor : public AEffGUIEditor, public CControlListener {
public:
    static constexpr int32_t kMaxControls = 100;

    explicit LayoutEditor(AudioEffect* effect);
    explicit LayoutEditor(ParameterBridge* bridge);
    ~LayoutEditor() override;

    // Forgets the host's window and empties the registry; the frame is the
    // concrete editor's to destroy.
    void close() override;

    // Makes the frame and the views of `table`. A broken table (a record that
    // makes no view, or a 100th view) stops the building there: the views
    // made so far stay, and layoutIsComplete() answers false.
    virtual void buildLayout(const ControlSpec* table, int32_t backgroundBitmapId);
    virtual CView* createCustomControl(int32_t type, CRect rect, int32_t tag, int32_t bitmapId, int32_t auxValue) = 0;
    virtual float getDefaultValue(int32_t tag) = 0;
    // The unit a read-out of the parameter shows after its number; none by default.
    virtual const char* readoutUnit(int32_t) const { return nullptr; }

    CView* findControlById(int32_t id) const;
    CView* findControlByTag(int32_t tag) const;
    // Switches the slider under `tag` off (keeping its handle, returned with a
    // reference the caller holds) or on (giving `savedHandle` back).
    CBitmap* setSliderDisabled(bool disable, int32_t tag, CBitmap* savedHandle);
    // The read-outs' text conversion: the bridge's display text, and the
    // unit after it where the text is a number.
    static void displayParameterText(float value, char* text, void* context);

    int32_t getControlCount() const { return controlCount.load(std::memory_order_acquire); }
    bool layoutIsComplete() const { return layoutComplete; }

protected:
    int32_t controlIds[kMaxControls] = {};
    int32_t controlTags[kMaxControls] = {};
    CView* controls[kMaxControls] = {};
    std::atomic<int32_t> controlCount{0};

private:
    CView* makeView(const ControlSpec& record);
    void build(const ControlSpec* table, int32_t backgroundBitmapId);

    std::vector<std::unique_ptr<ParamDisplayContext>> displayContexts;  // one per read-out of the open window
    bool layoutComplete = true;
};
