// The engine's per-sample path: input conditioning, the histories, the
// analysis filters, pitch tracking (coarse acquisition while lost, the fine
// tracker and the modulation tick while locked), the period hold, then the
// voices and the output stage.

#include <cmath>

#include "engine/EnsembleEngine.h"

// The per-sample path is compiled for AVX2 and for the baseline, and the
// loader picks one (x86-64, ELF). Neither uses fused multiply-add, so both
// give the same bits; AVX2's three-operand forms make the code shorter.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(ENSEMBLIX_NO_CPU_CLONES)
#define ENSEMBLIX_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#define ENSEMBLIX_INLINE __attribute__((always_inline)) inline
#else
#define ENSEMBLIX_CPU_CLONES
#define ENSEMBLIX_INLINE inline
#endif

namespace {

constexpr double kOutputLimit = 0.99999;

inline float limited(double v) {
    if (v < -kOutputLimit)
        v = -kOutputLimit;
    else if (v > kOutputLimit)
        v = kOutputLimit;
    return static_cast<float>(v);
}

}  // namespace

template <bool StereoOut>
ENSEMBLIX_INLINE void EnsembleEngine::processBlock(const float* input, float* left, float* right, int32_t frames) {
    constexpr double kDitherScale = 1.0 / 32767;
    for (int32_t k = 0; k < frames; ++k) {
        // A non-finite sample enters as silence, so that no history, sum or
        // filter ever holds a non-finite value.
        const float raw = input[k];
        double x = std::isfinite(raw) ? static_cast<double>(raw) : 0.0;
        x = x + (random.next() * kDitherScale - 0.5) * 1e-12;

        if (histories.advance()) voices.rebase(numVoices);
        histories.store(x);
        const int32_t n = histories.getWritePos();

        const double s = analysisHighPass.tick(analysisLowPass[1].tick(analysisLowPass[0].tick(x)));

        if (pitchLost) {
            if ((n & 7) == 0) acquirePitch(s);
        } else if (tracker.update(histories.getAnalysisBuf(), n)) {
            modulation.update(random, numVoices, sampleRate);
            voices.followPitch(modulation.getPitchOffset(), numVoices);
            if (!tracker.search(histories.getAnalysisBuf(), n)) {
                pitchLost = true;
                coarseResetPending = true;
            }
        }

        histories.storePeriod(hold.next(tracker.getPeriodEstimate()));

        double sumLeft, sumRight;
        voices.render<StereoOut>(histories, numVoices, sumLeft, sumRight);
        left[k] = limited(sumLeft * outputGain);
        if (StereoOut) right[k] = limited(sumRight * outputGain);
    }
}

ENSEMBLIX_CPU_CLONES void EnsembleEngine::processStereo(const float* input, float* left, float* right, int32_t frames) {
    processBlock<true>(input, left, right, frames);
}

ENSEMBLIX_CPU_CLONES void EnsembleEngine::processMono(const float* input, float* out, int32_t frames) {
    processBlock<false>(input, out, nullptr, frames);
}

void EnsembleEngine::processInternal(float** inputs, float** outputs, int32_t frames) {
    applyPendingControls();
    if (frames <= 0) return;
    if (stereoOut)
        processStereo(inputs[0], outputs[0], outputs[1], frames);
    else
        processMono(inputs[0], outputs[0], frames);
}
