// The engine's per-sample path: input conditioning, the three histories, the
// analysis filters, the fine pitch tracker and the period hold, then the
// voices and the output stage.

#include <cmath>

#include "engine/EnsembleEngine.h"
#include "synthesis/History.h"
#include "synthesis/PitchModulation.h"
#include "synthesis/VoiceMixer.h"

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

constexpr int32_t kLastLag = kTrackLags - 1;
constexpr double kLossEnergy = 1.5e-05;  // window energy below which the lock ends

inline double squared(double v) { return v * v; }

}  // namespace

// Running sums of the 20 lags L .. L + 19 for the newest sample x[n].
inline void EnsembleEngine::trackLocked(int32_t n) {
    const double* __restrict const x = analysisBuf.get();
    double* __restrict const energy = lagEnergy;
    double* __restrict const corr = lagCorr;
    const double newest = x[n];
    const double newestSquared = newest * newest;
    const int32_t lag = baseLag;
    const int32_t mid = n - lag;       // x[n - l] is x[mid - k]
    const int32_t far = n - 2 * lag;   // x[n - 2l] is x[far - 2k]
    if (far - 2 * kLastLag >= 0 && far < kHistoryLength && mid - kLastLag >= 0 && mid < kHistoryLength) {
        for (int32_t k = 0; k < kTrackLags; ++k) {
            const double old = x[far - 2 * k];
            energy[k] += newestSquared - old * old;
            corr[k] += x[mid - k] * (newest - old);
        }
    } else {
        for (int32_t k = 0; k < kTrackLags; ++k) {
            const double old = x[synthesis::historyIndex(far - 2 * k)];
            energy[k] += newestSquared - old * old;
            corr[k] += x[synthesis::historyIndex(mid - k)] * (newest - old);
        }
    }
}

inline void EnsembleEngine::loseLock() {
    periodEstimate = 0;
    pitchLost = true;
    coarseResetPending = true;
}

// The tick's search: the smallest difference value, loss of lock, re-centring
// by at most one lag, and the parabolic estimate.
inline void EnsembleEngine::searchPeriod(int32_t n) {
    double diff[kTrackLags];
    for (int32_t k = 0; k < kTrackLags; ++k) diff[k] = 0.5 * lagEnergy[k] - lagCorr[k];
    int32_t t = 0;
    for (int32_t k = 1; k < kTrackLags; ++k)
        if (diff[k] < diff[t]) t = k;  // the lower index wins a tie

    // A window of 2 (L + 19) samples or more would reach samples the history
    // has already overwritten: such a lag ends the lock like the others.
    const int32_t nextLag = baseLag + (t > 10 ? 1 : 0);
    if (t == 0 || t == kLastLag || lagEnergy[t] < kLossEnergy || 2 * (nextLag + kLastLag) >= kHistoryLength) {
        loseLock();
        return;
    }

    const double* const x = analysisBuf.get();
    if (t < 9) {
        const int32_t lag = --baseLag;
        ++t;
        for (int32_t k = kLastLag; k >= 1; --k) {
            lagEnergy[k] = lagEnergy[k - 1];
            lagCorr[k] = lagCorr[k - 1];
            diff[k] = diff[k - 1];
        }
        lagEnergy[0] = lagEnergy[1] - squared(x[synthesis::historyIndex(n - 2 * lag)]) -
                       squared(x[synthesis::historyIndex(n - 2 * lag - 1)]);
        lagCorr[0] = synthesis::laggedProduct(x, n, n - lag, lag);
    } else if (t > 10) {
        const int32_t lag = ++baseLag;
        --t;
        for (int32_t k = 0; k < kLastLag; ++k) {
            lagEnergy[k] = lagEnergy[k + 1];
            lagCorr[k] = lagCorr[k + 1];
            diff[k] = diff[k + 1];
        }
        lagEnergy[kLastLag] = lagEnergy[kLastLag - 1] + squared(x[synthesis::historyIndex(n - 2 * lag - 36)]) +
                              squared(x[synthesis::historyIndex(n - 2 * lag - 37)]);
        lagCorr[kLastLag] = synthesis::laggedProduct(x, n, n - (lag + kLastLag), lag + kLastLag);
    }

    const double before = diff[t - 1];
    const double at = diff[t];
    const double after = diff[t + 1];
    const double curvature = before + after - 2 * at;
    // The curvature is positive by the choice of t, but it rounds to 0 when
    // the right neighbour equals the minimum and the left one exceeds it by
    // one rounding step; the vertex then lies at +0.5.
    const double offset = curvature > 0 ? 0.5 * (before - after) / curvature : 0.5;
    periodEstimate = (baseLag + t) + offset;
}

template <bool StereoOut>
ENSEMBLIX_INLINE void EnsembleEngine::processBlock(const float* input, float* left, float* right, int32_t frames) {
    constexpr double kDitherScale = 1.0 / 32767;
    double* const voiceHistory = voiceBuf.get();
    double* const analysisHistory = analysisBuf.get();
    double* const periodHistory = periodBuf.get();
    HeadSteps steps;
    deriveHeadSteps(steps);
    for (int32_t k = 0; k < frames; ++k) {
        // A non-finite sample enters as silence, so that no history, sum or
        // filter ever holds a non-finite value.
        const float raw = input[k];
        double x = std::isfinite(raw) ? static_cast<double>(raw) : 0.0;
        x = x + (random.next() * kDitherScale - 0.5) * 1e-12;

        int32_t n = writePos + 1;
        if (n == kHistoryLength) {
            n = 0;
            for (int32_t i = 0; i < kMaxVoices; ++i) {
                readPos[i] -= kHistoryLength;
                fadePos[i] -= kHistoryLength;
            }
        }
        writePos = n;
        voiceHistory[n] = x;
        analysisHistory[n] = x;

        const double s = analysisHighPass.tick(analysisLowPass[1].tick(analysisLowPass[0].tick(x)));

        if (pitchLost) {
            if ((n & 7) == 0) acquirePitch(s);
        } else {
            trackLocked(n);
            if (++trackTick == 5) {
                trackTick = 0;
                updateModulation();
                deriveHeadSteps(steps);
                searchPeriod(n);
            }
        }

        if (periodEstimate != 0) {
            holdCountdown = static_cast<int32_t>(8 * periodEstimate);
            heldPeriod = periodEstimate;
        } else if (holdCountdown == 0) {
            heldPeriod = 0;
        } else {
            --holdCountdown;
        }
        periodHistory[n] = heldPeriod;

        double sumLeft, sumRight;
        renderVoices<StereoOut>(steps, sumLeft, sumRight);
        double out = sumLeft * outputGain;
        if (out < -kOutputLimit)
            out = -kOutputLimit;
        else if (out > kOutputLimit)
            out = kOutputLimit;
        left[k] = static_cast<float>(out);
        if (StereoOut) {
            out = sumRight * outputGain;
            if (out < -kOutputLimit)
                out = -kOutputLimit;
            else if (out > kOutputLimit)
                out = kOutputLimit;
            right[k] = static_cast<float>(out);
        }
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
