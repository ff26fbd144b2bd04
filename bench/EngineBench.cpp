// Processing cost of the engine on a sung phrase, by voice count, output
// channels and host rate, in host blocks of 512 frames.
//
// Counters: audio_s_per_s is the real-time factor (seconds of audio
// processed per second of CPU time); cpu_s_per_audio_s is its inverse, the
// processing cost of one second of audio. In the "min" rows every value is
// the smallest over the repetitions: read the time and cpu_s_per_audio_s
// there (its audio_s_per_s is the slowest repetition's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "tests/support/TestSinger.h"

namespace {

constexpr int kBlock = 512;

// The demo phrase (notes, a glide, rests, a silent end) at the host rate.
const std::vector<float>& phraseAt(double rate) {
    static std::map<double, std::vector<float>> cache;
    auto found = cache.find(rate);
    if (found != cache.end()) return found->second;
    testsupport::Voice voice;
    voice.sampleRate = rate;
    return cache[rate] = testsupport::render(testsupport::demoPhrase(), voice).samples;
}

void BM_Engine(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool stereo = state.range(1) != 0;
    const double rate = static_cast<double>(state.range(2));
    const std::vector<float>& input = phraseAt(rate);

    // Configured the way the effect configures it.
    EnsembleEngine engine;
    engine.setNumVoices(voices);
    engine.setVibratoVariation(30);
    engine.setPitchVariation(30);
    engine.setTimingVariation(100);
    engine.setStereoSpread(100);
    engine.setSampleRate(rate);
    engine.setBlockSize(kBlock);
    engine.setStereoIn(false);
    engine.setStereoOut(stereo);
    engine.reset();

    std::vector<float> in(kBlock), left(kBlock), right(kBlock);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {left.data(), right.data()};
    const size_t total = input.size();
    for (auto _ : state) {
        for (size_t at = 0; at < total; at += kBlock) {
            const int frames = static_cast<int>(std::min<size_t>(kBlock, total - at));
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), frames, in.begin());
            engine.process(inputs, outputs, frames);
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double audioSeconds = static_cast<double>(total) / rate * static_cast<double>(state.iterations());
    state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(voices) + (stereo ? " voices stereo " : " voices mono ") +
                   std::to_string(static_cast<int>(rate)) + " Hz");
}

}  // namespace

// On a shared machine the fastest repetition is the one least disturbed:
// run with --benchmark_repetitions=N and read the "min" rows.
BENCHMARK(BM_Engine)
    ->ArgNames({"voices", "stereo", "rate"})
    ->ArgsProduct({{4, 8, 16, 32}, {0, 1}, {44100, 48000, 96000}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

BENCHMARK_MAIN();
