#pragma once

#include "platform/vst/AudioEffect.h"

// The plug-in's editor: a fixed 450 x 365 panel. Registers itself with the
// effect on construction, which sets the record's editor flag.
class EnsembleEditor : public AEffEditor {
public:
    static constexpr VstInt16 kWidth = 450;
    static constexpr VstInt16 kHeight = 365;

    explicit EnsembleEditor(AudioEffect* effect);

    bool getRect(ERect** rect) override;
    // No window yet: answers that nothing opened, so a host keeps its own
    // controls instead of showing an empty panel.
    bool open(void* parent) override;

    // Notifications from the effect, on the thread that changed the value.
    void setParameter(VstInt32 index, float value);
    void setStereoOutput(bool stereo);

private:
    ERect rect;
};
