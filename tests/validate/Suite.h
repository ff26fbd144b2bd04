#pragma once

// The validation suite's frame: options, the case registry, and the record
// of one running case (its figures, its failures). Every case prints one
// line: PASS, FAIL or SKIP, its name, its figures and, on failure, the first
// faults it found; the run ends with "N passed, M failed".

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "host/VstHost.h"

// printf-style checking of the figure and fault texts (MinGW's C++ library
// formats as GNU does).
#if defined(__MINGW32__)
#define VALIDATE_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define VALIDATE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define VALIDATE_PRINTF(f, a)
#endif

namespace validate {

struct Options {
    std::string modulePath;
    bool longBudget = false;      // make soak / longer runs: larger counts and durations
    double soakSeconds = 60;      // audio seconds per rate in the soak
    double threadSeconds = 4;     // wall seconds of the thread case
    bool requireTools = false;    // a missing tool (strace) fails its case instead of skipping it
    std::vector<std::string> only;  // name prefixes; empty: every case
    std::vector<std::string> skip;  // name prefixes left out
};

class Case {
public:
    Case(const Options& options, const vsthost::Module& module) : opts(options), loaded(module) {}

    const Options& options() const { return opts; }
    const vsthost::Module& module() const { return loaded; }

    // A new effect of the module; fails the case (and returns null) if none comes.
    std::unique_ptr<vsthost::Plugin> create(vsthost::HostAnswers answers = {});

    // Figures, printed in the order given, separated by commas.
    void figure(const char* format, ...) VALIDATE_PRINTF(2, 3);
    // A fault; the case fails. Only the first few are printed, the rest counted.
    void fail(const char* format, ...) VALIDATE_PRINTF(2, 3);
    // The case cannot run here (a tool or a window system is missing).
    void skip(const std::string& why) { skipped = why; }
    // A tool the case needs is missing: skipped, or failed under --require-tools.
    void unavailable(const std::string& why);

    bool failed() const { return failures > 0; }
    bool wasSkipped() const { return !skipped.empty() && failures == 0; }
    std::string line(const char* name) const;

private:
    const Options& opts;
    const vsthost::Module& loaded;
    std::vector<std::string> figures;
    std::vector<std::string> faults;
    int failures = 0;
    std::string skipped;
};

using CaseFunction = void (*)(Case&);

// Cases register themselves at start-up; they run in the order of `order`.
int registerCase(int order, const char* name, CaseFunction function);

#define VALIDATE_CONCAT2(a, b) a##b
#define VALIDATE_CONCAT(a, b) VALIDATE_CONCAT2(a, b)
#define VALIDATE_CASE(order, name, function) \
    static const int VALIDATE_CONCAT(validateCase, __LINE__) = ::validate::registerCase(order, name, function)

// Runs the selected cases and prints their lines; the number of failures.
int runAll(const Options& options, const vsthost::Module& module);

std::string format(const char* format, ...) VALIDATE_PRINTF(1, 2);
std::string vformat(const char* format, va_list args);

}  // namespace validate
