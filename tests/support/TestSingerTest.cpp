/*
 * Checks the synthetic voice against facts known without it. The periodicity test compares samples
 * one whole period apart, the glide test rebuilds the pitch curve in closed form, and
 * measuredPeriod recovers the period from the audio alone to compare it with the reported f0. The
 * others cover the amplitude bound, the frequency limit, silence and the effect of the seed. Tests
 * of exact pitch turn jitter off, as it would add random deviations to the curve.
 */
#include "tests/support/TestSinger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace testsupport;

namespace {

constexpr double kPi = 3.14159265358979323846;

double cents(double ratio) { return 1200.0 * std::log2(ratio); }

std::size_t index(const Rendering& r, double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * r.sampleRate));
}

// Lag (in samples, parabolic interpolation) minimising the squared difference
// over a one-period window around `centre`, searched around `guess`.
double measuredPeriod(const std::vector<float>& x, std::size_t centre, double guess) {
    const auto window = static_cast<std::ptrdiff_t>(guess);
    const auto lo = static_cast<std::ptrdiff_t>(0.8 * guess);
    const auto hi = static_cast<std::ptrdiff_t>(1.2 * guess) + 1;
    // Centres everything that is read on centre. For a guess of 200 the lags run from 160 to 241
    // and the samples from centre - 220 to centre + 220; the caller must choose a centre that
    // leaves this room.
    const std::ptrdiff_t begin = static_cast<std::ptrdiff_t>(centre) - (window + hi) / 2;
    std::vector<double> d;
    for (std::ptrdiff_t lag = lo; lag <= hi; ++lag) {
        double sum = 0.0;
        for (std::ptrdiff_t j = 0; j < window; ++j) {
            const double e = x[begin + j] - x[begin + j + lag];
            sum += e * e;
        }
        d.push_back(sum);
    }
    // The first and last lags are left out of the search so that the minimum has a neighbour on
    // both sides for the interpolation.
    const auto best = static_cast<std::size_t>(std::min_element(d.begin() + 1, d.end() - 1) - d.begin());
    const double a = d[best - 1], b = d[best], c = d[best + 1];
    // Vertex of the parabola through the three points. Values 3, 1, 2 give 0.5 * 1 / 3, about 0.17
    // of a sample towards the smaller neighbour.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return static_cast<double>(lo + static_cast<std::ptrdiff_t>(best)) + offset;
}

}  // namespace

TEST(TestSinger, SteadyNoteIsExactlyPeriodic) {
    // The pairs are chosen so that sampleRate / f0 is a whole number, as in 22050 / 210 = 105;
    // samples can then be compared without interpolation.
    struct Case { double sampleRate, f0; std::size_t period; };
    for (const Case& c : {Case{44100, 441, 100}, Case{22050, 210, 105}, Case{48000, 240, 200},
                          Case{96000, 300, 320}, Case{192000, 400, 480}}) {
        SCOPED_TRACE(c.sampleRate);
        const Rendering r = steadyNote(c.sampleRate, c.f0, 2.0);
        ASSERT_EQ(r.samples.size(), index(r, 2.0));
        // Leaves out the 0.03 s fades at both ends, where the level changes, and leaves room to
        // read one period ahead.
        const std::size_t begin = index(r, 0.1), end = index(r, 1.9);
        double worst = 0.0, energy = 0.0;
        for (std::size_t n = begin; n < end; ++n) {
            worst = std::max(worst, double(std::fabs(r.samples[n] - r.samples[n + c.period])));
            energy += double(r.samples[n]) * r.samples[n];
        }
        EXPECT_LT(worst, 1e-6);
        // An RMS floor, because silence would pass the periodicity check.
        EXPECT_GT(std::sqrt(energy / static_cast<double>(end - begin)), 0.05);
        EXPECT_DOUBLE_EQ(r.f0[begin], c.f0);
        EXPECT_DOUBLE_EQ(r.periodAt(begin), double(c.period));
    }
}

TEST(TestSinger, F0TruthFollowsGlideVibratoAndRests) {
    Voice voice;
    voice.vibratoDepthCents = 30.0;
    voice.vibratoRateHz = 5.0;
    voice.jitter = 0.0;
    Phrase phrase;
    phrase.notes = {{0.2, 1.0, 200.0, 300.0, 0.3},          // glide over the whole note
                    {1.5, 1.0, 350.0, 250.0, 0.3, 0.4}};    // glide down, then held
    phrase.totalSeconds = 3.0;
    const Rendering r = render(phrase, voice);

    // Valid for voiced times only. It uses std::pow, so the expected curve does not depend on the
    // deterministic functions under the synthesis.
    auto base = [](double t) {
        if (t < 1.2) return 200.0 * std::pow(1.5, (t - 0.2) / 1.0);
        return 350.0 * std::pow(250.0 / 350.0, std::min(1.0, (t - 1.5) / 0.4));
    };
    double lowest = 0.0, highest = 0.0;
    for (std::size_t i = 0; i < r.f0.size(); ++i) {
        const double t = static_cast<double>(i) / r.sampleRate;
        const bool voiced = (t >= 0.2 && t < 1.2) || (t >= 1.5 && t < 2.5);
        if (!voiced) {
            ASSERT_EQ(r.f0[i], 0.0) << t;
            ASSERT_EQ(r.periodAt(i), 0.0) << t;
            ASSERT_EQ(r.samples[i], 0.0f) << t;
            continue;
        }
        const double vibrato = cents(r.f0[i] / base(t));
        ASSERT_NEAR(vibrato, 30.0 * std::sin(2.0 * kPi * 5.0 * t), 1e-9) << t;
        lowest = std::min(lowest, vibrato);
        highest = std::max(highest, vibrato);
    }
    // Five vibrato cycles per note, sampled densely, must come close to the full depth on both
    // sides; a curve without vibrato would fail here.
    EXPECT_NEAR(highest, 30.0, 0.01);
    EXPECT_NEAR(lowest, -30.0, 0.01);
}

