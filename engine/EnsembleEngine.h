#pragma once

#include <atomic>
#include <cstdint>

#include "engine/BiquadFilter.h"
#include "engine/MultirateProcessor.h"
#include "synthesis/CoarseAcquisition.h"
#include "synthesis/Constants.h"
#include "synthesis/FineTracker.h"
#include "synthesis/PeriodHold.h"
#include "synthesis/PitchModulation.h"
#include "synthesis/SampleHistories.h"
#include "synthesis/VoiceBank.h"

// The voice multiplier: tracks the input's pitch period and lets up to 32
// voices read the recent input at their own delays and rates. Owns the
// per-sample components by value and runs them, sample by sample, in the
// order of the signal path: that block loop is processBlock, in
// engine/SignalPath.cpp; the rate conversion and the channel hand-over
// around it are MultirateProcessor's.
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
    void setNumVoices(int32_t voices);      // 1 to 32 (4, 8, 16 or 32 from the effect)
    void setVibratoVariation(float cents);  // 10 to 100
    void setPitchVariation(float cents);    // 10 to 100
    void setTimingVariation(float msec);    // 20 to 200
    void setStereoSpread(float ratio);      // 0 to 100

    // Returns all signal state, the generators included, to what construction
    // left; keeps every setting. Configuration thread, or the audio thread
    // when the channels change or the input has been silent long enough.
    void reset() override;
    // Clears the histories, the voices' read state and the analysis filters.
    void resetVoices();

    // Applies the parameter changes published since the last call. Runs at
    // the start of every processed block and of reset; callable directly by
    // the configuring thread when no block is being processed.
    void applyPendingControls();

    // Stages of the signal path (audio thread), public so that tests can drive them.
    void processInternal(float** inputs, float** outputs, int32_t frames) override;
    // One decimated filtered sample for the coarse acquisition, and the
    // hand-over to the fine tracker when it finds a period.
    void acquirePitch(double sample);
    void resetAcquisition();
    // Searches the coarse sums over lags 1 to count - 1; the period in input samples.
    bool findCoarsePeriod(int32_t count, int32_t& period) const { return acquisition.findCoarsePeriod(count, period); }

    // State, read-only.
    int32_t getNumVoices() const { return numVoices; }
    double getSpread() const { return spread; }
    bool isPitchLost() const { return pitchLost; }
    bool isCoarseResetPending() const { return coarseResetPending; }
    double getSampleRate() const { return sampleRate; }
    double getOutputGain() const { return outputGain; }
    int32_t getDelayTable(int voice) const { return delayTable[voice]; }
    const SampleHistories& getHistories() const { return histories; }
    const CoarseAcquisition& getAcquisition() const { return acquisition; }
    const FineTracker& getTracker() const { return tracker; }
    const PeriodHold& getHold() const { return hold; }
    const PitchModulation& getModulation() const { return modulation; }
    const VoiceBank& getVoices() const { return voices; }
    const BiquadFilter& getAnalysisHighPass() const { return analysisHighPass; }
    const BiquadFilter& getAnalysisLowPass(int section) const { return analysisLowPass[section]; }

    // The voice bank for direct set-up by tests (gains that isolate a voice).
    // Configuration thread only, never while a block is being processed.
    VoiceBank& setUpVoices() { return voices; }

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

    double filterAnalysis(int32_t last, int32_t count);
    // L is the lane form of the modulation, V that of the tracker and the voices.
    template <bool StereoOut, class L, class V>
    void processBlock(const float* input, float* left, float* right, int32_t frames);
    template <bool StereoOut, class L, class V>
    void processSamples(const float* input, float* left, float* right, int32_t frames);
    template <class L, class V>
    bool inputSample(float raw, int32_t k, int32_t& unfiltered, bool& wrapped, double* overwritten);
    // The per-sample path with the lanes in pairs (every processor), four
    // wide (AVX2) and with the voices eight wide (AVX-512), the same bits.
    void processStereo(const float* input, float* left, float* right, int32_t frames);
    void processMono(const float* input, float* out, int32_t frames);
    void processStereoWide(const float* input, float* left, float* right, int32_t frames);
    void processMonoWide(const float* input, float* out, int32_t frames);
    void processStereoWide8(const float* input, float* left, float* right, int32_t frames);
    void processMonoWide8(const float* input, float* out, int32_t frames);
    enum class LaneForm { Pairs, Wide, Wide8 };
    static LaneForm widestLaneForm();  // of this processor and build

    LaneForm laneForm;
    int32_t numVoices;
    double spread;
    bool pitchLost;
    bool coarseResetPending;
    double sampleRate;
    BiquadFilter analysisHighPass;
    BiquadFilter analysisLowPass[2];
    int32_t delayTable[kMaxVoices];
    double outputGain;

    SampleHistories histories;
    CoarseAcquisition acquisition;
    FineTracker tracker;
    PeriodHold hold;
    PitchModulation modulation;
    VoiceBank voices;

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
