// Engine construction, reset and control.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/EnsembleEngine.h"

namespace {

// The engine as the effect configures it after construction.
struct ConfiguredEngine : EnsembleEngine {
    ConfiguredEngine() {
        setNumVoices(8);
        setVibratoVariation(30);
        setPitchVariation(30);
        setTimingVariation(100);
        setStereoSpread(100);
        applyPendingControls();
    }
    using MultirateProcessor::cascadeState;
    using MultirateProcessor::numSections;
};

}  // namespace

TEST(EngineState, Construction) {
    EnsembleEngine e;
    EXPECT_EQ(e.numVoices, 1);
    EXPECT_TRUE(e.pitchLost);
    EXPECT_TRUE(e.coarseResetPending);
    EXPECT_EQ(e.sampleRate, 0);
    EXPECT_EQ(e.coarseThreshold, 0.034);
    EXPECT_EQ(e.coarseDipFactor, 0.1);
    EXPECT_EQ(e.delayTable[2], 35);
    EXPECT_EQ(e.delayTable[9], 8732);
    EXPECT_NEAR(e.vibratoRate[0], 5.727317362, 1e-9);
    EXPECT_NEAR(e.vibratoDepth[0], -0.0363354, 1e-7);
    for (int i = 0; i < kMaxVoices; ++i) {
        EXPECT_GE(e.vibratoRate[i], 4);
        EXPECT_LT(e.vibratoRate[i], 6);
        EXPECT_EQ(e.readPos[i], -35);
        EXPECT_EQ(e.fadeMix[i], 1.0);
    }
    for (int k = 0; k < kHistoryLength; ++k) ASSERT_EQ(e.voiceBuf[k] + e.analysisBuf[k] + e.periodBuf[k], 0);
    EXPECT_EQ(e.getHostSampleRate(), 0);
    EXPECT_EQ(e.getBlockCapacity(), 0);
}

TEST(EngineState, FreshEnginePassesAudioThrough) {
    EnsembleEngine e;
    std::vector<float> in = {0.1f, -0.2f, 0.3f}, out(3, 9.0f);
    float* i[2] = {in.data(), in.data()};
    float* o[2] = {out.data(), out.data()};
    e.process(i, o, 3);
    EXPECT_EQ(out, in);
}

TEST(EngineState, ResetPlacesHeadsBehindTheirDelays) {
    ConfiguredEngine e;
    e.setSampleRate(44100);
    e.voiceBuf[5] = 1;
    e.writePos = 77;
    e.readPos[3] = 1234;
    e.pitchDrift[31] = 0.1;
    e.reset();
    EXPECT_EQ(e.voiceDelay[2], 17);
    EXPECT_EQ(e.readPos[2], -52);
    EXPECT_EQ(e.fadePos[2], -52);
    EXPECT_EQ(e.readPos[3], -(3444 / 2) - 35);
    EXPECT_EQ(e.pitchDrift[31], 0) << "slots beyond the voice count are reset too";
    EXPECT_EQ(e.voiceBuf[5], 0);
    EXPECT_EQ(e.writePos, 0);
    EXPECT_TRUE(e.pitchLost);

    e.setTimingVariation(200);
    e.applyPendingControls();
    EXPECT_EQ(e.voiceDelay[2], 35);
    EXPECT_EQ(e.readPos[2], -52) << "new delays do not move the heads";
}

TEST(EngineState, ResetClearsAntiAliasStateOnlyWhenDecimating) {
    for (double rate : {44100.0, 96000.0}) {
        ConfiguredEngine e;
        e.setSampleRate(rate);
        e.cascadeState[0][0][0][0] = 0.5;
        e.reset();
        EXPECT_EQ(e.cascadeState[0][0][0][0], rate > 50000 ? 0.0 : 0.5) << rate;
        EXPECT_EQ(e.getDecimationPhase(), 0);
    }
}

TEST(EngineState, DecimationByHostRate) {
    const struct {
        double host;
        int decimation;
        double internal;
    } cases[] = {{44100, 1, 44100}, {48000, 1, 48000}, {50000, 1, 50000},   {88200, 2, 44100},
                 {96000, 2, 48000}, {100000, 2, 50000}, {100000.5, 4, 25000.125}, {176400, 4, 44100},
                 {192000, 4, 48000}};
    for (const auto& c : cases) {
        ConfiguredEngine e;
        e.setSampleRate(c.host);
        EXPECT_EQ(e.getDecimation(), c.decimation) << c.host;
        EXPECT_EQ(e.numSections, c.decimation > 1 ? 6 : 0) << c.host;
        EXPECT_EQ(e.sampleRate, c.internal) << c.host;
    }
}

TEST(EngineState, TimingVariationScalesTheDelays) {
    ConfiguredEngine e;
    EXPECT_EQ(e.voiceDelay[2], 17);  // 35 * 0.5 = 17.5, truncated
    EXPECT_EQ(e.voiceDelay[9], 4366);
    e.setTimingVariation(200);
    e.applyPendingControls();
    for (int i = 0; i < kMaxVoices; ++i) EXPECT_EQ(e.voiceDelay[i], e.delayTable[i]);
}

TEST(EngineState, PanGains) {
    ConfiguredEngine e;
    e.setStereoSpread(0);
    e.applyPendingControls();
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(e.gainLeft[i], 0.70710678, 1e-8);
        EXPECT_NEAR(e.gainRight[i], 0.70710678, 1e-8);
    }
    e.setNumVoices(4);
    e.setStereoSpread(100);
    e.applyPendingControls();
    const double angles[] = {M_PI / 2, M_PI / 3, M_PI / 6, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.gainLeft[i], std::cos(angles[i]), 1e-12) << i;
        EXPECT_NEAR(e.gainRight[i], std::sin(angles[i]), 1e-12) << i;
    }
}

TEST(EngineState, NewVoicesTakeVoiceZerosReadState) {
    ConfiguredEngine e;
    e.setNumVoices(4);
    e.applyPendingControls();
    e.readPos[0] = 500;
    e.readFrac[0] = 0.25;
    e.fadeMix[0] = 0.5;
    e.pitchDrift[5] = 0.01;
    e.setNumVoices(8);
    e.applyPendingControls();
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(e.readPos[i], 500);
        EXPECT_EQ(e.readFrac[i], 0.25);
        EXPECT_EQ(e.fadeMix[i], 0.5);
    }
    EXPECT_EQ(e.pitchDrift[5], 0.01) << "modulation state stays";
    EXPECT_NEAR(e.outputGain, 0.35355339, 1e-8);
    EXPECT_NE(e.readPos[8], 500);
}

TEST(EngineState, ChangesBetweenBlocksActAsIfMadeInPlace) {
    ConfiguredEngine e;
    e.readPos[0] = 321;
    // Down to 4 and back to 8 before the next block: slots 4 to 7 restart from voice 0.
    e.setNumVoices(4);
    e.setNumVoices(8);
    e.applyPendingControls();
    EXPECT_EQ(e.numVoices, 8);
    EXPECT_EQ(e.readPos[6], 321);

    // A delay change before a reset places the heads from the new delay.
    e.setTimingVariation(200);
    e.reset();
    EXPECT_EQ(e.readPos[2], -70);
}

TEST(EngineState, PitchAndVibratoVariation) {
    ConfiguredEngine e;
    e.setPitchVariation(10);
    e.setVibratoVariation(100);
    e.applyPendingControls();
    EXPECT_EQ(e.driftCoef, 0.9995);
    EXPECT_NEAR(e.driftScale, 0.00025, 1e-12);
    EXPECT_EQ(e.vibratoScale, 1.0);
}
