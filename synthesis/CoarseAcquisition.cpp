// Coarse pitch acquisition: running difference sums over 76 lags of every
// eighth filtered sample and a search for the first clear repetition.

#include "synthesis/CoarseAcquisition.h"

#include <climits>

#include "synthesis/Lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kFirstSearchCount = 11;  // decimated samples before the first search
constexpr int32_t kLargestCount = kCoarseLags - 1;

using L = lanes::Pairs;

// Whether a < b in any lane; with SSE2 straight to the sign mask.
inline bool anyBelow(L::Real a, L::Real b) {
#if defined(__SSE2__)
    return _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(a.lo, b.lo), _mm_cmplt_pd(a.hi, b.hi))) != 0;
#else
    return L::any(a < b);
#endif
}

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
    coarseBuf[p + kCoarseLength] = sample;
    coarseWritePos = p + 1 == kCoarseLength ? 0 : p + 1;
    // b[p - k] and b[p - 2k] (indices modulo 152) are the doubled history at
    // p + 152 - k and p + 152 - 2k. Four lags at a time, each with the same
    // operations as one at a time.
    using Real = L::Real;
    const double* const newest = coarseBuf + p + kCoarseLength;
    const Real sampleLanes = L::splat(sample);
    const Real squaredLanes = L::splat(sample * sample);
    const auto add = [&](int32_t k, Real old, Real lagged) {
        L::store(coarseCorr + k, L::load(coarseCorr + k) + lagged * (sampleLanes - old));
        L::store(coarseEnergy + k, L::load(coarseEnergy + k) + (squaredLanes - old * old));
    };
    {
        // Lags 0 to 3 take the newest sample from the register: a wide load
        // over the store just made would wait for it.
        const Real nearer = L::load(newest - 4), further = L::load(newest - 8);
        add(0, Real(sample, nearer[2], nearer[0], further[2]), Real(sample, nearer[3], nearer[2], nearer[1]));
    }
    for (int32_t k = lanes::kWidth; k < kCoarseLags; k += lanes::kWidth) {
        const Real nearer = L::load(newest - 2 * k - 3), further = L::load(newest - 2 * k - 7);
        const Real back = L::load(newest - k - 3);
        add(k, L::everyOtherBack(nearer, further), L::reversed(back));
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

    // Each search first skips whole groups of four lags in which no lag
    // qualifies (the same operations lane by lane), then goes on one lag at
    // a time.
    const auto energies = [this](int32_t at) { return L::load(coarseEnergy + at); };
    const auto corrs = [this](int32_t at) { return L::load(coarseCorr + at); };

    // Dip: the first lag at which the signal is clearly anti-correlated.
    int32_t k = 1;
    while (k + lanes::kWidth <= count && !anyBelow(coarseDipFactor * energies(k) + corrs(k), L::splat(0.0)))
        k += lanes::kWidth;
    while (k < count && !(coarseDipFactor * coarseEnergy[k] + coarseCorr[k] < 0)) ++k;
    if (k >= count) return false;

    // Match: the first lag after it at which the signal repeats.
    ++k;
    while (k + lanes::kWidth <= count && !anyBelow(L::splat(0.0), coarseMatchFactor * energies(k) + corrs(k)))
        k += lanes::kWidth;
    while (k < count && !(coarseMatchFactor * coarseEnergy[k] + coarseCorr[k] > 0)) ++k;
    if (k >= count) return false;

    // Descent to the bottom of the valley; a flat stretch is walked through.
    int32_t j = k + 1;
    while (j + lanes::kWidth <= count && !anyBelow(0.5 * energies(j - 1) - corrs(j - 1), 0.5 * energies(j) - corrs(j)))
        j += lanes::kWidth;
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
