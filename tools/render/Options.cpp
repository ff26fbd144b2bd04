/*
 * Turns the command-line arguments into an Options value and builds the help and preset texts from
 * the same constants and tables that set the limits. Argument text goes through a strict number
 * parser, then a range check, and only then into the Options being filled, so a bad value ends the
 * parse with a UsageError naming the option. Parsing runs in a fixed order: read all arguments,
 * fill gaps from the chosen preset, then decide between one file and a batch and check the paths
 * for that case. The later steps depend on the earlier ones being complete.
 */
#include "tools/render/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "tools/render/Errors.h"

namespace render {
namespace {

// The whole text as a finite number, or nothing.
std::optional<double> toNumber(const std::string& text) {
    // Without this test an empty text would pass as 0: strtod converts nothing, returns 0 and
    // leaves end on the terminating null, which looks like a full match.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno only on a range error and does not clear it, so a value left by an earlier
    // call would be mistaken for one.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Trailing characters make the whole text invalid, so "12ms" is refused rather than read as
    // 12. The finite test is needed because strtod also accepts "inf" and "nan", and a NaN would
    // slip through the range comparisons in numberIn.
    if (*end != 0 || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Goes through the floating-point parser, so whole numbers in other spellings count too: "8.0"
// gives 8 and "1e1" gives 10, while "8.5" gives nothing.
std::optional<int> toInteger(const std::string& text) {
    const auto value = toNumber(text);
    // The limit of 1e9 lies inside the range of a 32-bit int; a conversion from a double that does
    // not fit would be undefined behaviour.
    if (!value || *value != std::floor(*value) || std::fabs(*value) > 1e9) return std::nullopt;
    return static_cast<int>(*value);
}

// Marked noreturn because the callers dereference their optional right after the failed check; it
// must always throw, never return.
[[noreturn]] void badValue(const std::string& option, const std::string& takes, const std::string& text) {
    throw UsageError(option + " takes " + takes + " (got '" + text + "')");
}

// Both ends of the range are allowed. The message is built from the same low and high that were
// tested, for example "--gain takes -60 to 24 dB (got '30')", so the two cannot disagree.
double numberIn(const std::string& option, const std::string& text, double low, double high, const std::string& unit) {
    const auto value = toNumber(text);
    if (!value || *value < low || *value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        badValue(option, unit.empty() ? range : std::string(range) + " " + unit, text);
    }
    return *value;
}

// The whole-number counterpart of numberIn: a fraction such as "2.5" fails in toInteger and gets
// the same message as a number out of range.
int integerIn(const std::string& option, const std::string& text, int low, int high, const std::string& unit) {
    const auto value = toInteger(text);
    if (!value || *value < low || *value > high) {
        std::string takes = std::to_string(low) + " to " + std::to_string(high);
        badValue(option, unit.empty() ? takes : takes + " " + unit, text);
    }
    return *value;
}

// A path meant as a folder: written with a trailing slash, or an existing one.
bool isFolder(const std::string& path) {
    // The error_code overload keeps a failing lookup from throwing; a path that cannot be examined
    // then simply counts as no folder. A trailing slash is enough on its own, so the folder need
    // not exist yet.
    std::error_code error;
    return (!path.empty() && path.back() == '/') || std::filesystem::is_directory(path, error);
}

}  // namespace

// Serves as the validity test for --voices as well as a lookup: 4 gives 0, 16 gives 2, and 5 gives
// -1.
int voiceIndex(int voices) {
    // The bound must match the number of entries in kVoiceCounts.
    for (int i = 0; i < 4; ++i)
        if (kVoiceCounts[i] == voices) return i;
    return -1;
}

// Works from two tables, options with a value and plain flags, whose lambdas write straight into
// the local Options. A new option needs only an entry in the right table. When an option is
// repeated, the last one wins, since each setter overwrites.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    using Setter = std::function<void(const std::string&)>;
    // Options that take a value.
    const std::map<std::string, Setter> valued = {
        {"-o", [&](const std::string& v) { o.output = v; }},
        {"--output", [&](const std::string& v) { o.output = v; }},
        {"--voices",
         [&](const std::string& v) {
             const auto n = toInteger(v);
             if (!n || voiceIndex(*n) < 0) badValue("--voices", "4, 8, 16 or 32", v);
             o.effect.voices = *n;
         }},
        {"--vibrato",
         [&](const std::string& v) {
             o.effect.vibratoCents = numberIn("--vibrato", v, kMinVariationCents, kMaxVariationCents, "cents");
         }},
        {"--pitch",
         [&](const std::string& v) {
             o.effect.pitchCents = numberIn("--pitch", v, kMinVariationCents, kMaxVariationCents, "cents");
         }},
        {"--timing",
         [&](const std::string& v) { o.effect.timingMs = numberIn("--timing", v, kMinTimingMs, kMaxTimingMs, "ms"); }},
        {"--spread",
         [&](const std::string& v) { o.effect.spread = numberIn("--spread", v, kMinSpread, kMaxSpread, ""); }},
        {"--program", [&](const std::string& v) { o.effect.program = integerIn("--program", v, 1, kNumPrograms, ""); }},
        {"--preset",
         [&](const std::string& v) {
             // Only the pointer is kept here; the preset's values are merged after the loop, when
             // it is known which settings were given explicitly.
             o.effect.preset = findFactoryPreset(v.c_str());
             if (!o.effect.preset) throw UsageError("no preset named '" + v + "' (see --list-presets)");
         }},
        {"--gain", [&](const std::string& v) { o.gainDb = numberIn("--gain", v, kMinGainDb, kMaxGainDb, "dB"); }},
        {"--mix",
         [&](const std::string& v) {
             // One trailing percent sign is dropped, so "50%" and "50" both give 50. A lone "%"
             // becomes empty and is refused by toNumber.
             std::string number = v;
             if (!number.empty() && number.back() == '%') number.pop_back();
             o.mixPercent = numberIn("--mix", number, kMinMixPercent, kMaxMixPercent, "percent");
         }},
        {"--input-channel",
         [&](const std::string& v) {
             // The names are tried first and must match exactly, in lower case; anything else has
             // to be a channel number.
             static const std::map<std::string, InputChannel::Kind> named = {
                 {"left", InputChannel::Left}, {"right", InputChannel::Right}, {"mix", InputChannel::Mix}};
             if (const auto found = named.find(v); found != named.end()) {
                 o.inputChannel = {found->second, 0};
                 // Leaves only this setter, not the parse.
                 return;
             }
             // Only the lower bound can be checked here, because the input's channel count is not
             // known while parsing. "3" is stored as kind Number with 3, still counted from 1.
             const auto number = toInteger(v);
             if (!number || *number < 1) badValue("--input-channel", "left, right, mix or a channel number from 1", v);
             o.inputChannel = {InputChannel::Number, *number};
         }},
        {"--block", [&](const std::string& v) { o.blockSize = integerIn("--block", v, 1, kMaxBlockSize, "frames"); }},
        {"--bits",
         [&](const std::string& v) {
             // The keys are compared as text, so "16.0" is refused here although toInteger would
             // accept it.
             static const std::map<std::string, SampleBits> bits = {{"16", SampleBits::Pcm16},
                                                                    {"24", SampleBits::Pcm24},
                                                                    {"32", SampleBits::Pcm32},
                                                                    {"float", SampleBits::Float}};
             const auto found = bits.find(v);
             if (found == bits.end()) badValue("--bits", "16, 24, 32 or float", v);
             o.bits = found->second;
         }},
        {"--module", [&](const std::string& v) { o.module = v; }},
        {"--jobs", [&](const std::string& v) { o.jobs = integerIn("--jobs", v, 1, kMaxJobs, ""); }},
        {"--report", [&](const std::string& v) { o.report = v; }},
    };
    // Options without a value.
    const std::map<std::string, std::function<void()>> flags = {
        {"--mono", [&] { o.monoOutput = true; }},
        {"--no-tail", [&] { o.tail = false; }},
        {"-n", [&] { o.noClobber = true; }},
        {"--no-clobber", [&] { o.noClobber = true; }},
        {"-q", [&] { o.quiet = true; }},
        {"--quiet", [&] { o.quiet = true; }},
    };

    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters and so counts as a path, standing for standard
        // input. After "--" everything is a path, which allows file names that begin with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The three informational options return at once, so they work without an input or output.
        // Arguments before them have already been processed and may have thrown.
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            return o;
        }
        if (arg == "--version") {
            o.version = true;
            return o;
        }
        if (arg == "--list-presets") {
            o.listPresets = true;
            return o;
        }
        std::string name = arg;
        std::optional<std::string> value;
        const size_t equals = arg.find('=');
        // Only long options are split, at the first equals sign: "--output=a=b" gives the value
        // "a=b", while "-o=x" stays whole and is unknown.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        if (const auto flag = flags.find(name); flag != flags.end()) {
            // Catches "--mono=1", which would otherwise silently ignore its value.
            if (value) throw UsageError(name + " takes no value");
            flag->second();
        } else if (const auto option = valued.find(name); option != valued.end()) {
            if (!value) {
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value (see --help)");
                // Takes the next argument whatever it looks like, so "--gain -6" works despite the
                // dash. Advancing i keeps the value from being read again as an option or a path.
                value = args[++i];
            }
            option->second(*value);
        } else {
            throw UsageError("unknown option '" + name + "' (see --help)");
        }
    }

    // A preset's values under the options given with it.
    if (const FactoryPreset* preset = o.effect.preset) {
        EffectSettings& e = o.effect;
        // The tests ask whether an option was given, not whether it is nonzero, so an explicit 0
        // is kept. Since this runs after the loop, "--voices 8 --preset NAME" and the reverse
        // order give the same 8 voices.
        if (!e.voices) e.voices = preset->voices;
        if (!e.vibratoCents) e.vibratoCents = preset->vibratoCents;
        if (!e.pitchCents) e.pitchCents = preset->pitchCents;
        if (!e.timingMs) e.timingMs = preset->timingMs;
        if (!e.spread) e.spread = preset->spread;
    }
    if (positional.empty()) throw UsageError("no input file given (see --help)");
    // Has to come before the batch decision, which reads the last character of the output path.
    if (o.output.empty()) throw UsageError(positional.size() > 1 ? "no output folder given: add -o FOLDER/"
                                                                 : "no output file given: add -o OUTPUT");
    if (o.report == "-") throw UsageError("the report is a picture file: --report NAME.png");
    // One input goes into a folder only when asked for by the slash: an
    // existing folder named like a file is refused as before.
    o.batch = positional.size() > 1 || o.output.back() == '/';
    // Exactly one of input and inputs is filled, depending on batch; the other stays empty.
    if (!o.batch) {
        o.input = positional[0];
        return o;
    }
    // Can fail only with several inputs, because a single one reaches this point only through a
    // trailing slash.
    if (!isFolder(o.output))
        throw UsageError("several inputs go into a folder: -o " + o.output + "/ (got '" + o.output + "')");
    if (!o.report.empty() && !isFolder(o.report))
        throw UsageError("with several files the reports go into a folder: --report " + o.report + "/");
    // Also refuses a single "-" sent to a folder, since each batch output is named after its input
    // file.
    for (const std::string& input : positional)
        if (input == "-") throw UsageError("standard input (-) is one input of its own: render it alone");
    o.inputs = positional;
    return o;
}

