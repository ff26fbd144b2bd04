// Coarse pitch acquisition: running difference sums over 76 lags of every
// eighth filtered sample and a search for the first clear repetition.

#include "synthesis/CoarseAcquisition.h"

#include <climits>

namespace {

constexpr int32_t kFirstSearchCount = 11;  // decimated samples before the first search
constexpr int32_t kLargestCount = kCoarseLags - 1;

}  // namespace

CoarseAcquisition::CoarseAcquisition()
    : coarseBuf{},
      coarseWritePos(0),
      coarseCount(0),
      coarseEnergy{},
      coarseCorr{},
      coarseThreshold(0.034),
      coarseDipFactor(0.1),
      coarseMatchFactor(0) {}

void CoarseAcquisition::reset() {
    for (double& v : coarseBuf) v = 0;
    for (double& v : coarseEnergy) v = 0;
    for (double& v : coarseCorr) v = 0;
    coarseCount = 0;
    coarseWritePos = 0;
}

void CoarseAcquisition::setSums(const double (&energy)[kCoarseLags], const double (&corr)[kCoarseLags],
                                int32_t count) {
    for (int k = 0; k < kCoarseLags; ++k) {
        coarseEnergy[k] = energy[k];
        coarseCorr[k] = corr[k];
    }
    coarseCount = count;
    coarseMatchFactor = coarseThreshold - 0.5;
}

bool CoarseAcquisition::take(double sample, int32_t& period) {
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
    if (coarseCount < kFirstSearchCount) return false;
    int32_t count = (coarseCount - 6) / 2;
    if (count > kLargestCount) count = kLargestCount;
    coarseMatchFactor = coarseThreshold - 0.5;
    return findCoarsePeriod(count, period);
}

bool CoarseAcquisition::findCoarsePeriod(int32_t count, int32_t& period) const {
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
