// Signal tests with the test singer, through the engine's host entry point
// at 44.1, 48 and 96 kHz: pitch lock and estimates, glides, silence, the
// voices' pitch and continuity, unpitched input, block partitions and
// non-finite input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "tests/support/TestSinger.h"
#include "tests/unit/SynthesisSupport.h"

namespace {

using synthtest::makeEngine;
using synthtest::Settings;
using testsupport::Rendering;

// Period of the fine tracker's smallest difference value.
int minimumIndex(const EnsembleEngine& e) {
    return e.getTracker().minimumIndex();
}

double largestStep(const std::vector<float>& y, size_t from) {
    double step = 0;
    for (size_t k = from + 1; k < y.size(); ++k) step = std::max(step, std::fabs(static_cast<double>(y[k]) - y[k - 1]));
    return step;
}

// Observes the tracker once per internal sample: host blocks of one
// decimation period.
struct Tracking {
    size_t lockStart = 0;  // host sample at which the current lock began
    bool locked = false;
    int lossesAfter = 0;   // losses after `watchFrom`
};

// --- Tracking ----------------------------------------------------------

struct SteadyCase {
    double rate;
    double hz;
};

TEST(SignalTracking, SteadyNotesLockFastAndSettleOnThePeriod) {
    // At a 48 kHz internal rate the coarse search's longest period (588
    // samples) corresponds to 81.6 Hz, so the lowest note there is 82 Hz.
    const SteadyCase cases[] = {
        {44100, 80},  {44100, 110}, {44100, 165}, {44100, 247}, {44100, 370}, {44100, 600},
        {48000, 82},  {48000, 110}, {48000, 247}, {48000, 600},
        {96000, 82},  {96000, 165}, {96000, 370}, {96000, 600},
    };
    constexpr double kSeconds = 0.5;
    constexpr double kSettled = 0.12;  // estimates judged from here ...
    constexpr double kBeforeEnd = 0.05;  // ... to the release
    for (const SteadyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.rate) + " Hz");
        const Rendering note = testsupport::steadyNote(c.rate, c.hz, kSeconds);
        Settings s;
        s.rate = c.rate;
        auto e = makeEngine(s);
        const int decimation = e->getDecimation();
        const double period = c.rate / decimation / c.hz;  // internal samples
        const size_t from = static_cast<size_t>(kSettled * c.rate);
        const size_t to = static_cast<size_t>((kSeconds - kBeforeEnd) * c.rate);
        size_t lockStart = 0;
        bool locked = false;
        int losses = 0, badMinimum = 0;
        std::vector<double> errors;
        synthtest::run(*e, note.samples, decimation, [&](size_t done) {
            if (!e->isPitchLost() && !locked) lockStart = done;
            if (locked && e->isPitchLost() && done >= from && done < to) ++losses;
            locked = !e->isPitchLost();
            if (locked && e->getTracker().getTrackTick() == 0 && done >= from && done < to) {
                errors.push_back(std::fabs(e->getTracker().getPeriodEstimate() - period));
                const int t = minimumIndex(*e);
                if (t != 9 && t != 10) ++badMinimum;
            }
        });
        EXPECT_LE(static_cast<double>(lockStart) / c.rate, 0.050);
        EXPECT_EQ(losses, 0);
        ASSERT_GT(errors.size(), 1000u);
        std::sort(errors.begin(), errors.end());
        EXPECT_LE(errors[errors.size() / 2], 0.05);
        EXPECT_LE(errors.back(), 0.25);
        EXPECT_EQ(badMinimum, 0);
    }
}

// The coarse search's reach: a steady note whose period is the longest the
// search reports is held locked once its onset has passed, one 1 % lower is
// not.
TEST(SignalTracking, TheLowestNoteThatLocksHasTheLongestCoarsePeriod) {
    EXPECT_EQ(kLongestCoarsePeriod, 588);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (double stretch : {1.0, 1.01}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + ", period x " + std::to_string(stretch));
            Settings s;
            s.rate = rate;
            auto e = makeEngine(s);
            const int decimation = e->getDecimation();
            const double hz = rate / decimation / (kLongestCoarsePeriod * stretch);
            const size_t from = static_cast<size_t>(0.2 * rate);
            size_t steps = 0, locked = 0;
            synthtest::run(*e, testsupport::steadyNote(rate, hz, 0.5).samples, decimation, [&](size_t done) {
                if (done < from) return;
                ++steps;
                if (!e->isPitchLost()) ++locked;
            });
            const double share = static_cast<double>(locked) / static_cast<double>(steps);
            if (stretch == 1.0)
                EXPECT_GT(share, 0.99) << hz << " Hz";
            else
                EXPECT_LT(share, 0.01) << hz << " Hz";
        }
    }
}

