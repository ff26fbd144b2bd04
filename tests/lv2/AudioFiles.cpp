// Files for the command-line LV2 tests.
//   lv2-test-audio golden phrase|noise RATE OUT.wav   the golden-output signal, mono 32-bit float
//   lv2-test-audio compare A B                        exit 0 when both hold the same samples, bit for bit
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/module/GoldenModuleCases.h"

namespace {

// Writes the golden test signal to a WAV file, or compares two sound files sample by sample, and
// gives the verdict as the exit status. The first argument picks the branch in main: golden takes
// its samples from signalAt and writes them through libsndfile, while compare loads both files
// whole through readAll and then walks the two arrays together. readAll reports success only when
// every frame announced by the header was read. The status is 0 for success, 1 for a failure or a
// difference, and 2 when the arguments fit neither form.
bool readAll(const char* path, SF_INFO& info, std::vector<float>& samples) {
    info = SF_INFO{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    // Samples are interleaved, so the buffer holds frames times channels floats, while
    // sf_readf_float below counts whole frames.
    samples.resize(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "golden") == 0) {
        const auto signal = std::strcmp(argv[2], "noise") == 0 ? golden_module::Signal::Noise : golden_module::Signal::Phrase;
        const int rate = std::atoi(argv[3]);
        const std::vector<float> samples = golden_module::signalAt(signal, rate);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(argv[4], SFM_WRITE, &info);
        if (!f) {
            std::fprintf(stderr, "%s: %s\n", argv[4], sf_strerror(nullptr));
            return 1;
        }
        const bool ok = sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                        static_cast<sf_count_t>(samples.size());
        // sf_close stands first in the condition so that the file is closed even after a short
        // write.
        return sf_close(f) == 0 && ok ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0) {
        SF_INFO a, b;
        std::vector<float> x, y;
        if (!readAll(argv[2], a, x) || !readAll(argv[3], b, y)) return 1;
        // Equal channels and frames give x and y the same length, which the loop needs because
        // only x bounds it.
        if (a.channels != b.channels || a.frames != b.frames || a.samplerate != b.samplerate) {
            std::fprintf(stderr, "%d channels, %lld frames at %d Hz against %d, %lld at %d\n", a.channels,
                         static_cast<long long>(a.frames), a.samplerate, b.channels, static_cast<long long>(b.frames),
                         b.samplerate);
            return 1;
        }
        for (size_t i = 0; i < x.size(); ++i)
            if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) {
                // Sample 5 of a stereo file is frame 2, channel 1. Nine digits are enough to print
                // two different floats differently.
                std::fprintf(stderr, "frame %zu channel %zu: %.9g against %.9g\n", i / static_cast<size_t>(a.channels),
                             i % static_cast<size_t>(a.channels), static_cast<double>(x[i]), static_cast<double>(y[i]));
                return 1;
            }
        std::printf("%lld frames, %d channels: identical\n", static_cast<long long>(a.frames), a.channels);
        return 0;
    }
    std::fprintf(stderr, "usage: %s golden phrase|noise RATE OUT.wav | compare A B\n", argv[0]);
    return 2;
}
