#pragma once

// What the renderer needs to know of the engine behind the module at a host
// rate: taken from the engine's own code (an engine configured the way the
// module configures its own, never run), not from copies of its formulas.

#include <cstdint>

namespace render {

struct EngineFacts {
    bool passesThrough = false;  // the engine cannot run at this rate
    int decimation = 1;          // host samples per internal sample: 1, 2 or 4
    double internalRate = 0;     // Hz
    int32_t longestDelay = 0;    // of the active voices, in internal samples
    double lowestPitchHz = 0;    // lowest pitch the engine locks onto
};

// `voices` 1 to 32, `timingMs` as the module holds it.
EngineFacts engineFacts(double hostRate, int voices, float timingMs);

// Host frames for the voices to finish once the input has ended: the longest
// delay, plus the pitch periods a voice's read head may lag behind it and
// a crossfade may read from, plus the anti-alias filters' settling.
int64_t tailFrames(const EngineFacts& facts);

}  // namespace render
