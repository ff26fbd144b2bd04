// Engine construction, reset and control.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "tests/support/TestSinger.h"
#include "tests/unit/SynthesisSupport.h"

namespace {

// The engine as the effect configures it after construction.
struct ConfiguredEngine : EnsembleEngine {
    // The setters only queue their values, so the constructor applies them at once. No sample rate
    // is set; tests that depend on one choose it.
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
    EXPECT_EQ(e.getNumVoices(), 1);
    EXPECT_TRUE(e.isPitchLost());
    EXPECT_TRUE(e.isCoarseResetPending());
    EXPECT_EQ(e.getSampleRate(), 0);
    EXPECT_EQ(e.getAcquisition().getCoarseThreshold(), 0.034);
    EXPECT_EQ(e.getAcquisition().getCoarseDipFactor(), 0.1);
    EXPECT_EQ(e.getDelayTable(2), 35);
    EXPECT_EQ(e.getDelayTable(9), 8732);
    const PitchModulation& m = e.getModulation();
    // Exact digits can be expected because the modulation's random values come out the same at
    // each construction.
    EXPECT_NEAR(m.getVibratoRate(0), 5.727317362, 1e-9);
    EXPECT_NEAR(m.getVibratoDepth(0), -0.0363354, 1e-7);
    for (int i = 0; i < kMaxVoices; ++i) {
        EXPECT_GE(m.getVibratoRate(i), 4);
        EXPECT_LT(m.getVibratoRate(i), 6);
        // The heads start 35 samples behind write position 0. The reset tests show the same 35
        // added to each voice's delay.
        EXPECT_EQ(e.getVoices().getReadPos(i), -35);
        EXPECT_EQ(e.getVoices().getFadeMix(i), 1.0);
    }
    const SampleHistories& h = e.getHistories();
    // ASSERT stops at the first wrong sample instead of reporting thousands of them.
    for (int k = 0; k < kHistoryLength; ++k)
        ASSERT_EQ(h.getVoiceBuf()[k] + h.getAnalysisBuf()[k] + h.getPeriodBuf()[k], 0);
    EXPECT_EQ(e.getHostSampleRate(), 0);
    EXPECT_EQ(e.getBlockCapacity(), 0);
}

TEST(EngineState, FreshEnginePassesAudioThrough) {
    EnsembleEngine e;
    // The output starts at 9 so that an engine that wrote nothing would fail. Both output channels
    // point at this one buffer.
    std::vector<float> in = {0.1f, -0.2f, 0.3f}, out(3, 9.0f);
    float* i[2] = {in.data(), in.data()};
    float* o[2] = {out.data(), out.data()};
    e.process(i, o, 3);
    EXPECT_EQ(out, in);
}

// A note sung with 32 voices, then 8: every slot has moved and drifted.
TEST(EngineState, ResetPlacesHeadsBehindTheirDelays) {
    // All 32 slots have to run first, or slot 31 would have no drift for the reset to clear.
    synthtest::Settings s;
    s.voices = 32;
    auto e = synthtest::makeEngine(s);
    synthtest::run(*e, testsupport::steadyNote(44100, 220, 0.4).samples);
    ASSERT_NE(e->getModulation().getPitchDrift(31), 0);
    // From here slots 8 to 31 are out of use but keep their old state, which a reset limited to
    // the active voices would miss.
    e->setNumVoices(8);
    e->applyPendingControls();
    synthtest::run(*e, std::vector<float>(777, 0.1f));
    // Guards the check after the reset: had the write position happened to be 0 already, finding
    // it at 0 would prove nothing.
    ASSERT_NE(e->getHistories().getWritePos(), 0);
    e->reset();
    const VoiceBank& v = e->getVoices();
    EXPECT_EQ(v.getVoiceDelay(2), 17);
    // The delay plus the fixed 35 samples: 17 + 35 = 52 behind the write position, which the reset
    // has put back to 0.
    EXPECT_EQ(v.getReadPos(2), -52);
    EXPECT_EQ(v.getFadePos(2), -52);
    // The same rule with a longer delay: 3444 / 2 = 1722, and 35 more gives -1757.
    EXPECT_EQ(v.getReadPos(3), -(3444 / 2) - 35);
    EXPECT_EQ(e->getModulation().getPitchDrift(31), 0) << "slots beyond the voice count are reset too";
    for (int k = 0; k < kHistoryLength; ++k) ASSERT_EQ(e->getHistories().getVoiceBuf()[k], 0);
    EXPECT_EQ(e->getHistories().getWritePos(), 0);
    EXPECT_TRUE(e->isPitchLost());
    EXPECT_EQ(e->getTracker().getPeriodEstimate(), 0);
    EXPECT_EQ(e->getHold().getHeldPeriod(), 0);

    e->setTimingVariation(200);
    e->applyPendingControls();
    // The delay doubles to the full 35, yet the head stays at -52; only another reset would take
    // it to -(35 + 35) = -70.
    EXPECT_EQ(v.getVoiceDelay(2), 35);
    EXPECT_EQ(v.getReadPos(2), -52) << "new delays do not move the heads";
}

TEST(EngineState, ResetClearsAntiAliasStateOnlyWhenDecimating) {
    // One rate on each side of the 50000 limit: 44100 runs undecimated, 96000 is halved.
    for (double rate : {44100.0, 96000.0}) {
        ConfiguredEngine e;
        e.setSampleRate(rate);
        // A marker in the filter memory. Without decimation the cascade is not in use, so reset
        // leaves the marker at 1.
        e.cascadeState[0][0] = 1;
        e.reset();
        EXPECT_EQ(e.cascadeState[0][0], rate > 50000 ? 0 : 1) << rate;
        EXPECT_EQ(e.getDecimationPhase(), 0);
    }
}

TEST(EngineState, DecimationByHostRate) {
    // The factor is the smallest of 1, 2 and 4 that brings the internal rate to 50000 or below.
    // 100000 / 2 is exactly 50000 and stays at 2, while 100000.5 / 2 = 50000.25 is too high and
    // moves on to 4.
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
        EXPECT_EQ(e.getSampleRate(), c.internal) << c.host;
    }
}

