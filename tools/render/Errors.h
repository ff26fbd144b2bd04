#pragma once

#include <stdexcept>

namespace render {

// A failure the user sees as one line on stderr. The command exits with 2
// for a usage error (an option or argument it cannot take) and 1 otherwise.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct UsageError : ToolError {
    using ToolError::ToolError;
};

}  // namespace render
