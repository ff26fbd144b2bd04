#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/FactoryPresets.h"
#include "core/ParameterTable.h"

#include "tools/render/AudioFile.h"

namespace render {

// The channel of the input the ensemble is made from, as asked for.
struct InputChannel {
    enum Kind { Default, Left, Right, Mix, Number };
    Kind kind = Default;  // Default: mix for stereo, the first channel for wider inputs
    int number = 0;       // from 1, for Number
};

// The ensemble settings asked for; unset ones keep the module's (or the program's) values.
struct EffectSettings {
    std::optional<int> program;  // 1 to 10, applied first
    const FactoryPreset* preset = nullptr;  // its values fill those not given
    std::optional<int> voices;   // 4, 8, 16 or 32
    std::optional<double> vibratoCents;
    std::optional<double> pitchCents;
    std::optional<double> timingMs;
    std::optional<double> spread;
};

struct Options {
    std::string input;
    std::string output;
    // Several inputs, or an output folder (-o DIR/): each input is rendered
    // into that folder under its own file name, `jobs` files at a time.
    bool batch = false;
    std::vector<std::string> inputs;
    int jobs = 0;  // 0: one per processor core
    std::string module;  // empty: the module beside the command
    std::string report;  // empty: no report
    EffectSettings effect;
    bool monoOutput = false;
    InputChannel inputChannel;
    int blockSize = 512;
    SampleBits bits = SampleBits::AsInput;
    bool tail = true;
    double gainDb = 0;         // on the input, before the module
    double mixPercent = 100;   // the ensemble's share of the output; the rest is the dry input
    bool noClobber = false;    // refuse an output (or report) that exists
    bool listPresets = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Value ranges of the options, also named in the messages: the module's
// own parameter ranges.
constexpr double kMinVariationCents = kParameterTable[kParamVibratoVar].minimum;
constexpr double kMaxVariationCents = kParameterTable[kParamVibratoVar].maximum;
constexpr double kMinTimingMs = kParameterTable[kParamTimingVar].minimum;
constexpr double kMaxTimingMs = kParameterTable[kParamTimingVar].maximum;
constexpr double kMinSpread = kParameterTable[kParamSpread].minimum;
constexpr double kMaxSpread = kParameterTable[kParamSpread].maximum;
static_assert(kParameterTable[kParamPitchVar].minimum == kMinVariationCents &&
                  kParameterTable[kParamPitchVar].maximum == kMaxVariationCents,
              "one range for both variations in cents");
constexpr int kNumPrograms = 10;
constexpr double kMinGainDb = -60;
constexpr double kMaxGainDb = 24;
constexpr double kMinMixPercent = 0;
constexpr double kMaxMixPercent = 100;
constexpr int kMaxBlockSize = 65536;
constexpr int kMaxJobs = 256;

// Reads the command's arguments (without the program name). Throws
// UsageError. With --help or --version the rest is not checked.
Options parseOptions(const std::vector<std::string>& args);

std::string helpText();
// The factory presets and their values, for --list-presets.
std::string presetListText();

// The index of a voice count among the module's (4, 8, 16, 32), or -1.
int voiceIndex(int voices);

}  // namespace render
