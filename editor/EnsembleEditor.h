#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

#include <atomic>

#include "editor/LayoutEditor.h"

// The plug-in's window: a fixed 450 x 365 panel with the voice-count menu,
// four vertical sliders and their read-outs. It sends the user's changes
// through the parameter bridge as gestures, mirrors the plug-in's changes
// into its controls and disables the stereo-spread slider while the output
// is mono. It knows the plug-in only through the bridge and the parameter
// table.
//
// Threads: open, close, idle, valueChanged and all drawing run on the host's
// editor thread. setParameter and setStereoOutput may come on any thread:
// they only mark what changed, atomically, and idle brings the controls up
// to date on the editor thread, so no other thread ever touches a view or
// the registry.
class EnsembleEditor : public LayoutEditor {
public:
    static constexpr VstInt16 kWidth = 450;
    static constexpr VstInt16 kHeight = 365;
    static constexpr int32_t kSpecVoiceCountMenu = 100;
    static const ControlSpec kEditorLayout[];

    // For VST 2.4: registers with the effect, which owns it.
    explicit EnsembleEditor(AudioEffect* effect);
    // For any other format: over that format's bridge, owned by the caller.
    explicit EnsembleEditor(ParameterBridge* bridge);
    ~EnsembleEditor() override;  // closes a window still open

    // A second open without a close first closes the old window. Answers
    // false, with nothing left open, when no window can be made (no window
    // system, no display).
    bool open(void* systemWindow) override;
    void close() override;
    void idle() override;
    void setParameter(VstInt32 index, float value) override;  // any thread

    CView* createCustomControl(int32_t type, CRect rect, int32_t tag, int32_t bitmapId, int32_t auxValue) override;
    float getDefaultValue(int32_t tag) override;
    const char* readoutUnit(int32_t index) const override;
    void valueChanged(CDrawContext* context, CControl* control) override;

    void setStereoOutput(bool stereo);  // any thread

    bool isOpen() const { return opened.load(std::memory_order_acquire); }
    CBitmap* getSavedSpreadHandle() const { return savedSpreadHandle; }

private:
    void applyNotifications();  // editor thread

    std::atomic<bool> opened{false};
    CBitmap* savedSpreadHandle = nullptr;
    std::atomic<uint32_t> changedParameters{0};  // one bit per parameter index 0..4
    std::atomic<int32_t> stereoRequest{-1};       // -1 none, 0 mono, 1 stereo
};
