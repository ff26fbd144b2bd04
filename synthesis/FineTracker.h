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
    // L is the lane form (lanes::Pairs, or lanes::Wide in code compiled for AVX2).
    template <class L = lanes::Pairs>
    LANES_INLINE bool update(const double* x, int32_t n) {
        const double newest = x[n];
        const double newestSquared = newest * newest;
        const int32_t lag = baseLag;
        const int32_t mid = n - lag;      // x[n - l] is x[mid - k]
        const int32_t far = n - 2 * lag;  // x[n - 2l] is x[far - 2k]
        if (far - (2 * kTrackLags - 1) >= 0 && far < kHistoryLength && mid - (kTrackLags - 1) >= 0 &&
            mid < kHistoryLength) {
            // Four lags at a time: x[far - 2k] for k = 4j .. 4j + 3 are the
            // even-offset entries of eight samples, x[mid - k] four
            // consecutive ones, reversed. Each lag's sums take the same
            // operations as one at a time.
            using Real = typename L::Real;
            const Real newestLanes = L::splat(newest);
            const Real newestSquaredLanes = L::splat(newestSquared);
            for (int32_t k = 0; k < kTrackLags; k += lanes::kWidth) {
                const double* const farAt = x + far - 2 * k;
                const Real nearer = L::load(farAt - 3), further = L::load(farAt - 7);
                const Real old = L::everyOtherBack(nearer, further);
                const Real back = L::load(x + mid - k - 3);
                const Real lagged = L::reversed(back);
                L::store(lagEnergy + k, L::load(lagEnergy + k) + (newestSquaredLanes - old * old));
                L::store(lagCorr + k, L::load(lagCorr + k) + lagged * (newestLanes - old));
            }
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
    // (periodEstimate is then 0).
    bool search(const double* x, int32_t n);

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
    int32_t baseLag;
    int32_t trackTick;
    static_assert(kTrackLags % lanes::kWidth == 0, "whole groups of lags");
    double lagEnergy[kTrackLags];
    double lagCorr[kTrackLags];
    double periodEstimate;
};
