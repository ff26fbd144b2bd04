// One file through the module: the work of a single render and of each
// file of a batch.
#include "tools/render/Job.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/render/AudioFile.h"
#include "tools/render/EngineFacts.h"
#include "tools/render/Errors.h"
#include "tools/render/Progress.h"
#include "tools/render/Renderer.h"
#include "tools/render/Report.h"
#include "tools/render/SafeOutput.h"

namespace render {
namespace {

namespace fs = std::filesystem;

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string kilohertz(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g kHz", rate / 1000);
    return text;
}

std::string decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+g dB", db);
    return text;
}

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g%%", value);
    return text;
}

// The lowest rate the module runs at here: lower inputs are resampled to it.
constexpr double kLowestModuleRate = 44100;

// Folders made for the files of one render, removed again (if still
// empty) unless kept.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() {
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
            std::error_code error;
            fs::remove(*folder, error);  // only an empty folder goes
        }
    }
    // Makes the missing folders above `file`. Throws ToolError.
    void make(const std::string& file) {
        const fs::path parent = fs::path(file).parent_path();
        if (parent.empty()) return;
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path p = parent; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto p = missing.rbegin(); p != missing.rend(); ++p) {
            if (!fs::create_directory(*p, error) && !fs::is_directory(*p))
                throw ToolError("cannot make the folder " + p->string() + ": " +
                                (error ? error.message() : std::string("a file is in the way")));
            made.push_back(*p);
        }
    }
    void keep() { made.clear(); }

private:
    std::vector<fs::path> made;
};

std::string hertz(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g Hz", rate);
    return text;
}

// The channel the ensemble sings from (from 0), or kMixOfChannels. Throws
// UsageError for a channel the input does not have.
int chosenChannel(const Options& options, const AudioReader& reader, std::vector<std::string>& notes) {
    const int channels = reader.channels();
    switch (options.inputChannel.kind) {
    case InputChannel::Left: return 0;
    case InputChannel::Right:
        if (channels < 2)
            throw UsageError("--input-channel right needs a stereo input (" + options.input + " is mono)");
        return 1;
    case InputChannel::Mix: return channels == 1 ? 0 : kMixOfChannels;
    case InputChannel::Number: {
        const int number = options.inputChannel.number;
        if (number > channels)
            throw UsageError("--input-channel " + std::to_string(number) + " needs an input of at least " +
                             std::to_string(number) + " channels (" + options.input + " has " +
                             std::to_string(channels) + ")");
        return number - 1;
    }
    case InputChannel::Default: break;
    }
    if (channels == 1) return 0;
    if (channels == 2) return kMixOfChannels;
    // The mean of many channels (a low-frequency one among them) buries a
    // voice that is on one of them.
    notes.push_back(options.input + " has " + std::to_string(channels) +
                    " channels: the ensemble sings from channel 1 (--input-channel N or mix for another choice)");
    return 0;
}

std::string inputDescription(const AudioReader& reader, int channel) {
    const int channels = reader.channels();
    if (channels == 1) return "mono";
    if (channel == kMixOfChannels) return "mix of " + std::to_string(channels) + " channels";
    if (channels == 2) return channel == 0 ? "left channel" : "right channel";
    return "channel " + std::to_string(channel + 1) + " of " + std::to_string(channels);
}

ReportText reportText(const Options& options, const AudioReader& reader, int inputChannel, const Summary& summary,
                      int outputChannels) {
    ReportText text;
    text.title = "Ensemblix: " + fileName(options.output) + " from " + fileName(options.input);
    text.settings = summary.settings;
    text.inputCaption = "Input: " + fileName(options.input) + ", " + inputDescription(reader, inputChannel) +
                        ", " + seconds(summary.inputSeconds) + ", " + kilohertz(reader.sampleRate());
    text.outputCaption = "Output: " + fileName(options.output) + ", " + (outputChannels == 2 ? "stereo" : "mono") +
                         ", " + seconds(summary.outputSeconds) + ", " + peakText(summary.peak);
    text.credit = std::string(kCommand) + " " + ENSEMBLIX_VERSION;
    return text;
}

// Inputs shorter than this are worth a word: no one sings in less.
constexpr double kShortInputSeconds = 0.01;

std::string noAudio(const std::string& input) { return input + " has no audio (0 frames)"; }

std::string shortInputNote(const std::string& input, int64_t frames, double rate) {
    char length[32];
    std::snprintf(length, sizeof length, "%.2g ms", 1000.0 * static_cast<double>(frames) / rate);
    return input + " is only " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " long (" + length +
           ")";
}

