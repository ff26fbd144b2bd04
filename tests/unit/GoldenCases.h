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


// These names are also written out as text by nameOf, so a new input needs an entry there and a
// branch in inputAt.
enum class Input { Phrase, Noise, SteadyNote };

// The names carry the enum's prefix so that a line printed by lineOf can be pasted into the table
// as it stands.
inline const char* nameOf(Input input) {
    switch (input) {
        case Input::Phrase: return "Input::Phrase";
        case Input::Noise: return "Input::Noise";
        case Input::SteadyNote: return "Input::SteadyNote";
    }
    return "";
}

// Each signal is rendered once per input and rate, then shared by all cases that use it. The
// reference stays valid because inserting into a std::map does not move existing elements. The
// cache has no lock, so calls must come from one thread at a time.
inline const std::vector<float>& inputAt(Input input, double rate) {
    static std::map<std::pair<int, double>, std::vector<float>> cache;
    // operator[] creates an empty vector for a new key, so empty means not rendered yet.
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
            // Two samples per hertz of rate, for example 88200 at 44100, so each rate gets a noise
            // signal of its own length.
            samples.resize(static_cast<size_t>(2 * rate));
            for (float& x : samples) {
                // Unsigned arithmetic wraps modulo 2^32 on every platform, which makes the noise
                // reproducible. Changing the seed or either constant invalidates the hashes of all
                // noise cases.
                state = state * 1664525u + 1013904223u;
                // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1.
                // Shifting by -0.5 and scaling by 0.6 turns 0 into -0.3 and the midpoint 0.5 into
                // 0.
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
            // Copies the exact bit pattern, so even 0.0 and -0.0 hash differently although they
            // compare equal.
            std::memcpy(&bits, &v, sizeof bits);
            // Bytes are taken by shifting, lowest first, so the hash does not depend on the
            // machine's byte order.
            for (int b = 0; b < 4; ++b) {
                // The order matters: exclusive-or first, then multiply. Swapping the two would
                // give a different hash and break every recorded value.
                hash ^= (bits >> (8 * b)) & 0xFF;
                hash *= 1099511628211ull;
            }
        }
    }
    return hash;
}

// One row of the golden table. The fields are filled by position, so their order must match both
// the rows and the format string in lineOf.
struct Case {
    Input input;
    double rate;
    int voices;
    bool stereo;
    // Serves both as the engine's block size and as the length of the pieces the input is fed in.
    // Sizes such as 97, 333 and 1023 place block boundaries at irregular points.
    int block;
    bool otherSettings;  // vibrato 100, pitch 100, timing 200, spread 50 instead of 30, 30, 100, 100
    // Kept apart from the reference hash so that a change in the engine's arithmetic can be
    // recorded without touching the model's value.
    uint64_t hash;           // the engine
    uint64_t referenceHash;  // the plain reference model (tests/support/ReferenceEngine)
};