// Glides up and down an octave in 0.6 s each: the tracker follows without a
// loss, re-centring in both directions, and its running sums stay equal to
// the sums over the history that they stand for.
TEST(SignalTracking, GlideIsFollowedWithExactRunningSums) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        testsupport::Voice voice;
        voice.sampleRate = rate;
        voice.vibratoDepthCents = 0;
        voice.jitter = 0;
        testsupport::Phrase phrase;
        phrase.notes.push_back({0.0, 0.6, 150, 300, 0.3, 0.6});
        phrase.notes.push_back({0.6, 0.7, 300, 150, 0.3, 0.6});
        const Rendering glide = testsupport::render(phrase, voice);
        Settings s;
        s.rate = rate;
        auto e = makeEngine(s);
        const int decimation = e->getDecimation();
        const size_t from = static_cast<size_t>(0.05 * rate), to = static_cast<size_t>(1.25 * rate);
        int losses = 0, ticks = 0, lagDown = 0, lagUp = 0;
        int32_t lag = 0;
        double worst = 0, worstSum = 0;
        synthtest::run(*e, glide.samples, decimation, [&](size_t done) {
            if (done < from || done >= to) return;
            if (e->isPitchLost()) {
                ++losses;
                return;
            }
            if (lag != 0 && e->getTracker().getBaseLag() < lag) ++lagDown;
            if (lag != 0 && e->getTracker().getBaseLag() > lag) ++lagUp;
            lag = e->getTracker().getBaseLag();
            if (e->getTracker().getTrackTick() != 0) return;
            // The window compares the last P samples with the P before them.
            const double estimate = e->getTracker().getPeriodEstimate();
            const double truth = glide.periodAt(done - static_cast<size_t>(estimate * decimation)) / decimation;
            worst = std::max(worst, std::fabs(estimate / truth - 1));
            if (ticks++ % 16 != 0) return;
            const double* x = e->getHistories().getAnalysisBuf();
            auto at = [&](int32_t j) { return x[(j % kHistoryLength + kHistoryLength) % kHistoryLength]; };
            const int32_t n = e->getHistories().getWritePos();
            for (int k = 0; k < kTrackLags; ++k) {
                const int32_t l = e->getTracker().getBaseLag() + k;
                double energy = 0, corr = 0;
                for (int32_t j = 0; j < 2 * l; ++j) energy += at(n - j) * at(n - j);
                for (int32_t j = 0; j < l; ++j) corr += at(n - j) * at(n - j - l);
                worstSum = std::max({worstSum, std::fabs(e->getTracker().getLagEnergy(k) - energy), std::fabs(e->getTracker().getLagCorr(k) - corr)});
            }
        });
        EXPECT_EQ(losses, 0);
        EXPECT_GT(ticks, 9000);
        EXPECT_GT(lagDown, 50);
        EXPECT_GT(lagUp, 50);
        EXPECT_LE(worst, 0.01);  // of the period, also at the turn
        EXPECT_LE(worstSum, 1e-9);
    }
}

TEST(SignalTracking, SilenceNeverLocks) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Settings s;
        s.rate = rate;
        auto e = makeEngine(s);
        bool locked = false;
        const auto out = synthtest::run(*e, std::vector<float>(static_cast<size_t>(rate)), 512,
                                        [&](size_t) { locked = locked || !e->isPitchLost() || e->getHold().getHeldPeriod() != 0; });
        EXPECT_FALSE(locked);
        EXPECT_LT(largestStep(out.left, 0), 1e-9);
    }
}

TEST(SignalTracking, LockEndsWithinTwoPeriodsOfTheInputStopping) {
    const SteadyCase cases[] = {{44100, 82}, {44100, 220}, {48000, 600}, {96000, 110}, {96000, 440}};
    for (const SteadyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.rate) + " Hz");
        Rendering note = testsupport::steadyNote(c.rate, c.hz, 0.5);
        const size_t cut = static_cast<size_t>(0.3 * c.rate);
        std::fill(note.samples.begin() + static_cast<std::ptrdiff_t>(cut), note.samples.end(), 0.0f);
        Settings s;
        s.rate = c.rate;
        auto e = makeEngine(s);
        const int decimation = e->getDecimation();
        size_t lost = 0;
        bool lockedAtCut = false;
        synthtest::run(*e, note.samples, decimation, [&](size_t done) {
            if (done == cut) lockedAtCut = !e->isPitchLost();
            if (done > cut && lost == 0 && e->isPitchLost()) lost = done;
        });
        ASSERT_TRUE(lockedAtCut);
        ASSERT_GT(lost, cut);
        const double period = c.rate / decimation / c.hz;
        // The window of 2 (L + t) samples empties; the next tick ends the lock.
        EXPECT_LE(static_cast<double>(lost - cut) / decimation, 2 * period + 5);
    }
}