// A rate at which the module cannot follow a pitch this low is worth a word:
// many voices sing lower.
constexpr double kLowestPitchWorthANote = 100;

std::string lowPitchNote(double rate, const EngineFacts& facts) {
    char pitch[32];
    std::snprintf(pitch, sizeof pitch, "%.0f Hz", facts.lowestPitchHz);
    return "at " + kilohertz(rate) + " the module works at " + kilohertz(facts.internalRate) +
           ", where it follows pitches down to about " + pitch + "; lower voices come out as plain delayed copies";
}

}  // namespace

FileResult renderOne(const Options& given, const std::string& module, const ProgressFn& progressed) {
    AudioReader reader(given.input);
    // The paths as messages name them ("-" is standard input or output).
    Options options = given;
    options.input = shownPath(given.input, false);
    options.output = shownPath(given.output, true);
    const bool toStandardOutput = given.output == kStandardStream;
    const double rate = reader.sampleRate();
    if (reader.frames() == 0) throw ToolError(noAudio(options.input));
    // Said on stderr after a successful render, before the summary.
    std::vector<std::string> notes;
    if (reader.frames() > 0 && static_cast<double>(reader.frames()) < kShortInputSeconds * rate)
        notes.push_back(shortInputNote(options.input, reader.frames(), rate));
    const int inputChannel = chosenChannel(options, reader, notes);
    const auto files = [](const std::string& a, const std::string& b) {
        return a != kStandardStream && b != kStandardStream && samePlace(a, b);
    };
    if (files(given.input, given.output))
        throw UsageError("the output " + options.output + " is the input itself: choose another output");
    if (!options.report.empty()) {
        if (files(options.report, given.input))
            throw UsageError("the report " + options.report + " is the input itself: choose another name");
        if (files(options.report, given.output))
            throw UsageError("the report and the output are the same file: " + options.output);
    }
    if (toStandardOutput && ::isatty(STDOUT_FILENO))
        throw UsageError("standard output is a terminal: redirect it, or give -o FILE");
    const int outputChannels = options.monoOutput ? 1 : 2;
    // Standard output has no extension to go by: WAV, which every reader takes.
    const int format = chooseOutputFormat(toStandardOutput ? SF_FORMAT_WAV | (reader.format() & SF_FORMAT_SUBMASK)
                                                           : reader.format(),
                                          toStandardOutput ? "" : given.output, options.bits, outputChannels,
                                          reader.sampleRate());

    if (options.noClobber) {
        for (const std::string* path : {&given.output, &given.report}) {
            std::error_code error;
            if (!path->empty() && *path != kStandardStream && fs::symlink_status(*path, error).type() != fs::file_type::not_found &&
                !error)
                throw ToolError(*path + " exists (not replaced: --no-clobber)");
        }
    }
    // The folders the output and the report go into, made as needed (and
    // removed again, if empty, when the render fails).
    MadeFolders folders;
    if (!toStandardOutput) folders.make(given.output);
    if (!given.report.empty()) folders.make(given.report);

    // Nothing is written under the final names until everything succeeded.
    std::optional<PendingFile> audioFile;
    std::optional<StandardOutput> streamed;
    if (toStandardOutput)
        streamed.emplace();
    else
        audioFile.emplace(given.output);
    std::optional<PendingFile> reportFile;
    if (!options.report.empty()) reportFile.emplace(options.report);

    // Below 44.1 kHz the module runs on the input resampled to 44.1 kHz:
    // there its timing is in milliseconds and it follows voices as low as
    // it does in a DAW. The output is resampled back to the input's rate.
    const double moduleRate = rate < kLowestModuleRate ? kLowestModuleRate : rate;
    EffectHost effect(module);
    effect.start(options.effect, moduleRate, options.blockSize, !options.monoOutput);
    std::string settings = settingsText(effect, options.effect);
    if (options.gainDb != 0) settings += ", gain " + decibels(options.gainDb);
    if (options.mixPercent != 100) settings += ", mix " + percent(options.mixPercent);
    if (moduleRate != rate)
        settings += "; resampled from " + kilohertz(rate) + " to " + kilohertz(moduleRate) + " and back";

    RenderPlan plan;
    plan.inputChannel = inputChannel;
    plan.blockSize = options.blockSize;
    plan.outputChannels = outputChannels;
    plan.gain = static_cast<float>(std::pow(10.0, options.gainDb / 20));
    plan.mix = options.mixPercent / 100;
    if (moduleRate != rate) plan.moduleRate = moduleRate;
    const EngineFacts facts = engineFacts(moduleRate, effect.voiceCount(), effect.timingMs());
    // A rate the engine cannot run at leaves the input passed through: no
    // file is written that would pass for an ensemble. (Such rates, of a
    // few hertz, are no audio to resample either.)
    if (facts.passesThrough || engineFacts(rate, effect.voiceCount(), effect.timingMs()).passesThrough)
        throw ToolError(options.input + " is at " + hertz(rate) +
                        ", where the module makes no ensemble (it passes the audio through)");
    if (facts.lowestPitchHz > kLowestPitchWorthANote) notes.push_back(lowPitchNote(moduleRate, facts));
    if (options.tail) {
        // At the module's rate, then as many frames at the input's.
        const int64_t moduleTail = std::max(tailFrames(facts), effect.reportedTail());
        plan.tailFrames = static_cast<int64_t>(std::ceil(static_cast<double>(moduleTail) * rate / moduleRate));
    }

    // Decided from the length known beforehand; an unknown one is checked while writing.
    const int64_t outputFrames = reader.frames() < 0 ? -1 : reader.frames() + plan.tailFrames;
    const SizedFormat sized = formatForLength(format, outputChannels, outputFrames, options.output);
    AudioWriter writer(streamed ? streamed->descriptor() : audioFile->descriptor(), options.output, sized,
                       outputChannels, reader.sampleRate());
    std::unique_ptr<Report> report;
    if (reportFile)
        report = std::make_unique<Report>(rate, outputChannels,
                                          reader.frames() > 0 ? reader.frames() + plan.tailFrames : 0);

    const RenderResult result = renderFile(reader, writer, effect, plan, report.get(),
                                           [&](int64_t done, int64_t total) { progressed(done, total, rate); });
    // The header may promise frames that the file does not hold.
    if (result.inputFrames == 0) throw ToolError(noAudio(options.input));
    effect.stop();
    writer.finish();

    Summary summary;
    summary.input = options.input;
    summary.output = options.output;
    summary.inputSeconds = static_cast<double>(result.inputFrames) / rate;
    summary.outputSeconds = static_cast<double>(result.outputFrames) / rate;
    summary.settings = settings;
    summary.renderSeconds = result.seconds;
    summary.peak = result.peak;

    if (report) {
        const std::vector<unsigned char> png =
            report->png(reportText(options, reader, inputChannel, summary, outputChannels));
        if (png.empty()) throw ToolError("cannot encode the report " + options.report);
        reportFile->write(png.data(), png.size());
    }

    if (audioFile) audioFile->commit(options.noClobber);
    if (reportFile) reportFile->commit(options.noClobber);
    if (streamed) streamed->commit();
    folders.keep();
    return FileResult{notes, summaryLine(summary)};
}