// In each row the two hashes are equal, so the recorded outputs of engine and model agree to the
// last bit.
inline const Case kCases[] = {
    {Input::Phrase, 44100, 4, false, 512, false, 0x7c3ab24aada9d367ull, 0x7c3ab24aada9d367ull},
    {Input::Phrase, 44100, 8, false, 512, false, 0x0f676c95a8c03660ull, 0x0f676c95a8c03660ull},
    {Input::Phrase, 44100, 16, false, 512, false, 0x267ac107ec8c94a8ull, 0x267ac107ec8c94a8ull},
    {Input::Phrase, 44100, 32, false, 512, false, 0x59e3c44387fc7638ull, 0x59e3c44387fc7638ull},
    {Input::Phrase, 44100, 4, true, 512, false, 0x1091cd04809684a7ull, 0x1091cd04809684a7ull},
    {Input::Phrase, 44100, 8, true, 512, false, 0x973bc913b5773ea3ull, 0x973bc913b5773ea3ull},
    {Input::Phrase, 44100, 16, true, 512, false, 0x65895461eba85de9ull, 0x65895461eba85de9ull},
    {Input::Phrase, 44100, 32, true, 512, false, 0xf215ff0dac45b49full, 0xf215ff0dac45b49full},
    {Input::Phrase, 96000, 4, false, 512, false, 0xa17fced80ded7932ull, 0xa17fced80ded7932ull},
    {Input::Phrase, 96000, 8, false, 512, false, 0x456b6170329fdfcfull, 0x456b6170329fdfcfull},
    {Input::Phrase, 96000, 16, false, 512, false, 0xc9cf42376c8e83bfull, 0xc9cf42376c8e83bfull},
    {Input::Phrase, 96000, 32, false, 512, false, 0x961e265c2b15de43ull, 0x961e265c2b15de43ull},
    {Input::Phrase, 96000, 4, true, 512, false, 0x0ea0c6e2e5b5b8e3ull, 0x0ea0c6e2e5b5b8e3ull},
    {Input::Phrase, 96000, 8, true, 512, false, 0x4361ebef2a25ff88ull, 0x4361ebef2a25ff88ull},
    {Input::Phrase, 96000, 16, true, 512, false, 0x71a384ff0efe971eull, 0x71a384ff0efe971eull},
    {Input::Phrase, 96000, 32, true, 512, false, 0x2e4fc72dd6ade392ull, 0x2e4fc72dd6ade392ull},
    {Input::Phrase, 48000, 32, true, 512, false, 0xc176c67ec32d65caull, 0xc176c67ec32d65caull},
    {Input::Phrase, 176400, 8, true, 512, false, 0x59497bb57b01a93cull, 0x59497bb57b01a93cull},
    {Input::Phrase, 44100, 32, true, 333, true, 0x56e6e458797055c3ull, 0x56e6e458797055c3ull},
    {Input::Phrase, 96000, 16, true, 97, true, 0x3d071f2cb3432357ull, 0x3d071f2cb3432357ull},
    {Input::Phrase, 192000, 32, false, 1023, true, 0x928f5a3a12e5aea5ull, 0x928f5a3a12e5aea5ull},
    {Input::Noise, 44100, 4, true, 512, false, 0x557c5c538366e7beull, 0x557c5c538366e7beull},
    {Input::Noise, 44100, 32, false, 512, false, 0x39c76e41eb0c633cull, 0x39c76e41eb0c633cull},
    {Input::Noise, 44100, 32, true, 512, false, 0xe4fbd544342552a3ull, 0xe4fbd544342552a3ull},
    {Input::Noise, 96000, 8, true, 512, false, 0x35614e5db7d25a22ull, 0x35614e5db7d25a22ull},
    {Input::Noise, 96000, 32, true, 255, true, 0x0f2a711bd2d28a0eull, 0x0f2a711bd2d28a0eull},
    {Input::SteadyNote, 44100, 8, false, 512, false, 0x8be389e3ed185e21ull, 0x8be389e3ed185e21ull},
    {Input::SteadyNote, 44100, 16, true, 512, false, 0x34d16647733d5f46ull, 0x34d16647733d5f46ull},
    {Input::SteadyNote, 44100, 32, true, 64, true, 0x658c17b10b69943eull, 0x658c17b10b69943eull},
    {Input::SteadyNote, 96000, 4, true, 512, false, 0x3d5a35fa3ab7246cull, 0x3d5a35fa3ab7246cull},
    {Input::SteadyNote, 96000, 32, false, 512, false, 0x3bb7eaba9081abcaull, 0x3bb7eaba9081abcaull},
    {Input::SteadyNote, 192000, 16, true, 511, false, 0xd6f7bd8cad2dc359ull, 0xd6f7bd8cad2dc359ull},
};


// Leaves out the block size, which the caller passes to the engine and to the run separately.
// Without otherSettings the four variation values keep the defaults of Settings.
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
    // A full row takes roughly 100 characters, so 200 leaves room; snprintf would cut a longer one
    // short rather than write past the end.
    char line[200];
    // %.0f drops any fraction, so rates in the table have to be whole numbers. %016llx pads with
    // zeros, so a hash that begins with 0 keeps all its 16 digits.
    std::snprintf(line, sizeof line, "    {%s, %.0f, %d, %s, %d, %s, 0x%016llxull, 0x%016llxull},", nameOf(c.input), c.rate,
                  c.voices, c.stereo ? "true" : "false", c.block, c.otherSettings ? "true" : "false",
                  static_cast<unsigned long long>(hash), static_cast<unsigned long long>(referenceHash));
    return line;
}

}  // namespace golden
