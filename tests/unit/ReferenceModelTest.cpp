// The engine against its plain reference model (tests/support/ReferenceEngine):
// the model reproduces the recorded output of the straightforward engine;
// the engine, which sums the voices in lanes, stays within 1e-6 of it on the
// golden set and the signal tests' inputs; and every voice's heads, jumps,
// crossfades and held heads happen on the same samples with the same values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "synthesis/SampleHistories.h"
#include "synthesis/VoiceBank.h"
#include "tests/support/ReferenceEngine.h"
#include "tests/support/TestSinger.h"
#include "tests/unit/GoldenCases.h"
#include "tests/unit/SynthesisSupport.h"

namespace {

using testsupport::ReferenceEngine;

// Absolute, per output sample. It applies to the audio alone; heads, fades and pitch state are
// compared for equality.
constexpr double kTolerance = 1e-6;

// The length comes from a.left, so the other three channels must be at least as long. The
// subtraction is done in double, which keeps it from adding a rounding error of float size.
double largestDifference(const synthtest::Output& a, const synthtest::Output& b) {
    double worst = 0;
    for (size_t k = 0; k < a.left.size(); ++k) {
        worst = std::max(worst, std::fabs(static_cast<double>(a.left[k]) - b.left[k]));
        worst = std::max(worst, std::fabs(static_cast<double>(a.right[k]) - b.right[k]));
    }
    return worst;
}

// Two checks per case. The hash ties the model to its recorded output, and the difference ties the
// engine to the model; without the first, a change in both could pass unnoticed. Both get the same
// settings, input and block size.
void checkGoldenCases(golden::Input input) {
    for (const golden::Case& c : golden::kCases) {
        if (c.input != input) continue;
        const std::vector<float>& samples = golden::inputAt(c.input, c.rate);
        auto engine = synthtest::makeEngine(golden::settingsOf(c));
        auto model = synthtest::makeEngine<ReferenceEngine>(golden::settingsOf(c));
        engine->setBlockSize(c.block);
        model->setBlockSize(c.block);
        const synthtest::Output fast = synthtest::run(*engine, samples, c.block);
        const synthtest::Output plain = synthtest::run(*model, samples, c.block);
        const uint64_t referenceHash = golden::hashOf(plain);
        EXPECT_EQ(referenceHash, c.referenceHash) << golden::lineOf(c, c.hash, referenceHash);
        EXPECT_LE(largestDifference(fast, plain), kTolerance) << golden::lineOf(c, c.hash, referenceHash);
    }
}

TEST(ReferenceModel, GoldenPhrase) { checkGoldenCases(golden::Input::Phrase); }
TEST(ReferenceModel, GoldenNoise) { checkGoldenCases(golden::Input::Noise); }
TEST(ReferenceModel, GoldenSteadyNote) { checkGoldenCases(golden::Input::SteadyNote); }

// The signal tests' inputs: steady notes across the range, glides, silence,
// a note cut to silence, non-finite samples, quiet noise, with their
// settings and block sizes.
TEST(ReferenceModel, SignalInputs) {
    struct Input {
        std::string name;
        double rate;
        std::vector<float> samples;
    };
    std::vector<Input> inputs;
    for (auto [rate, hz] : std::vector<std::pair<double, double>>{
             {44100, 80}, {44100, 165}, {44100, 600}, {48000, 82}, {48000, 247}, {96000, 110}, {96000, 370}})
        inputs.push_back({"note " + std::to_string(hz), rate, testsupport::steadyNote(rate, hz, 0.5).samples});
    for (double rate : {44100.0, 96000.0}) {
        testsupport::Voice voice;
        voice.sampleRate = rate;
        voice.vibratoDepthCents = 0;
        voice.jitter = 0;
        testsupport::Phrase phrase;
        phrase.notes.push_back({0.0, 0.6, 150, 300, 0.3, 0.6});
        phrase.notes.push_back({0.6, 0.7, 300, 150, 0.3, 0.6});
        inputs.push_back({"glide", rate, testsupport::render(phrase, voice).samples});
        // A vector made from a size alone is filled with zeros, here for half a second: 22050
        // samples at 44100.
        inputs.push_back({"silence", rate, std::vector<float>(static_cast<size_t>(rate / 2))});
        std::vector<float> cut = testsupport::steadyNote(rate, 220, 0.6).samples;
        // The note breaks off about halfway and exact zeros follow, so the voices still sound from
        // stored input when the new input is silent.
        std::fill(cut.begin() + static_cast<std::ptrdiff_t>(0.3 * rate), cut.end(), 0.0f);
        inputs.push_back({"note cut to silence", rate, cut});
        std::vector<float> faults = testsupport::steadyNote(rate, 220, 0.6).samples;
        // Both faults fall inside the note, so plenty of ordinary samples follow in which engine
        // and model have to agree again.
        faults[static_cast<size_t>(0.2 * rate)] = std::numeric_limits<float>::quiet_NaN();
        faults[static_cast<size_t>(0.3 * rate)] = std::numeric_limits<float>::infinity();
        inputs.push_back({"non-finite samples", rate, faults});
    }
    // A fixed seed, so that every run compares the same noise.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1e-4f, 1e-4f);
    std::vector<float> noise(30000);
    for (float& v : noise) v = uniform(generator);
    inputs.push_back({"quiet noise", 44100, noise});

    double worst = 0;
    for (const Input& in : inputs) {
        // Counts that fill their groups, and counts that do not (one group, several).
        for (int voices : {3, 4, 8, 13, 32}) {
            for (bool stereo : {false, true}) {
                SCOPED_TRACE(in.name + " at " + std::to_string(in.rate) + ", " + std::to_string(voices) +
                             (stereo ? " voices stereo" : " voices mono"));
                synthtest::Settings s;
                s.rate = in.rate;
                s.voices = voices;
                s.stereoOut = stereo;
                // A fresh pair for each combination, so no history, pitch or fade state carries
                // over from the previous one.
                auto engine = synthtest::makeEngine(s);
                auto model = synthtest::makeEngine<ReferenceEngine>(s);
                const double difference =
                    largestDifference(synthtest::run(*engine, in.samples, 64), synthtest::run(*model, in.samples, 64));
                EXPECT_LE(difference, kTolerance);
                worst = std::max(worst, difference);
            }
        }
    }
    // Writes the largest difference to the test report even when everything passes, which shows
    // how much of the tolerance is in use.
    RecordProperty("largest_difference", std::to_string(worst));
}

// Engine and model side by side, one sample at a time: after every sample
// each voice slot holds the same heads, fractions and crossfade position,
// the same pitch offset and period estimate.
struct LockstepCase {
    const char* name;
    golden::Input input;
    double rate;
    int voices;
    bool stereo;
    bool otherSettings;
};

TEST(ReferenceModel, VoicesJumpFadeAndHoldOnTheSameSamples) {
    const LockstepCase cases[] = {
        {"phrase, 32 voices stereo", golden::Input::Phrase, 44100, 32, true, false},
        {"phrase, 8 voices mono at 96 kHz", golden::Input::Phrase, 96000, 8, false, false},
        {"phrase, 16 voices, wide settings", golden::Input::Phrase, 48000, 16, true, true},
        {"noise, 32 voices", golden::Input::Noise, 44100, 32, true, false},
        {"steady note, 32 voices, wide settings", golden::Input::SteadyNote, 44100, 32, false, true},
        {"phrase, 5 voices stereo", golden::Input::Phrase, 44100, 5, true, false},
        {"phrase, 3 voices mono, wide settings", golden::Input::Phrase, 48000, 3, false, true},
    };
    for (const LockstepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case serves to build the settings; no recorded hash is checked in this test.
        golden::Case settings{c.input, c.rate, c.voices, c.stereo, 1, c.otherSettings, 0, 0};
        auto engine = synthtest::makeEngine(golden::settingsOf(settings));
        auto model = synthtest::makeEngine<ReferenceEngine>(golden::settingsOf(settings));
        const std::vector<float>& samples = golden::inputAt(c.input, c.rate);
        // Feeding exactly this many host samples per call makes each call worth one internal
        // sample, at 96 kHz as well, so the states can be compared after every step.
        const int decimation = engine->getDecimation();
        const VoiceBank& v = engine->getVoices();
        int mismatches = 0;
        double worst = 0;
        // Once the states part they tend to stay apart, so five mismatches end the case before the
        // log fills. A tail shorter than one step is dropped.
        for (size_t at = 0; at + decimation <= samples.size() && mismatches < 5; at += static_cast<size_t>(decimation)) {
            std::vector<float> in(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                  samples.begin() + static_cast<std::ptrdiff_t>(at) + decimation);
            std::vector<float> out[2][2] = {{in, in}, {in, in}};
            // Both input channels share one buffer, and the model reads it after the engine has
            // run, so it is kept apart from the output buffers.
            float* inputs[2] = {in.data(), in.data()};
            float* fastOut[2] = {out[0][0].data(), out[0][1].data()};
            float* plainOut[2] = {out[1][0].data(), out[1][1].data()};
            engine->process(inputs, fastOut, decimation);
            model->process(inputs, plainOut, decimation);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < decimation; ++k)
                    worst = std::max(worst, std::fabs(static_cast<double>(out[0][ch][k]) - out[1][ch][k]));
            // Exact equality on doubles is intended. A head that is off by one bit would drift and
            // in the end jump on another sample, although the audio might still be within
            // tolerance.
            bool same = v.getFadeStep() == model->fadeStep &&
                        engine->getTracker().getPeriodEstimate() == model->periodEstimate;
            // Every slot is compared, including those beyond the voices in use, so with 5 voices
            // the idle slots have to match as well.
            for (int i = 0; i < kMaxVoices; ++i) {
                same = same && v.getReadPos(i) == model->readPos[i] && v.getReadFrac(i) == model->readFrac[i] &&
                       v.getFadePos(i) == model->fadePos[i] && v.getFadeFrac(i) == model->fadeFrac[i] &&
                       v.getFadeMix(i) == model->fadeMix[i] &&
                       engine->getModulation().getPitchOffset(i) == model->pitchOffset[i];
            }
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "state differs after host sample " << at;
            }
        }
        EXPECT_LE(worst, kTolerance);
        // Guards against agreement on nothing: every case has to contain enough jumps and
        // crossfades for the comparison to mean something.
        EXPECT_GT(model->events.jumps, 100u);
        EXPECT_GT(model->events.fadeSamples, 10000u);
    }
}