// --- Voices ----------------------------------------------------------------

// Period of y near `guess` for a window of `width` samples centred on
// `centre`: the lag of the smallest squared difference, refined by a parabola.
double measurePeriod(const std::vector<float>& y, size_t centre, double guess, int width) {
    const int lo = static_cast<int>(guess * 0.95), hi = static_cast<int>(guess * 1.05) + 1;
    std::vector<double> d(static_cast<size_t>(hi) + 2);
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double sum = 0;
        for (int j = 0; j < width; ++j) {
            const size_t at = centre - width / 2 + static_cast<size_t>(j + lag / 2);
            const double diff = static_cast<double>(y[at]) - y[at - static_cast<size_t>(lag)];
            sum += diff * diff;
        }
        d[static_cast<size_t>(lag)] = sum;
    }
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (d[static_cast<size_t>(lag)] < d[static_cast<size_t>(best)]) best = lag;
    const double dm = d[static_cast<size_t>(best) - 1], d0 = d[static_cast<size_t>(best)], dp = d[static_cast<size_t>(best) + 1];
    return best + 0.5 * (dm - dp) / (dm + dp - 2 * d0);
}

// Sets the gains so that output channel 0 carries voice `a` alone and
// channel 1 voice `b` alone; the gains play no part in the voices' motion.
void isolate(EnsembleEngine& e, int a, int b) {
    e.applyPendingControls();
    for (int i = 0; i < kMaxVoices; ++i) {
        e.setUpVoices().setGains(i, i == a ? 1.0 : 0.0, i == b ? 1.0 : 0.0);
    }
}

// Each voice, heard alone, sounds the input pitch found at its read head
// times its own ratio, and stays within the set pitch and vibrato variation.
TEST(SignalVoices, EachVoiceFollowsTheInputPitch) {
    constexpr double kRate = 44100;
    constexpr int kStep = 16;
    constexpr int kWidth = 1200;
    testsupport::Voice voice;
    voice.sampleRate = kRate;
    voice.vibratoDepthCents = 0;
    voice.jitter = 0;
    testsupport::Phrase phrase;
    phrase.notes.push_back({0.0, 1.0, 196, 196, 0.3});
    phrase.notes.push_back({1.0, 1.2, 196, 294, 0.3, 0.15});  // legato glide up a fifth
    const Rendering sung = testsupport::render(phrase, voice);
    Settings s;
    const double allowedCents = s.pitchCents + s.vibratoCents;

    double worstError = 0, worstDeviation = 0;
    int frames = 0, framesHigh = 0;
    for (int pair = 0; pair < 4; ++pair) {
        auto e = makeEngine(s);
        const int voices[2] = {2 * pair, 2 * pair + 1};
        isolate(*e, voices[0], voices[1]);
        // Expected output period every kStep samples: the input's period at
        // the head divided by the voice's ratio.
        std::vector<double> expected[2], inputHz[2];
        auto out = synthtest::run(*e, sung.samples, kStep, [&](size_t done) {
            for (int c = 0; c < 2; ++c) {
                const int i = voices[c];
                const double head = static_cast<double>(done) - 1 - (e->getHistories().getWritePos() - (e->getVoices().getReadPos(i) + e->getVoices().getReadFrac(i)));
                const double hz = head > 0 ? sung.f0[static_cast<size_t>(head)] : 0;
                inputHz[c].push_back(hz);
                expected[c].push_back(hz > 0 ? kRate / hz / (1 + e->getModulation().getPitchOffset(i)) : 0);
            }
        });
        for (int c = 0; c < 2; ++c) {
            const std::vector<float>& y = c ? out.right : out.left;
            for (size_t centre = 20000; centre + 3000 < y.size(); centre += 512) {
                double sum = 0, lo = 1e9, hi = 0;
                int n = 0;
                for (size_t k = (centre - kWidth / 2) / kStep; k < (centre + kWidth / 2) / kStep; ++k, ++n) {
                    sum += expected[c][k];
                    lo = std::min(lo, expected[c][k]);
                    hi = std::max(hi, expected[c][k]);
                }
                if (lo == 0 || hi / lo > 1.02) continue;  // the head reads the glide
                const double want = sum / n;
                const double got = measurePeriod(y, centre, want, kWidth);
                const double hz = inputHz[c][centre / kStep];
                worstError = std::max(worstError, std::fabs(1200 * std::log2(want / got)));
                worstDeviation = std::max(worstDeviation, std::fabs(1200 * std::log2(kRate / hz / got)));
                ++frames;
                if (hz > 250) ++framesHigh;
            }
        }
    }
    EXPECT_GT(frames, 800);
    EXPECT_GT(framesHigh, 200);  // frames on the second note too
    EXPECT_LE(worstError, 3.0);
    EXPECT_LE(worstDeviation, allowedCents);
}

