// The module's output, bit for bit, against hashes recorded from the Linux
// module: the same table holds for the 32-bit and the 64-bit Windows DLL, so
// all three give identical output for the same input, parameters and block
// sizes. A deliberate change of the arithmetic re-records them (the failure
// message prints the new table line).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tests/module/GoldenModuleCases.h"
#include "tests/module/ModuleFixture.h"

using namespace golden_module;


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
