#pragma once

#include <cstdint>

#include "synthesis/Constants.h"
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
