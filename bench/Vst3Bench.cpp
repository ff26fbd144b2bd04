// The VST 3 block path against the core's: the demo phrase's first 1.5 s
// through the core directly (what the VST 2.4 effect's processReplacing
// forwards to) and through the VST 3 processor's process (parameter changes,
// bus buffers, the bypass check), at two rates and three block sizes. Runs
// alternate and the fastest of each counts (on a shared machine it is the
// least disturbed); the table gives milliseconds of CPU per second of audio
// and the VST 3 path's extra cost.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/PluginCore.h"
#include "tests/support/TestSinger.h"
#include "vst3/Vst3Plugin.h"

using namespace vst3;

namespace {

// Many short runs: the fastest of them is the one no other process
// disturbed, also on a busy machine.
constexpr int kRuns = 41;
constexpr double kSeconds = 1.5;  // of the phrase, from its first note

// An empty change list, as hosts pass one every call.
class NoChanges : public IParameterChanges {
public:
    tresult VST3_CALL queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 VST3_CALL addRef() override { return 1; }
    uint32 VST3_CALL release() override { return 1; }
    int32 VST3_CALL getParameterCount() override { return 0; }
    IParamValueQueue* VST3_CALL getParameterData(int32) override { return nullptr; }
    IParamValueQueue* VST3_CALL addParameterData(const ParamID&, int32&) override { return nullptr; }
};

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runCore(const std::vector<float>& signal, double rate, int block) {
    PluginCore core;
    core.setParameter(kParamVoices, 0.5f);  // 16 voices
    core.setSampleRate(rate);
    core.setBlockSize(block);
    core.setIoConfiguration(true, true);
    std::vector<float> in(signal), l(signal.size()), r(signal.size());
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(block)) {
        const int frames = static_cast<int>(std::min(signal.size() - at, static_cast<size_t>(block)));
        float* inputs[2] = {in.data() + at, in.data() + at};
        float* outputs[2] = {l.data() + at, r.data() + at};
        core.process(inputs, outputs, frames);
    }
    return seconds(start);
}

double runVst3(const std::vector<float>& signal, double rate, int block) {
    auto* plugin = new Vst3Plugin();
    plugin->initialize(nullptr);
    plugin->getCore().setParameter(kParamVoices, 0.5f);
    SpeakerArrangement stereo = kArrangementStereo;
    plugin->setBusArrangements(&stereo, 1, &stereo, 1);
    ProcessSetup setup{kRealtime, kSample32, block, rate};
    plugin->setupProcessing(setup);
    plugin->setActive(1);
    plugin->setProcessing(1);
    std::vector<float> in(signal), l(signal.size()), r(signal.size());
    NoChanges changes;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < signal.size(); at += static_cast<size_t>(block)) {
        const int frames = static_cast<int>(std::min(signal.size() - at, static_cast<size_t>(block)));
        float* inputs[2] = {in.data() + at, in.data() + at};
        float* outputs[2] = {l.data() + at, r.data() + at};
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = 2;
        inBus.channelBuffers32 = inputs;
        outBus.numChannels = 2;
        outBus.channelBuffers32 = outputs;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &changes;
        static_cast<IAudioProcessor*>(plugin)->process(data);
    }
    const double t = seconds(start);
    plugin->setProcessing(0);
    plugin->setActive(0);
    plugin->terminate();
    static_cast<IComponent*>(plugin)->release();
    return t;
}

}  // namespace

int main() {
    std::printf("VST 3 block path against the core's (16 voices, stereo, %.1f s of the demo phrase; fastest of %d runs)\n", kSeconds, kRuns);
    std::printf("%8s %6s %14s %14s %8s\n", "rate", "block", "core ms/s", "VST 3 ms/s", "extra");
    double worst = -1e9;
    for (double rate : {44100.0, 96000.0}) {
        testsupport::Voice voice;
        voice.sampleRate = rate;
        const std::vector<float> phrase = testsupport::render(testsupport::demoPhrase(), voice).samples;
        const std::vector<float> signal(phrase.begin(), phrase.begin() + static_cast<long>(std::min(phrase.size(), static_cast<size_t>(kSeconds * rate))));
        const double audio = signal.size() / rate;
        for (int block : {64, 256, 1024}) {
            double core = 1e9, vst3 = 1e9;
            for (int run = 0; run < kRuns; ++run) {
                core = std::min(core, runCore(signal, rate, block));
                vst3 = std::min(vst3, runVst3(signal, rate, block));
            }
            const double extra = (vst3 / core - 1) * 100;
            worst = std::max(worst, extra);
            std::printf("%8.0f %6d %14.2f %14.2f %7.2f%%\n", rate, block, 1000 * core / audio, 1000 * vst3 / audio, extra);
        }
    }
    std::printf("largest extra cost of the VST 3 path: %.2f %% (%s 2 %%)\n", worst, worst <= 2 ? "within" : "above");
    return 0;
}
