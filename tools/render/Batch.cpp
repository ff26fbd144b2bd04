/*
 * Renders a batch on a pool of worker threads while the calling thread does the printing. Names
 * and clashes are settled first, so workers read them without a lock. Each worker draws the next
 * file index from an atomic counter, runs renderOne and queues an Outcome under the mutex. The
 * main loop empties that queue until it has counted one outcome per input, then joins the workers.
 * Progress travels apart from the queue, through one atomic fraction per file.
 */
#include "tools/render/Batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/render/Errors.h"
#include "tools/render/Job.h"
#include "tools/render/Progress.h"

namespace render {
namespace {

namespace fs = std::filesystem;

// A folder that already exists passes: create_directories sets no error for it, and its return
// value, false in that case, is not looked at.
void makeFolder(const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) throw ToolError("cannot make the folder " + folder + ": " + error.message());
}

// What one file's render said, kept until the main thread prints it.
struct Outcome {
    // Index into the inputs, needed because outcomes arrive in order of finishing.
    size_t file = 0;
    bool ok = false;
    // Filled in when ok is true; otherwise error holds the message.
    FileResult result;
    std::string error;
};

// One line on stderr for the whole batch, redrawn at most ten times a second.
class BatchProgress {
public:
    BatchProgress(bool enabled, size_t files) : enabled(enabled), files(files) {}
    ~BatchProgress() { clear(); }

    // The carriage return rewrites the row in place without erasing it. With 4 files, two done and
    // one halfway, fraction is 2.5 / 4 = 0.625, shown as 18 of 30 marks and 62%.
    void draw(size_t finished, size_t failed, double fraction) {
        if (!enabled) return;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kWidth);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
        bar[kWidth] = 0;
        std::fprintf(stderr, "\rrendering [%s] %3d%%  %zu of %zu files done", bar, static_cast<int>(fraction * 100),
                     finished, files);
        if (failed > 0) std::fprintf(stderr, ", %zu failed", failed);
        std::fflush(stderr);
        shown = true;
    }
    void clear() {
        if (!shown) return;
        // Back to the first column, then the terminal's erase to the end of the row, so whatever
        // prints next starts on an empty one.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown = false;
    }

private:
    bool enabled;
    size_t files;
    bool shown = false;
};

// Each input's output (its file name in the output folder) and report (its
// stem in the report folder, as .png). An input whose output or report
// another input already takes fails with a message of its own.
struct Names {
    // All three run parallel to the inputs. An empty clash means the file may be rendered; an
    // empty report means none was asked for.
    std::vector<std::string> outputs, reports, clashes;
};

Names fileNames(const std::vector<std::string>& inputs, const std::string& outputFolder,
                const std::string& reportFolder) {
    Names names;
    std::map<std::string, size_t> outputsTaken, reportsTaken;
    names.clashes.assign(inputs.size(), "");
    for (size_t i = 0; i < inputs.size(); ++i) {
        const fs::path name = fs::path(inputs[i]).filename();
        names.outputs.push_back((fs::path(outputFolder) / name).string());
        // Replacing the extension can make reports collide where outputs do not: a.wav and a.flac
        // both give a.png.
        names.reports.push_back(
            reportFolder.empty() ? "" : (fs::path(reportFolder) / name).replace_extension(".png").string());
        // emplace leaves an existing entry alone and returns it, so the first input keeps the name
        // and the message can cite it. For x/a.wav and y/a.wav, the second one fails.
        const auto [output, freshOutput] = outputsTaken.emplace(names.outputs[i], i);
        if (!freshOutput) {
            names.clashes[i] = "its output " + names.outputs[i] + " is already that of " + inputs[output->second] +
                               ": render it on its own or into another folder";
            // An input that fails here claims no report name, so it cannot block a later input's
            // report.
            continue;
        }
        if (reportFolder.empty()) continue;
        const auto [report, freshReport] = reportsTaken.emplace(names.reports[i], i);
        if (!freshReport)
            names.clashes[i] = "its report " + names.reports[i] + " is already that of " + inputs[report->second] +
                               ": render it on its own or into another folder";
    }
    return names;
}

}  // namespace

