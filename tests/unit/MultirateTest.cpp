// The block processor around a core that copies its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/FilterTables.h"
#include "engine/MultirateProcessor.h"
#include "synthesis/RandomSource.h"

namespace {

// A processor whose core hands its input back unchanged, so that whatever separates host output
// from host input comes from the conversion around it. It records what the block processor passes
// on: the announced rate and block size, the length of each internal block, the input pointers and
// the last reduced samples. The tests hold these records against numbers worked out by hand or
// against ReferenceCopyCore, which does the same conversion step by step.
struct CopyCore : MultirateProcessor {
    std::vector<int32_t> blocks;
    // Stays at -1 until a block size has been announced to the core, so a missing call cannot pass
    // for a real size.
    int32_t internalBlock = -1;
    double internalRate = 0;
    // Kept for its address alone. The array may belong to the caller and be gone by the time a
    // test looks, so it must not be followed.
    float** lastInputs = nullptr;

    // The virtual setters called here reach the overrides below, because the base is complete and
    // this class's members have their initial values before the body runs. The rate comes before
    // the block size since the internal size depends on the decimation that the rate selects.
    CopyCore(double rate, int32_t blockSize, bool stereoInput = true, bool stereoOutput = true) {
        setSampleRate(rate);
        setBlockSize(blockSize);
        setStereoIn(stereoInput);
        setStereoOut(stereoOutput);
        reset();
    }
    // As if buffers of `frames` were held already, so that no allocation runs.
    void assumeCapacity(int32_t frames) { blockCapacity = frames; }
    // HUGE_VAL turns the clamp off, as no finite sample lies beyond it.
    void setOutputLimit(double limit) { outputLimit = limit; }
    // A cascade of vectors no wider than `lanes` doubles (2 is the one for
    // every x86 processor), where the processor would take a wider one.
    void limitCascadeLanes(int lanes) { cascadeLanes = std::min(cascadeLanes, lanes); }
    void setInternalSampleRate(double rate) override { internalRate = rate; }
    void setInternalBlockSize(int32_t frames) override { internalBlock = frames; }
    std::vector<float> lastReduced[2];  // the input of the last processInternal
    // The input is saved before anything is written, because on the direct path the host's buffers
    // may serve as input and output at once. A block of zero frames is valid: it is recorded, and
    // lastReduced becomes empty.
    void processInternal(float** in, float** out, int32_t frames) override {
        blocks.push_back(frames);
        lastInputs = in;
        // With a mono input, lastReduced[1] keeps whatever an earlier stereo block left there, so
        // comparisons have to stop at the live channels.
        for (int ch = 0; ch < (stereoIn ? 2 : 1); ++ch) lastReduced[ch].assign(in[ch], in[ch] + frames);
        for (int32_t k = 0; k < frames; ++k) {
            out[0][k] = in[0][k];
            // A mono input feeds both outputs from channel 0. Reading in[0][k] after out[0][k] was
            // written is harmless even in place, as the same value was stored.
            if (stereoOut) out[1][k] = in[stereoIn ? 1 : 0][k];
        }
    }
    // Converts in place: afterwards the vectors hold the output, so a caller that repeats a signal
    // has to fill them again. The length is taken from left, and right must be at least as long.
    void run(std::vector<float>& left, std::vector<float>& right) {
        float* io[2] = {left.data(), right.data()};
        process(io, io, static_cast<int32_t>(left.size()));
    }
};

// The block processor around the copying core written plainly: dither, each
// anti-alias section over the whole block in turn, decimation, the copy,
// zero-stuffing, the sections again, the gain.
struct ReferenceCopyCore {
    // Must stay declared ahead of sections and gain: members are initialized in declaration order,
    // and both of those are chosen from it.
    int decimation;
    bool stereoIn, stereoOut;
    const AntiAliasSection* sections;
    double gain;
    double limit = HUGE_VAL;  // the output's clamp
    // Where the next block's first frame falls in the decimation pattern. Frame k is kept when
    // (phase + k) % decimation is 0, so the pattern runs on across block boundaries.
    int phase = 0;
    double state[2][2][kAntiAliasSections][4] = {};  // [direction][channel][section]: y1, y2, x1, x2
    RandomSource random[2];                          // the dither's, one per input channel
    std::vector<float> reduced[2];                   // the last block's, as the core receives it

