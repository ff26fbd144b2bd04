/*
 * Sets up the voice engine, resets it and carries parameter changes over to the audio thread. A
 * setter stores its value and then raises a bit in pending.dirty; applyPendingControls collects
 * the bits and calls the matching apply methods, which work out delays, gains and modulation for
 * the voices. The voice count and the stereo spread depend on each other, so a new count also lays
 * out the gains again. acquirePitch leads from the coarse search to the fine tracker, and a reset
 * sends it back to the start.
 */
#include "engine/EnsembleEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "synthesis/DeterministicMath.h"
#include "engine/FilterTables.h"

namespace {

// Each voice's delay in samples at the largest timing variation.
constexpr int32_t kDelayTable[kMaxVoices] = {
    4510, 7856, 35,   3444, 4627, 6404, 2048, 8470, 6739, 8732, 653,  7662, 3546, 474,  5759, 2198,
    4550, 382,  2654, 3329, 6827, 2883, 1993, 7650, 1258, 6048, 7557, 6183, 1565, 4365, 7960, 5042,
};

// Fixed per-voice numbers in [0, 1) from which the vibrato rates and depths derive.
constexpr double kVoiceRandom[kMaxVoices] = {
    0.863658681, 0.109668296, 0.605162238, 0.40952997,  0.042643132, 0.840671145, 0.419166006, 0.942399739,
    0.856290711, 0.06747225,  0.17909135,  0.491799996, 0.901423528, 0.045014774, 0.27673696,  0.493235456,
    0.471569281, 0.926408741, 0.394991863, 0.610262057, 0.946206999, 0.762115353, 0.224473148, 0.001325033,
    0.315995316, 0.506313478, 0.154270949, 0.542627323, 0.808810844, 0.338722888, 0.89119106,  0.622199355,
};

}  // namespace
// Delays and outputGain stay at 0 until the first timing variation and voice count are applied.
EnsembleEngine::EnsembleEngine()
    : laneForm(widestLaneForm()), numVoices(1), spread(0), pitchLost(true), coarseResetPending(true), sampleRate(0), delayTable{}, outputGain(0) {
    outputLimit = kOutputLimit;
    restAfter = kHistoryLength;  // the longest history
    applyStereoSpread(0);
    for (int i = 0; i < kMaxVoices; ++i) {
        delayTable[i] = kDelayTable[i];
        voices.setVoiceDelay(i, 0);
        // The depth uses the number 16 places further on, so that a voice's rate and depth do not
        // come from the same one. Voice 0 gets 4 + 2 * 0.8637 = 5.727 and, from 0.4716, 0.618
        // semitones, which makes 1 - 2^(0.618 / 12) = -0.0363.
        const double semitones = 0.5 + 0.25 * kVoiceRandom[(i + 16) % kMaxVoices];
        modulation.setVoiceShape(i, 4 + 2 * kVoiceRandom[i], 1 - deterministic::exp2(semitones / 12));
    }
    // Returns at once here, as the sample rate is still 0; setInternalSampleRate designs the
    // filters later.
    designAnalysisFilters();
    resetVoices();
    tracker.clearEstimate();
    pitchLost = true;
    coarseResetPending = true;
    MultirateProcessor::reset();
}

EnsembleEngine::~EnsembleEngine() = default;

void EnsembleEngine::resetVoices() {
    histories.clear();
    // The order matters: the heads are placed by the write position left by the clear, and
    // followPitch reads the offset left by the modulation's reset.
    voices.resetHeads(histories.getWritePos());
    modulation.resetVoices();
    voices.followPitch(modulation.getPitchOffset());
    hold.reset();
    analysisHighPass.clearState();
    analysisLowPass[0].clearState();
    analysisLowPass[1].clearState();
}

void EnsembleEngine::resetAcquisition() {
    acquisition.reset();
    modulation.restartClock();
    pitchLost = true;
    coarseResetPending = false;
}

void EnsembleEngine::acquirePitch(double sample) {
    // A reset only sets the flag; the acquisition itself is cleared here, when the next decimated
    // sample arrives.
    if (coarseResetPending) resetAcquisition();
    int32_t period;
    // The period is used only when take reports one, and the pitch counts as found only if the
    // tracker accepts it too.
    if (acquisition.take(sample, period) &&
        tracker.handOver(period, histories.getAnalysisBuf(), histories.getWritePos()))
        pitchLost = false;
}

void EnsembleEngine::reset() {
    applyPendingControls();  // changes made before the reset act before it
    resetVoices();
    tracker.clearEstimate();
    pitchLost = true;
    // Leaves the clearing of the acquisition to the next acquirePitch.
    coarseResetPending = true;
    MultirateProcessor::reset();
}

// --- Parameter hand-over ---------------------------------------------------
// The value stores are sequentially consistent: a caller that stores here
// and then re-reads its own copy of the value can rely on the order of the two.

void EnsembleEngine::setNumVoices(int32_t voices) {
    voices = std::clamp(voices, 1, kMaxVoices);
    pending.voices.store(voices);
    int32_t fewest = pending.fewestVoices.load(std::memory_order_relaxed);
    // Lowers the shared minimum without a lock. A failed exchange reloads fewest, so the loop ends
    // as soon as another thread has stored a count as small or smaller.
    while (voices < fewest && !pending.fewestVoices.compare_exchange_weak(fewest, voices, std::memory_order_relaxed)) {
    }
    // Raised after the value is stored: the release pairs with the acquire in
    // applyPendingControls, so whoever sees the bit also sees the value.
    pending.dirty.fetch_or(kPendingVoices, std::memory_order_release);
}

void EnsembleEngine::setVibratoVariation(float cents) {
    pending.vibrato.store(cents);
    pending.dirty.fetch_or(kPendingVibrato, std::memory_order_release);
}

