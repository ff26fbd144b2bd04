#pragma once

#include <cstdint>

#include "synthesis/Constants.h"
#include "synthesis/Lanes.h"
#include "synthesis/SampleHistories.h"

// The fine pitch tracker: running difference sums over the kTrackLags lags
// baseLag .. baseLag + 19 of the unfiltered history, searched on every fifth
// locked sample for the period with sub-sample resolution.
class FineTracker {
public:
    FineTracker();

    // Starts tracking from a coarse period (in samples): exact sums over the
    // last samples of `x` up to index n. False, with only baseLag and the
    // first energy written, when those samples are too quiet to track.
    bool handOver(int32_t period, const double* x, int32_t n);

    // The running sums for the newest sample x[n]; true when this sample is
    // a tick (every fifth locked sample), on which the caller runs the
    // modulation update and then search.
    // L is the lane form (lanes::Pairs, lanes::Wide in code compiled for AVX2, lanes::Wide8 for AVX-512).
    template <class L = lanes::Pairs>
    LANES_INLINE bool update(const double* x, int32_t n) {
        const double newest = x[n];
        const double newestSquared = newest * newest;
        const int32_t lag = baseLag;
        const int32_t mid = n - lag;      // x[n - l] is x[mid - k]
        const int32_t far = n - 2 * lag;  // x[n - 2l] is x[far - 2k]
        if (far - (2 * kTrackLags - 1) >= 0 && far < kHistoryLength && mid - (kTrackLags - 1) >= 0 &&
            mid < kHistoryLength) {
            int32_t k = 0;
            for (; k + L::kWidth <= kTrackLags; k += L::kWidth) updateLags<L>(x, far, mid, k, newest, newestSquared);
            for (; k < kTrackLags; k += L::Narrow::kWidth)
                updateLags<typename L::Narrow>(x, far, mid, k, newest, newestSquared);
        } else {
            for (int32_t k = 0; k < kTrackLags; ++k) {
                const double old = x[synthesis::historyIndex(far - 2 * k)];
                lagEnergy[k] += newestSquared - old * old;
                lagCorr[k] += x[synthesis::historyIndex(mid - k)] * (newest - old);
            }
        }
        if (++trackTick < 5) return false;
        trackTick = 0;
        return true;
    }

    // The tick's search: the smallest difference value, re-centring by at
    // most one lag and the parabolic estimate. False when the lock ends
    // (periodEstimate is then 0). L is the lane form, as for update.
    template <class L = lanes::Pairs>
    LANES_INLINE bool search(const double* x, int32_t n) {
        if constexpr (L::kWidth == 8) return searchFrom(x, n, smallestLagWide8());
        return searchFrom(x, n, smallestLag());
    }

    void clearEstimate() { periodEstimate = 0; }

    int32_t getBaseLag() const { return baseLag; }
    int32_t getTrackTick() const { return trackTick; }
    double getLagEnergy(int k) const { return lagEnergy[k]; }
    double getLagCorr(int k) const { return lagCorr[k]; }
    double getPeriodEstimate() const { return periodEstimate; }
    // Index of the smallest difference value (the lower index wins a tie).
    int minimumIndex() const;

    // Direct set-up of a lock, for tests: the sums of lags lag .. lag + 19,
    // with the next locked sample a tick.
    void setLock(int32_t lag, const double (&energy)[kTrackLags], const double (&corr)[kTrackLags]);

private:
    // The lag of the smallest difference value 0.5 lagEnergy - lagCorr, the
    // lower one on a tie; two lags at a time, or (AVX-512 code) eight.
    int32_t smallestLag() const;
    int32_t smallestLagWide8() const;
    // The search from the lag that smallestLag picked.
    bool searchFrom(const double* x, int32_t n, int32_t t);

    // Lags k .. k + width - 1 at once: x[far - 2k] for those lags are the
    // even-offset entries of twice as many samples, x[mid - k] consecutive
    // ones, reversed. Each lag's sums take the same operations as one at a
    // time.
    template <class L>
    LANES_INLINE void updateLags(const double* x, int32_t far, int32_t mid, int32_t k, double newest,
                                 double newestSquared) {
        using Real = typename L::Real;
        constexpr int32_t w = L::kWidth;
        const double* const farAt = x + far - 2 * k;
        const Real old = L::everyOtherBack(L::load(farAt - (w - 1)), L::load(farAt - (2 * w - 1)));
        const Real lagged = L::reversed(L::load(x + mid - k - (w - 1)));
        L::store(lagEnergy + k, L::load(lagEnergy + k) + (L::splat(newestSquared) - old * old));
        L::store(lagCorr + k, L::load(lagCorr + k) + lagged * (L::splat(newest) - old));
    }

    int32_t baseLag;
    int32_t trackTick;
    static_assert(kTrackLags % lanes::kWidth == 0, "whole groups of lags");
    double lagEnergy[kTrackLags];
    double lagCorr[kTrackLags];
    double periodEstimate;
};

#if LANES_WIDE8
// Lags 0 .. 15 in two vectors and 16 .. 19 in the lower half of a third,
// the difference values with the scalar's operations: the first lag equal
// to the smallest value.
__attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"))) inline int32_t FineTracker::smallestLagWide8()
    const {
    static_assert(kTrackLags == 20, "two vectors of eight and one of four");
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d d0 = _mm512_sub_pd(_mm512_mul_pd(half, _mm512_loadu_pd(lagEnergy)), _mm512_loadu_pd(lagCorr));
    const __m512d d1 = _mm512_sub_pd(_mm512_mul_pd(half, _mm512_loadu_pd(lagEnergy + 8)), _mm512_loadu_pd(lagCorr + 8));
    const __m256d d2 = _mm256_sub_pd(_mm256_mul_pd(_mm512_castpd512_pd256(half), _mm256_loadu_pd(lagEnergy + 16)),
                                     _mm256_loadu_pd(lagCorr + 16));
    // The smallest value; the sums are finite, so the order of the minima does not matter.
    const __m512d low8 = _mm512_min_pd(d0, d1);
    __m256d low = _mm256_min_pd(_mm256_min_pd(_mm512_castpd512_pd256(low8), _mm512_extractf64x4_pd(low8, 1)), d2);
    low = _mm256_min_pd(low, _mm256_permute4x64_pd(low, _MM_SHUFFLE(1, 0, 3, 2)));
    low = _mm256_min_pd(low, _mm256_permute_pd(low, 0x5));
    const __m512d lowest = _mm512_broadcastsd_pd(_mm256_castpd256_pd128(low));
    const uint32_t found = _mm512_cmp_pd_mask(d0, lowest, _CMP_EQ_OQ) |
                           static_cast<uint32_t>(_mm512_cmp_pd_mask(d1, lowest, _CMP_EQ_OQ)) << 8 |
                           static_cast<uint32_t>(_mm256_cmp_pd_mask(d2, _mm512_castpd512_pd256(lowest), _CMP_EQ_OQ))
                               << 16;
    return __builtin_ctz(found);
}
#else
inline int32_t FineTracker::smallestLagWide8() const { return smallestLag(); }
#endif
