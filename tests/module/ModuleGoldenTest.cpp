// The module's output, bit for bit, against hashes recorded from the Linux
// module: the same table holds for the 32-bit and the 64-bit Windows DLL, so
// all three give identical output for the same input, parameters and block
// sizes. A deliberate change of the arithmetic re-records them (the failure
// message prints the new table line).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/module/ModuleFixture.h"
#include "tests/support/TestSinger.h"

namespace {

enum class Signal { Phrase, Noise };

std::vector<float> signalAt(Signal signal, double rate) {
    if (signal == Signal::Phrase) {
        testsupport::Voice voice;
        voice.sampleRate = rate;
        return testsupport::render(testsupport::demoPhrase(), voice).samples;
    }
    // Two seconds of uniform noise, +-0.3, from a fixed integer generator.
    std::vector<float> samples(static_cast<size_t>(2 * rate));
    uint32_t state = 2024;
    for (float& x : samples) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>((static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.6);
    }
    return samples;
}

// FNV-1a over the bytes of every output float, left channel then right.
void addToHash(uint64_t& hash, const std::vector<float>& channel) {
    for (float v : channel) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
}

struct Case {
    const char* name;
    Signal signal;
    float rate;
    VstInt32 block;
    bool monoOutput;
    VstInt32 program;   // selected first
    float voices;       // normalized parameter 0, or -1 to keep the program's
    float spread;       // normalized parameter 4, or -1
    uint64_t hash;
};

const Case kCases[] = {
    {"phrase-44k-default", Signal::Phrase, 44100, 512, false, 0, -1, -1, 0x973bc913b5773ea3ull},
    {"phrase-44k-32-voices-mono", Signal::Phrase, 44100, 333, true, 0, 1.0f, -1, 0x4a88b7fff7cd0638ull},
    {"phrase-48k-program-4", Signal::Phrase, 48000, 256, false, 3, -1, 0.5f, 0xf6f12efe926ec5c1ull},
    {"phrase-96k-16-voices", Signal::Phrase, 96000, 480, false, 0, 0.6f, 0.8f, 0x0d036850913f54f0ull},
    {"noise-176k-program-9", Signal::Noise, 176400, 1024, false, 8, -1, -1, 0xe018c2b57e303b76ull},
    {"noise-44k-4-voices-blocks-of-97", Signal::Noise, 44100, 97, false, 0, 0.0f, 0.3f, 0x8bac2058f42f2fa4ull},
};

}  // namespace

TEST_F(ModuleTest, GoldenOutputThroughTheModule) {
    for (const Case& c : kCases) {
        auto p = create();
        p->dispatch(effSetProgram, 0, c.program);
        if (c.voices >= 0) p->setParameter(0, c.voices);
        if (c.spread >= 0) p->setParameter(4, c.spread);
        VstSpeakerArrangement in{}, out{};
        in.type = kSpeakerArrStereo;
        in.numChannels = 2;
        out.type = c.monoOutput ? kSpeakerArrMono : kSpeakerArrStereo;
        out.numChannels = c.monoOutput ? 1 : 2;
        p->dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);
        p->start(c.rate, c.block);

        const std::vector<float> signal = signalAt(c.signal, c.rate);
        std::vector<float> left(signal.size()), right(signal.size());
        std::vector<float> inLeft(static_cast<size_t>(c.block)), inRight(static_cast<size_t>(c.block));
        for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(c.block)) {
            const size_t frames = std::min(signal.size() - at, static_cast<size_t>(c.block));
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, inLeft.begin());
            std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(at), frames, inRight.begin());
            float* inputs[2] = {inLeft.data(), inRight.data()};
            float* outputs[2] = {left.data() + at, right.data() + at};
            p->processReplacing(inputs, outputs, static_cast<VstInt32>(frames));
        }
        ASSERT_NE(left, signal) << c.name << ": the module passed its input through";
        uint64_t hash = 14695981039346656037ull;
        addToHash(hash, left);
        if (!c.monoOutput) addToHash(hash, right);
        EXPECT_EQ(hash, c.hash) << c.name << ": 0x" << std::hex << hash << "ull";
    }
}
