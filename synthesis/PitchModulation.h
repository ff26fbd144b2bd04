#pragma once

// Per-voice pitch modulation, run on every tick of the fine tracker: a
// clamped random drift plus a sinusoidal vibrato whose time base restarts at
// every acquisition reset. Included by the synthesis translation unit only.

#include <cmath>

#include "engine/EnsembleEngine.h"

inline void EnsembleEngine::updateModulation() {
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kDriftLimit = 0.3;
    const double clock = vibratoClock;
    const double ticksPerSecond = 0.2 * sampleRate;
    const int32_t voices = numVoices;
    for (int32_t i = 0; i < voices; ++i) {
        const double u = random.next() / 32767.0;
        double drift = driftCoef * pitchDrift[i] + driftScale * (u - 0.5);
        if (drift < -kDriftLimit)
            drift = -kDriftLimit;
        else if (drift > kDriftLimit)
            drift = kDriftLimit;
        pitchDrift[i] = drift;
        double phase = kTwoPi * vibratoRate[i] * clock / ticksPerSecond;
        if ((i & 1) == 0) phase = -phase;  // even voices start upward
        const double vibrato = std::sin(phase) * vibratoDepth[i] * vibratoScale;
        vibratoOffset[i] = vibrato;
        pitchOffset[i] = drift + vibrato;
    }
    vibratoClock = clock + 1;
}
