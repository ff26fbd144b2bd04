// ensemblix-render: renders audio files through the Ensemblix module.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/render/AudioFile.h"
#include "tools/render/Batch.h"
#include "tools/render/Errors.h"
#include "tools/render/Job.h"
#include "tools/render/Options.h"
#include "tools/render/Progress.h"
#include "tools/render/SafeOutput.h"

namespace render {
namespace {

// The progress callback holds the bar by reference, so the bar has to outlive the renderOne call.
// Its flag is true only when notes are wanted and stderr is a terminal, which keeps a redirected
// log free of progress output.
int renderSingle(const Options& options, const char* argv0) {
    ProgressBar progress(!options.quiet && ::isatty(STDERR_FILENO));
    const FileResult result = renderOne(options, modulePath(options.module, argv0),
                                        [&](int64_t done, int64_t total, double rate) { progress.update(done, total, rate); });
    // Comes before the notes and the summary, which may share the terminal with the bar.
    progress.clear();
    if (!options.quiet) {
        for (const std::string& note : result.notes) std::fprintf(stderr, "%s: note: %s\n", kCommand, note.c_str());
        // Audio on standard output leaves the summary to stderr.
        std::fprintf(options.output == kStandardStream ? stderr : stdout, "%s\n", result.summary.c_str());
    }
    return 0;
}

}  // namespace
}  // namespace render

int main(int argc, char** argv) {
    using namespace render;
    try {
        const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(helpText().c_str(), stdout);
            return 0;
        }
        if (options.listPresets) {
            std::fputs(presetListText().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("%s %s\n", kCommand, ENSEMBLIX_VERSION);
            return 0;
        }
        // The three exits above create no files. Both paths below may, so the handlers have to be
        // in place before either starts.
        removePendingFilesOnSignals();
        return options.batch ? runBatch(options, argv[0]) : renderSingle(options, argv[0]);
    } catch (const UsageError& error) {
        // A UsageError ends with status 2 and other standard exceptions with 1, so scripts can
        // tell a wrong command line from a failed render.
        std::fprintf(stderr, "%s: %s\n", kCommand, error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kCommand, error.what());
        return 1;
    }
}
