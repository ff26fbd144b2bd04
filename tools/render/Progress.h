#pragma once

// What a person sees while and after rendering: a progress bar on stderr
// and the one-line summary.

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/render/Options.h"
#include "tools/render/Renderer.h"

namespace render {

// The module limits its output to this magnitude.
constexpr float kModuleClamp = 0.99999f;
// An output whose peak stays below this (-120 dBFS) reads as silent.
constexpr float kSilentPeak = 1e-6f;

// Draws on stderr once the work has taken a second, when enabled (a
// terminal, not --quiet); clears its line when done or destroyed.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(int64_t done, int64_t total, double sampleRate);
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled;
    bool shown = false;
    Clock::time_point began = Clock::now();
    Clock::time_point lastDrawn{};
};

// The settings as the module displays them: "voices 16, vibrato 30 cents, ...",
// led by the program when one was chosen.
std::string settingsText(EffectHost& effect, const EffectSettings& asked);

struct Summary {
    std::string input, output;
    double inputSeconds = 0, outputSeconds = 0;
    std::string settings;
    double renderSeconds = 0;
    float peak = 0;
};

// The summary's lines fit this many columns (short of a path that is longer).
constexpr size_t kSummaryWidth = 80;

// "in.wav (8.00 s) -> out.wav (8.20 s): voices 16, ...; 0.41 s, 20x real time;
// peak -6.0 dBFS", broken after the file names and then into lines of at
// most kSummaryWidth columns after commas and semicolons, the lines after
// the first indented by two spaces:
//   in.wav (8.00 s) -> out.wav (8.20 s):
//     voices 16, vibrato 30 cents, pitch 30 cents, timing 100 msec,
//     spread 100 ratio; 0.41 s, 20x real time; peak -6.0 dBFS
std::string summaryLine(const Summary& summary);
std::string peakText(float peak);
std::string seconds(double value);

}  // namespace render