TEST(EngineState, TimingVariationScalesTheDelays) {
    ConfiguredEngine e;
    EXPECT_EQ(e.getVoices().getVoiceDelay(2), 17);  // 35 * 0.5 = 17.5, truncated
    EXPECT_EQ(e.getVoices().getVoiceDelay(9), 4366);
    // 200 is the full range, a factor of 1, so each delay equals its table entry with nothing
    // truncated.
    e.setTimingVariation(200);
    e.applyPendingControls();
    for (int i = 0; i < kMaxVoices; ++i) EXPECT_EQ(e.getVoices().getVoiceDelay(i), e.getDelayTable(i));
}

TEST(EngineState, PanGains) {
    ConfiguredEngine e;
    // With no spread every voice sits at the centre angle of pi/4, where cosine and sine are both
    // 0.7071. The squares of the two gains add up to 1, so panning keeps the power constant.
    e.setStereoSpread(0);
    e.applyPendingControls();
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(e.getVoices().getGainLeft(i), 0.70710678, 1e-8);
        EXPECT_NEAR(e.getVoices().getGainRight(i), 0.70710678, 1e-8);
    }
    e.setNumVoices(4);
    e.setStereoSpread(100);
    e.applyPendingControls();
    // Full spread divides the quarter circle evenly: (pi/2) / (4 - 1) = pi/6 between neighbours.
    // Voice 0 is entirely on the right and voice 3 entirely on the left.
    const double angles[] = {M_PI / 2, M_PI / 3, M_PI / 6, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(e.getVoices().getGainLeft(i), std::cos(angles[i]), 1e-12) << i;
        EXPECT_NEAR(e.getVoices().getGainRight(i), std::sin(angles[i]), 1e-12) << i;
    }
}

// Eight voices lock on a note, then four go on alone: the returning slots
// take voice 0's read state and keep their own modulation.
TEST(EngineState, NewVoicesTakeVoiceZerosReadState) {
    auto e = synthtest::makeEngine();
    const std::vector<float> note = testsupport::steadyNote(44100, 220, 0.6).samples;
    // The first 13000 samples, about 0.29 s, run with all eight voices, so slots 4 to 7 build up a
    // drift and read positions of their own.
    synthtest::run(*e, std::vector<float>(note.begin(), note.begin() + 13000));
    e->setNumVoices(4);
    e->applyPendingControls();
    synthtest::run(*e, std::vector<float>(note.begin() + 13000, note.end()));
    const VoiceBank& v = e->getVoices();
    const double drift5 = e->getModulation().getPitchDrift(5);
    ASSERT_NE(drift5, 0);
    // Without a difference beforehand, the equalities below would hold even if nothing were
    // copied.
    ASSERT_NE(v.getReadPos(5), v.getReadPos(0));
    e->setNumVoices(8);
    e->applyPendingControls();
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(v.getReadPos(i), v.getReadPos(0));
        EXPECT_EQ(v.getReadFrac(i), v.getReadFrac(0));
        EXPECT_EQ(v.getFadePos(i), v.getFadePos(0));
        EXPECT_EQ(v.getFadeMix(i), v.getFadeMix(0));
    }
    EXPECT_EQ(e->getModulation().getPitchDrift(5), drift5) << "modulation state stays";
    // The gain follows the new voice count: 1 / sqrt(8) = 0.35355.
    EXPECT_NEAR(e->getOutputGain(), 0.35355339, 1e-8);
    // Slot 8 lies outside the new count, so it must not be given voice 0's position.
    EXPECT_NE(v.getReadPos(8), v.getReadPos(0));
}

TEST(EngineState, ChangesBetweenBlocksActAsIfMadeInPlace) {
    ConfiguredEngine e;
    // Spreads the heads out by their delays, so that slot 6 starts away from voice 0.
    e.reset();
    const VoiceBank& v = e.getVoices();
    ASSERT_NE(v.getReadPos(6), v.getReadPos(0));
    // Down to 4 and back to 8 before the next block: slots 4 to 7 restart from voice 0.
    e.setNumVoices(4);
    // The count ends where it began, so an engine that compared only the final value with the
    // current one would see no change and leave slots 4 to 7 where they were.
    e.setNumVoices(8);
    e.applyPendingControls();
    EXPECT_EQ(e.getNumVoices(), 8);
    EXPECT_EQ(v.getReadPos(6), v.getReadPos(0));

    // A delay change before a reset places the heads from the new delay.
    e.setTimingVariation(200);
    // No applyPendingControls call comes first: reset takes over the waiting delay itself, and the
    // head lands at -(35 + 35) = -70.
    e.reset();
    EXPECT_EQ(v.getReadPos(2), -70);
}

TEST(EngineState, PitchAndVibratoVariation) {
    ConfiguredEngine e;
    e.setPitchVariation(10);
    e.setVibratoVariation(100);
    e.applyPendingControls();
    EXPECT_EQ(e.getModulation().getDriftCoef(), 0.9995);
    // Cents divided by 40000: 10 / 40000 = 0.00025. Vibrato is divided by 100, so 100 gives
    // exactly 1.
    EXPECT_NEAR(e.getModulation().getDriftScale(), 0.00025, 1e-12);
    EXPECT_EQ(e.getModulation().getVibratoScale(), 1.0);
}
