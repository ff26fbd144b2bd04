// The engine's output, bit for bit, against recorded hashes: voice counts,
// mono and stereo, host rates with and without the anti-alias cascade, block
// sizes and parameter sets, on the demo phrase, noise and a steady note. The
// same bits in every build (baseline, AVX2 and AVX-512 code, every platform); an
// optimisation that changes the arithmetic re-records them after the
// reference model test has shown the output within 1e-6 of the plain model
// (the failure message prints the new table line).

#include <gtest/gtest.h>

#include "engine/EnsembleEngine.h"
#include "tests/unit/GoldenCases.h"

namespace {

using namespace golden;

void checkEveryCase(Input input) {
    for (const Case& c : kCases) {
        if (c.input != input) continue;
        auto engine = synthtest::makeEngine(settingsOf(c));
        engine->setBlockSize(c.block);
        const uint64_t hash = hashOf(synthtest::run(*engine, inputAt(c.input, c.rate), c.block));
        EXPECT_EQ(hash, c.hash) << lineOf(c, hash, c.referenceHash);
    }
}

}  // namespace

TEST(GoldenOutput, DemoPhrase) { checkEveryCase(Input::Phrase); }
TEST(GoldenOutput, Noise) { checkEveryCase(Input::Noise); }
TEST(GoldenOutput, SteadyNote) { checkEveryCase(Input::SteadyNote); }
