#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/Options.h"

namespace render {

constexpr const char* kCommand = "ensemblix-render";

// What rendering one file says when it succeeds: notes for stderr and the
// summary line for stdout.
struct FileResult {
    std::vector<std::string> notes;
    std::string summary;
};

// Progress of one file: frames done, frames in all, the file's rate.
using ProgressFn = std::function<void(int64_t done, int64_t total, double rate)>;

// Renders options.input into options.output (and the report) through the
// module at `module`, with one effect instance of its own. Throws ToolError
// (UsageError for what the options ask of this file that it cannot give);
// nothing is left under the final names then. Safe to run on several
// threads at once for different files.
FileResult renderOne(const Options& options, const std::string& module, const ProgressFn& progressed);

// The module to load: `given`, or the installed Ensemblix.so (beside the
// running command, in ../lib/vst, on VST_PATH, in ~/.vst).
std::string modulePath(const std::string& given, const char* argv0);

}  // namespace render
