// Edge cases of the per-sample path: histories, fine tracker, coarse
// acquisition, pitch modulation, voices and output stage. Where a case needs
// a particular state, the component is set up alone through its own
// interface; the engine, configured as the effect configures it, is driven
// through its host entry point.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "synthesis/CoarseAcquisition.h"
#include "synthesis/FineTracker.h"
#include "synthesis/PeriodHold.h"
#include "synthesis/PitchModulation.h"
#include "synthesis/RandomSource.h"
#include "synthesis/SampleHistories.h"
#include "synthesis/VoiceBank.h"
#include "tests/support/TestSinger.h"
#include "tests/unit/SynthesisSupport.h"

namespace {

using synthtest::makeEngine;
using synthtest::Settings;

constexpr double kPi = 3.14159265358979323846;

// A difference profile: 0.5 everywhere, a valley 0.3 / 0.1 / 0.2 around `at`.
std::array<double, kTrackLags> valleyAt(int at) {
    std::array<double, kTrackLags> d;
    d.fill(0.5);
    if (at > 0) d[at - 1] = 0.3;
    d[at] = 0.1;
    if (at < kTrackLags - 1) d[at + 1] = 0.2;
    return d;
}
constexpr double kValleyOffset = 0.5 * (0.3 - 0.2) / (0.3 + 0.2 - 2 * 0.1);  // 1/6

#if LANES_WIDE8
__attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"), flatten)) bool searchWide8(FineTracker& tracker,
                                                                                             const double* x,
                                                                                             int32_t n) {
    return tracker.search<lanes::Wide8>(x, n);
}
#endif

// The search's lane forms this processor runs: two lags at a time, and eight
// where AVX-512 runs.
std::vector<std::pair<const char*, bool (*)(FineTracker&, const double*, int32_t)>> searchForms() {
    std::vector<std::pair<const char*, bool (*)(FineTracker&, const double*, int32_t)>> forms = {
        {"pairs", [](FineTracker& t, const double* x, int32_t n) { return t.search(x, n); }}};
#if LANES_WIDE8
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw"))
        forms.push_back({"eight wide", searchWide8});
#endif
    return forms;
}

// A fine tracker locked at `lag` with the given difference profile, over a
// silent history, and one locked sample: the tick's search. On silence the
// running updates change the sums by far less than their rounding.
struct TrackerRig {
    SampleHistories histories;
    FineTracker tracker;
    bool (*search)(FineTracker&, const double*, int32_t) = searchForms()[0].second;

    void lock(int32_t lag, const std::array<double, kTrackLags>& diff, double energy = 1.0) {
        double e[kTrackLags], c[kTrackLags];
        for (int k = 0; k < kTrackLags; ++k) {
            e[k] = energy;
            c[k] = energy * (0.5 - diff[k]);
        }
        tracker.setLock(lag, e, c);
    }
    // One locked sample of `x`; true while the lock holds.
    bool step(double x = 0) {
        histories.advance();
        histories.store(x);
        const int32_t n = histories.getWritePos();
        if (!tracker.update(histories.getAnalysisBuf(), n)) return true;
        return search(tracker, histories.getAnalysisBuf(), n);
    }
};

// --- Histories ---------------------------------------------------------

// The write index of every acquisition step: a step is a change of the
// acquisition's count.
TEST(SynthHistory, WrapRebasesEveryVoiceSlotAndKeepsAcquisitionSpacing) {
    auto e = makeEngine();
    std::vector<int32_t> calls;
    int32_t count = e->getAcquisition().getCoarseCount();
    const auto watch = [&](size_t) {
        if (e->getAcquisition().getCoarseCount() != count) calls.push_back(e->getHistories().getWritePos());
        count = e->getAcquisition().getCoarseCount();
    };
    // A quiet input rather than digital silence, at which the engine would rest.
    const float quiet = 1e-30f;
    synthtest::run(*e, std::vector<float>(kHistoryLength - 1, quiet), 1, watch);
    ASSERT_EQ(e->getHistories().getWritePos(), kHistoryLength - 1);
    ASSERT_TRUE(e->isPitchLost());

    const VoiceBank& v = e->getVoices();
    int32_t readBefore[kMaxVoices], fadeBefore[kMaxVoices];
    for (int i = 0; i < kMaxVoices; ++i) {
        readBefore[i] = v.getReadPos(i);
        fadeBefore[i] = v.getFadePos(i);
    }
    synthtest::run(*e, std::vector<float>(1, quiet), 1, watch);
    EXPECT_EQ(e->getHistories().getWritePos(), 0);
    for (int i = 0; i < kMaxVoices; ++i) {
        SCOPED_TRACE("voice " + std::to_string(i));
        if (i < 8) {
            // Active and unpitched: one sample on, on the rebased scale.
            EXPECT_EQ(v.getReadPos(i), readBefore[i] + 1 - kHistoryLength);
        } else {
            EXPECT_EQ(v.getReadPos(i), readBefore[i] - kHistoryLength);
            EXPECT_EQ(v.getFadePos(i), fadeBefore[i] - kHistoryLength);
        }
    }

    synthtest::run(*e, std::vector<float>(100, quiet), 1, watch);
    for (size_t c = 1; c < calls.size(); ++c) {
        EXPECT_EQ(calls[c] % 8, 0);
        EXPECT_EQ((calls[c] - calls[c - 1] + kHistoryLength) % kHistoryLength, 8);
    }
    EXPECT_EQ(calls.size(), static_cast<size_t>((kHistoryLength + 100) / 8));
}