// A steady note through 32 voices: jumps are crossfaded, so no voice steps
// by more than the input's largest step (scaled by at most the pitch ratio).
TEST(SignalVoices, JumpsMakeNoClicks) {
    constexpr double kRate = 44100;
    const Rendering note = testsupport::steadyNote(kRate, 220, 1.0);
    const double inputStep = largestStep(note.samples, 0);
    Settings s;
    s.voices = 32;
    s.pitchCents = 100;
    s.vibratoCents = 100;
    constexpr size_t kWarm = 12000;  // every delay point has a period by then
    int jumps = 0;
    double worstVoice = 0;
    for (int pair = 0; pair < 16; ++pair) {
        auto e = makeEngine(s);
        isolate(*e, 2 * pair, 2 * pair + 1);
        double mix[kMaxVoices];
        for (int i = 0; i < kMaxVoices; ++i) mix[i] = e->getVoices().getFadeMix(i);
        const auto out = synthtest::run(*e, note.samples, 64, [&](size_t done) {
            for (int i = 2 * pair; i < 2 * pair + 2; ++i) {
                if (done > kWarm && e->getVoices().getFadeMix(i) < mix[i]) ++jumps;
                mix[i] = e->getVoices().getFadeMix(i);
            }
        });
        const double gain = std::sqrt(32.0);
        worstVoice = std::max({worstVoice, largestStep(out.left, kWarm) * gain, largestStep(out.right, kWarm) * gain});
    }
    EXPECT_GE(jumps, 32);
    EXPECT_LE(worstVoice, 1.2 * inputStep);

    // The mix: in-phase voices add up, but no step comes close to a click.
    s.stereoOut = false;
    auto e = makeEngine(s);
    const auto out = synthtest::run(*e, note.samples);
    EXPECT_LE(largestStep(out.left, kWarm), 2 * inputStep);
}

// Unpitched input: with no period published, each voice plays the input
// delayed by its delay plus 35 samples, and the mono output is outputGain
// times their sum. (Loud white noise is not unpitched to the tracker: its
// band-limited analysis signal often passes the coarse match over the short
// windows of a young acquisition, and the estimates of the brief locks that
// follow are held for eight periods. Noise at -80 dBFS stays below the
// hand-over's energy gate.)
TEST(SignalVoices, NoiseGivesEachVoiceItsPlainDelayedCopy) {
    constexpr float kLevel = 1e-4f;
    constexpr double kTolerance = 1e-10;
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-kLevel, kLevel);
    std::vector<float> noise(30000);
    for (float& v : noise) v = uniform(generator);
    auto delayed = [&](size_t k, int delay) {
        const long at = static_cast<long>(k) - delay - 35;
        return at < 0 ? 0.0 : static_cast<double>(noise[static_cast<size_t>(at)]);
    };

    for (int pair = 0; pair < 4; ++pair) {
        SCOPED_TRACE("voices " + std::to_string(2 * pair) + ", " + std::to_string(2 * pair + 1));
        auto e = makeEngine();
        isolate(*e, 2 * pair, 2 * pair + 1);
        bool published = false;
        const auto out = synthtest::run(*e, noise, 512, [&](size_t) { published = published || e->getHold().getHeldPeriod() != 0; });
        EXPECT_FALSE(published);
        for (size_t k = 0; k < noise.size(); ++k) {
            ASSERT_NEAR(out.left[k], delayed(k, e->getVoices().getVoiceDelay(2 * pair)) * e->getOutputGain(), kTolerance) << k;
            ASSERT_NEAR(out.right[k], delayed(k, e->getVoices().getVoiceDelay(2 * pair + 1)) * e->getOutputGain(), kTolerance) << k;
        }
    }

    Settings s;
    s.stereoOut = false;
    auto e = makeEngine(s);
    const auto out = synthtest::run(*e, noise);
    for (size_t k = 0; k < noise.size(); ++k) {
        double sum = 0;
        for (int i = 0; i < 8; ++i) sum += delayed(k, e->getVoices().getVoiceDelay(i));
        ASSERT_NEAR(out.left[k], sum * e->getOutputGain(), kTolerance) << k;
    }
}

