// Helpers shared by the synthesis and signal tests: an engine configured the
// way the effect configures it, and a host-like driver.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/EnsembleEngine.h"

namespace synthtest {

struct Settings {
    double rate = 44100;
    int voices = 8;
    bool stereoOut = true;
    float vibratoCents = 30;
    float pitchCents = 30;
    float timingMsec = 100;
    float spread = 100;
    bool setPitchVariation = true;
};

// Construction, parameter setters, rate, block size, channels and reset, in
// the effect's order.
template <class Engine = EnsembleEngine>
std::unique_ptr<Engine> makeEngine(const Settings& s = Settings()) {
    auto engine = std::make_unique<Engine>();
    engine->setNumVoices(s.voices);
    engine->setVibratoVariation(s.vibratoCents);
    if (s.setPitchVariation) engine->setPitchVariation(s.pitchCents);
    engine->setTimingVariation(s.timingMsec);
    engine->setStereoSpread(s.spread);
    engine->setSampleRate(s.rate);
    engine->setBlockSize(512);
    engine->setStereoIn(false);
    engine->setStereoOut(s.stereoOut);
    engine->reset();
    return engine;
}

struct Output {
    std::vector<float> left, right;
};

// Feeds `input` through process() in host blocks of `block` frames (the last
// one shorter) and calls after(framesDone) after each block.
template <class Engine, class After>
Output run(Engine& engine, const std::vector<float>& input, int block, After&& after) {
    Output out;
    out.left.assign(input.size(), 0.0f);
    out.right.assign(input.size(), 0.0f);
    std::vector<float> in(static_cast<size_t>(block));
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
        const int frames = static_cast<int>(std::min(input.size() - at, static_cast<size_t>(block)));
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), frames, in.begin());
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out.left.data() + at, out.right.data() + at};
        engine.process(inputs, outputs, frames);
        after(at + static_cast<size_t>(frames));
    }
    return out;
}

template <class Engine>
Output run(Engine& engine, const std::vector<float>& input, int block = 512) {
    return run(engine, input, block, [](size_t) {});
}

// Runs `count` samples of silence.
template <class Engine>
void silence(Engine& engine, size_t count) { run(engine, std::vector<float>(count, 0.0f), 512); }

}  // namespace synthtest