int runBatch(const Options& options, const char* argv0) {
    const std::vector<std::string>& inputs = options.inputs;
    // Folders, names and module path are settled before any thread starts, so a ToolError from
    // here leaves no worker behind.
    makeFolder(options.output);
    if (!options.report.empty()) makeFolder(options.report);
    const Names names = fileNames(inputs, options.output, options.report);
    const std::vector<std::string>& clashes = names.clashes;
    const std::string module = modulePath(options.module, argv0);
    const size_t files = inputs.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // No more threads than files: 3 files on 8 cores get 3 workers. Without a positive jobs option
    // the core count decides, taken as 1 when the system reports 0.
    const size_t jobs = std::min(files, static_cast<size_t>(options.jobs > 0 ? options.jobs : static_cast<int>(cores)));

    // Shared between the workers and the main thread.
    std::vector<std::atomic<double>> done(files);  // each file's progress, 0 to 1
    for (auto& d : done) d.store(0.0);
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Outcome> finished;

    const auto work = [&] {
        // The atomic increment gives each index to one worker. With 3 files and 2 workers, 0 to 2
        // are handed out, and drawing 3 and 4 ends the loops.
        for (size_t file = next++; file < files; file = next++) {
            Outcome outcome;
            outcome.file = file;
            if (!clashes[file].empty()) {
                outcome.error = clashes[file];
            } else {
                Options one = options;
                one.batch = false;
                one.input = inputs[file];
                one.output = names.outputs[file];
                one.report = names.reports[file];
                // An exception leaving a thread's function would terminate the process. Caught
                // here it becomes an outcome, which the main loop also needs to reach its count.
                try {
                    outcome.result = renderOne(one, module, [&done, file](int64_t frames, int64_t total, double) {
                        // While the total is unknown the file's share stays at 0, then jumps to 1
                        // on finishing.
                        if (total > 0) done[file].store(static_cast<double>(frames) / static_cast<double>(total));
                    });
                    outcome.ok = true;
                } catch (const std::exception& error) {
                    outcome.error = error.what();
                }
            }
            // Failed and clashing files count as complete too, so the batch's fraction can reach
            // 1.
            done[file].store(1.0);
            std::lock_guard<std::mutex> hold(lock);
            finished.push_back(std::move(outcome));
            changed.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (size_t j = 0; j < jobs; ++j) workers.emplace_back(work);

    // The main thread reports: each file as it finishes, the batch's line in between.
    BatchProgress progress(!options.quiet && ::isatty(STDERR_FILENO), files);
    const auto began = std::chrono::steady_clock::now();
    size_t reported = 0, failed = 0;
    while (reported < files) {
        std::unique_lock<std::mutex> hold(lock);
        // The timeout lets the progress line move while no file finishes; the predicate covers
        // outcomes queued before the wait began.
        changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return !finished.empty(); });
        std::deque<Outcome> ready;
        // Taking the whole queue at once keeps the lock short: workers can queue more during the
        // printing.
        ready.swap(finished);
        hold.unlock();
        if (!ready.empty()) progress.clear();
        for (const Outcome& outcome : ready) {
            ++reported;
            const std::string& input = inputs[outcome.file];
            if (!outcome.ok) {
                ++failed;
                std::fprintf(stderr, "%s: %s: %s\n", kCommand, input.c_str(), outcome.error.c_str());
                continue;
            }
            if (options.quiet) continue;
            for (const std::string& note : outcome.result.notes)
                std::fprintf(stderr, "%s: note: %s\n", kCommand, note.c_str());
            std::printf("%s\n", outcome.result.summary.c_str());
            std::fflush(stdout);
        }
        // Nothing is drawn in the first second, so a quick batch shows no progress line.
        if (reported < files && std::chrono::steady_clock::now() - began >= std::chrono::seconds(1)) {
            double fraction = 0;
            for (const auto& d : done) fraction += d.load();
            progress.draw(reported, failed, fraction / static_cast<double>(files));
        }
    }
    // Every outcome has been queued by now, so this waits just for the workers to leave their
    // loops.
    for (std::thread& worker : workers) worker.join();
    progress.clear();
    if (!options.quiet || failed > 0)
        std::fprintf(failed > 0 ? stderr : stdout, "%zu of %zu files rendered%s\n", files - failed, files,
                     failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
    return failed > 0 ? 1 : 0;
}

}  // namespace render