// --- Engine ----------------------------------------------------------------

TEST(SignalEngine, OutputIsBitIdenticalWhateverTheBlockPartition) {
    testsupport::Voice voice;
    voice.sampleRate = 44100;
    testsupport::Phrase phrase = testsupport::demoPhrase();
    phrase.totalSeconds = 3.0;  // two notes, a glide and a rest
    const Rendering sung = testsupport::render(phrase, voice);

    auto reference = makeEngine();
    const auto want = synthtest::run(*reference, sung.samples, 512);
    const size_t bytes = want.left.size() * sizeof(float);

    auto check = [&](const char* name, const synthtest::Output& got) {
        EXPECT_EQ(std::memcmp(got.left.data(), want.left.data(), bytes), 0) << name;
        EXPECT_EQ(std::memcmp(got.right.data(), want.right.data(), bytes), 0) << name;
    };
    for (int block : {1, 7, 64}) {
        auto e = makeEngine();
        check(std::to_string(block).c_str(), synthtest::run(*e, sung.samples, block));
    }

    // Random block lengths from 0 to 512 frames.
    auto e = makeEngine();
    synthtest::Output got;
    got.left.assign(sung.samples.size(), 0.0f);
    got.right.assign(sung.samples.size(), 0.0f);
    std::mt19937 generator(3);
    std::uniform_int_distribution<int> length(0, 512);
    std::vector<float> in(512);
    for (size_t at = 0; at < sung.samples.size();) {
        const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(length(generator)), sung.samples.size() - at));
        std::copy_n(sung.samples.begin() + static_cast<std::ptrdiff_t>(at), frames, in.begin());
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {got.left.data() + at, got.right.data() + at};
        e->process(inputs, outputs, frames);
        at += static_cast<size_t>(frames);
    }
    check("random", got);
}

// A NaN or infinite sample from upstream enters as silence: nothing in the
// engine turns non-finite, and the tracker keeps following the note.
TEST(SignalFaults, NonFiniteSamplesEnterAsSilence) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (double rate : {44100.0, 96000.0}) {
        for (float value : bad) {
            SCOPED_TRACE(std::to_string(value) + " at " + std::to_string(rate));
            Rendering note = testsupport::steadyNote(rate, 220, 0.6);
            for (double t : {0.2, 0.25, 0.3}) note.samples[static_cast<size_t>(t * rate)] = value;
            Settings s;
            s.rate = rate;
            auto e = makeEngine(s);
            bool lockedLate = false, seen = false;
            double estimateLate = 0;
            const size_t late = static_cast<size_t>(0.5 * rate);
            const auto out = synthtest::run(*e, note.samples, 64, [&](size_t done) {
                if (done >= late && !seen) {
                    seen = true;
                    lockedLate = !e->isPitchLost();
                    estimateLate = e->getTracker().getPeriodEstimate();
                }
            });
            for (size_t k = 0; k < out.left.size(); ++k) {
                ASSERT_TRUE(std::isfinite(out.left[k]) && std::isfinite(out.right[k])) << k;
                ASSERT_LE(std::fabs(out.left[k]), 1.0f);
            }
            for (int j = 0; j < kHistoryLength; ++j)
                ASSERT_TRUE(std::isfinite(e->getHistories().getVoiceBuf()[j]) && std::isfinite(e->getHistories().getAnalysisBuf()[j]) && std::isfinite(e->getHistories().getPeriodBuf()[j]));
            for (int k = 0; k < kTrackLags; ++k) ASSERT_TRUE(std::isfinite(e->getTracker().getLagEnergy(k)) && std::isfinite(e->getTracker().getLagCorr(k)));
            for (int k = 0; k < kCoarseLags; ++k) ASSERT_TRUE(std::isfinite(e->getAcquisition().getCoarseEnergy(k)) && std::isfinite(e->getAcquisition().getCoarseCorr(k)));
            EXPECT_TRUE(std::isfinite(e->getAnalysisHighPass().y1) && std::isfinite(e->getAnalysisLowPass(0).y1));
            // Still tracking the note 0.2 s after the last bad sample.
            EXPECT_TRUE(lockedLate);
            EXPECT_NEAR(estimateLate, rate / e->getDecimation() / 220, 0.5);
        }
    }
}

}  // namespace
