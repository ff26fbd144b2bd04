#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/BiquadFilter.h"
#include "engine/MultirateProcessor.h"

constexpr int kMaxVoices = 32;
constexpr int kHistoryLength = 12400;
constexpr int kTrackLags = 20;     // lags followed by the fine tracker
constexpr int kCoarseLags = 76;    // lags of the decimated acquisition sums
constexpr int kCoarseLength = 152; // decimated history
constexpr double kOutputLimit = 0.99999;  // the output stage's clamp
// The longest period the coarse search reports, in samples at the internal
// rate: the bottom of its valley lies at decimated lag kCoarseLags - 3 at
// most, refined by less than half a lag (8 x 73.5, rounded down). A lower
// voice is not tracked, and the voices play it back at its own pitch.
constexpr int kLongestCoarsePeriod = 8 * (kCoarseLags - 3) + 4;

// The voice multiplier: tracks the input's pitch period and lets up to 32
// voices read the recent input at their own delays and rates.
//
// Threads: the five parameter setters may be called from any thread while
// the audio thread processes. They only publish the value; the audio thread
// applies every published change at the start of its next block (and reset
// applies them first), so a change made between two blocks acts from the
// first sample of the next. Everything else is configuration (dispatcher
// thread, never concurrent with process) or the audio path.
class EnsembleEngine : public MultirateProcessor {
public:
    EnsembleEngine();
    ~EnsembleEngine() override;

    // Parameters, physical units; any thread, lock-free, no allocation.
    void setNumVoices(int32_t voices);          // 1 to 32 (4, 8, 16 or 32 from the effect)
    void setVibratoVariation(float cents);      // 10 to 100
    void setPitchVariation(float cents);        // 10 to 100
    void setTimingVariation(float msec);        // 20 to 200
    void setStereoSpread(float ratio);          // 0 to 100

    // Clears all signal memory; keeps every setting. Configuration thread.
    void reset() override;
    // Clears the histories, the voices' read state and the analysis filters.
    void resetVoices();

    // Applies the parameter changes published since the last call. Runs at
    // the start of every processed block and of reset; callable directly by
    // the configuring thread when no block is being processed.
    void applyPendingControls();

    // Stages of the signal path, public so that tests can drive them.
    void processInternal(float** inputs, float** outputs, int32_t frames) override;
    virtual void acquirePitch(double sample);
    void resetAcquisition();
    // Searches the coarse sums over lags 1 to count - 1; the period in input samples.
    bool findCoarsePeriod(int32_t count, int32_t& period) const;

protected:
    void setInternalSampleRate(double rate) override;
    void setInternalBlockSize(int32_t) override {}

private:
    void applyNumVoices(int32_t voices);
    void applyVibratoVariation(float cents);
    void applyPitchVariation(float cents);
    void applyTimingVariation(float msec);
    void applyStereoSpread(float ratio);
    void designAnalysisFilters();

    // Per-sample stages, inline in the synthesis translation unit.
    struct HeadSteps;
    template <bool StereoOut>
    void processBlock(const float* input, float* left, float* right, int32_t frames);
    void processStereo(const float* input, float* left, float* right, int32_t frames);
    void processMono(const float* input, float* out, int32_t frames);
    inline void trackLocked(int32_t n);
    inline void searchPeriod(int32_t n);
    inline void loseLock();
    inline void updateModulation();
    inline void deriveHeadSteps(HeadSteps& steps) const;
    template <bool StereoOut>
    inline void renderVoices(const HeadSteps& steps, double& left, double& right);
    void handOver(int32_t period);

public:
    // Engine state, in the order the signal path uses it. Readable by tests;
    // written only by the engine's own operations.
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
    std::unique_ptr<double[]> voiceBuf;
    std::unique_ptr<double[]> analysisBuf;
    std::unique_ptr<double[]> periodBuf;
    double outputGain;

private:
    // Values published by the parameter setters, applied by the audio thread.
    enum : uint32_t {
        kPendingVoices = 1u << 0,
        kPendingVibrato = 1u << 1,
        kPendingPitch = 1u << 2,
        kPendingTiming = 1u << 3,
        kPendingSpread = 1u << 4,
    };
    struct PendingControls {
        std::atomic<uint32_t> dirty{0};
        std::atomic<int32_t> voices{1};
        std::atomic<int32_t> fewestVoices{kMaxVoices};  // smallest count since the last apply
        std::atomic<float> vibrato{0};
        std::atomic<float> pitch{0};
        std::atomic<float> timing{0};
        std::atomic<float> spread{0};
    };
    PendingControls pending;
};
