#pragma once
#if defined(ENSEMBLIX_TOOLKIT_LAYER)
#error "the toolkit knows nothing of the plug-in"
#endif

// The factory presets, one table for every format that ships them (the
// VST 2.4 bank and program files, the renderer's --preset, and the preset
// files of other plug-in formats). Values are physical, in the units of the
// parameter table; presetNormalized() gives what a host stores. The
// effect's own ten programs are not these: they start at the defaults.

#include <cstdint>

#include "core/ParameterTable.h"

struct FactoryPreset {
    const char* name;  // at most 23 characters: it is also a program name
    const char* use;   // one line for musicians
    int voices;        // 4, 8, 16 or 32
    double vibratoCents;
    double pitchCents;
    double timingMs;
    double spread;
};

constexpr int32_t kFactoryPresetCount = 10;

constexpr FactoryPreset kFactoryPresets[kFactoryPresetCount] = {
    {"Doubler", "a second take beside the lead: few voices, close in pitch and time", 4, 10, 10, 20, 40},
    {"Tight Unison", "a thicker lead that stays in tune and on the beat", 8, 15, 12, 30, 60},
    {"Small Group", "a handful of singers on one part", 8, 30, 25, 60, 80},
    {"Backing Vocals", "a group behind the lead, kept out of its way", 16, 25, 20, 50, 70},
    {"Section", "a choir section on one line", 16, 35, 30, 100, 90},
    {"Wide Choir", "a full choir across the stereo field", 32, 40, 35, 120, 100},
    {"Slow Drifting Pad", "a slow, wide, wavering bed of voices", 32, 60, 60, 200, 100},
    {"Loose Crowd", "many people singing along, not quite together", 32, 70, 80, 180, 100},
    {"Mono Thickener", "a fuller voice kept in the middle, for mono mixes", 8, 20, 15, 40, 0},
    {"Detuned Wash", "every variation at its most: an effect, not a choir", 32, 100, 100, 200, 100},
};

// The voice parameter's index for a voice count, -1 for none.
constexpr int32_t presetVoiceIndex(int voices) {
    for (int32_t i = 0; i < 4; ++i)
        if (kVoiceCounts[i] == voices) return i;
    return -1;
}

// The physical value of one parameter of a preset.
constexpr double presetPhysical(const FactoryPreset& p, int32_t index) {
    switch (index) {
    case kParamVoices: return presetVoiceIndex(p.voices);
    case kParamVibratoVar: return p.vibratoCents;
    case kParamPitchVar: return p.pitchCents;
    case kParamTimingVar: return p.timingMs;
    case kParamSpread: return p.spread;
    default: return 0;
    }
}

// The normalized value a host stores, by the parameter table's conversion.
constexpr float presetNormalized(const FactoryPreset& p, int32_t index) {
    return static_cast<float>(parameterToNormalized(index, presetPhysical(p, index)));
}

namespace factorypresets_detail {
constexpr bool valid(const FactoryPreset& p) {
    if (presetVoiceIndex(p.voices) < 0) return false;
    int n = 0;
    while (p.name[n]) ++n;
    if (n == 0 || n > 23) return false;
    for (int32_t i = 0; i < kParameterCount; ++i) {
        const double x = presetPhysical(p, i);
        if (x < kParameterTable[i].minimum || x > kParameterTable[i].maximum) return false;
    }
    return true;
}
constexpr bool allValid() {
    for (const FactoryPreset& p : kFactoryPresets)
        if (!valid(p)) return false;
    return true;
}
}  // namespace factorypresets_detail
static_assert(factorypresets_detail::allValid(),
              "every preset within the parameters' ranges, names of 1 to 23 characters");

// Names compare without regard to case, and a space, '-' or '_' match each
// other: "wide-choir" finds "Wide Choir". Null when none matches.
inline const FactoryPreset* findFactoryPreset(const char* name) {
    const auto fold = [](char c) -> char {
        if (c == '-' || c == '_') return ' ';
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const FactoryPreset& p : kFactoryPresets) {
        int i = 0;
        while (p.name[i] && name[i] && fold(p.name[i]) == fold(name[i])) ++i;
        if (!p.name[i] && !name[i]) return &p;
    }
    return nullptr;
}
