// The engine's per-sample path in its plain form: every voice, one after the
// other, summed in voice order, with the state in public parallel arrays as
// the design lays it out. This is the readable model that the fast engine is
// tested against (same per-voice arithmetic; the fast engine sums the voices
// in lanes, so its output may differ by rounding). Its rate conversion is the
// engine's own MultirateProcessor.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/BiquadFilter.h"
#include "engine/MultirateProcessor.h"
#include "synthesis/Constants.h"

namespace testsupport {

class ReferenceEngine : public MultirateProcessor {
public:
    ReferenceEngine();

    // Parameters, physical units, effective at once (no thread hand-over).
    void setNumVoices(int32_t voices);
    void setVibratoVariation(float cents);
    void setPitchVariation(float cents);
    void setTimingVariation(float msec);
    void setStereoSpread(float ratio);

    void reset() override;
    void resetVoices();

    void processInternal(float** inputs, float** outputs, int32_t frames) override;
    // One input sample through the whole path; the outputs before the clamp
    // and the gain are in the last voice stage's sums.
    void processSample(float input, float& left, float& right);
    // The voice stage alone for the current writePos (after the period hold).
    void voiceStage(double& sumLeft, double& sumRight);

    // Events counted by the voice stage since construction.
    struct Events {
        uint64_t jumps = 0;        // a head jumped (zero-length jumps included)
        uint64_t fadeSamples = 0;  // a voice crossfaded on a sample
        uint64_t holds = 0;        // a head was held before the newest sample
    } events;

    int32_t numVoices;
    double spread;
    bool pitchLost;
    bool coarseResetPending;
    double sampleRate;
    int32_t coarseCount;
    int32_t coarseWritePos;
    double periodEstimate;
    double heldPeriod;
    int32_t holdCountdown;
    int32_t writePos;
    BiquadFilter analysisHighPass;
    BiquadFilter analysisLowPass[2];
    int32_t baseLag;
    int32_t trackTick;
    double readFrac[kMaxVoices];
    int32_t readPos[kMaxVoices];
    double fadeFrac[kMaxVoices];
    int32_t fadePos[kMaxVoices];
    double fadeMix[kMaxVoices];
    double fadeStep;
    int32_t delayTable[kMaxVoices];
    int32_t voiceDelay[kMaxVoices];
    double pitchDrift[kMaxVoices];
    double vibratoOffset[kMaxVoices];
    double pitchOffset[kMaxVoices];
    double driftCoef;
    double driftScale;
    double vibratoRate[kMaxVoices];
    double vibratoDepth[kMaxVoices];
    double vibratoClock;
    double vibratoScale;
    double gainLeft[kMaxVoices];
    double gainRight[kMaxVoices];
    double coarseThreshold;
    double coarseDipFactor;
    double coarseMatchFactor;
    double coarseEnergy[kCoarseLags];
    double coarseCorr[kCoarseLags];
    double lagEnergy[kTrackLags];
    double lagCorr[kTrackLags];
    double coarseBuf[kCoarseLength];
    std::vector<double> voiceBuf;
    std::vector<double> analysisBuf;
    std::vector<double> periodBuf;
    double outputGain;

protected:
    void setInternalSampleRate(double rate) override;
    void setInternalBlockSize(int32_t) override {}

private:
    void acquirePitch(double sample);
    void resetAcquisition();
    bool findCoarsePeriod(int32_t count, int32_t& period) const;
    void trackLocked();
    void tick();
    void updateModulation();
    void designAnalysisFilters();
};

}  // namespace testsupport