void EnsembleEngine::setPitchVariation(float cents) {
    pending.pitch.store(cents);
    pending.dirty.fetch_or(kPendingPitch, std::memory_order_release);
}

void EnsembleEngine::setTimingVariation(float msec) {
    pending.timing.store(msec);
    pending.dirty.fetch_or(kPendingTiming, std::memory_order_release);
}

void EnsembleEngine::setStereoSpread(float ratio) {
    pending.spread.store(ratio);
    pending.dirty.fetch_or(kPendingSpread, std::memory_order_release);
}

void EnsembleEngine::applyPendingControls() {
    // Takes all bits in one step. A setter that comes later raises its bit again and is served by
    // the next call; of several values set in between, only the last is applied, except for the
    // lowest voice count.
    const uint32_t dirty = pending.dirty.exchange(0, std::memory_order_acquire);
    if (dirty == 0) return;
    if (dirty & kPendingVoices) {
        // A count that dipped below the current one and came back between two
        // blocks still gives the returning slots voice 0's read state.
        const int32_t fewest = pending.fewestVoices.exchange(kMaxVoices, std::memory_order_relaxed);
        const int32_t voices = pending.voices.load(std::memory_order_relaxed);
        // With 16 voices running, a change to 4 and back to 16 applies 4 first, so that slots 4 to
        // 15 are copied from voice 0 again. Applying 16 alone would copy nothing.
        if (fewest < voices) applyNumVoices(fewest);
        applyNumVoices(voices);
    }
    if (dirty & kPendingVibrato) applyVibratoVariation(pending.vibrato.load(std::memory_order_relaxed));
    if (dirty & kPendingPitch) applyPitchVariation(pending.pitch.load(std::memory_order_relaxed));
    if (dirty & kPendingTiming) applyTimingVariation(pending.timing.load(std::memory_order_relaxed));
    if (dirty & kPendingSpread) applyStereoSpread(pending.spread.load(std::memory_order_relaxed));
}

// --- Parameter effects -----------------------------------------------------

void EnsembleEngine::applyNumVoices(int32_t n) {
    // New voices start from voice 0's read state; their modulation is kept.
    for (int32_t i = numVoices; i < n; ++i) voices.copyHead(0, i);
    voices.followPitch(modulation.getPitchOffset());
    // Must be set before applyStereoSpread, which spaces the voices by numVoices.
    numVoices = n;
    applyStereoSpread(static_cast<float>(spread));
    // Keeps the summed power of unrelated voices about level: 4 voices give 0.5, 16 give 0.25.
    outputGain = 1 / std::sqrt(static_cast<double>(n));
}

void EnsembleEngine::applyVibratoVariation(float cents) { modulation.setVibratoScale(cents * 0.01); }

void EnsembleEngine::applyPitchVariation(float cents) {
    modulation.setDrift(0.9995, cents * 0.05 * (1 - 0.9995));
}

void EnsembleEngine::applyTimingVariation(float msec) {
    // 200 ms gives a scale of 1, the table's full delays; 20 ms gives 0.1, so an entry of 35
    // becomes 3.5 and is cut to 3 samples.
    const double scale = msec * 0.005;
    for (int i = 0; i < kMaxVoices; ++i) voices.setVoiceDelay(i, static_cast<int32_t>(delayTable[i] * scale));
}

void EnsembleEngine::applyStereoSpread(float ratio) {
    // Kept so that applyNumVoices can lay out the gains again for a new count.
    spread = ratio;
    const int32_t n = numVoices;
    // A single voice (only before the first voice count arrives) sits in the centre.
    const double step = n > 1 ? 2.0 / (n - 1) : 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double position = n > 1 ? i * step - 1 : 0.0;
        // Positions run evenly from -1 to 1, for 4 voices -1, -1/3, 1/3 and 1. Ratio 0 puts every
        // voice at pi/4 with equal gains of 0.707; ratio 100 puts the outer two at pi/2 and 0,
        // each in one channel only. The squares of the two gains add up to 1, so a voice keeps its
        // power wherever it sits.
        const double theta = deterministic::kPi / 4 - position * ratio * deterministic::kPi / 400;
        voices.setGains(i, deterministic::cosine(theta), deterministic::sine(theta));
    }
}

// --- Rates -----------------------------------------------------------------

void EnsembleEngine::setInternalSampleRate(double rate) {
    // Stored first, because the design reads it.
    sampleRate = rate;
    designAnalysisFilters();
}

void EnsembleEngine::designAnalysisFilters() {
    if (sampleRate == 0) return;
    analysisHighPass.setSampleRate(sampleRate);
    analysisHighPass.designHighPass(kAnalysisHighPassHz, kAnalysisHighPassQ);
    BiquadFilter& first = analysisLowPass[0];
    // The low-pass coefficients are fixed, so its corner moves with the internal rate, unlike the
    // high-pass designed above. They are written directly, already normalised to a0 = 1, and the
    // gain goes into the feed-forward terms of this section only.
    first.b0 = kAnalysisLowPass0Gain * kAnalysisLowPass0[0];
    first.b1 = kAnalysisLowPass0Gain * kAnalysisLowPass0[1];
    first.b2 = kAnalysisLowPass0Gain * kAnalysisLowPass0[2];
    first.a0 = 1;
    first.a1 = kAnalysisLowPass0[3];
    first.a2 = kAnalysisLowPass0[4];
    BiquadFilter& second = analysisLowPass[1];
    second.b0 = kAnalysisLowPass1[0];
    second.b1 = kAnalysisLowPass1[1];
    second.b2 = kAnalysisLowPass1[2];
    second.a0 = 1;
    second.a1 = kAnalysisLowPass1[3];
    second.a2 = kAnalysisLowPass1[4];
}
