// The golden set: inputs, settings and recorded output hashes for the
// engine and for its plain reference model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSinger.h"
#include "tests/unit/SynthesisSupport.h"

namespace golden {


enum class Input { Phrase, Noise, SteadyNote };

inline const char* nameOf(Input input) {
    switch (input) {
        case Input::Phrase: return "Input::Phrase";
        case Input::Noise: return "Input::Noise";
        case Input::SteadyNote: return "Input::SteadyNote";
    }
    return "";
}

inline const std::vector<float>& inputAt(Input input, double rate) {
    static std::map<std::pair<int, double>, std::vector<float>> cache;
    std::vector<float>& samples = cache[{static_cast<int>(input), rate}];
    if (!samples.empty()) return samples;
    switch (input) {
        case Input::Phrase: {
            testsupport::Voice voice;
            voice.sampleRate = rate;
            samples = testsupport::render(testsupport::demoPhrase(), voice).samples;
            break;
        }
        case Input::Noise: {
            // Two seconds of uniform noise, +-0.3, from a fixed integer generator.
            uint32_t state = 2024;
            samples.resize(static_cast<size_t>(2 * rate));
            for (float& x : samples) {
                state = state * 1664525u + 1013904223u;
                x = static_cast<float>((static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.6);
            }
            break;
        }
        case Input::SteadyNote:
            samples = testsupport::steadyNote(rate, 233.0, 3.0).samples;
            break;
    }
    return samples;
}

// FNV-1a over the bytes of every output float, left channel then right.
inline uint64_t hashOf(const synthtest::Output& out) {
    uint64_t hash = 14695981039346656037ull;
    for (const std::vector<float>* channel : {&out.left, &out.right}) {
        for (float v : *channel) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                hash ^= (bits >> (8 * b)) & 0xFF;
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

struct Case {
    Input input;
    double rate;
    int voices;
    bool stereo;
    int block;
    bool otherSettings;  // vibrato 100, pitch 100, timing 200, spread 50 instead of 30, 30, 100, 100
    uint64_t hash;           // the engine
    uint64_t referenceHash;  // the plain reference model (tests/support/ReferenceEngine)
};

inline const Case kCases[] = {
    {Input::Phrase, 44100, 4, false, 512, false, 0x31c3f9c74bf6a43eull, 0x31c3f9c74bf6a43eull},
    {Input::Phrase, 44100, 8, false, 512, false, 0x0dc5c1c75c22ae1dull, 0x0dc5c1c75c22ae1dull},
    {Input::Phrase, 44100, 16, false, 512, false, 0xd20cb5536ae7aca0ull, 0xd20cb5536ae7aca0ull},
    {Input::Phrase, 44100, 32, false, 512, false, 0x44c284c5df48812bull, 0x44c284c5df48812bull},
    {Input::Phrase, 44100, 4, true, 512, false, 0x9a62cc93890c5ed6ull, 0x9a62cc93890c5ed6ull},
    {Input::Phrase, 44100, 8, true, 512, false, 0x90a5b9c5f51d0e40ull, 0x90a5b9c5f51d0e40ull},
    {Input::Phrase, 44100, 16, true, 512, false, 0xa2dcc90de3a09d32ull, 0xa2dcc90de3a09d32ull},
    {Input::Phrase, 44100, 32, true, 512, false, 0x4a29681488e4058eull, 0x4a29681488e4058eull},
    {Input::Phrase, 96000, 4, false, 512, false, 0x61ea5d05ca06e662ull, 0x61ea5d05ca06e662ull},
    {Input::Phrase, 96000, 8, false, 512, false, 0x5ec0288cfd3b1d76ull, 0x5ec0288cfd3b1d76ull},
    {Input::Phrase, 96000, 16, false, 512, false, 0xc9142537fe88d7d7ull, 0xc9142537fe88d7d7ull},
    {Input::Phrase, 96000, 32, false, 512, false, 0xea705831034ac04eull, 0xea705831034ac04eull},
    {Input::Phrase, 96000, 4, true, 512, false, 0x435734ca079e89b1ull, 0x435734ca079e89b1ull},
    {Input::Phrase, 96000, 8, true, 512, false, 0x06cd55a32272280dull, 0x06cd55a32272280dull},
    {Input::Phrase, 96000, 16, true, 512, false, 0x1a7187c6dec6c603ull, 0x1a7187c6dec6c603ull},
    {Input::Phrase, 96000, 32, true, 512, false, 0x7abfe9fdca356ccaull, 0x7abfe9fdca356ccaull},
    {Input::Phrase, 48000, 32, true, 512, false, 0x95131e37263432acull, 0x95131e37263432acull},
    {Input::Phrase, 176400, 8, true, 512, false, 0xca9e4b267ef418e5ull, 0xca9e4b267ef418e5ull},
    {Input::Phrase, 44100, 32, true, 333, true, 0x22cb19b7e990684bull, 0x22cb19b7e990684bull},
    {Input::Phrase, 96000, 16, true, 97, true, 0x8dac6b0562570329ull, 0x8dac6b0562570329ull},
    {Input::Phrase, 192000, 32, false, 1023, true, 0xfb780e159d7aa8b0ull, 0xfb780e159d7aa8b0ull},
    {Input::Noise, 44100, 4, true, 512, false, 0x557c5c538366e7beull, 0x557c5c538366e7beull},
    {Input::Noise, 44100, 32, false, 512, false, 0x39c76e41eb0c633cull, 0x39c76e41eb0c633cull},
    {Input::Noise, 44100, 32, true, 512, false, 0xe4fbd544342552a3ull, 0xe4fbd544342552a3ull},
    {Input::Noise, 96000, 8, true, 512, false, 0x49f1909dc0f7fad2ull, 0x49f1909dc0f7fad2ull},
    {Input::Noise, 96000, 32, true, 255, true, 0x0cd4b8ed97dad992ull, 0x0cd4b8ed97dad992ull},
    {Input::SteadyNote, 44100, 8, false, 512, false, 0x0e7ca56b850db2c8ull, 0x0e7ca56b850db2c8ull},
    {Input::SteadyNote, 44100, 16, true, 512, false, 0xbcbf62362c570ea0ull, 0xbcbf62362c570ea0ull},
    {Input::SteadyNote, 44100, 32, true, 64, true, 0x9f1ebaa2fbdcd126ull, 0x9f1ebaa2fbdcd126ull},
    {Input::SteadyNote, 96000, 4, true, 512, false, 0xac87052574c3975dull, 0xac87052574c3975dull},
    {Input::SteadyNote, 96000, 32, false, 512, false, 0x16611448c5f0705full, 0x16611448c5f0705full},
    {Input::SteadyNote, 192000, 16, true, 511, false, 0x041cde65cef0685bull, 0x041cde65cef0685bull},
};


inline synthtest::Settings settingsOf(const Case& c) {
    synthtest::Settings s;
    s.rate = c.rate;
    s.voices = c.voices;
    s.stereoOut = c.stereo;
    if (c.otherSettings) {
        s.vibratoCents = 100;
        s.pitchCents = 100;
        s.timingMsec = 200;
        s.spread = 50;
    }
    return s;
}

// The table line of a case with the given hashes.
inline std::string lineOf(const Case& c, uint64_t hash, uint64_t referenceHash) {
    char line[200];
    std::snprintf(line, sizeof line, "    {%s, %.0f, %d, %s, %d, %s, 0x%016llxull, 0x%016llxull},", nameOf(c.input), c.rate,
                  c.voices, c.stereo ? "true" : "false", c.block, c.otherSettings ? "true" : "false",
                  static_cast<unsigned long long>(hash), static_cast<unsigned long long>(referenceHash));
    return line;
}

}  // namespace golden
