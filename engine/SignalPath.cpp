// The engine's per-sample path: input conditioning, the histories, the
// analysis filters (in stretches), pitch tracking (coarse acquisition while
// lost, the fine tracker and the modulation tick while locked), the period
// hold, then the voices and the output stage.

#include <algorithm>
#include <cmath>

#include "engine/EnsembleEngine.h"

// The per-sample path is compiled three times on x86: for the baseline with
// the lanes in pairs, for AVX2 with the lanes four wide, and for AVX-512 with
// the voices eight wide; the engine picks one when it is made. None uses fused
// multiply-add, and all compute every lane with the same operations in the
// same order, so all give the same bits.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(ENSEMBLIX_NO_CPU_CLONES)
#define ENSEMBLIX_WIDE_LANES 1
#endif

namespace {

inline float limited(double v) {
    if (v < -kOutputLimit)
        v = -kOutputLimit;
    else if (v > kOutputLimit)
        v = kOutputLimit;
    return static_cast<float>(v);
}

}  // namespace

// The analysis filters over the `count` samples of the analysis history that
// end at index `last`, in order; the newest output. Their output counts only
// where the coarse acquisition takes it, so they run in stretches, with their
// state in registers.
LANES_INLINE double EnsembleEngine::filterAnalysis(int32_t last, int32_t count) {
    BiquadFilter first = analysisLowPass[0], second = analysisLowPass[1], high = analysisHighPass;
    const double* const x = histories.getAnalysisBuf();
    int32_t at = last - count + 1;
    if (at < 0) at += kHistoryLength;
    double s = 0;
    while (count > 0) {
        // Up to the end of the circle.
        const int32_t run = std::min(count, kHistoryLength - at);
        int32_t i = 0;
        for (; i + 2 <= run; i += 2) {
            double a = x[at + i], b = x[at + i + 1];
            first.tick2(a, b);
            second.tick2(a, b);
            high.tick2(a, b);
            s = b;
        }
        if (i < run) s = high.tick(second.tick(first.tick(x[at + i])));
        count -= run;
        at = 0;
    }
    analysisLowPass[0] = first;
    analysisLowPass[1] = second;
    analysisHighPass = high;
    return s;
}

// One sample of the input side, block sample k: the sample conditioned into
// the histories (the write index moving on first; `overwritten`, when not
// null, takes the voice history's entry there as it was), the analysis path
// and the period hold. `wrapped` says whether the write index wrapped; true
// on a modulation tick, whose pitch offsets the modulation then holds.
template <class L, class V>
LANES_INLINE bool EnsembleEngine::inputSample(float raw, int32_t k, int32_t& unfiltered, bool& wrapped,
                                              double* overwritten) {
    constexpr double kDitherScale = 1.0 / 32767;
    // Stretches of the analysis filters end where the acquisition takes
    // their output, at the end of the block, and before the history could
    // lose a sample they have not taken.
    constexpr int32_t kLongestStretch = 1024;
    static_assert(kLongestStretch < kHistoryLength, "the stretch lies in the history");
    // A non-finite sample enters as silence, so that no history, sum or
    // filter ever holds a non-finite value.
    double x = std::isfinite(raw) ? static_cast<double>(raw) : 0.0;
    x = x + (random.next() * kDitherScale - 0.5) * 1e-12;

    wrapped = histories.advance();
    const int32_t n = histories.getWritePos();
    if (overwritten) *overwritten = histories.getVoiceBuf()[n];
    histories.store(x);

    bool tick = false;
    if (pitchLost) {
        if ((n & 7) == 0) {
            const double s = filterAnalysis(n, k + 1 - unfiltered);
            unfiltered = k + 1;
            acquirePitch(s);
        }
    } else if (tracker.update<V>(histories.getAnalysisBuf(), n)) {
        modulation.update<V>(random, numVoices, sampleRate);
        tick = true;
        if (!tracker.search<V>(histories.getAnalysisBuf(), n)) {
            pitchLost = true;
            coarseResetPending = true;
        }
    }

    histories.storePeriod(hold.next(tracker.getPeriodEstimate()));
    if (k + 1 - unfiltered == kLongestStretch) {
        filterAnalysis(n, kLongestStretch);
        unfiltered = k + 1;
    }
    return tick;
}

