#include "editor/EnsembleEditor.h"

#include "core/ParameterTable.h"
#include "editor/CustomControls.h"
#include "resources/ResourceIds.h"

namespace {

constexpr int32_t kBlank = kNoControlId;
constexpr int32_t kReadoutIds[kParameterCount] = {0, fourCharCode('V', 'i', 'b', 'V'), fourCharCode('P', 'i', 't', 'V'),
                                             fourCharCode('D', 'e', 'l', 'V'), fourCharCode('S', 'p', 'r', 'd')};

}  // namespace

const ControlSpec EnsembleEditor::kEditorLayout[] = {
    {24, 100, 99, 115, kSpecVoiceCountMenu, kBlank, kParamVoices, ENSEMBLIX_BITMAP_MENU_BACKGROUND, 0, " "},
    {132, 153, 164, 306, kSpecVerticalSlider, kBlank, kParamVibratoVar, ENSEMBLIX_BITMAP_SLIDER_BODY, ENSEMBLIX_BITMAP_SLIDER_HANDLE, " "},
    {112, 100, 182, 115, kSpecParamDisplay, fourCharCode('V', 'i', 'b', 'V'), -1, ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, kParamVibratoVar, " "},
    {207, 153, 239, 306, kSpecVerticalSlider, kBlank, kParamPitchVar, ENSEMBLIX_BITMAP_SLIDER_BODY, ENSEMBLIX_BITMAP_SLIDER_HANDLE, " "},
    {189, 100, 259, 115, kSpecParamDisplay, fourCharCode('P', 'i', 't', 'V'), -1, ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, kParamPitchVar, " "},
    {282, 153, 314, 306, kSpecVerticalSlider, kBlank, kParamTimingVar, ENSEMBLIX_BITMAP_SLIDER_BODY, ENSEMBLIX_BITMAP_SLIDER_HANDLE, " "},
    {266, 100, 336, 115, kSpecParamDisplay, fourCharCode('D', 'e', 'l', 'V'), -1, ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, kParamTimingVar, " "},
    {372, 153, 404, 306, kSpecVerticalSlider, fourCharCode('S', 'p', 'C', 'n'), kParamSpread, ENSEMBLIX_BITMAP_SLIDER_BODY,
     ENSEMBLIX_BITMAP_SLIDER_HANDLE, " "},
    {350, 100, 424, 115, kSpecParamDisplay, fourCharCode('S', 'p', 'r', 'd'), -1, ENSEMBLIX_BITMAP_DISPLAY_BACKGROUND, kParamSpread, " "},
    {0, 0, 0, 0, 0, kBlank, -1, 0, 0, nullptr},
};

EnsembleEditor::EnsembleEditor(AudioEffect* owner) : LayoutEditor(owner) { rect = ERect{0, 0, kHeight, kWidth}; }

EnsembleEditor::EnsembleEditor(ParameterBridge* parameters) : LayoutEditor(parameters) {
    rect = ERect{0, 0, kHeight, kWidth};
}

EnsembleEditor::~EnsembleEditor() { close(); }

bool EnsembleEditor::open(void* window) {
    if (frame) close();
    LayoutEditor::open(window);
    buildLayout(kEditorLayout, ENSEMBLIX_BITMAP_BACKGROUND);
    if (!frame || !frame->hasWindow()) {
        close();
        return false;
    }
    savedSpreadHandle = nullptr;
    savedSpreadHandle = setSliderDisabled(!bridge->isStereoOutput(), kParamSpread, nullptr);
    frame->redraw();
    opened.store(true, std::memory_order_release);
    return true;
}

void EnsembleEditor::close() {
    opened.store(false, std::memory_order_release);
    // The registry is emptied before the views go, so that no lookup can
    // find a view being destroyed.
    controlCount.store(0, std::memory_order_release);
    // The window goes before the views' helpers (see CFrame::close).
    if (frame) frame->close();
    if (savedSpreadHandle) {
        savedSpreadHandle->forget();
        savedSpreadHandle = nullptr;
    }
    LayoutEditor::close();
    // Last: the ends of open gestures go to the host, which may open the
    // editor again from there.
    closeFrame();
}

void EnsembleEditor::idle() {
    if (!frame || idleHandedOver()) return;
    // The events may close the editor (and open it again) through the host:
    // then this idle is over.
    CFrame* current = frame;
    CReferenceHold keep(current);
    current->pumpEvents();
    if (frame != current) return;
    if (isOpen()) applyNotifications();
    current->redrawDirty();
}

void EnsembleEditor::setParameter(VstInt32 index, float) {
    // The value itself is not used: idle shows the bridge's current value.
    if (index >= 0 && index < kParameterCount) changedParameters.fetch_or(1u << index, std::memory_order_acq_rel);
}

void EnsembleEditor::setStereoOutput(bool stereo) { stereoRequest.store(stereo ? 1 : 0, std::memory_order_release); }

void EnsembleEditor::applyNotifications() {
    const uint32_t changed = changedParameters.exchange(0, std::memory_order_acq_rel);
    for (int32_t index = 0; index < kParameterCount; ++index) {
        if (!(changed & (1u << index))) continue;
        const float value = bridge->getParameter(index);
        if (auto* control = dynamic_cast<CControl*>(findControlByTag(index))) control->setValue(value);
        if (index == kParamVoices) continue;
        if (auto* readout = dynamic_cast<CControl*>(findControlById(kReadoutIds[index]))) {
            readout->setValue(value);
            readout->setDirty(true);
        }
    }
    const int32_t stereo = stereoRequest.exchange(-1, std::memory_order_acq_rel);
    if (stereo >= 0) {
        savedSpreadHandle = setSliderDisabled(stereo == 0, kParamSpread, savedSpreadHandle);
        // Shown at once: the slider with or without its handle, the read-out's text.
        if (CView* slider = findControlByTag(kParamSpread)) slider->setDirty(true);
        if (CView* readout = findControlById(kReadoutIds[kParamSpread])) readout->setDirty(true);
    }
}

CView* EnsembleEditor::createCustomControl(int32_t type, CRect r, int32_t tag, int32_t bitmapId, int32_t) {
    if (type != kSpecVoiceCountMenu) return nullptr;
    CBitmap* bitmap = bitmapId != 0 ? new CBitmap(bitmapId) : nullptr;
    auto* menu = new VoiceCountMenu(r, this, tag, bitmap, nullptr, kPopupStyle);
    if (bitmap) bitmap->forget();
    return menu;
}

const char* EnsembleEditor::readoutUnit(int32_t index) const {
    // The host's texts are bare numbers; the read-outs have room for the unit.
    static const char* const units[kParameterCount] = {nullptr, "cents", "cents", "ms", "%"};
    return index >= 0 && index < kParameterCount ? units[index] : nullptr;
}

float EnsembleEditor::getDefaultValue(int32_t tag) { return bridge->getParameterDefault(tag); }

void EnsembleEditor::valueChanged(CDrawContext*, CControl* control) {
    // A control of a window the host has closed (inside a callback of its
    // gesture) changes nothing any more.
    if (!frame || control->getFrame() != frame) return;
    bridge->setParameterAutomated(control->getTag(), control->getValue());
}
