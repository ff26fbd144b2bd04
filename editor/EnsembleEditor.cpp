#include "editor/EnsembleEditor.h"

EnsembleEditor::EnsembleEditor(AudioEffect* owner) : AEffEditor(owner), rect{0, 0, kHeight, kWidth} {}

bool EnsembleEditor::getRect(ERect** out) {
    *out = &rect;
    return true;
}

bool EnsembleEditor::open(void*) { return false; }

void EnsembleEditor::setParameter(VstInt32, float) {}

void EnsembleEditor::setStereoOutput(bool) {}