    // There is no direct path here, so the model fits the converted rates alone: 96000 gives a
    // decimation of 2, while 176400 and 192000 give 4.
    ReferenceCopyCore(double rate, bool stereoInput, bool stereoOutput)
        : decimation(rate > 100000 ? 4 : 2),
          stereoIn(stereoInput),
          stereoOut(stereoOutput),
          sections(decimation == 4 ? kDecimate4Sections : kDecimate2Sections),
          gain(decimation == 4 ? kDecimate4Gain : kDecimate2Gain) {}

    // Each section runs over the whole block before the next one starts and leaves its output in v
    // as the next one's input. The leading and the last numerator coefficients are 1, so the
    // overall level is not set here; the callers multiply by gain after the last section.
    void cascade(int direction, int channel, std::vector<float>& v) {
        for (int s = 0; s < kAntiAliasSections; ++s) {
            double* st = state[direction][channel][s];
            for (float& sample : v) {
                const double x = sample;
                // The brackets fix the order of the additions. The reduced block is compared bit
                // for bit, so regrouping these terms could fail the tests through rounding alone.
                const double y = ((sections[s].b1 * st[2] + x) + st[3]) - sections[s].a1 * st[0] - sections[s].a2 * st[1];
                // The older value of each pair has to move before the newer one is overwritten;
                // swapped, both delays would hold the same sample.
                st[3] = st[2];
                st[2] = x;
                st[1] = st[0];
                st[0] = y;
                // The next section receives the value rounded to float, while st[0] keeps the
                // unrounded y, so the recursion itself runs in double.
                sample = static_cast<float>(y);
            }
        }
    }

    // One block goes through the whole conversion. Filter state, phase and the dither's position
    // persist between calls and advance by frames, so the result does not depend on how a stream
    // is cut. Both inputs need the same length when the input is stereo; with a mono output out[1]
    // is left alone.
    void process(const std::vector<float> (&in)[2], std::vector<float> (&out)[2]) {
        const size_t frames = in[0].size();
        for (int ch = 0; ch < (stereoIn ? 2 : 1); ++ch) {
            reduced[ch].clear();
            std::vector<float> a(frames);
            for (size_t k = 0; k < frames; ++k) {
                // A single NaN or infinity would stay in the recursive state of the sections and
                // spoil every later sample, so it is replaced by zero before it gets there.
                const float x = std::isfinite(in[ch][k]) ? in[ch][k] : 0.0f;
                // A draw of 0 adds -5e-17 and a draw of kMax adds 5e-17. The rounding to float
                // then drops the dither from larger samples: just above 2^-30 half a float step is
                // 2^-54, about 5.6e-17, which is more than the dither can add.
                a[k] = static_cast<float>(x + (random[ch].next() * (1.0 / RandomSource::kMax) - 0.5) * 1e-16);
            }
            cascade(0, ch, a);
            // Filtering has already run over every frame, including those dropped here. From phase
            // 0, 511 frames at half rate keep 0, 2, up to 510, which makes 256; from phase 1 they
            // keep 1, 3, up to 509, which makes 255.
            for (size_t k = 0; k < frames; ++k)
                if ((phase + static_cast<int>(k)) % decimation == 0) reduced[ch].push_back(static_cast<float>(a[k] * gain));
        }
        const std::vector<float> produced[2] = {reduced[0], reduced[stereoIn ? 1 : 0]};
        for (int ch = 0; ch < (stereoOut ? 2 : 1); ++ch) {
            std::vector<float> b(frames);
            size_t j = 0;
            // The kept positions are those of the reduction above, so j ends exactly at the size
            // of the produced block. Multiplying by the decimation restores the mean level, which
            // the inserted zeros would divide by that factor.
            for (size_t k = 0; k < frames; ++k)
                b[k] = (phase + static_cast<int>(k)) % decimation == 0 ? produced[ch][j++] * static_cast<float>(decimation) : 0.0f;
            cascade(1, ch, b);
            out[ch].resize(frames);
            for (size_t k = 0; k < frames; ++k) {
                // Gain and clamp are applied in double, before the single rounding to float.
                const double y = b[k] * gain;
                out[ch][k] = static_cast<float>(y < -limit ? -limit : (y > limit ? limit : y));
            }
        }
        // Advances once, after both directions have used the old value: phase 3 and five frames at
        // quarter rate give 8 % 4 = 0.
        phase = static_cast<int>((phase + static_cast<int>(frames)) % decimation);
    }
};

}  // namespace

