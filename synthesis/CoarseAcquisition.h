#pragma once

#include <cstdint>

#include "synthesis/Constants.h"

// Coarse pitch acquisition: running difference sums over kCoarseLags lags of
// every eighth filtered sample, and a search for the first clear repetition.
// Runs while the tracker holds no lock; finding a period is the start of a
// hand-over, which the fine tracker completes.
class CoarseAcquisition {
public:
    CoarseAcquisition();

    // Clears the sums, the decimated history and the count (resetAcquisition).
    void reset();

    // Takes one decimated filtered sample into the sums and, from the 11th
    // sample since the reset on, searches them. True when a period was found;
    // `period` is then in input samples.
    bool take(double sample, int32_t& period);

    // Searches lags 1 to count - 1 of the sums; the period in input samples.
    bool findCoarsePeriod(int32_t count, int32_t& period) const;

    int32_t getCoarseCount() const { return coarseCount; }
    int32_t getCoarseWritePos() const { return coarseWritePos; }
    double getCoarseEnergy(int k) const { return coarseEnergy[k]; }
    double getCoarseCorr(int k) const { return coarseCorr[k]; }
    double getCoarseThreshold() const { return coarseThreshold; }
    double getCoarseDipFactor() const { return coarseDipFactor; }
    double getCoarseMatchFactor() const { return coarseMatchFactor; }

    // Direct set-up of the sums and the count, with the match factor as
    // before every search, for tests of the search.
    void setSums(const double (&energy)[kCoarseLags], const double (&corr)[kCoarseLags], int32_t count);

private:
    // The decimated history, each sample stored twice (at j and j + 152) so
    // that the lags read it without a wrap.
    double coarseBuf[2 * kCoarseLength];
    int32_t coarseWritePos;
    int32_t coarseCount;
    static_assert(kCoarseLags % 4 == 0, "whole groups of lags");
    double coarseEnergy[kCoarseLags];
    double coarseCorr[kCoarseLags];
    double coarseThreshold;
    double coarseDipFactor;
    double coarseMatchFactor;
};
