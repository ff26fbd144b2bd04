#pragma once

#include "tools/render/Options.h"

namespace render {

// Renders every input of `options` into the output folder, options.jobs files
// at a time (each through its own instance of the module). Shows one progress
// line for the batch on a terminal, prints each file's summary (stdout) or
// error (stderr) as it finishes, and answers 0 when every file succeeded,
// 1 otherwise. Throws ToolError when the folders cannot be made.
int runBatch(const Options& options, const char* argv0);

}  // namespace render