TEST(SynthHistory, EmptyBlockLeavesStateUntouched) {
    auto e = makeEngine();
    synthtest::silence(*e, 300);
    const int32_t writePos = e->getHistories().getWritePos();
    const int32_t readPos = e->getVoices().getReadPos(3);
    const double heldPeriod = e->getHold().getHeldPeriod();
    float* none[2] = {nullptr, nullptr};
    e->process(none, none, 0);
    e->processInternal(none, none, 0);
    EXPECT_EQ(e->getHistories().getWritePos(), writePos);
    EXPECT_EQ(e->getVoices().getReadPos(3), readPos);
    EXPECT_EQ(e->getHold().getHeldPeriod(), heldPeriod);
}

// --- Fine tracker --------------------------------------------------------

struct SearchCase {
    const char* name;
    int32_t lag;
    std::array<double, kTrackLags> diff;
    double energy;
    bool lost;
    int32_t lagAfter;
    double estimate;  // expected periodEstimate when still locked
};

// Two equal valleys, at lags a and b.
std::array<double, kTrackLags> tieAt(int a, int b) {
    std::array<double, kTrackLags> d;
    d.fill(0.5);
    d[a - 1] = d[a + 1] = d[b - 1] = d[b + 1] = 0.3;
    d[a] = d[b] = 0.1;
    return d;
}

TEST(SynthTracker, SearchLosesRecentresAndEstimates) {
    const SearchCase cases[] = {
        {"minimum at index 0", 100, valleyAt(0), 1.0, true, 100, 0},
        {"minimum at index 19", 100, valleyAt(19), 1.0, true, 100, 0},
        {"quiet window", 100, valleyAt(10), 1e-6, true, 100, 0},
        {"tie: lower index wins", 100, tieAt(7, 12), 1.0, false, 99, 107.0},
        {"tie between the first sixteen lags and the last four", 100, tieAt(8, 17), 1.0, false, 99, 108.0},
        {"minimum among the last four lags", 100, valleyAt(17), 1.0, false, 101, 117 + kValleyOffset},
        {"minimum at 5 moves the window down", 100, valleyAt(5), 1.0, false, 99, 105 + kValleyOffset},
        {"minimum at 14 moves the window up", 100, valleyAt(14), 1.0, false, 101, 114 + kValleyOffset},
        {"minimum at 9 stays", 100, valleyAt(9), 1.0, false, 100, 109 + kValleyOffset},
        {"minimum at 10 stays", 100, valleyAt(10), 1.0, false, 100, 110 + kValleyOffset},
        {"longest window that fits stays", 6180, valleyAt(10), 1.0, false, 6180, 6190 + kValleyOffset},
        {"window growing past the history", 6180, valleyAt(11), 1.0, true, 6180, 0},
        {"window growing to the last fitting lag", 6179, valleyAt(11), 1.0, false, 6180, 6190 + kValleyOffset},
    };
    for (const auto& [form, search] : searchForms()) {
        for (const SearchCase& c : cases) {
            SCOPED_TRACE(std::string(form) + ", " + c.name);
            TrackerRig rig;
            rig.search = search;
            const FineTracker& t = rig.tracker;
            rig.lock(c.lag, c.diff, c.energy);
            const double energyBefore[2] = {t.getLagEnergy(5), t.getLagEnergy(14)};
            const double corrBefore[2] = {t.getLagCorr(5), t.getLagCorr(14)};
            EXPECT_EQ(rig.step(), !c.lost);
            EXPECT_EQ(t.getTrackTick(), 0);
            EXPECT_EQ(t.getBaseLag(), c.lagAfter);
            if (c.lost) {
                EXPECT_EQ(t.getPeriodEstimate(), 0.0);
                continue;
            }
            EXPECT_NEAR(t.getPeriodEstimate(), c.estimate, 1e-9);
            // Re-centring moves the entries with their lags.
            const int moved = c.lagAfter - c.lag;
            if (moved == -1) {
                EXPECT_EQ(t.getLagEnergy(6), energyBefore[0]);
                EXPECT_EQ(t.getLagCorr(6), corrBefore[0]);
                EXPECT_EQ(t.getLagCorr(0), 0.0);  // recomputed over the silent history
            } else if (moved == 1) {
                EXPECT_EQ(t.getLagEnergy(13), energyBefore[1]);
                EXPECT_EQ(t.getLagCorr(13), corrBefore[1]);
                EXPECT_EQ(t.getLagCorr(kTrackLags - 1), 0.0);
            }
        }
    }
}

