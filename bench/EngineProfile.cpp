// Runs the demo phrase once through the engine, for profilers and
// instruction counters: engine_profile VOICES mono|stereo RATE [BLOCK].
// With valgrind --tool=callgrind --toggle-collect='MultirateProcessor::process*'
// the count covers the engine alone.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/EnsembleEngine.h"
#include "tests/support/TestSinger.h"

// Renders the demo phrase at the given rate, sets the engine up with fixed variation settings and
// the given voices, channels and block size, then feeds it the phrase block by block. The sample
// count and the peak of the left output are printed at the end.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: engine_profile VOICES mono|stereo RATE [BLOCK]\n");
        return 2;
    }
    const int voices = std::atoi(argv[1]);
    // Any word other than "stereo" selects mono output.
    const bool stereo = std::strcmp(argv[2], "stereo") == 0;
    const double rate = std::atof(argv[3]);
    const int block = argc > 4 ? std::atoi(argv[4]) : 512;
    testsupport::Voice voice;
    voice.sampleRate = rate;
    const std::vector<float> input = testsupport::render(testsupport::demoPhrase(), voice).samples;

    EnsembleEngine engine;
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
    std::vector<float> in(static_cast<size_t>(block)), left(in.size()), right(in.size());
    // Both input pointers share one buffer, as the engine is set to mono input.
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {left.data(), right.data()};
    double peak = 0;
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
        // The last block may be short: 1000 samples in blocks of 512 give 512 and then 488 frames.
        const int frames = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - at));
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), frames, in.begin());
        engine.process(inputs, outputs, frames);
        // Reads only the frames just processed, since after a short block the rest of the buffer
        // still holds older output.
        for (int k = 0; k < frames; ++k) peak = std::max(peak, static_cast<double>(std::fabs(left[k])));
    }
    std::printf("%zu samples, peak %.6f\n", input.size(), peak);
    return 0;
}
