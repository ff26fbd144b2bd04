#include "engine/EnsembleEngine.h"

// Temporary stage of the engine: the core copies its input until the voice
// path is in place.
void EnsembleEngine::processInternal(float** inputs, float** outputs, int32_t frames) {
    applyPendingControls();
    const int nOut = stereoOut ? 2 : 1;
    for (int32_t k = 0; k < frames; ++k) {
        const float x = inputs[0][k];
        for (int ch = 0; ch < nOut; ++ch) outputs[ch][k] = x;
    }
}

void EnsembleEngine::acquirePitch(double) {}
void EnsembleEngine::resetAcquisition() {}
bool EnsembleEngine::findCoarsePeriod(int32_t, int32_t&) const { return false; }
