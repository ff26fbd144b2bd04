#pragma once

#include <cstdint>

#include "synthesis/Constants.h"
#include "synthesis/DeterministicMath.h"
#include "synthesis/Lanes.h"
#include "synthesis/RandomSource.h"

// Per-voice pitch modulation, advanced on every tick of the fine tracker: a
// clamped random drift plus a sinusoidal vibrato whose time base restarts at
// every acquisition reset. pitchOffset = pitchDrift + vibratoOffset; a
// voice's pitch ratio is 1 + pitchOffset.
class PitchModulation {
public:
    PitchModulation();

    // Each voice's vibrato rate in Hz and depth (a ratio offset, negative).
    void setVoiceShape(int voice, double rate, double depth);
    void setVibratoScale(double scale) { vibratoScale = scale; }
    void setDrift(double coef, double scale) {
        driftCoef = coef;
        driftScale = scale;
    }

    // Drift, vibrato and offsets of every voice to 0 (resetVoices).
    void resetVoices();
    // The vibrato starts again from phase 0 (an acquisition reset).
    void restartClock() { vibratoClock = 0; }

    // One tick for voices 0 .. voices - 1: one draw of `random` per voice in
    // voice order for the drift, then the vibrato at `sampleRate` (internal).
    // Inlined into the per-sample path.
    void update(RandomSource& random, int32_t voices, double sampleRate);

    const double* getPitchOffset() const { return pitchOffset; }
    double getPitchOffset(int i) const { return pitchOffset[i]; }
    double getPitchDrift(int i) const { return pitchDrift[i]; }
    double getVibratoOffset(int i) const { return vibratoOffset[i]; }
    double getVibratoRate(int i) const { return vibratoRate[i]; }
    double getVibratoDepth(int i) const { return vibratoDepth[i]; }
    double getVibratoClock() const { return vibratoClock; }
    double getVibratoScale() const { return vibratoScale; }
    double getDriftCoef() const { return driftCoef; }
    double getDriftScale() const { return driftScale; }

    // Direct set-up of one voice's drift, for tests.
    void setPitchDrift(int voice, double drift) { pitchDrift[voice] = drift; }

private:
    double pitchDrift[kMaxVoices];
    double vibratoOffset[kMaxVoices];
    double pitchOffset[kMaxVoices];
    double vibratoRate[kMaxVoices];
    double vibratoDepth[kMaxVoices];
    double vibratoClock;
    double vibratoScale;
    double driftCoef;
    double driftScale;
};

LANES_INLINE void PitchModulation::update(RandomSource& random, int32_t voices, double sampleRate) {
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kDriftLimit = 0.3;
    const double clock = vibratoClock;
    const double ticksPerSecond = 0.2 * sampleRate;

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
    double phase[kMaxVoices] = {};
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
