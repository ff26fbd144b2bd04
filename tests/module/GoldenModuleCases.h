// The golden-output cases of the built modules: inputs, settings and the
// output hashes recorded from the Linux VST 2.4 module. The VST 2.4 module
// on every target and the VST 3 bundles give these same hashes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/TestSinger.h"

namespace golden_module {

enum class Signal { Phrase, Noise };

inline std::vector<float> signalAt(Signal signal, double rate) {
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
inline void addToHash(uint64_t& hash, const std::vector<float>& channel) {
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
    int32_t block;
    bool monoOutput;
    int32_t program;   // selected first
    float voices;       // normalized parameter 0, or -1 to keep the program's
    float spread;       // normalized parameter 4, or -1
    uint64_t hash;
};

inline const Case kCases[] = {
    {"phrase-44k-default", Signal::Phrase, 44100, 512, false, 0, -1, -1, 0x973bc913b5773ea3ull},
    {"phrase-44k-32-voices-mono", Signal::Phrase, 44100, 333, true, 0, 1.0f, -1, 0x4a88b7fff7cd0638ull},
    {"phrase-48k-program-4", Signal::Phrase, 48000, 256, false, 3, -1, 0.5f, 0xf6f12efe926ec5c1ull},
    {"phrase-96k-16-voices", Signal::Phrase, 96000, 480, false, 0, 0.6f, 0.8f, 0xed2d84f79c88efdaull},
    {"noise-176k-program-9", Signal::Noise, 176400, 1024, false, 8, -1, -1, 0xbf7aee8a2c428e13ull},
    {"noise-44k-4-voices-blocks-of-97", Signal::Noise, 44100, 97, false, 0, 0.0f, 0.3f, 0x8bac2058f42f2fa4ull},
};

}  // namespace golden_module