// Ranges that come from constants or the parameter table follow them automatically. Those written
// out in the text, such as 1 to 10 programs, 1 to 65536 frames and 1 to 256 jobs, must be changed
// by hand together with their constants.
std::string helpText() {
    // The ensemble's ranges and defaults are the module's parameter table.
    const auto range = [](double minimum, double maximum, double defaultValue, const char* unit = "") {
        char text[64];
        std::snprintf(text, sizeof text, "%g to %g%s (default %g)", minimum, maximum, unit, defaultValue);
        return std::string(text);
    };
    // No unit is passed, as the option's own line already names it as CENTS or MS.
    const auto parameterRange = [&](int32_t index) {
        const ParameterSpec& p = kParameterTable[index];
        return range(p.minimum, p.maximum, p.defaultValue);
    };
    // The table holds the default as an index into kVoiceCounts, not as a number of voices, so it
    // is looked up before printing.
    const int defaultVoices = kVoiceCounts[static_cast<int>(kParameterTable[kParamVoices].defaultValue)];
    return R"(Usage: ensemblix-render INPUT -o OUTPUT [options]
       ensemblix-render INPUT... -o FOLDER/ [--jobs N] [options]

Renders an audio file through the Ensemblix VST 2.4 module the way a DAW
does, and prints a one-line summary. The ensemble is made from one channel
of the input; the output is stereo unless --mono.

Several inputs (or an output folder) render each file into the folder under
its own name, several files at a time, each through its own instance of the
module: one progress line for the batch, then each file's summary or error.
A file that fails does not stop the others.

Ensemble (unset values stay as the module or the program has them):
  --voices N           voices: 4, 8, 16 or 32 (module default )" +
           std::to_string(defaultVoices) + R"()
  --vibrato CENTS      vibrato variation, )" + parameterRange(kParamVibratoVar) + R"(
  --pitch CENTS        pitch variation, )" + parameterRange(kParamPitchVar) + R"(
  --timing MS          timing variation, )" + parameterRange(kParamTimingVar) + R"(
  --spread N           stereo spread, )" + parameterRange(kParamSpread) + R"(
  --preset NAME        a factory preset (see --list-presets); the options
                       above override its values
  --program N          start from the module's program 1 to 10; the options
                       above (and a preset) then override it
  --list-presets       the factory presets and what they are for

Level:
  --gain DB            on the input before the module, )" + range(kMinGainDb, kMaxGainDb, 0, " dB") + R"(
  --mix PERCENT        the ensemble's share of the output, the rest the dry
                       input: )" + range(kMinMixPercent, kMaxMixPercent, 100, " %") + R"(

Channels and files:
  -o, --output FILE    where to write (missing folders are made); .wav,
                       .aiff, .flac, .ogg or .mp3 picks the format, no
                       extension keeps the input's; - writes WAV to
                       standard output (the summary then goes to stderr)
  --mono               mono output
  --input-channel C    the input channel to sing from: left, right, mix
                       (the mean of all) or a number from 1 (default: mix
                       for stereo, channel 1 for wider inputs)
  --bits B             output samples: 16, 24, 32 or float (default: as the
                       input)
  -n, --no-clobber     refuse to replace an output or report that exists
  --no-tail            end with the input instead of letting the voices
                       finish (the tail is the longest voice delay plus a
                       few pitch periods)
  --report PNG         also draw input and output (waveform and spectrogram);
                       with several files a folder, one NAME.png each

Host:
  --block N            block size in frames, 1 to 65536 (default 512)
  --module PATH        the module to load (default: Ensemblix.so beside
                       this command, else in ../lib/vst, on VST_PATH or
                       in ~/.vst)
  --jobs N             files rendered at once, 1 to 256 (default: one per
                       processor core)
  -q, --quiet          no progress bar and no summary
  -h, --help           this text
  --version            the version

An INPUT of - is standard input. A WAV output that may pass 4 GiB is written
as RF64; AIFF refuses audio past 4 GiB.

Formats: whatever libsndfile reads (WAV, AIFF, FLAC, Ogg Vorbis, MP3 and
more), at any sample rate above 60 Hz; below 44.1 kHz the module works on
the input resampled to 44.1 kHz, so that the timing is in milliseconds and
the lowest pitch followed is as at 44.1 kHz, and the result is resampled
back. Exit status: 0 done (every file), 1 failed (any file), 2 bad usage.
)";
}

// The column widths in this heading mirror the row format below; changing one means changing the
// other.
std::string presetListText() {
    std::string text = "Preset              voices  vibrato    pitch   timing  spread\n"
                       "                             cents    cents       ms\n";
    for (const FactoryPreset& p : kFactoryPresets) {
        // When every field fits its column, the figures, line breaks and indent take 67 of the 159
        // usable characters, leaving 92 for the description. snprintf would cut a longer one,
        // along with its final line break.
        char line[160];
        std::snprintf(line, sizeof line, "%-19s %6d %8g %8g %8g %7g\n    %s\n", p.name, p.voices, p.vibratoCents,
                      p.pitchCents, p.timingMs, p.spread, p.use);
        text += line;
    }
    return text;
}

}  // namespace render