// Zero frames must neither reach the core nor write a sample. The buffer holds a single float,
// shared by both channels, and has to keep its value.
TEST(Multirate, EmptyBlockDoesNothing) {
    CopyCore core(96000, 64);
    float sentinel = 5;
    float* io[2] = {&sentinel, &sentinel};
    core.process(io, io, 0);
    EXPECT_TRUE(core.blocks.empty());
    EXPECT_EQ(sentinel, 5);
}

// Seventeen frames exceed the announced sixteen, so the block bypasses core and conversion and
// blocks stays empty. With a mono output the second buffer must keep its 9s.
TEST(Multirate, OverlongBlocksAreCopiedBitForBit) {
    for (bool stereoOut : {true, false}) {
        CopyCore core(96000, 16, true, stereoOut);
        std::vector<float> in0(17), in1(17), out0(17, 9), out1(17, 9);
        // The second channel is far smaller than the 1e-16 scale of the dither, so even dither
        // alone would break the exact comparison.
        for (int k = 0; k < 17; ++k) in0[k] = std::sin(k * 1.7f), in1[k] = 1e-30f * k;
        float* i[2] = {in0.data(), in1.data()};
        float* o[2] = {out0.data(), out1.data()};
        core.process(i, o, 17);
        EXPECT_TRUE(core.blocks.empty());
        EXPECT_EQ(out0, in0);
        EXPECT_EQ(out1, stereoOut ? in1 : std::vector<float>(17, 9));
    }
}

TEST(Multirate, DirectPathHandsOverTheHostBuffers) {
    CopyCore core(44100, 64);
    std::vector<float> a(64, 0.5f), b(64, 0.25f);
    float* io[2] = {a.data(), b.data()};
    core.process(io, io, 64);
    // The pointers themselves are compared: at 44100 the core works on the host's own array,
    // without a copy in between.
    EXPECT_EQ(core.lastInputs, io);
    EXPECT_EQ(a, std::vector<float>(64, 0.5f));
    EXPECT_EQ(b, std::vector<float>(64, 0.25f)) << "no dither, no filtering";
}

// The internal size is the host size divided by the decimation and rounded up, the most samples
// that any phase can keep. For 513 frames at quarter rate that is 512 / 4 + 1 = 129.
TEST(Multirate, BlockSizesAtTheInternalRate) {
    const struct {
        double rate;
        int32_t host, internal;
    } cases[] = {{176400, 512, 128}, {176400, 513, 129}, {96000, 511, 256}, {44100, 511, 511}};
    for (const auto& c : cases) {
        CopyCore core(c.rate, c.host);
        EXPECT_EQ(core.internalBlock, c.internal);
    }
    // The capacity counts host frames and not reduced ones: 512 stays 512 although the core gets
    // at most 256.
    CopyCore core(96000, 512);
    core.setBlockSize(256);
    EXPECT_EQ(core.getBlockCapacity(), 512) << "buffers only grow";
}

TEST(Multirate, LargestAnnouncedBlockSizeDoesNotOverflow) {
    for (double rate : {44100.0, 96000.0, 176400.0}) {
        CopyCore core(rate, 64);
        core.assumeCapacity(std::numeric_limits<int32_t>::max());
        core.setBlockSize(std::numeric_limits<int32_t>::max());
        const int32_t decimation = core.getDecimation();
        // The rounding up is written as (n - 1) / d + 1 because n + d - 1 would overflow int32_t
        // here. At quarter rate it gives 2147483646 / 4 + 1 = 536870912.
        EXPECT_EQ(core.internalBlock, (std::numeric_limits<int32_t>::max() - 1) / decimation + 1) << rate;
    }
}

