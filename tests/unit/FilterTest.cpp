/*
 * Checks a second-order filter section and a 15-bit pseudo-random generator, each on its own. The
 * filter tests set or design coefficients, then read the fields directly, push samples through
 * tick, or compute the gain at one frequency from the coefficients. Rejected arguments are
 * reported by throwing the int 0, and a copy taken beforehand shows that the filter kept its
 * state. The generator is compared with a known sequence, then two instances advance side by side,
 * one by single draws and one by jumps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "engine/BiquadFilter.h"
#include "synthesis/RandomSource.h"
#include "engine/Verify.h"

namespace {
// Evaluates the transfer function on the unit circle. The leading 1 in the denominator stands for
// a0, so the coefficients must already be normalised.
double magnitudeAt(const BiquadFilter& f, double hz) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / f.sampleRate);  // z^-1
    return std::abs((f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z));
}
}  // namespace

TEST(Filter, NewSectionPassesThrough) {
    BiquadFilter f;
    for (double x : {0.5, -1.0, 3.25, 0.0}) EXPECT_EQ(f.tick(x), x);
}

TEST(Filter, CoefficientsAreNormalised) {
    BiquadFilter f;
    f.setCoefficients(2, 0, 0, 2, 0, 0);
    EXPECT_EQ(f.b0, 1);
    EXPECT_EQ(f.a0, 1);
    EXPECT_EQ(f.tick(0.75), 0.75);
}

TEST(Filter, CookbookHighPass) {
    BiquadFilter f;
    f.setSampleRate(44100);
    f.designHighPass(30, 0.707);
    EXPECT_NEAR(f.b0, 0.99698, 1e-5);
    EXPECT_EQ(f.b0, f.b2);
    EXPECT_NEAR(f.b1, -1.99396, 1e-5);
    EXPECT_NEAR(f.a1, -1.99395, 1e-5);
    EXPECT_NEAR(f.a2, 0.99397, 1e-5);
    // b1 is -2 * b0 and b2 equals b0, so the numerator sums to zero at 0 Hz and a constant input
    // is blocked.
    EXPECT_NEAR(magnitudeAt(f, 1e-9), 0, 1e-9);
    // At the cutoff the gain equals the Q of 0.707, which is 20 * log10(0.707) = -3.01 dB.
    EXPECT_NEAR(20 * std::log10(magnitudeAt(f, 30)), -3.0, 0.05);
}

TEST(Filter, BrokenPreconditionsThrowZeroAndChangeNothing) {
    BiquadFilter f;
    f.setSampleRate(48000);
    f.designHighPass(100, 0.7);
    const BiquadFilter before = f;
    // Only an int is caught; an exception of another type would escape and fail the test.
    const auto thrown = [](auto&& call) {
        try {
            call();
        } catch (int value) {
            return value == 0;
        }
        return false;
    };
    EXPECT_TRUE(thrown([&] { f.designHighPass(24000, 0.7); }));  // exactly half the rate
    EXPECT_TRUE(thrown([&] { f.designHighPass(0, 0.7); }));
    EXPECT_TRUE(thrown([&] { f.designHighPass(100, 0); }));
    // a0 is the divisor in the normalisation, so zero has to be refused before anything is stored.
    EXPECT_TRUE(thrown([&] { f.setCoefficients(1, 0, 0, 0, 0, 0); }));
    EXPECT_TRUE(thrown([&] { f.setSampleRate(0); }));
    EXPECT_TRUE(thrown([&] { f.setSampleRate(-1); }));
    EXPECT_TRUE(thrown([] { verify(false); }));
    EXPECT_EQ(f.sampleRate, before.sampleRate);
    EXPECT_EQ(f.b1, before.b1);
    EXPECT_EQ(f.a2, before.a2);
}

TEST(RandomSource, ClassicFifteenBitSequenceFromSeedOne) {
    RandomSource r;
    for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) EXPECT_EQ(r.next(), expected);
}

// Jumping k draws ahead lands where k draws do, from any state.
TEST(RandomSource, JumpAheadMatchesSingleDraws) {
    RandomSource walked, jumped;
    for (int round = 0; round < 40; ++round) {
        const int k = 1 + round % RandomSource::kMaxAhead;
        for (int step = 1; step <= k; ++step) {
            const uint32_t before = walked.getState();
            walked.next();
            // The state wraps modulo 2^32 and the value is its bits 16 to 30. From state 1: 214013
            // + 2531011 = 2745024, and shifted right by 16 that is 41.
            EXPECT_EQ(RandomSource::valueOf(walked.getState()), (before * 214013u + 2531011u) >> 16 & 0x7FFF);
            // ahead only looks: jumped stays put through the inner loop, so step always counts
            // from the start of the round.
            EXPECT_EQ(jumped.ahead(step), walked.getState()) << "round " << round << ", " << step << " ahead";
        }
        jumped.skip(k);
        ASSERT_EQ(jumped.getState(), walked.getState()) << "round " << round;
    }
}
