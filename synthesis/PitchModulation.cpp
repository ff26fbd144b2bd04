/*
 * Holds the set-up side of the pitch modulation: zeroed state and each voice's vibrato shape,
 * which the per-tick update then reads.
 */
#include "synthesis/PitchModulation.h"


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

// The clock, shapes and scales survive, so vibrato resumes at its current phase.
void PitchModulation::resetVoices() {
    for (int i = 0; i < kMaxVoices; ++i) {
        pitchDrift[i] = 0;
        vibratoOffset[i] = 0;
        pitchOffset[i] = 0;
    }
}