// The per-sample path of the pairs and four-wide forms: every stage, voices
// included, one sample at a time (on those forms the stretches of
// processBlock cost more than they save).
template <bool StereoOut, class L, class V>
LANES_INLINE void EnsembleEngine::processSamples(const float* input, float* left, float* right, int32_t frames) {
    int32_t unfiltered = 0;  // first sample of the block not yet through the analysis filters
    for (int32_t k = 0; k < frames; ++k) {
        bool wrapped;
        const bool tick = inputSample<L, V>(input[k], k, unfiltered, wrapped, nullptr);
        if (wrapped) voices.rebaseInPlace(numVoices);
        if (tick) voices.followPitch<V>(modulation.getPitchOffset(), numVoices);

        double sumLeft, sumRight;
        voices.renderInPlace<StereoOut, V>(histories, numVoices, sumLeft, sumRight);
        left[k] = limited(sumLeft * outputGain);
        if (StereoOut) right[k] = limited(sumRight * outputGain);
    }
    if (unfiltered < frames) filterAnalysis(histories.getWritePos(), frames - unfiltered);
}

template <bool StereoOut, class L, class V>
LANES_INLINE void EnsembleEngine::processBlock(const float* input, float* left, float* right, int32_t frames) {
    if constexpr (V::kWidth < 8) {
        processSamples<StereoOut, L, V>(input, left, right, frames);
    } else {
        // The block runs in stretches of up to kLongestRun samples: the input
        // side (histories, tracking, modulation, period hold) over the stretch,
        // then the heads of the voices over it, then their reads and the output
        // stage. Nothing on the input side depends on the voices.
        constexpr int32_t kLongestRun = 64;
        constexpr int32_t kRunReads = kLongestRun * 8 * VoiceBank::kReadRows;  // eight voices a sample
        constexpr int kMostTicks = kLongestRun / 4;
        static_assert(VoiceBank::readsPerSample<V>(kMaxVoices) <= kRunReads, "a sample of reads fits");
        const int32_t runLength = std::min(kLongestRun, kRunReads / VoiceBank::readsPerSample<V>(numVoices));
        const int32_t perSample = VoiceBank::readsPerSample<V>(numVoices);
        double reads[kRunReads];
        // The voice history entries that the stretch's input overwrote, as they
        // were: a read further back than the voices ever reach in use finds
        // them in place of the newer samples.
        double overwritten[kLongestRun];
        bool anywhere[kLongestRun];
        // The pitch offsets of the stretch's modulation ticks, and their samples.
        double tickOffsets[kMostTicks][kMaxVoices];
        int32_t tickAt[kMostTicks];

        int32_t unfiltered = 0;  // first sample of the block not yet through the analysis filters
        int32_t count;
        for (int32_t start = 0; start < frames; start += count) {
            count = std::min(runLength, frames - start);
            const int32_t before = histories.getWritePos();
            int ticks = 0;
            for (int32_t j = 0; j < count; ++j) {
                bool wrapped;  // the voices' heads take the wrap in their own pass
                if (inputSample<L, V>(input[start + j], start + j, unfiltered, wrapped, overwritten + j)) {
                    std::copy_n(modulation.getPitchOffset(), numVoices, tickOffsets[ticks]);
                    tickAt[ticks++] = j;
                }
                if (ticks == kMostTicks) count = j + 1;
            }

            // The heads, sample by sample, with the write index each sample had.
            if (numVoices <= V::kWidth) {
                voices.advanceRun<V>(histories.getPeriodBuf(), before, count, numVoices, tickAt, tickOffsets, ticks,
                                     reads, perSample, anywhere);
            } else {
                int32_t n = before;
                for (int32_t j = 0, tick = 0; j < count; ++j) {
                    if (++n == kHistoryLength) {
                        n = 0;
                        voices.rebase();
                    }
                    if (tick < ticks && tickAt[tick] == j) voices.followPitch<V>(tickOffsets[tick++], numVoices);
                    // Reads from here up see the history as it stood for this sample:
                    // the stretch wrote only the entries of the positions below.
                    const double safeFrom = (n - j - 1) + count - kHistoryLength + 2.0;
                    anywhere[j] =
                        voices.advanceHeads<V>(histories.getPeriodBuf(), n, numVoices, safeFrom, reads + j * perSample);
                }
            }

            const double* const history = histories.getVoiceBuf();
            constexpr int w = V::kWidth;
            for (int32_t j = 0; j < count;) {
                bool together = j + w <= count;
                for (int s = 0; together && s < w; ++s) together = !anywhere[j + s];
                if (together) {
                    double sumLeft[w], sumRight[w];
                    voices.mixSamples<StereoOut, V>(history, reads + j * perSample, perSample, numVoices, sumLeft,
                                                    sumRight);
                    for (int s = 0; s < w; ++s) {
                        left[start + j + s] = limited(sumLeft[s] * outputGain);
                        if (StereoOut) right[start + j + s] = limited(sumRight[s] * outputGain);
                    }
                    j += w;
                    continue;
                }
                double sumLeft, sumRight;
                if (anywhere[j]) {
                    // Entry e of the history as this sample saw it: overwritten
                    // later in the stretch, or as it is.
                    const auto value = [&](int32_t p) {
                        const int32_t e = synthesis::historyIndex(p);
                        int32_t later = e - (before + 1);
                        if (later < 0) later += kHistoryLength;
                        return later > j && later < count ? overwritten[later] : history[e];
                    };
                    voices.mixAnywhere<StereoOut, V>(value, reads + j * perSample, numVoices, sumLeft, sumRight);
                } else {
                    voices.mix<StereoOut, V>(history, reads + j * perSample, numVoices, sumLeft, sumRight);
                }
                left[start + j] = limited(sumLeft * outputGain);
                if (StereoOut) right[start + j] = limited(sumRight * outputGain);
                ++j;
            }
        }
        if (unfiltered < frames) filterAnalysis(histories.getWritePos(), frames - unfiltered);
    }
}