TEST(TestSinger, SignalPeriodMatchesTruth) {
    Voice voice;
    voice.jitter = 0.0;
    const Rendering r = render(demoPhrase(), voice);
    // Vibrato everywhere, the glide at 1.45..1.7 s, the legato step at 3.9 s.
    for (double t : {0.6, 1.0, 1.55, 1.65, 2.2, 3.3, 3.95, 4.4, 5.5, 7.0}) {
        const std::size_t i = index(r, t);
        ASSERT_TRUE(r.voicedAt(i)) << t;
        const double truth = r.periodAt(i);
        // A tolerance of 0.15 %, about 2.6 cents, leaves room for f0 moving within the measuring
        // window.
        EXPECT_NEAR(measuredPeriod(r.samples, i, truth) / truth, 1.0, 1.5e-3) << t;
    }
}

TEST(TestSinger, LevelStaysWithinAmplitudeAndHarmonicsBelowNyquist) {
    for (double sampleRate : {22050.0, 44100.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(sampleRate);
        Voice voice;
        voice.sampleRate = sampleRate;
        voice.bandLimitHz = 1e9;  // only the Nyquist guard applies
        const Phrase phrase = demoPhrase();
        const Rendering r = render(phrase, voice);
        ASSERT_EQ(r.samples.size(), index(r, phrase.totalSeconds));

        float peak = 0.0f;
        for (float s : r.samples) peak = std::max(peak, std::fabs(s));
        // 0.3 is the largest amplitude in the phrase, and legato transitions stay between two note
        // amplitudes.
        EXPECT_LE(peak, 0.3f);
        EXPECT_GT(peak, 0.15f);
        EXPECT_GT(r.highestHarmonicHz, 3000.0);
        EXPECT_LT(r.highestHarmonicHz, 0.45 * sampleRate + 1e-9);

        // Onsets after silence fade in from zero; the end is silent.
        for (const Note& n : {phrase.notes[0], phrase.notes[2], phrase.notes[4]})
            EXPECT_LT(std::fabs(r.samples[index(r, n.start) + 1]), 1e-3f);
        // The last note ends at 6.05 + 1.40 = 7.45 s.
        for (std::size_t i = index(r, 7.46); i < r.samples.size(); ++i) ASSERT_EQ(r.samples[i], 0.0f);
    }
}

TEST(TestSinger, HighNoteAtLowRateKeepsHarmonicsBelowNyquist) {
    Voice voice;
    voice.sampleRate = 22050.0;
    voice.bandLimitHz = 1e9;
    voice.formants.clear();  // bare source: slow roll-off, reaches the guard
    Phrase phrase;
    phrase.notes = {{0.0, 1.0, 1000.0, 1900.0, 0.3}};
    const Rendering r = render(phrase, voice);
    EXPECT_GT(r.highestHarmonicHz, 0.4 * 22050.0);
    // Compared with half the sample rate, not 0.45 of it: the reported value multiplies the
    // harmonic count by the block's highest f0, which during a rising glide can pass the limit
    // slightly.
    EXPECT_LT(r.highestHarmonicHz, 0.5 * 22050.0);
}

TEST(TestSinger, DeterministicAndSeeded) {
    Voice voice;
    voice.jitter = 0.01;
    const Rendering a = render(demoPhrase(), voice);
    const Rendering b = render(demoPhrase(), voice);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.f0, b.f0);

    voice.seed = 2;
    const Rendering c = render(demoPhrase(), voice);
    EXPECT_NE(a.f0, c.f0);
    EXPECT_NE(a.samples, c.samples);

    // Jitter stays within its bound around the jitter-free curve.
    voice.jitter = 0.0;
    const Rendering smooth = render(demoPhrase(), voice);
    double widest = 0.0;
    for (std::size_t i = 0; i < a.f0.size(); ++i) {
        ASSERT_EQ(a.f0[i] > 0.0, smooth.f0[i] > 0.0);
        // Vibrato depends on phrase time alone, so it cancels in the ratio and leaves the jitter
        // factor.
        if (smooth.f0[i] > 0.0) widest = std::max(widest, std::fabs(a.f0[i] / smooth.f0[i] - 1.0));
    }
    EXPECT_LE(widest, 0.01);
    EXPECT_GT(widest, 0.008);

    voice.seed = 1;  // without jitter the seed has no effect
    EXPECT_EQ(render(demoPhrase(), voice).samples, smooth.samples);
}