// The installed module: beside the running command (the build folder), in
// lib/vst beside its bin folder (a system install), in a folder of
// VST_PATH, or in ~/.vst (the user's install, with the command in
// ~/.local/bin). The first that is there; else the one beside the command.
namespace {

std::string defaultModulePath(const char* argv0) {
    namespace fs = std::filesystem;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    fs::path executable = length > 0 ? fs::path(std::string(self, static_cast<size_t>(length))) : fs::path(argv0);
    const fs::path beside = executable.parent_path() / "Ensemblix.so";
    std::vector<fs::path> places{beside, executable.parent_path().parent_path() / "lib" / "vst" / "Ensemblix.so"};
    if (const char* path = std::getenv("VST_PATH")) {
        std::string folders = path;
        for (size_t from = 0; from <= folders.size();) {
            size_t colon = folders.find(':', from);
            if (colon == std::string::npos) colon = folders.size();
            if (colon > from) places.push_back(fs::path(folders.substr(from, colon - from)) / "Ensemblix.so");
            from = colon + 1;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home) places.push_back(fs::path(home) / ".vst" / "Ensemblix.so");
    for (const fs::path& place : places) {
        std::error_code error;
        if (fs::is_regular_file(place, error)) return place.string();
    }
    return beside.string();
}

}  // namespace

// A module named without a directory is a file here, not a library for the
// loader to look up on its search path.
std::string modulePath(const std::string& given, const char* argv0) {
    if (given.empty()) return defaultModulePath(argv0);
    return given.find('/') == std::string::npos ? "./" + given : given;
}

}  // namespace render

