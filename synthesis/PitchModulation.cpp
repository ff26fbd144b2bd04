#include "synthesis/PitchModulation.h"

#include "synthesis/DeterministicMath.h"

PitchModulation::PitchModulation()
    : pitchDrift{},
      vibratoOffset{},
      pitchOffset{},
      vibratoRate{},
      vibratoDepth{},
      vibratoClock(0),
      vibratoScale(0),
      driftCoef(0),
      driftScale(0) {}

void PitchModulation::setVoiceShape(int voice, double rate, double depth) {
    vibratoRate[voice] = rate;
    vibratoDepth[voice] = depth;
}

void PitchModulation::resetVoices() {
    for (int i = 0; i < kMaxVoices; ++i) {
        pitchDrift[i] = 0;
        vibratoOffset[i] = 0;
        pitchOffset[i] = 0;
    }
}

void PitchModulation::update(RandomSource& random, int32_t voices, double sampleRate) {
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
