#include "tools/render/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace render {

ProgressBar::ProgressBar(bool on) : enabled(on) {}

void ProgressBar::update(int64_t done, int64_t total, double sampleRate) {
    if (!enabled || total <= 0) return;
    const auto now = Clock::now();
    if (now - began < std::chrono::seconds(1)) return;
    if (shown && now - lastDrawn < std::chrono::milliseconds(100)) return;
    lastDrawn = now;
    shown = true;

    constexpr int kWidth = 30;
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kWidth] = 0;
    std::fprintf(stderr, "\rrendering [%s] %3d%%  %s of %s", bar, static_cast<int>(fraction * 100),
                 seconds(static_cast<double>(done) / sampleRate).c_str(),
                 seconds(static_cast<double>(total) / sampleRate).c_str());
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (!shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
}

std::string settingsText(EffectHost& effect, const EffectSettings& asked) {
    static const char* const names[kParameterCount] = {"voices", "vibrato", "pitch", "timing", "spread"};
    std::string text;
    if (asked.program) text = "program " + std::to_string(*asked.program) + " \"" + effect.programName() + "\", ";
    for (int p = 0; p < kParameterCount; ++p) {
        if (p > 0) text += ", ";
        text += std::string(names[p]) + " " + effect.parameterText(static_cast<Parameter>(p));
    }
    return text;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

std::string peakText(float peak) {
    // Below this only the module's dither remains.
    if (peak < kSilentPeak) return "peak below -120 dBFS (silent)";
    double db = 20 * std::log10(static_cast<double>(peak));
    if (db > -0.05) db = 0;  // no "-0.0"
    char text[96];
    std::snprintf(text, sizeof text, "peak %.1f dBFS", db);
    std::string result = text;
    if (peak >= kModuleClamp) result += " (reached the module's clamp at 0.99999: lower the input level)";
    return result;
}

std::string summaryLine(const Summary& s) {
    const double speed = s.renderSeconds > 0 ? s.outputSeconds / s.renderSeconds : 0;
    char timing[64];
    if (speed >= 100 || speed <= 0)
        std::snprintf(timing, sizeof timing, "%.0fx real time", speed);
    else
        std::snprintf(timing, sizeof timing, "%.1fx real time", speed);
    return s.input + " (" + seconds(s.inputSeconds) + ") -> " + s.output + " (" + seconds(s.outputSeconds) +
           "): " + s.settings + "; " + seconds(s.renderSeconds) + ", " + timing + "; " + peakText(s.peak);
}

}  // namespace render