TEST(SynthTracker, PeriodOutlivesTheLockForTruncEightPeriods) {
    PeriodHold hold;
    const double period = 110 + kValleyOffset;
    EXPECT_EQ(hold.next(period), period);
    const int32_t countdown = static_cast<int32_t>(8 * period);  // 881
    EXPECT_EQ(hold.getHoldCountdown(), countdown);
    EXPECT_EQ(hold.next(period), period);
    // The estimate is gone from the sample of the loss on.
    int held = 0;
    while (held < 2 * countdown && hold.next(0) == period) ++held;
    EXPECT_EQ(held, countdown) << "trunc(8 P) samples counting the sample of the loss";
    EXPECT_EQ(hold.getHeldPeriod(), 0.0);
    EXPECT_EQ(hold.next(0), 0.0);
    EXPECT_EQ(hold.next(99.5), 99.5) << "a new estimate is published at once";
}

// --- Coarse acquisition ------------------------------------------------

// A lock, a loss, and the first acquisition step after it: the sums start
// from empty and the vibrato clock from 0.
TEST(SynthAcquisition, ResetRestartsVibratoClock) {
    auto e = makeEngine();
    std::vector<float> input = testsupport::steadyNote(44100, 220, 0.3).samples;
    input.resize(input.size() + 4000, 0.0f);
    bool wasLocked = false;
    for (float x : input) {
        float in = x, out[2];
        float* inputs[2] = {&in, &in};
        float* outputs[2] = {&out[0], &out[1]};
        e->process(inputs, outputs, 1);
        if (wasLocked && e->isPitchLost()) break;  // the sample of the loss
        wasLocked = !e->isPitchLost();
    }
    ASSERT_TRUE(wasLocked);
    ASSERT_TRUE(e->isCoarseResetPending());
    ASSERT_GT(e->getModulation().getVibratoClock(), 100.0);
    e->acquirePitch(0.25);
    EXPECT_EQ(e->getAcquisition().getCoarseCount(), 1);
    EXPECT_EQ(e->getModulation().getVibratoClock(), 0.0);
    EXPECT_FALSE(e->isCoarseResetPending());
    EXPECT_TRUE(e->isPitchLost());
}

TEST(SynthAcquisition, FirstSearchComesWithTheEleventhSample) {
    CoarseAcquisition a;
    double energy[kCoarseLags] = {}, corr[kCoarseLags] = {};
    energy[3] = 1;  // left over from an earlier lock
    a.setSums(energy, corr, 0);
    a.reset();
    EXPECT_EQ(a.getCoarseEnergy(3), 0.0);
    a = CoarseAcquisition();
    for (int call = 1; call <= 11; ++call) {
        int32_t period;
        a.take(0.25 * ((call % 3) - 1), period);
        EXPECT_EQ(a.getCoarseCount(), call);
        // The match factor is set just before each search.
        EXPECT_EQ(a.getCoarseMatchFactor(), call < 11 ? 0.0 : a.getCoarseThreshold() - 0.5) << "call " << call;
    }
}

