// The fine tracker's hand-over and search.

#include "synthesis/FineTracker.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kLastLag = kTrackLags - 1;
constexpr double kLossEnergy = 1.5e-05;      // window energy below which the lock ends
constexpr double kHandOverEnergy = 1.65e-05; // window energy a new lock needs

inline double squared(double v) { return v * v; }

// One lag down: lags L - 1 .. L + 18 from L .. L + 19, with the new
// lowest lag's sums over the history. Out of line: most ticks keep the lags.
__attribute__((noinline)) void recentreDown(int32_t& baseLag, double* energy, double* corr, const double* x,
                                            int32_t n) {
    const int32_t lag = --baseLag;
    std::memmove(energy + 1, energy, kLastLag * sizeof(double));
    std::memmove(corr + 1, corr, kLastLag * sizeof(double));
    energy[0] = energy[1] - squared(x[synthesis::historyIndex(n - 2 * lag)]) -
                squared(x[synthesis::historyIndex(n - 2 * lag - 1)]);
    corr[0] = synthesis::laggedProduct(x, n, n - lag, lag);
}

// One lag up, likewise.
__attribute__((noinline)) void recentreUp(int32_t& baseLag, double* energy, double* corr, const double* x, int32_t n) {
    const int32_t lag = ++baseLag;
    std::memmove(energy, energy + 1, kLastLag * sizeof(double));
    std::memmove(corr, corr + 1, kLastLag * sizeof(double));
    energy[kLastLag] = energy[kLastLag - 1] + squared(x[synthesis::historyIndex(n - 2 * lag - 36)]) +
                       squared(x[synthesis::historyIndex(n - 2 * lag - 37)]);
    corr[kLastLag] = synthesis::laggedProduct(x, n, n - (lag + kLastLag), lag + kLastLag);
}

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

    // x[n - j]^2 for j = 0 .. 2 lag - 1 in that order, in stretches down to the wrap.
    double energy = 0;
    int32_t i = synthesis::historyIndex(n);
    for (int32_t left = 2 * lag; left > 0;) {
        const int32_t stretch = std::min(i + 1, left);
        const double* const p = x + i;
        for (int32_t j = 0; j < stretch; ++j) energy += p[-j] * p[-j];
        left -= stretch;
        i = kHistoryLength - 1;
    }
    lagEnergy[0] = energy;
    if (energy < kHandOverEnergy) return false;

    for (int32_t k = 1; k < kTrackLags; ++k) {
        const double a = x[synthesis::historyIndex(n - 2 * lag - 2 * k + 2)];
        const double b = x[synthesis::historyIndex(n - 2 * lag - 2 * k + 1)];
        lagEnergy[k] = lagEnergy[k - 1] + a * a + b * b;
    }
    if (n < kHistoryLength && n - 2 * (lag + kLastLag) + 1 >= 0) {
        // No wrap: four lags at a time, each lane the sum of its lag in the
        // scalar order; the lags past the group's first take their last
        // products one at a time.
        using L = lanes::Pairs;
        for (int32_t k = 0; k < kTrackLags; k += lanes::kWidth) {
            const int32_t common = lag + k;
            const double* const back = x + n - common - 3;
            L::Real sums = L::splat(0.0);
            for (int32_t j = 0; j < common; ++j) sums += L::splat(x[n - j]) * L::reversed(L::load(back - j));
            for (int32_t lane = 0; lane < lanes::kWidth; ++lane) {
                double sum = sums[lane];
                for (int32_t j = common; j < common + lane; ++j) sum += x[n - j] * x[n - j - common - lane];
                lagCorr[k + lane] = sum;
            }
        }
    } else {
        for (int32_t k = 0; k < kTrackLags; ++k) lagCorr[k] = synthesis::laggedProduct(x, n, n - (lag + k), lag + k);
    }

    trackTick = 4;
    return true;
}

int32_t FineTracker::smallestLag() const {
    // The difference values two lags at a time, each with the scalar's
    // operations. The sums are finite, so the first lag equal to the
    // smallest value is the one the scalar scan with `<` picks (the lower
    // index wins a tie; -0 equals +0 under both).
    typedef double Pair __attribute__((vector_size(16)));
    constexpr int32_t kPairs = kTrackLags / 2;
    Pair diff[kPairs];
    for (int32_t j = 0; j < kPairs; ++j) {
        Pair energy, corr;
        std::memcpy(&energy, lagEnergy + 2 * j, sizeof energy);
        std::memcpy(&corr, lagCorr + 2 * j, sizeof corr);
        diff[j] = 0.5 * energy - corr;
    }
    Pair low = diff[0];
    for (int32_t j = 1; j < kPairs; ++j) low = diff[j] < low ? diff[j] : low;
    const double lowest = low[1] < low[0] ? low[1] : low[0];
    typedef int64_t Bits __attribute__((vector_size(16)));
    Bits found = {0, 0};
    for (int32_t j = 0; j < kPairs; ++j)
        found |= (Bits)(diff[j] == lowest) & Bits{int64_t{1} << (2 * j), int64_t{1} << (2 * j + 1)};
    return __builtin_ctzll(static_cast<uint64_t>(found[0] | found[1]));
}

bool FineTracker::searchFrom(const double* x, int32_t n, int32_t t) {
    const auto value = [this](int32_t k) { return 0.5 * lagEnergy[k] - lagCorr[k]; };

    // A window of 2 (L + 19) samples or more would reach samples the history
    // has already overwritten: such a lag ends the lock like the others.
    const int32_t nextLag = baseLag + (t > 10 ? 1 : 0);
    if (t == 0 || t == kLastLag || lagEnergy[t] < kLossEnergy || 2 * (nextLag + kLastLag) >= kHistoryLength) {
        periodEstimate = 0;
        return false;
    }

    // The vertex from the values around t, before any re-centring: a shift
    // moves t with the values, and baseLag + t stays.
    const double before = value(t - 1);
    const double at = value(t);
    const double after = value(t + 1);
    const double curvature = before + after - 2 * at;
    // The curvature is positive by the choice of t, but it rounds to 0 when
    // the right neighbour equals the minimum and the left one exceeds it by
    // one rounding step; the vertex then lies at +0.5.
    const double offset = curvature > 0 ? 0.5 * (before - after) / curvature : 0.5;
    periodEstimate = (baseLag + t) + offset;

    if (t < 9)
        recentreDown(baseLag, lagEnergy, lagCorr, x, n);
    else if (t > 10)
        recentreUp(baseLag, lagEnergy, lagCorr, x, n);
    return true;
}