TEST(Multirate, ReducedBlocksFollowTheCarriedPhase) {
    CopyCore core(96000, 512);
    std::vector<float> l(512), r(512);
    core.run(l, r);
    EXPECT_EQ(core.blocks.back(), 256);
    // An odd length at half rate flips the phase on every call, so the reduced blocks alternate
    // between 256 and 255 samples.
    CopyCore odd(96000, 511);
    std::vector<float> l2(511), r2(511);
    for (int i = 0; i < 4; ++i) {
        odd.run(l2, r2);
        EXPECT_EQ(odd.blocks.back(), i % 2 == 0 ? 256 : 255);
        EXPECT_EQ(odd.getDecimationPhase(), i % 2 == 0 ? 1 : 0);
    }
}

// After three frames the phase is 3. Of the next five, frame 1 is kept because 3 + 1 is a multiple
// of 4; the following one would be frame 5, already in the next block.
TEST(Multirate, QuarterRateFromPhaseThreeKeepsOneSample) {
    CopyCore core(176400, 8);
    std::vector<float> three(3), r3(3);
    core.run(three, r3);
    ASSERT_EQ(core.getDecimationPhase(), 3);
    std::vector<float> five(5), r5(5);
    core.run(five, r5);
    EXPECT_EQ(core.blocks.back(), 1);
    EXPECT_EQ(core.getDecimationPhase(), 0);
}

// The phase starts at 3 in a pattern of four. Half rate has to bring it to 3 % 2 = 1, the direct
// path to 0, and another quarter rate leaves it at 3.
TEST(Multirate, RateChangeKeepsThePhaseWithinTheNewPattern) {
    const struct {
        double to;
        int32_t phase;
    } cases[] = {{96000, 1}, {48000, 0}, {192000, 3}};
    for (const auto& c : cases) {
        CopyCore core(176400, 8);
        std::vector<float> three(3), r3(3);
        core.run(three, r3);
        core.setSampleRate(c.to);
        EXPECT_EQ(core.getDecimationPhase(), c.phase) << c.to;
        std::vector<float> seven(7), r7(7);
        core.run(seven, r7);
        if (c.to == 96000) {
            EXPECT_EQ(core.blocks.back(), 3) << "samples 1, 3 and 5";
        }
    }
}

// The signal passes the cascade twice, once down and once up, so the level is the square of one
// pass: 0.9973 means about 0.99865 per pass, and 0.9781 about 0.989.
TEST(Multirate, DirectCurrentSettlesToTheCascadesGainSquared) {
    const struct {
        double rate;
        double level;
    } cases[] = {{96000, 0.9973}, {192000, 0.9781}};
    for (const auto& c : cases) {
        CopyCore core(c.rate, 256);
        std::vector<float> l, r;
        for (int block = 0; block < 40; ++block) {
            // Refilled for every block, as run leaves the output in these vectors.
            l.assign(256, 0.5f);
            r.assign(256, 0.5f);
            core.run(l, r);
        }
        // Average one decimation period: the images that zero-stuffing leaves
        // are 90 dB down, not gone.
        const auto settled = [](const std::vector<float>& v) { return (v[252] + v[253] + v[254] + v[255]) / 4 / 0.5; };
        // Four frames are one period at quarter rate and two at half rate, so the same average
        // suits both.
        EXPECT_NEAR(settled(l), c.level, 2e-5) << c.rate;
        EXPECT_NEAR(settled(r), c.level, 2e-5) << c.rate;
    }
}

