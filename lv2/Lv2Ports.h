#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

// The LV2 plug-ins' ports and their values. The control ports come first,
// one per row of the parameter table in its order, in the units a host shows
// (the voice count itself, cents, milliseconds, spread); the audio ports
// follow. A port value reaches the core as the normalized float the
// parameter table's conversion gives, the float a VST 2.4 host stores.

#include <cmath>
#include <cstdint>

#include "core/ParameterTable.h"

namespace lv2ports {

#define ENSEMBLIX_LV2_URI "urn:brightwater:ensemblix"

// The port symbols, by parameter index: stable names in saved sessions.
constexpr const char* kSymbols[kParameterCount] = {"voices", "vibrato", "pitch", "timing", "spread"};

// One plug-in per channel layout LV2 can express.
struct Layout {
    const char* uri;
    const char* name;   // appended to the product name
    bool stereoIn;
    bool stereoOut;
};
constexpr Layout kLayouts[] = {
    {ENSEMBLIX_LV2_URI ":stereo", "", true, true},
    {ENSEMBLIX_LV2_URI ":mono-stereo", " (Mono to Stereo)", false, true},
    {ENSEMBLIX_LV2_URI ":mono", " (Mono)", false, false},
};
constexpr int32_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

constexpr uint32_t kFirstAudioPort = kParameterCount;
constexpr uint32_t inputCount(const Layout& l) { return l.stereoIn ? 2 : 1; }
constexpr uint32_t outputCount(const Layout& l) { return l.stereoOut ? 2 : 1; }
constexpr uint32_t portCount(const Layout& l) { return kFirstAudioPort + inputCount(l) + outputCount(l); }

// The port's range and default in host units.
constexpr double portMinimum(int32_t index) {
    return kParameterTable[index].steps > 0 ? kVoiceCounts[0] : kParameterTable[index].minimum;
}
constexpr double portMaximum(int32_t index) {
    return kParameterTable[index].steps > 0 ? kVoiceCounts[kParameterTable[index].steps] : kParameterTable[index].maximum;
}
constexpr double portDefault(int32_t index) {
    return kParameterTable[index].steps > 0 ? kVoiceCounts[static_cast<int32_t>(kParameterTable[index].defaultValue)]
                                            : kParameterTable[index].defaultValue;
}

// A port value to the normalized value. NaN gives the default; values
// outside the range, infinities included, are held to it; the voice count
// takes the nearest of its counts (the lower one on a tie).
inline float portToNormalized(int32_t index, float value) {
    const ParameterSpec& row = kParameterTable[index];
    double x = value;
    if (std::isnan(x)) x = portDefault(index);
    if (row.steps > 0) {
        int32_t best = 0;
        for (int32_t i = 1; i <= row.steps; ++i)
            if (std::fabs(x - kVoiceCounts[i]) < std::fabs(x - kVoiceCounts[best])) best = i;
        return static_cast<float>(parameterToNormalized(index, best));
    }
    x = x < row.minimum ? row.minimum : (x > row.maximum ? row.maximum : x);
    return static_cast<float>(parameterToNormalized(index, x));
}

// A normalized value to the port value (the editor's changes).
inline float normalizedToPort(int32_t index, float normalized) {
    const ParameterSpec& row = kParameterTable[index];
    const double v = !(normalized >= 0) ? 0 : (normalized > 1 ? 1 : normalized);
    if (row.steps > 0) {
        int32_t i = static_cast<int32_t>(parameterToPhysical(index, v) + 0.01);
        if (i > row.steps) i = row.steps;
        return static_cast<float>(kVoiceCounts[i]);
    }
    return static_cast<float>(parameterToPhysical(index, v));
}

}  // namespace lv2ports
