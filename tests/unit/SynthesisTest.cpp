// Edge cases of the per-sample path: histories, fine tracker, coarse
// acquisition, pitch modulation, voices and output stage. The engine is
// configured as the effect configures it; where a case needs a particular
// state, the test plants it in the engine's public state and processes one
// sample at a time.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "engine/RandomSource.h"
#include "tests/unit/SynthesisSupport.h"

namespace {

using synthtest::makeEngine;
using synthtest::Settings;

constexpr double kPi = 3.14159265358979323846;

// One sample of input `x` through the host entry point.
float stepOnce(EnsembleEngine& engine, float x = 0.0f) {
    float in = x, left = 0, right = 0;
    float* inputs[2] = {&in, &in};
    float* outputs[2] = {&left, &right};
    engine.process(inputs, outputs, 1);
    return left;
}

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

// Puts a silent engine into the locked state with the given sums, so that
// the next sample runs a tick. On silence the running updates of that sample
// change the sums by far less than their rounding.
void plantLock(EnsembleEngine& e, int32_t lag, const std::array<double, kTrackLags>& diff, double energy = 1.0) {
    e.pitchLost = false;
    e.coarseResetPending = false;
    e.baseLag = lag;
    e.trackTick = 4;
    for (int k = 0; k < kTrackLags; ++k) {
        e.lagEnergy[k] = energy;
        e.lagCorr[k] = energy * (0.5 - diff[k]);
    }
}

// --- Histories ---------------------------------------------------------

// Records the write index of every acquisition step.
class RecordingEngine : public EnsembleEngine {
public:
    void acquirePitch(double sample) override {
        calls.push_back(writePos);
        EnsembleEngine::acquirePitch(sample);
    }
    std::vector<int32_t> calls;
};

TEST(SynthHistory, WrapRebasesEveryVoiceSlotAndKeepsAcquisitionSpacing) {
    RecordingEngine e;
    e.setNumVoices(8);
    e.setVibratoVariation(30);
    e.setPitchVariation(30);
    e.setTimingVariation(100);
    e.setStereoSpread(100);
    e.setSampleRate(44100);
    e.setBlockSize(512);
    e.setStereoOut(true);
    e.reset();
    synthtest::silence(e, kHistoryLength - 1);
    ASSERT_EQ(e.writePos, kHistoryLength - 1);
    ASSERT_TRUE(e.pitchLost);

    int32_t readBefore[kMaxVoices], fadeBefore[kMaxVoices];
    std::memcpy(readBefore, e.readPos, sizeof readBefore);
    std::memcpy(fadeBefore, e.fadePos, sizeof fadeBefore);
    synthtest::silence(e, 1);
    EXPECT_EQ(e.writePos, 0);
    for (int i = 0; i < kMaxVoices; ++i) {
        SCOPED_TRACE("voice " + std::to_string(i));
        if (i < 8) {
            // Active and unpitched: one sample on, on the rebased scale.
            EXPECT_EQ(e.readPos[i], readBefore[i] + 1 - kHistoryLength);
        } else {
            EXPECT_EQ(e.readPos[i], readBefore[i] - kHistoryLength);
            EXPECT_EQ(e.fadePos[i], fadeBefore[i] - kHistoryLength);
        }
    }

    synthtest::silence(e, 100);
    for (size_t c = 1; c < e.calls.size(); ++c) {
        EXPECT_EQ(e.calls[c] % 8, 0);
        EXPECT_EQ((e.calls[c] - e.calls[c - 1] + kHistoryLength) % kHistoryLength, 8);
    }
    EXPECT_EQ(e.calls.size(), static_cast<size_t>((kHistoryLength + 100) / 8));
}

TEST(SynthHistory, EmptyBlockLeavesStateUntouched) {
    auto e = makeEngine();
    synthtest::silence(*e, 300);
    const int32_t writePos = e->writePos;
    const int32_t readPos = e->readPos[3];
    const double heldPeriod = e->heldPeriod;
    float* none[2] = {nullptr, nullptr};
    e->process(none, none, 0);
    e->processInternal(none, none, 0);
    EXPECT_EQ(e->writePos, writePos);
    EXPECT_EQ(e->readPos[3], readPos);
    EXPECT_EQ(e->heldPeriod, heldPeriod);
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

std::array<double, kTrackLags> tieAt7And12() {
    std::array<double, kTrackLags> d;
    d.fill(0.5);
    d[6] = d[8] = d[11] = d[13] = 0.3;
    d[7] = d[12] = 0.1;
    return d;
}

TEST(SynthTracker, SearchLosesRecentresAndEstimates) {
    const SearchCase cases[] = {
        {"minimum at index 0", 100, valleyAt(0), 1.0, true, 100, 0},
        {"minimum at index 19", 100, valleyAt(19), 1.0, true, 100, 0},
        {"quiet window", 100, valleyAt(10), 1e-6, true, 100, 0},
        {"tie: lower index wins", 100, tieAt7And12(), 1.0, false, 99, 107.0},
        {"minimum at 5 moves the window down", 100, valleyAt(5), 1.0, false, 99, 105 + kValleyOffset},
        {"minimum at 14 moves the window up", 100, valleyAt(14), 1.0, false, 101, 114 + kValleyOffset},
        {"minimum at 9 stays", 100, valleyAt(9), 1.0, false, 100, 109 + kValleyOffset},
        {"minimum at 10 stays", 100, valleyAt(10), 1.0, false, 100, 110 + kValleyOffset},
        {"longest window that fits stays", 6180, valleyAt(10), 1.0, false, 6180, 6190 + kValleyOffset},
        {"window growing past the history", 6180, valleyAt(11), 1.0, true, 6180, 0},
        {"window growing to the last fitting lag", 6179, valleyAt(11), 1.0, false, 6180, 6190 + kValleyOffset},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        plantLock(*e, c.lag, c.diff, c.energy);
        const double energyBefore[2] = {e->lagEnergy[5], e->lagEnergy[14]};
        const double corrBefore[2] = {e->lagCorr[5], e->lagCorr[14]};
        stepOnce(*e);
        EXPECT_EQ(e->trackTick, 0);
        EXPECT_EQ(e->pitchLost, c.lost);
        EXPECT_EQ(e->coarseResetPending, c.lost);
        EXPECT_EQ(e->baseLag, c.lagAfter);
        if (c.lost) {
            EXPECT_EQ(e->periodEstimate, 0.0);
            continue;
        }
        EXPECT_NEAR(e->periodEstimate, c.estimate, 1e-9);
        // Re-centring moves the entries with their lags.
        const int moved = c.lagAfter - c.lag;
        if (moved == -1) {
            EXPECT_EQ(e->lagEnergy[6], energyBefore[0]);
            EXPECT_EQ(e->lagCorr[6], corrBefore[0]);
            EXPECT_EQ(e->lagCorr[0], 0.0);  // recomputed over the silent history
        } else if (moved == 1) {
            EXPECT_EQ(e->lagEnergy[13], energyBefore[1]);
            EXPECT_EQ(e->lagCorr[13], corrBefore[1]);
            EXPECT_EQ(e->lagCorr[kTrackLags - 1], 0.0);
        }
    }
}

TEST(SynthTracker, PeriodOutlivesTheLockForTruncEightPeriods) {
    auto e = makeEngine();
    plantLock(*e, 100, valleyAt(10));
    stepOnce(*e);
    ASSERT_FALSE(e->pitchLost);
    const double period = e->periodEstimate;
    ASSERT_NEAR(period, 110 + kValleyOffset, 1e-9);
    const int32_t hold = 881;  // eight periods of 110.17 samples, truncated
    EXPECT_EQ(e->holdCountdown, hold);
    EXPECT_EQ(e->periodBuf[e->writePos], period);

    // Quiet sums: the next tick ends the lock.
    for (int k = 0; k < kTrackLags; ++k) e->lagEnergy[k] = e->lagCorr[k] = 1e-7;
    int guard = 0;
    while (!e->pitchLost && guard++ < 10) {
        stepOnce(*e);
        EXPECT_EQ(e->periodBuf[e->writePos], period);
    }
    ASSERT_TRUE(e->pitchLost);
    int held = 1;  // the sample of the loss
    while (held < 2 * hold) {
        stepOnce(*e);
        if (e->periodBuf[e->writePos] != period) break;
        ++held;
    }
    EXPECT_EQ(held, hold);
    EXPECT_EQ(e->periodBuf[e->writePos], 0.0);
    EXPECT_EQ(e->heldPeriod, 0.0);
}

// --- Coarse acquisition ------------------------------------------------

TEST(SynthAcquisition, ResetRestartsVibratoClockAndFirstSearchComesWithEleventhSample) {
    auto e = makeEngine();
    e->vibratoClock = 7;
    e->coarseEnergy[3] = 1;  // left over from an earlier lock
    for (int call = 1; call <= 11; ++call) {
        e->acquirePitch(0.25 * ((call % 3) - 1));
        if (call == 1) {
            EXPECT_EQ(e->vibratoClock, 0.0);
            EXPECT_FALSE(e->coarseResetPending);
            EXPECT_EQ(e->coarseEnergy[3], 0.0);
        }
        EXPECT_EQ(e->coarseCount, call);
        // The match factor is set just before each search.
        EXPECT_EQ(e->coarseMatchFactor, call < 11 ? 0.0 : e->coarseThreshold - 0.5) << "call " << call;
    }
}

// Decimated sinusoids of period T: the first search that can see the
// valley's rise at T + 1 needs (coarseCount - 6) / 2 > T + 1; lags beyond
// 74 are never examined.
TEST(SynthAcquisition, SearchRangeGrowsWithTheCountUpToItsLimit) {
    struct Case {
        double period;
        int firstFound;  // coarseCount of the first hand-over attempt, 0 = never
    };
    // 74.3 would need the rise at lag 75, beyond the last examined lag.
    const Case cases[] = {{10, 30}, {20, 50}, {72, 154}, {74.3, 0}, {76, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("decimated period " + std::to_string(c.period));
        auto e = makeEngine();
        int found = 0;
        for (int call = 0; call < 600 && found == 0; ++call) {
            e->acquirePitch(0.5 * std::sin(2 * kPi * call / c.period));
            // The history is silent, so the energy gate refuses the lock, but
            // the attempt leaves its lag behind.
            if (e->baseLag != 0) found = e->coarseCount;
        }
        EXPECT_EQ(found, c.firstFound);
        EXPECT_TRUE(e->pitchLost);
        if (found) {
            EXPECT_NEAR(e->baseLag, 8 * c.period - 10, 1);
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
        auto e = makeEngine();
        for (int k = 0; k < kCoarseLags; ++k) {
            e->coarseEnergy[k] = 1;
            e->coarseCorr[k] = 0;
        }
        for (auto [lag, energy] : c.energies) e->coarseEnergy[lag] = energy;
        for (int k = 1; k < kCoarseLags; ++k) e->coarseCorr[k] = 0.5 * e->coarseEnergy[k] - 0.5;
        for (auto [lag, d] : c.diffs) e->coarseCorr[lag] = 0.5 * e->coarseEnergy[lag] - d;
        e->coarseMatchFactor = e->coarseThreshold - 0.5;
        int32_t period = -1;
        EXPECT_EQ(e->findCoarsePeriod(c.count, period), c.found);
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
        auto e = makeEngine();
        for (int j = 0; j < kHistoryLength; ++j) e->analysisBuf[j] = c.amplitude * std::sin(2 * kPi * j / 200.0 + 0.3);
        e->writePos = 4000;
        e->coarseResetPending = false;
        e->coarseCount = 400;
        for (int k = 0; k < kCoarseLags; ++k) {
            e->coarseEnergy[k] = 1;
            e->coarseCorr[k] = 0;
        }
        e->coarseCorr[12] = -0.3;  // dip
        e->coarseCorr[24] = 0.48;  // match, D' 0.02
        e->coarseCorr[25] = 0.49;  // bottom, D' 0.01
        e->coarseCorr[26] = 0.48;
        e->acquirePitch(0.0);
        const int32_t lag = 190;
        EXPECT_EQ(e->baseLag, lag);
        EXPECT_EQ(!e->pitchLost, c.locks);
        const double* x = e->analysisBuf.get();
        const int32_t n = e->writePos;
        double energy = 0;
        for (int j = 0; j < 2 * lag; ++j) energy += x[n - j] * x[n - j];
        EXPECT_EQ(e->lagEnergy[0], energy);
        if (!c.locks) continue;
        EXPECT_EQ(e->trackTick, 4);
        for (int k = 0; k < kTrackLags; ++k) {
            const int32_t l = lag + k;
            double sumEnergy = 0, sumCorr = 0;
            for (int j = 0; j < 2 * l; ++j) sumEnergy += x[n - j] * x[n - j];
            for (int j = 0; j < l; ++j) sumCorr += x[n - j] * x[n - j - l];
            EXPECT_NEAR(e->lagEnergy[k], sumEnergy, 1e-12) << "lag " << l;
            EXPECT_EQ(e->lagCorr[k], sumCorr) << "lag " << l;
        }
        // The first search finds the tone's period in the middle of the window.
        stepOnce(*e, static_cast<float>(c.amplitude * std::sin(2 * kPi * (n + 1) / 200.0 + 0.3)));
        EXPECT_FALSE(e->pitchLost);
        EXPECT_NEAR(e->periodEstimate, 200.0, 0.05);
    }
}

// --- Pitch modulation --------------------------------------------------

TEST(SynthModulation, VibratoPhaseAdvancesPerTickWithEvenVoicesNegated) {
    auto e = makeEngine();
    e->vibratoRate[0] = 5;
    e->vibratoRate[1] = 5;
    plantLock(*e, 100, valleyAt(10));
    const double increment = 2 * kPi * 5 / 8820;  // 0.2 * 44100 ticks per second
    for (int tick = 0; tick < 4; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        synthtest::run(*e, std::vector<float>(tick == 0 ? 1 : 5, 0.0f), 1);
        ASSERT_FALSE(e->pitchLost);
        EXPECT_EQ(e->vibratoClock, tick + 1.0);
        const double scale = e->vibratoScale;
        EXPECT_NEAR(e->vibratoOffset[0], std::sin(-increment * tick) * e->vibratoDepth[0] * scale, 1e-17);
        EXPECT_NEAR(e->vibratoOffset[1], std::sin(increment * tick) * e->vibratoDepth[1] * scale, 1e-17);
        if (tick == 0) {
            for (int i = 0; i < 8; ++i) EXPECT_EQ(e->vibratoOffset[i], 0.0);
        } else {
            EXPECT_GT(e->vibratoOffset[0], 0.0);  // even voice rises
            EXPECT_LT(e->vibratoOffset[1], 0.0);  // odd voice falls
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(e->pitchOffset[i], e->pitchDrift[i] + e->vibratoOffset[i]);
    }
}

// The drift is replayed with a copy of the engine's generator: one draw for
// the dither of the sample, then one per voice in voice order.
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
        Settings s;
        s.setPitchVariation = c.pitchVariation;
        auto e = makeEngine(s);
        for (int i = 0; i < 8; ++i) e->pitchDrift[i] = c.start;
        if (c.pitchVariation) EXPECT_NEAR(e->driftScale, 7.5e-4, 1e-15) << "30 cents";
        plantLock(*e, 100, valleyAt(10));
        stepOnce(*e);
        RandomSource replay;
        replay.next();  // the sample's dither
        for (int i = 0; i < 8; ++i) {
            const double u = replay.next() / 32767.0;
            double want = c.expected;
            if (std::isnan(want)) want = 0.9995 * c.start + e->driftScale * (u - 0.5);
            EXPECT_EQ(e->pitchDrift[i], want) << "voice " << i;
        }
    }

    // The clamp holds the drift only; the vibrato adds to it.
    auto e = makeEngine();
    plantLock(*e, 100, valleyAt(10));
    stepOnce(*e);  // first tick: vibrato phase 0
    e->pitchDrift[0] = 0.31;
    synthtest::run(*e, std::vector<float>(5, 0.0f), 1);
    EXPECT_EQ(e->vibratoClock, 2.0);
    EXPECT_EQ(e->pitchDrift[0], 0.3);
    EXPECT_GT(e->pitchOffset[0], 0.3);
}

// --- Voices ----------------------------------------------------------------

// Plants voice 0 of a silent engine: delay point 50 behind the next sample's
// write index 100, the given period there, the head `after` where the next
// sample's advance by exactly 1 takes it.
void plantVoice(EnsembleEngine& e, int voice, int32_t delay, double period, int32_t after, double frac) {
    e.writePos = 99;
    e.voiceDelay[voice] = delay;
    e.periodBuf[100 - delay] = period;
    e.pitchOffset[voice] = 0;
    e.readPos[voice] = after - 1;
    e.readFrac[voice] = frac;
    e.fadeMix[voice] = 1;
}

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
        auto e = makeEngine();
        plantVoice(*e, 0, 50, c.period, c.headAfterAdvance, -0.5);
        stepOnce(*e);
        EXPECT_EQ(e->fadeMix[0], 0.1 / c.period);
        EXPECT_EQ(e->fadePos[0], c.headAfterAdvance);
        EXPECT_EQ(e->readPos[0], c.pos);
        EXPECT_EQ(e->readFrac[0], -0.5);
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
        auto e = makeEngine();
        plantVoice(*e, 0, 50, 20, c.head, 0);
        stepOnce(*e);
        EXPECT_EQ(e->readPos[0], c.pos);
        EXPECT_EQ(e->fadeMix[0] < 1, c.pos != c.head);
    }
}

// Voice 0 crossfading while voice 1 jumps, and the other way round: the jump
// sets the one shared increment, which the later voice uses on the same
// sample and the earlier one from the next sample on.
TEST(SynthVoices, AJumpSetsTheIncrementOfEveryRunningCrossfade) {
    for (int jumper : {0, 1}) {
        SCOPED_TRACE("jumping voice " + std::to_string(jumper));
        const int fader = 1 - jumper;
        auto e = makeEngine();
        e->numVoices = 2;
        e->fadeStep = 0.01;
        plantVoice(*e, jumper, 50, 40, 20, 0);  // 20 >= 50 - 1.5 * 40: jumps back
        plantVoice(*e, fader, 60, 25, 0, 0);
        e->fadeMix[fader] = 0.5;
        stepOnce(*e);
        const double newStep = 0.1 / 40;
        EXPECT_EQ(e->fadeStep, newStep);
        EXPECT_EQ(e->fadeMix[jumper], newStep);
        EXPECT_EQ(e->fadeMix[fader], 0.5 + (fader < jumper ? 0.01 : newStep));
        stepOnce(*e);
        EXPECT_EQ(e->fadeMix[fader], 0.5 + (fader < jumper ? 0.01 : newStep) + newStep);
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
        Settings s;
        s.stereoOut = false;
        auto e = makeEngine(s);
        e->numVoices = 1;
        e->outputGain = 1;
        for (int j = 0; j < kHistoryLength; ++j) e->voiceBuf[j] = 0.001 * (j % 97);
        e->writePos = 5000;
        const int32_t n = 5001;
        e->voiceDelay[0] = 30;  // period 0 at the delay point: rate 1
        if (c.fading) {
            e->fadeMix[0] = 0.25;
            e->fadeStep = 0.01;
            e->readPos[0] = n - 200 - 1;
            e->fadePos[0] = n + c.ahead - 1;
        } else {
            e->fadeMix[0] = 0.5;  // crossfading, so no jump moves the head
            e->fadeStep = 0.01;
            e->readPos[0] = n + c.ahead - 1;
            e->fadePos[0] = n - 200 - 1;
        }
        e->readFrac[0] = e->fadeFrac[0] = 0;
        const float out = stepOnce(*e);
        const int32_t* head = c.fading ? e->fadePos : e->readPos;
        EXPECT_EQ(head[0], n + c.held);
        // Fraction 0 reads the sample at the head itself.
        const double main = e->voiceBuf[e->readPos[0]];
        const double fade = e->voiceBuf[e->fadePos[0]];
        const double mix = c.fading ? 0.25 : 0.5;
        EXPECT_EQ(out, static_cast<float>(fade * (1 - mix) + mix * main));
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
        Settings s;
        s.stereoOut = false;
        auto e = makeEngine(s);
        e->numVoices = 1;
        e->outputGain = 1;
        e->writePos = 5000;
        e->voiceDelay[0] = 30;  // no period at the delay point: rate 1, zero-length jump
        e->readPos[0] = c.pos - 1;
        e->readFrac[0] = c.frac;
        const int32_t before = (c.index + kHistoryLength - 1) % kHistoryLength;
        const int32_t after = (c.index + 1) % kHistoryLength;
        const double y0 = 0.1, y1 = 0.4, y2 = 0.2;
        e->voiceBuf[before] = y0;
        e->voiceBuf[c.index] = y1;
        e->voiceBuf[after] = y2;
        const float out = stepOnce(*e);
        EXPECT_EQ(e->readPos[0], c.pos);
        // The zero-length jump re-derives the fraction from pos + frac.
        EXPECT_NEAR(e->readFrac[0], c.frac, 1e-9);
        const double a = e->readFrac[0];
        EXPECT_EQ(out, static_cast<float>(y1 + a * ((y2 - y0) / 2 + a * ((y0 + y2) / 2 - y1))));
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
    for (int i = 0; i < kMaxVoices; ++i) gainless->gainLeft[i] = gainless->gainRight[i] = 0;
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
        if (c.runs) EXPECT_EQ(e->sampleRate, c.rate) << "above twice the high-pass corner the rate is taken";
        // A later valid rate brings the engine back.
        e->setSampleRate(48000);
        e->reset();
        const auto again = synthtest::run(*e, input, 256);
        EXPECT_NE(std::memcmp(again.left.data(), input.data(), input.size() * sizeof(float)), 0);
    }
}

}  // namespace
