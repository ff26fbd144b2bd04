#pragma once

// Per-voice pitch modulation, run on every tick of the fine tracker: a
// clamped random drift plus a sinusoidal vibrato whose time base restarts at
// every acquisition reset. Included by the synthesis translation unit only.

#include "engine/DeterministicMath.h"
#include "engine/EnsembleEngine.h"

inline void EnsembleEngine::updateModulation() {
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kDriftLimit = 0.3;
    const double clock = vibratoClock;
    const double ticksPerSecond = 0.2 * sampleRate;
    const int32_t voices = numVoices;

    // The drift: one draw of the shared generator per voice, in voice order.
    for (int32_t i = 0; i < voices; ++i) {
        const double u = random.next() / 32767.0;
        double drift = driftCoef * pitchDrift[i] + driftScale * (u - 0.5);
        if (drift < -kDriftLimit)
            drift = -kDriftLimit;
        else if (drift > kDriftLimit)
            drift = kDriftLimit;
        pitchDrift[i] = drift;
    }

    // The vibrato: every voice's phase (negated for even voices, which start
    // upward), their sines in one pass, then the offsets.
    double phase[kMaxVoices];
    double wave[kMaxVoices];
    for (int32_t i = 0; i < voices; ++i) phase[i] = kTwoPi * vibratoRate[i] * clock / ticksPerSecond;
    for (int32_t i = 0; i < voices; i += 2) phase[i] = -phase[i];
    deterministic::sine(phase, wave, voices);
    for (int32_t i = 0; i < voices; ++i) {
        const double vibrato = wave[i] * vibratoDepth[i] * vibratoScale;
        vibratoOffset[i] = vibrato;
        pitchOffset[i] = pitchDrift[i] + vibrato;
    }
    vibratoClock = clock + 1;
}
