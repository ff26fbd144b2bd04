// The fine tracker's hand-over and search.

#include "synthesis/FineTracker.h"

namespace {

constexpr int32_t kLastLag = kTrackLags - 1;
constexpr double kLossEnergy = 1.5e-05;      // window energy below which the lock ends
constexpr double kHandOverEnergy = 1.65e-05; // window energy a new lock needs

inline double squared(double v) { return v * v; }

}  // namespace

FineTracker::FineTracker() : baseLag(0), trackTick(0), lagEnergy{}, lagCorr{}, periodEstimate(0) {}

void FineTracker::setLock(int32_t lag, const double (&energy)[kTrackLags], const double (&corr)[kTrackLags]) {
    baseLag = lag;
    trackTick = 4;
    for (int k = 0; k < kTrackLags; ++k) {
        lagEnergy[k] = energy[k];
        lagCorr[k] = corr[k];
    }
}

int FineTracker::minimumIndex() const {
    int t = 0;
    for (int k = 1; k < kTrackLags; ++k)
        if (0.5 * lagEnergy[k] - lagCorr[k] < 0.5 * lagEnergy[t] - lagCorr[t]) t = k;
    return t;
}

// Prepares the 20 lags around the coarse period with exact sums over the
// full-rate history, unless the recent input is too quiet to track.
bool FineTracker::handOver(int32_t period, const double* x, int32_t n) {
    const int32_t lag = period - 10;
    baseLag = lag;

    double energy = 0;
    for (int32_t j = 0; j < 2 * lag; ++j) {
        const double v = x[synthesis::historyIndex(n - j)];
        energy += v * v;
    }
    lagEnergy[0] = energy;
    if (energy < kHandOverEnergy) return false;

    for (int32_t k = 1; k < kTrackLags; ++k) {
        const double a = x[synthesis::historyIndex(n - 2 * lag - 2 * k + 2)];
        const double b = x[synthesis::historyIndex(n - 2 * lag - 2 * k + 1)];
        lagEnergy[k] = lagEnergy[k - 1] + a * a + b * b;
    }
    for (int32_t k = 0; k < kTrackLags; ++k) lagCorr[k] = synthesis::laggedProduct(x, n, n - (lag + k), lag + k);

    trackTick = 4;
    return true;
}

bool FineTracker::search(const double* x, int32_t n) {
    double diff[kTrackLags];
    for (int32_t k = 0; k < kTrackLags; ++k) diff[k] = 0.5 * lagEnergy[k] - lagCorr[k];
    int32_t t = 0;
    for (int32_t k = 1; k < kTrackLags; ++k)
        if (diff[k] < diff[t]) t = k;  // the lower index wins a tie

    // A window of 2 (L + 19) samples or more would reach samples the history
    // has already overwritten: such a lag ends the lock like the others.
    const int32_t nextLag = baseLag + (t > 10 ? 1 : 0);
    if (t == 0 || t == kLastLag || lagEnergy[t] < kLossEnergy || 2 * (nextLag + kLastLag) >= kHistoryLength) {
        periodEstimate = 0;
        return false;
    }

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
    return true;
}