// The lower bound shows that dither is present, the upper one that it remains far below anything
// audible.
TEST(Multirate, DitherMakesSilenceTiny) {
    CopyCore core(96000, 512);
    std::vector<float> l, r;
    for (int block = 0; block < 4; ++block) {
        l.assign(512, 0.0f);
        r.assign(512, 0.0f);
        core.run(l, r);
    }
    const float peak = std::abs(*std::max_element(l.begin(), l.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.0f);
    EXPECT_LT(peak, 1e-14f);
}

TEST(Multirate, MonoInputFeedsBothOutputChannels) {
    CopyCore core(96000, 256, false, true);
    std::vector<float> l, r;
    for (int block = 0; block < 8; ++block) {
        l.assign(256, 0.5f);
        r.assign(256, -0.9f);  // ignored with a mono input
        core.run(l, r);
    }
    // The right output has to settle at the left input's level, with no trace of the -0.9. Single
    // samples are compared here without averaging, hence the wider tolerance.
    EXPECT_NEAR(l.back(), 0.5 * 0.9973, 1e-4);
    EXPECT_NEAR(r.back(), 0.5 * 0.9973, 1e-4);
}

// The converter against the plain model of the cascade: the block the core
// receives bit for bit; the output within 1e-6, because going up the
// converter runs the cascade's poles at the internal rate and its zeros at
// the host rate, unrounded between sections, where the model rounds every
// section's output to float. Every cascade this processor runs (AVX-512,
// AVX2, the baseline) gives the same bits, and so does the stream cut into
// other blocks.
constexpr double kUpTolerance = 1e-6;

// Channel ch of the model's output and of the core's, and the core's reduced
// block against the model's.
void expectSameConversion(const ReferenceCopyCore& model, const std::vector<float> (&want)[2], const CopyCore& core,
                          const std::vector<float> (&got)[2], const std::string& where) {
    // A failed ASSERT leaves this helper and not the test that called it, so the text in where has
    // to identify the block.
    for (int ch = 0; ch < (model.stereoIn ? 2 : 1); ++ch)
        ASSERT_EQ(core.lastReduced[ch], model.reduced[ch]) << where << ", reduced channel " << ch;
    for (int ch = 0; ch < (model.stereoOut ? 2 : 1); ++ch)
        for (size_t k = 0; k < want[ch].size(); ++k)
            ASSERT_NEAR(got[ch][k], want[ch][k], kUpTolerance) << where << ", channel " << ch << ", frame " << k;
}

TEST(Multirate, ConversionMatchesThePlainModel) {
    // Many lengths are short or odd, so blocks start at changing phases. One frame that starts at
    // phase 1 keeps no sample: the model's reduced block is then empty, and the core has to be
    // called with zero frames for its record to match.
    const int lengths[] = {1,  2,  3,  5,  7,  11,  12,  13,  17,  18,  19,  20, 21,
                           22, 23, 24, 25, 64, 127, 128, 255, 256, 333, 511, 512};
    for (double rate : {96000.0, 176400.0, 192000.0}) {
        for (int layout = 0; layout < 8; ++layout) {
            // Bit 0 selects stereo input, bit 1 stereo output and bit 2 the clamp at 0.5. Layout
            // 5, for example, is stereo in, mono out, clamped.
            const bool stereoIn = layout & 1, stereoOut = layout & 2;
            const double limit = layout & 4 ? 0.5 : HUGE_VAL;
            SCOPED_TRACE("rate " + std::to_string(rate) + ", stereo in " + std::to_string(stereoIn) + ", out " +
                         std::to_string(stereoOut) + ", limit " + std::to_string(limit));
            const auto makeCore = [&](int lanes) {
                auto core = std::make_unique<CopyCore>(rate, 512, stereoIn, stereoOut);
                core->setOutputLimit(limit);
                core->limitCascadeLanes(lanes);
                return core;
            };
            // The limit can lower the lane count and not raise it, so on a processor with narrower
            // vectors some of these cores run the same form.
            std::unique_ptr<CopyCore> cores[3] = {makeCore(8), makeCore(4), makeCore(2)};
            std::unique_ptr<CopyCore> recut = makeCore(8);
            ReferenceCopyCore model(rate, stereoIn, stereoOut);
            model.limit = limit;
            // The seed depends on rate and layout, so a failing combination gets the same blocks
            // on every run.
            std::mt19937 generator(static_cast<unsigned>(rate) + layout);
            std::uniform_real_distribution<float> level(-1.0f, 1.0f);
            std::vector<float> stream[2], converted[2];
            for (int block = 0; block < 60; ++block) {
                const size_t frames = static_cast<size_t>(lengths[generator() % std::size(lengths)]);
                std::vector<float> in[2] = {std::vector<float>(frames), std::vector<float>(frames)};
                // From block 30 on, quiet: sizes from 2^-31.5 to 2^-27.5,
                // around the least the dither leaves as it is.
                std::uniform_real_distribution<float> octaves(-3.5f, 0.5f);
                for (auto& channel : in)
                    for (float& x : channel)
                        x = block < 30 ? level(generator)
                                       : std::copysign(std::exp2(octaves(generator) - 28), level(generator));
                // The faults sit on the first and the last frame of their blocks, in live
                // channels. Later blocks would reveal a value that had lingered in the filter
                // state.
                if (block == 7) in[0][0] = std::numeric_limits<float>::quiet_NaN();
                if (block == 9) in[stereoIn ? 1 : 0][frames - 1] = -std::numeric_limits<float>::infinity();
                std::vector<float> want[2];
                model.process(in, want);
                std::vector<float> first[2];
                for (int form = 0; form < 3; ++form) {
                    std::vector<float> got[2] = {in[0], in[1]};  // processed in place, as hosts may
                    float* io[2] = {got[0].data(), got[1].data()};
                    cores[form]->process(io, io, static_cast<int32_t>(frames));
                    // 8 >> form gives 8, 4 and 2, the limits the three cores were made with.
                    const std::string where = "block " + std::to_string(block) + ", length " + std::to_string(frames) +
                                              ", cascade lanes at most " + std::to_string(8 >> form);
                    expectSameConversion(model, want, *cores[form], got, where);
                    // The first form sets the standard. The others must equal it exactly, which is
                    // stricter than the tolerance allowed against the model.
                    if (form == 0) {
                        for (int ch = 0; ch < 2; ++ch) first[ch] = got[ch];
                    } else {
                        for (int ch = 0; ch < (stereoOut ? 2 : 1); ++ch) ASSERT_EQ(got[ch], first[ch]) << where;
                    }
                }
                // With a mono output converted[1] is filled as well, but it is not compared.
                for (int ch = 0; ch < 2; ++ch) {
                    stream[ch].insert(stream[ch].end(), in[ch].begin(), in[ch].end());
                    converted[ch].insert(converted[ch].end(), first[ch].begin(), first[ch].end());
                }
            }
            // The same stream in blocks of 100.
            std::vector<float> again[2] = {stream[0], stream[1]};
            // 100 is a multiple of both 2 and 4, so each of these blocks starts at phase 0, unlike
            // the random cuts above. The last one may be shorter.
            for (size_t at = 0; at < stream[0].size(); at += 100) {
                const int32_t frames = static_cast<int32_t>(std::min<size_t>(100, stream[0].size() - at));
                float* io[2] = {again[0].data() + at, again[1].data() + at};
                recut->process(io, io, frames);
            }
            for (int ch = 0; ch < (stereoOut ? 2 : 1); ++ch) EXPECT_EQ(again[ch], converted[ch]) << "channel " << ch;
        }
    }
}

// The cascades' state is laid out by channels: a change of channels without
// a reset starts the changed direction from silence and carries the other on,
// in every cascade form.
TEST(Multirate, ChannelChangeWithoutResetRestartsThatDirectionOnly) {
    for (int lanes : {8, 4, 2}) {
        // 0 changes the input, which is the way down, and 1 the output, the way up. The same
        // number picks the direction in model.state.
        for (int change = 0; change < 2; ++change) {
            SCOPED_TRACE("lanes " + std::to_string(lanes) + (change ? ", output" : ", input") + " to mono");
            CopyCore core(96000, 512);
            core.limitCascadeLanes(lanes);
            ReferenceCopyCore model(96000, true, true);
            std::mt19937 generator(lanes + change);
            std::uniform_real_distribution<float> level(-1.0f, 1.0f);
            for (int block = 0; block < 6; ++block) {
                // Three stereo blocks have filled the state by now. They hold 100 + 137 + 174 =
                // 411 frames, so the change also falls on phase 1.
                if (block == 3) {
                    if (change) {
                        core.setStereoOut(false);
                        model.stereoOut = false;
                    } else {
                        core.setStereoIn(false);
                        model.stereoIn = false;
                    }
                    // Both channels of the direction are cleared, the surviving one too. Phase and
                    // dither are left as they are, so the processor has to carry those on.
                    for (auto& channel : model.state[change]) std::fill_n(&channel[0][0], kAntiAliasSections * 4, 0.0);
                }
                const size_t frames = 100 + 37 * static_cast<size_t>(block);
                std::vector<float> in[2] = {std::vector<float>(frames), std::vector<float>(frames)};
                for (auto& channel : in)
                    for (float& x : channel) x = level(generator);
                std::vector<float> want[2];
                model.process(in, want);
                std::vector<float> got[2] = {in[0], in[1]};
                float* io[2] = {got[0].data(), got[1].data()};
                core.process(io, io, static_cast<int32_t>(frames));
                expectSameConversion(model, want, core, got, "block " + std::to_string(block));
            }
        }
    }
}