// One sample of the voice stage in one lane form.
typedef void (*VoiceStage)(VoiceBank&, const SampleHistories&, bool stereo, int voices, double&, double&);

// The two-lane form. The run-time stereo flag becomes a template argument here, so that all forms
// share the VoiceStage signature.
void pairStage(VoiceBank& bank, const SampleHistories& h, bool stereo, int voices, double& l, double& r) {
    if (stereo)
        bank.render<true, lanes::Pairs>(h, voices, l, r);
    else
        bank.render<false, lanes::Pairs>(h, voices, l, r);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// The attribute lets the compiler use AVX2 in this function while the rest of the program keeps to
// the baseline. It may be called only on a processor that has AVX2, which voiceStages checks.
__attribute__((target("avx2"))) void wideStage(VoiceBank& bank, const SampleHistories& h, bool stereo, int voices,
                                               double& l, double& r) {
    if (stereo)
        bank.render<true, lanes::Wide>(h, voices, l, r);
    else
        bank.render<false, lanes::Wide>(h, voices, l, r);
}

#if LANES_WIDE8
// flatten asks the compiler to inline the calls made here, so that the body of render is built
// with the AVX-512 instructions named in the target as well.
__attribute__((target("avx2,avx512f,avx512dq,avx512vl,avx512bw"), flatten)) void wide8Stage(
    VoiceBank& bank, const SampleHistories& h, bool stereo, int voices, double& l, double& r) {
    if (stereo)
        bank.render<true, lanes::Wide8>(h, voices, l, r);
    else
        bank.render<false, lanes::Wide8>(h, voices, l, r);
}
#endif
#endif

// The lane forms this processor runs.
std::vector<std::pair<const char*, VoiceStage>> voiceStages() {
    // The pairs need no check and are on the list for every processor.
    std::vector<std::pair<const char*, VoiceStage>> stages = {{"pairs", pairStage}};
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // Fills in the processor's features, which __builtin_cpu_supports reads below.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) stages.push_back({"four wide", wideStage});
#if LANES_WIDE8
    // All four features named in the target of wide8Stage are required. With one of them absent,
    // the function could hit an instruction the processor does not know.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
        stages.push_back({"eight wide", wide8Stage});
#endif
#endif
    return stages;
}

// The voice stage alone from random states, many of them at the edges: heads
// near the newest sample (held), behind the wrap, in and out of their window,
// crossfading or steady, pitched or not, slower and faster ratios; in every
// lane form the processor runs, with voice counts that fill their last group
// or not.
TEST(ReferenceModel, VoiceStageFromRandomStates) {
    for (const auto& [form, stage] : voiceStages()) {
        SCOPED_TRACE(form);
        // Seeded anew for each form. The draws do not depend on the form, so every form gets the
        // same 400 trials and a failure in one can be compared with the others.
        std::mt19937 generator(11);
        const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(generator); };
        const auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(generator); };
        uint64_t holds = 0, jumps = 0, fades = 0;
        for (int trial = 0; trial < 400; ++trial) {
            SCOPED_TRACE("trial " + std::to_string(trial));
            // Any count from one voice to the full bank, so the last group of lanes is sometimes
            // full and sometimes in part.
            const int voices = integer(1, kMaxVoices);
            const bool stereo = integer(0, 1) == 1;
            // Model, histories and bank are new in each trial, so the events added up at its end
            // belong to this trial alone.
            ReferenceEngine model;
            model.setStereoOut(stereo);
            model.setNumVoices(voices);
            SampleHistories histories;
            VoiceBank bank;

            // Bank and model have to start from the same numbers: each value drawn from here on is
            // stored once on either side.
            const int32_t writePos = integer(0, kHistoryLength - 1);
            histories.setWritePos(writePos);
            model.writePos = writePos;
            for (int j = 0; j < kHistoryLength; ++j) {
                const double x = uniform(-0.5, 0.5);
                histories.setVoiceSample(j, x);
                model.voiceBuf[j] = x;
                // About one period in four is 0, for input without pitch; the rest lie between 20
                // and 600 samples.
                const double period = integer(0, 3) == 0 ? 0.0 : uniform(20, 600);
                histories.periodData()[j] = period;
                model.periodBuf[j] = period;
            }
            double offsets[kMaxVoices];
            for (int i = 0; i < kMaxVoices; ++i) {
                const int32_t delay = integer(0, 9000);
                // About a third of the heads lie within four samples of the write index, where
                // they come to be held. The others lie from 50 samples ahead of their delay to
                // 2000 behind it, which puts them in and out of their window.
                const double p = integer(0, 2) == 0 ? writePos - integer(0, 4) : writePos - delay - integer(-50, 2000);
                // About one head in 21 is moved back by a whole history, so that its index falls
                // behind the wrap.
                const int32_t pos = static_cast<int32_t>(p) - (integer(0, 20) == 0 ? kHistoryLength : 0);
                // The second head of the crossfade lies anywhere from 5 samples after the first to
                // 300 before it.
                const int32_t fadeAt = pos - integer(-5, 300);
                const double frac = uniform(-0.5, 0.4999), fadeFrac = uniform(-0.5, 0.4999);
                // About half the mixes are 1 or slightly more and the others lie between 0 and 1,
                // so that groups of lanes contain both kinds side by side.
                const double mix = integer(0, 1) ? 1.0 + uniform(0, 0.1) : uniform(0, 1);
                // A quarter of the offsets are exactly 0. The rest reach 0.35 either way, for the
                // slower and the faster ratios.
                offsets[i] = integer(0, 3) == 0 ? 0.0 : uniform(-0.35, 0.35);
                const double gl = uniform(0, 1), gr = uniform(0, 1);
                bank.setVoiceDelay(i, delay);
                bank.setHead(i, pos, frac, fadeAt, fadeFrac, mix);
                bank.setGains(i, gl, gr);
                model.voiceDelay[i] = delay;
                model.readPos[i] = pos;
                model.readFrac[i] = frac;
                model.fadePos[i] = fadeAt;
                model.fadeFrac[i] = fadeFrac;
                model.fadeMix[i] = mix;
                model.gainLeft[i] = gl;
                model.gainRight[i] = gr;
                model.pitchOffset[i] = offsets[i];
            }
            // The bank takes the offsets of all voices in one call, so this has to wait until the
            // loop has filled the array. The model was given its own one by one.
            bank.followPitch(offsets);
            const double step = uniform(0.0001, 0.1);
            bank.setFadeStep(step);
            model.fadeStep = step;

            for (int sample = 0; sample < 40; ++sample) {
                // Samples of the write index itself are not part of the stage;
                // both read the histories as they stand.
                double fastLeft, fastRight, plainLeft, plainRight;
                // Bank and model each advance by one sample per call, and their states carry over
                // to the next one. A difference would therefore show at the first sample where it
                // arises.
                stage(bank, histories, stereo, voices, fastLeft, fastRight);
                model.voiceStage(plainLeft, plainRight);
                // Much tighter than kTolerance, because these are the sums in double before any
                // conversion to float. What remains is the rounding from adding the voices in
                // another order.
                ASSERT_NEAR(fastLeft, plainLeft, 1e-12) << "sample " << sample;
                // In mono the right value carries no result to compare.
                if (stereo) {
                    ASSERT_NEAR(fastRight, plainRight, 1e-12) << "sample " << sample;
                }
                ASSERT_EQ(bank.getFadeStep(), model.fadeStep) << "sample " << sample;
                // All slots again, beyond the drawn voice count too: a partly filled group must
                // not disturb the idle slots in its remaining lanes.
                for (int i = 0; i < kMaxVoices; ++i) {
                    ASSERT_EQ(bank.getReadPos(i), model.readPos[i]) << "voice " << i << " sample " << sample;
                    ASSERT_EQ(bank.getReadFrac(i), model.readFrac[i]) << "voice " << i << " sample " << sample;
                    ASSERT_EQ(bank.getFadePos(i), model.fadePos[i]) << "voice " << i << " sample " << sample;
                    ASSERT_EQ(bank.getFadeFrac(i), model.fadeFrac[i]) << "voice " << i << " sample " << sample;
                    ASSERT_EQ(bank.getFadeMix(i), model.fadeMix[i]) << "voice " << i << " sample " << sample;
                }
            }
            // The model does the counting. Since the states are equal after every sample, its
            // numbers hold for the bank too.
            holds += model.events.holds;
            jumps += model.events.jumps;
            fades += model.events.fadeSamples;
        }
        // Totals over all trials. If a change to the random ranges made holds, jumps or fades
        // rare, this would fail rather than let the test pass without its edge cases.
        EXPECT_GT(holds, 100u);
        EXPECT_GT(jumps, 1000u);
        EXPECT_GT(fades, 10000u);
    }
}

}  // namespace

