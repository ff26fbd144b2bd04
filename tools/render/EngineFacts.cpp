#include "tools/render/EngineFacts.h"

#include <algorithm>

#include "engine/EnsembleEngine.h"

namespace render {
namespace {

// Periods beyond the longest delay: a read head sits up to three periods
// behind its delay point, and one more covers the crossfade's second head
// and the three-point read.
constexpr int kTailPeriods = 4;

// Host frames for the anti-alias cascades around the engine to settle: down
// and up together, their response to a full-scale impulse falls below
// -120 dB within 1701 frames at a quarter rate and 776 at a half.
constexpr int64_t kSettlingFrames = 2048;

}  // namespace

EngineFacts engineFacts(double hostRate, int voices, float timingMs) {
    EnsembleEngine engine;
    engine.setNumVoices(voices);
    engine.setTimingVariation(timingMs);
    engine.setSampleRate(hostRate);
    engine.applyPendingControls();

    EngineFacts facts;
    if (engine.getHostSampleRate() == 0) {
        facts.passesThrough = true;
        return facts;
    }
    facts.decimation = engine.getDecimation();
    facts.internalRate = engine.getSampleRate();
    for (int i = 0; i < engine.getNumVoices(); ++i)
        facts.longestDelay = std::max(facts.longestDelay, engine.getVoices().getVoiceDelay(i));
    facts.lowestPitchHz = facts.internalRate / kLongestCoarsePeriod;
    return facts;
}

int64_t tailFrames(const EngineFacts& facts) {
    if (facts.passesThrough) return 0;
    const int64_t internal = facts.longestDelay + int64_t{kTailPeriods} * kLongestCoarsePeriod;
    return internal * facts.decimation + (facts.decimation > 1 ? kSettlingFrames : 0);
}

}  // namespace render
