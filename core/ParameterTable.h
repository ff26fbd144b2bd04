#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

// The five parameters in one table: names, labels, physical ranges,
// defaults, display formats, step counts and the two conversions between the
// host's normalized 0..1 and physical units. The core, every format adapter,
// the editor and the renderer's option checks all derive from here; a new
// parameter is a new row, its engine setter (core/PluginCore.cpp) and its
// place in the editor's layout.

#include <cstdint>

enum ParameterIndex : int32_t {
    kParamVoices = 0,
    kParamVibratoVar,
    kParamPitchVar,
    kParamTimingVar,
    kParamSpread,
};

struct ParameterSpec {
    const char* name;     // the host's parameter name
    const char* label;    // the unit shown beside the value
    const char* unit;     // the unit in words, for option help
    double scale;         // physical = scale * normalized + offset
    double offset;
    double inverseScale;  // normalized = (physical - offset) * inverseScale
    double minimum;       // physical range
    double maximum;
    double defaultValue;  // physical
    const char* format;   // the value display's format: of the voice count, or of the physical value
    int32_t steps;        // 0: continuous; n: the physical value is an index 0..n (a list of n + 1 entries)
};

constexpr int32_t kParameterCount = 5;

// The voice counts the voice parameter's index selects.
constexpr int32_t kVoiceCounts[4] = {4, 8, 16, 32};

// 1/90, 1/180 and 0.01 are the double constants the conversions multiply by.
constexpr ParameterSpec kParameterTable[kParameterCount] = {
    {"# of Voices", "count", "voices", 4, 0, 0.25, 0, 3, 1, "%d", 3},
    {"Vibrato Variation", "cents", "cents", 90, 10, 1.0 / 90, 10, 100, 30, "%2.0f", 0},
    {"Pitch Variation", "cents", "cents", 90, 10, 1.0 / 90, 10, 100, 30, "%2.0f", 0},
    {"Timing Variation", "msec", "milliseconds", 180, 20, 1.0 / 180, 20, 200, 100, "%2.0f", 0},
    {"Stereo Spread", "ratio", "ratio", 100, 0, 0.01, 0, 100, 100, "%2.0f", 0},
};

constexpr bool isParameterIndex(int32_t index) { return index >= 0 && index < kParameterCount; }

// Normalized to physical. The voice index is capped at 3; other indices
// pass the value through.
constexpr double parameterToPhysical(int32_t index, double v) {
    if (!isParameterIndex(index)) return v;
    const ParameterSpec& p = kParameterTable[index];
    const double x = p.offset != 0 ? p.scale * v + p.offset : p.scale * v;
    return index == kParamVoices && x >= 4 ? 3 : x;
}

// Physical to normalized; other indices pass the value through.
constexpr double parameterToNormalized(int32_t index, double x) {
    if (!isParameterIndex(index)) return x;
    const ParameterSpec& p = kParameterTable[index];
    return (p.offset != 0 ? x - p.offset : x) * p.inverseScale;
}

// The normalized default; 0 for any other index.
constexpr float parameterDefault(int32_t index) {
    return isParameterIndex(index) ? static_cast<float>(parameterToNormalized(index, kParameterTable[index].defaultValue))
                                   : 0.0f;
}