// Decimated sinusoids of period T: the first search that can see the
// valley's rise at T + 1 needs (coarseCount - 6) / 2 > T + 1; lags beyond
// 74 are never examined.
TEST(SynthAcquisition, SearchRangeGrowsWithTheCountUpToItsLimit) {
    struct Case {
        double period;
        int firstFound;  // coarseCount of the first period found, 0 = never
    };
    // 74.3 would need the rise at lag 75, beyond the last examined lag.
    const Case cases[] = {{10, 30}, {20, 50}, {72, 154}, {74.3, 0}, {76, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("decimated period " + std::to_string(c.period));
        CoarseAcquisition a;
        int found = 0;
        int32_t period = 0;
        for (int call = 0; call < 600 && found == 0; ++call)
            if (a.take(0.5 * std::sin(2 * kPi * call / c.period), period)) found = a.getCoarseCount();
        EXPECT_EQ(found, c.firstFound);
        if (found) {
            EXPECT_NEAR(period, 8 * c.period, 1);
        }
    }
}

struct CoarseProfile {
    const char* name;
    int count;
    std::vector<std::pair<int, double>> diffs;     // lag, D'; others 0.5
    std::vector<std::pair<int, double>> energies;  // lag, energy; others 1
    bool found;
    int period;
};

TEST(SynthAcquisition, FindCoarsePeriodCases) {
    const CoarseProfile cases[] = {
        {"valley", 20, {{2, 0.7}, {4, 0.03}, {5, 0.02}, {6, 0.01}, {7, 0.02}}, {}, true, 48},
        {"flat descent ends at its last lag", 20, {{2, 0.7}, {4, 0.03}, {5, 0.01}, {6, 0.01}, {7, 0.01}, {8, 0.03}}, {}, true, 52},
        {"no dip", 20, {{4, 0.03}, {5, 0.02}, {6, 0.01}, {7, 0.02}}, {}, false, 0},
        {"no match", 20, {{2, 0.7}, {5, 0.1}, {6, 0.05}, {7, 0.1}}, {}, false, 0},
        {"dip beyond the range", 3, {{3, 0.7}, {4, 0.01}}, {}, false, 0},
        {"bottom at the edge of the range", 8, {{2, 0.7}, {4, 0.03}, {5, 0.02}, {6, 0.015}, {7, 0.01}, {8, 0.02}}, {}, false, 0},
        {"same bottom once the range has grown", 9, {{2, 0.7}, {4, 0.03}, {5, 0.02}, {6, 0.015}, {7, 0.01}, {8, 0.02}}, {}, true, 55},
        // A lag just below the match level only because its energy is small,
        // next to a match with a larger difference value.
        {"bottom above its left neighbour", 20, {{2, 0.7}, {4, 0.01}, {5, 0.02}, {6, 0.05}}, {{4, 0.1}}, false, 0},
    };
    for (const CoarseProfile& c : cases) {
        SCOPED_TRACE(c.name);
        double energy[kCoarseLags], corr[kCoarseLags];
        for (int k = 0; k < kCoarseLags; ++k) energy[k] = 1;
        for (auto [lag, e] : c.energies) energy[lag] = e;
        corr[0] = 0;
        for (int k = 1; k < kCoarseLags; ++k) corr[k] = 0.5 * energy[k] - 0.5;
        for (auto [lag, d] : c.diffs) corr[lag] = 0.5 * energy[lag] - d;
        CoarseAcquisition a;
        a.setSums(energy, corr, 400);
        int32_t period = -1;
        EXPECT_EQ(a.findCoarsePeriod(c.count, period), c.found);
        if (c.found) {
            EXPECT_EQ(period, c.period);
        }
    }
}

// A planted coarse valley at decimated lag 25 (200 samples) over a history
// holding a tone of that period: the hand-over prepares exact sums, or is
// refused when the last 2L samples carry too little energy.
TEST(SynthAcquisition, HandOverPreparesExactSumsBehindTheEnergyGate) {
    struct Case {
        double amplitude;
        bool locks;
    };
    for (const Case c : {Case{0.1, true}, Case{1e-4, false}}) {
        SCOPED_TRACE("amplitude " + std::to_string(c.amplitude));
        TrackerRig rig;
        double* history = rig.histories.analysisData();
        for (int j = 0; j < kHistoryLength; ++j) history[j] = c.amplitude * std::sin(2 * kPi * j / 200.0 + 0.3);
        rig.histories.setWritePos(4000);
        double energy[kCoarseLags], corr[kCoarseLags] = {};
        for (double& v : energy) v = 1;
        corr[12] = -0.3;  // dip
        corr[24] = 0.48;  // match, D' 0.02
        corr[25] = 0.49;  // bottom, D' 0.01
        corr[26] = 0.48;
        CoarseAcquisition a;
        a.setSums(energy, corr, 400);
        int32_t period = 0;
        ASSERT_TRUE(a.take(0.0, period));
        EXPECT_EQ(period, 200);

        const FineTracker& t = rig.tracker;
        const double* x = rig.histories.getAnalysisBuf();
        const int32_t n = rig.histories.getWritePos();
        EXPECT_EQ(rig.tracker.handOver(period, x, n), c.locks);
        const int32_t lag = 190;
        EXPECT_EQ(t.getBaseLag(), lag);
        double sum = 0;
        for (int j = 0; j < 2 * lag; ++j) sum += x[n - j] * x[n - j];
        EXPECT_EQ(t.getLagEnergy(0), sum);
        if (!c.locks) continue;
        EXPECT_EQ(t.getTrackTick(), 4);
        for (int k = 0; k < kTrackLags; ++k) {
            const int32_t l = lag + k;
            double sumEnergy = 0, sumCorr = 0;
            for (int j = 0; j < 2 * l; ++j) sumEnergy += x[n - j] * x[n - j];
            for (int j = 0; j < l; ++j) sumCorr += x[n - j] * x[n - j - l];
            EXPECT_NEAR(t.getLagEnergy(k), sumEnergy, 1e-12) << "lag " << l;
            EXPECT_EQ(t.getLagCorr(k), sumCorr) << "lag " << l;
        }
        // The first search finds the tone's period in the middle of the window.
        EXPECT_TRUE(rig.step(c.amplitude * std::sin(2 * kPi * (n + 1) / 200.0 + 0.3)));
        EXPECT_NEAR(t.getPeriodEstimate(), 200.0, 0.05);
    }
}

// The hand-over's sums at write positions on both sides of the one where
// its window (2 (L + 19) samples back) first wraps round the history: each
// lag's sum in the order of the circle, as laggedProduct takes it.
TEST(SynthAcquisition, HandOverSumsAreExactWhereTheWindowWraps) {
    constexpr int32_t kPeriod = 200, kLag = kPeriod - 10;
    constexpr int32_t kFirstWhole = 2 * (kLag + kTrackLags - 1) - 1;  // the first n with no wrap
    SampleHistories histories;
    double* history = histories.analysisData();
    for (int j = 0; j < kHistoryLength; ++j)
        history[j] = 0.1 * std::sin(2 * kPi * j / 199.3) + 0.01 * std::sin(j * 0.37);
    const double* x = histories.getAnalysisBuf();
    const auto at = [x](int32_t pos) { return x[(pos % kHistoryLength + kHistoryLength) % kHistoryLength]; };
    for (const int32_t n : {0, 5, kLag, kFirstWhole - 1, kFirstWhole, kFirstWhole + 1, 4000, kHistoryLength - 1}) {
        SCOPED_TRACE("n " + std::to_string(n));
        FineTracker t;
        ASSERT_TRUE(t.handOver(kPeriod, x, n));
        double energy = 0;
        for (int j = 0; j < 2 * kLag; ++j) energy += at(n - j) * at(n - j);
        EXPECT_EQ(t.getLagEnergy(0), energy);
        for (int k = 0; k < kTrackLags; ++k) {
            const int32_t l = kLag + k;
            double corr = 0;
            for (int j = 0; j < l; ++j) corr += at(n - j) * at(n - j - l);
            EXPECT_EQ(t.getLagCorr(k), corr) << "lag " << l;
            EXPECT_EQ(t.getLagCorr(k), synthesis::laggedProduct(x, n, n - l, l)) << "lag " << l;
        }
    }
}

// --- Pitch modulation --------------------------------------------------

// The modulation as the engine sets it up (30 cents each), with voice 0 and 1
// at 5 Hz.
PitchModulation modulationAt5Hz(bool pitchVariation = true) {
    auto e = makeEngine();
    PitchModulation m;
    for (int i = 0; i < kMaxVoices; ++i)
        m.setVoiceShape(i, i < 2 ? 5.0 : e->getModulation().getVibratoRate(i), e->getModulation().getVibratoDepth(i));
    m.setVibratoScale(0.30);
    if (pitchVariation) m.setDrift(0.9995, 30 * 0.05 * (1 - 0.9995));
    return m;
}

TEST(SynthModulation, VibratoPhaseAdvancesPerTickWithEvenVoicesNegated) {
    PitchModulation m = modulationAt5Hz();
    RandomSource random;
    const double increment = 2 * kPi * 5 / 8820;  // 0.2 * 44100 ticks per second
    for (int tick = 0; tick < 4; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        m.update(random, 8, 44100);
        EXPECT_EQ(m.getVibratoClock(), tick + 1.0);
        const double scale = m.getVibratoScale();
        EXPECT_NEAR(m.getVibratoOffset(0), std::sin(-increment * tick) * m.getVibratoDepth(0) * scale, 1e-17);
        EXPECT_NEAR(m.getVibratoOffset(1), std::sin(increment * tick) * m.getVibratoDepth(1) * scale, 1e-17);
        if (tick == 0) {
            for (int i = 0; i < 8; ++i) EXPECT_EQ(m.getVibratoOffset(i), 0.0);
        } else {
            EXPECT_GT(m.getVibratoOffset(0), 0.0);  // even voice rises
            EXPECT_LT(m.getVibratoOffset(1), 0.0);  // odd voice falls
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(m.getPitchOffset(i), m.getPitchDrift(i) + m.getVibratoOffset(i));
    }
    m.restartClock();
    m.update(random, 8, 44100);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.getVibratoOffset(i), 0.0) << "phase 0 again after a restart";
}

// The drift is replayed with a copy of the generator: one draw per voice in
// voice order, none for the voices beyond the count.
TEST(SynthModulation, DriftStepsWithTheSharedGeneratorAndIsClamped) {
    struct Case {
        const char* name;
        bool pitchVariation;
        double start;
        double expected;  // NaN: the unclamped random-walk step
    };
    const double step = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"random-walk step", true, 0.1, step},
        {"clamped above", true, 0.31, 0.3},
        {"clamped below", true, -0.31, -0.3},
        {"no pitch variation set yet", false, 0.2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchModulation m = modulationAt5Hz(c.pitchVariation);
        for (int i = 0; i < kMaxVoices; ++i) m.setPitchDrift(i, c.start);
        RandomSource random, replay;
        m.update(random, 8, 44100);
        for (int i = 0; i < 8; ++i) {
            const double u = replay.next() / 32767.0;
            double want = c.expected;
            if (std::isnan(want)) want = 0.9995 * c.start + m.getDriftScale() * (u - 0.5);
            EXPECT_EQ(m.getPitchDrift(i), want) << "voice " << i;
        }
        EXPECT_EQ(m.getPitchDrift(8), c.start) << "voices beyond the count stand still";
        EXPECT_EQ(random.next(), replay.next()) << "eight draws, no more";
    }

    // Counts that leave a group of four part-filled: the draws and the
    // values of the voices beyond the count are as for a whole group.
    for (int voices : {1, 3, 5, 13, 31, 32}) {
        SCOPED_TRACE("voices " + std::to_string(voices));
        PitchModulation m = modulationAt5Hz();
        for (int i = 0; i < kMaxVoices; ++i) m.setPitchDrift(i, 0.01 * i - 0.15);
        RandomSource random, replay;
        random.next();
        replay.next();
        m.update(random, voices, 44100);
        for (int i = 0; i < kMaxVoices; ++i) {
            double want = 0.01 * i - 0.15;
            if (i < voices) want = 0.9995 * want + m.getDriftScale() * (replay.next() / 32767.0 - 0.5);
            EXPECT_EQ(m.getPitchDrift(i), want) << "voice " << i;
        }
        m.update(random, voices, 44100);  // the vibrato away from phase 0
        for (int i = 0; i < kMaxVoices; ++i) {
            if (i < voices) {
                EXPECT_NE(m.getVibratoOffset(i), 0.0) << "voice " << i;
            } else {
                EXPECT_EQ(m.getVibratoOffset(i), 0.0) << "voice " << i;
                EXPECT_EQ(m.getPitchOffset(i), 0.0) << "voice " << i;
                EXPECT_EQ(m.getPitchDrift(i), 0.01 * i - 0.15) << "voice " << i;
            }
        }
        for (int i = 0; i < voices; ++i) replay.next();
        EXPECT_EQ(random.next(), replay.next()) << "one draw per voice and tick";
    }

    // The clamp holds the drift only; the vibrato adds to it.
    PitchModulation m = modulationAt5Hz();
    RandomSource random;
    m.update(random, 8, 44100);  // first tick: vibrato phase 0
    m.setPitchDrift(0, 0.31);
    m.update(random, 8, 44100);
    EXPECT_EQ(m.getVibratoClock(), 2.0);
    EXPECT_EQ(m.getPitchDrift(0), 0.3);
    EXPECT_GT(m.getPitchOffset(0), 0.3);
}

