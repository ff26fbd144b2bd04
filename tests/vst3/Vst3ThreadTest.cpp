// The VST 3 processor on an audio thread while the host's GUI thread loads
// and saves state, sets and shows values and lists programs, as Ardour does
// on session load: built with ThreadSanitizer by `make test`, which fails on
// any data race.
#include <atomic>
#include <cmath>
#include <thread>

#include "tests/vst3/Vst3Fixture.h"

using namespace vst3;

TEST_F(Vst3Test, StateAndControllerCallsRaceFreeAgainstProcessing) {
    auto instance = create();
    ASSERT_EQ(instance->setup({96000, 256}), kResultOk);
    ASSERT_EQ(instance->start(), kResultOk);
    // Two different states to load alternately.
    instance->setParameter(1, 0.9);
    instance->setParameter(Vst3Test::kBypassId, 1);
    instance->process(nullptr, 0, nullptr, 0, 0);
    const std::vector<uint8_t> first = instance->componentState();
    instance->setParameter(0, 1.0);
    instance->setParameter(Vst3Test::kProgramId, 4 / 9.0);
    instance->setParameter(Vst3Test::kBypassId, 0);
    instance->process(nullptr, 0, nullptr, 0, 0);
    const std::vector<uint8_t> second = instance->componentState();
    ASSERT_NE(first, second);

    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* io[2] = {l.data(), r.data()};
        vst3host::ParameterChanges changes;
        for (int n = 0; n < 600; ++n) {
            for (int k = 0; k < 256; ++k) l[k] = r[k] = 0.3f * std::sin(0.05f * (n * 256 + k));
            changes.clear();
            if (n % 3 == 0) changes.add(static_cast<ParamID>(n % 7), 0, (n % 11) / 10.0);
            instance->process(io, 2, io, 2, 256, &changes);
            for (float v : l) finite = finite && std::isfinite(v);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; blocks.load() < 600; ++i) {
        ASSERT_EQ(instance->setComponentState(i % 2 ? first : second), kResultOk);
        instance->componentState();
        instance->controller()->setParamNormalized(static_cast<ParamID>(i % 7), (i % 5) / 4.0);
        instance->parameterText(static_cast<ParamID>(i % 7), 0.5);
        instance->controller()->getParamNormalized(static_cast<ParamID>(i % 7));
        String128 name{};
        instance->unitInfo()->getProgramName(1, i % 10, name);
    }
    audio.join();
    EXPECT_TRUE(finite);
}
