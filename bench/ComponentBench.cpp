// Cost of the per-sample components alone, per sample: the voice bank (and
// the plain voice-by-voice model it replaces) on a sung note and in a rest,
// the fine tracker's running sums, the acquisition step and the modulation
// tick. BM_VoiceBank is the lane form of every processor (pairs),
// BM_VoiceBankWide the four-wide one of AVX2. Counter per_sample: the time of one core per input sample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "synthesis/CoarseAcquisition.h"
#include "synthesis/FineTracker.h"
#include "synthesis/PitchModulation.h"
#include "synthesis/RandomSource.h"
#include "synthesis/SampleHistories.h"
#include "synthesis/VoiceBank.h"
#include "tests/support/ReferenceEngine.h"

namespace {

// Times single components of the ensemble effect, each benchmark pushing kSamples samples through
// its component per iteration. BankRig holds the histories and the voice bank that both bank
// benchmarks drive; the plain model takes its delays, offsets and gains from such a rig, so all
// three work on the same voices and the same sine. The tracker, acquisition and modulation
// benchmarks build only what they need. A case that runs ends in perSample, which turns its
// iteration count into time per sample.
constexpr int kSamples = 4096;  // per iteration
constexpr double kPeriod = 200;

// Seconds of CPU per input sample, shown with an SI prefix (n = ns).
void perSample(benchmark::State& state) {
    // kIsRate alone would give samples per second; kInvert makes it seconds per sample. Ten
    // iterations count as 40960 samples, so 1 ms of CPU shows as about 24 ns.
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSamples,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

double sampleAt(int64_t t) { return 0.3 * std::sin(2 * M_PI * static_cast<double>(t) / kPeriod); }

// A bank as the engine sets it up (timing 100 ms), heads 2 periods behind
// their delay points, ratios 1 +- 2 %.
struct BankRig {
    SampleHistories histories;
    VoiceBank bank;
    double offsets[kMaxVoices];
    int64_t t = 0;
    // False stands for a rest: the period history then holds 0, while the sample history carries
    // the same sine either way.
    bool pitched;

    explicit BankRig(bool sung) : pitched(sung) {
        static const int32_t delays[kMaxVoices] = {2255, 3928, 17,   1722, 2313, 3202, 1024, 4235, 3369, 4366, 326,
                                                   3831, 1773, 237,  2879, 1099, 2275, 191,  1327, 1664, 3413, 1441,
                                                   996,  3825, 629,  3024, 3778, 3091, 782,  2182, 3980, 2521};
        for (int i = 0; i < kMaxVoices; ++i) {
            bank.setVoiceDelay(i, delays[i]);
            // The two gains of a voice sum to 1, from 0.5 and 0.5 for voice 0 to 0.81 and 0.19 for
            // voice 31.
            bank.setGains(i, 0.5 + 0.01 * i, 0.5 - 0.01 * i);
            offsets[i] = 0.02 * std::sin(i);
        }
        bank.followPitch(offsets);
        bank.resetHeads(0);
        // Fills the whole ring beforehand, so that delayed reads meet the sine and its period from
        // the first sample on.
        for (int j = 0; j < kHistoryLength; ++j) {
            histories.setVoiceSample(j, sampleAt(j));
            histories.periodData()[j] = pitched ? kPeriod : 0.0;
        }
        histories.setWritePos(0);
    }
    // Inlined into its caller, so that runWide compiles it for AVX2.
    template <bool Stereo, class L = lanes::Pairs>
    LANES_INLINE double run(int voices) {
        double sum = 0;
        // t runs on across calls: 4096 samples are 20.48 periods, so a restart at 0 would put a
        // phase jump into each iteration.
        for (int k = 0; k < kSamples; ++k, ++t) {
            // The position advances before the store, and a rebase has to come before render uses
            // the heads. BM_PlainVoices spells out the same step at its wrap.
            if (histories.advance()) bank.rebase();
            histories.store(sampleAt(t));
            histories.storePeriod(pitched ? kPeriod : 0.0);
            double left, right;
            bank.render<Stereo, L>(histories, voices, left, right);
            sum += left + right;
        }
        return sum;
    }
};

void BM_VoiceBank(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    BankRig rig(state.range(1) != 0);
    rig.run<true>(voices);  // into its window
    for (auto _ : state) benchmark::DoNotOptimize(rig.run<true>(voices));
    perSample(state);
}

#if defined(__x86_64__) || defined(__i386__)
// The four-wide form, as the engine runs it on a processor with AVX2.
__attribute__((target("avx2"))) double runWide(BankRig& rig, int voices) {
    // This function may hold AVX2 instructions, so a caller must check the processor first, as
    // BM_VoiceBankWide does.
    return rig.run<true, lanes::Wide>(voices);
}

void BM_VoiceBankWide(benchmark::State& state) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) {
        // Marks this case as skipped and leaves before the timing loop; the other benchmarks still
        // run.
        state.SkipWithError("no AVX2");
        return;
    }
    const int voices = static_cast<int>(state.range(0));
    BankRig rig(state.range(1) != 0);
    runWide(rig, voices);
    for (auto _ : state) benchmark::DoNotOptimize(runWide(rig, voices));
    perSample(state);
}
BENCHMARK(BM_VoiceBankWide)->ArgNames({"voices", "sung"})->ArgsProduct({{4, 8, 32}, {1, 0}});
#endif