// --- Voices ----------------------------------------------------------------

// A voice bank over its histories, every pitch ratio 1, driven one sample at
// a time as the engine drives it: the write index moves on, the newest
// sample and its period (0) are stored, then the voices run.
struct VoiceRig {
    SampleHistories histories;
    VoiceBank voices;
    int32_t count = 1;

    VoiceRig() {
        const double offsets[kMaxVoices] = {};
        voices.followPitch(offsets);
    }
    // Voice `voice` with its delay point 50 behind the next sample's write
    // index 100, the given period there, steady, with the head `after` where
    // the next sample's advance by exactly 1 takes it.
    void plant(int voice, int32_t delay, double period, int32_t after, double frac) {
        histories.setWritePos(99);
        voices.setVoiceDelay(voice, delay);
        histories.periodData()[100 - delay] = period;
        voices.setHead(voice, after - 1, frac, after - 1, 0, 1);
    }
    // One sample; the mono sum of the voices.
    double step() {
        if (histories.advance()) voices.rebase();
        histories.store(0);
        histories.storePeriod(0);
        double left, right;
        voices.render<false>(histories, count, left, right);
        return left;
    }
};

TEST(SynthVoices, JumpRoundsHalvesUpward) {
    struct Case {
        double period;
        int32_t headAfterAdvance;
        double q;
        int32_t pos;
    };
    // q = readPos - P + readFrac.
    const Case cases[] = {{20, 31, 10.5, 11}, {40, 30, -10.5, -10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("q " + std::to_string(c.q));
        VoiceRig rig;
        rig.plant(0, 50, c.period, c.headAfterAdvance, -0.5);
        rig.step();
        const VoiceBank& v = rig.voices;
        EXPECT_EQ(v.getFadeMix(0), 0.1 / c.period);
        EXPECT_EQ(v.getFadePos(0), c.headAfterAdvance);
        EXPECT_EQ(v.getReadPos(0), c.pos);
        EXPECT_EQ(v.getReadFrac(0), -0.5);
    }
}

TEST(SynthVoices, JumpTestsUseTheWindowBehindTheDelayPoint) {
    struct Case {
        const char* name;
        int32_t head;  // after the advance; delay point 50, period 20
        int32_t pos;   // after the sample
    };
    const Case cases[] = {
        {"at the near limit: back one period", 20, 0},
        {"inside the window: no jump", 19, 19},
        {"just inside the far limit: no jump", -9, -9},
        {"at the far limit: forward one period", -10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceRig rig;
        rig.plant(0, 50, 20, c.head, 0);
        rig.step();
        EXPECT_EQ(rig.voices.getReadPos(0), c.pos);
        EXPECT_EQ(rig.voices.getFadeMix(0) < 1, c.pos != c.head);
    }
}

// Voice 0 crossfading while voice 1 jumps, and the other way round: the jump
// sets the one shared increment, which the later voice uses on the same
// sample and the earlier one from the next sample on.
TEST(SynthVoices, AJumpSetsTheIncrementOfEveryRunningCrossfade) {
    for (int jumper : {0, 1}) {
        SCOPED_TRACE("jumping voice " + std::to_string(jumper));
        const int fader = 1 - jumper;
        VoiceRig rig;
        rig.count = 2;
        rig.voices.setFadeStep(0.01);
        rig.plant(jumper, 50, 40, 20, 0);  // 20 >= 50 - 1.5 * 40: jumps back
        rig.plant(fader, 60, 25, 0, 0);
        rig.voices.setHead(fader, -1, 0, -1, 0, 0.5);
        rig.step();
        const VoiceBank& v = rig.voices;
        const double newStep = 0.1 / 40;
        EXPECT_EQ(v.getFadeStep(), newStep);
        EXPECT_EQ(v.getFadeMix(jumper), newStep);
        EXPECT_EQ(v.getFadeMix(fader), 0.5 + (fader < jumper ? 0.01 : newStep));
        rig.step();
        EXPECT_EQ(v.getFadeMix(fader), 0.5 + (fader < jumper ? 0.01 : newStep) + newStep);
    }
}

// A head that would pass the newest sample is held where its three-point
// read ends on that sample.
TEST(SynthVoices, HeadNeverReadsPastTheNewestSample) {
    struct Case {
        const char* name;
        int32_t ahead;  // head after the advance, relative to the write index
        bool fading;    // the fading head is the one ahead
        int32_t held;   // expected position relative to the write index
    };
    const Case cases[] = {
        {"one behind the newest sample: unchanged", -1, false, -1},
        {"at the newest sample: held", 0, false, -1},
        {"beyond it: held", 7, false, -1},
        {"fading head beyond it: held", 3, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceRig rig;
        for (int j = 0; j < kHistoryLength; ++j) rig.histories.setVoiceSample(j, 0.001 * (j % 97));
        const double* history = rig.histories.getVoiceBuf();
        rig.histories.setWritePos(5000);
        const int32_t n = 5001;
        rig.voices.setVoiceDelay(0, 30);  // period 0 at the delay point: rate 1
        rig.voices.setFadeStep(0.01);
        // Crossfading, so no jump moves the heads.
        if (c.fading)
            rig.voices.setHead(0, n - 200 - 1, 0, n + c.ahead - 1, 0, 0.25);
        else
            rig.voices.setHead(0, n + c.ahead - 1, 0, n - 200 - 1, 0, 0.5);
        const double out = rig.step();
        const VoiceBank& v = rig.voices;
        EXPECT_EQ(c.fading ? v.getFadePos(0) : v.getReadPos(0), n + c.held);
        // Fraction 0 reads the sample at the head itself.
        const double main = history[v.getReadPos(0)];
        const double fade = history[v.getFadePos(0)];
        const double mix = c.fading ? 0.25 : 0.5;
        EXPECT_EQ(out, fade * (1 - mix) + mix * main);
    }
}

// The parabola through the three samples around the head, evaluated at the
// head's fraction; indices wrap around the history.
TEST(SynthVoices, ReadsTheParabolaThroughThreeSamples) {
    struct Case {
        int32_t pos;  // after the advance
        double frac;
        int32_t index;  // of the middle sample
    };
    const Case cases[] = {{3000, 0.25, 3000}, {3000, -0.4, 3000}, {3000, -0.5, 3000},
                          {0, 0.3, 0},        {-1, -0.3, kHistoryLength - 1}, {-kHistoryLength, 0.2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.pos) + " fraction " + std::to_string(c.frac));
        VoiceRig rig;
        rig.histories.setWritePos(5000);
        rig.voices.setVoiceDelay(0, 30);  // no period at the delay point: rate 1, zero-length jump
        rig.voices.setHead(0, c.pos - 1, c.frac, c.pos - 1, c.frac, 1);
        const int32_t before = (c.index + kHistoryLength - 1) % kHistoryLength;
        const int32_t after = (c.index + 1) % kHistoryLength;
        const double y0 = 0.1, y1 = 0.4, y2 = 0.2;
        rig.histories.setVoiceSample(before, y0);
        rig.histories.setVoiceSample(c.index, y1);
        rig.histories.setVoiceSample(after, y2);
        const double out = rig.step();
        EXPECT_EQ(rig.voices.getReadPos(0), c.pos);
        // The zero-length jump re-derives the fraction from pos + frac; on
        // its sample the fading head, still at the old fraction, is heard.
        EXPECT_NEAR(rig.voices.getReadFrac(0), c.frac, 1e-9);
        const double a = c.frac;
        EXPECT_EQ(out, y1 + a * ((y2 - y0) / 2 + a * ((y0 + y2) / 2 - y1)));
    }
}

// --- Output stage ----------------------------------------------------------

TEST(SynthOutput, ClampsJustBelowFullScale) {
    struct Case {
        float input;
        double expected;
    };
    // 32 voices reading a constant sum to sqrt(32) times it.
    const Case cases[] = {{1.0f, 0.99999}, {-1.0f, -0.99999}, {0.1f, 0.1f * std::sqrt(32.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("input " + std::to_string(c.input));
        Settings s;
        s.voices = 32;
        s.stereoOut = false;
        auto e = makeEngine(s);
        const auto out = synthtest::run(*e, std::vector<float>(12000, c.input));
        for (size_t k = 11000; k < out.left.size(); k += 7) {
            if (std::fabs(c.expected) > 0.99)
                ASSERT_EQ(out.left[k], static_cast<float>(c.expected)) << k;
            else
                ASSERT_NEAR(out.left[k], c.expected, 1e-6) << k;
        }
    }
}

TEST(SynthOutput, MonoSumsTheVoicesWithoutTheirGains) {
    Settings s;
    s.stereoOut = false;
    auto plain = makeEngine(s);
    auto gainless = makeEngine(s);
    gainless->applyPendingControls();
    for (int i = 0; i < kMaxVoices; ++i) gainless->setUpVoices().setGains(i, 0, 0);
    std::vector<float> input(20000);
    for (size_t k = 0; k < input.size(); ++k) input[k] = static_cast<float>(0.3 * std::sin(0.01 * k * (1 + k * 1e-5)));
    const auto a = synthtest::run(*plain, input);
    const auto b = synthtest::run(*gainless, input);
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
    float peak = 0;
    for (float v : b.left) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1f);
}

// --- Sample rates ------------------------------------------------------

TEST(SynthRates, RatesTheFilterDesignRefusesPassAudioThrough) {
    struct Case {
        double rate;
        bool runs;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{60, false}, {30, false}, {1, false},  {0, false},  {-44100, false},
                          {-1, false}, {nan, false}, {inf, false}, {61, true}, {44100, true}};
    std::vector<float> input(400);
    for (size_t k = 0; k < input.size(); ++k) input[k] = static_cast<float>(0.5 * std::sin(0.05 * k) + 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        auto e = makeEngine();
        e->setSampleRate(44100);
        EXPECT_NO_THROW(e->setSampleRate(c.rate));
        e->reset();
        const auto out = synthtest::run(*e, input, 256);
        const bool copied = std::memcmp(out.left.data(), input.data(), input.size() * sizeof(float)) == 0 &&
                            std::memcmp(out.right.data(), input.data(), input.size() * sizeof(float)) == 0;
        EXPECT_EQ(copied, !c.runs);
        EXPECT_EQ(e->getHostSampleRate() != 0, c.runs);
        if (c.runs) {
            EXPECT_EQ(e->getSampleRate(), c.rate) << "above twice the high-pass corner the rate is taken";
        }
        // A later valid rate brings the engine back.
        e->setSampleRate(48000);
        e->reset();
        const auto again = synthtest::run(*e, input, 256);
        EXPECT_NE(std::memcmp(again.left.data(), input.data(), input.size() * sizeof(float)), 0);
    }
}

}  // namespace
