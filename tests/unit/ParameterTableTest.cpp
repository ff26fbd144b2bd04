// The one parameter table gives the conversions their exact arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "core/ParameterTable.h"

// Results are compared exactly, so a rearranged formula that differs in the last bit fails. The
// range runs slightly past both ends, from about -0.01 to 1.01, where nothing but the voice count
// is limited, and the added term moves v off the round thousandths.
TEST(ParameterTable, ConversionsAreTheLiteralArithmetic) {
    for (int k = -10; k <= 1010; ++k) {
        const double v = k / 1000.0 + (k % 7) * 1e-7;
        const double p0 = 4 * v;
        // The count is not rounded: 0.9 gives about 3.6. From 4 upwards the result is 3.
        EXPECT_EQ(parameterToPhysical(kParamVoices, v), p0 >= 4 ? 3 : p0) << v;
        EXPECT_EQ(parameterToPhysical(kParamVibratoVar, v), 90 * v + 10) << v;
        EXPECT_EQ(parameterToPhysical(kParamPitchVar, v), 90 * v + 10) << v;
        EXPECT_EQ(parameterToPhysical(kParamTimingVar, v), 180 * v + 20) << v;
        // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign gets its own check.
        EXPECT_EQ(std::signbit(parameterToPhysical(kParamSpread, v)), std::signbit(100 * v)) << v;
        EXPECT_EQ(parameterToPhysical(kParamSpread, v), 100 * v) << v;
        const double x = k * 0.2;
        EXPECT_EQ(parameterToNormalized(kParamVoices, x), x * 0.25) << x;
        // Multiplying by this literal and dividing by 90 can differ in the last bit.
        EXPECT_EQ(parameterToNormalized(kParamVibratoVar, x), (x - 10) * 0.011111111111111112) << x;
        EXPECT_EQ(parameterToNormalized(kParamTimingVar, x), (x - 20) * 0.005555555555555556) << x;
        EXPECT_EQ(parameterToNormalized(kParamSpread, x), x * 0.01) << x;
        // An index outside the table returns the value unchanged.
        EXPECT_EQ(parameterToPhysical(7, v), v);
        EXPECT_EQ(parameterToNormalized(-1, x), x);
    }
}

TEST(ParameterTable, DefaultsAndTexts) {
    EXPECT_EQ(parameterDefault(kParamVoices), 0.25f);
    // This is (30 - 10) / 90, a physical default of 30; the timing default below is 100 in the
    // same way.
    EXPECT_EQ(parameterDefault(kParamVibratoVar), static_cast<float>(20 * (1.0 / 90)));
    EXPECT_EQ(parameterDefault(kParamTimingVar), static_cast<float>(80 * (1.0 / 180)));
    EXPECT_EQ(parameterDefault(kParamSpread), 1.0f);
    EXPECT_EQ(parameterDefault(5), 0.0f);
    const char* names[] = {"# of Voices", "Vibrato Variation", "Pitch Variation", "Timing Variation", "Stereo Spread"};
    const char* labels[] = {"count", "cents", "cents", "msec", "ratio"};
    for (int i = 0; i < kParameterCount; ++i) {
        EXPECT_STREQ(kParameterTable[i].name, names[i]);
        EXPECT_STREQ(kParameterTable[i].label, labels[i]);
        // Voices are the exception at the upper end: a normalized 1 gives 3.
        EXPECT_EQ(parameterToPhysical(i, 0), i == 0 ? 0 : kParameterTable[i].minimum);
        EXPECT_EQ(parameterToPhysical(i, 1), i == 0 ? 3 : kParameterTable[i].maximum);
    }
}