// Heads that read nearly a whole history back, in host blocks of 512: the
// engine stores a stretch of input before its voices read, and a read that
// far back would find those samples in place of the older ones it hears
// sample by sample. Every voice's state and the output follow the model.
TEST(ReferenceModel, HeadsNearTheOldestSampleInLongBlocks) {
    // Four voices fill their group; thirteen leave the last one partly empty.
    for (int voices : {4, 13}) {
        SCOPED_TRACE(std::to_string(voices) + " voices");
        golden::Case settings{golden::Input::Phrase, 44100, voices, true, 512, false, 0, 0};
        auto engine = synthtest::makeEngine(golden::settingsOf(settings));
        auto model = synthtest::makeEngine<ReferenceEngine>(golden::settingsOf(settings));
        const std::vector<float>& samples = golden::inputAt(settings.input, settings.rate);
        // Long enough for the input stored in one call to reach far past the few samples that the
        // heads are given below.
        constexpr size_t kBlock = 512;
        std::vector<float> in(kBlock), out[2][2];
        for (auto& pair : out)
            for (auto& channel : pair) channel.resize(kBlock);
        double worst = 0;
        int mismatches = 0;
        for (size_t at = 0; at + kBlock <= samples.size() && mismatches < 5; at += kBlock) {
            // By now 40 * 512 = 20480 samples have gone through, so the heads are moved in the
            // middle of the phrase and not at the start.
            if (at == 40 * kBlock) {
                // Every head a few samples short of a whole history behind the newest sample.
                const int32_t n = engine->getHistories().getWritePos();
                for (int i = 0; i < voices; ++i) {
                    // Voice i ends up 8 + 5i samples short of a whole history: 8 for voice 0, 68
                    // for voice 12. In a circular history, about that many new samples overwrite
                    // the one under the head, so storing all 512 ahead of the read would change
                    // what every one of these voices hears.
                    int32_t pos = n - (kHistoryLength - 8 - 5 * i);
                    if (pos < -kHistoryLength) pos += kHistoryLength;
                    // Both heads get the same place and the mix is 1, so no crossfade between
                    // different positions is under way. The model receives identical values below;
                    // a change on one side alone would look like an engine error.
                    engine->setUpVoices().setHead(i, pos, 0.25, pos, 0.25, 1.0);
                    model->readPos[i] = model->fadePos[i] = pos;
                    model->readFrac[i] = model->fadeFrac[i] = 0.25;
                    model->fadeMix[i] = 1.0;
                }
            }
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), kBlock, in.begin());
            float* inputs[2] = {in.data(), in.data()};
            float* fastOut[2] = {out[0][0].data(), out[0][1].data()};
            float* plainOut[2] = {out[1][0].data(), out[1][1].data()};
            engine->process(inputs, fastOut, static_cast<int32_t>(kBlock));
            model->process(inputs, plainOut, static_cast<int32_t>(kBlock));
            for (int ch = 0; ch < 2; ++ch)
                for (size_t k = 0; k < kBlock; ++k)
                    worst = std::max(worst, std::fabs(static_cast<double>(out[0][ch][k]) - out[1][ch][k]));
            const VoiceBank& v = engine->getVoices();
            // The states are compared once per block here, since a call covers 512 samples. A read
            // from the wrong place inside the block shows in the output difference above.
            bool same = v.getFadeStep() == model->fadeStep;
            // Just the playing voices are compared, as the heads were moved for these alone.
            for (int i = 0; i < voices; ++i)
                same = same && v.getReadPos(i) == model->readPos[i] && v.getReadFrac(i) == model->readFrac[i] &&
                       v.getFadePos(i) == model->fadePos[i] && v.getFadeFrac(i) == model->fadeFrac[i] &&
                       v.getFadeMix(i) == model->fadeMix[i];
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "state differs after host sample " << at + kBlock;
            }
        }
        EXPECT_LE(worst, kTolerance);
    }
}