// The same voices in the plain voice-by-voice form.
void BM_PlainVoices(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const bool sung = state.range(1) != 0;
    // Serves only as the source of delays, offsets and gains; its own bank and histories stay out
    // of the timed loop.
    BankRig setup(sung);
    testsupport::ReferenceEngine model;
    model.setStereoOut(true);
    model.setNumVoices(voices);
    for (int i = 0; i < kMaxVoices; ++i) {
        model.voiceDelay[i] = setup.bank.getVoiceDelay(i);
        // Both heads start at one negative position, counted from slot 0 of the ring: voice 0 with
        // delay 2255 starts at -2290.
        model.readPos[i] = model.fadePos[i] = -model.voiceDelay[i] - 35;
        model.pitchOffset[i] = setup.offsets[i];
        model.gainLeft[i] = setup.bank.getGainLeft(i);
        model.gainRight[i] = setup.bank.getGainRight(i);
    }
    for (int j = 0; j < kHistoryLength; ++j) {
        model.voiceBuf[j] = sampleAt(j);
        model.periodBuf[j] = sung ? kPeriod : 0.0;
    }
    int64_t t = 0;
    const auto run = [&] {
        double sum = 0;
        for (int k = 0; k < kSamples; ++k, ++t) {
            // At the wrap the write position drops by kHistoryLength, so both heads of each voice
            // drop by the same amount and keep their distance to it. All kMaxVoices voices move,
            // not just those in use.
            if (++model.writePos == kHistoryLength) {
                model.writePos = 0;
                for (int i = 0; i < kMaxVoices; ++i) {
                    model.readPos[i] -= kHistoryLength;
                    model.fadePos[i] -= kHistoryLength;
                }
            }
            model.voiceBuf[model.writePos] = sampleAt(t);
            model.periodBuf[model.writePos] = sung ? kPeriod : 0.0;
            double left, right;
            model.voiceStage(left, right);
            sum += left + right;
        }
        return sum;
    };
    run();
    for (auto _ : state) benchmark::DoNotOptimize(run());
    perSample(state);
}

void BM_FineTracker(benchmark::State& state) {
    SampleHistories histories;
    for (int j = 0; j < kHistoryLength; ++j) histories.analysisData()[j] = sampleAt(j);
    FineTracker tracker;
    double energy[kTrackLags], corr[kTrackLags];
    for (int k = 0; k < kTrackLags; ++k) energy[k] = corr[k] = 0;
    // The lock is set at 190 while the sine repeats every 200 samples, so tracking starts near the
    // period, not on it.
    tracker.setLock(190, energy, corr);
    int32_t n = 0;
    for (auto _ : state) {
        for (int k = 0; k < kSamples; ++k) {
            // The analysis buffer is filled once and not written again; n just walks round it,
            // starting at 1 and returning to 0 at the end.
            if (++n == kHistoryLength) n = 0;
            benchmark::DoNotOptimize(tracker.update(histories.getAnalysisBuf(), n));
        }
    }
    perSample(state);
}

void BM_CoarseAcquisition(benchmark::State& state) {
    CoarseAcquisition acquisition;
    int64_t t = 0;
    for (auto _ : state) {
        for (int k = 0; k < kSamples; ++k, ++t) {
            // With kSamples also 4096, this falls on the first sample of each iteration, so every
            // iteration pays for exactly one reset. Another kSamples would change that share.
            if (t % 4096 == 0) acquisition.reset();
            int32_t period;
            // Stepping the sine by 8 gives it a period of 25 calls, with a peak of 0.0003. The
            // period written back is not used.
            benchmark::DoNotOptimize(acquisition.take(sampleAt(t * 8) * 1e-3, period));
        }
    }
    perSample(state);
}

void BM_PitchModulation(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    PitchModulation modulation;
    for (int i = 0; i < kMaxVoices; ++i) modulation.setVoiceShape(i, 4 + 0.06 * i, -0.03 - 0.0004 * i);
    modulation.setVibratoScale(0.3);
    modulation.setDrift(0.9995, 7.5e-4);
    RandomSource random;
    for (auto _ : state) {
        for (int k = 0; k < kSamples; ++k) modulation.update(random, voices, 44100);
        // Read once per iteration, outside the sample loop, so that it adds next to nothing to the
        // time per sample.
        benchmark::DoNotOptimize(modulation.getPitchOffset(0));
    }
    perSample(state);
}

}  // namespace

// Six cases, on the same grid as the wide and plain forms, so that their results compare case by
// case.
BENCHMARK(BM_VoiceBank)->ArgNames({"voices", "sung"})->ArgsProduct({{4, 8, 32}, {1, 0}});
BENCHMARK(BM_PlainVoices)->ArgNames({"voices", "sung"})->ArgsProduct({{4, 8, 32}, {1, 0}});
BENCHMARK(BM_FineTracker);
BENCHMARK(BM_CoarseAcquisition);
BENCHMARK(BM_PitchModulation)->ArgName("voices")->Arg(8)->Arg(32);

BENCHMARK_MAIN();
