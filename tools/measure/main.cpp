// ensemblix-measure: what each factory preset does to a voice, measured on
// an input (the demo phrase) through the engine as the module
// runs it at 44.1 kHz: the spread of the voices' pitch (cents), their
// delays (ms) and places (pan), the tail after the input, and how much of
// the level a sum to mono keeps. The figures in the README come from here.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "core/FactoryPresets.h"
#include "synthesis/Constants.h"

namespace {

// readMono refuses files at another rate, so sample counts divided by this give seconds
// throughout.
constexpr double kRate = 44100;
constexpr int kBlock = 64;

// Maxima such as pitchLargestCents and delayLongestMs are gathered with std::max from these zeros,
// so a fresh Figures is needed for each run.
struct Figures {
    double pitchSpreadCents = 0;  // standard deviation across the voices, averaged over time
    double pitchLargestCents = 0;
    double delayShortestMs = 0, delayLongestMs = 0;
    double panWidest = 0;       // the outermost voice: 0 centre, 100 fully to one side
    double tailMs = 0;          // from the input's last sample above -60 dBFS to the output's
    double monoKeepsDb = 0;     // level of (L + R) / 2 against the stereo level
    double sideDb = 0;          // side (L - R) / 2 against mid
};

// The offset is a fraction of the frequency: 0 gives 0 cents and 0.01 gives 1200 * log2(1.01),
// about 17.2. It must stay above -1, where the logarithm has no value.
double cents(double offset) { return 1200 * std::log2(1 + offset); }

// A null preset means the default values of the parameter table. Each call sets up its own engine,
// so a row starts without the delay contents of the row before.
Figures measure(const FactoryPreset* preset, const std::vector<float>& input) {
    EnsembleEngine engine;
    const FactoryPreset defaults{"", "", kVoiceCounts[static_cast<int>(kParameterTable[kParamVoices].defaultValue)],
                                 kParameterTable[kParamVibratoVar].defaultValue,
                                 kParameterTable[kParamPitchVar].defaultValue,
                                 kParameterTable[kParamTimingVar].defaultValue,
                                 kParameterTable[kParamSpread].defaultValue};
    const FactoryPreset& p = preset ? *preset : defaults;
    engine.setNumVoices(p.voices);
    engine.setVibratoVariation(static_cast<float>(p.vibratoCents));
    engine.setPitchVariation(static_cast<float>(p.pitchCents));
    engine.setTimingVariation(static_cast<float>(p.timingMs));
    engine.setStereoSpread(static_cast<float>(p.spread));
    engine.setSampleRate(kRate);
    engine.setBlockSize(kBlock);
    engine.requestChannels(false, true);
    engine.reset();

    const size_t tail = static_cast<size_t>(kRate);  // a second of silence after the input
    std::vector<float> in(input);
    // The padding lets the voices ring out after the input. A tail that lasts longer than this
    // second is measured only up to its end.
    in.resize(input.size() + tail, 0.0f);
    std::vector<float> left(in.size()), right(in.size()), zero(kBlock, 0.0f);

    Figures f;
    double spreadSum = 0;
    long spreadCount = 0;
    for (size_t at = 0; at < in.size(); at += kBlock) {
        // The last block is shorter when the length is no multiple of kBlock: 100 samples run as
        // 64 and then 36.
        const int frames = static_cast<int>(std::min<size_t>(kBlock, in.size() - at));
        float* inputs[2] = {in.data() + at, zero.data()};
        float* outputs[2] = {left.data() + at, right.data() + at};
        engine.process(inputs, outputs, frames);
        // Blocks that start in the added silence still go through the engine, but their pitch
        // offsets stay out of the average.
        if (at >= input.size()) continue;
        const int voices = engine.getNumVoices();
        const PitchModulation& m = engine.getModulation();
        double mean = 0, square = 0;
        for (int v = 0; v < voices; ++v) {
            const double c = cents(m.getPitchOffset(v));
            mean += c;
            square += c * c;
            f.pitchLargestCents = std::max(f.pitchLargestCents, std::fabs(c));
        }
        mean /= voices;
        // Standard deviation as the root of the mean square less the squared mean: voices at -10
        // and +10 cents give mean 0, mean square 100 and a spread of 10. Rounding can push the
        // difference just below zero when the voices agree, hence the floor at 0 before the root.
        spreadSum += std::sqrt(std::max(0.0, square / voices - mean * mean));
        ++spreadCount;
    }
    f.pitchSpreadCents = spreadCount ? spreadSum / spreadCount : 0;

    const VoiceBank& bank = engine.getVoices();
    // Voice delays are turned into milliseconds with the rate the engine reports, not with kRate.
    const double internalRate = engine.getSampleRate();
    // Starts far above a real delay so that the first voice replaces it.
    f.delayShortestMs = 1e9;
    for (int v = 0; v < engine.getNumVoices(); ++v) {
        const double ms = 1000.0 * bank.getVoiceDelay(v) / internalRate;
        f.delayShortestMs = std::min(f.delayShortestMs, ms);
        f.delayLongestMs = std::max(f.delayLongestMs, ms);
        const double l = bank.getGainLeft(v), r = bank.getGainRight(v);
        // The place comes from the channel powers: equal gains give 0, a silent side gives 100,
        // and gains of 0.6 and 0.8 give 28. A voice with both gains at zero is passed over, as it
        // would divide by zero.
        if (l * l + r * r > 0) f.panWidest = std::max(f.panWidest, 100 * std::fabs(r * r - l * l) / (l * l + r * r));
    }

    size_t last = 0;
    double ll = 0, rr = 0, mid = 0, side = 0;
    for (size_t k = 0; k < in.size(); ++k) {
        // An amplitude of 1e-3 is -60 dBFS, and the louder channel decides.
        if (std::max(std::fabs(left[k]), std::fabs(right[k])) > 1e-3) last = k;
        ll += double(left[k]) * left[k];
        rr += double(right[k]) * right[k];
        const double m = (double(left[k]) + right[k]) / 2, s = (double(left[k]) - right[k]) / 2;
        mid += m * m;
        side += s * s;
    }
    size_t inputLast = 0;
    for (size_t k = 0; k < input.size(); ++k)
        if (std::fabs(input[k]) > 1e-3) inputLast = k;
    // An output that falls silent before the input does counts as no tail. At this rate 4410
    // samples more make 100 ms.
    f.tailMs = last > inputLast ? 1000.0 * static_cast<double>(last - inputLast) / kRate : 0;
    // Identical channels give 0 dB; sound in one channel only gives about -3 dB.
    f.monoKeepsDb = 10 * std::log10(mid / ((ll + rr) / 2));
    // With no side signal the logarithm would be minus infinity, so -200 marks that case and main
    // prints it as "none".
    f.sideDb = side > 0 ? 10 * std::log10(side / mid) : -200;
    return f;
}

std::vector<float> readMono(const char* path) {
    // libsndfile expects a zeroed format field when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "ensemblix-measure: cannot read %s: %s\n", path, sf_strerror(nullptr));
        std::exit(1);
    }
    if (info.samplerate != kRate) {
        std::fprintf(stderr, "ensemblix-measure: %s is not at 44.1 kHz\n", path);
        std::exit(1);
    }
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels)), mono;
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // Samples are interleaved, so stepping by the channel count keeps the first channel: indices
    // 0, 2, 4 in a stereo file.
    for (sf_count_t k = 0; k < info.frames; ++k) mono.push_back(frames[static_cast<size_t>(k * info.channels)]);
    return mono;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ensemblix-measure INPUT.wav (44.1 kHz; its first channel is sung from)\n");
        return 2;
    }
    // Read before the table header is printed, so an unreadable input leaves standard output
    // empty.
    const std::vector<float> input = readMono(argv[1]);
    std::printf("| Preset | Voices | Pitch spread (cents, sd / largest) | Delays (ms) | Widest voice (pan %%) "
                "| Tail (ms) | Mono sum keeps (dB) | Side vs mid (dB) |\n|---|---|---|---|---|---|---|---|\n");
    const auto row = [&](const char* name, const FactoryPreset* p) {
        const Figures f = measure(p, input);
        char side[32];
        if (f.sideDb < -150)
            std::snprintf(side, sizeof side, "none");
        else
            std::snprintf(side, sizeof side, "%.1f", f.sideDb);
        std::printf("| %s | %d | %.1f / %.0f | %.1f to %.0f | %.0f | %.0f | %.1f | %s |\n", name,
                    p ? p->voices : kVoiceCounts[1], f.pitchSpreadCents, f.pitchLargestCents, f.delayShortestMs,
                    f.delayLongestMs, f.panWidest, f.tailMs, f.monoKeepsDb, side);
    };
    row("(defaults)", nullptr);
    for (const FactoryPreset& p : kFactoryPresets) row(p.name, &p);
    std::printf("\nLowest pitch followed at 44.1 kHz: %.0f Hz\n", kRate / kLongestCoarsePeriod);
    return 0;
}