void EnsembleEngine::processStereo(const float* input, float* left, float* right, int32_t frames) {
    processBlock<true, lanes::Pairs, lanes::Pairs>(input, left, right, frames);
}

void EnsembleEngine::processMono(const float* input, float* out, int32_t frames) {
    processBlock<false, lanes::Pairs, lanes::Pairs>(input, out, nullptr, frames);
}

#if ENSEMBLIX_WIDE_LANES
__attribute__((target("avx2"))) void EnsembleEngine::processStereoWide(const float* input, float* left, float* right,
                                                                       int32_t frames) {
    processBlock<true, lanes::Wide, lanes::Wide>(input, left, right, frames);
}

__attribute__((target("avx2"))) void EnsembleEngine::processMonoWide(const float* input, float* out, int32_t frames) {
    processBlock<false, lanes::Wide, lanes::Wide>(input, out, nullptr, frames);
}

#if LANES_WIDE8
#define ENSEMBLIX_AVX512 "avx2,avx512f,avx512dq,avx512vl,avx512bw"
// Flattened: the eight-wide form's operations are inlined here only.
__attribute__((target(ENSEMBLIX_AVX512), flatten)) void EnsembleEngine::processStereoWide8(const float* input,
                                                                                           float* left, float* right,
                                                                                           int32_t frames) {
    processBlock<true, lanes::Wide, lanes::Wide8>(input, left, right, frames);
}

__attribute__((target(ENSEMBLIX_AVX512), flatten)) void EnsembleEngine::processMonoWide8(const float* input, float* out,
                                                                                         int32_t frames) {
    processBlock<false, lanes::Wide, lanes::Wide8>(input, out, nullptr, frames);
}

#else
void EnsembleEngine::processStereoWide8(const float* input, float* left, float* right, int32_t frames) {
    processStereoWide(input, left, right, frames);
}

void EnsembleEngine::processMonoWide8(const float* input, float* out, int32_t frames) {
    processMonoWide(input, out, frames);
}
#endif

EnsembleEngine::LaneForm EnsembleEngine::widestLaneForm() {
    __builtin_cpu_init();
#if LANES_WIDE8 && !defined(ENSEMBLIX_NO_AVX512)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw"))
        return LaneForm::Wide8;
#endif
    return __builtin_cpu_supports("avx2") ? LaneForm::Wide : LaneForm::Pairs;
}
#else
void EnsembleEngine::processStereoWide(const float* input, float* left, float* right, int32_t frames) {
    processStereo(input, left, right, frames);
}

void EnsembleEngine::processMonoWide(const float* input, float* out, int32_t frames) {
    processMono(input, out, frames);
}

void EnsembleEngine::processStereoWide8(const float* input, float* left, float* right, int32_t frames) {
    processStereo(input, left, right, frames);
}

void EnsembleEngine::processMonoWide8(const float* input, float* out, int32_t frames) {
    processMono(input, out, frames);
}

EnsembleEngine::LaneForm EnsembleEngine::widestLaneForm() { return LaneForm::Pairs; }
#endif

void EnsembleEngine::processInternal(float** inputs, float** outputs, int32_t frames) {
    applyPendingControls();
    if (frames <= 0) return;
    // Four voices fill only half of the eight-wide vectors: they run four wide.
    switch (laneForm == LaneForm::Wide8 && numVoices <= lanes::Wide::kWidth ? LaneForm::Wide : laneForm) {
    case LaneForm::Wide8:
        if (stereoOut)
            processStereoWide8(inputs[0], outputs[0], outputs[1], frames);
        else
            processMonoWide8(inputs[0], outputs[0], frames);
        break;
    case LaneForm::Wide:
        if (stereoOut)
            processStereoWide(inputs[0], outputs[0], outputs[1], frames);
        else
            processMonoWide(inputs[0], outputs[0], frames);
        break;
    case LaneForm::Pairs:
        if (stereoOut)
            processStereo(inputs[0], outputs[0], outputs[1], frames);
        else
            processMono(inputs[0], outputs[0], frames);
        break;
    }
}
