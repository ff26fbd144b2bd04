// Processing cost of the engine on the demo phrase (notes, a glide, rests, a
// silent end), by voice count, output channels, host rate and host block
// size, configured as the effect configures it; then the bytes that one
// engine and one effect instance hold.
//
// Each case runs five times on one core and the fastest run counts (on a
// shared machine it is the one least disturbed). The tables at the end give
// milliseconds of CPU per second of audio and the real-time factor (seconds
// of audio per second of CPU). Counters per run: audio_s_per_s (real-time
// factor) and cpu_s_per_audio_s (its inverse).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "shell/EnsembleEffect.h"
#include "tests/support/TestSinger.h"

// Counts the bytes allocated while armed (the instance-size measurement).
// Every block comes from malloc and goes back with free, which GCC's
// new/delete pairing check cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> counted{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) counted += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) counted += size;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
static void release(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr int kRepetitions = 7;

const std::vector<float>& phraseAt(double rate) {
    static std::map<double, std::vector<float>> cache;
    auto found = cache.find(rate);
    if (found != cache.end()) return found->second;
    testsupport::Voice voice;
    voice.sampleRate = rate;
    return cache[rate] = testsupport::render(testsupport::demoPhrase(), voice).samples;
}

void configure(EnsembleEngine& engine, int voices, bool stereo, double rate, int block) {
    engine.setNumVoices(voices);
    engine.setVibratoVariation(30);
    engine.setPitchVariation(30);
    engine.setTimingVariation(100);
    engine.setStereoSpread(100);
    engine.setSampleRate(rate);
    engine.setBlockSize(block);
    engine.setStereoIn(false);
    engine.setStereoOut(stereo);
    engine.reset();
}

void BM_Engine(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool stereo = state.range(1) != 0;
    const double rate = static_cast<double>(state.range(2));
    const int block = static_cast<int>(state.range(3));
    const std::vector<float>& input = phraseAt(rate);
    EnsembleEngine engine;
    configure(engine, voices, stereo, rate, block);

    std::vector<float> in(static_cast<size_t>(block)), left(in.size()), right(in.size());
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {left.data(), right.data()};
    const size_t total = input.size();
    for (auto _ : state) {
        for (size_t at = 0; at < total; at += static_cast<size_t>(block)) {
            const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), total - at));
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
}

// The fastest repetition of every case: voices, stereo, rate, block -> CPU seconds per audio second.
using Key = std::tuple<int, int, int, int>;

class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<Key, double> fastest;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "min") continue;
            int voices, stereo, rate, block;
            if (std::sscanf(run.benchmark_name().c_str(), "BM_Engine/voices:%d/stereo:%d/rate:%d/block:%d", &voices,
                            &stereo, &rate, &block) != 4)
                continue;
            const auto counter = run.counters.find("cpu_s_per_audio_s");
            if (counter != run.counters.end()) fastest[{voices, stereo, rate, block}] = counter->second.value;
        }
    }
};

std::string cell(const std::map<Key, double>& fastest, const Key& key) {
    const auto found = fastest.find(key);
    if (found == fastest.end() || found->second <= 0) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.2f (%.0fx)", 1000 * found->second, 1 / found->second);
    return text;
}

void printTables(const std::map<Key, double>& fastest) {
    const int counts[] = {4, 8, 16, 32};
    std::printf("\nEngine, one core, the demo phrase in host blocks of 512 frames: ms of CPU per second of audio\n"
                "(real-time factor), fastest of %d runs\n\n",
                kRepetitions);
    std::printf("| voices | 44.1 kHz mono | 44.1 kHz stereo | 48 kHz mono | 48 kHz stereo | 96 kHz mono | 96 kHz stereo |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int v : counts) {
        std::printf("| %d |", v);
        for (int rate : {44100, 48000, 96000})
            for (int stereo : {0, 1}) std::printf(" %s |", cell(fastest, {v, stereo, rate, 512}).c_str());
        std::printf("\n");
    }
    std::printf("\nThe rate converter's share: 96 kHz against 48 kHz, fastest against fastest\n\n");
    std::printf("| voices | mono | stereo |\n|---|---|---|\n");
    for (int v : counts) {
        std::printf("| %d |", v);
        for (int stereo : {0, 1}) {
            const auto high = fastest.find({v, stereo, 96000, 512}), low = fastest.find({v, stereo, 48000, 512});
            if (high != fastest.end() && low != fastest.end() && low->second > 0)
                std::printf(" %.2f |", high->second / low->second);
            else
                std::printf(" - |");
        }
        std::printf("\n");
    }
    std::printf("\nHost block size, 44.1 kHz stereo: ms of CPU per second of audio (real-time factor)\n\n");
    std::printf("| voices | 32 frames | 64 frames | 512 frames | 32 / 512 |\n|---|---|---|---|---|\n");
    for (int v : counts) {
        const auto small = fastest.find({v, 1, 44100, 32}), large = fastest.find({v, 1, 44100, 512});
        char ratio[16] = "-";
        if (small != fastest.end() && large != fastest.end() && large->second > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", small->second / large->second);
        std::printf("| %d | %s | %s | %s | %s |\n", v, cell(fastest, {v, 1, 44100, 32}).c_str(),
                    cell(fastest, {v, 1, 44100, 64}).c_str(), cell(fastest, {v, 1, 44100, 512}).c_str(), ratio);
    }
}

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Bytes held by one engine and one effect, configured for 96 kHz stereo in
// blocks of 512 frames: the object itself and what it allocates.
void printInstanceSizes() {
    counted = 0;
    counting = true;
    auto* engine = new EnsembleEngine();
    configure(*engine, 32, true, 96000, 512);
    counting = false;
    const size_t engineBytes = counted;
    delete engine;

    counted = 0;
    counting = true;
    auto* effect = new EnsembleEffect(quietHost);
    effect->setSampleRate(96000);
    effect->setBlockSize(512);
    effect->resume();
    counting = false;
    const size_t effectBytes = counted;
    delete effect;
    std::printf("\nMemory per instance (96 kHz stereo, blocks of 512): engine %zu bytes (%.0f KiB), whole effect "
                "%zu bytes (%.0f KiB), editor window aside\n",
                engineBytes, engineBytes / 1024.0, effectBytes, effectBytes / 1024.0);
}

}  // namespace

BENCHMARK(BM_Engine)
    ->ArgNames({"voices", "stereo", "rate", "block"})
    ->ArgsProduct({{4, 8, 16, 32}, {0, 1}, {44100, 48000, 96000}, {512}})
    ->ArgsProduct({{4, 8, 16, 32}, {1}, {44100}, {32, 64}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

int main(int argc, char** argv) {
    // The repetitions of all cases in random order, so that the cases a table
    // compares ran in the same minutes of a machine whose speed drifts; a
    // flag on the command line still decides.
    std::vector<char*> args(argv, argv + argc);
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleaved);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTables(reporter.fastest);
    printInstanceSizes();
    benchmark::Shutdown();
    return 0;
}
