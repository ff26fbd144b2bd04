// Coarse pitch acquisition: running difference sums over 76 lags of every
// eighth filtered sample, a search for the first clear repetition, and the
// hand-over of a lock to the fine tracker with exact sums over the history.

#include <climits>

#include "engine/EnsembleEngine.h"
#include "synthesis/History.h"

namespace {

constexpr int32_t kFirstSearchCount = 11;  // decimated samples before the first search
constexpr int32_t kLargestCount = kCoarseLags - 1;
constexpr double kHandOverEnergy = 1.65e-05;

}  // namespace

void EnsembleEngine::resetAcquisition() {
    for (double& v : coarseBuf) v = 0;
    for (double& v : coarseEnergy) v = 0;
    for (double& v : coarseCorr) v = 0;
    coarseCount = 0;
    coarseWritePos = 0;
    vibratoClock = 0;
    pitchLost = true;
    coarseResetPending = false;
}

void EnsembleEngine::acquirePitch(double sample) {
    if (coarseResetPending) resetAcquisition();

    const int32_t p = coarseWritePos;
    coarseBuf[p] = sample;
    coarseWritePos = p + 1 == kCoarseLength ? 0 : p + 1;
    const double sampleSquared = sample * sample;
    for (int32_t k = 0; k < kCoarseLags; ++k) {
        int32_t back = p - k;
        if (back < 0) back += kCoarseLength;
        int32_t far = p - 2 * k;
        if (far < 0) far += kCoarseLength;
        const double old = coarseBuf[far];
        coarseCorr[k] += coarseBuf[back] * (sample - old);
        coarseEnergy[k] += sampleSquared - old * old;
    }

    // Saturates instead of overflowing after years of silence; the search
    // range stops growing long before.
    if (coarseCount < INT32_MAX) ++coarseCount;
    if (coarseCount < kFirstSearchCount) return;
    int32_t count = (coarseCount - 6) / 2;
    if (count > kLargestCount) count = kLargestCount;
    coarseMatchFactor = coarseThreshold - 0.5;
    int32_t period;
    if (findCoarsePeriod(count, period)) handOver(period);
}

bool EnsembleEngine::findCoarsePeriod(int32_t count, int32_t& period) const {
    if (count > kCoarseLags) count = kCoarseLags;
    const auto difference = [this](int32_t k) { return 0.5 * coarseEnergy[k] - coarseCorr[k]; };

    // Dip: the first lag at which the signal is clearly anti-correlated.
    int32_t k = 1;
    while (k < count && !(coarseDipFactor * coarseEnergy[k] + coarseCorr[k] < 0)) ++k;
    if (k >= count) return false;

    // Match: the first lag after it at which the signal repeats.
    ++k;
    while (k < count && !(coarseMatchFactor * coarseEnergy[k] + coarseCorr[k] > 0)) ++k;
    if (k >= count) return false;

    // Descent to the bottom of the valley; a flat stretch is walked through.
    int32_t j = k + 1;
    while (j < count && !(difference(j) > difference(j - 1))) ++j;
    if (j >= count) return false;
    const int32_t m = j - 1;

    const double before = difference(m - 1);
    const double at = difference(m);
    const double after = difference(m + 1);
    if (before < at) return false;

    const double curvature = before - 2 * at + after;  // positive: before >= at < after
    const double offset = curvature > 0 ? 0.5 * (before - after) / curvature : 0.0;
    period = static_cast<int32_t>(8 * (m + offset) + 0.5);
    return true;
}

// Prepares the 20 lags around the coarse period with exact sums over the
// full-rate history and starts the fine tracker, unless the recent input is
// too quiet to track.
void EnsembleEngine::handOver(int32_t period) {
    const int32_t lag = period - 10;
    baseLag = lag;
    const double* const x = analysisBuf.get();
    const int32_t n = writePos;

    double energy = 0;
    for (int32_t j = 0; j < 2 * lag; ++j) {
        const double v = x[synthesis::historyIndex(n - j)];
        energy += v * v;
    }
    lagEnergy[0] = energy;
    if (energy < kHandOverEnergy) return;

    for (int32_t k = 1; k < kTrackLags; ++k) {
        const double a = x[synthesis::historyIndex(n - 2 * lag - 2 * k + 2)];
        const double b = x[synthesis::historyIndex(n - 2 * lag - 2 * k + 1)];
        lagEnergy[k] = lagEnergy[k - 1] + a * a + b * b;
    }
    for (int32_t k = 0; k < kTrackLags; ++k)
        lagCorr[k] = synthesis::laggedProduct(x, n, n - (lag + k), lag + k);

    trackTick = 4;
    pitchLost = false;
}
