// The block processor around a core that copies its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/MultirateProcessor.h"

namespace {

struct CopyCore : MultirateProcessor {
    std::vector<int32_t> blocks;
    int32_t internalBlock = -1;
    double internalRate = 0;
    float** lastInputs = nullptr;

    CopyCore(double rate, int32_t blockSize, bool stereoInput = true, bool stereoOutput = true) {
        setSampleRate(rate);
        setBlockSize(blockSize);
        setStereoIn(stereoInput);
        setStereoOut(stereoOutput);
        reset();
    }
    void setInternalSampleRate(double rate) override { internalRate = rate; }
    void setInternalBlockSize(int32_t frames) override { internalBlock = frames; }
    void processInternal(float** in, float** out, int32_t frames) override {
        blocks.push_back(frames);
        lastInputs = in;
        for (int32_t k = 0; k < frames; ++k) {
            out[0][k] = in[0][k];
            if (stereoOut) out[1][k] = in[stereoIn ? 1 : 0][k];
        }
    }
    void run(std::vector<float>& left, std::vector<float>& right) {
        float* io[2] = {left.data(), right.data()};
        process(io, io, static_cast<int32_t>(left.size()));
    }
};

}  // namespace

TEST(Multirate, EmptyBlockDoesNothing) {
    CopyCore core(96000, 64);
    float sentinel = 5;
    float* io[2] = {&sentinel, &sentinel};
    core.process(io, io, 0);
    EXPECT_TRUE(core.blocks.empty());
    EXPECT_EQ(sentinel, 5);
}

TEST(Multirate, OverlongBlocksAreCopiedBitForBit) {
    for (bool stereoOut : {true, false}) {
        CopyCore core(96000, 16, true, stereoOut);
        std::vector<float> in0(17), in1(17), out0(17, 9), out1(17, 9);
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
    EXPECT_EQ(core.lastInputs, io);
    EXPECT_EQ(a, std::vector<float>(64, 0.5f));
    EXPECT_EQ(b, std::vector<float>(64, 0.25f)) << "no dither, no filtering";
}

TEST(Multirate, BlockSizesAtTheInternalRate) {
    const struct {
        double rate;
        int32_t host, internal;
    } cases[] = {{176400, 512, 128}, {176400, 513, 129}, {96000, 511, 256}, {44100, 511, 511}};
    for (const auto& c : cases) {
        CopyCore core(c.rate, c.host);
        EXPECT_EQ(core.internalBlock, c.internal);
    }
    CopyCore core(96000, 512);
    core.setBlockSize(256);
    EXPECT_EQ(core.getBlockCapacity(), 512) << "buffers only grow";
}

TEST(Multirate, ReducedBlocksFollowTheCarriedPhase) {
    CopyCore core(96000, 512);
    std::vector<float> l(512), r(512);
    core.run(l, r);
    EXPECT_EQ(core.blocks.back(), 256);
    CopyCore odd(96000, 511);
    std::vector<float> l2(511), r2(511);
    for (int i = 0; i < 4; ++i) {
        odd.run(l2, r2);
        EXPECT_EQ(odd.blocks.back(), i % 2 == 0 ? 256 : 255);
        EXPECT_EQ(odd.getDecimationPhase(), i % 2 == 0 ? 1 : 0);
    }
}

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

TEST(Multirate, DirectCurrentSettlesToTheCascadesGainSquared) {
    const struct {
        double rate;
        double level;
    } cases[] = {{96000, 0.9973}, {192000, 0.9781}};
    for (const auto& c : cases) {
        CopyCore core(c.rate, 256);
        std::vector<float> l, r;
        for (int block = 0; block < 40; ++block) {
            l.assign(256, 0.5f);
            r.assign(256, 0.5f);
            core.run(l, r);
        }
        // Average one decimation period: the images that zero-stuffing leaves
        // are 90 dB down, not gone.
        const auto settled = [](const std::vector<float>& v) { return (v[252] + v[253] + v[254] + v[255]) / 4 / 0.5; };
        EXPECT_NEAR(settled(l), c.level, 2e-5) << c.rate;
        EXPECT_NEAR(settled(r), c.level, 2e-5) << c.rate;
    }
}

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
    EXPECT_NEAR(l.back(), 0.5 * 0.9973, 1e-4);
    EXPECT_NEAR(r.back(), 0.5 * 0.9973, 1e-4);
}
